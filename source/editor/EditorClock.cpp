/*
 * Serves both time counters from one shared source pointer, so an installed test source drives
 * them together.
 */
#include "editor/EditorClock.h"

namespace sorvane::clock
{
namespace
{
Source* testSource = nullptr;
} // namespace

juce::uint32 getMillisecondCounter()
{
    // The step through int64 makes large values wrap at 32 bits: 4294967301.0 gives 5.
    if (testSource != nullptr)
        return (juce::uint32) (juce::int64) testSource->getMillisecondCounterHiRes();

    return juce::Time::getMillisecondCounter();
}

double getMillisecondCounterHiRes()
{
    if (testSource != nullptr)
        return testSource->getMillisecondCounterHiRes();

    return juce::Time::getMillisecondCounterHiRes();
}

void setSourceForTesting (Source* source) noexcept
{
    testSource = source;
}
} // namespace sorvane::clock
