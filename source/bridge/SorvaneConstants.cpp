/*
 * Gives the version strings and turns outside text into strings the framework can hold. One UTF-8
 * sequence check sits under both the strict test and the replacing decoder, so text passes the
 * test exactly when the decoder would leave it unchanged. URL unescaping gathers raw bytes first
 * and sends them through the same decoder. The functions keep no changing state between calls, so
 * they can be called in any order.
 */
#include "bridge/SorvaneConstants.h"

#include <cstring>
#include <string>

#ifndef SORVANE_HOSTED_APP_URL
 #error "SORVANE_HOSTED_APP_URL must be set by the build"
#endif

namespace sorvane
{
juce::String getPluginVersion() { return "1.1.12"; }
juce::String getReleaseTag() { return "vst-v" + getPluginVersion(); }
juce::String getBridgeVersion() { return "0.1.0"; }
juce::String getDefaultHostedAppUrl() { return SORVANE_HOSTED_APP_URL; }

juce::String escapeHtml (juce::String text)
{
    // "&" first, so the entities added below are not escaped again.
    return text.replace ("&", "&amp;")
               .replace ("<", "&lt;")
               .replace (">", "&gt;")
               .replace ("\"", "&quot;")
               .replace ("'", "&#39;");
}

bool isSupportedAudioExtension (juce::String extension)
{
    extension = extension.trim().toLowerCase();

    // Only one dot goes, so ".WAV" becomes "wav" and matches, while "..wav" becomes ".wav" and
    // does not.
    if (extension.startsWith ("."))
        extension = extension.substring (1);

    // The comparison is case-sensitive, so it relies on the lower-casing above.
    static const juce::StringArray supported { "wav", "aif", "aiff", "flac", "mp3", "m4a", "aac", "ogg" };
    return extension.isNotEmpty() && supported.contains (extension);
}

bool isSupportedAudioFile (const juce::File& file)
{
    return file.existsAsFile() && isSupportedAudioExtension (file.getFileExtension());
}

namespace
{
// Length of the well-formed UTF-8 sequence (no zero byte) at bytes[i], or 0 when there is none.
size_t wellFormedSequenceLength (const unsigned char* bytes, size_t i, size_t size)
{
    const auto b = bytes[i];
    size_t length = 0;
    // The smallest value that needs this length; anything below it is an overlong form. The bytes
    // C0 AF give 0x2f, under 0x80, and are refused.
    juce::uint32 value = 0, minimum = 0;

    if (b < 0x80)                { return b != 0 ? 1 : 0; }
    else if ((b & 0xe0) == 0xc0) { length = 2; value = b & 0x1fu; minimum = 0x80; }
    else if ((b & 0xf0) == 0xe0) { length = 3; value = b & 0x0fu; minimum = 0x800; }
    else if ((b & 0xf8) == 0xf0) { length = 4; value = b & 0x07u; minimum = 0x10000; }
    else                         { return 0; }

    // Must come before the loop, which reads up to length - 1 bytes past i.
    if (i + length > size)
        return 0;

    for (size_t k = 1; k < length; ++k)
    {
        if ((bytes[i + k] & 0xc0) != 0x80)
            return 0;

        // Each continuation byte adds six bits: C3 A9 starts with 3, then (3 << 6) | 0x29 gives
        // 0xe9.
        value = (value << 6) | (bytes[i + k] & 0x3fu);
    }

    const auto ok = value >= minimum && value <= 0x10ffff && ! (value >= 0xd800 && value <= 0xdfff);
    return ok ? length : 0;
}
} // namespace

juce::String decodeUtf8WithReplacement (const void* data, size_t size)
{
    static constexpr char replacement[] = "\xef\xbf\xbd"; // U+FFFD
    const auto* bytes = static_cast<const unsigned char*> (data);

    // Runs of good bytes are copied as they are; the text is built once at the end (appending
    // to a juce::String measures it again each time).
    juce::MemoryOutputStream out (size + 16);
    // Start of the good bytes not yet written; everything before it is already in the output.
    size_t runStart = 0;

    for (size_t i = 0; i < size;)
    {
        if (const auto length = wellFormedSequenceLength (bytes, i, size))
        {
            i += length;
            continue;
        }

        out.write (bytes + runStart, i - runStart);
        out.write (replacement, 3);
        // Skips just one byte, so scanning resumes right after it: a cut-off E2 82 at the end
        // gives two replacements.
        runStart = ++i;
    }

    // Writes nothing when the last byte was a bad one, since runStart then equals size.
    out.write (bytes + runStart, size - runStart);

    const auto* text = static_cast<const char*> (out.getData());
    return juce::String (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (text + out.getDataSize()));
}

bool isStrictUtf8 (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);

    for (size_t i = 0; i < size;)
    {
        const auto length = wellFormedSequenceLength (bytes, i, size);

        if (length == 0)
            return false;

        i += length;
    }

    return true;
}

bool isStrictUtf8 (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    return isStrictUtf8 (bytes, std::strlen (bytes));
}

juce::String withValidUtf8 (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    return decodeUtf8WithReplacement (bytes, std::strlen (bytes));
}

juce::String decodeUrlEscapes (const juce::String& text, PlusSign plus)
{
    const auto* src = text.toRawUTF8();
    const auto numBytes = std::strlen (src);
    juce::MemoryOutputStream out (numBytes + 16);

    for (size_t i = 0; i < numBytes; ++i)
    {
        const auto c = src[i];

        // Both digits must lie inside the text, so a trailing "%4" is kept as it stands.
        if (c == '%' && i + 2 < numBytes)
        {
            // The cast through uint8 keeps bytes from 0x80 up from turning into negative values
            // where char is signed.
            const auto hi = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) src[i + 1]);
            const auto lo = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) src[i + 2]);

            if (hi >= 0 && lo >= 0)
            {
                // "%2F" gives (2 << 4) + 15 = 47, the byte for "/".
                out.writeByte ((char) ((hi << 4) + lo));
                i += 2;
                continue;
            }
        }

        // Sees only unescaped characters, so a "+" that came from "%2B" stays a plus in both
        // modes.
        out.writeByte (c == '+' && plus == PlusSign::asSpace ? ' ' : c);
    }

    // Decoding waits until all bytes are gathered because one character can span several escapes,
    // as in "%C3%A9". "%00" comes out as U+FFFD.
    return decodeUtf8WithReplacement (out.getData(), out.getDataSize());
}

juce::String withoutQueryAndFragment (const juce::String& address)
{
    // Neither mark survives, whichever comes first: "a#b?c" is cut to "a#b", then to "a".
    return address.upToFirstOccurrenceOf ("?", false, false)
                  .upToFirstOccurrenceOf ("#", false, false);
}

juce::String replaceLineSeparators (const juce::String& text)
{
    // The text is valid UTF-8, so a lead byte found here always starts a character.
    const auto* bytes = reinterpret_cast<const juce::uint8*> (text.toRawUTF8());
    const auto numBytes = text.getNumBytesAsUTF8();

    const auto separatorLength = [bytes, numBytes] (size_t i) -> size_t
    {
        const auto c = bytes[i];

        // LF, VT, FF and CR are adjacent codes. Each counts by itself, so a CR LF pair becomes two
        // blanks.
        if (c >= 0x0a && c <= 0x0d)
            return 1;

        if (c == 0xc2 && i + 1 < numBytes && bytes[i + 1] == 0x85)
            return 2;

        if (c == 0xe2 && i + 2 < numBytes && bytes[i + 1] == 0x80 && (bytes[i + 2] == 0xa8 || bytes[i + 2] == 0xa9))
            return 3;

        return 0;
    };

    size_t first = 0;

    while (first < numBytes && separatorLength (first) == 0)
        ++first;

    if (first == numBytes)
        return text;

    std::string result (reinterpret_cast<const char*> (bytes), first);
    // Enough for the whole result, as a separator of one to three bytes shrinks to a single blank.
    result.reserve (numBytes);

    for (size_t i = first; i < numBytes;)
    {
        if (const auto length = separatorLength (i))
        {
            result += ' ';
            i += length;
        }
        else
        {
            result += (char) bytes[i++];
        }
    }

    return juce::String::fromUTF8 (result.data(), (int) result.size());
}
} // namespace sorvane
