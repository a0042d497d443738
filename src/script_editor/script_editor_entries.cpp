// Field texts of the script editor's pages to model values and back, and
// the list moves the pages make (see the header). No windows here.
#include "script_editor/script_editor_entries.h"

#include "platform/text_kit.h"
#include "script/script_engine.h"
#include "script/script_store.h"
#include "script_editor/script_editor_internal.h"

#include <cstdio>
#include <cstring>
#include <new>

using namespace script_editor_detail;

namespace {

// Callers test with this before Script_hex_digit_value, which returns 0 for a character that is
// not a hexadecimal digit and so cannot report one.
bool is_hex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// UTF-8 length of the character starting at text[i]; a lone surrogate is
// written as U+FFFD (three bytes).
std::size_t utf8_length(const std::u16string& text, std::size_t& i) {
    const char16_t c = text[i];
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // Leaves i on the second half of the pair, so the caller's own ++i steps past both units.
        ++i;
        return 4;
    }
    return 3;
}

// The type characters that Parameter_variable_kind reads and Parameter_type_character returns;
// both treat whatever they don't recognize as boolean.
constexpr std::uint32_t STRING_TYPE = '!';
constexpr std::uint32_t NUMBER_TYPE = '"';
constexpr std::uint32_t BOOLEAN_TYPE = '$';

// Returns the address of the list's head pointer, not the head itself, so that
// Retype_parameter_variable can unlink or insert the first entry like any other.
ScriptVariable** list_of_kind(ScriptRecord* script, std::uint32_t kind) {
    switch (kind) {
    case SCRIPT_KIND_STRING_VARIABLE: return &script->string_variables;
    case SCRIPT_KIND_NUMBER_VARIABLE: return &script->number_variables;
    case SCRIPT_KIND_BOOLEAN_VARIABLE: return &script->boolean_variables;
    default: return nullptr;
    }
}

// Follows the next chain in a loop and recurses only into actions nested in values or arguments,
// so depth counts nesting and not the length of the script. Actions nested deeper than
// SCRIPT_NESTING_LIMIT keep the old name.
void rename_in_actions(ScriptAction* actions, const ScriptRecord* script, const char* old_name, const char* new_name,
                       int depth) {
    if (depth > SCRIPT_NESTING_LIMIT) return;
    for (ScriptAction* a = actions; a; a = a->next) {
        // Only a call that names its script by a constant string can be recognized as a self call.
        // Positional arguments carry no parameter name to change.
        if (a->type == SCRIPT_ACTION_CALL && a->values[0].type == SCRIPT_VALUE_CONSTANT_STRING &&
            a->values[0].text == script->name)
            for (ScriptArgument* g = a->arguments; g; g = g->next)
                if (!g->positional && std::strcmp(g->name, old_name) == 0)
                    Set_script_name(g->name, new_name, std::strlen(new_name));
        // Runs for every action, not just self calls: a self call may sit inside a value or
        // argument of some other action.
        for (ScriptValue& v : a->values)
            if ((v.type & 0x40) && v.action) rename_in_actions(v.action, script, old_name, new_name, depth + 1);
        for (ScriptArgument* g = a->arguments; g; g = g->next)
            if ((g->value.type & 0x40) && g->value.action)
                rename_in_actions(g->value.action, script, old_name, new_name, depth + 1);
    }
}

}  // namespace

// Accepts 0x with one to eight digits, or a decimal number with an optional sign. A sign before 0x
// is refused, because the decimal loop stops at the x. Empty text and a lone sign give nullopt.
std::optional<ScriptNumberEntry> Parse_number_entry(const std::u16string& text) {
    ScriptNumberEntry entry;
    if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        // Eight digits are the 32 bits of the value; more would be cut.
        if (text.size() == 2 || text.size() > 10) return std::nullopt;
        std::uint32_t bits = 0;
        for (std::size_t i = 2; i < text.size(); ++i) {
            if (!is_hex(text[i])) return std::nullopt;
            bits = bits << 4 | Script_hex_digit_value(text[i]);
        }
        // The digits are taken as a bit pattern, so 0xFFFFFFFF becomes -1.
        entry.value = static_cast<std::int32_t>(bits);
        entry.hexadecimal = true;
        return entry;
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
        value = value * 10 + (text[i] - u'0');
        // Beyond 32 bits the record would hold another number than the one typed.
        if (value > static_cast<std::int64_t>(INT32_MAX) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    // The loop lets 2147483648 through so that -2147483648 can be entered; without the minus sign
    // it is refused here.
    if (value > INT32_MAX) return std::nullopt;
    entry.value = static_cast<std::int32_t>(value);
    return entry;
}

// Hexadecimal text has at least two digits, and negative values show their 32 bits: 5 gives 0x05
// and -1 gives 0xFFFFFFFF. Parse_number_entry reads both back to the same value.
std::u16string Number_entry_text(std::int32_t value, bool hexadecimal) {
    char text[24];
    if (hexadecimal) std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
    else std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return to_wide(text);
}

// Returns an empty text when the entry is acceptable, else the message to show. It counts the
// bytes Decode_string_entry would produce, so both must recognize the same escapes: \41 counts as
// one byte, not three.
std::u16string Check_string_entry(const std::u16string& text) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\') {
            if (i + 1 < text.size() && text[i + 1] == u'\\') {
                ++i;
            } else if (i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
                if (text[i + 1] == u'0' && text[i + 2] == u'0') return u"The character \"\\00\" is not allowed.";
                i += 2;
            } else {
                return to_wide(format("The backslash at position %d is not followed by another backslash or 2 "
                                      "hexadecimal characters.",
                                      static_cast<int>(i + 1)));
            }
            ++bytes;
            continue;
        }
        bytes += utf8_length(text, i);
    }
    if (bytes > SCRIPT_VALUE_TEXT_MAX)
        return to_wide(
            format("The string is %d character(s) too long.", static_cast<int>(bytes - SCRIPT_VALUE_TEXT_MAX)));
    return {};
}

// Plain characters gather in run and are converted together, which keeps surrogate pairs whole.
// Escapes are raw bytes and bypass the conversion: \C3\A9 yields exactly the two bytes C3 A9. A
// backslash that starts no valid escape is kept as typed.
std::string Decode_string_entry(const std::u16string& text) {
    std::string out;
    std::u16string run;
    auto flush = [&] {
        out += to_utf8(run);
        run.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'\\') {
            run += u'\\';
            ++i;
        } else if (text[i] == u'\\' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            // The pending characters must go out first, or the escaped byte would land ahead of
            // text typed before it.
            flush();
            out += static_cast<char>(Script_hex_digit_value(text[i + 1]) << 4 | Script_hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            run += text[i];
        }
    }
    flush();
    Cut_utf8_text(out, SCRIPT_VALUE_TEXT_MAX);
    return out;
}

bool Script_name_has_special_chars(const char* name) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); p && *p; ++p) {
        const unsigned char c = *p;
        if (c >= 0x80) continue;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_';
        if (!plain) return true;
    }
    return false;
}

std::uint8_t Script_hex_digit_value(char16_t c) {
    const int value = Hex_value(c);
    return static_cast<std::uint8_t>(value < 0 ? 0 : value);
}

std::string Script_name_entry(const std::u16string& text) { return name_to_utf8(text); }

// The new script holds a single Return action and belongs to the caller. Null means that the
// converted name was empty or that an allocation failed.
ScriptRecord* New_named_script(const std::u16string& name) {
    const std::string utf8 = Script_name_entry(name);
    if (utf8.empty()) return nullptr;
    ScriptRecord* script = New_script();
    if (!script) return nullptr;
    ScriptAction* ret = New_script_action();
    if (!ret) {
        Free_script(script, 1);
        return nullptr;
    }
    ret->type = SCRIPT_ACTION_RETURN;
    script->actions = ret;
    Set_script_name(script->name, utf8.data(), utf8.size());
    return script;
}

// A null script yields the extension alone. The cut to 260 units applies to the name before the
// extension is added.
std::u16string Script_default_file_name(const ScriptRecord* script, const std::u16string& extension) {
    std::u16string name = script ? to_wide(script->name) : std::u16string();
    if (name.size() > 260) name.resize(260);
    for (char16_t& c : name)
        if (c < 0x20 || c == 0x7F || c == u'"' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'\\' ||
            c == u'|')
            c = u'-';
    return name + extension;
}

std::u16string Script_text_default_file_name(const ScriptRecord* script) {
    return Script_default_file_name(script, u".qvk");
}

// Slot 0 holds the called script's name, so values start at slot 1. Arguments 5, Name=7, 8 become
// slot 1 = 5 and slot 2 = 8, with Name=7 left in the list.
void Call_arguments_to_slots(ScriptRecord* script, ScriptAction* call) {
    if (!call) return;
    int slot = 1;
    for (ScriptArgument* g = call->arguments; g && slot < SCRIPT_ACTION_VALUES; g = g->next) {
        if (!g->positional) continue;
        Clear_script_value(&call->values[slot]);
        Copy_script_value(&call->values[slot], &g->value, script);
        ++slot;
    }
    ScriptArgument** link = &call->arguments;
    while (*link) {
        if ((*link)->positional) {
            ScriptArgument* gone = *link;
            *link = gone->next;
            Free_script_argument(gone, 1);
        } else {
            // Advance only past an entry that stays; after a removal the link already points at
            // the following one.
            link = &(*link)->next;
        }
    }
}

// The reverse of Call_arguments_to_slots. A null called script counts as having no parameters, so
// the slots are cleared without becoming arguments.
void Call_slots_to_arguments(const ScriptRecord* called, ScriptRecord* calling, ScriptAction* call) {
    if (!call) return;
    int parameters = 0;
    for (const ScriptParameter* p = called ? called->parameters : nullptr; p; p = p->next) ++parameters;
    if (parameters > SCRIPT_MAX_PARAMETERS) parameters = SCRIPT_MAX_PARAMETERS;
    // Positional values go before the named arguments, where the script
    // text puts them: the record then equals its own text compiled again.
    ScriptArgument* named = call->arguments;
    call->arguments = nullptr;
    ScriptArgument** tail = &call->arguments;
    for (int slot = 1; slot <= parameters && slot < SCRIPT_ACTION_VALUES; ++slot) {
        const ScriptValue& v = call->values[slot];
        // Positional arguments are matched by place, so a gap ends them: slots 5, empty, 8 produce
        // the single argument 5.
        if (v.type == SCRIPT_VALUE_EMPTY) break;
        ScriptArgument* g = New_script_argument();
        if (!g) break;  // what was moved so far stays; the slots are cleared below
        Copy_script_value(&g->value, &v, calling);
        g->positional = 1;
        // Types with 0x20 in the upper half of the low byte, such as 0x21, set the exchange flag;
        // 0x41 does not.
        g->exchange = (v.type & 0xF0) == 0x20 ? 1 : 0;
        *tail = g;
        tail = &g->next;
    }
    *tail = named;
    for (int slot = 1; slot < SCRIPT_ACTION_VALUES; ++slot) Clear_script_value(&call->values[slot]);
}

std::uint32_t Parameter_variable_kind(std::uint32_t type_character) {
    switch (type_character) {
    case STRING_TYPE: return SCRIPT_KIND_STRING_VARIABLE;
    case NUMBER_TYPE: return SCRIPT_KIND_NUMBER_VARIABLE;
    default: return SCRIPT_KIND_BOOLEAN_VARIABLE;
    }
}

std::uint32_t Parameter_type_character(std::uint32_t kind) {
    switch (kind) {
    case SCRIPT_KIND_STRING_VARIABLE: return STRING_TYPE;
    case SCRIPT_KIND_NUMBER_VARIABLE: return NUMBER_TYPE;
    default: return BOOLEAN_TYPE;
    }
}

// Moves the first variable of that name to the head of the new type's list, keeping the same
// record, so pointers to it stay valid. Nothing happens when the name is not found.
void Retype_parameter_variable(ScriptRecord* script, std::uint32_t old_type, std::uint32_t new_type,
                               const char* name) {
    if (!script || old_type == new_type) return;
    ScriptVariable** from = list_of_kind(script, Parameter_variable_kind(old_type));
    ScriptVariable** to = list_of_kind(script, Parameter_variable_kind(new_type));
    if (!from || !to) return;
    for (ScriptVariable** link = from; *link; link = &(*link)->next) {
        if (!Script_names_equal((*link)->name, name)) continue;
        ScriptVariable* v = *link;
        *link = v->next;
        v->next = *to;
        *to = v;
        // The kind must agree with the list the variable is now in.
        v->kind = Parameter_variable_kind(new_type);
        return;
    }
}

// Self calls are found by the script's current name, so this must run while the calls and
// script->name still agree.
void Rename_self_call_arguments(ScriptRecord* script, const char* old_name, const char* new_name) {
    if (!script || !old_name || !new_name) return;
    rename_in_actions(script->actions, script, old_name, new_name, 0);
}
