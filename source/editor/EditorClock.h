#pragma once

#include <juce_core/juce_core.h>

// The counters that the editor's time rules read (overlay details, late-drag window). Tests
// install their own source to move time exactly instead of sleeping.
namespace sorvane::clock
{
struct Source
{
    virtual ~Source() = default;
    virtual double getMillisecondCounterHiRes() = 0;
};

// The framework's counters unless a test has installed a source.
juce::uint32 getMillisecondCounter();
double getMillisecondCounterHiRes();

// Message thread only; nullptr restores the framework's counters.
void setSourceForTesting (Source* source) noexcept;
} // namespace sorvane::clock
