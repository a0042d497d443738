#pragma once
// Declarations shared by the 3270 library's files only; no other library
// includes this header.

#include "emulation/ibm3270/ibm3270_services.h"

// The session's terminal type is a model 5 (the alternate size is 27 x 132).
bool Is_3270_model5_type(int index);
// Rebuilds the translation tables when the session's server code page changed.
void Rebuild_3270_tables_if_needed(int index, Session3270& session);
// Reports the field at the cursor to the RFID hook (none is bound yet).
void Report_3270_cursor_field(int index);
// The next position after `at` (forwards) or before it, wrapping at `total`.
inline int Step_3270(int at, bool forward, int total) {
    if (forward) return at + 1 >= total ? 0 : at + 1;
    return at == 0 ? total - 1 : at - 1;
}
inline bool Is_3270_attribute(const Session3270& s, int at) { return (s.attributes[at] & AP_FIELD) != 0; }
