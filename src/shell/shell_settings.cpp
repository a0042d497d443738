// The shell's settings, read from the current terminal configuration.
#include "shell/shell_settings.h"

#include "foundation/terminal_config.h"

// pConfig is tested and read at each call in all these readers, so a replaced configuration shows
// at the next call and a null one gives 0 or false.
std::uint8_t Resume_setting() { return pConfig ? pConfig->StartupProfileFlags : 0; }
std::uint8_t Background_hot_key_mask() { return pConfig ? pConfig->MainWindowOption73 : 0; }
std::uint8_t Caps_lock_mode() { return pConfig ? pConfig->FocusHandlingMode : 0; }
// Any non-zero stored value counts as on; the pointer test must stay first.
bool Unload_scanner_in_background() { return pConfig && pConfig->MainOption165 != 0; }
bool Scanner_active_in_background() { return pConfig && pConfig->ReloadScannerOnForeground != 0; }
std::uint32_t Taskbar_mode() { return pConfig ? pConfig->MainWindowMode : 0; }
bool Menu_key_disabled() { return pConfig && pConfig->MainWindowOption172 != 0; }
bool Keymap_editor_allowed() { return pConfig && pConfig->MenuOption156 != 0; }
bool Keymap_tester_allowed() { return pConfig && pConfig->MenuOption158 != 0; }
bool View_fixed() { return pConfig && pConfig->ViewFixed != 0; }
void Toggle_view_fixed() {
    // Stores only 0 or 1: a value of 5 becomes 0, then 1. Without a configuration nothing changes.
    if (pConfig) pConfig->ViewFixed = pConfig->ViewFixed ? 0 : 1;
}
std::uint32_t Digit_hold_time_ms() { return pConfig ? pConfig->DigitHoldTimeMs : 0; }
