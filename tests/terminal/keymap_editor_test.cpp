// The key-map editor's and tester's model: where a captured key is stored,
// undo, the sticky probe, the function and test lists, the descriptions, and
// the tester's check of keys on the key path.
#include "core_test_support.h"

#include "platform/text.h"
#include "terminal/key_input.h"
#include "terminal/key_map_files.h"
#include "terminal/key_names.h"
#include "terminal/key_tables.h"
#include "terminal/keymap_editor.h"
#include "terminal/pending_input.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The editor, the live tables and the tester keep their state in globals, so each test starts from
// the default tables with a fresh edit open, and the defaults are put back afterwards.
class KeymapEditor : public core_test::CoreTest {
protected:
    void SetUp() override {
        core_test::CoreTest::SetUp();
        Set_default_key_tables();
        Reset_key_map_files();
        Reset_keymap_editor();
        // This comes last because the edit starts out equal to the live sets; those must already
        // hold the defaults.
        Keymap_begin_edit();
    }
    void TearDown() override {
        // A step left waiting would let the tester take keys that a later test means for the
        // session, so the expected code goes back to 0, which means no step.
        Keymap_test_expected = 0;
        Keymap_test_type = EMULATION_NONE;
        Keymap_test_hp = 0;
        Reset_keymap_editor();
        Reset_key_map_files();
        Set_default_key_tables();
        core_test::CoreTest::TearDown();
    }
};

std::string narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

constexpr UINT F5_KEY = 0x74;

TEST_F(KeymapEditor, CapturedKeyGoesToTheTableOfItsModifiersInTheTargetSets) {
    const struct {
        const char* name;
        int target;
        WORD modifiers;
        int table;  // 0 plain, 1 Shift, 2 Ctrl, 3 Alt
        const char* detected;
    } cases[] = {
        {"All, no modifier: all six sets", KEY_KIND_DEFAULT, 0, 0, "Key Detected:  F5 (Key 0x74)\r\n\r\n"},
        {"VT only", KEY_KIND_VT, 0, 0, "Key Detected:  F5 (Key 0x74)\r\n\r\n"},
        {"Alt latched by sticky keys", KEY_KIND_5250, MODIFIER_ALT_LATCHED, 3,
         "Key Detected:  Alt + F5 (Key 0x74)\r\n\r\n"},
        {"Ctrl held", KEY_KIND_3270, MODIFIER_CTRL_HELD, 2, "Key Detected:  Ctrl + F5 (Key 0x74)\r\n\r\n"},
        {"Alt wins over Shift", KEY_KIND_HP, MODIFIER_SHIFT_HELD | MODIFIER_ALT_HELD, 3,
         "Key Detected:  Alt + F5 (Key 0x74)\r\n\r\n"},
        {"Shift latched", KEY_KIND_WEB, MODIFIER_SHIFT_LATCHED, 1, "Key Detected:  Shift + F5 (Key 0x74)\r\n\r\n"},
    };
    // The set is taken by reference because the result points into it, and the callers index that
    // pointer after the lambda has returned.
    const auto table = [](KeyTableSet& set, int t) -> std::uint32_t* {
        switch (t) {
        case 1: return set.ShiftKeys;
        case 2: return set.CtrlKeys;
        case 3: return set.AltKeys;
        default: return set._translateKey;
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting the edit again drops the mapping of the case before, which would otherwise show
        // up below as a cell that differs from the live tables.
        Keymap_begin_edit();
        const std::string text = narrow(Keymap_store_mapping(c.target, F5_KEY, c.modifiers, 0x3B00));
        // rfind with position 0 can match only at the start, so this checks that the text begins
        // with the detected key; the mappings that follow it are left open.
        EXPECT_EQ(text.rfind(c.detected, 0), 0u) << text;
        for (int s = 0; s < 6; ++s) {
            // The kinds other than the default also serve as indexes into the arrays of sets, so a
            // single target matches exactly one s.
            const bool stored = c.target == KEY_KIND_DEFAULT || s == c.target;
            for (int t = 0; t < 4; ++t) {
                const std::uint32_t live = table(*Key_table_sets[s], t)[F5_KEY];
                const std::uint32_t edited = table(Keymap_edit_sets[s], t)[F5_KEY];
                // All 24 cells for F5 are checked, not just the one written. With Ctrl held and
                // the 3270 target, only the Ctrl table of that set may hold 0x3B00, and the other
                // 23 must still equal the live tables.
                EXPECT_EQ(edited, stored && t == c.table ? 0x3B00u : live) << "set " << s << " table " << t;
            }
        }
        EXPECT_TRUE(KeymapChanged());
        EXPECT_TRUE(KeymapUndoAvailable());
    }
}

TEST_F(KeymapEditor, UndoRestoresTheStateBeforeTheLastMappingOnly) {
    const std::uint32_t before = Keymap_edit_sets[KEY_KIND_VT]._translateKey[F5_KEY];
    Keymap_store_mapping(KEY_KIND_VT, F5_KEY, 0, 0x3B00);
    Keymap_store_mapping(KEY_KIND_VT, 0x75, 0, 0x3C00);
    // There is one level of undo, and the second mapping replaced what the first had saved. So key
    // 0x75 returns to its live value while F5 keeps 0x3B00.
    Keymap_undo();
    EXPECT_EQ(Keymap_edit_sets[KEY_KIND_VT]._translateKey[0x75], Key_tables_vt._translateKey[0x75]);
    EXPECT_EQ(Keymap_edit_sets[KEY_KIND_VT]._translateKey[F5_KEY], 0x3B00u);
    EXPECT_FALSE(KeymapUndoAvailable());
    // A second undo changes nothing more.
    Keymap_undo();
    EXPECT_EQ(Keymap_edit_sets[KEY_KIND_VT]._translateKey[F5_KEY], 0x3B00u);
    // If the default were already 0x3B00, the checks on F5 above would pass even with nothing
    // stored.
    EXPECT_NE(before, 0x3B00u);
    // The first mapping is still in the edit, so it counts as changed although nothing is left to
    // undo.
    EXPECT_TRUE(KeymapChanged());
}

TEST_F(KeymapEditor, AppliedEditBecomesTheLiveSetsAndMask) {
    Keymap_store_mapping(KEY_KIND_VT, F5_KEY, 0, 0x3B00);
    Keymap_edit_sticky = STICKY_CTRL;
    Keymap_apply_edit();
    EXPECT_EQ(Key_tables_vt._translateKey[F5_KEY], 0x3B00u);
    // Applying copies the edit to the live sets, but only VT was the target, so the 5250 set must
    // keep its own value.
    EXPECT_NE(Key_tables_5250._translateKey[F5_KEY], 0x3B00u);
    EXPECT_EQ(Sticky_key_mask, STICKY_CTRL);
    EXPECT_FALSE(KeymapChanged());
}

// Only a key that went down and never came up sets its bit in the mask. A normal press clears the
// bit, and so does no press at all, even when the bit was set before. Keys 16, 17 and 18 are
// Shift, Ctrl and Alt.
TEST_F(KeymapEditor, StickyProbeDecidesFromTheKeyUpAndDownCounts) {
    const struct {
        const char* name;
        UINT key;
        int downs, ups;
        DWORD mask_before, mask_after;
        const char* first_line;
    } cases[] = {
        {"Ctrl down without key-up: device sticky", 17, 1, 0, 0, STICKY_CTRL, "Device sticky key detected."},
        {"Shift down and up: normal", 16, 1, 1, STICKY_SHIFT, 0, "Normal key detected."},
        {"Alt never pressed", 18, 0, 0, STICKY_ALT, 0, "No modifier keypress detected."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keymap_edit_sticky = c.mask_before;
        Keymap_start_sticky_probe(c.key);
        for (int i = 0; i < c.downs; ++i) Keymap_note_probe_key(c.key, false);
        for (int i = 0; i < c.ups; ++i) Keymap_note_probe_key(c.key, true);
        const std::string text = narrow(Keymap_end_sticky_probe());
        EXPECT_EQ(text.rfind(c.first_line, 0), 0u) << text;
        EXPECT_EQ(Keymap_edit_sticky, c.mask_after);
        // The mask from before the probe is kept aside, as the probe overwrites the edited one in
        // place.
        EXPECT_EQ(Keymap_undo_sticky, c.mask_before);
        EXPECT_FALSE(Keymap_waiting());
        // The description of the probed modifier follows.
        EXPECT_NE(text.find(c.mask_after & STICKY_CTRL ? "Ctrl is a device sticky key.\r\n"
                                                       : "Ctrl is not a device sticky key.\r\n"),
                  std::string::npos);
    }
}

TEST_F(KeymapEditor, DescriptionNamesTheKeysOfEverySet) {
    std::u16string text;
    Describe_value_mappings(0xB221, text);  // no key gives "Current Config" by default
    EXPECT_EQ(narrow(text), "No Key Mappings\r\n");

    // 0x3B00 is the code F1 gives by default, so VT now has two keys for it. F1 is still reported
    // under "All", and F5 gets a line of its own for VT.
    Keymap_store_mapping(KEY_KIND_VT, F5_KEY, 0, 0x3B00);
    text.clear();
    Describe_value_mappings(0x3B00, text);
    const std::string all = narrow(text);
    EXPECT_EQ(all.rfind("All - F1 (Key 0x70)\r\n", 0), 0u) << all;
    EXPECT_NE(all.find("VT - F5 (Key 0x74)\r\n"), std::string::npos) << all;

    // The VT set now differs where the default set gives F5.
    text.clear();
    // 0x3F00 is F5's default code. The other sets still give it, so the key stays under "All" and
    // the set that departs from it is named in brackets with its new value.
    Describe_value_mappings(0x3F00, text);
    EXPECT_NE(narrow(text).find("All - F5 (Key 0x74)\r\n    (VT is Value 0x3B00)\r\n"), std::string::npos)
        << narrow(text);

    text.clear();
    // A modifier's code is described by the sticky state of all three modifiers instead of by a
    // list of keys. No sticky bit is set in a fresh edit, so each line says "not".
    Describe_value_mappings(0xFF11, text);
    EXPECT_EQ(narrow(text),
              "Ctrl is not a device sticky key.\r\nAlt is not a device sticky key.\r\n"
              "Shift is not a device sticky key.\r\n");
}

TEST_F(KeymapEditor, FunctionListLeavesOutCommonLabelsUnlessAllKeysAreShown) {
    // Text and code must both match, because one code can have two names: 0x4700 is Find in the VT
    // table and Home in the common one.
    const auto has = [](const std::vector<KeymapListItem>& items, const char16_t* text, std::uint32_t data) {
        return std::any_of(items.begin(), items.end(),
                           [&](const KeymapListItem& i) { return i.text == text && i.data == data; });
    };
    const std::vector<KeymapListItem> vt = Keymap_function_list(KEY_KIND_VT, false);
    const std::vector<KeymapListItem> vt_all = Keymap_function_list(KEY_KIND_VT, true);
    EXPECT_TRUE(has(vt, u"Find", 0x4700));
    EXPECT_FALSE(has(vt, u"F1", 0x3B00));
    EXPECT_TRUE(has(vt_all, u"F1", 0x3B00));
    // A common row whose code the VT table already has is not added again.
    EXPECT_FALSE(has(vt_all, u"Home", 0x4700));
    EXPECT_TRUE(has(vt_all, u"* Ctrl", 0xFF11));
    const std::vector<KeymapListItem> all = Keymap_function_list(KEY_KIND_DEFAULT, false);
    EXPECT_EQ(static_cast<int>(all.size()), Key_function_count(Key_functions_common));
    // With all keys shown, the default list is the common functions followed by the characters, 56
    // + 136 = 192 rows with the counts pinned in the key name tests.
    EXPECT_EQ(static_cast<int>(Keymap_function_list(KEY_KIND_DEFAULT, true).size()),
              Key_function_count(Key_functions_common) + Key_function_count(Key_characters_common));
}

TEST_F(KeymapEditor, TesterListGroupsItemsAndEndsTheList) {
    const std::vector<KeymapListItem> items = Keymap_tester_list();
    // This must be fatal, since back() and front() on an empty vector are undefined.
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().text, u"<End Of List>");
    EXPECT_EQ(items.back().data, 0u);
    EXPECT_EQ(narrow(items.front().text).rfind("All - ", 0), 0u);
    const auto find = [&](const char16_t* text) {
        return std::find_if(items.begin(), items.end(), [&](const KeymapListItem& i) { return i.text == text; });
    };
    ASSERT_NE(find(u"VT220 - Find"), items.end());
    // Only the low 16 bits of an item's data are compared with the key code.
    EXPECT_EQ(find(u"VT220 - Find")->data & 0xFFFF, 0x4700u);
    // Rows marked to stand alone (the modifier keys) are never tested.
    EXPECT_EQ(find(u"All - * Ctrl"), items.end());
    // Common rows are tested once, under "All".
    EXPECT_EQ(find(u"VT220 - Backspace"), items.end());
    EXPECT_NE(find(u"All - Backspace"), items.end());
    // The set is worked out from the prefix of the item's text alone, and a text without a known
    // prefix gives the default kind.
    EXPECT_EQ(Keymap_item_set(u"VT220 - Find"), KEY_KIND_VT);
    EXPECT_EQ(Keymap_item_set(u"5250 - Field Exit"), KEY_KIND_5250);
    EXPECT_EQ(Keymap_item_set(u"<End Of List>"), KEY_KIND_DEFAULT);
}

// The members are static so that the view's lambdas can reach them without captures, and so that
// they stay valid however long the view remains bound.
struct ViewRecord {
    static inline bool open = true;
    static inline std::vector<std::string> events;
};

void bind_recording_view() {
    // Static state outlives a test, and one test closes the view, so both members are reset before
    // the callbacks are bound.
    ViewRecord::open = true;
    ViewRecord::events.clear();
    Keymap_tester_view() = {[] { return ViewRecord::open; },
                            [](const std::u16string& text) { ViewRecord::events.push_back("failed " + narrow(text)); },
                            [] { ViewRecord::events.push_back("succeeded"); }};
}

TEST_F(KeymapEditor, TesterTakesEveryKeyOfAStepAndEndsItOnTheExpectedOne) {
    bind_recording_view();
    Keymap_item_test_type(u"VT220 - Find", &Keymap_test_type, &Keymap_test_hp);
    Keymap_test_expected = 0x4700;
    // While a test type is set, the current tables are those of the item under test. Key 0x24 is
    // Home, the key that gives Find in the VT set.
    EXPECT_EQ(Current_key_tables()._translateKey[0x24], Key_tables_vt._translateKey[0x24]);
    const struct {
        const char* name;
        WORD key;
        int kind;
        const char* event;
    } steps[] = {
        {"a key of the VT table", 0x4F00, 2,
         "failed Key detection failure!\r\nReceived Select (0x4F00) instead of 0x4700\r\n\r\n"},
        {"a code no table names", 0x1234, 2,
         "failed Key detection failure!\r\nReceived 0x1234 instead of 0x4700\r\n\r\n"},
        {"a Unicode character with no key code", 0x00E9, KEYMAP_TEST_UNICODE,
         "failed Key detection failure!\r\nReceived U0x00E9 instead of 0x4700\r\n"},
        {"the expected key", 0x4700, 2, "succeeded"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // True means that the tester took the key, not that it was the right one. A wrong key
        // leaves the step waiting, which is why the same 0x4700 is still expected in each later
        // row.
        EXPECT_TRUE(Keymap_test_check(s.key, s.kind));
        EXPECT_EQ(ViewRecord::events.back(), s.event);
    }
    EXPECT_EQ(Keymap_test_expected, 0);
    // No step waits: the key goes on.
    EXPECT_FALSE(Keymap_test_check(0x4700, 2));
}

TEST_F(KeymapEditor, KeysOfAWaitingStepNeverReachTheSession) {
    bind_recording_view();
    Keymap_test_type = EMULATION_VTHP;
    Keymap_test_expected = 0x4700;
    EXPECT_TRUE(PutKeyboardKey(0x4F00));
    // The character is turned into its key code before the check, so the failure text shows the
    // name and 0xCE36 rather than the "U0x" form used for a character without a code.
    EXPECT_TRUE(AddUnicodeKey(0x20AC));  // the euro sign stands for 0xCE36
    EXPECT_EQ(Pending_input_queue().head, nullptr);
    EXPECT_EQ(ViewRecord::events.back(),
              "failed Key detection failure!\r\nReceived Euro Sign (U+20AC) (0xCE36) instead of 0x4700\r\n\r\n");
    EXPECT_TRUE(PutKeyboardKey(0x4700));
    EXPECT_EQ(ViewRecord::events.back(), "succeeded");
    EXPECT_EQ(Pending_input_queue().head, nullptr);
    // With the tester closed a step's key is the session's.
    ViewRecord::open = false;
    // The success above cleared the expected code. It is set again so that the closed view alone,
    // and not the lack of a step, sends the key to the session's queue.
    Keymap_test_expected = 0x4700;
    EXPECT_TRUE(PutKeyboardKey(0x4700));
    EXPECT_NE(Pending_input_queue().head, nullptr);
}

TEST_F(KeymapEditor, TestDescriptionListsTheKeysOfTheItemsSet) {
    std::u16string text;
    // The closing item has its own text, and the code 0 passed with it is not looked up as a key.
    Describe_test_mappings(u"<End Of List>", 0, text);
    EXPECT_EQ(narrow(text), "Keymap Testing Complete\t\n");
    text.clear();
    Describe_test_mappings(u"VT220 - Find", 0x4700, text);
    EXPECT_NE(narrow(text).find("HOME (Key 0x24)\r\n"), std::string::npos) << narrow(text);
    text.clear();
    Describe_test_mappings(u"All - Current Config", 0xB221, text);
    EXPECT_EQ(narrow(text), "No Key Mappings\r\n");
}

}  // namespace
