#include "bridge/PlatformLayer.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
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
} // namespace sorvane::platform
