#pragma once

#include <functional>
#include <vector>

// The plug-in's descriptors in the host's event loop (Linux VST3).
//
// The VST3 wrapper hands the host the descriptors of the plug-in's own event loop (its message
// queue and its X connection) through the host's IRunLoop. A host built on the framework runs, in
// one turn of its event loop, every descriptor callback that one poll found ready, from a copy:
// when a callback early in the turn deletes the last instance (a host's "delete the plug-in"
// message), the run loop the plug-in's descriptors were registered with goes too, and a callback
// of the plug-in's that the same poll found ready then runs on freed memory. A plug-in cannot
// mend that host code, but it can leave its descriptors quiet once its view is gone: then no poll
// finds them ready in such a turn.
namespace sorvane::vst3
{
// Polls `fds` without waiting and calls `dispatch` for each readable one, again and again until
// none is readable or `maxRounds` rounds have run (a callback may post again). Returns true when
// all were quiet at the end.
bool dispatchUntilQuiet (const std::vector<int>& fds, const std::function<void (int)>& dispatch, int maxRounds);

// Called by the wrapper on the message thread, just before a view puts its window on the host's.
// The framework's X connection follows every top-level window on the display (the root window's
// substructure) while the plug-in shows a window: it closes popups when one moves.
void viewAboutToAttach();

// Called by the wrapper on the message thread once a view's window and editor are gone. With no
// window left, the X connection stops following other clients' windows (the host's own window
// closing, the web-view process's windows going away after it): their events would arrive at any
// time later and make it readable for the host. Then everything the closing view left (messages
// posted while it closed, X events of the windows it destroyed) is read and dispatched here, so the
// host's next poll finds nothing of the plug-in's.
void viewRemoved();
} // namespace sorvane::vst3
