// The text editor's window-free work: builds with the editor's finishing
// rules, the build report and where its lines lead, the private folder for
// stored scripts, saving, the line commands and the error-detail table.
#include "script_editor/script_text_editor.h"

#include "platform/files.h"
#include "script/script_action_table.h"
#include "script_editor/script_editor_entries.h"
#include "script_editor/script_text_writer.h"
#include "script_editor_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

using namespace script_editor_test;

namespace {

// Exercises script text from file to build result, then the helpers around it that need no window.
// Most tests write a text into a temporary folder and build it into a ScriptTextBuild, which
// yields a script, messages or both. Scripts are compared as action names with source lines, and
// messages go on into a report whose targets map output lines back to the text. A test that
// receives a script frees it with Free_script. The line commands, titles and error-detail table
// are checked on plain values.
class ScriptTextEditorTest : public ScriptEditorTest {
protected:
    test_support::TempDir dir;
    // Writes the bytes as given, with no byte-order mark added, and returns the path in the UTF-16
    // form the build calls take. Reusing a name within a test replaces the earlier text.
    std::u16string write_text(const std::string& name, const std::string& utf8) {
        const std::string path = dir.file(name);
        test_support::WriteFileBytes(path, utf8);
        return W(path);
    }
    static std::vector<std::string> action_names(const ScriptRecord* s) {
        std::vector<std::string> names;
        for (const ScriptAction* a = s ? s->actions : nullptr; a; a = a->next)
            names.push_back(std::string(Script_action_names[a->type].name) + "@" + std::to_string(a->source_line));
        return names;
    }
};

TEST_F(ScriptTextEditorTest, BuildAppendsReturnAfterMessageAndDropsTrailingBlankLines) {
    const std::u16string path =
        write_text("Greet.qvk", "Script( Greet )\r\n    Message( \"Hi\", 0 )\r\n\r\n\r\n\r\n");
    ScriptTextBuild b;
    ASSERT_TRUE(Build_script_text_file(path, false, b));
    EXPECT_EQ(action_names(b.script), (std::vector<std::string>{"Message@2", "Return@0"}));
    Free_script(b.script, 1);
}

TEST_F(ScriptTextEditorTest, FinishingRulesOnTheLastAction) {
    // The source line tells the outcomes apart: Return@0 was added, while Return@2 in the second
    // case took over the blank line and kept its number. An Abort counts as an ending, so no
    // Return follows it. Only blank lines at the end are touched, which is why Blank_Line@3
    // survives between two actions.
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> actions;
    } cases[] = {
        {"no actions get a Return", "Script( A )\r\n", {"Return@0"}},
        {"a lone blank line becomes the Return", "Script( A )\r\n\r\n", {"Return@2"}},
        {"a Return stays", "Script( A )\r\n    Return\r\n\r\n", {"Return@2"}},
        {"an Abort ends the script", "Script( A )\r\n    Abort\r\n", {"Abort@2"}},
        {"blank lines between actions stay", "Script( A )\r\n    Delay( 10 )\r\n\r\n    Return\r\n",
         {"Delay@2", "Blank_Line@3", "Return@4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptTextBuild b;
        ASSERT_TRUE(Build_script_text_file(write_text("A.qvk", c.text), false, b));
        EXPECT_EQ(action_names(b.script), c.actions);
        Free_script(b.script, 1);
    }
}

TEST_F(ScriptTextEditorTest, FileProblemsAreMessages) {
    // A file that cannot be opened gives one message with the path and no line number. The size is
    // asserted before the element is read, so an empty list ends the test instead of being
    // indexed.
    ScriptTextBuild missing;
    EXPECT_FALSE(Build_script_text_file(W(dir.file("none.qvk")), false, missing));
    ASSERT_EQ(missing.messages.size(), 1u);
    EXPECT_EQ(U(missing.messages[0].text), "Error - could not open file: " + dir.file("none.qvk"));

    const std::u16string empty = write_text("Empty.qvk", "");
    ScriptTextBuild e;
    EXPECT_FALSE(Build_script_text_file(empty, false, e));
    ASSERT_EQ(e.messages.size(), 1u);
    EXPECT_EQ(U(e.messages[0].text), dir.file("Empty.qvk") + "(1): error: No text in script.");
    EXPECT_EQ(e.messages[0].line, 1u);

    ScriptTextBuild no_path;
    EXPECT_FALSE(Build_script_text_file(u"", false, no_path));
    ASSERT_EQ(no_path.messages.size(), 1u);
    EXPECT_EQ(U(no_path.messages[0].text), "Error opening the file");
}

TEST_F(ScriptTextEditorTest, ValidationFailureIsKeptOnlyWhenAsked) {
    const std::u16string path = write_text("Bad.qvk", "Script( Bad )\r\n    Goto : nowhere\r\n    Return\r\n");
    ScriptTextBuild strict;
    EXPECT_FALSE(Build_script_text_file(path, false, strict));
    EXPECT_EQ(strict.script, nullptr);
    ASSERT_FALSE(strict.messages.empty());
    // Asked to keep the script, the same build returns true although the Goto has no label to
    // reach. The messages are as many as in the strict build, so a true result does not mean there
    // are none.
    ScriptTextBuild kept;
    EXPECT_TRUE(Build_script_text_file(path, true, kept));
    ASSERT_NE(kept.script, nullptr);
    EXPECT_EQ(kept.messages.size(), strict.messages.size());
    Free_script(kept.script, 1);
}

// A name with a parenthesis of its own must not hide the line the message
// names: the report records where each message leads.
TEST_F(ScriptTextEditorTest, ReportLeadsToTheRecordedLineNotTheFirstParenthesis) {
    std::string text = "Script( Copy )\r\n";
    for (int i = 2; i < 14; ++i) text += "    Delay( 10 )\r\n";
    text += "    Mesage( \"x\", 0 )\r\n    Return\r\n";
    const std::u16string path = write_text("Copy (2).qvk", text);
    ScriptTextBuild b;
    EXPECT_FALSE(Build_script_text_file(path, false, b));
    ASSERT_EQ(b.messages.size(), 1u);

    ScopedFakeClock clock;
    SYSTEMTIME now;
    GetLocalTime(&now);
    const ScriptBuildReport r = Script_build_report(b.messages, u"Copy (2).qvk", now, 0);
    char time[64];
    std::snprintf(time, sizeof time, "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond, now.wMilliseconds);
    EXPECT_EQ(U(r.text), "Building...\r\n" + U(b.messages[0].text) +
                             "\r\nCopy (2).qvk - 1 error(s), 0 warning(s)\r\n" + time + "\r\n");
    // rfind with position 0 matches only at the start, so this tests a prefix and leaves the
    // wording after the code open.
    EXPECT_EQ(U(b.messages[0].text).rfind("Copy (2).qvk(14) : error QV2025: ", 0), 0u) << U(b.messages[0].text);
    EXPECT_EQ(r.errors, 1);
    const ScriptOutputTarget* t = Find_output_target(r.targets, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->line, 14u);
    EXPECT_EQ(t->code, 2025u);
    EXPECT_GT(t->column, 0u);
    EXPECT_EQ(Find_output_target(r.targets, 0), nullptr);  // "Building..."
    EXPECT_EQ(Find_output_target(r.targets, 2), nullptr);  // the counts
}

TEST_F(ScriptTextEditorTest, ReportCountsErrorsAndWarningsAndSpansMessageLines) {
    // Code 1005 counts as a warning and 2039 as an error. The second message holds a line break
    // and so takes up two output lines.
    std::vector<CompileDiagnostic> messages = {
        {1005, 3, 0, u"A.qvk(3) : warning QV1005: No variable"},
        {2039, 5, 0, u"A.qvk(5) : error QV2039: one\r\nsecond line"},
    };
    // SYSTEMTIME has the day of the week in third place, so the 2 does not show up in the report
    // and 15 is the day. The 42 milliseconds are padded to .042.
    SYSTEMTIME t{2026, 12, 2, 15, 23, 59, 7, 42};
    const ScriptBuildReport r = Script_build_report(messages, u"A", t, 10);
    EXPECT_EQ(U(r.text), "Building...\r\nA.qvk(3) : warning QV1005: No variable\r\nA.qvk(5) : error QV2039: one\r\n"
                         "second line\r\nA - 1 error(s), 1 warning(s)\r\n2026-12-15 23:59:07.042\r\n");
    ASSERT_NE(Find_output_target(r.targets, 11), nullptr);
    EXPECT_EQ(Find_output_target(r.targets, 11)->line, 3u);
    EXPECT_EQ(Find_output_target(r.targets, 13)->line, 5u);
    EXPECT_EQ(Find_output_target(r.targets, 13)->code, 2039u);
}

TEST_F(ScriptTextEditorTest, StoredScriptsGoToAPrivateFolderUnderSafeNames) {
    test_support::TempDir runtime;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
    // `old` is only compared with null, to tell a variable that was unset from one that was empty.
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const std::string folder = Script_text_work_folder();
    // The variable is put back before the first assertion, because a failing ASSERT leaves the
    // function and would hand the changed value on to later tests.
    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(folder, runtime.path() + "/kelvara/script-text");
    EXPECT_EQ(GetFilePermissions(folder), 0700u);

    // Slashes and backslashes become dashes while dots stay, so a script name cannot add a folder
    // level: "../../etc/x" turns into the single file name "..-..-etc-x.qvk". The name ".." plus
    // the extension gives "...qvk".
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {{"Pick List", "Pick List.qvk"}, {"../../etc/x", "..-..-etc-x.qvk"}, {"a\\b", "a-b.qvk"}, {"..", "...qvk"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptRecord* s = New_named_script(W(c.name));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(U(Stored_script_text_path(folder, s)), folder + "/" + c.file);
        Free_script(s, 1);
    }
}

TEST_F(ScriptTextEditorTest, NewTextTakesTheFirstFreeName) {
    EXPECT_EQ(U(New_script_text_path(dir.path())), dir.file("Script1.qvk"));
    test_support::WriteFileBytes(dir.file("Script1.qvk"), "x");
    EXPECT_EQ(U(New_script_text_path(dir.path())), dir.file("Script2.qvk"));
    std::size_t start = 0, end = 0;
    // The name in the text is the file name without its extension. `start` and `end` enclose it:
    // "Script( " is 8 characters long, so Script2 runs from 8 up to 15. Callers that do not need
    // the range may pass null, as the next call does.
    const std::u16string text = New_script_text(u"Script2.qvk", false, &start, &end);
    EXPECT_EQ(U(text), "Script( Script2 )\r\n\r\n    Return");
    EXPECT_EQ(U(text.substr(start, end - start)), "Script2");
    EXPECT_EQ(U(New_script_text(u"Script2.qvk", true, nullptr, nullptr)),
              "Script( Script2 )\r\nActivate( From_Menu )\r\n\r\n    Return");
}

TEST_F(ScriptTextEditorTest, SaveWritesUtf16AndReadsBack) {
    const std::u16string path = W(dir.file("Save.qvk"));
    const std::u16string text = u"Script( S\u00e9 )\r\n    Message( \"\u20ac\", 0 )\r\n";
    ASSERT_TRUE(Save_script_text_file(path, text));
    EXPECT_EQ(test_support::ReadFileBytes(U(path)).substr(0, 2), "\xff\xfe");
    EXPECT_EQ(GetFilePermissions(U(path)), 0600u);
    std::u16string back;
    ASSERT_TRUE(Load_script_text_file(path, back));
    EXPECT_EQ(back, text);
    // Without a final line end the text also comes back as it was.
    ASSERT_TRUE(Save_script_text_file(path, u"Script( A )\r\n    Return"));
    ASSERT_TRUE(Load_script_text_file(path, back));
    EXPECT_EQ(U(back), "Script( A )\r\n    Return");
}

TEST_F(ScriptTextEditorTest, FailedSaveLeavesTheFileAsItWas) {
    const std::u16string path = write_text("Keep.qvk", "Script( Keep )\r\n");
    // The save writes through this hook, so returning false makes it fail without a real disk
    // error. The old content must then still be there byte for byte, in its original UTF-8.
    Script_editor_hooks().Text_file_writer = [](std::string_view, std::string_view, unsigned) { return false; };
    EXPECT_FALSE(Save_script_text_file(path, u"Script( Lost )\r\n"));
    Reset_script_validation();
    EXPECT_EQ(test_support::ReadFileBytes(U(path)), "Script( Keep )\r\n");
}

TEST(ScriptTextLines, MoveAndDelete) {
    // A line end separates lines, so "a\r\n" has two, the second one empty, and moving "a" down
    // gives "\r\na". Deleting the last line takes the line end before it along, which is why
    // "a\r\nbb" becomes "a" and not "a\r\n".
    struct Case {
        const char* name;
        const char* text;
        int op;  // 0 up, 1 down, 2 delete
        std::uint32_t line;
        bool ok;
        const char* after;
        std::size_t caret_line;  // 0-based line of the caret afterwards
    } cases[] = {
        {"up from the second", "a\r\nbb\r\nc", 0, 1, true, "bb\r\na\r\nc", 0},
        {"up at the first", "a\r\nbb", 0, 0, false, "", 0},
        {"down from the first", "a\r\nbb\r\nc", 1, 0, true, "bb\r\na\r\nc", 1},
        {"down at the last", "a\r\nbb", 1, 1, false, "", 0},
        {"down onto an empty last line", "a\r\n", 1, 0, true, "\r\na", 1},
        {"delete a middle line", "a\r\nbb\r\nc", 2, 1, true, "a\r\nc", 1},
        {"delete the last line", "a\r\nbb", 2, 1, true, "a", 0},
        {"delete the only line", "abc", 2, 0, true, "", 0},
        {"a line the text lacks", "a", 2, 3, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string text = W(c.text);
        ScriptTextReplacement r;
        const bool ok = c.op == 2 ? Delete_text_line(text, c.line, r) : Move_text_line(text, c.line, c.op == 0, r);
        ASSERT_EQ(ok, c.ok);
        if (!ok) continue;
        // The commands do not change the text themselves. They describe one replacement, the range
        // from `start` up to `end` and its new text, with a caret offset that refers to the text
        // after the replacement.
        std::u16string after = text;
        after.replace(r.start, r.end - r.start, r.text);
        EXPECT_EQ(U(after), c.after);
        std::size_t caret_line = 0;
        for (std::size_t i = 0; i < r.caret && i < after.size(); ++i)
            if (after[i] == u'\n') ++caret_line;
        EXPECT_EQ(caret_line, c.caret_line);
    }
}

TEST(ScriptTextLines, EditActionSheetsChosenByTheLine) {
    // The comment line holds the word String and still gets no sheet, so a type name counts only
    // where it declares something.
    EXPECT_EQ(Sheet_for_script_line(u"// Comment about String"), ScriptLineSheet::None);
    EXPECT_EQ(Sheet_for_script_line(u"Profile( \"Main\" )"), ScriptLineSheet::HostProfiles);
    EXPECT_EQ(Sheet_for_script_line(u"Activate( From_Menu )"), ScriptLineSheet::Activations);
    EXPECT_EQ(Sheet_for_script_line(u"Number count"), ScriptLineSheet::Variables);
    EXPECT_EQ(Sheet_for_script_line(u"Boolean done"), ScriptLineSheet::Variables);
    EXPECT_EQ(Sheet_for_script_line(u"Script( A )"), ScriptLineSheet::None);
}

TEST_F(ScriptTextEditorTest, ActionsFoundByLine) {
    ScriptTextBuild b;
    ASSERT_TRUE(Build_script_text_file(
        write_text("L.qvk", "Script( L )\r\nNumber( n )\r\n    Delay( 10 )\r\n\r\n    Delay( 10 )\r\n    Return\r\n"), false, b));
    EXPECT_EQ(First_action_line(b.script), 3u);
    EXPECT_EQ(Action_at_or_after_line(b.script, 1)->source_line, 3u);
    EXPECT_EQ(Action_at_or_after_line(b.script, 5)->source_line, 5u);
    EXPECT_EQ(Action_at_or_after_line(b.script, 40)->source_line, 6u);
    EXPECT_EQ(Action_on_line(b.script, 1), nullptr);
    EXPECT_EQ(Action_on_line(b.script, 5)->source_line, 5u);
    EXPECT_EQ(Action_on_line(b.script, 9)->source_line, 6u);
    Free_script(b.script, 1);
}

TEST(ScriptTextTitles, ChangeMarkAppendedOnceAndCut) {
    EXPECT_EQ(U(Script_text_title_with_mark(u"A.qvk", true)), "A.qvk *");
    // Setting or clearing the mark twice changes nothing more, so a caller need not know whether
    // the title already carries it.
    EXPECT_EQ(U(Script_text_title_with_mark(u"A.qvk *", true)), "A.qvk *");
    EXPECT_EQ(U(Script_text_title_with_mark(u"A.qvk *", false)), "A.qvk");
    EXPECT_EQ(U(Script_text_title_with_mark(u"A.qvk", false)), "A.qvk");
}

TEST(ScriptErrorDetails, EveryCodeOnceAndLookup) {
    std::set<std::uint32_t> codes;
    for (const ScriptErrorDetail& d : Script_error_details) {
        // insert reports false in `second` when the code is already in the set, which is how a
        // repeated row shows up.
        EXPECT_TRUE(codes.insert(d.code).second) << d.code;
        for (const char16_t* t : {d.message, d.description, d.fix, d.example, d.corrected}) {
            ASSERT_NE(t, nullptr) << d.code;
            EXPECT_NE(*t, u'\0') << d.code;  // a single blank where there is no example
        }
    }
    std::size_t index = 0;
    const ScriptErrorDetail* row = Find_error_detail_row(2039, &index);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(index, 45u);
    EXPECT_EQ(U(row->corrected), "Script(FixedNotValid)\r\nGoto : known\r\nLabel : known\r\nReturn");
    // A code that is not in the table gives null but still sets the index, here to 46, the place
    // right after the row of 2039.
    EXPECT_EQ(Find_error_detail_row(2040, &index), nullptr);
    EXPECT_EQ(index, 46u);
}

// The table's examples are scripts: the corrected ones build (where one is
// given and needs no other script or profile), the faulty ones do not.
TEST_F(ScriptTextEditorTest, CorrectedExamplesBuild) {
    for (const ScriptErrorDetail& d : Script_error_details) {
        // Codes below 2000 are warnings, which do not fail a build, so their faulty examples could
        // not be told from the corrected ones by the result.
        if (std::u16string_view(d.corrected) == u" " || d.code < 2000) continue;
        SCOPED_TRACE(d.code);
        const std::u16string path = write_text("Example.qvk", U(d.corrected));
        // write_text serves to get the path. The content that is built comes from this save, so
        // the examples go through the editor's own file format.
        ASSERT_TRUE(Save_script_text_file(path, d.corrected));
        ScriptTextBuild b;
        EXPECT_TRUE(Build_script_text_file(path, false, b)) << (b.messages.empty() ? "" : U(b.messages[0].text));
        Free_script(b.script, 1);
        // A row without a faulty example has had its corrected one built by now, so only the
        // second half is skipped.
        if (std::u16string_view(d.example) == u" ") continue;
        ASSERT_TRUE(Save_script_text_file(path, d.example));
        ScriptTextBuild bad;
        EXPECT_FALSE(Build_script_text_file(path, false, bad));
        Free_script(bad.script, 1);
    }
}

}  // namespace
