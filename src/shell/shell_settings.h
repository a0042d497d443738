#pragma once
// Settings of the application shell. They live in the terminal configuration
// (TERMCFG.BIN and the host's records), so a reload changes them; these
// readers give them the names of what they do. Without a configuration each
// reads as off. User-interface thread only.

#include <cstdint>

// Resume setting bits.
constexpr std::uint8_t RESUME_FROM_REGISTRY = 0x01;
constexpr std::uint8_t RESUME_FROM_SESSIONS_DAT = 0x02;

// Background hot-key mask bits.
constexpr std::uint8_t HOT_KEY_SHIFT = 0x01;
constexpr std::uint8_t HOT_KEY_CTRL = 0x02;
constexpr std::uint8_t HOT_KEY_ALT = 0x04;
constexpr std::uint8_t HOT_KEY_TAB = 0x10;
constexpr std::uint8_t HOT_KEY_ESCAPE = 0x20;
constexpr std::uint8_t HOT_KEY_ENTER = 0x40;

// The caps-lock mode in which the program leaves caps lock alone.
constexpr std::uint8_t CAPS_LOCK_LEFT_ALONE = 3;

// Which start-up resume stores are searched (StartupProfileFlags, 0/247).
std::uint8_t Resume_setting();
// Keys that switch between foreground and background (MainWindowOption73,
// 9/73); 0 = no hot key.
std::uint8_t Background_hot_key_mask();
// Caps-lock handling on activation and focus changes (FocusHandlingMode,
// 0/164).
std::uint8_t Caps_lock_mode();
// The scanner is unloaded in the background and reloaded on return
// (MainOption165, 9/165).
bool Unload_scanner_in_background();
// The scanner keeps reading in the background (ReloadScannerOnForeground,
// 9/72).
bool Scanner_active_in_background();
// 0 leave alone, 1 and 4 special, 2 and 5 hidden; 4 and 5 also show it
// normally while the program is in the background (MainWindowMode, 0/196).
std::uint32_t Taskbar_mode();
// The menu key does not open the menu (MainWindowOption172, 0/172).
bool Menu_key_disabled();
// The key-map editor and tester items are offered (MenuOption156 and
// MenuOption158, 9/156 and 9/158).
bool Keymap_editor_allowed();
bool Keymap_tester_allowed();
// The view stays where it is instead of following the cursor (ViewFixed,
// 0/136); the View menu toggles it for the current configuration.
bool View_fixed();
void Toggle_view_fixed();
// How long a digit key is held before it is sent as its function key, in ms
// (DigitHoldTimeMs, 9/178); 0 = digits are never converted.
std::uint32_t Digit_hold_time_ms();
