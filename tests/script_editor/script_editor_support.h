/*
 * Lets tests look at compiled scripts as UTF-8 strings, although the code under test takes and
 * gives UTF-16. A test feeds lines through one compile state, walks the resulting action list and
 * renders it back to text, while the fixture's hooks gather message boxes into a list that can be
 * checked afterwards. The hooks and that list outlive a single test, so they are set up anew
 * before each one.
 */
#pragma once
// Helpers of the script-authoring tests: compiling lines, the texts of the
// compiled actions, and a recording list sink.

#include "platform/text.h"
#include "script/script_model.h"
#include "script_editor/script_compiler.h"
#include "script_editor/script_render.h"
#include "script_editor/script_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace script_editor_test {

inline std::u16string W(const std::string& utf8) { return Utf8ToUtf16(utf8); }
inline std::string U(const std::u16string& wide) { return Utf16ToUtf8(wide); }

// Every host profile exists and boxes are recorded, so checks see only the
// script.
class ScriptEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset runs before the hooks are installed, so nothing it clears can take them away
        // again.
        Reset_script_validation();
        Script_editor_hooks().Host_profile_exists = [](const std::string&) { return true; };
        boxes().clear();
        // Records "caption|text" and returns 1 at once, so no test waits for a user.
        Script_editor_hooks().Message_box = [](void*, const std::u16string& text, const std::u16string& caption) {
            boxes().push_back(U(caption) + "|" + U(text));
            return 1;
        };
    }
    void TearDown() override { Reset_script_validation(); }
    // A function-local static lets the captureless message hook reach the list.
    static std::vector<std::string>& boxes() {
        static std::vector<std::string> b;
        return b;
    }
};

// A compile of some lines: the result of each line and its diagnostic.
struct LineResult {
    bool ok = false;
    CompileDiagnostic diagnostic;
};
// Entry i of the result belongs to line i. The state is begun once and carried from line to line,
// and the caller keeps it to inspect the script afterwards.
inline std::vector<LineResult> Compile_lines(ScriptCompileState& state, const std::vector<std::string>& lines,
                                             const char* build_name = "T.qvk") {
    std::vector<LineResult> out;
    Begin_script_compile(state, W(build_name));
    for (const std::string& l : lines) {
        LineResult r;
        r.ok = Compile_script_text_line(state, W(l));
        std::vector<CompileDiagnostic> d;
        Append_compile_diagnostic(state, d);
        if (!d.empty()) r.diagnostic = d[0];
        out.push_back(r);
    }
    return out;
}

// Null for a null script as well as for one without actions.
inline const ScriptAction* Last_action(const ScriptRecord* script) {
    const ScriptAction* last = script ? script->actions : nullptr;
    while (last && last->next) last = last->next;
    return last;
}

inline std::string Text_of(const ScriptAction* a) { return U(Render_action_text(a, SCRIPT_UNLIMITED, false)); }

// The whole script as its text lines (CR LF split off).
inline std::vector<std::string> Lines_of(const std::u16string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(u"\r\n", start);
        if (end == std::u16string::npos) end = text.size();
        out.push_back(U(text.substr(start, end - start)));
        // Steps over the CR LF. For "a\r\nb\r\n" start goes 0, 3, 6, and 6 is the size, so a final
        // line break adds no empty line.
        start = end + 2;
    }
    return out;
}

class RecordingSink : public ScriptListSink {
public:
    std::vector<std::u16string> lines;
    std::vector<ScriptListItem> items;
    // Stays -1 until the code under test sets an extent.
    int extent = -1;
    int Add_line(const std::u16string& line, const ScriptListItem& item) override {
        lines.push_back(line);
        items.push_back(item);
        return static_cast<int>(lines.size()) - 1;
    }
    int Line_count() const override { return static_cast<int>(lines.size()); }
    // The index must be one that Add_line returned; the range is not checked.
    const std::u16string& Line(int index) const override { return lines[static_cast<std::size_t>(index)]; }
    // Eight pixels a character, a tab as one.
    int Text_width(const std::u16string& text) const override { return static_cast<int>(text.size()) * 8; }
    int Average_character_width() const override { return 8; }
    void Set_horizontal_extent(int pixels) override { extent = pixels; }
    std::vector<std::string> Utf8() const {
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(U(l));
        return out;
    }
};

}  // namespace script_editor_test
