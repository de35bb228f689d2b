#pragma once

#include <juce_core/juce_core.h>

namespace sorvane
{
// The page half of the bridge: installs window.__SV_NATIVE__ and reports page errors, route
// changes, host file drags and bridge traffic as svWebViewDiagnostic events. ES5 only, one
// IIFE; it carries five placeholders that buildBridgeScript fills.
extern const char* const bridgeScriptTemplate;

// The template with the versions, the host kind and the platform put in.
juce::String buildBridgeScript (const juce::String& hostKind);
} // namespace sorvane
