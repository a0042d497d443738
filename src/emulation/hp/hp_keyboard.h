#pragma once
// The HP 700/92 softkeys, keyboard and local modes: the eight programmable
// keys with their saved copies, what each key of the terminal's keyboard
// sends or does, the keyboard lock, the local-modes and softkey screens drawn
// through the terminal core, and the host message row shown as a message.
// Called by the layer's key entry (through the parser table), by the data
// stream (softkey stores and runs, locks, resets) and by the transmission
// stage. User-interface thread only.

#include "platform/win_types.h"

struct VtScreen;
struct HpBuffers;

// Key codes of the terminal core's key scheme that an HP session acts on.
constexpr WORD HP_KEY_TAB = 9;
constexpr WORD HP_KEY_RETURN = 13;
constexpr WORD HP_KEY_BACK_TAB = 0x0F00;
constexpr WORD HP_KEY_ENTER = 0x1200;
constexpr WORD HP_KEY_SOFT_RESET = 0x1F00;
constexpr WORD HP_KEY_HARD_RESET = 0x2300;
constexpr WORD HP_KEY_F1 = 0x3B00;  // F1-F8: 0x3B00-0x4200 in steps of 0x100
constexpr WORD HP_KEY_F8 = 0x4200;
constexpr WORD HP_KEY_SOFTKEY_SCREEN = 0x4400;
constexpr WORD HP_KEY_MODES = 0x5D00;

// Local screens shown over an HP session (the record's local_screen).
constexpr BYTE HP_LOCAL_MODES_SCREEN = 10;
constexpr BYTE HP_LOCAL_SOFTKEY_SCREEN = 11;

// Binds the key entry, the local screens, the message row and the field
// query into the layer's parser table.
void Bind_hp_keyboard();

// The key handler of the HP session on the screen.
void Handle_hp_key(WORD key);
// The same for a given record (the layer's key entry).
void Hp_key(VtScreen* screen, WORD key);
// A key while the local-modes screen is shown; true: leave the local screen.
// Null: the session on the screen.
bool Handle_hp_local_keys(VtScreen* screen, WORD key);
void Draw_hp_softkey_screen(VtScreen* screen);
// Null: the session on the screen.
void Draw_hp_modes_screen(VtScreen* screen);
// The configured message row of the session on the screen as a message.
void Show_hp_message_row();

void Hp_lock_keyboard(VtScreen* screen);
void Hp_unlock_keyboard(VtScreen* screen);
void Hp_soft_reset(VtScreen* screen);

// Softkeys. Keys are 1-8 for the store, indexes 0-7 elsewhere.
void Hp_softkey_defaults(HpBuffers* buffers);
// Label (at most 16 bytes) and string (at most 80; -1 empties it, 0 keeps
// it) of a key; a NUL byte ends either. Longer lengths are cut.
void Hp_store_softkey(VtScreen* screen, int key, int attribute, const BYTE* label, int label_length, const BYTE* text,
                      int text_length);
void Hp_save_softkeys(VtScreen* screen);
void Hp_restore_softkeys(VtScreen* screen);
void Hp_run_softkey(VtScreen* screen, int index);
void Hp_send_softkey_string(VtScreen* screen, int index);
// An editing or cursor sequence of a key: executed on the session's own
// screen, sent to the host, or dropped, by display_functions, strap A and
// remote mode.
void Hp_send_function_sequence(VtScreen* screen, const BYTE* text, int length);
