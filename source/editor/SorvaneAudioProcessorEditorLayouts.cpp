// The editor's covering layouts (loading overlay, drop catcher), the page's diagnostics and the
// import drop route that decides when native drops are taken.
#include "editor/SorvaneAudioProcessorEditor.h"
#include "editor/EditorClock.h"
#include "editor/PageDiagnostics.h"

void SorvaneAudioProcessorEditor::parkWebViewOutsideEditor()
{
    // Hiding the web view would stop event delivery to the page; parking it wholly left of the
    // editor keeps it loading and listening while something else covers the editor.
    const auto w = juce::jmax (getWidth(), 1);
    // At least one pixel each way, so the browser does not get empty bounds while the editor has
    // no size.
    const auto h = juce::jmax (getHeight(), 1);

    webView.setVisible (true);
    // For an editor 840 wide, x is -872 and the right edge lies at -32, clear of the visible area.
    webView.setBounds (-32 - w, 0, w, h);
}

void SorvaneAudioProcessorEditor::showLoadingOverlay()
{
    parkWebViewOutsideEditor();
    dropCatcher.setVisible (false);

    loadingOverlay.setBounds (getLocalBounds());
    // Becoming visible starts the overlay's clock, unless handleNavigationStarted() has already
    // set it.
    loadingOverlay.setVisible (true);
    loadingOverlay.toFront (false);
}

void SorvaneAudioProcessorEditor::showNativeDropCatcher()
{
    // Leaves the current layout as it is when the page's route takes no import drops.
    if (! nativeImportDropEnabled)
    {
        emitNativeDiagnostic ("native-drop-catcher-route-disabled");
        return;
    }

    juce::Logger::writeToLog ("[SorvaneVST] Native drop catcher shown");
    emitNativeDiagnostic ("native-drop-catcher-shown");

    loadingOverlay.setVisible (false);
    parkWebViewOutsideEditor();

    dropCatcher.setBounds (getLocalBounds());
    dropCatcher.setVisible (true);
    dropCatcher.toFront (false);

    // Clears the "received" look of an earlier drop, which would otherwise greet the next drag.
    dropCatcher.dropReceived = false;
    // Covers the case where no drag event ever reaches the catcher: the timeout then cancels and
    // brings the page back. Enter and move events restart it.
    dropCatcher.startTimer (SorvaneNativeDropCatcherComponent::cancelTimeoutMs);
    dropCatcher.repaint();
}

void SorvaneAudioProcessorEditor::handleDropCatcherDragCancelled()
{
    emitNativeDiagnostic ("native-drop-cancelled");

    // The page's own host-file-drag-ended may have hidden the catcher already.
    if (dropCatcher.isVisible())
        showWebView();
}

void SorvaneAudioProcessorEditor::handleNavigationStarted()
{
    // Turning drops off can call showWebView() when the catcher is up, so it must come before
    // showLoadingOverlay(), which has the last word on the layout.
    setNativeImportDropEnabled (false, webView.currentUrl);

    // Every navigation restarts the overlay's clock, so its details wait another 6000 ms.
    loadingOverlay.statusText = webView.getDiagnosticsText();
    // An overlay that is already visible gets no visibilityChanged() from being shown again, so
    // the clock and the timer are restarted by hand. A hidden one keeps this start time when it
    // appears.
    loadingOverlay.startTimeMs = sorvane::clock::getMillisecondCounter();
    loadingOverlay.startTimerHz (1);
    loadingOverlay.repaint();

    showLoadingOverlay();
}

void SorvaneAudioProcessorEditor::handleHostedPageReady()
{
    // The address decides whether drops are taken: pages outside the import routes are shown with
    // native drops off.
    setNativeImportDropEnabled (sorvane::isHostedAppRoute (webView.currentUrl), webView.currentUrl);
    showWebView();
}

void SorvaneAudioProcessorEditor::handleOfflineFallbackShown()
{
    setNativeImportDropEnabled (false, "offline fallback");
    showWebView();
}

void SorvaneAudioProcessorEditor::handleDiagnosticsChanged (juce::String diagnosticsText)
{
    loadingOverlay.statusText = std::move (diagnosticsText);
    loadingOverlay.repaint();
}

void SorvaneAudioProcessorEditor::handleWebViewDiagnostic (juce::var payload)
{
    ++webView.scriptDiagnostics;

    const auto text = sorvane::formatScriptDiagnostic (payload);
    const auto type = payload.getProperty ("type", {}).toString();

    // Just these two script failures replace the last error; other diagnostics are recorded as
    // events without touching it.
    if (type == "window-error" || type == "unhandledrejection")
        webView.lastError = text;

    webView.recordEvent ("scriptDiagnostic", text);

    // Read after the counter, the last error and the event are updated, so the overlay gets the
    // text of the new state.
    loadingOverlay.statusText = webView.getDiagnosticsText();
    loadingOverlay.repaint();

    const auto action = payload.getProperty ("type", {}).toString();

    if (action == "host-file-drag-started")
    {
        // The catcher needs an import route and must be past the 3000 ms window that
        // scheduleNativeFileDropPayload() opens. With a drop scheduled at 10000 ms, a report at
        // 12999 ms is ignored and one at 13000 ms shows the catcher.
        if (! nativeImportDropEnabled)
        {
            emitNativeDiagnostic ("native-drop-catcher-route-disabled");
        }
        else if (sorvane::clock::getMillisecondCounterHiRes() < suppressHostDragStartUntilMs)
        {
            // The page keeps reporting the drag that has just been dropped; the catcher must
            // not come back over the page that is receiving that drop.
            emitNativeDiagnostic ("native-drop-catcher-suppressed");
            juce::Logger::writeToLog ("[SorvaneVST] Ignoring late host-file-drag-started after native drop");
        }
        else
        {
            showNativeDropCatcher();
        }
    }
    else if (action == "host-file-drag-ended")
    {
        // If this arrives before a scheduled payload is delivered, the delivery finds the catcher
        // hidden and leaves the layout alone.
        if (dropCatcher.isVisible())
            showWebView();
    }
    else if (action == "native-import-drop-route")
    {
        // Stays false unless the page both asks for drops and names an import route in href; a
        // missing property counts as no.
        auto enabled = false;

        if (payload.isObject() && (bool) payload.getProperty ("enabled", {}))
            enabled = sorvane::isHostedAppRoute (payload.getProperty ("href", {}).toString());

        setNativeImportDropEnabled (enabled, payload.getProperty ("href", {}).toString());
    }
}

void SorvaneAudioProcessorEditor::setNativeImportDropEnabled (bool enabled, juce::String source)
{
    // Repeated reports of the same state end here, so one diagnostic goes out per change.
    if (enabled == nativeImportDropEnabled)
        return;

    nativeImportDropEnabled = enabled;
    // The web view keeps its own copy of the flag, so both must change together.
    webView.nativeFileDropEnabled = enabled;

    auto details = new juce::DynamicObject();
    details->setProperty ("enabled", enabled);

    if (source.isNotEmpty())
        details->setProperty ("source", source);

    emitNativeDiagnostic ("native-import-drop-enabled", juce::var (details));

    // The catcher must not stay up once its route is gone.
    if (! enabled && dropCatcher.isVisible())
        showWebView();
}
