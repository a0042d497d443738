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
