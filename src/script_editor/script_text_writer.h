#pragma once
// The script-text writer: one ScriptRecord as a UTF-16 little-endian file
// (byte-order mark, lines ended by CR LF) in the language the compiler
// reads. Text that compiles and is written again comes back line for line;
// the writer never cuts a value: a line the compiler could not read back (a
// deep nest of long texts) is refused instead (2036).
//
// The file is written whole beside the target and renamed over it, mode
// 0600 (login scripts hold passwords): a failure leaves the old file.

#include "script/script_model.h"
#include "script_editor/script_compiler.h"

#include <cstdint>
#include <string>

// Indentation stops growing here (four blanks a level): it is only layout,
// and a deep nest of blocks must neither push a line past the reader's limit
// nor make the file grow with the square of the nest.
constexpr int SCRIPT_TEXT_INDENT_MAX = 32;
constexpr unsigned SCRIPT_TEXT_FILE_MODE = 0600;

// Why a script cannot be written as text: a line longer than the compiler
// reads (its 1-based number), or a name holding a control character (a
// record from the scripts file may), which no line can carry: written raw, a
// line end in it would start a statement of its own.
struct ScriptTextFault {
    std::uint32_t long_line = 0;
    std::string bad_name;
};
// The script's text, every line ended by CR LF; false (and why) when it
// cannot be written.
bool Script_text_lines(const ScriptRecord* script, std::u16string& text, ScriptTextFault* fault = nullptr);
// The file image of a text: FF FE and the UTF-16 little-endian units.
std::string Script_text_file_image(const std::u16string& text);
// Writes the script to `path`; on failure the diagnostic (2033 the file
// cannot be created, 2036 it cannot be written or a line is too long) is the
// state's last one, and the path is its build name.
bool Write_script_text(ScriptCompileState& state, const ScriptRecord* script, const std::u16string& path);
