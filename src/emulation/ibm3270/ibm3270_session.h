#pragma once
// The 3270 emulation behind the session's emulation port: the screen copy,
// the cursor, field and message-row queries and the dispatch of set-up, host
// data and keys. Bind_ibm3270_emulation binds the table for emulation type 2
// and registers the module's reset.

#include "platform/win_types.h"

#include <vector>

void Bind_ibm3270_emulation();
// Copies the current session's 3270 screen into the screen object.
void Copy_3270_screen(int index);
// The session's 3270 record as a console's dump (49) with its attachment;
// false for another type or a session without a record.
bool Ibm3270_monitor_dump(int index, DWORD type, std::vector<BYTE>* record, std::vector<BYTE>* attachment);
