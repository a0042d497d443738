// Per-session state of the HP data stream that has no place in the record:
// when an ESC @ cursor pause ends, and the last host message.

#include "emulation/hp/hp_internal.h"
#include "emulation/hp/hp_services.h"

#include "emulation/vthp/vthp_services.h"
#include "platform/clock.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstring>

namespace {

// ESC @ pause: the cursor is hidden for this long.
constexpr DWORD CURSOR_PAUSE_MS = 1000;
constexpr int MESSAGE_TEXT = 4 * VTHP_MAX_COLUMNS + 1;

struct HpSessionState {
    bool cursor_hidden;
    DWORD cursor_due;  // tick count at which the cursor shows again
    char message[MESSAGE_TEXT];
    int message_lines;
    int message_width;
};

HpSessionState states[VTHP_SESSIONS];

}  // namespace

void Hp_hide_cursor_for_a_second(VtScreen* screen) {
    if (!screen || screen->session >= VTHP_SESSIONS || screen->session != Current_session) return;
    Screen().HideScreenCursor();
    HpSessionState& state = states[screen->session];
    state.cursor_hidden = true;
    state.cursor_due = GetTickCount() + CURSOR_PAUSE_MS;
}

void Hp_idle() {
    const DWORD now = GetTickCount();
    for (int session = 0; session < VTHP_SESSIONS; ++session) {
        HpSessionState& state = states[session];
        // Signed difference: correct across the tick count's wrap.
        if (!state.cursor_hidden || static_cast<std::int32_t>(now - state.cursor_due) < 0) continue;
        state.cursor_hidden = false;
        const VtScreen* screen = Vthp_screen(session);
        if (screen && session == Current_session && screen->cursor_visible) Screen().ShowScreenCursor();
    }
}

void Hp_store_host_message(VtScreen* screen, const char* lines, int line_count, int width) {
    if (!screen || screen->session >= VTHP_SESSIONS) return;
    HpSessionState& state = states[screen->session];
    const int count = std::clamp(line_count * width, 0, MESSAGE_TEXT - 1);
    std::memcpy(state.message, lines, static_cast<std::size_t>(count));
    state.message[count] = '\0';
    state.message_lines = line_count;
    state.message_width = width;
    screen->message_pending = 1;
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
    if (session >= 0 && session < VTHP_SESSIONS) states[session] = HpSessionState{};
}
