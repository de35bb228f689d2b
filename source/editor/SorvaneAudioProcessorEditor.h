#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "bridge/NativeBridgeSession.h"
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

    // For tests and the shell: the live parts.
    SorvaneWebBrowserComponent& getWebView() noexcept { return webView; }
    sorvane::NativeBridgeSession& getBridge() noexcept { return bridge; }

private:
    static juce::WebBrowserComponent::Options createBrowserOptions (sorvane::NativeBridgeSession& session);

    SorvaneAudioProcessor& processor;
    sorvane::NativeBridgeSession bridge;
    SorvaneWebBrowserComponent webView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvaneAudioProcessorEditor)
};
