#pragma once
// What the script text editor window does that needs no window: where a
// stored script is written as text for editing, building a text file into a
// script with the editor's finishing rules, the build report of the output
// pane with the place of every message, saving the pane's text, the line
// commands as replacements of the pane's text, titles, and the error-detail
// table. The window in script_editor/ui drives these; tests call them
// directly.
//
// Text positions are in the pane's text as the window layer hands it out:
// lines end in CR LF, which count as two units.

#include "platform/clock.h"
#include "script/script_model.h"
#include "script_editor/script_compiler.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The most files "ScriptN.qvk" a new text may take (N from 1 below this).
constexpr std::uint32_t SCRIPT_TEXT_NEW_NAMES_MAX = 4096;

// The folder where stored scripts are written as text to be edited: a
// folder of this user only (0700) under the runtime folder, so that no one
// else can read a login script's password from it or plant a link under a
// name the editor is about to write. Empty when it cannot be made private.
std::string Script_text_work_folder();

// The path of a stored script's text in `folder`: its name made safe for a
// file name (no "/" or control character) and ".qvk".
std::u16string Stored_script_text_path(const std::string& folder, const ScriptRecord* script);
// The first of Script1.qvk, Script2.qvk, ... that does not exist in
// `folder`; empty when all are taken.
std::u16string New_script_text_path(const std::string& folder);
// The file name of a path (after its last "/" or "\").
std::u16string Script_text_file_name(std::u16string_view path);

// One build of a text file.
struct ScriptTextBuild {
    ScriptRecord* script = nullptr;              // owned by the caller; null when it did not build
    std::vector<CompileDiagnostic> messages;     // in the order they arose
    bool built = false;
};
// Builds the file: every line compiled, the trailing Blank_Line actions
// dropped (one alone is kept), a Return made the last action, then the
// validation. With keep_on_error a script that fails validation is kept and
// counts as built; a line that does not compile never builds. File problems
// are messages too ("Error - could not open file: ...", "...(1): error: No
// text in script.").
bool Build_script_text_file(const std::u16string& path, bool keep_on_error, ScriptTextBuild& out);
// The editor's finishing rules on a compiled script (used by the build).
void Finish_built_script(ScriptRecord* script);

// A text file judged for import by the editor's own build, so that a text
// the editor builds is taken: `script` (the caller's) when it built without
// errors, `warnings` when the build warned, and `messages` the build's
// messages as the output pane shows them (each names its line), one a line.
struct ScriptTextImportBuild {
    ScriptRecord* script = nullptr;
    bool warnings = false;
    std::u16string messages;
};
ScriptTextImportBuild Build_script_text_for_import(const std::u16string& path);
// The whole text of a script text file as the pane shows it (lines joined
// by CR LF, in any encoding the compiler's reader takes); false when it
// cannot be read.
bool Load_script_text_file(const std::u16string& path, std::u16string& text);

// Where a line of the output pane leads: the message's line and column in
// the text, and its code.
struct ScriptOutputTarget {
    std::uint32_t output_line = 0;  // 0-based line of the output pane
    std::uint32_t line = 0;         // 1-based line of the text; 0 the file as a whole
    std::uint32_t column = 0;       // 1-based; 0 unknown
    std::uint32_t code = 0;
};
struct ScriptBuildReport {
    std::u16string text;  // "Building...\r\n" ... the time line
    int errors = 0;
    int warnings = 0;
    std::vector<ScriptOutputTarget> targets;
};
// The report of a build as the output pane shows it, starting at output line
// `first_output_line`; `shown_name` is the file name (edit mode) or the
// script's name (debug mode), `now` the local time of the build.
ScriptBuildReport Script_build_report(const std::vector<CompileDiagnostic>& messages, std::u16string_view shown_name,
                                      const SYSTEMTIME& now, std::uint32_t first_output_line);
// The target of an output line, or null when the line names no place.
const ScriptOutputTarget* Find_output_target(const std::vector<ScriptOutputTarget>& targets, std::uint32_t output_line);

// Writes the pane's text to the file as FF FE and UTF-16 little-endian,
// whole or not at all (the old file stays as it was on a failure), 0600.
bool Save_script_text_file(const std::u16string& path, const std::u16string& text);

// A change to the pane's text: replace [start, end) by `text`, then put the
// caret at `caret` (positions of the text before the change for start and
// end, of the text after it for the caret).
struct ScriptTextReplacement {
    std::size_t start = 0;
    std::size_t end = 0;
    std::u16string text;
    std::size_t caret = 0;
};
// Line `line` (0-based) exchanged with the one above (up) or below; false at
// the first line (up), the last (down), or a line the text does not have.
bool Move_text_line(const std::u16string& text, std::uint32_t line, bool up, ScriptTextReplacement& out);
// Line `line` removed with one line break (the following one; the preceding
// one for the last line).
bool Delete_text_line(const std::u16string& text, std::uint32_t line, ScriptTextReplacement& out);
// The lines of a pane text (split at CR LF).
std::vector<std::u16string> Split_text_lines(const std::u16string& text);

// What a line without an action opens in Edit Action.
enum class ScriptLineSheet { None, HostProfiles, Activations, Variables };
ScriptLineSheet Sheet_for_script_line(std::u16string_view line);
// The action at or after a 1-based line (the last action when none is);
// null for a script without actions.
ScriptAction* Action_at_or_after_line(const ScriptRecord* script, std::uint32_t line);
// The action whose source line is `line`, or the last action when the line
// lies below every action; null otherwise.
ScriptAction* Action_on_line(const ScriptRecord* script, std::uint32_t line);
// The source line of the script's first action (0 when it has none).
std::uint32_t First_action_line(const ScriptRecord* script);

// The pane's text for a new script ("Script( Name )" and Return; in debug
// mode with a From_Menu activation), and where the name stands in it.
std::u16string New_script_text(std::u16string_view file_name, bool debug, std::size_t* name_start,
                               std::size_t* name_end);

// Titles: the file name (edit mode) or the script's name (debug mode), " *"
// for unsaved text; " (Debugging)" or " (Running)" in debug mode.
constexpr std::u16string_view SCRIPT_TEXT_CHANGE_MARK = u" *";
std::u16string Script_text_title_with_mark(std::u16string title, bool changed);

// One row of the error-detail table.
struct ScriptErrorDetail {
    std::uint32_t code;
    const char16_t* message;
    const char16_t* description;
    const char16_t* fix;
    const char16_t* example;
    const char16_t* corrected;
};
constexpr std::size_t SCRIPT_ERROR_DETAIL_ROWS = 46;
extern const ScriptErrorDetail Script_error_details[SCRIPT_ERROR_DETAIL_ROWS];
// The first row holding the code and its index; null (index 46) when the
// code is unknown.
const ScriptErrorDetail* Find_error_detail_row(std::uint32_t code, std::size_t* index = nullptr);
