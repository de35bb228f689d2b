/*
 * Tests the browser sign-in callback bottom-up: first the functions that parse a request, match it
 * and build the answer page, then a listening server on a loopback port, then the session that the
 * bridge calls. The socket tests share one path: a server starts, a helper plays the browser over
 * a real TCP connection and splits the answer, and the poll reply shows what the server made of
 * it. A rejected request has to leave the state "pending", while an accepted one turns it into
 * "received" and closes the port. Several tests depend on real time, so their limits leave some
 * room around the nominal waits.
 */
#include <gtest/gtest.h>

#include "bridge/ExternalAuthCallbackServer.h"
#include "bridge/NativeBridgeSession.h"
#include "TestSupport.h"

#include <sys/socket.h>

#include <chrono>
#include <regex>
#include <thread>
#include <vector>

using namespace sorvane;
using sorvane::test::utf8;

namespace
{
// Tells two rejections apart: this text is expected when the request line yields a target that is
// not the awaited one, the next when it yields no target. The tests use the difference to see how
// far a bad request got.
const juce::String mismatchMessage { "The browser callback did not match this sign-in request." };
const juce::String invalidMessage { "The browser callback request was not valid." };

// Fractional milliseconds from an arbitrary starting point, so just the difference between two
// readings means something. Expiry times are compared with the wall clock instead.
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Lists the property names in the order the object holds them, so comparing with a StringArray
// checks the set of keys and their order together. A reply that is not an object gives an empty
// list and fails such a comparison instead of crashing.
juce::StringArray keysOf (const juce::var& reply)
{
    juce::StringArray keys;

    if (auto* object = reply.getDynamicObject())
        for (const auto& property : object->getProperties())
            keys.add (property.name.toString());

    return keys;
}

// One parsed answer. A status of 0 means that no HTTP/1.1 status line came back, which is also
// what a failed connection yields, so a check for 200 or 400 fails in both cases.
struct HttpAnswer
{
    int status = 0;
    juce::String head, body;
    double elapsedMs = 0;
};

// Reads everything until the server closes (or 10 s pass) and splits the answer.
HttpAnswer readAnswer (juce::StreamingSocket& socket, double startedAt)
{
    // Raw bytes are gathered first and decoded once at the end, because a read may stop in the
    // middle of a multi-byte UTF-8 character.
    juce::MemoryOutputStream received;
    char buffer[4096];

    // Without this limit a listener that keeps the connection open would hang the test run. The
    // limit counts from the caller's startedAt, so time spent sending in pieces uses it up too.
    while (nowMs() - startedAt < 10000)
    {
        // Waits in slices of 100 ms so that the limit above is looked at again while nothing
        // arrives: 0 means nothing yet, a negative value means the socket failed.
        const auto ready = socket.waitUntilReady (true, 100);

        if (ready == 0)
            continue;

        // The last argument asks for what is there now instead of blocking until the buffer is
        // full; an answer shorter than 4096 bytes would otherwise wait for the close. A failed
        // wait is turned into -1, so it leaves the loop by the same exit as an end of stream.
        const auto numRead = ready > 0 ? socket.read (buffer, (int) sizeof (buffer), false) : -1;

        if (numRead <= 0)
            break;

        received.write (buffer, (size_t) numRead);
    }

    HttpAnswer answer;
    answer.elapsedMs = nowMs() - startedAt;
    const auto text = received.toUTF8();
    // Without a blank line the whole text becomes the head and the body stays empty, so a cut
    // answer shows up in the failure output.
    answer.head = text.upToFirstOccurrenceOf ("\r\n\r\n", false, false);
    answer.body = text.fromFirstOccurrenceOf ("\r\n\r\n", false, false);

    // The prefix is 9 characters long, so characters 9 to 11 are the status code: "HTTP/1.1 400
    // Bad Request" gives "400" and then 400.
    if (answer.head.startsWith ("HTTP/1.1 "))
        answer.status = answer.head.substring (9, 12).getIntValue();

    return answer;
}

// Plays the browser: sends the pieces with a pause between them, then reads the answer.
HttpAnswer exchange (int port, const std::vector<juce::String>& pieces, int pauseMs = 0)
{
    // The socket lives until the answer has been read, so the client side does not hang up first.
    // An empty list of pieces sends nothing and so plays a silent client.
    juce::StreamingSocket socket;

    if (! socket.connect ("127.0.0.1", port, 2000))
        return {};

    // Taken after connecting and before the first byte, so elapsedMs covers the pauses between
    // pieces and the listener's own wait, but not the connection setup.
    const auto startedAt = nowMs();

    for (size_t i = 0; i < pieces.size(); ++i)
    {
        // The pause comes between pieces, not before the first. It gives a piece time to arrive by
        // itself; written back to back, TCP may deliver several as one read and the split would go
        // untested.
        if (i > 0 && pauseMs > 0)
            juce::Thread::sleep (pauseMs);

        // The length has to be in UTF-8 bytes: for a target with raw non-ASCII text the character
        // count is smaller and would cut the request short.
        socket.write (pieces[i].toRawUTF8(), (int) pieces[i].getNumBytesAsUTF8());
    }

    return readAnswer (socket, startedAt);
}

HttpAnswer get (int port, const juce::String& target)
{
    return exchange (port, { "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + juce::String (port) + "\r\n\r\n" });
}

// True as soon as the system completes the TCP connection, which can happen before the listener's
// thread takes it up. The probe sends nothing and hangs up on return, so a listener that is still
// running sees one empty connection from it.
bool portAcceptsConnections (int port)
{
    juce::StreamingSocket socket;
    return socket.connect ("127.0.0.1", port, 1000);
}

// Builds the target the browser would ask for, from the server's own state and request id, in the
// same order as the redirect address.
juce::String callbackTarget (const ExternalAuthCallbackServer& server, const juce::String& extra = {})
{
    return authCallbackPath + "?state=" + server.getState() + "&request_id=" + server.getRequestId() + extra;
}

// Collects log lines while a test runs; installed before and removed after any listener thread.
struct CapturingLogger final : juce::Logger
{
    // The current logger is a global raw pointer that JUCE does not own. The destructor has to
    // clear it, or a later log line would go to a destroyed object.
    CapturingLogger()  { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& line) override
    {
        // Lines can come from the listener's thread while the test thread reads, so both sides
        // take the lock.
        const juce::ScopedLock sl (lock);
        lines.add (line);
    }

    // Returns a copy made under the lock, so the caller can search it while further lines are
    // being added.
    juce::StringArray getLines() const
    {
        const juce::ScopedLock sl (lock);
        return lines;
    }

    juce::CriticalSection lock;
    juce::StringArray lines;
};

// Looks for title and text exactly as given, while the page holds them HTML-escaped. It therefore
// suits wording without angle brackets, ampersands or quotes; the escaping has its own checks in
// SignInResultPage.
void expectResultPage (const HttpAnswer& answer, int status, const juce::String& title, const juce::String& text)
{
    EXPECT_EQ (answer.status, status) << answer.head;
    EXPECT_TRUE (answer.body.contains ("<h1>" + title + "</h1>")) << answer.body;
    EXPECT_TRUE (answer.body.contains ("<p class=\"message\">" + text + "</p>")) << answer.body;
}
} // namespace

//==============================================================================
TEST (SignInRequestTarget, Table)
{
    struct Row { const char* head; const char* target; };
    // An empty target stands for "no usable request". The rows fix the rules: the method is
    // exactly "GET", spaces around the first line are dropped, a missing HTTP version is accepted,
    // and an absolute address loses its scheme and host, so one without a path becomes "/". The
    // target must start with a slash once that is done, which is why "x" and "*" give nothing.
    const Row rows[] = {
        { "GET /sorvane-vst/auth/callback?state=a&request_id=b HTTP/1.1\r\nHost: x\r\n\r\n",
          "/sorvane-vst/auth/callback?state=a&request_id=b" },
        { "  GET /x HTTP/1.1  \r\n\r\n", "/x" },
        { "GET /no-version", "/no-version" },
        { "GET /x HTTP/1.1", "/x" },
        { "GET http://127.0.0.1:50000/sorvane-vst/auth/callback?state=a&request_id=b HTTP/1.1\r\n\r\n",
          "/sorvane-vst/auth/callback?state=a&request_id=b" },
        { "GET HTTPS://127.0.0.1:50000//p?q=1 HTTP/1.1\r\n\r\n", "/p?q=1" },
        { "GET http://127.0.0.1:50000 HTTP/1.1\r\n\r\n", "/" },
        { "GET  /x HTTP/1.1\r\n\r\n", "" },       // doubled space: the target part is empty
        { "POST /x HTTP/1.1\r\n\r\n", "" },
        { "get /x HTTP/1.1\r\n\r\n", "" },
        { "GET\r\n\r\n", "" },
        { "GET", "" },
        { "", "" },
        { "GET x HTTP/1.1\r\n\r\n", "" },
        { "GET * HTTP/1.1\r\n\r\n", "" },
        { "\r\nGET /x HTTP/1.1\r\n\r\n", "" },    // the first line is empty
    };

    for (const auto& row : rows)
        EXPECT_EQ (parseCallbackRequestTarget (row.head), juce::String (row.target)) << row.head;
}

TEST (SignInCallbackMatch, Table)
{
    // A state of the usual shape, 32 lower-case hex digits. Having letters in it matters, since
    // the upper-case row would otherwise be the same text and match.
    const juce::String s = "0123456789abcdef0123456789abcdef";
    const auto path = authCallbackPath;

    struct Row { juce::String target; bool matches; };
    // The path has to be equal to the letter, while names and values in the query are
    // percent-decoded before comparing: "%30%31%32%33" reads as "0123" and "st%61te" as "state". A
    // fragment is cut off first, so a state behind "#" does not count. An encoded "%3F" does not
    // start a query and stays part of the path. The request id plays no part: a wrong one still
    // matches.
    const Row rows[] = {
        { path + "?state=" + s + "&request_id=x", true },
        { path + "?state=" + s, true },
        { path + "?code=abc&state=" + s + "&extra=1", true },
        { path + "?request_id=wrong&state=" + s, true },
        { path + "?state=" + s + "&state=other", true },   // the first "state" counts
        { path + "?state=other&state=" + s, false },
        { path + "?state=%30%31%32%33456789abcdef0123456789abcdef", true },
        { path + "?st%61te=" + s, true },
        { path + "?state=" + s + "#fragment", true },
        { path + "#?state=" + s, false },
        { path + "?state=" + s.toUpperCase(), false },
        { path + "?state=" + s + "x", false },
        { path + "?state=" + s.dropLastCharacters (1), false },
        { path + "?state=" + s.dropLastCharacters (1) + "&x=" + s.getLastCharacters (1), false },
        { path + "?state=", false },
        { path + "?state", false },
        { path + "?State=" + s, false },
        { path, false },
        { path + "/?state=" + s, false },
        { "/Sorvane-vst/auth/callback?state=" + s, false },
        { "/sorvane-vst/auth/callback2?state=" + s, false },
        { "/other?state=" + s, false },
        { "/sorvane-vst/auth/callback%3Fstate=" + s, false },
    };

    for (const auto& row : rows)
        EXPECT_EQ (callbackTargetMatches (row.target, s), row.matches) << row.target;

    // An empty expected state matches nothing, not even a target whose own state is empty. Plain
    // equality would accept that pair.
    EXPECT_FALSE (callbackTargetMatches (path + "?state=", {}));
}

TEST (SignInResultPage, HeadAndBody)
{
    for (const auto status : { 200, 400 })
    {
        const auto response = makeCallbackResponse (status, "Signed in", "You can return to Sorvane.");
        // The blank line is kept in the head here, so the comparison below also covers the end of
        // the header block and any extra header in front of it.
        const auto head = response.upToFirstOccurrenceOf ("\r\n\r\n", true, false);
        const auto body = response.fromFirstOccurrenceOf ("\r\n\r\n", false, false);

        EXPECT_EQ (head, juce::String ("HTTP/1.1 ") + (status == 200 ? "200 OK" : "400 Bad Request") + "\r\n"
                         "Content-Type: text/html; charset=utf-8\r\n"
                         "Cache-Control: no-store\r\n"
                         "Connection: close\r\n"
                         "Content-Length: " + juce::String ((int) body.getNumBytesAsUTF8()) + "\r\n\r\n");

        EXPECT_TRUE (body.startsWith ("<!doctype html>"));
        EXPECT_TRUE (body.contains ("<meta charset=\"utf-8\">"));
        EXPECT_TRUE (body.contains ("<title>Signed in</title>"));
        EXPECT_TRUE (body.contains ("content=\"width=device-width, initial-scale=1\""));
        EXPECT_TRUE (body.contains ("<div class=\"logo\" aria-hidden=\"true\"><svg"));
        EXPECT_TRUE (body.contains ("<p class=\"brand\">sor <span>vane</span></p>"));
        EXPECT_TRUE (body.contains (status == 200 ? "<div class=\"badge success\">Authentication complete</div>"
                                                  : "<div class=\"badge error\">Authentication blocked</div>"));
        EXPECT_TRUE (body.contains ("<p class=\"hint\">You can close this browser tab and return to the plugin.</p>"));
        // Equal positions mean that the first rect of the page is this one. The next check makes
        // sure that there is a rect at all, since two failed searches would both give -1 and
        // compare equal.
        EXPECT_EQ (body.indexOf ("<rect "), body.indexOf ("<rect x=\"4\" y=\"30\" width=\"6\" height=\"4\" rx=\"3\" fill=\"#FF5733\"/>"));
        EXPECT_TRUE (body.contains ("<rect x=\"24\" y=\"12\" width=\"6\" height=\"40\""));

        // Order of the panel's parts.
        const int positions[] = { body.indexOf ("class=\"logo\""), body.indexOf ("class=\"brand\""), body.indexOf ("class=\"badge"),
                                  body.indexOf ("<h1>"), body.indexOf ("class=\"message\""), body.indexOf ("class=\"hint\"") };
        // Positions must rise strictly. A part that is missing has position -1, which cannot be
        // greater than the one before it, so absence of a later part fails here as well.
        for (size_t i = 1; i < std::size (positions); ++i)
            EXPECT_LT (positions[i - 1], positions[i]);
    }

    // The title goes into two places, the title element and the heading, and both need escaping.
    // The two bytes c3 a9 are one "é", which has to come through unchanged while the markup around
    // it is neutralised.
    const auto escaped = makeCallbackResponse (400, "<b>\"Q\" & 'q'", juce::String::fromUTF8 ("a<script>\xc3\xa9"));
    EXPECT_TRUE (escaped.contains ("<title>&lt;b&gt;&quot;Q&quot; &amp; &#39;q&#39;</title>"));
    EXPECT_TRUE (escaped.contains ("<h1>&lt;b&gt;&quot;Q&quot; &amp; &#39;q&#39;</h1>"));
    EXPECT_TRUE (escaped.contains (juce::String::fromUTF8 ("<p class=\"message\">a&lt;script&gt;\xc3\xa9</p>")));
    EXPECT_FALSE (escaped.contains ("<script>"));

    // Content-Length counts bytes, not characters.
    const auto body = escaped.fromFirstOccurrenceOf ("\r\n\r\n", false, false);
    EXPECT_TRUE (escaped.contains ("Content-Length: " + juce::String ((int) body.getNumBytesAsUTF8()) + "\r\n"));
    // Guards the check above: if the body were pure ASCII, bytes and characters would be equal in
    // number and a character count would pass unnoticed.
    EXPECT_NE ((int) body.getNumBytesAsUTF8(), body.length());
}

TEST (SignInIds, UnguessableIdIsVersion4Hex)
{
    juce::StringArray seen;

    for (int i = 0; i < 50; ++i)
    {
        const auto id = makeUnguessableId();
        // The groups add up to 12 + 1 + 3 + 1 + 15 = 32 digits, a UUID without its dashes. Digit
        // 13 is the version, 4, and digit 17 holds the variant bits, which leave 8, 9, a or b.
        ASSERT_TRUE (std::regex_match (id.toStdString(), std::regex ("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id;
        EXPECT_FALSE (seen.contains (id));
        seen.add (id);
    }
}

//==============================================================================
TEST (SignInListener, BeginReplyAndAcceptedCallback)
{
    CapturingLogger log;
    // Declared outside the inner block because the log is searched for them after the server has
    // been destroyed. The logger is declared earlier still, so it outlives the listener's thread.
    juce::String state, requestId;

    {
        // The clock is read on both sides of the constructor, so the expiry can be checked without
        // knowing the exact moment of creation. If the readings were 1000 and 1003, expiresAt
        // would have to lie between 301000 and 301003.
        const auto createdAt = juce::Time::currentTimeMillis();
        ExternalAuthCallbackServer server;
        const auto createdBy = juce::Time::currentTimeMillis();
        ASSERT_TRUE (server.start());

        const auto begin = server.makeBeginResponse();
        EXPECT_EQ (keysOf (begin), juce::StringArray ({ "ok", "status", "requestId", "redirectUri", "state", "expiresAt" }));
        EXPECT_TRUE ((bool) begin["ok"]);
        EXPECT_EQ (begin["status"].toString(), "listening");

        state = begin["state"].toString();
        requestId = begin["requestId"].toString();
        // Needs to be a named string: the smatch below keeps iterators into it, and they would
        // dangle if a temporary were matched.
        const auto redirect = begin["redirectUri"].toString().toStdString();
        std::smatch match;
        ASSERT_TRUE (std::regex_match (redirect, match, std::regex ("http://127\\.0\\.0\\.1:([0-9]+)/sorvane-vst/auth/callback"
                                                                   "\\?state=([0-9a-f]{32})&request_id=([0-9a-f]{32})")))
            << redirect;
        const auto port = std::stoi (match[1]);
        // The two limits are the dynamic port range, which is left free for short-lived use such
        // as this.
        EXPECT_GE (port, 49152);
        EXPECT_LE (port, 65535);
        EXPECT_EQ (port, server.getPort());
        EXPECT_EQ (juce::String (match[2].str()), state);
        EXPECT_EQ (juce::String (match[3].str()), requestId);
        EXPECT_NE (state, requestId);

        // The default lifetime is 300000 ms, five minutes. The value is kept, because the
        // "received" reply further down has to repeat the same deadline.
        const auto expiresAt = (juce::int64) begin["expiresAt"];
        EXPECT_GE (expiresAt, createdAt + 300000);
        EXPECT_LE (expiresAt, createdBy + 300000);

        const auto pending = server.makePollResponse();
        EXPECT_EQ (keysOf (pending), juce::StringArray ({ "ok", "status", "requestId", "expiresAt" }));
        EXPECT_FALSE ((bool) pending["ok"]);
        EXPECT_EQ (pending["status"].toString(), "pending");

        // The browser arrives, with further query values and without the request id; one is
        // percent-encoded UTF-8, one raw UTF-8 as some clients send it. Both come back as sent.
        const auto target = authCallbackPath + "?code=xyz%2B1&state=" + state + "&scope=a+b"
                          + utf8 (u8"&next=%2Fstudio%2F%C3%89t%C3%A9%20%E2%84%961%20%F0%9F%8E%B5&title=Été–Take№1音楽🎵");
        const auto answer = get (port, target);
        expectResultPage (answer, 200, "Signed in", "You can return to Sorvane.");
        EXPECT_TRUE (answer.body.contains ("Authentication complete"));
        EXPECT_TRUE (answer.head.contains ("Connection: close"));

        const auto received = server.makePollResponse();
        EXPECT_EQ (keysOf (received), juce::StringArray ({ "ok", "status", "requestId", "expiresAt", "callbackUrl" }));
        EXPECT_TRUE ((bool) received["ok"]);
        EXPECT_EQ (received["status"].toString(), "received");
        EXPECT_EQ (received["requestId"].toString(), requestId);
        EXPECT_EQ ((juce::int64) received["expiresAt"], expiresAt);
        EXPECT_EQ (received["callbackUrl"].toString(), "http://127.0.0.1:" + juce::String (port) + target);

        // One sign-in, one callback: the listener is gone.
        EXPECT_FALSE (portAcceptsConnections (port));
        // Polling again must give the identical reply: reading the result does not use it up, and
        // the closed listener does not change the status.
        EXPECT_EQ (juce::JSON::toString (server.makePollResponse()), juce::JSON::toString (received));
    }

    const auto lines = log.getLines();
    const auto joined = lines.joinIntoString ("\n");
    // This check and the next compare whole lines, so nothing may follow the request id in them.
    // The "listening" line goes on with the port, so it is searched as a substring of the joined
    // text.
    EXPECT_TRUE (lines.contains ("[SorvaneVST] Bridge externalAuthCallback thread started {requestId=" + requestId + "}")) << joined;
    EXPECT_TRUE (lines.contains ("[SorvaneVST] Bridge externalAuthCallback connection {requestId=" + requestId + "}")) << joined;
    EXPECT_TRUE (joined.contains ("[SorvaneVST] Bridge externalAuthCallback listening {requestId=" + requestId + ", port=")) << joined;
    EXPECT_FALSE (joined.contains (state)) << "the state value must stay out of the log";
}

TEST (SignInListener, RejectedRequestsLeaveTheListenerWaiting)
{
    ExternalAuthCallbackServer server;
    ASSERT_TRUE (server.start());
    const auto port = server.getPort();
    const auto state = server.getState();
    const auto host = "Host: 127.0.0.1\r\n\r\n";

    // The message is a reference to one of the two constants at the top, which outlive the table.
    struct Row { juce::String request; const juce::String& message; };
    // The first six requests have a readable target that fails the match, by state, by path or by
    // letter case; the right request id without a state is not enough. The other five give no
    // target, and for the POST and "get" rows that holds although their target is the right one.
    const Row rows[] = {
        { "GET " + authCallbackPath + "?state=wrong HTTP/1.1\r\n" + host, mismatchMessage },
        { "GET " + authCallbackPath + "?request_id=" + server.getRequestId() + " HTTP/1.1\r\n" + host, mismatchMessage },
        { "GET " + authCallbackPath + "?state=wrong&state=" + state + " HTTP/1.1\r\n" + host, mismatchMessage },
        { "GET " + authCallbackPath + "/?state=" + state + " HTTP/1.1\r\n" + host, mismatchMessage },
        { "GET /Sorvane-VST/auth/callback?state=" + state + " HTTP/1.1\r\n" + host, mismatchMessage },
        { "GET /?state=" + state + " HTTP/1.1\r\n" + host, mismatchMessage },
        { "POST " + callbackTarget (server) + " HTTP/1.1\r\n" + host, invalidMessage },
        { "get " + callbackTarget (server) + " HTTP/1.1\r\n" + host, invalidMessage },
        { "GET\r\n" + juce::String (host), invalidMessage },
        { "\r\n\r\n", invalidMessage },
        { "GARBAGE\x01\xff\xfe\r\n\r\n", invalidMessage },
    };

    for (const auto& row : rows)
    {
        const auto answer = exchange (port, { row.request });
        expectResultPage (answer, 400, "Invalid sign-in callback", row.message);
        EXPECT_TRUE (answer.body.contains ("Authentication blocked")) << row.request;
        // Checked after each rejection, so a bad request that ended the sign-in would be named by
        // its own row instead of showing up at the final request.
        EXPECT_EQ (server.makePollResponse()["status"].toString(), "pending") << row.request;
    }

    // A request that matches on a new connection is still accepted; the first "state" counts.
    expectResultPage (get (port, authCallbackPath + "?state=" + state + "&state=wrong"),
                      200, "Signed in", "You can return to Sorvane.");
    EXPECT_EQ (server.makePollResponse()["status"].toString(), "received");
}

TEST (SignInListener, EncodedStateAndAbsoluteTarget)
{
    {
        ExternalAuthCallbackServer server;
        ASSERT_TRUE (server.start());

        // Every character of the state percent-encoded, in either letter case.
        juce::String encoded;
        for (int i = 0; i < server.getState().length(); ++i)
        {
            // Turns the character code into two hex digits: "a" has the code 0x61 and becomes
            // "%61". A state of 32 characters therefore grows to 96.
            auto hex = juce::String::toHexString ((int) server.getState()[i]);
            encoded << "%" << (i % 2 == 0 ? hex.toUpperCase() : hex);
        }

        const auto target = authCallbackPath + "?state=" + encoded;
        expectResultPage (get (server.getPort(), target), 200, "Signed in", "You can return to Sorvane.");

        // The page gets the address as the browser sent it, not decoded.
        EXPECT_EQ (server.makePollResponse()["callbackUrl"].toString(),
                   "http://127.0.0.1:" + juce::String (server.getPort()) + target);
    }

    {
        ExternalAuthCallbackServer server;
        ASSERT_TRUE (server.start());
        const auto port = juce::String (server.getPort());

        expectResultPage (get (server.getPort(), "http://127.0.0.1:" + port + callbackTarget (server)),
                          200, "Signed in", "You can return to Sorvane.");
        // The address must contain scheme, host and port once. The listener has to reduce the
        // absolute target to its path before putting its own origin in front, or they would appear
        // twice.
        EXPECT_EQ (server.makePollResponse()["callbackUrl"].toString(), "http://127.0.0.1:" + port + callbackTarget (server));
    }
}

TEST (SignInListener, HeadInPiecesCutHeadsAndSilentClients)
{
    ExternalAuthCallbackServer server;
    ASSERT_TRUE (server.start());
    const auto port = server.getPort();

    // A client that connects and sends nothing is answered once the 2000 ms are up.
    const auto silent = exchange (port, {});
    expectResultPage (silent, 400, "Invalid sign-in callback", invalidMessage);
    // The lower limits in this test stay 100 ms below the nominal 2000 ms, so small timer
    // differences do not fail it. The upper one leaves room for a slow machine.
    EXPECT_GE (silent.elapsedMs, 1900.0);
    EXPECT_LT (silent.elapsedMs, 5000.0);

    // A first line that never ends: the head is cut there and its first line read as it stands.
    const auto unfinished = exchange (port, { "GET " + authCallbackPath + "?state=" + server.getState() + "x" });
    // The mismatch text, not the invalid one, shows that the cut line was still parsed: it has a
    // target, whose state is one "x" too long.
    expectResultPage (unfinished, 400, "Invalid sign-in callback", mismatchMessage);
    EXPECT_GE (unfinished.elapsedMs, 1900.0);

    // 16384 bytes without a blank line: cut at the size limit and answered at once.
    const auto longTarget = juce::String::repeatedString ("/a", 8192);
    // "GET " takes 4 bytes and the target 16380, which together are exactly 16384. An answer well
    // before 1900 ms shows that the size ended the read and not the time limit.
    const auto oversized = exchange (port, { "GET " + longTarget.substring (0, 16384 - 4) });
    expectResultPage (oversized, 400, "Invalid sign-in callback", mismatchMessage);
    EXPECT_LT (oversized.elapsedMs, 1900.0);

    const auto noise = exchange (port, { juce::String::repeatedString ("x", 16384) });
    // The same size without a method in front: no target can be read, so this gets the other
    // message.
    expectResultPage (noise, 400, "Invalid sign-in callback", invalidMessage);
    EXPECT_LT (noise.elapsedMs, 1900.0);

    // A head in several pieces, split inside the target and inside the blank line.
    const auto request = "GET " + callbackTarget (server) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // "state=" is 6 characters long, so adding 10 cuts after the fourth digit of the state.
    const auto split1 = request.indexOf ("state=") + 10;
    // The request ends in CR LF CR LF. Cutting 3 characters before the end leaves the first CR in
    // one piece and LF CR LF in the next, so the blank line has to be found across two reads. The
    // three pauses add up to 450 ms, well within the 2000 ms limit.
    const auto split2 = request.length() - 3;
    const auto pieces = exchange (port, { request.substring (0, 3), request.substring (3, split1),
                                          request.substring (split1, split2), request.substring (split2) }, 150);
    expectResultPage (pieces, 200, "Signed in", "You can return to Sorvane.");
    EXPECT_EQ (server.makePollResponse()["callbackUrl"].toString(),
               "http://127.0.0.1:" + juce::String (port) + callbackTarget (server));
}

TEST (SignInListener, PeerThatHangsUpEarly)
{
    ExternalAuthCallbackServer server;
    ASSERT_TRUE (server.start());
    const auto port = server.getPort();

    // Half-closed after an unfinished head: the end of the stream ends the head, no 2000 ms wait.
    {
        juce::StreamingSocket socket;
        ASSERT_TRUE (socket.connect ("127.0.0.1", port, 2000));
        const auto startedAt = nowMs();
        // Ends after one header line without the blank line, so the head counts as unfinished.
        // Shutting down just the sending side still lets the answer be read.
        const juce::String partial = "GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        socket.write (partial.toRawUTF8(), (int) partial.getNumBytesAsUTF8());
        ::shutdown (socket.getRawSocketHandle(), SHUT_WR);

        const auto answer = readAnswer (socket, startedAt);
        expectResultPage (answer, 400, "Invalid sign-in callback", mismatchMessage);
        EXPECT_LT (answer.elapsedMs, 1500.0);
    }

    // Reset before the answer is written: writing into the dead connection must not take the
    // process down (SIGPIPE), and the listener goes on.
    for (int i = 0; i < 3; ++i)
    {
        juce::StreamingSocket socket;
        ASSERT_TRUE (socket.connect ("127.0.0.1", port, 2000));
        const juce::String partial = "GET /elsewhere HTTP/1.1\r\n";
        socket.write (partial.toRawUTF8(), (int) partial.getNumBytesAsUTF8());
        // Linger switched on with a time of 0 makes close send a reset instead of the normal
        // goodbye, so the listener's answer meets a connection that is already dead.
        const linger abortive { 1, 0 };
        ::setsockopt (socket.getRawSocketHandle(), SOL_SOCKET, SO_LINGER, &abortive, sizeof (abortive));
        socket.close();
        // Gives the listener time to take up this connection and try its answer before the next
        // one arrives.
        juce::Thread::sleep (100);
    }

    expectResultPage (get (port, callbackTarget (server)), 200, "Signed in", "You can return to Sorvane.");
}

TEST (SignInListener, StopIsQuickWithASilentClientConnected)
{
    ExternalAuthCallbackServer server;
    ASSERT_TRUE (server.start());

    juce::StreamingSocket silent;
    ASSERT_TRUE (silent.connect ("127.0.0.1", server.getPort(), 2000));
    juce::Thread::sleep (300); // the listener is now waiting for this client's head

    const auto startedAt = nowMs();
    server.stop();
    // The limit is below the 2000 ms a silent client is given, so stop has to interrupt the
    // running read; waiting for it to time out would fail here.
    EXPECT_LT (nowMs() - startedAt, 1000.0);
    EXPECT_FALSE (portAcceptsConnections (server.getPort()));

    // Stopping again returns at once and changes nothing.
    server.stop();
    // Stopping closes the listener but is not an outcome of the sign-in: the status stays
    // "pending", unlike after markCancelled.
    EXPECT_EQ (server.makePollResponse()["status"].toString(), "pending");
}

TEST (SignInListener, ExpiryMarkedByPoll)
{
    ExternalAuthCallbackServer::Options options;
    options.lifetimeMs = 200;

    ExternalAuthCallbackServer server (options);
    ASSERT_TRUE (server.start());
    EXPECT_EQ (server.makePollResponse()["status"].toString(), "pending");

    // Twice the lifetime of 200 ms, so the deadline has surely passed before the next poll.
    juce::Thread::sleep (400);
    EXPECT_TRUE (portAcceptsConnections (server.getPort())) << "the deadline is only checked when polled";

    const auto expired = server.makePollResponse();
    EXPECT_EQ (keysOf (expired), juce::StringArray ({ "ok", "status", "requestId", "expiresAt", "message" }));
    EXPECT_FALSE ((bool) expired["ok"]);
    EXPECT_EQ (expired["status"].toString(), "expired");
    EXPECT_EQ (expired["message"].toString(), "Browser sign-in timed out.");
    // The poll that notices the deadline also closes the listener, so a late browser cannot turn
    // an expired sign-in into a received one.
    EXPECT_FALSE (portAcceptsConnections (server.getPort()));
    EXPECT_EQ (juce::JSON::toString (server.makePollResponse()), juce::JSON::toString (expired));
}

TEST (SignInListener, CallbackAfterDeadlineBeforeAnyPollIsAccepted)
{
    ExternalAuthCallbackServer::Options options;
    options.lifetimeMs = 100;

    ExternalAuthCallbackServer server (options);
    ASSERT_TRUE (server.start());
    // The deadline of 100 ms has passed, but without a poll nothing has marked it. The callback is
    // accepted, and the poll after it reports "received" rather than "expired".
    juce::Thread::sleep (300);

    expectResultPage (get (server.getPort(), callbackTarget (server)), 200, "Signed in", "You can return to Sorvane.");
    const auto poll = server.makePollResponse();
    EXPECT_TRUE ((bool) poll["ok"]);
    EXPECT_EQ (poll["status"].toString(), "received");
}

TEST (SignInListener, NoPortToBind)
{
    // Port 0 lets the system pick a free port. The socket stays open to the end of the test, so
    // that port remains taken while the server tries it.
    juce::StreamingSocket occupier;
    ASSERT_TRUE (occupier.createListener (0, "127.0.0.1"));
    const auto takenPort = occupier.getBoundPort();
    ASSERT_GT (takenPort, 0);

    ExternalAuthCallbackServer::Options options;
    options.firstPort = takenPort;
    // With a single candidate there is no other port to move on to, so the failure is certain and
    // not a matter of chance.
    options.numPorts = 1;

    ExternalAuthCallbackServer server (options);
    EXPECT_FALSE (server.start());
    EXPECT_EQ (server.getPort(), -1);

    const auto begin = server.makeBeginResponse();
    // A failed begin has the same keys as a successful one plus "message", and its redirect
    // address is present but empty.
    EXPECT_EQ (keysOf (begin), juce::StringArray ({ "ok", "status", "requestId", "redirectUri", "state", "expiresAt", "message" }));
    EXPECT_FALSE ((bool) begin["ok"]);
    EXPECT_EQ (begin["status"].toString(), "error");
    EXPECT_EQ (begin["redirectUri"].toString(), "");
    EXPECT_EQ (begin["message"].toString(), "Could not start the local browser sign-in callback listener.");

    const auto poll = server.makePollResponse();
    EXPECT_FALSE ((bool) poll["ok"]);
    EXPECT_EQ (poll["status"].toString(), "error");
    EXPECT_EQ (poll["message"].toString(), "Could not start the local browser sign-in callback listener.");
}

TEST (SignInListener, ThreadThatCannotStart)
{
    ExternalAuthCallbackServer::Options options;
    // 2^46 bytes are 64 TiB. The cast comes before the shift, because shifting a 32-bit int that
    // far is undefined.
    options.threadStackSize = (size_t) 1 << 46; // far more than the machine can map

    ExternalAuthCallbackServer server (options);
    EXPECT_FALSE (server.start());
    // Binding comes before the thread, so a port may already be open when the thread fails. It
    // must be closed again, or browsers would connect to something that nobody serves.
    EXPECT_FALSE (portAcceptsConnections (server.getPort()));

    // The address exists but nobody listens behind it: the begin reply says so.
    const auto begin = server.makeBeginResponse();
    EXPECT_FALSE ((bool) begin["ok"]);
    EXPECT_EQ (begin["status"].toString(), "error");
    EXPECT_EQ (begin["message"].toString(), "Could not start the local browser sign-in callback thread.");

    const auto poll = server.makePollResponse();
    EXPECT_FALSE ((bool) poll["ok"]);
    EXPECT_EQ (poll["status"].toString(), "error");
    EXPECT_EQ (poll["message"].toString(), "Could not start the local browser sign-in callback thread.");
}

//==============================================================================
TEST (SignInSession, FullSignInThroughTheBridge)
{
    NativeBridgeSession session (juce::File(), "standalone");

    const auto begin = session.beginExternalAuthCallback ({});
    ASSERT_TRUE ((bool) begin["ok"]);
    const juce::URL redirect (begin["redirectUri"].toString());
    const auto port = redirect.getPort();
    // getSubPath leaves out the leading slash; passing true keeps the query, which carries the
    // state.
    const auto target = "/" + redirect.getSubPath (true);

    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty ("requestId", begin["requestId"]);
    // The var shares ownership of the object by reference count, so the unique_ptr has to let go
    // of it here, or it would be deleted twice.
    const juce::var poll (payload.release());

    EXPECT_EQ (session.pollExternalAuthCallback (poll)["status"].toString(), "pending");
    expectResultPage (get (port, target), 200, "Signed in", "You can return to Sorvane.");

    const auto received = session.pollExternalAuthCallback (poll);
    EXPECT_TRUE ((bool) received["ok"]);
    // The browser asked for exactly the redirect address, so the callback address has to be the
    // same text, query included.
    EXPECT_EQ (received["callbackUrl"].toString(), begin["redirectUri"].toString());

    // The received sign-in stays until cancelled; then nothing matches any more.
    EXPECT_EQ (session.pollExternalAuthCallback (poll)["status"].toString(), "received");
    EXPECT_EQ (juce::JSON::toString (session.cancelExternalAuthCallback (poll), true), "{\"ok\": true}");
    EXPECT_EQ (juce::JSON::toString (session.pollExternalAuthCallback (poll), true),
               "{\"ok\": false, \"status\": \"error\", \"method\": \"pollExternalAuthCallback\", "
               "\"message\": \"No active browser sign-in callback matches this request.\"}");
}

TEST (SignInSession, BeginTwiceCancelAndUnknownIds)
{
    NativeBridgeSession session (juce::File(), "vst3");

    auto withId = [] (const juce::var& id)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("requestId", id);
        return juce::var (object.release());
    };

    const auto noMatch = juce::String ("No active browser sign-in callback matches this request.");
    // Checks the complete "no match" reply. It has the same form for an empty session, a replaced
    // sign-in, a cancelled one and a badly formed id, so the page cannot tell these cases apart.
    auto expectNoMatch = [&] (const juce::var& reply)
    {
        EXPECT_EQ (keysOf (reply), juce::StringArray ({ "ok", "status", "method", "message" }));
        EXPECT_FALSE ((bool) reply["ok"]);
        EXPECT_EQ (reply["status"].toString(), "error");
        EXPECT_EQ (reply["method"].toString(), "pollExternalAuthCallback");
        EXPECT_EQ (reply["message"].toString(), noMatch);
    };

    // Nothing begun yet.
    expectNoMatch (session.pollExternalAuthCallback ({}));
    expectNoMatch (session.pollExternalAuthCallback (withId ("")));
    // Cancelling with nothing begun succeeds: cancel reports that no such sign-in is left, not
    // that one was found.
    EXPECT_TRUE ((bool) session.cancelExternalAuthCallback ({})["ok"]);

    const auto first = session.beginExternalAuthCallback ({});
    const auto firstPort = juce::URL (first["redirectUri"].toString()).getPort();
    // A second begin replaces the first sign-in, and its payload is not looked at: a plain string
    // does no harm.
    const auto second = session.beginExternalAuthCallback (juce::var ("ignored"));
    ASSERT_TRUE ((bool) second["ok"]);
    EXPECT_NE (first["requestId"], second["requestId"]);
    EXPECT_NE (first["state"], second["state"]);

    // The first listener is gone, its id matches nothing, and cancelling it harms nobody.
    EXPECT_FALSE (portAcceptsConnections (firstPort));
    expectNoMatch (session.pollExternalAuthCallback (withId (first["requestId"])));
    EXPECT_EQ (juce::JSON::toString (session.cancelExternalAuthCallback (withId (first["requestId"])), true), "{\"ok\": true}");

    // Ids compare exactly; a payload that is not an object reads as no id.
    expectNoMatch (session.pollExternalAuthCallback (withId (second["requestId"].toString().toUpperCase())));
    expectNoMatch (session.pollExternalAuthCallback (withId (" " + second["requestId"].toString())));
    expectNoMatch (session.pollExternalAuthCallback (second["requestId"]));
    // Also proves that the cancel with the first id, a few lines up, did not touch the second
    // sign-in.
    EXPECT_EQ (session.pollExternalAuthCallback (withId (second["requestId"]))["status"].toString(), "pending");

    // Cancel, then poll: the sign-in is gone and its port closed.
    const auto secondPort = juce::URL (second["redirectUri"].toString()).getPort();
    EXPECT_EQ (juce::JSON::toString (session.cancelExternalAuthCallback (withId (second["requestId"])), true), "{\"ok\": true}");
    EXPECT_FALSE (portAcceptsConnections (secondPort));
    expectNoMatch (session.pollExternalAuthCallback (withId (second["requestId"])));

    // A third sign-in still works, and the session's end stops it.
    const auto third = session.beginExternalAuthCallback ({});
    EXPECT_EQ (session.pollExternalAuthCallback (withId (third["requestId"]))["status"].toString(), "pending");
}

TEST (SignInSession, CancelledServerReportsCancelled)
{
    // Uses the server directly, because the session drops a sign-in when it is cancelled and then
    // answers "no match". The "cancelled" status can be seen just on the server itself.
    ExternalAuthCallbackServer server;
    ASSERT_TRUE (server.start());
    server.markCancelled();
    EXPECT_FALSE (portAcceptsConnections (server.getPort()));

    const auto poll = server.makePollResponse();
    EXPECT_FALSE ((bool) poll["ok"]);
    EXPECT_EQ (poll["status"].toString(), "cancelled");
    EXPECT_EQ (poll["message"].toString(), "Browser sign-in was cancelled.");
}
