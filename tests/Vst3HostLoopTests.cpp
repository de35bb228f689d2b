// The closing view's last step: dispatching the plug-in's own descriptors until none is readable,
// so that the host's next poll finds nothing of the plug-in's.

#include "vst3/SorvaneVST3HostLoop.h"

#include <gtest/gtest.h>

#include <map>

#include <sys/socket.h>
#include <unistd.h>

namespace
{
// A connected socket pair that stands for a descriptor of the plug-in: end 0 is polled and read,
// end 1 is written, so the unread bytes decide how long end 0 stays readable.
struct SocketPair
{
    // Non-blocking, so that a read with nothing pending fails at once and trips the expectation in
    // readOne instead of hanging the test.
    SocketPair()  { EXPECT_EQ (socketpair (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0); }
    ~SocketPair() { close (fds[0]); close (fds[1]); }

    // A stream socket keeps no message borders, but readOne takes a single byte, so post (3)
    // leaves the end readable through three reads.
    void post (int bytes) const
    {
        for (int i = 0; i < bytes; ++i)
            EXPECT_EQ (write (fds[1], "x", 1), 1);
    }

    // Reads one byte, as the framework's message queue reads one per message.
    void readOne() const
    {
        char c;
        EXPECT_EQ (read (fds[0], &c, 1), 1);
    }

    int readEnd() const { return fds[0]; }

    int fds[2] { -1, -1 };
};

TEST (Vst3HostLoop, DispatchesEveryReadableDescriptorUntilAllAreQuiet)
{
    SocketPair queue, display, idle;
    queue.post (3);
    display.post (1);

    std::map<int, int> calls;
    // Round 1 finds queue and display readable, rounds 2 and 3 only queue; after that nothing is
    // left, well inside the limit of 8.
    const auto quiet = sorvane::vst3::dispatchUntilQuiet ({ queue.readEnd(), display.readEnd(), idle.readEnd() },
                                                          [&] (int fd)
                                                          {
                                                              ++calls[fd];

                                                              if (fd == queue.readEnd())
                                                                  queue.readOne();
                                                              else if (fd == display.readEnd())
                                                                  display.readOne();
                                                          },
                                                          8);

    EXPECT_TRUE (quiet);
    EXPECT_EQ (calls[queue.readEnd()], 3);   // one message per round, as long as any is left
    EXPECT_EQ (calls[display.readEnd()], 1);
    // Uses count, because indexing the map would itself insert an entry for the idle descriptor.
    EXPECT_EQ (calls.count (idle.readEnd()), 0u);
}

TEST (Vst3HostLoop, StopsAfterItsRoundsWhenACallbackKeepsPosting)
{
    SocketPair queue;
    queue.post (1);
    int calls = 0;

    const auto quiet = sorvane::vst3::dispatchUntilQuiet ({ queue.readEnd() },
                                                          [&] (int)
                                                          {
                                                              ++calls;
                                                              queue.readOne();
                                                              // Puts back the byte just read, so the descriptor is
                                                              // readable at every poll and only the limit of 5
                                                              // rounds can end the call.
                                                              queue.post (1);
                                                          },
                                                          5);

    EXPECT_FALSE (quiet);
    EXPECT_EQ (calls, 5);
}

TEST (Vst3HostLoop, QuietDescriptorsAreNotDispatched)
{
    SocketPair a, b;
    int calls = 0;

    EXPECT_TRUE (sorvane::vst3::dispatchUntilQuiet ({ a.readEnd(), b.readEnd() }, [&] (int) { ++calls; }, 8));
    // An empty list counts as quiet straight away.
    EXPECT_TRUE (sorvane::vst3::dispatchUntilQuiet ({}, [&] (int) { ++calls; }, 8));
    EXPECT_EQ (calls, 0);
}
} // namespace
