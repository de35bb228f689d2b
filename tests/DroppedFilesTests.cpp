/*
 * Tests how a dropped audio file is staged, read in chunks and released. Staging is called
 * directly on the session and yields an id; that id then goes through handleBridgeCall to read
 * base64 chunks or to release the file. Replies are juce::var objects, checked field by field on
 * success and as complete JSON text on error. GoogleTest builds a new fixture for each test, so no
 * staged id or temporary folder carries over to another. The MIME type lookup and the stream
 * reader are also tested on their own, without a session.
 */
#include <gtest/gtest.h>

#include "bridge/BridgeDroppedFiles.h"
#include "bridge/NativeBridgeSession.h"
#include "TestSupport.h"

#include <sys/stat.h>

namespace
{
using sorvane::NativeBridgeSession;
using sorvane::test::utf8;

// The returned var holds the reference that keeps the new object alive. Properties keep the order
// they are listed in, which matters because several tests compare the resulting JSON as text.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto o = new juce::DynamicObject();

    for (const auto& [key, value] : properties)
        o->setProperty (key, value);

    return juce::var (o);
}

// Joins the names in the order they were set, so a test fixes both which keys a reply has and
// their order. A reply that is not an object gives an empty string and fails the comparison
// instead of crashing.
juce::String keysOf (const juce::var& reply)
{
    juce::StringArray keys;

    if (auto* o = reply.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());

    return keys.joinIntoString (",");
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Varied bytes
// also make a chunk taken from the wrong offset show up in a comparison.
juce::MemoryBlock patternBytes (size_t size, int seed = 7)
{
    juce::MemoryBlock bytes (size);
    juce::Random random (seed);

    for (size_t i = 0; i < size; ++i)
        static_cast<juce::uint8*> (bytes.getData())[i] = (juce::uint8) random.nextInt (256);

    return bytes;
}

juce::MemoryBlock decode (const juce::var& reply)
{
    juce::MemoryOutputStream out;
    // EXPECT rather than ASSERT, because the fatal macros return without a value and so do not
    // compile in a function that returns one. The same holds for the other helpers here that
    // return something.
    EXPECT_TRUE (juce::Base64::convertFromBase64 (out, reply["base64"].toString()));
    return out.getMemoryBlock();
}

class DroppedFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name and creates nothing, so the directory has to be
        // made next. The accented, Japanese and emoji characters put non-ASCII text into every
        // path the tests use.
        folder = juce::File::createTempFile (utf8 (u8"-dropped Été 音楽 🎵"));
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    // A refused file is reported with its full reply but does not stop the test; the id is then
    // whatever the reply held, an empty string if it had none.
    juce::String stage (const juce::File& file)
    {
        const auto reply = session.stageDroppedFile (file);
        EXPECT_TRUE ((bool) reply["ok"]) << juce::JSON::toString (reply, true);
        return reply["fileId"].toString();
    }

    // A void offset or size is left out of the payload altogether, which is how the tests reach
    // the defaults of the call.
    juce::var read (const juce::String& fileId, juce::var offset = {}, juce::var size = {})
    {
        auto payload = object ({ { "fileId", fileId } });

        if (! offset.isVoid()) payload.getDynamicObject()->setProperty ("offset", offset);
        if (! size.isVoid())   payload.getDynamicObject()->setProperty ("size", size);

        return session.handleBridgeCall ("readDroppedFileChunk", payload);
    }

    // Compares the whole reply, so an extra key, a missing key or another key order fails as well
    // as a wrong message.
    static void expectError (const juce::var& reply, const juce::String& method, const juce::String& message)
    {
        EXPECT_EQ (juce::JSON::toString (reply, true),
                   juce::JSON::toString (object ({ { "ok", false }, { "status", "error" },
                                                   { "method", method }, { "message", message } }), true));
    }

    juce::File folder;
    NativeBridgeSession session { juce::File(), "standalone" };
};

// The paths need not exist, since only the name is looked at. Case is ignored, and just the last
// extension of the last path component counts: "/a/b.wav.txt" and "/a.wav/b" both fall back, while
// "/a/.wav" is still a wav.
TEST (DroppedFileMimeType, MapsTheSupportedExtensionsAndFallsBackToAudioWildcard)
{
    const std::pair<const char*, const char*> cases[] {
        { "/a/Kick.WAV", "audio/wav" },  { "/a/b.wav", "audio/wav" },    { "/a/b.aif", "audio/aiff" },
        { "/a/b.AIFF", "audio/aiff" },   { "/a/b.flac", "audio/flac" },  { "/a/b.mp3", "audio/mpeg" },
        { "/a/b.m4a", "audio/mp4" },     { "/a/b.aac", "audio/aac" },    { "/a/b.Ogg", "audio/ogg" },
        { "/a/b.txt", "audio/*" },       { "/a/noextension", "audio/*" }, { "/a.wav/b", "audio/*" },
        { "/a/b.wav.txt", "audio/*" },   { "/a/.wav", "audio/wav" },
        { "/Été/Take №1 音楽 🎵.FLAC", "audio/flac" }, { "/音楽.wav/🎵", "audio/*" }, { "/a/Été.ógg", "audio/*" },
    };

    for (const auto& [path, type] : cases)
        EXPECT_EQ (sorvane::getMimeTypeForFile (juce::File (juce::String::fromUTF8 (path))), juce::String (type)) << path;
}

TEST_F (DroppedFiles, StagingDescribesTheFileWithoutTouchingIt)
{
    const auto file = write (utf8 (u8"Été – Kick №1 音楽 🎵.WAV"), patternBytes (1234));
    ASSERT_TRUE (file.setLastModificationTime (juce::Time (1700000000123))); // whole seconds on some systems
    // Read back from disk rather than reusing the number above: where times are cut to whole
    // seconds, 1700000000123 comes back as 1700000000000 and the test still holds.
    const auto modified = file.getLastModificationTime().toMilliseconds();

    const auto reply = session.stageDroppedFile (file);

    EXPECT_EQ (keysOf (reply), "ok,fileId,name,size,type,lastModified");
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_TRUE (reply["fileId"].toString().containsOnly ("0123456789abcdef"));
    EXPECT_EQ (reply["fileId"].toString().length(), 32);
    // With no dashes in the id, the version digit of a UUID is the thirteenth character, index 12.
    EXPECT_EQ (reply["fileId"].toString()[12], '4'); // version 4
    EXPECT_EQ (reply["name"].toString(), utf8 (u8"Été – Kick №1 音楽 🎵.WAV"));
    EXPECT_EQ ((juce::int64) reply["size"], 1234);
    EXPECT_EQ (reply["type"].toString(), "audio/wav");
    EXPECT_EQ ((juce::int64) reply["lastModified"], modified);
    // Guards the comparison above, which would also pass if both times were 0.
    EXPECT_GT (modified, 0);

    // Released and the session gone: the file is exactly as it was.
    session.handleBridgeCall ("releaseDroppedFile", object ({ { "fileId", reply["fileId"] } }));
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getSize(), 1234);
}

TEST_F (DroppedFiles, StagingRefusesFoldersMissingPathsAndOtherFiles)
{
    // The folder and the missing path both end in .wav, so a check of the extension alone would
    // let them through. The text file is the reverse case: it exists but has the wrong extension.
    auto audioFolder = folder.getChildFile (utf8 (u8"Dossier Été 🎵.wav"));
    ASSERT_TRUE (audioFolder.createDirectory());

    for (const auto& file : { audioFolder, folder.getChildFile (utf8 (u8"manquant – 音楽.wav")), write ("notes.txt", patternBytes (10)) })
        expectError (session.stageDroppedFile (file), "stageDroppedFile", "Dropped file is not a supported audio file.");
}

TEST_F (DroppedFiles, ReadsThreeChunksOfTheExampleFileAndReassemblesIt)
{
    const auto bytes = patternBytes (2500000);
    const auto id = stage (write (utf8 (u8"Été – Take №1 音楽 🎵.wav"), bytes));

    struct Expected { juce::int64 offset; int size; juce::int64 next; bool done; };
    // No size is passed, so each read takes the default of 1048576 bytes. Two full chunks reach
    // 2097152, and 2500000 - 2097152 leaves 402848 for the last one, the only one marked done.
    const Expected chunks[] { { 0, 1048576, 1048576, false },
                              { 1048576, 1048576, 2097152, false },
                              { 2097152, 402848, 2500000, true } };

    juce::MemoryOutputStream reassembled;

    for (const auto& c : chunks)
    {
        const auto reply = read (id, c.offset);
        EXPECT_EQ (keysOf (reply), "ok,fileId,offset,size,nextOffset,done,base64");
        EXPECT_TRUE ((bool) reply["ok"]);
        EXPECT_EQ (reply["fileId"].toString(), id);
        EXPECT_EQ ((juce::int64) reply["offset"], c.offset);
        EXPECT_EQ ((int) reply["size"], c.size);
        EXPECT_EQ ((juce::int64) reply["nextOffset"], c.next);
        EXPECT_EQ ((bool) reply["done"], c.done);
        // The text must be plain base64 on a single line: no line breaks, and not the URL variant
        // that uses - and _.
        EXPECT_FALSE (reply["base64"].toString().containsAnyOf ("\r\n-_"));
        reassembled << decode (reply);
    }

    // Catches gaps, overlaps and wrong bytes that the offsets and sizes alone would not show.
    EXPECT_TRUE (reassembled.getMemoryBlock() == bytes);
}

TEST_F (DroppedFiles, ChunkSizesAreClampedAndNumericStringsHonoured)
{
    // 100 bytes longer than one full chunk, so the upper limit on the size shows instead of being
    // hidden by the end of the file.
    const auto bytes = patternBytes (1048576 + 100);
    const auto id = stage (write (utf8 (u8"Grand 大きい №2 🎵.flac"), bytes));

    struct Case { juce::var offset, size; int expectedSize; juce::int64 expectedOffset; };
    // The requested size is held between 1 and 1048576, then cut to what is left in the file. That
    // second step is why offset 1048676, the exact file length, returns 0 bytes although 7 were
    // asked for.
    const Case cases[] {
        { {}, {}, 1048576, 0 },                               // defaults
        { 10, 0, 1, 10 },                                     // 0 reads one byte
        { 10, -5, 1, 10 },                                    // negative reads one byte
        { 0, (juce::int64) 1 << 40, 1048576, 0 },             // however large: one MiB
        { " 1048570", "+8", 8, 1048570 },                     // numeric strings, blank and sign
        { "1048676", "7", 0, 1048676 },                       // at the end
        { 1048000.9, 3.99, 3, 1048000 },                      // doubles cut toward zero
        { "x", "y", 1, 0 },                                   // no digits read as 0, size clamps to 1
    };

    for (const auto& c : cases)
    {
        const auto reply = read (id, c.offset, c.size);
        ASSERT_TRUE ((bool) reply["ok"]) << juce::JSON::toString (reply, true);
        EXPECT_EQ ((int) reply["size"], c.expectedSize) << juce::JSON::toString (c.offset) << " " << juce::JSON::toString (c.size);
        EXPECT_EQ ((juce::int64) reply["offset"], c.expectedOffset);

        const auto chunk = decode (reply);
        // Fatal, because the comparison below reads that many bytes from the source block.
        ASSERT_EQ ((int) chunk.getSize(), c.expectedSize);
        if (chunk.getSize() > 0) // an empty block has no data pointer to compare
            EXPECT_EQ (memcmp (chunk.getData(), static_cast<const char*> (bytes.getData()) + c.expectedOffset, chunk.getSize()), 0);
    }
}

TEST_F (DroppedFiles, OffsetAtTheEndOrOfAnEmptyFileIsAnEmptyLastChunk)
{
    const auto sized = stage (write ("a.wav", patternBytes (500)));
    const auto emptyFile = folder.getChildFile ("empty.mp3");
    // Made with create() because replaceWithData, used by write(), deletes the file when given
    // zero bytes.
    ASSERT_TRUE (emptyFile.create());
    const auto empty = stage (emptyFile);

    // An offset equal to the file size is valid and ends the reading: 500 of 500, and 0 of 0 for
    // the empty file. The next offset stays where it was.
    for (const auto& [id, offset] : { std::pair { sized, 500 }, std::pair { empty, 0 } })
    {
        const auto reply = read (id, offset);
        EXPECT_TRUE ((bool) reply["ok"]);
        EXPECT_EQ ((int) reply["size"], 0);
        EXPECT_EQ ((juce::int64) reply["nextOffset"], offset);
        EXPECT_TRUE ((bool) reply["done"]);
        EXPECT_EQ (reply["base64"].toString(), "");
    }
}

TEST_F (DroppedFiles, OffsetsOutsideTheFileAreRefused)
{
    const auto id = stage (write ("a.wav", patternBytes (500)));

    // Unlike the size, an offset is refused rather than clamped. For 500 bytes the valid range is
    // 0 to 500 inclusive, so 501 is the first one too high; the text "-1" is treated like the
    // number, and the huge value must not wrap round into the range.
    for (const juce::var offset : { juce::var (-1), juce::var (501), juce::var ("-1"), juce::var ((juce::int64) 1 << 62) })
        expectError (read (id, offset), "readDroppedFileChunk", "Dropped file chunk offset is outside the file.");
}

TEST_F (DroppedFiles, UnknownReleasedOrDeletedFilesAreNotStaged)
{
    const auto file = write ("a.wav", patternBytes (50));
    const auto released = stage (file);
    // This one is never released. Its file vanishes after staging, so the read has to look at the
    // disk again and not rely on the id being known.
    const auto deleted = stage (write ("b.wav", patternBytes (50)));

    EXPECT_EQ (juce::JSON::toString (session.handleBridgeCall ("releaseDroppedFile", object ({ { "fileId", released } }))),
               juce::JSON::toString (object ({ { "ok", true } })));
    ASSERT_TRUE (folder.getChildFile ("b.wav").deleteFile());

    // Each case gets the same message, so a caller cannot tell an unknown id from a released one
    // or a deleted file.
    for (const auto& id : { released, deleted, juce::String(), released.toUpperCase(), juce::String ("nope") })
        expectError (read (id), "readDroppedFileChunk", "Dropped file is not staged.");

    expectError (session.handleBridgeCall ("readDroppedFileChunk", {}), "readDroppedFileChunk", "Dropped file is not staged.");
    EXPECT_TRUE (file.existsAsFile()); // releasing never deletes

    // Releasing what is not there is fine too.
    for (const auto& payload : { object ({ { "fileId", "unknown" } }), object ({}), juce::var() })
        EXPECT_TRUE ((bool) session.handleBridgeCall ("releaseDroppedFile", payload)["ok"]);
}

TEST_F (DroppedFiles, TheSameFileStagedTwiceHasTwoIndependentIds)
{
    // An id belongs to one staging and not to the path, so releasing the first must leave the
    // second readable.
    const auto file = write ("a.ogg", patternBytes (10));
    const auto first = stage (file);
    const auto second = stage (file);
    ASSERT_NE (first, second);

    session.handleBridgeCall ("releaseDroppedFile", object ({ { "fileId", first } }));

    EXPECT_FALSE ((bool) read (first)["ok"]);
    EXPECT_EQ ((int) read (second)["size"], 10);
}

TEST_F (DroppedFiles, AFileThatGrowsIsReadUpToItsNewSize)
{
    const auto file = write ("growing.wav", patternBytes (100));
    const auto reply = session.stageDroppedFile (file);
    ASSERT_TRUE (file.appendData (patternBytes (50, 9).getData(), 50));

    // The end of the file is worked out at read time: 100 bytes when staged plus 50 appended give
    // one chunk of 150.
    const auto chunk = read (reply["fileId"].toString(), 0);
    EXPECT_EQ ((int) chunk["size"], 150);
    EXPECT_TRUE ((bool) chunk["done"]);
    EXPECT_EQ ((juce::int64) reply["size"], 100); // the staging reply keeps the size it had
}

TEST_F (DroppedFiles, AFifoNamedLikeAudioIsNotOpened)
{
    // Opening a FIFO would wait for a writer on the message thread.
    const auto fifo = folder.getChildFile ("pipe.wav");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Staging accepts the pipe, so the refusal has to come from the read. Nothing ever writes to
    // this pipe, so a blocking open would hang the test run.
    const auto id = stage (fifo);
    expectError (read (id), "readDroppedFileChunk", "Could not open the dropped file.");
}

// Streams that fail where a real disk rarely does.
struct FailingStream : juce::FileInputStream
{
    // The base class opens the real file, so opening succeeds and only the chosen later step
    // fails.
    FailingStream (const juce::File& f, bool seekFails, bool readFails)
        : juce::FileInputStream (f), failSeek (seekFails), failRead (readFails) {}

    bool setPosition (juce::int64 pos) override { return ! failSeek && juce::FileInputStream::setPosition (pos); }
    // Returns -1 without touching the base stream, which tells an error apart from the 0 of a
    // stream at its end.
    int read (void* dest, int n) override { return failRead ? -1 : juce::FileInputStream::read (dest, n); }

    bool failSeek, failRead;
};

TEST_F (DroppedFiles, StreamFailuresGiveTheirMessages)
{
    const auto file = write ("a.wav", patternBytes (64));
    juce::MemoryBlock bytes;

    // Constructing a stream on a missing file does not throw; the failure is kept in its status,
    // which the reader has to check first.
    juce::FileInputStream missing (folder.getChildFile ("gone.wav"));
    EXPECT_EQ (sorvane::readDroppedFileStream (missing, 0, 10, bytes), "Could not open the dropped file.");

    FailingStream seek (file, true, false);
    EXPECT_EQ (sorvane::readDroppedFileStream (seek, 5, 10, bytes), "Could not seek inside the dropped file.");

    FailingStream broken (file, false, true);
    EXPECT_EQ (sorvane::readDroppedFileStream (broken, 5, 10, bytes), "Could not read the dropped file.");
    // After a failed read the block must be empty, so no caller mistakes its contents for data.
    EXPECT_EQ (bytes.getSize(), 0u);

    // With both switches off the same class reads normally, which shows the failures above come
    // from the flags. Asking for 10 bytes at offset 60 of 64 gives 4, and such a short read is not
    // an error.
    FailingStream fine (file, false, false);
    EXPECT_EQ (sorvane::readDroppedFileStream (fine, 60, 10, bytes), "");
    EXPECT_EQ (bytes.getSize(), 4u);
}
} // namespace
