#pragma once
// The session-wide values the shell sets and every layer reads: the install
// folder, the default face, the diagnostics sub-state, the main window's
// presence and title, the program's exit code and the stylus flags of a
// page. Plain values, no calls: a layer that only reads them needs nothing
// of the main-window port. User-interface thread only.

#include "platform/win_types.h"

#include <string>

// The install folder as the application main read it; empty until set.
extern std::string Install_folder;
// Install_folder, else the folder the registry's settings choose (the
// install folder, else the flash folder, else the program's folder).
std::string GetInstallFolder();
// "Courier New" when such a fixed-pitch face is installed, else "Courier",
// else empty (at most 50 bytes). Filled once by the main-window setup.
extern char Default_face_name[51];
// Sub-state of the on-screen diagnostics; 0 while they are not running.
extern DWORD Diagnostics_state;
// While the main window exists its title is kept here.
extern bool Main_window_present;
extern std::u16string Main_window_text;
extern int Program_exit_code;
// A page asked for the stylus to be disabled (set and cleared by the page
// META scan); the page's window swallows pointer input while the second
// flag is set. Two flags of the application object: nothing sets the second
// from a page.
extern DWORD Stylus_disabled_request;
extern DWORD Pointer_input_disabled;

// Tests: the values back to their start-up state.
void Reset_session_values();
