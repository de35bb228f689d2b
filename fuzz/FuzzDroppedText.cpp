// Path extraction from dropped text over a temporary folder that holds a few audio files (and
// files that are not audio). "@DIR@" in an input stands for that folder, so inputs can name its
// files as paths, file:// addresses or XML values. Every result must be an existing supported
// audio file, named once; a fixture file written out as a line of its own must be found.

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
        return -1;

    const auto text = input->replace ("@DIR@", fixture.folder.getFullPathName());
    const auto paths = sorvane::extractDroppedFilePaths (text);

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
