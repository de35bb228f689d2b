#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Name rules and the chunk decoder of the drag-out artifact cache. Pure functions, so tests and
// fuzzers reach them without a session or a window.
namespace sorvane
{
// One safe file name from whatever the page sends: folders dropped (both slash kinds), control
// characters and "*:<>?|\"/ replaced by "_", and never "", "." or "..". A name that Windows
// reserves for a device (CON, NUL, COM1, ... with or without extension) gets a leading "_",
// so that the bytes cannot end up in a device instead of the cache folder.
juce::String sanitizeDragOutFileName (const juce::String& fileName);

// Extension (with its dot) for a MIME type or format word, decided by the first matching word:
// midi/mid, wav/wave, flac, aiff/aifc, aac, m4a/mp4, ogg/opus, mpeg/mp3; ".wav" otherwise.
juce::String getExtensionForMimeType (const juce::String& mimeType);

// The sanitised name, keeping its own extension when that is a supported audio or MIDI one and
// taking the MIME type's extension otherwise.
juce::String makeDragOutFileName (const juce::String& fileName, const juce::String& mimeType);

// The child of `folder` named `fileName`, built without interpreting the name (no "~" expansion,
// no "..") so it always lies directly inside `folder`.
juce::File makeChildFileInFolder (const juce::File& folder, const juce::String& fileName);

// A child of `folder` that does not exist yet: the name itself, else "base N.ext" for N = 1..9999,
// else "base <random id>.ext" (not tested for existence).
juce::File makeUniqueChildFile (const juce::File& folder, const juce::String& fileName);

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), read in groups of four: "=" only as the
// third or fourth character of a group, a group with "=" third gives one byte (its fourth
// character must still be valid), with "=" fourth two bytes, and decoding goes on after a padded
// group. Anything else (length not a multiple of four, white space, "-" or "_", non-ASCII) makes
// the whole text invalid. On success `decoded` holds exactly the bytes; on failure it holds
// nothing usable. Linear in the text's length; the empty text is valid and gives no bytes.
bool decodeBase64Chunk (const char* text, std::size_t numChars, juce::MemoryBlock& decoded);
bool decodeBase64Chunk (const juce::String& text, juce::MemoryBlock& decoded);

// Standard Base64 of the bytes, padded, without line breaks (the same text as
// juce::Base64::toBase64, written straight into the String: a megabyte chunk is read per call).
juce::String encodeBase64Chunk (const void* data, std::size_t numBytes);
} // namespace sorvane
