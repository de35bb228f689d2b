#pragma once

#include <juce_core/juce_core.h>

namespace sorvane::test
{
// Records every line written through juce::Logger while it is alive.
class CapturingLogger : public juce::Logger
{
public:
    CapturingLogger() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (previous); }

    juce::StringArray lines;

    juce::StringArray linesStartingWith (const juce::String& prefix) const
    {
        juce::StringArray result;
        for (const auto& line : lines)
            if (line.startsWith (prefix))
                result.add (line);
        return result;
    }

protected:
    void logMessage (const juce::String& message) override { lines.add (message); }

private:
    juce::Logger* previous;
};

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
