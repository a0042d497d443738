#pragma once
// The VT/HP emulation behind the session's emulation port: session set-up,
// host data and keys through the layer, the copy of the session's cells into
// the screen object, the HP local screens and message row, the cursor and
// the replies due on connect. Bind_vthp_emulation binds the table for
// emulation type 4 and registers the layer's reset.

#include "platform/win_types.h"

#include <vector>

void Bind_vthp_emulation();
// Copies the current session's VT/HP cells into the screen object.
void Copy_vthp_screen(int index);
// Cells of the session's row that `display_columns` display columns take
// in a double-byte session (a pair that shows in one column is two cells);
// the columns themselves otherwise. Never past the row's end; 0 for a row
// outside the session.
int CountDbcsCells(int index, int row, BYTE display_columns);
// The session's VtScreen as a console's screen dump (message type 45) with
// its attachment; false for another type or a session without a record.
bool Vthp_monitor_dump(int index, DWORD type, std::vector<BYTE>* record, std::vector<BYTE>* attachment);
