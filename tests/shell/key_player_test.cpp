// The key script of KELVARA_KEY_SCRIPT: its reader, the keys and texts its
// steps give, and the player's waits, fed by hand with the session's state,
// the screen's rows and tick counts.
#include "shell/app/key_player.h"

#include <gtest/gtest.h>

#include <Qt>

#include <string>
#include <vector>

namespace {

// Each key as "key <code> <modifiers> <text>", each transcript line as it is.
class RecordingSink : public KeyPlayerSink {
public:
    void PlayKey(const PlayedKey& key) override {
        std::string text;
        for (char16_t c : key.text) text += c < 0x20 ? '^' : static_cast<char>(c);
        lines.push_back("key " + std::to_string(key.qt_key) + " " + std::to_string(key.modifiers) + " " + text);
    }
    void Transcript(const std::string& line) override { lines.push_back(line); }
    void SetClipboard(const std::string& text) override { lines.push_back("clipboard " + text); }
    void ShowNotice(int number) override { lines.push_back("notice " + std::to_string(number)); }
    void PlayPointer(const KeyScriptStep::PointerAction& a) override { lines.push_back(pointer_line(a)); }
    bool Picture(const std::string& path) override { return path != "unwritable"; }
    std::string Where() override { return "view 0 5 cursor 2 79"; }
    void ResizeWindow(int width, int height) override {
        lines.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
    }
    static std::string pointer_line(const KeyScriptStep::PointerAction& a) {
        static const char* const kinds[] = {"click", "double-click", "drag", "wheel"};
        std::string line = std::string(kinds[a.kind]) + (a.pixels ? " px " : " cell ") + std::to_string(a.x) + "," +
                           std::to_string(a.y);
        if (a.kind == KeyScriptStep::PointerAction::drag) line += " to " + std::to_string(a.x2) + "," + std::to_string(a.y2);
        if (a.kind == KeyScriptStep::PointerAction::wheel) line += " delta " + std::to_string(a.delta);
        return line;
    }
    std::vector<std::string> lines;
};

std::string key_line(int qt_key, unsigned modifiers, const std::string& text) {
    return "key " + std::to_string(qt_key) + " " + std::to_string(modifiers) + " " + text;
}

std::vector<KeyScriptStep> parse(const std::string& script) {
    std::vector<KeyScriptStep> steps;
    std::string error;
    EXPECT_TRUE(ParseKeyScript(script, &steps, &error)) << error;
    return steps;
}

TEST(KeyScript, KeysAreNamedAsQtNamesThem) {
    const struct {
        const char* name;
        int key;
        unsigned modifiers;
        const char16_t* text;
    } cases[] = {
        {"Up", Qt::Key_Up, 0, u""},
        {"F20", Qt::Key_F20, 0, u""},
        {"Home", Qt::Key_Home, 0, u""},
        {"Del", Qt::Key_Delete, 0, u""},
        {"Return", Qt::Key_Return, 0, u"\r"},
        {"Num+5", Qt::Key_5, Qt::KeypadModifier, u"5"},
        {"Num+.", Qt::Key_Period, Qt::KeypadModifier, u"."},
        {"Num+Enter", Qt::Key_Enter, Qt::KeypadModifier, u"\r"},
        {"Shift+A", Qt::Key_A, Qt::ShiftModifier, u"A"},
        {"Ctrl+[", Qt::Key_BracketLeft, Qt::ControlModifier, u""},
        {"Shift", Qt::Key_Shift, 0, u""},
        {"Ctrl", Qt::Key_Control, 0, u""},
        {"Alt", Qt::Key_Alt, 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<KeyScriptStep> steps = parse(std::string("key ") + c.name);
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].kind, KeyScriptStep::press_key);
        EXPECT_EQ(steps[0].qt_key, c.key);
        EXPECT_EQ(steps[0].modifiers, c.modifiers);
        EXPECT_EQ(TextForKey(steps[0].qt_key, steps[0].modifiers), std::u16string(c.text));
    }
}

TEST(KeyScript, BadLinesAreRefusedWithTheirLineNumber) {
    const struct {
        const char* name;
        const char* script;
        const char* error;
    } cases[] = {
        {"unknown step", "# keys\nwait-connected\npress Up\n", "line 3: unknown step \"press\""},
        {"no such key", "key Upp\n", "line 1: no such key \"Upp\""},
        {"two keys in one step", "key Up, Down\n", "line 1: no such key \"Up, Down\""},
        {"key without a name", "key\n", "line 1: no such key \"\""},
        {"quiet of zero", "wait-quiet 0\n", "line 1: wait-quiet needs milliseconds"},
        {"quiet not a number", "wait-quiet soon\n", "line 1: wait-quiet needs milliseconds"},
        {"count without a text", "\n\nwait-count 2\n", "line 3: wait-count needs a count"},
        {"count of letters", "wait-count x hello\n", "line 1: wait-count needs a count"},
        {"empty text", "text\n", "line 1: text needs something to type"},
        {"screen with an argument", "screen now\n", "line 1: \"screen\" takes nothing after it"},
        {"notice without a number", "notice\n", "line 1: notice needs a number"},
        {"notice past the last", "notice 65\n", "line 1: notice needs a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KeyScriptStep> steps(3);
        std::string error;
        EXPECT_FALSE(ParseKeyScript(c.script, &steps, &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_TRUE(steps.empty());
    }
}

TEST(KeyPlayer, PlaysKeysBetweenWaitsAndWritesWhatItSaw) {
    CKeyPlayer player(parse("wait-connected\n"
                            "text hI\n"
                            "key Num+Enter\n"
                            "wait-count 2 hI\n"
                            "screen\n"));
    RecordingSink sink;
    const std::vector<std::string> blank{"          ", "          "};
    EXPECT_FALSE(player.Tick(0, false, blank, sink));
    EXPECT_TRUE(sink.lines.empty());
    // Connected: the keys up to the next wait, in order.
    EXPECT_FALSE(player.Tick(50, true, blank, sink));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{key_line(Qt::Key_H, 0, "h"),
                                                    key_line(Qt::Key_I, Qt::ShiftModifier, "I"),
                                                    key_line(Qt::Key_Enter, Qt::KeypadModifier, "^")}));
    sink.lines.clear();
    // One echo is not two.
    EXPECT_FALSE(player.Tick(100, true, {"hI        ", "          "}, sink));
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_TRUE(player.Tick(150, true, {"hI        ", "hI        "}, sink));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"seen: hI", "screen:", "| hI", "| hI", "done"}));
    EXPECT_TRUE(player.Done());
    EXPECT_FALSE(player.Failed());
}

TEST(KeyPlayer, ANoticeStepShowsItsNoticeInItsPlace) {
    CKeyPlayer player(parse("wait-connected\nnotice 2\nscreen\n"));
    RecordingSink sink;
    EXPECT_TRUE(player.Tick(0, true, {"ab"}, sink));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"notice 2", "screen:", "| ab", "done"}));
}

TEST(KeyPlayer, CharactersWithoutAKeyAreTypedAsText) {
    CKeyPlayer player(parse("text \xC3\xA9!\n"));  // é!
    RecordingSink sink;
    EXPECT_TRUE(player.Tick(0, true, {}, sink));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{key_line(Qt::Key_unknown, 0, "\xE9"), key_line('!', 0, "!"),
                                                    "done"}));
}

TEST(KeyPlayer, TheClipboardIsSetInItsTurnAmongTheKeys) {
    CKeyPlayer player(parse("text a\nclipboard two words\nkey F12\n"));
    RecordingSink sink;
    EXPECT_TRUE(player.Tick(0, true, {}, sink));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{key_line(Qt::Key_A, 0, "a"), "clipboard two words",
                                                    key_line(Qt::Key_F12, 0, ""), "done"}));
}

TEST(KeyPlayer, AWaitThatIsNeverMetGivesUpWithTheScreen) {
    CKeyPlayer player(parse("wait-text 001 [1B]\nkey Up\n"));
    RecordingSink sink;
    const std::vector<std::string> rows{"KEY ECHO READY  "};
    EXPECT_FALSE(player.Tick(0xFFFFF000u, true, rows, sink));  // tick counts wrap on the way
    EXPECT_FALSE(player.Tick(0xFFFFF000u + KEY_SCRIPT_WAIT_LIMIT_MS - 1, true, rows, sink));
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_TRUE(player.Tick(0xFFFFF000u + KEY_SCRIPT_WAIT_LIMIT_MS, true, rows, sink));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"timeout: line 1: 001 [1B]", "screen:", "| KEY ECHO READY",
                                                    "failed"}));
    EXPECT_TRUE(player.Done());
    EXPECT_TRUE(player.Failed());
}

TEST(KeyPlayer, QuietCountsFromTheLastChangeAndFromTheWaitsStart) {
    CKeyPlayer player(parse("key a\nwait-quiet 500\nscreen\n"));
    RecordingSink sink;
    // The wait begins in the tick that played the key: the screen being
    // still before it counts for nothing.
    EXPECT_FALSE(player.Tick(0, true, {"x"}, sink));
    EXPECT_FALSE(player.Tick(300, true, {"x"}, sink));
    EXPECT_FALSE(player.Tick(400, true, {"xa"}, sink));  // the echo: quiet begins again
    EXPECT_FALSE(player.Tick(800, true, {"xa"}, sink));
    EXPECT_TRUE(player.Tick(900, true, {"xa"}, sink));
    EXPECT_EQ(sink.lines.back(), "done");
    EXPECT_EQ(sink.lines[sink.lines.size() - 2], "| xa");
}

TEST(KeyScript, PointerStepsNameACellRowFirstOrAPixelXFirst) {
    const struct {
        const char* script;
        const char* action;
    } cases[] = {
        {"click 3 5", "click cell 5,3"},
        {"click px 10 20", "click px 10,20"},
        {"double-click 0 0", "double-click cell 0,0"},
        {"drag 1 2 3 40", "drag cell 2,1 to 40,3"},
        {"drag px 100 8 87 8", "drag px 100,8 to 87,8"},
        {"wheel -60 2 3", "wheel cell 3,2 delta -60"},
        {"wheel 120 px 5 6", "wheel px 5,6 delta 120"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const std::vector<KeyScriptStep> steps = parse(c.script);
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].kind, KeyScriptStep::mouse);
        EXPECT_EQ(RecordingSink::pointer_line(steps[0].pointer), c.action);
    }
}

TEST(KeyScript, MalformedPointerStepsAreRefused) {
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"click 3", "line 1: click needs a cell"},
        {"click 3 x", "line 1: click needs a cell"},
        {"click px 3", "line 1: click needs a cell"},
        {"click -1 2", "line 1: click needs a cell"},
        {"click 3 4 5", "line 1: click needs a cell"},
        {"double-click", "line 1: double-click needs a cell"},
        {"drag 1 2 3", "line 1: drag needs two cells"},
        {"wheel 0 1 1", "line 1: wheel needs a delta"},
        {"wheel 12001 1 1", "line 1: wheel needs a delta"},
        {"wheel 120", "line 1: wheel needs a delta"},
        {"pause 0", "line 1: pause needs milliseconds"},
        {"picture", "line 1: picture needs a file"},
        {"where now", "line 1: \"where\" takes nothing after it"},
        {"resize 700", "line 1: resize needs a width and a height"},
        {"resize 0 400", "line 1: resize needs a width and a height"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::vector<KeyScriptStep> steps;
        std::string error;
        EXPECT_FALSE(ParseKeyScript(c.script, &steps, &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(KeyPlayer, PointerPicturesAndPausesPlayInTheirTurn) {
    CKeyPlayer player(parse("resize 700 400\nclick 1 2\npicture before.png\npause 400\nwhere\npicture unwritable\n"));
    RecordingSink sink;
    EXPECT_FALSE(player.Tick(1000, true, {"x"}, sink));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"resize 700x400", "click cell 2,1", "picture: before.png"}));
    sink.lines.erase(sink.lines.begin());
    // The pause counts from the tick that reached it, whatever the screen does.
    EXPECT_FALSE(player.Tick(1399, true, {"y"}, sink));
    EXPECT_TRUE(player.Tick(1400, true, {"y"}, sink));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"click cell 2,1", "picture: before.png",
                                                    "where: view 0 5 cursor 2 79", "no picture: unwritable", "done"}));
}

}  // namespace
