#pragma once

#include <juce_core/juce_core.h>

namespace sorvane
{
// The page shown when the hosted app cannot be reached. Every inserted value is HTML-escaped.
juce::String buildOfflinePageHtml (juce::String target, juce::String details, juce::String home);

// The same page as "data:text/html;charset=UTF-8;base64,...".
juce::String buildOfflinePageDataUrl (juce::String target, juce::String details, juce::String home);
} // namespace sorvane
