#pragma once

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <functional>
#include <optional>

namespace juce::detail
{
// The framework's own single step of the message loop. The build disallows modal loops, so
// MessageManager::runDispatchLoopUntil is not compiled; tests step the loop themselves.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace sorvane::test
{
// Fixture text written as it reads: utf8 (u8"Été – Take №1 音楽 🎵.wav").
inline juce::String utf8 (const char8_t* text)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (text));
}

// Runs the message loop until done() holds or timeoutMs have passed; returns done().
inline bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto endMs = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= endMs)
            return done();

        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

inline void runMessageLoopFor (int milliseconds)
{
    runMessageLoopUntil ([] { return false; }, milliseconds);
}

// Collects every log line while it is the current logger.
class LogCapture : public juce::Logger
{
public:
    LogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }

    int count (const juce::String& line) const
    {
        int n = 0;
        for (const auto& l : lines)
            n += l == line ? 1 : 0;
        return n;
    }

    juce::StringArray lines;

private:
    void logMessage (const juce::String& message) override { lines.add (message); }

    juce::Logger* previous;
};

// Sets (or, with an empty optional, removes) an environment variable for one scope.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* nameIn, std::optional<juce::String> value) : name (nameIn)
    {
        if (const auto* old = std::getenv (name))
            previous = juce::String (old);

        apply (value);
    }

    ~ScopedEnvironmentVariable() { apply (previous); }

private:
    void apply (const std::optional<juce::String>& value)
    {
        if (value.has_value())
            ::setenv (name, value->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

    const char* name;
    std::optional<juce::String> previous;
};
} // namespace sorvane::test
