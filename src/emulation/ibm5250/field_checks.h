#pragma once
// 5250 field checks: the character classes, the tests of text against the
// current field's shift, the rules for leaving a field, right adjustment,
// right-to-left fields, and the operator error codes shown from the message
// catalogue. Used by operator input, scan input and the command parser.

#include "emulation/ibm5250/ibm5250_services.h"
#include "platform/win_types.h"

bool Is_5250_alpha_char(BYTE c);
bool Is_5250_numeric_char(BYTE c);
bool Is_5250_printable_char(BYTE c);
bool Is_5250_digit(BYTE c);

// The catalogue group of an operator error code; -1 when it shows nothing.
int Operator_error_group_5250(int code);
void Show_5250_operator_error(int code);

bool Check_5250_field_text(Screen5250& screen, const BYTE* text, int length, int* code);
bool Check_5250_signed_numeric_char(Screen5250& screen, BYTE character);
bool Field_is_empty_or_full(const Screen5250& screen);
void Right_adjust_5250_field(Screen5250& screen, BYTE fill, bool minus);
BYTE Find_5250_field_attribute(const Screen5250& screen);
bool Field_is_auto_enter(const Screen5250& screen);
WORD Get_5250_field_shift(const Screen5250& screen);
bool Field_is_modified(const Screen5250& screen);
void Set_5250_field_modified(Screen5250& screen);
bool Field_is_right_to_left(const Screen5250& screen);
// mode 0 typing, field advance, Dup, auto-enter; 1 Field Exit keys; 3 an
// attention key. Returns 0 when the field may be left, else the error code.
int Check_5250_field_exit_rules(Screen5250& screen, int mode);
