#pragma once

#include <juce_core/juce_core.h>

// What differs between the Windows product and the builds on this machine lives here.
namespace sorvane::platform
{
juce::String getPlatformName();     // "windows", "linux", "macos"
juce::String getArchitectureName(); // "x64", "arm64", "x86"

// True where the browser engine reports a failed navigation as an error followed by a
// "finished" report for the same address (WebKitGTK); WebView2 reports only the error.
bool webViewReportsFinishAfterLoadFailure();
} // namespace sorvane::platform
