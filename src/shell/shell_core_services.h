#pragma once
// What the terminal core needs of the application shell, without Qt: the
// install and configuration folders, the start-up host profile of a session,
// the diagnostics and test-mode steps of the core loop, the main window's
// message pump and the shutting-down flag.
//
// Until the application object exists: the install folder follows the
// registry's settings, no session has a start-up
// profile, diagnostics and test mode are never running, and there is no main
// window, so nothing can be pumped. The shell replaces these in place.

#include <string>

// The install folder as the application main read it; empty until set.
extern std::string Install_folder;
// Install_folder, else the folder the registry's settings choose (the
// install folder, else the flash folder, else the program's folder).
std::string GetInstallFolder();

// Host profile index to connect at start, or -1; chosen once per session.
int GetStartupHostProfile(int index);

bool Process_diagnostics_state();
bool Process_test_mode_state();

// The main window's pump (CKelvaraCE::PumpMessages with flag 0): 0 when the
// queue is empty, 1 when the program quits or pumping is not allowed. Null
// while there is no main window.
using MessagePump = int (*)(int flag);
extern MessagePump Main_window_pump;

// Set when the program begins to end.
extern int Shutting_down;

// Tests: back to the initial values.
void Reset_shell_core_services();
