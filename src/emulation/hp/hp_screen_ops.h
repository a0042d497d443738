#pragma once
// The HP 700/92 screen primitives: cursor movement, margins and tabs,
// enhancement runs, field navigation, line insert and delete, clears. The HP
// data stream and the HP keys call them; each takes the session's record and
// keeps the cursor inside the screen. User-interface thread only.

#include "platform/win_types.h"

struct VtScreen;

// Rows of the record's screen (at least 1, never more than a record holds).
int Hp_rows(const VtScreen* screen);
// The record's HP cell attributes, null when it has no HP buffers.
BYTE* Hp_info(VtScreen* screen);
// Margins clamped to the current width, so a width change can never leave a
// margin (or a saved one) past the last column.
void Hp_clamp_margins(VtScreen* screen);

void Hp_cursor_up(VtScreen* screen);
void Hp_cursor_down(VtScreen* screen);
void Hp_cursor_right(VtScreen* screen);
void Hp_cursor_left(VtScreen* screen);
void Hp_set_cursor(VtScreen* screen, int row, int column);
void Hp_move_cursor_relative(VtScreen* screen, int rows, int columns);
void Hp_clear_all_tabs(VtScreen* screen);
void Hp_clear_margins(VtScreen* screen);
void Hp_mark_changed(VtScreen* screen);
void Hp_pad_line(VtScreen* screen);
void Hp_start_enhancement(VtScreen* screen);
int Hp_enhancement_run_length(VtScreen* screen, int column);
void Hp_set_enhancement_type(VtScreen* screen, int type);
void Hp_set_charset_bits(VtScreen* screen, int set);
WORD Hp_enhancement_attribute(int type);
void Hp_delete_line_cells(VtScreen* screen);
void Hp_insert_line_cells(VtScreen* screen);
void Hp_next_unprotected_field(VtScreen* screen, bool no_wrap);
// Scan auto-enter: the message beep (session on the screen), then the Enter key.
void Hp_scan_auto_enter(VtScreen* screen);
// While a scan is delivered with auto-enter 2: the next unprotected field
// without wrap; when the cursor cannot move, auto-enter runs: true then.
bool Hp_scan_next_field(VtScreen* screen);
void Hp_previous_unprotected_field(VtScreen* screen);
bool Hp_in_unprotected_field(VtScreen* screen);
bool Hp_row_has_text(const VtScreen* screen, int row);
void Hp_back_tab(VtScreen* screen);
void Hp_home(VtScreen* screen);
void Hp_home_down(VtScreen* screen);
void Hp_horizontal_tab(VtScreen* screen);
void Hp_line_feed(VtScreen* screen);
void Hp_scroll_up(VtScreen* screen, int count);
void Hp_clear_line(VtScreen* screen);
void Hp_clear_display(VtScreen* screen);
void Hp_insert_line(VtScreen* screen);
void Hp_delete_line(VtScreen* screen);

// Beyond the base primitives, the editing the terminal's own keys and the
// host's terminal description use: delete the cursor character (with wrap:
// the following rows' text moves up into the gap), insert a blank at the
// cursor (mode 1 wraps the cell pushed off the right margin onto the next
// row), and roll the whole screen up or down one row, the cursor staying.
void Hp_delete_char(VtScreen* screen, bool wrap);
void Hp_insert_char(VtScreen* screen, bool wrap);
void Hp_roll_up(VtScreen* screen);
void Hp_roll_down(VtScreen* screen);

// Field queries of a VT/HP session: input field n (0 up) and the blanking of
// the field under a position.
bool Get_vthp_input_field(int session, int n, BYTE* row, BYTE* column, WORD* length);
bool Clear_vthp_field_at(int session, int row, int column, bool move_cursor);
