// Page side of reading a dropped file: an editor on the desktop loads the bench page, a file is
// staged through the real intake, and the page reads it with readDroppedFileChunk and then
// fetches it from the server (bench/dropped_file_read.py drives this program; so does the
// end-to-end test tests/e2e/test_bulk_read.py, with its own page).
// Usage: sorvane_bench_page_read <page address> <file> <finished marker>
#include "editor/SorvaneAudioProcessorEditor.h"
#include "processor/SorvaneAudioProcessor.h"

#include <cstdlib>
#include <iostream>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 2 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child")
        return juce_gtkWebkitMain (argc, argv);

    if (argc < 4)
    {
        std::cerr << "usage: sorvane_bench_page_read <page address> <file> <finished marker>\n";
        return 2;
    }

    juce::JUCEApplicationBase::createInstance = &noApplication;
    ::setenv ("SORVANE_VST_URL", argv[1], 1);
    const auto path = juce::String::fromUTF8 (argv[2]);
    const juce::File finished { juce::String::fromUTF8 (argv[3]) };

    juce::ScopedJuceInitialiser_GUI juce;
    int result = 1;

    {
        SorvaneAudioProcessor processor;
        auto editor = std::make_unique<SorvaneAudioProcessorEditor> (processor);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);

        const auto endMs = juce::Time::getMillisecondCounterHiRes() + 180000.0;
        double stageAtMs = 0;
        bool staged = false;

        while (juce::Time::getMillisecondCounterHiRes() < endMs)
        {
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);

            // The route comes on when the page has loaded; give its script a moment to listen.
            if (stageAtMs == 0 && editor->isNativeImportDropEnabled())
                stageAtMs = juce::Time::getMillisecondCounterHiRes() + 500.0;

            if (! staged && stageAtMs > 0 && juce::Time::getMillisecondCounterHiRes() >= stageAtMs)
            {
                editor->stageDroppedFiles ({ path });
                staged = true;
            }

            if (finished.existsAsFile())
            {
                result = 0;
                break;
            }
        }

        editor.reset();
    }

    return result;
}
