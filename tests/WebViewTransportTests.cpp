// The framework's web view runs the page in a child process and exchanges JSON messages with it
// over a pipe. These tests drive the real engine: text in every script, far larger than a pipe's
// buffer, must cross both ways byte for byte.

#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "TestSupport.h"

using sorvane::test::runMessageLoopUntil;

namespace
{
// Latin, Cyrillic, Greek, Arabic, Devanagari, CJK, an astral emoji, U+2028, JSON's own
// specials and a lone control character.
juce::String mixedScriptText (size_t minimumBytes)
{
    const auto unit = juce::String::fromUTF8 ("Été – Take №1 音楽 🎵 Привет Ωμέγα العربية हिन्दी 𝄞\xe2\x80\xa8"
                                              "\\ \" ' </script> \t\x01 ");
    // Built as bytes: the framework's String counts its length on every call.
    juce::MemoryOutputStream bytes;

    for (int line = 0; bytes.getDataSize() < minimumBytes; ++line)
        bytes << unit << line << "\n";

    return bytes.toUTF8();
}

class TransportView : public juce::WebBrowserComponent
{
public:
    explicit TransportView (std::function<void (const juce::String&)> onEcho)
        : juce::WebBrowserComponent (Options {}
                                        .withNativeIntegrationEnabled()
                                        .withNativeFunction ("echo",
                                                             [onEcho] (const juce::Array<juce::var>& args,
                                                                       NativeFunctionCompletion complete)
                                                             {
                                                                 const auto text = args.isEmpty() ? juce::String() : args[0].toString();
                                                                 onEcho (text);
                                                                 complete (juce::var ((juce::int64) text.getNumBytesAsUTF8()));
                                                             })
                                        .withNativeFunction ("completed",
                                                             [this] (const juce::Array<juce::var>& args,
                                                                     NativeFunctionCompletion complete)
                                                             {
                                                                 completions.add (args[0].toString());
                                                                 complete ({});
                                                             }))
    {
    }

    void pageFinishedLoading (const juce::String& url) override { finished.add (url); }

    juce::StringArray finished, completions;
};
} // namespace

TEST (WebViewTransport, MultiMegabyteMixedScriptTextCrossesBothWays)
{
    const auto text = mixedScriptText (3 * 1024 * 1024);
    ASSERT_GT (text.getNumBytesAsUTF8(), (size_t) 3 * 1024 * 1024);

    std::optional<juce::String> echoed;
    TransportView view ([&] (const juce::String& received) { echoed = received; });
    view.setVisible (true); // the framework sends a native function's completion only to a visible view

    const juce::String page = "data:text/html;charset=utf-8,<!doctype html><title>transport</title>";
    view.goToURL (page);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return view.finished.contains (page); }, 20000))
        << view.finished.joinIntoString (", ");

    // Program to page inside a script, and straight back as the script's result.
    std::optional<juce::String> evaluated;
    view.evaluateJavascript ("window.svText = " + juce::JSON::toString (text) + "; window.svText;",
                             [&] (juce::WebBrowserComponent::EvaluationResult result)
                             {
                                 evaluated = result.getResult() != nullptr ? result.getResult()->toString()
                                                                           : "error: " + result.getError()->message;
                             });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return evaluated.has_value(); }, 60000));
    EXPECT_EQ (evaluated->getNumBytesAsUTF8(), text.getNumBytesAsUTF8());
    EXPECT_TRUE (*evaluated == text);

    // Page to program as a native function call, with the page's own copy of the text.
    view.evaluateJavascript (R"js(
        window.__JUCE__.backend.addEventListener ("__juce__complete", function (m) {
            if (m.promiseId === 7)
                window.__JUCE__.backend.emitEvent ("__juce__invoke", { name: "completed", params: [String (m.result)], resultId: 8 });
        });
        window.__JUCE__.backend.emitEvent ("__juce__invoke", { name: "echo", params: [window.svText], resultId: 7 });
    )js");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return echoed.has_value(); }, 60000));
    EXPECT_EQ (echoed->getNumBytesAsUTF8(), text.getNumBytesAsUTF8());
    EXPECT_TRUE (*echoed == text);

    // The completion reached the page, which hands on its result.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return view.completions.size() > 0; }, 20000));
    EXPECT_EQ (view.completions[0], juce::String ((juce::int64) text.getNumBytesAsUTF8()));
}

// Native events reach the page as the values the program sent, megabytes of text included, with
// JSON's meaning: a "__proto__" key stays an own property and sets no prototype (as it would in
// an object literal). The page hands back what it got.
TEST (WebViewTransport, NativeEventsReachThePageAsSent)
{
    const auto text = mixedScriptText (2 * 1024 * 1024);

    TransportView view ([] (const juce::String&) {});
    view.setVisible (true);

    const juce::String page = "data:text/html;charset=utf-8,<!doctype html><title>events</title>";
    view.goToURL (page);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return view.finished.contains (page); }, 20000))
        << view.finished.joinIntoString (", ");

    std::optional<juce::String> installed;
    view.evaluateJavascript (R"js(
        window.__JUCE__.backend.addEventListener ("svTransportEvent", function (payload) {
            var report = {
                json: JSON.stringify (payload),
                ownProto: payload.nested ? Object.prototype.hasOwnProperty.call (payload.nested, "__proto__") : false,
                prototypeKept: payload.nested ? Object.getPrototypeOf (payload.nested) === Object.prototype : false,
                polluted: ({}).polluted !== undefined || (payload.nested ? payload.nested.polluted !== undefined : false)
            };
            window.__JUCE__.backend.emitEvent ("__juce__invoke", { name: "completed", params: [JSON.stringify (report)], resultId: 1 });
        });
        "listening";
    )js", [&] (juce::WebBrowserComponent::EvaluationResult r)
          {
              installed = r.getResult() != nullptr ? r.getResult()->toString() : "error: " + r.getError()->message;
          });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return installed.has_value(); }, 20000));
    ASSERT_EQ (*installed, "listening");

    const auto makePayload = [&] (bool withProtoKey)
    {
        auto* nested = new juce::DynamicObject();
        nested->setProperty ("quote'", "\\' \" \\u0041 </script>");

        if (withProtoKey)
        {
            auto* proto = new juce::DynamicObject();
            proto->setProperty ("polluted", true);
            nested->setProperty ("__proto__", proto);
        }

        auto* payload = new juce::DynamicObject();
        payload->setProperty ("text", text);
        payload->setProperty ("list", juce::Array<juce::var> { 1, 2.5, -3, true, juce::var(), "é\xe2\x80\xa9" });
        payload->setProperty ("nested", nested);
        return juce::var (payload);
    };

    for (const auto withProtoKey : { false, true })
    {
        SCOPED_TRACE (withProtoKey ? "with a __proto__ key" : "plain");
        const auto payload = makePayload (withProtoKey);
        const auto before = view.completions.size();

        view.emitEventIfBrowserIsVisible ("svTransportEvent", payload);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return view.completions.size() > before; }, 60000));

        const auto report = juce::JSON::parse (view.completions[before]);
        const auto received = juce::JSON::parse (report["json"].toString());

        EXPECT_TRUE (received["text"].toString() == text);
        EXPECT_EQ (juce::JSON::toString (received["list"], true), juce::JSON::toString (payload["list"], true));
        EXPECT_EQ (juce::JSON::toString (received["nested"], true), juce::JSON::toString (payload["nested"], true));
        EXPECT_EQ ((bool) report["ownProto"], withProtoKey);
        EXPECT_TRUE ((bool) report["prototypeKept"]);
        EXPECT_FALSE ((bool) report["polluted"]);
    }

    // Characters without a valid UTF-8 form, which is all GLib takes (the event was lost): a lone
    // UTF-16 surrogate reaches the page as the same code unit; a code point past U+10FFFF as
    // U+FFFD for each of its bytes, which the log reports.
    struct Row { juce::juce_wchar character; const char* expectedJson; const char* logLine; };
    const Row rows[] = {
        { 0xd800, "{\"text\":\"\xc3\x89t\xc3\xa9 \\ud800 \xf0\x9f\x8e\xb5\"}", nullptr },
        { 0x110000, "{\"text\":\"\xc3\x89t\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xf0\x9f\x8e\xb5\"}",
          "WebBrowserComponent: a text for the page held 4 bytes that are not UTF-8, each replaced by U+FFFD" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String::toHexString ((int) row.character));
        sorvane::test::LogCapture log;

        auto* payload = new juce::DynamicObject();
        payload->setProperty ("text", juce::String::fromUTF8 ("Été ") + juce::String::charToString (row.character)
                                         + juce::String::fromUTF8 (" 🎵"));
        const auto before = view.completions.size();

        view.emitEventIfBrowserIsVisible ("svTransportEvent", juce::var (payload));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return view.completions.size() > before; }, 20000))
            << "the event never reached the page";

        EXPECT_EQ (juce::JSON::parse (view.completions[before])["json"].toString(), juce::String::fromUTF8 (row.expectedJson));

        // The web-view process reports the replacement before it hands the text to the page.
        if (row.logLine != nullptr)
            EXPECT_EQ (log.count (row.logLine), 1) << log.lines.joinIntoString ("\n");
    }
}

// The framework's JSON writer and reader (patched to skip plain-ASCII runs eight bytes at a time,
// in blocks of 16 growing to 256) keep every character, whatever its place relative to a word or
// a block.
TEST (FrameworkJson, EveryCharacterSurvivesAtEveryPlaceInALongText)
{
    const juce::String specials[] = { "\"", "\\", "'", juce::String::charToString (1), "\x1f", "\x7f",
                                      juce::String::fromUTF8 ("é"), juce::String::fromUTF8 ("🎵"),
                                      juce::String::fromUTF8 ("\xe2\x80\xa8") };
    const juce::String base64 ("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3ODkrLw==");
    juce::String filler;

    while (filler.length() < 600)
        filler << base64;

    for (const auto& special : specials)
    {
        for (int at = 0; at < 530; ++at)
        {
            const auto text = filler.substring (0, at) + special + filler.substring (at, 600) + special;
            const auto json = juce::JSON::toString (text);

            ASSERT_TRUE (json.toStdString().find_first_of ("\x01\x1f") == std::string::npos) << at;
            ASSERT_TRUE (juce::JSON::fromString (json).toString() == text) << "at " << at << ": " << json;

            // Raw (unescaped) characters and single quotes in the reader's input.
            if (special != "\"" && special != "\\")
                ASSERT_TRUE (juce::JSON::parse ("[\"" + text + "\"]")[0].toString() == text) << "raw at " << at;

            if (special != "'" && special != "\\")
                ASSERT_TRUE (juce::JSON::parse ("['" + text + "']")[0].toString() == text) << "single-quoted at " << at;
        }
    }
}
