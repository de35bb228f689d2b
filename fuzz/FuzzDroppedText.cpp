// Path extraction from dropped text over a temporary folder that holds a few audio files (and
// files that are not audio). "@DIR@" in an input stands for that folder, so inputs can name its
// files as paths, file:// addresses or XML values. Every result must be an existing supported
// audio file, named once; a fixture file written out as a line of its own must be found.
// Inputs run up to 1 MiB with a time limit each (fuzz/CMakeLists.txt): slowness is a finding.

#include "FuzzSupport.h"
#include "bridge/SorvaneConstants.h"
#include "editor/DroppedItemIntake.h"

using sorvane::fuzz::check;

namespace
{
struct Fixture
{
    juce::File folder;
    juce::Array<juce::File> audio;

    Fixture()
    {
        const auto tmp = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
        check (juce::File::isAbsolutePath (tmp), "TMPDIR must be set by fuzz/run-target");
        folder = juce::File (tmp).getChildFile ("dropped items");
        folder.createDirectory();

        for (auto name : { "kick.wav", "take 2 (final).flac", "caf\xc3\xa9 & co.mp3", "50%.aiff" })
        {
            auto file = folder.getChildFile (juce::String::fromUTF8 (name));
            file.replaceWithText ("RIFF");
            audio.add (file);
        }

        folder.getChildFile ("notes.txt").replaceWithText ("text");
        folder.getChildFile ("sub.wav").createDirectory();
    }
};
} // namespace

// Levels of the parsed tree below its root, text nodes included.
int depthBelow (const juce::XmlElement& e)
{
    int deepest = 0;

    for (auto* child = e.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        deepest = juce::jmax (deepest, 1 + depthBelow (*child));

    return deepest;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    sorvane::fuzz::initialiseOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture fixture;

    const auto input = sorvane::fuzz::textFromInput (data, size);

    if (! input)
    {
        // The framework passes dropped text on as the bytes it got: a string may hold any bytes
        // but zero. Only the search's own properties are checked for those.
        const auto* end = static_cast<const uint8_t*> (std::memchr (data, 0, size));
        const auto length = end != nullptr ? (size_t) (end - data) : size;
        juce::String raw;
        raw.preallocateBytes (length + 1);
        auto* bytes = const_cast<char*> (raw.toRawUTF8());
        std::memcpy (bytes, data, length);
        bytes[length] = 0;

        for (const auto& path : sorvane::extractDroppedFilePaths (raw))
            check (juce::File (path).existsAsFile(), "names no existing file: " + path);

        return 0;
    }

    const auto text = input->replace ("@DIR@", fixture.folder.getFullPathName());
    const auto paths = sorvane::extractDroppedFilePaths (text);

    // The replay of the framework's XML reader must never count less than the reader goes
    // deep: only then is the reader safe to run on what the replay lets through.
    if (size <= 4096 && ! text.contains ("<!DOCTYPE"))
    {
        const auto measured = sorvane::measureXmlNesting (text, sorvane::maxDroppedXmlDepth);

        if (measured <= sorvane::maxDroppedXmlDepth)
            if (auto xml = juce::parseXML (text))
                check (measured >= depthBelow (*xml), "the reader went deeper than measured");
    }

    juce::StringArray seen;

    for (const auto& path : paths)
    {
        const juce::File file (path);
        check (juce::File::isAbsolutePath (path) && file.getFullPathName() == path, "not a full path: " + path);
        check (file.existsAsFile(), "names no existing file: " + path);
        check (sorvane::isSupportedAudioFile (file), "not a supported audio file: " + path);
        check (! seen.contains (path), "named twice: " + path);
        seen.add (path);
    }

    // A whole line that is exactly a fixture file's path is always found.
    for (const auto& line : juce::StringArray::fromLines (text))
        for (const auto& file : fixture.audio)
            if (line == file.getFullPathName())
                check (paths.contains (file.getFullPathName()), "missed the line " + line);

    return 0;
}
