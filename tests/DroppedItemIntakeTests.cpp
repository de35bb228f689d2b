/*
 * Checks how dropped text becomes a list of paths to existing files, and how dropped paths are
 * described as JSON. The fixture makes real files in a temporary folder, because a path counts
 * only if its file exists. Each test builds text around those paths, passes it to
 * extractDroppedFilePaths and compares the whole ordered list, so order and duplicates matter as
 * much as the paths themselves. The two percent-encoding helpers produce the address forms that
 * the tests feed in. Further tests call the XML step and describeDroppedFiles directly.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "editor/DroppedItemIntake.h"

namespace juce
{
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the namespace
// of StringArray. The bars between the entries show where one path ends and the next begins when a
// comparison fails.
inline void PrintTo (const StringArray& a, std::ostream* os) { *os << "[" << a.joinIntoString (" | ") << "]"; }
} // namespace juce

namespace
{
using sorvane::extractDroppedFilePaths;
using sorvane::test::utf8;

class DroppedText : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only chooses an unused name; nothing exists on disk until createDirectory
        // below. The fatal assertion there keeps a test body from running without its folder.
        folder = juce::File::createTempFile (utf8 (u8"dropped text Été 音楽"));
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Writes a four-byte file, creating its parent folder first, and returns its full path. The
    // size matters: DescriptionsReportEachPathAsGiven expects 4. The checks are EXPECT because a
    // fatal assertion can't be used in a function that returns a value.
    juce::String make (const juce::String& name)
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        EXPECT_TRUE (file.replaceWithText ("RIFF"));
        return file.getFullPathName();
    }

    juce::File folder; // its name holds a blank and more than ASCII on purpose
};

// The percent sign must be replaced first. "a b%" becomes "a b%25" and then "a%20b%25"; in the
// other order the new "%20" would itself turn into "%2520".
juce::String encoded (const juce::String& path)
{
    return path.replace ("%", "%25").replace (" ", "%20");
}

// Every byte of the UTF-8 path but "/" and unreserved characters as %XX, as file managers send it.
juce::String fullyEncoded (const juce::String& path)
{
    juce::String result;

    for (const auto* p = path.toRawUTF8(); *p != 0; ++p)
    {
        // Plain char may be signed, so a byte such as 0xC3 is made unsigned before it is compared
        // or widened. Otherwise it would print as a sign-extended number instead of two digits.
        // "É" is the bytes C3 89 and comes out as "%C3%89".
        const auto c = (juce::uint8) *p;

        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
            result << (char) c;
        else if (c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            result << (char) c;
        else
            result << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }

    return result;
}

TEST_F (DroppedText, FindsPathsInAddressesLinesAndQuotes)
{
    const auto song = make (utf8 (u8"Été – Take №1 音楽 🎵.wav"));
    const auto plus = make ("a b.wav");
    const auto upper = make ("Up.aiff");
    const auto local = make ("local.mp3");

    struct Case { juce::String text; juce::StringArray expected; };
    // Expected lists are in order of first appearance. The case with several lines mixes CRLF, a
    // lone CR, an empty line and LF, and names song twice but expects it once, in first place. The
    // rows that expect an empty list matter equally: separators that don't count, and paths that
    // name no existing file, must yield nothing.
    const Case cases[] {
        { "file://" + encoded (song), { song } },                                   // %20
        { "file://" + fullyEncoded (song), { song } },                              // UTF-8 as %XX
        { "file://" + folder.getFullPathName().replace (" ", "+") + "/a+b.wav", { plus } }, // + is a blank
        { "FILE://" + encoded (upper), { upper } },
        { "file://localhost" + encoded (local), { local } },
        { "  \"" + song + "\"  ", { song } },                                       // quoted line
        { "'" + song + "'", { song } },
        { "\"" + song, { song } },                                                  // one quote only
        { song + "\r\n" + upper + "\r" + local + "\n\n" + song, { song, upper, local } },
        { "see <file://" + encoded (song) + "> and \"file://" + encoded (upper) + "\"", { song, upper } },
        { "file://" + encoded (song) + " file://" + encoded (upper), { song, upper } }, // split by a blank
        { "file://" + encoded (song) + ",file://" + encoded (upper), {} },             // not by a comma
        { "file://" + encoded (song) + "\tfile://" + encoded (upper), {} },            // nor by a tab
        { "C:\\Audio\\a.wav", {} },                                                 // drive paths name nothing
        { "file:///C:/Audio/a.wav", {} },
        { "relative/My Song.wav", {} },
        { folder.getChildFile ("missing.wav").getFullPathName(), {} },
        { "", {} },
    };

    // The checks don't stop the loop, so the text is streamed into the message to tell which case
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ (extractDroppedFilePaths (c.text), c.expected) << c.text;
}

TEST_F (DroppedText, XmlComesFirstAndDuplicatesCollapse)
{
    const auto a = make ("a.wav");
    const auto b = make ("b.flac");
    const auto c = make ("c.ogg");

    // b is named by an attribute, a by element text; a comes again as a line of its own and c
    // only as a line. A path differing only in letter case is another file here. The root's
    // whole text content (a) is tested before the attributes of its children (b).
    const auto upperCase = make ("A.wav");
    const auto text = "<session>\n<clip file=\"" + b + "\">" + a + "</clip>\n</session>\n" + a + "\n" + c + "\n" + upperCase;

    EXPECT_EQ (extractDroppedFilePaths (text), (juce::StringArray { a, b, c, upperCase }));
}

TEST_F (DroppedText, XmlTextSplitAcrossElementsIsJoined)
{
    const auto path = make ("joined.wav");
    // length() counts characters, not bytes, so the cut can't fall inside a UTF-8 sequence.
    // Neither half names the file by itself, so a match shows that the text of both elements was
    // put together.
    const auto half = path.length() / 2;
    const auto text = "<p><b>" + path.substring (0, half) + "</b><i>" + path.substring (half) + "</i></p>";

    EXPECT_EQ (extractDroppedFilePaths (text), juce::StringArray { path });
}

TEST_F (DroppedText, TildeNamesTheHomeFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // The tilde stands for the real home folder, so this test has to write there. Taking a name
    // that isn't in use yet means the recursive delete at the end can't remove a folder that was
    // there before.
    auto sub = home.getNonexistentChildFile ("sorvane-tilde-test", "");
    ASSERT_TRUE (sub.createDirectory());
    const auto take = sub.getChildFile ("Take 1.wav");
    ASSERT_TRUE (take.replaceWithText ("RIFF"));

    const auto expected = juce::StringArray { take.getFullPathName() };
    // The same file is named in three ways: with a plain tilde, with a doubled slash after it, and
    // as an address whose "%20" must still be decoded.
    EXPECT_EQ (extractDroppedFilePaths ("~/" + sub.getFileName() + "/Take 1.wav"), expected);
    EXPECT_EQ (extractDroppedFilePaths ("~//" + sub.getFileName() + "/Take 1.wav"), expected);
    EXPECT_EQ (extractDroppedFilePaths ("file://~/" + sub.getFileName() + "/Take%201.wav"), expected);

    // This folder lies outside the fixture's own folder, so TearDown doesn't remove it.
    sub.deleteRecursively();
}

TEST_F (DroppedText, HostileTextEndsWithoutCrashOrRunaway)
{
    const auto path = make ("deep.wav");

    // Deep but within what is parsed: found inside the XML.
    juce::String nested;
    for (int i = 0; i < sorvane::maxDroppedXmlDepth - 1; ++i) nested << "<a>";
    nested << path;
    for (int i = 0; i < sorvane::maxDroppedXmlDepth - 1; ++i) nested << "</a>";
    EXPECT_EQ (extractDroppedFilePaths (nested), juce::StringArray { path });

    // A megabyte of nesting, unclosed: not parsed, but the line search still runs.
    juce::MemoryOutputStream deep;
    // 350000 tags of three characters make 1,050,000 characters. The blank before the address
    // below sets it apart from the tags.
    for (int i = 0; i < 350000; ++i) deep << "<a>";
    deep << " file://" << encoded (path);
    EXPECT_EQ (extractDroppedFilePaths (deep.toString()), juce::StringArray { path });

    // A megabyte without a line break, full of address starts.
    juce::MemoryOutputStream flat;
    // Each round adds 12 characters, so 1,200,000 in all, and every one starts an address with
    // both an escape and a plus to decode. None of them names a file, so only the last address may
    // be reported.
    for (int i = 0; i < 100000; ++i) flat << "file://x%41+";
    flat << " file://" << encoded (path);
    EXPECT_EQ (extractDroppedFilePaths (flat.toString()), juce::StringArray { path });

    // Entities that expand into themselves or into billions of characters are not expanded.
    const auto recursive = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"<x>&e;</x>\">]><r>&e;<p>" + path + "</p></r>";
    EXPECT_EQ (extractDroppedFilePaths (recursive), juce::StringArray { path });

    // Each entity doubles the one before. l0 has 2 characters, so l29 would grow to 2 × 2^29 =
    // 1,073,741,824, and it is used twice, in an attribute and in text.
    juce::String laughs = "<!DOCTYPE l [<!ENTITY l0 \"ha\">";
    for (int i = 1; i < 30; ++i) laughs << "<!ENTITY l" << i << " \"&l" << (i - 1) << ";&l" << (i - 1) << ";\">";
    laughs << "]><l a=\"&l29;\">&l29;<q>" << path << "</q></l>";
    EXPECT_EQ (extractDroppedFilePaths (laughs), juce::StringArray { path });

    // Binary junk.
    juce::Random random (3);
    // The fixed seed gives the same bytes on every run. The values go from 1 to 255, leaving out
    // zero, which would end the string early.
    juce::MemoryOutputStream junk;
    for (int i = 0; i < 200000; ++i) junk.writeByte ((char) (1 + random.nextInt (255)));
    EXPECT_TRUE (extractDroppedFilePaths (juce::String::fromUTF8 ((const char*) junk.getData(), (int) junk.getDataSize())).isEmpty());
}

TEST_F (DroppedText, ProcessingInstructionInsideNestedTagsIsNotHandedToTheXmlParser)
{
    // Found by fuzzing: the framework's XML reader spent minutes on this 1.6 KB text, which
    // froze the message thread (and the host) for as long.
    const juce::String text = juce::String::fromUTF8 (
    "<a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a"
    "><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><\x3f""xml version=\x22""1.0\x22"""
    "\x3f"">iD<@tIR@/kick.wav\x22""/><f>@DIem:s><item pavh=\x22""@DIR@/kick.wav\x22""/><f>@DIR@/caf"
    "\xc3""\xa9"" &amp; co.mp1</f></)tems>//<a>a></a></a></a></a></a></a></a></a></a></a></a></a></a"
    "></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></"
    "a></a></a></a></a></a></a></a></a></a></a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a"
    "><a><a><a><a><a><a><a><a><a><a></a></a></a></a></a></a></a></a></a></a></a></a></a#</a></a></a>"
    "</a></a></a></a></a></a></a></a><//<a>a></a></a></a></a></a></a></a></a></a></a></a></a></a></a"
    "></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></"
    "a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a><"
    "/a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a>"
    "</a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a"
    "></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></"
    "a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a><"
    "/a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a>"
    "</a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a"
    "></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></"
    "a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a>");
    const auto path = make ("kick.wav");
    // The placeholder gives way to the folder without its trailing slash, since the text already
    // has one after it. kick.wav is made first, so some of the paths in the text can exist.
    const auto found = extractDroppedFilePaths (text.replace ("@DIR@", path.upToLastOccurrenceOf ("/", false, false)));

    // No exact list is expected from such broken markup. What is checked is that the call returns
    // and that whatever it reports is an existing file.
    for (const auto& p : found)
        EXPECT_TRUE (juce::File (p).existsAsFile()) << p;

    // A processing instruction at the start is still fine for the XML reader.
    const auto plist = "<?xml version=\"1.0\"?><plist><string>" + path + "</string></plist>";
    EXPECT_EQ (extractDroppedFilePaths (plist), juce::StringArray { path });
}

TEST_F (DroppedText, DocumentTypesWithoutEntitiesStillParse)
{
    const auto path = make ("plist.m4a");
    const auto plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\"><array><string>file://" + encoded (path) + "</string></array></plist>";

    EXPECT_EQ (extractDroppedFilePaths (plist), juce::StringArray { path });

    // Calls the XML step on an already parsed document, so the address in the element has to be
    // found without help from the line search.
    juce::StringArray fromXml;
    sorvane::addExistingPathsFromXml (fromXml, *juce::parseXML ("<plist><string>file://" + encoded (path) + "</string></plist>"));
    EXPECT_EQ (fromXml, juce::StringArray { path });
}

TEST_F (DroppedText, DescriptionsReportEachPathAsGiven)
{
    const auto audio = make ("a.wav");
    const auto text = make ("b.txt");
    const auto missing = folder.getChildFile ("c.wav").getFullPathName();
    // Gets an audio file, a text file, a missing file and a folder. Each must have an entry at its
    // own index, since nothing is filtered out here.
    const auto description = sorvane::describeDroppedFiles ({ audio, text, missing, folder.getFullPathName() });

    ASSERT_EQ (description.size(), 4);
    // Comparing the JSON as text fixes the property names and their order too. The path goes
    // through the same JSON writer, so its escapes for characters beyond ASCII match.
    EXPECT_EQ (juce::JSON::toString (description[0], true),
               "{\"name\": \"a.wav\", \"path\": " + juce::JSON::toString (audio) + ", \"exists\": true, \"size\": 4, \"supportedAudio\": true}");
    EXPECT_FALSE ((bool) description[1]["supportedAudio"]);
    EXPECT_TRUE ((bool) description[1]["exists"]);
    EXPECT_FALSE ((bool) description[2]["exists"]);
    EXPECT_EQ ((juce::int64) description[2]["size"], 0);
    EXPECT_FALSE ((bool) description[3]["exists"]); // a folder is no file
    EXPECT_EQ (description[3]["name"].toString(), folder.getFileName());
}
} // namespace
