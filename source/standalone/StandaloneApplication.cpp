/*
 * Runs the plug-in's editor as a desktop program, without a plug-in host or audio device. Startup
 * installs the signal handling, then the optional log, then the window, whose content component
 * creates the processor and its editor. The close button and, on Linux and BSD, termination
 * signals both end in quit(), after which shutdown() takes things down with the window first and
 * the signal handling last.
 */
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/NativeBridgeSession.h"
#include "bridge/SorvaneConstants.h"
#include "processor/SorvaneAudioProcessor.h"

#if JUCE_LINUX || JUCE_BSD
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD
// SIGTERM and SIGINT end the program the way its close button does, so the window, editor,
// processor and logger go in order and the web view's page process ends with us. The handler
// only writes to a pipe; the message loop reads it and quits.
class TerminationSignalQuitter
{
public:
    TerminationSignalQuitter()
    {
        // Without a pipe no handler is installed and fds stays at -1, which tells the destructor
        // there is nothing to undo.
        if (pipe (fds) != 0)
            return;

        // Non-blocking on both ends: the read loop below must stop once the pipe is empty instead
        // of hanging the message loop, and the handler's write must not stall on a full pipe.
        for (auto fd : fds)
            fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);

        // Set before the handlers are installed, so the first signal already finds a valid
        // descriptor.
        writeFd() = fds[1];
        juce::LinuxEventLoop::registerFdCallback (fds[0], [] (int fd)
        {
            char buffer[16];
            // Drains the pipe, so several signals that arrive close together lead to one quit():
            // three bytes go in one read, and the next read ends the loop.
            while (read (fd, buffer, sizeof (buffer)) > 0) {}
            juce::JUCEApplicationBase::quit();
        });

        struct sigaction action {};
        action.sa_handler = [] (int)
        {
            const char byte = 1;
            [[maybe_unused]] const auto written = write (writeFd(), &byte, 1);
        };
        sigemptyset (&action.sa_mask);
        sigaction (SIGTERM, &action, nullptr);
        sigaction (SIGINT, &action, nullptr);
    }

    ~TerminationSignalQuitter()
    {
        if (fds[0] < 0)
            return;

        // The handlers go first, so none can write to a descriptor that is already closed. The
        // callback is removed before its descriptor is closed for the same reason. From here on a
        // signal ends the process at once.
        signal (SIGTERM, SIG_DFL);
        signal (SIGINT, SIG_DFL);
        juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
        writeFd() = -1;
        close (fds[0]);
        close (fds[1]);
    }

private:
    // A signal handler is a plain function pointer and cannot capture the object, so the write end
    // is kept in a static. That allows one live instance at a time.
    static int& writeFd()
    {
        static int fd = -1;
        return fd;
    }

    int fds[2] { -1, -1 };

    JUCE_DECLARE_NON_COPYABLE (TerminationSignalQuitter)
};
#endif

const juce::Colour backgroundColour { 0xff07070a };

// Owns the processor and its editor; the processor is built directly, so its wrapper type
// stays undefined and no audio device is ever opened.
class EditorHostComponent : public juce::Component
{
public:
    EditorHostComponent()
    {
        // An opaque component must fill its whole area, which paint() does.
        setOpaque (true);

        processor = std::make_unique<SorvaneAudioProcessor>();
        // Nominal values: no audio callback runs here, and the processor's prepareToPlay ignores
        // them.
        processor->setRateAndBufferSizeDetails (44100.0, 512);
        processor->prepareToPlay (44100.0, 512);

        editor.reset (processor->createEditorIfNeeded());

        if (editor != nullptr)
        {
            addAndMakeVisible (*editor);
            // Takes the size the editor chose for itself; the window then fits itself around this
            // component.
            setSize (editor->getWidth(), editor->getHeight());
        }
    }

    ~EditorHostComponent() override
    {
        if (editor != nullptr)
        {
            // The processor keeps a pointer to its active editor and must be told before that
            // editor is deleted. The editor also has to go before the processor it refers to.
            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }

        processor->releaseResources();
        processor.reset();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (backgroundColour);
    }

    void resized() override
    {
        if (editor != nullptr)
            editor->setBounds (getLocalBounds());
    }

private:
    std::unique_ptr<SorvaneAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorHostComponent)
};

class MainWindow : public juce::DocumentWindow
{
public:
    // The base class is told not to create the desktop window yet, so the native title bar and
    // content size are settled before addToDesktop().
    explicit MainWindow (const juce::String& name)
        : juce::DocumentWindow (name, backgroundColour, juce::DocumentWindow::allButtons, false)
    {
        setUsingNativeTitleBar (true);
        setResizable (true, false);
        // The window owns and deletes the content, and true makes it resize to fit, which gives
        // centreWithSize its size.
        setContentOwned (new EditorHostComponent(), true);
        addToDesktop();
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    ~MainWindow() override = default;

    // Only asks the message loop to end; the window itself is deleted later, in shutdown().
    void closeButtonPressed() override
    {
        juce::JUCEApplicationBase::quit();
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};

class StandaloneApplication : public juce::JUCEApplication
{
public:
    StandaloneApplication() = default;

    ~StandaloneApplication() override
    {
        logger.reset();
        mainWindow.reset();
    }

    const juce::String getApplicationName() override { return "Sorvane"; }
    const juce::String getApplicationVersion() override { return sorvane::getPluginVersion(); }

    void initialise (const juce::String&) override
    {
       #if JUCE_LINUX || JUCE_BSD
        signalQuitter = std::make_unique<TerminationSignalQuitter>();
       #endif

        // Set before the window exists, so the editor and what it starts can already read it.
        sorvane::setDefaultHostKind ("standalone");

        const auto logPath = juce::SystemStats::getEnvironmentVariable ("SORVANE_VST_LOG_FILE", {});

        if (logPath.isNotEmpty())
        {
            // A relative path is resolved against the working directory; an absolute one is used
            // as it is. An old log is deleted, so the file covers one run.
            const juce::File logFile (juce::File::getCurrentWorkingDirectory().getChildFile (logPath));
            logFile.getParentDirectory().createDirectory();
            logFile.deleteFile();

            logger = std::make_unique<juce::FileLogger> (logFile, "Sorvane VST standalone verification log", 0);
            juce::Logger::setCurrentLogger (logger.get());
            juce::Logger::writeToLog ("[SorvaneVST] Standalone starting {name=Sorvane, version="
                                      + sorvane::getPluginVersion()
                                      + ", url=" + sorvane::getDefaultHostedAppUrl()
                                      + ", log=" + logFile.getFullPathName() + "}");
        }

        // Created after the logger so that events from the first page load reach the log.
        mainWindow = std::make_unique<MainWindow> ("Sorvane");
    }

    // The window goes first because its editor may still log while closing. The logger is detached
    // before it is deleted, as the global logger pointer does not own it.
    void shutdown() override
    {
        mainWindow.reset();
        juce::Logger::setCurrentLogger (nullptr);
        logger.reset();

       #if JUCE_LINUX || JUCE_BSD
        signalQuitter.reset();
       #endif
    }

private:
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<juce::FileLogger> logger;

   #if JUCE_LINUX || JUCE_BSD
    std::unique_ptr<TerminationSignalQuitter> signalQuitter;
   #endif
};
} // namespace

START_JUCE_APPLICATION (StandaloneApplication)
