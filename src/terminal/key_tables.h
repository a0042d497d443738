#pragma once
// Key tables: six sets of four 256-entry tables that turn a window key (a
// virtual-key code and the shell's modifier word) into a terminal key code,
// one set per kind of session. Key maps change them at start-up; until then
// they hold the built-in defaults.
//
// User-interface thread only.

#include "platform/win_types.h"
#include "session/emulation_types.h"
#include "session/key_trace.h"
#include "terminal/key_names.h"

#include <cstdint>

constexpr int KEY_TABLE_SIZE = 256;
// KEY_ENTRY_UNICODE and Key_trace_text: session/key_trace.h.

// Modifier word bits (kept by the shell).
constexpr WORD MODIFIER_ALT_LATCHED = 0x0001;
constexpr WORD MODIFIER_CTRL_LATCHED = 0x0002;
constexpr WORD MODIFIER_SHIFT_LATCHED = 0x0004;
constexpr WORD MODIFIER_CAPS_LOCK = 0x0008;
constexpr WORD MODIFIER_UNSHIFT_NEXT = 0x0020;
constexpr WORD MODIFIER_INVERT_SHIFT = 0x0040;
constexpr WORD MODIFIER_ALT_HELD = 0x0100;
constexpr WORD MODIFIER_CTRL_HELD = 0x0200;
constexpr WORD MODIFIER_SHIFT_HELD = 0x0400;

// Keypad Enter shares its virtual key with Enter; the key path looks it up in
// this otherwise unused slot when the set defines it (the VT and HP sets do),
// and as Enter otherwise.
constexpr UINT KEYPAD_ENTER_SLOT = 0x0E;

struct KeyTableSet {
    std::uint32_t _translateKey[KEY_TABLE_SIZE];
    std::uint32_t ShiftKeys[KEY_TABLE_SIZE];
    std::uint32_t CtrlKeys[KEY_TABLE_SIZE];
    std::uint32_t AltKeys[KEY_TABLE_SIZE];

    void SetDefaults();
    // The browser keys of web sessions (on a set filled by SetDefaults).
    void SetWebDefaults();
    // The keypad and control keys of VT and HP sessions, as on a VT220 (on a
    // set filled by SetDefaults): keypad keys give BIOS keypad codes so that
    // application keypad mode can tell them from the main keys, keypad Enter
    // gives 0x1200, Ctrl+[ ESC, Ctrl+Space and Ctrl+2 NUL, Ctrl+6 RS.
    void SetVtDefaults();
    // The VT set: SetVtDefaults, with Shift+F1 and Shift+F2 apart from F11
    // and F12 (which share their BIOS codes), so that an xterm host tells
    // them apart; the VT100 and VT220 routines send them as shifted F1 and F2.
    void SetVtSessionDefaults();
    // Keypad Enter of 5250 sessions sends Enter (New Line, 0x0A) while the
    // main Enter key stays Field Exit, as on a 5250 keyboard (on a set filled
    // by SetDefaults).
    void Set5250Defaults();
    // Alt+1, Alt+2 and Alt+3 of 3270 sessions are PA1, PA2 and PA3 (on a set
    // filled by SetDefaults), which a PC keyboard has no keys of their own for.
    void Set3270Defaults();
    void CopyFrom(const KeyTableSet& other);
    bool Equals(const KeyTableSet& other) const;
};

extern KeyTableSet Key_tables_default;
extern KeyTableSet Key_tables_vt;
extern KeyTableSet Key_tables_hp;
extern KeyTableSet Key_tables_5250;
extern KeyTableSet Key_tables_3270;
extern KeyTableSet Key_tables_web;
// The six sets in that order, then null.
extern KeyTableSet* const Key_table_sets[7];

// Set by the key-map tester while a test step waits for a key.
extern WORD Keymap_test_expected;
extern EmulationType Keymap_test_type;
extern std::int32_t Keymap_test_hp;

// Every set to its defaults (the web set with its browser keys, the VT and
// HP sets with their keypad).
void Set_default_key_tables();
// The kind of set (its index in Key_table_sets) that an emulation type takes;
// a VT/HP session takes the HP set when hp is set. Sessions without
// emulation and types no emulation serves take the default set.
KeyTableKind Key_table_kind(EmulationType emulation_type, bool hp);
// The set of the session on the screen (or of the key-map tester's item).
KeyTableSet& Current_key_tables();
// The 32-bit entry for the key and modifier word in the current set; a key
// of 256 or more (injected keys carry 32-bit values) gives 0.
std::uint32_t Translate_virtual_key(UINT key, WORD modifiers);
// The same look-up without the trace (the message loop asks whether a key
// types a character before the key is handled).
std::uint32_t Key_table_entry(UINT key, WORD modifiers);
// The virtual key of a key-down: keypad Enter reads its own slot where the
// current set defines one.
UINT Key_table_index(UINT key, bool keypad_enter);
// Key_trace_text for a window key's virtual key: a key that types a character by
// the current key tables, or an injected character (KEY_ENTRY_UNICODE set),
// as "**".
const char* Virtual_key_trace_text(std::uint32_t key, char (&buffer)[16]);
