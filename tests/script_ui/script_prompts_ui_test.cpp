// The prompt actions through the GUI's presenter and the box entry point:
// an intercepted answer reaches the action (Cancel gives the default), a
// nested prompt is asked once, a password box masks its echo, and a cancel
// of the script closes an input box that is still open.
#include "script/ui/script_boxes_ui.h"

#include "../script/script_engine_support.h"
#include "foundation_ui_test_support.h"

#include <vector>

using namespace script_test;

namespace {

// Runs short scripts on the engine and checks which boxes they ask for and what value lands in the
// script's variable. A script is built from prompt actions, started in a slot of table 0, and
// moved on by alternating Pass() with uitest::drain(), so that both the engine and the queued GUI
// work get their turn. Two tests let an interceptor answer and record the boxes; the last one sets
// none and so works on a real window.
class PromptsUi : public ScriptEngineTest {
protected:
    void SetUp() override {
        uitest::ensure_resource_module();
        ScriptEngineTest::SetUp();
        Bind_script_box_presenter();
        // The list is a function static that outlives a fixture, so boxes left from an earlier
        // test would upset the size checks.
        requests().clear();
    }
    void TearDown() override {
        // The interceptor is not owned by the fixture; left in place it would answer boxes of a
        // later test that needs a real window.
        SetBoxInterceptor(nullptr);
        ScriptEngineTest::TearDown();
        uitest::drain();
    }
    static std::vector<BoxRequest>& requests() {
        static std::vector<BoxRequest> v;
        return v;
    }
    // Every box answered with `result` and `text`, and recorded.
    static void Answer_all(int result, std::u16string text) {
        // Result and text are captured by value because the interceptor is called long after this
        // function has returned.
        SetBoxInterceptor([result, text](const BoxRequest& r) -> std::optional<BoxAnswer> {
            requests().push_back(r);
            return BoxAnswer{result, text};
        });
    }
    // Runs the script until it reaches `stop` (bounded); its instance.
    ScriptInstance* Run_to(int slot, const ScriptAction* stop) {
        // Fifty passes at most, so a script that never gets to the stop action fails the checks
        // that follow instead of hanging. The instance is dereferenced on each turn and must still
        // exist.
        for (int i = 0; i < 50 && Script_instance_table[0].instances[slot]->current_action != stop; ++i) {
            Pass();
            uitest::drain();
        }
        return Script_instance_table[0].instances[slot];
    }
};

TEST_F(PromptsUi, CancelledAskStringGivesTheDefault) {
    // The text comes along with the cancel on purpose: the variable must end as "guest", not as
    // "typed anyway".
    Answer_all(IDCANCEL, u"typed anyway");
    ScriptRecord* s = New_listed_script("Ask");
    ScriptVariable* answer = Add_variable(s, 1, "Answer");
    Append(s, Act(82, {S("Name?"), S("Login"), N(0), N(10), S("guest")}, answer));
    // The long delay parks the script, which keeps its instance alive while the variable is read.
    ScriptAction* stop = Act(T_DELAY, {N(1000000)});
    Append(s, stop);
    const int slot = Start_script_in_slot(s, 0, false);
    ScriptInstance* in = Run_to(slot, stop);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].kind, BoxRequest::Kind::input);
    EXPECT_EQ(requests()[0].initial_text, u"guest");
    EXPECT_EQ(Get_instance_string_value(Find_instance_string_variable(in, answer)), "guest");
}

TEST_F(PromptsUi, NestedAskStringIsAskedOnceAndPasswordIsMasked) {
    Answer_all(IDOK, u"Bob");
    ScriptRecord* s = New_listed_script("Greet");
    ScriptVariable* greeting = Add_variable(s, 1, "Greeting");
    ScriptAction* ask = Act(83, {S("Who?"), S("Hi"), N(0), N(10), S("")});
    // The parts join in order: "Hello", " " and the nested answer "Bob" give "Hello Bob".
    Append(s, Act(T_STRING_COMBINE, {S("Hello"), S(" "), Nested(ask, 1), S(""), S("")}, greeting));
    ScriptAction* stop = Act(T_DELAY, {N(1000000)});
    Append(s, stop);
    const int slot = Start_script_in_slot(s, 0, false);
    ScriptInstance* in = Run_to(slot, stop);
    ASSERT_EQ(requests().size(), 1u) << "the box appears once";
    EXPECT_EQ(requests()[0].flags & 1u, 1u) << "a password box masks its echo";
    bool secret = false;
    EXPECT_EQ(Get_instance_string_value(Find_instance_string_variable(in, greeting), &secret), "Hello Bob");
    EXPECT_TRUE(secret) << "built from a password: still secret";
}

TEST_F(PromptsUi, CancellingTheScriptClosesItsOpenInputBox) {
    ScriptRecord* s = New_listed_script("Waits");
    Append(s, Act(82, {S("Still there?"), S("Question"), N(0), N(10), S("")}));
    const int slot = Start_script_in_slot(s, 0, false);
    Pass();
    uitest::drain();
    PendingPromptRecord* held = Script_instance_table[0].input_box[slot];
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(held->done);
    // A further pass with the box unanswered must leave the script waiting in its slot.
    Pass();
    const HWND box = static_cast<HWND>(held->window);
    ASSERT_NE(box, nullptr) << "the box is up and the script waits";
    EXPECT_TRUE(IsWindow(box));
    Cancel_script_instance(0, slot);
    Pass();
    uitest::drain();
    EXPECT_EQ(Script_instance_table[0].instances[slot], nullptr);
    EXPECT_FALSE(IsWindow(box) && IsWindowVisible(box)) << "closed with the script";
}

}  // namespace
