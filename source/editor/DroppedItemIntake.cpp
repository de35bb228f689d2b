#include "editor/DroppedItemIntake.h"
#include "bridge/SorvaneConstants.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sorvane
{
namespace
{
using CharPtr = juce::String::CharPointerType;

bool startsWithIgnoreCase (CharPtr p, const char* prefix)
{
    for (; *prefix != 0; ++prefix, ++p)
        if (juce::CharacterFunctions::toLowerCase (*p) != (juce::juce_wchar) *prefix)
            return false;

    return true;
}

// "+" becomes a blank and "%" with two hex digits the byte they name, read back as UTF-8; any
// other "%" stays. Same result as the framework's URL unescaping, in one linear pass.
juce::String decodeFileAddressComponent (const juce::String& text)
{
    const auto* src = text.toRawUTF8();
    const auto numBytes = text.getNumBytesAsUTF8();
    juce::MemoryOutputStream out (numBytes);

    for (size_t i = 0; i < numBytes; ++i)
    {
        const auto c = src[i];

        if (c == '+')
        {
            out.writeByte (' ');
            continue;
        }

        if (c == '%' && i + 2 < numBytes)
        {
            const auto hi = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) src[i + 1]);
            const auto lo = hi >= 0 ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) src[i + 2])
                                    : -1;

            if (hi >= 0 && lo >= 0)
            {
                out.writeByte ((char) ((hi << 4) + lo));
                i += 2;
                continue;
            }
        }

        out.writeByte (c);
    }

    // "%e9" (Latin-1) and the like decode to bytes that are not UTF-8; kept as they are they
    // would make a broken string that hangs the framework's path handling.
    return decodeUtf8WithReplacement (out.getData(), out.getDataSize());
}

// Element nesting as the parser would recurse through it, over-estimated where unsure
// (markup inside comments and attribute values counts). Stops counting past the limit.
int estimateXmlNestingDepth (const juce::String& text, int limit)
{
    int depth = 0, deepest = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c == '/' && p[1] == '>')
        {
            depth = juce::jmax (0, depth - 1);
        }
        else if (c == '<')
        {
            const auto next = p[1];

            if (next == '/')
                depth = juce::jmax (0, depth - 1);
            else if (next != '!' && next != '?' && next != 0 && ! juce::CharacterFunctions::isWhitespace (next))
                deepest = juce::jmax (deepest, ++depth);

            if (deepest > limit)
                break;
        }
    }

    return deepest;
}

// Skips what the framework's parser skips before the document type: blanks, comments and
// processing instructions. Returns the end of text when one of them is left open.
CharPtr skipXmlPrologue (CharPtr p)
{
    for (;;)
    {
        p.incrementToEndOfWhitespace();

        if (*p != '<')
            return p;

        if (p[1] == '!' && p[2] == '-' && p[3] == '-')
        {
            p += 4;
            const auto close = p.indexOf (juce::CharPointer_ASCII ("-->"));

            if (close < 0)
                return p.findTerminatingNull();

            p += close + 3;
        }
        else if (p[1] == '?')
        {
            p += 2;
            const auto close = p.indexOf (juce::CharPointer_ASCII ("?>"));

            if (close < 0)
                return p.findTerminatingNull();

            p += close + 2;
        }
        else
        {
            return p;
        }
    }
}

// The framework's parser expands entities declared in a document type, recursively and
// without a limit, and can be made to recurse forever. Dropped text is not trusted to that
// extent: the declaration is cut out before parsing (the elements and attributes stay).
// Returns an empty string when the declaration is left open, which the parser rejects anyway.
juce::String withoutDocumentTypeDeclaration (const juce::String& text)
{
    auto current = text;

    for (;;)
    {
        const auto start = skipXmlPrologue (current.getCharPointer());

        if (juce::CharacterFunctions::compareUpTo (start, juce::CharPointer_ASCII ("<!DOCTYPE"), 9) != 0)
            return current;

        auto p = start + 9;

        for (int open = 1; open > 0; ++p)
        {
            if (p.isEmpty())
                return {};

            if (*p == '<')
                ++open;
            else if (*p == '>')
                --open;
        }

        current = juce::String (current.getCharPointer(), start) + juce::String (p);
    }
}

// Text content of every node of the tree, computed bottom-up so that each element costs the
// length of its own text once instead of a walk through its whole subtree. Text longer than
// any path is not kept (no fragment that long can name a file).
struct XmlTextIndex
{
    struct Entry
    {
        juce::String text;
        bool tooLong = false;
    };

    std::vector<const juce::XmlElement*> preOrder;
    std::vector<Entry> entries; // by pre-order position
};

XmlTextIndex buildXmlTextIndex (const juce::XmlElement& root)
{
    XmlTextIndex index;

    // Iterative: the tree can be as deep as the parser allows.
    std::vector<const juce::XmlElement*> stack { &root };

    while (! stack.empty())
    {
        const auto* node = stack.back();
        stack.pop_back();
        index.preOrder.push_back (node);

        std::vector<const juce::XmlElement*> children;

        for (auto* child = node->getFirstChildElement(); child != nullptr; child = child->getNextElement())
            children.push_back (child);

        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back (*it);
    }

    std::unordered_map<const juce::XmlElement*, size_t> position;
    position.reserve (index.preOrder.size());

    for (size_t i = 0; i < index.preOrder.size(); ++i)
        position[index.preOrder[i]] = i;

    index.entries.resize (index.preOrder.size());

    // Reverse pre-order visits every child before its parent.
    for (auto i = index.preOrder.size(); i-- > 0;)
    {
        const auto* node = index.preOrder[i];
        auto& entry = index.entries[i];

        if (node->isTextElement())
        {
            entry.text = node->getText();
            entry.tooLong = entry.text.length() > maxDroppedPathFragmentLength;
            continue;
        }

        juce::Array<const XmlTextIndex::Entry*> parts;
        bool tooLong = false;
        int length = 0;

        for (auto* child = node->getFirstChildElement(); child != nullptr; child = child->getNextElement())
        {
            const auto& childEntry = index.entries[position[child]];

            if (childEntry.tooLong)
            {
                tooLong = true;
                break;
            }

            if (childEntry.text.isNotEmpty())
            {
                parts.add (&childEntry);
                length += childEntry.text.length();

                if (length > maxDroppedPathFragmentLength)
                {
                    tooLong = true;
                    break;
                }
            }
        }

        if (tooLong)
        {
            entry.tooLong = true;
        }
        else if (parts.size() == 1)
        {
            entry.text = parts.getFirst()->text; // shared, not copied
        }
        else if (parts.size() > 1)
        {
            juce::MemoryOutputStream joined;

            for (auto* part : parts)
                joined << part->text;

            entry.text = joined.toString();
        }
    }

    return index;
}
} // namespace

void addExistingPathsFromText (juce::StringArray& paths, juce::String fragment)
{
    auto text = fragment.trim().unquoted();

    if (text.length() > maxDroppedPathFragmentLength)
        return;

    if (text.startsWithIgnoreCase ("file://"))
    {
        text = decodeFileAddressComponent (text.substring (7));

        if (text.startsWithIgnoreCase ("localhost/"))
            text = text.substring (9);
    }

    juce::File file;

    if (text.startsWithChar ('/'))
    {
        file = juce::File (text);
    }
    else if (text.startsWithChar ('~'))
    {
        auto relative = text.substring (1);

        while (relative.startsWithChar ('/') || relative.startsWithChar ('\\'))
            relative = relative.substring (1);

        if (relative.isEmpty())
            return;

        file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (relative);
    }
    else
    {
        return;
    }

    if (! isSupportedAudioFile (file))
        return;

    const auto fullPath = file.getFullPathName();

    if (fullPath.isNotEmpty() && ! paths.contains (fullPath))
        paths.add (fullPath);
}

void addExistingPathsFromXml (juce::StringArray& paths, const juce::XmlElement& element)
{
    const auto index = buildXmlTextIndex (element);

    // Pre-order, like a depth-first walk: attributes, then the whole text content, then the
    // children (text nodes among them, each tested by itself).
    // An element whose text all comes from one child shares that child's string: testing it
    // again could only find the same path a second time.
    std::unordered_set<const void*> testedTexts;

    for (size_t i = 0; i < index.preOrder.size(); ++i)
    {
        const auto* node = index.preOrder[i];

        if (! node->isTextElement())
            for (int a = 0; a < node->getNumAttributes(); ++a)
                addExistingPathsFromText (paths, node->getAttributeValue (a));

        const auto& entry = index.entries[i];

        if (! entry.tooLong && entry.text.isNotEmpty()
             && testedTexts.insert (entry.text.getCharPointer().getAddress()).second)
            addExistingPathsFromText (paths, entry.text);
    }
}

// The framework's XML reader can spend minutes on a processing instruction inside elements
// (found by fuzzing). Dropped XML only ever has one, before its root element.
static bool hasProcessingInstructionAfterStart (const juce::String& text)
{
    const auto body = text.trimStart();
    auto from = 0;

    if (body.startsWith ("<?"))
    {
        from = body.indexOf ("?>");

        if (from < 0)
            return true;

        from += 2;
    }

    return body.indexOf (from, "<?") >= 0;
}

juce::StringArray extractDroppedFilePaths (const juce::String& droppedText)
{
    // Dropped text comes from another program through the framework, which does not check that
    // it is UTF-8; a broken sequence at the end made the scans below read past the string.
    const auto text = decodeUtf8WithReplacement (droppedText.toRawUTF8(), droppedText.getNumBytesAsUTF8());
    juce::StringArray paths;

    if (estimateXmlNestingDepth (text, maxDroppedXmlDepth) <= maxDroppedXmlDepth
         && ! hasProcessingInstructionAfterStart (text))
    {
        const auto parseable = withoutDocumentTypeDeclaration (text);

        if (parseable.isNotEmpty())
            if (auto xml = juce::parseXML (parseable))
                addExistingPathsFromXml (paths, *xml);
    }

    juce::StringArray lines;
    lines.addLines (text);

    for (const auto& line : lines)
    {
        addExistingPathsFromText (paths, line);

        // Embedded file addresses, each running up to a quote, an angle bracket or a blank.
        for (auto p = line.getCharPointer(); ! p.isEmpty();)
        {
            if (! startsWithIgnoreCase (p, "file://"))
            {
                ++p;
                continue;
            }

            p += 7;
            const auto candidateStart = p;

            while (! p.isEmpty() && *p != '"' && *p != '\'' && *p != '<' && *p != '>' && *p != ' ')
                ++p;

            addExistingPathsFromText (paths, "file://" + juce::String (candidateStart, p));
        }
    }

    return paths;
}

juce::var describeDroppedFiles (const juce::StringArray& paths)
{
    juce::Array<juce::var> descriptions;

    for (const auto& path : paths)
    {
        const juce::File file (path);
        auto description = new juce::DynamicObject();
        description->setProperty ("name", file.getFileName());
        description->setProperty ("path", path);
        description->setProperty ("exists", file.existsAsFile());
        description->setProperty ("size", file.getSize());
        description->setProperty ("supportedAudio", isSupportedAudioFile (file));
        descriptions.add (juce::var (description));
    }

    return descriptions;
}
} // namespace sorvane
