#pragma once
// The script-text compiler: script text (one statement per line, files
// ".qvk" or ".txt") into one ScriptRecord, with a numbered diagnostic per bad
// line in the style of a compiler ("Login.qvk(12) : error QV2025: ...").
// The text writer produces exactly this language; the text editor's Build
// drives the compiler line by line; the import compiles whole files.
//
// Script files are copied between users and devices: everything here is
// outside input. Lines are read whole and counted as the file has them; a
// line longer than SCRIPT_TEXT_LINE_MAX is refused (2001) and never buffered
// beyond it; argument lists nest at most SCRIPT_ARGUMENT_NESTING_MAX deep.
//
// A compile state is one compile; it runs on one thread at a time.

#include "script/script_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The longest line the compiler reads (UTF-16 units, without the line end):
// room for the longest action line the writer writes with plain values
// (five string constants of 4,299 bytes, each escaped to up to 12,897
// characters, about 64,500 in all) plus its indentation.
constexpr std::size_t SCRIPT_TEXT_LINE_MAX = 65536;
// Argument lists inside argument lists, the action's own list counting as
// the first.
constexpr int SCRIPT_ARGUMENT_NESTING_MAX = 30;
// Diagnostic texts are cut here.
constexpr std::size_t SCRIPT_DIAGNOSTIC_TEXT_MAX = 1000;
// Constant texts (strings, comments) and names, in UTF-8 bytes.
constexpr std::size_t SCRIPT_CONSTANT_TEXT_MAX = 4299;

// One diagnostic: its code (below 2000 a warning), the line it names (0 for
// the file as a whole), the 1-based column of the offending character where
// the compiler knows it (else 0), and the text as shown.
struct CompileDiagnostic {
    std::uint32_t code = 0;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::u16string text;
};

class ScriptCompileState {
public:
    ScriptCompileState() = default;
    ~ScriptCompileState();
    ScriptCompileState(const ScriptCompileState&) = delete;
    ScriptCompileState& operator=(const ScriptCompileState&) = delete;

    ScriptRecord* script = nullptr;  // owned until taken
    bool script_seen = false;
    bool statement_seen = false;
    bool after_call = false;
    ScriptAction* last_call = nullptr;
    std::uint32_t line = 0;
    std::u16string build_name;
    std::u16string line_text;
    std::uint32_t last_code = 0;
    std::u16string last_text;
    std::uint32_t last_line = 0;
    std::uint32_t last_column = 0;
    int depth = 0;
    // Where the next entry of each list goes.
    ScriptHostProfile** profile_tail = nullptr;
    ScriptVariable** variable_tail[3] = {};
    ScriptAction** action_tail = nullptr;
    ScriptParameter** parameter_tail = nullptr;
};

bool Begin_script_compile(ScriptCompileState& state, std::u16string_view build_name);
// One line (its line end may be included); true when it compiled (warnings
// allowed), false on an error.
bool Compile_script_text_line(ScriptCompileState& state, std::u16string_view line);

ScriptRecord* Get_compiled_script(const ScriptCompileState& state);
// Hands the state another script (the text editor takes the built one by
// setting none); the state owns it afterwards.
void Set_compiled_script(ScriptCompileState& state, ScriptRecord* script);
void Discard_compiled_script(ScriptCompileState& state);

std::uint32_t Get_last_diagnostic_code(const ScriptCompileState& state);
const std::u16string& Get_last_diagnostic_text(const ScriptCompileState& state);
void Set_last_diagnostic_text(ScriptCompileState& state, std::u16string_view text);
// Appends the last diagnostic (when there is one) to the list.
void Append_compile_diagnostic(const ScriptCompileState& state, std::vector<CompileDiagnostic>& list);
// Builds "name(line) : error QVcode: message" (warning below 2000), with ": "
// and the current line text when with_line is set; ends after-Call mode.
void Report_compile_diagnostic(ScriptCompileState& state, std::uint32_t code, bool with_line, std::uint32_t column,
                               const std::string& message);

// The reader of script-text files: UTF-8 after EF BB BF, UTF-16 little-endian
// after FF FE, else one byte per character.
enum class ScriptTextEncoding { SingleByte, Utf8, Utf16 };
class ScriptTextReader {
public:
    ScriptTextReader() = default;
    ~ScriptTextReader();
    ScriptTextReader(const ScriptTextReader&) = delete;
    ScriptTextReader& operator=(const ScriptTextReader&) = delete;

    // Open the file or a copy of bytes; on failure the diagnostic (2033,
    // 2034, 2035) is the state's last one.
    bool Open_script_text(ScriptCompileState& state, const std::u16string& path);
    bool Open_script_bytes(ScriptCompileState& state, std::string_view bytes);
    // The next whole line without its line end; false at the end of the
    // file. A line longer than SCRIPT_TEXT_LINE_MAX comes back cut to one
    // unit more than that, so the compiler refuses it.
    bool Read_script_text_line(std::u16string& line);
    void Close();
    ScriptTextEncoding encoding() const { return encoding_; }

private:
    bool start(ScriptCompileState& state);
    std::FILE* file_ = nullptr;
    std::string bytes_;  // backing store of an in-memory text
    ScriptTextEncoding encoding_ = ScriptTextEncoding::SingleByte;
};

// Compiles a whole file (or text image), validates the script when no line
// failed, and returns it (owned by the caller) or null; every diagnostic,
// the validation's included, is appended to `diagnostics`.
ScriptRecord* Compile_script_text_file(const std::u16string& path, std::vector<CompileDiagnostic>& diagnostics);
ScriptRecord* Compile_script_text_bytes(std::string_view bytes, std::u16string_view build_name,
                                        std::vector<CompileDiagnostic>& diagnostics);
