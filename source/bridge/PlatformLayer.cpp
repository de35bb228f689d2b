#include "bridge/PlatformLayer.h"

namespace sorvane::platform
{
juce::String getPlatformName()
{
   #if JUCE_WINDOWS
    return "windows";
   #elif JUCE_MAC
    return "macos";
   #elif JUCE_LINUX
    return "linux";
   #else
    return "unknown";
   #endif
}

juce::String getArchitectureName()
{
   #if defined (__x86_64__) || defined (_M_X64)
    return "x64";
   #elif defined (__aarch64__) || defined (_M_ARM64)
    return "arm64";
   #elif defined (__i386__) || defined (_M_IX86)
    return "x86";
   #else
    return "unknown";
   #endif
}
bool webViewReportsFinishAfterLoadFailure()
{
   #if JUCE_LINUX || JUCE_BSD
    return true;
   #else
    return false;
   #endif
}
} // namespace sorvane::platform
