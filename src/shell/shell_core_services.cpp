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

// ---- Main-window services for the connection layer (stand-ins).

bool Main_window_present = false;
std::u16string Main_window_text;
int Program_exit_code = 0;
std::vector<unsigned> Posted_main_window_messages;
int Host_profile_choice = -1;

MainWindowPoster Main_window_poster = nullptr;

void Post_main_window_message(unsigned message) {
    if (Main_window_poster) {
        Main_window_poster(message);
        return;
    }
    Posted_main_window_messages.push_back(message);
}

void Refresh_session_menu() {}

int SelectHostProfile(int) { return Host_profile_choice; }

void Reset_main_window_stand_ins() {
    Main_window_present = false;
    Main_window_text.clear();
    Program_exit_code = 0;
    Posted_main_window_messages.clear();
    Host_profile_choice = -1;
    Main_window_poster = nullptr;
}
