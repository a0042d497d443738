#pragma once
// What the VT/HP layer calls of the VT emulation: the data-stream parser, the
// hard reset and the field count of a block-mode transfer.
//
// Until the VT emulation's own parts exist these give the least that lets the
// layer run end to end (vt_data_stream.cpp, vt_resets.cpp): printable bytes
// are written as plain text at the cursor, CR, LF and BS move it, the cursor
// sequences of CSI (A, B, C, D, H, f) are applied, the device-attributes
// requests are answered, every other sequence is skipped, and a sequence cut
// off by the end of a block is held whole for the next one.

#include "platform/win_types.h"

struct VtScreen;

// Parses one block (the layer's join buffer, writable; at most 65,535 bytes).
void Parse_vt_data_stream(VtScreen* screen, BYTE* data, int length);
// RIS: the record's modes, tab stops, character sets and screen to their
// start values; a message beep for the session on the screen when asked.
void Vt_hard_reset(VtScreen* screen, bool beep);
// Counts the host-delimited fields of a block-mode screen; none until the
// edit-mode work.
void Vt_count_fields(VtScreen* screen);
