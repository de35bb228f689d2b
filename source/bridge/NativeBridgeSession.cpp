#include "bridge/NativeBridgeSession.h"
#include "bridge/ExternalAuthCallbackServer.h"

#include <cmath>
#include <limits>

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
    if (method == "readDroppedFileChunk")   return readDroppedFileChunk (payload);
    if (method == "releaseDroppedFile")     return releaseDroppedFile (payload);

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

namespace
{
// Leading decimal integer after optional blanks and one sign; 0 without digits. Saturates
// instead of overflowing on absurdly long digit runs.
juce::int64 parseLeadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = (*p == '-');
        ++p;
    }

    constexpr auto limit = std::numeric_limits<juce::int64>::max();
    juce::int64 value = 0;

    for (; juce::CharacterFunctions::isDigit (*p); ++p)
    {
        const auto digit = (juce::int64) (*p - '0');

        if (value > (limit - digit) / 10)
            return negative ? std::numeric_limits<juce::int64>::min() : limit;

        value = value * 10 + digit;
    }

    return negative ? -value : value;
}

juce::int64 truncateToInt64 (double value, juce::int64 fallback)
{
    if (std::isnan (value))
        return fallback;

    if (value >= 9.2233720368547758e18)
        return std::numeric_limits<juce::int64>::max();

    if (value <= -9.2233720368547758e18)
        return std::numeric_limits<juce::int64>::min();

    return (juce::int64) value; // cuts toward zero
}
} // namespace

juce::int64 getIntegerProperty (const juce::var& payload, const juce::Identifier& name, juce::int64 fallback)
{
    auto* object = payload.getDynamicObject();

    if (object == nullptr)
        return fallback;

    const auto value = object->getProperty (name);

    if (value.isInt() || value.isInt64())
        return (juce::int64) value;

    if (value.isDouble())
        return truncateToInt64 ((double) value, fallback);

    if (value.isString())
        return parseLeadingInteger (value.toString());

    return fallback;
}

void logBridgeEvent (const juce::String& text)
{
    juce::Logger::writeToLog ("[SorvaneVST] Bridge " + text);
}

juce::String makeBridgeId()
{
    // juce::Uuid is a random version-4 UUID; toString gives 32 lower-case hex digits.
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
