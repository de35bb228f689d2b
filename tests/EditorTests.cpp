/*
 * Checks how a session settles its host kind and how the hosted address becomes the one the web
 * view opens, first on the parts alone and then on a whole editor. The fallback host kind and the
 * environment variable belong to the process, so the tests that depend on them set or restore them
 * through scoped objects. The editor tests read the captured log as a record of order, which makes
 * the point where a capture starts part of each test.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "bridge/NativeBridgeSession.h"
#include "bridge/SorvaneConstants.h"
#include "editor/SorvaneAudioProcessorEditor.h"
#include "processor/SorvaneAudioProcessor.h"

using namespace sorvane;
using sorvane::test::LogCapture;
using sorvane::test::ScopedEnvironmentVariable;

namespace
{
// Compared with whole log lines. If the logged wording changes and this does not, the counts drop
// to zero and the EXPECT_NE loop passes on any log.
const juce::String restoringLine = "[SorvaneVST] Native drop catcher hidden; restoring WebView";

// The process-wide fallback is shared by every test: put "vst" back whatever happens.
struct DefaultHostKindGuard
{
    ~DefaultHostKindGuard() { setDefaultHostKind ("vst"); }
};
} // namespace

TEST (HostKind, WrapperTypeTable)
{
    using P = juce::AudioProcessor;
    // Both VST wrapper types give "vst3". Types without a kind, and the out-of-range 99, give an
    // empty string, which a session replaces with the process-wide fallback.
    const std::pair<P::WrapperType, const char*> rows[] = {
        { P::wrapperType_VST, "vst3" },        { P::wrapperType_VST3, "vst3" },
        { P::wrapperType_AudioUnit, "au" },    { P::wrapperType_AudioUnitv3, "au" },
        { P::wrapperType_AAX, "aax" },         { P::wrapperType_Standalone, "standalone" },
        { P::wrapperType_Undefined, "" },      { P::wrapperType_Unity, "" },
        { P::wrapperType_LV2, "" },            { static_cast<P::WrapperType> (99), "" },
    };

    for (const auto& [type, kind] : rows)
        EXPECT_EQ (getHostKindForWrapperType (type), kind) << static_cast<int> (type);
}

TEST (HostKind, SessionNormalisesAndFallsBack)
{
    DefaultHostKindGuard guard;
    const juce::File cache;

    EXPECT_EQ (NativeBridgeSession (cache, "  VST3 \n").getHostKind(), "vst3");
    EXPECT_EQ (NativeBridgeSession (cache, "").getHostKind(), "vst");
    EXPECT_EQ (NativeBridgeSession (cache, " \t ").getHostKind(), "vst");

    // Built while the fallback is still "vst" and read after it changes, so a session that looked
    // the fallback up on each call would fail here.
    NativeBridgeSession before (cache, "");
    setDefaultHostKind (" StandAlone ");
    EXPECT_EQ (getDefaultHostKind(), "standalone");
    EXPECT_EQ (NativeBridgeSession (cache, "").getHostKind(), "standalone");
    EXPECT_EQ (NativeBridgeSession (cache, "AAX").getHostKind(), "aax");
    EXPECT_EQ (before.getHostKind(), "vst"); // a session keeps what it got

    // A blank fallback resets to "vst" instead of being stored, so a session given no kind still
    // gets a usable one.
    setDefaultHostKind ("   ");
    EXPECT_EQ (getDefaultHostKind(), "vst");
}

TEST (StartAddress, Cases)
{
    const juce::int64 now = 1700000000123;
    const auto builtIn = getDefaultHostedAppUrl();

    struct Row { std::optional<juce::String> env; juce::String target; juce::String home; };
    // The start parameter joins with "?" or, after an existing query, with "&", and the scheme may
    // be in capitals. A leading blank is trimmed from the result but costs the address its
    // parameter, so "   " gives the bare built-in address while an empty string gives the stamped
    // one.
    const Row rows[] = {
        { std::nullopt, builtIn + "?__sv_vst_start=1700000000123", builtIn },
        { juce::String(), builtIn + "?__sv_vst_start=1700000000123", builtIn },
        { juce::String ("http://127.0.0.1:8080/vst?a=1&b=two"),
          "http://127.0.0.1:8080/vst?a=1&b=two&__sv_vst_start=1700000000123", "http://127.0.0.1:8080/vst?a=1&b=two" },
        { juce::String ("HTTPS://app.example/vst"), "HTTPS://app.example/vst?__sv_vst_start=1700000000123", "HTTPS://app.example/vst" },
        { juce::String (" https://app.example/vst"), "https://app.example/vst", "https://app.example/vst" },
        { juce::String ("   "), builtIn, builtIn },
        { juce::String ("file:///tmp/page.html"), "file:///tmp/page.html", "file:///tmp/page.html" },
    };

    for (const auto& row : rows)
    {
        // The environment itself is not touched: unset and empty both arrive here as an empty
        // string.
        const auto base = getHostedBaseUrl (row.env.value_or (juce::String()));
        const auto start = makeHostedStartUrl (base, now);

        SorvaneWebBrowserComponent::LoadSettings settings;
        // Declared before the view because the hook holds a reference to it.
        juce::StringArray navigated;
        settings.navigateInstead = [&] (const juce::String& address) { navigated.add (address); };
        SorvaneWebBrowserComponent view (juce::WebBrowserComponent::Options {}, settings);
        view.goToHostedUrl (start, base);

        const auto label = row.env.has_value() ? "'" + *row.env + "'" : juce::String ("unset");
        EXPECT_EQ (view.currentUrl, row.target) << label;
        EXPECT_EQ (view.homeUrl, row.home) << label;
        // Comparing the whole list also catches a second navigation to the same address.
        EXPECT_EQ (navigated, juce::StringArray (row.target)) << label;
    }
}

TEST (Editor, ConstructionSizeLimitsHostKindAndStartAddress)
{
    ScopedEnvironmentVariable unset ("SORVANE_VST_URL", std::nullopt);
    // Has to exist before the editor, whose constructor writes the lines counted below.
    LogCapture log;
    SorvaneAudioProcessor processor;
    auto editor = std::make_unique<SorvaneAudioProcessorEditor> (processor);

    // Both the limits and the size resize the still empty editor, each re-applying the layout,
    // before the hosted app's navigation starts.
    EXPECT_EQ (log.count (restoringLine), 2);
    const auto navigationLine = log.lines.indexOf ("[SorvaneVST] WebView goToHostedUrl: " + editor->getWebView().currentUrl);
    // A missing line gives index -1, and the loop would then blame layout lines that rightly came
    // earlier.
    ASSERT_GE (navigationLine, 0) << log.lines.joinIntoString ("\n");
    for (int i = navigationLine; i < log.lines.size(); ++i)
        EXPECT_NE (log.lines[i], restoringLine) << "line " << i;

    EXPECT_EQ (editor->getWidth(), 840);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_TRUE (editor->isResizable());
    auto* limits = editor->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 320);
    EXPECT_EQ (limits->getMinimumHeight(), 320);
    EXPECT_EQ (limits->getMaximumWidth(), 1920);
    EXPECT_EQ (limits->getMaximumHeight(), 1080);

    EXPECT_EQ (editor->getBridge().getHostKind(), "vst");

    const auto& view = editor->getWebView();
    const auto prefix = getDefaultHostedAppUrl() + "?__sv_vst_start=";
    ASSERT_TRUE (view.currentUrl.startsWith (prefix)) << view.currentUrl;
    // The time differs on every run, so only its form is checked: 13 digits, as in 1700000000123.
    const auto stamp = view.currentUrl.substring (prefix.length());
    EXPECT_EQ (stamp.length(), 13);
    EXPECT_TRUE (stamp.containsOnly ("0123456789"));
    EXPECT_EQ (view.homeUrl, getDefaultHostedAppUrl());
    EXPECT_EQ (view.navigations, 1);
}

TEST (Editor, ResizingTheWebViewLayoutWritesTheLineOncePerStep)
{
    SorvaneAudioProcessor processor;
    auto editor = std::make_unique<SorvaneAudioProcessorEditor> (processor);

    editor->showWebView();
    // Starts after construction and showWebView, so only the two size changes below are counted.
    LogCapture log;
    editor->setSize (900, 700);
    editor->setSize (1000, 720);
    EXPECT_EQ (log.count (restoringLine), 2);
    EXPECT_EQ (editor->getWebView().getBounds(), editor->getLocalBounds());

    // The limits hold for host resizes through the constrainer.
    juce::Rectangle<int> bounds (0, 0, 5000, 100);
    // Adjusts the rectangle in place without resizing the editor: 5000 comes down to 1920 and 100
    // goes up to 320.
    editor->getConstrainer()->checkBounds (bounds, editor->getBounds(), {}, false, false, false, false);
    EXPECT_EQ (bounds.getWidth(), 1920);
    EXPECT_EQ (bounds.getHeight(), 320);
}
