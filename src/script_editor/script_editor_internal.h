#pragma once
// Helpers shared by the compiler, the writer, the renderer and the validator
// of script text. Private to this library.

#include "script/script_model.h"

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace script_editor_detail {

// Blank, tab and the other ASCII white-space controls: what trimming drops.
inline bool is_space(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); }
inline bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view trim_leading(std::u16string_view text);
std::u16string_view trim_trailing(std::u16string_view text);
std::u16string_view trim(std::u16string_view text);
// Trailing white space and semicolons.
std::u16string_view trim_statement_end(std::u16string_view text);

bool equal_exact(std::u16string_view a, const char* ascii);

// printf into a std::string (UTF-8 arguments for %s).
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* format, std::va_list args);

std::string to_utf8(std::u16string_view text);
std::u16string to_wide(std::string_view text);
// A name in UTF-8 of at most SCRIPT_NAME_MAX bytes, cut on a character
// boundary.
std::string name_to_utf8(std::u16string_view text);
// A comment or label text of at most `max` bytes, cut on a character
// boundary, that still reads back as it is at the end of a line.
void cut_line_text(std::string& text, std::size_t max);

// The action type whose name equals `name` without regard to case; -1 none.
int lookup_action_name(std::u16string_view name);
int action_type(const char* name);  // exact table name; -1 none

// "String", "Number", "Boolean" for the first data bit (1, 2, 4) of a mask
// or type code; "None" when none is set.
const char* type_name_of_bits(std::uint32_t bits);
// The same for a variable kind 1, 2, 3.
const char* type_name_of_kind(std::uint32_t kind);

// The action types the text forms single out, looked up once by name.
struct ActionTypes {
    int blank_line, comment, go_to, label, return_, abort, if_, if_not, else_, end_if, while_, while_not,
        end_while, continue_, brk, keypress_key, call, boolean_set, boolean_and, boolean_or, string_set,
        string_combine, number_set, number_divide, number_divide_remainder, speech_from_text, switch_, case_,
        default_, end_switch;
};
const ActionTypes& types();

// The variable of any of the script's three lists with this name (ignoring
// case), searched string, number, boolean.
ScriptVariable* find_any_variable(const ScriptRecord* script, const char* name);

// The terminal text of a key-name table index ("5250", "3270", "VT220",
// "VT100", "HP", "WEB").
const char* terminal_name_of_table(std::uint32_t index);

}  // namespace script_editor_detail
