#pragma once

#include <juce_core/juce_core.h>

namespace sorvane
{
// Makes any text fit one log line: every line separator (CR, LF, VT, FF, U+0085, U+2028,
// U+2029) turned into a blank, trimmed, cut to 1200 characters followed by "...".
juce::String sanitizeForLog (juce::String text);
} // namespace sorvane
