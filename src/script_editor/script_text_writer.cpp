// The script-text writer: the declaration lines, then one line per action
// indented by the block rule, a Call's named arguments on lines of their own.

#include "script_editor/script_text_writer.h"

#include "platform/files.h"
#include "script_editor/script_editor_internal.h"
#include "script_editor/script_render.h"

#include <algorithm>
#include <cerrno>

using namespace script_editor_detail;

namespace {

// Turns a script record into the text the compiler reads and stores that text as a file.
// Script_text_lines first refuses names that would break a line, then emits the declarations and
// after them the actions, numbering action lines from what is already in the output.
// Write_script_text runs it, encodes the result with Script_text_file_image and passes the bytes
// to an atomic write, turning a failure into a diagnostic on the compile state. The helper here
// adds the CR LF itself, so callers pass a line without its ending.
void line(std::u16string& out, const std::string& utf8_line) {
    out += to_wide(utf8_line);
    out += u"\r\n";
}

}  // namespace

namespace {

bool has_control(const char* name) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would compare as negative,
    // hence below 0x20, and an accented name would be refused.
    for (const char* p = name; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return true;
    return false;
}

// The first name of the script that no line can hold, or null.
const char* unwritable_name(const ScriptRecord* s) {
    if (has_control(s->name)) return s->name;
    for (const ScriptHostProfile* p = s->host_profiles; p; p = p->next)
        if (has_control(p->name)) return p->name;
    for (const ScriptParameter* p = s->parameters; p; p = p->next)
        if (has_control(p->name)) return p->name;
    for (const ScriptVariable* list : {s->string_variables, s->number_variables, s->boolean_variables})
        for (const ScriptVariable* v = list; v; v = v->next)
            if (has_control(v->name)) return v->name;
    for (const ScriptAction* a = s->actions; a; a = a->next)
        for (const ScriptArgument* arg = a->arguments; arg; arg = arg->next)
            if (has_control(arg->name)) return arg->name;
    return nullptr;
}

}  // namespace

bool Script_text_lines(const ScriptRecord* script, std::u16string& out, ScriptTextFault* fault) {
    out.clear();
    if (!script) return false;
    if (const char* bad = unwritable_name(script)) {
        // The pointer leads into the script record; the fault keeps its own copy of the name.
        if (fault) fault->bad_name = bad;
        return false;
    }
    line(out, format("Script( %s )", script->name));
    for (const ScriptHostProfile* p = script->host_profiles; p; p = p->next) line(out, format("Profile( %s )", p->name));
    for (const ScriptParameter* p = script->parameters; p; p = p->next) {
        const char* type = p->type_character == '!' ? "String" : p->type_character == '"' ? "Number" : "Boolean";
        line(out, format("Parameter( %s, %s )", type, p->name));
    }
    const struct {
        const ScriptVariable* list;
        const char* keyword;
    } lists[] = {{script->string_variables, "String"}, {script->boolean_variables, "Boolean"}, {script->number_variables, "Number"}};
    for (const auto& l : lists)
        for (const ScriptVariable* v = l.list; v; v = v->next) {
            // Parameters got their lines in the loop above, so a variable flagged as one must not
            // be declared a second time.
            if (v->parameter) continue;
            line(out, v->persistent ? format("%s( %s, True )", l.keyword, v->name) : format("%s( %s )", l.keyword, v->name));
        }
    if (script->from_menu) line(out, "Activate( From_Menu )");
    if (script->connection) line(out, "Activate( Connection )");
    if (script->screen_update) line(out, "Activate( Screen_Update )");
    if (script->from_other_script) line(out, "Activate( From_Other_Script )");
    // A key of 0 means no key activation. Key 112 with modifier 17 gives "Activate( On_Key, 0x70,
    // Ctrl )".
    if (script->on_key_key) {
        const std::uint8_t m = script->on_key_modifier;
        const char* modifier = m == 18 ? "Alt" : m == 17 ? "Ctrl" : m == 16 ? "Shift" : "None";
        line(out, format("Activate( On_Key, %#x, %s )", static_cast<unsigned>(script->on_key_key), modifier));
    }
    if (script->on_input_string && script->on_input_number)
        line(out, format("Activate( On_Input, %s, %s )", script->on_input_string->name, script->on_input_number->name));
    std::uint32_t number = 0;
    for (const char16_t c : out)
        if (c == u'\n') ++number;
    ScriptIndenter indenter;
    std::u16string text;
    for (const ScriptAction* a = script->actions; a; a = a->next) {
        // The indenter carries the block depth from one action to the next, so Next must be called
        // once per action and in order. A depth of nine levels would ask for 36 blanks and gets
        // 32.
        const int indentation = std::min(indenter.Next(a), SCRIPT_TEXT_INDENT_MAX);
        text.clear();
        Render_action_line(a, u"", indentation, false, nullptr, &text, SCRIPT_UNLIMITED);
        // Each physical line (the action's and its named arguments') must
        // fit the reader.
        std::size_t start = 0;
        for (;;) {
            ++number;
            const std::size_t end = text.find(u"\r\n", start);
            const std::size_t length = (end == std::u16string::npos ? text.size() : end) - start;
            if (length > SCRIPT_TEXT_LINE_MAX) {
                if (fault) fault->long_line = number;
                return false;
            }
            if (end == std::u16string::npos) break;
            // Steps over the CR LF: in "ab\r\ncd" the first line has length 2, the next starts at
            // 4 and also has length 2.
            start = end + 2;
        }
        out += text;
        out += u"\r\n";
    }
    return true;
}

std::string Script_text_file_image(const std::u16string& text) {
    // Two bytes of mark and two per unit: "A" becomes FF FE 41 00. Splitting by mask and shift
    // gives this order on any host.
    std::string image(2 + text.size() * 2, '\0');
    image[0] = static_cast<char>(0xFF);
    image[1] = static_cast<char>(0xFE);
    char* out = image.data() + 2;
    for (const char16_t c : text) {
        *out++ = static_cast<char>(c & 0xFF);
        *out++ = static_cast<char>(c >> 8);
    }
    return image;
}

bool Write_script_text(ScriptCompileState& state, const ScriptRecord* script, const std::u16string& path) {
    state.build_name = path.substr(0, 260);
    state.line = 0;
    std::u16string text;
    ScriptTextFault fault;
    if (!Script_text_lines(script, text, &fault)) {
        if (!fault.bad_name.empty())
            Report_compile_diagnostic(state, 2036, false, 0,
                                      format("Could not write to file: the name \"%s\" holds a control character.",
                                             to_utf8(Script_escape_text(fault.bad_name, false, true)).c_str()));
        else
            Report_compile_diagnostic(state, 2036, false, 0,
                                      format("Could not write to file: line %u is longer than %u characters.",
                                             fault.long_line, static_cast<unsigned>(SCRIPT_TEXT_LINE_MAX)));
        return false;
    }
    const std::string image = Script_text_file_image(text);
    if (WriteFileAtomic(to_utf8(path), image, SCRIPT_TEXT_FILE_MODE)) return true;
    // Read at once, before another file call can replace it. Errors about the path or permissions
    // become 2033; others, such as ENOSPC on a full disk, become 2036.
    const int error = LastFileError();
    if (error == ENOENT || error == EACCES || error == EROFS || error == ENOTDIR || error == EISDIR || error == EINVAL ||
        error == ENAMETOOLONG || error == EPERM)
        Report_compile_diagnostic(state, 2033, false, 0, format("Could not open file; error: %#x.", static_cast<unsigned>(error)));
    else
        Report_compile_diagnostic(state, 2036, false, 0,
                                  format("Could not write to file (0/%u byte(s)); error: %#x", static_cast<unsigned>(image.size()),
                                         static_cast<unsigned>(error)));
    return false;
}
