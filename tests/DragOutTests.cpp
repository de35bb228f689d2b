/*
 * Drives drag-out through a bridge session on real files. A page announces a file with begin,
 * sends base64 chunks in index order with append, and finish turns the staging file into the final
 * one and returns a nativeFileId for beginDragOutArtifact; cancel drops a transfer instead. Each
 * fixture case gets its own temporary root holding the cache folder the session writes to. Write
 * failures are produced with a file-size limit on the process. The name and base64 cases call the
 * helper functions directly, without a session.
 */
#include <gtest/gtest.h>

#include "bridge/DragOutCache.h"
#include "bridge/NativeBridgeSession.h"
#include "bridge/PlatformLayer.h"
#include "TestSupport.h"

#include <csignal>
#include <sys/resource.h>

namespace
{
using sorvane::NativeBridgeSession;
using sorvane::test::utf8;

// The returned var takes a counted reference to the object, so the plain new needs no delete.
// Properties keep the order they are set in, which matters because replies are compared as JSON
// text.
juce::var payload (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto object = new juce::DynamicObject();

    for (const auto& [key, value] : properties)
        object->setProperty (key, value);

    return juce::var (object);
}

juce::String base64Of (const void* data, size_t size) { return juce::Base64::toBase64 (data, size); }
// Encodes the text's UTF-8 bytes without the terminating null.
juce::String base64Of (const juce::String& text)      { return juce::Base64::toBase64 (text); }

// A missing key reads as an empty string, so an error reply passed in here gives an empty id.
juce::String text (const juce::var& reply, const char* key) { return reply[key].toString(); }

// Compares the whole reply, so an extra key, a missing key or another key order fails as well as a
// wrong message.
void expectError (const juce::var& reply, const juce::String& method, const juce::String& message)
{
    EXPECT_EQ (juce::JSON::toString (reply, true),
               juce::JSON::toString (payload ({ { "ok", false }, { "status", "error" },
                                                { "method", method }, { "message", message } }), true));
}

// A session on a cache folder inside a fresh temporary folder ("VST Drag Out" like the real one).
class DragOutSession : public ::testing::Test
{
protected:
    // Runs before the fixture's members are destroyed, so the session may still hold staging files
    // open in the folder being deleted, which POSIX allows.
    void TearDown() override { root.deleteRecursively(); }

    juce::var begin (const juce::String& fileName, const juce::String& mimeType = "audio/wav", juce::var size = {})
    {
        auto request = payload ({ { "mimeType", mimeType }, { "filename", fileName } });

        // A void size leaves the key out of the request altogether, which lets finish accept any
        // byte count.
        if (! size.isVoid())
            request.getDynamicObject()->setProperty ("size", size);

        return session->beginCachedArtifactWrite (request);
    }

    juce::var append (const juce::String& transferId, juce::var chunkIndex, const juce::String& base64)
    {
        auto request = payload ({ { "transferId", transferId }, { "base64", base64 } });

        // Leaving the index out is a case of its own: such a chunk is accepted as the next one.
        if (! chunkIndex.isVoid())
            request.getDynamicObject()->setProperty ("chunkIndex", chunkIndex);

        return session->appendCachedArtifactChunk (request);
    }

    juce::var finish (const juce::String& transferId) { return session->finishCachedArtifactWrite (payload ({ { "transferId", transferId } })); }
    juce::var cancel (const juce::String& transferId) { return session->cancelCachedArtifactWrite (payload ({ { "transferId", transferId } })); }

    // begin + one chunk per element + finish; returns the finish reply.
    juce::var writeArtifact (const juce::String& fileName, juce::StringArray chunks, const juce::String& mimeType = "audio/wav")
    {
        const auto id = text (begin (fileName, mimeType), "transferId");

        // Indices have to start at 0 and rise by one. Each element is encoded separately, so
        // padding can occur at the end of any chunk and not just the last.
        for (int i = 0; i < chunks.size(); ++i)
            EXPECT_TRUE ((bool) append (id, i, base64Of (chunks[i]))["ok"]);

        return finish (id);
    }

    // Folders are listed too, so a stray directory also fails the checks for an empty cache.
    juce::Array<juce::File> filesInCache() const
    {
        return cache.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no);
    }

    // Everything below the temporary root must lie directly in the cache folder.
    void expectNothingOutsideCache() const
    {
        for (const auto& f : root.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
            EXPECT_TRUE (f == cache || f == cache.getParentDirectory() || f.getParentDirectory() == cache) << f.getFullPathName();
    }

    // A random name: ctest runs the cases of this fixture in parallel processes.
    juce::File root { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (utf8 (u8"sorvane-dragout-test-Été 音楽-") + juce::Uuid().toString()) };
    // Members are initialised in the order they are declared: cache is built from root and session
    // from cache, so these three lines must not be reordered.
    juce::File cache { root.getChildFile ("Sorvane").getChildFile ("VST Drag Out") };
    std::unique_ptr<NativeBridgeSession> session = std::make_unique<NativeBridgeSession> (cache, "standalone");
};

TEST (DragOutNames, ExtensionForMimeType)
{
    // A row matches when the trimmed, lower-cased type contains its text: "  AUDIO/FLAC  " gives
    // .flac. Types without a match, the empty one included, give .wav, and "audio/aif" is among
    // them although "audio/x-aiff" gives .aiff.
    const std::pair<const char*, const char*> rows[] = {
        { "audio/midi", ".mid" }, { "audio/x-mid", ".mid" }, { "audio/wav", ".wav" }, { "audio/x-wav", ".wav" },
        { "audio/vnd.wave", ".wav" }, { "audio/flac", ".flac" }, { "audio/x-aiff", ".aiff" }, { "audio/x-aifc", ".aiff" },
        { "audio/aac", ".aac" }, { "audio/m4a", ".m4a" }, { "audio/mp4", ".m4a" }, { "audio/ogg", ".ogg" },
        { "audio/opus", ".ogg" }, { "audio/mpeg", ".mp3" }, { "audio/mp3", ".mp3" }, { "  AUDIO/FLAC  ", ".flac" },
        { "audio/aif", ".wav" }, { "audio/webm", ".wav" }, { "", ".wav" }, { "wave", ".wav" },
        // The first matching row decides: "mid" comes before "mp3"/"mpeg".
        { "audio/mpeg-midi", ".mid" },
    };

    for (const auto& [mime, extension] : rows)
        EXPECT_EQ (sorvane::getExtensionForMimeType (mime), extension) << mime;
}

TEST (DragOutNames, Base64ChunkDecoder)
{
    struct Row { const char* text; bool valid; const char* bytes; };
    // Each group of four is decoded by itself, so padding may occur in the middle: "QQ==QUI=" is
    // "A" followed by "AB". After "=" in third place the fourth character is not decoded, yet it
    // still has to be a base64 character, which is why "QQ=A" passes and "QQ=\x01" does not.
    // Blanks, line breaks, the URL alphabet's "-" and "_", and incomplete groups are refused.
    const Row rows[] = {
        { "QUJD", true, "ABC" }, { "QUI=", true, "AB" }, { "QQ==", true, "A" }, { "QQ==QUI=", true, "AAB" },
        { "QQ=A", true, "A" }, { "", true, "" },
        { "QQ", false, "" }, { "Q===", false, "" }, { "=QQQ", false, "" }, { "QU JD", false, "" },
        { "QUJD\n", false, "" }, { "QUJD\r\nQUJD", false, "" }, { "QU-D", false, "" }, { "QU_D", false, "" },
        { "QUJ\xc3\xa9", false, "" }, { "QUJDQ", false, "" }, { "QQ=\x01", false, "" },
    };

    for (const auto& row : rows)
    {
        juce::MemoryBlock decoded;
        EXPECT_EQ (sorvane::decodeBase64Chunk (row.text, strlen (row.text), decoded), row.valid) << row.text;

        if (row.valid)
            EXPECT_EQ (decoded.toString(), juce::String (row.bytes)) << row.text;
    }

    // Every byte value round-trips through the framework's encoder.
    juce::MemoryBlock all;
    // Appends the low byte of i (on a little-endian machine), so the values 0 to 255 run three
    // times. As 256 is not a multiple of three, each value lands once in each of the three
    // positions of a group.
    for (int i = 0; i < 256 * 3; ++i)
        all.append (&i, 1);

    juce::MemoryBlock decoded;
    ASSERT_TRUE (sorvane::decodeBase64Chunk (juce::Base64::toBase64 (all.getData(), all.getSize()), decoded));
    EXPECT_EQ (decoded, all);
}

TEST (DragOutNames, Base64ChunkEncoderWritesTheFrameworksText)
{
    // Every length up to a few groups (each padding case) and every byte value, then a megabyte.
    juce::MemoryBlock bytes;
    // Two bytes more than three full runs, so that the lengths 769 and 770 below can be read. 768
    // is a multiple of three: 768 bytes need no padding, 767 need one "=" and 766 need two.
    for (int i = 0; i < 256 * 3 + 2; ++i)
        bytes.append (&i, 1);

    for (size_t length : { 0, 1, 2, 3, 4, 5, 6, 7, 255, 766, 767, 768, 769, 770 })
        EXPECT_EQ (sorvane::encodeBase64Chunk (bytes.getData(), length),
                   juce::Base64::toBase64 (bytes.getData(), length)) << length;

    juce::MemoryBlock big (1048576 + 1);
    // The fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
    juce::Random (7).fillBitsRandomly (big.getData(), big.getSize());
    const auto text = sorvane::encodeBase64Chunk (big.getData(), big.getSize());
    EXPECT_EQ (text, juce::Base64::toBase64 (big.getData(), big.getSize()));

    juce::MemoryBlock decoded;
    ASSERT_TRUE (sorvane::decodeBase64Chunk (text, decoded));
    EXPECT_EQ (decoded, big);
}

TEST (DragOutNames, ExternalDragItemIsAPercentEncodedFileAddressOnLinux)
{
    // The name mixes characters that must be escaped with some that must not. A bare "#" would
    // start a fragment and a bare "%" an escape, while "~", "_" and "." stay; é becomes its two
    // UTF-8 bytes, %C3%A9.
    const auto file = juce::File (juce::String (juce::CharPointer_UTF8 ("/tmp/VST Drag Out/a#b%c+d \xc3\xa9~_.wav")));
   #if JUCE_LINUX || JUCE_BSD
    EXPECT_EQ (sorvane::platform::makeExternalDragItem (file),
               "file:///tmp/VST%20Drag%20Out/a%23b%25c%2Bd%20%C3%A9~_.wav");
    // The framework's decoder turns a plain "+" into a blank, so this round trip works only
    // because "+" was written as %2B.
    EXPECT_EQ (juce::URL::removeEscapeChars (sorvane::platform::makeExternalDragItem (file).fromFirstOccurrenceOf ("file://", false, false)),
               file.getFullPathName());
   #else
    EXPECT_EQ (sorvane::platform::makeExternalDragItem (file), file.getFullPathName());
   #endif
}

TEST_F (DragOutSession, FileNamesChosenAtBegin)
{
    const juce::String longName = juce::String::repeatedString ("x", 180) + ".wav";
    // Only the part after the last slash or backslash is kept, and characters not allowed in file
    // names become "_". An extension that does not suit is replaced ("song.opus" as audio/ogg
    // gives "song.ogg") and a missing one added. When nothing usable is left, the name is
    // "sorvane-audio.wav" whatever the type. Windows device names get a leading "_" on every
    // platform: "com1" gives "_com1.wav", while "console.wav" stays.
    const std::tuple<juce::String, juce::String, juce::String> rows[] = {
        { "D:\\Audio\\Take 3.WAV", "audio/wav", "Take 3.WAV" },
        { utf8 (u8"D:\\Musique\\Été – Take №1 音楽 🎵.WAV"), "audio/wav", utf8 (u8"Été – Take №1 音楽 🎵.WAV") },
        { utf8 (u8"/home/zoë/音楽/Mix «final» 🎵"), "audio/flac", utf8 (u8"Mix «final» 🎵.flac") },
        { "mix", "audio/mpeg", "mix.mp3" },
        { "song.opus", "audio/ogg", "song.ogg" },
        { "clip.webm", "audio/webm", "clip.wav" },
        { "beat.midi", "audio/midi", "beat.midi" },
        { "loop.txt", "audio/aif", "loop.wav" },
        { "", "audio/wav", "sorvane-audio.wav" },
        { "   \t ", "audio/wav", "sorvane-audio.wav" },
        { "folder/", "audio/flac", "sorvane-audio.wav" },
        { "folder\\", "audio/flac", "sorvane-audio.wav" },
        { ".", "audio/flac", "sorvane-audio.wav" },
        { "..", "audio/flac", "sorvane-audio.wav" },
        { "x:y*z?.flac", "audio/flac", "x_y_z_.flac" },
        { "two\twords", "audio/wav", "two_words.wav" },
        { "???", "", "___.wav" },
        { ".hidden", "audio/flac", ".hidden.flac" },
        { "song.wav.", "", "song.wav.wav" },
        { juce::CharPointer_UTF8 ("\xc3\x9cn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9 \xe2\x99\xab.flac"), "", juce::CharPointer_UTF8 ("\xc3\x9cn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9 \xe2\x99\xab.flac") },
        // Hostile names stay one file in the cache folder.
        { "../../../etc/passwd", "audio/wav", "passwd.wav" },
        { "..\\..\\evil.wav", "", "evil.wav" },
        { "a\x01" "b\x1f" "c<>|\".wav", "", "a_b_c____.wav" },
        { "~", "audio/wav", "~.wav" },
        { "~root", "audio/wav", "~root.wav" },
        { "CON.wav", "", "_CON.wav" },
        { "nul .mp3", "", "_nul .mp3" },
        { "com1", "audio/wav", "_com1.wav" },
        { "console.wav", "", "console.wav" },
        { longName, "", longName },
    };

    for (const auto& [fileName, mimeType, expected] : rows)
    {
        const auto reply = begin (fileName, mimeType);
        EXPECT_TRUE ((bool) reply["ok"]) << fileName;
        EXPECT_EQ (text (reply, "fileName"), expected) << fileName;
        EXPECT_EQ (text (reply, "transferId").length(), 32);

        // Finishing without a chunk works because no size was announced; the result is an empty
        // file.
        const auto finished = finish (text (reply, "transferId"));
        EXPECT_EQ (juce::File (text (finished, "path")).getParentDirectory(), cache) << fileName;
        EXPECT_EQ (text (finished, "fileName"), expected);
        // Several rows lead to the same name. If the file stayed, the second "sorvane-audio.wav"
        // would come back as "sorvane-audio 1.wav".
        juce::File (text (finished, "path")).deleteFile();
    }

    expectNothingOutsideCache();
    // On POSIX, the framework's File reads a leading "~" as a home folder and not as a plain child
    // name, so such a file could land elsewhere. expectNothingOutsideCache only looks below root,
    // hence this separate look at the working folder.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("~.wav").exists());
}

// The second name has 244 characters and would fit the usual limit of 255 bytes, but the staging
// name adds 1 + 32 + 5 and reaches 282. The error therefore comes from begin, before any data is
// sent.
TEST_F (DragOutSession, NameTooLongForTheFileSystemIsAClearError)
{
    // 10,000 characters: the staging file cannot be opened.
    expectError (begin (juce::String::repeatedString ("n", 10000), "audio/wav"),
                 "beginCachedArtifactWrite", "Could not create a native staging file.");

    // A name that fits while its staging name (plus "." + id + ".part") does not.
    expectError (begin (juce::String::repeatedString ("n", 240) + ".wav"),
                 "beginCachedArtifactWrite", "Could not create a native staging file.");

    EXPECT_TRUE (filesInCache().isEmpty());
    // A failed begin registers nothing. Its reply has no transferId, which a page would read as an
    // empty id, and that id must be unknown as well.
    expectError (append ("", 0, "QUJD"), "appendCachedArtifactChunk", "Unknown native drag-out transfer.");
}

TEST_F (DragOutSession, CacheFolderIsCreatedByBeginOnlyAndItsFailureIsReported)
{
    EXPECT_FALSE (root.exists()); // the session's constructor creates nothing
    const auto first = begin ("a.wav");
    EXPECT_TRUE (cache.isDirectory());
    cancel (text (first, "transferId"));

    // Removed folders come back with the next begin.
    root.deleteRecursively();
    EXPECT_TRUE ((bool) begin ("b.wav")["ok"]);
    EXPECT_TRUE (cache.isDirectory());

    // A file where the folder should be.
    session.reset();
    root.deleteRecursively();
    ASSERT_TRUE (cache.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (cache.replaceWithText ("not a folder"));
    // The constructor does not touch the disk, so it does not notice the file in the folder's
    // place; the error appears with the first begin.
    session = std::make_unique<NativeBridgeSession> (cache, "standalone");

    const auto reply = begin ("c.wav");
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (text (reply, "method"), "beginCachedArtifactWrite");
    EXPECT_TRUE (text (reply, "message").startsWith ("Could not create the native drag-out cache directory: "));
    // The system's own reason follows the fixed text. Its wording differs between systems, so the
    // check only asks that there is one.
    EXPECT_GT (text (reply, "message").length(), juce::String ("Could not create the native drag-out cache directory: ").length());
    EXPECT_EQ (cache.loadFileAsString(), "not a folder");
}

TEST_F (DragOutSession, WholeTransferStagingFileAndReplies)
{
    const auto started = begin (utf8 (u8"Été – Mix №1 音楽 🎵.wav"), "audio/wav", 6);
    const auto id = text (started, "transferId");
    EXPECT_EQ (juce::JSON::toString (started, true),
               juce::JSON::toString (payload ({ { "ok", true }, { "transferId", id }, { "fileName", utf8 (u8"Été – Mix №1 音楽 🎵.wav") } }), true));

    // The id in the staging name keeps two open transfers of the same file name apart.
    const auto staging = cache.getChildFile (utf8 (u8"Été – Mix №1 音楽 🎵.wav") + "." + id + ".part");
    EXPECT_TRUE (staging.existsAsFile());
    EXPECT_FALSE (cache.getChildFile (utf8 (u8"Été – Mix №1 音楽 🎵.wav")).exists());

    EXPECT_EQ (juce::JSON::toString (append (id, 0, "QUJD"), true),
               juce::JSON::toString (payload ({ { "ok", true }, { "writtenBytes", 3 } }), true));
    EXPECT_EQ ((int) append (id, {}, "")["writtenBytes"], 3); // empty chunk, no index: accepted
    // The index is 2 and not 1 because the empty chunk before it counted as chunk 1, though it
    // named no index and added no bytes.
    EXPECT_EQ ((int) append (id, "2", "REVG")["writtenBytes"], 6); // index as numeric text

    const auto finished = finish (id);
    const auto nativeFileId = text (finished, "nativeFileId");
    const auto target = cache.getChildFile (utf8 (u8"Été – Mix №1 音楽 🎵.wav"));
    EXPECT_EQ (juce::JSON::toString (finished, true),
               juce::JSON::toString (payload ({ { "ok", true }, { "nativeFileId", nativeFileId },
                                                { "path", target.getFullPathName() }, { "fileName", utf8 (u8"Été – Mix №1 音楽 🎵.wav") },
                                                { "size", 6 } }), true));
    EXPECT_EQ (nativeFileId.length(), 32);
    EXPECT_NE (nativeFileId, id);
    EXPECT_EQ (target.loadFileAsString(), "ABCDEF");
    EXPECT_FALSE (staging.exists());
    // One entry in total: the staging file became the target and no copy of it is left.
    EXPECT_EQ (filesInCache().size(), 1);

    // The id is gone: append, finish and cancel after finish.
    expectError (append (id, 3, "QUJD"), "appendCachedArtifactChunk", "Unknown native drag-out transfer.");
    expectError (finish (id), "finishCachedArtifactWrite", "Unknown native drag-out transfer.");
    // Unlike append and finish, cancel answers ok for an id that is gone, and it must not touch
    // the finished file.
    EXPECT_EQ (juce::JSON::toString (cancel (id), true), juce::JSON::toString (payload ({ { "ok", true } }), true));
    EXPECT_EQ (target.loadFileAsString(), "ABCDEF");
}

TEST_F (DragOutSession, ChunkOrderAndInvalidChunksLeaveTheTransferUnchanged)
{
    const auto id = text (begin ("order.wav"), "transferId");

    // None of the four refusals moves the counter: index 0 is still the expected one afterwards,
    // and the first accepted chunk reports 3 bytes.
    expectError (append (id, 1, "QUJD"), "appendCachedArtifactChunk", "Native drag-out chunks arrived out of order.");
    expectError (append (id, 0, "QU JD"), "appendCachedArtifactChunk", "Native drag-out chunk was not valid base64.");
    expectError (append (id, 0, "QUJD\n"), "appendCachedArtifactChunk", "Native drag-out chunk was not valid base64.");
    expectError (append (id, 0, "QUJDQ-=="), "appendCachedArtifactChunk", "Native drag-out chunk was not valid base64.");
    EXPECT_EQ ((int) append (id, 0, "QUJD")["writtenBytes"], 3);
    // The index is compared in its low 32 bits.
    EXPECT_EQ ((int) append (id, (juce::int64) 0x100000001LL, "QQ==QUI=")["writtenBytes"], 6);
    // 0x100000001 has 1 in its low 32 bits and was taken as chunk 1, so 2 is expected now and a
    // repeated 1 is refused.
    expectError (append (id, 1, "QUJD"), "appendCachedArtifactChunk", "Native drag-out chunks arrived out of order.");

    const auto finished = finish (id);
    EXPECT_EQ ((int) finished["size"], 6);
    EXPECT_EQ (juce::File (text (finished, "path")).loadFileAsString(), "ABCAAB");
}

// The announced size is compared with the received bytes at finish. It may come as text: "3"
// matches the three bytes of "QUJD". A negative size such as -5 counts as none.
TEST_F (DragOutSession, ByteCountRules)
{
    // Announced 10, received 9: refused, staging file deleted, id unknown afterwards.
    const auto short_ = text (begin ("short.wav", "audio/wav", 10), "transferId");
    append (short_, 0, base64Of ("123456789"));
    expectError (finish (short_), "finishCachedArtifactWrite", "Native drag-out transfer ended with an unexpected byte count.");
    expectError (finish (short_), "finishCachedArtifactWrite", "Unknown native drag-out transfer.");
    EXPECT_TRUE (filesInCache().isEmpty());

    // Size as numeric text is honoured too.
    const auto textual = text (begin ("textual.wav", "audio/wav", "3"), "transferId");
    append (textual, 0, "QUJD");
    EXPECT_TRUE ((bool) finish (textual)["ok"]);

    // Missing or negative size: any count, none included, passes.
    for (auto size : { juce::var(), juce::var (-5) })
    {
        const auto id = text (begin ("empty.wav", "audio/wav", size), "transferId");
        const auto finished = finish (id);
        EXPECT_TRUE ((bool) finished["ok"]);
        EXPECT_EQ ((int) finished["size"], 0);
        EXPECT_TRUE (juce::File (text (finished, "path")).existsAsFile());
        EXPECT_EQ (juce::File (text (finished, "path")).getSize(), 0);
    }

    // Announced 0 and received 0 passes as well.
    EXPECT_TRUE ((bool) finish (text (begin ("zero.wav", "audio/wav", 0), "transferId"))["ok"]);
}

TEST_F (DragOutSession, UniqueNamesNumberedThenRandom)
{
    ASSERT_TRUE (cache.createDirectory().wasOk());
    cache.getChildFile ("Take 3.WAV").replaceWithText ("old");
    cache.getChildFile ("Take 3 1.WAV").createDirectory(); // a folder counts as taken

    // "Take 3.WAV" is taken by a file and "Take 3 1.WAV" by a folder, so 2 is the first free
    // number. It goes before the extension, whose letter case is kept.
    EXPECT_EQ (text (writeArtifact ("Take 3.WAV", { "new" }), "fileName"), "Take 3 2.WAV");
    EXPECT_EQ (text (writeArtifact ("Take 3.WAV", { "new" }), "fileName"), "Take 3 3.WAV");
    EXPECT_EQ (cache.getChildFile ("Take 3.WAV").loadFileAsString(), "old");

    // All numbers taken: a random id instead.
    for (int n = 1; n <= 9999; ++n)
        cache.getChildFile ("loop " + juce::String (n) + ".wav").create();
    // The plain name has to be taken too, otherwise it would be chosen before any number is tried.
    cache.getChildFile ("loop.wav").create();

    const auto unique = sorvane::makeUniqueChildFile (cache, "loop.wav");
    EXPECT_EQ (unique.getParentDirectory(), cache);
    EXPECT_TRUE (unique.getFileName().matchesWildcard ("loop *.wav", false));
    const auto id = unique.getFileName().fromFirstOccurrenceOf ("loop ", false, false).upToLastOccurrenceOf (".wav", false, false);
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
    // The function only picks a name and creates nothing, so the name is free just as long as
    // nobody else takes it before the caller does.
    EXPECT_FALSE (unique.exists());
}

TEST_F (DragOutSession, TwoTransfersOfOneNameFinishInTurn)
{
    const auto first = begin (utf8 (u8"Été – Mix №1 音楽 🎵.wav"));
    const auto second = begin (utf8 (u8"Été – Mix №1 音楽 🎵.wav"));
    EXPECT_EQ (text (first, "fileName"), utf8 (u8"Été – Mix №1 音楽 🎵.wav"));
    EXPECT_EQ (text (second, "fileName"), utf8 (u8"Été – Mix №1 音楽 🎵.wav"));

    append (text (second, "transferId"), 0, base64Of ("second"));
    append (text (first, "transferId"), 0, base64Of ("first"));

    // The unique name is settled at finish, not at begin. Both begins therefore report the plain
    // name, the transfer finished first gets it, and the other one becomes " 1". Only the fileName
    // in the finish reply is the name on disk.
    const auto secondDone = finish (text (second, "transferId"));
    const auto firstDone = finish (text (first, "transferId"));
    EXPECT_EQ (text (secondDone, "fileName"), utf8 (u8"Été – Mix №1 音楽 🎵.wav"));
    EXPECT_EQ (text (firstDone, "fileName"), utf8 (u8"Été – Mix №1 音楽 🎵 1.wav"));
    EXPECT_EQ (text (firstDone, "path"), cache.getChildFile (utf8 (u8"Été – Mix №1 音楽 🎵 1.wav")).getFullPathName());
    EXPECT_EQ (cache.getChildFile (utf8 (u8"Été – Mix №1 音楽 🎵.wav")).loadFileAsString(), "second");
    EXPECT_EQ (cache.getChildFile (utf8 (u8"Été – Mix №1 音楽 🎵 1.wav")).loadFileAsString(), "first");
}

TEST_F (DragOutSession, CancelDeletesTheStagingFileAndNeverFails)
{
    const auto id = text (begin ("cancel.wav"), "transferId");
    append (id, 0, base64Of ("partial"));
    EXPECT_EQ (filesInCache().size(), 1);

    EXPECT_TRUE ((bool) cancel (id)["ok"]);
    EXPECT_TRUE (filesInCache().isEmpty());
    expectError (append (id, 1, "QUJD"), "appendCachedArtifactChunk", "Unknown native drag-out transfer.");

    // An id that is unknown, empty or missing gets the same reply as a real cancel, so a page can
    // cancel without knowing whether the transfer still exists.
    for (auto unknown : { juce::var ("0123456789abcdef0123456789abcdef"), juce::var (""), juce::var() })
        EXPECT_EQ (juce::JSON::toString (session->cancelCachedArtifactWrite (payload ({ { "transferId", unknown } })), true),
                   juce::JSON::toString (payload ({ { "ok", true } }), true));
    EXPECT_TRUE ((bool) session->cancelCachedArtifactWrite ({})["ok"]);
}

TEST_F (DragOutSession, EndingTheSessionLeavesPartialFileAndForgetsIds)
{
    const auto id = text (begin ("abandoned.wav"), "transferId");
    append (id, 0, base64Of ("kept bytes")); // still in the stream's buffer
    const auto finished = writeArtifact ("done.wav", { "done" });

    // The new session is built first; the assignment then destroys the old one, whose stream
    // writes its buffered bytes out as it closes. The file checks below depend on that having
    // happened.
    session = std::make_unique<NativeBridgeSession> (cache, "standalone");

    EXPECT_EQ (cache.getChildFile ("abandoned.wav." + id + ".part").loadFileAsString(), "kept bytes");
    EXPECT_EQ (cache.getChildFile ("done.wav").loadFileAsString(), "done");
    expectError (finish (id), "finishCachedArtifactWrite", "Unknown native drag-out transfer.");
    // Registered file ids live in the session, not on disk: done.wav is still there, but the new
    // session does not know its id.
    expectError (session->beginDragOutArtifact (payload ({ { "nativeFileId", finished["nativeFileId"] } })),
                 "beginDragOutArtifact", "Native drag-out file is not staged.");
}

TEST_F (DragOutSession, DragOutOfRegisteredFiles)
{
    const auto finished = writeArtifact (utf8 (u8"Glisse-moi – 音楽 🎵.wav"), { "data" });
    const auto id = text (finished, "nativeFileId");
    const auto path = text (finished, "path");

    // With no handler set, a registered id gets "unavailable" while an unknown one gets "not
    // staged": the file is looked up before the handler is.
    expectError (session->beginDragOutArtifact (payload ({ { "nativeFileId", id } })),
                 "beginDragOutArtifact", "Native drag-out is unavailable in this host.");
    expectError (session->beginDragOutArtifact (payload ({ { "nativeFileId", id.toUpperCase() } })),
                 "beginDragOutArtifact", "Native drag-out file is not staged.");
    expectError (session->beginDragOutArtifact ({}), "beginDragOutArtifact", "Native drag-out file is not staged.");

    juce::Array<juce::File> dragged;
    bool accept = true;
    // The handler captures by reference, so changing accept below takes effect without setting it
    // again. The session outlives these locals, and the empty handler set at the end drops the
    // references before they go out of scope.
    session->setDragOutHandler ([&] (const juce::File& f) { dragged.add (f); return accept; });

    const auto dragging = juce::JSON::toString (payload ({ { "ok", true }, { "status", "dragging" }, { "path", path } }), true);
    EXPECT_EQ (juce::JSON::toString (session->beginDragOutArtifact (payload ({ { "nativeFileId", id } })), true), dragging);
    EXPECT_EQ (juce::JSON::toString (session->beginDragOutArtifact (payload ({ { "artifactId", id } })), true), dragging);
    // nativeFileId wins when both keys are present, so the unknown artifactId "other" is ignored;
    // artifactId alone, as in the call before, works too.
    EXPECT_EQ (juce::JSON::toString (session->beginDragOutArtifact (payload ({ { "nativeFileId", id }, { "artifactId", "other" } })), true), dragging);
    ASSERT_EQ (dragged.size(), 3);
    EXPECT_EQ (dragged[0], juce::File (path));

    accept = false;
    // A refusal by the host carries the path where other errors carry the method, so expectError
    // does not fit here.
    EXPECT_EQ (juce::JSON::toString (session->beginDragOutArtifact (payload ({ { "nativeFileId", id } })), true),
               juce::JSON::toString (payload ({ { "ok", false }, { "status", "error" }, { "path", path },
                                                { "message", "The host did not accept the native drag-out request." } }), true));

    // Deleted by the user: not staged, but the id stays and works again once the file is back.
    accept = true;
    juce::File (path).deleteFile();
    expectError (session->beginDragOutArtifact (payload ({ { "nativeFileId", id } })),
                 "beginDragOutArtifact", "Native drag-out file is not staged.");
    // A folder at the registered path does not count as the staged file.
    juce::File (path).createDirectory();
    expectError (session->beginDragOutArtifact (payload ({ { "nativeFileId", id } })),
                 "beginDragOutArtifact", "Native drag-out file is not staged.");
    juce::File (path).deleteRecursively();
    juce::File (path).replaceWithText ("back");
    EXPECT_EQ (juce::JSON::toString (session->beginDragOutArtifact (payload ({ { "nativeFileId", id } })), true), dragging);
    // Three accepted drags, the refused one and the one after the file came back. The calls
    // answered with "not staged" did not reach the handler.
    EXPECT_EQ (dragged.size(), 5);

    session->setDragOutHandler ({});
    expectError (session->beginDragOutArtifact (payload ({ { "nativeFileId", id } })),
                 "beginDragOutArtifact", "Native drag-out is unavailable in this host.");
}

TEST_F (DragOutSession, StagingFileRemovedBeforeFinishCannotBeFinalized)
{
    // The first round has nothing to write, the second has bytes still waiting in the stream's
    // buffer; both have to fail alike.
    for (const auto* content : { "", "bytes" })
    {
        const auto id = text (begin ("gone.wav"), "transferId");

        if (juce::String (content).isNotEmpty())
            append (id, 0, base64Of (content));

        // POSIX removes the name although the stream is open, and writing through that stream goes
        // on working. The loss shows only when finish looks for the staging file by name.
        ASSERT_TRUE (cache.getChildFile ("gone.wav." + id + ".part").deleteFile());
        expectError (finish (id), "finishCachedArtifactWrite", "Could not finalize the native drag-out file.");
        EXPECT_TRUE (filesInCache().isEmpty());
    }
}

// Write failures are made real with a file-size limit for this process (EFBIG on write).
class FileSizeLimit
{
public:
    // The limit applies to every file this process writes, so keep the object's scope down to the
    // calls that are meant to fail.
    explicit FileSizeLimit (rlim_t bytes)
    {
        // By default SIGXFSZ ends the process. It has to be ignored before the limit drops, so
        // that a write over the limit returns an error instead.
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        // Only the soft limit is lowered. An unprivileged process could not raise the hard limit
        // again, and the destructor would then be unable to restore it.
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~FileSizeLimit()
    {
        // Undone in reverse order: the limit goes up first, so no write can meet the low limit
        // with the default signal action back in place.
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};

TEST_F (DragOutSession, FailedChunkWriteFailsTheTransfer)
{
    const auto id = text (begin ("big.wav"), "transferId");
    const juce::MemoryBlock block (40000, true); // larger than the stream's buffer: written at once
    const auto chunk = base64Of (block.getData(), block.getSize());

    {
        // The first chunk of 40000 bytes stays below 50000; the second would take the file to
        // 80000.
        FileSizeLimit limit (50000);
        EXPECT_EQ ((int) append (id, 0, chunk)["writtenBytes"], 40000);
        expectError (append (id, 1, chunk), "appendCachedArtifactChunk", "Could not write native drag-out chunk.");
        // Still registered, counters unchanged; later chunks are refused the same way.
        expectError (append (id, 2, "QUJD"), "appendCachedArtifactChunk", "Native drag-out chunks arrived out of order.");
        // Three bytes with the right index are refused as well, because the transfer remembers the
        // failure. The failed write may have left part of its chunk in the file, so anything
        // appended after it would sit at the wrong place. The order check comes first, which is
        // why index 2 above gets the other message.
        expectError (append (id, 1, "QUJD"), "appendCachedArtifactChunk", "Could not write native drag-out chunk.");
    }

    // Finishing the failed transfer refuses it, even with the limit gone, and deletes the staging file.
    expectError (finish (id), "finishCachedArtifactWrite", "Could not write native drag-out chunk.");
    EXPECT_TRUE (filesInCache().isEmpty());
    expectError (finish (id), "finishCachedArtifactWrite", "Unknown native drag-out transfer.");
}

TEST_F (DragOutSession, FailedFlushAtFinishIsNotReportedAsSuccess)
{
    const auto id = text (begin ("flush.wav"), "transferId");
    EXPECT_TRUE ((bool) append (id, 0, base64Of (juce::String::repeatedString ("z", 2000)))["ok"]); // buffered

    {
        // The 2000 bytes were accepted into the stream's buffer without reaching the disk. finish
        // has to write them out and meets the limit of 1000, so the error of a chunk already
        // reported as ok can surface only here.
        FileSizeLimit limit (1000);
        expectError (finish (id), "finishCachedArtifactWrite", "Could not finalize the native drag-out file.");
    }

    // Neither the staging file nor a shortened target may remain.
    EXPECT_TRUE (filesInCache().isEmpty());
}

TEST_F (DragOutSession, DispatchAndCallLinesWithoutChunkData)
{
    struct Capture : juce::Logger
    {
        void logMessage (const juce::String& m) override { lines.add (m); }
        juce::StringArray lines;
    } capture;

    // The framework keeps a plain pointer and does not own the logger, so it has to be reset
    // before capture goes out of scope. No ASSERT stands between the two calls, as it could leave
    // the function early.
    juce::Logger::setCurrentLogger (&capture);

    const auto started = session->handleBridgeCall ("beginCachedArtifactWrite", payload ({ { "filename", utf8 (u8"Appel №3 – 音楽 🎵.wav") }, { "size", 3 } }));
    const auto id = text (started, "transferId");
    session->handleBridgeCall ("appendCachedArtifactChunk", payload ({ { "transferId", id }, { "chunkIndex", 0 }, { "base64", "U2VD" } }));
    const auto finished = session->handleBridgeCall ("finishCachedArtifactWrite", payload ({ { "transferId", id } }));
    // No handler is set, so the reply is an error, which is left unchecked; the call is made for
    // its log line, written whatever the outcome.
    session->handleBridgeCall ("beginDragOutArtifact", payload ({ { "nativeFileId", finished["nativeFileId"] } }));
    const auto cancelled = session->handleBridgeCall ("cancelCachedArtifactWrite", payload ({ { "transferId", id } }));
    const auto wrongCase = session->handleBridgeCall ("begincachedartifactwrite", {});

    juce::Logger::setCurrentLogger (nullptr);

    EXPECT_EQ (juce::File (text (finished, "path")).loadFileAsString(), "SeC");
    EXPECT_TRUE ((bool) cancelled["ok"]);
    EXPECT_EQ (text (wrongCase, "status"), "unsupported");

    // finish and cancel have no summary, so their lines end at the method name, and so does the
    // wrongly cased one, which is logged although it is unsupported.
    const juce::StringArray expected {
        utf8 (u8"[SorvaneVST] Bridge call beginCachedArtifactWrite {filename=Appel №3 – 音楽 🎵.wav, size=3}"),
        "[SorvaneVST] Bridge call appendCachedArtifactChunk {transferId=" + id + ", chunkIndex=0}",
        "[SorvaneVST] Bridge call finishCachedArtifactWrite",
        "[SorvaneVST] Bridge call beginDragOutArtifact {nativeFileId=" + text (finished, "nativeFileId") + ", artifactId=}",
        "[SorvaneVST] Bridge call cancelCachedArtifactWrite",
        "[SorvaneVST] Bridge call begincachedartifactwrite",
    };
    EXPECT_EQ (capture.lines, expected);
    // "U2VD" is the encoded chunk. The exact comparison above rules it out already; this check
    // still guards the rule if the expected lines are ever changed.
    EXPECT_FALSE (capture.lines.joinIntoString ("\n").contains ("U2VD"));
}
} // namespace
