#pragma once
// The script debugger program's window: the script text editor in debug
// mode, connected to kelvara's debugger socket. Commands leave as command
// frames; reply frames set the window's state (idle, running, stopped at a
// line), its variables and its title. The loaded scripts come from the
// script-list reply, which also fills this process's script list (the Call
// page and the name check read it). A closed connection is reported in the
// output pane; the text stays and can still be saved.
//
// GUI thread only.

#include "script/script_debug_frames.h"
#include "script_editor/ui/script_text_editor_window.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// The bitmaps of the breakpoint margin.
constexpr UINT MARKER_BREAKPOINT_CURRENT = 299;
constexpr UINT MARKER_BREAKPOINT = 300;
constexpr UINT MARKER_CURRENT = 301;
// The window's timer that reads the socket.
constexpr UINT_PTR DEBUGGER_SOCKET_TIMER = 2;
constexpr UINT DEBUGGER_SOCKET_POLL_MS = 200;

class ScriptDebugger : public ScriptTextDebugMode {
public:
    // `fd`: a connected socket (owned from here on), or -1 for none.
    explicit ScriptDebugger(int fd);
    ~ScriptDebugger() override;

    void Opened(ScriptTextEditor& e) override;
    bool Command(ScriptTextEditor& e, int id) override;
    bool Store_built(ScriptTextEditor& e, UINT reply, bool text_changed) override;
    void Built(ScriptTextEditor& e) override;
    bool Close(ScriptTextEditor& e) override;
    std::u16string Title(ScriptTextEditor& e) override;
    bool Message(ScriptTextEditor& e, UINT message, WPARAM wparam, LPARAM lparam, INT_PTR* result) override;
    void Toggle_breakpoint_key(ScriptTextEditor& e) override;
    RECT Text_rect(ScriptTextEditor& e, RECT available) override;

    // The state the window shows (0 idle, 1 running, 2 stopped) and the
    // stopped line; the breakpoint lines, newest first.
    std::uint32_t state() const { return state_; }
    std::uint32_t current_line() const { return current_line_; }
    const std::vector<std::uint32_t>& breakpoints() const { return breakpoints_; }
    bool connected() const { return fd_ >= 0; }
    HWND margin() const { return margin_; }
    // Toggles the breakpoint on a 1-based line (refused above the first action).
    void Toggle_breakpoint(ScriptTextEditor& e, std::uint32_t line);
    void Paint_margin(HWND margin);
    // A click on the margin at a y of the text pane.
    void Margin_click(int y);

private:
    void send(DebugCommand* command);
    void read_socket(ScriptTextEditor& e);
    void handle(ScriptTextEditor& e, const DebugReplyFrame& frame);
    void connection_lost(ScriptTextEditor& e, const char* why);
    void choose_script(ScriptTextEditor& e);
    void apply_command_states(ScriptTextEditor& e);
    void view_changed(ScriptTextEditor& e);
    void show_declared_variables(ScriptTextEditor& e);
    void show_variables(ScriptTextEditor& e, const std::vector<DebugReplyFrame::Variable>& variables);
    void show_variables_view(ScriptTextEditor& e, bool variables);
    void modify_variable(ScriptTextEditor& e, int row);
    void adopt_script_list(const DebugReplyFrame& frame);
    void come_forward(ScriptTextEditor& e);
    std::uint32_t first_action_line(const ScriptTextEditor& e) const;
    const char* name() const { return sent_name_.c_str(); }

    int fd_ = -1;
    std::string in_;
    ScriptTextEditor* editor_ = nullptr;
    HWND margin_ = nullptr;
    int margin_width_ = 0;
    int marker_height_ = 0;
    std::uint32_t state_ = 0;
    std::uint32_t current_line_ = 0;
    std::vector<std::uint32_t> breakpoints_;
    std::string sent_name_;
    // Reply messages of the SET_GLOBAL_MACRO frames sent, oldest first.
    std::deque<UINT> replies_;
    bool list_requested_ = false;
    bool choose_after_list_ = false;
    std::vector<DebugReplyFrame::ListedScript> scripts_;
    // What each variables row holds: its kind (1 string, 2 number, 3 boolean).
    std::vector<std::uint32_t> row_kinds_;
};

// The connected socket in `folder` (checked to belong to this user), or -1.
int Connect_script_debugger(const std::string& folder);
// The program: connects in `folder` and runs the window until it closes.
int Run_script_debugger(const std::string& folder);
