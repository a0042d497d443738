// What the script editor's pages make of the texts typed into them: number
// and string constants, names, the default text-file name, and the list
// moves of Call arguments, parameter variables and self-call renames.
#include "script_editor/script_editor_entries.h"

#include "script/script_engine.h"
#include "script_editor_support.h"

#include <cstring>

namespace {

using namespace script_editor_test;

// Checks the conversions between what is typed on the editor's pages and what a script record
// holds, and the moves that keep Calls and variables in step. The entry tests pass typed text to a
// parser or checker, look at the value or message it gives, and in places turn the value back into
// text to see that it survives the round trip. The move tests first compile small scripts, because
// those functions change a finished script in place; they then follow its action, argument and
// variable lists.
TEST(ScriptEditorEntries, NumberEntries) {
    struct Case {
        const char* text;
        bool ok;
        std::int32_t value;
        bool hexadecimal;
        const char* shown;  // shown again on the page
    };
    // Decimal entries must fit a signed 32-bit number, while hexadecimal ones may use all 32 bits:
    // 0xFFFFFFFF is kept as -1, and the hexadecimal flag lets it be shown again as typed. A larger
    // number is refused here, where the text compiler clamps it. Hexadecimal is shown in capitals
    // with at least two digits, so 0x5 comes back as 0x05.
    const Case cases[] = {
        {"0x", false, 0, false, nullptr},       {"-", false, 0, false, nullptr},
        {"", false, 0, false, nullptr},         {"+", false, 0, false, nullptr},
        {"+5", true, 5, false, "5"},            {"-12", true, -12, false, "-12"},
        {"0xFF", true, 255, true, "0xFF"},      {"0X1a", true, 26, true, "0x1A"},
        {"0x5", true, 5, true, "0x05"},         {"0xFFFFFFFF", true, -1, true, "0xFFFFFFFF"},
        {"0x1FFFFFFFF", false, 0, false, nullptr}, {"2147483647", true, 2147483647, false, "2147483647"},
        {"-2147483648", true, INT32_MIN, false, "-2147483648"},
        // The record holds 32 bits: a larger number would be stored as another.
        {"2147483648", false, 0, false, nullptr}, {"12a", false, 0, false, nullptr},
        {"0xG", false, 0, false, nullptr},      {" 5", false, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto entry = Parse_number_entry(W(c.text));
        // Must stop the test on a mismatch, since reading the value of an empty optional is
        // undefined.
        ASSERT_EQ(entry.has_value(), c.ok);
        // Refused entries have a null shown text, so they must not reach the comparisons below.
        if (!c.ok) continue;
        EXPECT_EQ(entry->value, c.value);
        EXPECT_EQ(entry->hexadecimal, c.hexadecimal);
        EXPECT_EQ(U(Number_entry_text(entry->value, entry->hexadecimal)), c.shown);
    }
}

TEST(ScriptEditorEntries, StringEntriesCountBytesAndCheckEscapes) {
    const std::u16string e_acute = u"\u00E9";  // two bytes of UTF-8
    struct Case {
        const char* name;
        std::u16string text;
        std::string message;  // empty: accepted
    };
    // The limit is 4299 bytes after decoding. The two-byte character plus 4297 letters just fits,
    // and so does one escape plus 4298 letters, although that is 4301 characters typed. Positions
    // in the messages count from 1, so the backslash in ab\g1 is at position 3.
    const Case cases[] = {
        {"4,299 bytes with a two-byte character", e_acute + std::u16string(4297, u'a'), ""},
        {"one byte more", e_acute + std::u16string(4298, u'a'), "The string is 1 character(s) too long."},
        {"an escape counts as one", u"\\41" + std::u16string(4298, u'a'), ""},
        {"a doubled backslash counts as one", u"\\\\" + std::u16string(4298, u'a'), ""},
        {"three too many", std::u16string(4302, u'a'), "The string is 3 character(s) too long."},
        {"backslash before a letter", u"ab\\g1",
         "The backslash at position 3 is not followed by another backslash or 2 hexadecimal characters."},
        {"backslash at the end", u"abc\\",
         "The backslash at position 4 is not followed by another backslash or 2 hexadecimal characters."},
        {"one digit only", u"\\4", "The backslash at position 1 is not followed by another backslash or 2 hexadecimal "
                                   "characters."},
        {"the zero byte", u"x\\00", "The character \"\\00\" is not allowed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(U(Check_string_entry(c.text)), c.message);
    }
    // The doubled backslash gives one backslash, \41 gives A and \0d a carriage return.
    EXPECT_EQ(Decode_string_entry(u"a\\\\b\\41\\0d" + e_acute), std::string("a\\bA\r\xC3\xA9"));
    EXPECT_EQ(Decode_string_entry(e_acute + std::u16string(4297, u'a')).size(), 4299u);
    // What the page shows is what it reads back.
    const std::string bytes = std::string("q\"\\\x01\xC3\xA9\xFF", 7);
    EXPECT_EQ(Decode_string_entry(Script_escape_text(bytes, false, false)), bytes);
}

TEST(ScriptEditorEntries, NamesAreCutOnACharacterBoundary) {
    // 98 ASCII bytes and a two-byte character: 100 bytes, one too many.
    const std::u16string typed = std::u16string(98, u'n') + u"\u00E9";
    const std::string name = Script_name_entry(typed);
    EXPECT_EQ(name, std::string(98, 'n')) << "no half character is kept";
    EXPECT_TRUE(Script_name_has_special_chars("a b"));
    EXPECT_TRUE(Script_name_has_special_chars("a/b"));
    EXPECT_FALSE(Script_name_has_special_chars("a-b.c_d9"));
    // Letters outside ASCII do not count as special, although each takes two bytes here.
    EXPECT_FALSE(Script_name_has_special_chars("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(Script_hex_digit_value(u'f'), 15);
    EXPECT_EQ(Script_hex_digit_value(u'C'), 12);
    // A character that is no digit gives 0, just as the digit 0 does, so the caller has to check
    // for a digit first.
    EXPECT_EQ(Script_hex_digit_value(u'z'), 0);
    EXPECT_TRUE(Script_names_equal("Login", "LOGIN"));
    EXPECT_FALSE(Script_names_equal("Login", "Logon"));
}

TEST(ScriptEditorEntries, NewNamedScriptAndDefaultFileName) {
    EXPECT_EQ(New_named_script(u""), nullptr);
    ScriptRecord* s = New_named_script(u"a/b:c");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->actions, nullptr);
    // A new script is not empty: it starts with a single Return action.
    EXPECT_EQ(s->actions->type, SCRIPT_ACTION_RETURN);
    EXPECT_EQ(s->actions->next, nullptr);
    EXPECT_EQ(U(Script_text_default_file_name(s)), "a-b-c.qvk");
    // Nine bytes, counting the tab. Each refused character becomes its own dash and none are
    // merged, so the four after z give four dashes.
    Set_script_name(s->name, "x\"y<z>|\\\t", 9);
    EXPECT_EQ(U(Script_text_default_file_name(s)), "x-y-z----.qvk");
    Free_script(s, 1);
}

class ScriptEditorMoves : public ScriptEditorTest {};

TEST_F(ScriptEditorMoves, CallArgumentsGoToTheSlotsAndBack) {
    ScriptCompileState state;
    // The called script is compiled as well, because moving the values back below takes it as an
    // argument.
    Compile_lines(state, {"Script( Sub )", "Parameter( Number, p )", "Parameter( String, q )", "Return"});
    ScriptRecord* sub = Get_compiled_script(state);
    ScriptCompileState caller_state;
    Compile_lines(caller_state, {"Script( T )", "Number( n )", "String( s )", "Call( \"Sub\", n, \"x\" )",
                                 "    r  <---  5", "Return"});
    ScriptRecord* t = Get_compiled_script(caller_state);
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(t, nullptr);
    // Declarations add no actions, so the Call is the first one.
    ScriptAction* call = t->actions;
    ASSERT_EQ(call->type, SCRIPT_ACTION_CALL);
    const std::string before = Text_of(call);
    Call_arguments_to_slots(t, call);
    // Slot 0 belongs to the script name, so the positional arguments n and "x" go to slots 1 and
    // 2.
    EXPECT_EQ(call->values[1].type, SCRIPT_VALUE_NUMBER_VARIABLE);
    EXPECT_EQ(call->values[2].type, SCRIPT_VALUE_CONSTANT_STRING);
    ASSERT_NE(call->arguments, nullptr);
    EXPECT_STREQ(call->arguments->name, "r") << "the named argument stays";
    EXPECT_EQ(call->arguments->next, nullptr);
    Call_slots_to_arguments(sub, t, call);
    EXPECT_EQ(call->values[1].type, SCRIPT_VALUE_EMPTY);
    // The positional values come back before the named ones, as the text has
    // them; the variable one exchanges.
    ASSERT_NE(call->arguments, nullptr);
    EXPECT_EQ(call->arguments->positional, 1);
    int positional = 0;
    for (const ScriptArgument* g = call->arguments; g; g = g->next)
        if (g->positional) {
            ++positional;
            // The flag is worked out again on the way back, by the compiler's rule: the variable n
            // gets 1 and the constant "x" gets 0.
            EXPECT_EQ(g->exchange, g->value.type == SCRIPT_VALUE_NUMBER_VARIABLE ? 1 : 0);
        }
    EXPECT_EQ(positional, 2);
    EXPECT_EQ(Text_of(call).size(), before.size());
}

TEST_F(ScriptEditorMoves, RetypeAndSelfCallRename) {
    ScriptCompileState state;
    Compile_lines(state, {"Script( T )", "Number( x )", "String( p )", "Boolean( b )",
                          "Call( \"T\" )", "    x  <---  5", "Return"});
    ScriptRecord* t = Get_compiled_script(state);
    ASSERT_NE(t, nullptr);
    // The script calls itself, so x on the argument line names a variable of this same script and
    // has to follow when that variable is renamed.
    Rename_self_call_arguments(t, "x", "y");
    EXPECT_STREQ(t->actions->arguments->name, "y");
    // Moves p from the String type, '!', to the Number type, '"'. The name is matched without
    // regard to case, and the variable keeps its own spelling, p.
    Retype_parameter_variable(t, '!', '"', "P");
    // p was the only String variable, so its old list is now empty.
    EXPECT_EQ(t->string_variables, nullptr);
    ASSERT_NE(t->number_variables, nullptr);
    EXPECT_STREQ(t->number_variables->name, "p") << "put at the head of the new type's list";
    EXPECT_EQ(t->number_variables->kind, SCRIPT_KIND_NUMBER_VARIABLE);
}

}  // namespace
