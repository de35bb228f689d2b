/*
 * Checks two pure functions: one turns a JSON report from the page into a single log line, the
 * other decides from an address whether the page is one of the app's own routes. Both are driven
 * by tables of input and expected result. JSON goes through a small parsing helper, so the
 * formatter receives the kind of value a real report would give. Separate tests cover the fallback
 * to raw JSON and the length limit.
 */
#include <gtest/gtest.h>

#include "editor/PageDiagnostics.h"

namespace
{
// Decodes as UTF-8 explicitly, because the tables hold non-ASCII text that a plain const char*
// conversion would not read correctly.
juce::var parse (const char* json) { return juce::JSON::parse (juce::String::fromUTF8 (json)); }

TEST (FormatScriptDiagnostic, Table)
{
    // The output order is fixed and does not follow the order of the keys. Empty strings are left
    // out, but the number 0 is kept, as in "line=0:0". Line and column share one entry that
    // appears if either has content, hence "line=:7". An address that is nothing but a query still
    // prints "url=", because the field was not empty before the cut. Separators are replaced one
    // for one, so four in a row give four blanks.
    const struct { const char* payload; const char* expected; } cases[] = {
        { R"({"type":"window-error","message":"boom","source":"app.js","line":12,"column":5,"stack":"","href":"https://a.test/vst","timestamp":"t"})",
          "window-error | boom | source=app.js | line=12:5 | href=https://a.test/vst" },
        { R"({"type":"window-error","message":"boom","source":"","line":0,"column":0,"stack":"","href":""})",
          "window-error | boom | line=0:0" },
        { R"({"method":"getBridgeHealth","ok":"true","status":"","message":"Native bridge skeleton is available.","url":"","type":"bridge-result","href":"https://a.test/vst"})",
          "bridge-result | Native bridge skeleton is available. | method=getBridgeHealth | ok=true | href=https://a.test/vst" },
        { R"({"type":"","message":"hello"})", "script diagnostic | hello" },
        { R"({"status":"error","url":"https://x/y","type":"t"})", "t | status=error | url=https://x/y" },
        { R"({"type":"t","line":"","column":"7"})", "t | line=:7" },
        { R"({"type":"t","stack":"a\nb"})", "t | stack=a b" },
        // The address a call reports loses its query and fragment (a sign-in's state); the page's
        // own address stays whole.
        { R"({"type":"bridge-result","method":"openExternalUrl","ok":"true","status":"opened","url":"https://sign-in.example/Été/音楽?state=s3cr3t&flag#🎵","href":"https://a.test/vst?x=1"})",
          "bridge-result | method=openExternalUrl | ok=true | status=opened | url=https://sign-in.example/Été/音楽 | href=https://a.test/vst?x=1" },
        { R"({"type":"t","url":"https://a.test/p#state=s3cr3t?x"})", "t | url=https://a.test/p" },
        { R"({"type":"t","url":"?state=s3cr3t"})", "t | url=" },
        // Every line separator, in text of any script, becomes a blank.
        { R"({"type":"window-error","message":"Échec – Take №1 音楽 🎵\u2028forged\u2029\u0085\u000b\f.","stack":"\u2028"})",
          "window-error | Échec – Take №1 音楽 🎵 forged    . | stack=" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.payload);
        EXPECT_EQ (sorvane::formatScriptDiagnostic (parse (c.payload)), juce::String::fromUTF8 (c.expected));
    }
}

TEST (FormatScriptDiagnostic, TypeAloneFallsBackToTheWholeJson)
{
    // Apart from the type, each field here is either empty or not one the formatter prints, so a
    // normal line would say nothing more than the type.
    const auto payload = parse (R"({"type":"native-import-drop-route","enabled":false,"pathname":"","href":"","timestamp":"2026-01-01T00:00:00.000Z"})");
    EXPECT_EQ (sorvane::formatScriptDiagnostic (payload),
               juce::JSON::toString (payload, true, 15));
    EXPECT_TRUE (sorvane::formatScriptDiagnostic (payload).contains ("timestamp"));

    // Not an object at all: still one line, starting from the JSON of what was sent.
    EXPECT_EQ (sorvane::formatScriptDiagnostic (juce::var ("x")), "\"x\"");
    EXPECT_EQ (sorvane::formatScriptDiagnostic ({}), "null");
}

TEST (FormatScriptDiagnostic, LongLinesAreCut)
{
    // The var made below takes shared ownership of this object, so it needs no delete.
    auto* object = new juce::DynamicObject();
    object->setProperty ("type", "window-error");
    object->setProperty ("message", "boom");
    // 200 copies of 18 characters make 3600, well beyond the limit, and their line breaks also
    // test the single-line rule.
    object->setProperty ("stack", juce::String::repeatedString ("at f (app.js:1:1)\n", 200));

    const auto line = sorvane::formatScriptDiagnostic (juce::var (object));
    // 1200 characters are kept and "..." is added, so the limit applies before the dots.
    EXPECT_EQ (line.length(), 1203);
    EXPECT_TRUE (line.startsWith ("window-error | boom | stack=at f (app.js:1:1) at f"));
    EXPECT_TRUE (line.endsWith ("..."));
    EXPECT_FALSE (line.containsAnyOf ("\r\n"));
}

TEST (IsHostedAppRoute, Table)
{
    // Only the whole paths /vst and /studio count, with or without a final slash; deeper or
    // prefixed paths do not. The scheme may be in any case but must be http or https, while the
    // path must match in case. Escapes are decoded before the comparison, so "/%76st" becomes
    // "/vst" and matches.
    const struct { const char* address; bool expected; } cases[] = {
        { "https://a.test/vst", true },
        { "https://a.test/vst?__sv_vst_start=1&x=2", true },
        { "https://a.test/vst#top", true },
        { "HTTPS://a.test/vst", true },
        { "  http://a.test/vst  ", true },
        { "https://a.test/studio/", true },
        { "https://a.test/studio", true },
        { "https://a.test/vst/", true },
        { "https://a.test/%76st", true },
        { "https://a.test/vst/x", false },
        { "https://a.test/Studio", false },
        { "https://a.test/VST", false },
        { "https://a.test", false },
        { "https://a.test/", false },
        { "ftp://a.test/vst", false },
        { "data:text/html;base64,PGh0bWw+", false },
        { "", false },
        { "https://a.test?next=/vst", true }, // no path: judged from the query's "/"
        { "https://a.test/vst+", false },     // "+" decodes to a blank
        { "https://a.test/a/vst", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        EXPECT_EQ (sorvane::isHostedAppRoute (c.address), c.expected);
    }
}
} // namespace
