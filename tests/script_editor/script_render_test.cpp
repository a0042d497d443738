// Script rendering: compact and expanded list lines through a recording
// sink, the display and script-text variants, variable and parameter
// lines, and where a variable is first used.

#include "script_editor_support.h"

#include "script/script_builders.h"
#include "script_editor/script_render.h"

#include <gtest/gtest.h>

using namespace script_editor_test;
using namespace script_test;

namespace {

// Checks how script records, compiled from source lines or put together by hand, turn into text. A
// test picks an action from the compiled list by position, renders it to a string, a buffer or a
// RecordingSink, and compares the result as UTF-8. A sink gathers its lines in call order, so the
// expected lists and the item indexes depend on the render calls made before them.
class ScriptRender : public ScriptEditorTest {};

// The pointer returned is the one held in `state`, so the state has to stay in scope while the
// script is used. A line that fails to compile is reported with its diagnostic, but the test goes
// on.
ScriptRecord* compiled(ScriptCompileState& state, const std::vector<std::string>& lines) {
    const auto r = Compile_lines(state, lines);
    for (const auto& x : r) EXPECT_TRUE(x.ok) << U(x.diagnostic.text);
    return state.script;
}

// Counts from 0. A list with too few actions gives null, which Render_action_text shows as
// "<Invalid Action>".
const ScriptAction* nth(const ScriptRecord* s, int n) {
    const ScriptAction* a = s->actions;
    while (a && n-- > 0) a = a->next;
    return a;
}

TEST_F(ScriptRender, DisplayAndScriptTextVariants) {
    ScriptCompileState state;
    const ScriptRecord* s = compiled(state, {"Script( T )", "Boolean( a )", "Boolean( b )", "String( t )",
                                             "a = Boolean_And( a, b )", "t = \"say \"\"hi\"\" \\\\ \\01\"",
                                             "a = Boolean_Or( a, TRUE )", "Keypress_Key( \"VT220\", \"F1\" )"});
    struct Case {
        int action;
        bool display;
        std::string text;
    };
    const Case cases[] = {
        {0, true, "a = a AND b"},
        {0, false, "a = Boolean_And( a, b )"},
        {1, true, "t = \"say \"hi\" \\\\ \\01\""},
        {1, false, "t = \"say \"\"hi\"\" \\\\ \\01\""},
        {2, true, "a = a OR TRUE"},
        {3, true, "Keypress_Key( \"VT220\", \"F1\" )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(U(Render_action_text(nth(s, c.action), SCRIPT_UNLIMITED, c.display)), c.text);
    }
    // Cut with an ellipsis at the capacity.
    EXPECT_EQ(U(Render_action_text(nth(s, 0), 10, true)), "a = a A...");
    EXPECT_EQ(U(Render_action_text(nullptr, 100, true)), "<Invalid Action>");
    EXPECT_EQ(U(Render_value_text(nullptr, 100, true)), "<Invalid Value>");
}

TEST_F(ScriptRender, InvalidPartsOfValues) {
    ScriptValue v;
    v.type = SCRIPT_VALUE_STRING_VARIABLE;
    EXPECT_EQ(U(Render_value_text(&v, 100, true)), "<Invalid Variable>");
    v.type = SCRIPT_VALUE_NUMBER_ACTION;
    EXPECT_EQ(U(Render_value_text(&v, 100, true)), "<Invalid Action>");
    // No known type has this value, so the placeholder prints it in decimal: 0x77 is 119.
    v.type = 0x77;
    EXPECT_EQ(U(Render_value_text(&v, 100, true)), "<Invalid Value Type 119>");
    // One number carries both arguments of this action. With the first number neither part can be
    // named. With the second the emulation resolves to "5250" and only the key is invalid, so each
    // part gets its own placeholder.
    ScriptAction key;
    key.type = 20;
    key.values[0].type = SCRIPT_VALUE_CONSTANT_NUMBER;
    key.values[0].number = static_cast<std::int32_t>(0x1B010018u);
    EXPECT_EQ(U(Render_action_text(&key, 100, false)), "Keypress_Key( <Invalid Emulation>, <Invalid> )");
    key.values[0].number = 0x0701FFFF;
    EXPECT_EQ(U(Render_action_text(&key, 100, false)), "Keypress_Key( \"5250\", <Invalid Key> )");
}

TEST_F(ScriptRender, EscapedTexts) {
    struct Case {
        const char* name;
        std::string text;
        bool quotes, single_backslash;
        std::string expected;
    };
    // In the third row \xC3 lacks its continuation byte and \xED\xA0\x80 encodes a surrogate,
    // which UTF-8 forbids, so each of those bytes is escaped alone. The byte-order mark is escaped
    // too, although it is well-formed UTF-8.
    const Case cases[] = {
        {"controls and quotes", std::string("a\"\\\t\x7f", 5), true, false, "a\"\"\\\\\\09\\7F"},
        {"single backslash kept", "a\\b", false, true, "a\\b"},
        {"bytes outside UTF-8", "\xff\xc3(\xed\xa0\x80", false, false, "\\FF\\C3(\\ED\\A0\\80"},
        {"valid characters stay", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", false, false, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"byte-order mark", "\xef\xbb\xbfx", false, false, "\\EF\\BB\\BFx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(U(Script_escape_text(c.text, c.quotes, c.single_backslash)), c.expected);
    }
    // Each \x01 grows to the three characters \01, so 4299 of them come to 12897 characters. The
    // length has to be exactly the maximum.
    EXPECT_EQ(Script_escape_text(std::string(4299, '\x01'), true, false).size(), SCRIPT_ESCAPED_TEXT_MAX);
}

TEST_F(ScriptRender, CompactAndExpandedLines) {
    ScriptCompileState state;
    // The "Count <--- 5" line becomes no action of its own. It joins the argument list of the Call
    // above it, after the positional n, so nth(s, 2) is the Boolean_And.
    const ScriptRecord* s = compiled(state, {"Script( T )", "Number( n )", "Boolean( b )",
                                             "n = Number_Plus( n, String_Length( \"a\" ) )",
                                             "n = Call( \"Sub\", n )", "Count <--- 5",
                                             "b = Boolean_And( b, TRUE )", "Return"});
    RecordingSink sink;
    // The return value is the index of the added line in the sink, 0 and then 1. Each indent level
    // is four spaces after the number and its tab. The compact Call line leaves out the named
    // argument Count.
    EXPECT_EQ(Render_action_line(nth(s, 0), u"1", 1, false, &sink, nullptr, 0), 0);
    EXPECT_EQ(Render_action_line(nth(s, 1), u"2", 1, false, &sink, nullptr, 0), 1);
    EXPECT_EQ(sink.Utf8(), (std::vector<std::string>{"1\t    n = Number_Plus( n, String_Length( \"a\" ) )",
                                                      "2\t    n = Call( \"Sub\", n )"}));
    EXPECT_EQ(sink.items[1].kind, ScriptListItemKind::Action);
    EXPECT_EQ(sink.items[1].record, nth(s, 1));
    // The compact form of a named argument, on its own.
    EXPECT_EQ(Render_optional_argument_line(nth(s, 1)->arguments->next, u"2.2", 2, false, &sink, nullptr, 0), 2);
    EXPECT_EQ(sink.Utf8().back(), "2.2\t        Count  <---  5");
    RecordingSink expanded;
    Render_action_line(nth(s, 0), u"1", 0, true, &expanded, nullptr, 0);
    Render_action_line(nth(s, 1), u"2", 0, true, &expanded, nullptr, 0);
    Render_action_line(nth(s, 2), u"3", 0, true, &expanded, nullptr, 0);
    EXPECT_EQ(expanded.Utf8(), (std::vector<std::string>{
                                   "1\tn = Number_Plus( Number1, Number2 )",
                                   "1.1\t        Number1 -> Variable: n",
                                   "1.2\t        Number2 -> Action: ",
                                   "1.2.1\t            String_Length( String )",
                                   "1.2.1.1\t                String -> \"a\"",
                                   "2\tn = Call( Script )",
                                   "2.6\t        Script -> \"Sub\"",
                                   "2.2\t    Count  <---  Value:",
                                   "2.2.1\t        Value -> 5",
                                   // TRUE is the fill of a shorter list
                                   "3\tb = Test1",
                                   "3.1\t        Test1 -> Variable: b",
                               }));
    EXPECT_EQ(expanded.items[2].kind, ScriptListItemKind::Value);
    EXPECT_EQ(expanded.items[3].record, nth(s, 0)->values[1].action);
    // In a buffer: the script-text variant, named arguments on lines of
    // their own.
    std::u16string buffer;
    // Without a sink there is no line index, so -1 comes back. The empty number leaves out the tab
    // as well, and \r\n stands between the lines but not after the last.
    EXPECT_EQ(Render_action_line(nth(s, 1), u"", 1, false, nullptr, &buffer, SCRIPT_UNLIMITED), -1);
    EXPECT_EQ(U(buffer), "    n = Call( \"Sub\", n )\r\n        Count  <---  5");
}

TEST_F(ScriptRender, VariableParameterAndScriptLines) {
    OwnedScript s = Make_script("Login");
    ScriptVariable* x = Add_variable(s.get(), 1, "x", true);
    Add_parameter(s.get(), '"', "count");
    RecordingSink sink;
    // The last argument decides whether "(Persistent)" is shown; x is persistent in both calls. A
    // null record still gives a line, and a null parameter keeps its number.
    Render_variable_line(x, u"", 0, &sink, nullptr, 0, true);
    Render_variable_line(x, u"", 1, &sink, nullptr, 0, false);
    Render_variable_line(nullptr, u"", 0, &sink, nullptr, 0, true);
    Render_parameter_line(s->parameters, 1, &sink);
    Render_parameter_line(nullptr, 2, &sink);
    Render_script_line(0, u"", s.get(), &sink);
    Render_script_line(0, u"", nullptr, &sink);
    EXPECT_EQ(sink.Utf8(), (std::vector<std::string>{"x (Persistent)", "    x", "<Invalid Variable>", "1\tcount  (Number)",
                                                      "2\t<Invalid Parameter>", "Login", "<Invalid Script>"}));
    Script_list_set_extent(&sink);
    // The widest line ("2\t<Invalid Parameter>", 21 characters) and fifteen
    // average widths for its tab.
    EXPECT_EQ(sink.extent, 21 * 8 + 15 * 8);
}

TEST_F(ScriptRender, FirstUseOfAVariable) {
    ScriptCompileState state;
    // The three Aborts take numbers 1 to 3, which makes the assignments actions 4 and 5. Number
    // variables are listed in declaration order n, m, k, with t in a list of its own.
    const ScriptRecord* s = compiled(state, {"Script( T )", "Number( n )", "Number( m )", "Number( k )", "String( t )",
                                             "Abort", "Abort", "Abort",
                                             "m = Number_Plus( Number_Minus( 1, n ), 2 )",
                                             "m = Number_Plus( Number_Minus( 1, 2 ), k )"});
    const ScriptVariable* n = s->number_variables;
    const ScriptVariable* k = n->next->next;
    // 4.1.2 reads as action 4, first value of Number_Plus, second value of Number_Minus. A
    // variable that is the target of an assignment gives the action number alone, as m does with
    // 4, and an unused one gives no value.
    EXPECT_EQ(Find_variable_use_line(s, n).value_or("none"), "4.1.2");
    EXPECT_EQ(Find_variable_use_line(s, k).value_or("none"), "5.2");
    EXPECT_EQ(Find_variable_use_line(s, s->string_variables).value_or("none"), "none");
    EXPECT_EQ(Find_variable_use_line(s, n->next).value_or("none"), "4");
}

}  // namespace
