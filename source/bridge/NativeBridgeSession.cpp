/*
 * Receives the page's bridge calls by name and answers each with a juce::var object. A call enters
 * handleBridgeCall, is logged as a short summary, and goes either to a fixed reply, to a free
 * function or to a member that works on the session's state. Payloads are untyped, so handlers
 * read them through getStringProperty and getIntegerProperty, which turn absent or mistyped values
 * into empty text or a fallback instead of failing. The default host kind is the one process-wide
 * value here; a session copies it at construction, so it has to be set before the sessions that
 * rely on it are made.
 */
#include "bridge/NativeBridgeSession.h"
#include "bridge/ExternalAuthCallbackServer.h"
#include "bridge/PlatformLayer.h"
#include "bridge/SorvaneConstants.h"

#include <limits>

namespace sorvane
{
namespace
{
// Built on first use, so it does not depend on the order in which static objects of other source
// files are initialised. The reference lets setDefaultHostKind assign through it.
juce::String& defaultHostKindStorage()
{
    static juce::String kind { "vst" };
    return kind;
}

// " Standalone " becomes "standalone", and a text of blanks becomes empty, which callers take as
// "not given".
juce::String normaliseHostKind (const juce::String& kind)
{
    return kind.trim().toLowerCase();
}

// Leading decimal integer of a text: blanks, then an optional sign, then digits; 0 without
// digits. Saturates instead of overflowing on absurdly long numbers.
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

    constexpr auto maxValue = std::numeric_limits<juce::int64>::max();
    juce::uint64 magnitude = 0;
    // The negative range reaches one further than the positive one, so the magnitude may go up to
    // 2^63 with a minus sign and 2^63 - 1 without.
    const juce::uint64 limit = negative ? (juce::uint64) maxValue + 1 : (juce::uint64) maxValue;

    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const auto digit = (juce::uint64) (*p - '0');

        // Tests before multiplying, so magnitude * 10 + digit never passes the limit. With limit
        // 9223372036854775807 and magnitude 922337203685477580, a digit 7 gives (limit - 7) / 10 =
        // 922337203685477580 and is accepted; a digit 8 gives 922337203685477579 and saturates.
        if (magnitude > (limit - digit) / 10)
        {
            magnitude = limit;
            while (*p >= '0' && *p <= '9')
                ++p;
            break;
        }

        magnitude = magnitude * 10 + digit;
    }

    // A magnitude of 2^63 has no positive int64 counterpart to negate, so the minimum is returned
    // directly; any smaller magnitude fits and can be negated.
    if (negative)
        return magnitude == (juce::uint64) maxValue + 1 ? std::numeric_limits<juce::int64>::min()
                                                        : -(juce::int64) magnitude;
    return (juce::int64) magnitude;
}

// Converts a page's number, which may be any double, without an out-of-range cast: 3.9 gives 3,
// -3.9 gives -3, and infinities give the int64 limits.
juce::int64 doubleTowardZero (double value, juce::int64 fallback)
{
    // Has to come first: NaN compares false with both bounds and would otherwise reach the cast,
    // which is undefined for it.
    if (std::isnan (value))
        return fallback;

    // 2^63 as a double; anything at or past it saturates rather than being undefined.
    constexpr double bound = 9223372036854775808.0;

    if (value >= bound)
        return std::numeric_limits<juce::int64>::max();

    // Strictly less, unlike the upper test, because -2^63 itself is a valid int64 and converts
    // exactly.
    if (value < -bound)
        return std::numeric_limits<juce::int64>::min();

    return (juce::int64) value; // the conversion truncates toward zero
}

// Shows the low 32 bits as a signed number, so -1 stays -1 while 4294967297 shows as 1. Going
// through unsigned types keeps the masking well defined for negative values.
juce::String show32 (juce::int64 value)
{
    return juce::String ((juce::int32) (juce::uint32) ((juce::uint64) value & 0xffffffffu));
}

juce::String show64 (juce::int64 value)
{
    return juce::String (value);
}

juce::var makeAuthStateReply()
{
    auto reply = makeResponseObject();
    reply->setProperty ("loggedIn", false);
    return juce::var (reply.get());
}

// The two empty fields keep the reply's shape, so a page can read them as text before it looks at
// status.
juce::var makeLoginPairingReply()
{
    auto reply = makeResponseObject();
    reply->setProperty ("deviceCode", juce::String());
    reply->setProperty ("verificationUrl", juce::String());
    reply->setProperty ("status", "unsupported");
    reply->setProperty ("method", "startLoginPairing");
    reply->setProperty ("message", "Native login pairing is not used by this build.");
    return juce::var (reply.get());
}

juce::var makeFilePickerReply()
{
    auto reply = makeResponseObject();
    reply->setProperty ("files", juce::Array<juce::var>());
    reply->setProperty ("status", "unsupported");
    return juce::var (reply.get());
}

juce::var openExternalUrl (const juce::var& payload)
{
    const auto url = getStringProperty (payload, "url").trim();
    const auto logAddress = withoutQueryAndFragment (url);

    if (! url.startsWithIgnoreCase ("https://") && ! url.startsWithIgnoreCase ("http://"))
    {
        logBridgeEvent ("openExternalUrl rejected {url=" + logAddress + "}");
        return makeErrorResponse ("openExternalUrl", "Only http and https URLs can be opened externally.");
    }

    // Doubles as the success flag: it stays "none" only when both attempts return false. The
    // second attempt runs only if the first one fails.
    juce::String launcher { "none" };

    // Both attempts get the trimmed text unchanged.
    if (platform::launchInDefaultBrowser (url))
        launcher = "URL";
    else if (platform::openDocument (url, {}))
        launcher = "Process";

    const bool ok = launcher != "none";

    logBridgeEvent ("openExternalUrl result {url=" + logAddress
                    + ", ok=" + (ok ? "true" : "false")
                    + ", launcher=" + launcher + "}");

    // The reply carries the whole trimmed url, whereas the log lines above use logAddress.
    auto reply = makeResponseObject();
    reply->setProperty ("ok", ok);
    reply->setProperty ("status", ok ? "opened" : "error");
    reply->setProperty ("url", url);

    if (! ok)
        reply->setProperty ("message", "The operating system did not accept the external browser request.");

    return juce::var (reply.get());
}
} // namespace

//==============================================================================
void setDefaultHostKind (juce::String hostKind)
{
    // Blank input restores "vst" rather than storing an empty kind, so getDefaultHostKind never
    // returns empty text. Sessions that already exist keep the kind they copied.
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

//==============================================================================
NativeBridgeSession::NativeBridgeSession (juce::File cacheDirectory, juce::String kind)
    : dragOutCacheDirectory (std::move (cacheDirectory)),
      hostKind (normaliseHostKind (kind))
{
    // Runs after normalising, so a kind made only of blanks also takes the process-wide default.
    if (hostKind.isEmpty())
        hostKind = getDefaultHostKind();
}

// Defined here because the header only forward-declares ExternalAuthCallbackServer, and the
// unique_ptr member needs the complete type to delete it.
NativeBridgeSession::~NativeBridgeSession() = default;

juce::String NativeBridgeSession::getHostKind() const
{
    return hostKind;
}

juce::var NativeBridgeSession::handleBridgeCall (juce::String method, const juce::var& payload)
{
    // Logging comes before the dispatch, so names that end in the unsupported reply leave a line
    // too.
    const auto summary = summarizeBridgePayload (method, payload);
    logBridgeEvent ("call " + method + (summary.isNotEmpty() ? " {" + summary + "}" : juce::String()));

    // Exact, case-sensitive names: a page calling "getbridgehealth" gets the unsupported reply.
    if (method == "getBridgeHealth")            return makeBridgeHealth (hostKind);
    if (method == "getAuthState")               return makeAuthStateReply();
    if (method == "startLoginPairing")          return makeLoginPairingReply();
    if (method == "openFilePicker")             return makeFilePickerReply();
    // No session state changes here; getAuthState reports loggedIn as false before and after.
    if (method == "logout")                     return makeOkResponse();
    if (method == "logEvent")                   return makeOkResponse();
    if (method == "openExternalUrl")            return openExternalUrl (payload);
    if (method == "beginExternalAuthCallback")  return beginExternalAuthCallback (payload);
    if (method == "pollExternalAuthCallback")   return pollExternalAuthCallback (payload);
    if (method == "cancelExternalAuthCallback") return cancelExternalAuthCallback (payload);
    if (method == "beginCachedArtifactWrite")   return beginCachedArtifactWrite (payload);
    if (method == "appendCachedArtifactChunk")  return appendCachedArtifactChunk (payload);
    if (method == "finishCachedArtifactWrite")  return finishCachedArtifactWrite (payload);
    if (method == "cancelCachedArtifactWrite")  return cancelCachedArtifactWrite (payload);
    if (method == "beginDragOutArtifact")       return beginDragOutArtifact (payload);
    if (method == "readDroppedFileChunk")       return readDroppedFileChunk (payload);
    if (method == "releaseDroppedFile")         return releaseDroppedFile (payload);

    return makeUnsupportedResponse (method);
}

//==============================================================================
juce::DynamicObject::Ptr makeResponseObject()
{
    // The counted pointer owns the object while a builder fills it. Wrapping reply.get() in a
    // juce::var adds a second reference, so the object outlives the builder's local pointer.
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

// Unlike makeErrorResponse this sets no "ok" property, so a page tells the two apart by status:
// "unsupported" against "error".
juce::var makeUnsupportedResponse (const juce::String& method)
{
    auto reply = makeResponseObject();
    reply->setProperty ("status", "unsupported");
    reply->setProperty ("method", method);
    reply->setProperty ("message", method + " is not implemented in this native skeleton yet.");
    return juce::var (reply.get());
}

juce::String getStringProperty (const juce::var& payload, const juce::Identifier& name)
{
    // A payload that is not an object and a property that is missing both end as empty text, so
    // callers cannot tell either from an empty value. Numbers come back in their text form.
    if (auto* object = payload.getDynamicObject())
        return object->getProperty (name).toString();

    return {};
}

juce::int64 getIntegerProperty (const juce::var& payload, const juce::Identifier& name, juce::int64 fallback)
{
    auto* object = payload.getDynamicObject();

    // The fallback covers an absent property; a present one is judged by its type below.
    if (object == nullptr || ! object->hasProperty (name))
        return fallback;

    const auto& value = object->getProperty (name);

    if (value.isInt() || value.isInt64())
        return (juce::int64) value;

    if (value.isDouble())
        return doubleTowardZero ((double) value, fallback);

    // Text never yields the fallback: "12abc" gives 12 and "abc" gives 0.
    if (value.isString())
        return parseLeadingInteger (value.toString());

    return fallback; // booleans, arrays, objects, void
}

// Picks the few fields worth logging for each method. A chunk's content is left out, and methods
// not listed give empty text, which makes handleBridgeCall log the bare name.
juce::String summarizeBridgePayload (const juce::String& method, const juce::var& payload)
{
    const auto text = [&payload] (const char* name) { return getStringProperty (payload, name); };
    // With -1 as fallback, a missing number shows up in the log as -1 and not as a plausible 0.
    const auto number = [&payload] (const char* name) { return getIntegerProperty (payload, name, -1); };

    if (method == "appendCachedArtifactChunk")
        return "transferId=" + text ("transferId") + ", chunkIndex=" + show32 (number ("chunkIndex"));

    if (method == "readDroppedFileChunk")
        return "fileId=" + text ("fileId") + ", offset=" + show64 (number ("offset"))
             + ", size=" + show32 (number ("size"));

    if (method == "releaseDroppedFile")
        return "fileId=" + text ("fileId");

    if (method == "openExternalUrl")
        return "url=" + withoutQueryAndFragment (text ("url"));

    if (method == "beginCachedArtifactWrite")
        return "filename=" + text ("filename") + ", size=" + show64 (number ("size"));

    if (method == "beginDragOutArtifact")
        return "nativeFileId=" + text ("nativeFileId") + ", artifactId=" + text ("artifactId");

    if (method == "pollExternalAuthCallback" || method == "cancelExternalAuthCallback")
        return "requestId=" + text ("requestId");

    return {};
}

void logBridgeEvent (const juce::String& text)
{
    // Page-supplied text must not be able to start a line of its own in the log.
    juce::Logger::writeToLog ("[SorvaneVST] Bridge " + replaceLineSeparators (text));
}

juce::var makeBridgeHealth (const juce::String& hostKind)
{
    // These flags are constants, not probes of the running system, so a change in what the bridge
    // supports has to be made here as well.
    auto capabilities = makeResponseObject();
    capabilities->setProperty ("localFileImport", true);
    capabilities->setProperty ("nativeDroppedFiles", true);
    capabilities->setProperty ("urlImport", true);
    capabilities->setProperty ("dragOutArtifacts", true);
    capabilities->setProperty ("revealArtifacts", false);
    capabilities->setProperty ("exportArtifactsToFolder", false);
    capabilities->setProperty ("renderAndUploadCurrentStemsMix", false);
    capabilities->setProperty ("browserFileApis", true);
    capabilities->setProperty ("browserDownloadAnchors", false);
    capabilities->setProperty ("supabaseRealtime", false);
    capabilities->setProperty ("externalBrowserAuth", true);

    // Dropping the query and then the trailing slashes leaves one slash before the file name: an
    // address ending in "/app//?x=1" is cut to "/app" and gives "/app/manifest.json". The vstUrl
    // field keeps the address as configured.
    auto manifestUrl = getDefaultHostedAppUrl().trim().upToFirstOccurrenceOf ("?", false, false);

    while (manifestUrl.endsWithChar ('/'))
        manifestUrl = manifestUrl.dropLastCharacters (1);

    auto reply = makeResponseObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("message", "Native bridge skeleton is available.");
    reply->setProperty ("capabilities", juce::var (capabilities.get()));
    reply->setProperty ("version", getBridgeVersion());
    reply->setProperty ("bridgeVersion", getBridgeVersion());
    reply->setProperty ("pluginVersion", getPluginVersion());
    reply->setProperty ("releaseTag", getReleaseTag());
    reply->setProperty ("hostKind", hostKind);
    reply->setProperty ("platform", platform::getPlatformName());
    reply->setProperty ("architecture", platform::getArchitectureName());
    reply->setProperty ("vstUrl", getDefaultHostedAppUrl());
    reply->setProperty ("manifestUrl", manifestUrl + "/manifest.json");
    return juce::var (reply.get());
}

juce::String makeBridgeId()
{
    // The ids guard things (the sign-in state, staged files), so the bytes come from the
    // system's secure generator rather than juce::Random, which is seeded from the clock.
    juce::uint8 bytes[16] {};
    platform::fillSecureRandomBytes (bytes, sizeof (bytes));
    // Replaces the high four bits and keeps the low four: 0xb7 becomes 0x47, so the 13th hex digit
    // is always 4.
    bytes[6] = (juce::uint8) ((bytes[6] & 0x0f) | 0x40); // version 4
    // Fixes the top two bits to 10, so 0x12 becomes 0x92 and the 17th digit is 8, 9, a or b.
    // Together the two masks leave 122 of the 128 bits random.
    bytes[8] = (juce::uint8) ((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant

    // toString gives the 32 hex digits in lower case, without dashes.
    return juce::Uuid (bytes).toString();
}
} // namespace sorvane
