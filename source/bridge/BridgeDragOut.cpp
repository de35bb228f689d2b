/*
 * Takes an artifact from the page in numbered chunks and hands the finished file to the host as a
 * drag. A transfer lives in artifactTransfers from begin until finish or cancel removes it, and
 * appends find it there by its transferId. A successful finish records the file in
 * stagedDragOutFiles under a new id, and beginDragOutArtifact looks files up in that map alone. A
 * transfer therefore has to go through begin, its appends in order, and finish before its file can
 * be dragged. Failures come back to the page as error replies.
 */
#include "bridge/NativeBridgeSession.h"
#include "bridge/DragOutCache.h"

// The artifact cache: the page streams an artifact down in Base64 chunks into a staging file in
// the cache folder, which becomes a registered file at finish and can then be dragged out.
namespace sorvane
{
namespace
{
// Buffer size in bytes for the staging stream. A write can succeed while its bytes are still in
// this buffer, which is why success is settled when the stream is closed and not at each append.
constexpr int stagingBufferSize = 32768;

// Puts the transfer id into the staging name, so two open transfers aimed at the same target do
// not write into one file. Target "loop.wav" with transfer id "ab12" gives "loop.wav.ab12.part".
juce::File makeStagingFile (const juce::File& targetFile, const juce::String& transferId)
{
    // The staging file sits beside its target, so the move at finish stays inside one folder and
    // does not have to copy the data to another volume.
    return makeChildFileInFolder (targetFile.getParentDirectory(),
                                  targetFile.getFileName() + "." + transferId + ".part");
}

// Flushes and closes the stream; false when the bytes did not all reach the file.
bool closeStagingStream (CachedArtifactTransfer& transfer)
{
    // Without a stream there is nothing to flush or measure, and the caller treats this like any
    // other failed close.
    if (transfer.stream == nullptr)
        return false;

    // The order matters: flush pushes the last buffered bytes out, the status must be read while
    // the stream still exists, and the size on disk is compared after the stream has let go of the
    // file.
    transfer.stream->flush();
    const auto ok = transfer.stream->getStatus().wasOk();
    transfer.stream.reset();

    // The framework's stream drops a partly written buffer without recording an error, so the
    // size on disk is the reliable check.
    return ok && transfer.partFile.getSize() == transfer.writtenBytes;
}
} // namespace

// Stores the callback that starts the actual drag; it returns whether the host took the file.
// Passing an empty function turns dragging off, and beginDragOutArtifact then answers that it is
// unavailable.
void NativeBridgeSession::setDragOutHandler (std::function<bool (const juce::File&)> handler)
{
    dragOutHandler = std::move (handler);
}

// Opens a transfer: picks a target name, opens an empty staging file and files both under a fresh
// id. The transfer enters the map as the last step before the reply, so an error return leaves no
// entry behind that would need a cancel.
juce::var NativeBridgeSession::beginCachedArtifactWrite (const juce::var& payload)
{
    static const juce::String method { "beginCachedArtifactWrite" };

    // Done on each begin, so a cache folder removed while the session runs is made again. A folder
    // that already exists counts as success.
    const auto created = dragOutCacheDirectory.createDirectory();

    if (created.failed())
        return makeErrorResponse (method, "Could not create the native drag-out cache directory: "
                                              + created.getErrorMessage());

    const auto mimeType = getStringProperty (payload, "mimeType");
    const auto fileName = getStringProperty (payload, "filename");
    const auto name = makeDragOutFileName (fileName, mimeType);
    // One id serves twice: as part of the staging file name and as the key the page sends back
    // with append, finish and cancel.
    const auto transferId = makeBridgeId();

    CachedArtifactTransfer transfer;
    // This picks a name but creates no file under it. Two transfers begun for the same name can
    // therefore hold the same target until one of them finishes, and finish checks the name again
    // for that reason.
    transfer.targetFile = makeUniqueChildFile (dragOutCacheDirectory, name);
    transfer.partFile = makeStagingFile (transfer.targetFile, transferId);

    // The stream appends to an existing file; the staging file must start empty.
    if (transfer.partFile.exists())
        transfer.partFile.deleteFile();

    transfer.stream = transfer.partFile.createOutputStream (stagingBufferSize);

    // Both forms of failure are covered: no stream at all, and a stream object that could not open
    // its file.
    if (transfer.stream == nullptr || transfer.stream->failedToOpen())
        return makeErrorResponse (method, "Could not create a native staging file.");

    // The page may leave out the size. The default of -1 then marks it as unknown, and finish
    // skips the byte count comparison for negative values.
    transfer.expectedBytes = getIntegerProperty (payload, "size", -1);

    // Read before the transfer is moved into the map, because the local object must not be used
    // for its old contents after that.
    const auto targetName = transfer.targetFile.getFileName();
    artifactTransfers[transferId.toStdString()] = std::move (transfer);

    auto reply = makeResponseObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("transferId", transferId);
    // This name is provisional. Finish may have to choose another one, and its own reply carries
    // the name the file really got.
    reply->setProperty ("fileName", targetName);
    return juce::var (reply.get());
}

// Adds one chunk to an open transfer. The checks run in the order id, index, Base64, earlier write
// failure. The index moves on only after the bytes were accepted, so a chunk refused for bad
// Base64 can be sent again under the same number.
juce::var NativeBridgeSession::appendCachedArtifactChunk (const juce::var& payload)
{
    static const juce::String method { "appendCachedArtifactChunk" };

    const auto found = artifactTransfers.find (getStringProperty (payload, "transferId").toStdString());

    if (found == artifactTransfers.end())
        return makeErrorResponse (method, "Unknown native drag-out transfer.");

    auto& transfer = found->second;
    // A payload without an index counts as the next chunk, so the order check has an effect only
    // for pages that number their chunks.
    const auto index = getIntegerProperty (payload, "chunkIndex", transfer.nextChunkIndex);

    // Both sides are compared as 32-bit unsigned values to match the wrapping counter below. After
    // chunk 2147483647 the stored int becomes -2147483648, which has the same 32 bits as the
    // page's index 2147483648, so the two still agree.
    if ((juce::uint32) index != (juce::uint32) transfer.nextChunkIndex)
        return makeErrorResponse (method, "Native drag-out chunks arrived out of order.");

    juce::MemoryBlock decoded;

    if (! decodeBase64Chunk (getStringProperty (payload, "base64"), decoded))
        return makeErrorResponse (method, "Native drag-out chunk was not valid base64.");

    // After a failed write the stream may have lost buffered bytes of earlier chunks, so no later
    // chunk can make the file sound again.
    if (transfer.writeFailed)
        return makeErrorResponse (method, "Could not write native drag-out chunk.");

    // An empty chunk skips the write but still takes up its index, so the page goes on with the
    // next number.
    if (decoded.getSize() > 0 && ! transfer.stream->write (decoded.getData(), decoded.getSize()))
    {
        // The mark stays for the rest of the transfer: later appends are refused, and finish
        // deletes the staging file instead of registering it.
        transfer.writeFailed = true;
        return makeErrorResponse (method, "Could not write native drag-out chunk.");
    }

    // Counts decoded bytes, not Base64 characters. Four characters without padding add 3. Finish
    // compares this sum with the size on disk and with the size the page announced.
    transfer.writtenBytes += (juce::int64) decoded.getSize();
    // The addition is done unsigned because overflowing a signed int would be undefined behaviour.
    transfer.nextChunkIndex = (int) ((juce::uint32) transfer.nextChunkIndex + 1u);

    auto reply = makeResponseObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("writtenBytes", transfer.writtenBytes);
    return juce::var (reply.get());
}

// Turns the staging file into a registered one. Each failure after the lookup deletes the staging
// file, and the new id is handed out only once the file stands under its final name.
juce::var NativeBridgeSession::finishCachedArtifactWrite (const juce::var& payload)
{
    static const juce::String method { "finishCachedArtifactWrite" };

    const auto found = artifactTransfers.find (getStringProperty (payload, "transferId").toStdString());

    if (found == artifactTransfers.end())
        return makeErrorResponse (method, "Unknown native drag-out transfer.");

    // The transfer leaves the map before anything is checked, so its id is used up whatever the
    // outcome. A second finish with the same id gets the unknown-transfer error, and the page has
    // to start again with a new begin.
    auto transfer = std::move (found->second);
    artifactTransfers.erase (found);

    // Closed before any of the checks below, because an open handle can keep the file from being
    // deleted or moved on some platforms.
    const auto closedOk = closeStagingStream (transfer);

    // Tested ahead of the close result so that the page hears of the failed write, which is the
    // cause, and not of the size mismatch that may follow from it.
    if (transfer.writeFailed)
    {
        transfer.partFile.deleteFile();
        return makeErrorResponse (method, "Could not write native drag-out chunk.");
    }

    if (! closedOk)
    {
        transfer.partFile.deleteFile();
        return makeErrorResponse (method, "Could not finalize the native drag-out file.");
    }

    // Catches chunks that never arrived, which the disk check cannot see. With 1000 bytes
    // announced and 900 appended, the file holds all 900 and closes well, yet the transfer is
    // refused.
    if (transfer.expectedBytes >= 0 && transfer.expectedBytes != transfer.writtenBytes)
    {
        transfer.partFile.deleteFile();
        return makeErrorResponse (method, "Native drag-out transfer ended with an unexpected byte count.");
    }

    // Another transfer of the same name may have finished first.
    if (transfer.targetFile.exists())
        transfer.targetFile = makeUniqueChildFile (dragOutCacheDirectory, transfer.targetFile.getFileName());

    // JUCE's move deletes a file already standing at the destination, so the target name has to be
    // free by now or an artifact registered earlier would be replaced.
    if (! transfer.partFile.moveFileTo (transfer.targetFile))
    {
        transfer.partFile.deleteFile();
        return makeErrorResponse (method, "Could not finalize the native drag-out file.");
    }

    // A new id, separate from the transferId: the old one named an upload that is now over, this
    // one names a file that can be dragged repeatedly.
    const auto nativeFileId = makeBridgeId();
    stagedDragOutFiles[nativeFileId.toStdString()] = transfer.targetFile;

    auto reply = makeResponseObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("nativeFileId", nativeFileId);
    reply->setProperty ("path", transfer.targetFile.getFullPathName());
    reply->setProperty ("fileName", transfer.targetFile.getFileName());
    reply->setProperty ("size", transfer.writtenBytes);
    return juce::var (reply.get());
}

// Gives up a transfer and removes its partial file. An unknown id is answered with ok as well, so
// the page may cancel twice or cancel after a finish; a finished file is not touched, since its
// transfer has already left the map.
juce::var NativeBridgeSession::cancelCachedArtifactWrite (const juce::var& payload)
{
    const auto found = artifactTransfers.find (getStringProperty (payload, "transferId").toStdString());

    if (found != artifactTransfers.end())
    {
        auto transfer = std::move (found->second);
        artifactTransfers.erase (found);
        // The stream has to release the file before the delete on the next line.
        transfer.stream.reset();
        transfer.partFile.deleteFile();
    }

    return makeOkResponse();
}

// Looks up a finished file and passes it to the drag handler. The entry stays in the map
// afterwards, so the same id can start another drag.
juce::var NativeBridgeSession::beginDragOutArtifact (const juce::var& payload)
{
    static const juce::String method { "beginDragOutArtifact" };

    auto id = getStringProperty (payload, "nativeFileId");

    // The page script wraps a plain argument as artifactId, while request objects can name
    // nativeFileId. Either value is looked up in the same map, whose keys are the ids given out by
    // finish.
    if (id.isEmpty())
        id = getStringProperty (payload, "artifactId");

    const auto found = stagedDragOutFiles.find (id.toStdString());

    // The file may have been removed from the cache folder since finish, so a map entry alone is
    // not enough.
    if (found == stagedDragOutFiles.end() || ! found->second.existsAsFile())
        return makeErrorResponse (method, "Native drag-out file is not staged.");

    if (! dragOutHandler)
        return makeErrorResponse (method, "Native drag-out is unavailable in this host.");

    // A copy, so the path in the reply does not depend on the map entry still being there after
    // the handler has run.
    const auto file = found->second;
    const auto ok = dragOutHandler (file);

    // A refusal by the host is reported in the same reply form as a success, with the path
    // included, and differs by ok, status and the added message.
    auto reply = makeResponseObject();
    reply->setProperty ("ok", ok);
    reply->setProperty ("status", ok ? "dragging" : "error");
    reply->setProperty ("path", file.getFullPathName());

    if (! ok)
        reply->setProperty ("message", "The host did not accept the native drag-out request.");

    return juce::var (reply.get());
}
} // namespace sorvane
