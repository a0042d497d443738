#pragma once
// The table of the 183 action types: three parallel static tables indexed by
// type (names, signatures, help rows) and the result type of each type. The
// editor shows the names and help; the store and the interpreter read the
// signatures (Get_action_signature in script_model.h).

#include <cstdint>

// Argument type codes: low four bits the accepted data types, high four the
// accepted sources (0x10 constant, 0x20 variable, 0x40 action, 0x80 any).
constexpr std::uint32_t SCRIPT_ARG_NONE = 0x00;
constexpr std::uint32_t SCRIPT_ARG_CONSTANT_STRING = 0x11;
constexpr std::uint32_t SCRIPT_ARG_STRING_VARIABLE = 0x21;
constexpr std::uint32_t SCRIPT_ARG_BOOLEAN_VARIABLE = 0x24;
constexpr std::uint32_t SCRIPT_ARG_STRING_OR_NUMBER = 0x33;
constexpr std::uint32_t SCRIPT_ARG_ANY_STRING = 0xF1;
constexpr std::uint32_t SCRIPT_ARG_ANY_NUMBER = 0xF2;
constexpr std::uint32_t SCRIPT_ARG_ANY_BOOLEAN = 0xF4;
constexpr std::uint32_t SCRIPT_ARG_ANY_VALUE = 0xFF;

struct ScriptActionNames {
    const char* name;
    const char* arguments[5];  // null where the argument does not exist
};

struct ScriptActionSignature {
    std::uint32_t codes[5];
    std::uint8_t flag;  // 1 only for Call: arguments after the first are optional
};

struct ScriptActionHelp {
    const char* text;
    std::uint8_t ends_script;     // may end a script (the editor wants one last)
    std::uint8_t waits;           // waits for the user or another script
    std::uint8_t result_ignored;  // no warning when no variable takes the result
};

extern const ScriptActionNames Script_action_names[183];
extern const ScriptActionSignature Script_action_signatures[183];
extern const ScriptActionHelp Script_action_help[183];

// 0 none, 0x11 string, 0x12 number, 0x14 boolean; 0 for a type above 182.
std::uint32_t Script_action_result_type(std::uint32_t type);
