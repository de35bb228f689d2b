#include "bridge/NativeBridgeSession.h"
#include "bridge/ExternalAuthCallbackServer.h"

namespace sorvane
{
namespace
{
juce::String& defaultHostKindStorage()
{
    static juce::String kind { "vst" };
    return kind;
}

juce::String normaliseHostKind (const juce::String& kind)
{
    return kind.trim().toLowerCase();
}
} // namespace

void setDefaultHostKind (juce::String hostKind)
{
    const auto normalised = normaliseHostKind (hostKind);
    defaultHostKindStorage() = normalised.isNotEmpty() ? normalised : juce::String ("vst");
}

juce::String getDefaultHostKind()
{
    return defaultHostKindStorage();
}

juce::File getDragOutCacheDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Sorvane")
        .getChildFile ("VST Drag Out");
}

NativeBridgeSession::NativeBridgeSession (juce::File cacheDirectory, juce::String kind)
    : dragOutCacheDirectory (std::move (cacheDirectory)),
      hostKind (normaliseHostKind (kind))
{
    if (hostKind.isEmpty())
        hostKind = getDefaultHostKind();
}

NativeBridgeSession::~NativeBridgeSession() = default;

juce::String NativeBridgeSession::getHostKind() const
{
    return hostKind;
}

juce::var NativeBridgeSession::handleBridgeCall (juce::String method, const juce::var&)
{
    return makeUnsupportedResponse (method);
}

juce::DynamicObject::Ptr makeResponseObject()
{
    return new juce::DynamicObject();
}

juce::var makeOkResponse()
{
    auto reply = makeResponseObject();
    reply->setProperty ("ok", true);
    return juce::var (reply.get());
}

juce::var makeErrorResponse (const juce::String& method, const juce::String& message)
{
    auto reply = makeResponseObject();
    reply->setProperty ("ok", false);
    reply->setProperty ("status", "error");
    reply->setProperty ("method", method);
    reply->setProperty ("message", message);
    return juce::var (reply.get());
}

juce::String getStringProperty (const juce::var& payload, const juce::Identifier& name)
{
    if (auto* object = payload.getDynamicObject())
        return object->getProperty (name).toString();

    return {};
}

void logBridgeEvent (const juce::String& text)
{
    juce::Logger::writeToLog ("[SorvaneVST] Bridge " + text);
}

juce::String makeBridgeId()
{
    return juce::Uuid().toString();
}

juce::var makeUnsupportedResponse (const juce::String& method)
{
    auto reply = makeResponseObject();
    reply->setProperty ("status", "unsupported");
    reply->setProperty ("method", method);
    reply->setProperty ("message", method + " is not implemented in this native skeleton yet.");
    return juce::var (reply.get());
}
} // namespace sorvane
