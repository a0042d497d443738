#pragma once
// Local key commands: every key is offered here before it reaches a session.
// The program-exit key, the configured hot keys and a fixed set of command
// codes (produced by key maps and on-screen buttons) act locally: session
// switching, the logging level, beeps, caps lock, keyboards, clipboard paste
// and others. A consumed key does not reach the host.
//
// User-interface thread only.

#include "platform/win_types.h"

// Set when the user confirmed the program exit key.
extern bool Exit_confirmed;

// Symbology code of pasted text handed to the scan entry.
constexpr int PASTE_SYMBOLOGY = 242;
// A paste is cut to this many characters, and to this many bytes on a
// character boundary.
constexpr int PASTE_CHARACTER_LIMIT = 4000;
constexpr int PASTE_BYTE_LIMIT = 4000;

// True when the key was consumed.
bool Process_keystroke(WORD key);

// Tests: the state back to its start values.
void Reset_local_key_commands();
