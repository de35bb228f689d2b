#include <gtest/gtest.h>

#include "bridge/NativeBridgeSession.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Hostile peers on the sign-in listener while one sign-in waits: a burst of bad connections and
// silent ones must neither take the sign-in over nor stop the right callback, cancelling must stay
// quick, and nothing (threads, descriptors) may be left behind. The peers are plain sockets so
// that they can send anything and hang up at any point.

using namespace sorvane;

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

struct ProcessCounts
{
    int threads = 0, descriptors = 0;
};

int countEntries (const char* folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator (folder))
        ++n;
    return n;
}

ProcessCounts countProcessResources()
{
    return { countEntries ("/proc/self/task"), countEntries ("/proc/self/fd") };
}

// The first thread a program starts can bring a helper thread of the runtime with it (TSan's
// background thread): one is started before the "before" count, so only our own threads compare.
ProcessCounts countProcessResourcesBefore()
{
    std::thread ([] {}).join();
    juce::Thread::sleep (20);
    return countProcessResources();
}

// Threads end a little after they are told to: wait until the counts are back (or time is up).
ProcessCounts countsOnceSettled (const ProcessCounts& before, int timeLimitMs = 3000)
{
    const auto startedAt = nowMs();
    auto counts = countProcessResources();

    while ((counts.threads > before.threads || counts.descriptors > before.descriptors)
           && nowMs() - startedAt < timeLimitMs)
    {
        juce::Thread::sleep (20);
        counts = countProcessResources();
    }

    return counts;
}

// Counts the listener's connection lines instead of printing hundreds of them.
struct CountingLogger final : juce::Logger
{
    CountingLogger()  { juce::Logger::setCurrentLogger (this); }
    ~CountingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& line) override
    {
        if (line.contains ("externalAuthCallback connection"))
            ++connections;
    }

    std::atomic<int> connections { 0 };
};

int connectToListener (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return -1;

    // A peer that the listener has stopped reading must not block the test for ever.
    timeval sendTimeout { 5, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof (sendTimeout));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

void sendAll (int fd, const std::string& bytes)
{
    for (size_t sent = 0; sent < bytes.size();)
    {
        const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

        if (n <= 0)
            return; // the listener has answered and hung up: fine for a hostile peer
        sent += (size_t) n;
    }
}

// Everything the listener sends until it closes the connection (or the time is up).
std::string readUntilClosed (int fd, int timeLimitMs)
{
    std::string received;
    const auto startedAt = nowMs();
    char buffer[4096];

    for (;;)
    {
        const auto left = timeLimitMs - (int) (nowMs() - startedAt);

        if (left <= 0)
            break;

        pollfd p { fd, POLLIN, 0 };

        if (::poll (&p, 1, left) <= 0)
            break;

        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

        if (n <= 0)
            break;

        received.append (buffer, (size_t) n);
    }

    return received;
}

bool isBadRequestAnswer (const std::string& answer)
{
    return answer.rfind ("HTTP/1.1 400 Bad Request\r\n", 0) == 0;
}

enum class BadKind { randomBytes, hugeHead, connectAndClose, wrongMethod, wrongState, numKinds };

struct BadPeer
{
    BadKind kind;
    int fd = -1;
    std::string answer;
};

struct Burst
{
    std::vector<BadPeer> bad;
    std::vector<int> silent;
};

// Opens the burst's connections (all of them at once in the listener's queue) and sends what
// each kind sends; answers are read later by readAnswers.
Burst openBurst (int port, const juce::String& rightTarget, int numBad, int numSilent, unsigned seed)
{
    Burst burst;
    std::mt19937 random (seed);

    for (int i = 0; i < numSilent; ++i)
        burst.silent.push_back (connectToListener (port));

    const auto path = rightTarget.upToFirstOccurrenceOf ("?", false, false).toStdString();
    const std::string wrongState = path + "?state=" + std::string (32, 'f') + "&request_id=x";

    for (int i = 0; i < numBad; ++i)
    {
        BadPeer peer { (BadKind) (i % (int) BadKind::numKinds) };
        peer.fd = connectToListener (port);

        switch (peer.kind)
        {
            case BadKind::randomBytes:
            {
                std::string bytes ((size_t) (1 + random() % 600), '\0');
                for (auto& b : bytes)
                    b = (char) (random() & 0xff);
                sendAll (peer.fd, bytes);
                ::shutdown (peer.fd, SHUT_WR);
                break;
            }

            case BadKind::hugeHead:
                // The request line alone is 1 MiB; sent from its own thread in readAnswers, since
                // the listener reads only the start of it.
                break;

            case BadKind::connectAndClose:
                ::close (peer.fd);
                peer.fd = -1;
                break;

            case BadKind::wrongMethod:
                sendAll (peer.fd, "POST " + rightTarget.toStdString() + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
                break;

            case BadKind::wrongState:
                sendAll (peer.fd, "GET " + wrongState + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                break;

            case BadKind::numKinds:
                break;
        }

        burst.bad.push_back (std::move (peer));
    }

    return burst;
}

struct BurstResult
{
    int answeredBad = 0, hugeHeadsEnded = 0, silentAnswered = 0;
};

// Reads every answer on a few threads; each connection waits for its turn at the listener.
BurstResult readAnswers (Burst& burst, int timeLimitMs)
{
    std::vector<std::thread> readers;
    std::vector<std::string> silentAnswers (burst.silent.size());

    for (size_t i = 0; i < burst.silent.size(); ++i)
        readers.emplace_back ([&, i] { silentAnswers[i] = readUntilClosed (burst.silent[i], timeLimitMs); });

    constexpr size_t numReaders = 8;
    for (size_t r = 0; r < numReaders; ++r)
    {
        readers.emplace_back ([&, r]
        {
            for (size_t i = r; i < burst.bad.size(); i += numReaders)
            {
                auto& peer = burst.bad[i];

                if (peer.fd < 0)
                    continue;

                if (peer.kind == BadKind::hugeHead)
                    sendAll (peer.fd, "GET /" + std::string (1 << 20, 'a'));

                peer.answer = readUntilClosed (peer.fd, timeLimitMs);
            }
        });
    }

    for (auto& t : readers)
        t.join();

    BurstResult result;

    for (const auto& peer : burst.bad)
    {
        if (peer.kind == BadKind::hugeHead)
            ++result.hugeHeadsEnded; // answered, or reset because its unread rest was dropped
        else if (isBadRequestAnswer (peer.answer))
            ++result.answeredBad;
    }

    for (const auto& answer : silentAnswers)
        if (isBadRequestAnswer (answer))
            ++result.silentAnswered;

    return result;
}

void closeBurst (Burst& burst)
{
    for (auto& peer : burst.bad)
        if (peer.fd >= 0)
            ::close (std::exchange (peer.fd, -1));

    for (auto& fd : burst.silent)
        if (fd >= 0)
            ::close (std::exchange (fd, -1));
}

juce::var requestIdPayload (const juce::var& begin)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("requestId", begin["requestId"]);
    return juce::var (object.release());
}
} // namespace

//==============================================================================
TEST (SignInHostilePeers, BurstOfBadAndSilentPeersThenTheRightCallback)
{
    constexpr int numBad = 500, numSilent = 10, silentCostMs = 2000;
    const auto before = countProcessResourcesBefore();

    {
        CountingLogger logger;
        NativeBridgeSession session (juce::File(), "vst3");

        const auto begin = session.beginExternalAuthCallback ({});
        ASSERT_TRUE ((bool) begin["ok"]);
        const juce::URL redirect (begin["redirectUri"].toString());
        const auto port = redirect.getPort();
        const auto poll = requestIdPayload (begin);

        const auto rightTarget = "/" + redirect.getSubPath (true);
        const auto burstStartedAt = nowMs();
        auto burst = openBurst (port, rightTarget, numBad, numSilent, 7);

        // The browser comes back while the whole burst still waits in the listener's queue.
        const auto right = connectToListener (port);
        ASSERT_GE (right, 0);
        sendAll (right, "GET " + rightTarget.toStdString() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::string rightAnswer;
        double rightAnsweredAt = 0;
        std::thread rightReader ([&] { rightAnswer = readUntilClosed (right, 120000); rightAnsweredAt = nowMs(); });

        const auto bad = readAnswers (burst, 120000);
        rightReader.join();
        ::close (right);
        closeBurst (burst);
        const auto rightMs = rightAnsweredAt - burstStartedAt;

        // 3 of 5 kinds get the listener's 400 page; the huge heads end one way or the other
        // (answered, or reset because the unread rest of their head is dropped); connect-and-close
        // peers are gone before any answer.
        EXPECT_EQ (bad.answeredBad, numBad / 5 * 3);
        EXPECT_EQ (bad.hugeHeadsEnded, numBad / 5);
        EXPECT_EQ (bad.silentAnswered, numSilent);

        // Accepted once the peers ahead of it were answered: the silent ones were first in the
        // queue and each cost its whole limit, the bad ones next to nothing.
        EXPECT_EQ (rightAnswer.rfind ("HTTP/1.1 200 OK\r\n", 0), 0u) << rightAnswer.substr (0, 200);
        EXPECT_GE (rightMs, numSilent * silentCostMs * 0.95);
        EXPECT_LT (rightMs, numSilent * silentCostMs + 20000);

        const auto received = session.pollExternalAuthCallback (poll);
        EXPECT_EQ (received["status"].toString(), "received");
        EXPECT_EQ (received["callbackUrl"].toString(), begin["redirectUri"].toString());

        std::cout << "[ hostile  ] " << numBad << " bad + " << numSilent << " silent connections, then the right "
                  << "callback: accepted after " << juce::roundToInt (rightMs) << " ms (listener saw "
                  << logger.connections.load() << " connections)" << std::endl;

        EXPECT_EQ (session.cancelExternalAuthCallback (poll)["ok"], juce::var (true));
    }

    const auto after = countsOnceSettled (before);
    std::cout << "[ hostile  ] threads " << before.threads << " -> " << after.threads
              << ", descriptors " << before.descriptors << " -> " << after.descriptors << std::endl;
    EXPECT_LE (after.threads, before.threads);
    EXPECT_LE (after.descriptors, before.descriptors);
}

TEST (SignInHostilePeers, CancelDuringABurstIsQuickAndLeavesNothing)
{
    const auto before = countProcessResourcesBefore();

    {
        CountingLogger logger;
        NativeBridgeSession session (juce::File(), "vst3");

        const auto begin = session.beginExternalAuthCallback ({});
        ASSERT_TRUE ((bool) begin["ok"]);
        const juce::URL redirect (begin["redirectUri"].toString());
        const auto port = redirect.getPort();
        const auto poll = requestIdPayload (begin);

        // Silent peers first, so that the listener is inside a read when the page gives up.
        auto burst = openBurst (port, "/" + redirect.getSubPath (true), 100, 10, 11);
        std::thread readers ([&burst] { readAnswers (burst, 10000); });

        juce::Thread::sleep (300);
        const auto cancelStartedAt = nowMs();
        const auto cancelled = session.cancelExternalAuthCallback (poll);
        const auto cancelMs = nowMs() - cancelStartedAt;

        EXPECT_EQ (cancelled["ok"], juce::var (true));
        EXPECT_LT (cancelMs, 3100.0);
        std::cout << "[ hostile  ] cancel during a burst returned in " << juce::roundToInt (cancelMs) << " ms" << std::endl;

        // The listener is gone: its waiting peers are dropped rather than answered late.
        EXPECT_EQ (connectToListener (port), -1);

        readers.join();
        closeBurst (burst);
    }

    const auto after = countsOnceSettled (before);
    EXPECT_LE (after.threads, before.threads);
    EXPECT_LE (after.descriptors, before.descriptors);
}
