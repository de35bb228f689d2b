#include "editor/LogText.h"

namespace sorvane
{
juce::String sanitizeForLog (juce::String text)
{
    constexpr int maxLength = 1200;

    text = text.trim().replace ("\r", " ").replace ("\n", " ");

    if (text.length() > maxLength)
        return text.substring (0, maxLength) + "...";

    return text;
}
} // namespace sorvane
