#pragma once
// What the 5250 session sends in answer to the host's read, save, restore
// and query commands. Read Screen and Read Immediate are answered in full;
// Save Screen, Restore Screen and the query reply are not built yet: they
// are logged, a restore ends at once and the query is answered by nothing.

#include "emulation/ibm5250/ibm5250_services.h"
#include "platform/win_types.h"

void Send_5250_read_screen(Screen5250& screen);
void Handle_5250_read_immediate(Screen5250& screen);
void Handle_5250_save_screen(int index);
// data: the bytes after the command bytes (the restore data).
void Handle_5250_restore_screen(int index, const BYTE* data, int length);
void Restore_5250_screen(int index, const BYTE* data, int length);
// Returns the structured field's length (its first two bytes).
int Build_5250_query_reply(Screen5250& screen, const BYTE* field, int length);
