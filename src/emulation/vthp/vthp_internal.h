#pragma once
// Declarations shared by the files of the VT/HP layer only.

#include "emulation/vthp/vthp_services.h"

#include <cstddef>

// Host data are parsed in pieces so that the held bytes and a piece always
// fit the parsers' 16-bit block length.
constexpr int VT_PARSE_PIECE = 0xFFFF - VT_HOLD_LIMIT;
// Sends go to the connection in pieces of at most this many bytes.
constexpr int VT_SEND_PIECE = 1024;
// The join buffer starts at this size and grows when a join needs more.
constexpr int VT_JOIN_BUFFER_START = 1024;

constexpr DWORD VTHP_LOG = 0x80000;
constexpr DWORD VTHP_LOG_MEMORY = 0x80008;

// The join buffer shared by all sessions (scratch for one call at a time).
extern BYTE* Vt_join_buffer;
extern int Vt_join_capacity;

// Whether the record belongs to the session on the screen.
bool Vthp_is_current(const VtScreen* screen);
// Runs the local echo that was asked for during the session's own parse.
void Vthp_run_deferred_echo(VtScreen* screen);
// Recomputes Vt_pending_block_count from the sessions' queues.
void Vthp_count_pending();
void Reset_vthp_host_data_state();
// Joins the held bytes and the data (converted from UTF-8 when asked) and
// parses them.
void Vthp_join_and_parse(VtScreen* screen, const BYTE* data, int length, bool convert);
