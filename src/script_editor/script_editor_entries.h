#pragma once
// What the script editor's pages read from their fields and how they change
// a script, apart from the windows: number and string constants as typed,
// names, the default text-file name, the Call argument moves between the
// optional-argument list and the value slots, and the renames and retypes
// of variables. The pages in script_editor/ui call these; tests call them
// directly.

#include "script/script_model.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A number constant as typed: "0x" or "0X" and one to eight hexadecimal
// digits (the bits of the value, marked for hexadecimal display), or an
// optional sign and decimal digits within the 32-bit range. Nothing for
// anything else (a bare "0x", a lone sign, an empty field, a value the
// record cannot hold).
struct ScriptNumberEntry {
    std::int32_t value = 0;
    bool hexadecimal = false;
};
std::optional<ScriptNumberEntry> Parse_number_entry(const std::u16string& text);
// A number as the value page shows it: "0x%02X" when marked hexadecimal.
std::u16string Number_entry_text(std::int32_t value, bool hexadecimal);

// A string constant as typed, with "\\" for a backslash and "\XX" for the
// byte XX. Empty when it is acceptable, else the message for the box (its
// caption is "String Error"). The limit counts the bytes the value will
// hold (an escape is one), which is what the script model allows.
std::u16string Check_string_entry(const std::u16string& text);
// The value's bytes: UTF-8 with the escapes replaced by their bytes.
std::string Decode_string_entry(const std::u16string& text);

// A byte below 0x80 that is not a letter, digit, "-", "." or "_".
bool Script_name_has_special_chars(const char* name);
// 0-15 for a hexadecimal digit, 0 for any other character.
std::uint8_t Script_hex_digit_value(char16_t c);
// A name as typed, in UTF-8 of at most 99 bytes cut on a character
// boundary (a half character would match no lookup).
std::string Script_name_entry(const std::u16string& text);

// A new script with the name (1-99 bytes of UTF-8, else none) and one
// Return action.
ScriptRecord* New_named_script(const std::u16string& name);

// The name offered when a script is saved as text: control characters and
// " / : < > \ | become "-", at most 260 characters, then ".qvk".
std::u16string Script_text_default_file_name(const ScriptRecord* script);
// The same stem with another extension (".qvs" for an export file).
std::u16string Script_default_file_name(const ScriptRecord* script, const std::u16string& extension);

// Call actions: positional optional arguments into value slots two to five
// and back (see the call page); back in the list they come before the named
// ones, as in the script text.
void Call_arguments_to_slots(ScriptRecord* script, ScriptAction* call);
void Call_slots_to_arguments(const ScriptRecord* called, ScriptRecord* calling, ScriptAction* call);

// Moves the variable `name` from the old type's list to the head of the new
// one's (types as parameter type characters '!', '"', '$').
void Retype_parameter_variable(ScriptRecord* script, std::uint32_t old_type, std::uint32_t new_type,
                               const char* name);
// Renames the named optional arguments `old_name` of every Call the script
// makes to itself, nested ones included.
void Rename_self_call_arguments(ScriptRecord* script, const char* old_name, const char* new_name);

// The variable kind (1-3) and value data bit of a parameter type character.
std::uint32_t Parameter_variable_kind(std::uint32_t type_character);
std::uint32_t Parameter_type_character(std::uint32_t kind);
