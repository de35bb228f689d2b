/*
 * Lets the page read a file dropped from the desktop piece by piece, in Base64, without giving it
 * access to the disk. Staging maps a new id to the path and reports name, size, type and time; the
 * page then asks for chunks by id and offset, following nextOffset until done is true, and
 * releases the id. The id map is the only state kept between calls, so chunks can be read in any
 * order or repeated. Size and existence are looked up again at each read, because the file can
 * change while the page works through it.
 */
#include "bridge/BridgeDroppedFiles.h"
#include "bridge/DragOutCache.h"
#include "bridge/NativeBridgeSession.h"
#include "bridge/SorvaneConstants.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/stat.h>
#endif

// Dropped files are read where they lie: staging records the path only, every chunk read opens
// the file afresh and closes it before returning, and nothing here ever deletes a dropped file.

namespace sorvane
{
namespace
{
// Shared by the error replies of the chunk read, so that each of them names the same method.
const juce::String chunkMethod { "readDroppedFileChunk" };

// A FIFO or device named like an audio file would block open() on the message thread, and
// with it the host. Only regular files are read.
bool isReadableRegularFile (const juce::File& file)
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // stat follows symbolic links, so a link to a regular file passes. A path that cannot be
    // looked up gives false.
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #else
    // Elsewhere the JUCE test is enough. On the POSIX systems above it is not, because there it
    // accepts whatever exists and is not a folder, pipes and devices included.
    return file.existsAsFile();
   #endif
}
} // namespace

// Works on the name alone and never opens the file. JUCE returns the extension with its dot, so
// "Take.WAV" goes from ".WAV" to ".wav" to "wav" and gives "audio/wav".
juce::String getMimeTypeForFile (const juce::File& file)
{
    auto extension = file.getFileExtension().trim().toLowerCase();

    if (extension.startsWith ("."))
        extension = extension.substring (1);

    if (extension == "wav")                         return "audio/wav";
    if (extension == "aif" || extension == "aiff")  return "audio/aiff";
    if (extension == "flac")                        return "audio/flac";
    if (extension == "mp3")                         return "audio/mpeg";
    if (extension == "m4a")                         return "audio/mp4";
    if (extension == "aac")                         return "audio/aac";
    if (extension == "ogg")                         return "audio/ogg";

    // Reached for an unknown extension and for a name without one.
    return "audio/*";
}

// The caller owns the stream and this function moves its position. A file that ends early is not a
// failure: the caller has to look at the size of bytes to learn how much came back.
juce::String readDroppedFileStream (juce::FileInputStream& stream, juce::int64 offset, int want,
                                    juce::MemoryBlock& bytes)
{
    // Emptied first, so that the early failure returns do not leave bytes of a former read in the
    // block.
    bytes.reset();

    if (! stream.openedOk())
        return "Could not open the dropped file.";

    // The seek comes before the test for an empty request, so a failed seek is reported even when
    // no bytes are wanted.
    if (! stream.setPosition (offset))
        return "Could not seek inside the dropped file.";

    if (want <= 0)
        return {};

    // Sized for the full request so the loop can write straight into it; the block is cut to the
    // real length at the end.
    bytes.setSize ((size_t) want);
    int bytesRead = 0;

    // One read may return short; go on until the chunk is full or the file ends.
    while (bytesRead < want)
    {
        const auto n = stream.read (static_cast<char*> (bytes.getData()) + bytesRead, want - bytesRead);

        // A failure partway drops the bytes already read, so the page gets either a sound chunk or
        // an error, never a part marked as failed.
        if (n < 0 || stream.getStatus().failed())
        {
            bytes.reset();
            return "Could not read the dropped file.";
        }

        // Zero means the end of the file, which can come early if the file shrank after its size
        // was taken. Without this exit the loop would not end.
        if (n == 0)
            break;

        bytesRead += n;
    }

    bytes.setSize ((size_t) bytesRead);
    return {};
}

// Called from the native side with a file, unlike the calls below that take a page payload.
// Staging the same file twice gives two independent ids. The size and time in the reply describe
// this moment and are not kept.
juce::var NativeBridgeSession::stageDroppedFile (const juce::File& file)
{
    if (! isSupportedAudioFile (file))
        return makeErrorResponse ("stageDroppedFile", "Dropped file is not a supported audio file.");

    const auto fileId = makeBridgeId();
    stagedDroppedFiles[fileId.toStdString()] = file;

    auto reply = makeResponseObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("fileId", fileId);
    reply->setProperty ("name", file.getFileName());
    reply->setProperty ("size", file.getSize());
    reply->setProperty ("type", getMimeTypeForFile (file));
    reply->setProperty ("lastModified", file.getLastModificationTime().toMilliseconds());
    return juce::var (reply.get());
}

// Answers one chunk request. A file of 2500000 bytes read at the largest size takes three calls:
// offsets 0 and 1048576 give 1048576 bytes each, and offset 2097152 gives the last 402848 with
// done set.
juce::var NativeBridgeSession::readDroppedFileChunk (const juce::var& payload)
{
    const auto fileId = getStringProperty (payload, "fileId");
    const auto entry = stagedDroppedFiles.find (fileId.toStdString());

    if (entry == stagedDroppedFiles.end() || ! entry->second.existsAsFile())
        return makeErrorResponse (chunkMethod, "Dropped file is not staged.");

    const auto file = entry->second;
    // Taken afresh in each call, so the offset check, the chunk length and done all follow the
    // present size and not the one reported at staging.
    const auto total = file.getSize();
    const auto offset = getIntegerProperty (payload, "offset", 0);
    // Sizes out of range are moved to the nearest limit instead of being refused: 0 becomes 1 and
    // 5000000 becomes 1048576. The lower bound ensures that a call before the end of the file asks
    // for at least one byte.
    const auto limit = juce::jlimit ((juce::int64) 1, maxDroppedFileChunkBytes,
                                     getIntegerProperty (payload, "size", maxDroppedFileChunkBytes));

    // An offset equal to the size is allowed and gives an empty chunk with done set, which is also
    // how an empty file is read. Larger offsets must stop here, or the remaining length below
    // would be negative.
    if (offset < 0 || offset > total)
        return makeErrorResponse (chunkMethod, "Dropped file chunk offset is outside the file.");

    // This has to come before the stream is built, since building it opens the file.
    if (! isReadableRegularFile (file))
        return makeErrorResponse (chunkMethod, "Could not open the dropped file.");

    juce::MemoryBlock bytes;

    {
        // Scoped to this call: the handle is closed on every way out.
        juce::FileInputStream stream (file);
        // The narrowing to int loses nothing, because the limit is at most 1048576 and the offset
        // check keeps the remainder from being negative.
        const auto want = (int) juce::jmin (total - offset, limit);
        const auto failure = readDroppedFileStream (stream, offset, want, bytes);

        if (failure.isNotEmpty())
            return makeErrorResponse (chunkMethod, failure);
    }

    const auto bytesRead = (int) bytes.getSize();

    auto reply = makeResponseObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("fileId", fileId);
    reply->setProperty ("offset", offset);
    reply->setProperty ("size", bytesRead);
    // Built from the bytes really read, not from those asked for, so a short read leaves no gap
    // when the page continues from here.
    reply->setProperty ("nextOffset", offset + bytesRead);
    reply->setProperty ("done", offset + bytesRead >= total);
    reply->setProperty ("base64", encodeBase64Chunk (bytes.getData(), (size_t) bytesRead));
    return juce::var (reply.get());
}

// Forgets the id and leaves the file on disk alone. Unknown or already released ids are answered
// with ok too, so the page may release more than once.
juce::var NativeBridgeSession::releaseDroppedFile (const juce::var& payload)
{
    stagedDroppedFiles.erase (getStringProperty (payload, "fileId").toStdString());
    return makeOkResponse();
}
} // namespace sorvane
