#pragma once

#include <juce_core/juce_core.h>

// Hostile text of a given size for the intake's tests and benchmark: the pieces in turn until the
// text holds `bytes` bytes, between an optional prefix and suffix.
inline juce::String repeatTo (size_t bytes, const juce::StringArray& pieces, const juce::String& prefix = {}, const juce::String& suffix = {})
{
    juce::MemoryOutputStream out (bytes + 256);
    out << prefix;

    for (int i = 0; out.getDataSize() < bytes; i = (i + 1) % pieces.size())
        out << pieces[i];

    out << suffix;
    return out.toUTF8();
}
