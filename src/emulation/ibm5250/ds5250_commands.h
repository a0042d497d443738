#pragma once
// The 5250 data-stream command parser: escape-led commands run on the
// session's screen record, with Write to Display and Write Error Code modes
// kept across record pieces, and a command cut by the end of a piece held
// for the next piece of the same record. Called by the record layer with the
// data-stream part of each record piece. User-interface thread only.

#include "emulation/ibm5250/ibm5250_services.h"
#include "platform/win_types.h"

void Parse_5250_packet(int index, const BYTE* data, int length);
// The current data become the saved bytes (if any) followed by these.
void Append_5250_saved_data(DataStream5250& stream, const BYTE* data, int length);
// Holds the tail of a piece for the next piece; at the end of a record it is
// dropped instead (logged, negative response when the host expects one).
void Save_5250_partial_data(int index, const BYTE* data, int length);
// Drops whatever the parser holds (its record ended without the rest).
void Drop_5250_partial_data(int index);
void Handle_5250_command(int index);

void Begin_5250_write_error_code(DataStream5250& stream, Screen5250& screen);
void Finish_5250_write_error_code(DataStream5250& stream, Screen5250& screen);
void Clear_5250_unit(Screen5250& screen, BYTE alternate);
void Clear_5250_format_table(Screen5250& screen);
// command: control byte, top row, bottom row (1-based).
void Roll_5250_screen(Screen5250& screen, const BYTE* command);
void Apply_5250_control_byte_1(Screen5250& screen, BYTE control);
void Apply_5250_control_byte_2(Screen5250& screen);
void Move_5250_cursor_to_home(int index);
void Finish_5250_screen_update(int index);
// True when the presentation space holds exactly these bytes from the
// 0-based row and column; false when they would reach past the screen.
bool Compare_5250_screen_text(int index, const BYTE* text, int length, int row, int column);

// The error row the configuration gives for this screen (inside the screen).
BYTE Default_5250_error_row(const Screen5250& screen);
BYTE Error_row_5250(const Screen5250& screen);
// Sends a pending negative response when the host expects a response.
void Send_5250_pending_negative_response(int index);
void Set_5250_negative_response(Screen5250& screen);
