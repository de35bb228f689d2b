/*
 * Checks the audio processor as a host would use it: blocks pass through unchanged, outputs
 * without an input fall silent, and only certain channel layouts are accepted. Tests that need
 * another layout set it on a fresh processor before they process a block. Repeatable noise serves
 * as the signal, so a buffer left alone and one that was cleared are easy to tell apart. The
 * remaining tests pin the saved state, the single program and the constants the plug-in presents
 * to its host.
 */
#include <gtest/gtest.h>

#include "processor/SorvaneAudioProcessor.h"

namespace
{
// The fixed seed makes a failure repeatable. nextFloat() gives 0 up to but not including 1, so
// samples run from -1 to just below 1.
juce::AudioBuffer<float> makeNoise (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    juce::Random random (42);

    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < samples; ++s)
            buffer.setSample (c, s, random.nextFloat() * 2.0f - 1.0f);

    return buffer;
}

// Compares bits instead of values, so even a change from 0.0 to -0.0 counts as a difference. The
// sizes are checked first because the byte comparison would otherwise read past the shorter
// buffer.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}
} // namespace

TEST (Processor, StereoBlockPassesThroughBitIdenticalWithMidiUntouched)
{
    SorvaneAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);

    auto buffer = makeNoise (2, 512);
    // A deep copy, since processBlock works in place on the buffer it is given.
    const auto original = buffer;

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 300);
    const auto midiBefore = midi;

    processor.processBlock (buffer, midi);

    EXPECT_TRUE (sameSamples (buffer, original));
    // Must stop the test on a mismatch: the loop below advances a second iterator without checking
    // for its end.
    ASSERT_EQ (midi.getNumEvents(), midiBefore.getNumEvents());
    auto before = midiBefore.begin();
    for (const auto metadata : midi)
    {
        const auto expected = *before++;
        EXPECT_EQ (metadata.samplePosition, expected.samplePosition);
        EXPECT_EQ (metadata.getMessage().getDescription(), expected.getMessage().getDescription());
    }
}

TEST (Processor, OutputsWithoutInputAreCleared)
{
    SorvaneAudioProcessor processor;
    auto layout = processor.getBusesLayout();
    // Switches off only the input and keeps the default stereo output, so both output channels
    // have no input behind them.
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);

    for (int block = 0; block < 3; ++block)
    {
        // Noise stands in for whatever a host leaves in an output buffer. It is refilled for each
        // block, so silence from an earlier block cannot make a later check pass.
        auto buffer = makeNoise (2, 256);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (buffer.getMagnitude (c, 0, 256), 0.0f) << "block " << block << " channel " << c;
    }
}

TEST (Processor, MonoInMonoOutPassesUnchanged)
{
    SorvaneAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor.setBusesLayout (layout));

    auto buffer = makeNoise (1, 128);
    const auto original = buffer;
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (sameSamples (buffer, original));
}

TEST (Processor, ZeroLengthAndClearedBlocksStayUnchanged)
{
    // Without an input every output channel goes through the clearing path; with a matching
    // input nothing would be touched and the checks below could not fail.
    SorvaneAudioProcessor processor;
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    ASSERT_EQ (processor.getTotalNumInputChannels(), 0);
    ASSERT_EQ (processor.getTotalNumOutputChannels(), 2);

    juce::MidiBuffer midi;

    // Two channels without samples: the clearing code runs with a length of 0 and must cope with
    // it.
    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);
    EXPECT_EQ (empty.getNumSamples(), 0);

    juce::AudioBuffer<float> cleared (2, 64);
    cleared.clear();
    processor.processBlock (cleared, midi);
    // JUCE drops this flag as soon as write access to the samples is taken, so the check also
    // catches code that writes zeros by hand.
    EXPECT_TRUE (cleared.hasBeenCleared());
}

TEST (Processor, LayoutTable)
{
    using Set = juce::AudioChannelSet;
    struct Row { Set in; Set out; bool supported; };
    // The output must be mono or stereo, and the input must be either disabled or the same as the
    // output. Matching sets alone are not enough, as the 5.1 row shows.
    const Row rows[] = {
        { Set::disabled(), Set::mono(),      true },
        { Set::mono(),     Set::mono(),      true },
        { Set::disabled(), Set::stereo(),    true },
        { Set::stereo(),   Set::stereo(),    true },
        { Set::stereo(),   Set::mono(),      false },
        { Set::mono(),     Set::stereo(),    false },
        { Set::stereo(),   Set::disabled(),  false },
        { Set::disabled(), Set::disabled(),  false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::stereo(),   Set::create5point1(), false },
    };

    SorvaneAudioProcessor processor;

    for (const auto& row : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (row.in);
        layout.outputBuses.add (row.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), row.supported)
            << row.in.getDescription() << " -> " << row.out.getDescription();
    }

    // Asks isBusesLayoutSupported directly, because checkBusesLayoutSupported already refuses a
    // layout whose number of buses differs from the processor's.
    juce::AudioProcessor::BusesLayout outputOnly;
    outputOnly.outputBuses.add (Set::stereo());
    EXPECT_TRUE (processor.isBusesLayoutSupported (outputOnly)); // no input bus at all counts as disabled
}

TEST (Processor, StateIsThreeBytesAppended)
{
    SorvaneAudioProcessor processor;

    juce::MemoryBlock empty;
    processor.getStateInformation (empty);
    ASSERT_EQ (empty.getSize(), 3u);
    // The three bytes are the two braces and a terminating zero; comparing with an explicit length
    // includes that zero.
    EXPECT_EQ (std::memcmp (empty.getData(), "{}\0", 3), 0);

    // Five bytes already in the block must stay in front, giving 5 + 3 = 8: the state is appended
    // and does not replace the content.
    juce::MemoryBlock existing ("abcde", 5);
    processor.getStateInformation (existing);
    ASSERT_EQ (existing.getSize(), 8u);
    EXPECT_EQ (std::memcmp (existing.getData(), "abcde{}\0", 8), 0);

    // Neither unreadable data nor a null pointer with size 0 may change what is saved next.
    processor.setStateInformation ("garbage", 7);
    processor.setStateInformation (nullptr, 0);
    juce::MemoryBlock after;
    processor.getStateInformation (after);
    EXPECT_EQ (after, empty);
}

TEST (Processor, SettingsAndPrograms)
{
    SorvaneAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Sorvane");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getNumPrograms(), 1);

    // Indices outside the single program are included on purpose: each gets the same name, and
    // selecting one leaves program 0 current.
    for (const int index : { -1, 0, 1, 7, 100000 })
    {
        EXPECT_EQ (processor.getProgramName (index), "Default");
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 0);
    }

    EXPECT_STREQ (JucePlugin_Name, "Sorvane");
    EXPECT_STREQ (JucePlugin_Manufacturer, "Sorvane");
    EXPECT_STREQ (JucePlugin_Desc, "Sorvane web audio processing client");
    EXPECT_STREQ (JucePlugin_VersionString, "1.1.12");
    // One byte for each part of the version, 1.1.12 as 01 01 0C, so this value must change
    // together with the string above.
    EXPECT_EQ (JucePlugin_VersionCode, 0x1010C);
    // Hosts identify a plug-in by codes like these two, so a change would make it look like a
    // different one to them.
    EXPECT_EQ (JucePlugin_ManufacturerCode, 0x5372766e); // 'Srvn'
    EXPECT_EQ (JucePlugin_PluginCode, 0x53766678);       // 'Svfx'
}
