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
#include <vector>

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

// ---- Main-window services for the connection layer (stand-ins). Until the
// main window exists there is none (Main_window_present false): its title is
// kept in Main_window_text, posted messages are recorded and the host-profile
// selection goes to Main_window_choose_host_profile when the main window
// installed it, else answers Host_profile_choice (-1, no choice, unless a
// test sets one). The session menu is refreshed through RefreshSessionMenu
// (terminal/host_session_services.h), which uses Main_window_update_menu.

constexpr unsigned WM_KELVARACE_LOW_MEMORY_EXIT = 2022;
constexpr unsigned WM_KELVARACE_TERMINATE = 2023;

extern bool Main_window_present;
extern std::u16string Main_window_text;
extern int Program_exit_code;
extern std::vector<unsigned> Posted_main_window_messages;
extern int Host_profile_choice;

void Post_main_window_message(unsigned message);
// Set by the application shell while its main window exists: posted
// messages then go to that window instead of the record.
using MainWindowPoster = void (*)(unsigned message);
extern MainWindowPoster Main_window_poster;
// The host-profile selection (list style from the configuration): the
// chosen profile index, -1 for none.
int SelectHostProfile(int list_style);
void Reset_main_window_stand_ins();
