/*
 * Drives page loads in the embedded browser and swaps in a local offline page when a load fails or
 * stays silent. goToHostedUrl and a new http(s) address in pageAboutToLoad reset the load state
 * and start the watchdog; the web view's callbacks then report a finish or an error. Whichever
 * outcome HostedPageLoadState accepts first decides the load, and its bool results tell the
 * component whether to act. When the watchdog fires while the load is still open, the offline page
 * is loaded as a data address. Each step also goes through recordEvent, which feeds the log and
 * the diagnostics text.
 */
#include "editor/SorvaneWebBrowserComponent.h"
#include "bridge/PlatformLayer.h"
#include "bridge/SorvaneConstants.h"
#include "editor/DroppedItemIntake.h"
#include "editor/LogText.h"
#include "editor/OfflinePage.h"

namespace sorvane
{
// Clearing offlineFallbackPending also disowns an offline page still on its way: if its finish
// arrives after a new navigation began, markOfflineFallbackFinished refuses it.
void HostedPageLoadState::reset()
{
    failureReason = {};
    networkErrorPending = false;
    offlineFallbackPending = false;
    phase = loading;
}

// True means the caller should start the grace period. A second error during the same load is
// accepted too and replaces the first reason; once a page is shown or the fallback has begun,
// errors change nothing.
bool HostedPageLoadState::noteNetworkError (juce::String error)
{
    if (phase != loading || offlineFallbackPending)
        return false;

    failureReason = std::move (error);
    networkErrorPending = true;
    return true;
}

// Claims the load for the offline page, at most once per reset. A reported network error keeps its
// own reason, even an empty one; defaultReason counts only when no error came, and then a blank
// one refuses the fallback.
bool HostedPageLoadState::beginOfflineFallback (juce::String defaultReason)
{
    if (phase != loading || offlineFallbackPending)
        return false;

    if (! networkErrorPending)
    {
        defaultReason = defaultReason.trim();

        if (defaultReason.isEmpty())
            return false;

        failureReason = defaultReason;
    }

    networkErrorPending = false;
    offlineFallbackPending = true;
    return true;
}

// The phase changes only here, not when the fallback begins, so the pending flag has to cover the
// time in between.
bool HostedPageLoadState::markOfflineFallbackFinished()
{
    if (! offlineFallbackPending)
        return false;

    offlineFallbackPending = false;
    phase = offlineFallback;
    return true;
}

// A late finish of the hosted page must not displace an offline page that is loading or shown;
// only reset() leaves that state. A finish after a network error but before the fallback wins and
// drops the error.
bool HostedPageLoadState::markHostedPageFinished()
{
    if (offlineFallbackPending || phase == offlineFallback)
        return false;

    failureReason = {};
    networkErrorPending = false;
    phase = hostedPage;
    return true;
}

// While a page is still loading or the offline page is up, a fragment change has no loaded
// document to move within, so it is treated as a full load.
bool HostedPageLoadState::acceptSameDocumentNavigation()
{
    return phase == hostedPage;
}

// "page#a" to "page#b" and "page" to "page#b" give true. "page" to "page" gives false, so a reload
// goes through the full load path with its watchdog.
bool isSameDocumentNavigation (const juce::String& a, const juce::String& b)
{
    const auto first = a.trim();
    const auto second = b.trim();

    if (first.isEmpty() || second.isEmpty() || first == second)
        return false;

    const auto beforeFragment = [] (const juce::String& address)
    {
        const auto hash = address.indexOfChar ('#');
        return hash < 0 ? address : address.substring (0, hash);
    };

    return beforeFragment (first) == beforeFragment (second);
}
} // namespace sorvane

namespace
{
bool isHttpAddress (const juce::String& address)
{
    return address.startsWithIgnoreCase ("http://") || address.startsWithIgnoreCase ("https://");
}

// Shown only when no network error was reported before the timeout. The 10 seconds repeat the
// default hostedLoadTimeoutMs of 10000 by hand, so change both together.
const char* const watchdogReason =
    "No WebView load callback after 10 seconds. The hosted Sorvane app may be unreachable or the "
    "WebView may have failed before reporting a network error.";
} // namespace

SorvaneWebBrowserComponent::SorvaneWebBrowserComponent (const juce::WebBrowserComponent::Options& options)
    : SorvaneWebBrowserComponent (options, LoadSettings {})
{
}

// The filter reads the member settings, not the parameter, which has been moved from by then. This
// relies on settings being declared before failedLoadFilter in the class.
SorvaneWebBrowserComponent::SorvaneWebBrowserComponent (const juce::WebBrowserComponent::Options& options,
                                                        LoadSettings loadSettings)
    : juce::WebBrowserComponent (options),
      settings (std::move (loadSettings)),
      failedLoadFilter (settings.finishFollowsLoadFailure)
{
    // The web view has loaded its libraries by now; they must outlive their own threads.
    sorvane::platform::keepWebViewLibrariesLoaded();
}

// State, watchdog and filter are all set up before navigate(), so callbacks caused by the
// navigation already find the new load's state. A blank start address falls back to the default
// app address, and a blank home address to the start address.
void SorvaneWebBrowserComponent::goToHostedUrl (juce::String startUrl, juce::String homeAddress)
{
    currentUrl = startUrl.trim();

    if (currentUrl.isEmpty())
        currentUrl = sorvane::getDefaultHostedAppUrl();

    homeUrl = homeAddress.trim();

    if (homeUrl.isEmpty())
        homeUrl = currentUrl;

    loadState.reset();
    ++navigations;
    recordEvent ("goToHostedUrl", currentUrl);
    restartWatchdog (settings.hostedLoadTimeoutMs);
    // A filter still armed by an earlier failed load would swallow the finish of this one.
    failedLoadFilter.noteNavigationStarted();

    if (onNavigationStarted)
        onNavigationStarted();

    navigate (currentUrl);
}

// Returns true on all paths: it observes navigations and blocks none.
bool SorvaneWebBrowserComponent::pageAboutToLoad (const juce::String& newURL)
{
    const auto address = newURL.trim();

    // The offline page's data address comes this way too. Passing it on untouched keeps currentUrl
    // at the address that failed and leaves the pending fallback in place.
    if (! isHttpAddress (address))
        return true;

    failedLoadFilter.noteNavigationStarted();

    if (sorvane::isSameDocumentNavigation (currentUrl, address) && loadState.acceptSameDocumentNavigation())
    {
        currentUrl = address;
        recordEvent ("sameDocumentNavigation", currentUrl);
        stopTimer();
        return true;
    }

    currentUrl = address;
    loadState.reset();
    ++navigations;
    recordEvent ("pageAboutToLoad", currentUrl);
    restartWatchdog (settings.hostedLoadTimeoutMs);

    if (onNavigationStarted)
        onNavigationStarted();

    return true;
}

// The filter comes first, so a finish it swallows touches neither counters, watchdog nor state.
void SorvaneWebBrowserComponent::pageFinishedLoading (const juce::String& url)
{
    if (! failedLoadFilter.shouldDeliverFinish (url))
        return;

    if (url.startsWithIgnoreCase ("data:text/html"))
    {
        ++offlineFinished;
        recordEvent ("offlineFallbackFinished", url);

        // The state call stands first in the condition so that the phase advances even when no
        // callback is set. The counter above has gone up even if the state refuses the finish.
        if (loadState.markOfflineFallbackFinished() && onOfflineFallbackShown)
            onOfflineFallbackShown();
    }
    else if (isHttpAddress (url))
    {
        ++hostedFinished;
        recordEvent ("hostedPageFinished", url);
        stopTimer();

        if (loadState.markHostedPageFinished() && onHostedPageReady)
            onHostedPageReady();
    }
}

// The state gets the raw error text, while lastError and the log get the sanitized one.
bool SorvaneWebBrowserComponent::pageLoadHadNetworkError (const juce::String& errorInfo)
{
    failedLoadFilter.noteNetworkError();

    ++networkErrors;
    lastError = sorvane::sanitizeForLog (errorInfo);
    recordEvent ("pageLoadHadNetworkError", lastError);

    // The grace period replaces what is left of the load timeout. With the defaults, an error 2000
    // ms into a load brings the offline page at about 5000 ms instead of 10000; one at 9000 ms
    // moves it to about 12000.
    if (loadState.noteNetworkError (errorInfo))
        restartWatchdog (settings.networkErrorGraceMs);

    // Never let the framework show its own error page; the offline page replaces it.
    return false;
}

// The timer repeats by nature, so it is stopped first to make the watchdog fire once. It is not
// started again for the offline page, whose own load runs without a timeout.
void SorvaneWebBrowserComponent::timerCallback()
{
    stopTimer();

    if (! loadState.beginOfflineFallback (watchdogReason))
        return;

    ++offlineLoads;
    // Read only after beginOfflineFallback, which settles whether the network error or the
    // watchdog text is the reason.
    const auto reason = loadState.getFailureReason();
    recordEvent ("offlineFallbackLoading", reason);
    navigate (sorvane::buildOfflinePageDataUrl (currentUrl, reason, homeUrl));
}

void SorvaneWebBrowserComponent::navigate (const juce::String& address)
{
    if (settings.navigateInstead)
        settings.navigateInstead (address);
    else
        goToURL (address);
}

void SorvaneWebBrowserComponent::restartWatchdog (int milliseconds)
{
    stopTimer();
    startTimer (milliseconds);
}

// Only detail is sanitized; event is merely trimmed, so text from a page or an error belongs in
// detail. An empty detail leaves the event name without a colon.
void SorvaneWebBrowserComponent::recordEvent (juce::String event, juce::String detail)
{
    auto text = event.trim();
    const auto cleanDetail = sorvane::sanitizeForLog (detail);

    if (cleanDetail.isNotEmpty())
        text << ": " << cleanDetail;

    lastEvent = text;
    lastEventTimeMs = juce::Time::getCurrentTime().toMilliseconds();
    juce::Logger::writeToLog ("[SorvaneVST] WebView " + lastEvent);

    // Called last, so the text handed out already contains this event and its time.
    if (onDiagnosticsChanged)
        onDiagnosticsChanged (getDiagnosticsText());
}

juce::String SorvaneWebBrowserComponent::getDiagnosticsText() const
{
    // Indexed by HostedPageLoadState::Phase, 0 to 2: keep the order, and widen the limit below
    // when adding a phase.
    static const char* const phaseNames[] = { "loading", "hosted page", "offline fallback" };
    const auto phase = loadState.getPhase();

    juce::StringArray lines;
    lines.add (juce::String ("State: ") + phaseNames[juce::jlimit (0, 2, phase)]);
    lines.add ("Target: " + (currentUrl.isNotEmpty() ? currentUrl : sorvane::getDefaultHostedAppUrl()));
    lines.add ("Events: navigations=" + juce::String (navigations)
               + ", hostedFinished=" + juce::String (hostedFinished)
               + ", networkErrors=" + juce::String (networkErrors)
               + ", scriptDiagnostics=" + juce::String (scriptDiagnostics)
               + ", offlineLoads=" + juce::String (offlineLoads)
               + ", offlineFinished=" + juce::String (offlineFinished));

    if (lastEvent.isNotEmpty())
    {
        auto line = "Last event: " + lastEvent;

        if (lastEventTimeMs > 0)
            line << " at " << juce::Time (lastEventTimeMs).toISO8601 (true);

        lines.add (line);
    }

    if (lastError.isNotEmpty())
        lines.add ("Last error: " + lastError);

    return lines.joinIntoString ("\n");
}

// One supported file is enough to accept the drag. filesDropped then passes on the whole list, so
// its receiver must still sort out the files that fail this test.
bool SorvaneWebBrowserComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (! nativeFileDropEnabled)
        return false;

    // Asked on every move of a drag: a path that is not UTF-8 (see isUsableDroppedPath) must not
    // become a file here either.
    for (const auto& path : files)
        if (juce::File::isAbsolutePath (path) && sorvane::isUsableDroppedPath (path)
             && sorvane::isSupportedAudioFile (juce::File (path)))
            return true;

    return false;
}

void SorvaneWebBrowserComponent::moved()
{
    juce::WebBrowserComponent::moved();

   #if JUCE_LINUX || JUCE_BSD
    // On X11 the page is a separate window embedded in a child component. The framework moves
    // that window only when the child moves inside this component, not when this component moves
    // in the editor, so parking the view off-screen would otherwise leave the page there.
    for (auto* child : getChildren())
        if (auto* embedded = dynamic_cast<juce::XEmbedComponent*> (child))
            embedded->updateEmbeddedBounds();
   #endif
}

void SorvaneWebBrowserComponent::filesDropped (const juce::StringArray& files, int, int)
{
    // The flag may have gone off since the drag was accepted.
    if (nativeFileDropEnabled && onFilesDropped)
        onFilesDropped (files);
}
