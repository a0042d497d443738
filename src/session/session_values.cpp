/*
 * Keeps plain values that layers share, and resolves the install folder from them or from the
 * configuration.
 */
#include "session/session_values.h"

#include "foundation/config_refresh.h"

std::string Install_folder;
char Default_face_name[51] = {};
DWORD Diagnostics_state = 0;
bool Main_window_present = false;
std::u16string Main_window_text;
int Program_exit_code = 0;
DWORD Stylus_disabled_request = 0;
DWORD Pointer_input_disabled = 0;

// The fallback is never stored in Install_folder, so a later assignment takes effect on the next
// call.
std::string GetInstallFolder() { return Install_folder.empty() ? ReadConfigRefreshFolders().source : Install_folder; }

void Reset_session_values() {
    Install_folder.clear();
    Default_face_name[0] = 0;
    Diagnostics_state = 0;
    Main_window_present = false;
    Main_window_text.clear();
    Program_exit_code = 0;
    Stylus_disabled_request = 0;
    Pointer_input_disabled = 0;
}
