#pragma once
// The password gate of the guarded commands and of leaving the program:
// asks for the configured password of a kind in dialog 3004 (a masked entry)
// and compares it without regard to letter case. Kinds 0, 1 and 3 stay open
// for 15 minutes after a correct entry; the exit password (kind 2) is asked
// every time. Where the terminal configuration sets no advanced or terminal
// password, the machine's installation password (install_password.h) is
// asked instead. Neither the entry nor the configured password is logged,
// shown or kept: both are wiped once compared.
//
// User-interface thread only.

#include "platform/dynamic_library.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ui_types.h"

#include <cstdint>

constexpr int PASSWORD_ADVANCED_CONFIG = 0;
constexpr int PASSWORD_TERMINAL_CONFIG = 1;
constexpr int PASSWORD_EXIT = 2;
constexpr int PASSWORD_CURRENT_CONFIG = 3;
// A correct entry of a remembered kind opens its commands this long.
constexpr std::uint64_t PASSWORD_REMEMBER_MS = 900000;
// The entry takes at most this many characters.
constexpr int PASSWORD_ENTRY_LIMIT = 49;

// Dialog 3004 of the resource module and its controls.
constexpr UINT PASSWORD_PROMPT_DIALOG = 3004;
constexpr int PASSWORD_PROMPT_TEXT = 1140;
constexpr int PASSWORD_PROMPT_EDIT = 1014;

// 1 when the command may go on, 0 when it is refused. `password` is used
// only by kinds other than 0-3 (null: nothing to ask).
int AskConfigPassword(HWND owner, int kind, const char16_t* prompt, const char* password);

// The procedure of dialog 3004; its parameter is a PasswordPromptRequest.
INT_PTR Password_prompt_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Tests: the remembered entries forgotten.
void ResetConfigPasswords();
