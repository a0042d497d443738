#pragma once
// What the VT/HP layer calls of the HP 700/92 emulation: the data-stream
// parser (hp_data_stream.cpp, hp_sequences.cpp) and the terminal reset, which
// allocates the session's HP buffers (hp_buffers.h).

#include "platform/win_types.h"

#include <vector>

struct VtScreen;
struct HpBuffers;

// Binds the parser and the terminal reset into the VT/HP layer's parser
// table (emulation/vthp/vthp_parsers.h).
void Bind_hp_parser();

void Parse_hp_data_stream(VtScreen* screen, BYTE* data, int length);
// The HP modes, margins and tab stops to their start values and the screen
// cleared; DC1 sent to the host when asked.
void Reset_hp_terminal(VtScreen* screen, bool send_answer);
// An HP ESC & sequence met by the VT parser; position at the family letter.
void Hp_vt_ampersand(VtScreen* screen, BYTE* data, int length, int& position);
// The session's HP buffers as a console's screen dump carries them,
// appended to *image; false when the record has none.
bool Hp_buffers_image(const VtScreen* screen, std::vector<BYTE>* image);
// Idle-pass work: shows the cursor again when an ESC @ pause has ended.
void Hp_idle();
// Line `line` (0 up) of the session's last host message, NUL-terminated in
// out; false when there is no such line.
bool Hp_host_message_line(int session, int line, char* out, int size);
