/*
 * Checks how loading the hosted page ends, either in that page or in the offline page. The load
 * state, the address comparison and the finish filter are tested alone; the web view is then
 * driven through its page callbacks. In the LoadHarness tests navigations are only recorded, so
 * the test plays the engine and decides which callback comes when. The timers are real, so the
 * message loop must be run before a watchdog or grace period can expire. One test lets the real
 * engine fail against a closed port, and the last two cover the diagnostics text and file drops.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "bridge/SorvaneConstants.h"
#include "editor/OfflinePage.h"
#include "editor/SorvaneWebBrowserComponent.h"
#include "editor/SorvaneAudioProcessorEditor.h"
#include "processor/SorvaneAudioProcessor.h"

#include <optional>

using namespace sorvane;
using sorvane::test::LogCapture;
using sorvane::test::runMessageLoopFor;
using sorvane::test::runMessageLoopUntil;

namespace
{
// Must match the component's default reason word for word, since it is compared with the last
// event and built into the expected offline address.
const juce::String watchdogReason =
    "No WebView load callback after 10 seconds. The hosted Sorvane app may be unreachable or the "
    "WebView may have failed before reporting a network error.";

// What can be observed of a HostedPageLoadState, as a plain value, so that one comparison checks
// the whole state after an operation.
struct LoadSnapshot
{
    juce::String reason;
    bool errorPending = false;
    bool offlinePending = false;
    // 0 while loading, also with an error or the offline page pending; 1 once hosted; 2 once the
    // offline page is shown.
    int phase = 0;

    bool operator== (const LoadSnapshot& other) const
    {
        return reason == other.reason && errorPending == other.errorPending
            && offlinePending == other.offlinePending && phase == other.phase;
    }
};

// GoogleTest finds this through the argument's namespace, so it must stay in the same namespace as
// LoadSnapshot; otherwise a failed comparison would not print the fields by name.
void PrintTo (const LoadSnapshot& s, std::ostream* os)
{
    *os << "{reason=\"" << s.reason << "\", errorPending=" << s.errorPending
        << ", offlinePending=" << s.offlinePending << ", phase=" << s.phase << "}";
}

// The values are positional and must follow the order of the fields: swapping the two flags would
// still compile.
LoadSnapshot snapshot (const HostedPageLoadState& s)
{
    return { s.getFailureReason(), s.isNetworkErrorPending(), s.isOfflineFallbackPending(), s.getPhase() };
}

// The five states of the table. Their order is shared by makeState, stateNames and the outcomes of
// each row, so a new state has to be added at the same position in all of them.
const LoadSnapshot loading { "", false, false, 0 };
const LoadSnapshot errorPending { "E1", true, false, 0 };
const LoadSnapshot offlinePending { "D1", false, true, 0 };
const LoadSnapshot hosted { "", false, false, 1 };
const LoadSnapshot offlineShown { "D1", false, false, 2 };

// Reaches a state through the public operations alone, starting from a new object. Index 0, like
// any index without a case, gives the untouched loading state.
HostedPageLoadState makeState (int index)
{
    HostedPageLoadState s;

    switch (index)
    {
        case 1: s.noteNetworkError ("E1"); break;
        // The padding is deliberate: the expected snapshot holds "D1", so this also shows that the
        // reason is trimmed.
        case 2: s.beginOfflineFallback ("  D1 "); break;
        case 3: s.markHostedPageFinished(); break;
        case 4: s.beginOfflineFallback ("D1"); s.markOfflineFallbackFinished(); break;
        default: break;
    }

    return s;
}

const char* const stateNames[] = { "Loading", "Error pending", "Offline pending", "Hosted", "Offline shown" };
} // namespace

TEST (HostedPageLoadState, OperationByStateTable)
{
    const LoadSnapshot starts[] = { loading, errorPending, offlinePending, hosted, offlineShown };

    // Checked before the table, with an assertion that ends the test, because outcomes measured
    // from a wrong starting state would mean nothing.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ (snapshot (makeState (i)), starts[i]) << stateNames[i];

    // Per state: the returned bool (none for reset and getFailureReason) and the state after.
    struct Outcome { std::optional<bool> result; LoadSnapshot after; };
    struct Row
    {
        const char* operation;
        std::function<std::optional<bool> (HostedPageLoadState&)> apply;
        // Entry i belongs to makeState (i): loading, error pending, offline pending, hosted,
        // offline shown.
        Outcome outcomes[5];
    };

    // The outer spaces and the line break must survive: an error is stored as received, while the
    // reason given to beginOfflineFallback is trimmed.
    const juce::String rawError = " E2\nraw ";
    const LoadSnapshot errorReplaced { rawError, true, false, 0 };
    // A pending error takes precedence over the reason passed in: starting the fallback with "D2"
    // here still leaves "E1".
    const LoadSnapshot offlineFromError { "E1", false, true, 0 };

    // Two rules run through the rows. Once the offline page is pending or shown, hosted finishes,
    // errors and further fallbacks are refused, and only reset leads back to loading. A fallback
    // also needs a reason: a blank one is refused in the plain loading state but accepted after an
    // error, whose text then serves. A refused operation returns false and leaves the state as it
    // was.
    const Row rows[] = {
        { "reset", [] (auto& s) { s.reset(); return std::optional<bool>(); },
          { { {}, loading }, { {}, loading }, { {}, loading }, { {}, loading }, { {}, loading } } },
        { "noteNetworkError", [&] (auto& s) { return std::optional (s.noteNetworkError (rawError)); },
          { { true, errorReplaced }, { true, errorReplaced }, { false, offlinePending }, { false, hosted }, { false, offlineShown } } },
        { "beginOfflineFallback", [] (auto& s) { return std::optional (s.beginOfflineFallback ("  D2 \n")); },
          { { true, { "D2", false, true, 0 } }, { true, offlineFromError }, { false, offlinePending }, { false, hosted }, { false, offlineShown } } },
        { "beginOfflineFallback (blank)", [] (auto& s) { return std::optional (s.beginOfflineFallback (" \t ")); },
          { { false, loading }, { true, offlineFromError }, { false, offlinePending }, { false, hosted }, { false, offlineShown } } },
        { "markOfflineFallbackFinished", [] (auto& s) { return std::optional (s.markOfflineFallbackFinished()); },
          { { false, loading }, { false, errorPending }, { true, offlineShown }, { false, hosted }, { false, offlineShown } } },
        { "markHostedPageFinished", [] (auto& s) { return std::optional (s.markHostedPageFinished()); },
          { { true, hosted }, { true, hosted }, { false, offlinePending }, { true, hosted }, { false, offlineShown } } },
        { "acceptSameDocumentNavigation", [] (auto& s) { return std::optional (s.acceptSameDocumentNavigation()); },
          { { false, loading }, { false, errorPending }, { false, offlinePending }, { true, hosted }, { false, offlineShown } } },
        { "getFailureReason", [] (auto& s) { s.getFailureReason(); return std::optional<bool>(); },
          { { {}, loading }, { {}, errorPending }, { {}, offlinePending }, { {}, hosted }, { {}, offlineShown } } },
    };

    for (const auto& row : rows)
    {
        for (int i = 0; i < 5; ++i)
        {
            // Built anew for each cell, so no operation sees what an earlier row has done.
            auto state = makeState (i);
            const auto result = row.apply (state);
            EXPECT_EQ (result, row.outcomes[i].result) << row.operation << " in " << stateNames[i];
            EXPECT_EQ (snapshot (state), row.outcomes[i].after) << row.operation << " in " << stateNames[i];
        }
    }
}

TEST (SameDocumentNavigation, Table)
{
    // Two addresses are the same document when, after trimming, they agree up to the "#" and
    // differ in the fragment. Identical addresses therefore do not count, nor does an empty one;
    // the query and the letter case of the path have to match.
    struct Row { const char* a; const char* b; bool same; };
    const Row rows[] = {
        { "https://h.example/vst", "https://h.example/vst#studio", true },
        { "https://h.example/vst#a", "https://h.example/vst#b", true },
        { " https://h.example/vst?x=1 ", "https://h.example/vst?x=1#b ", true },
        { "https://h.example/vst", "https://h.example/vst", false },
        { "https://h.example/vst#a", " https://h.example/vst#a", false },
        { "", "#a", false },
        { "https://h.example/vst", "", false },
        { "https://h.example/vst?x=1", "https://h.example/vst?x=2#a", false },
        { "https://h.example/vst", "https://h.example/VST#a", false },
    };

    for (const auto& row : rows)
    {
        EXPECT_EQ (isSameDocumentNavigation (row.a, row.b), row.same) << "'" << row.a << "' vs '" << row.b << "'";
        // Asked the other way round as well, since the answer must not depend on which address is
        // the current one.
        EXPECT_EQ (isSameDocumentNavigation (row.b, row.a), row.same) << "'" << row.b << "' vs '" << row.a << "'";
    }
}

// WebKitGTK follows a failed load with a "finished" for the failed address; WebView2 does not.
TEST (FailedLoadFinishFilter, DropsOnlyTheHttpFinishThatFollowsAFailure)
{
    FailedLoadFinishFilter webView2 (false);
    webView2.noteNetworkError();
    EXPECT_TRUE (webView2.shouldDeliverFinish ("http://h.example/"));

    FailedLoadFinishFilter webKit (true);
    EXPECT_TRUE (webKit.shouldDeliverFinish ("http://h.example/"));
    // Arms a single drop. The two non-web finishes below pass without using it up, so it is still
    // there for the http finish, whose scheme is matched regardless of case.
    webKit.noteNetworkError();
    EXPECT_TRUE (webKit.shouldDeliverFinish ("about:blank")); // the engine's error page
    EXPECT_TRUE (webKit.shouldDeliverFinish ("data:text/html;base64,AA==")); // the offline page
    EXPECT_FALSE (webKit.shouldDeliverFinish ("HTTP://h.example/"));
    EXPECT_TRUE (webKit.shouldDeliverFinish ("http://h.example/")); // only one is dropped

    // A new navigation before the failed finish arrives: its finish is the new page's.
    webKit.noteNetworkError();
    webKit.noteNavigationStarted();
    EXPECT_TRUE (webKit.shouldDeliverFinish ("https://h.example/"));
}

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// The framework's timer thread may fire a freshly started timer early by up to its own last
// wait; the bounds only tell "restarted" from "not restarted".
constexpr double timerEarlyFraction = 2.0 / 3.0;

// Returns the HTML inside an offline page address, or an empty string when the address does not
// start with the exact prefix, so that a later search for text fails instead of reading rubbish.
juce::String decodeOfflinePage (const juce::String& dataUrl)
{
    const juce::String prefix = "data:text/html;charset=UTF-8;base64,";

    if (! dataUrl.startsWith (prefix))
        return {};

    juce::MemoryOutputStream decoded;
    juce::Base64::convertFromBase64 (decoded, dataUrl.substring (prefix.length()));
    return decoded.toUTF8();
}

// Returns the first matching line with its prefix still on it, or an empty string if the
// diagnostics have no such line.
juce::String diagnosticsLine (const SorvaneWebBrowserComponent& view, const juce::String& prefix)
{
    for (const auto& line : juce::StringArray::fromLines (view.getDiagnosticsText()))
        if (line.startsWith (prefix))
            return line;

    return {};
}

// A web view whose navigations are captured instead of reaching the engine, so that the test
// alone calls the page callbacks, with the watchdog shortened.
struct LoadHarness
{
    LoadHarness (int hostedLoadMs, int errorGraceMs, bool finishFollowsLoadFailure = false)
        : view (juce::WebBrowserComponent::Options {}, makeSettings (hostedLoadMs, errorGraceMs, finishFollowsLoadFailure))
    {
        view.onNavigationStarted = [this] { ++started; };
        view.onHostedPageReady = [this] { ++ready; };
        view.onOfflineFallbackShown = [this] { ++offlineShown; };
        view.onDiagnosticsChanged = [this] (juce::String)
        {
            // Takes the time inside the callback, at the moment the event is published, so the
            // measured delay does not include the polling in waitForOfflineLoad. It relies on
            // lastEvent being set before the callback runs.
            if (view.lastEvent.startsWith ("offlineFallbackLoading"))
                offlineLoadingAtMs = nowMs();
        };
    }

    // Runs while view is being constructed. The lambda keeps a pointer to this harness, so the
    // harness must stay where it was created.
    SorvaneWebBrowserComponent::LoadSettings makeSettings (int hostedLoadMs, int errorGraceMs, bool finishFollows)
    {
        SorvaneWebBrowserComponent::LoadSettings settings;
        settings.hostedLoadTimeoutMs = hostedLoadMs;
        settings.networkErrorGraceMs = errorGraceMs;
        settings.finishFollowsLoadFailure = finishFollows;
        settings.navigateInstead = [this] (const juce::String& address) { navigated.add (address); };
        return settings;
    }

    // The count is the total since the harness was made, not the number of new loads: after one
    // fallback, waiting for 1 returns at once, so a second one needs 2.
    bool waitForOfflineLoad (int count = 1)
    {
        return runMessageLoopUntil ([&] { return view.offlineLoads >= count; }, 10000);
    }

    juce::String state() const { return diagnosticsLine (view, "State: "); }

    juce::StringArray navigated;
    int started = 0, ready = 0, offlineShown = 0;
    double offlineLoadingAtMs = 0.0;
    // Declared last, so that the list and counters exist before the view can call back into them,
    // and outlive it on destruction.
    SorvaneWebBrowserComponent view;
};

// The two differ only in the query, which lets the checks tell the loaded address from the home
// address.
const juce::String hostedUrl = "https://app.example/vst?__sv_vst_start=1700000000000";
const juce::String homeAddress = "https://app.example/vst";
} // namespace

// The product editor's own web view, not a harness: its watchdog runs 10000 ms from the start
// and 3000 ms from a network error.
TEST (WebViewLoad, ProductWatchdogDurations)
{
    // A closed loopback port: the engine's own error is only handled once the loop runs.
    sorvane::test::ScopedEnvironmentVariable address ("SORVANE_VST_URL", juce::String ("http://127.0.0.1:9/vst"));
    // Declared before the editor, which refers to it and so has to be destroyed first.
    SorvaneAudioProcessor processor;
    auto editor = std::make_unique<SorvaneAudioProcessorEditor> (processor);
    auto& view = editor->getWebView();

    EXPECT_TRUE (view.isTimerRunning());
    EXPECT_EQ (view.getTimerInterval(), 10000);

    const auto error = juce::String::fromUTF8 ("Error resolving “sorvane.example”: Name or service not known");
    // The error must shorten the running watchdog at once, without the loop being run. The curly
    // quotes show that the reason keeps its non-ASCII characters.
    view.pageLoadHadNetworkError (error);
    EXPECT_EQ (view.getTimerInterval(), 3000);
    EXPECT_EQ (view.loadState.getFailureReason(), error);
}

TEST (WebViewLoad, SilenceShowsOfflinePageWithDefaultReasonThenRetryStartsOver)
{
    LoadHarness h (400, 200);

    // The padding must be gone from both stored addresses and from the one navigated to.
    h.view.goToHostedUrl ("  " + hostedUrl + " ", " " + homeAddress);
    EXPECT_EQ (h.view.currentUrl, hostedUrl);
    EXPECT_EQ (h.view.homeUrl, homeAddress);
    EXPECT_EQ (h.navigated, juce::StringArray (hostedUrl));
    EXPECT_EQ (h.started, 1);

    // The engine's own report of the same address is a new navigation and restarts the count.
    runMessageLoopFor (250);
    const auto secondStartMs = nowMs();
    EXPECT_TRUE (h.view.pageAboutToLoad (hostedUrl));
    EXPECT_EQ (h.view.navigations, 2);
    EXPECT_EQ (h.started, 2);
    EXPECT_EQ (h.view.lastEvent, "pageAboutToLoad: " + hostedUrl);

    ASSERT_TRUE (h.waitForOfflineLoad());
    // Tells a restarted watchdog from an old one: without the restart, about 150 ms of the 400
    // would have been left after the 250 ms wait, and the bound is about 267 ms.
    EXPECT_GE (h.offlineLoadingAtMs - secondStartMs, 400 * timerEarlyFraction);
    EXPECT_EQ (h.view.offlineLoads, 1);
    EXPECT_EQ (h.view.lastEvent, "offlineFallbackLoading: " + watchdogReason);
    // The offline page has been requested but has not finished, so the state is still loading.
    EXPECT_EQ (h.state(), "State: loading");

    ASSERT_EQ (h.navigated.size(), 2);
    const auto offlineUrl = h.navigated[1];
    // Comparing the complete address fixes the target, the reason and the home address passed to
    // the page in one go.
    EXPECT_EQ (offlineUrl, buildOfflinePageDataUrl (hostedUrl, watchdogReason, homeAddress));
    const auto page = decodeOfflinePage (offlineUrl);
    EXPECT_TRUE (page.contains ("Details: " + escapeHtml (watchdogReason) + "</p>"));
    EXPECT_TRUE (page.contains ("Target: " + escapeHtml (hostedUrl) + "</p>"));

    // The engine reports the data address; it is no navigation of the hosted app.
    EXPECT_TRUE (h.view.pageAboutToLoad (offlineUrl));
    EXPECT_EQ (h.view.navigations, 2);
    h.view.pageFinishedLoading (offlineUrl);
    EXPECT_EQ (h.view.offlineFinished, 1);
    EXPECT_EQ (h.offlineShown, 1);
    EXPECT_EQ (h.ready, 0);
    EXPECT_EQ (h.state(), "State: offline fallback");
    EXPECT_EQ (diagnosticsLine (h.view, "Target: "), "Target: " + hostedUrl);
    // Silence is not counted as a network error, although it leads to the same page.
    EXPECT_EQ (diagnosticsLine (h.view, "Events: "),
               "Events: navigations=2, hostedFinished=0, networkErrors=0, scriptDiagnostics=0, offlineLoads=1, offlineFinished=1");

    // Nothing restarts the watchdog while the offline page is up.
    runMessageLoopFor (600);
    EXPECT_EQ (h.view.offlineLoads, 1);

    // Retry goes to the target again and starts over.
    EXPECT_TRUE (h.view.pageAboutToLoad (hostedUrl));
    EXPECT_EQ (h.state(), "State: loading");
    EXPECT_EQ (h.view.navigations, 3);
    EXPECT_EQ (h.started, 3);
    // Waits for the second load in total, which proves that the retry has started the watchdog
    // again.
    ASSERT_TRUE (h.waitForOfflineLoad (2));
}

TEST (WebViewLoad, NetworkErrorThenFinishShowsHostedPageAndKeepsTheError)
{
    // The hosted timeout is far longer than the test, so only the 200 ms grace could bring up the
    // offline page.
    LoadHarness h (5000, 200);
    LogCapture log;

    h.view.goToHostedUrl (hostedUrl, homeAddress);
    // False keeps the web view from showing its default error page. The trailing line break is
    // trimmed from lastError and from the log line.
    EXPECT_FALSE (h.view.pageLoadHadNetworkError ("Error code: 12\r\n"));
    EXPECT_EQ (h.view.networkErrors, 1);
    EXPECT_EQ (h.view.lastError, "Error code: 12");
    EXPECT_EQ (log.count ("[SorvaneVST] WebView pageLoadHadNetworkError: Error code: 12"), 1);

    runMessageLoopFor (50);
    h.view.pageFinishedLoading (hostedUrl);
    EXPECT_EQ (h.ready, 1);
    EXPECT_EQ (h.view.hostedFinished, 1);
    EXPECT_EQ (h.state(), "State: hosted page");
    EXPECT_EQ (diagnosticsLine (h.view, "Last error: "), "Last error: Error code: 12");

    // Together with the 50 ms above this is 500 ms since the error, so a grace timer that the
    // finish had not stopped would have fired.
    runMessageLoopFor (450);
    EXPECT_EQ (h.view.offlineLoads, 0);
    EXPECT_EQ (h.navigated, juce::StringArray (hostedUrl));

    // A further finish while hosted is accepted and announced again, as in the state table.
    h.view.pageFinishedLoading (hostedUrl);
    EXPECT_EQ (h.ready, 2);
}

TEST (WebViewLoad, NetworkErrorThenSilenceShowsOfflinePageWithTheError)
{
    LoadHarness h (5000, 200);
    const auto startMs = nowMs();
    h.view.goToHostedUrl (hostedUrl, homeAddress);

    // The page gets the text as received; only the log copy is sanitised.
    const juce::String error = "Could not connect: <refused> & \"gone\"\nretry later";
    h.view.pageLoadHadNetworkError (error);
    // The line break has become a space here, whereas the page checked at the end must hold the
    // escaped text with its line break.
    EXPECT_EQ (h.view.lastError, "Could not connect: <refused> & \"gone\" retry later");
    EXPECT_EQ (h.state(), "State: loading");

    ASSERT_TRUE (h.waitForOfflineLoad());
    EXPECT_LT (h.offlineLoadingAtMs - startMs, 5000); // the grace replaced the hosted timeout
    EXPECT_EQ (h.view.lastEvent, "offlineFallbackLoading: Could not connect: <refused> & \"gone\" retry later");

    ASSERT_EQ (h.navigated.size(), 2);
    const auto page = decodeOfflinePage (h.navigated[1]);
    EXPECT_TRUE (page.contains ("Details: " + escapeHtml (error) + "</p>")) << page;
}

TEST (WebViewLoad, SecondNetworkErrorRestartsTheGrace)
{
    // Generous margins: a loaded machine may run the loop late.
    LoadHarness h (5000, 1000);
    h.view.goToHostedUrl (hostedUrl, homeAddress);

    h.view.pageLoadHadNetworkError ("first");
    runMessageLoopFor (300);
    // Only 300 of the 1000 ms have passed; if the first grace had already run out, the rest of the
    // test would say nothing about a restart.
    ASSERT_EQ (h.view.offlineLoads, 0);
    const auto secondMs = nowMs();
    h.view.pageLoadHadNetworkError ("second");

    ASSERT_TRUE (h.waitForOfflineLoad());
    EXPECT_GE (h.offlineLoadingAtMs - secondMs, 1000 * timerEarlyFraction);
    EXPECT_EQ (h.view.networkErrors, 2);
    // The later error also replaces the earlier one as the reason shown.
    EXPECT_TRUE (decodeOfflinePage (h.navigated[1]).contains ("Details: second</p>"));
}

TEST (WebViewLoad, HostedFinishWhileOfflinePendingIsNotReady)
{
    LoadHarness h (300, 200);
    h.view.goToHostedUrl (hostedUrl, homeAddress);
    ASSERT_TRUE (h.waitForOfflineLoad());

    // The hosted load that the offline page cancelled reports in late.
    h.view.pageFinishedLoading (hostedUrl);
    // The counter records that the callback came, while ready rises only if the load state accepts
    // the finish. Here the pending offline page makes the state refuse it.
    EXPECT_EQ (h.view.hostedFinished, 1);
    EXPECT_EQ (h.ready, 0);
    EXPECT_EQ (h.state(), "State: loading");

    h.view.pageLoadHadNetworkError ("cancelled");
    EXPECT_EQ (h.view.networkErrors, 1);
    // Longer than both the 300 ms timeout and the 200 ms grace, so an error that wrongly started
    // either timer would cause a second offline load.
    runMessageLoopFor (400);
    EXPECT_EQ (h.view.offlineLoads, 1);

    h.view.pageFinishedLoading (h.navigated[1]);
    EXPECT_EQ (h.offlineShown, 1);
    EXPECT_EQ (h.state(), "State: offline fallback");
}

TEST (WebViewLoad, NetworkErrorWhileHostedOnlyCounts)
{
    LoadHarness h (300, 100);
    h.view.goToHostedUrl (hostedUrl, homeAddress);
    h.view.pageFinishedLoading (hostedUrl);
    ASSERT_EQ (h.state(), "State: hosted page");

    h.view.pageLoadHadNetworkError ("late failure");
    EXPECT_EQ (h.view.networkErrors, 1);
    EXPECT_EQ (h.view.lastError, "late failure");
    EXPECT_EQ (h.view.lastEvent, "pageLoadHadNetworkError: late failure");

    // Outlasts both the 300 ms watchdog and the 100 ms grace: neither one left over from loading
    // nor one started by the late error may fire.
    runMessageLoopFor (500);
    EXPECT_EQ (h.view.offlineLoads, 0);
    EXPECT_EQ (h.state(), "State: hosted page");
}

TEST (WebViewLoad, FragmentMoveIsSameDocumentOnlyOnceHosted)
{
    LoadHarness h (300, 100);
    h.view.goToHostedUrl (homeAddress, homeAddress);

    // Still loading: a fragment move is a new navigation.
    h.view.pageAboutToLoad (homeAddress + "#a");
    // One navigation from goToHostedUrl and one from the move to "#a", since nothing was hosted
    // yet.
    EXPECT_EQ (h.view.navigations, 2);
    EXPECT_EQ (h.started, 2);

    h.view.pageFinishedLoading (homeAddress + "#a");
    ASSERT_EQ (h.state(), "State: hosted page");

    EXPECT_TRUE (h.view.pageAboutToLoad (" " + homeAddress + "#b "));
    // The address is followed, trimmed, but the counters and the state below stay, so the page is
    // not treated as loading again.
    EXPECT_EQ (h.view.currentUrl, homeAddress + "#b");
    EXPECT_EQ (h.view.lastEvent, "sameDocumentNavigation: " + homeAddress + "#b");
    EXPECT_EQ (h.view.navigations, 2);
    EXPECT_EQ (h.started, 2);
    EXPECT_EQ (h.state(), "State: hosted page");

    // Non-web addresses pass without touching anything.
    for (const auto* other : { "about:blank", "data:text/html,x", "file:///tmp/x.html" })
        EXPECT_TRUE (h.view.pageAboutToLoad (other));

    // Must not be taken for a hosted finish: the last event is still the fragment move.
    h.view.pageFinishedLoading ("about:blank");
    EXPECT_EQ (h.view.lastEvent, "sameDocumentNavigation: " + homeAddress + "#b");
    EXPECT_EQ (h.view.navigations, 2);

    // A different page is a new navigation from Hosted.
    h.view.pageAboutToLoad ("https://app.example/studio");
    EXPECT_EQ (h.state(), "State: loading");
    EXPECT_EQ (h.view.navigations, 3);
    EXPECT_EQ (h.started, 3);
    // The new page has its own watchdog, so silence after leaving a hosted page ends in the
    // offline page too.
    EXPECT_TRUE (h.waitForOfflineLoad());
}

TEST (WebViewLoad, FinishesThatFollowAFailureAreDroppedWhereTheEngineSendsThem)
{
    // The last argument turns on the dropping of the finish that follows a failure.
    LoadHarness h (5000, 200, true);
    h.view.goToHostedUrl (hostedUrl, homeAddress);

    h.view.pageLoadHadNetworkError ("Could not connect");
    h.view.pageFinishedLoading ("about:blank");
    h.view.pageFinishedLoading (hostedUrl);
    // The finish is dropped before it is counted, unlike the late finish in
    // HostedFinishWhileOfflinePendingIsNotReady, which is counted and then refused.
    EXPECT_EQ (h.view.hostedFinished, 0);
    EXPECT_EQ (h.ready, 0);

    ASSERT_TRUE (h.waitForOfflineLoad());
    h.view.pageFinishedLoading (h.navigated[1]);
    EXPECT_EQ (h.offlineShown, 1);
    EXPECT_EQ (h.state(), "State: offline fallback");
}

// The engine itself, loading a closed loopback port: its own reports must end in the offline page.
TEST (WebViewLoad, RealEngineClosedPortEndsInOfflinePage)
{
    // Port 0 lets the system choose a free port. The probe closes at the end of the block, so the
    // number is known but nothing listens there and the connection is refused.
    int port = 0;
    {
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        port = probe.getBoundPort();
    }

    SorvaneWebBrowserComponent::LoadSettings settings;
    settings.hostedLoadTimeoutMs = 8000;
    settings.networkErrorGraceMs = 300;
    SorvaneWebBrowserComponent view (juce::WebBrowserComponent::Options {}, settings);

    int ready = 0, offlineShown = 0;
    view.onHostedPageReady = [&] { ++ready; };
    view.onOfflineFallbackShown = [&] { ++offlineShown; };

    const auto address = "http://127.0.0.1:" + juce::String (port) + "/vst";
    view.goToHostedUrl (address, address);

    // The limit lies above the 8000 ms timeout plus the grace, so the offline page is due within
    // it even if the engine reports no error at first.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return offlineShown > 0; }, 15000)) << view.getDiagnosticsText();
    EXPECT_EQ (ready, 0);
    EXPECT_EQ (view.hostedFinished, 0) << view.getDiagnosticsText();
    // A lower bound, as the engine may report one failure more than once; the offline page must
    // still be loaded exactly once.
    EXPECT_GE (view.networkErrors, 1);
    EXPECT_EQ (view.offlineLoads, 1);
    EXPECT_EQ (view.offlineFinished, 1);
    EXPECT_EQ (view.currentUrl, address);
    EXPECT_EQ (diagnosticsLine (view, "State: "), "State: offline fallback");
}

TEST (WebViewDiagnostics, LinesBeforeAndAfterTheFirstEvent)
{
    SorvaneWebBrowserComponent view (juce::WebBrowserComponent::Options {});

    // Nothing has been navigated to, so the target is the default address, and the lines for the
    // last event and last error are absent until there is something to show.
    EXPECT_EQ (view.getDiagnosticsText(),
               "State: loading\nTarget: " + getDefaultHostedAppUrl()
                   + "\nEvents: navigations=0, hostedFinished=0, networkErrors=0, scriptDiagnostics=0, offlineLoads=0, offlineFinished=0");

    juce::StringArray published;
    view.onDiagnosticsChanged = [&] (juce::String text) { published.add (text); };
    LogCapture log;

    const auto before = juce::Time::getCurrentTime();
    view.recordEvent ("  custom  ", "  first\r\nsecond  ");
    const auto after = juce::Time::getCurrentTime();

    // Name and detail are trimmed, and each line break character becomes a space, so "\r\n" leaves
    // two spaces between the words.
    EXPECT_EQ (view.lastEvent, "custom: first  second");
    EXPECT_EQ (log.lines, juce::StringArray ("[SorvaneVST] WebView custom: first  second"));
    ASSERT_EQ (published.size(), 1);
    EXPECT_EQ (published[0], view.getDiagnosticsText());

    const auto lines = juce::StringArray::fromLines (published[0]);
    ASSERT_EQ (lines.size(), 4) << published[0];
    ASSERT_TRUE (lines[3].startsWith ("Last event: custom: first  second at ")) << lines[3];

    // Cuts at the last " at ", so the same words inside an event's text would not be mistaken for
    // the start of the time.
    const auto stamp = juce::Time::fromISO8601 (lines[3].fromLastOccurrenceOf (" at ", false, false));
    EXPECT_GE (stamp.toMilliseconds(), before.toMilliseconds());
    EXPECT_LE (stamp.toMilliseconds(), after.toMilliseconds());

    // A blank detail leaves the bare event name.
    view.recordEvent (" scriptDiagnostic ", " \r\n\t ");
    EXPECT_EQ (view.lastEvent, "scriptDiagnostic");
    EXPECT_EQ (log.lines[1], "[SorvaneVST] WebView scriptDiagnostic");

    // Set directly, without an event, to show that the line is built from the field when the text
    // is asked for and comes last.
    view.lastError = "boom";
    EXPECT_TRUE (view.getDiagnosticsText().endsWith ("\nLast error: boom"));
}

TEST (WebViewFileDrop, InterestAndDrop)
{
    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());
    // The upper-case extension checks that audio files are recognised regardless of letter case.
    const auto audio = folder.getChildFile ("take.WAV");
    const auto text = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (audio.replaceWithText ("RIFF"));
    ASSERT_TRUE (text.replaceWithText ("x"));
    // An audio name without a file behind it.
    const auto missing = folder.getChildFile ("gone.wav").getFullPathName();

    SorvaneWebBrowserComponent view (juce::WebBrowserComponent::Options {});
    juce::Array<juce::StringArray> received;
    view.onFilesDropped = [&] (const juce::StringArray& paths) { received.add (paths); };

    const juce::StringArray mixed { text.getFullPathName(), audio.getFullPathName(), missing };

    // Native drops are off until enabled, and then even a list with a usable audio file is refused
    // and not passed on.
    EXPECT_FALSE (view.isInterestedInFileDrag (mixed));
    view.filesDropped (mixed, 1, 1);
    EXPECT_TRUE (received.isEmpty());

    view.nativeFileDropEnabled = true;
    EXPECT_TRUE (view.isInterestedInFileDrag (mixed));
    // A missing audio file and an existing text file do not add up to interest: one path has to be
    // both audio and present.
    EXPECT_FALSE (view.isInterestedInFileDrag ({ missing, text.getFullPathName() }));
    EXPECT_FALSE (view.isInterestedInFileDrag ({}));

    view.filesDropped (mixed, 10, 20);
    ASSERT_EQ (received.size(), 1);
    // One usable file is enough for the whole list to be handed over unchanged, including the text
    // file and the missing path, so the receiver has to sort them out.
    EXPECT_EQ (received[0], mixed);

    // The temporary file's own clean-up removes a folder only when it is empty, so the contents
    // have to go first.
    folder.deleteRecursively();
}
