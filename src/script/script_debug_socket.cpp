// The socket bridge between a debugger program and the command channel. It
// lives on the user-interface thread and is driven by the run loop, so the
// commands it posts are handled in the same pass and the replies of that
// pass leave before the pass ends.

#include "script/script_debug_socket.h"

#include "foundation/log.h"
#include "platform/files.h"
#include "platform/local_channel.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "script/script_debug.h"
#include "script/script_debug_frames.h"
#include "script/script_engine.h"
#include "script/script_store.h"
#include "session/session_state.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Bridge {
    std::string folder;
    int listen_fd = -1;
    int client_fd = -1;
    std::string in;
    std::string out;
    // The list the window was handed with the last 1180, sent with the
    // stopped or ended reply that follows it.
    VariableSnapshot* variables = nullptr;
    // The script the client debugs: its end resets the debugger state.
    std::string script_name;
    // The debugger program this bridge started (-1: none, or a test's own
    // client): when it ends, the bridge closes.
    int program = -1;
};

Bridge bridge;
// What Debug_window points at while a client is connected.
int window_token = 0;

void drop_client(const char* why) {
    if (bridge.client_fd < 0) return;
    if (why) LogLine(2, LOG_SCRIPTS, "Script debugger: client dropped (%s).", why);
    Set_debugger_window(nullptr);
    // What it sent but the run loop has not taken yet is not acted on for a
    // debugger that is gone.
    while (DebugCommand* c = Take_debug_command()) Free_debug_command(c);
    // The window's last word, as a closing debugger window would send it:
    // a script it was debugging does not stay halted for ever.
    if (Debug_state.load() != DEBUG_STATE_IDLE && !bridge.script_name.empty())
        Post_debug_command(New_debug_command(DEBUG_STOP, bridge.script_name.c_str()));
    // With no debugger left to release them, breakpoints and halts would
    // stop scripts for good: they go with the debugger.
    for (ScriptRecord* r = Script_store().script_list; r; r = r->next) {
        r->break_on_start = 0;
        for (ScriptAction* a = r->actions; a; a = a->next) {
            a->breakpoint = 0;
            a->step_pending = 0;
        }
    }
    for (ScriptSessionState& s : Script_instance_table)
        for (ScriptInstance* in : s.instances)
            for (ScriptInstance* x = in; x; x = x->caller) x->halted_in_debugger = 0;
    while (DebugReply* r = Take_debug_reply()) Free_debug_reply(r);
    Free_variable_snapshots(bridge.variables);
    bridge.variables = nullptr;
    LocalChannelCloseConnection(bridge.client_fd);
    bridge.client_fd = -1;
    bridge.in.clear();
    bridge.out.clear();
    bridge.script_name.clear();
}

void window_post(void*, UINT message, std::uintptr_t w, std::intptr_t) {
    if (message != WM_SCRIPT_DEBUG_VARIABLES) return;  // replies are drained on this turn
    Free_variable_snapshots(bridge.variables);
    bridge.variables = reinterpret_cast<VariableSnapshot*>(w);
}

// The engine asks for the window at stops and ends: the debugger program
// comes forward on those replies by itself.
void window_front(void*) {}


void window_seen(void*, const DebugReply* reply) {
    const VariableSnapshot* list = reply->kind == DEBUG_REPLY_RESULT ? nullptr : bridge.variables;
    const std::string frame = Write_debug_reply_frame(*reply, list, Debug_state.load(), Debug_current_line.load());
    if (reply->kind != DEBUG_REPLY_RESULT) {
        Free_variable_snapshots(bridge.variables);
        bridge.variables = nullptr;
    }
    if (frame.empty()) return;
    bridge.out += frame;
}

bool on_menu_now(const ScriptRecord* script) {
    return script->from_menu && Find_free_script_slot(Current_session) >= 0 &&
           Script_allowed_on_session(script, Current_session, false);
}

void read_client() {
    char buffer[16384];
    for (;;) {
        const long n = LocalChannelReadSome(bridge.client_fd, buffer, sizeof buffer);
        if (n == 0) return;
        if (n < 0) {
            drop_client("the debugger closed the connection");
            return;
        }
        bridge.in.append(buffer, static_cast<std::size_t>(n));
        std::size_t used = 0;
        for (;;) {
            std::string_view body;
            std::size_t size = 0;
            const DebugFrameStatus status = Split_debug_frame(std::string_view(bridge.in).substr(used), &body, &size);
            if (status == DebugFrameStatus::Incomplete) break;
            if (status == DebugFrameStatus::Refused) {
                drop_client("a frame length out of range");
                return;
            }
            const char* reason = nullptr;
            DebugCommand* c = Read_debug_command_frame(body, &reason);
            if (!c) {
                LogLine(3, LOG_SCRIPTS, "Script debugger: a command frame was refused (%s).",
                        reason ? reason : "unreadable");
                drop_client("an unreadable frame");
                return;
            }
            if (c->type == DEBUG_GET_SCRIPT_LIST) {
                // Answered here, on this thread, from the list as it is now.
                Free_debug_command(c);
                const std::string frame = Write_debug_script_list_frame(Script_store().script_list, on_menu_now,
                                                                        Debug_state.load(), Debug_current_line.load());
                if (frame.empty()) LogLine(3, LOG_SCRIPTS, "Script debugger: the script list does not fit a frame.");
                bridge.out += frame;
                used += size;
                continue;
            }
            if (c->type == DEBUG_GO || c->type == DEBUG_RUN_TO_CURSOR) bridge.script_name = c->script_name;
            Post_debug_command(c);
            used += size;
        }
        bridge.in.erase(0, used);
    }
}

void write_client() {
    while (bridge.client_fd >= 0 && !bridge.out.empty()) {
        const long n = LocalChannelSendSome(bridge.client_fd, bridge.out.data(), bridge.out.size());
        if (n < 0) {
            drop_client("the debugger closed the connection");
            return;
        }
        if (n == 0) break;
        bridge.out.erase(0, static_cast<std::size_t>(n));
    }
    if (bridge.out.size() > DEBUG_SOCKET_OUT_MAX) drop_client("it stopped reading its replies");
}

// A second Debug Script: the open debugger's window comes forward.
void send_front() {
    if (bridge.client_fd < 0) return;
    bridge.out += Write_debug_front_frame(Debug_state.load(), Debug_current_line.load());
    write_client();
}

}  // namespace

std::string Script_debugger_folder() { return KelvaraRuntimeFolder(); }

bool Open_script_debugger() {
    if (bridge.listen_fd >= 0) return Open_script_debugger_in(bridge.folder);
    const std::string folder = Script_debugger_folder();
    if (!Open_script_debugger_in(folder)) return false;
    // The debugger is a program of its own beside this one, told where the
    // socket is; it gets no shell and no path lookup.
    ProcessLaunch launch;
    launch.program = JoinPath(GetExecutableFolder(), SCRIPT_DEBUGGER_PROGRAM);
    launch.arguments = {folder};
    const ProcessStart start = StartProcess(launch);
    if (start.pid < 0) {
        LogLine(3, LOG_SCRIPTS, "Script debugger: %s could not be started (error %d).", launch.program.c_str(), start.error);
        Close_script_debugger();
        return false;
    }
    bridge.program = start.pid;
    return true;
}

bool Open_script_debugger_in(const std::string& folder) {
    if (Test_and_set_debugger_running()) {
        LogLine(2, LOG_SCRIPTS, "Script debugger: already open.");
        send_front();
        return true;
    }
    while (DebugReply* r = Take_debug_reply()) Free_debug_reply(r);
    if (!LocalChannelPrivateFolder(folder)) {
        LogLine(3, LOG_SCRIPTS, "Script debugger: the folder %s cannot be made private.", folder.c_str());
        Clear_debugger_running();
        return false;
    }
    bridge.listen_fd = LocalChannelListen(folder, SCRIPT_DEBUGGER_SOCKET_NAME);
    if (bridge.listen_fd < 0) {
        LogLine(3, LOG_SCRIPTS, "Script debugger: cannot listen in %s.", folder.c_str());
        Clear_debugger_running();
        return false;
    }
    bridge.folder = folder;
    DebugWindowServices& s = Debug_window_services();
    s.Post = window_post;
    s.Bring_to_front = window_front;
    s.Seen = window_seen;
    s.Idle = Poll_script_debugger;
    return true;
}

void Close_script_debugger() {
    if (bridge.listen_fd < 0) return;
    drop_client(nullptr);
    LocalChannelClose(bridge.listen_fd, bridge.folder, SCRIPT_DEBUGGER_SOCKET_NAME);
    bridge.listen_fd = -1;
    Debug_window_services().Idle = nullptr;
    Clear_debugger_running();
}

bool Script_debugger_client_connected() { return bridge.client_fd >= 0; }

void Poll_script_debugger() {
    if (bridge.listen_fd < 0) return;
    if (bridge.program > 0 && PollProcess(bridge.program) != -2) {
        // The debugger program has ended: so has the debugger. Its client
        // goes as one that closed the connection, said in the log whichever
        // this pass saw first, the program's end or its socket's.
        bridge.program = -1;
        drop_client("the debugger program ended");
        Close_script_debugger();
        return;
    }
    if (bridge.client_fd < 0) {
        const int fd = LocalChannelAccept(bridge.listen_fd, 0);
        if (fd < 0) return;
        bridge.client_fd = fd;
        // A debugger window starts idle.
        Debug_state = DEBUG_STATE_IDLE;
        Set_debugger_window(&window_token);
    }
    read_client();
    if (bridge.client_fd < 0) return;
    Process_debug_replies(bridge.script_name.empty() ? nullptr : bridge.script_name.c_str());
    write_client();
}
