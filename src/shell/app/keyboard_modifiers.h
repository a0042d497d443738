#pragma once
// The program's own model of Shift, Ctrl and Alt (held, or latched for the
// next key with sticky keys), its caps-lock bit, the three key modes and the
// held-digit conversion: the process globals that configure them and the
// mode callbacks of the key-mode tables. The operations are members of
// CAppKeys (app_keys.h, keyboard_modifiers.cpp), which owns the modifier word.
//
// User-interface thread only.

#include "platform/win_types.h"

// Sticky keys on (0/198; the default on all but two device types).
extern bool g_bStickyKeys;
// 1: virtual caps, only the program's caps bit changes. The program never
// presses keys on the system keyboard (that would change every program's
// keyboard, and Wayland forbids it), so this stays 1.
extern int g_nVirtCaps;
// The caps bit as the on-screen keyboard reads it.
extern bool g_bCapsLockOn;
// The caps bit is the keyboard's own state: the caps-lock mode follows the
// keyboard and the window system reports the lock with each key.
bool Caps_lock_follows_keyboard();

// Modifier word bits beyond the key tables' ones.
constexpr WORD MODIFIER_FUNCTION_MODE = 0x1000;
constexpr WORD MODIFIER_ALPHA_MODE = 0x2000;
constexpr WORD MODIFIER_CUSTOM_MODE = 0x4000;
constexpr WORD MODIFIER_ALT_ANY = 0x0101;
constexpr WORD MODIFIER_CTRL_ANY = 0x0202;
constexpr WORD MODIFIER_SHIFT_ANY = 0x0404;
constexpr WORD MODIFIER_ALT_OR_CTRL = 0x0303;
constexpr WORD MODIFIER_ANY = 0x0707;
constexpr WORD MODIFIER_HELD_BITS = 0x0700;

// Modifier code of a key event: 18 Alt, 17 Ctrl, 16 Shift, 0 none.
int Modifier_code(WORD modifiers);

// The key-mode tables' callbacks: 0 toggles the mode, 1 leaves it. They act
// on the application object when there is one.
void ToggleFunctionMode(int force_off);
void ToggleAlphaMode(int force_off);
void ToggleCustomMode(int force_off);

// Makes the configuration's sticky-keys command (0/198) set g_bStickyKeys
// (after the terminal core's services are installed).
void Install_shell_config_services();

// Tests: the globals back to their start values.
void Reset_keyboard_modifier_globals();
