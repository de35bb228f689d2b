#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }

bool isWebPageProcess = false;
} // namespace

// LeakSanitizer's exit check, skipped in the web view's page process: that process is the web
// engine's, which ends without freeing its caches (and its thread layout stops the checker).
extern "C" int __lsan_is_turned_off()
{
    return isWebPageProcess ? 1 : 0;
}

int main (int argc, char** argv)
{
    // The web view starts its page process by running this executable again with a marker.
    if (argc >= 2 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child")
    {
        isWebPageProcess = true;
        return juce_gtkWebkitMain (argc, argv);
    }

    // Makes the framework treat the test runner like a program (the web view then re-runs the
    // executable instead of loading it as a library); the factory is never called.
    juce::JUCEApplicationBase::createInstance = &noApplication;

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
