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

// ---- Main-window services for the host services (stand-ins). Each is null
// until the main window installs it; the host services then do what they can
// without a main window (the screen object takes a new size directly, the
// status bar, the menu and the external-control clients are skipped, and no
// host profile is chosen).

// CKelvaraCE::ShowCursorPosition.
extern void (*Main_window_show_cursor_position)();
// CKelvaraCE::ApplyScreenSize (session, force): 0 when nothing was done.
extern int (*Main_window_apply_screen_size)(int session, int force);
// CKelvaraCE::UpdateMenu.
extern void (*Main_window_update_menu)();
// The host-profile selection on the main window (mode, preselected profile,
// list-view option): the chosen profile index, negative for none.
extern int (*Main_window_choose_host_profile)(int mode, int preselected, int list_view);
// ExternalControlNotifyConnection and ExternalControlNotifyScanData.
extern void (*External_control_notify_connection)(int session, bool connected);
extern void (*External_control_notify_scan_data)(int session, int symbology, const char* text, int length);
void Reset_main_window_host_hooks();
