#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "bridge/NativeBridgeSession.h"
#include "editor/SorvaneLoadingComponent.h"
#include "editor/SorvaneNativeDropCatcherComponent.h"
#include "editor/SorvaneWebBrowserComponent.h"

class SorvaneAudioProcessor;

namespace sorvane
{
// "vst3", "au", "aax", "standalone", or empty for the session's fallback.
juce::String getHostKindForWrapperType (juce::AudioProcessor::WrapperType wrapperType);

// SORVANE_VST_URL as given (not trimmed) when set, else the built-in address.
juce::String getHostedBaseUrl (const juce::String& environmentValue);

// http(s) addresses get "__sv_vst_start=<ms>" after their own parameters; others pass unchanged.
juce::String makeHostedStartUrl (const juce::String& baseUrl, juce::int64 nowMs);
} // namespace sorvane

// The composition root of the plug-in core: owns the bridge session and the web view, picks
// the host kind and the start address, and switches layouts.
class SorvaneAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit SorvaneAudioProcessorEditor (SorvaneAudioProcessor&);
    ~SorvaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void emitNativeDiagnostic (juce::String type, juce::var details = {});
    void showWebView();

    // Layouts that cover the editor; the web view stays visible, parked left of the editor.
    void showLoadingOverlay();
    void showNativeDropCatcher();

    // Page diagnostics and the import drop route.
    void handleWebViewDiagnostic (juce::var payload);
    void setNativeImportDropEnabled (bool enabled, juce::String source);

    // Dropped item intake: stages what was dropped and tells the page once per drop.
    void stageDroppedFiles (const juce::StringArray& paths);
    void handleDroppedText (juce::String text);

    // For tests and the shell: the live parts.
    SorvaneWebBrowserComponent& getWebView() noexcept { return webView; }
    sorvane::NativeBridgeSession& getBridge() noexcept { return bridge; }
    SorvaneLoadingComponent& getLoadingOverlay() noexcept { return loadingOverlay; }
    SorvaneNativeDropCatcherComponent& getDropCatcher() noexcept { return dropCatcher; }
    bool isNativeImportDropEnabled() const noexcept { return nativeImportDropEnabled; }

    // Sees each native diagnostic as it goes to the page; the page itself may not be there yet.
    std::function<void (const juce::String& type, const juce::var& details)> onNativeDiagnosticEmitted;

private:
    static juce::WebBrowserComponent::Options createBrowserOptions (sorvane::NativeBridgeSession& session,
                                                                    juce::WebBrowserComponent::NativeEventListener diagnosticListener);

    void handleNavigationStarted();
    void handleHostedPageReady();
    void handleOfflineFallbackShown();
    void handleDiagnosticsChanged (juce::String diagnosticsText);
    void handleDropCatcherDragCancelled();
    void parkWebViewOutsideEditor();

    void handleCatcherFilesDropped (const juce::StringArray& paths);
    void handleCatcherTextDropped (juce::String text);
    void scheduleNativeFileDropPayload (juce::var payload);
    void deliverNativeFileDropPayload (const juce::var& payload);

    SorvaneAudioProcessor& processor;
    sorvane::NativeBridgeSession bridge;
    SorvaneWebBrowserComponent webView;
    SorvaneLoadingComponent loadingOverlay;
    SorvaneNativeDropCatcherComponent dropCatcher;
    double suppressHostDragStartUntilMs = 0.0;
    bool nativeImportDropEnabled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvaneAudioProcessorEditor)
};
