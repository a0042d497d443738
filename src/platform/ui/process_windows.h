#pragma once
// The top-level windows of another process on the desktop.
//
// GUI thread only.

// Raises and activates the top-level windows of process `pid` (found by
// their _NET_WM_PID) on an X11 desktop; false when there is none or the
// desktop is not X11 (other platforms offer no way to find them).
bool RaiseProcessWindows(int pid);
// The desktop's warning sound.
void WarningBeep();
// True while one of this program's own windows is the active window.
bool ProgramWindowActive();
