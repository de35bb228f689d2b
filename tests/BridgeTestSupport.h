#pragma once

#include <juce_core/juce_core.h>

#include "TestSupport.h"

namespace sorvane::test
{
inline juce::StringArray linesStartingWith (const juce::StringArray& lines, const juce::String& prefix)
{
    juce::StringArray result;
    for (const auto& line : lines)
        if (line.startsWith (prefix))
            result.add (line);
    return result;
}

// The JSON the page receives, in one line: the key order is part of the contract.
inline juce::String toJson (const juce::var& value)
{
    return juce::JSON::toString (value, juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none));
}

inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}
} // namespace sorvane::test
