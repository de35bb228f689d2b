#include "bridge/NativeBridgeSession.h"
#include "bridge/ExternalAuthCallbackServer.h"

namespace sorvane
{
juce::var NativeBridgeSession::beginExternalAuthCallback (const juce::var&)  { return makeUnsupportedResponse ("beginExternalAuthCallback"); }
juce::var NativeBridgeSession::pollExternalAuthCallback (const juce::var&)   { return makeUnsupportedResponse ("pollExternalAuthCallback"); }
juce::var NativeBridgeSession::cancelExternalAuthCallback (const juce::var&) { return makeUnsupportedResponse ("cancelExternalAuthCallback"); }
} // namespace sorvane
