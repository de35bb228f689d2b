// Dropped item intake: what lands on the drop catcher or on the web view becomes staged files
// and exactly one "svNativeFileDrop" payload for the page, delivered after a short delay.
#include "editor/SorvaneAudioProcessorEditor.h"
#include "bridge/SorvaneConstants.h"
#include "editor/DroppedItemIntake.h"
#include "editor/EditorClock.h"
#include "editor/LogText.h"

void SorvaneAudioProcessorEditor::handleCatcherFilesDropped (const juce::StringArray& paths)
{
    auto details = new juce::DynamicObject();
    details->setProperty ("fileCount", paths.size());
    details->setProperty ("files", sorvane::describeDroppedFiles (paths));
    emitNativeDiagnostic ("native-files-dropped", juce::var (details));

    stageDroppedFiles (paths);
}

void SorvaneAudioProcessorEditor::handleCatcherTextDropped (juce::String text)
{
    // The framework hands dropped text over as the bytes it got, UTF-8 or not; the framework's
    // string operations can run away on broken sequences.
    text = sorvane::withValidUtf8 (text);

    auto details = new juce::DynamicObject();
    details->setProperty ("textLength", text.length());
    details->setProperty ("textPreview", sorvane::sanitizeForLog (text));
    emitNativeDiagnostic ("native-text-dropped", juce::var (details));

    handleDroppedText (std::move (text));
}

void SorvaneAudioProcessorEditor::stageDroppedFiles (const juce::StringArray& paths)
{
    juce::Array<juce::var> files;
    int rejectedFileCount = 0;

    for (const auto& path : paths)
    {
        // A path the framework decoded into bytes that are not UTF-8 never becomes a file.
        if (! sorvane::isUsableDroppedPath (path))
        {
            juce::Logger::writeToLog ("[SorvaneVST] Dropped path rejected, it is not valid UTF-8: "
                                      + sorvane::sanitizeForLog (sorvane::withValidUtf8 (path)));
            ++rejectedFileCount;
            continue;
        }

        const auto reply = bridge.stageDroppedFile (juce::File (path));

        if (reply.isObject() && (bool) reply.getProperty ("ok", false))
            files.add (reply);
        else
            ++rejectedFileCount;
    }

    auto payload = new juce::DynamicObject();
    payload->setProperty ("files", files);
    payload->setProperty ("rejectedFileCount", rejectedFileCount);

    auto details = new juce::DynamicObject();
    details->setProperty ("inputFileCount", paths.size());
    details->setProperty ("stagedFileCount", files.size());
    details->setProperty ("rejectedFileCount", rejectedFileCount);
    details->setProperty ("inputFiles", sorvane::describeDroppedFiles (paths));
    emitNativeDiagnostic ("native-drop-staged", juce::var (details));

    if (files.isEmpty())
        payload->setProperty ("message", paths.isEmpty() ? "The DAW did not expose a readable audio file to the plugin."
                                                         : "The dropped item was not a supported audio file.");

    scheduleNativeFileDropPayload (juce::var (payload));
}

void SorvaneAudioProcessorEditor::handleDroppedText (juce::String text)
{
    text = sorvane::withValidUtf8 (text);
    const auto paths = sorvane::extractDroppedFilePaths (text);

    if (! paths.isEmpty())
    {
        stageDroppedFiles (paths);
        return;
    }

    auto payload = new juce::DynamicObject();
    payload->setProperty ("files", juce::Array<juce::var>());
    payload->setProperty ("rejectedFileCount", 1);
    payload->setProperty ("message", "The DAW drop only exposed text/XML, and no readable audio file path was found.");
    payload->setProperty ("textPreview", sorvane::sanitizeForLog (text));

    scheduleNativeFileDropPayload (juce::var (payload));
}

// The framework's timers may fire early (a new timer's first interval can be cut short by up to
// the timer thread's current sleep); the delivery delay is a lower bound, so re-arm for the rest.
static void callAfterAtLeast (int delayMs, std::function<void()> callback)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + delayMs;

    struct Waiter
    {
        static void arm (double due, std::function<void()> fn, int ms)
        {
            juce::Timer::callAfterDelay (juce::jmax (1, ms), [due, fn = std::move (fn)]() mutable
            {
                const auto remaining = due - juce::Time::getMillisecondCounterHiRes();

                if (remaining >= 1.0)
                    arm (due, std::move (fn), (int) std::ceil (remaining));
                else
                    fn();
            });
        }
    };

    Waiter::arm (deadline, std::move (callback), delayMs);
}

void SorvaneAudioProcessorEditor::scheduleNativeFileDropPayload (juce::var payload)
{
    // The page goes on reporting the drag it has just dropped for a moment; the catcher must not
    // come back over it.
    suppressHostDragStartUntilMs = sorvane::clock::getMillisecondCounterHiRes() + 3000.0;

    emitNativeDiagnostic ("native-drop-payload-scheduled", payload);
    repaint();

    // After a drop on the catcher the page gets a moment to see the "received" look first.
    const auto delayMs = dropCatcher.dropReceived ? 160 : 16;

    // The editor may be closed within the delay; then the payload goes nowhere.
    juce::Component::SafePointer<SorvaneAudioProcessorEditor> editor (this);

    callAfterAtLeast (delayMs, [editor, payload]
    {
        if (auto* e = editor.getComponent())
            e->deliverNativeFileDropPayload (payload);
    });
}

void SorvaneAudioProcessorEditor::deliverNativeFileDropPayload (const juce::var& payload)
{
    if (dropCatcher.isVisible())
        showWebView();

    juce::Logger::writeToLog ("[SorvaneVST] Emitting staged native file drop to WebView");
    emitNativeDiagnostic ("native-drop-payload-emitted", payload);

    webView.emitEventIfBrowserIsVisible ("svNativeFileDrop", payload);
}
