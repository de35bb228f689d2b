#include "bridge/PlatformLayer.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <fcntl.h>
 #include <string>
 #include <sys/random.h>
 #include <sys/syscall.h>
 #if JUCE_LINUX
  #include <linux/close_range.h>
 #endif
 #include <sys/wait.h>
 #include <dlfcn.h>
 #include <unistd.h>
 #include <X11/Xlib.h>
#elif JUCE_MAC
 #include <cstdlib>
#elif JUCE_WINDOWS
 #include <windows.h>
 #include <bcrypt.h>
 #pragma comment (lib, "bcrypt.lib")
#endif

namespace sorvane::platform
{
juce::String getPlatformName()
{
   #if JUCE_WINDOWS
    return "windows";
   #elif JUCE_MAC
    return "macos";
   #elif JUCE_LINUX
    return "linux";
   #else
    return "unknown";
   #endif
}

juce::String getArchitectureName()
{
   #if defined (__x86_64__) || defined (_M_X64)
    return "x64";
   #elif defined (__aarch64__) || defined (_M_ARM64)
    return "arm64";
   #elif defined (__i386__) || defined (_M_IX86)
    return "x86";
   #else
    return "unknown";
   #endif
}
bool webViewReportsFinishAfterLoadFailure()
{
   #if JUCE_LINUX || JUCE_BSD
    return true;
   #else
    return false;
   #endif
}

//==============================================================================
const juce::StringArray& getLinuxUrlOpenerNames()
{
    // The framework's own fallback chain, with its /etc/alternatives entry taken by the name
    // Debian puts on PATH for it.
    static const juce::StringArray names { "xdg-open", "x-www-browser", "firefox", "mozilla",
                                           "google-chrome", "chromium-browser", "opera", "konqueror" };
    return names;
}

juce::File findExecutableOnSearchPath (const juce::StringArray& names, const juce::String& searchPath)
{
    juce::StringArray folders;
    folders.addTokens (searchPath, ":", {});

    for (const auto& name : names)
    {
        for (const auto& folder : folders)
        {
            // An empty entry would mean the current folder: never look for openers there.
            if (! juce::File::isAbsolutePath (folder))
                continue;

            const auto candidate = juce::File (folder).getChildFile (name);

           #if JUCE_LINUX || JUCE_BSD
            if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate;
           #else
            if (candidate.existsAsFile())
                return candidate;
           #endif
        }
    }

    return {};
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
// Async-signal-safe: runs between fork and exec.
void markDescriptorsCloseOnExec()
{
   #if defined (SYS_close_range) && defined (CLOSE_RANGE_CLOEXEC)
    if (::syscall (SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
   #endif

    for (int fd = 3; fd < 4096; ++fd)
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
}

// Starts program with one argument, no shell. The program runs in a grandchild that nobody
// waits for (init adopts it); the intermediate child is reaped here at once. A close-on-exec
// pipe tells whether exec worked: it closes without data on success.
bool startDetached (const juce::File& program, const juce::String& argument)
{
    std::string path = program.getFullPathName().toStdString();
    std::string arg = argument.toStdString();
    char* const argv[] = { path.data(), arg.data(), nullptr };

    int fds[2];

    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return false;

    const pid_t child = ::fork();

    if (child < 0)
    {
        ::close (fds[0]);
        ::close (fds[1]);
        return false;
    }

    if (child == 0)
    {
        // Only async-signal-safe calls from here on.
        ::close (fds[0]);
        ::setsid();

        const pid_t grandchild = ::fork();

        if (grandchild == 0)
        {
            // The opener may become a long-lived browser: it must not keep our sockets (a
            // sign-in listener, say) or files open. The pipe is close-on-exec already.
            markDescriptorsCloseOnExec();
            ::execv (argv[0], argv);
            const int error = errno;
            [[maybe_unused]] auto written = ::write (fds[1], &error, sizeof (error));
            ::_exit (127);
        }

        if (grandchild < 0)
        {
            const int error = errno;
            [[maybe_unused]] auto written = ::write (fds[1], &error, sizeof (error));
            ::_exit (1);
        }

        ::_exit (0);
    }

    ::close (fds[1]);

    int status = 0;
    pid_t waited;

    do { waited = ::waitpid (child, &status, 0); } while (waited < 0 && errno == EINTR);

    int childError = 0;
    ssize_t bytesRead;

    do { bytesRead = ::read (fds[0], &childError, sizeof (childError)); } while (bytesRead < 0 && errno == EINTR);

    ::close (fds[0]);

    // With SIGCHLD ignored the child is reaped by the system and waitpid reports ECHILD.
    const bool childExitedCleanly = waited < 0 ? errno == ECHILD
                                               : (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    return bytesRead == 0 && childExitedCleanly;
}

bool openWithFirstOpener (const juce::String& address)
{
    const auto opener = findExecutableOnSearchPath (getLinuxUrlOpenerNames(),
                                                    juce::SystemStats::getEnvironmentVariable ("PATH", {}));

    return opener != juce::File() && startDetached (opener, address);
}
} // namespace
#endif

bool launchInDefaultBrowser (const juce::URL& url)
{
   #if JUCE_LINUX || JUCE_BSD
    // The same text the framework would hand over.
    auto text = url.toString (true);

    if (text.containsChar ('@') && ! text.containsChar (':'))
        text = "mailto:" + text;

    return openWithFirstOpener (text.trim());
   #else
    return url.launchInDefaultBrowser();
   #endif
}

bool openDocument (const juce::String& fileOrUrl, const juce::String& parameters)
{
   #if JUCE_LINUX || JUCE_BSD
    // Only ever hands the text to an opener; it is never run as a program, so there are no
    // parameters to pass.
    jassertquiet (parameters.isEmpty());
    return openWithFirstOpener (fileOrUrl.trim());
   #else
    return juce::Process::openDocument (fileOrUrl, parameters);
   #endif
}

//==============================================================================
void fillSecureRandomBytes (void* buffer, size_t numBytes)
{
    auto* bytes = static_cast<unsigned char*> (buffer);
    size_t filled = 0;

   #if JUCE_LINUX || JUCE_BSD
    while (filled < numBytes)
    {
        const auto got = ::getrandom (bytes + filled, numBytes - filled, 0);

        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }

        filled += (size_t) got;
    }
   #elif JUCE_MAC
    ::arc4random_buf (bytes, numBytes);
    filled = numBytes;
   #elif JUCE_WINDOWS
    if (BCryptGenRandom (nullptr, bytes, (ULONG) numBytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0)
        filled = numBytes;
   #endif

    // Never expected; the framework's generator still gives distinct values.
    if (filled < numBytes)
    {
        jassertfalse;
        juce::Random random;
        random.setSeedRandomly();

        for (; filled < numBytes; ++filled)
            bytes[filled] = (unsigned char) random.nextInt (256);
    }
}

//==============================================================================
juce::String makeExternalDragItem (const juce::File& file)
{
   #if JUCE_LINUX || JUCE_BSD
    // RFC 3986: everything but unreserved characters and the path's slashes is percent-encoded,
    // byte by byte of the UTF-8 path.
    const auto path = file.getFullPathName();
    const auto* bytes = path.toRawUTF8();
    juce::String address ("file://");
    address.preallocateBytes (7 + 3 * path.getNumBytesAsUTF8());

    for (; *bytes != 0; ++bytes)
    {
        const auto c = (unsigned char) *bytes;

        const auto keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                       || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';

        if (keep)
            address += (char) c;
        else
            address += "%" + juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }

    return address;
   #else
    return file.getFullPathName();
   #endif
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
void findEmbeddedWindows (juce::Component& component, juce::Array<juce::XEmbedComponent*>& found)
{
    if (auto* embedded = dynamic_cast<juce::XEmbedComponent*> (&component))
        found.add (embedded);

    for (auto* child : component.getChildren())
        findEmbeddedWindows (*child, found);
}

// The page runs in another X client (the web view's process), and the button press that starts a
// drag on it gives that client the pointer grab until the button is released, so the framework
// cannot grab the pointer for its drag. X ends a grab whose window stops being viewable: unmapping
// the embedded window's host for a moment, and mapping it again at once, frees the pointer.
void releasePointerGrabOfEmbeddedWindows (juce::Component& sourceComponent)
{
    juce::Array<juce::XEmbedComponent*> embedded;
    findEmbeddedWindows (sourceComponent, embedded);

    if (embedded.isEmpty())
        return;

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    for (auto* component : embedded)
    {
        const auto host = (::Window) component->getHostWindowID();
        XUnmapWindow (display, host);
        XSync (display, False);
        XMapWindow (display, host);
    }

    XSync (display, False);
    XCloseDisplay (display);
}
} // namespace
#endif

bool startExternalFileDrag (const juce::File& file, juce::Component& sourceComponent)
{
    const juce::StringArray items { makeExternalDragItem (file) };

    if (juce::DragAndDropContainer::performExternalDragDropOfFiles (items, false, &sourceComponent, nullptr))
        return true;

   #if JUCE_LINUX || JUCE_BSD
    releasePointerGrabOfEmbeddedWindows (sourceComponent);
    return juce::DragAndDropContainer::performExternalDragDropOfFiles (items, false, &sourceComponent, nullptr);
   #else
    return false;
   #endif
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
// The names the patched framework opens them by, run-time names first (the unversioned ones come
// only with the -dev packages).
const char* const webKitLibraryNames[] { "libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1.so",
                                         "libwebkit2gtk-4.0.so.37", "libwebkit2gtk-4.0.so" };

const char* const webKitCompanionLibraryNames[] { "libjavascriptcoregtk-4.1.so.0", "libjavascriptcoregtk-4.1.so",
                                                  "libsoup-3.0.so.0", "libsoup-3.0.so",
                                                  "libjavascriptcoregtk-4.0.so.18", "libjavascriptcoregtk-4.0.so",
                                                  "libsoup-2.4.so.1", "libsoup-2.4.so",
                                                  "libgtk-3.so.0", "libgtk-3.so",
                                                  "libglib-2.0.so.0", "libglib-2.0.so" };

bool isLoaded (const char* name)
{
    // RTLD_NOLOAD: only a library that is already loaded; the handle's reference is kept on
    // purpose (together with RTLD_NODELETE it is never unloaded).
    return ::dlopen (name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}
} // namespace
#endif

int keepWebViewLibrariesLoaded()
{
    int pinned = 0;

   #if JUCE_LINUX || JUCE_BSD
    for (const auto* name : webKitLibraryNames)
        pinned += isLoaded (name) ? 1 : 0;

    for (const auto* name : webKitCompanionLibraryNames)
        pinned += isLoaded (name) ? 1 : 0;
   #endif

    return pinned;
}

juce::String getWebViewEngineMissingMessage()
{
   #if JUCE_LINUX || JUCE_BSD
    for (const auto* name : webKitLibraryNames)
        if (isLoaded (name))
            return {};

    return "WebKitGTK could not be loaded, so Sorvane cannot show its app. Install the package "
           "libwebkit2gtk-4.1-0 (for example: sudo apt install libwebkit2gtk-4.1-0), then open Sorvane again.";
   #else
    return {};
   #endif
}
} // namespace sorvane::platform
