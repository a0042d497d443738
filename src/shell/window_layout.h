#pragma once
// The arithmetic of the main window's layout and of the start-up resume
// stores: the status bar's part edges, where the main window goes in the
// work area, the resume value of the registry and the entries of
// sessions.dat. Pure functions; the application object applies the results.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The five status-bar parts: 0 free, 1 the session text, 2 the keyboard
// state of the session (locked, waiting, insert), 3 caps lock, 4 the cursor
// position in the last 120 pixels. Right edges, never negative (a negative
// edge would read as "to the end") and never decreasing.
constexpr int STATUS_PART_COUNT = 5;
constexpr int STATUS_SESSION_PART = 1;
constexpr int STATUS_KEYBOARD_PART = 2;
constexpr int STATUS_CAPS_PART = 3;
constexpr int STATUS_CURSOR_PART = 4;
std::array<int, STATUS_PART_COUNT> Status_part_edges(int width);

struct WindowPlace {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// A window of the given outer size in the work area: centred along each axis
// where it is smaller than the area, else spanning the area along it.
WindowPlace Place_in_work_area(const WindowPlace& work, int width, int height);

// The longest resume value "Session %d" the registry may hold for a profile
// name, in bytes of UTF-16 with its terminating zero.
constexpr std::size_t RESUME_VALUE_MAX_BYTES = 102;

// The profile a resume value names: false for an empty value or one over the
// limit (cut short, it could name another profile).
bool Resume_value_profile(const std::u16string& value, std::u16string* profile);

// One entry of the sessions.dat resume list: "session;terminal type;profile".
struct ResumeEntry {
    int session = -1;    // session index as the store writes it, 0-3
    int term_type = -1;  // index in the terminal-type table
    std::u16string profile;
};

// False unless the session names one of the four sessions, the terminal-type
// index is a number below `term_type_count` and a profile name follows.
bool Parse_resume_entry(const std::u16string& key, ResumeEntry* entry);
