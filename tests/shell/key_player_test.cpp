// The key script of KELVARA_KEY_SCRIPT: its reader, the keys and texts its
// steps give, and the player's waits, fed by hand with the session's state,
// the screen's rows and tick counts.
#include "platform/ui/key_player.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <Qt>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each key as "key <code> <modifiers> <text>", each transcript line as it is.
class RecordingSink : public KeyPlayerSink {
public:
    // Control characters come out as '^', so the "\r" of Return is recorded as "^". Other
    // characters are cut to one byte: é, U+00E9, becomes the single byte 0xE9 and not its UTF-8
    // pair. The blank before the text stays even when the text is empty, and the free key_line()
    // below has to match that.
    void PlayKey(const PlayedKey& key) override {
        std::string text;
        for (char16_t c : key.text) text += c < 0x20 ? '^' : static_cast<char>(c);
        lines.push_back("key " + std::to_string(key.qt_key) + " " + std::to_string(key.modifiers) + " " + text);
    }
    // The player's own lines go into the same list as the calls it makes, so one comparison in a
    // test pins both what was done and the order of actions and transcript lines.
    void Transcript(const std::string& line) override { lines.push_back(line); }
    void SetClipboard(const std::string& text) override { lines.push_back("clipboard " + text); }
    void ShowNotice(int number) override { lines.push_back("notice " + std::to_string(number)); }
    void PlayPointer(const KeyScriptStep::PointerAction& a) override { lines.push_back(pointer_line(a)); }
    // Nothing is recorded here: a "picture:" or "no picture:" line in a test's list was written by
    // the player from this result. The path "unwritable" is the one that fails.
    bool Picture(const std::string& path) override { return path != "unwritable"; }
    std::string Where() override { return "view 0 5 cursor 2 79"; }
    void ResizeWindow(int width, int height) override {
        lines.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
    }
    // One dialog, 306, is shown once `shown` is set; control 99 is missing.
    bool DialogShown(int dialog) override { return shown && dialog == 306; }
    bool WorkPending() override { return pending; }
    bool HighlightShown() override { return highlighted; }
    std::vector<std::string> PopupMenuItems() override { return popup; }
    std::vector<std::string> NoticeLines() override { return notice; }
    // The dialog calls answer with a reason: an empty string means the step was done, and any
    // other string ends the script with that string in its "failed:" line.
    std::string DialogChoose(int dialog, int control, const std::string& text) override {
        return dialog_step("choose", dialog, control, text);
    }
    std::string DialogPress(int dialog, int control, const std::string& text) override {
        return dialog_step("press", dialog, control, text);
    }
    // The line holds the key code and modifiers but not the key's text, so a character without a
    // key of its own shows as Qt::Key_unknown alone. F5 in control 1337 gives "dialog-key 16777268
    // 0 306 1337".
    std::string DialogKey(int dialog, int control, const PlayedKey& key) override {
        return dialog_step("dialog-" + key_line(key.qt_key, key.modifiers, ""), dialog, control, "");
    }
    void CloseWindow() override { lines.push_back("close"); }
    void AnswerBoxes(int answer) override { lines.push_back("boxes " + std::to_string(answer)); }
    void AnswerFileDialogs(const std::string& path) override { lines.push_back("files " + path); }
    // The text is set before the dialog is looked for, so only the returned reason tells whether
    // the read counts as done.
    std::string DialogText(int dialog, int control, std::string* text) override {
        *text = "Map Key";
        return dialog_step("text", dialog, control, "");
    }
    // A picture is of the whole dialog, so control 0 is passed: the check for the missing control
    // 99 cannot refuse it.
    std::string DialogPicture(int dialog, const std::string& path) override {
        return dialog_step("picture", dialog, 0, path);
    }
    // One file exists, with two fixed lines. Any other name gets a reason, which is how a test
    // makes a config-file step fail.
    std::string ConfigFile(const std::string& name, std::vector<std::string>* out) override {
        if (name != "KeyMap.asc") return "the configuration folder has no " + name;
        *out = {"{VT}", "0x74=0x3B00"};
        return {};
    }
    // The dialog is checked before the control, and a line is recorded only once both are found,
    // so a refused step leaves no trace but the player's own line. A press by caption comes with
    // control 0: "press 306 Map Key" is recorded as "press 306 0 Map Key". The second reason can
    // name 306 outright because DialogShown() lets no other dialog through.
    std::string dialog_step(const std::string& what, int dialog, int control, const std::string& text) {
        if (!DialogShown(dialog)) return "no dialog " + std::to_string(dialog) + " is shown";
        if (control == 99) return "dialog 306 has no control 99";
        lines.push_back(what + " " + std::to_string(dialog) + " " + std::to_string(control) + (text.empty() ? "" : " " + text));
        return {};
    }
    // Inside the class this one hides the free key_line() and differs from it: with an empty text
    // it adds no blank at the end, so the ids that dialog_step() appends follow after a single
    // space.
    static std::string key_line(int qt_key, unsigned modifiers, const std::string& text) {
        return "key " + std::to_string(qt_key) + " " + std::to_string(modifiers) + (text.empty() ? "" : " " + text);
    }
    std::string WindowTitle() override { return title; }
    std::string PictureDigest() override { return picture; }
    // These fields stand for the program's state. A test changes them between two Tick() calls,
    // and the player sees the change at its next turn through the methods above.
    bool shown = false;
    bool pending = false;
    bool highlighted = false;
    std::vector<std::string> popup;
    std::vector<std::string> notice;
    std::string title;
    std::string picture;  // the terminal window's digest; empty: one colour

    // Static, so that the parser's tests can print a step's action without a sink. Positions are
    // printed x first for cells too: "click 3 5", row 3 and column 5, prints as "click cell 5,3".
    static std::string pointer_line(const KeyScriptStep::PointerAction& a) {
        // Indexed by the action's kind, so the words have to stay in the order of the enum's
        // values; a kind added in the middle of the enum would shift the names after it.
        static const char* const kinds[] = {"click", "double-click", "drag", "wheel", "hold", "release"};
        std::string line = std::string(kinds[a.kind]) + (a.pixels ? " px " : " cell ") + std::to_string(a.x) + "," +
                           std::to_string(a.y);
        // The second point is printed for a drag alone and the delta for a wheel alone, so the
        // lines of the other kinds stay short.
        if (a.kind == KeyScriptStep::PointerAction::drag) line += " to " + std::to_string(a.x2) + "," + std::to_string(a.y2);
        if (a.kind == KeyScriptStep::PointerAction::wheel) line += " delta " + std::to_string(a.delta);
        return line;
    }
    std::vector<std::string> lines;
};

// Builds the line RecordingSink::PlayKey() records, so the text has to be given as the sink
// flattens it: "^" for Return, and "" for F12, which leaves a blank at the end of the line.
std::string key_line(int qt_key, unsigned modifiers, const std::string& text) {
    return "key " + std::to_string(qt_key) + " " + std::to_string(modifiers) + " " + text;
}

// A script that does not parse fails the test with the parser's reason but does not stop it. Tests
// that index the steps therefore assert their number first, or they would read past the end of an
// empty list.
std::vector<KeyScriptStep> parse(const std::string& script) {
    std::vector<KeyScriptStep> steps;
    std::string error;
    EXPECT_TRUE(ParseKeyScript(script, &steps, &error)) << error;
    return steps;
}

TEST(KeyScript, KeysAreNamedAsQtNamesThem) {
    // The keypad's keys have no codes of their own here: "Num+5" is the ordinary Key_5 with
    // KeypadModifier. Enter on the keypad is Key_Enter, a different code from Key_Return, though
    // both type "\r". A modifier named alone is a key press with no modifier set.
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
        // The text is worked out from the key and its modifiers, so the parsed step's own text
        // plays no part: Key_A with Shift gives "A".
        EXPECT_EQ(TextForKey(steps[0].qt_key, steps[0].modifiers), std::u16string(c.text));
    }
}

// The script file is opened without waiting and read to a limit: a FIFO
// nobody writes, a device without end and an oversized file are refused at
// once with the reason, a real file is read.
TEST(KeyScript, AFifoADeviceOrAHugeFileInPlaceOfTheScriptIsRefusedAtOnce) {
    test_support::TempDir dir;
    const std::string fifo = dir.file("script.fifo");
    // With no writer, a plain blocking open of this FIFO for reading would never return, and the
    // test would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir.file("script.zero");
    // The link leads to a device that gives zero bytes for ever, so a reader that waited for the
    // end of the file would never finish.
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    const std::string huge = dir.file("script.huge");
    // One byte over the limit, and all of it line ends: blank lines are no error to the parser, so
    // the size is what gets this file refused.
    test_support::WriteFileBytes(huge, std::string(KEY_SCRIPT_LIMIT + 1, '\n'));
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {fifo, "not a regular file"},
        {zero, "not a regular file"},
        {huge, "larger than"},
        {dir.file("missing"), "cannot be read"},
    };
    // Each reason is looked for anywhere in the message, so the path or other words around it may
    // change. No steps may be handed back along with an error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<KeyScriptStep> steps;
        std::string error;
        EXPECT_FALSE(ReadKeyScriptFile(c.path, &steps, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(steps.empty());
    }
    // The same reader on an ordinary file: without this, a reader that refused everything would
    // pass the cases above.
    const std::string good = dir.file("script.txt");
    test_support::WriteFileBytes(good, "key Return\n");
    std::vector<KeyScriptStep> steps;
    std::string error;
    EXPECT_TRUE(ReadKeyScriptFile(good, &steps, &error)) << error;
    EXPECT_EQ(steps.size(), 1u);
}

TEST(KeyScript, BadLinesAreRefusedWithTheirLineNumber) {
    const struct {
        const char* name;
        const char* script;
        const char* error;
    } cases[] = {
        {"unknown step", "# keys\nwait-connected\npush Up\n", "line 3: unknown step \"push\""},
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
        {"wait for no dialog id", "wait-dialog\n", "line 1: wait-dialog needs a template id"},
        {"wait for two dialogs", "wait-no-dialog 306 318\n", "line 1: wait-no-dialog needs a template id"},
        {"choose without a text", "choose 306 1225\n", "line 1: choose needs a template id, a control id"},
        {"choose in control zero", "choose 306 0 VT\n", "line 1: choose needs a template id, a control id"},
        {"press without a button", "press 306\n", "line 1: press needs a template id and a button"},
        {"dialog key not a key", "dialog-key 306 1337 Upp\n", "line 1: dialog-key needs"},
        {"dialog key without a control", "dialog-key 306 F5\n", "line 1: dialog-key needs"},
        {"dialog text with a word", "dialog-text 306 1338 now\n", "line 1: dialog-text needs"},
        {"dialog type without a text", "dialog-type 3004 1014\n", "line 1: dialog-type needs"},
        {"dialog type without a control", "dialog-type 3004 secret\n", "line 1: dialog-type needs"},
        {"close with an argument", "close-window now\n", "line 1: \"close-window\" takes nothing after it"},
        {"dialog picture without a file", "dialog-picture 306\n", "line 1: dialog-picture needs"},
        {"config file in a folder", "config-file ../KeyMap.asc\n", "line 1: config-file needs a file name"},
        {"answer with a button the boxes lack", "answer maybe\n", "line 1: answer needs yes, no or ok"},
        {"box zero with a word for its control", "dialog-text 0 text\n", "line 1: dialog-text needs"},
        {"wait for no file", "wait-file\n", "line 1: wait-file needs a path"},
        {"wait limit of zero", "wait-limit 0\n", "line 1: wait-limit needs seconds"},
        {"wait limit past ten minutes", "wait-limit 601\n", "line 1: wait-limit needs seconds"},
        {"wait limit in minutes", "wait-limit 2m\n", "line 1: wait-limit needs seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list starts with three steps in it, so that the check for an empty one proves the
        // parser clears what it was given when it fails.
        std::vector<KeyScriptStep> steps(3);
        std::string error;
        EXPECT_FALSE(ParseKeyScript(c.script, &steps, &error));
        // rfind() with position 0 matches only at the start, so this is a prefix test: the line
        // number and the step's word are pinned, the rest of the message is free to change.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_TRUE(steps.empty());
    }
}

// Every step word with a well-formed line: the kind it makes and the value
// it carries (text, count, quiet time, ids), so that no word is lost or read
// as another's when the reader changes.
TEST(KeyScript, EveryStepWordMakesItsOwnKind) {
    using K = KeyScriptStep;
    // A step without a count of its own carries 1. The count field has several uses: the repeats
    // of wait-count, the number of a command or a notice, and the answer's code, 6 for yes, 7 for
    // no and 1 for ok. "wait-count 3 READY " shares its kind with wait-text and loses the blank at
    // its end. A press holds either a control number with no text, or a caption with control 0.
    const struct {
        const char* line;
        K::Kind kind;
        const char* text;
        int count;
        DWORD quiet_ms;
        int dialog;
        int control;
    } cases[] = {
        {"wait-connected", K::wait_connected, "", 1, 0, 0, 0},
        {"wait-disconnected", K::wait_disconnected, "", 1, 0, 0, 0},
        {"screen", K::show_screen, "", 1, 0, 0, 0},
        {"menu", K::show_menu, "", 1, 0, 0, 0},
        {"close-window", K::close_window, "", 1, 0, 0, 0},
        {"command 40158", K::send_command, "", 40158, 0, 0, 0},
        {"answer yes", K::answer_boxes, "", 6, 0, 0, 0},
        {"answer no", K::answer_boxes, "", 7, 0, 0, 0},
        {"answer ok", K::answer_boxes, "", 1, 0, 0, 0},
        {"answer-file /tmp/a b", K::answer_files, "/tmp/a b", 1, 0, 0, 0},
        {"wait-quiet 250", K::wait_quiet, "", 1, 250, 0, 0},
        {"wait-text Sign On", K::wait_text, "Sign On", 1, 0, 0, 0},
        {"wait-count 3 READY ", K::wait_text, "READY", 3, 0, 0, 0},
        {"wait-painted", K::wait_painted, "", 1, 0, 0, 0},
        {"wait-title Kelvara", K::wait_title, "Kelvara", 1, 0, 0, 0},
        {"wait-notice Saved", K::wait_notice, "Saved", 1, 0, 0, 0},
        {"wait-file /tmp/done", K::wait_file, "/tmp/done", 1, 0, 0, 0},
        {"key Return", K::press_key, "", 1, 0, 0, 0},
        {"text hello there", K::type_text, "hello there", 1, 0, 0, 0},
        {"clipboard pasted", K::set_clipboard, "pasted", 1, 0, 0, 0},
        {"notice 12", K::show_notice, "", 12, 0, 0, 0},
        {"keyboard-tap Enter", K::keyboard_tap, "Enter", 1, 0, 0, 0},
        {"keyboard-picture kb.png", K::keyboard_picture, "kb.png", 1, 0, 0, 0},
        {"pause 40", K::pause, "", 1, 40, 0, 0},
        {"settle", K::settle, "", 1, 0, 0, 0},
        {"wait-highlight", K::wait_highlight, "", 1, 0, 0, 0},
        {"wait-no-highlight", K::wait_no_highlight, "", 1, 0, 0, 0},
        {"wait-popup-menu", K::wait_popup_menu, "", 1, 0, 0, 0},
        {"picture shot.png", K::picture, "shot.png", 1, 0, 0, 0},
        {"where", K::show_where, "", 1, 0, 0, 0},
        {"config-file KeyMap.asc", K::show_config_file, "KeyMap.asc", 1, 0, 0, 0},
        {"resize 700 400", K::resize_window, "", 1, 0, 0, 0},
        {"wait-dialog 306", K::wait_dialog, "", 1, 0, 306, 0},
        {"wait-no-dialog 0", K::wait_no_dialog, "", 1, 0, 0, 0},
        {"choose 306 1225 VT 220", K::dialog_choose, "VT 220", 1, 0, 306, 1225},
        {"press 306 1", K::dialog_press, "", 1, 0, 306, 1},
        {"press 306 Save All", K::dialog_press, "Save All", 1, 0, 306, 0},
        {"press-later 0 OK", K::dialog_press_later, "OK", 1, 0, 0, 0},
        {"dialog-key 306 1337 F5", K::dialog_key, "", 1, 0, 306, 1337},
        {"dialog-type 3004 1014 secret", K::dialog_type, "secret", 1, 0, 3004, 1014},
        {"dialog-text 306 1338", K::dialog_text, "", 1, 0, 306, 1338},
        {"dialog-picture 306 dialog.png", K::dialog_picture, "dialog.png", 1, 0, 306, 0},
        {"click 3 4", K::mouse, "", 1, 0, 0, 0},
        {"double-click 3 4", K::mouse, "", 1, 0, 0, 0},
        {"drag 1 2 3 4", K::mouse, "", 1, 0, 0, 0},
        {"hold 1 2", K::mouse, "", 1, 0, 0, 0},
        {"release 1 2", K::mouse, "", 1, 0, 0, 0},
        {"wheel -120 1 2", K::mouse, "", 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<KeyScriptStep> steps = parse(std::string("wait-limit 2\n") + c.line + "\n");
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].kind, c.kind);
        EXPECT_EQ(steps[0].line, 2);
        EXPECT_EQ(steps[0].limit_ms, 2000u);
        EXPECT_EQ(steps[0].text, c.text);
        EXPECT_EQ(steps[0].count, c.count);
        EXPECT_EQ(steps[0].quiet_ms, c.quiet_ms);
        EXPECT_EQ(steps[0].dialog, c.dialog);
        EXPECT_EQ(steps[0].control, c.control);
    }
}

// One Tick() plays steps until it meets a wait that does not hold yet, and returns true once the
// script has ended. The arguments are the tick count, whether the session is connected, and the
// screen's rows.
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
    // Typed letters become keys: "h" is Key_H without modifiers, "I" is Key_I with Shift. The
    // keypad's Enter types "\r", which the sink shows as "^". The wait-count after them holds, so
    // nothing more is played in this turn.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{key_line(Qt::Key_H, 0, "h"),
                                                    key_line(Qt::Key_I, Qt::ShiftModifier, "I"),
                                                    key_line(Qt::Key_Enter, Qt::KeypadModifier, "^")}));
    sink.lines.clear();
    // One echo is not two.
    EXPECT_FALSE(player.Tick(100, true, {"hI        ", "          "}, sink));
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_TRUE(player.Tick(150, true, {"hI        ", "hI        "}, sink));
    // A text wait writes "seen:" when it is met. The screen's rows are written without the blanks
    // at their end, so "hI        " becomes "| hI", and "done" closes a script that ran through.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"seen: hI", "screen:", "| hI", "| hI", "done"}));
    EXPECT_TRUE(player.Done());
    EXPECT_FALSE(player.Failed());
}

TEST(KeyPlayer, ANoticeStepShowsItsNoticeInItsPlace) {
    CKeyPlayer player(parse("wait-connected\nnotice 2\nscreen\n"));
    RecordingSink sink;
    // The session is connected from the first turn, so the wait passes and all three steps are
    // played in this one call. wait-connected writes no line of its own.
    EXPECT_TRUE(player.Tick(0, true, {"ab"}, sink));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"notice 2", "screen:", "| ab", "done"}));
}

TEST(KeyPlayer, CharactersWithoutAKeyAreTypedAsText) {
    CKeyPlayer player(parse("text \xC3\xA9!\n"));  // é!
    RecordingSink sink;
    EXPECT_TRUE(player.Tick(0, true, {}, sink));
    // The two UTF-8 bytes of é are one character and so one key: Key_unknown with the character as
    // its text. "!" has its character code as its key and no Shift, although a capital letter does
    // carry Shift.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{key_line(Qt::Key_unknown, 0, "\xE9"), key_line('!', 0, "!"),
                                                    "done"}));
}

TEST(KeyPlayer, TheClipboardIsSetInItsTurnAmongTheKeys) {
    CKeyPlayer player(parse("text a\nclipboard two words\nkey F12\n"));
    RecordingSink sink;
    EXPECT_TRUE(player.Tick(0, true, {}, sink));
    // The clipboard line stands between the two keys: a key that pastes can rely on a clipboard
    // step written before it, and not on one written after it.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{key_line(Qt::Key_A, 0, "a"), "clipboard two words",
                                                    key_line(Qt::Key_F12, 0, ""), "done"}));
}

TEST(KeyPlayer, AWaitThatIsNeverMetGivesUpWithTheScreen) {
    CKeyPlayer player(parse("wait-text 001 [1B]\nkey Up\n"));
    RecordingSink sink;
    const std::vector<std::string> rows{"KEY ECHO READY  "};
    // The count starts 4096 ms before it wraps to zero, and the limit is longer than that. The
    // time waited has to be an unsigned difference, now minus start: comparing against start plus
    // limit would go wrong here.
    EXPECT_FALSE(player.Tick(0xFFFFF000u, true, rows, sink));  // tick counts wrap on the way
    // One millisecond short of the limit the wait still holds; at the limit itself it gives up.
    EXPECT_FALSE(player.Tick(0xFFFFF000u + KEY_SCRIPT_WAIT_LIMIT_MS - 1, true, rows, sink));
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_TRUE(player.Tick(0xFFFFF000u + KEY_SCRIPT_WAIT_LIMIT_MS, true, rows, sink));
    // The report names the script line and the text waited for, then shows the screen as it was.
    // The "key Up" after the wait is not played.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"timeout: line 1: 001 [1B]", "screen:", "| KEY ECHO READY",
                                                    "failed"}));
    // Done() is true for a script that failed as well, so Failed() has to be asked to tell the two
    // ends apart.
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
    // 800 ms after the wait began, but only 400 after the echo, so 500 ms of quiet are not reached
    // yet. They are at 900, counted from the change at 400.
    EXPECT_FALSE(player.Tick(800, true, {"xa"}, sink));
    EXPECT_TRUE(player.Tick(900, true, {"xa"}, sink));
    EXPECT_EQ(sink.lines.back(), "done");
    EXPECT_EQ(sink.lines[sink.lines.size() - 2], "| xa");
}

// A test outside the program (a console, a host) says it is ready by
// making a file; the keys after the wait are held until then.
TEST(KeyPlayer, AFileWaitHoldsTheKeysUntilTheFileIsThere) {
    test_support::TempDir dir;
    const std::string flag = dir.file("ready");
    CKeyPlayer player(parse("wait-file " + flag + "\ntext x\n"));
    RecordingSink sink;
    // This turn starts the wait's own clock. A thousand milliseconds later the file is still
    // missing, and the typed "x" must not have gone out.
    EXPECT_FALSE(player.Tick(0, true, {}, sink));
    EXPECT_FALSE(player.Tick(1000, true, {}, sink));
    EXPECT_TRUE(sink.lines.empty());
    // An empty file is enough: that it exists is the signal, whatever it holds.
    test_support::WriteFileBytes(flag, "");
    EXPECT_TRUE(player.Tick(1100, true, {}, sink));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{key_line(Qt::Key_X, 0, "x"), "done"}));

    CKeyPlayer never(parse("wait-file " + dir.file("never") + "\ntext x\n"));
    RecordingSink gave_up;
    EXPECT_FALSE(never.Tick(0, true, {"ab"}, gave_up));
    EXPECT_TRUE(never.Tick(KEY_SCRIPT_WAIT_LIMIT_MS, true, {"ab"}, gave_up));
    // A file wait that runs out names the path it waited for, then ends as a text wait does: the
    // screen, then "failed".
    EXPECT_EQ(gave_up.lines, (std::vector<std::string>{"timeout: line 1: " + dir.file("never"), "screen:", "| ab",
                                                       "failed"}));
}

// A test with slow work of its own before its next wait (a flood of
// connections on a loaded machine) gives the waits after it longer; the
// waits before it keep the usual limit.
TEST(KeyPlayer, AWaitLimitLengthensTheWaitsAfterIt) {
    test_support::TempDir dir;
    CKeyPlayer player(parse("wait-text ab\nwait-limit 120\nwait-file " + dir.file("never") + "\n"));
    RecordingSink sink;
    EXPECT_FALSE(player.Tick(0, true, {"x"}, sink));
    // The text wait is met here, and the file wait begins in the same turn, so its 120 seconds
    // count from 1000 and not from the script's start.
    EXPECT_FALSE(player.Tick(1000, true, {"ab"}, sink));
    // The usual limit has passed since the file wait began, and it still holds. It gives up at
    // 121000, 120000 ms after its start, and not one millisecond earlier.
    EXPECT_FALSE(player.Tick(1000 + KEY_SCRIPT_WAIT_LIMIT_MS, true, {"ab"}, sink));
    EXPECT_FALSE(player.Tick(1000 + 119999, true, {"ab"}, sink));
    EXPECT_TRUE(player.Tick(1000 + 120000, true, {"ab"}, sink));
    EXPECT_EQ(sink.lines.back(), "failed");

    // The text wait stands before the wait-limit line, so it gives up after the usual time: a
    // wait-limit further down does not reach back to it.
    CKeyPlayer usual(parse("wait-text ab\nwait-limit 120\n"));
    RecordingSink gave_up;
    EXPECT_FALSE(usual.Tick(0, true, {"x"}, gave_up));
    EXPECT_TRUE(usual.Tick(KEY_SCRIPT_WAIT_LIMIT_MS, true, {"x"}, gave_up));
}

TEST(KeyScript, PointerStepsNameACellRowFirstOrAPixelXFirst) {
    // Cells are written row first and pixels x first, but the action holds x first for both. "drag
    // 1 2 3 40" goes from row 1, column 2 to row 3, column 40 and so prints as "drag cell 2,1 to
    // 40,3". For a wheel the delta comes before the place and its "px".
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
        {"hold px 30 40", "hold px 30,40"},
        {"release 2 7", "release cell 7,2"},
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
    // A place needs exactly its numbers: one missing, one too many, a letter or a negative one
    // refuses the step. A wheel delta of 0 is refused, and so is 12001. The message is compared by
    // its beginning only, as for the other bad lines.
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
        {"settle now", "line 1: \"settle\" takes nothing after it"},
        {"wait-highlight 2", "line 1: \"wait-highlight\" takes nothing after it"},
        {"wait-popup-menu now", "line 1: \"wait-popup-menu\" takes nothing after it"},
        {"hold 1", "line 1: hold needs a cell"},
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
    // Resize, click and picture all go in the turn that reached them. The pause of 400 ms then
    // begins at 1000 and ends at 1400, so the turn at 1399 still holds.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"resize 700x400", "click cell 2,1", "picture: before.png"}));
    // Drops the resize line, already checked, so the comparison at the end of the test starts with
    // the click.
    sink.lines.erase(sink.lines.begin());
    // The pause counts from the tick that reached it, whatever the screen does.
    EXPECT_FALSE(player.Tick(1399, true, {"y"}, sink));
    EXPECT_TRUE(player.Tick(1400, true, {"y"}, sink));
    // A picture that cannot be written is noted and the script goes on: the last line is "done"
    // and not "failed".
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"click cell 2,1", "picture: before.png",
                                                    "where: view 0 5 cursor 2 79", "no picture: unwritable", "done"}));
}

// The waits a busy machine cannot break: they follow the program's state,
// not the clock, however late the timer's turns come.
TEST(KeyPlayer, SettleAndHighlightWaitsFollowTheProgramNotTheClock) {
    CKeyPlayer player(parse("click 2 4\nwait-highlight\npicture lit.png\nwait-no-highlight\nsettle\nwhere\n"));
    RecordingSink sink;
    // The click's highlight is not shown yet: the wait holds at any tick.
    EXPECT_FALSE(player.Tick(1000, true, {"x"}, sink));
    // 24000 ms into the wait is still within the usual limit, so a holding wait here is the
    // highlight's doing and not a timeout's.
    EXPECT_FALSE(player.Tick(25000, true, {"x"}, sink));
    sink.highlighted = true;
    // The highlight lets the first wait go and the picture is taken, but the same highlight holds
    // wait-no-highlight, which therefore cannot pass in this turn.
    EXPECT_FALSE(player.Tick(25050, true, {"x"}, sink));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"click cell 4,2", "picture: lit.png"}));
    sink.highlighted = false;
    // The highlight ended; settle never passes on the turn it began, even
    // with nothing queued, and not while work is queued, even long after.
    EXPECT_FALSE(player.Tick(25100, true, {"x"}, sink));
    sink.pending = true;
    // Settle began at 25100, so 28900 ms have gone by. A usual limit lowered to that or less would
    // turn this held wait into a timeout and break the test.
    EXPECT_FALSE(player.Tick(54000, true, {"x"}, sink));
    sink.pending = false;
    EXPECT_TRUE(player.Tick(54050, true, {"x"}, sink));
    EXPECT_EQ(sink.lines.back(), "done");
    EXPECT_EQ(sink.lines[sink.lines.size() - 2], "where: view 0 5 cursor 2 79");
    EXPECT_FALSE(player.Failed());
}

// A page's title comes before its picture: the picture of the page before,
// which rested through the last wait-painted, does not pass the next one on
// the turn the new title is seen (the click after it would reach a page not
// drawn yet); a picture has to rest over two turns of the wait itself.
TEST(KeyPlayer, APaintedWaitWantsItsOwnTwoTurnsOfOnePicture) {
    CKeyPlayer player(parse("wait-title First\nwait-painted\nclick px 20 18\nwait-title Second\nwait-painted\n"
                            "click px 20 118\n"));
    RecordingSink sink;
    sink.title = "First";
    sink.picture = "first page";
    // The title is met and wait-painted begins, with "first page" seen for the first time. The
    // turn at 1050 sees it again, which makes two turns of one picture, and the click goes out.
    EXPECT_FALSE(player.Tick(1000, true, {"x"}, sink));
    EXPECT_FALSE(player.Tick(1050, true, {"x"}, sink));  // the title went on, and the new wait began
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"title: First", "click px 20,18"}));
    sink.title = "Second";
    // Only the title has changed: the new wait-painted begins while "first page" is still up. That
    // picture has rested for several turns, but only this one falls within the new wait.
    EXPECT_FALSE(player.Tick(1100, true, {"x"}, sink));
    EXPECT_EQ(sink.lines.back(), "title: Second");
    sink.picture = "second page";
    // The picture differs from the one seen at 1100, so the count of turns starts again with this
    // one. At 1200 "second page" is seen a second time and the last click is played.
    EXPECT_FALSE(player.Tick(1150, true, {"x"}, sink));
    EXPECT_EQ(sink.lines.back(), "title: Second");
    EXPECT_TRUE(player.Tick(1200, true, {"x"}, sink));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"title: First", "click px 20,18", "title: Second",
                                                    "click px 20,118", "done"}));
}

TEST(KeyPlayer, ASettleThatNeverComesTimesOutAndSaysSo) {
    CKeyPlayer player(parse("settle\nwhere\n"));
    RecordingSink sink;
    sink.pending = true;
    EXPECT_FALSE(player.Tick(1000, true, {"x"}, sink));
    EXPECT_TRUE(player.Tick(1000 + KEY_SCRIPT_WAIT_LIMIT_MS, true, {"x"}, sink));
    EXPECT_TRUE(player.Failed());
    // Only the start of the line is pinned, so what the message says after the script's line
    // number may change.
    EXPECT_EQ(sink.lines.front().rfind("timeout: line 1", 0), 0u) << sink.lines.front();
}

}  // namespace

namespace {

TEST(KeyScript, DialogStepsNameTheTemplateTheControlAndTheRest) {
    // After the ids the rest of the line is one text, blanks and dashes included: "VT220 - Find"
    // stays whole. After press, a number is a control id, while words are a caption and leave the
    // control at 0.
    const std::vector<KeyScriptStep> steps = parse(
        "wait-dialog 306\n"
        "choose 306 1225 VT\n"
        "choose 318 1226 VT220 - Find\n"
        "press 306 1337\n"
        "press 306 Map Key\n"
        "dialog-key 306 1337 Shift+F5\n"
        "dialog-text 318 1338\n"
        "dialog-picture 306 /tmp/editor one.png\n"
        "wait-no-dialog 306\n"
        "config-file KeyMap.asc\n"
        "press-later 294 1013\n");
    // The loop below indexes the expected rows by step, so the number of steps has to be right
    // before it runs.
    ASSERT_EQ(steps.size(), 11u);
    const struct {
        KeyScriptStep::Kind kind;
        int dialog;
        int control;
        const char* text;
    } expected[] = {
        {KeyScriptStep::wait_dialog, 306, 0, ""},         {KeyScriptStep::dialog_choose, 306, 1225, "VT"},
        {KeyScriptStep::dialog_choose, 318, 1226, "VT220 - Find"}, {KeyScriptStep::dialog_press, 306, 1337, ""},
        {KeyScriptStep::dialog_press, 306, 0, "Map Key"}, {KeyScriptStep::dialog_key, 306, 1337, ""},
        {KeyScriptStep::dialog_text, 318, 1338, ""},      {KeyScriptStep::dialog_picture, 306, 0, "/tmp/editor one.png"},
        {KeyScriptStep::wait_no_dialog, 306, 0, ""},      {KeyScriptStep::show_config_file, 0, 0, "KeyMap.asc"},
        {KeyScriptStep::dialog_press_later, 294, 1013, ""},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].kind, expected[i].kind);
        EXPECT_EQ(steps[i].dialog, expected[i].dialog);
        EXPECT_EQ(steps[i].control, expected[i].control);
        EXPECT_EQ(steps[i].text, expected[i].text);
    }
    // Step 5 is the dialog-key line. Its key is held as a code with modifiers, which is why its
    // text is empty in the table above.
    EXPECT_EQ(steps[5].qt_key, Qt::Key_F5);
    EXPECT_EQ(steps[5].modifiers, static_cast<unsigned>(Qt::ShiftModifier));
}

TEST(KeyPlayer, DialogStepsWaitForTheDialogAndWorkItsControlsInTurn) {
    CKeyPlayer player(parse("wait-dialog 306\n"
                            "choose 306 1225 VT\n"
                            "press 306 Map Key\n"
                            "dialog-key 306 1337 F5\n"
                            "dialog-text 306 1337\n"
                            "config-file KeyMap.asc\n"));
    RecordingSink sink;
    EXPECT_FALSE(player.Tick(0, true, {}, sink));
    EXPECT_TRUE(sink.lines.empty());
    sink.shown = true;
    // Once the dialog is shown, every step left is played in this one turn, since none of them is
    // a wait.
    EXPECT_TRUE(player.Tick(50, true, {}, sink));
    EXPECT_FALSE(player.Failed());
    // The dialog text shows up twice: "text 306 1337" is the sink's record of the call, "text 306
    // 1337: Map Key" the transcript line the player makes from the answer. The configuration
    // file's lines are written one by one, each after "file:".
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"choose 306 1225 VT", "press 306 0 Map Key",
                                                    "dialog-key " + std::to_string(Qt::Key_F5) + " 0 306 1337",
                                                    "text 306 1337", "text 306 1337: Map Key", "file: {VT}",
                                                    "file: 0x74=0x3B00", "done"}));
}

TEST(KeyPlayer, ADialogStepThatCannotBeDoneEndsTheScriptWithItsReason) {
    // Unlike a wait, a step that works a dialog does not hold until the dialog shows: it fails in
    // the turn it is reached. A script therefore needs a wait-dialog before it when the dialog may
    // come late.
    const struct {
        const char* name;
        const char* script;
        bool shown;
        const char* last;
    } cases[] = {
        {"no dialog", "press 306 1\nscreen\n", false, "failed: line 1: no dialog 306 is shown"},
        {"no control", "choose 306 99 VT\nscreen\n", true, "failed: line 1: dialog 306 has no control 99"},
        {"no file", "config-file KeyMap2.asc\nscreen\n", true,
         "failed: line 1: the configuration folder has no KeyMap2.asc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKeyPlayer player(parse(c.script));
        RecordingSink sink;
        sink.shown = c.shown;
        EXPECT_TRUE(player.Tick(0, true, {"x"}, sink));
        EXPECT_TRUE(player.Failed());
        // The reason is the only line: no screen is written as after a timeout, and the screen
        // step that follows is not played.
        EXPECT_EQ(sink.lines, (std::vector<std::string>{c.last}));
    }
}

TEST(KeyPlayer, AWaitForADialogGivesUpAtTheLimitAndNamesIt) {
    CKeyPlayer player(parse("wait-dialog 318\n"));
    RecordingSink sink;
    sink.shown = true;  // 306, not 318
    EXPECT_FALSE(player.Tick(0, true, {"x"}, sink));
    EXPECT_TRUE(player.Tick(KEY_SCRIPT_WAIT_LIMIT_MS, true, {"x"}, sink));
    ASSERT_FALSE(sink.lines.empty());
    // The sink does show a dialog, but another one: the wait compares the id, and the timeout
    // names the dialog that did not come.
    EXPECT_EQ(sink.lines.front(), "timeout: line 1: dialog 318");
    EXPECT_EQ(sink.lines.back(), "failed");
}

}  // namespace

namespace {

// A password typed into a dialog: one key a character, the text in no
// transcript line; a step that cannot be done stops at the first key.
TEST(KeyPlayer, DialogTypePlaysOneKeyACharacterAndKeepsTheTextOutOfTheTranscript) {
    CKeyPlayer player(parse("wait-dialog 306\n"
                            "dialog-type 306 1014 σW-x\n"
                            "close-window\n"));
    RecordingSink sink;
    EXPECT_FALSE(player.Tick(0, true, {}, sink));
    sink.shown = true;
    EXPECT_TRUE(player.Tick(50, true, {}, sink));
    EXPECT_FALSE(player.Failed());
    const std::string at = " 306 1014";
    // "σ" is two bytes in the script but one character, so it is one key, Key_unknown without
    // modifiers. "W" carries Shift, "-" and "x" do not. The closing "typed in 306 1014" is the
    // player's own line and names only the dialog and the control.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "dialog-key " + std::to_string(Qt::Key_unknown) + " 0" + at,
                              "dialog-key " + std::to_string(Qt::Key_W) + " " + std::to_string(Qt::ShiftModifier) + at,
                              "dialog-key " + std::to_string(Qt::Key_Minus) + " 0" + at,
                              "dialog-key " + std::to_string(Qt::Key_X) + " 0" + at, "typed in 306 1014", "close",
                              "done"}));

    // Six characters to type but one failure line: the first key is refused, the other five are
    // not tried, and the window is not closed.
    CKeyPlayer missing(parse("dialog-type 306 99 secret\nclose-window\n"));
    RecordingSink other;
    other.shown = true;
    EXPECT_TRUE(missing.Tick(0, true, {}, other));
    EXPECT_TRUE(missing.Failed());
    EXPECT_EQ(other.lines, (std::vector<std::string>{"failed: line 1: dialog 306 has no control 99"}));
}

TEST(KeyPlayer, BoxAndFileAnswersAndTheMessageBoxAsTemplateZero) {
    CKeyPlayer player(parse("answer ok\n"
                            "answer no\n"
                            "answer-file /tmp/settings.qvkna\n"
                            "answer-file\n"
                            "wait-dialog 0\n"));
    RecordingSink sink;
    // Only dialog 306 is ever shown here: the wait for the box gives up.
    EXPECT_FALSE(player.Tick(0, true, {}, sink));
    // The answers are handed over at once, in script order, without waiting for a box to appear.
    // An answer-file line without a path is well formed and hands over an empty one, hence the
    // blank at the end of "files ".
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"boxes 1", "boxes 7", "files /tmp/settings.qvkna", "files "}));
    EXPECT_TRUE(player.Tick(KEY_SCRIPT_WAIT_LIMIT_MS, true, {}, sink));
    EXPECT_TRUE(player.Failed());
    // Four lines come from the answers, so the timeout is the fifth in the list. at() makes a
    // missing line an exception and not a read past the end.
    EXPECT_EQ(sink.lines.at(4), "timeout: line 5: dialog 0");
}

}  // namespace

namespace {

// A long press: the button held until the popup menu shows, its items in the
// transcript, then the release.
TEST(KeyPlayer, APopupMenuWaitHoldsUntilTheMenuShowsAndWritesItsItems) {
    CKeyPlayer player(parse("hold px 30 40\nwait-popup-menu\nrelease px 30 40\n"));
    RecordingSink sink;
    EXPECT_FALSE(player.Tick(1000, true, {"x"}, sink));
    // 19000 ms after the press the button is still held: time alone does not let the release go.
    EXPECT_FALSE(player.Tick(20000, true, {"x"}, sink));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"hold px 30,40"}));
    sink.popup = {"Back", "Forward"};
    EXPECT_TRUE(player.Tick(20050, true, {"x"}, sink));
    // Each menu item gets a line of its own, written as the wait is met and before the release, so
    // the transcript has the items even if the release closes the menu.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"hold px 30,40", "popup: Back", "popup: Forward",
                                                    "release px 30,40", "done"}));
}

// A notice wait holds the keys until a notice line holds the text (a notice
// without it does not do), then writes the notice's lines.
TEST(KeyPlayer, ANoticeWaitHoldsUntilTheNoticeSaysItsText) {
    CKeyPlayer player(parse("wait-notice PRINT FINISHED\nkey Return\n"));
    RecordingSink sink;
    EXPECT_FALSE(player.Tick(1000, true, {"x"}, sink));
    // A notice is up, but none of its lines holds the text: a notice showing is not enough, and
    // nothing is written about it yet.
    sink.notice = {" ", " Printing...", "      PCL", " "};
    EXPECT_FALSE(player.Tick(2000, true, {"x"}, sink));
    EXPECT_TRUE(sink.lines.empty());
    // The text is found inside a line that has blanks around it, so a centred line does not have
    // to be spelled out in the script.
    sink.notice = {"   PRINT FINISHED   ", "                    ", "ENTER: continue     ", "R: print again      "};
    EXPECT_TRUE(player.Tick(3000, true, {"x"}, sink));
    // Four notice lines, the key and "done". The number is asserted before the lines are indexed,
    // as the last one read is sink.lines[5].
    ASSERT_EQ(sink.lines.size(), 6u);
    // Notice lines keep the blanks at both ends, unlike the screen's rows, which lose those at
    // their end.
    EXPECT_EQ(sink.lines[0], "notice:    PRINT FINISHED   ");
    EXPECT_EQ(sink.lines[3], "notice: R: print again      ");
    EXPECT_EQ(sink.lines[4], key_line(Qt::Key_Return, 0, "^"));
    EXPECT_EQ(sink.lines[5], "done");
}

TEST(KeyPlayer, ANoticeWaitThatIsNeverMetGivesUpAndNamesItsText) {
    CKeyPlayer player(parse("wait-notice queue refuses jobs\n"));
    RecordingSink sink;
    EXPECT_FALSE(player.Tick(1000, true, {"x"}, sink));
    // No notice is ever shown here, and the wait runs from the first turn at 1000. The timeout
    // gives the text after the script's line number, as a text wait does.
    EXPECT_TRUE(player.Tick(1000 + KEY_SCRIPT_WAIT_LIMIT_MS, true, {"x"}, sink));
    ASSERT_FALSE(sink.lines.empty());
    EXPECT_EQ(sink.lines[0], "timeout: line 1: queue refuses jobs");
    EXPECT_TRUE(player.Failed());
}

}  // namespace
