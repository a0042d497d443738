// The prompt actions with a presenter that leaves each box open until the
// test answers it: the wait, the answer per button, the defaults on Cancel,
// the input box's limits, a nested prompt asked once, a cancel that closes
// the open box, and the secret mark of a password.

#include "script_action_fixture.h"

using namespace script_test;

namespace {

// Each test runs an action with Exec until it reports a wait, plays the user by writing into the
// open record, then runs the same action again to collect the result. The helpers look only at
// session 0 and at the fixture's slot_, so an action run for another slot would not be seen here.
class Prompts : public ActionTest {
protected:
    // Reads the table anew on each call, so it returns null as soon as the engine has taken the
    // record out of the slot. Call it again after an Exec instead of keeping the pointer.
    PendingPromptRecord* Input() { return Script_instance_table[0].input_box[slot_]; }
    PendingPromptRecord* Message() { return Script_instance_table[0].message_box[slot_]; }
    // Stands in for the user closing the box. Without a text, the entered field keeps what the
    // engine offered. A null record fails the test, but the ASSERT returns only from this helper
    // and the calling test goes on, so tests that read the record themselves check it first.
    static void Answer(PendingPromptRecord* r, int answer, const std::u16string* text = nullptr) {
        ASSERT_NE(r, nullptr);
        if (text) r->entered = *text;
        r->answer = answer;
        // Set last, after the text and the button, because this is the flag that tells the action
        // the other fields are ready to be read.
        r->done = true;
    }
};

// Runs each kind of message box through its whole life: opened, still open, answered, freed. The
// kinds differ in what they return: OK alone gives an empty value, the two-button boxes a boolean,
// and Yes/No/Cancel a number.
TEST_F(Prompts, MessageBoxAnswers) {
    struct Case {
        const char* name;
        std::uint32_t type;
        bool second_default;
        UINT style;
        int answer;
        EvaluatedValue expected;
    };
    // Sets only the type and the one field that counts. The other fields stay at their defaults,
    // and the test compares them too, so a result that also filled an unrelated field would fail.
    auto boolean = [](bool b) {
        EvaluatedValue v;
        v.type = SCRIPT_DATA_BOOLEAN;
        v.boolean = b;
        return v;
    };
    auto number = [](int n) {
        EvaluatedValue v;
        v.type = SCRIPT_DATA_NUMBER;
        v.number = n;
        return v;
    };
    // The style is the Windows button set plus 0x100 when the second button is the default. Yes/No
    // is 0x004, so with the flag true it becomes 0x104. For Yes/No/Cancel the numbers count down
    // from the left button: Yes 2, No 1, Cancel 0.
    const Case cases[] = {
        {"OK only", 18, false, 0x000, IDOK, EvaluatedValue{}},
        {"OK/Cancel with OK", 54, false, 0x001, IDOK, boolean(true)},
        {"OK/Cancel, Cancel the default", 54, true, 0x101, IDCANCEL, boolean(false)},
        {"Yes/No with Yes", 55, false, 0x004, IDYES, boolean(true)},
        {"Yes/No with No", 55, true, 0x104, IDNO, boolean(false)},
        {"Yes/No/Cancel with Yes", 95, false, 0x003, IDYES, number(2)},
        {"Yes/No/Cancel with No", 95, false, 0x003, IDNO, number(1)},
        {"Yes/No/Cancel with Cancel, No the default", 95, true, 0x103, IDCANCEL, number(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptAction* a = Act(c.type, {S("Question?"), S("Title"), B(c.second_default)});
        const Outcome first = Exec(a);
        EXPECT_EQ(first.code, SCRIPT_RESULT_WAIT);
        EXPECT_NE(first.log.find("Waiting for a response from the user."), std::string::npos);
        ASSERT_NE(Message(), nullptr);
        EXPECT_EQ(Message()->style, c.style);
        EXPECT_EQ(Message()->text, u"Question?");
        EXPECT_EQ(Message()->caption, u"Title");
        // Nothing has set done yet, so running the action again must neither finish it nor replace
        // the record that is answered below.
        EXPECT_EQ(Exec(a).code, SCRIPT_RESULT_WAIT) << "still open";
        Answer(Message(), c.answer);
        const Outcome done = Exec(a);
        EXPECT_EQ(done.code, SCRIPT_RESULT_DONE);
        EXPECT_EQ(done.result.type, c.expected.type);
        EXPECT_EQ(done.result.boolean, c.expected.boolean);
        EXPECT_EQ(done.result.number, c.expected.number);
        EXPECT_EQ(Message(), nullptr) << "the record is freed once answered";
    }
}

// The typed text is stored in the record together with IDCANCEL, so the record holds "alice" when
// the action resumes. The result must still come from the action's last parameter, which shows
// that the button is looked at before the text.
TEST_F(Prompts, AskStringCancelledGivesTheDefaultEvenWhenTyped) {
    ScriptAction* a = Act(82, {S("Name?"), S("Login"), N(0), N(0), S("guest")});
    EXPECT_EQ(Exec(a).code, SCRIPT_RESULT_WAIT);
    ASSERT_NE(Input(), nullptr);
    EXPECT_EQ(Input()->entered, u"guest") << "the default is offered";
    EXPECT_EQ(Input()->max_length, 4299) << "a maximum below 1 becomes 4,299";
    EXPECT_EQ(Input()->kind, 0u);
    const std::u16string typed = u"alice";
    Answer(Input(), IDCANCEL, &typed);
    const Outcome o = Exec(a);
    EXPECT_EQ(o.result.text, "guest");
}

// The limits are corrected one by one. For 5 and 3 the minimum stays and the maximum, being below
// it, becomes 4299. For 9000 and 9001 only the minimum is cut to 4299, while the maximum keeps its
// 9001.
TEST_F(Prompts, AskStringKindsAndLengths) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::int32_t min, max;
        DWORD kind;
        int expected_min, expected_max;
    };
    const Case cases[] = {
        {"plain", 82, 2, 8, 0, 2, 8},
        {"password", 83, 0, 10, 1, 0, 10},
        {"upper case", 84, 0, 10, 2, 0, 10},
        {"lower case", 85, 0, 10, 4, 0, 10},
        {"negative minimum is 0", 82, -4, 10, 0, 0, 10},
        {"maximum below the minimum", 82, 5, 3, 0, 5, 4299},
        {"minimum above the limit", 82, 9000, 9001, 0, 4299, 9001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptAction* a = Act(c.type, {S("p"), S("t"), N(c.min), N(c.max), S("")});
        Exec(a);
        ASSERT_NE(Input(), nullptr);
        EXPECT_EQ(Input()->kind, c.kind);
        EXPECT_EQ(Input()->min_length, c.expected_min);
        EXPECT_EQ(Input()->max_length, c.expected_max);
        // Written straight into the record, past any check a real box would make while typing. The
        // upper and lower case kinds therefore give back "Typed" unchanged: the action returns the
        // record's text as it is and leaves the case to the box.
        const std::u16string typed = u"Typed";
        Answer(Input(), IDOK, &typed);
        EXPECT_EQ(Exec(a).result.text, "Typed");
    }
}

// The length limits are derived from the range: 5 has one digit and 250 has three, so between 1
// and 3 characters may be typed. The range itself travels in the record as well, and the default
// is offered as text.
TEST_F(Prompts, AskNumberOffersItsDefaultAndRange) {
    ScriptAction* a = Act(109, {S("How many?"), S("Count"), N(5), N(250), N(10)});
    Exec(a);
    ASSERT_NE(Input(), nullptr);
    EXPECT_EQ(Input()->entered, u"10");
    EXPECT_EQ(Input()->min_length, 1);
    EXPECT_EQ(Input()->max_length, 3);
    EXPECT_EQ(Input()->kind, 8u);
    EXPECT_EQ(Input()->min_value, 5);
    EXPECT_EQ(Input()->max_value, 250);
    const std::u16string typed = u"42";
    Answer(Input(), IDOK, &typed);
    EXPECT_EQ(Exec(a).result.number, 42);
    // The same action is run again after it has finished, which must open a new box and not reuse
    // the old answer. The record then holds "42" with IDCANCEL, and the default 10 wins.
    Exec(a);
    Answer(Input(), IDCANCEL, &typed);
    EXPECT_EQ(Exec(a).result.number, 10) << "cancelled: the default";
}

// The outer action cannot finish before its third parameter has a value, so it passes on the wait
// of the nested one. Each Exec evaluates the parameters again, and the nested prompt has to find
// its open box instead of asking a second time.
TEST_F(Prompts, NestedAskStringIsShownOnceAndCombined) {
    ScriptAction* ask = Act(82, {S("Your name?"), S("Hi"), N(0), N(20), S("")});
    ScriptAction* a = Act(T_STRING_COMBINE, {S("Hello"), S(" "), Nested(ask, 1), S(""), S("")});
    EXPECT_EQ(Exec(a).code, SCRIPT_RESULT_WAIT);
    EXPECT_EQ(Exec(a).code, SCRIPT_RESULT_WAIT);
    const std::u16string typed = u"Bob";
    Answer(Input(), IDOK, &typed);
    const Outcome o = Exec(a);
    EXPECT_EQ(o.result.text, "Hello Bob");
    EXPECT_EQ(BoxLog::texts(), std::vector<std::string>{"Your name?"});
}

// The variable receives the password in clear, since the script needs it, while the log must not.
// The mask is four stars for a text of nine characters, so it does not give away the length
// either.
TEST_F(Prompts, PasswordAnswerIsSecretInTheLog) {
    ScriptAction* a = Act(83, {S("Password?"), S("Login"), N(1), N(20), S("")}, text_);
    Exec(a);
    const std::u16string typed = u"s3cret-pw";
    Answer(Input(), IDOK, &typed);
    const Outcome o = Exec(a);
    EXPECT_TRUE(o.result.secret);
    EXPECT_EQ(Text_value(), "s3cret-pw");
    EXPECT_EQ(o.log.find("s3cret-pw"), std::string::npos) << o.log;
    EXPECT_NE(o.log.find("String Returned: \"****\""), std::string::npos) << o.log;
    // What the script does with it next keeps the mark.
    const Outcome typed_out = Exec(Act(19, {Var(text_)}));
    EXPECT_EQ(typed_out.log.find("s3cret-pw"), std::string::npos) << typed_out.log;
}

TEST_F(Prompts, ABoxThatCannotBeShownIsTriedAgain) {
    // The lambda below captures nothing and so can only count in a static. It is set to 0 again
    // because a static keeps its value when the test is repeated in one process.
    static int shows = 0;
    shows = 0;
    // Fails on the first call, where 1 > 1 is false, and succeeds on the second. After the failure
    // the action still waits but must leave no record in the slot, or the next run would take the
    // box for one that is open.
    Bind_script_boxes({[](PendingPromptRecord*) { return ++shows > 1; }, nullptr});
    ScriptAction* a = Act(18, {S("Hello"), S("T")});
    EXPECT_EQ(Exec(a).code, SCRIPT_RESULT_WAIT);
    EXPECT_EQ(Message(), nullptr);
    EXPECT_EQ(Exec(a).code, SCRIPT_RESULT_WAIT);
    EXPECT_EQ(shows, 2);
    EXPECT_NE(Message(), nullptr);
}

// The run loop: a cancel closes the box that is still open.
TEST_F(ScriptEngineTest, CancellingAScriptClosesItsOpenBox) {
    ScriptRecord* s = New_listed_script("Asks");
    Append(s, Act(18, {S("Still there?"), S("Question")}));
    const int slot = Start_script_in_slot(s, 0, false);
    Pass();
    ASSERT_NE(Script_instance_table[0].message_box[slot], nullptr);
    EXPECT_EQ(BoxLog::closed(), 0);
    Pass();
    EXPECT_EQ(BoxLog::texts().size(), 1u) << "shown once while it waits";
    // Only asks for the end: the next pass closes the box, frees its record and clears the slot,
    // which is why the checks come after another Pass.
    Cancel_script_instance(0, slot);
    Pass();
    EXPECT_EQ(BoxLog::closed(), 1);
    EXPECT_EQ(Script_instance_table[0].instances[slot], nullptr);
    EXPECT_EQ(Script_instance_table[0].message_box[slot], nullptr);
}

}  // namespace

// A console with remote control, as the connection layer's entries show it
// to the engine: the boxes it was sent, whether it still waits, and the
// answers it gave up.
struct ConsoleFake {
    // The texts are copies and stay readable for the whole test. The record is the engine's own,
    // and a test answers by writing into it, so it may be used only while the engine still waits
    // for that box.
    struct Sent {
        DWORD id;
        SmPromptAnswer* record;
        std::u16string text;
        std::u16string caption;
        std::u16string initial;
        UINT style;
        DWORD kind;
        int min_length;
        int max_length;
    };
    std::vector<Sent> sent;
    std::vector<DWORD> withdrawn;
    bool remote_control = true;

    // The link entries below are lambdas without captures, so they reach the fake's state through
    // this single object.
    static ConsoleFake& get() {
        static ConsoleFake f;
        return f;
    }
    static void Install() {
        get() = ConsoleFake{};
        HostLinkPort& link = Host_link();
        link.SM_is_remote_control_active = [] { return get().remote_control; };
        link.SM_send_message_box = [](const char16_t* text, const char16_t* caption, UINT style,
                                      SmPromptAnswer* record) -> DWORD {
            // An id of 0 means that the box was not taken. Real ids start at 1, as the size is
            // counted before the new entry is added.
            if (!get().remote_control) return 0;
            const DWORD id = DWORD(get().sent.size() + 1);
            get().sent.push_back({id, record, text, caption, u"", style, 0, 0, 0});
            return id;
        };
        link.SM_send_input_box = [](const char16_t* prompt, const char16_t* caption, const char16_t* initial,
                                    int min_length, int max_length, DWORD kind, int, int,
                                    SmPromptAnswer* record) -> DWORD {
            if (!get().remote_control) return 0;
            const DWORD id = DWORD(get().sent.size() + 1);
            get().sent.push_back({id, record, prompt, caption, initial, 0, kind, min_length, max_length});
            return id;
        };
        // Says whether the console still has the box, not whether it has answered. It turns false
        // when remote control ends or the id was withdrawn. Ids are numbered from the size of
        // sent, so clearing that list brings old ids back, and one already withdrawn would then
        // count as not waiting.
        link.SM_box_waiting = [](DWORD id) {
            if (!get().remote_control) return false;
            for (DWORD w : get().withdrawn)
                if (w == id) return false;
            return true;
        };
        link.SM_withdraw_box = [](DWORD id) { get().withdrawn.push_back(id); };
    }
};

class ConsolePrompts : public Prompts {
protected:
    void SetUp() override {
        Prompts::SetUp();
        ConsoleFake::Install();
    }
};

// The console's answer goes through a different record than a local box, but the result must be
// the same: IDNO on a Yes/No box gives a boolean false.
TEST_F(ConsolePrompts, MessageBoxUnderRemoteControlIsAnsweredByTheConsole) {
    ConsoleFake& console = ConsoleFake::get();
    ScriptAction* a = Act(55, {S("Go on?"), S("Console question"), B(true)});
    EXPECT_EQ(Exec(a).code, SCRIPT_RESULT_WAIT);
    ASSERT_EQ(console.sent.size(), 1u);
    EXPECT_EQ(console.sent[0].text, u"Go on?");
    EXPECT_EQ(console.sent[0].caption, u"Console question");
    EXPECT_EQ(console.sent[0].style, 0x104u) << "Yes/No with No the default";
    EXPECT_TRUE(BoxLog::texts().empty()) << "nothing is shown on the device's screen";
    EXPECT_EQ(Exec(a).code, SCRIPT_RESULT_WAIT) << "waits for the console";
    EXPECT_EQ(console.sent.size(), 1u) << "sent once";
    console.sent[0].record->answer = IDNO;
    console.sent[0].record->done = true;
    const Outcome o = Exec(a);
    EXPECT_EQ(o.code, SCRIPT_RESULT_DONE);
    EXPECT_EQ(o.result.type, SCRIPT_DATA_BOOLEAN);
    EXPECT_FALSE(o.result.boolean);
    EXPECT_EQ(Message(), nullptr);
    EXPECT_TRUE(BoxLog::texts().empty());
}

TEST_F(ConsolePrompts, InputBoxUnderRemoteControlTakesTheConsolesTextOrTheDefault) {
    struct Case {
        const char* name;
        bool accepted;
        const char16_t* typed;
        const char* expected;
    };
    const Case cases[] = {
        {"accepted", true, u"BOB", "BOB"},
        {"cancelled: the default, whatever was typed", false, u"typed", "guest"},
    };
    ConsoleFake& console = ConsoleFake::get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes sent[0] the box of this case. The id starts at 1 again, which does no harm here
        // because no box is withdrawn in this test.
        console.sent.clear();
        ScriptAction* a = Act(84, {S("Name?"), S("Login"), N(2), N(8), S("guest")});
        EXPECT_EQ(Exec(a).code, SCRIPT_RESULT_WAIT);
        ASSERT_EQ(console.sent.size(), 1u);
        EXPECT_EQ(console.sent[0].initial, u"guest");
        EXPECT_EQ(console.sent[0].kind, 2u) << "upper case";
        EXPECT_EQ(console.sent[0].min_length, 2);
        EXPECT_EQ(console.sent[0].max_length, 8);
        SmPromptAnswer* record = console.sent[0].record;
        // An input box is answered with accepted and a text, where a message box uses a button
        // number. As on the screen, a refused box gives the default although the record holds
        // other text.
        record->text = c.typed;
        record->accepted = c.accepted;
        record->done = true;
        const Outcome o = Exec(a);
        EXPECT_EQ(o.code, SCRIPT_RESULT_DONE);
        EXPECT_EQ(o.result.text, c.expected);
    }
    EXPECT_TRUE(BoxLog::texts().empty());
}

// Local keys are refused only while the console has remote control: a box
// it has not answered when it leaves it comes to the device's screen, and
// its record is taken back from the console.
TEST_F(ConsolePrompts, BoxComesToTheScreenWhenTheConsoleLeavesRemoteControl) {
    ConsoleFake& console = ConsoleFake::get();
    ScriptAction* a = Act(18, {S("Still there?"), S("Question")});
    EXPECT_EQ(Exec(a).code, SCRIPT_RESULT_WAIT);
    ASSERT_EQ(console.sent.size(), 1u);
    // From here SM_box_waiting reports false for the unanswered box. The next Exec must withdraw
    // it and open the local box in the same step, so that the user is never left without one.
    console.remote_control = false;
    EXPECT_EQ(Exec(a).code, SCRIPT_RESULT_WAIT);
    EXPECT_EQ(BoxLog::texts(), std::vector<std::string>{"Still there?"});
    EXPECT_EQ(console.withdrawn, std::vector<DWORD>{console.sent[0].id});
    ASSERT_TRUE(BoxLog::Answer(IDOK));
    EXPECT_EQ(Exec(a).code, SCRIPT_RESULT_DONE);
}

// Regression guard: a box freed while the console still has it must not stay
// registered, or the console's late answer would write into freed memory.
TEST_F(ScriptEngineTest, CancellingAScriptTakesItsBoxBackFromTheConsole) {
    // This fixture is not ConsolePrompts, so the fake has to be installed by hand, and before the
    // first Pass, which sends the box.
    ConsoleFake::Install();
    ScriptRecord* s = New_listed_script("Asks");
    Append(s, Act(18, {S("Still there?"), S("Question")}));
    const int slot = Start_script_in_slot(s, 0, false);
    Pass();
    ASSERT_EQ(ConsoleFake::get().sent.size(), 1u);
    Cancel_script_instance(0, slot);
    Pass();
    // Comparing the whole list also shows that the box was withdrawn exactly once.
    EXPECT_EQ(ConsoleFake::get().withdrawn, std::vector<DWORD>{ConsoleFake::get().sent[0].id});
    EXPECT_EQ(BoxLog::closed(), 0) << "no local box to close";
    EXPECT_EQ(Script_instance_table[0].instances[slot], nullptr);
}
