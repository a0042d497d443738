#pragma once
// Names of the virtual keys and of the terminal key codes (key functions) per
// kind of session: the comments of saved key maps, the key-map editor's and
// tester's lists, and the script engine's key actions, which store a
// function's identifier (0x10000 + its number) together with a terminal-type
// index. The identifiers are therefore part of stored scripts and never
// change. Constant data; any thread may read it.

#include "platform/win_types.h"

#include <cstdint>
#include <string>

struct KeyFunctionName {
    std::uint32_t identifier;  // 0x10000 + function number, or 0
    const char* label;         // empty in the row that ends a table
    WORD code;
    std::int32_t group;        // 1 begins a group, 0 continues it, -1 alone and not tested
};

// Kinds of key-table set, in the order of Key_table_sets.
enum KeyTableKind { KEY_KIND_DEFAULT = 0, KEY_KIND_VT, KEY_KIND_HP, KEY_KIND_5250, KEY_KIND_3270, KEY_KIND_WEB };

extern const char* const Virtual_key_names[256];

extern const KeyFunctionName* const Key_functions_common;
extern const KeyFunctionName* const Key_functions_vt220;
extern const KeyFunctionName* const Key_functions_vt100;
extern const KeyFunctionName* const Key_functions_hp;
extern const KeyFunctionName* const Key_functions_web;
extern const KeyFunctionName* const Key_functions_5250;
extern const KeyFunctionName* const Key_functions_3270;
extern const KeyFunctionName* const Key_characters_common;
// By terminal-type index 0-26.
extern const KeyFunctionName* const Key_functions_by_terminal_type[27];

// Rows of a table before its end row.
int Key_function_count(const KeyFunctionName* table);

// "%hs (Key 0x%02X)" with the key's name, or "Key 0x%02X".
std::u16string Key_display_name(UINT key);
// "Value 0x%04X", or "Unicode Value 0x%04X" for an entry with the Unicode bit.
std::u16string Key_value_display(std::uint32_t entry);
// The label of the first row with the code: the kind's own tables first, then
// the common ones, then every kind's; otherwise a value text or, for an
// undefined key's code, the key's name.
std::string Find_key_value_name(std::uint32_t code, int kind);
bool Is_common_key_function(const KeyFunctionName& row);
bool Is_vt220_key_function(const KeyFunctionName& row);
