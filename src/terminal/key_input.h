#pragma once
// Key input services: the one way keys enter the pending-input queue. Window
// keys translated by the emulator object, keys typed by scripts, Unicode
// characters and keys of the session monitor pass here. Function-key
// prefixes turn a following digit into F1-F10, Shift+F1-F10 or Ctrl+F1-F4.
// A scanner that types its data (a keyboard wedge) is recognised by its start
// and end keys; what it typed goes to the scan entry, never to the queue as keys.
//
// User-interface thread only; the prefix count is a plain global.

#include "platform/win_types.h"

#include <cstdint>

constexpr WORD KEY_NEW_LINE = 0xB011;    // LF in a 5250 session, CR in any other
constexpr WORD KEY_FUNCTION_PREFIX = 0xB012;
constexpr WORD KEY_IGNORED = 0xB013;
// Key types of PutKey beyond the queue's own.
constexpr BYTE KEY_TYPE_SWAP_CR_LF = 6;  // CR and LF exchanged for 5250 when configured

// Keyboard-wedge scans: the characters between the configured start and end
// keys, at most WEDGE_BUFFER_SIZE - 1 of them (the scanner types one code at
// a time; longer scans are refused at the end key).
constexpr int WEDGE_BUFFER_SIZE = 60;
extern char Wedge_buffer[WEDGE_BUFFER_SIZE];

// The module's state, put back whole by Reset_key_input.
struct KeyInputState {
    int Function_prefix_count = 0;
    BYTE Wedge_mode = 0;
    int Wedge_count = 0;
    // Bytes past the wedge buffer's room, so the end key can refuse the scan
    // instead of delivering a cut one.
    int wedge_dropped = 0;
    // Keys refused at the held-input limit since the last one queued (logged
    // once a burst).
    DWORD held_keys_refused = 0;
};
// The record, to read (it is private to key_input.cpp).
const KeyInputState& Key_input();

bool AddKey(WORD key);
bool AddUnicodeKey(WORD character);
bool PutKey(WORD key, BYTE type);
bool PutKeyboardKey(WORD key);
bool PutWebUnicodeKey(WORD character);
// At most 41 bytes of the text, as one key sequence of the type.
bool QueueKeyText(const char16_t* text, BYTE type);
void QueueMonitorKey(WORD key, BYTE type);
bool QueueMonitorBytes(const BYTE* bytes, int count);
WORD MapPrefixedDigitToFunctionKey(WORD key);

// Tests: the prefix count back to 0, wedge mode off and its buffer empty.
void Reset_key_input();
