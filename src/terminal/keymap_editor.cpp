// The key-map editor's and tester's model: working copies, mapping, sticky
// probe, lists and descriptions. The dialogs in terminal/ui call it; the key
// path calls Keymap_test_check for every key it queues.
#include "platform/text_kit.h"
#include "terminal/keymap_editor.h"

#include "platform/seam_table.h"
#include "platform/text.h"
#include "session/emulation_types.h"
#include "terminal/key_map_files.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// Runs parallel to Keymap_emulation_sets: the same position in both arrays must mean the same
// emulation.
const char16_t* const Keymap_emulation_names[KEYMAP_EMULATION_COUNT] = {u"All", u"5250", u"3270",
                                                                        u"VT",  u"HP",   u"WEB"};
// Translates a list position into a set index, since the two orders differ: position 1 is "5250",
// but its set index is 3.
const int Keymap_emulation_sets[KEYMAP_EMULATION_COUNT] = {KEY_KIND_DEFAULT, KEY_KIND_5250, KEY_KIND_3270,
                                                           KEY_KIND_VT,      KEY_KIND_HP,   KEY_KIND_WEB};

DWORD Keymap_undo_sticky = 0;
int Keymap_map_target = -1;
std::u16string Keymap_tester_item;

namespace {

// Indexed like Key_table_sets and Keymap_edit_sets. Holds one earlier state only, so undo goes
// back a single step.
KeyTableSet keymap_undo_sets[6];
KeymapStickyProbe sticky_probe;

// The four tables in the order the descriptions walk them, with the prefix
// each puts before a key's name.
using Table = std::uint32_t (KeyTableSet::*)[KEY_TABLE_SIZE];
// Member pointers let one loop visit the same table in any set. kWalkPrefixes is read with the
// same index, so the two arrays must keep the same order.
constexpr Table kWalkTables[4] = {&KeyTableSet::_translateKey, &KeyTableSet::AltKeys, &KeyTableSet::CtrlKeys,
                                  &KeyTableSet::ShiftKeys};
constexpr const char* kWalkPrefixes[4] = {"", "Alt + ", "Ctrl + ", "Shift + "};

// The other sets in the order the descriptions name them.
struct NamedSet {
    int index;
    const char* name;
};
// Leaves out the default set, because the descriptions compare these five against it.
constexpr NamedSet kNamedSets[5] = {
    {KEY_KIND_5250, "5250"}, {KEY_KIND_3270, "3270"}, {KEY_KIND_VT, "VT"}, {KEY_KIND_HP, "HP"}, {KEY_KIND_WEB, "WEB"}};

std::u16string u16(const std::string& text) { return Utf8ToUtf16(text); }

// The pattern must contain exactly one %s. Results longer than 255 bytes are cut to fit the
// buffer.
std::string format(const char* pattern, const std::string& a) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, a.c_str());
    return text;
}

std::string narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

// When several modifiers are set, Alt wins over Ctrl and Ctrl over Shift; latched and held count
// the same. Keymap_store_mapping chooses its "Key Detected" text in this order too, so change both
// together.
std::uint32_t* table_of(KeyTableSet& set, WORD modifiers) {
    if (modifiers & (MODIFIER_ALT_LATCHED | MODIFIER_ALT_HELD)) return set.AltKeys;
    if (modifiers & (MODIFIER_CTRL_LATCHED | MODIFIER_CTRL_HELD)) return set.CtrlKeys;
    if (modifiers & (MODIFIER_SHIFT_LATCHED | MODIFIER_SHIFT_HELD)) return set.ShiftKeys;
    return set._translateKey;
}

// Compares labels without regard to case. A null table counts as empty, and a row with an empty
// label ends the table.
bool label_in(const KeyFunctionName* table, const char* label) {
    for (const KeyFunctionName* r = table; r && r->label[0] != 0; ++r)
        if (Equal_no_case(r->label, label)) return true;
    return false;
}

bool code_in(const KeyFunctionName* table, WORD code) {
    for (const KeyFunctionName* r = table; r && r->label[0] != 0; ++r)
        if (r->code == code) return true;
    return false;
}

// The VT set is represented by the VT220 table; the VT100 table is used only by the tester's list
// and failure text.
const KeyFunctionName* emulation_table(int set) {
    switch (set) {
    case KEY_KIND_5250: return Key_functions_5250;
    case KEY_KIND_3270: return Key_functions_3270;
    case KEY_KIND_VT: return Key_functions_vt220;
    case KEY_KIND_HP: return Key_functions_hp;
    case KEY_KIND_WEB: return Key_functions_web;
    default: return Key_functions_common;
    }
}

// Appends rows in table order. A null keep accepts every row, and skip_codes_of drops rows whose
// code already occurs in that other table, whatever their label.
void add_rows(std::vector<KeymapListItem>& out, const KeyFunctionName* table, bool (*keep)(const KeyFunctionName&),
              const KeyFunctionName* skip_codes_of = nullptr) {
    for (const KeyFunctionName* r = table; r->label[0] != 0; ++r) {
        if (keep && !keep(*r)) continue;
        if (skip_codes_of && code_in(skip_codes_of, r->code)) continue;
        out.push_back({u16(r->label), r->code});
    }
}

// The prefix is more than decoration: Keymap_item_set and Keymap_item_test_type later recognise
// the item's emulation by its first character.
void add_test_rows(std::vector<KeymapListItem>& out, const char* prefix, const KeyFunctionName* table,
                   bool (*keep)(const KeyFunctionName&)) {
    for (const KeyFunctionName* r = table; r->label[0] != 0; ++r) {
        // Rows of group -1 are kept out of the tester.
        if (r->group == -1) continue;
        if (keep && !keep(*r)) continue;
        // Bit 31 marks the first row of a group above the 16-bit code: code 0x1234 with group 1
        // becomes 0x80001234. A reader must mask the bit off to get the code back.
        out.push_back({u16(std::string(prefix) + " - " + r->label),
                       r->code | (r->group == 1 ? KEYMAP_GROUP_START : 0u)});
    }
}

// The HP flag has to go along with the type, because HP and VT items share EMULATION_VTHP.
int set_of_test_type() { return Key_table_kind(Keymap_test_type, Keymap_test_hp != 0); }

const char* row_label(const KeyFunctionName* table, WORD code) {
    for (const KeyFunctionName* r = table; r && r->label[0] != 0; ++r)
        if (r->code == code) return r->label;
    return nullptr;
}

bool default_open() { return false; }
void default_failed(const std::u16string&) {}
void default_succeeded() {}

}  // namespace

KeymapTesterView KeymapTesterView::Defaults() { return KeymapTesterView{default_open, default_failed, default_succeeded}; }

// Must run before editing: working and undo copies both start equal to the live sets, so
// KeymapChanged and KeymapUndoAvailable are both false afterwards. A wait left over from earlier
// is dropped too.
void Keymap_begin_edit() {
    for (int i = 0; i < 6; ++i) {
        Keymap_edit_sets[i].CopyFrom(*Key_table_sets[i]);
        keymap_undo_sets[i].CopyFrom(*Key_table_sets[i]);
    }
    Keymap_edit_sticky = Sticky_key_mask;
    Keymap_undo_sticky = Sticky_key_mask;
    Keymap_map_target = -1;
    sticky_probe = {};
}

// Compares the working state with the live one, while KeymapUndoAvailable compares it with the
// state before the last edit. After Keymap_apply_edit this is false, yet undo can still be
// available.
bool KeymapChanged() {
    if (Keymap_edit_sticky != Sticky_key_mask) return true;
    for (int i = 0; i < 6; ++i)
        if (!Keymap_edit_sets[i].Equals(*Key_table_sets[i])) return true;
    return false;
}

bool KeymapUndoAvailable() {
    if (Keymap_edit_sticky != Keymap_undo_sticky) return true;
    for (int i = 0; i < 6; ++i)
        if (!Keymap_edit_sets[i].Equals(keymap_undo_sets[i])) return true;
    return false;
}

// The undo copies are left alone, so the last edit can still be taken back in the working copies
// after applying.
void Keymap_apply_edit() {
    Sticky_key_mask = Keymap_edit_sticky;
    for (int i = 0; i < 6; ++i) Key_table_sets[i]->CopyFrom(Keymap_edit_sets[i]);
}

// Copies in one direction only. The undone edit is not kept, so there is no redo.
void Keymap_undo() {
    for (int i = 0; i < 6; ++i) Keymap_edit_sets[i].CopyFrom(keymap_undo_sets[i]);
    Keymap_edit_sticky = Keymap_undo_sticky;
}

// Two kinds of wait exist: for a key to map, and for the presses and releases of a probed
// modifier.
bool Keymap_waiting() { return Keymap_map_target >= 0 || sticky_probe.key != 0; }

// Replaces any running probe and starts both counts at zero. A key of 0 would mean that no probe
// is running.
void Keymap_start_sticky_probe(UINT key) { sticky_probe = {key, 0, 0}; }

void Keymap_clear_sticky_probe() { sticky_probe = {}; }

bool Keymap_sticky_probing() { return sticky_probe.key != 0; }

void Keymap_note_probe_key(UINT key, bool key_up) {
    if (sticky_probe.key == 0 || key != sticky_probe.key) return;
    if (key_up) ++sticky_probe.ups;
    else ++sticky_probe.downs;
}

void Keymap_stop_waiting() {
    Keymap_map_target = -1;
    sticky_probe = {};
}

namespace {
// Has to be called before the working copies or mask change; called afterwards it would store the
// new state and leave nothing to undo.
void save_undo() {
    for (int i = 0; i < 6; ++i) keymap_undo_sets[i].CopyFrom(Keymap_edit_sets[i]);
    Keymap_undo_sticky = Keymap_edit_sticky;
}
}  // namespace

std::u16string Keymap_store_mapping(int target, UINT key, WORD modifiers, WORD code) {
    // An out-of-range target or key returns empty text before save_undo, so the earlier undo state
    // survives.
    if (target < 0 || target >= 6 || key >= KEY_TABLE_SIZE) return u"";
    save_undo();
    if (target == KEY_KIND_DEFAULT) {
        // Mapping in the default set writes the code to all six sets, so an emulation's own
        // mapping for this key and modifier is overwritten.
        for (KeyTableSet& set : Keymap_edit_sets) table_of(set, modifiers)[key] = code;
    } else {
        table_of(Keymap_edit_sets[target], modifiers)[key] = code;
    }
    const char* pattern = "Key Detected:  %s\r\n\r\n";
    if (modifiers & (MODIFIER_ALT_LATCHED | MODIFIER_ALT_HELD)) pattern = "Key Detected:  Alt + %s\r\n\r\n";
    else if (modifiers & (MODIFIER_CTRL_LATCHED | MODIFIER_CTRL_HELD)) pattern = "Key Detected:  Ctrl + %s\r\n\r\n";
    else if (modifiers & (MODIFIER_SHIFT_LATCHED | MODIFIER_SHIFT_HELD)) pattern = "Key Detected:  Shift + %s\r\n\r\n";
    std::u16string text = u16(format(pattern, narrow(Key_display_name(key))));
    // Runs after the store, so the new mapping already appears in the description.
    Describe_value_mappings(code, text);
    return text;
}

std::u16string Keymap_end_sticky_probe() {
    save_undo();
    const UINT key = sticky_probe.key;
    // Windows virtual key to sticky mask bit: Ctrl (17) is 2, Alt (18) is 1, Shift (16) is 4. Any
    // other key gives 0, which leaves the mask unchanged below.
    const DWORD bit = key == 17 ? 2u : key == 18 ? 1u : key == 16 ? 4u : 0u;
    std::u16string text;
    // A sticky key reports a press without its release. One press and no release gives 0 < 1 and
    // sets the bit; two presses and two releases mean a normal key. With no press at all the bit
    // is cleared as well.
    if (sticky_probe.ups < sticky_probe.downs) {
        text = u"Device sticky key detected.\r\n\r\n";
        Keymap_edit_sticky |= bit;
    } else {
        text = sticky_probe.downs == 0 ? u"No modifier keypress detected.\r\nNormal key assumed.\r\n\r\n"
                                              : u"Normal key detected.\r\n\r\n";
        Keymap_edit_sticky &= ~bit;
    }
    // Keys 16 to 18 give 0xFF10 to 0xFF12, the codes for which Describe_value_mappings reports the
    // sticky mask instead of searching the tables. The mask is already updated here.
    Describe_value_mappings(static_cast<WORD>(0xFF00 + key), text);
    // Comes last because the key and both counts are read above, and this clears them.
    Keymap_stop_waiting();
    return text;
}

std::vector<KeymapListItem> Keymap_function_list(int set, bool show_all) {
    std::vector<KeymapListItem> out;
    // An index outside the six sets gets the same list as the default set.
    if (set == KEY_KIND_DEFAULT || set < 0 || set >= 6) {
        add_rows(out, Key_functions_common, nullptr);
        if (show_all) add_rows(out, Key_characters_common, nullptr);
        return out;
    }
    const KeyFunctionName* own = emulation_table(set);
    for (const KeyFunctionName* r = own; r->label[0] != 0; ++r) {
        // The short list hides functions that the common table also has, matched by label and not
        // by code.
        if (!show_all && label_in(Key_functions_common, r->label)) continue;
        out.push_back({u16(r->label), r->code});
    }
    if (show_all) {
        // The emulation's own rows are already listed, so common rows with the same code are
        // skipped and the emulation's label is the one shown.
        add_rows(out, Key_functions_common, nullptr, own);
        add_rows(out, Key_characters_common, nullptr, own);
    }
    return out;
}

std::vector<KeymapListItem> Keymap_tester_list() {
    std::vector<KeymapListItem> out;
    add_test_rows(out, "All", Key_functions_common, nullptr);
    add_test_rows(out, "All", Key_characters_common, nullptr);
    const auto not_common = [](const KeyFunctionName& r) { return !Is_common_key_function(r); };
    // VT100, HP and WEB rows are also checked against the VT220 functions, so a function they
    // share with VT220 is not offered again under their prefixes.
    const auto neither = [](const KeyFunctionName& r) { return !Is_common_key_function(r) && !Is_vt220_key_function(r); };
    add_test_rows(out, "5250", Key_functions_5250, not_common);
    add_test_rows(out, "3270", Key_functions_3270, not_common);
    add_test_rows(out, "VT100", Key_functions_vt100, neither);
    add_test_rows(out, "VT220", Key_functions_vt220, not_common);
    add_test_rows(out, "HP", Key_functions_hp, neither);
    add_test_rows(out, "WEB", Key_functions_web, neither);
    // Its code 0 makes Describe_test_mappings report that testing is complete.
    out.push_back({u"<End Of List>", 0});
    return out;
}

// Relies on the prefixes from Keymap_tester_list: "VT100" and "VT220" both start with V and share
// one set. "All", the end marker and an empty text fall to the default set.
int Keymap_item_set(const std::u16string& item_text) {
    const char16_t first = item_text.empty() ? 0 : item_text[0];
    switch (first) {
    case u'3': return KEY_KIND_3270;
    case u'5': return KEY_KIND_5250;
    case u'H': return KEY_KIND_HP;
    case u'V': return KEY_KIND_VT;
    case u'W': return KEY_KIND_WEB;
    default: return KEY_KIND_DEFAULT;
    }
}

// Must recognise the same first letters as Keymap_item_set. H and V give the same type and differ
// only in the HP flag.
void Keymap_item_test_type(const std::u16string& item_text, EmulationType* type, std::int32_t* hp) {
    const char16_t first = item_text.empty() ? 0 : item_text[0];
    *hp = 0;
    switch (first) {
    case u'3': *type = EMULATION_3270; break;
    case u'5': *type = EMULATION_5250; break;
    case u'H': *type = EMULATION_VTHP; *hp = 1; break;
    case u'V': *type = EMULATION_VTHP; break;
    case u'W': *type = EMULATION_WEB; break;
    default: *type = EMULATION_NONE; break;
    }
}

void Describe_value_mappings(WORD code, std::u16string& text) {
    if (code == 0xFF10 || code == 0xFF11 || code == 0xFF12) {
        text += (Keymap_edit_sticky & 2) ? u"Ctrl is a device sticky key.\r\n" : u"Ctrl is not a device sticky key.\r\n";
        text += (Keymap_edit_sticky & 1) ? u"Alt is a device sticky key.\r\n" : u"Alt is not a device sticky key.\r\n";
        text += (Keymap_edit_sticky & 4) ? u"Shift is a device sticky key.\r\n"
                                         : u"Shift is not a device sticky key.\r\n";
        return;
    }
    // The caller may have put text in already, so the length at this point, not emptiness, shows
    // whether a mapping was found.
    const std::size_t start = text.size();
    const KeyTableSet& all = Keymap_edit_sets[KEY_KIND_DEFAULT];
    // First pass: keys that have the code in the default set, each followed by the emulations that
    // differ. If F1 has the code in the default set but another value in 5250, an "All - F1" line
    // is followed by a "(5250 is ...)" line.
    for (int k = 0; k < KEY_TABLE_SIZE; ++k) {
        for (int t = 0; t < 4; ++t) {
            const std::uint32_t entry = (all.*kWalkTables[t])[k];
            if (entry != code) continue;
            text += u16(format((std::string("All - ") + kWalkPrefixes[t] + "%s\r\n").c_str(),
                               narrow(Key_display_name(static_cast<UINT>(k)))));
            for (const NamedSet& s : kNamedSets) {
                const std::uint32_t other = (Keymap_edit_sets[s.index].*kWalkTables[t])[k];
                if (other == entry) continue;
                text += u16(format((std::string("    (") + s.name + " is %s)\r\n").c_str(),
                                   narrow(Key_value_display(other))));
            }
        }
    }
    // Second pass: keys that have the code only in an emulation's own set. Positions where the
    // default set has it are skipped, since the first pass covered them.
    for (int k = 0; k < KEY_TABLE_SIZE; ++k) {
        for (int t = 0; t < 4; ++t) {
            if ((all.*kWalkTables[t])[k] == code) continue;
            for (const NamedSet& s : kNamedSets) {
                if ((Keymap_edit_sets[s.index].*kWalkTables[t])[k] != code) continue;
                text += u16(format((std::string(s.name) + " - " + kWalkPrefixes[t] + "%s\r\n").c_str(),
                                   narrow(Key_display_name(static_cast<UINT>(k)))));
            }
        }
    }
    if (text.size() == start) text += u"No Key Mappings\r\n";
}

// Searches the live sets, unlike Describe_value_mappings, so edits not yet applied do not show.
// Differences between emulations are listed only for items of the default set.
void Describe_test_mappings(const std::u16string& item_text, WORD code, std::u16string& text) {
    if (code == 0) {
        text += u"Keymap Testing Complete\t\n";
        return;
    }
    const int index = Keymap_item_set(item_text);
    const KeyTableSet& set = *Key_table_sets[index];
    const std::size_t start = text.size();
    for (int k = 0; k < KEY_TABLE_SIZE; ++k) {
        for (int t = 0; t < 4; ++t) {
            const std::uint32_t entry = (set.*kWalkTables[t])[k];
            if (entry != code) continue;
            text += u16(format((std::string(kWalkPrefixes[t]) + "%s\r\n").c_str(),
                               narrow(Key_display_name(static_cast<UINT>(k)))));
            if (index != KEY_KIND_DEFAULT) continue;
            for (const NamedSet& s : kNamedSets) {
                const std::uint32_t other = (Key_table_sets[s.index]->*kWalkTables[t])[k];
                if (other == entry) continue;
                text += u16(format((std::string("    (") + s.name + " is %s)\r\n").c_str(),
                                   narrow(Key_value_display(other))));
            }
        }
    }
    if (text.size() == start) text += u"No Key Mappings\r\n";
}

KeymapTesterView& Keymap_tester_view() { return Seam_table<KeymapTesterView>(); }

// Maps a Unicode character to the key code the tester expects for it; the euro sign 0x20AC gives
// 0xCE36. 0 means the character has no such code, and Keymap_test_check counts that as a failure.
WORD Keymap_unicode_test_code(WORD character) {
    switch (character) {
    case 0x00A2: return 0xCE39;
    case 0x00A3: return 0xCE3A;
    case 0x00A4: return 0xCE3B;
    case 0x00A5: return 0xCE3C;
    case 0x00AC: return 0xCE37;
    case 0x20AC: return 0xCE36;
    case 0x2502: return 0xCE38;
    default: return 0;
    }
}

std::u16string Keymap_test_failure_text(WORD key, int kind, WORD expected, int item_set) {
    char text[256];
    // A character without a test code cannot be looked up in the function tables, so its raw value
    // is shown.
    if (kind == 7 && Keymap_unicode_test_code(key) == 0) {
        std::snprintf(text, sizeof text, "Key detection failure!\r\nReceived U0x%04X instead of 0x%04X\r\n", key,
                      expected);
        return u16(text);
    }
    const WORD code = kind == 7 ? Keymap_unicode_test_code(key) : key;
    const char* label = nullptr;
    switch (item_set) {
    case KEY_KIND_5250: label = row_label(Key_functions_5250, code); break;
    case KEY_KIND_3270: label = row_label(Key_functions_3270, code); break;
    case KEY_KIND_HP: label = row_label(Key_functions_hp, code); break;
    case KEY_KIND_VT:
        // A VT item may come from either VT table, so VT100 is tried when VT220 has no row for the
        // code.
        label = row_label(Key_functions_vt220, code);
        if (!label) label = row_label(Key_functions_vt100, code);
        break;
    case KEY_KIND_WEB: label = row_label(Key_functions_web, code); break;
    default: break;
    }
    // The emulation's own label takes precedence; common functions and then common characters are
    // the fallback. With no label anywhere, only the number is shown.
    if (!label) label = row_label(Key_functions_common, code);
    if (!label) label = row_label(Key_characters_common, code);
    char name[128];
    if (label) std::snprintf(name, sizeof name, "%s (0x%04X)", label, code);
    else std::snprintf(name, sizeof name, "0x%04X", code);
    std::snprintf(text, sizeof text, "Key detection failure!\r\nReceived %s instead of 0x%04X\r\n\r\n", name, expected);
    return u16(text);
}

bool Keymap_test_check(WORD key, int kind) {
    // An expected code of 0 means no step is waiting. Returning false tells the key path that the
    // tester did not take the key.
    if (Keymap_test_expected == 0 || !Keymap_tester_view().Open() || (kind != 2 && kind != 7)) return false;
    const WORD code = kind == 7 ? Keymap_unicode_test_code(key) : key;
    // A wrong key is still taken, but the expected code stays set, so the same step goes on
    // waiting.
    if (code == 0 || code != Keymap_test_expected) {
        Keymap_tester_view().Failed(Keymap_test_failure_text(key, kind, Keymap_test_expected, set_of_test_type()));
        return true;
    }
    // Cleared before the callback, so a new expected code set inside Succeeded would not be wiped
    // out afterwards.
    Keymap_test_expected = 0;
    Keymap_tester_view().Succeeded();
    return true;
}

void Reset_keymap_editor() {
    for (KeyTableSet& set : keymap_undo_sets) set = KeyTableSet{};
    Keymap_undo_sticky = 0;
    Keymap_map_target = -1;
    sticky_probe = {};
    Keymap_tester_item.clear();
    // With the defaults bound Open returns false, so Keymap_test_check takes no keys until a
    // dialog binds its own view.
    Keymap_tester_view() = KeymapTesterView::Defaults();
}
