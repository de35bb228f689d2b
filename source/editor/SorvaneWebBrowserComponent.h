#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "bridge/PlatformLayer.h"

namespace sorvane
{
// Tells the hosted page, the offline page and same-document moves apart.
class HostedPageLoadState
{
public:
    enum Phase { loading = 0, hostedPage = 1, offlineFallback = 2 };

    void reset();
    bool noteNetworkError (juce::String error);
    bool beginOfflineFallback (juce::String defaultReason);
    bool markOfflineFallbackFinished();
    bool markHostedPageFinished();
    bool acceptSameDocumentNavigation();
    juce::String getFailureReason() const { return failureReason; }

    int getPhase() const noexcept { return phase; }
    bool isNetworkErrorPending() const noexcept { return networkErrorPending; }
    bool isOfflineFallbackPending() const noexcept { return offlineFallbackPending; }

private:
    juce::String failureReason;
    bool networkErrorPending = false;
    bool offlineFallbackPending = false;
    int phase = loading;
};

// Same address up to the first "#", but not identical.
bool isSameDocumentNavigation (const juce::String& a, const juce::String& b);

// WebKitGTK follows a failed load with a "finished" report for the failed http(s) address (that
// of its own error page), which WebView2 does not send. This filter drops that report so the load
// logic sees one behaviour everywhere: a failed load never counts as a finished hosted page. (The
// finish of the failed load itself, under the address that stays shown, the patched framework
// does not report at all.)
// A cancelled load (one replaced by another navigation, the offline page among them) is no
// failure: the patched framework reports it as finished under its own address, as WebView2 does,
// so it never arms the filter and never counts as a network error.
class FailedLoadFinishFilter
{
public:
    explicit FailedLoadFinishFilter (bool platformReportsFinishAfterFailure) noexcept
        : enabled (platformReportsFinishAfterFailure) {}

    void noteNavigationStarted() noexcept { swallowNextFinish = false; }
    void noteNetworkError() noexcept { swallowNextFinish = enabled; }

    bool shouldDeliverFinish (const juce::String& url) noexcept
    {
        if (! swallowNextFinish || ! (url.startsWithIgnoreCase ("http://") || url.startsWithIgnoreCase ("https://")))
            return true;

        swallowNextFinish = false;
        return false;
    }

private:
    bool enabled;
    bool swallowNextFinish = false;
};
} // namespace sorvane

// The embedded browser: a load watchdog, the offline page, load counters and diagnostics text,
// and optional acceptance of files dropped on the browser itself.
class SorvaneWebBrowserComponent : public juce::WebBrowserComponent,
                                   public juce::FileDragAndDropTarget,
                                   private juce::Timer
{
public:
    // The product always runs with the defaults. Tests shorten the watchdog, pick either engine's
    // way of reporting a failed load, and take the addresses in place of the engine so that only
    // they drive the page callbacks.
    struct LoadSettings
    {
        int hostedLoadTimeoutMs = 10000;
        int networkErrorGraceMs = 3000;
        bool finishFollowsLoadFailure = sorvane::platform::webViewReportsFinishAfterLoadFailure();
        std::function<void (const juce::String& address)> navigateInstead;
    };

    explicit SorvaneWebBrowserComponent (const juce::WebBrowserComponent::Options& options);
    SorvaneWebBrowserComponent (const juce::WebBrowserComponent::Options& options, LoadSettings settings);

    void goToHostedUrl (juce::String startUrl, juce::String homeAddress);
    juce::String getDiagnosticsText() const;
    void recordEvent (juce::String event, juce::String detail);
    using juce::Timer::stopTimer;
    using juce::Timer::isTimerRunning;
    using juce::Timer::getTimerInterval;

    bool pageAboutToLoad (const juce::String& newURL) override;
    void pageFinishedLoading (const juce::String& url) override;
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // The page's own window follows the component when the editor parks it and brings it back.
    void moved() override;

    std::function<void()> onNavigationStarted;
    std::function<void()> onHostedPageReady;
    std::function<void()> onOfflineFallbackShown;
    std::function<void (juce::String)> onDiagnosticsChanged;
    std::function<void (const juce::StringArray&)> onFilesDropped;

    juce::String currentUrl;
    juce::String homeUrl;
    juce::String lastEvent;
    juce::String lastError;
    juce::int64 lastEventTimeMs = 0;
    int navigations = 0;
    int hostedFinished = 0;
    int networkErrors = 0;
    int offlineLoads = 0;
    int offlineFinished = 0;
    int scriptDiagnostics = 0;
    bool nativeFileDropEnabled = false;
    sorvane::HostedPageLoadState loadState;

private:
    void timerCallback() override;
    void restartWatchdog (int milliseconds);
    void navigate (const juce::String& address);

    const LoadSettings settings;
    sorvane::FailedLoadFinishFilter failedLoadFilter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvaneWebBrowserComponent)
};
