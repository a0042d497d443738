#pragma once
// The model of the key-map editor and tester: the editor's working and undo
// copies of the six key-table sets, the mapping of a captured key, the sticky
// probe, the function lists and the descriptions both dialogs show, and the
// tester's check of a queued key. The dialogs (terminal/ui) move values
// between their controls and this model; nothing here knows a window.
//
// User-interface thread only.

#include "platform/win_types.h"
#include "terminal/key_names.h"
#include "terminal/key_tables.h"

#include <cstdint>
#include <string>
#include <vector>

// Emulation list of the editor: set index of each item, in list order
// ("All", "5250", "3270", "VT", "HP", "WEB").
constexpr int KEYMAP_EMULATION_COUNT = 6;
extern const char16_t* const Keymap_emulation_names[KEYMAP_EMULATION_COUNT];
extern const int Keymap_emulation_sets[KEYMAP_EMULATION_COUNT];

// Tester list data: the first item of a group carries this bit.
constexpr std::uint32_t KEYMAP_GROUP_START = 0x80000000u;

extern DWORD Keymap_undo_sticky;
// Set index (0-5) that receives the next captured key; -1 when the editor
// does not wait for a key.
extern int Keymap_map_target;
struct KeymapStickyProbe {
    UINT key = 0;  // 16 Shift, 17 Ctrl, 18 Alt; 0 none
    int downs = 0;
    int ups = 0;
};
// The probe of a modifier key (private to keymap_editor.cpp): started for
// Shift, Ctrl or Alt (16-18), cleared, and fed each key while it runs.
void Keymap_start_sticky_probe(UINT key);
void Keymap_clear_sticky_probe();
bool Keymap_sticky_probing();
// Counts a press or release of the probed key (other keys change nothing).
void Keymap_note_probe_key(UINT key, bool key_up);
// The tester item from which the editor was opened (empty otherwise).
extern std::u16string Keymap_tester_item;

// Working and undo copies and masks from the live ones.
void Keymap_begin_edit();
bool KeymapChanged();
bool KeymapUndoAvailable();
// The working copies and mask put into force (after a successful save).
void Keymap_apply_edit();
// Working copies back to the undo copies.
void Keymap_undo();
bool Keymap_waiting();
void Keymap_stop_waiting();

// Stores `code` for the key in the table the modifier word picks (Alt, Ctrl,
// Shift or none) of the target set, and of all six when the target is the
// default set; the undo copies take the state before. Returns the
// "Key Detected: ..." line and the description of the code.
std::u16string Keymap_store_mapping(int target, UINT key, WORD modifiers, WORD code);
// Ends a sticky probe: the result text and the working mask's bit.
std::u16string Keymap_end_sticky_probe();

// One list item: its text and its item data.
struct KeymapListItem {
    std::u16string text;
    std::uint32_t data = 0;
};
// The editor's function list for the set index (0 All, 1 VT, 2 HP, 3 5250,
// 4 3270, 5 WEB), with or without "Show All Keys".
std::vector<KeymapListItem> Keymap_function_list(int set, bool show_all);
// The tester's list, "<End Of List>" last.
std::vector<KeymapListItem> Keymap_tester_list();
// Set index named by the first character of a tester item.
int Keymap_item_set(const std::u16string& item_text);
// Key-table type and HP flag that a tester step translates keys with.
void Keymap_item_test_type(const std::u16string& item_text, EmulationType* type, std::int32_t* hp);

// The editor's description of a code over the working sets.
void Describe_value_mappings(WORD code, std::u16string& text);
// The tester's description of an item over the live sets.
void Describe_test_mappings(const std::u16string& item_text, WORD code, std::u16string& text);

// What the tester window does with a checked key. Bound by the dialogs; the
// defaults say no tester is open.
struct KeymapTesterView {
    // The working defaults, built in terminal/keymap_editor.cpp.
    static KeymapTesterView Defaults();
    bool (*Open)();
    // A failed key: the text to add to the panel; the step goes on waiting.
    void (*Failed)(const std::u16string& text);
    // The expected key arrived: the step has ended.
    void (*Succeeded)();
};
KeymapTesterView& Keymap_tester_view();
// Kind of a Unicode character in Keymap_test_check (other kinds are the
// pending-input types; only keys, type 2, are checked).
constexpr int KEYMAP_TEST_UNICODE = 7;
// The tester's check of a key the key path queues; true when the tester took
// it.
bool Keymap_test_check(WORD key, int kind);
// The text a failed key adds (pure; `item_set` as Keymap_item_set).
std::u16string Keymap_test_failure_text(WORD key, int kind, WORD expected, int item_set);
// The code a Unicode character of a tester step stands for; 0 for none.
WORD Keymap_unicode_test_code(WORD character);

// Tests: every global back to its start value, the default view bound.
void Reset_keymap_editor();
