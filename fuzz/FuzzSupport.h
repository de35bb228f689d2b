#pragma once

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

// Shared setup of the fuzz targets: the calling thread becomes the message thread, and log lines
// (one or more per input) are dropped so that only the fuzzer's own report reaches the console.
namespace sorvane::fuzz
{
// Drops log lines while inputs run; the framework's own reports (its assertion and leak lines,
// written while the program exits) still reach the console.
class SilentLogger final : public juce::Logger
{
    void logMessage (const juce::String& line) override
    {
        if (line.startsWith ("JUCE Assertion") || line.contains ("Leaked objects"))
            std::fprintf (stderr, "%s\n", line.toRawUTF8());
    }
};

inline void initialiseOnce()
{
    // Never destroyed: the framework may still log while static objects go away at exit.
    static auto* logger = new SilentLogger();
    juce::Logger::setCurrentLogger (logger);
    juce::MessageManager::getInstance();

    // libFuzzer ends with exit(). Registered after the message manager's objects exist, so it
    // runs before the leak detector's counters are checked.
    std::atexit ([]
    {
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    });
}

// A broken property is a crash: libFuzzer saves the input and reports it.
[[noreturn]] inline void fail (const juce::String& what)
{
    std::fprintf (stderr, "fuzz check failed: %s\n", what.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}

inline void check (bool condition, const juce::String& what)
{
    if (! condition)
        fail (what);
}

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF). Text from the web view
// and the desktop always is; the framework's strings read past their end on broken sequences.
inline bool isStrictUtf8 (const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const auto b = data[i];
        size_t length = 0;
        uint32_t value = 0, minimum = 0;

        if (b < 0x80)                { ++i; continue; }
        else if ((b & 0xe0) == 0xc0) { length = 2; value = b & 0x1fu; minimum = 0x80; }
        else if ((b & 0xf0) == 0xe0) { length = 3; value = b & 0x0fu; minimum = 0x800; }
        else if ((b & 0xf8) == 0xf0) { length = 4; value = b & 0x07u; minimum = 0x10000; }
        else                         return false;

        if (i + length > size)
            return false;

        for (size_t k = 1; k < length; ++k)
        {
            if ((data[i + k] & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (data[i + k] & 0x3fu);
        }

        if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;

        i += length;
    }

    return true;
}

// The input as text, or nothing for bytes that are not strict UTF-8 (and for zero bytes, which
// end a C string early).
inline std::optional<juce::String> textFromInput (const uint8_t* data, size_t size)
{
    if (! isStrictUtf8 (data, size) || std::memchr (data, 0, size) != nullptr)
        return std::nullopt;

    return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
}
} // namespace sorvane::fuzz
