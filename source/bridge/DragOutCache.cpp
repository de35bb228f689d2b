#include "bridge/DragOutCache.h"
#include "bridge/SorvaneConstants.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace sorvane
{
namespace
{
const juce::String defaultDragOutFileName { "sorvane-audio.wav" };

bool isReplacedInFileName (juce::juce_wchar c)
{
    return c < 32 || c == '"' || c == '*' || c == '/' || c == ':'
        || c == '<' || c == '>' || c == '?' || c == '|';
}

// Windows opens these as devices whatever the folder and extension ("CON.wav", "nul .mp3").
bool isWindowsDeviceName (const juce::String& fileName)
{
    const auto base = fileName.upToFirstOccurrenceOf (".", false, false)
                          .trimCharactersAtEnd (" ")
                          .toUpperCase();

    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;

    return base.length() == 4
        && (base.startsWith ("COM") || base.startsWith ("LPT"))
        && juce::CharacterFunctions::isDigit (base[3]);
}

// Values of the standard alphabet, 64 for "=", -1 for everything else (bytes >= 0x80 included).
constexpr std::array<std::int8_t, 256> makeBase64Table()
{
    std::array<std::int8_t, 256> table {};

    for (auto& v : table)
        v = -1;

    for (int i = 0; i < 26; ++i)
    {
        table[(std::size_t) ('A' + i)] = (std::int8_t) i;
        table[(std::size_t) ('a' + i)] = (std::int8_t) (26 + i);
    }

    for (int i = 0; i < 10; ++i)
        table[(std::size_t) ('0' + i)] = (std::int8_t) (52 + i);

    table[(std::size_t) '+'] = 62;
    table[(std::size_t) '/'] = 63;
    table[(std::size_t) '='] = 64;
    return table;
}

constexpr auto base64Table = makeBase64Table();
} // namespace

juce::String sanitizeDragOutFileName (const juce::String& fileName)
{
    const auto trimmed = fileName.trim();
    const auto* bytes = trimmed.toRawUTF8();
    const auto numBytes = trimmed.getNumBytesAsUTF8();

    // The part after the last folder separator of either kind. Every character that is
    // replaced is ASCII, so the bytes are worked on directly: one pass, and the text is built
    // once (appending to a juce::String measures it again each time).
    auto segmentStart = numBytes;

    while (segmentStart > 0 && bytes[segmentStart - 1] != '/' && bytes[segmentStart - 1] != '\\')
        --segmentStart;

    const auto segmentSize = numBytes - segmentStart;
    const auto* segment = bytes + segmentStart;

    if (segmentSize == 0 || (segmentSize == 1 && segment[0] == '.')
         || (segmentSize == 2 && segment[0] == '.' && segment[1] == '.'))
        return defaultDragOutFileName;

    juce::HeapBlock<char> cleaned (segmentSize);

    for (size_t i = 0; i < segmentSize; ++i)
    {
        const auto c = (unsigned char) segment[i];
        cleaned[i] = c < 0x80 && isReplacedInFileName ((juce::juce_wchar) c) ? '_' : (char) c;
    }

    const auto name = juce::String (juce::CharPointer_UTF8 (cleaned.get()),
                                    juce::CharPointer_UTF8 (cleaned.get() + segmentSize)).trim();

    // The second trim can uncover "." or ".." (" .." after the last slash), which would name
    // the folder itself or its parent.
    if (name.isEmpty() || name == "." || name == "..")
        return defaultDragOutFileName;

    return isWindowsDeviceName (name) ? "_" + name : name;
}

juce::String getExtensionForMimeType (const juce::String& mimeType)
{
    const auto type = mimeType.trim().toLowerCase();
    const auto has = [&type] (const char* word) { return type.contains (word); };

    if (has ("midi") || has ("mid"))  return ".mid";
    if (has ("wav") || has ("wave"))  return ".wav";
    if (has ("flac"))                 return ".flac";
    if (has ("aiff") || has ("aifc")) return ".aiff";
    if (has ("aac"))                  return ".aac";
    if (has ("m4a") || has ("mp4"))   return ".m4a";
    if (has ("ogg") || has ("opus"))  return ".ogg";
    if (has ("mpeg") || has ("mp3"))  return ".mp3";
    return ".wav";
}

juce::String makeDragOutFileName (const juce::String& fileName, const juce::String& mimeType)
{
    const auto name = sanitizeDragOutFileName (fileName);
    const auto lastDot = name.lastIndexOfChar ('.');
    const auto extension = lastDot >= 0 ? name.substring (lastDot).trim().toLowerCase() : juce::String();

    if (isSupportedAudioExtension (extension) || extension == ".mid" || extension == ".midi")
        return name;

    // A leading dot starts the name itself (".hidden"), not an extension.
    const auto base = lastDot > 0 ? name.substring (0, lastDot) : name;
    return base + getExtensionForMimeType (mimeType);
}

juce::File makeChildFileInFolder (const juce::File& folder, const juce::String& fileName)
{
    // getChildFile would treat a name starting with "~" as a home-folder path (on Linux a
    // relative one, i.e. inside the working folder) and resolve "..": join the text instead.
    jassert (fileName.isNotEmpty() && fileName != "." && fileName != ".."
             && ! fileName.containsChar ('/') && ! fileName.containsChar ('\\'));

    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + fileName);
}

juce::File makeUniqueChildFile (const juce::File& folder, const juce::String& fileName)
{
    const auto child = makeChildFileInFolder (folder, fileName);

    if (! child.exists())
        return child;

    const auto base = child.getFileNameWithoutExtension();
    const auto extension = child.getFileExtension();

    for (int n = 1; n <= 9999; ++n)
    {
        const auto candidate = makeChildFileInFolder (folder, base + " " + juce::String (n) + extension);

        if (! candidate.exists())
            return candidate;
    }

    return makeChildFileInFolder (folder, base + " " + juce::Uuid().toString() + extension);
}

bool decodeBase64Chunk (const char* text, std::size_t numChars, juce::MemoryBlock& decoded)
{
    decoded.reset();

    if (numChars % 4 != 0)
        return false;

    if (numChars == 0)
        return true;

    decoded.setSize ((numChars / 4) * 3, false);
    auto* out = static_cast<std::uint8_t*> (decoded.getData());
    auto* const start = out;
    const auto* in = reinterpret_cast<const std::uint8_t*> (text);
    const auto* const end = in + numChars;

    for (; in != end; in += 4)
    {
        const auto a = base64Table[in[0]], b = base64Table[in[1]];
        const auto c = base64Table[in[2]], d = base64Table[in[3]];

        // Negative marks a character outside the alphabet; "=" (64) may not come first or second.
        if ((a | b | c | d) < 0 || a == 64 || b == 64)
        {
            decoded.reset();
            return false;
        }

        *out++ = (std::uint8_t) ((a << 2) | (b >> 4));

        if (c != 64)
        {
            *out++ = (std::uint8_t) ((b << 4) | (c >> 2));

            if (d != 64)
                *out++ = (std::uint8_t) ((c << 6) | d);
        }
    }

    decoded.setSize ((std::size_t) (out - start), false);
    return true;
}

bool decodeBase64Chunk (const juce::String& text, juce::MemoryBlock& decoded)
{
    // strlen, not getNumBytesAsUTF8, which walks the text character by character.
    const auto* raw = text.toRawUTF8();
    return decodeBase64Chunk (raw, std::strlen (raw), decoded);
}

juce::String encodeBase64Chunk (const void* data, std::size_t numBytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    if (numBytes == 0)
        return {};

    const auto numChars = ((numBytes + 2) / 3) * 4;
    juce::String text;
    text.preallocateBytes (numChars);
    auto* out = text.getCharPointer().getAddress();
    const auto* in = static_cast<const std::uint8_t*> (data);
    const auto* const wholeGroupsEnd = in + (numBytes / 3) * 3;

    for (; in != wholeGroupsEnd; in += 3)
    {
        const auto group = ((std::uint32_t) in[0] << 16) | ((std::uint32_t) in[1] << 8) | in[2];
        *out++ = alphabet[(group >> 18) & 63];
        *out++ = alphabet[(group >> 12) & 63];
        *out++ = alphabet[(group >> 6) & 63];
        *out++ = alphabet[group & 63];
    }

    if (const auto left = numBytes % 3; left != 0)
    {
        const auto group = ((std::uint32_t) in[0] << 16) | (left == 2 ? (std::uint32_t) in[1] << 8 : 0u);
        *out++ = alphabet[(group >> 18) & 63];
        *out++ = alphabet[(group >> 12) & 63];
        *out++ = left == 2 ? alphabet[(group >> 6) & 63] : '=';
        *out++ = '=';
    }

    *out = 0;
    return text;
}
} // namespace sorvane
