/*
 * Implements a plug-in processor that leaves its input audio alone and exists to supply the
 * editor. The host asks it for fixed facts, passes blocks through processBlock and opens the
 * window through createEditor. No settings are kept between calls, so preparing, releasing and
 * restoring state have nothing to do.
 */
#include "processor/SorvaneAudioProcessor.h"
#include "editor/SorvaneAudioProcessorEditor.h"

SorvaneAudioProcessor::SorvaneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

const juce::String SorvaneAudioProcessor::getName() const { return "Sorvane"; }
void SorvaneAudioProcessor::prepareToPlay (double, int) {}
void SorvaneAudioProcessor::releaseResources() {}

void SorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Audio passes through untouched; only outputs without a matching input are silenced.
    const auto numSamples = buffer.getNumSamples();

    // With stereo in and out the loop runs from 2 to 2 and does nothing. With the input disabled
    // and a stereo output it clears channels 0 and 1, which could otherwise hold leftover data.
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);
}

double SorvaneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
// MIDI is accepted, but processBlock ignores it.
bool SorvaneAudioProcessor::acceptsMidi() const { return true; }
bool SorvaneAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* SorvaneAudioProcessor::createEditor()
{
    // The caller takes ownership of the editor, which refers back to this processor and so must be
    // deleted before it.
    return new SorvaneAudioProcessorEditor (*this);
}

bool SorvaneAudioProcessor::hasEditor() const { return true; }
int SorvaneAudioProcessor::getNumPrograms() { return 1; }
int SorvaneAudioProcessor::getCurrentProgram() { return 0; }
void SorvaneAudioProcessor::setCurrentProgram (int) {}
const juce::String SorvaneAudioProcessor::getProgramName (int) { return "Default"; }
void SorvaneAudioProcessor::changeProgramName (int, const juce::String&) {}

void SorvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // "{}" plus its terminating zero, appended after whatever the block already holds.
    juce::MemoryOutputStream stream (destData, true);
    stream.writeString ("{}");
}

void SorvaneAudioProcessor::setStateInformation (const void*, int) {}

// The output must be mono or stereo, and an enabled input must match it. Stereo to stereo and no
// input to mono pass; mono to stereo fails, since processBlock does no channel conversion.
bool SorvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return in.isDisabled() || in == out;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SorvaneAudioProcessor();
}
