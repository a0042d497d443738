#pragma once
// Declarations shared by the stages of the HP 700/92 data stream only: the
// byte loop and single-character escapes (hp_data_stream.cpp), the
// parameterised families ESC &, ESC ) and ESC * (hp_sequences.cpp) and the
// module's per-session state (hp_state.cpp).

#include "emulation/vthp/vt_screen.h"
#include "platform/win_types.h"

constexpr BYTE HP_ESC = 0x1B;
constexpr DWORD HP_LOG = 0x80000;

// Host numbers saturate here: larger than any row, column, count or length a
// sequence can use, small enough that sums of two never overflow an int.
constexpr int HP_NUMBER_LIMIT = 32767;

// Index of the final byte of a parameterised sequence whose introducer
// ('&', ')' or '*') is at position, or -1 when the block ends first. The
// final is the first byte 0x40-0x5F after the introducer, or the first one
// followed by a byte outside 0x21-0x7E.
int Hp_find_sequence_final(const BYTE* data, int length, int position);

// position: at the family letter after '&'; moves past the final (and past
// the bytes that follow it for ESC & f, ESC & j L). May hold the sequence.
void Hp_ampersand_dispatch(VtScreen* screen, const BYTE* data, int length, int& position, int final_index);
void Hp_designate_alternate_set(VtScreen* screen, BYTE final);
void Hp_star_dispatch(VtScreen* screen, const BYTE* data, int& position, int final_index);
void Hp_control_char(VtScreen* screen, BYTE byte);
// The bytes parsed as host data of the session, without the end-of-block
// steps (pending operations).
void Hp_parse_block(VtScreen* screen, BYTE* data, int length);
// A string executed on the session's own screen (a local softkey, a key's
// editing sequence). Outside a parse it takes the layer's local-echo path;
// inside the session's own parse (a softkey run by the host) it is parsed at
// once on a copy, and a sequence it leaves open is dropped rather than joined
// to the host's next block.
void Hp_run_locally(VtScreen* screen, const BYTE* text, int length);

// ESC @ hides the cursor for a second. The parser never waits: it records
// when the cursor is due back and the idle pass shows it (Hp_idle).
void Hp_hide_cursor_for_a_second(VtScreen* screen);
void Hp_idle();
// The host message of ESC & j L as lines of the screen width (at most four):
// kept as the session's last message and shown over the screen.
void Hp_store_host_message(VtScreen* screen, const char* lines, int line_count, int width);
// The error beep that follows a host message's message beep, 75 ms later
// (the idle pass sounds it).
void Hp_error_beep_later(VtScreen* screen);
// Tests and the reset: the module's per-session state cleared.
void Reset_hp_state(int session);
