#include "bridge/PlatformLayer.h"

#include <juce_gui_basics/juce_gui_basics.h>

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

bool startExternalFileDrag (const juce::File& file, juce::Component& sourceComponent)
{
    return juce::DragAndDropContainer::performExternalDragDropOfFiles (
        juce::StringArray { makeExternalDragItem (file) }, false, &sourceComponent, nullptr);
}
} // namespace sorvane::platform
