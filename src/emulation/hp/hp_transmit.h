#pragma once
// What an HP 700/92 session sends on its own initiative: Enter transmissions
// of a line, a field, a page or a page's fields, status and cursor-sense
// replies, the terminal identity and the fixed replies, and the strings of
// transmit softkeys. Requests that may not be answered yet wait in the
// deferred-operation queue of the session's HP buffers until the host's DC1
// (or straps G and H) allow them. Everything leaves through Vt_send_to_host.
// User-interface thread only.

#include "platform/win_types.h"

struct VtScreen;

// Deferred operations.
constexpr WORD HP_OP_PRIMARY_STATUS = 0;
constexpr WORD HP_OP_SECONDARY_STATUS = 1;
constexpr WORD HP_OP_CURSOR_ABSOLUTE = 2;
constexpr WORD HP_OP_CURSOR_RELATIVE = 3;
constexpr WORD HP_OP_SOFTKEY_1 = 4;  // 4-11: the string of softkey 1-8
constexpr WORD HP_OP_ENTER = 12;
constexpr WORD HP_OP_TRANSMIT_BLOCK = 13;
constexpr WORD HP_OP_TERMINAL_ID = 14;
constexpr WORD HP_OP_FIXED_REPLY_1 = 15;  // 15-19: the fixed replies
constexpr WORD HP_OP_FIXED_REPLY_5 = 19;

// Transmissions go out in pieces of this size (the terminal's send buffer).
constexpr int HP_TRANSMIT_BUFFER = 512;

// Appends a code; ignored without HP buffers or with 25 queued.
void Hp_queue_op(VtScreen* screen, WORD code);
// Tries the most recently queued code (the queue is worked as a stack).
void Run_hp_pending_ops(VtScreen* screen);

void Hp_transmit(VtScreen* screen, bool from_enter);
// Enter's transmission: the reformatter hears of the coming screen first.
void Hp_transmit_enter(VtScreen* screen);
void Hp_transmit_block(VtScreen* screen);

bool Hp_prepare_enter(VtScreen* screen);
bool Hp_ready_to_reply(VtScreen* screen);
bool Hp_dc2_handshake(VtScreen* screen);
bool Hp_take_dc1(VtScreen* screen);
void Hp_send_dc2(VtScreen* screen);
// Appends the terminator (RS, CR LF or CR by the modes) and sends.
void Hp_send_status(VtScreen* screen, const BYTE* text, int length);
