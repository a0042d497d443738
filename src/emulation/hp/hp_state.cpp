// Per-session state of the HP data stream that has no place in the record:
// when an ESC @ cursor pause ends, and the last host message.

#include "emulation/hp/hp_internal.h"
#include "emulation/hp/hp_services.h"

#include "emulation/vthp/vthp_services.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// ESC @ pause: the cursor is hidden for this long.
constexpr DWORD CURSOR_PAUSE_MS = 1000;
// A host message's error beep follows its message beep after this pause.
constexpr DWORD MESSAGE_BEEP_PAUSE_MS = 75;
// Four lines at the greatest width and a closing NUL, matching the four screen widths that
// host_message keeps.
constexpr int MESSAGE_TEXT = 4 * VTHP_MAX_COLUMNS + 1;

// One record per session, indexed by session number. The due times mean something only while the
// flag beside them is set.
struct HpSessionState {
    bool cursor_hidden;
    DWORD cursor_due;  // tick count at which the cursor shows again
    bool beep_waiting;
    DWORD beep_due;
    char message[MESSAGE_TEXT];
    int message_lines;
    int message_width;
};

HpSessionState states[VTHP_SESSIONS];

}  // namespace

// Does nothing for a session that is not on the screen. A second call during a pause starts the
// full second again.
void Hp_hide_cursor_for_a_second(VtScreen* screen) {
    if (!screen || screen->session >= VTHP_SESSIONS || screen->session != Current_session) return;
    Screen().HideScreenCursor();
    HpSessionState& state = states[screen->session];
    state.cursor_hidden = true;
    state.cursor_due = GetTickCount() + CURSOR_PAUSE_MS;
    Note_deadline(state.cursor_due);
}

// One beep can wait per session, so another message within the 75 ms moves the beep instead of
// adding one.
void Hp_error_beep_later(VtScreen* screen) {
    if (!screen || screen->session >= VTHP_SESSIONS) return;
    HpSessionState& state = states[screen->session];
    state.beep_waiting = true;
    state.beep_due = GetTickCount() + MESSAGE_BEEP_PAUSE_MS;
    Note_deadline(state.beep_due);
}

void Hp_idle() {
    // With now 5 and a due time of 0xFFFFFFF0 the difference is 21, so it is due; the other way
    // round it is -21 and still waiting.
    const DWORD now = GetTickCount();
    // Signed differences: correct across the tick count's wrap.
    const auto due = [now](DWORD when) { return static_cast<std::int32_t>(now - when) >= 0; };
    for (int session = 0; session < VTHP_SESSIONS; ++session) {
        HpSessionState& state = states[session];
        const VtScreen* screen = Vthp_screen(session);
        // Handled ahead of the cursor, whose test skips to the next session.
        if (state.beep_waiting && due(state.beep_due)) {
            state.beep_waiting = false;
            if (screen) Vthp_error_beep(screen);
        }
        if (!state.cursor_hidden || !due(state.cursor_due)) continue;
        // The pause ends even if the session has left the screen or its cursor was switched off
        // meanwhile; the cursor is then not shown.
        state.cursor_hidden = false;
        if (screen && session == Current_session && screen->cursor_visible) Screen().ShowScreenCursor();
    }
}

// Expects line_count * width characters without line ends, at most four lines. They are kept for
// Hp_host_message_line, then shown if the session is on the screen.
void Hp_store_host_message(VtScreen* screen, const char* lines, int line_count, int width) {
    if (!screen || screen->session >= VTHP_SESSIONS) return;
    HpSessionState& state = states[screen->session];
    const int count = std::clamp(line_count * width, 0, MESSAGE_TEXT - 1);
    std::memcpy(state.message, lines, static_cast<std::size_t>(count));
    state.message[count] = '\0';
    state.message_lines = line_count;
    state.message_width = width;
    if (screen->session != Current_session || line_count <= 0) return;
    char lines_text[4][VTHP_MAX_COLUMNS + 1];
    const char* shown[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int line = 0; line < std::min(line_count, 4); ++line) {
        // Reading the lines back gives each its own terminator, which the stored block lacks.
        // Unused lines stay null.
        if (Hp_host_message_line(screen->session, line, lines_text[line], sizeof lines_text[line])) shown[line] = lines_text[line];
    }
    Screen().Display_zoq_message(shown[0], shown[1], shown[2], shown[3], screen->message_mode);
}

bool Hp_host_message_line(int session, int line, char* out, int size) {
    if (session < 0 || session >= VTHP_SESSIONS || !out || size <= 0) return false;
    const HpSessionState& state = states[session];
    if (line < 0 || line >= state.message_lines) return false;
    const int count = std::min(state.message_width, size - 1);
    std::memcpy(out, state.message + line * state.message_width, static_cast<std::size_t>(count));
    out[count] = '\0';
    return true;
}

void Reset_hp_state(int session) {
    // Cancels a waiting beep and forgets the message: with no lines stored, Hp_host_message_line
    // answers false until the next one.
    if (session >= 0 && session < VTHP_SESSIONS) states[session] = HpSessionState{};
}
