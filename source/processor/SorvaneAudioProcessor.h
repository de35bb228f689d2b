/*
 * Declares the processor that the plug-in entry point and the standalone program both create. Its
 * overrides mostly return constants or do nothing, and it adds no data members, so its calls share
 * no state beyond what the base class holds.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Pass-through processor: the product is the editor. No parameters, one program and a fixed
// three-byte state.
class SorvaneAudioProcessor : public juce::AudioProcessor
{
public:
    SorvaneAudioProcessor();

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    // Handles float blocks only. This override would hide the base class's double-precision
    // overload, which the using declaration below brings back into view.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    // Ignores its input, so state saved in whatever form loads without an error.
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using juce::AudioProcessor::processBlock;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvaneAudioProcessor)
};
