#pragma once
// 5250 field editing: typing into the current field (insert and overwrite,
// right-to-left fields, double-byte runs), cursor steps, field advance and
// backspace, Field Exit with Field+ and Field-, Dup, Delete, Erase Input and
// the insert-mode toggle. Called by the key handling of this library with the
// session's screen record; operator errors are left in the screen's
// operator_error_code for the key handling to show. User-interface thread.

#include "emulation/ibm5250/ibm5250_services.h"
#include "platform/win_types.h"

// The sign the Field Exit keys give (process-wide: whichever 5250 session is
// being edited).
constexpr BYTE EXIT_SIGN_NONE = 0;
constexpr BYTE EXIT_SIGN_MINUS = 1;
constexpr BYTE EXIT_SIGN_PLUS = 2;
// What typing keeps between keys; Reset_5250_field_editing puts it back whole.
struct FieldEditingState5250 {
    BYTE exit_sign = EXIT_SIGN_NONE;
    // Milliseconds to wait before a Field Exit advance; set by scan input.
    DWORD auto_enter_delay = 0;
    // A lead byte typed for a double-byte character, waiting for its second
    // byte, and the session it was typed in.
    BYTE pending_lead = 0;
    int pending_session = -1;
};
// The sign and the delay the next Field Exit takes (the record is private
// to field_editing.cpp).
void Set_5250_field_exit(BYTE sign, DWORD auto_enter_delay);

void Type_5250_char(Screen5250& screen, BYTE character);
void Step_5250_cursor_right(Screen5250& screen);
void Step_5250_cursor_left(Screen5250& screen);
void Move_5250_cursor_up(Screen5250& screen);
void Move_5250_cursor_down(Screen5250& screen);
void Move_5250_cursor_left(Screen5250& screen);
void Move_5250_cursor_right(Screen5250& screen);
// mode as Check_5250_field_exit_rules takes it.
void Move_5250_to_next_field(Screen5250& screen, int mode);
void Move_5250_to_previous_field(Screen5250& screen, int mode);
void Move_5250_to_field_near_cursor(Screen5250& screen, bool backward);
void Handle_5250_field_exit(Screen5250& screen);
void Handle_5250_dup_key(Screen5250& screen);
void Delete_5250_char(Screen5250& screen);
void Erase_5250_input(Screen5250& screen);
void Toggle_5250_insert_mode(Screen5250& screen);

// Before an attention key is sent: mandatory-enter fields and the network.
bool Check_5250_mandatory_enter(Screen5250& screen);
bool Check_5250_before_send(Screen5250& screen);

// The cursor's field does not show what is typed (attribute low bits 7).
bool Field_is_non_display_5250(const Screen5250& screen);

// Tests: the process-wide editing state back to its start.
void Reset_5250_field_editing();
