/*
 * Checks the text helpers around the bridge and the editor: version and address constants, log
 * sanitising, HTML escaping, the audio extension list, and the offline page both as HTML and as a
 * data address. Most checks are tables run through one function; the file table works on real
 * files in a temporary folder it creates and removes. The page cases build the HTML and search it
 * for fragments, using escapeHtml and the default address where the page has to agree with them.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "bridge/SorvaneConstants.h"
#include "editor/LogText.h"
#include "editor/OfflinePage.h"

using namespace sorvane;
using sorvane::test::utf8;

TEST (Constants, Versions)
{
    // The tag is the version with "vst-v" in front; the two have to change together.
    EXPECT_EQ (getPluginVersion(), "1.1.12");
    EXPECT_EQ (getReleaseTag(), "vst-v1.1.12");
    EXPECT_EQ (getBridgeVersion(), "0.1.0");

    const auto url = getDefaultHostedAppUrl();
    EXPECT_TRUE (url.startsWith ("https://"));
    EXPECT_TRUE (url.endsWith ("/vst"));
    // The health reply appends "/manifest.json" to this address, which would land inside a query
    // or fragment if there were one.
    EXPECT_FALSE (url.containsAnyOf ("?#"));
}

TEST (SanitizeForLog, Table)
{
    const juce::String exactly1200 = juce::String::repeatedString ("a", 1200);
    // 1201 characters but 2402 bytes: the limit counts characters, so the cut must not fall inside
    // a two-byte sequence.
    const juce::String multiByte = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 1201);

    struct Row { juce::String input; juce::String expected; };
    // Each separator gives its own blank, so CR LF inside the text leaves two. Tabs and other
    // control characters stay. The fifth row's literal is split after \x85 because a hex escape
    // would take the following "d" as another digit.
    const Row rows[] = {
        { "  one\r\ntwo  ", "one  two" },
        { "\n\r edge \r\n", "edge" },
        { "a\nb\rc", "a b c" },
        { "tab\tkept\x01", "tab\tkept\x01" },
        // Every line separator, one blank each; at the ends they go with the trim.
        { utf8 (u8"a\vb\fc\xc2\x85" "d\u2028e\u2029f"), "a b c d e f" },
        { utf8 (u8"\u2028 Été – Take №1 音楽 🎵.wav \u2029\xc2\x85\r\n"), utf8 (u8"Été – Take №1 音楽 🎵.wav") },
        { utf8 (u8"音楽\u2028\u2028🎵"), utf8 (u8"音楽  🎵") },
        { "", "" },
        { "   \t ", "" },
        { exactly1200, exactly1200 },
        { exactly1200 + "b", exactly1200 + "..." },
        { multiByte, multiByte.substring (0, 1200) + "..." },
    };

    for (const auto& row : rows)
    {
        const auto result = sanitizeForLog (row.input);
        EXPECT_EQ (result, row.expected) << row.input.substring (0, 40);
        // A cut text has 1203 characters and is cut again on the second pass: the first 1200 stay
        // and the same three dots return, so the result does not change.
        EXPECT_EQ (sanitizeForLog (result), result) << "not idempotent: " << row.input.substring (0, 40);
    }

    EXPECT_EQ (sanitizeForLog (exactly1200 + "b").length(), 1203);
}

TEST (EscapeHtml, FiveCharactersAndExistingEntities)
{
    EXPECT_EQ (escapeHtml (juce::String::fromUTF8 ("a&b<c>d\"e'f g\xc3\xa9")), juce::String::fromUTF8 ("a&amp;b&lt;c&gt;d&quot;e&#39;f g\xc3\xa9"));
    // Existing entities are not recognised; their "&" is escaped like any other. That keeps the
    // output true to the input, which would otherwise be shown as a plain "&".
    EXPECT_EQ (escapeHtml ("&amp;"), "&amp;amp;");
    EXPECT_EQ (escapeHtml ("\x01\n"), "\x01\n");
}

TEST (SupportedAudio, ExtensionTable)
{
    // Blanks at the ends, letter case and one leading dot do not matter: " .Wav " counts as "wav".
    for (const auto* yes : { "wav", ".wav", "WAV", " .Wav ", "aif", "aiff", "flac", "mp3", "m4a", "aac", "ogg" })
        EXPECT_TRUE (isSupportedAudioExtension (yes)) << yes;

    // Only one dot is dropped, so "..wav" still has one, and the blank in ". wav" comes after the
    // dot, where it is not trimmed.
    for (const auto* no : { "", ".", "..wav", ". wav", "wave", "opus", "mid", "midi", "aifc", "w av" })
        EXPECT_FALSE (isSupportedAudioExtension (no)) << no;
}

TEST (SupportedAudio, FileTable)
{
    // TemporaryFile serves only to pick an unused name. Its destructor does not remove a folder
    // with content, hence the deleteRecursively at the end.
    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());

    folder.getChildFile ("a.FLAC").replaceWithText ("x");
    folder.getChildFile ("b.tar.mp3").replaceWithText ("x");
    folder.getChildFile ("noext").replaceWithText ("x");
    folder.getChildFile ("dir.wav").createDirectory();
    folder.getChildFile ("dotted.wav.d").createDirectory();
    folder.getChildFile ("dotted.wav.d").getChildFile ("inner").replaceWithText ("x");

    EXPECT_TRUE (isSupportedAudioFile (folder.getChildFile ("a.FLAC")));
    EXPECT_TRUE (isSupportedAudioFile (folder.getChildFile ("b.tar.mp3")));
    EXPECT_FALSE (isSupportedAudioFile (folder.getChildFile ("missing.wav")));
    EXPECT_FALSE (isSupportedAudioFile (folder.getChildFile ("dir.wav")));
    EXPECT_FALSE (isSupportedAudioFile (folder.getChildFile ("noext")));
    // The only dots are in the folder's name: the extension has to come from the file name and not
    // from the whole path.
    EXPECT_FALSE (isSupportedAudioFile (folder.getChildFile ("dotted.wav.d").getChildFile ("inner")));

    folder.deleteRecursively();
}

namespace
{
bool hasGoHome (const juce::String& html) { return html.contains (">Go Home</a>"); }
} // namespace

TEST (OfflinePage, GoHomePresence)
{
    struct Row { const char* target; bool goHome; };
    // The link is left out when the path is exactly "/vst" once query, fragment and trailing
    // slashes are ignored, so "/vst/?a=b#c" has none. Letter case counts, and "/a/vst" is a
    // different path.
    const Row rows[] = {
        { "https://host.example/vst", false },
        { "https://host.example/vst/", false },
        { "https://host.example/vst//", false },
        { "https://host.example/vst?__sv_vst_start=1700000000000", false },
        { "https://host.example/vst#frag", false },
        { "https://host.example/vst/?a=b#c", false },
        { "https://host.example/VST", true },
        { "https://host.example/studio", true },
        { "https://host.example/a/vst", true },
        { "https://host.example/", true },
        { "https://host.example", true },
    };

    for (const auto& row : rows)
        EXPECT_EQ (hasGoHome (buildOfflinePageHtml (row.target, "d", "https://home.example/")), row.goHome) << row.target;

    // Blank target and home fall back to the built-in address, which has no way home.
    const auto blank = buildOfflinePageHtml ("  ", "", " ");
    EXPECT_FALSE (hasGoHome (blank));
    EXPECT_TRUE (blank.contains ("href=\"" + escapeHtml (getDefaultHostedAppUrl()) + "\""));
    // Empty details leave out the whole paragraph, not just its text.
    EXPECT_FALSE (blank.contains ("class=\"details\""));
}

TEST (OfflinePage, EscapesEveryInsertedValue)
{
    const juce::String target = "https://evil.example/x?a=1&b=<script>\"'";
    const juce::String escaped = "https://evil.example/x?a=1&amp;b=&lt;script&gt;&quot;&#39;";
    const auto html = buildOfflinePageHtml (target, "  <b>boom</b> & \"q\"  ", "https://home.example/\"><x>");

    EXPECT_FALSE (html.contains ("<script>"));
    EXPECT_FALSE (html.contains ("<b>boom"));
    EXPECT_EQ (html.indexOf ("<a class=\"brand\" href=\"" + escaped + "\">"), html.indexOf ("<a class=\"brand\""));
    EXPECT_TRUE (html.contains ("<a class=\"button\" href=\"" + escaped + "\">Retry</a>"));
    EXPECT_TRUE (html.contains ("Target: " + escaped + "</p>"));
    EXPECT_TRUE (html.contains ("href=\"https://home.example/&quot;&gt;&lt;x&gt;\">Go Home</a>"));
    // Details are trimmed before they are inserted: the two blanks at either end of the input are
    // gone.
    EXPECT_TRUE (html.contains ("Details: &lt;b&gt;boom&lt;/b&gt; &amp; &quot;q&quot;</p>"));

    // Well formed enough for the framework's XML reader once the doctype is gone.
    auto xml = juce::parseXML (html.fromFirstOccurrenceOf ("\n", false, false).replace ("<meta charset=\"utf-8\">", "<meta charset=\"utf-8\"/>")
                                   .replace ("initial-scale=1\">", "initial-scale=1\"/>"));
    // The next check dereferences xml, so a failed parse has to end the case here.
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("html"));
}

TEST (OfflinePage, DataUrlRoundTripsUtf8)
{
    // The letters b and e after an escape are written as \x62 and \x65, since as plain letters
    // they would be read as further hex digits.
    const juce::String details = juce::CharPointer_UTF8 ("Fehler: Verbindung \xc3\xbc\x62\x65r Stra\xc3\x9f\x65 \xe2\x9c\x93");
    const auto html = buildOfflinePageHtml ("https://x.example/vst", details, "");
    const auto url = buildOfflinePageDataUrl ("https://x.example/vst", details, "");

    const juce::String prefix = "data:text/html;charset=UTF-8;base64,";
    ASSERT_TRUE (url.startsWith (prefix));
    const auto encoded = url.substring (prefix.length());
    EXPECT_FALSE (encoded.containsAnyOf ("\r\n"));

    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, encoded));
    const auto utf8 = html.toUTF8();
    // sizeInBytes counts the terminating null, which is not part of the encoded page. The pointer
    // refers to html's own storage, so html has to stay alive up to the comparison.
    ASSERT_EQ (decoded.getDataSize(), utf8.sizeInBytes() - 1);
    EXPECT_EQ (std::memcmp (decoded.getData(), utf8.getAddress(), decoded.getDataSize()), 0);
    EXPECT_TRUE (html.contains (details));
}

TEST (OfflinePage, FixedTextsAndNoScript)
{
    const auto html = buildOfflinePageHtml ("https://x.example/studio", "why", "https://x.example/vst");
    for (const auto* text : { "<!doctype html>", "<html lang=\"en\">", "<title>Sorvane needs internet</title>",
                              "<h1>Sorvane needs internet</h1>", "sor <strong>vane</strong>",
                              "This plugin uses the hosted Sorvane app, so it needs an internet connection to sign in, import audio, process files, and export results.",
                              "width=device-width, initial-scale=1", "aria-hidden=\"true\"" })
        EXPECT_TRUE (html.contains (text)) << text;

    // The page is meant for a machine without a connection, so it must not refer to scripts,
    // images or styles that would have to be loaded.
    EXPECT_FALSE (html.containsIgnoreCase ("<script"));
    EXPECT_FALSE (html.containsIgnoreCase ("src="));
    EXPECT_FALSE (html.containsIgnoreCase ("url("));
}
