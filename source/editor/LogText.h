#pragma once

#include <juce_core/juce_core.h>

namespace sorvane
{
// Makes any text fit one log line: trimmed, CR and LF turned into blanks, cut to 1200
// characters followed by "...".
juce::String sanitizeForLog (juce::String text);
} // namespace sorvane
