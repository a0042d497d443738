#pragma once
// The script model shared by the engine, the stores and the editor: scripts,
// their host profiles, variables, parameters and actions, the values and
// optional arguments of actions, and the action table (names, argument type
// codes, help). Records are plain structures linked through `next` and owned
// by the list that holds them; every record starts with its kind word.
//
// User-interface thread only, except that a debugger window may build its
// own copies. Nested value actions are limited to SCRIPT_NESTING_LIMIT levels:
// the readers refuse deeper records, copy and compare stop there, and freeing
// works without recursion so no record can exhaust the stack.

#include <cstddef>
#include <cstdint>
#include <string>

// Record kinds (the first word of every record).
constexpr std::uint32_t SCRIPT_KIND_STRING_VARIABLE = 1;
constexpr std::uint32_t SCRIPT_KIND_NUMBER_VARIABLE = 2;
constexpr std::uint32_t SCRIPT_KIND_BOOLEAN_VARIABLE = 3;
constexpr std::uint32_t SCRIPT_KIND_VALUE = 4;
constexpr std::uint32_t SCRIPT_KIND_ARGUMENT = 5;
constexpr std::uint32_t SCRIPT_KIND_ACTION = 6;
constexpr std::uint32_t SCRIPT_KIND_HOST_PROFILE = 7;
constexpr std::uint32_t SCRIPT_KIND_SCRIPT = 8;
constexpr std::uint32_t SCRIPT_KIND_PARAMETER = 9;

// Names are NUL-terminated UTF-8 of at most 99 bytes.
constexpr int SCRIPT_NAME_SIZE = 100;
constexpr int SCRIPT_NAME_MAX = 99;
constexpr int SCRIPT_ACTION_TYPES = 183;
constexpr int SCRIPT_ACTION_VALUES = 5;
constexpr int SCRIPT_MAX_PARAMETERS = 4;
// Nesting of value actions (an action as the value of another action). Real
// scripts nest a few levels; 32 leaves room for generated ones while keeping
// every recursive walk (read, copy, compare, write, evaluate) shallow.
constexpr int SCRIPT_NESTING_LIMIT = 32;

// Value type codes: low four bits the data type (1 string, 2 number,
// 4 boolean), high four bits the source (1 constant, 2 variable, 4 action).
constexpr std::uint32_t SCRIPT_VALUE_EMPTY = 0x00;
constexpr std::uint32_t SCRIPT_VALUE_CONSTANT_STRING = 0x11;
constexpr std::uint32_t SCRIPT_VALUE_CONSTANT_NUMBER = 0x12;
constexpr std::uint32_t SCRIPT_VALUE_CONSTANT_BOOLEAN = 0x14;
constexpr std::uint32_t SCRIPT_VALUE_STRING_VARIABLE = 0x21;
constexpr std::uint32_t SCRIPT_VALUE_NUMBER_VARIABLE = 0x22;
constexpr std::uint32_t SCRIPT_VALUE_BOOLEAN_VARIABLE = 0x24;
constexpr std::uint32_t SCRIPT_VALUE_STRING_ACTION = 0x41;
constexpr std::uint32_t SCRIPT_VALUE_NUMBER_ACTION = 0x42;
constexpr std::uint32_t SCRIPT_VALUE_BOOLEAN_ACTION = 0x44;
constexpr std::uint32_t SCRIPT_DATA_STRING = 0x1;
constexpr std::uint32_t SCRIPT_DATA_NUMBER = 0x2;
constexpr std::uint32_t SCRIPT_DATA_BOOLEAN = 0x4;

// Action types the store and the engine single out.
constexpr std::uint32_t SCRIPT_ACTION_RETURN = 4;
constexpr std::uint32_t SCRIPT_ACTION_KEYPRESS_KEY = 20;
constexpr std::uint32_t SCRIPT_ACTION_CALL = 30;
constexpr std::uint32_t SCRIPT_ACTION_STRING_COMBINE = 66;
constexpr std::uint32_t SCRIPT_ACTION_SPEECH_FROM_TEXT = 141;

struct ScriptAction;

struct ScriptVariable {
    std::uint32_t kind = SCRIPT_KIND_STRING_VARIABLE;  // 1, 2 or 3
    ScriptVariable* next = nullptr;
    char name[SCRIPT_NAME_SIZE] = {};
    std::uint8_t persistent = 0;
    std::uint8_t parameter = 0;  // named by a ScriptParameter
};

struct ScriptHostProfile {
    std::uint32_t kind = SCRIPT_KIND_HOST_PROFILE;
    ScriptHostProfile* next = nullptr;
    char name[SCRIPT_NAME_SIZE] = {};
};

struct ScriptParameter {
    std::uint32_t kind = SCRIPT_KIND_PARAMETER;
    ScriptParameter* next = nullptr;
    std::uint32_t type_character = 0;  // '!' string, '"' number, '$' boolean
    std::uint32_t variable_kind = 0;   // 1, 2 or 3
    char name[SCRIPT_NAME_SIZE] = {};
};

// A value embedded in an action or argument. Which field holds the data
// depends on `type`: text for 0x11, number (with number_flag) for 0x12,
// boolean for 0x14, variable (not owned; null when the variable is missing,
// e.g. after a copy into a script without it) for 0x2x, action (owned) for
// 0x4x.
struct ScriptValue {
    std::uint32_t kind = SCRIPT_KIND_VALUE;
    std::uint32_t type = SCRIPT_VALUE_EMPTY;
    std::string text;
    std::int32_t number = 0;
    std::uint8_t boolean = 0;
    ScriptVariable* variable = nullptr;
    ScriptAction* action = nullptr;
    std::uint8_t number_flag = 0;
};

struct ScriptArgument {
    std::uint32_t kind = SCRIPT_KIND_ARGUMENT;
    ScriptArgument* next = nullptr;
    ScriptValue value;
    char name[SCRIPT_NAME_SIZE] = {};  // empty for a positional argument until bound
    std::uint8_t exchange = 0;         // "<-->": copied back on return
    std::uint8_t positional = 0;
};

struct ScriptAction {
    std::uint32_t kind = SCRIPT_KIND_ACTION;
    ScriptAction* next = nullptr;
    std::uint32_t type = 0;  // 0-182
    ScriptVariable* assigned = nullptr;
    ScriptValue values[SCRIPT_ACTION_VALUES];
    ScriptArgument* arguments = nullptr;  // Call's optional arguments
    std::uint32_t source_line = 0;
    std::uint32_t breakpoint = 0;  // 0 none, 1 breakpoint, 2 one-shot
    std::uint8_t step_pending = 0;
};

struct ScriptRecord {
    std::uint32_t kind = SCRIPT_KIND_SCRIPT;
    ScriptRecord* next = nullptr;
    char name[SCRIPT_NAME_SIZE] = {};
    ScriptHostProfile* host_profiles = nullptr;
    ScriptVariable* string_variables = nullptr;
    ScriptVariable* number_variables = nullptr;
    ScriptVariable* boolean_variables = nullptr;
    ScriptAction* actions = nullptr;
    ScriptParameter* parameters = nullptr;
    std::uint8_t from_menu = 0;
    std::uint8_t connection = 0;
    std::uint8_t screen_update = 0;
    std::uint16_t on_key_key = 0;
    std::uint8_t on_key_modifier = 0;  // 0x10 Shift, 0x11 Ctrl, 0x12 Alt, 0 none
    ScriptVariable* on_input_string = nullptr;
    ScriptVariable* on_input_number = nullptr;
    std::uint8_t from_other_script = 0;
    std::uint8_t break_on_start = 0;  // debugger only: not stored, not compared
};

// ---- Create, clear, free
ScriptRecord* New_script();
void Free_script(ScriptRecord* script, std::uint8_t free_record);
ScriptAction* New_script_action();
void Clear_script_action(ScriptAction* action, std::uint8_t keep_link);
void Free_script_action(ScriptAction* action, std::uint8_t free);
void Clear_script_value(ScriptValue* value);
void Free_script_value(ScriptValue* value, std::uint8_t free);
ScriptArgument* New_script_argument();
void Clear_script_argument(ScriptArgument* argument, std::uint8_t keep_link);
void Free_script_argument(ScriptArgument* argument, std::uint8_t free);

// ---- Copy (variables are rebound by name in target_script)
void Copy_script_value(ScriptValue* target_value, const ScriptValue* source_value, ScriptRecord* target_script);
void Copy_script_action(ScriptAction* target_action, const ScriptAction* source_action, ScriptRecord* target_script);
void Copy_script_argument(ScriptArgument* target, const ScriptArgument* source, ScriptRecord* target_script);
void Copy_script(ScriptRecord* target, const ScriptRecord* source);

// ---- Compare
bool Compare_scripts(const ScriptRecord* a, const ScriptRecord* b);
bool Compare_script_actions(const ScriptAction* a, const ScriptAction* b);
bool Compare_script_arguments(const ScriptArgument* a, const ScriptArgument* b);

// ---- Queries
// Names compared as scripts compare them: ASCII letters without regard to case.
bool Script_names_equal(const char* a, const char* b);
ScriptVariable* Find_script_variable(ScriptVariable* list, const char* name);
// The variable list of a kind (1, 2, 3) of a script; null for another kind.
ScriptVariable* Script_variable_list(const ScriptRecord* script, std::uint32_t kind);
int Get_action_signature(std::uint32_t type, std::uint32_t* result_type_out, std::uint32_t* codes_out,
                         std::uint8_t* flag_out);
std::uint32_t Get_script_return_type(const ScriptRecord* script);
void Mark_parameter_variables(ScriptRecord* script);

// Copies at most SCRIPT_NAME_MAX bytes of text into a name field and ends it.
void Set_script_name(char (&field)[SCRIPT_NAME_SIZE], const char* text, std::size_t length);
