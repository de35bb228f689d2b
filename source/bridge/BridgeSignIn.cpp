#include "bridge/NativeBridgeSession.h"
#include "bridge/ExternalAuthCallbackServer.h"

namespace sorvane
{
// One sign-in at a time: a new begin replaces (and stops) the previous listener.
juce::var NativeBridgeSession::beginExternalAuthCallback (const juce::var&)
{
    authCallbackServer.reset();
    authCallbackServer = std::make_unique<ExternalAuthCallbackServer>();
    authCallbackServer->start(); // a failure shows in the begin reply
    return authCallbackServer->makeBeginResponse();
}

juce::var NativeBridgeSession::pollExternalAuthCallback (const juce::var& payload)
{
    const auto requestId = getStringProperty (payload, "requestId");

    if (authCallbackServer != nullptr && requestId == authCallbackServer->getRequestId())
        return authCallbackServer->makePollResponse();

    return makeErrorResponse ("pollExternalAuthCallback", "No active browser sign-in callback matches this request.");
}

// Always {ok: true}: an unknown id has nothing left to cancel.
juce::var NativeBridgeSession::cancelExternalAuthCallback (const juce::var& payload)
{
    const auto requestId = getStringProperty (payload, "requestId");

    if (authCallbackServer != nullptr && requestId == authCallbackServer->getRequestId())
    {
        authCallbackServer->markCancelled();
        authCallbackServer.reset();
    }

    return makeOkResponse();
}
} // namespace sorvane
