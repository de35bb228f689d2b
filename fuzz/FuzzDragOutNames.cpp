// Drag-out file naming: whatever the page sends as file name and MIME type, the result is one
// file name that lies directly inside the cache folder.
//
// Input: "<file name>\0<MIME type>" (without the zero byte all of it is the file name).

#include "FuzzSupport.h"
#include "bridge/DragOutCache.h"
#include "bridge/SorvaneConstants.h"

using sorvane::fuzz::check;

namespace
{
const juce::File folder ("/cache folder/VST Drag Out");

void checkSingleName (const juce::String& name, const juce::String& what)
{
    check (name.isNotEmpty(), what + " is empty");
    check (name != "." && name != "..", what + " is \"" + name + "\"");
    check (name == name.trim(), what + " keeps white space at an end: \"" + name + "\"");

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        check (c >= 32 && juce::String ("\\/\"*:<>?|").indexOfChar (c) < 0,
               what + " holds character " + juce::String ((int) c) + ": \"" + name + "\"");
    }

    // Windows would open a device, not a file, for these whatever the extension.
    const auto base = name.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();
    check (! juce::StringArray { "CON", "PRN", "AUX", "NUL" }.contains (base)
               && ! ((base.startsWith ("COM") || base.startsWith ("LPT")) && base.length() == 4
                     && juce::CharacterFunctions::isDigit (base[3])),
           what + " is a device name: \"" + name + "\"");

    const auto child = sorvane::makeChildFileInFolder (folder, name);
    check (child.getParentDirectory() == folder && child.getFileName() == name,
           what + " does not name a file directly inside the folder: " + child.getFullPathName());

    const auto unique = sorvane::makeUniqueChildFile (folder, name);
    check (unique.getParentDirectory() == folder, what + " gives a unique file outside the folder");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* zero = static_cast<const uint8_t*> (std::memchr (data, 0, size));
    const auto nameSize = zero != nullptr ? (size_t) (zero - data) : size;

    // Names come from the page's JSON, so they are valid text.
    const auto fileName = sorvane::fuzz::textFromInput (data, nameSize);
    const auto mimeType = zero != nullptr ? sorvane::fuzz::textFromInput (zero + 1, size - nameSize - 1)
                                          : std::optional<juce::String> (juce::String());

    if (! fileName || ! mimeType)
        return -1;

    checkSingleName (sorvane::sanitizeDragOutFileName (*fileName), "sanitizeDragOutFileName");

    const auto chosen = sorvane::makeDragOutFileName (*fileName, *mimeType);
    checkSingleName (chosen, "makeDragOutFileName");

    const auto extension = chosen.fromLastOccurrenceOf (".", true, false).trim().toLowerCase();
    check (chosen.containsChar ('.')
               && (sorvane::isSupportedAudioExtension (extension) || extension == ".mid" || extension == ".midi"),
           "makeDragOutFileName gives no audio or MIDI extension: \"" + chosen + "\"");
    return 0;
}
