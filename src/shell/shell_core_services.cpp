#include "shell/shell_core_services.h"

#include "foundation/config_refresh.h"

std::string Install_folder;
MessagePump Main_window_pump = nullptr;
int Shutting_down = 0;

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
