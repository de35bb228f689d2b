#pragma once

#include <juce_core/juce_core.h>

namespace sorvane
{
// Loopback listener for the browser sign-in redirect.
class ExternalAuthCallbackServer
{
public:
    ExternalAuthCallbackServer() = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExternalAuthCallbackServer)
};
} // namespace sorvane
