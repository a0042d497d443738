// Pending-input processing (see pending_input_processing.h).
#include "terminal/pending_input_processing.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "terminal/core_services.h"
#include "terminal/idle_loop.h"
#include "terminal/local_key_commands.h"
#include "terminal/pending_input.h"
#include "terminal/session_table.h"
#include "terminal/terminal_log.h"

#include <algorithm>
#include <cstring>

BYTE Macro_active = 0;
BYTE Input_is_data = 0;
BYTE Key_handled_locally = 0;

namespace {

constexpr DWORD CORE_LOG = 0x10000;
constexpr BYTE ESC = 0x1B;

BYTE text_buffer[SCAN_BUFFER_CAPACITY];

// The macro being played: its bytes (copied, a nested configuration reload
// cannot pull them away) and the play position.
std::string playing_macro;
std::size_t macro_position = 0;

bool ibm_session(int index) {
    const std::uint32_t type = Session_emulation_type(index);
    return type == EMULATION_5250 || type == EMULATION_3270;
}

void deliver_one(int index, WORD key) {
    if (pConfig && pConfig->SwapDecimalComma) {
        if (key == 0x2E) key = 0x2C;
        else if (key == 0x2C) key = 0x2E;
    }
    if (Process_keystroke(key)) {
        Key_handled_locally = 1;
        return;
    }
    // Linked sessions join here; until then every key goes to its session.
    Deliver_key_to_session(index, key);
}

// A VT/HP macro without NUL bytes goes to the host in one piece.
bool send_vthp_macro(int index, const std::string& bytes) {
    if (Session_emulation_type(index) != EMULATION_VTHP || bytes.find('\0') != std::string::npos) return false;
    Session_emulation(index).Send_macro(index, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
    return true;
}

}  // namespace

bool Find_key_macro(WORD key, const KeyMacro** node) {
    const KeyMacro* found = pConfig ? FindKeyMacro(*pConfig, key) : nullptr;
    if (node) *node = found;
    return found != nullptr;
}

void Handle_session_key(int index, WORD key) {
    const KeyMacro* macro = nullptr;
    if (!Macro_active && Find_key_macro(key, &macro)) {
        const std::string bytes = macro->Bytes.substr(0, macro->Length);
        if (send_vthp_macro(index, bytes)) return;
        playing_macro = bytes;
        macro_position = 0;
        Macro_active = 1;
        while (Macro_active) {
            if (macro_position >= playing_macro.size()) {
                Macro_active = 0;
                break;
            }
            WORD next = static_cast<BYTE>(playing_macro[macro_position++]);
            if (next == 0) {
                // NUL, low byte, high byte: a 16-bit key code. A cut-off pair ends the macro.
                if (macro_position + 2 > playing_macro.size()) {
                    Macro_active = 0;
                    break;
                }
                next = static_cast<WORD>(static_cast<BYTE>(playing_macro[macro_position]) |
                                         static_cast<BYTE>(playing_macro[macro_position + 1]) << 8);
                macro_position += 2;
            }
            if (macro_position >= playing_macro.size()) Macro_active = 0;
            deliver_one(index, next);
        }
        return;
    }
    // Without a macro (or re-entered while one plays, from a wait inside a key
    // handler) the key itself, once.
    deliver_one(index, key);
}

void Deliver_key_to_session(int index, WORD key) {
    const TelnetSession* session = Get_telnet_session(index);
    const int state = session ? session->state : TELNET_NOT_CONNECTED;
    if (state == TELNET_NOT_CONNECTED) {
        if (key != 0x0D && key != 0x0A) return;
        Key_handled_locally = 1;
        Host_link().ConnectSessionOnDemand(index);
        if (Terminal_display_active) Core().Display_screen(true);
        return;
    }
    if (state != TELNET_CONNECTED) return;
    const std::uint32_t type = Session_emulation_type(index);
    const SessionRecord* record = Session_table[index];
    if (type == EMULATION_VTHP || (record && record->host_state >= 3)) Session_emulation(index).Typed_key(index, key);
    if (index != Current_session) return;
    if (!Screen().Cursor_in_view()) {
        if (pConfig && pConfig->ViewFixed) Screen().Report_session_cursor(index);
        else Screen().Move_screen_to_cursor();
    } else if (Screen().Cursor_needs_pan()) {
        Screen().Move_screen_to_cursor();
    } else {
        Screen().Report_session_cursor(index);
        Screen().Move_screen_to_cursor();
        Redisplay_needed = 1;
    }
}

void Type_text_into_session(const BYTE* text, int length) {
    if (Session_emulation_type(Current_session) != EMULATION_VTHP) {
        Session_emulation(Current_session).Type_text(Current_session, text, length);
        return;
    }
    for (int i = 0; i < length; ++i) Deliver_key_to_session(Current_session, text[i]);
    Deliver_key_to_session(Current_session, 0x0D);
}

void Process_pending_input() {
    switch (Pending_input_type()) {
    case INPUT_KEY: {
        Input_is_data = 0;
        const WORD key = Read_key();
        Handle_session_key(Current_session, key);
        return;
    }
    case INPUT_TEXT: {
        // At most capacity - 1 bytes, so the terminator stays inside the buffer.
        const WORD length = Read_pending_input(text_buffer, SCAN_BUFFER_CAPACITY - 1);
        text_buffer[length] = 0;
        Type_text_into_session(text_buffer, length);
        return;
    }
    case INPUT_SERIAL_MARK:
        Read_key();
        Process_idle_routines();
        return;
    case INPUT_WEB_KEY:
        if (Session_emulation_type(Current_session) == EMULATION_WEB) {
            const WORD key = Read_key();
            Session_emulation(Current_session).Key(Current_session, key);
            return;
        }
        // No web session on the screen to take it: dropped, so it cannot
        // hold up the keys behind it.
        LogLine(2, CORE_LOG, "Web key dropped: the session on the screen is not a web session");
        Discard_pending_entry();
        return;
    default:
        // Scan data: their handler joins with the scanner work.
        Input_is_data = 1;
        return;
    }
}

void Process_one_input() {
    Stamp_activity(3);
    if (ibm_session(Current_session) &&
        (Host_screen_changed || Session_emulation(Current_session).Scan_must_wait(Current_session)))
        Process_idle_routines();
    else
        Process_pending_input();
    if (Input_is_inhibited(Current_session)) Screen().Display_incoming_message(Current_session, false);
}

void Reset_pending_input_processing() {
    Macro_active = 0;
    Input_is_data = 0;
    Key_handled_locally = 0;
    playing_macro.clear();
    macro_position = 0;
}
