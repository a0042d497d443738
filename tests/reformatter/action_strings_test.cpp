// The action strings of scans and recognised speech against fake neighbours.
#include "reformatter/action_strings.h"

#include "reformatter/reformatter_runtime.h"
#include "reformatter/support_runner.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/web_port.h"
#include "support_test_fakes.h"

#include <gtest/gtest.h>

using namespace reformat_test;

namespace {

// Strings go in through Perform_action_string, and the effects are read back from n, where the
// fakes record beeps, keys, started scripts and navigations. The third argument is a mode that
// decides how a string is read: 0 takes bare words, 1 wants the action: prefix, and 2 also
// consults the phrase mappings. SetUp adds the beep counters and three scripts, which the script
// tests rely on by name and parameter list.
class ActionStringTest : public NeighboursTest {
protected:
    void SetUp() override {
        NeighboursTest::SetUp();
        // The lambda captures nothing and counts through the global g_neighbours, while the tests
        // read the counters through n, so both have to reach the same object.
        Screen().SignalMessageBeep = [] { ++g_neighbours->message_beeps; };
        Screen().SignalErrorBeep = [] { ++g_neighbours->error_beeps; };
        // The declared order matters: positional arguments are bound to count first and tag
        // second. Plain declares no parameters, so one argument is already too many for it, and
        // OnScreen's screen_update flag is what gets it refused.
        n.add_script("Label", {{ScriptParameterInfo::integer, "count"}, {ScriptParameterInfo::text, "tag"}});
        n.add_script("Plain");
        n.add_script("OnScreen").screen_update = true;
    }
};

TEST_F(ActionStringTest, BeepsByScanAndBySpeech) {
    struct Case {
        const char16_t* text;
        int mode;
        bool taken;
        int beeps;
        int error_beeps;
    };
    // "beep" must match as a whole word, so "beeps" is refused, but "error" matches as a
    // beginning, so "errors happen" gives one error beep. "ignore" counts as taken although it
    // does nothing audible. Letter case doesn't matter for the word or the prefix.
    const Case cases[] = {
        {u"action:beep", 0, true, 1, 0}, {u"beep", 0, true, 1, 0},          {u"BEEP", 0, true, 1, 0},
        {u"beep", 1, false, 0, 0},       {u"ACTION:beep", 1, true, 1, 0},   {u"beeps", 0, false, 0, 0},
        {u"error", 0, true, 0, 1},       {u"errors happen", 0, true, 0, 1}, {u"ignore", 0, true, 0, 0},
        {u"something", 0, false, 0, 0},  {u"action:zum:back", 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        // One fixture serves the whole table, so counts left from the previous row would add up.
        n.message_beeps = n.error_beeps = 0;
        EXPECT_EQ(Perform_action_string(0, c.text, c.mode), c.taken);
        EXPECT_EQ(n.message_beeps, c.beeps);
        EXPECT_EQ(n.error_beeps, c.error_beeps);
    }
}

TEST_F(ActionStringTest, Keys) {
    struct Case {
        const char16_t* text;
        bool taken;
        std::vector<EnteredKey> keys;
    };
    // Plain hex digits give a 'K' entry and must number two or four; after u or U they give a 'U'
    // entry and must number four. So key:1b and key:001B both work, while one digit, five digits
    // and u12 are refused. A key name such as Enter gives its code, 0x0D.
    const Case cases[] = {
        {u"key:1b", true, {{'K', 0x1B}}},
        {u"key:001B", true, {{'K', 0x001B}}},
        {u"key:u00e9", true, {{'U', 0x00E9}}},
        {u"key:U20AC", true, {{'U', 0x20AC}}},
        {u"key:Enter", true, {{'K', 0x0D}}},
        {u"key:12345", false, {}},
        {u"key:1", false, {}},
        {u"key:zz", false, {}},
        {u"key:u12", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        // Refused rows expect an empty list, which holds only if the keys of the row before are
        // gone.
        n.keys.clear();
        EXPECT_EQ(Perform_action_string(0, c.text, 0), c.taken);
        EXPECT_EQ(n.keys, c.keys);
    }
}

TEST_F(ActionStringTest, TypedTextAndItsEscapes) {
    struct Case {
        const char16_t* text;
        std::vector<EnteredKey> keys;
    };
    const Case cases[] = {
        {u"string:A\\u0042\\\\C", {{'U', 'A'}, {'U', 'B'}, {'K', '\\'}, {'U', 'C'}}},
        {u"text:x\\000Dy", {{'U', 'x'}, {'K', 0x0D}, {'U', 'y'}}},
        {u"TEXT:a:b\\", {{'U', 'a'}, {'U', ':'}, {'U', 'b'}, {'U', '\\'}}},
        {u"string:\\U00e9\\u12", {{'U', 0xE9}, {'U', '\\'}, {'U', 'u'}, {'U', '1'}, {'U', '2'}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        n.keys.clear();
        EXPECT_TRUE(Perform_action_string(0, c.text, 0));
        EXPECT_EQ(n.keys, c.keys);
    }
    n.keys.clear();
    // The narrow entry point has to yield the same keys as the wide one. 9 is the number of
    // characters in "string:OK".
    EXPECT_TRUE(Run_action_string_a(0, "string:OK", 9));
    EXPECT_EQ(n.keys, unicode_keys("OK"));
}

TEST_F(ActionStringTest, ScriptsWithArguments) {
    EXPECT_TRUE(Perform_action_string(0, u"script:Label[ 3, 'x' ]", 0));
    // The bracketed values are trimmed, bound to the declared names in order and quoted again: 3
    // becomes count="3" and 'x' becomes tag="x".
    EXPECT_EQ(n.started, (std::vector<StartedScript>{{"Label", "count=\"3\", tag=\"x\"", 0, false}}));

    // Set to differ from the 0 passed as first argument, so the 1 recorded for Plain can only come
    // from here.
    Current_session = 1;  // every action works on the session on display
    EXPECT_TRUE(Perform_action_string(0, u"qvs: Plain ", 0));
    // No argument list: the script starts without assignments.
    EXPECT_EQ(n.started.back(), (StartedScript{"Plain", "<none>", 1, false}));

    EXPECT_FALSE(Perform_action_string(0, u"script:Plain[ 1 ]", 0));
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"There are more than 0 parameters for script \"Plain\"."}));
    // Emptied so that the next comparison sees just the three refusals that follow, in call order.
    ClearQueuedMessageBoxes();
    EXPECT_FALSE(Perform_action_string(0, u"script:Nowhere[1]", 0));
    EXPECT_FALSE(Perform_action_string(0, u"script:Nowhere", 0));
    EXPECT_FALSE(Perform_action_string(0, u"script:OnScreen", 0));
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"The script \"Nowhere\" is not available.",
                                                     "The script \"Nowhere\" is not available.",
                                                     "Executing the script \"OnScreen\" is not allowed."}));
    // The two entries are Label and Plain; none of the four refused calls started anything.
    EXPECT_EQ(n.started.size(), 2u);
}

TEST_F(ActionStringTest, ScriptLinkArgumentsAreDecodedAndPassedWhole) {
    std::string started;
    // Unlike the bracket form, a link's arguments aren't split or bound to names: %20 becomes a
    // space and the text between the parentheses goes on in one piece.
    EXPECT_TRUE(Run_script_link(0, "Label(count=1,%20tag='a b')", &started));
    EXPECT_EQ(started, "Label");
    EXPECT_EQ(n.started.back().arguments, "count=1, tag='a b'");
}

TEST_F(ActionStringTest, ScriptWaitHoldsTheSupportingActionsWhileRecognising) {
    CScreenGroup group;
    group.supporting = std::make_unique<CReformatItemList>(ReformatListKind::supporting);
    auto action = std::make_unique<CSupportActionSpeechToText>();
    action->grammar = "g";
    group.supporting->Append(std::move(action));
    // Puts session 0 into listening, without which the empty waited_script after the mode 1 call
    // would prove nothing about the mode.
    Start_supporting_actions(group.supporting.get());
    ASSERT_TRUE(Reformatter_session_record(0).listening);

    EXPECT_TRUE(Perform_action_string(0, u"action:scriptwait:Plain", 1));
    EXPECT_TRUE(Reformatter_session_record(0).waited_script.empty()) << "a script's recognition waits for nothing";
    EXPECT_TRUE(Perform_action_string(0, u"action:qvswait:Plain", 2));
    EXPECT_EQ(Reformatter_session_record(0).waited_script, "Plain");
    EXPECT_FALSE(Perform_action_string(0, u"action:scriptwait:Nowhere", 2));
    // The list belongs to the local group and dies with it, so the runner is given no list while
    // the group still exists.
    Start_supporting_actions(nullptr);
}

TEST_F(ActionStringTest, RecognisedPhrasesAreMappedLocalFirstThenGlobal) {
    auto current = std::make_unique<CScreenGroup>();
    current->results = std::make_unique<CReformatItemList>(ReformatListKind::results);
    // "send" is mapped twice on purpose, here to a key and globally to a beep. One 0x0D key and no
    // beep therefore show that the local mapping won and the global one didn't run as well.
    auto local = std::make_unique<CSpeechToTextResultToAction>();
    local->result = u"send";
    local->action = u"action:key:0d";
    current->results->Append(std::move(local));
    current->tests = std::make_unique<CVerifyScreenTestList>();
    current->supporting = std::make_unique<CReformatItemList>(ReformatListKind::supporting);
    Reformatter_definitions().groups.push_back(std::move(current));
    Reformatter_definitions().global = std::make_unique<CScreenGroup>();
    Reformatter_definitions().global->results = std::make_unique<CReformatItemList>(ReformatListKind::results);
    for (const char16_t* phrase : {u"send", u"help"}) {
        auto global = std::make_unique<CSpeechToTextResultToAction>();
        global->result = phrase;
        global->action = u"action:beep";
        Reformatter_definitions().global->results->Append(std::move(global));
    }
    Update_screen_reformatting();  // the group with no tests passes and becomes current
    ASSERT_TRUE(Screen_group_is_current());

    EXPECT_TRUE(Perform_action_string(0, u"send", 2));
    EXPECT_EQ(n.keys, (std::vector<EnteredKey>{{'K', 0x0D}}));
    EXPECT_EQ(n.message_beeps, 0);
    EXPECT_TRUE(Perform_action_string(0, u"help", 2));
    EXPECT_EQ(n.message_beeps, 1);
    EXPECT_FALSE(Perform_action_string(0, u"Help", 2)) << "mappings compare exactly";
    EXPECT_FALSE(Perform_action_string(0, u"help", 1)) << "a script's recognition is not mapped";
}

TEST_F(ActionStringTest, SpeechSettingsAndWebPages) {
    EXPECT_TRUE(Perform_action_string(0, u"action:tts:tts_rate=3", 0));
    EXPECT_TRUE(Perform_action_string(0, u"stt:stt_timeout=9", 0));
    // Both prefixes are stripped, but the settings take different routes: tts ones arrive as
    // persistent, stt ones as recognition settings.
    EXPECT_EQ(n.speech, (std::vector<std::string>{"persistent:tts_rate=3", "stt-settings:stt_timeout=9"}));
    EXPECT_TRUE(Perform_action_string(0, u"url:http://127.0.0.1/a?b=c", 0));
    EXPECT_TRUE(Perform_action_string(0, u"WEB:page.htm", 0));
    EXPECT_EQ(n.navigations, (std::vector<std::string>{"http://127.0.0.1/a?b=c", "page.htm"}));
    // In-page actions go to the web session's queue as written; one it
    // does not know is not taken.
    static std::vector<std::u16string> actions;
    // Static storage lets the lambda use the vector without a capture, but it also outlives the
    // test, so a repeated run in the same process would start with old entries.
    actions.clear();
    Web().WebConnectionPerformAction = [](int, const std::u16string& text) {
        actions.push_back(text);
        return text == u"zum:ZUM_BACK";
    };
    EXPECT_TRUE(Perform_action_string(0, u"zum:ZUM_BACK", 0));
    EXPECT_FALSE(Perform_action_string(0, u"action:zum:nothing", 0));
    // The action: prefix is removed before queueing while zum: stays, and the refused action was
    // still offered to the web session.
    EXPECT_EQ(actions, (std::vector<std::u16string>{u"zum:ZUM_BACK", u"zum:nothing"}));
}

TEST_F(ActionStringTest, CancelAndRestartOnlyInTheReformattersRecognition) {
    // With nothing listening, cancel is still taken but must not leave abort set, while restart is
    // refused and leaves restart_index at -1.
    EXPECT_TRUE(Perform_action_string(0, u"cancel", 0));
    EXPECT_FALSE(Reformatter_session_record(0).abort) << "nothing is listening";
    EXPECT_FALSE(Perform_action_string(0, u"restart", 0));
    EXPECT_FALSE(Perform_action_string(0, u"action:restart", 1));
    EXPECT_EQ(Reformatter_session_record(0).restart_index, -1);
}

}  // namespace
