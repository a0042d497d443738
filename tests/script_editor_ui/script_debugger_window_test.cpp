// The script debugger's window against a fake program on a real socket: the
// test listens where kelvara would, reads the window's command frames and
// answers with reply frames, while the window runs on its own modal loop.
// What leaves the window (frames) and what it shows (command states, title,
// variables, the margin's pixels) are checked.
#include "script_editor/debugger/script_debugger.h"

#include "dialog_steps.h"
#include "foundation_ui_test_support.h"
#include "platform/files.h"
#include "platform/local_channel.h"
#include "platform/text.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/toolbar.h"
#include "script/script_debug.h"
#include "script/script_debug_socket.h"
#include "script/script_engine.h"
#include "script/script_store.h"
#include "script_editor/script_validation.h"
#include "script_editor/ui/script_editor_ui.h"
#include "support/temp_dir.h"

#include <QImage>

#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>

namespace {

namespace ids = script_text_ids;

std::u16string W(const std::string& s) { return Utf8ToUtf16(s); }
using dialog_steps::picture_path;
using dialog_steps::U;
using uitest::Steps;

// Decoded commands belong to the test. The deleter frees them on each way out of a step, a failed
// ASSERT included.
struct CommandDeleter {
    void operator()(DebugCommand* c) const { Free_debug_command(c); }
};
using Command = std::unique_ptr<DebugCommand, CommandDeleter>;

// The program's end of the socket.
class FakeProgram {
public:
    // The socket has to listen before a client connects, so a test creates the program before the
    // debugger. Being declared first, it is also destroyed last.
    explicit FakeProgram(const std::string& folder) : folder_(folder) {
        listen_ = LocalChannelListen(folder, SCRIPT_DEBUGGER_SOCKET_NAME);
    }
    // A negative handle means not opened, or already closed by hang_up(), and is skipped.
    ~FakeProgram() {
        if (peer_ >= 0) LocalChannelCloseConnection(peer_);
        if (listen_ >= 0) LocalChannelClose(listen_, folder_, SCRIPT_DEBUGGER_SOCKET_NAME);
    }
    // Connects a client as the debugger does; the window owns it.
    int connect() {
        // The client can connect before the accept, because a listening socket queues it. That
        // lets one thread play both ends.
        const int fd = Connect_script_debugger(folder_);
        peer_ = LocalChannelAccept(listen_, 5000);
        return fd;
    }
    // The next command the window sent (waits for it while the window's
    // loop is not running: the window sends synchronously).
    Command next() {
        // A frame is a length of four bytes, lowest byte first, and then the body: 05 01 00 00
        // means 5 + 256 = 261 bytes. Each byte is made unsigned first, since a char of 0x80 or
        // more could otherwise extend its sign over the higher bits. Null comes back when no
        // complete frame arrives in time or the length is above DEBUG_FRAME_MAX.
        char length[4];
        if (!LocalChannelRead(peer_, length, 4, 5000)) return nullptr;
        const std::uint32_t n = static_cast<std::uint8_t>(length[0]) | static_cast<std::uint8_t>(length[1]) << 8 |
                                static_cast<std::uint8_t>(length[2]) << 16 |
                                static_cast<std::uint32_t>(static_cast<std::uint8_t>(length[3])) << 24;
        std::string body(n, '\0');
        if (n > DEBUG_FRAME_MAX || !LocalChannelRead(peer_, body.data(), n, 5000)) return nullptr;
        return Command(Read_debug_command_frame(body, nullptr));
    }
    // True when no command is waiting.
    bool quiet() {
        // Looks without waiting and without taking the byte, so a following next() still gets a
        // whole frame. The answer is meaningful right after a command because the window sends
        // before its handler returns. A closed connection gives 0 and so does not count as quiet.
        char c;
        return ::recv(peer_, &c, 1, MSG_PEEK | MSG_DONTWAIT) < 0;
    }
    void send(const std::string& frame) { ASSERT_TRUE(LocalChannelSend(peer_, frame.data(), frame.size(), 5000)); }
    // Answers a command of the given type for the script Dbg and reports the state the program is
    // in now. The command is needed just while the frame is written and is freed here.
    void result(std::uint32_t type, std::uint32_t state, std::uint32_t line, std::int32_t code = 0) {
        DebugReply r;
        r.kind = DEBUG_REPLY_RESULT;
        r.code = code;
        r.command = New_debug_command(type, "Dbg");
        send(Write_debug_reply_frame(r, nullptr, state, line));
        Free_debug_command(r.command);
    }
    // Reports a stop with the variables N, S and B chained in that order, which is also the order
    // in which the view lists them. The snapshots are on the stack, so the frame has to be written
    // before the function returns.
    void stopped(std::uint32_t line, std::int32_t n) {
        VariableSnapshot b, s, number;
        Set_script_name(number.variable.name, "N", 1);
        number.kind = 2;
        number.value_type = SNAPSHOT_NUMBER;
        number.number = n;
        Set_script_name(s.variable.name, "S", 1);
        s.kind = 1;
        s.value_type = SNAPSHOT_STRING;
        s.text = "abc";
        Set_script_name(b.variable.name, "B", 1);
        b.kind = 3;
        b.value_type = SNAPSHOT_BOOLEAN;
        b.boolean = 1;
        number.next = &s;
        s.next = &b;
        DebugReply r;
        r.kind = DEBUG_REPLY_STOPPED;
        Set_script_name(r.script_name, "Dbg", 3);
        r.line = line;
        send(Write_debug_reply_frame(r, &number, DEBUG_STATE_STOPPED, line));
    }
    // An end without variables. A test that wants last values shown builds its own frame with a
    // snapshot.
    void ended() {
        DebugReply r;
        r.kind = DEBUG_REPLY_ENDED;
        Set_script_name(r.script_name, "Dbg", 3);
        send(Write_debug_reply_frame(r, nullptr, DEBUG_STATE_IDLE, 0));
    }
    // The predicate tells the frame writer which scripts are on the menu. Of the fixture's two
    // scripts just Dbg has From_Menu, so the window has a single one to choose.
    void script_list(const ScriptRecord* list) {
        send(Write_debug_script_list_frame(list, [](const ScriptRecord* r) { return r->from_menu != 0; },
                                           DEBUG_STATE_IDLE, 0));
    }
    // The handle is set to -1 so that the destructor does not close it a second time.
    void hang_up() {
        LocalChannelCloseConnection(peer_);
        peer_ = -1;
    }

private:
    std::string folder_;
    int listen_ = -1;
    int peer_ = -1;
};

const char* DEBUGGED =
    "Script( Dbg )\r\nNumber( N )\r\nString( S )\r\nBoolean( B )\r\nActivate( From_Menu )\r\n\r\n"
    "    N = Number_Plus( N, 1 )\r\n    N = Number_Plus( N, 1 )\r\n    N = Number_Plus( N, 1 )\r\n    Return\r\n";

// Asks the toolbar button and not a child window, unlike the function of the same name in
// dialog_steps. That is why this file takes over single names from there: with the whole
// namespace, calls to enabled and command would be ambiguous.
bool enabled(HWND editor, int id) {
    return SendMessage(GetDlgItem(editor, ids::TOOLBAR), TB_ISBUTTONENABLED, static_cast<WPARAM>(id), 0) != 0;
}
std::string title_of(HWND editor) { return U(GetWindowText(editor)); }
void command(HWND editor, int id) { SendMessage(editor, WM_COMMAND, static_cast<WPARAM>(id), 0); }
// Lines are counted from 1 here and from 0 by the edit control. Start and end of the selection are
// equal, so nothing is selected, and an EM_REPLACESEL that follows inserts at the start of the
// line.
void caret_to(HWND edit, std::uint32_t line) {
    const LRESULT at = SendMessage(edit, EM_LINEINDEX, line - 1, 0);
    SendMessage(edit, EM_SETSEL, static_cast<WPARAM>(at), at);
}
// 1-based lines of the pane holding `needle`.
std::vector<std::uint32_t> lines_with(HWND editor, const std::string& needle) {
    std::vector<std::uint32_t> out;
    const std::vector<std::u16string> lines = Split_text_lines(GetWindowText(GetDlgItem(editor, ids::TEXT)));
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (U(lines[i]).find(needle) != std::string::npos) out.push_back(static_cast<std::uint32_t>(i + 1));
    return out;
}
// Joins the three columns of each row with bars, as in "N|Number|5". A variable without a value
// ends in a bar: "N|Number|". The buffer is new for each cell, so no text is carried over from the
// one before.
std::vector<std::string> variable_rows(HWND editor) {
    const HWND list = GetDlgItem(editor, ids::VARIABLES);
    std::vector<std::string> rows;
    const LRESULT count = SendMessage(list, LVM_GETITEMCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::string row;
        for (int c = 0; c < 3; ++c) {
            char16_t buffer[200] = {};
            LVITEM item;
            item.iSubItem = c;
            item.pszText = buffer;
            item.cchTextMax = 200;
            SendMessage(list, LVM_GETITEMTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            row += (c ? "|" : "") + U(buffer);
        }
        rows.push_back(row);
    }
    return rows;
}
// Sends the notification that the list sends its parent on a click; rows count from 0. The call
// returns after a dialog opened by the click has closed, so the command it caused can be read
// right away.
void click_row(HWND editor, int row) {
    NMITEMACTIVATE n;
    n.hdr.hwndFrom = GetDlgItem(editor, ids::VARIABLES);
    n.hdr.idFrom = ids::VARIABLES;
    n.hdr.code = NM_CLICK;
    n.iItem = row;
    SendMessage(editor, WM_NOTIFY, ids::VARIABLES, reinterpret_cast<LPARAM>(&n));
}
// The colour at the middle of the marker drawn for a line, and near its top
// (inside a breakpoint's disc, above the current action's arrow), from a
// picture of the margin.
struct MarkerPixels {
    QRgb middle;
    QRgb edge;
};
// The line's height comes from the text pane and is used in the picture of the margin, so the two
// have to start at the same height. The high word is taken as signed, since a line scrolled off
// the top has a negative position. A line at 60 gives y = 62 and is probed at 69 and 64.
MarkerPixels marker_at(HWND editor, HWND margin, std::uint32_t line) {
    const HWND text = GetDlgItem(editor, ids::TEXT);
    const LRESULT at = SendMessage(text, EM_POSFROMCHAR, static_cast<WPARAM>(SendMessage(text, EM_LINEINDEX, line - 1, 0)), 0);
    const int y = static_cast<short>(HighWord(static_cast<DWORD>(at))) + 2;
    const std::string path = picture_path("script_debugger_margin_probe.png");
    EXPECT_TRUE(SaveWindowSnapshot(margin, path));
    const QImage image(QString::fromStdString(path));
    return MarkerPixels{image.pixel(8, y + 7), image.pixel(8, y + 2)};
}
// The green part separates the two colours: below 90 can be red, above 170 can be yellow. Anything
// between them is neither and counts as plain.
bool reddish(QRgb c) { return qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90; }
bool yellowish(QRgb c) { return qRed(c) > 200 && qGreen(c) > 170 && qBlue(c) < 90; }
bool plain(QRgb c) { return !reddish(c) && !yellowish(c); }

// Points XDG_RUNTIME_DIR at a folder of its own, so the socket and the editor's text files of a
// test stay apart from those of the user and of other tests.
class ScriptDebuggerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_resource_module();
        // The old value is copied, and its absence is noted separately, because an unset variable
        // has to be unset again afterwards and not left empty.
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        had_runtime_ = old != nullptr;
        if (old) old_runtime_ = old;
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        Reset_script_validation();
        Reset_script_store();
        Script_editor_hooks().Host_profile_exists = [](const std::string&) { return true; };
        Bind_script_editor_ui();
        std::vector<CompileDiagnostic> d;
        // The scripts are compiled from text, so the list sent to the window holds real records.
        // The failure message reads the first diagnostic just when there is one.
        debugged_ = Compile_script_text_bytes(DEBUGGED, u"Dbg.qvk", d);
        ASSERT_NE(debugged_, nullptr) << (d.empty() ? "" : U(d[0].text));
        other_ = Compile_script_text_bytes("Script( Other )\r\n    Return\r\n", u"Other.qvk", d);
        ASSERT_NE(other_, nullptr);
        // Linked so that one frame can carry both scripts. The link is cut again in TearDown,
        // where each record is freed by its own call.
        debugged_->next = other_;
        // The folder has to exist before a test creates its FakeProgram, which listens in it.
        ASSERT_TRUE(LocalChannelPrivateFolder(channel_folder()));
    }
    void TearDown() override {
        Dialog_hooks().Shown = nullptr;
        SetBoxInterceptor(nullptr);
        // Cut before the frees, so that neither call meets the other's record through the link.
        if (debugged_) debugged_->next = nullptr;
        Free_script(debugged_, 1);
        Free_script(other_, 1);
        Reset_script_store();
        Reset_script_validation();
        if (had_runtime_) setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        uitest::drain();
    }
    std::string channel_folder() const { return runtime_.file("channel"); }
    // The start every test shares: the list asked for and answered, the
    // one menu script chosen and built.
    void start(FakeProgram& program, HWND editor) {
        // The window asks for the list by itself when it opens. Reading that frame here leaves the
        // socket empty, so the next frame a test sees is the answer to its own command.
        Command ask = program.next();
        ASSERT_TRUE(ask);
        EXPECT_EQ(ask->type, DEBUG_GET_SCRIPT_LIST);
        program.script_list(debugged_);
        // The title changes when the script has been taken over, so it serves as the sign that the
        // text is in the pane and the window is ready for commands.
        ASSERT_TRUE(uitest::pump_until([&] { return title_of(editor) == "Dbg"; })) << title_of(editor);
    }
    // Waits until the window has taken what the program sent.
    static void settle(const std::function<bool()>& done) { ASSERT_TRUE(uitest::pump_until(done)); }

    test_support::ScopedKelvaraHome home_;
    test_support::TempDir runtime_;
    ScriptRecord* debugged_ = nullptr;
    ScriptRecord* other_ = nullptr;
    bool had_runtime_ = false;
    std::string old_runtime_;
};

// Each window command leaves as its frame, naming the script.
TEST_F(ScriptDebuggerWindow, EachCommandSendsItsFrame) {
    // The debugger is declared after the program and so goes first, while the program's end of the
    // socket is still open.
    FakeProgram program(channel_folder());
    ScriptDebugger debugger(program.connect());
    ASSERT_TRUE(debugger.connected());
    Steps steps;
    struct Sent {
        std::uint32_t type;
        std::string name;
        std::uint32_t value;
        std::uint32_t breakpoint_state;
        std::uint32_t breakpoint_line;
    };
    std::vector<Sent> sent;
    std::vector<std::uint32_t> actions;
    // The values filled in by the step start as failures, so a step that does not get that far
    // cannot pass the checks after the window.
    bool script_line_refused = false;
    steps.then([&](HWND editor) {
        start(program, editor);
        actions = lines_with(editor, "Number_Plus");
        ASSERT_EQ(actions.size(), 3u);
        const HWND text = GetDlgItem(editor, ids::TEXT);
        // Copies what is checked out of the frame, since the command is freed when the lambda
        // returns. Most commands carry no breakpoint and leave the last two fields at 0.
        const auto take = [&] {
            Command c = program.next();
            ASSERT_TRUE(c);
            Sent s{c->type, c->script_name, c->value, 0, 0};
            if (c->breakpoints) {
                s.breakpoint_state = c->breakpoints->state;
                s.breakpoint_line = c->breakpoints->line;
            }
            sent.push_back(s);
        };
        caret_to(text, 1);
        command(editor, ids::TOGGLE_BREAKPOINT);  // the Script line: refused
        script_line_refused = program.quiet();
        caret_to(text, actions[1]);
        command(editor, ids::TOGGLE_BREAKPOINT);
        take();
        command(editor, ids::TOGGLE_BREAKPOINT);
        take();
        // The program sends no replies in this test, so each command has to leave its frame
        // without waiting for the answer to the one before.
        command(editor, ids::GO);
        take();
        command(editor, ids::BREAK);
        take();
        command(editor, ids::STEP_OVER);
        take();
        // Set Next and Run To Cursor both take their line from the caret, which now stands on the
        // third action.
        caret_to(text, actions[2]);
        command(editor, ids::SET_NEXT);
        take();
        command(editor, ids::RUN_TO_CURSOR);
        take();
        command(editor, ids::STOP);
        take();
        // Ends the modal loop directly. The window's own CLOSE command would send DEBUG_STOP first
        // while a script is stopped.
        EndDialog(editor, 2);
    });
    Script_debugger_window(&debugger, nullptr, nullptr);
    EXPECT_TRUE(steps.all_run());
    EXPECT_TRUE(script_line_refused);
    ASSERT_EQ(sent.size(), 8u);
    // An ASSERT that fails inside the step ends the step alone, so the list may be short here and
    // is checked before it is indexed.
    const std::uint32_t second = actions.size() > 1 ? actions[1] : 0;
    const std::uint32_t third = actions.size() > 2 ? actions[2] : 0;
    // A second value of 0 means that the value is not compared. Just the two commands that take
    // the caret's line have one to check.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {DEBUG_BREAKPOINT, 0}, {DEBUG_BREAKPOINT, 0}, {DEBUG_GO, 0},           {DEBUG_BREAK, 0},
        {DEBUG_STEP_OVER, 0},  {DEBUG_SET_NEXT_ACTION, third}, {DEBUG_RUN_TO_CURSOR, third}, {DEBUG_STOP, 0},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].type, expected[i].first);
        EXPECT_EQ(sent[i].name, "Dbg");
        if (expected[i].second) {
            EXPECT_EQ(sent[i].value, expected[i].second);
        }
    }
    // The same command sent twice on one line sets the breakpoint and then clears it: state 1,
    // then 0, both for the second action.
    EXPECT_EQ(sent[0].breakpoint_state, 1u);
    EXPECT_EQ(sent[0].breakpoint_line, second);
    EXPECT_EQ(sent[1].breakpoint_state, 0u);
    EXPECT_EQ(sent[1].breakpoint_line, second);
}

// New starts a From_Menu text in the private folder; the script debugged
// before is no longer named by the commands.
TEST_F(ScriptDebuggerWindow, NewStartsAMenuScriptText) {
    FakeProgram program(channel_folder());
    ScriptDebugger debugger(program.connect());
    Steps steps;
    std::string text, title;
    bool nothing_sent = false;
    steps.then([&](HWND editor) {
        start(program, editor);
        command(editor, ids::NEW);
        text = U(GetWindowText(GetDlgItem(editor, ids::TEXT)));
        title = title_of(editor);
        // Break acts on the script being debugged. After New there is none, so the command must
        // not send a frame.
        command(editor, ids::BREAK);
        nothing_sent = program.quiet();
        EndDialog(editor, 2);
    });
    Script_debugger_window(&debugger, nullptr, nullptr);
    EXPECT_EQ(text, "Script( Script1 )\r\nActivate( From_Menu )\r\n\r\n    Return");
    EXPECT_EQ(title, "Debug Script *");
    EXPECT_TRUE(nothing_sent);
}

// A click in the margin beside an action toggles its breakpoint; one beside
// the Script line is refused.
TEST_F(ScriptDebuggerWindow, MarginClickTogglesTheLinesBreakpoint) {
    FakeProgram program(channel_folder());
    ScriptDebugger debugger(program.connect());
    Steps steps;
    // The state starts at 9, which neither setting nor clearing sends, so a frame that does not
    // arrive cannot look like a cleared breakpoint.
    std::uint32_t line = 0, sent_line = 0, sent_state = 9;
    bool refused = false;
    steps.then([&](HWND editor) {
        start(program, editor);
        line = lines_with(editor, "Number_Plus")[1];
        const HWND text = GetDlgItem(editor, ids::TEXT);
        // Gives a point 4 pixels below the top of the line, so that the click falls inside the
        // line and not on its border with the one above.
        const auto y_of = [&](std::uint32_t l) {
            const LRESULT at =
                SendMessage(text, EM_POSFROMCHAR, static_cast<WPARAM>(SendMessage(text, EM_LINEINDEX, l - 1, 0)), 0);
            return static_cast<short>(HighWord(static_cast<DWORD>(at))) + 4;
        };
        SendMessage(debugger.margin(), WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(3, y_of(1)));
        refused = program.quiet();
        // The margin has to turn the height of the click back into a line number. The caret is not
        // moved first, so a margin that used the caret's line would send the wrong one.
        SendMessage(debugger.margin(), WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(3, y_of(line)));
        Command c = program.next();
        if (c && c->breakpoints) {
            sent_line = c->breakpoints->line;
            sent_state = c->breakpoints->state;
        }
        EndDialog(editor, 2);
    });
    Script_debugger_window(&debugger, nullptr, nullptr);
    EXPECT_TRUE(refused);
    EXPECT_EQ(sent_line, line);
    EXPECT_EQ(sent_state, 1u);
    // The debugger keeps its breakpoints after the window has closed, so they can be read here.
    EXPECT_EQ(debugger.breakpoints(), (std::vector<std::uint32_t>{line}));
}

// The command states for idle, running and stopped; the title; the markers
// of the margin (299 on a breakpoint where the script stopped, 300 on a
// breakpoint, 301 where it stopped without one); the variables of a stop.
TEST_F(ScriptDebuggerWindow, StatesTitleMarkersAndVariables) {
    FakeProgram program(channel_folder());
    ScriptDebugger debugger(program.connect());
    Steps steps;
    struct States {
        bool go, brk, step, next, set_next, to_cursor, stop, build, toggle;
    };
    std::vector<States> seen;
    std::vector<std::string> titles, rows;
    MarkerPixels on_both{}, on_breakpoint{}, on_current{}, on_nothing{};
    std::vector<std::uint32_t> actions;
    steps.then([&](HWND editor) {
        start(program, editor);
        actions = lines_with(editor, "Number_Plus");
        // Takes the button states and the title at the same moment, so that entry i of both lists
        // belongs to the same phase.
        const auto states = [&] {
            seen.push_back(States{enabled(editor, ids::GO), enabled(editor, ids::BREAK), enabled(editor, ids::STEP_OVER),
                                  enabled(editor, ids::SHOW_NEXT), enabled(editor, ids::SET_NEXT),
                                  enabled(editor, ids::RUN_TO_CURSOR), enabled(editor, ids::STOP),
                                  enabled(editor, ids::BUILD), enabled(editor, ids::TOGGLE_BREAKPOINT)});
            titles.push_back(title_of(editor));
        };
        states();  // idle
        const HWND text = GetDlgItem(editor, ids::TEXT);
        // Breakpoints go on the first and second action, and the third stays free. The two frames
        // are read and dropped so that they do not pile up in the socket.
        for (std::uint32_t line : {actions[0], actions[1]}) {
            caret_to(text, line);
            command(editor, ids::TOGGLE_BREAKPOINT);
            program.next();
        }
        program.result(DEBUG_GO, DEBUG_STATE_RUNNING, 0);
        settle([&] { return debugger.state() == DEBUG_STATE_RUNNING; });
        states();  // running
        program.stopped(actions[0], 5);
        settle([&] { return debugger.state() == DEBUG_STATE_STOPPED; });
        states();  // stopped
        rows = variable_rows(editor);
        // Lets the margin repaint before its picture is taken; the state changes before the
        // drawing does.
        uitest::drain();
        on_both = marker_at(editor, debugger.margin(), actions[0]);
        on_breakpoint = marker_at(editor, debugger.margin(), actions[1]);
        on_nothing = marker_at(editor, debugger.margin(), actions[2]);
        SaveWholeWindowSnapshot(editor, picture_path("script_debugger.png"));
        program.stopped(actions[2], 6);
        // The state was already stopped before this reply, so waiting for it would end at once.
        // The changed line shows that the second stop has arrived.
        settle([&] { return debugger.current_line() == actions[2]; });
        uitest::drain();
        on_current = marker_at(editor, debugger.margin(), actions[2]);
        program.ended();
        settle([&] { return debugger.state() == DEBUG_STATE_IDLE; });
        states();  // idle again
        EndDialog(editor, 2);
    });
    Script_debugger_window(&debugger, nullptr, nullptr);
    EXPECT_TRUE(steps.all_run());
    ASSERT_EQ(seen.size(), 4u);
    //                 go     break  step   next   set    cursor stop   build  toggle
    const States idle{true, false, false, false, false, true, false, true, true};
    // While running, just Break, Stop and the breakpoint toggle are offered. Build is off here and
    // while stopped, and comes back when the script has ended.
    const States running{false, true, false, false, false, false, true, false, true};
    const States stopped{true, false, true, true, true, true, true, false, true};
    // The structure has no comparison of its own, so a field added to States has to be added here
    // too, or it would go unchecked.
    const auto same = [](const States& a, const States& b) {
        return a.go == b.go && a.brk == b.brk && a.step == b.step && a.next == b.next && a.set_next == b.set_next &&
               a.to_cursor == b.to_cursor && a.stop == b.stop && a.build == b.build && a.toggle == b.toggle;
    };
    EXPECT_TRUE(same(seen[0], idle));
    EXPECT_TRUE(same(seen[1], running));
    EXPECT_TRUE(same(seen[2], stopped));
    EXPECT_TRUE(same(seen[3], idle));
    EXPECT_EQ(titles, (std::vector<std::string>{"Dbg", "Dbg (Running)", "Dbg (Debugging)", "Dbg"}));
    EXPECT_EQ(rows, (std::vector<std::string>{"N|Number|5", "S|String|abc", "B|Boolean|TRUE"}));
    // At the stop on a breakpoint the yellow arrow lies over the red disc: yellow in the middle,
    // red near the top, where the arrow does not reach. The stop without a breakpoint has the same
    // middle but a plain edge.
    EXPECT_TRUE(yellowish(on_both.middle)) << std::hex << on_both.middle;
    EXPECT_TRUE(reddish(on_both.edge)) << std::hex << on_both.edge;
    EXPECT_TRUE(reddish(on_breakpoint.middle)) << std::hex << on_breakpoint.middle;
    EXPECT_TRUE(yellowish(on_current.middle)) << std::hex << on_current.middle;
    EXPECT_TRUE(plain(on_current.edge)) << std::hex << on_current.edge;
    EXPECT_TRUE(plain(on_nothing.middle)) << std::hex << on_nothing.middle;
}

// The values the script ended with stay in the variables view across a
// build of the unchanged text; a build after an edit shows the declared
// variables without values.
TEST_F(ScriptDebuggerWindow, VariablesViewKeepsValuesUntilTheTextChanges) {
    FakeProgram program(channel_folder());
    ScriptDebugger debugger(program.connect());
    Steps steps;
    std::vector<std::string> ended_rows, unchanged_rows, edited_rows;
    std::uint32_t unchanged_sent = 0, edited_sent = 0;
    steps.then([&](HWND editor) {
        start(program, editor);
        command(editor, ids::GO);
        program.next();
        program.result(DEBUG_GO, DEBUG_STATE_RUNNING, 0);
        settle([&] { return debugger.state() == DEBUG_STATE_RUNNING; });
        // The end reply carries the script's last values.
        VariableSnapshot number;
        // Just N is sent back, although the script declares three variables. A view that had been
        // filled from the declarations would show three rows, which makes the kept row easy to
        // tell apart.
        Set_script_name(number.variable.name, "N", 1);
        number.kind = 2;
        number.value_type = SNAPSHOT_NUMBER;
        number.number = 7;
        DebugReply r;
        r.kind = DEBUG_REPLY_ENDED;
        Set_script_name(r.script_name, "Dbg", 3);
        program.send(Write_debug_reply_frame(r, &number, DEBUG_STATE_IDLE, 0));
        settle([&] { return debugger.state() == DEBUG_STATE_IDLE; });
        ended_rows = variable_rows(editor);
        command(editor, ids::BUILD);
        Command unchanged = program.next();
        // 0 stands for no frame at all, so a missing answer fails the check later instead of
        // reading through a null pointer.
        unchanged_sent = unchanged ? unchanged->type : 0;
        unchanged_rows = variable_rows(editor);
        const HWND text = GetDlgItem(editor, ids::TEXT);
        // The last line containing Return is the closing action. The line put in before it is a
        // comment: it changes the text and not what the script does, and that is enough to drop
        // the values.
        caret_to(text, lines_with(editor, "Return").back());
        SendMessage(text, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"    // counted\r\n"));
        command(editor, ids::BUILD);
        Command edited = program.next();
        edited_sent = edited ? edited->type : 0;
        edited_rows = variable_rows(editor);
        EndDialog(editor, 2);
    });
    Script_debugger_window(&debugger, nullptr, nullptr);
    EXPECT_TRUE(steps.all_run());
    EXPECT_EQ(ended_rows, (std::vector<std::string>{"N|Number|7"}));
    EXPECT_EQ(unchanged_sent, SET_GLOBAL_MACRO);
    EXPECT_EQ(unchanged_rows, ended_rows);
    EXPECT_EQ(edited_sent, SET_GLOBAL_MACRO);
    // After the rebuild the rows come from the declarations, in name order and without values, and
    // no longer in the order of the program's last reply.
    EXPECT_EQ(edited_rows, (std::vector<std::string>{"B|Boolean|", "N|Number|", "S|String|"}));
}

// Breakpoints on action lines survive a rebuild; one left above the first
// action by an edit is dropped by the next build. Go with unsaved text that
// does not build sends nothing.
TEST_F(ScriptDebuggerWindow, BreakpointsAcrossBuildsAndGoWithBuildErrors) {
    FakeProgram program(channel_folder());
    ScriptDebugger debugger(program.connect());
    Steps steps;
    std::vector<std::uint32_t> after_build, after_edit;
    std::uint32_t macro_type = 0, sent_after_error = 0;
    std::vector<std::string> boxes;
    uitest::BoxRecorder recorder;
    steps.then([&](HWND editor) {
        start(program, editor);
        const std::vector<std::uint32_t> actions = lines_with(editor, "Number_Plus");
        const HWND text = GetDlgItem(editor, ids::TEXT);
        // The first and the third action get a breakpoint, so that an edit can push the one out of
        // the actions and leave the other among them.
        for (std::uint32_t line : {actions[0], actions[2]}) {
            caret_to(text, line);
            command(editor, ids::TOGGLE_BREAKPOINT);
            program.next();
        }
        command(editor, ids::BUILD);
        Command macro = program.next();
        macro_type = macro ? macro->type : 0;
        after_build = debugger.breakpoints();
        // Two declarations above the actions: the first breakpoint's line is
        // now a declaration above the first action.
        caret_to(text, 2);
        SendMessage(text, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"Number( M )\r\nNumber( K )\r\n"));
        command(editor, ids::BUILD);
        program.next();
        after_edit = debugger.breakpoints();
        // An error in unsaved text: Go builds first, fails, sends nothing.
        caret_to(text, actions[0] + 2);
        // The misspelt action cannot be built. It goes in at the first action's present line,
        // which is two further down than the number looked up at the start.
        SendMessage(text, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"    Mesage( \"x\", 0 )\r\n"));
        command(editor, ids::GO);
        sent_after_error = program.quiet() ? 0 : 1;
        EndDialog(editor, 2);
    });
    Script_debugger_window(&debugger, nullptr, nullptr);
    EXPECT_TRUE(steps.all_run());
    // The recorder has to hold one entry in the end: the two earlier builds succeed without a box,
    // so the one found belongs to Go.
    for (const BoxRequest& b : recorder.boxes) boxes.push_back(U(b.caption) + "|" + U(b.text));
    EXPECT_EQ(macro_type, SET_GLOBAL_MACRO);
    ASSERT_EQ(after_build.size(), 2u);
    ASSERT_EQ(after_edit.size(), 1u);
    EXPECT_EQ(after_edit[0], after_build[0]) << "the later breakpoint stays on its line number";
    EXPECT_EQ(sent_after_error, 0u);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Script Build Errors|Fix the build error(s), then try again."}));
}

// Both Modify Variable dialogs while stopped: "12a" is refused as a number,
// 42 is sent; a boolean is set FALSE.
TEST_F(ScriptDebuggerWindow, ModifyVariableDialogs) {
    FakeProgram program(channel_folder());
    ScriptDebugger debugger(program.connect());
    Steps steps;
    std::vector<std::string> rows;
    std::string number_title;
    // Declared outside the step, so that the commands are still there for the checks after the
    // window has closed.
    Command number_sent, boolean_sent;
    uitest::BoxRecorder recorder;
    // The first step stays active while the other two run: each click on a row opens a Modify
    // dialog that takes the next step on its own loop.
    steps
        .then([&](HWND editor) {
            start(program, editor);
            program.stopped(lines_with(editor, "Number_Plus")[0], 5);
            settle([&] { return debugger.state() == DEBUG_STATE_STOPPED; });
            // The rows follow the order of the stop reply, N, S, B, so row 0 is the number and row
            // 2 the boolean.
            click_row(editor, 0);  // N
            number_sent = program.next();
            click_row(editor, 2);  // B
            boolean_sent = program.next();
            rows = variable_rows(editor);
            EndDialog(editor, 2);
        })
        .then([&](HWND modify) {
            number_title = U(GetWindowText(modify));
            SetDlgItemText(modify, ids::MODIFY_VALUE, u"12a");
            // The refusal shows a box and leaves the dialog open, which is why the same step can
            // enter a second value and confirm again.
            SendMessage(modify, WM_COMMAND, IDOK, 0);
            SetDlgItemText(modify, ids::MODIFY_VALUE, u"42");
            SendMessage(modify, WM_COMMAND, IDOK, 0);
        })
        .then([&](HWND modify) {
            SendDlgItemMessage(modify, script_ids::FALSE_RADIO, BM_CLICK, 0, 0);
            SendMessage(modify, WM_COMMAND, IDOK, 0);
        });
    Script_debugger_window(&debugger, nullptr, nullptr);
    EXPECT_TRUE(steps.all_run());
    EXPECT_EQ(steps.shown, (std::vector<UINT>{SCRIPT_TEXT_EDITOR_TEMPLATE, MODIFY_VALUE_TEMPLATE, MODIFY_BOOLEAN_TEMPLATE}));
    EXPECT_EQ(number_title, "Modify Variable: N");
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(U(recorder.boxes[0].caption), "Invalid number");
    EXPECT_EQ(U(recorder.boxes[0].text), "Enter a decimal number");
    ASSERT_TRUE(number_sent);
    EXPECT_EQ(number_sent->type, SET_VARIABLE);
    ASSERT_NE(number_sent->variable, nullptr);
    EXPECT_STREQ(number_sent->variable->variable.name, "N");
    // The command carries script value types, while the stop reply carried snapshot types. The
    // window has to translate between them.
    EXPECT_EQ(number_sent->variable->value_type, SCRIPT_VALUE_CONSTANT_NUMBER);
    EXPECT_EQ(number_sent->variable->number, 42);
    ASSERT_TRUE(boolean_sent);
    ASSERT_NE(boolean_sent->variable, nullptr);
    EXPECT_EQ(boolean_sent->variable->value_type, SCRIPT_VALUE_CONSTANT_BOOLEAN);
    EXPECT_EQ(boolean_sent->variable->boolean, 0);
    // The program does not answer either change, so the new values in the view are put there by
    // the window itself.
    EXPECT_EQ(rows, (std::vector<std::string>{"N|Number|42", "S|String|abc", "B|Boolean|FALSE"}));
}

// A closed connection is reported; the debug commands go off, the text
// stays and Save still writes it. Closing while stopped sends DEBUG_STOP
// first (a connection that stays).
TEST_F(ScriptDebuggerWindow, ClosedConnectionAndCloseWhileStopped) {
    {
        // The block ends the first program and debugger before the second pair is created, because
        // both programs listen in the same folder under the same socket name.
        FakeProgram program(channel_folder());
        ScriptDebugger debugger(program.connect());
        Steps steps;
        std::string output, saved;
        bool go_after = true;
        steps.then([&](HWND editor) {
            start(program, editor);
            program.hang_up();
            // The window notices the closed connection while its loop runs, so the step has to
            // pump before it looks at the output and the buttons.
            settle([&] { return !debugger.connected(); });
            output = U(GetWindowText(GetDlgItem(editor, ids::OUTPUT)));
            go_after = enabled(editor, ids::GO);
            const HWND text = GetDlgItem(editor, ids::TEXT);
            caret_to(text, 1);
            SendMessage(text, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"// kept\r\n"));
            command(editor, ids::SAVE);
            saved = U(Split_text_lines(GetWindowText(text))[0]);
            EndDialog(editor, 2);
        });
        Script_debugger_window(&debugger, nullptr, nullptr);
        EXPECT_NE(output.find("The connection to the program was closed"), std::string::npos) << output;
        EXPECT_FALSE(go_after);
        // The text is kept below the runtime folder, which this test has to itself. Reading the
        // file back shows that Save works without a connection.
        const std::string file = runtime_.path() + "/kelvara/script-text/Dbg.qvk";
        std::u16string back;
        ASSERT_TRUE(Load_script_text_file(W(file), back));
        EXPECT_EQ(U(Split_text_lines(back)[0]), "// kept");
    }
    FakeProgram program(channel_folder());
    ScriptDebugger debugger(program.connect());
    Steps steps;
    std::uint32_t last = 0;
    steps.then([&](HWND editor) {
        start(program, editor);
        program.stopped(lines_with(editor, "Number_Plus")[0], 1);
        settle([&] { return debugger.state() == DEBUG_STATE_STOPPED; });
        // The window's own close command is used here instead of EndDialog, since the DEBUG_STOP
        // it sends is what is tested.
        command(editor, ids::CLOSE);
    });
    EXPECT_EQ(Script_debugger_window(&debugger, nullptr, nullptr), 2);
    // The frame was sent before the window closed and waits in the socket, so it can still be read
    // afterwards.
    Command stop = program.next();
    ASSERT_TRUE(stop);
    last = stop->type;
    EXPECT_EQ(last, DEBUG_STOP);
}

// With no script on the menu the window says so and closes.
TEST_F(ScriptDebuggerWindow, NoMenuScriptsCloses) {
    FakeProgram program(channel_folder());
    ScriptDebugger debugger(program.connect());
    Steps steps;
    uitest::BoxRecorder recorder;
    // The step does not end the window. The script sent has no From_Menu, and the window has to
    // show its box and close by itself, or the call below would not return.
    steps.then([&](HWND) {
        program.next();
        program.script_list(other_);
    });
    EXPECT_EQ(Script_debugger_window(&debugger, nullptr, nullptr), 2);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(U(recorder.boxes[0].caption), "Script-Open");
    EXPECT_EQ(U(recorder.boxes[0].text), "No scripts are currently available.");
}

}  // namespace
