/*
 * Holds the process-wide values and function pointers through which other code reaches the main
 * window, with the answers given while none is installed. Posting a message and choosing a host
 * profile test their pointer at each call and otherwise fall back to a record or a preset value.
 * Three reset functions each restore their own group, so a full reset needs all three.
 */
#include "shell/shell_core_services.h"

#include "foundation/config_refresh.h"

std::string Install_folder;
MessagePump Main_window_pump = nullptr;
int Shutting_down = 0;

// The folders are read again at each call while Install_folder is empty; the result is not stored
// in it.
std::string GetInstallFolder() { return Install_folder.empty() ? ReadConfigRefreshFolders().source : Install_folder; }

int GetStartupHostProfile(int) { return -1; }

bool Process_diagnostics_state() { return false; }

bool Process_test_mode_state() { return false; }

void Reset_shell_core_services() {
    Install_folder.clear();
    Main_window_pump = nullptr;
    Shutting_down = 0;
}

// ---- Main-window services for the host services (stand-ins).

void (*Main_window_show_cursor_position)() = nullptr;
int (*Main_window_apply_screen_size)(int, int) = nullptr;
void (*Main_window_update_menu)() = nullptr;
int (*Main_window_choose_host_profile)(int, int, int) = nullptr;
void (*External_control_notify_connection)(int, bool) = nullptr;
void (*External_control_notify_scan_data)(int, int, const char*, int) = nullptr;

void Reset_main_window_host_hooks() {
    Main_window_show_cursor_position = nullptr;
    Main_window_apply_screen_size = nullptr;
    Main_window_update_menu = nullptr;
    Main_window_choose_host_profile = nullptr;
    External_control_notify_connection = nullptr;
    External_control_notify_scan_data = nullptr;
}

// ---- Main-window services for the connection layer (stand-ins).

bool Main_window_present = false;
std::u16string Main_window_text;
int Program_exit_code = 0;
std::vector<unsigned> Posted_main_window_messages;
int Host_profile_choice = -1;

MainWindowPoster Main_window_poster = nullptr;

// A message goes either to the poster or to the record. Those recorded before a poster is set stay
// there and are not passed on here.
void Post_main_window_message(unsigned message) {
    if (Main_window_poster) {
        Main_window_poster(message);
        return;
    }
    Posted_main_window_messages.push_back(message);
}

int SelectHostProfile(int list_style) {
    // Mode 4 without a preselected profile, as every caller of the selection asks.
    if (Main_window_choose_host_profile) return Main_window_choose_host_profile(4, -1, list_style);
    return Host_profile_choice;
}

// Main_window_choose_host_profile is not cleared here; while it is set, SelectHostProfile ignores
// the restored -1.
void Reset_main_window_stand_ins() {
    Main_window_present = false;
    Main_window_text.clear();
    Program_exit_code = 0;
    Posted_main_window_messages.clear();
    Host_profile_choice = -1;
    Main_window_poster = nullptr;
}
