// The sign-in listener's request handling: the head as read from a real loopback connection
// (any bytes, then the peer closes), the request target taken from it, and the match of path
// and state, which is compared with a reference match written separately from the same rule.

#include "FuzzSupport.h"
#include "bridge/ExternalAuthCallbackServer.h"

#include <sys/socket.h>

using sorvane::fuzz::check;

namespace
{
const juce::String expectedState { "0123456789abcdef0123456789abcdef" };

juce::StreamingSocket& listener()
{
    static juce::StreamingSocket socket;

    if (! socket.isConnected())
        check (socket.createListener (0, "127.0.0.1"), "cannot listen on a loopback port");

    return socket;
}

int hexValue (juce::juce_wchar c)
{
    if (c >= '0' && c <= '9') return (int) (c - '0');
    if (c >= 'a' && c <= 'f') return (int) (c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return (int) (c - 'A' + 10);
    return -1;
}

// Percent-decoding as forms do ("+" is a space); the bytes are read as UTF-8 at the end.
juce::String referenceDecode (const juce::String& text)
{
    juce::MemoryOutputStream bytes;
    const auto utf8 = text.toStdString();

    for (size_t i = 0; i < utf8.size(); ++i)
    {
        if (utf8[i] == '+')
            bytes.writeByte (' ');
        else if (utf8[i] == '%' && i + 2 < utf8.size() + 0 && hexValue (utf8[i + 1]) >= 0 && hexValue (utf8[i + 2]) >= 0)
        {
            bytes.writeByte ((char) (hexValue (utf8[i + 1]) * 16 + hexValue (utf8[i + 2])));
            i += 2;
        }
        else
            bytes.writeByte (utf8[i]);
    }

    return bytes.toUTF8();
}

// Path before "?" exactly the callback path; the first "state" among the "&"-separated query
// parts (fragment cut off) decodes to the expected state.
bool referenceMatch (const juce::String& target)
{
    const auto hash = target.indexOfChar ('#');
    const auto beforeFragment = hash >= 0 ? target.substring (0, hash) : target;
    const auto question = beforeFragment.indexOfChar ('?');
    const auto path = question >= 0 ? beforeFragment.substring (0, question) : beforeFragment;

    if (path != sorvane::authCallbackPath || question < 0)
        return false;

    auto query = beforeFragment.substring (question + 1);

    while (query.isNotEmpty())
    {
        const auto amp = query.indexOfChar ('&');
        const auto part = amp >= 0 ? query.substring (0, amp) : query;
        query = amp >= 0 ? query.substring (amp + 1) : juce::String();

        if (part.isEmpty())
            continue;

        const auto equals = part.indexOfChar ('=');
        const auto key = equals >= 0 ? part.substring (0, equals) : part;

        if (referenceDecode (key) == "state")
            return referenceDecode (equals >= 0 ? part.substring (equals + 1) : juce::String()) == expectedState;
    }

    return false;
}

void checkTarget (const juce::String& head)
{
    const auto target = sorvane::parseCallbackRequestTarget (head);

    if (target.isEmpty())
        return;

    check (target.startsWithChar ('/'), "target does not start with \"/\": " + target);
    check (head.trimStart().startsWith ("GET "), "target taken from a request that is not a GET");

    const bool matches = sorvane::callbackTargetMatches (target, expectedState);
    check (matches == referenceMatch (target),
           juce::String ("callback match ") + (matches ? "accepts" : "rejects") + " what the reference does not: " + target);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    sorvane::fuzz::initialiseOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Any bytes, as a peer would send them, read back through a real connection.
    auto& server = listener();
    juce::StreamingSocket client;
    check (client.connect ("127.0.0.1", server.getBoundPort(), 1000), "cannot connect to the loopback listener");
    check (client.write (data, (int) size) == (int) size, "cannot send the input");
    ::shutdown (client.getRawSocketHandle(), SHUT_WR);

    std::unique_ptr<juce::StreamingSocket> connection (server.waitForNextConnection());
    check (connection != nullptr, "no connection accepted");

    const auto startedAt = juce::Time::getMillisecondCounterHiRes();
    const auto head = sorvane::readHttpRequestHead (*connection, 2000);
    check (juce::Time::getMillisecondCounterHiRes() - startedAt < 1500, "reading a closed peer's head took too long");

    // At most the cap plus one read, and always valid text.
    check (head.getNumBytesAsUTF8() <= 4 * (16384 + 1024), "head longer than its cap");
    check (sorvane::fuzz::isStrictUtf8 (reinterpret_cast<const uint8_t*> (head.toRawUTF8()), head.getNumBytesAsUTF8()),
           "head is not valid UTF-8");

    if (const auto text = sorvane::fuzz::textFromInput (data, size))
        check (text->startsWith (head), "the head is not the start of what was sent");

    checkTarget (head);

    if (const auto text = sorvane::fuzz::textFromInput (data, size))
        checkTarget (*text);

    return 0;
}
