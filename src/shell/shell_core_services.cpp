#include "shell/shell_core_services.h"

#include "platform/files.h"

std::string Install_folder;
std::string Config_folder;
MessagePump Main_window_pump = nullptr;
int Shutting_down = 0;

std::string GetInstallFolder() { return Install_folder.empty() ? GetExecutableFolder() : Install_folder; }

std::string GetConfigFolder() {
    return Config_folder.empty() ? JoinPath(GetInstallFolder(), "Config") : Config_folder;
}

int GetStartupHostProfile(int) { return -1; }

bool Process_diagnostics_state() { return false; }

bool Process_test_mode_state() { return false; }

void Reset_shell_core_services() {
    Install_folder.clear();
    Config_folder.clear();
    Main_window_pump = nullptr;
    Shutting_down = 0;
}
