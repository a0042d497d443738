// The input box: which edit it uses, when OK is enabled, the numeric range
// and its re-asking, the prompt that widens the box, and the boxes that do
// not block their caller.
#include "foundation/ui/input_box.h"

#include "foundation/ui/dialog_helpers.h"
#include "foundation_ui_test_support.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/virtual_keys.h"

#include <atomic>
#include <thread>

namespace {

// Each test plays the user from a Dialog_hooks().Shown callback. The callbacks capture locals of
// the test by reference, so TearDown removes them, and the interceptor, before it lets remaining
// events run.
class InputBoxes : public ::testing::Test {
protected:
    void SetUp() override { uitest::ensure_resource_module(); }
    void TearDown() override {
        Dialog_hooks().Shown = nullptr;
        SetBoxInterceptor(nullptr);
        uitest::drain();
    }
};

HWND ok_of(HWND box) { return GetDlgItem(box, IDOK); }

// OK follows the length of the text: two characters enable it for a minimum of 2 but not of 3, and
// a minimum of 0 allows an empty answer. The typed "xyz" has three characters and so meets every
// minimum in the table.
TEST_F(InputBoxes, OkIsEnabledByTheMinimumLength) {
    struct Case {
        const char* name;
        int min_length;
        const char16_t* initial;
        bool enabled_at_start;
    };
    const Case cases[] = {
        {"minimum 0, no text", 0, u"", true},
        {"minimum 1, no text", 1, u"", false},
        {"minimum 3, two characters", 3, u"ab", false},
        {"minimum 2, two characters", 2, u"ab", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool at_start = false;
        bool after_typing = false;
        Dialog_hooks().Shown = [&](HWND box, UINT id) {
            ASSERT_EQ(id, INPUT_BOX_TEMPLATE);
            at_start = IsWindowEnabled(ok_of(box));
            SimulateTyping(GetFocus(), u"xyz");
            after_typing = IsWindowEnabled(ok_of(box));
            SimulateKeyPress(GetFocus(), VK_RETURN);
        };
        // The string is used both ways: it holds the initial text when the call starts and the
        // answer when it returns.
        std::u16string text = c.initial;
        EXPECT_TRUE(InputBoxEx(nullptr, u"Name:", u"Enter", text, c.min_length, 20, 0));
        EXPECT_EQ(at_start, c.enabled_at_start);
        EXPECT_TRUE(after_typing);
        // The initial text starts selected, so typing replaces it.
        EXPECT_EQ(text, u"xyz");
    }
}

// The three states are, in order: OK disabled at the start, the box still open after Enter, and OK
// enabled after one character. The box is then left with Escape.
TEST_F(InputBoxes, FirstCharacterEnablesOkAndEnterIsRefusedBefore) {
    std::vector<bool> states;
    Dialog_hooks().Shown = [&](HWND box, UINT) {
        states.push_back(IsWindowEnabled(ok_of(box)));
        SimulateKeyPress(GetFocus(), VK_RETURN);  // disabled default button: nothing happens
        // The next steps run after the dialog's loop has taken the Enter.
        PostToGuiThread([&states, box] {
            states.push_back(IsWindow(box) != FALSE);
            SimulateTyping(GetFocus(), u"q");
            states.push_back(IsWindowEnabled(ok_of(box)));
            SimulateKeyPress(GetFocus(), VK_ESCAPE);
        });
    };
    std::u16string text;
    EXPECT_FALSE(InputBox(nullptr, u"Prompt", u"Caption", text, 10));
    EXPECT_EQ(states, (std::vector<bool>{false, true, true}));
    // The "q" typed before Escape must not reach the caller: a cancelled box leaves the string as
    // it was.
    EXPECT_EQ(text, u"");
}

// Each case names the flags, the edit they must lead to, the keys typed and the text returned. The
// box holds several edits, of which the chosen one has the focus.
TEST_F(InputBoxes, FlagsChooseTheEditAndTheEcho) {
    struct Case {
        DWORD flags;
        int edit;
        const char16_t* typed;
        const char16_t* answer;
    };
    // The password flag changes nothing in the answer. One edit turns letters into capitals,
    // another into small letters, and if both are asked for the capitals win. The number edit
    // drops what is not a digit, so "4a2" becomes "42".
    const Case cases[] = {
        {0, INPUT_BOX_EDIT, u"Ab1", u"Ab1"},
        {INPUT_BOX_PASSWORD, INPUT_BOX_EDIT, u"secret", u"secret"},
        {INPUT_BOX_EDIT2, INPUT_BOX_EDIT_FLAG2, u"ab", u"AB"},
        {INPUT_BOX_EDIT4 | INPUT_BOX_PASSWORD, INPUT_BOX_EDIT_FLAG4, u"AB", u"ab"},
        {INPUT_BOX_EDIT2 | INPUT_BOX_EDIT4, INPUT_BOX_EDIT_FLAG2, u"x", u"X"},
        {INPUT_BOX_NUMBER, INPUT_BOX_EDIT_FLAG8, u"4a2", u"42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Dialog_hooks().Shown = [&](HWND box, UINT) {
            EXPECT_EQ(GetFocus(), GetDlgItem(box, c.edit));
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(box, c.edit)));
            if (c.edit != INPUT_BOX_EDIT) {
                EXPECT_FALSE(IsWindowVisible(GetDlgItem(box, INPUT_BOX_EDIT)));
            }
            // The box carries its parameters as a window property, and the edit recorded there
            // must be the one the flags selected.
            const auto* params = static_cast<InputBoxParams*>(GetProp(box, INPUT_BOX_PROPERTY));
            ASSERT_NE(params, nullptr);
            EXPECT_EQ(params->edit, GetDlgItem(box, c.edit));
            SimulateTyping(GetFocus(), c.typed);
            SimulateKeyPress(GetFocus(), VK_RETURN);
        };
        std::u16string text;
        // The lengths 1 to 10 fit all typed texts, and 42 lies within the range 0 to 100, so every
        // case is answered in a single showing.
        EXPECT_TRUE(RunInputBox(u"Caption", c.flags, nullptr, u"Prompt", text, 1, 10, 0, 100));
        EXPECT_EQ(text, c.answer);
    }
}

// The box is shown three times. It opens empty and gets 0, which is below 1; it opens with "0" and
// gets 100, which is above 99; it opens with "100" and is left with Escape, so the call returns
// false. Each refused value is offered again for correction.
TEST_F(InputBoxes, NumberOutOfRangeIsRefusedAndAskedAgain) {
    uitest::BoxRecorder recorder;
    std::vector<std::u16string> shown_with;
    int round = 0;
    Dialog_hooks().Shown = [&](HWND box, UINT) {
        const HWND edit = GetFocus();
        shown_with.push_back(GetWindowText(edit));
        ++round;
        if (round == 1) SimulateTyping(edit, u"0");
        if (round == 2) {
            // Selects the whole text, so that typing replaces the "0" kept from the round before
            // instead of adding to it.
            SendMessage(edit, EM_SETSEL, 0, -1);
            SimulateTyping(edit, u"100");
        }
        SimulateKeyPress(edit, round <= 2 ? VK_RETURN : VK_ESCAPE);
        (void)box;
    };
    std::u16string text;
    EXPECT_FALSE(RunInputBox(u"Count", INPUT_BOX_NUMBER, nullptr, u"How many?", text, 1, 5, 1, 99));
    EXPECT_EQ(shown_with, (std::vector<std::u16string>{u"", u"0", u"100"}));
    ASSERT_EQ(recorder.boxes.size(), 2u);
    EXPECT_EQ(recorder.boxes[0].text, u"The value cannot be less than 1.");
    EXPECT_EQ(recorder.boxes[0].caption, u"Error");
    EXPECT_EQ(recorder.boxes[0].type, MB_OK);
    EXPECT_EQ(recorder.boxes[1].text, u"The value cannot be more than 99.");
}

TEST_F(InputBoxes, NumberInRangeIsTaken) {
    uitest::BoxRecorder recorder;
    Dialog_hooks().Shown = [&](HWND, UINT) {
        SimulateTyping(GetFocus(), u"42");
        SimulateKeyPress(GetFocus(), VK_RETURN);
    };
    std::u16string text;
    EXPECT_TRUE(RunInputBox(u"Count", INPUT_BOX_NUMBER, nullptr, u"How many?", text, 1, 5, 1, 99));
    EXPECT_EQ(text, u"42");
    EXPECT_TRUE(recorder.boxes.empty());
}

TEST_F(InputBoxes, AnswerIsCutToTheMaximumLength) {
    Dialog_hooks().Shown = [&](HWND box, UINT) {
        // Set through the program, not typed: the limit still applies to the answer.
        SetWindowText(GetDlgItem(box, INPUT_BOX_EDIT), u"abcdefgh");
        SendDlgItemMessage(box, IDOK, BM_CLICK, 0, 0);
    };
    std::u16string text;
    // The limit of 5 keeps the first five of the eight characters.
    EXPECT_TRUE(InputBox(nullptr, u"P", u"C", text, 5));
    EXPECT_EQ(text, u"abcde");
}

// An interceptor can answer in place of the user. It sees the prompt and the initial text, and its
// IDOK and "remote" come back as true and the answer without a dialog being shown.
TEST_F(InputBoxes, InterceptedInputBoxIsNotShown) {
    SetBoxInterceptor([](const BoxRequest& r) -> std::optional<BoxAnswer> {
        EXPECT_EQ(r.kind, BoxRequest::Kind::input);
        EXPECT_EQ(r.text, u"Prompt");
        EXPECT_EQ(r.initial_text, u"old");
        return BoxAnswer{IDOK, u"remote"};
    });
    int shown = 0;
    Dialog_hooks().Shown = [&](HWND, UINT) { ++shown; };
    std::u16string text = u"old";
    EXPECT_TRUE(InputBox(nullptr, u"Prompt", u"Caption", text, 10));
    EXPECT_EQ(text, u"remote");
    EXPECT_EQ(shown, 0);
}

TEST_F(InputBoxes, LongPromptWidensTheBoxShortOneLeavesIt) {
    // The template gives the expected size of an unchanged box, so the test does not depend on
    // fixed numbers.
    const auto t = LoadDialogTemplate(GetResourceModule(), INPUT_BOX_TEMPLATE);
    ASSERT_TRUE(t.has_value());
    struct Seen {
        RECT box, prompt, edit, ok, cancel;
    };
    // Opens a box with the prompt, copies the rectangles while its windows still exist and closes
    // it with Escape. All of them are in screen coordinates, so they can be compared with each
    // other.
    const auto run = [&](const char16_t* prompt) {
        Seen seen{};
        Dialog_hooks().Shown = [&](HWND box, UINT) {
            GetWindowRect(box, &seen.box);
            GetWindowRect(GetDlgItem(box, INPUT_BOX_PROMPT), &seen.prompt);
            GetWindowRect(GetDlgItem(box, INPUT_BOX_EDIT), &seen.edit);
            GetWindowRect(GetDlgItem(box, IDOK), &seen.ok);
            GetWindowRect(GetDlgItem(box, IDCANCEL), &seen.cancel);
            SimulateKeyPress(GetFocus(), VK_ESCAPE);
        };
        std::u16string text;
        InputBox(nullptr, prompt, u"C", text, 10);
        return seen;
    };
    const Seen short_one = run(u"Name:");
    EXPECT_EQ(short_one.box.right - short_one.box.left, t->cx);
    EXPECT_EQ(short_one.box.bottom - short_one.box.top, t->cy);

    std::u16string long_prompt;
    // Makes 60 words of five letters, "worda", "wordb" and so on, each with a space: 360
    // characters that can be wrapped at the spaces.
    for (int i = 0; i < 60; ++i) long_prompt += u"word" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u" ";
    const Seen long_one = run(long_prompt.c_str());
    const int width = long_one.box.right - long_one.box.left;
    EXPECT_GT(width, t->cx);
    // The box may grow to half the screen width but may reach 400 on a small screen: 1920 pixels
    // allow 960, while 640 pixels allow 400 and not 320.
    EXPECT_LE(width, std::max(GetSystemMetrics(SM_CXSCREEN) / 2, 400));
    EXPECT_GT(long_one.box.bottom - long_one.box.top, t->cy);
    // The prompt reaches down to the edit; the buttons stay side by side below it.
    EXPECT_EQ(long_one.prompt.bottom, long_one.edit.top);
    EXPECT_GE(long_one.ok.top, long_one.edit.bottom);
    EXPECT_EQ(long_one.ok.top, long_one.cancel.top);
    EXPECT_LT(long_one.ok.right, long_one.cancel.left);
}

// Leading blanks are skipped, a sign is accepted and reading stops at the first character that is
// not a digit, so "  -7x" gives -7. Without digits the result is 0. Values too large for an int
// stop at its limits; the lower one is written as a subtraction because 2147483648 is not an int
// literal.
TEST(WideToInt, ReadsAsCDoes) {
    const std::pair<const char16_t*, int> cases[] = {
        {u"42", 42}, {u"  -7x", -7}, {u"+5", 5}, {u"", 0}, {u"abc", 0}, {u"99999999999", 2147483647},
        {u"-99999999999", -2147483647 - 1}, {u"007", 7},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(text)));
        EXPECT_EQ(WideToInt(text), value);
    }
}

// ---- boxes that do not block ----

TEST_F(InputBoxes, MessageBoxInThreadFromAWorkerIsAnsweredThroughItsRecord) {
    AsyncDialogResult result;
    result.done = 7;  // reset by the call
    // Written by the worker and read by the test thread while both run, hence atomic.
    std::atomic<bool> returned{false};
    std::atomic<bool> started{false};
    std::thread worker([&] {
        started = ShowMessageBoxInThread(nullptr, u"Printer out of paper", u"Printer Error", MB_OKCANCEL, &result);
        returned = true;
    });
    // Events are run before the join. A worker that waits for the GUI thread could not finish if
    // that thread were already blocked in join.
    ASSERT_TRUE(uitest::pump_until([&] { return returned.load(); }));
    worker.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(result.done.load(), 0);
    // When the call returns, the window is known but done is still 0: the caller has a box on the
    // screen and no answer yet.
    ASSERT_NE(result.window, nullptr);
    EXPECT_EQ(GetWindowText(result.window), u"Printer Error");
    // The user answers later.
    SendDlgItemMessage(result.window, IDOK, BM_CLICK, 0, 0);
    // done is the flag to wait for. The answer may be read only after it is 1, and the acquire
    // order keeps that read from moving ahead of it.
    ASSERT_TRUE(uitest::pump_until([&] { return result.done.load(std::memory_order_acquire) == 1; }));
    EXPECT_EQ(result.answer, IDOK);
}

// Without a record nobody receives the answer, but the box must still appear and outlive the call.
// The handle comes from the hook because there is no record to take it from, and the test closes
// the box itself.
TEST_F(InputBoxes, MessageBoxInThreadWithoutRecordIsStillShown) {
    int shown = 0;
    HWND box = nullptr;
    Dialog_hooks().Shown = [&](HWND h, UINT) {
        ++shown;
        box = h;
    };
    EXPECT_TRUE(ShowMessageBoxInThread(nullptr, u"Note", u"Script Error", MB_OK, nullptr));
    EXPECT_EQ(shown, 1);
    ASSERT_TRUE(IsWindow(box));
    SendMessage(box, WM_CLOSE, 0, 0);
    uitest::drain();
}

// The range check also works for the box that does not block: 500 is refused with a message, the
// box comes back, and 50 is taken. The record is filled once, after the second round.
TEST_F(InputBoxes, InputBoxInThreadReAsksAndFillsTheRecord) {
    uitest::BoxRecorder recorder;
    int round = 0;
    Dialog_hooks().Shown = [&](HWND box, UINT id) {
        if (id != INPUT_BOX_TEMPLATE) return;
        ++round;
        const HWND edit = GetDlgItem(box, INPUT_BOX_EDIT_FLAG8);
        // The second round opens with text from the first, so everything is selected to be
        // replaced.
        SendMessage(edit, EM_SETSEL, 0, -1);
        SimulateTyping(edit, round == 1 ? u"500" : u"50");
        SimulateKeyPress(edit, VK_RETURN);
    };
    AsyncDialogResult result;
    EXPECT_TRUE(ShowInputBoxInThread(nullptr, u"Quantity", u"Scan", u"", 1, 5, INPUT_BOX_NUMBER, 1, 99, &result));
    ASSERT_TRUE(uitest::pump_until([&] { return result.done.load(std::memory_order_acquire) == 1; }));
    EXPECT_EQ(result.answer, 1);
    EXPECT_EQ(result.text, u"50");
    EXPECT_EQ(round, 2);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, u"The value cannot be more than 99.");
}

TEST_F(InputBoxes, InputBoxInThreadCancelled) {
    // The close is posted, so it runs after this callback has returned and not in the middle of
    // showing the box. The handle is captured by value because the callback's parameter is gone by
    // then.
    Dialog_hooks().Shown = [&](HWND box, UINT) { PostToGuiThread([box] { SendMessage(box, WM_CLOSE, 0, 0); }); };
    AsyncDialogResult result;
    EXPECT_TRUE(ShowInputBoxInThread(nullptr, u"Name", u"Ask", u"start", 1, 10, 0, 0, 0, &result));
    ASSERT_TRUE(uitest::pump_until([&] { return result.done.load(std::memory_order_acquire) == 1; }));
    // Cancelling is recorded as 0, not as the button number IDCANCEL.
    EXPECT_EQ(result.answer, 0);
}

}  // namespace
