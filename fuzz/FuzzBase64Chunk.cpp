// The drag-out chunk decoder against a reference decoder written separately from the same rules:
// the same bytes for valid text, rejection for invalid text, and nothing left behind on failure.

#include "FuzzSupport.h"
#include "bridge/DragOutCache.h"

#include <optional>
#include <string_view>
#include <vector>

using sorvane::fuzz::check;

namespace
{
// Written from the rules, not from the decoder: groups of four characters of the standard
// alphabet; "=" may stand third (then the group gives one byte, and the fourth character must
// be "=" or of the alphabet) or fourth (two bytes); a padded group does not end the text.
std::optional<std::vector<uint8_t>> referenceDecode (std::string_view text)
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    if (text.size() % 4 != 0)
        return std::nullopt;

    std::vector<uint8_t> bytes;

    for (size_t group = 0; group < text.size(); group += 4)
    {
        uint32_t bits = 0;
        int padding = 0;

        for (size_t k = 0; k < 4; ++k)
        {
            const char c = text[group + k];
            const auto index = alphabet.find (c);

            if (c == '=' && k >= 2)
            {
                if (k == 2)
                    padding = 2;
                else if (padding == 0)
                    padding = 1;

                bits <<= 6;
                continue;
            }

            if (index == std::string_view::npos)
                return std::nullopt;

            bits = (bits << 6) | (uint32_t) index;
        }

        bytes.push_back ((uint8_t) (bits >> 16));
        if (padding < 2) bytes.push_back ((uint8_t) (bits >> 8));
        if (padding < 1) bytes.push_back ((uint8_t) bits);
    }

    return bytes;
}

bool sameBytes (const juce::MemoryBlock& block, const std::vector<uint8_t>& bytes)
{
    return block.getSize() == bytes.size()
        && (bytes.empty() || std::memcmp (block.getData(), bytes.data(), bytes.size()) == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto expected = referenceDecode (text);

    juce::MemoryBlock decoded;
    decoded.append ("stale", 5);
    const bool ok = sorvane::decodeBase64Chunk (text.data(), text.size(), decoded);

    check (ok == expected.has_value(), juce::String ("decoder ") + (ok ? "accepted" : "rejected")
                                           + " text that the reference " + (ok ? "rejects" : "accepts"));

    if (ok)
        check (sameBytes (decoded, *expected), "decoded bytes differ from the reference");
    else
        check (decoded.isEmpty(), "a rejected text left bytes behind");

    // The page's text arrives as a string: same answer through that overload.
    if (const auto asText = sorvane::fuzz::textFromInput (data, size))
    {
        juce::MemoryBlock viaString;
        check (sorvane::decodeBase64Chunk (*asText, viaString) == ok, "string overload disagrees");

        if (ok)
            check (sameBytes (viaString, *expected), "string overload gives other bytes");
    }

    return 0;
}
