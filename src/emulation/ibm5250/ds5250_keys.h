#pragma once
// 5250 keys: which keys the session accepts while the keyboard is inhibited
// or an error is shown, the typeahead buffer, the attention keys, Home,
// Reset, Help, Attention and the system-request line; editing keys go to
// field_editing.h. Handle_5250_key and Process_5250_typeahead are declared
// with the session records (ibm5250_services.h). User-interface thread.

#include "emulation/ibm5250/ibm5250_services.h"
#include "platform/win_types.h"

// Key codes of the emulator's key tables that the 5250 session acts on.
constexpr WORD KEY_5250_ENTER = 1;
constexpr WORD KEY_5250_PRINT = 204;
constexpr WORD KEY_5250_CURSOR_RIGHT = 208;
constexpr WORD KEY_5250_CURSOR_LEFT = 209;
constexpr WORD KEY_5250_CURSOR_UP = 210;
constexpr WORD KEY_5250_CURSOR_DOWN = 211;
constexpr WORD KEY_5250_HOME = 212;
constexpr WORD KEY_5250_FIELD_ADVANCE = 214;
constexpr WORD KEY_5250_FIELD_BACKSPACE = 215;
constexpr WORD KEY_5250_ERASE_INPUT = 216;
constexpr WORD KEY_5250_DUP = 217;
constexpr WORD KEY_5250_INSERT = 218;
constexpr WORD KEY_5250_DELETE = 219;
constexpr WORD KEY_5250_ATTENTION = 220;
constexpr WORD KEY_5250_RESET = 222;
constexpr WORD KEY_5250_HELP = 223;
constexpr WORD KEY_5250_SYSTEM_REQUEST = 225;
constexpr WORD KEY_5250_FIELD_MINUS = 232;
constexpr WORD KEY_5250_FIELD_PLUS = 233;
constexpr WORD KEY_5250_FIELD_EXIT = 234;

// Keys kept while the host holds the keyboard: more than a fast typist
// enters in a minute and a half; past it keys are refused, so a host that
// never unlocks cannot make the buffer grow without end.
constexpr DWORD TYPEAHEAD_LIMIT_5250 = 1000;

// The AID of an attention key; 0 when the key is none.
BYTE Attention_key_aid_5250(WORD key);

void Handle_5250_home_key(Screen5250& screen);
void Enter_5250_sysreq_mode(Screen5250& screen);
void Handle_5250_sysreq_key(Screen5250& screen, WORD key);
// Types a stored text into the current session's next field and sends it.
void Type_5250_string(const char* text);
