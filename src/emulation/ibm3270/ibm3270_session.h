#pragma once
// The 3270 emulation behind the session's emulation port: the screen copy,
// the cursor, field and message-row queries and the dispatch of set-up, host
// data and keys. Bind_ibm3270_emulation binds the table for emulation type 2
// and registers the module's reset.

void Bind_ibm3270_emulation();
// Copies the current session's 3270 screen into the screen object.
void Copy_3270_screen(int index);
