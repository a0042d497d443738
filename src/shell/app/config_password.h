#pragma once
// The password gate of the guarded commands and of leaving the program:
// asks for the configured password of a kind in a masked input box and
// compares it without regard to letter case. Kinds 0, 1 and 3 stay open for
// 15 minutes after a correct entry; the exit password (kind 2) is asked
// every time. Neither the entry nor the configured password is logged.
//
// User-interface thread only.

#include "platform/ui/ui_types.h"

constexpr int PASSWORD_ADVANCED_CONFIG = 0;
constexpr int PASSWORD_TERMINAL_CONFIG = 1;
constexpr int PASSWORD_EXIT = 2;
constexpr int PASSWORD_CURRENT_CONFIG = 3;
// A correct entry of a remembered kind opens its commands this long.
constexpr DWORD PASSWORD_REMEMBER_MS = 900000;
// The entry takes at most this many characters.
constexpr int PASSWORD_ENTRY_LIMIT = 49;

// 1 when the command may go on, 0 when it is refused. `password` is used
// only by kinds other than 0-3 (null: nothing to ask).
int AskConfigPassword(HWND owner, int kind, const char16_t* prompt, const char* password);

// Tests: the remembered entries forgotten.
void ResetConfigPasswords();
