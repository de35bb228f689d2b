/*
 * Drives a live editor through page reports and web view callbacks, and checks which layer the
 * user sees and what the editor reports. Three layers take turns: the loading overlay, the web
 * view, and the drop catcher that covers the page during a file drag. The catcher may appear only
 * while the import route is on, so most tests switch the route first, then start a drag and follow
 * the layout. The reports the editor emits are collected in order and compared as lists, usually
 * after clearing those of the preparation.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestSupport.h"
#include "editor/EditorClock.h"
#include "editor/SorvaneAudioProcessorEditor.h"
#include "processor/SorvaneAudioProcessor.h"

namespace
{
// One report emitted by the editor. The tests rely on the order in which these are stored.
struct Diagnostic
{
    juce::String type;
    juce::var details;
};

// Replaces the editor's time source for as long as the object lives; passing nullptr in the
// destructor takes it out again. Time stands still unless a test changes nowMs.
struct FakeClock final : sorvane::clock::Source
{
    FakeClock() { sorvane::clock::setSourceForTesting (this); }
    ~FakeClock() override { sorvane::clock::setSourceForTesting (nullptr); }
    double getMillisecondCounterHiRes() override { return nowMs; }
    double nowMs = 500000.0;
};

// Builds the kind of object the page script sends. The returned var holds a counted reference, so
// the object created with new is freed along with the last var that refers to it.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [key, value] : properties)
        o->setProperty (key, value);

    return juce::var (o);
}

// A live editor with a real web view on a blank page; the load watchdog is stopped so that no
// offline page interferes with the sequence under test.
class EditorDropRoute : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor = std::make_unique<SorvaneAudioProcessorEditor> (processor);
        editor->getWebView().stopTimer();

        // The blank page runs the real bridge script, which reports its installation and its
        // (non-import) route once; let that settle so that only the test drives what follows.
        sorvane::test::runMessageLoopUntil ([this] { return editor->getWebView().scriptDiagnostics >= 2; }, 5000);
        sorvane::test::runMessageLoopFor (50);
        editor->getWebView().stopTimer();
        // The start-up reports have already been counted, so tests compare against this number
        // instead of zero.
        scriptDiagnosticsAtStart = editor->getWebView().scriptDiagnostics;

        // Attached only after the start-up has settled, so diagnostics is empty when a test body
        // begins.
        editor->onNativeDiagnosticEmitted = [this] (const juce::String& type, const juce::var& details)
        {
            diagnostics.push_back ({ type, details });
        };
    }

    void TearDown() override
    {
        // The callback writes to diagnostics, which is declared after editor and would therefore
        // be destroyed before it. Ending the editor here keeps that target alive for as long as
        // the editor can report.
        editor.reset();
    }

    juce::StringArray types() const
    {
        juce::StringArray result;

        for (const auto& d : diagnostics)
            result.add (d.type);

        return result;
    }

    // Sends a route report the way the page does. pathname stays empty, so only href can tell
    // which page is meant.
    void routeReport (bool enabled, const juce::String& href)
    {
        editor->handleWebViewDiagnostic (object ({ { "enabled", enabled }, { "pathname", "" },
                                                   { "type", "native-import-drop-route" }, { "href", href } }));
    }

    void hostDragStarted()
    {
        editor->handleWebViewDiagnostic (object ({ { "dragType", "dragenter" }, { "type", "host-file-drag-started" },
                                                   { "href", "https://a.test/vst" } }));
    }

    // Parked means still visible but moved out of sight to the left, at full size. With a width of
    // 840 the x position is -32 - 840 = -872, so the right edge lies at -32, clear of the editor.
    bool webViewIsParked() const
    {
        auto& web = editor->getWebView();
        return web.isVisible() && web.getBounds() == juce::Rectangle<int> (-32 - editor->getWidth(), 0, editor->getWidth(), editor->getHeight());
    }

    // The page counts as shown only if it fills the editor and both other layers are hidden, since
    // either of them could cover it.
    bool webViewIsShown() const
    {
        auto& web = editor->getWebView();
        return web.isVisible() && web.getBounds() == editor->getLocalBounds()
            && ! editor->getLoadingOverlay().isVisible() && ! editor->getDropCatcher().isVisible();
    }

    // The variable must be set before the processor and editor are built and restored after they
    // are gone, so it is declared ahead of them.
    sorvane::test::ScopedEnvironmentVariable url { "SORVANE_VST_URL", juce::String ("about:blank") };
    SorvaneAudioProcessor processor;
    std::unique_ptr<SorvaneAudioProcessorEditor> editor;
    std::vector<Diagnostic> diagnostics;
    int scriptDiagnosticsAtStart = 0;
};

TEST_F (EditorDropRoute, StartsInTheLoadingLayoutWithTheRouteOff)
{
    EXPECT_EQ (editor->getWidth(), 840);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_TRUE (editor->getLoadingOverlay().isVisible());
    EXPECT_EQ (editor->getLoadingOverlay().getBounds(), editor->getLocalBounds());
    EXPECT_TRUE (editor->getLoadingOverlay().isTimerRunning());
    EXPECT_NE (editor->getLoadingOverlay().startTimeMs, 0u);
    EXPECT_TRUE (editor->getLoadingOverlay().statusText.contains ("State: loading"));
    EXPECT_FALSE (editor->getDropCatcher().isVisible());
    EXPECT_TRUE (webViewIsParked());
    EXPECT_FALSE (editor->isNativeImportDropEnabled());
    EXPECT_FALSE (editor->getWebView().nativeFileDropEnabled);

    // Resizing keeps the loading layout and says nothing to the page.
    editor->setSize (900, 700);
    EXPECT_TRUE (editor->getLoadingOverlay().isVisible());
    EXPECT_TRUE (webViewIsParked());
    // Unlike a resize while the catcher is up, which reports the catcher again, a resize during
    // loading emits nothing.
    EXPECT_TRUE (diagnostics.empty());
}

TEST_F (EditorDropRoute, RouteSwitchesReportOncePerChange)
{
    // The second report has another query but leaves the route on, so it adds no entry, and the
    // source recorded is that of the first.
    routeReport (true, "https://a.test/vst");
    routeReport (true, "https://a.test/vst?x=1");
    ASSERT_EQ (types(), juce::StringArray ({ "native-import-drop-enabled" }));
    EXPECT_EQ (juce::JSON::toString (diagnostics[0].details, true),
               R"({"enabled": true, "source": "https://a.test/vst"})");
    EXPECT_TRUE (editor->isNativeImportDropEnabled());
    EXPECT_TRUE (editor->getWebView().nativeFileDropEnabled);

    routeReport (true, "https://a.test/Studio"); // letter case counts: off
    routeReport (false, "https://a.test/vst");   // stays off
    ASSERT_EQ (diagnostics.size(), 2u);
    EXPECT_EQ (juce::JSON::toString (diagnostics[1].details, true),
               R"({"enabled": false, "source": "https://a.test/Studio"})");
    EXPECT_FALSE (editor->getWebView().nativeFileDropEnabled);

    // A trailing slash is accepted where the capital letter above was not. This switches the route
    // on again, so that the report without href has something to switch off.
    routeReport (true, "https://a.test/studio/");
    editor->handleWebViewDiagnostic (object ({ { "type", "native-import-drop-route" } })); // no href: off, no source
    ASSERT_EQ (diagnostics.size(), 4u);
    EXPECT_EQ (juce::JSON::toString (diagnostics[3].details, true), R"({"enabled": false})");

    // Every page diagnostic is counted and recorded, whatever it does.
    EXPECT_EQ (editor->getWebView().scriptDiagnostics - scriptDiagnosticsAtStart, 6);
    EXPECT_TRUE (editor->getWebView().lastEvent.startsWith ("scriptDiagnostic: "));
}

TEST_F (EditorDropRoute, PageLifecycleSwitchesTheRoute)
{
    auto& web = editor->getWebView();

    // No page is loaded: the address is set by hand and the callback is called as the web view
    // would do it. The query must not keep the address from counting as an import route.
    web.currentUrl = "https://a.test/vst?__sv_vst_start=1700000000000";
    web.onHostedPageReady();
    EXPECT_TRUE (editor->isNativeImportDropEnabled());
    EXPECT_TRUE (webViewIsShown());
    EXPECT_EQ (diagnostics.front().details.getProperty ("source", {}).toString(), web.currentUrl);

    web.currentUrl = "https://a.test/account";
    web.onNavigationStarted();
    EXPECT_FALSE (editor->isNativeImportDropEnabled());
    EXPECT_TRUE (editor->getLoadingOverlay().isVisible());
    EXPECT_TRUE (webViewIsParked());

    web.onHostedPageReady(); // a page that takes no drops
    EXPECT_FALSE (editor->isNativeImportDropEnabled());
    EXPECT_TRUE (webViewIsShown());

    // The page before took no drops, so the route is switched on again to let the fallback switch
    // it off.
    routeReport (true, "https://a.test/studio");
    diagnostics.clear();
    web.onOfflineFallbackShown();
    EXPECT_FALSE (editor->isNativeImportDropEnabled());
    // The hidden report comes even though no catcher was up in this test.
    ASSERT_EQ (types(), juce::StringArray ({ "native-import-drop-enabled", "native-drop-catcher-hidden" }));
    EXPECT_EQ (diagnostics.front().details.getProperty ("source", {}).toString(), "offline fallback");
}

TEST_F (EditorDropRoute, NavigationRestartsTheOverlayClock)
{
    // The fake clock starts at 500000, so the overlay must begin there and, after the second
    // navigation, at 507000. A start time that was set only once would still read 500000.
    FakeClock clock;
    auto& overlay = editor->getLoadingOverlay();

    editor->getWebView().onNavigationStarted();
    EXPECT_EQ (overlay.startTimeMs, (juce::uint32) clock.nowMs);

    clock.nowMs += 7000;
    editor->getWebView().onNavigationStarted();
    EXPECT_EQ (overlay.startTimeMs, (juce::uint32) clock.nowMs);
    EXPECT_TRUE (overlay.isTimerRunning());

    // Diagnostics reach the overlay's text whether it is shown or not.
    editor->getWebView().recordEvent ("probe", "detail");
    EXPECT_TRUE (overlay.statusText.contains ("Last event: probe: detail"));
}

TEST_F (EditorDropRoute, CatcherIsRefusedWhileTheRouteIsOff)
{
    // Leaves the loading layout with the route still off. A refused drag must then keep the page
    // as it is.
    editor->getWebView().onHostedPageReady(); // about:blank: not an import route
    diagnostics.clear();

    hostDragStarted();
    EXPECT_EQ (types(), juce::StringArray ({ "native-drop-catcher-route-disabled" }));
    EXPECT_FALSE (editor->getDropCatcher().isVisible());
    EXPECT_TRUE (webViewIsShown());
}

TEST_F (EditorDropRoute, HostDragShowsTheCatcherAndItsEndRestoresThePage)
{
    sorvane::test::LogCapture log;
    routeReport (true, "https://a.test/vst");
    // Ends the loading layout, which also parks the web view. Without this step, finding it parked
    // later would not show that the catcher had done it.
    editor->showWebView();
    diagnostics.clear();

    hostDragStarted();
    auto& catcher = editor->getDropCatcher();
    EXPECT_EQ (types(), juce::StringArray ({ "native-drop-catcher-shown" }));
    EXPECT_TRUE (log.lines.contains ("[SorvaneVST] Native drop catcher shown"));
    EXPECT_TRUE (catcher.isVisible());
    EXPECT_EQ (catcher.getBounds(), editor->getLocalBounds());
    EXPECT_TRUE (catcher.isTimerRunning());
    EXPECT_FALSE (catcher.dropReceived);
    EXPECT_FALSE (editor->getLoadingOverlay().isVisible());
    EXPECT_TRUE (webViewIsParked());

    // A resize re-runs the catcher's layout: new bounds, same report.
    editor->setSize (1000, 700);
    EXPECT_EQ (catcher.getBounds(), editor->getLocalBounds());
    EXPECT_TRUE (webViewIsParked());
    EXPECT_EQ (types(), juce::StringArray ({ "native-drop-catcher-shown", "native-drop-catcher-shown" }));

    // The page itself announces that the drag is over. The catcher must go, give up its bounds,
    // and leave the page filling the new size of 1000 by 700.
    editor->handleWebViewDiagnostic (object ({ { "message", "Browser drop ended native host file drag" },
                                               { "type", "host-file-drag-ended" } }));
    EXPECT_EQ (types().joinIntoString (","), "native-drop-catcher-shown,native-drop-catcher-shown,native-drop-catcher-hidden");
    EXPECT_TRUE (webViewIsShown());
    EXPECT_EQ (catcher.getBounds(), juce::Rectangle<int>());

    // An end with no catcher up changes nothing but the record.
    const auto before = diagnostics.size();
    editor->handleWebViewDiagnostic (object ({ { "type", "host-file-drag-ended" } }));
    EXPECT_EQ (diagnostics.size(), before);
}

TEST_F (EditorDropRoute, RouteGoingOffHidesAVisibleCatcher)
{
    // The loading layout is never ended here, so hiding the catcher must lead to the page and not
    // back to the overlay.
    routeReport (true, "https://a.test/vst");
    hostDragStarted();
    diagnostics.clear();

    routeReport (false, "https://a.test/account");
    // The route change is reported before the catcher is hidden.
    EXPECT_EQ (types(), juce::StringArray ({ "native-import-drop-enabled", "native-drop-catcher-hidden" }));
    EXPECT_TRUE (webViewIsShown());
}

TEST_F (EditorDropRoute, PageErrorsBecomeTheLastError)
{
    editor->handleWebViewDiagnostic (object ({ { "message", "boom" }, { "source", "app.js" }, { "line", 12 },
                                               { "column", 5 }, { "stack", "" }, { "type", "window-error" },
                                               { "href", "https://a.test/vst" } }));
    EXPECT_EQ (editor->getWebView().lastError, "window-error | boom | source=app.js | line=12:5 | href=https://a.test/vst");
    EXPECT_TRUE (editor->getLoadingOverlay().statusText.contains ("Last error: window-error | boom"));

    // A bridge-error is no page error and must not replace the text stored above.
    editor->handleWebViewDiagnostic (object ({ { "type", "bridge-error" }, { "message", "nope" } }));
    EXPECT_TRUE (editor->getWebView().lastError.startsWith ("window-error"));
}

TEST_F (EditorDropRoute, QuietDragIsCancelledAfter6500MsCountedFromTheLastMove)
{
    routeReport (true, "https://a.test/vst");
    hostDragStarted();
    diagnostics.clear();
    auto& catcher = editor->getDropCatcher();
    // This test measures real time, because the catcher's countdown is a real timer. The moment is
    // taken just after the catcher came up.
    const auto shownAt = juce::Time::getMillisecondCounterHiRes();

    const auto cancelled = [this] { return types().contains ("native-drop-cancelled"); };

    // A move 3000 ms in restarts the count; nothing is cancelled before 6500 ms after it.
    sorvane::test::runMessageLoopFor (3000);
    EXPECT_FALSE (cancelled());
    // The file doesn't exist; the move alone is enough to restart the countdown.
    catcher.fileDragMove ({ sorvane::test::utf8 (u8"/tmp/Été – Take №1 音楽 🎵.wav") }, 10, 10);
    const auto movedAt = juce::Time::getMillisecondCounterHiRes();

    // The limit of 9000 ms lies well above the 6500 ms expected, so a late cancel fails the bounds
    // below and not this wait.
    ASSERT_TRUE (sorvane::test::runMessageLoopUntil (cancelled, 9000));
    const auto cancelledAt = juce::Time::getMillisecondCounterHiRes();
    // The framework's timer thread counts down in steps of up to 100 ms, so a restarted timer
    // may fire that much early.
    EXPECT_GE (cancelledAt - movedAt, 6500.0 - 110.0);
    EXPECT_LT (cancelledAt - movedAt, 6500.0 + 500.0);
    // 3000 ms of waiting plus 6500 ms after the move make 9500. A countdown that ignored the move
    // would end about 6500 ms after showing, only 3500 ms after the move.
    EXPECT_GE (cancelledAt - shownAt, 9500.0 - 110.0);

    EXPECT_EQ (types(), juce::StringArray ({ "native-drop-cancelled", "native-drop-catcher-hidden" }));
    EXPECT_FALSE (catcher.isTimerRunning());
    EXPECT_TRUE (webViewIsShown());

    // A late report with the catcher already hidden still says so, but restores nothing.
    catcher.fileDragExit ({});
    EXPECT_EQ (types(), juce::StringArray ({ "native-drop-cancelled", "native-drop-catcher-hidden", "native-drop-cancelled" }));
}

} // namespace
