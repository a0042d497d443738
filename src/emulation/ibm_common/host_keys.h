#pragma once
// The host key codes of the 3270 and 5250 emulations and the mapping of the
// terminal core's key codes onto them. Both emulations take their keys in
// this one set; the mapping reads the current session's type and state.

#include "platform/win_types.h"

// ---- Host key codes (16-bit).
constexpr WORD HOST_KEY_ENTER = 0x0001;
constexpr WORD HOST_KEY_PF1 = 0x0004;      // PF1-PF24 are 0x0004-0x001B
constexpr WORD HOST_KEY_PF24 = 0x001B;
constexpr WORD HOST_KEY_CLEAR = 0x00C0;
constexpr WORD HOST_KEY_PA1 = 0x00C1;      // PA1-PA3 are 0x00C1-0x00C3
constexpr WORD HOST_KEY_PA2 = 0x00C2;
constexpr WORD HOST_KEY_PA3 = 0x00C3;
constexpr WORD HOST_KEY_PRINT_5250 = 0x00CC;  // 5250 sessions only
constexpr WORD HOST_KEY_RIGHT = 0x00D0;
constexpr WORD HOST_KEY_LEFT = 0x00D1;
constexpr WORD HOST_KEY_UP = 0x00D2;
constexpr WORD HOST_KEY_DOWN = 0x00D3;
constexpr WORD HOST_KEY_HOME = 0x00D4;
constexpr WORD HOST_KEY_NEW_LINE = 0x00D5;
constexpr WORD HOST_KEY_TAB = 0x00D6;
constexpr WORD HOST_KEY_BACKTAB = 0x00D7;
constexpr WORD HOST_KEY_ERASE_INPUT = 0x00D8;
constexpr WORD HOST_KEY_DUP = 0x00D9;
constexpr WORD HOST_KEY_INSERT = 0x00DA;
constexpr WORD HOST_KEY_DELETE = 0x00DB;
constexpr WORD HOST_KEY_ATTN = 0x00DC;
constexpr WORD HOST_KEY_RESET = 0x00DE;
constexpr WORD HOST_KEY_FIELD_MARK = 0x00DF;
constexpr WORD HOST_KEY_SYSREQ = 0x00E1;
constexpr WORD HOST_KEY_FIELD_MINUS_5250 = 0x00E8;  // 5250 sessions only
constexpr WORD HOST_KEY_REFRESH = 0x00EE;
constexpr WORD HOST_KEY_ERASE_EOF = 0x00EF;
constexpr WORD HOST_KEY_RIGHT_TWO = 0x00F0;
constexpr WORD HOST_KEY_LEFT_TWO = 0x00F1;
constexpr WORD HOST_KEY_RAW = 0xC000;  // 0xC0nn: the raw byte nn

// Turns a terminal key code into the host key of the current session's
// emulation; false (key unchanged) for a code of 0x100 or above that has no
// host key.
bool Map_pc_key_to_host_key(WORD* key);
