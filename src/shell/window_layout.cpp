// The main window's layout arithmetic and the resume stores' entries.
#include "shell/window_layout.h"

#include "session/terminal_types.h"

#include <algorithm>

namespace {

// The session text takes 200 pixels, the keyboard state 90, caps lock 50 and
// the cursor position the last 120.
constexpr int SESSION_PART_WIDTH = 200;
constexpr int KEYBOARD_PART_WIDTH = 90;
constexpr int CAPS_PART_WIDTH = 50;
constexpr int CURSOR_PART_WIDTH = 120;

// Place along one axis.
void place_axis(int area_start, int area_size, int size, int* start, int* out_size) {
    if (size < area_size) {
        *start = area_start + (area_size - size) / 2;
        *out_size = size;
    } else {
        *start = area_start;
        *out_size = area_size;
    }
}

// A decimal number of one or more digits (at most 4, more than any index here).
bool parse_small_number(const std::u16string& text, int* value) {
    if (text.empty() || text.size() > 4) return false;
    int n = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        n = n * 10 + (c - u'0');
    }
    *value = n;
    return true;
}

}  // namespace

std::array<int, STATUS_PART_COUNT> Status_part_edges(int width) {
    const int w = std::max(width, 0);
    const int cursor_edge = std::max(w - CURSOR_PART_WIDTH, 0);
    const int caps_edge = std::max(cursor_edge - CAPS_PART_WIDTH, 0);
    const int keyboard_edge = std::max(caps_edge - KEYBOARD_PART_WIDTH, 0);
    const int session_edge = std::max(keyboard_edge - SESSION_PART_WIDTH, 0);
    return {session_edge, keyboard_edge, caps_edge, cursor_edge, w};
}

WindowPlace Place_in_work_area(const WindowPlace& work, int width, int height) {
    WindowPlace out;
    place_axis(work.left, work.width, width, &out.left, &out.width);
    place_axis(work.top, work.height, height, &out.top, &out.height);
    return out;
}

bool Resume_value_profile(const std::u16string& value, std::u16string* profile) {
    // The registry value is a string of at most 102 bytes, its zero included.
    if (value.empty() || (value.size() + 1) * sizeof(char16_t) > RESUME_VALUE_MAX_BYTES) return false;
    *profile = value;
    return true;
}

bool Parse_resume_entry(const std::u16string& key, ResumeEntry* entry) {
    const std::size_t first = key.find(u';');
    if (first == std::u16string::npos) return false;
    const std::size_t second = key.find(u';', first + 1);
    if (second == std::u16string::npos) return false;
    int session = 0;
    int term_type = 0;
    if (!parse_small_number(key.substr(0, first), &session) || session > 3) return false;
    if (!parse_small_number(key.substr(first + 1, second - first - 1), &term_type) || !Is_listed_terminal_type(term_type))
        return false;
    const std::u16string profile = key.substr(second + 1);
    if (profile.empty()) return false;
    entry->session = session;
    entry->term_type = term_type;
    entry->profile = profile;
    return true;
}
