#pragma once
// Settings of the application shell that the terminal configuration's image
// does not yet carry: the resume stores to search at start, the background
// hot key, the caps-lock hand-over, the scanner in the background and the
// taskbar mode. Zero is "off" for each, as a fresh configuration has it.
// User-interface thread only.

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

struct ShellSettings {
    std::uint8_t resume = 0;
    std::uint8_t hot_key_mask = 0;
    std::uint8_t caps_lock_mode = 0;
    std::uint32_t unload_scanner_in_background = 0;
    std::uint8_t scanner_active_in_background = 0;
    // 0 leave alone, 1 and 4 special, 2 and 5 hidden; 4 and 5 also show it
    // normally while the program is in the background.
    std::uint32_t taskbar_mode = 0;
};

ShellSettings& Shell_settings();
void Reset_shell_settings();
