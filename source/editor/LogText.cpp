#include "editor/LogText.h"
#include "bridge/SorvaneConstants.h"

namespace sorvane
{
juce::String sanitizeForLog (juce::String text)
{
    constexpr int maxLength = 1200;

    // Separators first, so that those at the ends go with the trim whether or not the
    // framework counts them as white space; the result then sanitises to itself.
    text = replaceLineSeparators (text).trim();

    if (text.length() > maxLength)
        return text.substring (0, maxLength) + "...";

    return text;
}
} // namespace sorvane
