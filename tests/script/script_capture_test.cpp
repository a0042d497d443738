// Script capture: typed keys and cursor moves as actions, the phrases of a
// screen row, screen tests folded into one condition, the field data ID
// actions, and a capture from start to the scripts file.

#include "script_engine_support.h"

#include "foundation/log.h"
#include "foundation/menu_commands.h"
#include "platform/files.h"
#include "script/script_authoring_services.h"
#include "script/script_capture.h"
#include "script/script_key_names.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "support/temp_dir.h"

using namespace script_test;

namespace {

// Gives one line per top-level action: its type, then its values. A nested boolean action shows
// just its type in brackets, and values of other kinds, such as variables or nested string
// actions, add nothing, so a test about those has to look at the action itself.
std::vector<std::string> Describe(const ScriptRecord* s) {
    std::vector<std::string> out;
    for (const ScriptAction* a = s->actions; a; a = a->next) {
        std::string line = std::to_string(a->type);
        for (const ScriptValue& v : a->values) {
            if (v.type == SCRIPT_VALUE_CONSTANT_STRING) line += " \"" + v.text + "\"";
            else if (v.type == SCRIPT_VALUE_CONSTANT_NUMBER) line += " " + std::to_string(v.number);
            else if (v.type == SCRIPT_VALUE_CONSTANT_BOOLEAN) line += v.boolean ? " TRUE" : " FALSE";
            else if (v.type == SCRIPT_VALUE_BOOLEAN_ACTION) line += " (" + std::to_string(v.action->type) + ")";
        }
        out.push_back(line);
    }
    return out;
}

// Starts each test with an empty script already being captured on session 0, and with the scripts
// folder set to a temporary directory, so tests that save can read their own SCRIPTS.BIN back.
class Capture : public ScriptEngineTest {
protected:
    void SetUp() override {
        ScriptEngineTest::SetUp();
        Set_scripts_config_folder(dir_.path());
        Set_capture_script_for_testing(0, New_script());
    }
    // Looks the script up anew on each call, because tests replace or end the capture along the
    // way.
    ScriptRecord* Captured() { return Script_capture(0).script; }
    test_support::TempDir dir_;
};

TEST_F(Capture, NoScriptMayStartOnASessionWhileItIsCaptured) {
    ScriptRecord* other = New_listed_script("Other");
    ASSERT_TRUE(Capture_active_on_session(0));
    EXPECT_FALSE(Script_allowed_on_session(other, 0, false));
    EXPECT_FALSE(Script_allowed_on_session(other, 0, true));
    // Taking the capture away and asking again shows that the refusals above came from the capture
    // and not from the script or the session.
    Set_capture_script_for_testing(0, nullptr);
    EXPECT_TRUE(Script_allowed_on_session(other, 0, false));
}

TEST_F(Capture, TypedKeysBecomeStringsAndKeys) {
    struct Case {
        const char* name;
        std::vector<WORD> keys;
        int terminal_type;
        std::vector<std::string> expected;
    };
    // Looks for a table entry whose code is not a character from 32 to 255, since such a code
    // could be recorded as text instead of as a key. A zero key_id marks the end of the table.
    const ScriptKeyName* first = Script_key_name_tables[0];
    while (first->key_id && first->key_code >= 32 && first->key_code <= 255) ++first;
    // Stopping on the end entry would leave no key to test with.
    ASSERT_NE(first->key_id, 0u);
    // Terminal type 0 in the top byte.
    const std::int32_t named = static_cast<std::int32_t>(first->key_id);
    // The same kind of input is recorded differently by terminal type: with -1 the Tab keeps its
    // plain code 9, while with type 0 the key is stored under its key_id from the first table. In
    // the last case the typed characters \0D close the string, so the n after them opens a second
    // action 19 instead of joining the first.
    const Case cases[] = {
        {"a b Tab c", {'a', 'b', 9, 'c'}, -1, {"19 \"ab\"", "20 9", "19 \"c\""}},
        {"a key of the terminal type's table", {'x', first->key_code}, 0, {"19 \"x\"", "20 " + std::to_string(named)}},
        {"e acute is the character itself", {'c', 'a', 'f', 0xE9}, -1, {"19 \"caf\xC3\xA9\""}},
        {"the ignored key", {0xCC86, 'z'}, -1, {"19 \"z\""}},
        {"a line end ends the string", {'\\', '0', 'D', 'n'}, -1, {"19 \"\\0D\"", "19 \"n\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_script_capture();
        // A new script for each case keeps a string left open by the case before from being
        // continued.
        Set_capture_script_for_testing(0, New_script());
        const int type = c.terminal_type;
        // A lambda without captures cannot read an ordinary local but can read a static, so the
        // case's terminal type is passed through one.
        static int bound_type;
        bound_type = type;
        Capture_services().Terminal_type = [](int) { return bound_type; };
        for (WORD k : c.keys) Capture_key_input(0, k);
        EXPECT_EQ(Describe(Captured()), c.expected);
    }
    // Nothing is recorded on a session without a capture.
    Capture_key_input(1, 'q');
    EXPECT_EQ(Script_capture(1).script, nullptr);
}

TEST_F(Capture, TypedCharactersReachTheLogOnlyAsACount) {
    const LogSettings saved = GetLogSettings();
    const std::string log = dir_.file("capture.log");
    SetLogSettings(0, 0xFFFFFFFF, log.c_str(), 102400, 1);
    // The three letters should be logged as a count and the Tab, code 9, by its code, which shows
    // that key logging itself was on.
    for (WORD k : std::initializer_list<WORD>{'p', 'w', 'd', 9}) Capture_key_input(0, k);
    // The log settings are global, so they are put back before the first ASSERT, which would leave
    // the test early. An empty saved file name is handed back as a null pointer.
    SetLogSettings(saved.level, saved.filter, saved.file_name.empty() ? nullptr : saved.file_name.c_str(),
                   saved.max_size, saved.backup_count);
    const auto text = ReadFileToString(log, 1 << 20);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("Capturing Key Input: 1 character"), std::string::npos) << *text;
    EXPECT_NE(text->find("Capturing Key Input: 0x0009"), std::string::npos) << *text;
    // These are the codes of p, w and d, in the same format in which the Tab was found above.
    for (const char* typed : {"0x0070", "0x0077", "0x0064"}) EXPECT_EQ(text->find(typed), std::string::npos) << typed;
}

TEST_F(Capture, TwoClicksOnOneCellRecordOneCursorPosition) {
    Capture_move_cursor(0, 4, 9);
    Capture_move_cursor(0, 4, 9);
    Capture_move_cursor(0, 5, 0);
    // Positions go in counted from 0 and are recorded from 1, so row 4, column 9 becomes 5 10. The
    // repeated click adds no action.
    EXPECT_EQ(Describe(Captured()), (std::vector<std::string>{"22 5 10", "22 6 1"}));
}

TEST_F(Capture, PhrasesOfAScreenRow) {
    struct Case {
        const char16_t* row;
        std::vector<std::string> expected;  // "column:text"
    };
    // Columns count from 1 and in characters, not UTF-8 bytes. In the second row two blanks put
    // Main Menu at column 3; its nine characters end at 11 and four more blanks put Page 1 at 16.
    // A single blank splits after the full stop of Done. or after a colon, but not after the one
    // in Ver 1. x. Pieces made of punctuation alone are dropped.
    const Case cases[] = {
        {u"Sign On", {"1:Sign On"}},
        {u"  Main Menu    Page 1", {"3:Main Menu", "16:Page 1"}},
        {u"Done. Next", {"1:Done.", "7:Next"}},
        {u"Ver 1. x", {"1:Ver 1. x"}},
        {u"----  ****", {}},
        {u"Name .", {"1:Name"}},
        {u"Caf\u00e9: open", {"1:Caf\xC3\xA9:", "7:open"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const ScreenPhrase& p : Split_screen_row(c.row, 3)) {
            EXPECT_EQ(p.row, 3);
            got.push_back(std::to_string(p.column) + ":" + p.text);
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(Capture, ScreenTestsFoldInFives) {
    // One test: the String_Equal itself.
    ScriptAction* one = Fold_screen_tests({New_screen_text_test("Sign On", 1, 2)});
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->type, CAPTURE_STRING_EQUAL);
    ASSERT_EQ(one->values[0].type, SCRIPT_VALUE_STRING_ACTION);
    EXPECT_EQ(one->values[0].action->type, CAPTURE_SCREEN_TEXT_LENGTH);
    // The length asked of the screen must equal that of the expected text: Sign On has 7
    // characters.
    EXPECT_EQ(one->values[0].action->values[2].number, 7);
    EXPECT_EQ(one->values[1].text, "Sign On");
    EXPECT_EQ(one->values[3].type, SCRIPT_VALUE_CONSTANT_BOOLEAN);
    // Freeing the root also takes care of the actions nested in its values, so they are not freed
    // one by one.
    Free_script_action(one, 1);

    // Seven: an And of five tests and an And of two with three TRUE, both
    // under a top And with three TRUE.
    std::vector<ScriptAction*> tests;
    for (int i = 0; i < 7; ++i) tests.push_back(New_screen_text_test("T" + std::to_string(i), i + 1, 1));
    // From here on the tests hang below the returned root. The vector still holds their pointers,
    // but they must not be freed through it.
    ScriptAction* top = Fold_screen_tests(tests);
    ASSERT_NE(top, nullptr);
    // Draws one level of the tree, a letter per value: A for a nested And, S for another nested
    // boolean action and T for a value that holds no boolean action.
    auto shape = [](const ScriptAction* a) {
        std::string s;
        for (const ScriptValue& v : a->values)
            s += v.type == SCRIPT_VALUE_BOOLEAN_ACTION ? (v.action->type == CAPTURE_BOOLEAN_AND ? 'A' : 'S') : 'T';
        return s;
    };
    EXPECT_EQ(top->type, CAPTURE_BOOLEAN_AND);
    // Seven tests make two groups, 5 + 2. An And has five places, and filling the spare ones with
    // TRUE leaves its result unchanged.
    EXPECT_EQ(shape(top), "AATTT");
    EXPECT_EQ(shape(top->values[0].action), "SSSSS");
    EXPECT_EQ(shape(top->values[1].action), "SSTTT");
    // T6 is the seventh test: five fill the first group, so it takes index 1 in the second, which
    // shows that the order is kept.
    EXPECT_EQ(top->values[1].action->values[1].action->values[1].text, "T6");
    Free_script_action(top, 1);
}

TEST_F(Capture, FieldDataIdWithEmptyListsRemovesTheCursorActions) {
    // Two cursor moves with a typed character between them show that the moves go while the typed
    // text stays.
    Capture_move_cursor(0, 2, 3);
    Capture_key_input(0, 'a');
    Capture_move_cursor(0, 4, 5);
    Add_field_data_id_actions(Captured(), 7, FieldDataIdAnswer{});
    // Type 0 lines stand where the two moves of type 22 were. The empty answer still yields one
    // 121 line with an empty text and one 122 line with ANY, and the field number 7 is repeated in
    // each of the field's actions.
    EXPECT_EQ(Describe(Captured()), (std::vector<std::string>{
                                        "0", "19 \"a\"", "0", "1 \"Set the Field Data ID.\"", "126 7 \"\"",
                                        "125 7 FALSE", "124 7 FALSE", "121 7 \"\"", "122 7 \"ANY\" FALSE"}));
    ScriptVariable* ok = Captured()->boolean_variables;
    ASSERT_NE(ok, nullptr);
    EXPECT_STREQ(ok->name, "return_ok");
    for (const ScriptAction* a = Captured()->actions; a; a = a->next)
        if (a->type >= 121) {
            // The field's actions share a single result variable instead of getting one each.
            EXPECT_EQ(a->assigned, ok);
        }

    // Lists and the prefix as the dialog gave them; return_ok is reused.
    FieldDataIdAnswer answer;
    answer.prefix_on = true;
    answer.prefix = "P";
    answer.data_id_edit = "D1";
    // Two symbologies give two 122 lines, and the and/or choice turns the boolean on both of them
    // to TRUE.
    answer.symbology_ids = {"CODE39", "EAN13"};
    answer.and_or_with_data_id = true;
    Add_field_data_id_actions(Captured(), 2, answer);
    const auto lines = Describe(Captured());
    // The second call adds to a script that already has lines, so its own are taken from the end:
    // 126, 125, 124, 121 and two of 122 make six.
    const std::vector<std::string> tail(lines.end() - 6, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"126 2 \"P\"", "125 2 FALSE", "124 2 FALSE", "121 2 \"D1\"",
                                              "122 2 \"CODE39\" TRUE", "122 2 \"EAN13\" TRUE"}));
    // A second variable would show up as the next node of this list.
    EXPECT_EQ(Captured()->boolean_variables->next, nullptr);
}

TEST_F(Capture, ACaptureFromStartToTheScriptsFile) {
    Reset_script_capture();
    // Statics outlive the test body, so they are cleared before use; a repeated run would
    // otherwise start with old entries.
    static std::vector<std::u16string> asked;
    asked.clear();
    CaptureServices& c = Capture_services();
    c.Ask = [](const char16_t* text, const char16_t*, UINT) {
        asked.emplace_back(text);
        return IDYES;
    };
    // Row 1 alone has text, so the verify step below is offered exactly one phrase, and picking
    // index 0 selects it.
    c.Row_text = [](int, int row) { return std::u16string(row == 1 ? u"Sign On" : u""); };
    c.Verify_screen = [](int, const std::vector<ScreenPhrase>& phrases, std::vector<int>* selected) {
        EXPECT_EQ(phrases.size(), 1u);
        selected->push_back(0);
        return true;
    };
    // The host cursor, counted from 0, is recorded as 22 6 7 in the expected list further down.
    c.Cursor = [](int, int* row, int* column) {
        *row = 5;
        *column = 6;
    };
    Script_dialogs().Name_prompt = [](void*, std::string& name) {
        name = "Captured";
        return true;
    };
    static int files_sent;
    files_sent = 0;
    Host_link().SM_send_scripts_file = [] { ++files_sent; };
    Start_script_capture(0);
    ASSERT_TRUE(Capture_active_on_session(0));
    EXPECT_EQ(Script_capture(0).screen_verified, 1);
    Capture_key_input(0, 'h');
    Capture_key_input(0, 0xE9);
    Capture_key_input(0, 13);
    // Stopping asks for the name, saves the script and notifies the console, so the name prompt
    // and the send hook have to be set before this call.
    Stop_script_capture(0);
    // The dialog hooks are global; the name prompt set here must not reach a later test.
    Reset_script_dialogs();
    EXPECT_FALSE(Capture_active_on_session(0));
    EXPECT_FALSE(Script_editor_open);
    // An attached session-monitor console is sent the rewritten file once.
    EXPECT_EQ(files_sent, 1);

    // The result is checked by reading the file back instead of looking at the captured record, so
    // writing and loading are tested as well.
    const auto bytes = ReadFileToString(JoinPath(dir_.path(), "SCRIPTS.BIN"), SCRIPTS_FILE_MAX_SIZE);
    ASSERT_TRUE(bytes.has_value());
    ScriptRecord* loaded = nullptr;
    ScriptGroupEntry* groups = nullptr;
    ScriptsImageProblem problem;
    ScriptReadState state;
    ASSERT_EQ(Read_scripts_image(*bytes, &loaded, &groups, &problem, &state), ScriptsImageStatus::Loaded)
        << problem.reason;
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->name, "Captured");
    EXPECT_EQ(loaded->screen_update, 1);
    // The h and the accented letter share one string, while Enter, code 13, becomes a key action
    // of its own. The 44 in brackets is the type of the condition nested in action 10, built from
    // the selected phrase.
    EXPECT_EQ(Describe(loaded),
              (std::vector<std::string>{"1 \"Verify that this is the desired screen.\"", "10 (44)", "4", "12",
                                        "22 6 7", "0", "23 \"Starting Script\" 3", "0", "19 \"h\xC3\xA9\"", "20 13",
                                        "0", "23 \"Script Done\" 3", "4"}));
    while (loaded) {
        // The link is read before the record that holds it is freed. The groups are a separate
        // list and are released on their own.
        ScriptRecord* next = loaded->next;
        Free_script(loaded, 1);
        loaded = next;
    }
    Free_group_list(groups);
}

TEST_F(Capture, TheHostDroppingTheConnectionAbortsTheCaptureWithItsBoxOnce) {
    static std::vector<std::string> asked;
    asked.clear();
    Capture_services().Ask = [](const char16_t* text, const char16_t* caption, UINT) {
        asked.push_back(Utf16ToUtf8(caption) + ": " + Utf16ToUtf8(text));
        // The command again while the box is up shows no second box.
        if (asked.size() == 1) Abort_script_capture_on_disconnect(0);
        return IDYES;
    };
    // The naming sheet is cancelled; the discard question is answered Yes.
    Script_dialogs().Name_prompt = [](void*, std::string&) { return false; };
    Capture_key_input(0, 'x');
    // Commands posted earlier must not count towards the single one expected below.
    Posted_main_window_commands.clear();
    Scripts_on_disconnect(0);
    // The disconnect asks nothing itself: it posts the Stop command, flagged.
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(Posted_main_window_commands.size(), 1u);
    EXPECT_EQ(Posted_main_window_commands[0].command, ID_STOP_CAPTURE);
    // One parameter carries both the abort flag and the session number, here 0.
    EXPECT_EQ(Posted_main_window_commands[0].parameter, CAPTURE_ABORTED_ON_DISCONNECT | 0);
    // The main window runs it.
    Abort_script_capture_on_disconnect(0);
    Reset_script_dialogs();
    EXPECT_FALSE(Capture_active_on_session(0)) << "the capture does not go on after a reconnect";
    // Two entries in all: the notice and the discard question. The nested call made inside the
    // first box added none.
    EXPECT_EQ(asked, (std::vector<std::string>{"Session Disconnected: The script capturing has been aborted.",
                                               "Script Capture: Are you sure you want to discard the captured script?"}));
    // Without a capture a disconnect posts nothing and the command shows nothing.
    Posted_main_window_commands.clear();
    // Session 0 has just lost its capture and session 1 had none, so both ways of having no
    // capture are covered.
    Scripts_on_disconnect(0);
    Scripts_on_disconnect(1);
    EXPECT_TRUE(Posted_main_window_commands.empty());
    Abort_script_capture_on_disconnect(0);
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(Capture, AConsoleTakingRemoteControlEndsEveryCaptureWithoutAQuestion) {
    static int asked;
    asked = 0;
    Capture_services().Ask = [](const char16_t*, const char16_t*, UINT) {
        ++asked;
        return IDYES;
    };
    // A second capture on another session shows that taking control ends more than the one on
    // session 0.
    Set_capture_script_for_testing(2, New_script());
    Capture_key_input(0, 'a');
    Capture_key_input(2, 'b');
    static bool remote;
    remote = false;
    Host_link().SM_is_remote_control_active = [] { return remote; };
    // A pass without remote control comes first, so that the ending seen after the second pass can
    // be put down to the change of the flag.
    Run_scripts(0);
    EXPECT_TRUE(Capture_active_on_session(0));
    EXPECT_TRUE(Capture_active_on_session(2));
    remote = true;
    Run_scripts(0);
    EXPECT_FALSE(Capture_active_on_session(0));
    EXPECT_FALSE(Capture_active_on_session(2));
    // Captures normally ask before they are discarded; here both end with no box at all.
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(FileExists(JoinPath(dir_.path(), "SCRIPTS.BIN"))) << "nothing captured is saved";
}

// Regression: a password typed into a non-display field was stored as a
// keypress string in SCRIPTS.BIN (and the file went to an attached console).
// The capture now records a password prompt in its place.
TEST_F(Capture, TextTypedIntoAHiddenFieldIsCapturedAsAPromptNotAsText) {
    Reset_script_capture();
    // Stands for the field under the cursor. The test switches it between keys, and the port reads
    // it through a static because its lambda captures nothing.
    static bool hidden;
    hidden = false;
    EmulationPort port{};
    port.Cursor_in_hidden_field = [](int) { return hidden; };
    // The port is bound for session 0's own emulation type, so that the keys typed on that session
    // consult it.
    Bind_emulation_port(Session_emulation_type(0), port);
    Capture_services().Ask = [](const char16_t*, const char16_t*, UINT) { return IDNO; };
    Script_dialogs().Name_prompt = [](void*, std::string& name) {
        name = "Sign on";
        return true;
    };
    Start_script_capture(0);
    ASSERT_TRUE(Capture_active_on_session(0));
    for (char c : std::string("qsecofr")) Capture_key_input(0, static_cast<WORD>(c));
    // The Tab is typed while the field still counts as shown, and the Enter below while it is
    // hidden; both have to survive as keys.
    Capture_key_input(0, 9);
    hidden = true;
    for (char c : std::string("Zq7!pass")) Capture_key_input(0, static_cast<WORD>(c));
    Capture_key_input(0, 13);
    hidden = false;
    Capture_key_input(0, 'x');
    Stop_script_capture(0);
    Reset_script_dialogs();

    const auto bytes = ReadFileToString(JoinPath(dir_.path(), "SCRIPTS.BIN"), SCRIPTS_FILE_MAX_SIZE);
    ASSERT_TRUE(bytes.has_value());
    // Searches the raw bytes, so the text would be found wherever in the file it was stored. The
    // shorter search after it also catches a piece saved without the rest.
    EXPECT_EQ(bytes->find("Zq7!pass"), std::string::npos) << "the typed password is in the scripts file";
    EXPECT_EQ(bytes->find("Zq7"), std::string::npos);
    EXPECT_NE(bytes->find("qsecofr"), std::string::npos) << "text of a shown field is kept";
    ScriptRecord* loaded = nullptr;
    ScriptGroupEntry* groups = nullptr;
    ScriptsImageProblem problem;
    ScriptReadState state;
    ASSERT_EQ(Read_scripts_image(*bytes, &loaded, &groups, &problem, &state), ScriptsImageStatus::Loaded)
        << problem.reason;
    ASSERT_NE(loaded, nullptr);
    // qsecofr, Tab, one prompt for the hidden field's text, Enter, x.
    std::vector<const ScriptAction*> typed;
    // Keeps just the typing actions, since starting and stopping a capture add others around them.
    for (const ScriptAction* a = loaded->actions; a; a = a->next)
        if (a->type == CAPTURE_KEYPRESS_STRING || a->type == CAPTURE_KEYPRESS_KEY) typed.push_back(a);
    // The eight hidden characters shrink to one prompt, so the list is text, Tab, prompt, Enter,
    // text.
    ASSERT_EQ(typed.size(), 5u);
    EXPECT_EQ(typed[0]->values[0].text, "qsecofr");
    ASSERT_EQ(typed[2]->values[0].type, SCRIPT_VALUE_STRING_ACTION);
    // Checked with ASSERT because the lines below go through this pointer.
    ASSERT_NE(typed[2]->values[0].action, nullptr);
    EXPECT_EQ(typed[2]->values[0].action->type, std::uint32_t(CAPTURE_ASK_STRING_PASSWORD));
    EXPECT_EQ(typed[2]->values[0].action->values[0].text, CAPTURE_PASSWORD_PROMPT);
    EXPECT_EQ(typed[4]->values[0].text, "x");
    while (loaded) {
        ScriptRecord* next = loaded->next;
        Free_script(loaded, 1);
        loaded = next;
    }
    Free_group_list(groups);
}

}  // namespace
