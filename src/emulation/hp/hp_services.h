#pragma once
// What the VT/HP layer calls of the HP 700/92 emulation: the data-stream
// parser, the terminal reset and the release of the HP buffers.
//
// Until the HP emulation's own parts exist these give the least that lets the
// layer run end to end (hp_data_stream.cpp, hp_reset.cpp): printable bytes are
// written as plain text at the cursor, CR, LF and BS move it, escape
// sequences are skipped (an ESC & sequence up to its final), and a sequence cut
// off by the end of a block is held whole for the next one.

#include "platform/win_types.h"

struct VtScreen;
struct HpBuffers;

// Binds the parser and the terminal reset into the VT/HP layer's parser
// table (emulation/vthp/vthp_parsers.h).
void Bind_hp_parser();

void Parse_hp_data_stream(VtScreen* screen, BYTE* data, int length);
// The HP modes, margins and tab stops to their start values and the screen
// cleared; DC1 sent to the host when asked.
void Reset_hp_terminal(VtScreen* screen, bool send_answer);
