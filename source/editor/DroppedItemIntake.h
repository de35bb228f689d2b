#pragma once

#include <juce_core/juce_core.h>

// What the editor makes of dropped items before anything is staged: pure functions of their
// input and the file system, usable without a window.
namespace sorvane
{
// Full paths of existing supported audio files named in dropped text (XML attributes and text,
// whole lines, file:// addresses inside lines, ~ paths), in order of discovery, no duplicates.
juce::StringArray extractDroppedFilePaths (const juce::String& text);

// Tests one fragment (trimmed, unquoted, file:// decoded) and appends at most one path.
void addExistingPathsFromText (juce::StringArray& paths, juce::String fragment);

// Applies the fragment test to every attribute value and text content in the tree.
void addExistingPathsFromXml (juce::StringArray& paths, const juce::XmlElement& element);

// One {name, path, exists, size, supportedAudio} object per path, in order. A path that is not
// usable is not looked up: it is described by its readable text as a missing file.
juce::var describeDroppedFiles (const juce::StringArray& paths);

// Whether a path from the framework's drop callbacks may become a juce::File: strict UTF-8.
// The framework decodes the %-escapes of a desktop drop's address list itself, so "%e9" arrives
// as a byte that is not UTF-8, and a juce::File built from such a path (followed by "//")
// never returns.
bool isUsableDroppedPath (const juce::String& path);

// Deepest element nesting that the text is parsed as XML with; deeper text is searched line
// by line only (the framework's parser and element tree recurse once per level). The depth is
// the reader's own, found by replaying its steps without recursion.
constexpr int maxDroppedXmlDepth = 256;

// Deepest element level that the framework's XML reader reaches on the text (which must hold no
// document type declaration), found by replaying the reader's steps without recursion; limit + 1
// when that is more than `limit`, or when the reader would read past the end of the text or
// never end.
int measureXmlNesting (const juce::String& text, int limit);

// Longest fragment, after trimming and unquoting, that can still name a file.
constexpr int maxDroppedPathFragmentLength = 65536;
} // namespace sorvane
