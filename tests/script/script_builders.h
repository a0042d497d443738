/*
 * Builds script records in memory for tests, out of singly linked lists whose heads sit in the
 * record. New nodes go to the tail, so the order of the calls is the order of the list. The value
 * setters write a type tag together with its payload. A variable has to exist before a value
 * refers to it, because the value keeps the pointer and takes its tag from the variable's kind.
 */
#pragma once
// Builders for script records in tests: a script owns what is added to it,
// values name the script's own variables, and Owned frees the script.

#include "script/script_model.h"

#include <cstring>
#include <memory>
#include <string>

namespace script_test {

struct ScriptDeleter {
    void operator()(ScriptRecord* s) const { Free_script(s, 1); }
};
using OwnedScript = std::unique_ptr<ScriptRecord, ScriptDeleter>;

inline OwnedScript Make_script(const char* name) {
    OwnedScript s(New_script());
    Set_script_name(s->name, name, std::strlen(name));
    return s;
}

// Walks the links rather than the nodes, so an empty list needs no case of its own. A node already
// in the list must not be appended again: the list would become a ring and the next append would
// not end.
template <typename Node>
void append_node(Node** head, Node* node) {
    while (*head) head = &(*head)->next;
    *head = node;
}

inline ScriptVariable* Add_variable(ScriptRecord* s, std::uint32_t kind, const char* name, bool persistent = false) {
    auto* v = new ScriptVariable();
    v->kind = kind;
    Set_script_name(v->name, name, std::strlen(name));
    v->persistent = persistent ? 1 : 0;
    // Kind 1 goes to the strings and 2 to the numbers; whatever else is passed lands among the
    // booleans.
    append_node(kind == 1 ? &s->string_variables : kind == 2 ? &s->number_variables : &s->boolean_variables, v);
    return v;
}

inline void Add_host_profile(ScriptRecord* s, const char* name) {
    auto* p = new ScriptHostProfile();
    Set_script_name(p->name, name, std::strlen(name));
    append_node(&s->host_profiles, p);
}

inline void Add_parameter(ScriptRecord* s, char type, const char* name) {
    auto* p = new ScriptParameter();
    p->type_character = static_cast<std::uint8_t>(type);
    p->variable_kind = type == '!' ? 1 : type == '"' ? 2 : 3;
    Set_script_name(p->name, name, std::strlen(name));
    append_node(&s->parameters, p);
}

inline ScriptAction* New_action(std::uint32_t type) {
    ScriptAction* a = New_script_action();
    a->type = type;
    return a;
}

inline ScriptAction* Add_action(ScriptRecord* s, std::uint32_t type) {
    ScriptAction* a = New_action(type);
    append_node(&s->actions, a);
    return a;
}

inline void Set_text(ScriptValue& v, const std::string& text) {
    v.type = SCRIPT_VALUE_CONSTANT_STRING;
    v.text = text;
}
inline void Set_number(ScriptValue& v, std::int32_t n, std::uint8_t flag = 0) {
    v.type = SCRIPT_VALUE_CONSTANT_NUMBER;
    v.number = n;
    v.number_flag = flag;
}
inline void Set_boolean(ScriptValue& v, bool b) {
    v.type = SCRIPT_VALUE_CONSTANT_BOOLEAN;
    v.boolean = b ? 1 : 0;
}
inline void Set_variable(ScriptValue& v, ScriptVariable* variable) {
    // Kinds count 1, 2, 3 but the tag uses bits, so boolean kind 3 becomes 4: the tags are 0x21,
    // 0x22 and 0x24.
    v.type = 0x20 | (variable->kind == 3 ? 4u : variable->kind);
    v.variable = variable;
}
// The value becomes the result of `nested` (owned by the value).
inline void Set_action(ScriptValue& v, ScriptAction* nested, std::uint32_t data_bits) {
    v.type = 0x40 | data_bits;
    v.action = nested;
}

inline ScriptArgument* Add_argument(ScriptAction* a, const char* name, bool exchange, bool positional) {
    // Returned with its value still unset; the caller fills it in through the result.
    ScriptArgument* arg = New_script_argument();
    Set_script_name(arg->name, name, std::strlen(name));
    arg->exchange = exchange ? 1 : 0;
    arg->positional = positional ? 1 : 0;
    append_node(&a->arguments, arg);
    return arg;
}

}  // namespace script_test
