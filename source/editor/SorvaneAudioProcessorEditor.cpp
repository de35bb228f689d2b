/*
 * Builds the editor's web view, the bridge session behind it and the layouts that cover it, and
 * wires the callbacks through which they report back. The page calls native code through
 * svBridgeCall, which goes to the session, and reports events through svWebViewDiagnostic, which
 * go to handleWebViewDiagnostic(); native diagnostics travel the other way through
 * emitNativeDiagnostic(). The callbacks are set before the first navigation starts, and the
 * destructor clears them before the members go. No field names the current layout: resized() reads
 * it from the visibility of the drop catcher and the loading overlay.
 */
#include "editor/SorvaneAudioProcessorEditor.h"
#include "bridge/BridgeScript.h"
#include "bridge/PlatformLayer.h"
#include "bridge/SorvaneConstants.h"
#include "processor/SorvaneAudioProcessor.h"

namespace sorvane
{
// Both VST generations map to "vst3" and both AudioUnit generations to "au". The default also
// gives wrapper types without a case here an empty kind.
juce::String getHostKindForWrapperType (juce::AudioProcessor::WrapperType wrapperType)
{
    switch (wrapperType)
    {
        case juce::AudioProcessor::wrapperType_VST:
        case juce::AudioProcessor::wrapperType_VST3:        return "vst3";
        case juce::AudioProcessor::wrapperType_AudioUnit:
        case juce::AudioProcessor::wrapperType_AudioUnitv3: return "au";
        case juce::AudioProcessor::wrapperType_AAX:         return "aax";
        case juce::AudioProcessor::wrapperType_Standalone:  return "standalone";
        case juce::AudioProcessor::wrapperType_Undefined:
        case juce::AudioProcessor::wrapperType_Unity:
        case juce::AudioProcessor::wrapperType_LV2:
        default:                                            return {};
    }
}

juce::String getHostedBaseUrl (const juce::String& environmentValue)
{
    return environmentValue.isNotEmpty() ? environmentValue : getDefaultHostedAppUrl();
}

juce::String makeHostedStartUrl (const juce::String& baseUrl, juce::int64 nowMs)
{
    if (! baseUrl.startsWithIgnoreCase ("http://") && ! baseUrl.startsWithIgnoreCase ("https://"))
        return baseUrl;

    // The time makes each start's address differ from the last, so a cache keyed by the full
    // address finds no old entry. Passing true keeps the parameters in the result: "?a=1" at 1700
    // ms becomes "?a=1&__sv_vst_start=1700".
    return juce::URL (baseUrl).withParameter ("__sv_vst_start", juce::String (nowMs)).toString (true);
}
} // namespace sorvane

// The initialisers rely on the declaration order: createBrowserOptions() reads the bridge's host
// kind and keeps a reference to it, so the bridge must be built before webView. The diagnostic
// lambda touches loadingOverlay and dropCatcher, which are built after webView, so it must not run
// until the members are complete.
SorvaneAudioProcessorEditor::SorvaneAudioProcessorEditor (SorvaneAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      bridge (sorvane::getDragOutCacheDirectory(), sorvane::getHostKindForWrapperType (p.wrapperType)),
      webView (createBrowserOptions (bridge, [this] (juce::var payload) { handleWebViewDiagnostic (std::move (payload)); }))
{
    setOpaque (true);
    setResizable (true, true);
    setResizeLimits (320, 320, 1920, 1080);
    // Sizing calls resized() synchronously, while neither covering layout is visible yet, so it
    // ends in showWebView(). The showLoadingOverlay() call below then sets the real first layout.
    setSize (840, 600);

    addAndMakeVisible (webView);
    addAndMakeVisible (loadingOverlay);
    addChildComponent (dropCatcher);

    showLoadingOverlay();

    // Hands the drag to the framework's drag worker and returns at once, while the user drags.
    bridge.setDragOutHandler ([this] (const juce::File& file)
    {
        return sorvane::platform::startExternalFileDrag (file, webView);
    });

    // Files dropped on the web view go straight to staging; the catcher's handlers first report
    // what they received.
    webView.onFilesDropped = [this] (const juce::StringArray& paths) { stageDroppedFiles (paths); };
    dropCatcher.onFilesDropped = [this] (const juce::StringArray& paths) { handleCatcherFilesDropped (paths); };
    dropCatcher.onTextDropped = [this] (juce::String text) { handleCatcherTextDropped (std::move (text)); };
    dropCatcher.onDragCancelled = [this] { handleDropCatcherDragCancelled(); };

    webView.onNavigationStarted = [this] { handleNavigationStarted(); };
    webView.onHostedPageReady = [this] { handleHostedPageReady(); };
    webView.onOfflineFallbackShown = [this] { handleOfflineFallbackShown(); };
    webView.onDiagnosticsChanged = [this] (juce::String text) { handleDiagnosticsChanged (std::move (text)); };

    const auto baseUrl = sorvane::getHostedBaseUrl (
        juce::SystemStats::getEnvironmentVariable ("SORVANE_VST_URL", {}));
    const auto startUrl = sorvane::makeHostedStartUrl (baseUrl, juce::Time::currentTimeMillis());
    // Comes after the callbacks are set, since a navigation reports back through them.
    webView.goToHostedUrl (startUrl, baseUrl);

    // Without WebKitGTK nothing would ever load: say so instead of waiting for good.
    const auto engineMissing = sorvane::platform::getWebViewEngineMissingMessage();

    if (engineMissing.isNotEmpty())
    {
        juce::Logger::writeToLog ("[SorvaneVST] WebView engine unavailable: " + engineMissing);
        loadingOverlay.engineMissingText = engineMissing;
        loadingOverlay.repaint();
    }
}

SorvaneAudioProcessorEditor::~SorvaneAudioProcessorEditor()
{
    // Members are destroyed in reverse order, so the bridge outlives the web view that its drag
    // handler uses. Clearing the handler first keeps it from reaching a web view that is gone.
    bridge.setDragOutHandler ({});

    dropCatcher.onFilesDropped = nullptr;
    dropCatcher.onTextDropped = nullptr;
    dropCatcher.onDragCancelled = nullptr;
    dropCatcher.stopTimer();

    webView.stopTimer();
    webView.nativeFileDropEnabled = false;

    webView.onNavigationStarted = nullptr;
    webView.onHostedPageReady = nullptr;
    webView.onOfflineFallbackShown = nullptr;
    webView.onDiagnosticsChanged = nullptr;
    webView.onFilesDropped = nullptr;

    removeChildComponent (&dropCatcher);
    removeChildComponent (&loadingOverlay);
}

// Static because it runs while webView is still being initialised: it works from its arguments and
// cannot reach members that are not built yet.
juce::WebBrowserComponent::Options SorvaneAudioProcessorEditor::createBrowserOptions (
    sorvane::NativeBridgeSession& session, juce::WebBrowserComponent::NativeEventListener diagnosticListener)
{
    using Options = juce::WebBrowserComponent::Options;

    return Options()
        .withNativeIntegrationEnabled (true)
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withUserAgent ("SorvaneVST/" + sorvane::getBridgeVersion())
        .withUserScript (sorvane::buildBridgeScript (session.getHostKind()))
        // The session is declared before the web view, so it outlives every call.
        .withNativeFunction ("svBridgeCall",
                             [&session] (const juce::Array<juce::var>& args,
                                         juce::WebBrowserComponent::NativeFunctionCompletion complete)
                             {
                                 // A call without a method name arrives as an empty string and one
                                 // without a payload as a void var; arguments after the second are
                                 // ignored. The reply is completed before this returns, so a slow
                                 // bridge call holds up its caller.
                                 const auto method = args.isEmpty() ? juce::String() : args[0].toString();
                                 const auto payload = args.size() >= 2 ? args[1] : juce::var();
                                 complete (session.handleBridgeCall (method, payload));
                             })
        .withEventListener ("svWebViewDiagnostic", std::move (diagnosticListener))
        .withBackend (Options::Backend::webview2)
        .withWinWebView2Options (Options::WinWebView2()
                                     .withUserDataFolder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                                              .getChildFile ("SorvaneVST-WebView2"))
                                     .withStatusBarDisabled()
                                     .withBuiltInErrorPageDisabled());
}

void SorvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff07070a));
}

void SorvaneAudioProcessorEditor::resized()
{
    // The show methods also set the bounds, so running the current layout's method again applies
    // the new size. The catcher is tested first because it lies over everything else while shown;
    // its method also restarts the cancel timeout.
    if (dropCatcher.isVisible())
        showNativeDropCatcher();
    else if (loadingOverlay.isVisible())
        showLoadingOverlay();
    else
        showWebView();
}

void SorvaneAudioProcessorEditor::emitNativeDiagnostic (juce::String type, juce::var details)
{
    // The juce::var made from this pointer below takes shared ownership and frees the object, so
    // there is no delete.
    auto event = new juce::DynamicObject();
    event->setProperty ("type", type);

    if (! details.isVoid())
        event->setProperty ("details", details);

    if (onNativeDiagnosticEmitted)
        onNativeDiagnosticEmitted (type, details);

    webView.emitEventIfBrowserIsVisible ("svNativeDiagnostic", juce::var (event));
}

void SorvaneAudioProcessorEditor::showWebView()
{
    juce::Logger::writeToLog ("[SorvaneVST] Native drop catcher hidden; restoring WebView");
    // Also goes out when the loading overlay gives way to the page, not just after a drag.
    emitNativeDiagnostic ("native-drop-catcher-hidden");

    dropCatcher.setVisible (false);
    dropCatcher.setBounds ({});

    webView.setBounds (getLocalBounds());
    webView.setVisible (true);
    webView.toFront (false);

    // Hiding the overlay stops its timer and zeroes its start time through visibilityChanged().
    loadingOverlay.setVisible (false);

    repaint();
}
