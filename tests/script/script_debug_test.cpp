// The debugger channel through its socket, as a debugger program sees it: a
// client connects in a private folder, sends command frames, and reads the
// reply frames that the run loop's pass wrote. Also the frame reader on its
// own (prefixes, oversized lengths, fixed-seed random frames) and a replaced
// script while an instance of it still runs.

#include "script_engine_support.h"

#include "platform/files.h"
#include "platform/local_channel.h"
#include "script/script_authoring_services.h"
#include "script/script_debug.h"
#include "script/script_debug_frames.h"
#include "script/script_debug_socket.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace script_test;

namespace {

// Takes ownership of the command: it is written out and then freed here, so the caller must not
// use or free the pointer afterwards. The returned bytes include the four-byte length prefix.
std::string Frame(DebugCommand* c) {
    std::string f = Write_debug_command_frame(*c);
    Free_debug_command(c);
    return f;
}

// Builds the command from two local objects, a definition that carries the name and kind and a
// value that carries the number. The result must be released with Free_debug_command, which Frame
// and therefore Command do for their callers.
DebugCommand* Set_number_variable(const char* script, const char* name, std::int32_t value) {
    ScriptVariable definition;
    definition.kind = SCRIPT_KIND_NUMBER_VARIABLE;
    Set_script_name(definition.name, name, std::strlen(name));
    ScriptValue v;
    v.type = SCRIPT_VALUE_CONSTANT_NUMBER;
    v.number = value;
    return New_debug_set_variable(script, &definition, &v, 2, 0);
}

// The client end and the debugger end live in the same thread, so a command sent here is handled
// when Pass runs and its reply is read after that. The order is send, pass, read; a blocking read
// before the pass would wait for an answer that this same thread has yet to write.
class DebugSocket : public ScriptEngineTest {
protected:
    // The base class sets up the engine first. The temporary folder becomes the scripts folder,
    // which is why a test can read SCRIPTS.BIN back from it, while the socket goes into a separate
    // "run" folder below it.
    void SetUp() override {
        ScriptEngineTest::SetUp();
        Set_scripts_config_folder(dir_.path());
        folder_ = dir_.file("run");
        ASSERT_TRUE(Open_script_debugger_in(folder_));
    }
    // A value of -1 means there is no descriptor to close. A test that closes client_ itself must
    // set it to -1 or connect again, or the same number would be closed twice here. The debugger
    // is closed before the base class takes down the engine.
    void TearDown() override {
        if (client_ >= 0) ::close(client_);
        Close_script_debugger();
        ScriptEngineTest::TearDown();
    }

    // "Dbg": three variables, so its first action is on line 5; six
    // increments of N (lines 5-10) and a Return (line 11).
    ScriptRecord* Debugged() {
        ScriptRecord* s = New_listed_script("Dbg");
        Add_variable(s, 1, "S");
        n_ = Add_variable(s, 2, "N");
        Add_variable(s, 3, "B");
        for (int i = 0; i < 6; ++i) Append(s, Act(T_NUMBER_PLUS, {Var(n_), N(1)}, n_));
        Append(s, Act(T_RETURN));
        return s;
    }

    // The connect succeeds as soon as the socket listens, but the debugger takes the client in a
    // pass, so the check comes after Pass. An ASSERT that fails here leaves this helper and not
    // the test that called it.
    void Connect() {
        client_ = LocalChannelConnect(folder_, SCRIPT_DEBUGGER_SOCKET_NAME);
        ASSERT_GE(client_, 0);
        Pass();
        ASSERT_TRUE(Script_debugger_client_connected());
    }
    void Send(const std::string& bytes) { ASSERT_TRUE(LocalChannelSend(client_, bytes.data(), bytes.size(), 1000)); }
    // Everything the last pass wrote, as reply frames.
    std::vector<DebugReplyFrame> Replies() {
        // Reads until nothing more is ready, then cuts whole frames off the front of stream_. A
        // frame that has arrived in part stays in stream_ for the next call.
        char buffer[65536];
        for (;;) {
            const long n = LocalChannelReadSome(client_, buffer, sizeof buffer);
            if (n <= 0) break;
            stream_.append(buffer, static_cast<std::size_t>(n));
        }
        std::vector<DebugReplyFrame> out;
        std::string_view body;
        std::size_t size = 0;
        // The size covers the length prefix and the body, so erasing that many bytes leaves the
        // next frame at the front. The body is a view into stream_ and must be decoded before the
        // erase moves the bytes under it.
        while (Split_debug_frame(stream_, &body, &size) == DebugFrameStatus::Complete) {
            DebugReplyFrame r;
            // A frame that can't be decoded marks the test as failed but is still counted and
            // removed, so the loop moves on instead of meeting the same bytes again.
            EXPECT_TRUE(Read_debug_reply_frame(body, &r));
            out.push_back(r);
            stream_.erase(0, size);
        }
        return out;
    }
    // Sends a command, runs one pass and returns what came back.
    std::vector<DebugReplyFrame> Command(DebugCommand* c) {
        // Frees the command by way of Frame, so each command can be sent once. Anything left
        // unread from an earlier pass would be returned together with the new replies, which is
        // why tests that count replies read them after each pass.
        Send(Frame(c));
        Pass();
        return Replies();
    }
    // Searches by name, so the position of N among the variables doesn't matter. A missing N is a
    // recorded failure and gives -1, since a fatal assertion can't be used in a function that
    // returns a value.
    std::int32_t Variable_n(const DebugReplyFrame& r) {
        for (const auto& v : r.variables)
            if (v.name == "N") return v.number;
        ADD_FAILURE() << "no N";
        return -1;
    }
    // A closed peer makes the socket readable and recv then returns 0. If a reply is still unread,
    // recv takes one byte of it and the answer is false, so this is meant for a connection with
    // nothing pending. The wait is at most one second.
    bool Client_closed() {
        pollfd p{client_, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) return false;
        char c;
        return ::recv(client_, &c, 1, MSG_DONTWAIT) == 0;
    }

    test_support::TempDir dir_;
    std::string folder_;
    int client_ = -1;
    // Bytes received but not yet taken as a whole frame. They belong to one connection, so a test
    // that connects again after a broken one clears them.
    std::string stream_;
    ScriptVariable* n_ = nullptr;
};

TEST_F(DebugSocket, FolderAndSocketAreTheUsersOnly) {
    struct stat st{};
    ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
    // The folder's permission bits must be exactly 0700. For the socket below, the mask 0077
    // checks that group and others have no bits, and the owner's bits are left open.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(JoinPath(folder_, SCRIPT_DEBUGGER_SOCKET_NAME).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // Opening again only says so.
    EXPECT_TRUE(Open_script_debugger_in(folder_));
}

TEST_F(DebugSocket, BreakpointStepsNextActionRunToCursorSetVariableAndStop) {
    Debugged();
    Connect();

    auto r = Command(New_debug_breakpoint("Dbg", 6, 1));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 0);
    EXPECT_EQ(r[0].command_type, DEBUG_BREAKPOINT);

    // Go starts the script under the debugger; it halts before line 6.
    r = Command(New_debug_command(DEBUG_GO, "Dbg"));
    // One pass yields two replies in a fixed order: the result of the command, taken when the
    // script was set going, and then the halt. That is why the first says running and the second
    // says stopped.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].kind, DEBUG_REPLY_RESULT);
    EXPECT_EQ(r[0].code, 0);
    EXPECT_EQ(r[0].state, DEBUG_STATE_RUNNING);
    EXPECT_EQ(r[1].kind, DEBUG_REPLY_STOPPED);
    EXPECT_EQ(r[1].line, 6u);
    EXPECT_EQ(r[1].state, DEBUG_STATE_STOPPED);
    ASSERT_EQ(r[1].variables.size(), 3u);
    EXPECT_EQ(r[1].variables[0].name, "S");
    EXPECT_EQ(r[1].variables[0].value_type, SNAPSHOT_STRING);
    EXPECT_EQ(r[1].variables[1].value_type, SNAPSHOT_NUMBER);
    EXPECT_EQ(r[1].variables[2].value_type, SNAPSHOT_BOOLEAN);
    EXPECT_EQ(Variable_n(r[1]), 1);
    ScriptInstance* in = Script_instance_table[0].instances[0];
    ASSERT_NE(in, nullptr);
    // The log is attached by hand to the halted instance, before the variable is set, so that the
    // line written for that assignment can be looked up in the file below.
    const std::string log_path = dir_.file("dbg.log");
    in->log_file = Open_script_log_file(log_path, true);
    in->log_path = log_path;

    // Each step runs one action and halts at the next; only Step Over
    // reports the running state.
    struct Step {
        std::uint32_t type;
        std::uint32_t state_after_result;
        std::uint32_t stopped_line;
        std::int32_t n;
    };
    const Step steps[] = {{DEBUG_STEP_INTO, DEBUG_STATE_STOPPED, 7, 2},
                          {DEBUG_STEP_OVER, DEBUG_STATE_RUNNING, 8, 3},
                          {DEBUG_STEP_OUT, DEBUG_STATE_STOPPED, 9, 4}};
    for (const Step& step : steps) {
        SCOPED_TRACE(Debug_command_name(step.type));
        r = Command(New_debug_command(step.type, "Dbg"));
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].code, 0);
        EXPECT_EQ(r[0].state, step.state_after_result);
        EXPECT_EQ(r[1].line, step.stopped_line);
        EXPECT_EQ(Variable_n(r[1]), step.n);
    }
    // A step on a running instance is refused.
    r = Command(New_debug_command_with_value(DEBUG_SET_NEXT_ACTION, "Dbg", 6));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 0);
    EXPECT_EQ(r[0].current_line, 6u);
    EXPECT_EQ(in->current_action->source_line, 6u);
    r = Command(New_debug_command_with_value(DEBUG_SET_NEXT_ACTION, "Dbg", 99));
    EXPECT_EQ(r.at(0).code, DEBUG_RESULT_NO_LINE);

    r = Command(Set_number_variable("Dbg", "N", 100));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 0);
    r = Command(Set_number_variable("Dbg", "Missing", 1));
    EXPECT_EQ(r.at(0).code, DEBUG_RESULT_NO_VARIABLE);
    {
        // The instance still holds its log open, so the text may sit in a stdio buffer. Passing a
        // null pointer flushes all open output streams, and without it the file could be read back
        // too short.
        std::fflush(nullptr);
        std::ifstream log(log_path, std::ios::binary);
        std::stringstream text;
        text << log.rdbuf();
        EXPECT_NE(text.str().find("Debugger: value (100) assigned to variable N"), std::string::npos) << text.str();
    }

    // Run to cursor: lines 6-9 run (the set breakpoint at 6 is where it
    // stands, so it does not fire), then the temporary breakpoint at 10.
    r = Command(New_debug_command_with_value(DEBUG_RUN_TO_CURSOR, "Dbg", 10));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].code, 0);
    EXPECT_EQ(r[1].line, 10u);
    EXPECT_EQ(Variable_n(r[1]), 104);
    const ScriptAction* line10 = in->current_action;
    ASSERT_EQ(line10->source_line, 10u);
    EXPECT_EQ(line10->breakpoint, 0u) << "a temporary breakpoint fires once";

    // Go on to the end: an ended reply, and the state goes back to idle.
    r = Command(New_debug_command(DEBUG_GO, "Dbg"));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].code, 0);
    EXPECT_EQ(r[1].kind, DEBUG_REPLY_ENDED);
    EXPECT_EQ(r[1].state, DEBUG_STATE_IDLE);
    EXPECT_EQ(Variable_n(r[1]), 105);
    EXPECT_EQ(Script_instance_table[0].instances[0], nullptr);

    // A second run stops at the set breakpoint again but not at line 10.
    r = Command(New_debug_command(DEBUG_GO, "Dbg"));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].line, 6u);
    // Stop cancels the halted instance; the run loop ends it.
    r = Command(New_debug_command(DEBUG_STOP, "Dbg"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 0);
    EXPECT_EQ(r[0].state, DEBUG_STATE_IDLE);
    // The reply to Stop reports idle at once, but the slot is checked after one more pass, because
    // the cancelled instance is removed there. The next Stop then finds no instance and gets its
    // error code.
    Pass();
    EXPECT_EQ(Script_instance_table[0].instances[0], nullptr);
    r = Command(New_debug_command(DEBUG_STOP, "Dbg"));
    EXPECT_EQ(r.at(0).code, DEBUG_RESULT_NO_INSTANCE) << "no stop while idle";
}

// A script's wait that ends is where a breakpoint or a step catches it:
// after a screen update, a captured key and a press of its own button.
TEST_F(DebugSocket, BreakpointsAndStepsHaltWhereAWaitEnds) {
    // A lambda that is converted to a plain function pointer can't capture locals, so the button's
    // callback and id are kept in statics. The callback is reset to null because statics keep
    // their value when the test runs again in the same process.
    static void (*press)(int, void*) = nullptr;
    static int pressed_id = 0;
    press = nullptr;
    Screen().CreateScreenButton = [](int, BYTE, BYTE, const char*, int, int, int, void (*callback)(int, void*),
                                     void*) {
        press = callback;
        return pressed_id = 43001;
    };
    // Three variables: the first action is on line 5.
    ScriptRecord* s = New_listed_script("Wt");
    ScriptVariable* key = Add_variable(s, 3, "K");
    ScriptVariable* button = Add_variable(s, 3, "P");
    ScriptVariable* n = Add_variable(s, 2, "N");
    Append(s, Act(T_WAIT_SCREEN));                                  // 5
    Append(s, Act(T_NUMBER_PLUS, {Var(n), N(1)}, n));               // 6
    Append(s, Act(161, {N(0x70), S("None"), Var(key)}));            // 7 Keypress_Capture
    Append(s, Act(31, {S("Go"), N(1), N(1), N(0), Var(button)}));   // 8 Button_Create_Emulation
    Append(s, Act(T_WAIT_SCREEN));                                  // 9
    Append(s, Act(T_NUMBER_PLUS, {Var(n), N(1)}, n));               // 10
    Append(s, Act(T_WAIT_SCREEN));                                  // 11
    Append(s, Act(T_NUMBER_PLUS, {Var(n), N(1)}, n));               // 12
    Append(s, Act(T_RETURN));                                       // 13
    Connect();
    // The counterpart of Variable_n for booleans: it looks the variable up by name and records a
    // failure when there is none.
    const auto boolean = [](const DebugReplyFrame& r, const char* name) {
        for (const auto& v : r.variables)
            if (v.name == name) return v.boolean != 0;
        ADD_FAILURE() << "no " << name;
        return false;
    };

    ASSERT_EQ(Command(New_debug_breakpoint("Wt", 6, 1)).at(0).code, 0);
    ASSERT_EQ(Command(New_debug_breakpoint("Wt", 12, 1)).at(0).code, 0);
    auto r = Command(New_debug_command(DEBUG_GO, "Wt"));
    ASSERT_EQ(r.size(), 1u) << "the script waits at once";
    Pass();
    EXPECT_TRUE(Replies().empty()) << "nothing happens while it waits";

    // The screen changes: it halts at the breakpoint after the wait.
    Scripts_on_screen_update(0);
    // The screen event ends the wait, and the script moves on and reports its halt in the pass
    // that follows. The same holds for the key and the button press further down.
    Pass();
    r = Replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, DEBUG_REPLY_STOPPED);
    EXPECT_EQ(r[0].line, 6u);
    EXPECT_EQ(Variable_n(r[0]), 0) << "line 6 has not run";

    // Steps over lines 6-8 halt at each next line.
    for (std::uint32_t line = 7; line <= 9; ++line) {
        SCOPED_TRACE(line);
        r = Command(New_debug_command(DEBUG_STEP_OVER, "Wt"));
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[1].line, line);
    }
    ASSERT_NE(press, nullptr) << "line 8 made the button";
    // A step over the wait of line 9 waits; the captured key ends the wait
    // and the step halts at line 10.
    r = Command(New_debug_command(DEBUG_STEP_OVER, "Wt"));
    ASSERT_EQ(r.size(), 1u);
    Pass();
    EXPECT_TRUE(Replies().empty());
    EXPECT_TRUE(Scripts_on_key(0, 0x70, 0));
    Pass();
    r = Replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].line, 10u);
    EXPECT_TRUE(boolean(r[0], "K"));
    EXPECT_EQ(Variable_n(r[0]), 1);

    // Go runs line 10 and waits at 11; pressing the button ends that wait
    // and the breakpoint at 12 catches it.
    r = Command(New_debug_command(DEBUG_GO, "Wt"));
    ASSERT_EQ(r.size(), 1u);
    Pass();
    EXPECT_TRUE(Replies().empty());
    // Calls the stored callback as the screen would, with the id that was handed out when the
    // button was created.
    press(pressed_id, nullptr);
    Pass();
    r = Replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, DEBUG_REPLY_STOPPED);
    EXPECT_EQ(r[0].line, 12u);
    EXPECT_TRUE(boolean(r[0], "P"));
    EXPECT_EQ(Variable_n(r[0]), 2);

    // Go on to the end.
    r = Command(New_debug_command(DEBUG_GO, "Wt"));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].kind, DEBUG_REPLY_ENDED);
    EXPECT_EQ(Variable_n(r[1]), 3);
}

// An action that yields without waiting goes on at the next pass; a
// breakpoint on the action after it still halts the script.
TEST_F(DebugSocket, ABreakpointAfterAYieldingActionHalts) {
    ScriptRecord* s = New_listed_script("Yd");
    ScriptVariable* n = Add_variable(s, 2, "N");   // the first action is on line 3
    Append(s, Act(T_CANCEL_OTHERS, {S("Nobody")}));  // 3
    Append(s, Act(T_NUMBER_PLUS, {Var(n), N(1)}, n));  // 4
    Append(s, Act(T_RETURN));                          // 5
    Connect();
    ASSERT_EQ(Command(New_debug_breakpoint("Yd", 4, 1)).at(0).code, 0);
    const auto r = Command(New_debug_command(DEBUG_GO, "Yd"));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].kind, DEBUG_REPLY_STOPPED);
    EXPECT_EQ(r[1].line, 4u);
    EXPECT_EQ(Variable_n(r[1]), 0);
}

TEST_F(DebugSocket, RefusedCommandsAnswerTheirCodesAndTexts) {
    Debugged();
    Connect();
    struct Case {
        const char* name;
        DebugCommand* command;
        std::int32_t code;
        const char* text;
    };
    // The commands are created here and each is freed when the loop sends it, so a case can't be
    // sent twice. Type 13 has no name, hence "Unknown" in its text. The last three cases answer
    // with a code and an empty text, and a client has to rely on the code there.
    Case cases[] = {
        {"get variables", New_debug_command(GET_VARIABLES, "Dbg"), DEBUG_RESULT_UNIMPLEMENTED,
         "Error: unimplemented command GET_VARIABLES for script \"Dbg\"."},
        {"type 13", New_debug_command(13, "Dbg"), DEBUG_RESULT_UNKNOWN_COMMAND,
         "Error: unimplemented command Unknown for script \"Dbg\"."},
        {"no such script", New_debug_command(DEBUG_GO, "Nope"), DEBUG_RESULT_NOT_FOUND,
         "Error for Debug-Go: Script not found \"Nope\"."},
        {"breakpoint on no line", New_debug_breakpoint("Dbg", 400, 1), DEBUG_RESULT_NOT_FOUND,
         "Error setting breakpoint: invalid line number 400 for script \"Dbg\"."},
        {"step without instance", New_debug_command(DEBUG_STEP_INTO, "Dbg"), DEBUG_RESULT_NO_INSTANCE, ""},
        {"break while idle", New_debug_command(DEBUG_BREAK, "Dbg"), DEBUG_RESULT_NO_INSTANCE, ""},
        {"macro without script", New_debug_set_global_macro("Dbg", nullptr, 0), DEBUG_RESULT_NO_SCRIPT_COPY, ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = Command(c.command);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].code, c.code);
        EXPECT_EQ(r[0].text, c.text);
    }
    // Changed after the loop, so that the cases above run in the session they started with. The
    // script itself exists, so the refusal comes from the session number.
    Current_session = 1;
    const auto r = Command(New_debug_command(DEBUG_GO, "Dbg"));
    EXPECT_EQ(r.at(0).code, DEBUG_RESULT_BAD_SESSION);
    EXPECT_EQ(r.at(0).text, "Error for Debug-Go: invalid session 1 for script \"Dbg\".");
}

TEST_F(DebugSocket, ReplacingAScriptWhileTheEditorIsOpenIsRefused) {
    Debugged();
    Connect();
    const ScriptRecord* before = Script_store().script_list;
    OwnedScript replacement = Make_script("Dbg");
    Add_action(replacement.get(), T_RETURN);
    // The flag is put back right after the command and before the assertions, since a failing
    // ASSERT would leave the test early with the editor still marked open.
    Script_editor_open = true;
    const auto r = Command(New_debug_set_global_macro("Dbg", replacement.get(), 0));
    Script_editor_open = false;
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, DEBUG_RESULT_EDITOR_OPEN);
    EXPECT_EQ(r[0].text, "Error for Set-Global-Macro: close script editor and try again.");
    // Compares the pointer to the first record and not its contents: a refused replacement must
    // leave the very same record in the list.
    EXPECT_EQ(Script_store().script_list, before);
}

TEST_F(DebugSocket, AFrameSplitAcrossPassesIsTakenWhole) {
    Debugged();
    Connect();
    const std::string frame = Frame(New_debug_breakpoint("Dbg", 6, 1));
    // Cuts the frame at each inner position, including the cuts at 1 to 3 that fall inside the
    // length prefix. The first part must bring no reply, and the rest must complete the same
    // command. The same breakpoint is set again each round and is accepted each time.
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        SCOPED_TRACE(cut);
        Send(frame.substr(0, cut));
        Pass();
        EXPECT_TRUE(Replies().empty());
        Send(frame.substr(cut));
        Pass();
        const auto r = Replies();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].code, 0);
    }
}

TEST_F(DebugSocket, AnOversizedLengthDropsTheClient) {
    Connect();
    const std::uint32_t length = DEBUG_FRAME_MAX + 1;
    std::string header(4, '\0');
    // Writes the length with its low byte first, as the frame prefix expects. No body follows, so
    // the client has to be dropped on the length alone and not after waiting for bytes that never
    // come.
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    Send(header);
    Pass();
    EXPECT_FALSE(Script_debugger_client_connected());
    EXPECT_TRUE(Client_closed());
    // The next debugger is served.
    ::close(client_);
    // Bytes left from the dropped connection would be taken for the start of the new one's first
    // frame. Connect then puts the new descriptor in client_, and TearDown closes that one.
    stream_.clear();
    Connect();
}

TEST_F(DebugSocket, AClientThatLeavesWithRepliesQueuedLeavesNothingBehind) {
    Debugged();
    Connect();
    const std::string commands = Frame(New_debug_breakpoint("Dbg", 6, 1)) +
                                 Frame(New_debug_command(DEBUG_GO, "Dbg")) +
                                 Frame(New_debug_command(GET_VARIABLES, "Dbg"));
    // Replies written but never read; then the client goes.
    Send(commands);
    Pass();
    ASSERT_NE(Script_instance_table[0].instances[0], nullptr);
    EXPECT_EQ(Debug_state.load(), DEBUG_STATE_STOPPED);
    ::close(client_);
    // Keeps TearDown from closing this descriptor number a second time.
    client_ = -1;
    Pass();
    EXPECT_FALSE(Script_debugger_client_connected());
    EXPECT_EQ(Debug_window, nullptr);
    // The queue has to be empty, or a later debugger would receive replies meant for the one that
    // left.
    EXPECT_EQ(Take_debug_reply(), nullptr);
    // The script it left halted was stopped on its behalf, and its
    // breakpoint went with it: a new run goes to the end untouched.
    Pass();
    EXPECT_EQ(Script_instance_table[0].instances[0], nullptr);
    for (const ScriptAction* a = Script_store().script_list->actions; a; a = a->next) EXPECT_EQ(a->breakpoint, 0u);

    // Commands sent just before leaving are dropped with the client.
    Connect();
    // The commands and the close are both waiting when the next pass looks at the socket. No
    // script may start from them and none may stay in the command queue, even though the bytes
    // themselves arrived whole.
    Send(commands);
    ::close(client_);
    client_ = -1;
    Pass();
    Pass();
    EXPECT_FALSE(Script_debugger_client_connected());
    EXPECT_EQ(Script_instance_table[0].instances[0], nullptr);
    EXPECT_EQ(Take_debug_command(), nullptr);
}

TEST_F(DebugSocket, ReplacingARunningScriptLetsItFinishAndSavesTheNewOne) {
    // Started by a trigger, not by the debugger: it waits in a Delay.
    ScriptRecord* slow = New_listed_script("Dbg");
    n_ = Add_variable(slow, 2, "N");
    Append(slow, Act(T_DELAY, {N(1000)}));
    Append(slow, Act(T_NUMBER_PLUS, {Var(n_), N(1)}, n_));
    Append(slow, Act(T_RETURN));
    const int slot = Start_script_in_slot(slow, 0, false);
    ASSERT_GE(slot, 0);
    // Kept to show later that the slot holds the same instance and that its script pointer still
    // leads to the old record after the list has a new one.
    ScriptInstance* in = Script_instance_table[0].instances[slot];
    Connect();
    ASSERT_EQ(in->script, slow);

    OwnedScript replacement = Make_script("Dbg");
    Add_action(replacement.get(), T_RETURN);
    // The stored file goes to an attached session-monitor console.
    static int files_sent;
    files_sent = 0;
    const auto saved_send = Host_link().SM_send_scripts_file;
    Host_link().SM_send_scripts_file = [] { ++files_sent; };
    auto r = Command(New_debug_set_global_macro("Dbg", replacement.get(), 0));
    // The hook is restored before the assertions, so a failure below can't leave the counting
    // version in place for other tests.
    Host_link().SM_send_scripts_file = saved_send;
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 0);
    EXPECT_EQ(files_sent, 1);
    ASSERT_NE(Script_store().script_list, nullptr);
    EXPECT_NE(Script_store().script_list, slow);
    EXPECT_EQ(Script_instance_table[0].instances[slot], in);
    EXPECT_EQ(in->script, slow) << "the instance keeps the record it runs";

    // It finishes on its old actions (the sanitizer sees any use of a freed
    // record), and the old record goes with it.
    for (int t = 0; t < 1100 && Script_instance_table[0].instances[slot]; t += 50) Pass();
    EXPECT_EQ(Script_instance_table[0].instances[slot], nullptr);
    r = Replies();
    // The ended reply reaches the connected debugger although a trigger started this instance. The
    // replacement has no variable N, so the value 1 below can come only from the old record.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, DEBUG_REPLY_ENDED);
    EXPECT_EQ(Variable_n(r[0]), 1) << "the old actions ran to the end";

    const auto bytes = ReadFileToString(JoinPath(dir_.path(), "SCRIPTS.BIN"), SCRIPTS_FILE_MAX_SIZE);
    ASSERT_TRUE(bytes.has_value());
    ScriptRecord* loaded = nullptr;
    ScriptGroupEntry* groups = nullptr;
    ScriptsImageProblem problem;
    ScriptReadState state;
    // Reads the saved file into lists that belong to this test and are freed at its end. The
    // stored script must be the replacement: one Return action and nothing after it, where the old
    // one began with the delay.
    ASSERT_EQ(Read_scripts_image(*bytes, &loaded, &groups, &problem, &state), ScriptsImageStatus::Loaded);
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->name, "Dbg");
    ASSERT_NE(loaded->actions, nullptr);
    EXPECT_EQ(loaded->actions->type, T_RETURN);
    EXPECT_EQ(loaded->actions->next, nullptr);
    while (loaded) {
        // The link is read before the record is freed, because it is part of that record.
        ScriptRecord* next = loaded->next;
        Free_script(loaded, 1);
        loaded = next;
    }
    Free_group_list(groups);
}

TEST_F(DebugSocket, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: switching to another user needs root";
    Debugged();
    // Let the other user reach the socket file, so that the credential check
    // is what refuses it, not the folder's mode.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 0711), 0);
    const std::string path = JoinPath(folder_, SCRIPT_DEBUGGER_SOCKET_NAME);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // Built before the fork, so the child needs no script code and gets by with system calls and
    // its own copy of the bytes.
    const std::string frame = Frame(New_debug_command(DEBUG_GO, "Dbg"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because a process that has given up root may no longer
        // change it. The child leaves through _exit, so it doesn't run the test program's exit
        // handlers, and each failing step has its own status from 3 to 7.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        // Connecting can succeed even for a peer that will be refused, since the system completes
        // it before the debugger accepts. The refusal therefore shows as a closed connection, and
        // status 0 stands for that outcome.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(4);
        // The server may close before the frame is out: that is a refusal too.
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
            ::_exit(errno == EPIPE || errno == ECONNRESET ? 0 : 5);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) ::_exit(6);
        char c;
        ::_exit(::recv(fd, &c, 1, 0) <= 0 ? 0 : 7);  // closed (or reset) without a reply
    }
    int status = 0;
    // The debugger runs in this process, so it must keep making passes while the child waits for
    // its answer. A blocking waitpid would stall both until the child's poll gives up after 20
    // seconds. With WNOHANG the result is 0 as long as the child runs.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        Pass();
        EXPECT_FALSE(Script_debugger_client_connected());
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Script_instance_table[0].instances[0], nullptr);
}

// ---- The frame reader on its own

TEST(DebugFrames, RoundTripOfEveryPayloadKind) {
    ScriptVariable definition;
    definition.kind = SCRIPT_KIND_STRING_VARIABLE;
    Set_script_name(definition.name, "Text", 4);
    ScriptValue text;
    text.type = SCRIPT_VALUE_CONSTANT_STRING;
    // Four characters in five bytes, so a length counted in characters instead of bytes would cut
    // the text.
    text.text = "caf\xC3\xA9";
    OwnedScript script = Make_script("Macro");
    Add_action(script.get(), T_RETURN);
    DebugCommand* commands[] = {
        New_debug_command(DEBUG_GO, "A"),
        New_debug_breakpoint("A", 12, 2),
        New_debug_command_with_value(DEBUG_RUN_TO_CURSOR, "A", 40),
        New_debug_set_variable("A", &definition, &text, 1, 7),
        Set_number_variable("A", "N", -5),
        New_debug_set_global_macro("Macro", script.get(), 1234),
        New_debug_set_global_macro("Macro", nullptr, 0),
    };
    for (DebugCommand* c : commands) {
        SCOPED_TRACE(Debug_command_name(c->type));
        // Commands are compared through their bytes: the frame is read back, written again and
        // must match the first writing. This covers the fields of each payload kind without a
        // comparison of the structures.
        const std::string frame = Write_debug_command_frame(*c);
        ASSERT_FALSE(frame.empty());
        std::string_view body;
        std::size_t size = 0;
        ASSERT_EQ(Split_debug_frame(frame, &body, &size), DebugFrameStatus::Complete);
        EXPECT_EQ(size, frame.size());
        DebugCommand* back = Read_debug_command_frame(body, nullptr);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(Write_debug_command_frame(*back), frame);
        // Every proper prefix is incomplete as a stream and refused as a body.
        for (std::size_t cut = 0; cut < frame.size(); ++cut)
            EXPECT_EQ(Split_debug_frame(std::string_view(frame).substr(0, cut), &body, &size),
                      DebugFrameStatus::Incomplete);
        // The body without its four-byte prefix. Here the reader can't tell that bytes are still
        // to come, so a shortened body must be refused, whereas the shortened stream above is
        // merely incomplete.
        const std::string whole(frame.substr(4));
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            DebugCommand* partial = Read_debug_command_frame(std::string_view(whole).substr(0, cut), nullptr);
            EXPECT_EQ(partial, nullptr) << "prefix of " << cut;
            // Releases the command if a prefix was wrongly accepted. When the test passes, this is
            // called with null.
            Free_debug_command(partial);
        }
        Free_debug_command(back);
        Free_debug_command(c);
    }
}

TEST(DebugFrames, GoldenBytesAndLengthsOutOfRange) {
    // Breakpoint for "A": type 2, name, one entry (state 1, line 6).
    const std::string golden("\x02\x01" "A" "\x01\x00" "\x01\x00\x00\x00" "\x06\x00\x00\x00", 13);
    DebugCommand* c = Read_debug_command_frame(golden, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->breakpoints, nullptr);
    EXPECT_EQ(c->breakpoints->state, 1u);
    EXPECT_EQ(c->breakpoints->line, 6u);
    Free_debug_command(c);

    struct Case {
        const char* name;
        std::string body;
    };
    std::string long_name(1, '\x00');
    long_name += static_cast<char>(100);
    long_name += std::string(100, 'x');
    std::string too_many("\x02\x01" "A", 3);
    // The count is stored low byte first: 0x0401 is 1,025. Eight bytes for each entry follow, so
    // the body is complete and the count itself has to be the reason for the refusal.
    too_many += std::string("\x01\x04", 2);  // 1,025 entries
    too_many += std::string(1025 * 8, '\0');
    std::string long_text("\x0B\x01" "A\x01N", 5);
    long_text += std::string("\x01\x00\x00\x00\x11\x00\x00\x00\x00\x00\x00\x00", 12);
    // The length is 0x10CC, low byte first, and the whole text follows. The refusal therefore
    // can't come from missing bytes.
    long_text += std::string("\xCC\x10", 2);  // 4,300 bytes
    long_text += std::string(4300, 'x');
    // Each body breaks one rule. The one with breakpoint state 3 differs from the golden bytes in
    // that single byte, and the macro case announces 16 bytes but has one left.
    const Case cases[] = {
        {"name of 100 bytes", long_name},
        {"1,025 breakpoints", too_many},
        {"string of 4,300 bytes", long_text},
        {"breakpoint state 3", std::string("\x02\x01" "A" "\x01\x00" "\x03\x00\x00\x00" "\x06\x00\x00\x00", 13)},
        {"bytes after the command", std::string("\x00\x01" "A" "!", 4)},
        {"macro length past the frame", std::string("\x0C\x01" "A" "\x00\x00" "\x10\x00\x00\x00" "\x08", 10)},
        // A 0 inside a name made the name written back shorter than read.
        {"script name holding a 0", std::string("\x00\x02" "A\x00", 4)},
        {"variable name holding a 0", std::string("\x0B\x01" "A\x02N", 5) + std::string(1, '\0') +
                                          std::string("\x01\x00\x00\x00\x11\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Starts as null for each case, so the check below shows that the reader itself gave a
        // reason. Callers that don't want one pass null instead.
        const char* reason = nullptr;
        EXPECT_EQ(Read_debug_command_frame(k.body, &reason), nullptr);
        EXPECT_NE(reason, nullptr);
    }
    std::string_view body;
    std::size_t size = 0;
    // Both lengths are refused from the four prefix bytes alone, where an acceptable length would
    // be reported as incomplete. The first is 0 and the second is 0x00100001, or 1,048,577.
    EXPECT_EQ(Split_debug_frame(std::string("\0\0\0\0", 4), &body, &size), DebugFrameStatus::Refused);
    EXPECT_EQ(Split_debug_frame(std::string("\x01\x00\x10\x00", 4), &body, &size), DebugFrameStatus::Refused);
}

TEST(DebugFrames, FixedSeedRandomFramesNeverCrashAndReadBackTheSame) {
    // The standard fixes this generator's sequence for a given seed, so a failing round comes up
    // again at the same index on the next run.
    std::mt19937 random(52);
    OwnedScript script = Make_script("Macro");
    Add_action(script.get(), T_RETURN);
    const std::string seeds[] = {
        Frame(New_debug_breakpoint("A", 12, 2)).substr(4),
        Frame(Set_number_variable("A", "N", -5)).substr(4),
        Frame(New_debug_set_global_macro("Macro", script.get(), 9)).substr(4),
    };
    int read = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string body;
        // Odd rounds use 0 to 63 random bytes, with the first limited to 0 to 13 so that many
        // bodies get past the command type. Even rounds overwrite up to three bytes of a valid
        // body and keep its length, which reaches deeper into the payload readers.
        if (i % 2) {
            body.resize(random() % 64);
            for (char& b : body) b = static_cast<char>(random());
            if (!body.empty()) body[0] = static_cast<char>(random() % 14);
        } else {
            body = seeds[random() % 3];
            for (int k = 0; k < 3; ++k) body[random() % body.size()] = static_cast<char>(random());
        }
        DebugCommand* c = Read_debug_command_frame(body, nullptr);
        if (!c) continue;
        ++read;
        // The second writing is compared with the first and not with the random body. An accepted
        // command for which the writer returns an empty frame is skipped.
        const std::string again = Write_debug_command_frame(*c);
        std::string_view back_body;
        std::size_t size = 0;
        if (!again.empty()) {
            ASSERT_EQ(Split_debug_frame(again, &back_body, &size), DebugFrameStatus::Complete);
            DebugCommand* back = Read_debug_command_frame(back_body, nullptr);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(Write_debug_command_frame(*back), again);
            Free_debug_command(back);
        }
        Free_debug_command(c);
    }
    // Without this the test would also pass if the reader refused all the bodies and nothing was
    // ever read back.
    EXPECT_GT(read, 0);
}

}  // namespace

namespace {

// Decides by the first letter and not by from_menu, so the flag in the frame can be traced to this
// callback.
bool on_menu_if_named_a(const ScriptRecord* r) { return r->name[0] == 'A'; }

}  // namespace

TEST(DebugFrames, ScriptListAndFrontRepliesRoundTripAndRefuseTheirPrefixes) {
    OwnedScript a = Make_script("A menu script");
    Add_action(a.get(), T_RETURN);
    a->from_menu = 1;
    OwnedScript b = Make_script("B other");
    Add_action(b.get(), T_RETURN);
    // Links the two records into a list just for the writer. The link is removed right after, so
    // each owner frees its own record and the comparison below sees the first one alone.
    a->next = b.get();
    const std::string frame = Write_debug_script_list_frame(a.get(), on_menu_if_named_a, 2, 17);
    a->next = nullptr;
    ASSERT_FALSE(frame.empty());
    std::string_view body;
    std::size_t size = 0;
    ASSERT_EQ(Split_debug_frame(frame, &body, &size), DebugFrameStatus::Complete);
    DebugReplyFrame r;
    ASSERT_TRUE(Read_debug_reply_frame(body, &r));
    EXPECT_EQ(r.kind, DEBUG_REPLY_SCRIPT_LIST);
    EXPECT_EQ(r.state, 2u);
    EXPECT_EQ(r.current_line, 17u);
    ASSERT_EQ(r.scripts.size(), 2u);
    EXPECT_STREQ(r.scripts[0].script->name, "A menu script");
    EXPECT_TRUE(r.scripts[0].on_menu);
    EXPECT_TRUE(Compare_scripts(r.scripts[0].script.get(), a.get()));
    EXPECT_STREQ(r.scripts[1].script->name, "B other");
    EXPECT_FALSE(r.scripts[1].on_menu);
    // Tries each shorter body, so a list that breaks off inside a script or between two scripts
    // must be refused as a whole instead of returning the part that was read.
    const std::string whole(body);
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        DebugReplyFrame partial;
        EXPECT_FALSE(Read_debug_reply_frame(std::string_view(whole).substr(0, cut), &partial)) << cut;
    }
    // An empty list, and a count over the limit.
    const std::string empty = Write_debug_script_list_frame(nullptr, nullptr, 0, 0);
    ASSERT_EQ(Split_debug_frame(empty, &body, &size), DebugFrameStatus::Complete);
    // Reads into the same reply object that held two scripts, so the reader has to replace the old
    // list and not add to it.
    ASSERT_TRUE(Read_debug_reply_frame(body, &r));
    EXPECT_TRUE(r.scripts.empty());
    // The kind byte and two four-byte fields make nine bytes, and the count follows with its low
    // byte first: 0x1001 is 4,097.
    std::string too_many("\x05\0\0\0\0\0\0\0\0", 9);
    too_many += std::string("\x01\x10", 2);  // 4,097
    EXPECT_FALSE(Read_debug_reply_frame(too_many, &r));

    // Bring to front: the kind and the state, nothing else.
    const std::string front = Write_debug_front_frame(1, 0);
    // The prefix is 9, for one kind byte and two four-byte fields, which makes 13 bytes in all.
    // One more byte after the body must be refused, as the last check shows.
    EXPECT_EQ(front, std::string("\x09\0\0\0\x04\x01\0\0\0\0\0\0\0", 13));
    ASSERT_EQ(Split_debug_frame(front, &body, &size), DebugFrameStatus::Complete);
    ASSERT_TRUE(Read_debug_reply_frame(body, &r));
    EXPECT_EQ(r.kind, DEBUG_REPLY_BRING_TO_FRONT);
    EXPECT_FALSE(Read_debug_reply_frame(std::string(body) + "x", &r));
}

TEST_F(DebugSocket, TheBridgeAnswersTheScriptListAndASecondOpenBringsTheWindowForward) {
    ScriptRecord* menu = New_listed_script("Menu");
    Append(menu, Act(T_RETURN));
    menu->from_menu = 1;
    ScriptRecord* other = New_listed_script("Other");
    Append(other, Act(T_RETURN));
    Connect();
    // Takes away anything the connection itself may have brought, so the counts below refer to the
    // replies asked for here.
    Replies();
    const std::vector<DebugReplyFrame> list = Command(New_debug_command(DEBUG_GET_SCRIPT_LIST, ""));
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].kind, DEBUG_REPLY_SCRIPT_LIST);
    ASSERT_EQ(list[0].scripts.size(), 2u);
    // Collected in a map so that the order in which the scripts are listed doesn't matter.
    std::map<std::string, bool> seen;
    for (const auto& s : list[0].scripts) seen[s.script->name] = s.on_menu;
    EXPECT_EQ(seen, (std::map<std::string, bool>{{"Menu", true}, {"Other", false}}));

    // The debugger is already open, so this call succeeds and tells the connected client to come
    // forward. The reply is written by the call itself: it is read below without a pass in
    // between.
    EXPECT_TRUE(Open_script_debugger_in(folder_));
    const std::vector<DebugReplyFrame> front = Replies();
    ASSERT_EQ(front.size(), 1u);
    EXPECT_EQ(front[0].kind, DEBUG_REPLY_BRING_TO_FRONT);
}
