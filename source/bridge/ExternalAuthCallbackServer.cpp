/*
 * Catches the browser's redirect at the end of a sign-in with a short-lived HTTP listener on
 * 127.0.0.1. start() binds a port, builds the redirect address and launches the thread; run()
 * takes connections one after another, and handleConnection() checks path and state, stores the
 * callback URL and answers with a small page. The owner learns the outcome through
 * makeBeginResponse() and makePollResponse(). status, message and callbackUrl are shared between
 * the two threads under lock, while id, state, port and redirect address must be in place before
 * the thread starts.
 */
#include "bridge/ExternalAuthCallbackServer.h"
#include "bridge/NativeBridgeSession.h"
#include "bridge/SorvaneConstants.h"

#include <array>
#include <cstring>
#include <random>
#include <string_view>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <pthread.h>
 #include <signal.h>
#endif

namespace sorvane
{
// Used both to build the redirect address and to check the incoming one. The comparison is exact,
// so a different case or a trailing slash is refused.
const juce::String authCallbackPath { "/sorvane-vst/auth/callback" };

namespace
{
// JUCE kills a thread by force once this runs out, so keep it well above the wait slices below.
constexpr int stopTimeoutMs = 3000;
// Connections are served one at a time, so a client that connects and stays silent holds up the
// real callback for this long at most.
constexpr int requestHeadTimeLimitMs = 2000;
// Tested before each read, not after, so the head can end up one read larger: 16383 + 1023 = 17406
// bytes at most.
constexpr size_t maxRequestHeadBytes = 16384;

// Longest single wait of the listener thread before it looks at its exit flag again.
constexpr int acceptSliceMs = 100;
constexpr int readSliceMs = 50;

const juce::String invalidTitle { "Invalid sign-in callback" };
const juce::String listenerFailure { "Could not start the local browser sign-in callback listener." };
const juce::String threadFailure { "Could not start the local browser sign-in callback thread." };

// A browser that hangs up before its answer is written must not end the host process: the
// socket write would raise SIGPIPE, so this thread keeps it blocked (the write then just fails).
void blockBrokenPipeSignalOnThisThread()
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    // The mask belongs to the calling thread: the host's other threads keep their own SIGPIPE
    // handling, and the call has to come from run() itself.
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);
   #endif
}

// Kept inline because the listener serves nothing but the callback path: a linked stylesheet would
// get a 400, or no listener at all after a success.
const char* resultPageStyle = R"css(
*, *::before, *::after { box-sizing: border-box; }
html { color-scheme: dark; }
body { margin: 0; min-height: 100vh; display: grid; place-items: center; padding: 32px;
       background: #07070a; color: #f7f7f8; line-height: 1.5;
       font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
main { width: 100%; max-width: 440px; padding: 34px 30px; border: 1px solid #27272a;
       border-radius: 12px; background: #09090b; text-align: center; }
.logo { width: 64px; height: 64px; display: flex; align-items: center; justify-content: center;
        margin: 0 auto 14px; border: 1px solid rgba(255, 87, 51, 0.2); border-radius: 12px;
        background: rgba(255, 87, 51, 0.06); }
.logo svg { width: 42px; height: 42px; }
.brand { margin: 0 0 22px; color: #a1a1aa; font-size: 14px; font-weight: 650; letter-spacing: 0.02em; }
.brand span { color: #ff5733; }
.badge { display: inline-flex; align-items: center; justify-content: center; min-height: 28px;
         margin: 0 0 14px; padding: 4px 12px; border-radius: 999px; font-size: 12px;
         font-weight: 750; text-transform: uppercase; letter-spacing: 0.08em; }
.badge.success { color: #ff5733; background: rgba(255, 87, 51, 0.12); border: 1px solid rgba(255, 87, 51, 0.32); }
.badge.error { color: #ff6b6b; background: rgba(255, 107, 107, 0.12); border: 1px solid rgba(255, 107, 107, 0.28); }
h1 { margin: 0; color: #f7f7f8; font-size: 30px; font-weight: 800; line-height: 1.1; letter-spacing: 0; }
.message { margin: 14px 0 0; color: #a1a1aa; font-size: 15px; }
.hint { margin: 22px 0 0; padding-top: 18px; border-top: 1px solid rgba(255, 255, 255, 0.1);
        color: rgba(244, 244, 245, 0.58); font-size: 13px; }
)css";

const char* logoSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="42" height="42">)svg"
    R"svg(<rect x="4" y="30" width="6" height="4" rx="3" fill="#FF5733"/>)svg"
    R"svg(<rect x="14" y="28" width="6" height="8" rx="3" fill="#FF5733"/>)svg"
    R"svg(<rect x="24" y="12" width="6" height="40" rx="3" fill="#FF5733"/>)svg"
    R"svg(<rect x="34" y="21" width="6" height="22" rx="3" fill="#FF5733"/>)svg"
    R"svg(<rect x="44" y="27" width="6" height="10" rx="3" fill="#FF5733"/>)svg"
    R"svg(<rect x="54" y="29" width="6" height="6" rx="3" fill="#FF5733"/>)svg"
    R"svg(</svg>)svg";
} // namespace

//==============================================================================
juce::String makeUnguessableId()
{
    std::array<unsigned char, 16> bytes {};

    // The constructor and each draw may throw, so both sit inside the try; bytes filled by then
    // are dropped.
    try
    {
        std::random_device source;

        // With a four-byte unsigned int this takes four draws. The size must divide 16, or the
        // last copy would run past the array.
        for (size_t i = 0; i < bytes.size(); i += sizeof (unsigned int))
        {
            const unsigned int value = source();
            std::memcpy (bytes.data() + i, &value, sizeof (value));
        }
    }
    catch (...)
    {
        // No secure source at all: an id is still needed, and the framework's one is the best left.
        return makeBridgeId();
    }

    // Keeps the low four bits: 0xa7 becomes 0x47.
    bytes[6] = (unsigned char) ((bytes[6] & 0x0f) | 0x40); // version 4
    // Keeps the low six bits: 0xe5 becomes 0xa5.
    bytes[8] = (unsigned char) ((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    // Group size 0 means no spaces: 32 hex digits in a row.
    return juce::String::toHexString (bytes.data(), (int) bytes.size(), 0);
}

// Returns whatever has arrived, even if incomplete: time limit, abort, closed peer, socket error
// and size limit all just end the loop. The caller judges by the request line, and an empty text
// is refused there.
juce::String readHttpRequestHead (juce::StreamingSocket& connection, int timeLimitMs,
                                  const std::function<bool()>& shouldAbort)
{
    juce::MemoryOutputStream head;
    const auto startedAt = juce::Time::getMillisecondCounterHiRes();
    char buffer[1024];

    while (head.getDataSize() < maxRequestHeadBytes)
    {
        if (shouldAbort && shouldAbort())
            break;

        // Measured from the start over all reads, so a client that sends one byte at a time cannot
        // stretch the limit. With 1980 of 2000 ms gone, the next wait is 20 ms instead of a full
        // slice.
        const auto timeLeft = timeLimitMs - (int) (juce::Time::getMillisecondCounterHiRes() - startedAt);

        if (timeLeft <= 0)
            break;

        // Waiting here rather than in read() keeps every wait within the time left.
        const auto ready = connection.waitUntilReady (true, juce::jmin (timeLeft, readSliceMs));

        if (ready == 0)
            continue;

        if (ready < 0)
            break;

        // The false asks for what is there now; a blocking read would wait for the buffer to fill,
        // which a short request never does.
        const auto numRead = connection.read (buffer, (int) sizeof (buffer) - 1, false);

        // Readable but nothing to read: the peer has closed its side.
        if (numRead <= 0)
            break;

        head.write (buffer, (size_t) numRead);

        // Searches everything received, since the blank line may be split between two reads. The
        // view is made anew after each write because the stream may have moved its buffer.
        const std::string_view soFar (static_cast<const char*> (head.getData()), head.getDataSize());

        if (soFar.find ("\r\n\r\n") != std::string_view::npos)
            break;
    }

    // Decoded as a whole, so that a character split between two reads stays intact.
    return decodeUtf8WithReplacement (head.getData(), head.getDataSize());
}

// Gives path and query of a GET request, or an empty text for anything else: "GET /a?b=1 HTTP/1.1"
// gives "/a?b=1". The HTTP version is not checked.
juce::String parseCallbackRequestTarget (const juce::String& requestHead)
{
    const auto requestLine = requestHead.upToFirstOccurrenceOf ("\r\n", false, false).trim();

    // Split at every single space, so that a doubled space leaves an empty part.
    juce::StringArray parts;

    // "GET  /x HTTP/1.1" with two spaces splits into "GET", "", "/x", "HTTP/1.1"; the target is
    // then empty and the request is refused.
    for (int start = 0;;)
    {
        const auto space = requestLine.indexOfChar (start, ' ');

        if (space < 0)
        {
            parts.add (requestLine.substring (start));
            break;
        }

        parts.add (requestLine.substring (start, space));
        start = space + 1;
    }

    if (parts.size() < 2 || parts[0] != "GET")
        return {};

    auto target = parts[1].trim();

    // A request line may also carry a full URL. Its scheme and host are dropped without being
    // compared with ours.
    if (target.startsWithIgnoreCase ("http://") || target.startsWithIgnoreCase ("https://"))
    {
        auto pathAndQuery = juce::URL (target).getSubPath (true);

        // Leaves exactly one leading slash, however many the URL had, so that the path can match
        // authCallbackPath.
        while (pathAndQuery.startsWithChar ('/'))
            pathAndQuery = pathAndQuery.substring (1);

        target = "/" + pathAndQuery;
    }

    // Refuses forms without a path, such as "*".
    return target.startsWithChar ('/') ? target : juce::String();
}

// Path and state must both match; other parameters, request_id included, are not looked at. The
// path is compared as sent, without decoding escapes.
bool callbackTargetMatches (const juce::String& target, const juce::String& expectedState)
{
    // Cut for the check only: handleConnection stores the target whole.
    const auto withoutFragment = target.upToFirstOccurrenceOf ("#", false, false);

    if (withoutFragment.upToFirstOccurrenceOf ("?", false, false) != authCallbackPath)
        return false;

    juce::String givenState;

    if (withoutFragment.containsChar ('?'))
    {
        const auto query = withoutFragment.fromFirstOccurrenceOf ("?", false, false);

        for (const auto& pair : juce::StringArray::fromTokens (query, "&", ""))
        {
            // The name is decoded too, so "st%61te=x" counts as state. The first match decides:
            // "state=a&state=b" gives "a", and a bare "state" gives an empty value.
            if (decodeUrlEscapes (pair.upToFirstOccurrenceOf ("=", false, false), PlusSign::asSpace) == "state")
            {
                givenState = decodeUrlEscapes (pair.fromFirstOccurrenceOf ("=", false, false), PlusSign::asSpace);
                break;
            }
        }
    }

    // Without the first test, an empty expected state would accept a request that carries none.
    return expectedState.isNotEmpty() && givenState == expectedState;
}

// Only 200 counts as success; every other code is sent with the reason "Bad Request". Title and
// text are escaped, while style and logo go in as they are.
juce::String makeCallbackResponse (int statusCode, const juce::String& title, const juce::String& text)
{
    const bool succeeded = statusCode == 200;

    juce::String body;
    body << "<!doctype html>\n"
         << "<html lang=\"en\">\n"
         << "<head>\n"
         << "<meta charset=\"utf-8\">\n"
         << "<title>" << escapeHtml (title) << "</title>\n"
         << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         << "<style>" << resultPageStyle << "</style>\n"
         << "</head>\n"
         << "<body>\n"
         << "<main>\n"
         << "<div class=\"logo\" aria-hidden=\"true\">" << logoSvg << "</div>\n"
         << "<p class=\"brand\">sor <span>vane</span></p>\n"
         << "<div class=\"badge " << (succeeded ? "success" : "error") << "\">"
         << (succeeded ? "Authentication complete" : "Authentication blocked") << "</div>\n"
         << "<h1>" << escapeHtml (title) << "</h1>\n"
         << "<p class=\"message\">" << escapeHtml (text) << "</p>\n"
         << "<p class=\"hint\">You can close this browser tab and return to the plugin.</p>\n"
         << "</main>\n"
         << "</body>\n"
         << "</html>\n";

    juce::String response;
    // The body is built first because its length goes into the headers, counted in UTF-8 bytes:
    // "é" counts as two.
    response << "HTTP/1.1 " << statusCode << " " << (succeeded ? "OK" : "Bad Request") << "\r\n"
             << "Content-Type: text/html; charset=utf-8\r\n"
             << "Cache-Control: no-store\r\n"
             << "Connection: close\r\n"
             << "Content-Length: " << (int) body.getNumBytesAsUTF8() << "\r\n"
             << "\r\n"
             << body;
    return response;
}

//==============================================================================
ExternalAuthCallbackServer::ExternalAuthCallbackServer()
    : ExternalAuthCallbackServer (Options {})
{
}

// Opens no socket and starts no thread, but the lifetime already runs from here, not from start().
ExternalAuthCallbackServer::ExternalAuthCallbackServer (const Options& optionsToUse)
    : juce::Thread ("Sorvane VST auth callback", optionsToUse.threadStackSize),
      options (optionsToUse)
{
    requestId = makeBridgeId();
    // Whoever presents this value passes callbackTargetMatches, hence the unguessable id;
    // requestId only tells sign-ins apart.
    state = makeUnguessableId();
    expiresAt = juce::Time::currentTimeMillis() + options.lifetimeMs;
}

// The thread uses the members of this class, so it has to end before they are destroyed. Deleting
// the object can therefore block for up to stopTimeoutMs.
ExternalAuthCallbackServer::~ExternalAuthCallbackServer()
{
    stop();
}

// On failure the status becomes "error" with a message, which makeBeginResponse passes on, so a
// caller may ignore the result.
bool ExternalAuthCallbackServer::start()
{
    auto& random = juce::Random::getSystemRandom();
    int boundPort = -1;

    for (int attempt = 0; attempt < options.bindAttempts && boundPort < 0; ++attempt)
    {
        // A first port of 50000 with 100 ports gives 50000 to 50099. A taken port costs one
        // attempt, and the same one may be drawn twice.
        const auto candidate = options.firstPort + random.nextInt (options.numPorts);

        // Binding to the loopback address keeps the listener out of reach of other machines.
        if (listener.createListener (candidate, "127.0.0.1"))
            boundPort = candidate;
    }

    if (boundPort < 0)
    {
        failIfPending (listenerFailure);
        return false;
    }

    port = boundPort;
    redirectUri = "http://127.0.0.1:" + juce::String (port) + authCallbackPath
                + "?state=" + juce::URL::addEscapeChars (state, true, true)
                + "&request_id=" + juce::URL::addEscapeChars (requestId, true, true);

    if (! startThread())
    {
        // An open listener without its thread would let the browser connect and then wait for an
        // answer in vain.
        listener.close();
        failIfPending (threadFailure);
        return false;
    }

    logBridgeEvent ("externalAuthCallback listening {requestId=" + requestId + ", port=" + juce::String (port) + "}");
    return true;
}

// Call it without holding lock: the thread may need that lock to finish, and would be waited for
// until the timeout. Repeated calls are fine.
void ExternalAuthCallbackServer::stop()
{
    // The listener thread alone uses the socket while it runs (it never blocks on it for long),
    // so it is closed only once the thread is gone.
    stopThread (stopTimeoutMs);
    listener.close();
}

void ExternalAuthCallbackServer::markCancelled()
{
    {
        const juce::ScopedLock sl (lock);
        status = "cancelled";
        message = "Browser sign-in was cancelled.";
    }

    stop();
}

// True only for the call that makes the change, so the poll stops the thread once. It does not
// call stop() itself because run() uses it too, and a thread cannot wait for its own end.
bool ExternalAuthCallbackServer::expireIfDue()
{
    const juce::ScopedLock sl (lock);

    if (status == "pending" && expiresAt < juce::Time::currentTimeMillis())
    {
        status = "expired";
        message = "Browser sign-in timed out.";
        return true;
    }

    return false;
}

void ExternalAuthCallbackServer::failIfPending (const juce::String& failure)
{
    const juce::ScopedLock sl (lock);

    // "received" and "cancelled" are final here; any other status, "expired" included, is
    // replaced.
    if (status != "received" && status != "cancelled")
    {
        status = "error";
        message = failure;
    }
}

juce::var ExternalAuthCallbackServer::makeBeginResponse() const
{
    juce::String failure;

    {
        const juce::ScopedLock sl (lock);

        // Only "error" counts as a failure: if the callback has already arrived, the reply still
        // says "listening" and the next poll brings the result.
        if (status == "error")
            failure = message;
    }

    // A listener whose thread did not start has an address but nobody behind it.
    const bool listening = redirectUri.isNotEmpty() && failure.isEmpty();

    auto reply = makeResponseObject();
    reply->setProperty ("ok", listening);
    reply->setProperty ("status", listening ? "listening" : "error");
    reply->setProperty ("requestId", requestId);
    reply->setProperty ("redirectUri", redirectUri);
    reply->setProperty ("state", state);
    reply->setProperty ("expiresAt", expiresAt);

    if (! listening)
        reply->setProperty ("message", failure.isNotEmpty() ? failure : listenerFailure);

    return juce::var (reply.get());
}

// ok is false while the sign-in is still pending as well, so the page has to read status to tell
// waiting from failure. Polling consumes nothing: a received callback is reported again on the
// next call.
juce::var ExternalAuthCallbackServer::makePollResponse()
{
    // Comes before the lock is taken, because stop() waits for a thread that may want it.
    if (expireIfDue())
        stop();

    const juce::ScopedLock sl (lock);

    auto reply = makeResponseObject();
    reply->setProperty ("ok", status == "received");
    reply->setProperty ("status", status);
    reply->setProperty ("requestId", requestId);
    reply->setProperty ("expiresAt", expiresAt);

    if (callbackUrl.isNotEmpty())
        reply->setProperty ("callbackUrl", callbackUrl);

    if (message.isNotEmpty())
        reply->setProperty ("message", message);

    return juce::var (reply.get());
}

//==============================================================================
void ExternalAuthCallbackServer::run()
{
    blockBrokenPipeSignalOnThisThread();
    logBridgeEvent ("externalAuthCallback thread started {requestId=" + requestId + "}");

    // A refused request does not end the loop, so a stray one cannot use up the sign-in.
    while (! threadShouldExit())
    {
        // Short waits instead of a blocking accept: stop() needs no socket trick to wake us.
        const auto ready = listener.waitUntilReady (true, acceptSliceMs);

        if (ready == 0)
            continue;

        // A negative result means the wait itself failed; it is treated like a failed accept. The
        // accepted socket is ours to delete.
        std::unique_ptr<juce::StreamingSocket> connection (ready > 0 ? listener.waitForNextConnection() : nullptr);

        if (connection != nullptr)
        {
            logBridgeEvent ("externalAuthCallback connection {requestId=" + requestId + "}");
            handleConnection (*connection);
            connection->close();
            // Back to the loop condition: after a valid callback the exit flag is set, so the
            // listener closed by handleConnection is not used again.
            continue;
        }

        if (juce::Time::currentTimeMillis() > expiresAt)
        {
            expireIfDue();
            break;
        }

        // Keeps a failing listener from spinning. stopThread() wakes this wait early.
        wait (250);
    }
}

void ExternalAuthCallbackServer::handleConnection (juce::StreamingSocket& connection)
{
    // Passing the exit flag lets stop() interrupt a slow request within one read slice instead of
    // the whole time limit.
    const auto head = readHttpRequestHead (connection, requestHeadTimeLimitMs,
                                           [this] { return threadShouldExit(); });

    // Being stopped: the page has given up on this sign-in, so nobody waits for the answer.
    if (threadShouldExit())
        return;

    const auto target = parseCallbackRequestTarget (head);

    if (target.isEmpty())
    {
        sendResponse (connection, 400, invalidTitle, "The browser callback request was not valid.");
        return;
    }

    if (! callbackTargetMatches (target, state))
    {
        sendResponse (connection, 400, invalidTitle, "The browser callback did not match this sign-in request.");
        return;
    }

    {
        // Stored before the answer is sent, so a poll made once the page shows success already
        // finds the callback. The lock is released before the write, so a slow browser cannot hold
        // up a poll.
        const juce::ScopedLock sl (lock);
        status = "received";
        // Built from our own address and port, whatever host the request named.
        callbackUrl = "http://127.0.0.1:" + juce::String (port) + target;
        message.clear();
    }

    sendResponse (connection, 200, "Signed in", "You can return to Sorvane.");
    // Only sets the flag: stop() would make this thread wait for itself.
    signalThreadShouldExit();
    // Later connections are refused from here on; the close in stop() then has nothing left to do.
    listener.close();
}

void ExternalAuthCallbackServer::sendResponse (juce::StreamingSocket& connection, int statusCode,
                                               const juce::String& title, const juce::String& text)
{
    // Held in a local because the raw pointer is valid only while the string lives. The result of
    // the write is ignored: the outcome is already stored, and a browser that has gone changes
    // nothing.
    const auto response = makeCallbackResponse (statusCode, title, text);
    connection.write (response.toRawUTF8(), (int) response.getNumBytesAsUTF8());
}
} // namespace sorvane
