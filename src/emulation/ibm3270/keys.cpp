// The 3270 keyboard: host key codes (emulation/ibm_common/host_keys.h) into
// AIDs for the host, Telnet commands, cursor moves and edits of the
// presentation space, and typed characters. Keys run on the user-interface
// thread between host records and never wait for the host; a key the
// keyboard lock, a protected position or an unknown code refuses changes
// nothing and gives the error beep when the session is on the screen.

#include "emulation/ibm3270/ibm3270_services.h"

#include "emulation/ibm3270/ibm3270_internal.h"
#include "emulation/ibm3270/orders_3270.h"
#include "emulation/ibm_common/host_keys.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"

namespace {

constexpr BYTE DUP_CHARACTER = 0x1C;
constexpr BYTE FIELD_MARK_CHARACTER = 0x1E;
constexpr BYTE TELNET_BRK = 243;  // RFC 854
constexpr BYTE TELNET_IP = 244;
// Both bits must be set for a field to be skipped. Typing up to a field that is only protected, or
// only numeric, does not tab past it but steps one position in.
constexpr BYTE AUTOSKIP = FA_PROTECTED | FA_NUMERIC;
constexpr int AUTO_ENTER_ALWAYS = 3;
constexpr int AUTO_ENTER_FIRST_FIELD = 4;

// What handling one key asked for at its end.
struct Outcome {
    bool refused = false;
    bool unhandled = false;
    // A redraw takes precedence: when both are set, the cursor update is not made separately.
    bool redraw = false;
    bool cursor_update = false;
};

// Keys for a session that is not displayed still change its state; only the beep, the redraw and
// the cursor report depend on this test.
bool on_screen(int index) { return index == Current_session && Terminal_display_active; }

// The AIDs lie in four separate runs, so each range has its own base: 1-9 give F1-F9, 10-12 give
// 7A-7C, 13-21 give C1-C9 and 22-24 give 4A-4C. For n = 11 the result is 7A + 1 = 7B. The value is
// not checked, so the caller must keep it within 1-24.
BYTE pf_aid(int n) {  // n: 1-24
    if (n <= 9) return static_cast<BYTE>(0xF0 + n);
    if (n <= 12) return static_cast<BYTE>(0x7A + n - 10);
    if (n <= 21) return static_cast<BYTE>(0xC1 + n - 13);
    return static_cast<BYTE>(0x4A + n - 22);
}

bool cursor_in_input_field(int index, const Session3270& s) {
    // The search takes the position by pointer, so it gets a copy and the real cursor stays where
    // it is.
    WORD probe = s.cursor;
    return !(Find_3270_attribute_before(index, &probe) & FA_PROTECTED);
}

// Enter after a Tab or New Line, by the auto-enter mode.
void auto_enter_after_move(int index, bool wrapped) {
    // Without a configuration the mode is 0 and no Enter follows. The nested Enter passes flag 0,
    // so it cannot set off another one.
    const int mode = pConfig ? pConfig->AutoEnterMode : 0;
    if (mode == AUTO_ENTER_ALWAYS || (mode == AUTO_ENTER_FIRST_FIELD && wrapped))
        Handle_3270_key(index, HOST_KEY_ENTER, 0);
}

// True when typing at the cursor in insert mode leaves the field's
// characters in the field: a null lies between the cursor and the field's end.
bool field_has_room(const Session3270& s) {
    const int total = Total_3270(s);
    int at = s.cursor % total;
    // At most one full turn of the screen is searched, so a screen without attributes also ends
    // the loop. With A, B, null, attribute from the cursor on, the third cell returns true; with
    // A, B, attribute the answer is false. Typed blanks do not count as room, only nulls do.
    for (int n = 0; n < total && !Is_3270_attribute(s, at); ++n) {
        if (s.characters[at] == 0) return true;
        at = Step_3270(at, true, total);
    }
    return false;
}

void handle_other_key(int index, Session3270& s, WORD key, int flag, Outcome& o) {
    const bool bound = (s.state_flags & SF3270_BOUND) != 0;
    switch (key) {
        case HOST_KEY_ENTER: Send_3270_aid(index, AID_ENTER); return;
        case HOST_KEY_CLEAR:
            // An unbound session is cleared locally with nothing sent. A bound one is cleared only
            // when the AID was sent, so a failed send leaves the screen contents alone.
            if (!bound || Send_3270_aid(index, AID_CLEAR)) Clear_3270_display(index);
            o.redraw = true;
            return;
        case HOST_KEY_RIGHT:
        case HOST_KEY_LEFT:
        case HOST_KEY_UP:
        case HOST_KEY_DOWN:
        case HOST_KEY_RIGHT_TWO:
        case HOST_KEY_LEFT_TWO:
            s.cursor = Move_3270_cursor(index, key);
            o.cursor_update = true;
            return;
        case HOST_KEY_HOME:
            // The forward tab starts from position 0, so the cursor's old place has no influence
            // on the field chosen.
            s.cursor = 0;
            Tab_3270_cursor(index, true, FIELD3270_UNPROTECTED);
            s.state_flags |= SF3270_LEFT_FIELD;
            o.cursor_update = true;
            return;
        case HOST_KEY_NEW_LINE: {
            const bool wrapped = New_line_3270_cursor(index);
            s.state_flags |= SF3270_LEFT_FIELD;
            o.cursor_update = true;
            if (flag) auto_enter_after_move(index, wrapped);
            return;
        }
        case HOST_KEY_TAB: {
            // Enter for a trigger field goes out before the tab, while the cursor is still in that
            // field. The keyboard lock is not tested again here, so the tab follows whatever
            // became of the Enter.
            if (flag && Is_3270_trigger_field(index)) Handle_3270_key(index, HOST_KEY_ENTER, 0);
            const bool wrapped = Tab_3270_cursor(index, true, FIELD3270_UNPROTECTED);
            s.state_flags |= SF3270_LEFT_FIELD;
            o.cursor_update = true;
            if (flag) auto_enter_after_move(index, wrapped);
            return;
        }
        case HOST_KEY_BACKTAB:
            Tab_3270_cursor(index, false, FIELD3270_UNPROTECTED);
            s.state_flags |= SF3270_LEFT_FIELD;
            o.cursor_update = true;
            return;
        case HOST_KEY_ERASE_INPUT:
            LogLine(0, LOG_3270, "    User has erased all input");
            Reset_3270_modified_flags(index, true);
            s.cursor = 0;
            Tab_3270_cursor(index, true, FIELD3270_UNPROTECTED);
            o.redraw = true;
            return;
        case HOST_KEY_DUP: Type_3270_char(index, DUP_CHARACTER); return;
        case HOST_KEY_FIELD_MARK: Type_3270_char(index, FIELD_MARK_CHARACTER); return;
        case HOST_KEY_INSERT:
            Set_3270_insert_mode(!Ibm3270_request_state().insert_mode);
            // The mode is read back after the toggle, so the first argument is 1 when insert has
            // just gone on and 0 when it has gone off.
            Screen().Display_catalog_message(Ibm3270_request_state().insert_mode ? 1 : 0, 3, 20, 2);
            o.cursor_update = true;
            return;
        case HOST_KEY_DELETE: {
            if (!cursor_in_input_field(index, s)) {
                o.refused = true;
                return;
            }
            Shift_3270_field_left(index);
            // In a right-to-left session the cursor also steps back after the deletion, but only
            // if the position before it belongs to an unprotected field. The probe may be moved by
            // the search, so the step is worked out afresh from the cursor.
            if (Get_3270_right_to_left(index)) {
                const int total = Total_3270(s);
                WORD before = static_cast<WORD>(Step_3270(s.cursor, false, total));
                if (!(Find_3270_attribute_before(index, &before) & FA_PROTECTED))
                    s.cursor = static_cast<WORD>(Step_3270(s.cursor, false, total));
            }
            o.redraw = true;
            return;
        }
        case HOST_KEY_ATTN:
            // Without a bound session the key does nothing, and it does not beep either.
            if (bound) {
                LogLine(0, LOG_3270, "Sending BREAK to host for Attention");
                Host_link().Send_telnet_command(index, TELNET_BRK);
            }
            return;
        case HOST_KEY_SYSREQ:
            // The nested Reset puts the lock and insert mode in order before the display is
            // cleared and the host is told. Unlike Attention, this key does not depend on a bound
            // session.
            Handle_3270_key(index, HOST_KEY_RESET, 0);
            Clear_3270_display(index);
            o.redraw = true;
            if (pConfig && pConfig->SysReqAsAid3270) {
                Send_3270_aid(index, AID_TEST_REQUEST);
            } else {
                LogLine(0, LOG_3270, "Sending Interrupt-Process to host for System Request");
                Host_link().Send_telnet_command(index, TELNET_IP);
            }
            return;
        case HOST_KEY_REFRESH: o.redraw = true; return;
        case HOST_KEY_ERASE_EOF:
            if (!cursor_in_input_field(index, s)) {
                o.refused = true;
                return;
            }
            Erase_3270_to_end_of_field(index);
            o.redraw = true;
            return;
        default: break;
    }
    if (key >= 0x20 && key <= 0x7E) {
        Type_3270_char(index, static_cast<BYTE>(key));
        return;
    }
    // A raw key carries its character in the low byte, which the cast keeps. A raw 1C therefore
    // behaves as Dup, since Type_3270_char goes by the character and not by the key.
    if ((key & 0xFF00) == HOST_KEY_RAW) {
        Type_3270_char(index, static_cast<BYTE>(key));
        return;
    }
    o.unhandled = true;
}

}  // namespace

// Returns true only if data was sent, so a refused or purely local key gives false. The function
// calls itself for Enter, Reset and Tab, and each nested call clears the sent mark, the left-field
// flag and the last key anew. A nonzero flag allows the trigger-field and auto-enter handling.
bool Handle_3270_key(int index, WORD key, int flag) {
    Session3270* s = Get_3270_session(index);
    if (!s) return false;
    // A typed character is not traced by its code: it may be a password's.
    if ((key >= 0x20 && key <= 0x7E) || (key & 0xFF00) == HOST_KEY_RAW) LogLine(0, LOG_3270, "3270 key: character");
    else LogLine(0, LOG_3270, "3270 key: %04Xh", key);
    const bool right_to_left = Get_3270_right_to_left(index);
    s->data_sent = 0;
    SessionRecord* record = Session_record(index);
    if (!record || record->host_state < 1) {
        LogLine(3, LOG_3270, "--Reject key (inactive session)");
        return false;
    }
    // The flag describes the current key only: moves and typing past a field's end set it again,
    // and Dup reads it to decide whether a tab is still due.
    s->state_flags &= static_cast<WORD>(~SF3270_LEFT_FIELD);
    s->last_key = static_cast<BYTE>(key);
    Outcome o;
    // Reset is tested before the inhibit check, since it must work while the keyboard is locked.
    // All other keys pass that check first.
    if (key == HOST_KEY_RESET) {
        if (s->state_flags & SF3270_SYSTEM_LOCK) {
            Unlock_3270_keyboard(index, true);
            o.redraw = true;
        }
        Devices().Turn_scanner_on(0);
        record->message_ack_required = 0;
        record->message_dismissed = 1;
        o.cursor_update = true;
        // Reset does not simply switch insert off: it leaves insert on in a right-to-left session
        // and off otherwise.
        Set_3270_insert_mode(right_to_left);
    } else if (Is_3270_input_inhibited(index)) {
        o.refused = true;
    } else if ((s->state_flags & SF3270_BOUND) && key >= HOST_KEY_PF1 && key <= HOST_KEY_PF24) {
        Send_3270_aid(index, pf_aid(key - HOST_KEY_PF1 + 1));
    } else if ((s->state_flags & SF3270_BOUND) && key >= HOST_KEY_PA1 && key <= HOST_KEY_PA3) {
        static constexpr BYTE PA_AIDS[] = {AID_PA1, AID_PA2, AID_PA3};
        Send_3270_aid(index, PA_AIDS[key - HOST_KEY_PA1]);
    } else {
        handle_other_key(index, *s, key, flag, o);
        // Only characters in the plain range can set off this Enter; raw ones do not.
        if (flag && key >= 0x20 && key <= 0x7E && Did_3270_cursor_leave_field(index)) {
            const int mode = pConfig ? pConfig->AutoEnterMode3270 : 0;
            if (mode == AUTO_ENTER_ALWAYS || (mode == AUTO_ENTER_FIRST_FIELD && Is_3270_cursor_in_first_field(index)))
                Handle_3270_key(index, HOST_KEY_ENTER, 0);
        }
    }
    // A key handled inside this one (an auto-enter) may have sent data.
    const bool sent = s->data_sent != 0;
    if (on_screen(index)) {
        if (o.refused) LogLine(0, LOG_3270, "3270 Rejecting key...");
        if (o.unhandled) LogLine(0, LOG_3270, "3270 Key not handled...");
        if (o.refused || o.unhandled) Screen().SignalErrorBeep();
        if (o.redraw) Redisplay_needed = 1;
        else if (o.cursor_update) Screen().UpdateCursorStatus();
    }
    return sent;
}

// The keyboard lock is not tested here; Handle_3270_key does that before it passes a character on.
void Type_3270_char(int index, BYTE character) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    const int total = Total_3270(*s);
    // The search leaves the position of the governing attribute here, which is needed below to
    // mark the field as modified.
    WORD attribute_at = s->cursor;
    const BYTE attribute = Find_3270_attribute_before(index, &attribute_at);
    // In insert mode a full field refuses the character rather than push its
    // last one out.
    if ((attribute & FA_PROTECTED) || (Ibm3270_request_state().insert_mode && !field_has_room(*s))) {
        if (on_screen(index)) Screen().SignalErrorBeep();
        return;
    }
    // The shift must come before the store, or the character under the cursor would be overwritten
    // instead of moved.
    if (Ibm3270_request_state().insert_mode) Shift_3270_field_right(index);
    const int at = s->cursor % total;
    s->characters[at] = character;
    s->attributes[at] = 0;
    if (!Get_3270_right_to_left(index)) s->cursor = static_cast<WORD>(Step_3270(at, true, total));
    // Attribute bytes share the character buffer, so the modified tag is set there. The test keeps
    // a screen without fields from having an ordinary character altered.
    if (Is_3270_attribute(*s, attribute_at) && attribute_at != at) s->characters[attribute_at] |= FA_MDT;
    // The cursor must not rest on an attribute. After typing at 79 with an attribute at 80, it
    // goes to 81, or to the next unprotected field if the attribute is autoskip.
    if (Is_3270_attribute(*s, s->cursor)) {
        if ((s->characters[s->cursor] & AUTOSKIP) == AUTOSKIP) {
            Tab_3270_cursor(index, true, FIELD3270_UNPROTECTED);
        } else {
            LogLine(0, LOG_3270, "  !!!!  Found a Non-AutoSkip Field  !!!!");
            s->cursor = static_cast<WORD>(Step_3270(s->cursor, true, total));
        }
        s->state_flags |= SF3270_LEFT_FIELD;
    }
    // The echo: the screen copy shows the character (a blank in a
    // non-display field, '*' for Dup, ';' for Field Mark).
    if (on_screen(index)) Redisplay_needed = 1;
    // If typing the Dup already moved the cursor out of the field, another tab would pass over a
    // field.
    if (character == DUP_CHARACTER && !(s->state_flags & SF3270_LEFT_FIELD)) {
        LogLine(0, LOG_3270, "Adding TAB to a DUP");
        Handle_3270_key(index, HOST_KEY_TAB, 1);
    }
    if (on_screen(index)) Screen().Report_session_cursor(index);
}
