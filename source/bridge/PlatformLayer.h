#pragma once

#include <juce_core/juce_core.h>

namespace juce { class Component; }

// What differs between the Windows product and the builds on this machine lives here.
namespace sorvane::platform
{
juce::String getPlatformName();     // "windows", "linux", "macos"
juce::String getArchitectureName(); // "x64", "arm64", "x86"

// True where the browser engine reports a failed navigation as an error followed by a
// "finished" report for the same address (WebKitGTK); WebView2 reports only the error.
bool webViewReportsFinishAfterLoadFailure();

// The item handed to the framework's external file drag for one file. On Linux the framework's
// X11 drag source puts "file://" in front of a plain path without percent-encoding it, which
// receivers reject for names holding "#", "%" or other reserved characters; it passes addresses
// of the form scheme://... unchanged, so there this is the percent-encoded file:// address.
// Elsewhere it is the full path.
juce::String makeExternalDragItem (const juce::File& file);

// Starts the operating system's drag of one file (copy only) out of `sourceComponent` and returns
// whether the drag was started; the drop happens later, on the framework's drag worker.
bool startExternalFileDrag (const juce::File& file, juce::Component& sourceComponent);

// The two ways of handing an address to the system. On Windows and macOS these are the
// framework's URL::launchInDefaultBrowser and Process::openDocument. On Linux the framework
// builds a "/bin/sh -c" command with the address inside double quotes, so here the address
// goes, as one argument and without any shell, to the first opener found on PATH; true when
// an opener was started. The opener runs detached and is never left as a zombie.
bool launchInDefaultBrowser (const juce::URL& url);
bool openDocument (const juce::String& fileOrUrl, const juce::String& parameters);

// The names looked up on PATH, in order: xdg-open, then the browsers the framework tries.
const juce::StringArray& getLinuxUrlOpenerNames();

// The first of the opener names that is an executable file in one of the folders of the
// given search path (a PATH value); empty when there is none.
juce::File findExecutableOnSearchPath (const juce::StringArray& names, const juce::String& searchPath);

// Fills the buffer from the operating system's cryptographically secure generator.
void fillSecureRandomBytes (void* buffer, size_t numBytes);

// Linux: the framework's web view loads WebKitGTK, GTK and GLib at run time and unloads them at
// shutdown, while threads those libraries started may still run their code (a crash on quit).
// Marks whichever of them are loaded as never to be unloaded; loads nothing itself. Returns how
// many were pinned. Elsewhere nothing to do.
int keepWebViewLibrariesLoaded();

// Linux: empty when the web view has loaded WebKitGTK (call after a web view was made);
// otherwise the text that tells the user which package to install. Elsewhere always empty.
juce::String getWebViewEngineMissingMessage();
} // namespace sorvane::platform
