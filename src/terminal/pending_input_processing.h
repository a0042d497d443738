#pragma once
// Taking input from the pending-input queue and handing it to the session:
// keys (with key macros, the Decimal/Comma swap and the local key commands),
// text to type and web keys. Linked sessions and scan data join later; until
// then scan data stay queued for their handler.
//
// User-interface thread only.

#include "platform/win_types.h"

struct KeyMacro;

// A key macro is playing (keys of a nested call are delivered alone).
extern BYTE Macro_active;
extern BYTE Input_is_data;
extern BYTE Key_handled_locally;

// Text to type waits in this buffer; its last byte is kept for the terminator.
constexpr int SCAN_BUFFER_CAPACITY = 4096;

void Process_one_input();
void Process_pending_input();
void Handle_session_key(int index, WORD key);
void Deliver_key_to_session(int index, WORD key);
void Type_text_into_session(const BYTE* text, int length);
bool Find_key_macro(WORD key, const KeyMacro** node);

// Tests: the flags back to 0.
void Reset_pending_input_processing();
