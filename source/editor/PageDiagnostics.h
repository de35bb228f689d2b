#pragma once

#include <juce_core/juce_core.h>

namespace sorvane
{
// One log line for an svWebViewDiagnostic payload: its known fields joined with " | ", or the
// whole payload as JSON when it carries nothing but its type; cut like every log detail.
juce::String formatScriptDiagnostic (const juce::var& payload);

// True for http(s) addresses whose decoded path is one of the hosted app's import routes:
// "/vst", "/studio", "/vst/" or "/studio/" (letter case counts).
bool isHostedAppRoute (juce::String address);
} // namespace sorvane
