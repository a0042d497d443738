// Key names of scripts: lookups by key value across the terminal types.

#include "script/script_key_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ScriptKeyNames, LookupsByKeyValue) {
    struct Case {
        const char* name;
        std::uint32_t value;
        const char* key;  // null: not found
        std::uint16_t code;
    };
    // The top byte of a value is the terminal type and the low 17 bits are the key id. 0x14010018
    // is thus key 0x10018 of type 20, and 0x00FF0018 is still key 0x10018 of type 0. In 0x00FE0018
    // bit 16 is clear, which leaves the id 0x18, and no row has it.
    const Case cases[] = {
        {"5250 enter", 0x00010018, "Enter/Send", 0xA},
        {"VT220 enter", 0x14010018, "Enter", 0xD},
        {"PA1 of a 3270 type", 0x0A01003B, "PA1", 0xCE31},
        {"PA1 asked of the web table", 0x1A01003B, nullptr, 0},
        {"terminal type 27", 0x1B010018, nullptr, 0},
        {"terminal type 255", 0xFF010018, nullptr, 0},
        {"raw key code", 0x0000FFFF, nullptr, 0},
        {"zero", 0, nullptr, 0},
        {"bits 17-23 are ignored", 0x00FF0018, "Enter/Send", 0xA},
        {"bit 16 belongs to the id", 0x00000018 | 0x00FE0000, nullptr, 0},
        {"HP delete line", 0x12010016, "Delete Line", 0x4700},
        {"VT100 has no F5", 0x15010042, nullptr, 0},
        {"VT220 F20", 0x14010051, "F20", 0x5D00},
        {"unnamed type 25 uses the VT table", 0x19010073, "Ctrl-;", 0x1F},
        {"web browser back", 0x1A010074, "Browser Back", 0xB101},
        {"backslash name", 0x13010070, "Ctrl-\\", 0x1C},
        {"last row of table A", 0x09010055, "F24", 0x6100},
        {"3270 clear", 0x1101000F, "Clear", 0x1B},
        {"5250 clear", 0x0001000F, "Clear", 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptKeyName* row = Find_script_key(c.value);
        // Rows that expect nothing stop here, since there is no name or code to compare.
        if (!c.key) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(std::string(row->name), c.key);
        EXPECT_EQ(row->key_code, c.code);
    }
}

TEST(ScriptKeyNames, SixTablesOfTheirSizes) {
    struct Case {
        int type;
        int rows;
    };
    // One type of each table, and every type that shares it.
    const Case cases[] = {{0, 64}, {9, 64}, {10, 62}, {17, 62}, {18, 72}, {19, 80},
                          {20, 80}, {22, 80}, {25, 80}, {21, 57}, {26, 49}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        int rows = 0;
        // A row with key id 0 ends each table and is not counted. A table without it would send
        // the lookup past its end.
        for (const ScriptKeyName* row = Script_key_name_tables[c.type]; row->key_id; ++row) {
            EXPECT_GE(row->key_id, 0x10001u);
            EXPECT_LE(row->key_id, 0x10080u);
            ++rows;
        }
        EXPECT_EQ(rows, c.rows);
    }
    // These compare addresses: types that share a table must point to the same array, not to a
    // copy with equal rows.
    EXPECT_EQ(Script_key_name_tables[0], Script_key_name_tables[9]);
    EXPECT_EQ(Script_key_name_tables[19], Script_key_name_tables[25]);
    EXPECT_NE(Script_key_name_tables[19], Script_key_name_tables[21]);
}

}  // namespace
