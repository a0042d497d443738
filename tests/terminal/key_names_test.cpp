// Key and key-function names. The function identifiers are stored in
// scripts, so every table's rows and identifiers are pinned here, written
// out from the published numbering rather than from the code.
#include "terminal/key_names.h"

#include "terminal/key_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Function numbers, with {-first, last} pairs standing for runs.
std::vector<int> numbers(std::initializer_list<int> items) {
    std::vector<int> out;
    const std::vector<int> list(items);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A negative item opens a run and must be followed by the run's end, since list[i + 1] is
        // read without a check. For example -62, 85 gives 62 to 85, which is 24 numbers. A zero is
        // not negative and is kept as it stands.
        if (list[i] < 0) {
            for (int n = -list[i]; n <= list[i + 1]; ++n) out.push_back(n);
            // The inner loop has already added the run's end; without this step it would be added
            // a second time.
            ++i;
        } else {
            out.push_back(list[i]);
        }
    }
    return out;
}

// The result has one number per row, in row order: 0x1007A becomes 122, and a row without an
// identifier stays 0 so that the positions still match the expected list.
std::vector<int> numbers_of(const KeyFunctionName* table) {
    std::vector<int> out;
    for (int i = 0; i < Key_function_count(table); ++i) {
        const std::uint32_t id = table[i].identifier;
        // 0x10000 itself is refused, because the subtraction below would turn it into 0 and it
        // would pass for a row without an identifier. The check is not fatal, so the rest of the
        // table is still read and a bad row is reported by its label.
        EXPECT_TRUE(id == 0 || (id > 0x10000 && id <= 0x10080)) << table[i].label;
        out.push_back(id == 0 ? 0 : static_cast<int>(id - 0x10000));
    }
    return out;
}

// The lists are compared in order, so moving a numbered row fails the test just as renumbering it
// does. The first list gives 31 numbers, then 62 to 85 (24 more), then a 0, which makes the 56
// rows stated beside it.
TEST(KeyNames, EveryTableRowCountAndIdentifier) {
    const struct {
        const char* name;
        const KeyFunctionName* table;
        int rows;
        std::vector<int> ids;
    } cases[] = {
        {"common", Key_functions_common, 56,
         numbers({0, 0, 0, 1, 2, 3, 4, 10, 7, 122, 123, 5, 6, 8, 9, 124, 12, 13, 19, 24, 26, 54, 55, 56, 57, 58, 0, 0,
                  0, 0, 0, -62, 85, 0})},
        {"vt220", Key_functions_vt220, 80,
         numbers({1, 2, 3, 4, 10, 7, 8, 9, 122, 123, 124, 12, 13, 19, 24, 26, 30, 31, 37, 39, 40, 41, 43, 50, 51, 54,
                  55, 56, 57, 58, -62, 81, -86, 111, 112, 113, 114, 115})},
        {"vt100", Key_functions_vt100, 57,
         numbers({1, 2, 3, 4, 10, 7, 8, 9, 122, 123, 124, 12, 13, 19, 24, 26, 31, 39, 54, 55, 56, 57, 58, -62, 65,
                  -86, 111, 112, 113, 114, 115})},
        {"hp", Key_functions_hp, 72,
         numbers({1, 2, 3, 4, 10, 7, 8, 9, 122, 123, 124, 12, 13, 20, 22, 24, 26, 31, 35, 38, 40, 41, 51, 54, 16, 18,
                  21, 36, 48, 49, 55, 56, 57, 58, -62, 69, -86, 111, 112, 113, 114, 115})},
        {"web", Key_functions_web, 59,
         numbers({1, 3, 4, 2, 7, 8, 9, 122, 123, 124, 116, 117, 118, 119, 120, 12, 13, 19, 24, 26, 54, 55, 56, 57, 58,
                  -62, 85, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"5250", Key_functions_5250, 64,
         numbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 122, 123, 124, 11, 12, 13, 15, 19, 23, 24, 25, 27, 29, 121, 32, 33, 34,
                  42, 44, 46, 47, 53, 54, 55, 56, 57, 58, 127, 128, 125, 126, -62, 85})},
        {"3270", Key_functions_3270, 62,
         numbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 122, 123, 124, 11, 12, 13, 15, 17, 19, 23, 24, 25, 28, 33, 34, 44, 53,
                  54, 55, 56, 57, 58, 127, 128, 125, 126, 59, 60, 61, -62, 85})},
        {"characters", Key_characters_common, 136, std::vector<int>(136, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Key_function_count(c.table), c.rows);
        EXPECT_EQ(numbers_of(c.table), c.ids);
    }
}

// Gives the first row whose label matches exactly, case included, or null when there is none. The
// pointer leads into the table itself.
const KeyFunctionName* row_labelled(const KeyFunctionName* table, const char* label) {
    for (int i = 0; i < Key_function_count(table); ++i) {
        if (std::strcmp(table[i].label, label) == 0) return &table[i];
    }
    return nullptr;
}

TEST(KeyNames, RowsSpotChecked) {
    const struct {
        const KeyFunctionName* table;
        const char* label;
        WORD code;
        int group;
    } cases[] = {
        {Key_functions_common, "* Ctrl", 0xFF11, -1},      {Key_functions_common, "Program Information", 0x1900, 1},
        {Key_functions_common, "Diagnostics", 0x2000, 0},  {Key_functions_common, "F11", 0x5400, 0},
        {Key_functions_common, "F24", 0x6100, 0},          {Key_functions_common, "Ignore", 0x0000, -1},
        {Key_functions_vt220, "Ctrl-A", 0x0001, 1},        {Key_functions_vt220, "Ctrl-Z", 0x001A, 0},
        {Key_functions_vt220, "Ctrl-^", 0x001E, -1},       {Key_functions_vt220, "F20", 0x5D00, 0},
        {Key_functions_hp, "Scroll Up", 0x5B00, 0},        {Key_functions_web, "Ctrl-9", 0xCC39, 0},
        {Key_functions_3270, "PA3", 0xCE33, 0},            {Key_functions_5250, "Enter/Send", 0x000A, 1},
        {Key_characters_common, "Lower-Case Z", 0x7A, 0}, {Key_characters_common, ") - Right Parenthesis", 0x29, 0},
        {Key_characters_common, "~ - Tilde", 0x7E, 1},     {Key_characters_common, "Digit 9", 0x39, 0},
        {Key_characters_common, "Wave Volume Down", 0xB233, -1},
        {Key_characters_common, "Wave Volume Up", 0xB232, -1},
        {Key_characters_common, "Scanner Clipboard Paste", 0xB291, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const KeyFunctionName* row = row_labelled(c.table, c.label);
        // This has to be fatal, as the lines below read through the pointer. It also ends the
        // whole test, so cases after a missing label are not run.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->code, c.code);
        EXPECT_EQ(row->group, c.group);
    }
}

TEST(KeyNames, TablesByTerminalType) {
    for (int type = 0; type < 27; ++type) {
        SCOPED_TRACE(type);
        // Types 0 to 9 take the 5250 table, 10 to 17 the 3270 one, and 18, 21 and 26 have a table
        // each. What is left, 19, 20 and 22 to 25, falls through to VT220.
        const KeyFunctionName* expected = type <= 9    ? Key_functions_5250
                                          : type <= 17 ? Key_functions_3270
                                          : type == 18 ? Key_functions_hp
                                          : type == 21 ? Key_functions_vt100
                                          : type == 26 ? Key_functions_web
                                                       : Key_functions_vt220;
        EXPECT_EQ(Key_functions_by_terminal_type[type], expected);
    }
}

TEST(KeyNames, VirtualKeyNames) {
    int named = 0;
    // A key without a name must hold an empty string, not a null pointer, because the first
    // character of each entry is read here.
    for (const char* name : Virtual_key_names) named += name[0] != 0;
    EXPECT_EQ(named, 192);
    const int unnamed[] = {0x00, 0x07, 0x0A, 0x0B, 0x0E, 0x0F, 0x16, 0x1A, 0x3A, 0x40, 0x5E, 0x88, 0x8F,
                           0x97, 0x9F, 0xB8, 0xB9, 0xC1, 0xDA, 0xE0, 0xE8, 0xFF};
    for (int key : unnamed) EXPECT_STREQ(Virtual_key_names[key], "") << key;
    const struct {
        int key;
        const char* name;
    } cases[] = {{0x15, "KANA"},        {0x19, "HANJA"},      {0x1F, "MODE_CHANGE"}, {0x21, "PAGE_UP"},
                 {0x22, "PAGE_DOWN"},   {0x60, "NUMPAD_0"},   {0x92, "FJ_JISHO"},    {0x96, "FJ_ROYA"},
                 {0xBA, "SEMICOLON"},   {0xBB, "EQUAL"},      {0xBD, "HYPHEN"},      {0xC0, "BACKQUOTE"},
                 {0xDF, "OFF"},         {0xE2, "EXTEND_BSLASH"}, {0x91, "SCROLL"},   {0x41, "A"},
                 {0x39, "9"},           {0x87, "F24"},        {0xFE, "OEM_CLEAR"}};
    for (const auto& c : cases) EXPECT_STREQ(Virtual_key_names[c.key], c.name) << c.key;
}

// Keys are shown with two hex digits and values with four. A key without a name, such as 0x07,
// shows its number alone. The Unicode flag changes the prefix and stays out of the digits, so 0xE9
// is shown as 0x00E9.
TEST(KeyNames, DisplayTexts) {
    EXPECT_EQ(Key_display_name(0x41), u"A (Key 0x41)");
    EXPECT_EQ(Key_display_name(0x07), u"Key 0x07");
    EXPECT_EQ(Key_value_display(0x1234), u"Value 0x1234");
    EXPECT_EQ(Key_value_display(KEY_ENTRY_UNICODE | 0xE9), u"Unicode Value 0x00E9");
}

// The kind decides which name a code gets: 0x4700 is Find for VT, Delete Line for HP and Home by
// default. In the VT cases a high byte of 0xCA, 0xCB or 0xCC means Alt, Shift or Ctrl plus the
// virtual key in the low byte, so 0xCA70 is Alt + F1. 0xCD gives the key's name alone, and as key
// 0x07 has none, 0xCD07 falls back to the plain value text.
TEST(KeyNames, FindKeyValueName) {
    const struct {
        std::uint32_t code;
        int kind;
        const char* expected;
    } cases[] = {
        {0x000D, KEY_KIND_5250, "Field Exit"},
        {0x000D, KEY_KIND_3270, "Enter/Send"},
        {0x000D, KEY_KIND_VT, "Enter"},
        {0x4700, KEY_KIND_VT, "Find"},
        {0x4700, KEY_KIND_HP, "Delete Line"},
        {0x4700, KEY_KIND_DEFAULT, "Home"},
        {0x0061, KEY_KIND_VT, "Lower-Case A"},
        {0x0001, KEY_KIND_DEFAULT, "Ctrl-A"},
        {0x0001, KEY_KIND_5250, "Attention"},
        {0xCC41, KEY_KIND_VT, "Ctrl + A"},
        {0xCB41, KEY_KIND_VT, "Shift + A"},
        {0xCA70, KEY_KIND_VT, "Alt + F1"},
        {0xCD91, KEY_KIND_VT, "SCROLL"},
        {0xCD07, KEY_KIND_VT, "Value 0xCD07"},
        {0x1234, KEY_KIND_VT, "Value 0x1234"},
        {KEY_ENTRY_UNICODE | 0x0061, KEY_KIND_VT, "Unicode Value 0x0061"},
        {0xB233, KEY_KIND_WEB, "Wave Volume Down"},
        {0xB101, KEY_KIND_5250, "Browser Back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Find_key_value_name(c.code, c.kind), c.expected);
    }
}

TEST(KeyNames, CommonAndVt220Rows) {
    // The rows are used without a null check, so each label in this test must exist in the table
    // it is looked up in.
    EXPECT_TRUE(Is_common_key_function(*row_labelled(Key_functions_5250, "Backspace")));
    EXPECT_TRUE(Is_common_key_function(*row_labelled(Key_functions_vt220, "Ctrl-\\")) == false);
    EXPECT_FALSE(Is_common_key_function(*row_labelled(Key_functions_5250, "Field Exit")));
    // A row that stands alone in the common table does not count.
    EXPECT_FALSE(Is_common_key_function(*row_labelled(Key_functions_5250, "Message Recall")));
    EXPECT_TRUE(Is_vt220_key_function(*row_labelled(Key_functions_vt100, "Line Feed")));
    // The VT220 table does have a row labelled Ctrl-^, with group -1 as RowsSpotChecked pins it,
    // so sharing a label is not enough to count as a VT220 function.
    EXPECT_FALSE(Is_vt220_key_function(*row_labelled(Key_functions_vt100, "Ctrl-^")));
}

}  // namespace
