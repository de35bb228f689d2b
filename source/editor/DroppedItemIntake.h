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

// One {name, path, exists, size, supportedAudio} object per path, in order.
juce::var describeDroppedFiles (const juce::StringArray& paths);

// Deepest element nesting that the text is parsed as XML with; deeper text is searched line
// by line only (the framework's parser and element tree recurse once per level).
constexpr int maxDroppedXmlDepth = 256;

// Longest fragment, after trimming and unquoting, that can still name a file.
constexpr int maxDroppedPathFragmentLength = 65536;
} // namespace sorvane
