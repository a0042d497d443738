#pragma once
// The 5250 emulation behind the session's emulation port: the screen copy,
// the cursor, field and message-row queries and the dispatch of set-up, host
// data and keys to the record layer. Bind_ibm5250_emulation binds the table
// of the 5250 emulation type and registers the module's reset.

#include "platform/win_types.h"

#include <vector>

void Bind_ibm5250_emulation();
// Copies the current session's 5250 screen into the screen object.
void Copy_5250_screen(int index);
// The session's 5250 screen (46), record layer (47) or data stream (48) as
// a console's dump, with the data stream's attachment; false for another
// type or a record the session lacks.
bool Ibm5250_monitor_dump(int index, DWORD type, std::vector<BYTE>* record, std::vector<BYTE>* attachment);
