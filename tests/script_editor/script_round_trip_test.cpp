// Round trips of script text: texts in the writer's layout compile and
// write back identical, any text that compiles reaches that layout in one
// pass, generated scripts come back equal through the text and through the
// scripts file, and the compiler's extremes end cleanly.

#include "script_editor_support.h"
#include "script_generator.h"

#include "script/script_bytes.h"
#include "script/script_store.h"
#include "script_editor/script_text_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

using namespace script_editor_test;

namespace {

class ScriptRoundTrip : public ScriptEditorTest {};

struct Owned {
    ScriptRecord* s;
    explicit Owned(ScriptRecord* p) : s(p) {}
    ~Owned() {
        if (s) Free_script(s, 1);
    }
};

std::string utf8_file(const std::string& text) { return "\xEF\xBB\xBF" + text; }

// Compiles a file image; the script or null, with the error diagnostics in
// `errors` (warnings are left out).
ScriptRecord* compile(const std::string& image, std::string* errors = nullptr) {
    std::vector<CompileDiagnostic> d;
    ScriptRecord* s = Compile_script_text_bytes(image, u"R.qvk", d);
    if (errors) {
        errors->clear();
        for (const auto& x : d)
            if (x.code >= 2000) *errors += U(x.text) + "\n";
    }
    return s;
}

std::u16string text_of(const ScriptRecord* s) {
    std::u16string t;
    EXPECT_TRUE(Script_text_lines(s, t));
    return t;
}

TEST_F(ScriptRoundTrip, AnyCompilingTextReachesTheWriterLayoutInOnePass) {
    const std::string texts[] = {
        "script(Loose)\nstring(s,true)\nNUMBER( n )\n-- a comment;;  \n  s=\"a\"\"b\"\nn=0X1f\n"
        "if(string_equal(s,\"x\",1,false))\nmessage(s,n)\nelse\nkeypress_key(\"vt100\",\"return\")\nend_if\n"
        "call:Sub\ncount <--- 5\nn=call(\"Sub\",s)\nx<-->n\nboolean_and(true)\nreturn;\n",
        "Script( Tabs )\n\tNumber(\tn\t)\n\tn = Number_Plus(n,+5)\n\tDelay(-0)\n\tLabel:a\"\\\n\tGoto:a\"\\\n\tReturn\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::string errors;
        Owned first(compile(utf8_file(text), &errors));
        ASSERT_NE(first.s, nullptr) << errors;
        const std::u16string written = text_of(first.s);
        Owned second(compile(Script_text_file_image(written), &errors));
        ASSERT_NE(second.s, nullptr) << errors;
        EXPECT_TRUE(Compare_scripts(first.s, second.s));
        EXPECT_EQ(U(text_of(second.s)), U(written));
    }
}

// What the generated scripts hold, gathered over every seed, so the round
// trip below is known to have carried each kind of content.
struct GeneratedContent {
    std::set<std::uint32_t> types;
    int deepest_list = 0;  // argument lists open around a value, the action's own first
    std::size_t longest_text = 0;
    std::set<unsigned> text_bytes;
    bool label_with_quote = false, label_with_backslash = false;
    bool positional_argument = false, named_argument = false, exchange_argument = false;

    void script(const ScriptRecord* s) {
        for (const ScriptAction* a = s->actions; a; a = a->next) action(a, 1);
    }
    void action(const ScriptAction* a, int lists) {
        types.insert(a->type);
        if (a->type == 2 || a->type == 3) {
            const std::string& label = a->values[0].text;
            label_with_quote |= label.find('"') != std::string::npos;
            label_with_backslash |= label.find('\\') != std::string::npos;
        }
        for (const ScriptValue& v : a->values) value(v, lists);
        for (const ScriptArgument* arg = a->arguments; arg; arg = arg->next) {
            (arg->positional ? positional_argument : named_argument) = true;
            exchange_argument |= arg->exchange != 0;
            value(arg->value, lists);
        }
    }
    void value(const ScriptValue& v, int lists) {
        if (v.type == SCRIPT_VALUE_CONSTANT_STRING) {
            longest_text = std::max(longest_text, v.text.size());
            for (const char c : v.text) text_bytes.insert(static_cast<unsigned char>(c));
        }
        if (v.action) {
            const int count = Get_action_signature(v.action->type, nullptr, nullptr, nullptr);
            deepest_list = std::max(deepest_list, count ? lists + 1 : lists);
            action(v.action, count ? lists + 1 : lists);
        }
    }
};

// Generated scripts through the text and back, and through the scripts
// file's record.
TEST_F(ScriptRoundTrip, GeneratedScriptsComeBackEqual) {
    GeneratedContent content;
    for (std::uint32_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        ScriptGenerator generator(seed);
        Owned original(generator.Generate());
        content.script(original.s);
        std::u16string text;
        ScriptTextFault fault;
        ASSERT_TRUE(Script_text_lines(original.s, text, &fault)) << fault.long_line;
        std::string errors;
        Owned back(compile(Script_text_file_image(text), &errors));
        ASSERT_NE(back.s, nullptr) << errors;
        if (!Compare_scripts(original.s, back.s)) {
            // Show the first action that differs.
            const ScriptAction* a = original.s->actions;
            const ScriptAction* b = back.s->actions;
            for (; a && b; a = a->next, b = b->next)
                if (!Compare_script_actions(a, b)) break;
            ADD_FAILURE() << "differs at " << (a ? Text_of(a).substr(0, 300) : "end") << "\n   read "
                          << (b ? Text_of(b).substr(0, 300) : "end");
        }
        EXPECT_TRUE(text_of(back.s) == text);
        // The scripts file keeps it too.
        std::string image;
        ASSERT_TRUE(Build_scripts_image(original.s, nullptr, &image));
        ScriptRecord* list = nullptr;
        ScriptGroupEntry* groups = nullptr;
        ScriptsImageProblem problem;
        ScriptReadState state;
        ASSERT_EQ(Read_scripts_image(image, &list, &groups, &problem, &state), ScriptsImageStatus::Loaded)
            << problem.reason;
        Owned stored(list);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->next, nullptr);
        EXPECT_TRUE(Compare_scripts(original.s, list));
        EXPECT_TRUE(text_of(list) == text);
    }
    // Every action type, lists nested to the compiler's limit, texts of the
    // longest length holding every byte but 0, labels with quotes and
    // backslashes, and both kinds of Call argument went through.
    EXPECT_EQ(content.types.size(), static_cast<std::size_t>(SCRIPT_ACTION_TYPES));
    EXPECT_EQ(content.deepest_list, 30);
    EXPECT_EQ(content.longest_text, 4299u);
    EXPECT_EQ(content.text_bytes.size(), 255u);
    EXPECT_EQ(content.text_bytes.count(0), 0u);
    EXPECT_TRUE(content.label_with_quote && content.label_with_backslash);
    EXPECT_TRUE(content.positional_argument && content.named_argument && content.exchange_argument);
}

// The compiler's extremes from a file: a deep nest of blocks, too many
// nested lists, over-long lines. Each ends with its diagnostics; the nest
// compiles, validates and is written and read again.
TEST_F(ScriptRoundTrip, ExtremesEndCleanly) {
    std::string nest = "Script( Deep )\r\n";
    for (int i = 0; i < 100000; ++i) nest += "If( TRUE )\r\n";
    for (int i = 0; i < 100000; ++i) nest += "End_If\r\n";
    nest += "Return\r\n";
    std::string errors;
    Owned deep(compile(nest, &errors));
    ASSERT_NE(deep.s, nullptr) << errors;
    const std::u16string text = text_of(deep.s);
    Owned again(compile(Script_text_file_image(text), &errors));
    ASSERT_NE(again.s, nullptr) << errors;
    EXPECT_TRUE(Compare_scripts(deep.s, again.s));

    std::string lists = "Script( Lists )\r\nNumber( n )\r\nn = ";
    for (int i = 0; i < 31; ++i) lists += "Bitwise_Not( ";
    lists += "1";
    for (int i = 0; i < 31; ++i) lists += " )";
    lists += "\r\nReturn\r\n";
    std::vector<CompileDiagnostic> d;
    EXPECT_EQ(Compile_script_text_bytes(lists, u"L.qvk", d), nullptr);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].code, 2038u);

    const std::string wide(70000, 'w');
    const std::string longs = "Script( Long )\r\n// " + wide + "\r\nMessage( \"" + wide + "\", 1 )\r\n" + wide + "\r\nReturn\r\n";
    d.clear();
    EXPECT_EQ(Compile_script_text_bytes(longs, u"L.qvk", d), nullptr);
    ASSERT_EQ(d.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d[i].code, 2001u);
        EXPECT_EQ(d[i].line, i + 2);
    }
}

// Random bytes, and random lines of script words, never crash the compiler;
// what compiles is written and compiled again to the same text.
TEST_F(ScriptRoundTrip, RandomInputEndsCleanly) {
    std::mt19937 rng(75);
    const char* const words[] = {"Script( R )", "String( s )", "Number( n )", "Boolean( b )", "If(", "End_If", "While(",
                                 "End_While", "Return", "s = ", "n = ", "\"x\"\"\\41\"", "Number_Plus(", ")", ",",
                                 "TRUE", "0x7f", "-3", "Call( \"S\"", "x <--- ", "Goto: a", "Label: a", "//", "(", "\t",
                                 "Boolean_And( b", "Keypress_Key( \"5250\", \"F1\" )", "Activate( On_Key, 1, Alt )", "\n"};
    for (int round = 0; round < 1500; ++round) {
        std::string image = round % 3 == 0 ? "\xFF\xFE" : round % 3 == 1 ? "\xEF\xBB\xBF" : "";
        const int n = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            if (round % 5 == 0)
                image.push_back(static_cast<char>(rng() & 0xFF));
            else
                image += words[rng() % std::size(words)];
        }
        Owned s(compile(image));
        if (!s.s) continue;
        std::u16string text;
        if (!Script_text_lines(s.s, text)) continue;
        Owned again(compile(Script_text_file_image(text)));
        if (!again.s) continue;
        EXPECT_EQ(U(text_of(again.s)), U(text)) << image;
    }
}

}  // namespace
