// The script text editor's window-free work (see the header). Everything
// read here is a file a user may have copied: it goes through the compiler's
// reader, and nothing read sizes a buffer unchecked.
#include "script_editor/script_text_editor.h"

#include "platform/files.h"
#include "platform/local_channel.h"
#include "script/script_action_table.h"
#include "script/script_debug_socket.h"
#include "script_editor/script_editor_entries.h"
#include "script_editor/script_editor_internal.h"
#include "script_editor/script_text_writer.h"
#include "script_editor/script_validation.h"

#include <cstdio>

using script_editor_detail::to_utf8;
using script_editor_detail::to_wide;

namespace {

// A text file the pane would show: far beyond any script (the longest line
// the compiler reads is 64 K units), small enough to hold in memory.
constexpr std::size_t SCRIPT_TEXT_FILE_MAX = 16u << 20;

// Record type that Finish_built_script strips from the end of a list or turns into a Return.
constexpr std::uint32_t SCRIPT_ACTION_BLANK_LINE = 0;

// 24 characters hold even a 64-bit long: 20 for the longest negative value plus the terminator.
std::u16string number_text(long value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%ld", value);
    return to_wide(buffer);
}

// Only CR LF pairs count as line ends, and the count starts at one: an empty text is one line, and
// a text ending in CR LF has an empty last line.
std::size_t count_lines(std::u16string_view text) {
    std::size_t lines = 1;
    for (std::size_t at = text.find(u"\r\n"); at != std::u16string_view::npos; at = text.find(u"\r\n", at + 2)) ++lines;
    return lines;
}

// Start of each line and its length without the line end.
struct LineSpan {
    std::size_t start;
    std::size_t length;
};
// Gives at least one span, even for an empty text. "ab\r\ncd" gives {0, 2} and {4, 2}; a text
// ending in CR LF ends with an empty span that starts at text.size(). The line editing functions
// below rely on this to accept the empty last line.
std::vector<LineSpan> line_spans(const std::u16string& text) {
    std::vector<LineSpan> spans;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(u"\r\n", start);
        if (end == std::u16string::npos) {
            spans.push_back({start, text.size() - start});
            return spans;
        }
        spans.push_back({start, end - start});
        start = end + 2;
    }
}

}  // namespace

// An empty result means the private folder could not be had, so test for it before joining a file
// name to it.
std::string Script_text_work_folder() {
    const std::string folder = JoinPath(Script_debugger_folder(), "script-text");
    return LocalChannelPrivateFolder(folder) ? folder : std::string();
}

// Both separators count, so "C:\a/b.qvk" gives "b.qvk"; a path that ends in a separator gives an
// empty name.
std::u16string Script_text_file_name(std::u16string_view path) {
    const std::size_t cut = path.find_last_of(u"\\/");
    return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

std::u16string Stored_script_text_path(const std::string& folder, const ScriptRecord* script) {
    // The default file name already turns "/", "\" and control characters
    // into "-": the name cannot leave the folder. "." and ".." only become
    // "..qvk" and "...qvk".
    return to_wide(JoinPath(folder, to_utf8(Script_text_default_file_name(script))));
}

// Returns the first of Script1.qvk, Script2.qvk and so on at which nothing exists, or an empty
// path when all numbers below SCRIPT_TEXT_NEW_NAMES_MAX are taken. Nothing is created here, so a
// second call before the file is written gives the same path.
std::u16string New_script_text_path(const std::string& folder) {
    for (std::uint32_t n = 1; n < SCRIPT_TEXT_NEW_NAMES_MAX; ++n) {
        const std::string path = JoinPath(folder, "Script" + std::to_string(n) + ".qvk");
        if (GetPathKind(path) == PathKind::missing) return to_wide(path);
    }
    return {};
}

// Makes the list end in an action that ends the script. An action followed by two blank lines
// loses both and, unless it ends the script itself, gets a Return; two blank lines alone become
// one Return; an empty list gets a new one. If no action can be allocated, the list stays as it
// is.
void Finish_built_script(ScriptRecord* script) {
    if (!script) return;
    // Trailing blank lines go, but a lone Blank_Line stays to become the
    // Return below.
    for (;;) {
        // Points at the link to the last action (the list head or a next field), so clearing that
        // link unhooks the action in either case.
        ScriptAction** last = &script->actions;
        ScriptAction** before = nullptr;
        if (!*last) break;
        while ((*last)->next) {
            before = last;
            last = &(*last)->next;
        }
        // A null `before` means that this is the only action, which is converted below instead of
        // removed.
        if ((*last)->type != SCRIPT_ACTION_BLANK_LINE || !before) break;
        Free_script_action(*last, 1);
        *last = nullptr;
    }
    ScriptAction** tail = &script->actions;
    while (*tail && (*tail)->next) tail = &(*tail)->next;
    ScriptAction* last = *tail;
    if (last && last->type == SCRIPT_ACTION_BLANK_LINE) {
        // Kept across the clear, so that the Return still maps to the text line where the blank
        // line stood.
        const std::uint32_t line = last->source_line;
        Clear_script_action(last, 1);
        last->type = SCRIPT_ACTION_RETURN;
        last->source_line = line;
        return;
    }
    // The range test must come first, since the type indexes the help table; a type beyond the
    // table is taken as not ending the script.
    if (last && last->type < SCRIPT_ACTION_TYPES && Script_action_help[last->type].ends_script) return;
    ScriptAction* ret = New_script_action();
    if (!ret) return;
    ret->type = SCRIPT_ACTION_RETURN;
    if (last) last->next = ret;
    else script->actions = ret;
}

// On success the caller owns out.script; on failure it is null. Messages are appended to those
// already in `out`. keep_on_error keeps a script that fails validation, but a line that does not
// compile discards the script in any case.
bool Build_script_text_file(const std::u16string& path, bool keep_on_error, ScriptTextBuild& out) {
    out.script = nullptr;
    out.built = false;
    // Always returns false, so a failing path can report and leave in one statement.
    auto problem = [&](std::u16string text, std::uint32_t line) {
        out.messages.push_back(CompileDiagnostic{0, line, 0, std::move(text)});
        return false;
    };
    if (path.empty()) return problem(u"Error opening the file", 0);
    ScriptCompileState s;
    if (!Begin_script_compile(s, Script_text_file_name(path))) {
        Append_compile_diagnostic(s, out.messages);
        return false;
    }
    ScriptTextReader reader;
    if (!reader.Open_script_text(s, path)) {
        // Read before the discard, so that the answer does not depend on what the discard leaves
        // in the state.
        const bool empty = Get_last_diagnostic_code(s) == 2034;
        Discard_compiled_script(s);
        if (empty) {
            out.messages.push_back(CompileDiagnostic{2034, 1, 0, path + u"(1): error: No text in script."});
            return false;
        }
        return problem(u"Error - could not open file: " + path, 0);
    }
    bool failed = false;
    std::u16string line;
    // A failed line does not stop the loop, so one build reports the problems of later lines too.
    // Diagnostics are collected after each line, whether it compiled or not.
    while (reader.Read_script_text_line(line)) {
        if (!Compile_script_text_line(s, line)) failed = true;
        Append_compile_diagnostic(s, out.messages);
    }
    reader.Close();
    if (failed) {
        Discard_compiled_script(s);
        return false;
    }
    ScriptRecord* script = Get_compiled_script(s);
    // Takes the record out of the compile state: from here on this function must free it or hand
    // it to the caller.
    Set_compiled_script(s, nullptr);
    // Runs before validation, so that the validator sees the list with its final Return.
    Finish_built_script(script);
    // This context lives outside the function, so it is reset right after validation; otherwise it
    // would still refer to a script that may be freed below.
    Set_validation_build_context(script, path);
    std::u16string messages;
    ScriptMessageTarget target;
    target.buffer = &messages;
    target.capacity = SCRIPT_DIAGNOSTIC_TEXT_MAX;
    const bool valid = Validate_script(script, target);
    Set_validation_build_context(nullptr, u"");
    // Script_build_report adds a line end to each message and counts its lines, so trailing line
    // ends would show up as blank output lines. All validation text becomes one message, so each
    // of its output lines leads to the same script line.
    if (!messages.empty()) {
        while (messages.size() >= 2 && messages.compare(messages.size() - 2, 2, u"\r\n") == 0) messages.resize(messages.size() - 2);
        out.messages.push_back(CompileDiagnostic{target.last_code, target.last_line, 0, messages});
    }
    if (!valid && !keep_on_error) {
        Free_script(script, 1);
        return false;
    }
    out.script = script;
    out.built = true;
    return true;
}

// Joins the messages into one text with CR LF between them. The caller owns the script, which is
// null when the build failed; warnings are flagged only along with a script.
ScriptTextImportBuild Build_script_text_for_import(const std::u16string& path) {
    ScriptTextImportBuild out;
    ScriptTextBuild b;
    bool built = Build_script_text_file(path, false, b);
    // Counted as the output pane counts them: a build whose messages hold an
    // error does not build there either.
    const ScriptBuildReport report = Script_build_report(b.messages, Script_text_file_name(path), SYSTEMTIME{}, 0);
    if (built && report.errors > 0) {
        Free_script(b.script, 1);
        b.script = nullptr;
        built = false;
    }
    for (const CompileDiagnostic& m : b.messages) {
        if (!out.messages.empty()) out.messages += u"\r\n";
        out.messages += m.text;
    }
    out.script = built ? b.script : nullptr;
    out.warnings = built && report.warnings > 0;
    return out;
}

// A file without text loads as an empty text and returns true; false means that the file could not
// be read or that the reader refused its bytes. Line ends come out as CR LF whatever the reader
// accepted.
bool Load_script_text_file(const std::u16string& path, std::u16string& text) {
    text.clear();
    const std::optional<std::string> bytes = ReadRegularFile(to_utf8(path), SCRIPT_TEXT_FILE_MAX);
    if (!bytes) return false;
    ScriptCompileState s;
    ScriptTextReader reader;
    if (!reader.Open_script_bytes(s, *bytes)) return Get_last_diagnostic_code(s) == 2034;
    std::u16string line;
    bool first = true;
    while (reader.Read_script_text_line(line)) {
        // Testing text.empty() instead would lose a leading blank line: after an empty first line
        // the text is still empty but needs its line end.
        if (!first) text += u"\r\n";
        text += line;
        first = false;
    }
    // A file that ends with a line end shows the empty line after it, as an
    // editor does, so saving gives the same file back.
    const bool wide = reader.encoding() == ScriptTextEncoding::Utf16;
    // The last two bytes, or fewer in a shorter file, where an unclamped substr would throw. In
    // UTF-16 a final line feed is the bytes 0A 00; the explicit length keeps the zero byte in the
    // comparison.
    const std::string_view end = std::string_view(*bytes).substr(bytes->size() - std::min<std::size_t>(bytes->size(), 2));
    if (!first && (wide ? end == std::string_view("\n\0", 2) : !end.empty() && end.back() == '\n')) text += u"\r\n";
    return true;
}

ScriptBuildReport Script_build_report(const std::vector<CompileDiagnostic>& messages, std::u16string_view shown_name,
                                      const SYSTEMTIME& now, std::uint32_t first_output_line) {
    ScriptBuildReport r;
    r.text = u"Building...\r\n";
    std::uint32_t output_line = first_output_line + 1;
    for (const CompileDiagnostic& m : messages) {
        r.text += m.text;
        r.text += u"\r\n";
        // Counts messages, not occurrences: a text adds at most one to each total, and a text
        // holding both words adds to both.
        if (m.text.find(u"error") != std::u16string::npos) ++r.errors;
        if (m.text.find(u"warning") != std::u16string::npos) ++r.warnings;
        const std::size_t lines = count_lines(m.text);
        for (std::size_t i = 0; i < lines; ++i)
            r.targets.push_back(ScriptOutputTarget{output_line++, m.line, m.column, m.code});
    }
    char time[64];
    std::snprintf(time, sizeof time, "%04u-%02u-%02u %02u:%02u:%02u.%03u\r\n", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    r.text += std::u16string(shown_name) + u" - " + number_text(r.errors) + u" error(s), " + number_text(r.warnings) +
              u" warning(s)\r\n" + to_wide(time);
    return r;
}

const ScriptOutputTarget* Find_output_target(const std::vector<ScriptOutputTarget>& targets, std::uint32_t output_line) {
    for (const ScriptOutputTarget& t : targets)
        if (t.output_line == output_line) return t.line ? &t : nullptr;
    return nullptr;
}


// Writing goes through an installed hook; without one, or without a path, nothing is saved and the
// result is false.
bool Save_script_text_file(const std::u16string& path, const std::u16string& text) {
    if (path.empty() || !Script_editor_hooks().Text_file_writer) return false;
    return Script_editor_hooks().Text_file_writer(to_utf8(path), Script_text_file_image(text), SCRIPT_TEXT_FILE_MODE);
}

std::vector<std::u16string> Split_text_lines(const std::u16string& text) {
    std::vector<std::u16string> lines;
    for (const LineSpan& s : line_spans(text)) lines.push_back(text.substr(s.start, s.length));
    return lines;
}

bool Move_text_line(const std::u16string& text, std::uint32_t line, bool up, ScriptTextReplacement& out) {
    const std::vector<LineSpan> spans = line_spans(text);
    if (line >= spans.size()) return false;
    if (up ? line == 0 : line + 1 >= spans.size()) return false;
    const std::uint32_t top = up ? line - 1 : line;
    const LineSpan a = spans[top];
    const LineSpan b = spans[top + 1];
    out.start = a.start;
    out.end = b.start + b.length;
    out.text = text.substr(b.start, b.length) + u"\r\n" + text.substr(a.start, a.length);
    // The caret stays on the line that moved.
    out.caret = up ? a.start : a.start + b.length + 2;
    return true;
}

bool Delete_text_line(const std::u16string& text, std::uint32_t line, ScriptTextReplacement& out) {
    const std::vector<LineSpan> spans = line_spans(text);
    if (line >= spans.size()) return false;
    const LineSpan s = spans[line];
    out.text.clear();
    if (line + 1 < spans.size()) {
        out.start = s.start;
        out.end = spans[line + 1].start;
        out.caret = s.start;
    } else if (line > 0) {
        out.start = spans[line - 1].start + spans[line - 1].length;
        out.end = s.start + s.length;
        out.caret = spans[line - 1].start;
    } else {
        // A sole line can only be emptied, because a text always has at least one line.
        out.start = 0;
        out.end = s.length;
        out.caret = 0;
    }
    return true;
}

// Words are found anywhere in the line, with exact case, and the first test that matches wins. The
// order therefore matters: a Comment line that mentions String opens no sheet, and an Activate
// line that does so gives Activations.
ScriptLineSheet Sheet_for_script_line(std::u16string_view line) {
    auto has = [&](std::u16string_view word) { return line.find(word) != std::u16string_view::npos; };
    if (has(u"Comment")) return ScriptLineSheet::None;
    if (has(u"Profile")) return ScriptLineSheet::HostProfiles;
    if (has(u"Activate")) return ScriptLineSheet::Activations;
    if (has(u"String") || has(u"Boolean") || has(u"Number")) return ScriptLineSheet::Variables;
    return ScriptLineSheet::None;
}

ScriptAction* Action_at_or_after_line(const ScriptRecord* script, std::uint32_t line) {
    if (!script) return nullptr;
    ScriptAction* last = nullptr;
    for (ScriptAction* a = script->actions; a; a = a->next) {
        if (a->source_line >= line) return a;
        last = a;
    }
    return last;
}

ScriptAction* Action_on_line(const ScriptRecord* script, std::uint32_t line) {
    if (!script) return nullptr;
    ScriptAction* last = nullptr;
    for (ScriptAction* a = script->actions; a; a = a->next) {
        if (a->source_line == line) return a;
        last = a;
    }
    return last && line > last->source_line ? last : nullptr;
}

std::uint32_t First_action_line(const ScriptRecord* script) {
    return script && script->actions ? script->actions->source_line : 0;
}

// The name ends at the first dot, so "a.b.qvk" gives "a". name_start and name_end, either of which
// may be null, receive the range of the name in the text: 8 to 15 for "Script1.qvk".
std::u16string New_script_text(std::u16string_view file_name, bool debug, std::size_t* name_start,
                               std::size_t* name_end) {
    const std::u16string name(file_name.substr(0, file_name.find(u'.')));
    std::u16string text = u"Script( ";
    if (name_start) *name_start = text.size();
    text += name;
    if (name_end) *name_end = text.size();
    text += debug ? u" )\r\nActivate( From_Menu )\r\n\r\n    Return" : u" )\r\n\r\n    Return";
    return text;
}

std::u16string Script_text_title_with_mark(std::u16string title, bool changed) {
    // The size test guards the unsigned subtraction, which would wrap for a title shorter than the
    // mark. Knowing whether the mark is there keeps repeated calls from adding it twice or cutting
    // into the title.
    const bool marked = title.size() >= SCRIPT_TEXT_CHANGE_MARK.size() &&
                        std::u16string_view(title).substr(title.size() - SCRIPT_TEXT_CHANGE_MARK.size()) ==
                            SCRIPT_TEXT_CHANGE_MARK;
    if (changed && !marked) title += SCRIPT_TEXT_CHANGE_MARK;
    if (!changed && marked) title.resize(title.size() - SCRIPT_TEXT_CHANGE_MARK.size());
    return title;
}

// When no row has the code, the index is set to the row count, one past the last valid row, so
// check the result before using it. `index` may be null.
const ScriptErrorDetail* Find_error_detail_row(std::uint32_t code, std::size_t* index) {
    for (std::size_t i = 0; i < SCRIPT_ERROR_DETAIL_ROWS; ++i)
        if (Script_error_details[i].code == code) {
            if (index) *index = i;
            return &Script_error_details[i];
        }
    if (index) *index = SCRIPT_ERROR_DETAIL_ROWS;
    return nullptr;
}
