// Boxes between the device and the console: local prompts mirrored to the
// console and answered from it (also by the console tool), boxes sent
// without waiting, and the console's own boxes checked, shown without
// holding the channel, answered later and kept few.
#include "session_monitor_fixture.h"

#include "session/main_window_port.h"
#include "session/terminal_port.h"

using namespace session_monitor_fixture;

namespace {

MonitorClient* box_console = nullptr;
FakeClock* box_clock = nullptr;
std::vector<MonitorFrame> box_frames;
bool box_answers = true;

Bytes input_answer(std::uint32_t id, bool accepted, const std::string& text) {
    Bytes b;
    for (std::uint32_t v : {0u, id, 64u, accepted ? 1u : 0u})
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

// Plays the console while the device waits: answers the first input box,
// or lets the clock run past the wait.
void console_round() {
    MonitorFrame f;
    while (box_console->Receive(&f)) {
        if (f.type == SM_KEEP_ALIVE) box_console->Send(SM_KEEP_ALIVE, 0, {});
        if (f.type != SM_INPUT_BOX) continue;
        box_frames.push_back(f);
        const std::uint32_t id = f.body[32] | (f.body[33] << 8) | (f.body[34] << 16) | (std::uint32_t(f.body[35]) << 24);
        if (box_answers) box_console->Send(SM_INPUT_ANSWER, 0, input_answer(id, true, "answer from the console"));
    }
    if (!box_answers && !box_frames.empty()) box_clock->Advance(1000);
}

}  // namespace

TEST_F(SessionMonitorTest, InputBoxIsAnsweredFromTheConsoleUnderRemoteControl) {
    Start();
    MonitorClient& c = LoggedIn();
    std::u16string text = u"secret default";
    EXPECT_EQ(-1, SM_mirror_input_box(u"Password:", u"SSH", &text, 1, 10, true, 5000)) << "not under remote control";
    c.SendU32(SM_REMOTE_CONTROL, 0, 1);
    MonitorFrame f;
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    box_console = &c;
    box_clock = &clock_.clock;
    box_frames.clear();
    box_answers = true;
    // Without a test's hook the wait runs the program's message pump, so
    // the windows keep painting while the console thinks: the console is
    // served from that pump here.
    const auto saved_pump = Terminal().ProcessPendingMessages;
    Terminal().ProcessPendingMessages = [] {
        console_round();
        return 0;
    };
    const int result = SM_mirror_input_box(u"Password:", u"SSH", &text, 1, 10, true, 5000);
    Terminal().ProcessPendingMessages = saved_pump;
    EXPECT_EQ(1, result);
    EXPECT_EQ(u"answer fro", text) << "cut to the maximum length";
    ASSERT_EQ(1u, box_frames.size());
    const Bytes& body = box_frames[0].body;
    // A password box carries no default text.
    EXPECT_FALSE(contains(body, "secret default"));
    EXPECT_TRUE(contains(body, "Password:"));
}

// Regression: the answer record stayed registered after its waiter gave up,
// so a late answer wrote into a frame that had returned.
TEST_F(SessionMonitorTest, LateInputAnswerIsIgnored) {
    Start();
    MonitorClient& c = LoggedIn();
    c.SendU32(SM_REMOTE_CONTROL, 0, 1);
    MonitorFrame f;
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    box_console = &c;
    box_clock = &clock_.clock;
    box_frames.clear();
    box_answers = false;
    Session_monitor_hooks().Wait_round = console_round;
    std::u16string text = u"before";
    const int result = SM_mirror_input_box(u"Passphrase:", u"SSH", &text, 1, 40, false, 3000);
    Session_monitor_hooks() = {};
    EXPECT_EQ(0, result);
    EXPECT_EQ(u"before", text);
    ASSERT_EQ(1u, box_frames.size());
    EXPECT_TRUE(contains(box_frames[0].body, "before")) << "the default goes with an ordinary box";
    const Bytes& body = box_frames[0].body;
    const std::uint32_t id = body[32] | (body[33] << 8) | (body[34] << 16) | (std::uint32_t(body[35]) << 24);
    // The late answer, then a box's worth of other traffic: nothing is written
    // (the sanitizer watches the returned frame) and the console stays.
    c.Send(SM_INPUT_ANSWER, 0, input_answer(id, true, "too late"));
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    EXPECT_TRUE(SM_is_attached());
    EXPECT_EQ(u"before", text);
}

// The box sent without waiting (a script's prompt): the record waits under
// its identifier until the console's answer fills it; the kind and the
// number range go as the three style values.
TEST_F(SessionMonitorTest, BoxSentWithoutWaitingIsFilledByTheConsolesAnswer) {
    Start();
    MonitorClient& c = LoggedIn();
    SmPromptAnswer record;
    EXPECT_EQ(0u, SM_send_input_box(u"Count?", u"Stock", u"10", 1, 3, 8, 5, 250, &record))
        << "not under remote control";
    c.SendU32(SM_REMOTE_CONTROL, 0, 1);
    MonitorFrame f;
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    const DWORD id = SM_send_input_box(u"Count?", u"Stock", u"10", 1, 3, 8, 5, 250, &record);
    ASSERT_NE(0u, id);
    EXPECT_TRUE(SM_box_waiting(id));
    ASSERT_TRUE(c.Expect(SM_INPUT_BOX, &f, step()));
    ASSERT_GE(f.body.size(), 36u);
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(f.body[at] | (f.body[at + 1] << 8) | (f.body[at + 2] << 16) |
                             (std::uint32_t(f.body[at + 3]) << 24));
    };
    EXPECT_EQ(1u, u32(12));
    EXPECT_EQ(3u, u32(16));
    EXPECT_EQ(8u, u32(20)) << "a number";
    EXPECT_EQ(5u, u32(24));
    EXPECT_EQ(250u, u32(28));
    EXPECT_EQ(id, u32(32));
    EXPECT_TRUE(contains(f.body, "10")) << "the default goes with an ordinary box";
    c.Send(SM_INPUT_ANSWER, 0, input_answer(id, true, "42"));
    for (int i = 0; i < 500 && !record.done; ++i) Poll();
    ASSERT_TRUE(record.done);
    EXPECT_TRUE(record.accepted);
    EXPECT_EQ(u"42", record.text);
    EXPECT_FALSE(SM_box_waiting(id)) << "answered: the identifier is retired";

    // A message box the console has not answered when it leaves remote
    // control no longer waits there: its caller shows it itself.
    SmPromptAnswer message;
    const DWORD second = SM_send_message_box(u"Go on?", u"Question", 4, &message);
    ASSERT_NE(0u, second);
    ASSERT_TRUE(c.Expect(SM_MESSAGE_BOX, &f, step()));
    c.SendU32(SM_REMOTE_CONTROL, 0, 0);
    c.Send(SM_ECHO, 0, {});
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    EXPECT_FALSE(SM_box_waiting(second));
    SM_withdraw_box(second);
    EXPECT_FALSE(message.done);
}

namespace {

// A type-90 body; the lengths are the texts' with their NULs unless given.
Bytes message_box(std::uint32_t style, std::uint32_t id, const std::string& text, const std::string& caption,
                  std::int64_t text_length = -1, std::int64_t caption_length = -1) {
    Bytes b;
    add_u32(b, std::uint32_t(text_length < 0 ? text.size() + 1 : text_length));
    add_u32(b, std::uint32_t(caption_length < 0 ? caption.size() + 1 : caption_length));
    add_u32(b, style);
    add_u32(b, id);
    for (const std::string* t : {&text, &caption}) {
        b.insert(b.end(), t->begin(), t->end());
        b.push_back(0);
    }
    return b;
}

Bytes input_box(std::uint32_t max_length, std::uint32_t id, const std::string& prompt, const std::string& caption,
                const std::string& initial, std::int64_t prompt_length = -1) {
    Bytes b;
    add_u32(b, std::uint32_t(prompt_length < 0 ? prompt.size() + 1 : prompt_length));
    add_u32(b, std::uint32_t(caption.size() + 1));
    add_u32(b, std::uint32_t(initial.size() + 1));
    add_u32(b, 0);
    add_u32(b, max_length);
    add_u32(b, 0);
    add_u32(b, 0);
    add_u32(b, 0);
    add_u32(b, id);
    for (const std::string* t : {&prompt, &caption, &initial}) {
        b.insert(b.end(), t->begin(), t->end());
        b.push_back(0);
    }
    return b;
}

}  // namespace

// Boxes the console asks for that cannot be shown are answered at once; a
// body whose lengths do not add up to it exactly, or whose texts lack their
// NUL, is discarded and the console stays.
TEST_F(SessionMonitorTest, ConsoleBoxesAreCheckedAndAnswered) {
    struct Case {
        const char* name;
        std::uint32_t type;
        Bytes body;
        std::uint32_t answer_type;  // 0: no answer
        std::uint32_t value;        // 91: the answer; 93: the maximum length
        std::string text;           // 93: the answer text
    };
    Bytes no_nul = message_box(0, 5, "text", "caption");
    no_nul[16 + 4] = 'x';  // the text's NUL replaced
    Bytes short_body = message_box(0, 5, "text", "caption");
    short_body.pop_back();
    const std::vector<Case> cases = {
        {"style 4 (yes/no) gives IDNO", SM_MESSAGE_BOX, message_box(4, 7, "Delete?", "Console"), 91, 7, ""},
        {"style 2 gives IDIGNORE", SM_MESSAGE_BOX, message_box(0x32, 8, "t", "c"), 91, 5, ""},
        {"style 1 gives IDCANCEL", SM_MESSAGE_BOX, message_box(1, 9, "t", "c"), 91, 2, ""},
        {"style 3 gives IDCANCEL", SM_MESSAGE_BOX, message_box(3, 9, "t", "c"), 91, 2, ""},
        {"style 5 gives IDCANCEL", SM_MESSAGE_BOX, message_box(5, 9, "t", "c"), 91, 2, ""},
        {"style 0 gives IDOK", SM_MESSAGE_BOX, message_box(0, 10, "t", "c"), 91, 1, ""},
        {"identifier 0 is not answered", SM_MESSAGE_BOX, message_box(4, 0, "t", "c"), 0, 0, ""},
        {"a text without its NUL", SM_MESSAGE_BOX, no_nul, 0, 0, ""},
        {"a body one byte short", SM_MESSAGE_BOX, short_body, 0, 0, ""},
        {"16 + text + caption wraps in 32 bits", SM_MESSAGE_BOX, message_box(0, 11, "t", "c", 0xFFFFFFF2u, 0x10),
         0, 0, ""},
        {"a zero text length", SM_MESSAGE_BOX, message_box(0, 12, "", "c", 0, 3), 0, 0, ""},
        {"head only", SM_MESSAGE_BOX, Bytes(15, 0), 0, 0, ""},
        {"input box: the default cut to the maximum", SM_INPUT_BOX, input_box(3, 21, "Name?", "C", "abcdef"), 93, 3,
         "abc"},
        {"input box: a maximum that wraps is capped", SM_INPUT_BOX, input_box(0xFFFFFFFFu, 22, "P", "C", "whole"),
         93, 5000, "whole"},
        {"input box: lengths that wrap", SM_INPUT_BOX, input_box(9, 23, "P", "C", "d", 0xFFFFFFFEu), 0, 0, ""},
        {"input box: head only", SM_INPUT_BOX, Bytes(35, 0), 0, 0, ""},
    };
    Start();
    MonitorClient& c = LoggedIn();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(c.Send(k.type, 0, k.body));
        ASSERT_TRUE(c.Send(SM_ECHO, 0, {}));
        // The answer is queued before the echo's: it is among the frames
        // kept while waiting for the echo.
        MonitorFrame f;
        ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
        std::vector<MonitorFrame> answers;
        while (c.Receive(&f))
            if (f.type == SM_MESSAGE_ANSWER || f.type == SM_INPUT_ANSWER) answers.push_back(f);
        ASSERT_EQ(k.answer_type ? 1u : 0u, answers.size());
        if (!k.answer_type) continue;
        const MonitorFrame& answer = answers[0];
        ASSERT_EQ(k.answer_type, answer.type);
        const std::uint32_t id = u32_at(k.body, k.type == SM_MESSAGE_BOX ? 12 : 32);
        if (k.answer_type == 91) {
            ASSERT_EQ(8u, answer.body.size());
            EXPECT_EQ(k.value, u32_at(answer.body, 0));
            EXPECT_EQ(id, u32_at(answer.body, 4));
        } else {
            ASSERT_EQ(17u + k.text.size(), answer.body.size());
            EXPECT_EQ(id, u32_at(answer.body, 4));
            EXPECT_EQ(k.value, u32_at(answer.body, 8));
            EXPECT_EQ(1u, u32_at(answer.body, 12));
            EXPECT_EQ(k.text, std::string(answer.body.begin() + 16, answer.body.end() - 1));
        }
    }
    EXPECT_TRUE(SM_is_attached());
}

namespace {
ToolRun* prompt_tool = nullptr;
void tool_round() { prompt_tool->Step(); }
}  // namespace

// A local prompt (such as an SSH password) answered from the console tool
// under remote control; then one the tool cancels, and a message box.
TEST_F(SessionMonitorTest, ConsoleToolAnswersAMirroredPrompt) {
    Start();
    ToolRun tool;
    ASSERT_TRUE(tool.Start({"login", "encrypt", "u32", "20", "0", "1", "answer-input", "from the tool",
                            "cancel-input", "answer-box", "6", "send", "11", "0", "-", "expect", "11"}));
    for (int i = 0; i < 5000 && !SM_is_remote_control_active() && !tool.Step(); ++i) Poll();
    ASSERT_TRUE(SM_is_remote_control_active()) << tool.output;
    prompt_tool = &tool;
    Session_monitor_hooks().Wait_round = tool_round;
    std::u16string text;
    EXPECT_EQ(1, SM_mirror_input_box(u"Password:", u"SSH", &text, 0, 40, true, 20000)) << tool.output;
    EXPECT_EQ(u"from the tool", text);
    text = u"kept";
    EXPECT_EQ(0, SM_mirror_input_box(u"Passphrase:", u"SSH", &text, 0, 40, false, 20000)) << tool.output;
    EXPECT_EQ(u"kept", text);
    DWORD answer = 0;
    EXPECT_EQ(1, SM_mirror_message_box(u"Accept the host key?", u"SSH", 4, 20000, &answer)) << tool.output;
    EXPECT_EQ(6u, answer);
    Session_monitor_hooks() = {};
    while (!tool.Step()) Poll();
    EXPECT_EQ(0, WEXITSTATUS(tool.status)) << tool.output;
    EXPECT_NE(std::string::npos, tool.output.find("< 92 ")) << tool.output;
}

namespace {

// Boxes shown for the console; the test answers them when it likes.
struct FakeBoxState {
    std::string kind;  // "message" or "input"
    std::u16string text, caption, initial;
    UINT style = 0;
    int min_length = 0, max_length = 0;
    DWORD flags = 0;
    bool answered = false;
    int answer = 0;
    std::u16string answer_text;
};
std::vector<std::shared_ptr<FakeBoxState>> fake_boxes;

class FakeBox final : public ModelessBox {
public:
    explicit FakeBox(std::shared_ptr<FakeBoxState> s) : s_(std::move(s)) {}
    bool Answered(int* answer, std::u16string* text) override {
        if (!s_->answered) return false;
        *answer = s_->answer;
        *text = s_->answer_text;
        return true;
    }

private:
    std::shared_ptr<FakeBoxState> s_;
};

void bind_fake_boxes() {
    fake_boxes.clear();
    Main_window().Show_modeless_message_box = [](const std::u16string& text, const std::u16string& caption,
                                                 UINT style) -> std::unique_ptr<ModelessBox> {
        auto s = std::make_shared<FakeBoxState>();
        s->kind = "message";
        s->text = text;
        s->caption = caption;
        s->style = style;
        fake_boxes.push_back(s);
        return std::make_unique<FakeBox>(s);
    };
    Main_window().Show_modeless_input_box = [](const std::u16string& prompt, const std::u16string& caption,
                                               const std::u16string& initial, int min_length, int max_length,
                                               DWORD flags, int, int) -> std::unique_ptr<ModelessBox> {
        auto s = std::make_shared<FakeBoxState>();
        s->kind = "input";
        s->text = prompt;
        s->caption = caption;
        s->initial = initial;
        s->min_length = min_length;
        s->max_length = max_length;
        s->flags = flags;
        fake_boxes.push_back(s);
        return std::make_unique<FakeBox>(s);
    };
}

// Frames of the given types among those that arrive up to an echo.
std::vector<MonitorFrame> answers_until_echo(MonitorClient& c, const std::function<void()>& step) {
    c.Send(SM_ECHO, 0, {});
    MonitorFrame f;
    std::vector<MonitorFrame> answers;
    EXPECT_TRUE(c.Expect(SM_ECHO, &f, step));
    while (c.Receive(&f))
        if (f.type == SM_MESSAGE_ANSWER || f.type == SM_INPUT_ANSWER) answers.push_back(f);
    return answers;
}

}  // namespace

// The console's boxes come up on the device without holding the channel:
// other messages are served while they are open, and each answer goes back
// when the user gives it.
TEST_F(SessionMonitorTest, ConsoleBoxesAreShownAndAnsweredLater) {
    bind_fake_boxes();
    Start();
    MonitorClient& c = LoggedIn();
    ASSERT_TRUE(c.Send(SM_MESSAGE_BOX, 0, message_box(4, 31, "Delete the file?", "Console")));
    Bytes input = input_box(6, 32, "Name?", "Console", "de\xC3\xA9\xC3\xA9");  // "deéé"
    input[20] = 0x09;  // password flag and a flag no box knows
    ASSERT_TRUE(c.Send(SM_INPUT_BOX, 0, input));
    EXPECT_TRUE(answers_until_echo(c, step()).empty()) << "nothing is answered before the user";
    ASSERT_EQ(2u, fake_boxes.size());
    EXPECT_EQ("message", fake_boxes[0]->kind);
    EXPECT_EQ(u"Delete the file?", fake_boxes[0]->text);
    EXPECT_EQ(u"Console", fake_boxes[0]->caption);
    EXPECT_EQ(4u, fake_boxes[0]->style);
    EXPECT_EQ("input", fake_boxes[1]->kind);
    EXPECT_EQ(u"Name?", fake_boxes[1]->text);
    EXPECT_EQ(u"de\u00e9\u00e9", fake_boxes[1]->initial);
    EXPECT_EQ(6, fake_boxes[1]->max_length);
    EXPECT_EQ(0x09u, fake_boxes[1]->flags);

    // The input box first: its text goes back cut to 6 bytes, never inside
    // a character ("abcdé" is 6 bytes, "abcdéé" 8).
    fake_boxes[1]->answered = true;
    fake_boxes[1]->answer = 1;
    fake_boxes[1]->answer_text = u"abcd\u00e9\u00e9";
    std::vector<MonitorFrame> answers = answers_until_echo(c, step());
    ASSERT_EQ(1u, answers.size());
    ASSERT_EQ(SM_INPUT_ANSWER, answers[0].type);
    EXPECT_EQ(32u, u32_at(answers[0].body, 4));
    EXPECT_EQ(6u, u32_at(answers[0].body, 8));
    EXPECT_EQ(1u, u32_at(answers[0].body, 12));
    EXPECT_EQ("abcd\xC3\xA9", std::string(answers[0].body.begin() + 16, answers[0].body.end() - 1));
    EXPECT_EQ(0, answers[0].body.back());

    fake_boxes[0]->answered = true;
    fake_boxes[0]->answer = 6;  // IDYES
    answers = answers_until_echo(c, step());
    ASSERT_EQ(1u, answers.size());
    ASSERT_EQ(SM_MESSAGE_ANSWER, answers[0].type);
    EXPECT_EQ((Bytes{6, 0, 0, 0, 31, 0, 0, 0}), answers[0].body);
    EXPECT_TRUE(answers_until_echo(c, step()).empty()) << "each answer goes once";
}

// A console cannot bury the terminal under boxes: past four open ones, a
// box is answered as one that cannot be shown. An answer given after its
// console left goes to nobody, not to the next console.
TEST_F(SessionMonitorTest, ConsoleBoxesAreFewAndDieWithTheirConsole) {
    bind_fake_boxes();
    Start();
    MonitorClient& c = LoggedIn();
    for (std::uint32_t id = 1; id <= 5; ++id) ASSERT_TRUE(c.Send(SM_MESSAGE_BOX, 0, message_box(4, id, "t", "c")));
    std::vector<MonitorFrame> answers = answers_until_echo(c, step());
    ASSERT_EQ(4u, fake_boxes.size());
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ((Bytes{7, 0, 0, 0, 5, 0, 0, 0}), answers[0].body) << "the fifth: IDNO at once";

    c.Close();
    for (int i = 0; i < 100 && SM_connection_count() > 0; ++i) Poll();
    MonitorClient& next = LoggedIn();
    for (auto& box : fake_boxes) {
        box->answered = true;
        box->answer = 6;
    }
    EXPECT_TRUE(answers_until_echo(next, step()).empty());
    // The answered boxes made room again.
    ASSERT_TRUE(next.Send(SM_MESSAGE_BOX, 0, message_box(4, 9, "t", "c")));
    EXPECT_TRUE(answers_until_echo(next, step()).empty());
    EXPECT_EQ(5u, fake_boxes.size());
}
