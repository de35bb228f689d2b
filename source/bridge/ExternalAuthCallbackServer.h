#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace sorvane
{
// Path that the service sends the browser back to after sign-in.
extern const juce::String authCallbackPath;

// Loopback listener for the browser sign-in redirect: one per sign-in, on its own thread, bound
// to 127.0.0.1. It accepts the first GET whose path and "state" match, answers the browser with a
// small HTML page and keeps the full callback address for the page to poll.
//
// The message thread owns it (constructor, start, stop, the reply builders, markCancelled and
// the destructor); the listener thread only runs run(). status, callbackUrl and message are
// shared under lock; everything else is fixed before the thread starts.
class ExternalAuthCallbackServer final : private juce::Thread
{
public:
    struct Options
    {
        juce::int64 lifetimeMs = 300000;   // the sign-in expires this long after creation
        int firstPort = 49152;             // ports are drawn from [firstPort, firstPort + numPorts)
        int numPorts = 16384;
        int bindAttempts = 64;
        size_t threadStackSize = 0;        // 0: the framework's default
    };

    ExternalAuthCallbackServer();
    explicit ExternalAuthCallbackServer (const Options& options);
    ~ExternalAuthCallbackServer() override;

    // Binds a random loopback port, builds redirectUri and starts the thread. On failure the
    // status becomes "error" with a message saying what failed.
    bool start();

    // Ends the listener thread and closes the port. The thread looks at its exit flag between
    // short waits, so this returns quickly; the 3000 ms limit is only a last resort.
    // Safe to call more than once.
    void stop();

    // Marks the sign-in cancelled and stops the listener.
    void markCancelled();

    juce::var makeBeginResponse() const;
    juce::var makePollResponse();

    bool expireIfDue();
    void failIfPending (const juce::String& failure);

    const juce::String& getRequestId() const noexcept   { return requestId; }
    const juce::String& getState() const noexcept       { return state; }
    const juce::String& getRedirectUri() const noexcept { return redirectUri; }
    juce::int64 getExpiresAt() const noexcept           { return expiresAt; }
    int getPort() const noexcept                        { return port; }

private:
    void run() override;
    void handleConnection (juce::StreamingSocket& connection);
    void sendResponse (juce::StreamingSocket& connection, int statusCode,
                       const juce::String& title, const juce::String& text);

    juce::StreamingSocket listener;
    juce::CriticalSection lock;
    juce::String requestId;
    juce::String state;
    juce::String redirectUri;
    juce::String callbackUrl;
    juce::String status { "pending" };
    juce::String message;
    juce::int64 expiresAt = 0;
    int port = -1;
    const Options options;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExternalAuthCallbackServer)
};

// Reads an HTTP request head from an accepted connection until the blank line, 16384 bytes,
// timeLimitMs in all, the peer closing, or shouldAbort() turning true. No single wait outlasts
// the time left, so a connected but silent client costs at most timeLimitMs.
juce::String readHttpRequestHead (juce::StreamingSocket& connection,
                                  int timeLimitMs = 2000,
                                  const std::function<bool()>& shouldAbort = {});

// The target of a "GET" request line as a path starting with "/" (an absolute-form target is
// reduced to its path and query), or the empty text for anything else.
juce::String parseCallbackRequestTarget (const juce::String& requestHead);

// True when the target's path is exactly authCallbackPath and its first "state" query value,
// percent-decoded, equals expectedState.
bool callbackTargetMatches (const juce::String& target, const juce::String& expectedState);

// The complete HTTP response (head and body) of the browser's result page; 200 or 400.
juce::String makeCallbackResponse (int statusCode, const juce::String& title, const juce::String& text);

// 32 lower-case hexadecimal digits of a version-4 UUID from the system's secure random source.
// The sign-in's state must not be guessable by another page or program.
juce::String makeUnguessableId();
} // namespace sorvane
