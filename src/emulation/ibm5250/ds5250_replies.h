#pragma once
// What a 5250 session sends to the host: the attention-key record with the
// cursor and the field data, the replies to Read Input Fields, Read MDT
// Fields, Read Immediate and Read Screen, the saved screen (Save Screen) and
// its restore, and the query reply. Every reply is built in Outbound_buffer
// from byte 10 on and sent with Send_5250_data. User-interface thread only.

#include "emulation/ibm5250/ibm5250_services.h"
#include "platform/win_types.h"

#include <vector>

// The attention-key record (read types 0-2 and, through
// Send_5250_input_fields, 3); nothing is sent for a session not connected.
void Send_5250_aid(Screen5250& screen, BYTE aid);
// Cursor and AID only (3 bytes).
void Send_5250_aid_only(Screen5250& screen, BYTE aid);
// The reply in read type 3: every field's cells.
void Send_5250_input_fields(Screen5250& screen, BYTE aid);
// Appends the current field's data at Outbound_buffer[position]; returns the
// position after it (the position itself when it would not fit).
int Append_5250_field_data(Screen5250& screen, int position);

void Send_5250_read_screen(Screen5250& screen);
void Handle_5250_read_immediate(Screen5250& screen);
void Handle_5250_save_screen(int index);
void Send_5250_saved_screen(int index);
// data: the bytes after the command bytes (the restore data).
void Handle_5250_restore_screen(int index, const BYTE* data, int length);
void Restore_5250_screen(int index, const BYTE* data, int length);
// The record of a restore ended before the restore did: the screen is
// cleared (what came of it cannot be trusted to match).
void End_5250_restore_at_record_end(int index);
// Returns the structured field's length (its first two bytes).
int Build_5250_query_reply(Screen5250& screen, const BYTE* field, int length);

// The saved-screen record before escaping: command, state block, screen,
// separator, field entries, end.
std::vector<BYTE> Build_5250_saved_screen(const Screen5250& screen);
// FE -> FE FE, FF -> FE 00; and back (FE then any byte but 00 gives FE).
// Unescaping a piece that ends in a lone FE leaves it out and reports it in
// *held, so that it is joined with the next piece.
std::vector<BYTE> Escape_5250_save_data(const BYTE* data, int length);
std::vector<BYTE> Unescape_5250_save_data(const BYTE* data, int length, bool* held);
