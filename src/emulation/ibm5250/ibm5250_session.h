#pragma once
// The 5250 emulation behind the session's emulation port: the screen copy,
// the cursor, field and message-row queries and the dispatch of set-up, host
// data and keys to the record layer. Bind_ibm5250_emulation binds the table
// for emulation type 1 (and the second 5250 kind, type 3, which shares the
// screen and cursor but takes no host data or keys of its own) and registers
// the module's reset.

void Bind_ibm5250_emulation();
// Copies the current session's 5250 screen into the screen object.
void Copy_5250_screen(int index);
