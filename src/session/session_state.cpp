/*
 * Holds the storage behind the shared session flags and answers questions about a session by its
 * index. The lookups chain: the web test asks for the emulation type, which asks for the record,
 * so the range check sits in one place. The resets nest likewise, and neither touches the table,
 * its count or the current session.
 */
#include "session/session_state.h"

#include <cstring>

SessionRecord* Session_table[SESSION_TABLE_SIZE] = {};
int Session_count = SESSION_TABLE_SIZE;
int Current_session = 0;

BYTE Redisplay_needed = 0;
BYTE Scan_delivered = 0;
BYTE Terminal_display_active = 0;
BYTE Terminal_display_companion = 0;
BYTE Displaying_message = 0;
BYTE Handling_tcp_data = 0;
BYTE Host_screen_changed = 0;
BYTE Input_allowed = 0;
std::uint32_t Modal_state = MODAL_NONE;
std::uint32_t Network_down = 0;
std::uint32_t Resume_pause = 0;
std::int64_t Resume_pause_time = 0;
int Shutting_down = 0;
bool Cursor_move_mode = false;
BYTE Typeahead_redraw = 0;

char Login_record[3][LOGIN_RECORD_FIELD_SIZE] = {};
AutoLoginAnswer Auto_login_answers[SESSION_TABLE_SIZE][3] = {};

SessionRecord* Session_record(int index) {
    // Index -1 or 4 gives null without reading the array; 0 to 3 give the slot, which may itself
    // be null.
    return index >= 0 && index < SESSION_TABLE_SIZE ? Session_table[index] : nullptr;
}

EmulationType Session_emulation_type(int index) {
    const SessionRecord* record = Session_record(index);
    return record ? record->emulation_type : EMULATION_NONE;
}

bool Is_web_session(int index) { return Session_emulation_type(index) == EMULATION_WEB; }

void Reset_idle_flags() {
    Redisplay_needed = 0;
    Terminal_display_active = 0;
    Terminal_display_companion = 0;
    Displaying_message = 0;
    Handling_tcp_data = 0;
    Host_screen_changed = 0;
    Input_allowed = 0;
    Modal_state = MODAL_NONE;
    Network_down = 0;
    Resume_pause = 0;
    Resume_pause_time = 0;
}

void Reset_session_state() {
    Reset_idle_flags();
    Shutting_down = 0;
    Cursor_move_mode = false;
    Typeahead_redraw = 0;
    std::memset(Login_record, 0, sizeof Login_record);
    // Zero bytes leave empty strings and armed false.
    std::memset(Auto_login_answers, 0, sizeof Auto_login_answers);
}
