// The script-text writer: the layout of each statement, the golden file
// written byte for byte, and the file it leaves (or keeps) on disk.

#include "script_editor_support.h"

#include "platform/files.h"
#include "script/script_builders.h"
#include "script_editor/script_text_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace script_editor_test;
using namespace script_test;

namespace {

// Builds script records in memory, has the writer turn them into statement lines, and compares
// those lines with literal text. Three of the tests also go through the compiler, so the layout is
// held to what can be read back and not only to how it looks. The later tests call
// Write_script_text and look at the bytes, the file mode and the last diagnostic left in the
// ScriptCompileState. The setters below fill a value's type tag together with its payload, as the
// two have to agree.
class ScriptTextWriter : public ScriptEditorTest {};

// A refused record fails the test through EXPECT_TRUE but does not stop it, so the caller still
// compares whatever lines came out.
std::vector<std::string> written(const ScriptRecord* s) {
    std::u16string text;
    EXPECT_TRUE(Script_text_lines(s, text));
    return Lines_of(text);
}

// The text goes in raw: quotes, backslashes and control characters reach the writer unescaped,
// which the escape checks below depend on.
ScriptValue* set_string(ScriptValue& v, const std::string& text) {
    v.type = SCRIPT_VALUE_CONSTANT_STRING;
    v.text = text;
    return &v;
}
// The type tag is 0x20 plus a bit for the variable's kind: kind 1 (string) gives 0x21, kind 2
// (number) 0x22, and the rest, here boolean, 0x24. The value only points at the variable, so var
// must live as long as the value is used.
void set_variable(ScriptValue& v, ScriptVariable* var) {
    v.type = 0x20 | (var->kind == 1 ? 1u : var->kind == 2 ? 2u : 4u);
    v.variable = var;
}
void set_boolean(ScriptValue& v, bool b) {
    v.type = SCRIPT_VALUE_CONSTANT_BOOLEAN;
    v.boolean = b ? 1 : 0;
}

// Variables are added in the order x, flag, text, count but expected as text, flag, count: the
// writer groups declarations as strings, booleans, then numbers. The activations follow them,
// before the first action.
TEST_F(ScriptTextWriter, DeclarationsAndActivations) {
    OwnedScript s = Make_script("Login");
    Add_host_profile(s.get(), "host1");
    Add_parameter(s.get(), '!', "x");
    ScriptVariable* x = Add_variable(s.get(), 1, "x");
    // Marks x as filled by a parameter, so it appears once, as Parameter( String, x ), and gets no
    // String( x ) line of its own.
    x->parameter = 1;
    Add_variable(s.get(), 3, "flag", true);
    ScriptVariable* text = Add_variable(s.get(), 1, "text");
    ScriptVariable* count = Add_variable(s.get(), 2, "count");
    s->from_menu = 1;
    s->on_key_key = 0x41;
    s->on_key_modifier = 17;
    s->on_input_string = text;
    s->on_input_number = count;
    Add_action(s.get(), 4);
    EXPECT_EQ(written(s.get()), (std::vector<std::string>{
                                    "Script( Login )", "Profile( host1 )", "Parameter( String, x )",
                                    "String( text )", "Boolean( flag, True )", "Number( count )",
                                    "Activate( From_Menu )", "Activate( On_Key, 0x41, Ctrl )",
                                    "Activate( On_Input, text, count )", "    Return"}));
}

// Writes one action of each awkward form, then compiles the written lines and compares the
// resulting actions with the originals. The order in which actions are added matters, because the
// indexes 12 and 8 further down count on it.
TEST_F(ScriptTextWriter, ActionLines) {
    OwnedScript s = Make_script("A");
    ScriptVariable* v = Add_variable(s.get(), 3, "v");
    ScriptVariable* a = Add_variable(s.get(), 1, "a");
    // Boolean_And( v, TRUE x4 ) keeps only v; a FALSE among the fill stays.
    ScriptAction* And = Add_action(s.get(), 37);
    And->assigned = v;
    set_variable(And->values[0], v);
    for (int i = 1; i < 5; ++i) set_boolean(And->values[i], true);
    ScriptAction* And2 = Add_action(s.get(), 37);
    And2->assigned = v;
    set_variable(And2->values[0], v);
    set_boolean(And2->values[1], false);
    for (int i = 2; i < 5; ++i) set_boolean(And2->values[i], true);
    // Call( "Sub", a ) with the named argument Count <--- 5.
    ScriptAction* call = Add_action(s.get(), 30);
    set_string(call->values[0], "Sub");
    ScriptArgument* positional = New_script_argument();
    set_variable(positional->value, a);
    // A positional argument stays inside the parentheses, a named one gets its own line, indented
    // one step below the Call. The exchange flag set next leaves no mark in the expected text of
    // the positional one.
    positional->positional = 1;
    positional->exchange = 1;
    ScriptArgument* named = New_script_argument();
    Set_script_name(named->name, "Count", 5);
    named->value.type = SCRIPT_VALUE_CONSTANT_NUMBER;
    named->value.number = 5;
    positional->next = named;
    call->arguments = positional;
    // While( v ) If( v ) Else End_If End_While.
    set_variable(Add_action(s.get(), 13)->values[0], v);
    set_variable(Add_action(s.get(), 9)->values[0], v);
    Add_action(s.get(), 11);
    Add_action(s.get(), 12);
    Add_action(s.get(), 15);
    // A string with a quote, a backslash and a tab; Goto and Label texts as
    // they stand; a String_Set without its variable.
    set_string(Add_action(s.get(), 65)->values[0], "q\"b\\t\t");
    ScriptAction* set = Add_action(s.get(), 65);
    set->assigned = a;
    set_string(set->values[0], "q\"b\\t\t");
    set_string(Add_action(s.get(), 3)->values[0], "L\"\\");
    set_string(Add_action(s.get(), 2)->values[0], "L\"\\");
    set_string(Add_action(s.get(), 1)->values[0], "c\td");
    Add_action(s.get(), 0);
    Add_action(s.get(), 4);
    const std::vector<std::string> lines = written(s.get());
    // Skips the Script line and the two declarations, String( a ) and Boolean( v ). The same three
    // lines are put back by hand before compiling.
    const std::vector<std::string> actions(lines.begin() + 3, lines.end());
    EXPECT_EQ(actions, (std::vector<std::string>{
                           "    v = Boolean_And( v )",
                           "    v = Boolean_And( v, FALSE )",
                           "    Call( \"Sub\", a )",
                           "        Count  <---  5",
                           "    While( v )",
                           "        If( v )",
                           "        Else",
                           "        End_If",
                           "    End_While",
                           "    \"q\"\"b\\\\t\\09\"",
                           "    a = \"q\"\"b\\\\t\\09\"",
                           "Label: L\"\\",
                           "    Goto: L\"\\",
                           "    Comment: c\td",
                           "",
                           "    Return",
                       }));
    // What the compiler makes of these lines.
    ScriptCompileState state;
    std::vector<std::string> source = {"Script( A )", "String( a )", "Boolean( v )"};
    source.insert(source.end(), actions.begin(), actions.end());
    const auto r = Compile_lines(state, source);
    // Index 3 is the first action, after three header lines. The loop below still expects this
    // line to be ok, so 1002 is reported on a line that is accepted.
    EXPECT_EQ(r[3].diagnostic.code, 1002u);  // Boolean_And( v ) fills TRUE back
    EXPECT_EQ(r[12].diagnostic.code, 2025u);  // a bare value is no statement
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i == 12) continue;
        EXPECT_TRUE(r[i].ok) << i << U(r[i].diagnostic.text);
    }
    const ScriptAction* compiled = state.script->actions;
    const ScriptAction* original = s->actions;
    // The first eight actions, from the first Boolean_And to End_While, match one to one. The
    // named argument has a line of its own but belongs to the Call, so it does not count as an
    // action.
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(Compare_script_actions(compiled, original)) << i;
        compiled = compiled->next;
        original = original->next;
    }
    original = original->next;  // the bare String_Set did not compile
    for (; compiled && original; compiled = compiled->next, original = original->next)
        EXPECT_TRUE(Compare_script_actions(compiled, original)) << Text_of(original);
}

// Case and Default stand at the level of their Switch and only their bodies go one step deeper, so
// each new Case has to take the indent back even when no Break came before it.
TEST_F(ScriptTextWriter, CaseBlocksIndent) {
    OwnedScript s = Make_script("A");
    ScriptVariable* n = Add_variable(s.get(), 2, "n");
    set_variable(Add_action(s.get(), 176)->values[0], n);
    for (int k = 1; k <= 2; ++k) {
        ScriptAction* c = Add_action(s.get(), 177);
        c->values[0].type = SCRIPT_VALUE_CONSTANT_NUMBER;
        c->values[0].number = k;
        Add_action(s.get(), 24);
        Add_action(s.get(), 17);
    }
    Add_action(s.get(), 178);
    Add_action(s.get(), 24);
    Add_action(s.get(), 179);
    Add_action(s.get(), 4);
    const std::vector<std::string> lines = written(s.get());
    // Two lines are skipped: Script( A ) and Number( n ).
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"    Switch( n )", "    Case( 1 )", "        Message_Clear", "        Break",
                                        "    Case( 2 )", "        Message_Clear", "        Break", "    Default",
                                        "        Message_Clear", "    End_Switch", "    Return"}));
}

// Opened in binary so that line ends and 16-bit text come back unchanged. A file that cannot be
// opened gives an empty string, not an error.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the full circle: golden bytes are compiled to a record, the record is written as text, and
// the file image made from that text must equal the golden bytes.
TEST_F(ScriptTextWriter, GoldenFileWithEveryStatementForm) {
    const std::string folder = std::string(KELVARA_GOLDEN_DIR) + "/script_editor";
    const std::string golden = read_bytes(folder + "/all_statements.qvk");
    // Stops on a missing or empty file, and keeps the size() - 2 below from wrapping round, as the
    // size is unsigned.
    ASSERT_GT(golden.size(), 2u);
    std::vector<CompileDiagnostic> d;
    ScriptRecord* s = Compile_script_text_bytes(golden, u"all_statements.qvk", d);
    // Reported before the null check, so that a golden file that no longer compiles shows its
    // reasons and not just a null record.
    for (const auto& x : d) ADD_FAILURE() << U(x.text);
    ASSERT_NE(s, nullptr);
    OwnedScript owned(s);
    std::u16string text;
    ASSERT_TRUE(Script_text_lines(s, text));
    const std::string image = Script_text_file_image(text);
    // With UPDATE_GOLDEN set, both files are rewritten from the writer's output. The old bytes are
    // already in golden, so this run still compares against them and a changed layout passes only
    // on the next run. The old file must still compile to get this far.
    if (std::getenv("UPDATE_GOLDEN")) {
        std::ofstream(folder + "/all_statements.qvk", std::ios::binary) << image;
        std::string utf8;
        for (const std::string& l : Lines_of(text)) utf8 += l + "\n";
        std::ofstream(folder + "/all_statements.txt", std::ios::binary) << utf8;
    }
    // A failure shows the lines that differ.
    const std::vector<std::string> want = Lines_of(std::u16string(reinterpret_cast<const char16_t*>(golden.data() + 2),
                                                                  (golden.size() - 2) / 2));
    const std::vector<std::string> got = Lines_of(text);
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const std::string w = i < want.size() ? want[i] : "<none>";
        const std::string g = i < got.size() ? got[i] : "<none>";
        EXPECT_EQ(g, w) << "line " << i + 1;
    }
    // Compares what the line loop leaves out, such as the two bytes in front of the text.
    EXPECT_EQ(image, golden);
    // The readable copy holds the same text.
    std::string utf8;
    for (const std::string& l : want) utf8 += l + "\n";
    // Checked against the lines of the golden file, not the writer's output, so an outdated
    // readable copy fails even when the writer is right.
    EXPECT_EQ(read_bytes(folder + "/all_statements.txt"), utf8);
    // A few facts of the model the file makes.
    EXPECT_STREQ(s->name, "All Statements");
    EXPECT_EQ(s->on_key_modifier, 16);
    EXPECT_EQ(s->actions->next->source_line, 19u);
}

TEST_F(ScriptTextWriter, WritesAFileReadableOnlyByItsOwner) {
    test_support::TempDir dir;
    OwnedScript s = Make_script("A");
    Add_action(s.get(), 4);
    const std::string path = dir.file("a.qvk");
    ScriptCompileState state;
    ASSERT_TRUE(Write_script_text(state, s.get(), W(path)));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. The mode must be exactly read
    // and write for the owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The last line ends in CR LF like the others.
    EXPECT_EQ(read_bytes(path), Script_text_file_image(u"Script( A )\r\n    Return\r\n"));
    // A folder that does not exist: 2033, named by the path.
    const std::string missing = dir.file("no/such/a.qvk");
    EXPECT_FALSE(Write_script_text(state, s.get(), W(missing)));
    EXPECT_EQ(Get_last_diagnostic_code(state), 2033u);
    // The 0 in parentheses stands where a line number would be, as the failure concerns the whole
    // file. Error 0x2 is the system's code for a path that was not found.
    EXPECT_EQ(U(Get_last_diagnostic_text(state)), missing + "(0) : error QV2033: Could not open file; error: 0x2.");
}

TEST_F(ScriptTextWriter, RefusesALineTheReaderCouldNotTakeAndKeepsTheOldFile) {
    test_support::TempDir dir;
    const std::string path = dir.file("a.qvk");
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before the writer opens it.
    std::ofstream(path, std::ios::binary) << "old";
    OwnedScript s = Make_script("A");
    // String_Combine of five texts, each nesting another with five long
    // texts: far past a line's limit.
    ScriptVariable* t = Add_variable(s.get(), 1, "t");
    ScriptAction* outer = Add_action(s.get(), 66);
    outer->assigned = t;
    for (int i = 0; i < 5; ++i) {
        ScriptAction* inner = New_script_action();
        inner->type = 66;
        // A control character takes three characters once written, as the tab above becomes \09.
        // One text thus grows from 4299 to 12897 characters, five make 64485, and the five nested
        // actions together 322425 before quotes and names.
        for (int k = 0; k < 5; ++k) set_string(inner->values[k], std::string(4299, '\x01'));
        outer->values[i].type = SCRIPT_VALUE_STRING_ACTION;
        outer->values[i].action = inner;
    }
    Add_action(s.get(), 4);
    ScriptCompileState state;
    EXPECT_FALSE(Write_script_text(state, s.get(), W(path)));
    EXPECT_EQ(Get_last_diagnostic_code(state), 2036u);
    // The old bytes must survive the refusal, so the line has to be found too long before the
    // existing file is touched.
    EXPECT_EQ(read_bytes(path), "old");
    // The longest plain line still fits and reads back whole.
    ScriptAction* widest = New_script_action();
    widest->type = 66;
    widest->assigned = t;
    for (int k = 0; k < 5; ++k) set_string(widest->values[k], std::string(4299, '\x01'));
    // Swapping contents keeps outer's address, which the script's list points at, while its values
    // become the plain ones and widest takes over the nested actions.
    std::swap(*outer, *widest);
    // The first swap also exchanged the links. Without swapping them back the script would lose
    // its Return, and freeing widest could take that action with it.
    std::swap(outer->next, widest->next);
    Free_script_action(widest, 1);
    ASSERT_TRUE(Write_script_text(state, s.get(), W(path)));
    std::vector<CompileDiagnostic> d;
    ScriptRecord* back = Compile_script_text_file(W(path), d);
    // Prints the first diagnostic when there is one; d may be empty, so it is checked before
    // indexing.
    ASSERT_NE(back, nullptr) << (d.empty() ? "" : U(d[0].text));
    EXPECT_TRUE(Compare_scripts(back, s.get()));
    Free_script(back, 1);
}

TEST_F(ScriptTextWriter, RefusesNamesNoLineCanHold) {
    // A record from the scripts file may name a variable with a line end in
    // it; written raw, the rest would be read as a statement of its own.
    test_support::TempDir dir;
    OwnedScript s = Make_script("A");
    // The name closes the parenthesis of its own declaration and then starts a new line, so raw
    // output would read as a String statement followed by a Run_Application.
    Add_variable(s.get(), 1, "x )\r\nRun_Application( \"evil\", \"\", FALSE");
    Add_action(s.get(), 4);
    ScriptCompileState state;
    EXPECT_FALSE(Write_script_text(state, s.get(), W(dir.file("a.qvk"))));
    EXPECT_EQ(Get_last_diagnostic_code(state), 2036u);
    // The message shows the CR and LF as \0D\0A, so it stays on one line even though it quotes the
    // refused name.
    EXPECT_EQ(U(Get_last_diagnostic_text(state)),
              dir.file("a.qvk") + "(0) : error QV2036: Could not write to file: the name \"x )\\0D\\0ARun_Application( "
                                  "\"evil\", \"\", FALSE\" holds a control character.");
    // The refusal must leave nothing behind: no empty or half-written file.
    EXPECT_FALSE(FileExists(dir.file("a.qvk")));
}

}  // namespace
