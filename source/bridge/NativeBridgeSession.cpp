#include "bridge/NativeBridgeSession.h"
#include "bridge/ExternalAuthCallbackServer.h"

#include <cmath>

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

juce::var NativeBridgeSession::handleBridgeCall (juce::String method, const juce::var& payload)
{
    const auto summary = summarizeBridgePayload (method, payload);
    logBridgeEvent ("call " + method + (summary.isNotEmpty() ? " {" + summary + "}" : juce::String()));

    if (method == "beginCachedArtifactWrite")  return beginCachedArtifactWrite (payload);
    if (method == "appendCachedArtifactChunk") return appendCachedArtifactChunk (payload);
    if (method == "finishCachedArtifactWrite") return finishCachedArtifactWrite (payload);
    if (method == "cancelCachedArtifactWrite") return cancelCachedArtifactWrite (payload);
    if (method == "beginDragOutArtifact")      return beginDragOutArtifact (payload);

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

juce::int64 getIntegerProperty (const juce::var& payload, const juce::Identifier& name, juce::int64 fallback)
{
    auto* object = payload.getDynamicObject();

    if (object == nullptr || ! object->hasProperty (name))
        return fallback;

    const auto value = object->getProperty (name);

    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64> (value);

    if (value.isDouble())
    {
        const auto d = static_cast<double> (value);

        if (std::isnan (d))
            return 0;

        return (juce::int64) juce::jlimit (-9.2e18, 9.2e18, d);
    }

    if (value.isString())
    {
        auto p = value.toString().getCharPointer();

        while (p.isWhitespace())
            ++p;

        const auto negative = *p == '-';

        if (*p == '-' || *p == '+')
            ++p;

        juce::uint64 magnitude = 0;

        for (; *p >= '0' && *p <= '9'; ++p)
            magnitude = magnitude * 10 + (juce::uint64) (*p - '0');

        return negative ? (juce::int64) (0 - magnitude) : (juce::int64) magnitude;
    }

    return fallback;
}

juce::String summarizeBridgePayload (const juce::String& method, const juce::var& payload)
{
    const auto text = [&payload] (const char* key) { return getStringProperty (payload, key); };
    const auto wide = [&payload] (const char* key) { return juce::String (getIntegerProperty (payload, key, -1)); };
    const auto narrow = [&payload] (const char* key)
    {
        return juce::String ((int) (juce::uint32) getIntegerProperty (payload, key, -1));
    };

    if (method == "appendCachedArtifactChunk")
        return "transferId=" + text ("transferId") + ", chunkIndex=" + narrow ("chunkIndex");
    if (method == "readDroppedFileChunk")
        return "fileId=" + text ("fileId") + ", offset=" + wide ("offset") + ", size=" + narrow ("size");
    if (method == "releaseDroppedFile")
        return "fileId=" + text ("fileId");
    if (method == "openExternalUrl")
    {
        auto url = text ("url");
        if (url.containsChar ('?')) url = url.upToFirstOccurrenceOf ("?", false, false);
        if (url.containsChar ('#')) url = url.upToFirstOccurrenceOf ("#", false, false);
        return "url=" + url;
    }
    if (method == "beginCachedArtifactWrite")
        return "filename=" + text ("filename") + ", size=" + wide ("size");
    if (method == "beginDragOutArtifact")
        return "nativeFileId=" + text ("nativeFileId") + ", artifactId=" + text ("artifactId");
    if (method == "pollExternalAuthCallback" || method == "cancelExternalAuthCallback")
        return "requestId=" + text ("requestId");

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
