#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace sorvane
{
// Where everything of the loading overlay goes; paint() draws exactly this.
struct LoadingOverlayLayout
{
    juce::Rectangle<float> logoBox;
    std::array<juce::Rectangle<float>, 6> bars;
    juce::Rectangle<int> labelArea;

    // Only meaningful with details.
    int margin = 0;
    juce::Rectangle<int> headlineArea, waitingArea, statusArea;
};

LoadingOverlayLayout computeLoadingOverlayLayout (juce::Rectangle<int> localBounds, bool withDetails);

// Milliseconds since startTimeMs on the wrapping 32-bit counter; 0 while not started.
int getLoadingElapsedMs (juce::uint32 startTimeMs, juce::uint32 nowMs) noexcept;

// Details show once the overlay has been up for 6000 ms and there is something to show.
bool shouldShowLoadingDetails (juce::uint32 startTimeMs, juce::uint32 nowMs, const juce::String& statusText);

// "VST v1.1.12" for "vst-v1.1.12"; empty (no label) for an empty or "dev" tag.
juce::String makeLoadingVersionLabel (juce::String releaseTag);

juce::String makeLoadingWaitingLine (int elapsedMs);
} // namespace sorvane

// Covers the editor while the hosted app loads; after 6000 ms it also shows how long it has
// waited and the web view's diagnostics, repainting once a second while shown.
class SorvaneLoadingComponent : public juce::Component,
                                private juce::Timer
{
public:
    SorvaneLoadingComponent();

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;

    using juce::Timer::startTimerHz;
    using juce::Timer::isTimerRunning;
    using juce::Timer::getTimerInterval;

    juce::String statusText;
    juce::uint32 startTimeMs = 0;

    // When set, the web view cannot work at all: the overlay shows this at once instead of the
    // waiting text.
    juce::String engineMissingText;

    static constexpr int detailsDelayMs = 6000;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvaneLoadingComponent)
};
