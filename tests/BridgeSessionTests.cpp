/*
 * Pins what a page can observe of the bridge: the exact JSON of replies, the log line written per
 * call, how loosely typed payload values are read, and the shape of ids. Dispatch cases send a
 * method name and payload through handleBridgeCall and compare the reply as one-line JSON text, so
 * key order counts as well as values. Log cases install a LogCapture before the calls they check.
 * The default host kind is shared by the whole process, so the case that changes it has to put it
 * back.
 */
#include <gtest/gtest.h>

#include "BridgeTestSupport.h"
#include "bridge/NativeBridgeSession.h"
#include "bridge/PlatformLayer.h"
#include "bridge/SorvaneConstants.h"

#include <cstdlib>
#include <unistd.h>

using namespace sorvane;
using sorvane::test::LogCapture;
using sorvane::test::ScopedEnvironmentVariable;
using sorvane::test::linesStartingWith;
using sorvane::test::object;
using sorvane::test::toJson;
using sorvane::test::utf8;

namespace
{
const juce::String unsupportedTail = " is not implemented in this native skeleton yet.";

// Assembles the expected text by hand, which fixes the key order status, method, message. Both
// values go through the JSON writer for quotes and escapes. The tail starts with a blank, so an
// empty method name gives a message that starts with one too.
juce::String unsupportedJson (const juce::String& method)
{
    return "{\"status\":\"unsupported\",\"method\":" + juce::JSON::toString (method)
         + ",\"message\":" + juce::JSON::toString (method + unsupportedTail) + "}";
}

// The empty juce::File will do because no case in this file begins a cached write. Returning the
// temporary directly builds the session in the caller's variable, so the class needs no copy or
// move.
NativeBridgeSession makeSession (const juce::String& kind = "vst3")
{
    return NativeBridgeSession (juce::File(), kind);
}

} // namespace

//==============================================================================
TEST (BridgeDispatch, FixedRepliesAndUnsupportedMethods)
{
    auto session = makeSession();

    struct Row { juce::String method; juce::var payload; juce::String json; };
    const Row rows[] = {
        { "getAuthState", {}, R"({"loggedIn":false})" },
        { "startLoginPairing", object ({ { "deviceCode", "x" } }),
          R"({"deviceCode":"","verificationUrl":"","status":"unsupported","method":"startLoginPairing","message":"Native login pairing is not used by this build."})" },
        { "openFilePicker", {}, R"({"files":[],"status":"unsupported"})" },
        { "logout", {}, R"({"ok":true})" },
        { "logEvent", object ({ { "anything", juce::Array<juce::var> { 1, 2 } } }), R"({"ok":true})" },
        // Names match exactly, letter case counting.
        { "getbridgehealth", {}, unsupportedJson ("getbridgehealth") },
        { "GetAuthState", {}, unsupportedJson ("GetAuthState") },
        { "logEvent ", {}, unsupportedJson ("logEvent ") },
        { "", {}, unsupportedJson ("") },
        // Page methods that have no native handler.
        { "pollLogin", object ({ { "deviceCode", "abc" } }), unsupportedJson ("pollLogin") },
        { "importFromUrl", "not an object", unsupportedJson ("importFromUrl") },
        { "setMixSessionState", {}, unsupportedJson ("setMixSessionState") },
    };

    for (const auto& row : rows)
        EXPECT_EQ (toJson (session.handleBridgeCall (row.method, row.payload)), row.json) << row.method;

    // Spelled out in full once, so that the table's unsupported rows do not rest on
    // unsupportedJson alone.
    EXPECT_EQ (toJson (session.handleBridgeCall ("", {})),
               R"({"status":"unsupported","method":"","message":" is not implemented in this native skeleton yet."})");
}

TEST (BridgeDispatch, EveryCallWritesOneCallLine)
{
    auto session = makeSession();
    // Created after the session, so the comparison covers just the lines of the four calls below.
    LogCapture log;

    session.handleBridgeCall ("", {});
    // The payload must leave no trace: logEvent has no summary, so its expected line ends at the
    // method name, without braces.
    session.handleBridgeCall ("logEvent", object ({ { "secret", "do-not-log" } }));
    session.handleBridgeCall ("releaseDroppedFile", object ({ { "fileId", "abc" } }));
    // An unknown method is logged as well, but without its fileId, since only methods known to the
    // summary show payload fields.
    session.handleBridgeCall ("noSuchMethod", object ({ { "fileId", "abc" } }));

    const juce::StringArray expected {
        "[SorvaneVST] Bridge call ",
        "[SorvaneVST] Bridge call logEvent",
        "[SorvaneVST] Bridge call releaseDroppedFile {fileId=abc}",
        "[SorvaneVST] Bridge call noSuchMethod",
    };

    EXPECT_EQ (log.lines, expected);
}

TEST (BridgeDispatch, HealthReplyKeysAndOrder)
{
    // The variable stays set for the whole case, so getDefaultHostedAppUrl and the session are
    // both asked under it, and the reply has to carry the address the former returns.
    ScopedEnvironmentVariable url ("SORVANE_VST_URL", juce::String ("http://127.0.0.1:1/elsewhere"));

    // The first element names its type because bare braces give the loop nothing to deduce one
    // from. The second pair shows the host kind being trimmed and lower-cased.
    for (const auto& [given, reported] : { std::pair<juce::String, juce::String> { "vst3", "vst3" },
                                           { " Standalone ", "standalone" } })
    {
        auto session = makeSession (given);
        const auto builtIn = getDefaultHostedAppUrl();

        // The host kind, platform and architecture are inserted as they are, so they must need no
        // JSON escaping; the two addresses go through the JSON writer. The version texts repeat
        // those in ConstantsTests, so a version change touches both places.
        const juce::String expected =
            R"({"ok":true,"message":"Native bridge skeleton is available.",)"
            R"("capabilities":{"localFileImport":true,"nativeDroppedFiles":true,"urlImport":true,)"
            R"("dragOutArtifacts":true,"revealArtifacts":false,"exportArtifactsToFolder":false,)"
            R"("renderAndUploadCurrentStemsMix":false,"browserFileApis":true,"browserDownloadAnchors":false,)"
            R"("supabaseRealtime":false,"externalBrowserAuth":true},)"
            R"("version":"0.1.0","bridgeVersion":"0.1.0","pluginVersion":"1.1.12","releaseTag":"vst-v1.1.12",)"
            "\"hostKind\":\"" + reported + "\","
            "\"platform\":\"" + platform::getPlatformName() + "\","
            "\"architecture\":\"" + platform::getArchitectureName() + "\","
            "\"vstUrl\":" + juce::JSON::toString (builtIn) + ","
            "\"manifestUrl\":" + juce::JSON::toString (builtIn + "/manifest.json") + "}";

        EXPECT_EQ (toJson (session.handleBridgeCall ("getBridgeHealth", {})), expected);
    }

   #if JUCE_LINUX && defined (__x86_64__)
    // The expected reply above takes these names from the same functions, so a wrong name would
    // pass there; the literals here pin them for one platform.
    EXPECT_EQ (platform::getPlatformName(), "linux");
    EXPECT_EQ (platform::getArchitectureName(), "x64");
   #endif
}

TEST (BridgeSession, HostKindIsNormalisedWithFallback)
{
    struct Row { juce::String given; juce::String fallback; juce::String expected; };
    const Row rows[] = {
        { "vst3", "vst", "vst3" },
        { "  AU \t", "vst", "au" },
        { "", "vst", "vst" },
        { "   ", "standalone", "standalone" },
        { "AAX", "standalone", "aax" },
        { "", " ", "vst" },   // a blank fallback is stored as "vst"
        { "", "Standalone", "standalone" },
    };

    // The default is global to the process: without this copy, later cases would start with
    // whatever fallback the last lines set.
    const auto saved = getDefaultHostKind();

    for (const auto& row : rows)
    {
        // The fallback has to be set before the session is built, because the constructor is where
        // it is read. With fallback "standalone", a given "   " becomes "standalone", while "AAX"
        // becomes "aax" and ignores it.
        setDefaultHostKind (row.fallback);
        NativeBridgeSession session (juce::File(), row.given);
        EXPECT_EQ (session.getHostKind(), row.expected) << "'" << row.given << "' / '" << row.fallback << "'";
    }

    // A session keeps what it got at construction.
    setDefaultHostKind ("vst");
    NativeBridgeSession session (juce::File(), {});
    setDefaultHostKind ("standalone");
    EXPECT_EQ (session.getHostKind(), "vst");

    // EXPECT checks do not leave the function, so this line is reached even after a failed row; an
    // ASSERT above it would skip the restore.
    setDefaultHostKind (saved);
}

//==============================================================================
TEST (BridgeReaders, IntegerProperty)
{
    struct Row { juce::var value; juce::int64 expected; };
    // Numbers lose their fraction towards zero (-3.99 gives -3) and are clamped to the 64-bit
    // range. Text is read up to the first character that does not fit, so "  -12abc" gives -12,
    // and text without a leading number gives 0. Booleans, void, arrays and objects give the
    // fallback, here -1 to tell it from that 0.
    const Row rows[] = {
        { 42, 42 },
        { juce::int64 (1) << 40, juce::int64 (1) << 40 },
        { -7, -7 },
        { 3.99, 3 },
        { -3.99, -3 },
        { 1.0e30, std::numeric_limits<juce::int64>::max() },
        { -1.0e30, std::numeric_limits<juce::int64>::min() },
        { "17", 17 },
        { "  -12abc", -12 },
        { "\t+8", 8 },
        { "4096.5", 4096 },
        { "abc", 0 },
        { "", 0 },
        { "- 5", 0 },
        { "99999999999999999999", std::numeric_limits<juce::int64>::max() },
        { "-9223372036854775808", std::numeric_limits<juce::int64>::min() },
        { true, -1 },
        { false, -1 },
        { juce::var(), -1 },
        { juce::Array<juce::var> { 1 }, -1 },
        { object ({ { "a", 1 } }), -1 },
    };

    for (const auto& row : rows)
        EXPECT_EQ (getIntegerProperty (object ({ { "n", row.value } }), "n", -1), row.expected)
            << toJson (row.value);

    EXPECT_EQ (getIntegerProperty (object ({}), "n", 5), 5);
    EXPECT_EQ (getIntegerProperty (juce::var(), "n", 5), 5);
    // A string holding JSON is not parsed: it is no object, so the fallback 5 comes back and not
    // 1.
    EXPECT_EQ (getIntegerProperty ("{\"n\":1}", "n", 5), 5);
    EXPECT_EQ (getIntegerProperty (juce::Array<juce::var> { 1 }, "n", 5), 5);
}

TEST (BridgeReaders, StringProperty)
{
    // Readers do not trim; code that wants a trimmed value has to do it itself.
    EXPECT_EQ (getStringProperty (object ({ { "s", "  kept as is " } }), "s"), "  kept as is ");
    EXPECT_EQ (getStringProperty (object ({ { "s", 12 } }), "s"), "12");
    EXPECT_EQ (getStringProperty (object ({ { "s", true } }), "s"), "1"); // var::toString of a boolean
    EXPECT_EQ (getStringProperty (object ({}), "s"), "");
    EXPECT_EQ (getStringProperty (juce::var(), "s"), "");
    EXPECT_EQ (getStringProperty ("s", "s"), "");
}

TEST (BridgeReaders, SummaryTable)
{
    struct Row { juce::String method; juce::var payload; juce::String expected; };
    // chunkIndex and the read size are cut to 32 bits: 0x100000005 shows as 5, 0xffffffff as -1.
    // offset and the write size keep 64 bits, so 5 << 32 shows as 21474836480. Addresses end
    // before the first "?" or "#", which keeps query values out of the log, and callbackUrl and
    // chunk data are left out altogether.
    const Row rows[] = {
        { "appendCachedArtifactChunk", object ({ { "transferId", "t1" }, { "chunkIndex", "12" }, { "data", "QUJD" } }),
          "transferId=t1, chunkIndex=12" },
        { "appendCachedArtifactChunk", object ({ { "chunkIndex", juce::int64 (0x1'0000'0005) } }),
          "transferId=, chunkIndex=5" },
        { "appendCachedArtifactChunk", object ({ { "chunkIndex", juce::int64 (0xffffffff) } }),
          "transferId=, chunkIndex=-1" },
        { "readDroppedFileChunk", object ({ { "fileId", "f" } }), "fileId=f, offset=-1, size=-1" },
        { "readDroppedFileChunk", object ({ { "fileId", "f" }, { "offset", juce::int64 (5) << 32 }, { "size", 2147483648.0 } }),
          "fileId=f, offset=21474836480, size=-2147483648" },
        { "releaseDroppedFile", object ({ { "fileId", " spaced " } }), "fileId= spaced " },
        { "openExternalUrl", object ({ { "url", " https://a.example/p?code=secret#frag" } }), "url= https://a.example/p" },
        { "openExternalUrl", object ({ { "url", "https://a.example/p#frag?x" } }), "url=https://a.example/p" },
        { "openExternalUrl", {}, "url=" },
        { "beginCachedArtifactWrite", object ({ { "filename", "a.wav" }, { "size", 5000000000.0 } }),
          "filename=a.wav, size=5000000000" },
        { "beginDragOutArtifact", object ({ { "artifactId", "a1" } }), "nativeFileId=, artifactId=a1" },
        { "pollExternalAuthCallback", object ({ { "requestId", "r" }, { "callbackUrl", "http://x/?code=1" } }), "requestId=r" },
        { "cancelExternalAuthCallback", {}, "requestId=" },
        { "beginExternalAuthCallback", object ({ { "requestId", "r" } }), "" },
        { "getBridgeHealth", object ({ { "url", "x" } }), "" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (summarizeBridgePayload (row.method, row.payload), row.expected) << row.method;
}

TEST (BridgeLog, OneLinePerEvent)
{
    LogCapture log;
    logBridgeEvent ("plain");
    // CR and LF become one blank each, hence two in the expected line. Page text therefore cannot
    // start a second line that looks like one of the plug-in's own.
    logBridgeEvent ("call releaseDroppedFile {fileId=a\r\n[SorvaneVST] forged}");

    // Every separator a log reader breaks lines at becomes one blank, in text of any script:
    // VT, FF, U+0085, U+2028 and U+2029, then one more U+2028 at the end.
    logBridgeEvent (utf8 (u8"call Été\v\f\xc2\x85\u2028\u2029[SorvaneVST] forged №1 音楽 🎵\u2028"));

    // A session's call line with a page-given file id.
    auto session = makeSession();
    // The separators arrive inside a payload value this time: U+2029 turns into the blank after
    // "fileId=", U+0085 into the one between "Café" and "x".
    session.handleBridgeCall ("releaseDroppedFile", object ({ { "fileId", utf8 (u8"\u2029Café\xc2\x85x") } }));

    const juce::StringArray expected {
        "[SorvaneVST] Bridge plain",
        "[SorvaneVST] Bridge call releaseDroppedFile {fileId=a  [SorvaneVST] forged}",
        utf8 (u8"[SorvaneVST] Bridge call Été     [SorvaneVST] forged №1 音楽 🎵 "),
        utf8 (u8"[SorvaneVST] Bridge call releaseDroppedFile {fileId= Café x}"),
    };
    EXPECT_EQ (log.lines, expected);
}

TEST (BridgeIds, RandomVersion4InLowerCaseHex)
{
    std::set<juce::String> seen;

    for (int i = 0; i < 200; ++i)
    {
        const auto id = makeBridgeId();
        // ASSERT and not EXPECT, because the checks below index up to character 16.
        ASSERT_EQ (id.length(), 32) << id;
        EXPECT_TRUE (id.containsOnly ("0123456789abcdef")) << id;
        // In a UUID written without dashes, digit 12 is the version. Digit 16 begins with the
        // variant bits 10, which leaves 8, 9, a or b.
        EXPECT_EQ (id[12], '4') << id;
        EXPECT_TRUE (juce::String ("89ab").containsChar (id[16])) << id;
        seen.insert (id);
    }

    // The set drops duplicates, so a single repeated id would bring the size below 200.
    EXPECT_EQ (seen.size(), 200u);
}
