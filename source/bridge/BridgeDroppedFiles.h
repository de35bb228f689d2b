#pragma once

#include <juce_core/juce_core.h>

namespace sorvane
{
// Largest chunk the page can ask for in one "readDroppedFileChunk" call.
constexpr juce::int64 maxDroppedFileChunkBytes = 1048576;

// MIME type from the extension alone: one of the seven audio types, "audio/*" otherwise.
juce::String getMimeTypeForFile (const juce::File& file);

// Positions an opened dropped-file stream at offset and reads up to want bytes into bytes
// (resized to what was read). Returns the failure message of the chunk read, or an empty
// string on success.
juce::String readDroppedFileStream (juce::FileInputStream& stream, juce::int64 offset, int want,
                                    juce::MemoryBlock& bytes);
} // namespace sorvane
