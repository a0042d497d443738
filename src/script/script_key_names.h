#pragma once
// Key names of scripts. A key value names a terminal key independently of the
// key codes of each terminal type: bits 24-31 the terminal type index (0-26),
// bits 0-16 the key id (0x10001-0x10080); bits 17-23 are ignored. A value
// below 0x10000 is a raw key code, not a key name.

#include "session/terminal_types.h"

#include <cstdint>

constexpr int SCRIPT_KEY_TERMINAL_TYPES = TERMINAL_TYPE_COUNT;  // a table for each terminal type
// The table of a session without an emulation (the VT220 keys).
constexpr int SCRIPT_KEY_DEFAULT_TERMINAL_TYPE = 20;

struct ScriptKeyName {
    std::uint32_t key_id;  // 0 ends a table
    const char* name;
    std::uint16_t key_code;  // the terminal core's key code for PutKey
};

// One table per terminal type index (six distinct tables).
extern const ScriptKeyName* const Script_key_name_tables[SCRIPT_KEY_TERMINAL_TYPES];

// The row naming a key value, or null for a raw key code, a terminal type of
// 27 or more, or a key id the type's table does not have.
const ScriptKeyName* Find_script_key(std::uint32_t key_value);
