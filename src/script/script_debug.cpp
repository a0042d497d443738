// The debugger channel: the two queues, the command constructors of the
// window's side, the handlers the run loop runs between actions, the result,
// stopped and ended replies, breakpoints and stepping.
//
// The run loop calls Process_debug_commands, Check_debug_breakpoint,
// Debug_step_after_action and Post_debug_script_ended; the window (or the
// socket bridge acting as it) builds and posts commands and drains replies.
// A reply owns everything hanging from it, so a reply freed unread (no
// window, or a window that went away) leaves nothing behind.

#include "script/script_debug.h"

#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "platform/format.h"
#include "platform/seam_table.h"
#include "platform/text.h"
#include "script/script_authoring_services.h"
#include "script/script_capture.h"
#include "script/script_store.h"
#include "session/host_link_record.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>

// The command handlers read this state but do not write it. Process_debug_replies changes it while
// draining replies, so a handler may still see the old state just after an earlier command has
// taken effect.
std::atomic<std::uint32_t> Debug_state{DEBUG_STATE_IDLE};
// Written from two sides: debug_break and debug_set_next_action store the line directly, and
// Process_debug_replies stores the line carried by a stopped reply.
std::atomic<std::uint32_t> Debug_current_line{0};
// Null means nobody is listening: queue_reply then frees replies instead of queuing them, and the
// stopped and ended posts return before taking a snapshot.
void* Debug_window = nullptr;

namespace {

// One lock covers both queues and debugger_running. It is a plain std::mutex, so a thread already
// holding it must not call anything here that locks it again, the two Free functions for commands
// and replies included. The local static is constructed on first use.
std::mutex& channel_mutex() {
    static std::mutex m;
    return m;
}

// Heads are atomics so that Take_debug_command can look without the lock.
std::atomic<DebugCommand*> command_head{nullptr};
// Null exactly when the queue is empty. Post_debug_command decides by the tail whether to link
// behind it or store a new head, so whatever unlinks the last node must reset the tail too.
DebugCommand* command_tail = nullptr;
DebugReply* reply_head = nullptr;
DebugReply* reply_tail = nullptr;
// Guarded by channel_mutex, so that testing and setting it form one step.
bool debugger_running = false;

// A null name is stored as an empty one, so callers need not check.
void copy_name(char (&field)[SCRIPT_NAME_SIZE], const char* name) {
    Set_script_name(field, name ? name : "", name ? std::strlen(name) : 0);
}

// Takes ownership of the reply: it ends up in the queue or, without a window, is freed here
// together with the command it carries. Either way the caller must not touch it afterwards.
void queue_reply(DebugReply* reply) {
    void* window = Debug_window;
    if (!window) {
        Free_debug_reply(reply);
        return;
    }
    {
        // The lock covers just the linking. Post is called after it is released, because a
        // receiver that drained replies at once would lock the same mutex in Take_debug_reply.
        std::lock_guard<std::mutex> lock(channel_mutex());
        reply->next = nullptr;
        if (reply_tail) reply_tail->next = reply;
        else reply_head = reply;
        reply_tail = reply;
    }
    Debug_window_services().Post(window, WM_SCRIPT_DEBUG_REPLY, 0, 0);
}

// Ends the handler's ownership of the command: it hangs from the reply and is freed with it, or is
// freed at once when no reply can be allocated. A handler therefore calls one of the post
// functions once per command and leaves the command alone afterwards.
void post_result_text(DebugCommand* command, std::int32_t code, const std::string& text) {
    auto* reply = new (std::nothrow) DebugReply();
    if (!reply) {
        Free_debug_command(command);
        return;
    }
    reply->kind = DEBUG_REPLY_RESULT;
    reply->code = code;
    reply->command = command;
    // Empty text leaves reply->text null, as does a failed allocation of the string, so a reader
    // has to accept a result that has just a code.
    if (!text.empty()) {
        std::u16string wide = Utf8ToUtf16(text);
        Cut_wide_text(wide, DEBUG_RESULT_TEXT_MAX);
        reply->text = new (std::nothrow) std::u16string(std::move(wide));
    }
    queue_reply(reply);
}

void post_result(DebugCommand* command, std::int32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void post_result(DebugCommand* command, std::int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The text is fully built before the command is handed over, which lets callers pass
    // c->script_name as an argument although the reply may be freed during the post.
    const std::string text = FormatStringV(format, args);
    va_end(args);
    post_result_text(command, code, text);
}

void post_code(DebugCommand* command, std::int32_t code) { post_result_text(command, code, std::string()); }

// The command's script by name; when there is none the command is answered
// "not found" with `what` (the failed step) and null is returned.
ScriptRecord* find_script_or_refuse(DebugCommand* c, const char* what) {
    // A null return means the command has already been answered and given away, so the caller has
    // to return without posting again.
    ScriptRecord* script = Find_script_by_name(c->script_name);
    if (!script) post_result(c, DEBUG_RESULT_NOT_FOUND, "%s: Script not found \"%s\".", what, c->script_name);
    return script;
}

// The first slot of the current session that holds an instance of the script.
ScriptInstance* find_instance(const ScriptRecord* script, int* slot_out = nullptr) {
    // Current_session may lie outside the table, and the check keeps it from being used as an
    // index. The caller then sees the same null as for a script that is not running.
    if (Current_session < 0 || Current_session >= SCRIPT_SESSIONS) return nullptr;
    ScriptSessionState& s = Script_instance_table[Current_session];
    for (int slot = 0; slot < SCRIPT_SLOTS; ++slot) {
        if (s.instances[slot] && s.instances[slot]->script == script) {
            if (slot_out) *slot_out = slot;
            return s.instances[slot];
        }
    }
    return nullptr;
}

// Works on the lines given by Number_script_actions. On a script not yet numbered the actions
// still carry 0 and a real line finds nothing, which is why handlers number the script first.
ScriptAction* action_at_line(ScriptRecord* script, std::uint32_t line) {
    for (ScriptAction* a = script->actions; a; a = a->next)
        if (a->source_line == line) return a;
    return nullptr;
}

// Gives an empty string when there is no telnet session or its profile index is negative.
std::string profile_name(int session) {
    const TelnetSession* t = Get_telnet_session(session);
    if (!t || t->profile_index < 0) return {};
    return Utf16ToUtf8(GetHostProfileDisplayName(t->profile_index));
}

// Starts the script under the debugger on the current session.
void start_under_debugger(DebugCommand* c, ScriptRecord* script) {
    // The checks below run from the cheapest refusal to the profile comparison, and all of them
    // come before any slot state is changed, so a refused start leaves the session table as it
    // was.
    const char* prefix = "Error for Debug-Go:";
    const int session = Current_session;
    if (session != 0) {
        post_result(c, DEBUG_RESULT_BAD_SESSION, "%s invalid session %d for script \"%s\".", prefix, session,
                    c->script_name);
        return;
    }
    if (Script_editor_open) {
        post_result(c, DEBUG_RESULT_EDITOR_OPEN, "%s close script editor and try again.", prefix);
        return;
    }
    ScriptSessionState& s = Script_instance_table[session];
    if (!s.connected) {
        post_result(c, DEBUG_RESULT_NOT_CONNECTED, "%s connect the session and try again.", prefix);
        return;
    }
    const int slot = Find_free_script_slot(session);
    if (slot < 0) {
        post_result(c, DEBUG_RESULT_NO_SLOT,
                    "%s too many scripts are already running. Cancel a script and try again.", prefix);
        return;
    }
    if (Capture_active_on_session(session)) {
        post_result(c, DEBUG_RESULT_CAPTURING, "%s stop script-capturing and try again.", prefix);
        return;
    }
    // A script without a profile list may start on any profile. With a list, the current profile's
    // display name must equal one entry exactly, and the search stops at the first match.
    if (script->host_profiles) {
        const std::string profile = profile_name(session);
        bool listed = false;
        for (const ScriptHostProfile* h = script->host_profiles; h && !listed; h = h->next) listed = profile == h->name;
        if (!listed) {
            post_result(c, DEBUG_RESULT_WRONG_PROFILE,
                        "%s the current host profile \"%s\" is not on the script \"%s\"'s list of host profiles.",
                        prefix, profile.c_str(), script->name);
            return;
        }
    }
    // Clear what the slot's previous user may have left. A cancel flag still set to 1 by
    // debug_stop would otherwise apply to the new instance.
    s.cancel[slot] = 0;
    s.started_with_cancel[slot] = 0;
    ScriptInstance* in = New_script_instance(session, script);
    if (!in) {
        post_result(c, DEBUG_RESULT_NO_SLOT, "%s out of memory.", prefix);
        return;
    }
    // The instance goes into the table only once it exists, so an allocation failure leaves the
    // slot empty. From here find_instance can see it.
    s.instances[slot] = in;
    s.scripts_active = 1;
    Report_script_slots(session);
    post_code(c, DEBUG_RESULT_OK);
}

// Serves as both start and continue. If the script already has an instance in the current session,
// its halt is lifted and no second instance is made; otherwise a new one is started.
void debug_go(DebugCommand* c) {
    ScriptRecord* script = find_script_or_refuse(c, "Error for Debug-Go");
    if (!script) return;
    Number_script_actions(script);
    if (ScriptInstance* in = find_instance(script)) {
        in->halted_in_debugger = 0;
        post_code(c, DEBUG_RESULT_OK);
        return;
    }
    start_under_debugger(c, script);
}

void debug_break(DebugCommand* c) {
    // Debug_state turns to running when the window drains the reply to a go or step-over, so a
    // break handled before that is answered with "no instance".
    if (Debug_state.load() != DEBUG_STATE_RUNNING) {
        post_code(c, DEBUG_RESULT_NO_INSTANCE);
        return;
    }
    ScriptRecord* script = find_script_or_refuse(c, "Error breaking a running script in the debugger");
    if (!script) return;
    Number_script_actions(script);
    ScriptInstance* in = find_instance(script);
    if (!in) {
        post_code(c, DEBUG_RESULT_NO_INSTANCE);
        return;
    }
    in->halted_in_debugger = 1;
    // With no current action the line keeps its previous value, and the stopped reply below
    // reports that one.
    if (in->current_action) Debug_current_line = in->current_action->source_line;
    char name[SCRIPT_NAME_SIZE];
    std::memcpy(name, script->name, sizeof name);
    // Two replies go out, and their order matters: the window first reads the result of the break
    // command, then the stopped reply, which moves Debug_state to stopped and brings the
    // variables.
    post_code(c, DEBUG_RESULT_OK);
    Post_debug_stopped(name, Debug_current_line.load(), in);
}

void debug_set_breakpoints(DebugCommand* c) {
    ScriptRecord* script = find_script_or_refuse(c, "Error setting breakpoint");
    if (!script) return;
    Number_script_actions(script);
    bool matched = false;
    for (const DebugBreakpointEntry* e = c->breakpoints; e; e = e->next) {
        if (ScriptAction* a = action_at_line(script, e->line)) {
            // The state is stored as given: 0 removes the breakpoint, 2 makes one that
            // Check_debug_breakpoint clears on its first hit, and other values stay until changed.
            a->breakpoint = e->state;
            matched = true;
        }
    }
    if (matched) {
        post_code(c, DEBUG_RESULT_OK);
        return;
    }
    // Reached only when nothing matched. The message names the first entry's line, or 0 if the
    // command came with no entries.
    post_result(c, DEBUG_RESULT_NOT_FOUND, "Error setting breakpoint: invalid line number %u for script \"%s\".",
                c->breakpoints ? c->breakpoints->line : 0u, c->script_name);
}

void debug_set_break_on_activate(DebugCommand* c) {
    ScriptRecord* script = find_script_or_refuse(c, "Error setting break-on-activate");
    if (!script) return;
    Number_script_actions(script);
    // Only the low byte is kept, so a value of 256 would store 0.
    script->break_on_start = static_cast<std::uint8_t>(c->value & 0xFF);
    post_code(c, DEBUG_RESULT_OK);
}

// Into, over and out share this handler. It marks the current action and lifts the halt; after
// that action has run, Debug_step_after_action puts a one-time breakpoint on the next one, where
// the script halts again.
void debug_step(DebugCommand* c) {
    ScriptRecord* script = find_script_or_refuse(c, "Error stepping in the debugger");
    if (!script) return;
    ScriptInstance* in = find_instance(script);
    if (!in) {
        post_code(c, DEBUG_RESULT_NO_INSTANCE);
        return;
    }
    // Stepping relies on the instance's own halt flag rather than on Debug_state, which follows
    // later through the replies.
    if (!in->halted_in_debugger) {
        post_code(c, DEBUG_RESULT_WRONG_STATE);
        return;
    }
    if (in->current_action) in->current_action->step_pending = 1;
    in->halted_in_debugger = 0;
    post_code(c, DEBUG_RESULT_OK);
}

void debug_set_next_action(DebugCommand* c) {
    ScriptRecord* script = find_script_or_refuse(c, "Error setting next action in the debugger");
    if (!script) return;
    // Moving the current action is accepted only in the stopped state, so a running script does
    // not have it changed by this command. The halt flag is not touched: the script stays halted
    // at the new action until a go, step or run-to-cursor.
    if (Debug_state.load() != DEBUG_STATE_STOPPED) {
        post_code(c, DEBUG_RESULT_WRONG_STATE);
        return;
    }
    Number_script_actions(script);
    ScriptAction* target = action_at_line(script, c->value);
    if (!target) {
        post_code(c, DEBUG_RESULT_NO_LINE);
        return;
    }
    ScriptInstance* in = find_instance(script);
    if (!in) {
        post_code(c, DEBUG_RESULT_NO_INSTANCE);
        return;
    }
    in->current_action = target;
    Debug_current_line = target->source_line;
    post_code(c, DEBUG_RESULT_OK);
}

// Puts a one-time breakpoint on the target line and lets the script run: a new instance when the
// debugger is idle, the halted one when it is stopped.
void debug_run_to_cursor(DebugCommand* c) {
    ScriptRecord* script = find_script_or_refuse(c, "Error running to cursor in the debugger");
    if (!script) return;
    const std::uint32_t state = Debug_state.load();
    if (state == DEBUG_STATE_RUNNING) {
        post_code(c, DEBUG_RESULT_WRONG_STATE);
        return;
    }
    Number_script_actions(script);
    ScriptAction* target = action_at_line(script, c->value);
    if (!target) {
        post_code(c, DEBUG_RESULT_NO_LINE);
        return;
    }
    // An existing breakpoint is left alone. Overwriting a lasting 1 with 2 would make it vanish
    // after the first hit.
    if (!target->breakpoint) target->breakpoint = 2;
    if (state == DEBUG_STATE_IDLE) {
        // start_under_debugger posts the answer itself, so nothing may be posted after it.
        start_under_debugger(c, script);
        return;
    }
    ScriptInstance* in = find_instance(script);
    if (!in) {
        post_code(c, DEBUG_RESULT_NO_INSTANCE);
        return;
    }
    in->halted_in_debugger = 0;
    post_code(c, DEBUG_RESULT_OK);
}

// Only requests the end by setting the slot's cancel flag. The instance stays in the table here,
// and an OK means the request was recorded, not that the script has finished.
void debug_stop(DebugCommand* c) {
    if (Debug_state.load() == DEBUG_STATE_IDLE) {
        post_code(c, DEBUG_RESULT_NO_INSTANCE);
        return;
    }
    ScriptRecord* script = find_script_or_refuse(c, "Error stopping a script");
    if (!script) return;
    int slot = -1;
    if (!find_instance(script, &slot)) {
        post_code(c, DEBUG_RESULT_NO_INSTANCE);
        return;
    }
    Script_instance_table[Current_session].cancel[slot] = 1;
    Report_script_slots(Current_session);
    Screen().RefreshSessionMenu(Current_session);
    post_code(c, DEBUG_RESULT_OK);
}

void debug_set_variable(DebugCommand* c) {
    ScriptRecord* script = find_script_or_refuse(c, "Error setting variable in the debugger");
    if (!script) return;
    // Refused while the state is running. The idle state passes this check, but a script without
    // an instance is turned away just below.
    if (Debug_state.load() == DEBUG_STATE_RUNNING) {
        post_code(c, DEBUG_RESULT_WRONG_STATE);
        return;
    }
    ScriptInstance* in = find_instance(script);
    if (!in || !c->variable) {
        post_code(c, DEBUG_RESULT_NO_INSTANCE);
        return;
    }
    const VariableSnapshot& v = *c->variable;
    const char* name = v.variable.name;
    // The value type picks which of the script's variable lists is searched. The name is first
    // looked up among the script's definitions, then the instance's entry for that definition is
    // changed, so the script's own definition keeps its value. A failed lookup breaks out to the
    // "no variable" answer at the end.
    switch (v.value_type) {
        case SCRIPT_VALUE_CONSTANT_STRING: {
            ScriptVariable* var = Find_script_variable(script->string_variables, name);
            StringValueEntry* e = var ? Find_instance_string_variable(in, var) : nullptr;
            if (!e) break;
            // A copy is needed because the cut works in place and the snapshot is const here. Both
            // the stored value and the log line use the cut text.
            std::string text = v.text;
            Cut_utf8_text(text, SCRIPT_VALUE_TEXT_MAX);
            Set_instance_string_value(e, text.data(), text.size());
            Log_instance(in, 0, "Debugger: value (%s) assigned to variable %s", text.c_str(), var->name);
            post_code(c, DEBUG_RESULT_OK);
            return;
        }
        case SCRIPT_VALUE_CONSTANT_NUMBER: {
            ScriptVariable* var = Find_script_variable(script->number_variables, name);
            NumberValueEntry* e = var ? Find_instance_number_variable(in, var) : nullptr;
            if (!e) break;
            Set_instance_number_value(e, v.number);
            Log_instance(in, 0, "Debugger: value (%d) assigned to variable %s", v.number, var->name);
            post_code(c, DEBUG_RESULT_OK);
            return;
        }
        case SCRIPT_VALUE_CONSTANT_BOOLEAN: {
            ScriptVariable* var = Find_script_variable(script->boolean_variables, name);
            BooleanValueEntry* e = var ? Find_instance_boolean_variable(in, var) : nullptr;
            if (!e) break;
            Set_instance_boolean_value(e, v.boolean ? 1 : 0);
            Log_instance(in, 0, "Debugger: value (%s) assigned to variable %s", v.boolean ? "TRUE" : "FALSE",
                         var->name);
            post_code(c, DEBUG_RESULT_OK);
            return;
        }
        // An unhandled value type gets the "no instance" code, unlike an unknown name, which gets
        // "no variable".
        default: post_code(c, DEBUG_RESULT_NO_INSTANCE); return;
    }
    post_code(c, DEBUG_RESULT_NO_VARIABLE);
}

void debug_set_global_macro(DebugCommand* c) {
    // The script is null when the command was built without one or when no record could be
    // allocated for the copy.
    if (!c->script) {
        post_code(c, DEBUG_RESULT_NO_SCRIPT_COPY);
        return;
    }
    // The Edit Scripts dialog works on the list itself and writes it on OK:
    // a replacement now would be undone by its Cancel, or free a record its
    // tree still shows.
    if (Script_editor_open) {
        post_result(c, DEBUG_RESULT_EDITOR_OPEN, "Error for Set-Global-Macro: close script editor and try again.");
        return;
    }
    ScriptRecord* copy = c->script;
    c->script = nullptr;  // the list owns it from here, whatever the save
    if (!Save_script_to_file(copy)) {
        // A failed write is still reported with the OK code plus a warning text, because the
        // replacement in memory has taken place. Process_debug_replies thus also posts the
        // window's follow-up message in this case.
        post_result(c, DEBUG_RESULT_OK,
                    "Warning: the script \"%s\" was replaced, but the scripts file could not be written.",
                    copy->name);
        return;
    }
    post_code(c, DEBUG_RESULT_OK);
}

void unimplemented(DebugCommand* c, std::int32_t code) {
    post_result(c, code, "Error: unimplemented command %s for script \"%s\".", Debug_command_name(c->type),
                c->script_name);
}

VariableSnapshot* new_snapshot(const ScriptVariable* variable) {
    auto* s = new (std::nothrow) VariableSnapshot();
    if (!s) return nullptr;
    s->variable = *variable;
    // The structure copy also brings the pointer to the next definition in the script's own list.
    // It is cleared so that a snapshot does not lead into a list that can change or be freed.
    s->variable.next = nullptr;
    s->kind = variable->kind;
    return s;
}

}  // namespace

DebugWindowServices& Debug_window_services() { return Seam_table<DebugWindowServices>(); }

// Takes the place of a window's Post when there is none. A variables message passes ownership of
// its snapshot list in w, so the list must be freed here; the other messages posted in this
// channel pass 0.
void Debug_post_without_window(void*, UINT message, std::uintptr_t w, std::intptr_t) {
    if (message == WM_SCRIPT_DEBUG_VARIABLES) Free_variable_snapshots(reinterpret_cast<VariableSnapshot*>(w));
}

const char* Debug_command_name(std::uint32_t type) {
    // Indexed directly by command type, so the order has to follow the numeric values of the
    // command constants. A type past the end gives "Unknown".
    static const char* const names[] = {
        "DEBUG_GO",           "DEBUG_BREAK",        "DEBUG_BREAKPOINT", "DEBUG_BREAK_ON_ACTIVATE", "DEBUG_STEP_INTO",
        "DEBUG_STEP_OVER",    "DEBUG_STEP_OUT",     "DEBUG_SET_NEXT_ACTION", "DEBUG_RUN_TO_CURSOR", "DEBUG_STOP",
        "GET_VARIABLES",      "SET_VARIABLE",       "SET_GLOBAL_MACRO"};
    return type < sizeof names / sizeof names[0] ? names[type] : "Unknown";
}

// ---- Constructors (any thread: they touch no shared state)

DebugCommand* New_debug_command(std::uint32_t type, const char* script_name) {
    auto* c = new (std::nothrow) DebugCommand();
    if (!c) return nullptr;
    c->type = type;
    copy_name(c->script_name, script_name);
    return c;
}

DebugCommand* New_debug_breakpoint(const char* script_name, std::uint32_t line, std::uint32_t state) {
    DebugCommand* c = New_debug_command(DEBUG_BREAKPOINT, script_name);
    if (!c) return nullptr;
    // The entry's fields are state, then line, the reverse of this function's parameters.
    c->breakpoints = new (std::nothrow) DebugBreakpointEntry{state, line, nullptr};
    if (!c->breakpoints) {
        Free_debug_command(c);
        return nullptr;
    }
    return c;
}

DebugCommand* New_debug_command_with_value(std::uint32_t type, const char* script_name, std::uint32_t value) {
    DebugCommand* c = New_debug_command(type, script_name);
    if (c) c->value = value;
    return c;
}

DebugCommand* New_debug_set_variable(const char* script_name, const ScriptVariable* definition,
                                     const ScriptValue* value, std::uint32_t value_kind, std::uint32_t extra) {
    // Both are read below, so a null one gives no command at all. The caller gets null just as it
    // does when memory runs out.
    if (!definition || !value) return nullptr;
    DebugCommand* c = New_debug_command(SET_VARIABLE, script_name);
    if (!c) return nullptr;
    c->variable = new_snapshot(definition);
    if (!c->variable) {
        Free_debug_command(c);
        return nullptr;
    }
    // Replaces the kind that new_snapshot took from the definition. The value_type set next is
    // what debug_set_variable switches on.
    c->variable->kind = value_kind;
    c->variable->value_type = value->type;
    c->variable->extra = extra;
    if (value->type == SCRIPT_VALUE_CONSTANT_STRING) c->variable->text = value->text;
    c->variable->number = value->number;
    c->variable->boolean = value->boolean;
    return c;
}

DebugCommand* New_debug_set_global_macro(const char* script_name, const ScriptRecord* script, std::uint16_t message) {
    DebugCommand* c = New_debug_command(SET_GLOBAL_MACRO, script_name);
    if (!c) return nullptr;
    c->message = message;
    // The command gets a record of its own, so the caller keeps its script. A null script or a
    // failed allocation still yields a command, which debug_set_global_macro answers with "no
    // script copy".
    if (script) {
        c->script = New_script();
        if (c->script) Copy_script(c->script, script);
    }
    return c;
}

void Free_variable_snapshots(VariableSnapshot* list) {
    while (list) {
        VariableSnapshot* next = list->next;
        delete list;
        list = next;
    }
}

// Frees the command with its breakpoints, variables and script copy. It locks the channel itself,
// so it must not be called with the lock held. A command already taken from the queue is simply
// not found by the search.
void Free_debug_command(DebugCommand* command) {
    if (!command) return;
    {
        // Still queued (a reply freed before its command was taken): unlink.
        std::lock_guard<std::mutex> lock(channel_mutex());
        DebugCommand* prev = nullptr;
        for (DebugCommand* c = command_head.load(); c; prev = c, c = c->next) {
            if (c != command) continue;
            if (prev) prev->next = c->next;
            else command_head.store(c->next);
            // Removing the last node moves the tail back to its predecessor, or to null if it was
            // the only one. Otherwise the next post would write into freed memory.
            if (command_tail == c) command_tail = prev;
            break;
        }
    }
    while (command->breakpoints) {
        DebugBreakpointEntry* next = command->breakpoints->next;
        delete command->breakpoints;
        command->breakpoints = next;
    }
    Free_variable_snapshots(command->variable);
    if (command->script) Free_script(command->script, 1);
    delete command;
}

// The queue owns the command from here, and commands are taken in the order they were posted.
void Post_debug_command(DebugCommand* command) {
    if (!command) return;
    std::lock_guard<std::mutex> lock(channel_mutex());
    command->next = nullptr;
    if (command_tail) command_tail->next = command;
    else command_head.store(command);
    command_tail = command;
}

DebugCommand* Take_debug_command() {
    // Lets the run loop poll an empty queue between actions without taking the lock. A command
    // posted just after this look is found by the next call.
    if (!command_head.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> lock(channel_mutex());
    DebugCommand* c = command_head.load();
    // The head is read again under the lock, since another thread may have taken or freed the last
    // command in between.
    if (!c) return nullptr;
    command_head.store(c->next);
    if (command_tail == c) command_tail = nullptr;
    c->next = nullptr;
    return c;
}

DebugReply* Take_debug_reply() {
    std::lock_guard<std::mutex> lock(channel_mutex());
    DebugReply* r = reply_head;
    if (!r) return nullptr;
    reply_head = r->next;
    if (reply_tail == r) reply_tail = nullptr;
    r->next = nullptr;
    return r;
}

// The braces end the lock before the command is freed, because Free_debug_command locks the same
// mutex. A reply without a command, text or variables is fine, as null is accepted for each.
void Free_debug_reply(DebugReply* reply) {
    if (!reply) return;
    {
        std::lock_guard<std::mutex> lock(channel_mutex());
        DebugReply* prev = nullptr;
        for (DebugReply* r = reply_head; r; prev = r, r = r->next) {
            if (r != reply) continue;
            if (prev) prev->next = r->next;
            else reply_head = r->next;
            if (reply_tail == r) reply_tail = prev;
            break;
        }
    }
    delete reply->text;
    Free_debug_command(reply->command);
    Free_variable_snapshots(reply->variables);
    delete reply;
}

void Set_debugger_window(void* window) { Debug_window = window; }

// Returns the previous value: false tells the caller that it has just claimed the debugger, true
// that it was claimed already.
bool Test_and_set_debugger_running() {
    std::lock_guard<std::mutex> lock(channel_mutex());
    const bool was = debugger_running;
    debugger_running = true;
    return was;
}

void Clear_debugger_running() {
    std::lock_guard<std::mutex> lock(channel_mutex());
    debugger_running = false;
}

bool Debugger_running() {
    std::lock_guard<std::mutex> lock(channel_mutex());
    return debugger_running;
}

// ---- The runner's side

void Process_debug_commands() {
    while (DebugCommand* c = Take_debug_command()) {
        switch (c->type) {
            case DEBUG_GO: debug_go(c); break;
            case DEBUG_BREAK: debug_break(c); break;
            case DEBUG_BREAKPOINT: debug_set_breakpoints(c); break;
            case DEBUG_BREAK_ON_ACTIVATE: debug_set_break_on_activate(c); break;
            case DEBUG_STEP_INTO:
            case DEBUG_STEP_OVER:
            case DEBUG_STEP_OUT: debug_step(c); break;
            case DEBUG_SET_NEXT_ACTION: debug_set_next_action(c); break;
            case DEBUG_RUN_TO_CURSOR: debug_run_to_cursor(c); break;
            case DEBUG_STOP: debug_stop(c); break;
            case GET_VARIABLES: unimplemented(c, DEBUG_RESULT_UNIMPLEMENTED); break;
            case SET_VARIABLE: debug_set_variable(c); break;
            case SET_GLOBAL_MACRO: debug_set_global_macro(c); break;
            default: unimplemented(c, DEBUG_RESULT_UNKNOWN_COMMAND); break;
        }
    }
}

void Number_script_actions(ScriptRecord* script) {
    // A nonzero line on the first action means the script is numbered already, so repeated calls
    // cost nothing and leave the lines unchanged. Real numbers start at 2 or higher, which keeps 0
    // free as the mark for "not numbered".
    if (!script || !script->actions || script->actions->source_line != 0) return;
    std::uint32_t line = 0;
    if (script->screen_update) {
        line = 3;
    } else {
        line = 2 + (script->from_menu ? 1 : 0) + (script->connection ? 1 : 0) + (script->on_key_key ? 1 : 0) +
               ((script->on_input_string || script->on_input_number) ? 1 : 0);
    }
    for (const ScriptHostProfile* h = script->host_profiles; h; h = h->next) ++line;
    for (const ScriptVariable* list : {script->string_variables, script->number_variables, script->boolean_variables})
        for (const ScriptVariable* v = list; v; v = v->next) ++line;
    for (ScriptAction* a = script->actions; a; a = a->next) a->source_line = line++;
}

// Builds one list owned by the caller: strings first, then numbers, then booleans. If memory runs
// out within one kind, that kind is cut short and the next is still tried, so the list can be
// incomplete. Null means no instance or nothing to show.
VariableSnapshot* Snapshot_script_variables(ScriptInstance* instance) {
    if (!instance) return nullptr;
    VariableSnapshot* head = nullptr;
    // Points at the link to fill next, first the head and later the last snapshot's next, so
    // appending needs no special case and keeps the order across the three calls.
    VariableSnapshot** tail = &head;
    // Each kind of value: its entries with a variable, until a snapshot cannot be made.
    auto take = [&](auto* entries, auto fill) {
        for (auto* e = entries; e; e = e->next) {
            if (!e->variable) continue;
            VariableSnapshot* s = new_snapshot(e->variable);
            if (!s) return;
            fill(*s, *e);
            *tail = s;
            tail = &s->next;
        }
    };
    take(instance->strings, [](VariableSnapshot& s, const StringValueEntry& e) {
        s.value_type = SNAPSHOT_STRING;
        // A secret (a typed password) is shown masked, as the log does.
        s.text = e.secret ? std::string("****") : e.text;
    });
    take(instance->numbers, [](VariableSnapshot& s, const NumberValueEntry& e) {
        s.value_type = SNAPSHOT_NUMBER;
        s.number = e.value;
    });
    take(instance->booleans, [](VariableSnapshot& s, const BooleanValueEntry& e) {
        s.value_type = SNAPSHOT_BOOLEAN;
        s.boolean = e.value;
    });
    return head;
}

// The values are copied into the reply at this moment, so the window can read them later without
// reaching into the live instance.
void Post_debug_stopped(const char* script_name, std::uint32_t line, ScriptInstance* instance) {
    if (!Debug_window) return;
    auto* reply = new (std::nothrow) DebugReply();
    if (!reply) return;
    reply->kind = DEBUG_REPLY_STOPPED;
    copy_name(reply->script_name, script_name);
    reply->line = line;
    reply->variables = Snapshot_script_variables(instance);
    queue_reply(reply);
}

void Post_debug_script_ended(const char* script_name, ScriptInstance* instance) {
    if (!Debug_window) return;
    auto* reply = new (std::nothrow) DebugReply();
    if (!reply) return;
    reply->kind = DEBUG_REPLY_ENDED;
    copy_name(reply->script_name, script_name);
    reply->variables = Snapshot_script_variables(instance);
    queue_reply(reply);
}

// Returns true when the script must halt before this action. The halt flag is set here directly,
// while Debug_state changes once the window drains the stopped reply.
bool Check_debug_breakpoint(ScriptInstance* instance, ScriptAction* action) {
    if (!instance || !action || action->breakpoint == 0) return false;
    instance->halted_in_debugger = 1;
    // A one-time breakpoint, left by a step or a run-to-cursor, is used up by this hit.
    if (action->breakpoint == 2) action->breakpoint = 0;
    Post_debug_stopped(instance->script->name, action->source_line, instance);
    return true;
}

void End_script_wait(ScriptInstance* instance) {
    if (!instance || !instance->waiting_for_screen_update) return;
    instance->waiting_for_screen_update = 0;
    // A script that was halted during its wait is not checked again, which would report a second
    // stop and use up a one-time breakpoint. The return value is not needed, because a hit leaves
    // the halt flag set.
    if (!instance->halted_in_debugger) Check_debug_breakpoint(instance, instance->current_action);
}

ScriptAction* Debug_step_after_action(ScriptAction* executed, ScriptAction* next) {
    if (executed && executed->step_pending) {
        executed->step_pending = 0;
        if (next && !next->breakpoint) next->breakpoint = 2;
    }
    return next;
}

// ---- The window's side

bool Process_debug_replies(const char* window_script_name) {
    bool result = false;
    while (DebugReply* r = Take_debug_reply()) {
        void* window = Debug_window;
        if (r->kind == DEBUG_REPLY_RESULT) {
            // A result without a command gets a value meant to match none of the types below,
            // which also keeps r->command from being read when it is null.
            const std::uint32_t type = r->command ? r->command->type : 0xFFFFFFFFu;
            if (r->code == DEBUG_RESULT_OK) {
                if (type == DEBUG_GO || type == DEBUG_STEP_OVER) Debug_state = DEBUG_STATE_RUNNING;
                if (type == DEBUG_STOP) Debug_state = DEBUG_STATE_IDLE;
                if (type == DEBUG_GO || type == DEBUG_STEP_INTO || type == DEBUG_STEP_OVER || type == DEBUG_STEP_OUT ||
                    type == DEBUG_SET_NEXT_ACTION || type == DEBUG_STOP)
                    result = true;
                if (type == SET_GLOBAL_MACRO && r->command->message && window)
                    Debug_window_services().Post(window, r->command->message, 0, 0);
            }
        } else if (r->kind == DEBUG_REPLY_STOPPED) {
            Debug_state = DEBUG_STATE_STOPPED;
            Debug_current_line = r->line;
            if (r->variables && window) {
                VariableSnapshot* list = r->variables;
                // The list now belongs to the message's receiver. Without clearing the pointer,
                // Free_debug_reply would free the snapshots while the window still has to read
                // them.
                r->variables = nullptr;
                Debug_window_services().Post(window, WM_SCRIPT_DEBUG_VARIABLES, reinterpret_cast<std::uintptr_t>(list),
                                             0);
            }
            if (window) Debug_window_services().Bring_to_front(window);
            result = true;
        } else if (r->kind == DEBUG_REPLY_ENDED) {
            // Another script may end while this one is being debugged, so the state goes idle only
            // when the names match. With a null window name it stays as it is.
            if (window_script_name && std::strcmp(window_script_name, r->script_name) == 0)
                Debug_state = DEBUG_STATE_IDLE;
            if (r->variables && window) {
                VariableSnapshot* list = r->variables;
                r->variables = nullptr;
                Debug_window_services().Post(window, WM_SCRIPT_DEBUG_VARIABLES, reinterpret_cast<std::uintptr_t>(list),
                                             0);
            }
            if (window) Debug_window_services().Bring_to_front(window);
            result = true;
        }
        // Called before the reply is freed, so the reply is valid just for the duration of the
        // call. If a variables message was posted, its list is no longer attached.
        if (window) Debug_window_services().Seen(window, r);
        Free_debug_reply(r);
    }
    return result;
}

void Reset_script_debugger() {
    // Cleared before the queues are drained, so that a reply produced from here on is freed by
    // queue_reply rather than queued.
    Debug_window = nullptr;
    while (DebugCommand* c = Take_debug_command()) Free_debug_command(c);
    while (DebugReply* r = Take_debug_reply()) Free_debug_reply(r);
    Clear_debugger_running();
    Debug_state = DEBUG_STATE_IDLE;
    Debug_current_line = 0;
    // Puts a default-constructed table back in place of any services installed earlier.
    Debug_window_services() = {};
}
