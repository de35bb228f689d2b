// Hostile dropped text of about a megabyte per shape, each case run in a forked child with a
// time limit: a crash (the XML reader's stack overflow) or a hang (a juce::File of a broken
// path, quadratic passes) fails its case instead of the test run. Speed targets live in
// bench/IntakeBench.cpp; the limit here only tells a hang from a slow machine.
#include <gtest/gtest.h>

#include "bridge/SorvaneConstants.h"
#include "editor/DroppedItemIntake.h"
#include "RepeatedText.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace juce
{
inline void PrintTo (const StringArray& a, std::ostream* os) { *os << "[" << a.joinIntoString (" | ") << "]"; }
} // namespace juce

namespace
{
constexpr size_t mib = 1024 * 1024;
constexpr unsigned childSeconds = 60; // sanitizer builds are many times slower

// Runs `check` in a forked child; returns a description of how the child ended.
std::string runBounded (const std::function<bool()>& check)
{
    std::fflush (nullptr);
    const auto pid = fork();

    if (pid == 0)
    {
        alarm (childSeconds); // SIGALRM ends a child that hangs
        _exit (check() ? 0 : 1);
    }

    if (pid < 0)
        return "fork failed";

    int status = 0;
    waitpid (pid, &status, 0);

    if (WIFEXITED (status))
        return WEXITSTATUS (status) == 0 ? "ok" : "wrong result";

    if (WIFSIGNALED (status))
        return WTERMSIG (status) == SIGALRM ? "hang (no end within the limit)" : "crash (signal " + std::to_string (WTERMSIG (status)) + ")";

    return "unknown end";
}

juce::String repeat (const juce::String& piece, int times, const juce::String& prefix = {}, const juce::String& suffix = {})
{
    juce::MemoryOutputStream out;
    out << prefix;

    for (int i = 0; i < times; ++i)
        out << piece;

    out << suffix;
    return out.toUTF8();
}

// Bytes (none zero) held in a string as they are, as the framework passes on unchecked text.
juce::String rawBytes (size_t bytes, unsigned seed)
{
    std::mt19937 random (seed);
    juce::String text;
    text.preallocateBytes (bytes + 1);
    auto* data = const_cast<char*> (text.toRawUTF8());

    for (size_t i = 0; i < bytes; ++i)
        data[i] = (char) (1 + random() % 255);

    data[bytes] = 0;
    return text;
}

class HostileDrops : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("hostile drops");
        ASSERT_TRUE (folder.createDirectory());
        audio = folder.getChildFile (juce::String::fromUTF8 ("Été – Take №1 音楽 🎵.wav"));
        ASSERT_TRUE (audio.replaceWithText ("RIFF"));
        path = audio.getFullPathName();
        address = "file://" + juce::URL::addEscapeChars (path, false).replace ("%2F", "/");
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder, audio;
    juce::String path, address;
};

TEST_F (HostileDrops, EachShapeOfAMegabyteEndsWithTheRightPaths)
{
    struct Case { const char* name; juce::String text; juce::StringArray expected; };
    const juce::StringArray found { path }, none;

    const Case cases[] {
        // Once a stack overflow: "<" with a blank still opens an element, "/>" in text closes none.
        { "\"< a>\" x 300000", repeat ("< a>", 300000), none },
        { "\"<a>/>\" x 300000", repeat ("<a>/>", 300000), none },
        { "\"/>\" in attribute values", repeat ("<a x=\"/>\">", 200000, {}, "\n" + path), found },
        { "blanks and \"/>\" mixed", repeatTo (mib, { "< a>", "<a>/>", "<a x=\"/>\">", "<b y='/>' >t/>" }), none },
        // An unknown entity's name is read as elements, one level each.
        { "elements in an entity name", repeat ("<a>", 300000, "<r>&", ";</r>\n" + address), found },
        { "deep nesting", repeat ("<a>", 350000, {}, " " + address), found },
        { "lines of existing paths", repeatTo (mib, { path + "\n", address + "\r\n", "\"" + path + "\"\n", "~/nowhere.wav\n" }), found },
        { "one long line", repeatTo (mib, { "file://x%41+", "file:///nowhere/a.wav ", "%e9//", "<>" }, {}, " " + address), found },
        { "flat XML", repeatTo (mib, { "<item path=\"" + path + "\"/>", "<i>t</i>", "<!-- c -->" }, "<list>", "</list>"), found },
        { "repeated DOCTYPEs", repeat ("<!DOCTYPE a>", 90000, {}, "<r>" + path + "</r>"), found },
        { "an open DOCTYPE", repeat ("<!DOCTYPE a <", 80000, {}, "\n" + path), found },
        { "a number entity running into the end", "<r>" + path + "</r><q>&#x", found },
        { "binary junk", rawBytes (mib, 7), none },
        { "binary junk around a path", rawBytes (mib / 2, 8) + "\n" + path + "\n" + rawBytes (mib / 2, 9), found },
        { "broken escapes", repeatTo (mib, { address.replace (".wav", "%e9//.wav") + "\n", "file:///caf%e9//a.wav\n", "%ff%fe%c3\n" }), none },
    };

    for (const auto& c : cases)
    {
        const auto outcome = runBounded ([&c] { return sorvane::extractDroppedFilePaths (c.text) == c.expected; });
        EXPECT_EQ (outcome, "ok") << c.name;
    }
}

TEST_F (HostileDrops, BrokenPathsFromTheFrameworkNeverBecomeFiles)
{
    // The framework's own decoding of a desktop drop's address list, as in its X11 drop code.
    const auto broken = juce::URL::removeEscapeChars (folder.getFullPathName() + "/caf%e9//x.wav");
    const juce::StringArray paths { broken, juce::URL::removeEscapeChars ("/%ff%fe//a.wav"), path };

    const auto outcome = runBounded ([&]
    {
        const auto described = sorvane::describeDroppedFiles (paths);

        return ! sorvane::isUsableDroppedPath (paths[0]) && ! sorvane::isUsableDroppedPath (paths[1])
            && sorvane::isUsableDroppedPath (paths[2])
            && ! (bool) described[0]["exists"] && ! (bool) described[1]["exists"] && (bool) described[2]["exists"]
            && sorvane::isStrictUtf8 (described[0]["path"].toString());
    });

    EXPECT_EQ (outcome, "ok");
}

TEST (StrictUtf8, OnlyWellFormedSequencesPass)
{
    struct Case { const char* bytes; bool strict; const char* decoded; };
    const Case cases[] {
        { "", true, "" },
        { "caf\xc3\xa9 \xf0\x9f\x8e\xb5", true, "caf\xc3\xa9 \xf0\x9f\x8e\xb5" },
        { "caf\xe9//x.wav", false, "caf\xef\xbf\xbd//x.wav" },       // Latin-1, as "%e9" decodes
        { "\xc0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd" },           // overlong zero
        { "\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // surrogate
        { "\xf4\x90\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // past U+10FFFF
        { "a\xf0\x9f\x8e", false, "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },  // cut short
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (sorvane::isStrictUtf8 (c.bytes, std::strlen (c.bytes)), c.strict) << c.bytes;
        EXPECT_EQ (sorvane::decodeUtf8WithReplacement (c.bytes, std::strlen (c.bytes)), juce::String::fromUTF8 (c.decoded)) << c.bytes;
    }

    // A string holding the framework's decoding of a broken escape is judged by its raw bytes.
    EXPECT_FALSE (sorvane::isStrictUtf8 (juce::URL::removeEscapeChars ("/a/caf%e9//x.wav")));
    EXPECT_EQ (sorvane::withValidUtf8 (juce::URL::removeEscapeChars ("/a/caf%e9//x.wav")),
               juce::String::fromUTF8 ("/a/caf\xef\xbf\xbd//x.wav"));
}

// Depth of the parsed tree below its root element, text nodes included.
int depthBelow (const juce::XmlElement& e)
{
    int deepest = 0;

    for (auto* child = e.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        deepest = juce::jmax (deepest, 1 + depthBelow (*child));

    return deepest;
}

TEST (XmlNesting, TheReplayedReaderNeverCountsLessThanTheReader)
{
    struct Case { juce::String text; int depth; };
    const Case cases[] {
        { "<a><b/><c x='/>'><d></d></c></a>", 3 },
        { "< a>< a></a></a>", 2 },
        { "<a>/></a>", 1 },
        { "<a x=\"</\"><b>t</b></a>", 2 },
        { "<a><!-- <b><b><b> --><![CDATA[<c><c>]]>t</a>", 1 },
        { "<a>&amp;<b>&#x3c;<c>&lt;</c></b></a>", 3 },
        { "<r>&<x><y>;</r>", 4 }, // the entity loop counts as a level of its own
        { "<?xml version=\"1.0\"?>\n<a>\n  <b>\n  </b>\n</a>", 2 },
        { "<a x=\"&foo\" y=\"<b>\";\"><c/></a>", 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (sorvane::measureXmlNesting (c.text, 256), c.depth) << c.text;

    EXPECT_EQ (sorvane::measureXmlNesting ("<a>&#x", 256), 257); // the reader would read past the end
    EXPECT_EQ (sorvane::measureXmlNesting ("<a> <?p?>text</a>", 256), 257); // the reader would never end
    EXPECT_EQ (sorvane::measureXmlNesting (repeat ("<a>", 300), 256), 257);

    // Random texts from the tokens that steer the reader: wherever it builds a tree, the replay
    // went at least as deep.
    const juce::StringArray tokens { "<a>", "</a>", "< a>", "/>", "<a/>", "<b x=\"", "\"", "'", ">", "<!--", "-->",
                                     "<![CDATA[", "]]>", "&", ";", "&#x4", "&#6", "<?p ", "?>", "t", " ", "<", "=",
                                     "&<c>", "</", "\n", "&amp;", "<d y='1'>" };
    std::mt19937 random (11);
    int parsed = 0, refused = 0;

    for (int i = 0; i < 20000; ++i)
    {
        juce::String text;

        for (int n = (int) (random() % 40); --n >= 0;)
            text << tokens[(int) (random() % (unsigned) tokens.size())];

        const auto measured = sorvane::measureXmlNesting (text, 256);

        if (measured > 256)
        {
            ++refused;
            continue;
        }

        if (auto xml = juce::parseXML (text))
        {
            ++parsed;
            ASSERT_GE (measured, depthBelow (*xml)) << text;
        }
    }

    EXPECT_GT (parsed, 1000);
    EXPECT_LT (refused, 20000 / 4); // only texts that end in "&#x4" or hold "<?p" in an element
}
} // namespace
