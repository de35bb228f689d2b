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

// The framework's XML reader (juce::XmlDocument) recurses once per element level, and the tree
// it builds is freed recursively too, so a few hundred thousand levels overflow the stack. This
// replays the reader's own steps over the text without recursion and without building anything
// (blanks, comments and processing instructions skipped where it skips them, attribute quoting,
// entities, CDATA, closing tags), so the depth it finds is the one the reader would reach.
// Linear in the text: every search that succeeds moves past what it searched.
class XmlNestingProbe
{
public:
    // Deepest element level that the reader reaches on the text (which must hold no document
    // type declaration), or limit + 1 when that is more than `limit`, when the reader would
    // read past the end of the text (a "&#x" number that runs into the end) or never end (a
    // processing instruction followed by text inside an element).
    static int measure (const juce::String& text, int limit)
    {
        if (text.isEmpty())
            return 0;

        XmlNestingProbe probe (text, limit);
        return probe.run();
    }

private:
    XmlNestingProbe (const juce::String& text, int limitToUse)
        : input (text.getCharPointer()), limit (limitToUse) {}

    enum class Start { none, done, opened }; // what readNextElement did: no element, an element, one with children
    enum class Children { callsElement, startsEntity, returns };

    struct Frame
    {
        bool entityLoop = false;      // the reader's loop over the elements in an entity's text
        bool inText = false;          // an element's children: inside a character block
        const char* textFrom = nullptr; // where the current character block began
        CharPtr savedInput { nullptr };
        bool savedOutOfData = false;
        juce::String entityText;      // keeps the text read by an entity loop alive
    };

    int run()
    {
        // parseHeader, then the document type (cut out before this runs).
        skipNextWhiteSpace();

        if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<?xml"), 5) == 0)
        {
            const auto headerEnd = juce::CharacterFunctions::find (input, juce::CharPointer_ASCII ("?>"));

            if (headerEnd.isEmpty())
                return 0;

            input = headerEnd + 2;
            skipNextWhiteSpace();
        }

        if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
            return limit + 1;

        bool wantElement = true;

        for (;;)
        {
            bool returned = false; // what the last readNextElement handed back: an element or none

            if (wantElement)
            {
                const auto start = readElementStart();

                if (unsafe)
                    return limit + 1;

                if (start == Start::opened)
                {
                    // An entity loop's frame counts as a level too: it is one in the reader.
                    stack.push_back ({});

                    if ((int) stack.size() > limit)
                        return limit + 1;

                    deepest = juce::jmax (deepest, (int) stack.size());
                    wantElement = false;
                    continue;
                }

                returned = start == Start::done;
            }
            else
            {
                const auto next = readChildren (stack.size() - 1);

                if (unsafe)
                    return limit + 1;

                if (next != Children::returns)
                {
                    wantElement = true;
                    continue;
                }

                stack.pop_back();
                returned = true;
            }

            // Hand the result to the caller of that readNextElement.
            for (;;)
            {
                if (stack.empty())
                    return deepest;

                auto& top = stack.back();

                if (top.entityLoop)
                {
                    if (returned)
                    {
                        wantElement = true;
                    }
                    else
                    {
                        input = top.savedInput;
                        outOfData = top.savedOutOfData;
                        stack.pop_back();
                        wantElement = false; // back in the character block below
                    }

                    break;
                }

                if (returned)
                {
                    wantElement = false;
                    break;
                }

                // No element: the children loop ends, and its element is handed up.
                stack.pop_back();
                returned = true;
            }
        }
    }

    juce::juce_wchar readNextChar()
    {
        const auto c = input.getAndAdvance();

        if (c == 0)
        {
            outOfData = true;
            --input;
        }

        return c;
    }

    void skipNextWhiteSpace()
    {
        for (;;)
        {
            input.incrementToEndOfWhitespace();

            if (input.isEmpty())
            {
                outOfData = true;
                return;
            }

            if (*input != '<')
                return;

            if (input[1] == '!' && input[2] == '-' && input[3] == '-')
            {
                input += 4;
                const auto close = input.indexOf (juce::CharPointer_ASCII ("-->"));

                if (close < 0)
                {
                    outOfData = true;
                    return;
                }

                input += close + 3;
                continue;
            }

            if (input[1] == '?')
            {
                input += 2;
                const auto close = input.indexOf (juce::CharPointer_ASCII ("?>"));

                if (close < 0)
                {
                    outOfData = true;
                    return;
                }

                input += close + 2;
                continue;
            }

            return;
        }
    }

    static bool isIdentifierChar (juce::juce_wchar c)
    {
        static constexpr juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

        if ((juce::uint32) c < 160)
            return (legalChars[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0;

        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    static CharPtr findEndOfToken (CharPtr p)
    {
        while (isIdentifierChar (*p))
            ++p;

        return p;
    }

    // readNextElement up to its children.
    Start readElementStart()
    {
        skipNextWhiteSpace();

        if (outOfData || *input != '<')
            return Start::none;

        ++input;
        auto endOfToken = findEndOfToken (input);

        if (endOfToken == input)
        {
            skipNextWhiteSpace();
            endOfToken = findEndOfToken (input);

            if (endOfToken == input)
                return Start::none;
        }

        input = endOfToken;

        for (;;)
        {
            skipNextWhiteSpace();
            const auto c = *input;

            if (c == '/' && input[1] == '>')
            {
                input += 2;
                return Start::done;
            }

            if (c == '>')
            {
                ++input;
                return Start::opened;
            }

            if (isIdentifierChar (c))
            {
                input = findEndOfToken (input);
                skipNextWhiteSpace();

                if (readNextChar() != '=')
                    return Start::done;

                skipNextWhiteSpace();

                if (*input == '"' || *input == '\'')
                {
                    readQuotedString();

                    if (unsafe)
                        return Start::none;

                    continue;
                }
            }

            return Start::done;
        }
    }

    void readQuotedString()
    {
        const auto quote = readNextChar();

        while (! outOfData)
        {
            const auto c = readNextChar();

            if (c == quote)
                return;

            --input;

            if (c == '&')
            {
                readEntity();

                if (unsafe)
                    return;

                continue;
            }

            for (;;)
            {
                const auto character = *input;

                if (character == quote)
                {
                    ++input;
                    return;
                }

                if (character == '&')
                    break;

                if (character == 0)
                {
                    outOfData = true;
                    break;
                }

                ++input;
            }
        }
    }

    // Moves past an entity as the reader does. Returns the text of an unknown named entity
    // when it starts an element (the reader then reads elements from that text), else nothing.
    juce::String readEntity()
    {
        ++input;

        for (auto [name, length] : { std::pair { "amp;", 4 }, { "quot;", 5 }, { "apos;", 5 }, { "lt;", 3 }, { "gt;", 3 } })
        {
            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
            {
                input += length;
                return {};
            }
        }

        if (*input == '#')
        {
            ++input;

            if (*input == 'x' || *input == 'X')
            {
                ++input;
                int numChars = 0;

                while (input[0] != ';')
                {
                    if (juce::CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++numChars > 8)
                        break;

                    ++input;
                }

                // The reader steps over the character that ended the number, the end of the
                // text included.
                if (*input == 0)
                {
                    unsafe = true;
                    return {};
                }

                ++input;
            }
            else if (input[0] >= '0' && input[0] <= '9')
            {
                for (int numChars = 0;;)
                {
                    const auto first = input[0];

                    if (first == 0)
                        return {};

                    if (first == ';' || ++numChars > 12)
                        break;

                    ++input;
                }

                ++input;
            }

            return {};
        }

        const auto nameStart = input;
        const auto semicolon = input.indexOf ((juce::juce_wchar) ';');

        if (semicolon < 0)
        {
            outOfData = true;
            return {};
        }

        input += semicolon + 1;

        if (*nameStart == '<' && semicolon > 1)
            return juce::String (nameStart, (size_t) semicolon);

        return {};
    }

    // readChildElements of stack[index], from where it stopped, until it calls readNextElement
    // (directly or for an entity's text) or returns.
    Children readChildren (size_t index)
    {
        for (;;)
        {
            if (! stack[index].inText)
            {
                const auto preWhitespaceInput = input;
                skipNextWhiteSpace();

                if (outOfData)
                    return Children::returns;

                if (*input == '<')
                {
                    const auto c1 = input[1];

                    if (c1 == '/')
                    {
                        // The reader does not move when no ">" follows, so the levels above
                        // stop at the same place one after the other; remember the failed search.
                        if (input.getAddress() < noCloseFrom || input.getAddress() > noCloseEnd)
                        {
                            const auto closeTag = input.indexOf ((juce::juce_wchar) '>');

                            if (closeTag >= 0)
                            {
                                input += closeTag + 1;
                                return Children::returns;
                            }

                            noCloseFrom = input.getAddress();
                            noCloseEnd = input.findTerminatingNull().getAddress();
                        }

                        return Children::returns;
                    }

                    if (c1 == '!' && juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                    {
                        input += 9;

                        for (;;)
                        {
                            const auto c0 = *input;

                            if (c0 == 0)
                            {
                                outOfData = true;
                                break;
                            }

                            if (c0 == ']' && input[1] == ']' && input[2] == '>')
                            {
                                input += 3;
                                break;
                            }

                            ++input;
                        }

                        continue;
                    }

                    return Children::callsElement;
                }

                input = preWhitespaceInput;
                stack[index].inText = true;
                stack[index].textFrom = input.getAddress();
            }

            // A character block.
            for (;;)
            {
                const auto c = *input;

                if (c == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        input += 4;
                        const auto close = input.indexOf (juce::CharPointer_ASCII ("-->"));

                        if (close < 0)
                        {
                            outOfData = true;
                            return Children::returns;
                        }

                        input += close + 3;
                        continue;
                    }

                    // The reader goes back to where the block began and skips blanks again:
                    // when that skip went past a processing instruction into text, it comes
                    // back here without having moved, for ever.
                    if (input.getAddress() == stack[index].textFrom)
                    {
                        unsafe = true;
                        return Children::returns;
                    }

                    break;
                }

                if (c == 0)
                {
                    outOfData = true;
                    return Children::returns;
                }

                if (c == '&')
                {
                    auto entity = readEntity();

                    if (unsafe)
                        return Children::returns;

                    if (entity.isNotEmpty())
                    {
                        Frame loop;
                        loop.entityLoop = true;
                        loop.savedInput = input;
                        loop.savedOutOfData = outOfData;
                        loop.entityText = std::move (entity);
                        stack.push_back (std::move (loop));
                        input = stack.back().entityText.getCharPointer();
                        outOfData = false;
                        return Children::startsEntity;
                    }

                    continue;
                }

                while (*input != '<' && *input != '&' && *input != 0)
                    ++input;
            }

            stack[index].inText = false;
        }
    }

    CharPtr input;
    const int limit;
    bool outOfData = false, unsafe = false;
    int deepest = 0;
    std::vector<Frame> stack;
    const char* noCloseFrom = nullptr;
    const char* noCloseEnd = nullptr;
};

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
// extent: every declaration at the start is cut out before parsing (the elements and
// attributes stay), in one pass over the text. Returns an empty string when a declaration is
// left open, which the parser rejects anyway.
juce::String withoutDocumentTypeDeclarations (const juce::String& text)
{
    auto p = text.getCharPointer();
    auto keptFrom = p;
    juce::MemoryOutputStream kept;
    bool cut = false;

    for (;;)
    {
        const auto start = skipXmlPrologue (p);

        if (juce::CharacterFunctions::compareUpTo (start, juce::CharPointer_ASCII ("<!DOCTYPE"), 9) != 0)
            break;

        auto end = start + 9;

        for (int open = 1; open > 0; ++end)
        {
            if (end.isEmpty())
                return {};

            if (*end == '<')
                ++open;
            else if (*end == '>')
                --open;
        }

        kept.write (keptFrom.getAddress(), (size_t) (start.getAddress() - keptFrom.getAddress()));
        keptFrom = p = end;
        cut = true;
    }

    if (! cut)
        return text;

    kept.write (keptFrom.getAddress(), (size_t) (keptFrom.findTerminatingNull().getAddress() - keptFrom.getAddress()));
    const auto* bytes = static_cast<const char*> (kept.getData());
    return juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + kept.getDataSize()));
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

// The fragment test with what one search has learned so far: the paths already listed and, per
// full path, whether it names an existing supported audio file, so that each distinct path
// costs one file-system query however often the text names it.
class PathSearch
{
public:
    explicit PathSearch (juce::StringArray& out) : paths (out)
    {
        for (const auto& path : paths)
            listed.insert (path.toStdString());
    }

    void test (const juce::String& fragment)
    {
        auto text = fragment.trim().unquoted();

        if (text.length() > maxDroppedPathFragmentLength)
            return;

        if (text.startsWithIgnoreCase ("file://"))
        {
            text = decodeUrlEscapes (text.substring (7), PlusSign::asSpace);

            if (text.startsWithIgnoreCase ("localhost/"))
                text = text.substring (9);
        }

        // Numeric XML entities can make text that is not UTF-8 (surrogates, values past
        // U+10FFFF); the framework's path handling can loop for ever on such text.
        if (! isStrictUtf8 (text))
            return;

        juce::File file;

        if (text.startsWithChar ('/'))
        {
            file = juce::File (text);
        }
        else if (text.startsWithChar ('~'))
        {
            auto relative = text.getCharPointer() + 1;

            while (*relative == '/' || *relative == '\\')
                ++relative;

            if (relative.isEmpty())
                return;

            file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (juce::String (relative));
        }
        else
        {
            return;
        }

        const auto fullPath = file.getFullPathName();

        if (fullPath.isEmpty())
            return;

        const auto key = fullPath.toStdString();

        if (listed.count (key) != 0)
            return;

        auto [known, isNew] = checked.try_emplace (key, false);

        if (isNew)
            known->second = isSupportedAudioFile (file);

        if (known->second)
        {
            listed.insert (key);
            paths.add (fullPath);
        }
    }

private:
    juce::StringArray& paths;
    std::unordered_set<std::string> listed;
    std::unordered_map<std::string, bool> checked;
};

void addExistingPathsFromXml (PathSearch& search, const juce::XmlElement& element)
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
                search.test (node->getAttributeValue (a));

        const auto& entry = index.entries[i];

        if (! entry.tooLong && entry.text.isNotEmpty()
             && testedTexts.insert (entry.text.getCharPointer().getAddress()).second)
            search.test (entry.text);
    }
}

// The framework's XML reader can spend minutes on a processing instruction inside elements
// (found by fuzzing). Dropped XML only ever has one, before its root element.
bool hasProcessingInstructionAfterStart (const juce::String& text)
{
    auto p = text.getCharPointer();
    p.incrementToEndOfWhitespace();

    if (juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII ("<?"), 2) == 0)
    {
        const auto close = p.indexOf (juce::CharPointer_ASCII ("?>"));

        if (close < 0)
            return true;

        p += close + 2;
    }

    return p.indexOf (juce::CharPointer_ASCII ("<?")) >= 0;
}

} // namespace

int measureXmlNesting (const juce::String& text, int limit)
{
    return XmlNestingProbe::measure (text, limit);
}

void addExistingPathsFromText (juce::StringArray& paths, juce::String fragment)
{
    PathSearch search (paths);
    search.test (fragment);
}

void addExistingPathsFromXml (juce::StringArray& paths, const juce::XmlElement& element)
{
    PathSearch search (paths);
    addExistingPathsFromXml (search, element);
}

juce::StringArray extractDroppedFilePaths (const juce::String& droppedText)
{
    // Dropped text comes from another program through the framework, which does not check that
    // it is UTF-8; a broken sequence at the end made the scans below read past the string.
    const auto text = withValidUtf8 (droppedText);
    juce::StringArray paths;
    PathSearch search (paths);

    if (! hasProcessingInstructionAfterStart (text))
    {
        const auto parseable = withoutDocumentTypeDeclarations (text);

        if (parseable.isNotEmpty() && measureXmlNesting (parseable, maxDroppedXmlDepth) <= maxDroppedXmlDepth)
            if (auto xml = juce::parseXML (parseable))
                addExistingPathsFromXml (search, *xml);
    }

    juce::StringArray lines;
    lines.addLines (text);

    for (const auto& line : lines)
    {
        search.test (line);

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

            search.test ("file://" + juce::String (candidateStart, p));
        }
    }

    return paths;
}

bool isUsableDroppedPath (const juce::String& path)
{
    return isStrictUtf8 (path);
}

juce::var describeDroppedFiles (const juce::StringArray& paths)
{
    juce::Array<juce::var> descriptions;

    for (const auto& path : paths)
    {
        auto description = new juce::DynamicObject();

        if (isUsableDroppedPath (path))
        {
            // One existence query and one size query per path.
            const juce::File file (path);
            const auto exists = file.existsAsFile();
            description->setProperty ("name", file.getFileName());
            description->setProperty ("path", path);
            description->setProperty ("exists", exists);
            description->setProperty ("size", file.getSize());
            description->setProperty ("supportedAudio", exists && isSupportedAudioExtension (file.getFileExtension()));
        }
        else
        {
            // Never made into a file: described by its text, with the broken bytes replaced.
            const auto readable = withValidUtf8 (path);
            description->setProperty ("name", readable.trimCharactersAtEnd ("/").fromLastOccurrenceOf ("/", false, false));
            description->setProperty ("path", readable);
            description->setProperty ("exists", false);
            description->setProperty ("size", (juce::int64) 0);
            description->setProperty ("supportedAudio", false);
        }

        descriptions.add (juce::var (description));
    }

    return descriptions;
}
} // namespace sorvane
