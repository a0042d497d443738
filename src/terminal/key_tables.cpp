// The key tables and their defaults; the translation of a virtual key through
// the set of the session on the screen.
#include "terminal/key_tables.h"

#include "foundation/log.h"
#include "platform/format.h"
#include "session/emulation_port.h"
#include "session/session_state.h"
#include "terminal/terminal_log.h"

#include <cstdio>
#include <cstring>

// All six sets have static storage and no constructor, so their entries are 0 until
// Set_default_key_tables runs; look-ups made earlier give 0 for every key.
KeyTableSet Key_tables_default;
KeyTableSet Key_tables_vt;
KeyTableSet Key_tables_hp;
KeyTableSet Key_tables_5250;
KeyTableSet Key_tables_3270;
KeyTableSet Key_tables_web;
// The order must match KeyTableKind, because Current_key_tables indexes this array with the enum
// value. The closing null ends the loop in Set_default_key_tables.
KeyTableSet* const Key_table_sets[7] = {&Key_tables_default, &Key_tables_vt,   &Key_tables_hp, &Key_tables_5250,
                                        &Key_tables_3270,    &Key_tables_web, nullptr};

// While this is non-zero, session_kind and hp_chosen answer from the next two variables instead of
// asking the current session, so every look-up here follows the tester's item.
WORD Keymap_test_expected = 0;
EmulationType Keymap_test_type = EMULATION_NONE;
std::int32_t Keymap_test_hp = 0;

namespace {

constexpr DWORD KEY_LOG_MASK = 0x100080;

// Virtual keys by number.
constexpr int VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_EXECUTE = 0x2B, VK_INSERT = 0x2D, VK_DELETE = 0x2E;
constexpr int VK_NUMPAD0 = 0x60, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_F1 = 0x70;
constexpr int VK_OEM_MINUS = 0xBD, VK_OEM_2 = 0xBF;

struct Pair {
    int key;
    std::uint32_t code;
};

// Keys and characters pair up as on a US keyboard: 0xBA gives 0x3B (semicolon) here and 0x3A
// (colon) in the shifted list below.
constexpr Pair kPunctuation[] = {{0xBA, 0x3B}, {0xBB, 0x3D}, {0xBC, 0x2C}, {0xBD, 0x2D}, {0xBE, 0x2E}, {0xBF, 0x2F},
                                 {0xC0, 0x60}, {0xDB, 0x5B}, {0xDC, 0x5C}, {0xDD, 0x5D}, {0xDE, 0x27}};
constexpr Pair kShiftPunctuation[] = {{0xBA, 0x3A}, {0xBB, 0x2B}, {0xBC, 0x3C}, {0xBD, 0x5F}, {0xBE, 0x3E}, {0xBF, 0x3F},
                                      {0xC0, 0x7E}, {0xDB, 0x7B}, {0xDC, 0x7C}, {0xDD, 0x7D}, {0xDE, 0x22}};
// Indexed by the digit, so it starts with Shift+0, 0x29 (closing parenthesis); Shift+2 is 0x40 (at
// sign).
constexpr std::uint32_t kShiftDigits[10] = {0x29, 0x21, 0x40, 0x23, 0x24, 0x25, 0x5E, 0x26, 0x2A, 0x28};
// BIOS style codes: the scan code in the high byte and a zero low byte, which keeps them apart
// from the one-byte characters. Up is 0x4800.
constexpr Pair kCursor[] = {{VK_PRIOR, 0x4900}, {VK_NEXT, 0x5100}, {VK_END, 0x4F00},    {VK_HOME, 0x4700},
                            {VK_LEFT, 0x4B00},  {VK_UP, 0x4800},   {VK_RIGHT, 0x4D00},  {VK_DOWN, 0x5000},
                            {VK_INSERT, 0x5200}, {VK_DELETE, 0x5300}};
constexpr Pair kCtrlCursor[] = {{VK_PRIOR, 0x8400}, {VK_NEXT, 0x7600}, {VK_END, 0x7500},    {VK_HOME, 0x7700},
                                {VK_LEFT, 0x7300},  {VK_UP, 0x8D00},   {VK_RIGHT, 0x7400},  {VK_DOWN, 0x9100},
                                {VK_INSERT, 0x9200}, {VK_DELETE, 0x9300}};
// Indexed by letter from A. Scan codes follow the keyboard rows and not the alphabet, so they
// can't be computed from the letter.
constexpr std::uint32_t kAltLetters[26] = {0x1E00, 0x3000, 0x2E00, 0x2000, 0x1200, 0x2100, 0x2200, 0x2300, 0x1700,
                                           0x2400, 0x2500, 0x2600, 0x3200, 0x3100, 0x1800, 0x1900, 0x1000, 0x1300,
                                           0x1F00, 0x1400, 0x1600, 0x2F00, 0x1100, 0x2D00, 0x1500, 0x2C00};
// BIOS keypad codes: scan code high, the key's character low.
constexpr std::uint32_t kKeypadDigits[10] = {0x5230, 0x4F31, 0x5032, 0x5133, 0x4B34,
                                             0x4C35, 0x4D36, 0x4737, 0x4838, 0x4939};

bool is_letter(UINT key) { return key >= 0x41 && key <= 0x5A; }

// Ctrl with or without Shift reads the one Ctrl entry of a key. On the slash
// key of the VT set the two differ, as on xterm: Ctrl+/ sends US and Ctrl+?
// DEL, which gets a code of its own (the key's "Ctrl, not assigned" one), as
// the DEL code 0x7F is Ctrl+Backspace, which DECBKM swaps (unless a key map
// gave Ctrl+/ something else).
std::uint32_t ctrl_entry(const KeyTableSet& set, UINT key, WORD modifiers) {
    const bool shift = (modifiers & (MODIFIER_SHIFT_LATCHED | MODIFIER_SHIFT_HELD)) != 0;
    // The set is recognised by its address, not its contents, so a copy of the VT tables held
    // elsewhere gives the plain 0x1F here. For Ctrl+? the result is 0xCC00 + 0xBF = 0xCCBF.
    if (shift && key == VK_OEM_2 && &set == &Key_tables_vt && set.CtrlKeys[key] == 0x1F) return 0xCC00u + key;
    return set.CtrlKeys[key];
}

EmulationType session_kind() {
    if (Keymap_test_expected != 0) return Keymap_test_type;
    return Session_emulation_type(Current_session);
}

bool hp_chosen() {
    if (Keymap_test_expected != 0) return Keymap_test_hp != 0;
    const int session = Current_session;
    // The range test comes first, so a session number outside 0 to 3 counts as not HP and never
    // reaches Session_emulation.
    return session >= 0 && session < 4 && Session_emulation(session).Uses_hp_keys(session);
}

}  // namespace

// Fills all four tables, then overwrites the keys that have a meaning. The fill has to come first:
// it gives every key a "not assigned" code made of the table's prefix and the key number, so
// Ctrl+1, which nothing below sets, stays 0xCC31. Other code compares against these values to see
// whether an entry was defined.
void KeyTableSet::SetDefaults() {
    for (int k = 0; k < KEY_TABLE_SIZE; ++k) {
        _translateKey[k] = 0xCD00u + k;
        ShiftKeys[k] = 0xCB00u + k;
        CtrlKeys[k] = 0xCC00u + k;
        AltKeys[k] = 0xCA00u + k;
    }
    _translateKey[VK_SPACE] = ShiftKeys[VK_SPACE] = CtrlKeys[VK_SPACE] = AltKeys[VK_SPACE] = 0x20;
    for (int d = 0; d < 10; ++d) {
        _translateKey[0x30 + d] = 0x30u + d;
        _translateKey[VK_NUMPAD0 + d] = 0x30u + d;
        // Top-row digits only; the shifted keypad digits keep their "not assigned" codes, such as
        // 0xCB60 for keypad 0.
        ShiftKeys[0x30 + d] = kShiftDigits[d];
    }
    for (int l = 0; l < 26; ++l) {
        _translateKey[0x41 + l] = 0x61u + l;
        ShiftKeys[0x41 + l] = 0x41u + l;
        // Ctrl with a letter gives its place in the alphabet, the ASCII control code: Ctrl+C is
        // 0x03.
        CtrlKeys[0x41 + l] = 0x01u + l;
        AltKeys[0x41 + l] = kAltLetters[l];
    }
    _translateKey[0x6A] = 0x2A;
    _translateKey[VK_ADD] = 0x2B;
    _translateKey[VK_SUBTRACT] = 0x2D;
    _translateKey[VK_DECIMAL] = 0x2E;
    _translateKey[0x6F] = 0x2F;
    for (const Pair& p : kPunctuation) _translateKey[p.key] = p.code;
    for (const Pair& p : kShiftPunctuation) ShiftKeys[p.key] = p.code;
    _translateKey[VK_BACK] = 0x08;
    _translateKey[VK_TAB] = 0x09;
    _translateKey[VK_RETURN] = 0x0D;
    _translateKey[VK_ESCAPE] = 0x1B;
    // Three runs of codes: F1 to F10 are 0x3B00 to 0x4400, F11 to F20 are 0x5400 to 0x5D00, and
    // F21 to F24 are 0x5E00 to 0x6100. The last two runs are also used for Shift and Ctrl with F1
    // onwards, so F11 and Shift+F1 both give 0x5400.
    for (int f = 0; f < 24; ++f) _translateKey[VK_F1 + f] = (f < 10 ? 0x3B00u + f * 0x100 : f < 20 ? 0x5400u + (f - 10) * 0x100 : 0x5E00u + (f - 20) * 0x100);
    for (const Pair& p : kCursor) _translateKey[p.key] = p.code;
    _translateKey[VK_EXECUTE] = 0xB011;
    ShiftKeys[VK_TAB] = 0x0F00;
    for (int f = 0; f < 10; ++f) {
        ShiftKeys[VK_F1 + f] = 0x5400u + f * 0x100;
        CtrlKeys[VK_F1 + f] = 0x5E00u + f * 0x100;
        AltKeys[VK_F1 + f] = 0x6800u + f * 0x100;
    }
    CtrlKeys[0xDC] = 0x1C;
    CtrlKeys[0xDD] = 0x1D;
    CtrlKeys[0xBA] = 0x1F;
    CtrlKeys[VK_RETURN] = 0x0A;
    CtrlKeys[VK_BACK] = 0x7F;
    for (const Pair& p : kCtrlCursor) CtrlKeys[p.key] = p.code;
    // The codes follow the key row: Alt+1 to Alt+9 are 0x7800 to 0x8000, then 0, minus and equals
    // go on with 0x8100, 0x8200 and 0x8300.
    for (int d = 1; d <= 9; ++d) AltKeys[0x30 + d] = 0x7800u + (d - 1) * 0x100;
    AltKeys[0x30] = 0x8100;
    AltKeys[0xBD] = 0x8200;
    AltKeys[0xBB] = 0x8300;
    AltKeys[VK_RETURN] = 0x1C00;
    AltKeys[VK_ESCAPE] = 0x0100;
    AltKeys[VK_LEFT] = 0x9B00;
    AltKeys[VK_UP] = 0x9800;
    AltKeys[VK_RIGHT] = 0x9D00;
    AltKeys[VK_DOWN] = 0xA000;
    AltKeys[VK_INSERT] = 0xA200;
}

void KeyTableSet::SetWebDefaults() {
    _translateKey[0xA6] = 0xB101;
    _translateKey[0xA7] = 0xB102;
    _translateKey[0xAC] = 0xB103;
    _translateKey[0xA8] = 0xB104;
    _translateKey[0xA9] = 0xB105;
    // These replace the control codes that SetDefaults stored, so in a web session Ctrl+B gives
    // 0xB101, the same code as key 0xA6, and no longer 0x02.
    CtrlKeys['B'] = 0xB101;
    CtrlKeys['F'] = 0xB102;
    CtrlKeys['H'] = 0xB103;
    CtrlKeys['R'] = 0xB104;
    CtrlKeys['S'] = 0xB105;
}

void KeyTableSet::SetVtDefaults() {
    // The low byte still holds the character: keypad 5 becomes 0x4C35, while the main 5 stays
    // 0x35. Keypad multiply and divide are not replaced and keep 0x2A and 0x2F.
    for (int d = 0; d < 10; ++d) _translateKey[VK_NUMPAD0 + d] = kKeypadDigits[d];
    _translateKey[VK_DECIMAL] = 0x532E;
    _translateKey[VK_SUBTRACT] = 0x4A2D;
    _translateKey[VK_ADD] = 0x4E2B;
    _translateKey[KEYPAD_ENTER_SLOT] = 0x1200;
    CtrlKeys[0xDB] = 0x1B;        // Ctrl+[ : ESC
    // NUL has a code of its own because an entry of 0 would look like the result for a key outside
    // the tables.
    CtrlKeys[VK_SPACE] = 0xCE32;  // Ctrl+Space: NUL
    CtrlKeys['2'] = 0xCE32;       // Ctrl+2 (Ctrl+@): NUL
    CtrlKeys['6'] = 0x1E;         // Ctrl+6 (Ctrl+^): RS
}

void KeyTableSet::SetVtSessionDefaults() {
    SetVtDefaults();
    // The "Shift, not assigned" codes of the two keys.
    for (int f = 0; f < 2; ++f) ShiftKeys[VK_F1 + f] = 0xCB00u + VK_F1 + f;
    // Ctrl+H apart from Backspace (both 0x08 otherwise), by its "Ctrl, not
    // assigned" code: an xterm host gets BS for it whatever Backspace sends.
    CtrlKeys['H'] = 0xCC00u + 'H';
    CtrlKeys[VK_OEM_MINUS] = 0x1F;  // Ctrl+_ : US
    // ctrl_entry tests for exactly this value before it tells Ctrl+? apart, so changing it here
    // also turns that case off.
    CtrlKeys[VK_OEM_2] = 0x1F;      // Ctrl+/ : US (Ctrl+? see ctrl_entry)
}

// Any value other than the slot's "not assigned" code makes Key_table_index choose the slot; the
// main Enter key keeps 0x0D.
void KeyTableSet::Set5250Defaults() { _translateKey[KEYPAD_ENTER_SLOT] = 0x000A; }

void KeyTableSet::Set3270Defaults() {
    // Gives 0xCE31 to 0xCE33. Alt+2 thus has 0xCE32, which the VT set uses for NUL, so the meaning
    // of such a code depends on the kind of session.
    for (int n = 0; n < 3; ++n) AltKeys['1' + n] = 0xCE31u + n;
}

// A byte copy is valid because the struct holds nothing but plain arrays; a member that owns
// memory would break it. The other set must be a different object, since memcpy does not allow
// overlap.
void KeyTableSet::CopyFrom(const KeyTableSet& other) { std::memcpy(this, &other, sizeof *this); }

// Compares table by table, so a table added to the struct must be added here too.
bool KeyTableSet::Equals(const KeyTableSet& other) const {
    return std::memcmp(_translateKey, other._translateKey, sizeof _translateKey) == 0 &&
           std::memcmp(ShiftKeys, other.ShiftKeys, sizeof ShiftKeys) == 0 &&
           std::memcmp(CtrlKeys, other.CtrlKeys, sizeof CtrlKeys) == 0 &&
           std::memcmp(AltKeys, other.AltKeys, sizeof AltKeys) == 0;
}

// SetDefaults rewrites every entry, so the additions for each kind must follow it, and any key-map
// changes made before this call are lost. The HP set takes SetVtDefaults alone: there Shift+F1
// stays 0x5400 and Ctrl+H stays 0x08. Any tester override ends as well.
void Set_default_key_tables() {
    for (KeyTableSet* const* set = Key_table_sets; *set; ++set) (*set)->SetDefaults();
    Key_tables_web.SetWebDefaults();
    Key_tables_vt.SetVtSessionDefaults();
    Key_tables_hp.SetVtDefaults();
    Key_tables_5250.Set5250Defaults();
    Key_tables_3270.Set3270Defaults();
    Keymap_test_expected = 0;
    Keymap_test_type = EMULATION_NONE;
    Keymap_test_hp = 0;
}

KeyTableKind Key_table_kind(EmulationType emulation_type, bool hp) {
    switch (emulation_type) {
    case EMULATION_5250: return KEY_KIND_5250;
    case EMULATION_3270: return KEY_KIND_3270;
    case EMULATION_VTHP: return hp ? KEY_KIND_HP : KEY_KIND_VT;
    case EMULATION_WEB: return KEY_KIND_WEB;
    case EMULATION_NONE: break;
    }
    return KEY_KIND_DEFAULT;
}

// The set is chosen anew at each call, so a reference kept across a change of session or tester
// item may point to the wrong tables.
KeyTableSet& Current_key_tables() {
    const EmulationType type = session_kind();
    return *Key_table_sets[Key_table_kind(type, type == EMULATION_VTHP && hp_chosen())];
}

// Callers must use the returned pointer and not the buffer, which is left unwritten when the key
// is masked as a character. The Unicode test comes first because such values lie beyond the
// tables.
const char* Virtual_key_trace_text(std::uint32_t key, char (&buffer)[16]) {
    if (key & KEY_ENTRY_UNICODE) return Key_trace_text(key, buffer);
    if (key < KEY_TABLE_SIZE) {
        const std::uint32_t entry = Current_key_tables()._translateKey[key];
        if (entry >= 0x20 && entry < 0x100) return "**";
    }
    std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(key));
    return buffer;
}

UINT Key_table_index(UINT key, bool keypad_enter) {
    if (!keypad_enter || key != VK_RETURN) return key;
    const std::uint32_t entry = Current_key_tables()._translateKey[KEYPAD_ENTER_SLOT];
    // The slot still holding 0xCD0E, its "not assigned" code, means that the set does not define
    // keypad Enter, so it is looked up as the main Enter key.
    return entry == 0xCD00u + KEYPAD_ENTER_SLOT ? key : KEYPAD_ENTER_SLOT;
}

// Alt wins over Ctrl and Ctrl over Shift, so Ctrl+Alt reads AltKeys. The choices must stay the
// same as in Translate_virtual_key, or the message loop would expect another entry than the one
// delivered.
std::uint32_t Key_table_entry(UINT key, WORD modifiers) {
    if (key >= KEY_TABLE_SIZE) return 0;
    const KeyTableSet& set = Current_key_tables();
    if (modifiers & (MODIFIER_ALT_LATCHED | MODIFIER_ALT_HELD)) return set.AltKeys[key];
    if (modifiers & (MODIFIER_CTRL_LATCHED | MODIFIER_CTRL_HELD)) return ctrl_entry(set, key, modifiers);
    const bool caps_letter = (modifiers & MODIFIER_CAPS_LOCK) && is_letter(key);
    if (modifiers & (MODIFIER_SHIFT_LATCHED | MODIFIER_SHIFT_HELD)) {
        // A held Shift is cancelled by MODIFIER_UNSHIFT_NEXT, a merely latched one by
        // MODIFIER_INVERT_SHIFT, and either by Caps Lock on a letter. For key A, 0x0400 gives 0x41
        // but 0x0408 gives 0x61.
        const bool unshift = (modifiers & MODIFIER_SHIFT_HELD) ? (modifiers & MODIFIER_UNSHIFT_NEXT) || caps_letter
                                                               : (modifiers & MODIFIER_INVERT_SHIFT) || caps_letter;
        return unshift ? set._translateKey[key] : set.ShiftKeys[key];
    }
    return ((modifiers & MODIFIER_INVERT_SHIFT) || caps_letter) ? set.ShiftKeys[key] : set._translateKey[key];
}

std::uint32_t Translate_virtual_key(UINT key, WORD modifiers) {
    char k[16];
    // Letters, digits and punctuation are masked in the trace like the codes.
    const bool printable_key = key < KEY_TABLE_SIZE && Current_key_tables()._translateKey[key] >= 0x20 &&
                               Current_key_tables()._translateKey[key] < 0x100;
    if (printable_key) std::snprintf(k, sizeof k, "**");
    else std::snprintf(k, sizeof k, "0x%4.4x", key);
    LogLine(0, KEY_LOG_MASK, "TranslateVirtualKey(key=%s modifiers=0x%x)", k, modifiers);
    if (key >= KEY_TABLE_SIZE) return 0;
    const KeyTableSet& set = Current_key_tables();
    char r[16];
    if (modifiers & (MODIFIER_ALT_LATCHED | MODIFIER_ALT_HELD)) {
        LogLine(0, KEY_LOG_MASK, "AltKeys[wKey]==%s", Key_trace_text(set.AltKeys[key], r));
        return set.AltKeys[key];
    }
    if (modifiers & (MODIFIER_CTRL_LATCHED | MODIFIER_CTRL_HELD)) {
        const std::uint32_t entry = ctrl_entry(set, key, modifiers);
        LogLine(0, KEY_LOG_MASK, "CtrlKeys[wKey]==%s", Key_trace_text(entry, r));
        return entry;
    }
    const bool caps_letter = (modifiers & MODIFIER_CAPS_LOCK) && is_letter(key);
    if (modifiers & (MODIFIER_SHIFT_LATCHED | MODIFIER_SHIFT_HELD)) {
        // When Shift is both held and latched, the held rule decides and MODIFIER_INVERT_SHIFT has
        // no effect.
        if (modifiers & MODIFIER_SHIFT_HELD) {
            if ((modifiers & MODIFIER_UNSHIFT_NEXT) || caps_letter) {
                LogLine(0, KEY_LOG_MASK, "UNSHIFT_CHAR_BIT  _translateKey[wKey]==%s", Key_trace_text(set._translateKey[key], r));
                return set._translateKey[key];
            }
        } else if ((modifiers & MODIFIER_INVERT_SHIFT) || caps_letter) {
            LogLine(0, KEY_LOG_MASK, "SHIFT_STICKY_BIT  _translateKey[wKey]==%s", Key_trace_text(set._translateKey[key], r));
            return set._translateKey[key];
        }
        LogLine(0, KEY_LOG_MASK, "ShiftKeys[wKey]==%s", Key_trace_text(set.ShiftKeys[key], r));
        return set.ShiftKeys[key];
    }
    // MODIFIER_INVERT_SHIFT shifts any key, Caps Lock only letters: for the 1 key, 0x0040 gives
    // 0x21 and 0x0008 gives 0x31.
    if ((modifiers & MODIFIER_INVERT_SHIFT) || caps_letter) {
        LogLine(0, KEY_LOG_MASK, "CAPS_LOCK_BIT  ShiftKeys[wKey]==%s", Key_trace_text(set.ShiftKeys[key], r));
        return set.ShiftKeys[key];
    }
    LogLine(0, KEY_LOG_MASK, "return  *pKeys==%s", Key_trace_text(set._translateKey[key], r));
    return set._translateKey[key];
}
