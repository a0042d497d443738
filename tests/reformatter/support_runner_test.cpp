// The supporting-action and closing-action runners with a fake clock, a
// recording text-to-speech port, a speech-to-text engine that answers from
// its own thread and a fake script table.
#include "reformatter/support_runner.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "reformatter/action_strings.h"
#include "support/temp_dir.h"
#include "support_test_fakes.h"
#include "session/script_port.h"

#include <gtest/gtest.h>

#include <thread>

using namespace reformat_test;

namespace {

ScriptParameterInfo parameter(ScriptParameterInfo::Type type, const char* name) { return {type, name}; }

// Persistent settings are applied and stay; temporary ones are undone after the text. Empty
// strings mean the item changes no settings.
std::unique_ptr<CReformatListItem> say(const std::u16string& text, const std::string& persistent = {},
                                       const std::string& temporary = {}) {
    auto item = std::make_unique<CSupportActionTextToSpeech_Text>();
    item->text = text;
    item->persistent_settings = persistent;
    item->temporary_settings = temporary;
    return item;
}

std::unique_ptr<CReformatListItem> closing_say(const std::u16string& text, const std::string& temporary = {}) {
    auto item = std::make_unique<CClosingActionTextToSpeech_Text>();
    item->text = text;
    item->temporary_settings = temporary;
    return item;
}

// Returns the concrete type, not the list item base, so a test can still set flags such as
// wait_for_script before it moves the item into a list.
std::unique_ptr<CSupportActionScript> run(const std::string& name, const std::string& parameters = {}) {
    auto item = std::make_unique<CSupportActionScript>();
    item->script.name = name;
    item->script.parameters = parameters;
    return item;
}

// A wait of 0 means the next closing action does not wait for this script; any other value is the
// longest wait in milliseconds.
std::unique_ptr<CClosingActionScript> closing_run(const std::string& name, std::uint32_t wait_ms = 0) {
    auto item = std::make_unique<CClosingActionScript>();
    item->script.name = name;
    item->wait_timeout_ms = wait_ms;
    return item;
}

// The key is typed after the recognised text. With key 0 the text is typed alone, or handed to a
// script if the test names one.
std::unique_ptr<CSupportActionSpeechToText> listen(int key = 0x0D) {
    auto item = std::make_unique<CSupportActionSpeechToText>();
    item->grammar = "digits";
    item->key_code = key;
    return item;
}

// Holds one screen group with an empty list of each kind, which tests fill before they queue or
// start it. The runners are driven by hand: each call is one step, so a test can change the clock,
// the speech state or a script between steps and see exactly what the next one does.
class RunnerTest : public NeighboursTest {
protected:
    CScreenGroup group;

    void SetUp() override {
        NeighboursTest::SetUp();
        group.name = u"Orders";
        group.supporting = std::make_unique<CReformatItemList>(ReformatListKind::supporting);
        group.closing = std::make_unique<CReformatItemList>(ReformatListKind::closing);
    }
    // Starting also performs the first step, so tests check for speech or scripts straight after
    // it. The record returned belongs to the session that is current at the call.
    CReformatterSessionSupport& start() {
        Start_supporting_actions(group.supporting.get());
        return Reformatter_session_record(Current_session);
    }
    // A step of the idle loop.
    void step() { Check_supporting_actions(); }
};

TEST_F(RunnerTest, ClosingTextsAreSpokenAsOneBeforeTheScriptStarts) {
    n.add_script("Logoff");
    group.closing->Append(closing_say(u"Goodbye"));
    group.closing->Append(closing_say(u"for now"));
    group.closing->Append(closing_run("Logoff"));
    Queue_closing_actions(group, 0);

    // True means work is left for another call. The two texts are joined, each followed by one
    // space, and end the step; the script starts only in the second call, which returns false
    // because the queue is then empty.
    EXPECT_TRUE(Run_closing_actions());
    EXPECT_EQ(n.spoken(), (std::vector<std::string>{"Goodbye for now "}));
    EXPECT_TRUE(n.started.empty());
    EXPECT_FALSE(Run_closing_actions());
    EXPECT_EQ(n.started, (std::vector<StartedScript>{{"Logoff", "<none>", 0, false}}));
}

TEST_F(RunnerTest, TemporarySettingsGetAStepOfTheirOwnAndAreRestoredAfterTheirText) {
    group.closing->Append(closing_say(u"One"));
    group.closing->Append(closing_say(u"Two", "tts_rate=9"));
    Queue_closing_actions(group, 0);

    // "One" cannot be joined with "Two", because the rate set for "Two" would then apply to both.
    // The second call sets the rate, speaks and puts the old settings back, in that order.
    EXPECT_TRUE(Run_closing_actions());
    EXPECT_EQ(n.speech, (std::vector<std::string>{"speak:One "}));
    EXPECT_FALSE(Run_closing_actions());
    EXPECT_EQ(n.speech, (std::vector<std::string>{"speak:One ", "temporary:tts_rate=9", "speak:Two ", "restore:rate=5"}));
}

TEST_F(RunnerTest, SettingsWaitUntilNothingIsBeingSpoken) {
    group.supporting->Append(say(u"Loud", "tts_volume=9"));
    n.tts_idle = false;
    // Speech is still busy, so the item is held whole: neither its settings nor its text goes out.
    // The first step after speech falls idle does both.
    start();
    EXPECT_TRUE(n.speech.empty());
    n.tts_idle = true;
    step();
    EXPECT_EQ(n.speech, (std::vector<std::string>{"persistent:tts_volume=9", "speak:Loud "}));
}

TEST_F(RunnerTest, TextEscapes) {
    // A backslash and exactly two hexadecimal digits give one character: \41BC is 0x41, 'A',
    // followed by a plain "BC", not the single character 0x41BC. A doubled backslash gives one.
    // Anything else, such as \zz, a lone \4 or a backslash at the end, is kept as written.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"\\41BC", u"ABC"}, {u"a\\\\b", u"a\\b"}, {u"\\zz", u"\\zz"}, {u"end\\", u"end\\"}, {u"\\4", u"\\4"}};
    for (const auto& [text, spoken] : cases) EXPECT_EQ(Unescape_speech_text(text), spoken) << narrow(text.c_str());
    group.closing->Append(closing_say(u"\\41BC"));
    Queue_closing_actions(group, 0);
    Run_closing_actions();
    EXPECT_EQ(n.spoken(), (std::vector<std::string>{"ABC "}));
}

TEST_F(RunnerTest, ClosingScriptWaitEndsAfterItsTimeOut) {
    n.add_script("Save");
    group.closing->Append(closing_run("Save", 1500));
    group.closing->Append(closing_say(u"Next"));
    Queue_closing_actions(group, 0);

    EXPECT_TRUE(Run_closing_actions());
    ASSERT_EQ(n.started.size(), 1u);
    // The test sets the running flag itself, after the call that started the script, to stand for
    // a script that is still busy.
    n.script("Save")->running = true;  // it runs for 5 s
    clock.Advance(1499);
    EXPECT_TRUE(Run_closing_actions());
    EXPECT_TRUE(n.spoken().empty());
    // At exactly 1500 ms the wait is over even though the script still runs. The same call goes on
    // to speak "Next" and empties the queue, hence false.
    clock.Advance(1);
    EXPECT_FALSE(Run_closing_actions());
    EXPECT_EQ(n.spoken(), (std::vector<std::string>{"Next "}));
}

TEST_F(RunnerTest, ClosingWaitAcrossTheTickCountWrap) {
    n.add_script("Save");
    group.closing->Append(closing_run("Save", 1500));
    // The start is 2^32 - 501, so 1000 ms later a 32-bit tick count reads 499. Unsigned
    // subtraction still gives 1000 elapsed, which is below 1500; 500 ms more reaches the limit
    // exactly.
    clock.now_ms = 0xFFFFFFFFull - 500;  // the wait starts just before the wrap
    Queue_closing_actions(group, 0);
    Run_closing_actions();
    n.script("Save")->running = true;
    clock.Advance(1000);
    EXPECT_TRUE(Run_closing_actions()) << "the wrapped tick count is not past the time-out";
    clock.Advance(500);
    EXPECT_FALSE(Run_closing_actions());
}

TEST_F(RunnerTest, ScriptAlreadyRunningIsSkipped) {
    n.add_script("Busy").running = true;
    n.add_script("After");
    auto closing = closing_run("Busy");
    // With this flag a script that is already running is passed over. The skip costs no step:
    // "After" starts in the same call, both here and in the supporting list below.
    closing->test_already_running = 1;
    group.closing->Append(std::move(closing));
    group.closing->Append(closing_run("After"));
    Queue_closing_actions(group, 0);
    Run_closing_actions();
    EXPECT_EQ(n.started, (std::vector<StartedScript>{{"After", "<none>", 0, false}}));

    auto supporting = run("Busy");
    supporting->test_already_running = 1;
    group.supporting->Append(std::move(supporting));
    group.supporting->Append(run("After"));
    start();
    // The list of started scripts is not cleared in between, so it holds "After" once from the
    // closing run and once from the supporting run.
    EXPECT_EQ(n.started.size(), 2u);
    EXPECT_EQ(n.started.back().name, "After");
}

TEST_F(RunnerTest, ClosingScriptRunsOnTheSessionWhoseScreenItClosed) {
    n.add_script("Logoff");
    group.closing->Append(closing_run("Logoff"));
    // The session is fixed when the actions are queued, so the change of the current session below
    // must not redirect the script to session 1.
    Queue_closing_actions(group, 0);
    Current_session = 1;  // the user switched sessions
    Run_closing_actions();
    EXPECT_EQ(n.started, (std::vector<StartedScript>{{"Logoff", "<none>", 0, false}}));
}

TEST_F(RunnerTest, ClosingActionOfAClosedSessionIsDroppedWithALogLine) {
    test_support::TempDir logs;
    const std::string log_file = logs.file("reformat.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1 << 20, 0);
    n.add_script("Logoff");
    group.closing->Append(closing_run("Logoff"));
    // Session indexes start at 0 while the log counts from 1, so index 1 appears as "session 2" in
    // the line checked below.
    Queue_closing_actions(group, 1);
    records[1].emulation_type = EMULATION_NONE;
    EXPECT_FALSE(Run_closing_actions());
    EXPECT_TRUE(n.started.empty());
    ResetLogForTesting();
    EXPECT_NE(test_support::ReadFileBytes(log_file).find("session 2 has gone"), std::string::npos);
}

TEST_F(RunnerTest, ClosingScriptThatCanNeverStartIsSkippedAndTheSupportingActionsRun) {
    // A lasting refusal means that trying again cannot help. The script is dropped at once, where
    // a passing refusal would keep it at the head of the queue and hold up everything behind it.
    n.add_script("OtherHost").refusal = ScriptStartRefusal::lasting;
    n.add_script("Greet");
    group.closing->Append(closing_run("OtherHost"));
    group.closing->Append(closing_say(u"Bye"));
    Queue_closing_actions(group, 0);
    group.supporting->Append(run("Greet"));
    // Starting the supporting actions works off the queued closing ones first. That uses up this
    // step, so "Greet" has to wait for the next one.
    start();  // the closing actions first, then the supporting ones
    EXPECT_EQ(n.spoken(), (std::vector<std::string>{"Bye "}));
    EXPECT_TRUE(Pending_closing_actions().empty());
    step();
    EXPECT_EQ(n.started, (std::vector<StartedScript>{{"Greet", "<none>", 0, false}}));
}

TEST_F(RunnerTest, ClosingScriptThatCannotStartYetIsRetried) {
    FakeScript& later = n.add_script("Later");
    later.refusal = ScriptStartRefusal::passing;  // no free slot
    group.closing->Append(closing_run("Later"));
    Queue_closing_actions(group, 0);
    // Each refused attempt leaves the script queued and returns true. Once the refusal is lifted
    // the same item starts, and it starts only once.
    EXPECT_TRUE(Run_closing_actions());
    EXPECT_TRUE(Run_closing_actions());
    n.script("Later")->refusal = ScriptStartRefusal::none;
    EXPECT_FALSE(Run_closing_actions());
    EXPECT_EQ(n.started.size(), 1u);
}

TEST_F(RunnerTest, MissingScriptIsReported) {
    group.closing->Append(closing_run("Nowhere"));
    Queue_closing_actions(group, 0);
    // A name that is not found is reported and dropped, so the queue empties instead of trying it
    // again.
    EXPECT_FALSE(Run_closing_actions());
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"The script \"Nowhere\" is not available."}));
}

TEST_F(RunnerTest, SpeechThatFailsShowsItsBoxOncePerRun) {
    n.tts_speaks = false;
    group.closing->Append(closing_say(u"One"));
    Queue_closing_actions(group, 0);
    Run_closing_actions();
    // The same text is queued again and fails again, but the second failure adds no further box.
    Queue_closing_actions(group, 0);
    Run_closing_actions();
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Text-to-Speech is not available."}));
}

TEST_F(RunnerTest, CollectedTextPastTheLimitEndsTheStepWithoutCuttingIt) {
    // The first text with its space makes 4991 characters, still under the limit, so the second is
    // added whole and brings it to 5012. That is over the limit, so the step ends there and "z" is
    // left for the next call.
    const std::u16string long_text(4990, u'x');
    group.closing->Append(closing_say(long_text));
    group.closing->Append(closing_say(std::u16string(20, u'y')));
    group.closing->Append(closing_say(u"z"));
    Queue_closing_actions(group, 0);
    EXPECT_TRUE(Run_closing_actions());
    ASSERT_EQ(n.spoken().size(), 1u);
    EXPECT_EQ(n.spoken()[0].size(), 4990u + 1 + 20 + 1);
    EXPECT_FALSE(Run_closing_actions());
    EXPECT_EQ(n.spoken()[1], "z ");
}

TEST_F(RunnerTest, ScriptArguments) {
    const std::vector<ScriptParameterInfo> three = {parameter(ScriptParameterInfo::integer, "n"),
                                                    parameter(ScriptParameterInfo::text, "t"),
                                                    parameter(ScriptParameterInfo::boolean, "b")};
    struct Case {
        const char* parameters;
        bool ok;
        const char* output;
        const char* box;  // empty: none
    };
    // Blanks around a value are trimmed, and single quotes protect commas and blanks. Values come
    // out in double quotes, or in single quotes if they contain a double quote. An empty value
    // skips its parameter, and missing trailing ones are left out. After a failure the output
    // keeps what was built so far: a bad number is already in it, while a bad boolean or a badly
    // quoted value is not.
    const Case cases[] = {
        {"5, 'a,b', yes", true, "n=\"5\", t=\"a,b\", b=\"yes\"", ""},
        {"0x1F, x", true, "n=\"0x1F\", t=\"x\"", ""},
        {" -12 , \"say 'hi'\" , F", true, "n=\"-12\", t=\"say 'hi'\", b=\"F\"", ""},
        {"1, 'it\"s'", true, "n=\"1\", t='it\"s'", ""},
        {", , n", true, "b=\"n\"", ""},
        {"0xZZ, x", false, "n=\"0xZZ\"", "Parameter 1 for script \"S\" is not a valid hexadecimal number."},
        {"12a", false, "n=\"12a\"", "Parameter 1 for script \"S\" is not a valid integer."},
        {"5 x", false, "n=\"5 x\"", "Parameter 1 for script \"S\" is not a valid integer."},
        {"1, x, maybe", false, "n=\"1\", t=\"x\"", "Parameter 3 for script \"S\" must be TRUE, FALSE, YES, or NO."},
        {"'5' x", false, "", "Parameter 1 for script \"S\" has an invalid value format."},
        {"1, 'open", false, "n=\"1\"", "Parameter 2 for script \"S\" has an invalid value format."},
        {"1, 2, yes, 4", false, "n=\"1\", t=\"2\", b=\"yes\"", "There are more than 3 parameters for script \"S\"."},
    };
    n.add_script("S", three);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        // Boxes stay queued between calls, so they are cleared for each case; otherwise an earlier
        // case's message would show up in this one.
        ClearQueuedMessageBoxes();
        std::string out;
        EXPECT_EQ(Build_script_arguments(n.script("S"), "", c.parameters, &out), c.ok);
        EXPECT_EQ(out, c.output);
        EXPECT_EQ(box_texts(), std::string(c.box).empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.box});
    }
    n.add_script("One", {parameter(ScriptParameterInfo::integer, "n")});
    ClearQueuedMessageBoxes();
    std::string out;
    EXPECT_FALSE(Build_script_arguments(n.script("One"), "", "5, 6", &out));
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"There are more than 1 parameters for script \"One\"."}));
    // Fixed arguments come first, joined to the parameters by a comma. The string still held the
    // outcome of the failed call above, so this also shows that the output is replaced and not
    // appended to.
    EXPECT_TRUE(Build_script_arguments(n.script("One"), "mode=1", "7", &out));
    EXPECT_EQ(out, "mode=1, n=\"7\"");
}

TEST_F(RunnerTest, RecognisedTextGoesIntoEachValueBeforeItIsQuoted) {
    n.add_script("Find", {parameter(ScriptParameterInfo::text, "who"), parameter(ScriptParameterInfo::text, "note")});
    struct Case {
        const char* recognised;
        const char* arguments;
        const char* parameters;
        bool ok;
        const char* output;
    };
    // The mark is accepted in either letter case. In parameters it is replaced after the list has
    // been split, so the comma in "O'Brien, Jr" starts no new value, and the quote character is
    // chosen afterwards. A value with both kinds of quote fits neither form and fails. Fixed
    // arguments get the text unquoted, so one with a comma is refused, but only if the mark is
    // there.
    const Case cases[] = {
        {"O'Brien, Jr", "", "#R#, x", true, "who=\"O'Brien, Jr\", note=\"x\""},
        {"say \"hi\"", "", "#r#", true, "who='say \"hi\"'"},
        {"it's \"odd\"", "", "#R#", false, ""},
        {"ab", "who=#R#", "", true, "who=ab"},
        {"a,b", "who=#R#", "", false, "who=#R#"},
        {"a,b", "who=plain", "", true, "who=plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recognised);
        ClearQueuedMessageBoxes();
        std::string out;
        const std::string recognised = c.recognised;
        EXPECT_EQ(Build_script_arguments(n.script("Find"), c.arguments, c.parameters, &out, &recognised), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.output);
        }
    }
    ClearQueuedMessageBoxes();
    std::string out;
    const std::string both = "it's \"odd\"";
    Build_script_arguments(n.script("Find"), "", "#R#", &out, &both);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Parameter 1 for script \"Find\" has an invalid value format."}));
}

TEST_F(RunnerTest, SupportingTextsThenScript) {
    n.add_script("Fill");
    group.supporting->Append(say(u"Welcome"));
    group.supporting->Append(say(u"back"));
    auto script = run("Fill");
    script->stop_on_change = 1;
    group.supporting->Append(std::move(script));
    start();
    // Supporting texts are collected like closing ones, and here too the script after them gets a
    // step of its own.
    EXPECT_EQ(n.spoken(), (std::vector<std::string>{"Welcome back "}));
    EXPECT_TRUE(n.started.empty());
    step();
    EXPECT_EQ(n.started, (std::vector<StartedScript>{{"Fill", "<none>", 0, true}}));
}

TEST_F(RunnerTest, ScreenTextIsReadAloud) {
    // The last column is inclusive: column 10 with length 4 asks for 10 to 13, which gives four
    // stars. The length counts the terminating zero, so at most length - 1 characters are copied.
    // The n inside is a local count that hides the fixture's n.
    Script_host().GetScreenRowText = [](int row, int first, int last, char16_t* buffer, int length) {
        const std::u16string text = u"row" + std::u16string(1, u'0' + row) + u" " +
                                    std::u16string(static_cast<std::size_t>(last - first + 1), u'*');
        const int n = std::min(static_cast<int>(text.size()), length - 1);
        std::copy_n(text.begin(), n, buffer);
        buffer[n] = 0;
        return n;
    };
    auto copy = std::make_unique<CSupportActionTextToSpeech_Copy>();
    copy->row = 3;
    copy->column = 10;
    copy->length = 4;
    group.supporting->Append(std::move(copy));
    start();
    EXPECT_EQ(n.spoken(), (std::vector<std::string>{"row3 **** "}));
}

TEST_F(RunnerTest, WaitForScriptHoldsTheNextActions) {
    n.add_script("Long");
    auto script = run("Long");
    script->wait_for_script = 1;
    group.supporting->Append(std::move(script));
    group.supporting->Append(say(u"Done"));
    // This starts the script. The later steps see it running and hold "Done" back; they do not
    // start it again.
    start();
    n.script("Long")->running = true;
    step();
    step();
    EXPECT_TRUE(n.spoken().empty());
    n.script("Long")->running = false;
    step();
    EXPECT_EQ(n.spoken(), (std::vector<std::string>{"Done "}));
}

// A script started through the web layer's queue is not running yet while
// its request waits there: the wait holds until it has run.
TEST_F(RunnerTest, WaitForScriptHoldsWhileItsRequestIsQueued) {
    // Static, so that the callback below can read it without a capture. It begins as false and is
    // switched on after the script has been started.
    static bool queued = false;
    Web().IsWebScriptRequestQueued = [](const char* name) { return queued && name && std::string(name) == "Long"; };
    n.add_script("Long");
    auto script = run("Long");
    script->wait_for_script = 1;
    group.supporting->Append(std::move(script));
    group.supporting->Append(say(u"Done"));
    start();
    queued = true;
    step();
    step();
    EXPECT_TRUE(n.spoken().empty());
    // Out of the queue and running, then ended.
    queued = false;
    n.script("Long")->running = true;
    step();
    EXPECT_TRUE(n.spoken().empty());
    n.script("Long")->running = false;
    step();
    EXPECT_EQ(n.spoken(), (std::vector<std::string>{"Done "}));
    // The port outlives the test, so the fake answer is replaced before others use it.
    Web().IsWebScriptRequestQueued = [](const char*) { return false; };
}

TEST_F(RunnerTest, NothingRunsUntilTheConfiguredDelayHasPassed) {
    EnsureCurrentTerminalConfig()->ReformatterActionDelayMs = 2000;
    n.add_script("Late");
    group.supporting->Append(run("Late"));
    // From an ordinary tick count, and from one that wraps during the delay.
    for (const std::uint64_t first : {std::uint64_t{5000}, std::uint64_t{0xFFFFFFFFull - 1000}}) {
        SCOPED_TRACE(first);
        // Starting with no list ends the previous round, so the second pass begins afresh and its
        // delay is counted from the new clock value.
        Start_supporting_actions(nullptr);
        n.started.clear();
        clock.now_ms = first;
        start();
        // The delay runs from the start call: nothing at 1999 ms, the script at 2000. In the
        // second round the clock starts at 2^32 - 1001 and has passed the 32-bit wrap by the time
        // of this check.
        clock.Advance(1999);
        step();
        EXPECT_TRUE(n.started.empty());
        clock.Advance(1);
        step();
        EXPECT_EQ(n.started.size(), 1u);
    }
}

TEST_F(RunnerTest, SpeechActionWithTheDelayFlagWaitsForSpeechToEnd) {
    auto action = listen();
    action->delay = 1;
    group.supporting->Append(std::move(action));
    // The delay flag ties listening to speech output: the engine is not started while something is
    // being spoken, however many steps pass.
    n.tts_idle = false;
    start();
    step();
    EXPECT_EQ(engine.Starts(), 0u);
    n.tts_idle = true;
    step();
    ASSERT_EQ(engine.Starts(), 1u);
    // Mode 2 is used when listening for the result itself; listening for the answer to a
    // verification question uses mode 3.
    EXPECT_EQ(engine.Last().mode, 2);
    EXPECT_EQ(engine.Last().grammar, "digits");
    ASSERT_EQ(n.take_overs.size(), 1u);
    EXPECT_EQ(n.take_overs[0].second, "Screen Reformatter screen \"N/A\"");
}

TEST_F(RunnerTest, RecognisedTextIsTypedThenTheKey) {
    group.supporting->Append(listen(0x0D));
    group.supporting->Append(say(u"Thanks"));
    start();
    ASSERT_TRUE(engine.Answer(u"1234"));
    step();
    // Each recognised character is entered as an 'I' entry, and the action's own key follows as a
    // 'K' entry. One step does all of this and also speaks the text that comes next.
    std::vector<EnteredKey> expected = unicode_keys("1234", 'I');
    expected.push_back({'K', 0x0D});
    EXPECT_EQ(n.keys, expected);
    EXPECT_EQ(n.speech, (std::vector<std::string>{"pump", "speak:Thanks "}));
}

TEST_F(RunnerTest, RecognisedTextStartsTheScriptWhereverHashRStands) {
    n.add_script("Find", {parameter(ScriptParameterInfo::text, "who")});
    auto action = listen(0);
    action->script.name = "Find";
    // In the fixed arguments the mark is replaced as it stands, giving tag=smith. In the
    // parameters the single quotes are removed first and the finished value is quoted anew. As a
    // script is named, nothing is typed.
    action->script.arguments = "tag=#R#";
    action->script.parameters = "'#R# (spoken)'";
    group.supporting->Append(std::move(action));
    start();
    ASSERT_TRUE(engine.Answer(u"smith"));
    step();
    EXPECT_EQ(n.started, (std::vector<StartedScript>{{"Find", "tag=smith, who=\"smith (spoken)\"", 0, false}}));
    EXPECT_TRUE(n.keys.empty());
}

TEST_F(RunnerTest, BenignRecognitionErrorsListenAgainAndRealOnesAreReported) {
    group.supporting->Append(listen());
    start();
    // An empty answer with this error only means that nobody spoke, so the engine is started a
    // second time and no box is queued.
    engine.error_text = "A timeout occurred.";
    ASSERT_TRUE(engine.Answer(u""));
    step();
    EXPECT_EQ(engine.Starts(), 2u);
    EXPECT_TRUE(QueuedMessageBoxes().empty());
    // Any other error is shown and ends the run: there is no third start, and the current action
    // becomes -1.
    engine.error_text = "Microphone not found";
    ASSERT_TRUE(engine.Answer(u""));
    step();
    EXPECT_EQ(engine.Starts(), 2u);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Microphone not found"}));
    EXPECT_EQ(Reformatter_session_record(0).current_action, -1);
}

// Brings a verified speech action to the point where the question has been asked and the engine
// listens for the answer. Each test then supplies one outcome: a right answer, a wrong one, none
// in time, or a cancel.
class VerificationTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        auto action = listen(0x0D);
        action->verify = 1;
        action->question = u"Did you say #R#?";
        action->verification_grammar = "yesno";
        action->affirmative = u"yes";
        action->text_verified = u"Entering #r#";
        action->text_not_verified = u"Sorry";
        action->answer_timeout_seconds = 5;
        group.supporting->Append(std::move(action));
        start();
        ASSERT_TRUE(engine.Answer(u"42"));
        // The question and the listening take a step each. Unlike collected texts, the question is
        // spoken without a trailing space.
        step();  // the question
        EXPECT_EQ(n.spoken(), (std::vector<std::string>{"Did you say 42?"}));
        step();  // listening for the answer
        EXPECT_EQ(engine.Last().mode, 3);
        EXPECT_EQ(engine.Last().grammar, "yesno");
    }
};

TEST_F(VerificationTest, RightAnswerSpeaksTheVerifiedTextAndTypesTheResult) {
    // The affirmative is "yes", so this also shows that letter case does not matter. The
    // confirmation is spoken first, and only the step after it types the result.
    ASSERT_TRUE(engine.Answer(u"YES"));
    step();
    EXPECT_EQ(n.spoken().back(), "Entering 42");
    step();
    std::vector<EnteredKey> expected = unicode_keys("42", 'I');
    expected.push_back({'K', 0x0D});
    EXPECT_EQ(n.keys, expected);
}

TEST_F(VerificationTest, WrongAnswerSpeaksTheNotVerifiedTextAndListensAgain) {
    ASSERT_TRUE(engine.Answer(u"no"));
    step();
    EXPECT_EQ(n.spoken().back(), "Sorry");
    EXPECT_TRUE(n.keys.empty());
    // The rejected result is thrown away and the action goes back to listening for a new one, in
    // mode 2 instead of mode 3.
    step();
    EXPECT_EQ(engine.Last().mode, 2);
}

TEST_F(VerificationTest, NoAnswerBeforeTheTimeOutSpeaksTheNotVerifiedText) {
    // The time-out of 5 seconds is compared in milliseconds: 4999 still waits, 5000 ends it.
    // Silence then counts as a wrong answer, and the engine is told to stop listening.
    clock.Advance(4999);
    step();
    EXPECT_EQ(n.spoken().size(), 1u);
    clock.Advance(1);
    step();
    EXPECT_EQ(n.spoken().back(), "Sorry");
    EXPECT_FALSE(engine.Listening());
    step();
    EXPECT_EQ(engine.Last().mode, 2);
}

TEST_F(VerificationTest, CancelGivesTheActionUpAndRestartBeginsAgain) {
    // The cancel only raises the abort flag; the next step stops the engine and sets the current
    // action to -1.
    EXPECT_TRUE(Perform_action_string(0, u"action:cancel", 2));
    EXPECT_TRUE(Reformatter_session_record(0).abort);
    step();
    EXPECT_EQ(Reformatter_session_record(0).current_action, -1);
    EXPECT_FALSE(engine.Listening());
    EXPECT_FALSE(Perform_action_string(0, u"restart", 0)) << "a scan does not restart";
    EXPECT_TRUE(Perform_action_string(0, u"action:restart", 2));
    step();
    EXPECT_EQ(engine.Last().mode, 2) << "listening from the first action again";
}

TEST_F(RunnerTest, ResetReturnsOnlyOnceTheEngineHasLetGoOfTheSlots) {
    group.supporting->Append(listen(0));
    CReformatterSessionSupport& record = start();
    ASSERT_TRUE(engine.Listening());
    // The fake refuses twice to let go of the slots while its answer is under way. The reset has
    // to keep asking and may clear the slots only afterwards; clearing them earlier would let the
    // late text land in a cleared slot.
    engine.forget_refusals = 2;  // still writing an answer
    engine.in_flight = u"late";
    Start_supporting_actions(nullptr);
    engine.FinishWrites();
    EXPECT_FALSE(record.result.Done());
    EXPECT_EQ(record.result.text[0], 0) << "the engine wrote into a slot after it was cleared";
}

// The engine answers from its thread while the runner polls the slot; a
// reset meanwhile returns only once the engine let go of the slots.
TEST_F(RunnerTest, ResultSlotsAreHandedOverCleanlyBetweenThreads) {
    group.supporting->Append(listen(0));
    for (int round = 0; round < 50; ++round) {
        n.keys.clear();
        start();
        ASSERT_TRUE(engine.Listening());
        const std::u16string word = u"w" + std::u16string(1, static_cast<char16_t>(u'a' + round % 26));
        // The answer arrives on another thread while this one keeps stepping until keys appear. A
        // lost answer would leave that loop running for ever. The join comes before the word goes
        // out of scope, since the thread refers to it.
        std::thread speaker([&] { engine.Answer(word); });
        while (n.keys.empty()) step();
        speaker.join();
        EXPECT_EQ(n.keys, unicode_keys(narrow(word.c_str()), 'I'));
        Start_supporting_actions(nullptr);
        // A reset racing an answer: whichever wins, nothing is written after.
        start();
        // The answer may find the engine listening or already stopped, so its return value is not
        // checked. The slot is read only after the join, when no write can still be on its way.
        std::thread late([&] { engine.Answer(u"late"); });
        Start_supporting_actions(nullptr);
        late.join();
        EXPECT_EQ(Reformatter_session_record(0).result.text[0], 0);
    }
}

}  // namespace

namespace {

TEST(SupportActionDescriptions, EachItemSaysWhatItDoes) {
    auto text = say(u"Hello", "tts_rate=5", "tts_volume=9");
    // Rows and columns are stored from 0 but described from 1, so row 2 and column 9 read as "Row
    // 3, Column 10".
    auto copy = std::make_unique<CSupportActionTextToSpeech_Copy>();
    copy->row = 2;
    copy->column = 9;
    copy->length = 4;
    auto stt = listen(13);
    stt->key_context = 2;
    stt->delay = 1;
    stt->speech_settings = "stt_timeout=5";
    auto stt_script = listen(0);
    stt_script->verify = 1;
    stt_script->script.name = "Find";
    stt_script->script.arguments = "a=1";
    stt_script->script.parameters = "#R#";
    auto script = run("Fill", "5");
    script->stop_on_change = 1;
    // A wait time is described in seconds with three decimals, so 1500 becomes "1.500 seconds"; a
    // wait of 0 reads as "Wait for Script is False".
    auto closing = closing_run("Save", 1500);
    closing->test_already_running = 1;
    auto closing_plain = closing_run("Bye");
    closing_plain->script.arguments = "x=2";
    CSpeechToTextResultToAction mapping;
    mapping.result = u"send";
    mapping.action = u"action:key:0d";
    // The table holds plain pointers, so the items above must stay alive until the loop has run.
    // The calls go through the common base type, which selects each item's own description.
    const std::pair<const CReformatListItem*, std::u16string> cases[] = {
        {text.get(), u"Text-to-Speech:  \"Hello\", Settings: \"tts_rate=5\", Temporary: \"tts_volume=9\""},
        {copy.get(), u"Text-to-Speech:  Row 3, Column 10, Length 4"},
        {stt.get(), u"Speech-to-Text:  Grammar \"digits\", Verify is False, Delay is True\r\n    Keypress \"Enter/Send\""
                    u"\r\n    Settings: \"stt_timeout=5\""},
        {stt_script.get(), u"Speech-to-Text:  Grammar \"digits\", Verify is True, Delay is False\r\n    Script: "
                           u"\"Find(a=1)\"\r\n        Parameters:  #R#"},
        {script.get(), u"Script \"Fill\", Test Already Running is False, Stop on Change is True, Wait for Script is "
                       u"False\r\n    Parameters:  5"},
        {closing.get(), u"Script \"Save\", Test Already Running is True, Wait for Script Timeout is 1.500 seconds"},
        {closing_plain.get(), u"Script \"Bye\", Test Already Running is False, Wait for Script is False\r\n    "
                              u"Arguments:  x=2"},
        {&mapping, u"Speech-to-Text Action:  \"send\"->\"action:key:0d\""},
    };
    for (const auto& [item, text_expected] : cases) EXPECT_EQ(item->Describe(), text_expected);

    // Each pair is the key context and the key code, and the context changes the name: 13 is
    // "Enter" in context 0 but "Field Exit" in context 1. Function keys carry their number in the
    // high byte with a zero low byte: 0x3B is F1, nine further 0x44 is F10, and 0x3B01 is unknown.
    // F12 at 0x55 does not continue that run.
    const std::pair<std::pair<int, int>, std::u16string> keys[] = {
        {{0, 0}, u"No Key"},     {{1, 10}, u"Enter/Send"}, {{2, 10}, u"Unknown"}, {{1, 13}, u"Field Exit"},
        {{0, 13}, u"Enter"},     {{0, 0x3B00}, u"F1"},     {{0, 0x4400}, u"F10"}, {{0, 0x5500}, u"F12"},
        {{0, 0x3B01}, u"Unknown"}, {{0, 32}, u"Space"}};
    for (const auto& [key, name] : keys) EXPECT_EQ(Reformat_key_name(key.first, key.second), name);

    // Long settings are left out once little room is left.
    auto crowded = say(std::u16string(1960, u'x'), "tts_rate=5");
    EXPECT_EQ(crowded->Describe().find(u"Settings"), std::u16string::npos);
}

}  // namespace
