// The script-text compiler: statements to actions or diagnostics, the
// after-Call lines, limits, and whole files in each encoding.

#include "script_editor_support.h"

#include "script/script_action_table.h"
#include "script_editor/script_compiler.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace script_editor_test;

namespace {

const std::vector<std::string> PRELUDE = {"Script( T )", "String( s )", "Number( n )", "Boolean( b )"};

class ScriptCompiler : public ScriptEditorTest {};

// One statement after the prelude: the diagnostic it gives (code and the
// start of its message after "QVnnnn: ") or, when it compiles, the text of
// the action it appended.
TEST_F(ScriptCompiler, StatementsGiveActionsOrDiagnostics) {
    // Codes below 2000 are warnings and leave the line compiled; the others are errors. With code
    // 0, an empty expected text marks a declaration: it adds a variable but no action, so there is
    // no action text to compare.
    struct Case {
        const char* name;
        std::string line;
        std::uint32_t code;  // 0: compiles without a diagnostic
        std::string expected;  // message start, or the action's text
    };
    // One outer list plus 30 inner ones gives 31 open lists, one above the limit of 30. The
    // innermost holds 1, 2; each " ), 1" closes a list, which becomes the first value of the list
    // around it, and adds 1 as the second. The parentheses therefore balance, and the depth is the
    // only thing wrong with the line.
    const std::string deep31 = [] {
        std::string s = "n = Number_Plus( ";
        for (int i = 0; i < 30; ++i) s += "Number_Plus( ";
        s += "1, 2";
        for (int i = 0; i < 30; ++i) s += " ), 1";
        return s + " )";
    }();
    // Several rows depend on how letter case counts. Variable names ignore it, so S collides with
    // the s of the prelude, both as a label and as a Number. Action names ignore it too, so a
    // variable called if is refused. Keywords and parameter types do count case: Script is refused
    // as a variable name while script is accepted, and string is no parameter type.
    const Case cases[] = {
        {"parameter types count case", "Parameter( string, x )", 2006, "invalid parameter type 'string': Parameter( string, x )"},
        {"assignment of quoted parentheses", "s = \"a(b)\"", 0, "s = \"a(b)\""},
        {"comment keeps inner text", "// text ;", 0, "Comment: text"},
        {"comment keyword", "Comment: two  words", 0, "Comment: two  words"},
        {"empty parentheses", "Abort()", 2031, "action(Abort): unexpected-character ')'"},
        {"action without arguments", "Abort", 0, "Abort"},
        {"return alone", "Return", 0, "Return"},
        {"return with text after it", "Return now", 2020, "extra characters after keyword 'Return'"},
        {"unknown action", "Foo( 1 )", 2025, "unknown action 'Foo'"},
        {"string literal into a number", "n = \"5\"", 2028, "variable 'n' type 'Number' is not the same as the assignment '\"5\"' type 'String'"},
        {"variables of two types", "n = s", 2027, "variable 'n' type 'Number' is not the same as the variable 's' type 'String'"},
        {"action of another type", "n = String_Left( s, 2 )", 2026, "variable 'n' type 'Number' is not the same as the action 'String_Left' return type 'String'"},
        {"label with a blank", "Goto: a b", 2014, "blank characters are not allowed in the label"},
        {"blank label", "Goto:", 2015, "the label cannot be blank"},
        {"label without colon", "Goto x", 2019, "missing ':' after keyword 'Goto'"},
        {"label named as a variable", "Label: S", 2030, "the label(S) cannot be a variable"},
        {"label keeps quotes and backslashes", "Label: a\"b\\c", 0, "Label: a\"b\\c"},
        {"too few values", "Message( \"x\" )", 2032, "action(Message): not enough parameter values(1); there must be 2"},
        {"too many values", "Message( \"x\", 5, 6 )", 2016, "action(Message): too many parameter values(3 or more); limit is 2"},
        {"text after a literal", "Message( \"x\" 5 )", 2008, "action(Message) parameter 1: extra character(s) after parameter"},
        {"unterminated literal", "Message( \"x, 5 )", 2029, "action(Message) parameter 1: no closing quote found in string(\"x, 5 ))"},
        {"NUL escape", "Message( \"a\\00b\", 5 )", 2029, "action(Message) parameter 1: the parameter(\"a\\00b\") is not valid"},
        {"single backslash warns", "Message( \"a\\qb\", 5 )", 1001, "You should use two backslash characters"},
        {"tab inside a literal", "Message( \"a\tb\", 5 )", 2029, "action(Message) parameter 1: the parameter(\"a\tb\") is not valid"},
        {"blank inside a word", "Message( s n, 5 )", 2031, "action(Message) parameter 1 (s): unexpected character 'n'"},
        {"text after the list", "Message( \"x\", 5 ) x", 2020, "extra characters after action 'Message'"},
        {"line ends inside the list", "Message( \"x\", 5", 2007, "missing ')' after parameter to action 'Message'"},
        {"nested action with result variable", "If( b = String_Equal( s, \"a\", 3, TRUE ) )", 0, "If( b = String_Equal( s, \"a\", 3, TRUE ) )"},
        {"hex number", "Delay( 0x1f )", 0, "Delay( 0x1F )"},
        {"decimal number clamps", "Delay( 99999999999 )", 0, "Delay( 2147483647 )"},
        {"negative number", "Delay( -5 )", 0, "Delay( -5 )"},
        {"hex number clamps", "Delay( 0xFFFFFFFFFF )", 0, "Delay( 0xFFFFFFFF )"},
        {"boolean for a number", "Delay( TRUE )", 2030, "action(Delay) parameter 1: the parameter(TRUE) type(Boolean) must be the type(Number)"},
        {"string variable for a number", "Delay( s )", 2030, "action(Delay) parameter 1: the variable parameter(s) type(String) must be the type(Number)"},
        {"action without arguments as value", "Delay( Get_Time )", 0, "Delay( Get_Time )"},
        {"action of the wrong result", "Delay( Get_IP_Address )", 2030, "action(Delay) parameter 1: the action parameter(Get_IP_Address) type(String) must return type(Number)"},
        {"action that needs arguments", "Delay( String_Length )", 2030, "action(Delay) parameter 1: the action parameter(String_Length) type(Number) requires arguments"},
        {"nested action of the wrong result", "Delay( String_Left( s, 1 ) )", 2030, "action(Delay) parameter 1: the parameter type(Number) doesn't match the return type(String) for the action(String_Left)"},
        {"word that is nothing", "Delay( xyz )", 2029, "action(Delay) parameter 1: the parameter(xyz) is not valid"},
        {"key by terminal and name", "Keypress_Key( \"5250\", \"Enter/Send\" )", 0, "Keypress_Key( \"5250\", \"Enter/Send\" )"},
        {"unknown terminal", "Keypress_Key( \"XYZ\", \"F1\" )", 2006, "unknown terminal type: XYZ"},
        {"unknown key", "Keypress_Key( \"5250\", \"NoSuchKey\" )", 2006, "unknown keypress key: NoSuchKey"},
        {"unquoted key name", "Keypress_Key( \"5250\", F1 )", 2006, "the second parameter must be a quoted string"},
        {"refused character in a key", "Keypress_Key( \"5250\", \"F1!\" )", 2014, "invalid character (!) is not allowed"},
        {"key from a variable", "Keypress_Key( n )", 0, "Keypress_Key( n )"},
        {"key from a nested action", "Keypress_Key( Number_Plus( n, 1 ) )", 0, "Keypress_Key( Number_Plus( n, 1 ) )"},
        {"second Script", "Script( U )", 2002, "keyword Script already used"},
        {"non-printable character", "Delay( 1\x01 )", 2013, "non-printable character (0x1) is not allowed, at column 9"},
        {"delimiter first", "= 5", 2014, "invalid character '=' at the beginning of the line"},
        {"duplicate name of another type", "Number( S )", 2009, "The variable name 'S' is already in use by a string variable"},
        {"blank in a variable name", "String( a b )", 2021, "no spaces or tabs are allowed in variable names 'a b'"},
        {"variable named as an action", "String( if )", 2021, "the value 'if' is an action, which is not allowed in the script text editor."},
        {"variable named as a keyword", "String( Script )", 2021, "the value 'Script' is a keyword, which is not allowed in the script text editor."},
        {"keyword names count case", "String( script )", 0, ""},
        {"persistent declaration", "Boolean( flag, True )", 0, ""},
        {"second part neither", "Boolean( flag, Yes )", 2006, "second parameter for keyword 'Boolean' must be True or False"},
        {"arrow without a Call", "s <--- 5", 2022, "missing '=' after variable 's'"},
        {"arrow for an unknown name", "x <--- 5", 2025, "unknown action 'x'"},
        {"missing value", "s =", 2023, "missing assignment for variable 's'"},
        {"unknown target", "x = 5", 2021, "Unknown variable 'x'"},
        {"invalid value", "n = 5x", 2024, "invalid assignment for variable 'n': \"5x\""},
        {"activation method", "Activate( Never )", 2012, "invalid activation method 'Never'"},
        {"key value zero", "Activate( On_Key, 0, None )", 2017, "invalid key value (0 = 0); must be 1-0xFFFF"},
        {"key modifier", "Activate( On_Key, 41, Meta )", 2018, "invalid key modifier (Meta); must be \"None\" or \"Alt\" or \"Ctrl\" or \"Shift\""},
        {"empty activation part", "Activate( On_Key,, Shift )", 2015, "parameter cannot be empty"},
        {"input of the wrong type", "Activate( On_Input, n, n )", 2021, "variable 'n' must be a String variable"},
        {"31 nested lists", deep31, 2038, "too many nested calls(31 or more); maximum is 30"},
        {"x = y = action", "s = s = String_Left( s, 2 )", 0, "s = s = String_Left( s, 2 )"},
        {"number literal assignment", "n = 0x10", 0, "n = 0x10"},
        {"boolean literal assignment", "b = false", 0, "b = FALSE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own state, so variables, labels or a nesting depth left by one
        // statement cannot change the result of the next.
        ScriptCompileState state;
        std::vector<std::string> lines = PRELUDE;
        lines.push_back(c.line);
        const std::vector<LineResult> r = Compile_lines(state, lines);
        // All lines but the last are the prelude. If one of them failed, the statement would be
        // judged without its variables and give a misleading diagnostic, so the test stops here.
        for (std::size_t i = 0; i + 1 < r.size(); ++i) {
            ASSERT_TRUE(r[i].ok);
        }
        const LineResult& last = r.back();
        if (c.code == 0) {
            EXPECT_TRUE(last.ok);
            EXPECT_EQ(U(last.diagnostic.text), "");
            if (!c.expected.empty()) {
                // The text is rendered from the stored action, not copied from the source line, so
                // it shows what the compiler kept: 0x1f comes back as 0x1F, false as FALSE, and
                // 99999999999 as 2147483647, the largest signed 32-bit number. A hexadecimal
                // number clamps at 0xFFFFFFFF instead.
                EXPECT_EQ(Text_of(Last_action(state.script)), c.expected);
            }
            continue;
        }
        // The single-backslash row, code 1001, is the warning that takes this path with ok still
        // true.
        EXPECT_EQ(last.ok, c.code < 2000);
        EXPECT_EQ(last.diagnostic.code, c.code);
        // Four prelude lines come first and line numbers start at 1.
        EXPECT_EQ(last.diagnostic.line, 5u);
        const std::string text = U(last.diagnostic.text);
        // Built from the expected code, for example "T.qvk(5) : error QV2031: " for 2031 and
        // "T.qvk(5) : warning QV1001: " for 1001.
        const std::string head = "T.qvk(5) : " + std::string(c.code >= 2000 ? "error" : "warning") + " QV" +
                                 std::to_string(c.code) + ": ";
        // This has to stop the test on a mismatch: substr on the next line throws
        // std::out_of_range when the text is shorter than the head.
        ASSERT_EQ(text.substr(0, head.size()), head) << text;
        // Only the start is compared, because a message can go on with the column and the text of
        // the line, as the next test shows.
        EXPECT_EQ(text.substr(head.size(), c.expected.size()), c.expected) << text;
    }
}

TEST_F(ScriptCompiler, DiagnosticCarriesLineTextAndColumn) {
    ScriptCompileState state;
    const auto r = Compile_lines(state, {"Script( T )", "   Delay( 1\x01 )", "  Message( s n, 5 )"});
    // The quoted line at the end has lost its leading blanks, yet the column still refers to the
    // line as typed: three blanks, eight characters of "Delay( 1", then the refused character in
    // column 12. Without the blanks, the table above has it at column 9.
    EXPECT_EQ(U(r[1].diagnostic.text), "T.qvk(2) : error QV2013: non-printable character (0x1) is not allowed, at column 12: "
                                       "Delay( 1\x01 )");
    EXPECT_EQ(r[1].diagnostic.column, 12u);
    // The column counts the line's leading blanks.
    EXPECT_EQ(r[2].diagnostic.code, 2031u);
    // Two blanks, then "Message(" in columns 3 to 10, s in column 12 and the refused n in column
    // 14.
    EXPECT_EQ(r[2].diagnostic.column, 14u);
}

TEST_F(ScriptCompiler, ScriptMustComeFirst) {
    ScriptCompileState state;
    // A declaration needs the script to exist already, so it fails with 2003 when no Script line
    // has come before it.
    auto r = Compile_lines(state, {"String( s )"});
    EXPECT_EQ(r[0].diagnostic.code, 2003u);
    // The same state is used again, and Compile_lines starts a new script in it: only the second
    // Script line of this list is a duplicate, not the first.
    r = Compile_lines(state, {"Script( T )", "String( s )", "Script( U )"});
    EXPECT_EQ(r[2].diagnostic.code, 2002u);
    // Blank, comment and action lines may come before it.
    r = Compile_lines(state, {"", "// c", "Abort", "Script( T )", "String( s )"});
    for (const auto& x : r) EXPECT_TRUE(x.ok);
    std::vector<std::string> texts;
    for (const ScriptAction* a = state.script->actions; a; a = a->next) texts.push_back(Text_of(a));
    // Five lines leave three actions. The blank line is kept as an action with empty text, while
    // the Script and String lines add none. The actions that came before the Script line stay in
    // the list, in their order.
    EXPECT_EQ(texts, (std::vector<std::string>{"", "Comment: c", "Abort"}));
    EXPECT_STREQ(state.script->name, "T");
}

TEST_F(ScriptCompiler, ActivationsAndParameters) {
    ScriptCompileState state;
    const auto r = Compile_lines(state, {"Script( T )", "Parameter( String, p )", "Parameter( Number, q )", "Number( n )",
                                         "String( s )", "Activate( On_Key, 41, Shift )", "Activate( On_Input, s, n )",
                                         "Activate( from_menu )"});
    for (const auto& x : r) EXPECT_TRUE(x.ok) << U(x.diagnostic.text);
    const ScriptRecord* s = state.script;
    // The key value is read as hexadecimal even without 0x in front: 41 becomes 0x41, which is 65.
    EXPECT_EQ(s->on_key_key, 0x41);
    EXPECT_EQ(s->on_key_modifier, 16);
    // The activation refers to the declared variables themselves, so both must be declared above
    // the Activate line and have the right type; the table has the refusal, 2021, for a Number in
    // the String place.
    EXPECT_EQ(s->on_input_string->name, std::string("s"));
    EXPECT_EQ(s->on_input_number->name, std::string("n"));
    EXPECT_EQ(s->from_menu, 1);
    // Set although no Activate line here asks for it.
    EXPECT_EQ(s->from_other_script, 1);
    ASSERT_NE(s->parameters, nullptr);
    // The character '!' stands for a String parameter, here p, the first one declared.
    EXPECT_EQ(s->parameters->type_character, static_cast<std::uint32_t>('!'));
    // A Parameter line also declares a variable, flagged as a parameter, in the list of its type.
    // The lists keep the order of declaration, so p comes before s, and q before n.
    EXPECT_TRUE(s->string_variables->parameter);
    EXPECT_STREQ(s->number_variables->name, "q");
    EXPECT_STREQ(s->number_variables->next->name, "n");
    ScriptCompileState five;
    const auto f = Compile_lines(five, {"Script( T )", "Parameter( String, a )", "Parameter( String, b )",
                                        "Parameter( String, c )", "Parameter( String, d )", "Parameter( String, e )"});
    // The fifth parameter is refused with 2016, the code the table also has for too many values in
    // an action's list.
    EXPECT_EQ(f.back().diagnostic.code, 2016u);
}

TEST_F(ScriptCompiler, LinesAfterCallAddArguments) {
    ScriptCompileState state;
    // The blank line and the comment do not end the run of argument lines: the three lines after
    // them still belong to the Call. Count, Total and Text are not variables of this script and
    // need not be, since they only name the arguments.
    const auto r = Compile_lines(state, {"Script( T )", "Number( Sum )", "Call( \"Sub\", Sum, 7 )", "",
                                         "// between", "Count <--- 5", "Total <--> Sum",
                                         "Text <--- String_Left( \"abc\", 2 )"});
    for (const auto& x : r) EXPECT_TRUE(x.ok) << U(x.diagnostic.text);
    const ScriptAction* call = state.script->actions;
    ASSERT_EQ(call->type, 30u);
    std::vector<std::string> args;
    // Each argument is written as its name, the exchange and positional flags, and its value. So
    // "|11|Sum" is an unnamed positional argument that exchanges, and "Total|10|Sum" is a named
    // one that exchanges.
    for (const ScriptArgument* a = call->arguments; a; a = a->next)
        args.push_back(std::string(a->name) + "|" + std::to_string(a->exchange) + std::to_string(a->positional) + "|" +
                       U(Render_value_text(&a->value, SCRIPT_UNLIMITED, false)));
    // In the Call's own list a variable exchanges and a constant does not, so Sum gets 1 and 7
    // gets 0. On the lines after it the arrow decides: <--> sets the flag and <--- leaves it 0.
    EXPECT_EQ(args, (std::vector<std::string>{"|11|Sum", "|01|7", "Count|00|5", "Total|10|Sum",
                                              "Text|00|String_Left( \"abc\", 2 )"}));
    // The positional values are held in the argument list only; the action's own value slots after
    // the first stay empty.
    EXPECT_EQ(call->values[1].type, SCRIPT_VALUE_EMPTY);
    // After an ordinary action the same lines are refused.
    ScriptCompileState other;
    const auto o = Compile_lines(other, {"Script( T )", "Number( Sum )", "Abort", "Count <--- 5", "Sum <--> Sum"});
    // Without a Call before it, the line is read as an ordinary statement. Count is not a
    // variable, so it is taken for an unknown action; Sum is one, so the compiler expects '='
    // after it and gives 2022.
    EXPECT_EQ(o[3].diagnostic.code, 2025u);
    EXPECT_EQ(o[4].diagnostic.code, 2022u);
}

TEST_F(ScriptCompiler, FillsShortLists) {
    ScriptCompileState state;
    const auto r = Compile_lines(state, {"Script( T )", "Boolean( a )", "a = Boolean_And( a )",
                                         "a = Boolean_Or( a, a )", "Speech_From_Text( \"x\", TRUE )"});
    // One value is enough to compile but draws warning 1002; the Or below has two values and draws
    // nothing.
    EXPECT_EQ(r[2].diagnostic.code, 1002u);
    EXPECT_TRUE(r[2].ok);
    // The capitals are needed: and and or are operator tokens in C++ and cannot be variable names.
    const ScriptAction* And = state.script->actions;
    // The missing values are filled with TRUE for the And and, further down, with FALSE for the
    // Or. Each is the value that leaves the result to the values that were given; FALSE in an And
    // would make it false every time.
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(And->values[i].type, SCRIPT_VALUE_CONSTANT_BOOLEAN);
        EXPECT_EQ(And->values[i].boolean, 1);
    }
    const ScriptAction* Or = And->next;
    EXPECT_EQ(U(r[3].diagnostic.text), "");
    for (int i = 2; i < 5; ++i) EXPECT_EQ(Or->values[i].boolean, 0);
    const ScriptAction* speech = Or->next;
    // A text left out at the end becomes a constant empty string, not an empty slot.
    EXPECT_EQ(speech->values[2].type, SCRIPT_VALUE_CONSTANT_STRING);
    EXPECT_EQ(speech->values[2].text, "");
}

TEST_F(ScriptCompiler, NestingOfThirtyListsCompiles) {
    // One outer list and 29 inner ones make 30, the deepest nesting accepted; the table covers 31.
    std::string line = "n = Number_Plus( ";
    for (int i = 0; i < 29; ++i) line += "Number_Plus( ";
    line += "1, 2";
    for (int i = 0; i < 29; ++i) line += " ), 1";
    line += " )";
    ScriptCompileState state;
    const auto r = Compile_lines(state, {"Script( T )", "Number( n )", line});
    EXPECT_TRUE(r[2].ok) << U(r[2].diagnostic.text);
}

TEST_F(ScriptCompiler, StringEscapesGiveBytes) {
    ScriptCompileState state;
    // After the C++ escapes are resolved, the statement holds a""b\\c\09\C3\A9\ff between its
    // quotes. The doubled quote and the doubled backslash each give one character, and a backslash
    // with two hexadecimal digits gives one byte: 09 is a tab, and ff shows that small letters are
    // read too. The last byte is not valid UTF-8 and is still stored as it is.
    const auto r = Compile_lines(state, {"Script( T )", "String( s )", "s = \"a\"\"b\\\\c\\09\\C3\\A9\\ff\""});
    ASSERT_TRUE(r[2].ok) << U(r[2].diagnostic.text);
    EXPECT_EQ(state.script->actions->values[0].text, "a\"b\\c\t\xC3\xA9\xFF");
}

TEST_F(ScriptCompiler, LongNamesAndTextsAreCutOnCharacterBoundaries) {
    std::string name;
    for (int i = 0; i < 60; ++i) name += "\xC3\xA9";  // 120 bytes of two-byte characters
    std::string text;
    for (int i = 0; i < 1500; ++i) text += "\xE2\x82\xAC";  // 4,500 bytes of three-byte characters
    ScriptCompileState state;
    const auto r = Compile_lines(state, {"Script( " + name + " )", "String( s )", "s = \"" + text + "\""});
    for (const auto& x : r) EXPECT_TRUE(x.ok) << U(x.diagnostic.text);
    // A name holds at most 99 bytes. Byte 99 would be the first half of a two-byte character, so
    // the cut falls back to 98, which is 49 whole characters.
    EXPECT_EQ(std::string(state.script->name), name.substr(0, 98));
    // The limit for a text is 4299 bytes, which hold exactly 1433 three-byte characters.
    EXPECT_EQ(state.script->actions->values[0].text, text.substr(0, 4299 - 4299 % 3));
    // A cut that would end a name in a blank, or a comment in a blank and a
    // semicolon, ends before them: the text reads back the same.
    const auto cut = Compile_lines(state, {"Script( " + std::string(98, 'x') + " yy )",
                                           "// " + std::string(4297, 'c') + " ;" + std::string(10, 'd')});
    EXPECT_EQ(std::string(state.script->name), std::string(98, 'x'));
    EXPECT_EQ(state.script->actions->values[0].text, std::string(4297, 'c'));
}

TEST_F(ScriptCompiler, LongLinesAreCountedWhole) {
    // A comment longer than the old 999-byte read ending in a word that is an
    // action stays one comment; the line after it keeps its number.
    const std::string comment = "// " + std::string(1500, 'x') + " Abort";
    // The three characters in front bring this line to three over the limit.
    const std::string too_long = "// " + std::string(SCRIPT_TEXT_LINE_MAX, 'y');
    std::string file = "Script( T )\r\n" + comment + "\r\nReturn\r\n" + too_long + "\r\nDelay( x )\r\n";
    std::vector<CompileDiagnostic> d;
    ScriptRecord* s = Compile_script_text_bytes(file, u"L.qvk", d);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(U(d[0].text), "L.qvk(4) : error QV2001: text line is too many characters; limit is 65536");
    EXPECT_EQ(d[1].line, 5u);
    EXPECT_EQ(d[1].code, 2029u);
    // Without the long line it compiles, with the comment whole.
    file = "Script( T )\r\n" + comment + "\r\nReturn\r\n";
    // The vector still holds the two diagnostics of the first run.
    d.clear();
    s = Compile_script_text_bytes(file, u"L.qvk", d);
    ASSERT_NE(s, nullptr);
    // 1500 letters plus the six characters of " Abort"; the "// " in front is not stored.
    EXPECT_EQ(s->actions->values[0].text.size(), 1506u);
    EXPECT_EQ(s->actions->next->type, 4u);
    EXPECT_EQ(s->actions->next->source_line, 3u);
    // The line end that closes the file does not start another, blank line, so Return is the last
    // action.
    EXPECT_EQ(s->actions->next->next, nullptr);
    Free_script(s, 1);
}

TEST_F(ScriptCompiler, FilesInEachEncoding) {
    test_support::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t code;  // of the only diagnostic, 0 when the file compiles
    };
    const std::string text = "Script( Caf\xC3\xA9 )\r\nReturn\r\n";
    // The mark FF FE comes first, then the low byte of each 16-bit unit before its high byte.
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : W(text)) {
        utf16.push_back(static_cast<char>(c & 0xFF));
        utf16.push_back(static_cast<char>(c >> 8));
    }
    // E9 alone is not valid UTF-8, so that file is read as single-byte text; its name must still
    // come out as the same UTF-8 as in the other two. It also ends its line with a bare line feed
    // and has none after Return. The big-endian row passes its length, 4, because the zero byte
    // would otherwise end the literal.
    const Case cases[] = {
        {"utf8 with mark", "\xEF\xBB\xBF" + text, 0},
        {"utf16 little endian", utf16, 0},
        {"single byte", "Script( Caf\xE9 )\nReturn", 0},
        {"big endian", std::string("\xFE\xFF\x00S", 4), 2035},
        {"too small", "ab", 2034},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path() + "/x.qvk";
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the compiler opens the file. Binary mode keeps line ends from being translated,
        // and each case overwrites the file of the one before.
        std::ofstream(path, std::ios::binary) << c.bytes;
        std::vector<CompileDiagnostic> d;
        ScriptRecord* s = Compile_script_text_file(W(path), d);
        if (c.code == 0) {
            ASSERT_NE(s, nullptr) << (d.empty() ? "" : U(d[0].text));
            EXPECT_STREQ(s->name, "Caf\xC3\xA9");
            Free_script(s, 1);
        } else {
            EXPECT_EQ(s, nullptr);
            // A file that cannot be decoded gives this one diagnostic and none for its lines.
            ASSERT_EQ(d.size(), 1u);
            EXPECT_EQ(d[0].code, c.code);
        }
    }
    std::vector<CompileDiagnostic> d;
    EXPECT_EQ(Compile_script_text_file(W(dir.path() + "/missing.qvk"), d), nullptr);
    ASSERT_EQ(d.size(), 1u);
    // The file never got as far as a line, so the line number is 0; the message shows the file
    // name without its directory.
    EXPECT_EQ(U(d[0].text), "missing.qvk(0) : error QV2033: Could not open file, error: 0x2.");
}

TEST_F(ScriptCompiler, EmptyFileFailsValidationOnTheName) {
    std::vector<CompileDiagnostic> d;
    EXPECT_EQ(Compile_script_text_bytes("\r\n\r\n\r\n", u"C:\\s\\E.qvk", d), nullptr);
    ASSERT_EQ(d.size(), 1u);
    // Blank lines compile without a complaint, so the failure comes from the check of the finished
    // script. It belongs to no line, which is why no number in parentheses follows the file name.
    EXPECT_EQ(U(d[0].text), "E.qvk : error QV2039: The script name cannot be empty.");
    EXPECT_EQ(d[0].code, 2039u);
}

}  // namespace
