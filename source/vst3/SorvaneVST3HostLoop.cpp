// Compiled with JUCE_GUI_BASICS_INCLUDE_XHEADERS (this file only, see CMakeLists.txt): it needs the
// framework's own X connection.
#include "vst3/SorvaneVST3HostLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_EventLoopInternal_linux.h>
 #include <poll.h>
#endif

namespace sorvane::vst3
{
bool dispatchUntilQuiet (const std::vector<int>& fds, const std::function<void (int)>& dispatch, int maxRounds)
{
   #if JUCE_LINUX || JUCE_BSD
    std::vector<pollfd> pfds;

    for (auto fd : fds)
        pfds.push_back ({ fd, POLLIN, 0 });

    for (int round = 0;; ++round)
    {
        for (auto& p : pfds)
            p.revents = 0;

        int ready;

        do
            ready = poll (pfds.data(), (nfds_t) pfds.size(), 0);
        while (ready < 0 && errno == EINTR);

        if (ready <= 0)
            return ready == 0;

        if (round >= maxRounds)
            return false;

        for (const auto& p : pfds)
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                dispatch (p.fd);
    }
   #else
    juce::ignoreUnused (fds, dispatch, maxRounds);
    return true;
   #endif
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
void setFollowingOtherClientsWindows (::Display* display, bool shouldFollow)
{
    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    XSelectInput (display, DefaultRootWindow (display), shouldFollow ? SubstructureNotifyMask : NoEventMask);
}

::Display* getFrameworkDisplay()
{
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        return windowSystem->getDisplay();

    return nullptr;
}
} // namespace
#endif

void viewAboutToAttach()
{
    JUCE_ASSERT_MESSAGE_THREAD

   #if JUCE_LINUX || JUCE_BSD
    if (auto* display = getFrameworkDisplay())
        setFollowingOtherClientsWindows (display, true);
   #endif
}

void viewRemoved()
{
    JUCE_ASSERT_MESSAGE_THREAD

   #if JUCE_LINUX || JUCE_BSD
    if (auto* display = getFrameworkDisplay())
    {
        if (juce::ComponentPeer::getNumPeers() == 0)
            setFollowingOtherClientsWindows (display, false);

        // Once the server has answered, every event it generated so far has been read off the
        // connection: from here on the connection stays quiet.
        const juce::XWindowSystemUtilities::ScopedXLock xLock;
        XSync (display, False);
    }

    // The X events XSync just read wait in Xlib's queue, where the descriptor no longer shows them:
    // one unconditional call of each callback handles them (and any queued message), then the
    // callbacks run for as long as something new is ready. Eight rounds is plenty for a closing
    // view; a message that keeps posting itself is left to the host as before.
    const auto fds = juce::LinuxEventLoopInternal::getRegisteredFds();

    for (auto fd : fds)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);

    dispatchUntilQuiet (fds, [] (int fd) { juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd); }, 8);
   #endif
}
} // namespace sorvane::vst3
