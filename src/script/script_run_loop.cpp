// The run loop: every idle pass (50 ms) it ends cancelled instances and those
// of lost connections on all sessions, and advances the instances of the
// session on the screen: at most SCRIPT_ACTIONS_PER_PASS actions and
// SCRIPT_PASS_TIME_MS per instance, so a looping script cannot freeze the
// terminal. It returns from called scripts to their callers and ends
// scripts. An instance that waits costs a few field tests: the loop never
// executes an action for it and never sleeps.

#include "script/script_engine.h"
#include "script/script_action_state.h"

#include "platform/clock.h"
#include "script/script_authoring_services.h"
#include "script/script_capture.h"
#include "script/script_debug.h"
#include "platform/format.h"
#include "script/script_services.h"
#include "script/script_store.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <cstring>

namespace {

ScriptRunnerState script_runner;

bool reached(DWORD tick) { return static_cast<std::int32_t>(GetTickCount() - tick) >= 0; }

void update_active(int session) {
    ScriptSessionState& s = Script_instance_table[session];
    s.scripts_active = 0;
    for (ScriptInstance* in : s.instances) s.scripts_active = s.scripts_active || in;
}

// Frees the slot's instance (with its callers) and its pending boxes.
void clear_slot(int session, int slot) {
    ScriptSessionState& s = Script_instance_table[session];
    Drop_slot_prompts(session, slot);
    Free_script_instance(s.instances[slot], true);
    s.instances[slot] = nullptr;
    s.cancel[slot] = 0;
    s.started_with_cancel[slot] = 0;
    update_active(session);
}

void end_slot(int session, int slot, const char* log_line, bool refresh_menu) {
    ScriptInstance* in = Script_instance_table[session].instances[slot];
    if (in && log_line) {
        in->log_muted = false;
        Log_instance(in, 0, "%s", log_line);
    }
    clear_slot(session, slot);
    Report_script_slots(session);
    if (refresh_menu) Screen().RefreshSessionMenu(session);
}

const char* kind_word(std::uint32_t kind) { return kind == 1 ? "String" : kind == 2 ? "Number" : "Boolean"; }

// A called script ended: its return value goes to the caller, which takes
// the slot back and continues after the Call on the next pass.
void return_to_caller(int session, int slot) {
    ScriptSessionState& s = Script_instance_table[session];
    ScriptInstance* called = s.instances[slot];
    ScriptInstance* caller = called->caller;
    if (!caller->log_file && !caller->log_path.empty()) {
        caller->log_file = Open_script_log_file(caller->log_path, false);
        if (!caller->log_file) {
            caller->log_path.clear();
        } else {
            Log_instance(caller, 0, "Logging Resumed for script \"%s\" at %s", caller->script->name,
                         Script_log_time().c_str());
            Log_instance(caller, 0, "%s", "");
        }
    }
    ScriptAction* call = caller->current_action;
    const ScriptVariable* target = call ? call->assigned : nullptr;
    const std::uint32_t returned = called->return_value.type & 0xF;
    const std::uint32_t expected = !target ? 0 : target->kind == 1 ? 1 : target->kind == 2 ? 2 : 4;
    const char* called_name = called->script->name;
    if (returned != expected) {
        if (!target) {
            Log_instance(caller, 0,
                         "Return type mismatch from script \"%s\". Expected no return value, but was returned type %#x - Ignoring!",
                         called_name, returned);
        } else {
            Log_instance(caller, 0,
                         "Return type mismatch from script \"%s\". Expected type %s(%#x) but was returned type %#x - Ignoring!",
                         called_name, kind_word(target->kind), target->kind, returned);
        }
    } else if (returned != 0) {
        const EvaluatedValue& v = called->return_value;
        if (returned == 1) {
            if (auto* e = Find_instance_string_variable(caller, target)) {
                Set_instance_string_value(e, v.text.data(), v.text.size(), v.secret);
                Log_instance(caller, 0, "Return Value \"%s\" assigned to variable %s", Logged_text(v.text, v.secret),
                             target->name);
            } else {
                Log_instance(caller, 0, "Unable to assign String value to variable %s", target->name);
            }
        } else if (returned == 2) {
            if (auto* e = Find_instance_number_variable(caller, target)) {
                Set_instance_number_value(e, v.number);
                Log_instance(caller, 0, "Return Value %d assigned to variable %s", v.number, target->name);
            } else {
                Log_instance(caller, 0, "Unable to assign Number value to variable %s", target->name);
            }
        } else if (auto* e = Find_instance_boolean_variable(caller, target)) {
            Set_instance_boolean_value(e, v.boolean);
            Log_instance(caller, 0, "Return Value %s assigned to variable %s", v.boolean ? "TRUE" : "FALSE", target->name);
        } else {
            Log_instance(caller, 0, "Unable to assign Boolean value to variable %s", target->name);
        }
    }
    Log_instance(caller, 0, "%s", "");
    called->caller = nullptr;
    Free_script_instance(called, true);
    s.instances[slot] = caller;
    if (caller->log_file && call) {
        bool any = false;
        for (const ScriptArgument* arg = call->arguments; arg; arg = arg->next) {
            if (arg->kind != SCRIPT_KIND_ARGUMENT || !arg->exchange || !arg->value.variable) continue;
            const ScriptVariable* var = arg->value.variable;
            if (arg->value.type == SCRIPT_VALUE_STRING_VARIABLE) {
                bool secret = false;
                const std::string text = Get_instance_string_value(Find_instance_string_variable(caller, var), &secret);
                Log_instance(caller, 0, "Returned value \"%s\" to variable \"%s\".", Logged_text(text, secret), var->name);
            } else if (arg->value.type == SCRIPT_VALUE_NUMBER_VARIABLE) {
                Log_instance(caller, 0, "Returned value %d to variable \"%s\".",
                             Get_instance_number_value(Find_instance_number_variable(caller, var)), var->name);
            } else if (arg->value.type == SCRIPT_VALUE_BOOLEAN_VARIABLE) {
                Log_instance(caller, 0, "Returned value %s to variable \"%s\".",
                             Get_instance_boolean_value(Find_instance_boolean_variable(caller, var)) ? "TRUE" : "FALSE",
                             var->name);
            } else {
                continue;
            }
            any = true;
        }
        if (any) Log_instance(caller, 0, "%s", "");
    }
    caller->current_action = call ? call->next : nullptr;
}

// A fresh instance or one whose wait is over: true when it may execute now.
bool ready_to_run(ScriptInstance* in, int session, int slot) {
    if (!in->current_action) {
        in->current_action = in->script->actions;
        in->waiting_for_screen_update = 0;
        in->wake_up_tick = 0;
        in->timed_wait = 0;
        Drop_slot_prompts(session, slot);
        if (Check_debug_breakpoint(in, in->current_action)) return false;
        // The debugger's stop on the first action; without a debugger the
        // flag only holds the instance until it is cleared.
        if (in->script->break_on_start) {
            in->halted_in_debugger = 1;
            Post_debug_stopped(in->script->name, in->current_action ? in->current_action->source_line : 0, in);
        }
        if (in->halted_in_debugger) return false;
    } else if (in->timed_wait) {
        if (in->waiting_for_screen_update) {
            if (!reached(in->wake_up_tick)) return false;
            in->wake_up_tick = 0;
            if (Check_debug_breakpoint(in, in->current_action)) return false;
        }
    } else {
        if (in->waiting_for_screen_update) return false;
        if (in->wake_up_tick) {
            if (!reached(in->wake_up_tick)) return false;
            in->wake_up_tick = 0;
            if (Check_debug_breakpoint(in, in->current_action)) return false;
        }
    }
    if (Script_speech_holds(in)) return false;
    return !Slot_prompt_unanswered(session, slot);
}

// Executes the slot's instance for this pass; false when the slot ended.
void run_slot(int session, int slot, int no_menu_refresh) {
    ScriptSessionState& s = Script_instance_table[session];
    if (!ready_to_run(s.instances[slot], session, slot)) return;
    const DWORD started = GetTickCount();
    for (int n = 0; n < SCRIPT_ACTIONS_PER_PASS; ++n) {
        if (GetTickCount() - started >= SCRIPT_PASS_TIME_MS) return;
        Process_debug_commands();
        if (!s.instances[slot] || s.cancel[slot] || s.instances[slot]->halted_in_debugger) return;
        ScriptInstance* in = s.instances[slot];
        ScriptAction* action = in->current_action ? in->current_action : in->script->actions;
        ScriptAction* next = nullptr;
        EvaluatedValue result;
        int code = Execute_script_actions(in, action, &next, &result, session, slot, 0);
        if (!s.connected) {
            Log_instance(s.instances[slot], 0, "Session Disconnected");
            code = SCRIPT_RESULT_ABORT_ALL;
        }
        // After the last action the script goes on at its first. It does so
        // as a continuing instance, not a fresh one: a fresh start would clear
        // the wait that a last Delay or Wait_For_Screen_Update just set, and
        // the script would spin instead of waiting.
        if (code == SCRIPT_RESULT_DONE || code == SCRIPT_RESULT_YIELD || code == SCRIPT_RESULT_ENDED)
            Debug_step_after_action(action, next);
        else if (code == SCRIPT_RESULT_CALL)
            Debug_step_after_action(action, action);
        if (!next) next = in->script->actions;
        switch (code) {
            case SCRIPT_RESULT_DONE:
                in->current_action = next;
                if (Check_debug_breakpoint(in, next)) return;
                break;
            case SCRIPT_RESULT_YIELD:
                in->current_action = next;
                // An action that yields without a wait (Cancel_Other_Scripts)
                // goes on at the next pass: its next action is checked here.
                // A wait is checked where it ends.
                if (!in->waiting_for_screen_update && !in->wake_up_tick) Check_debug_breakpoint(in, next);
                return;
            case SCRIPT_RESULT_WAIT: in->current_action = action; return;
            case SCRIPT_RESULT_CALL:
                // The slot holds the called instance now; the caller stays on its Call.
                in->current_action = action;
                s.instances[slot]->current_action = s.instances[slot]->script->actions;
                break;
            case SCRIPT_RESULT_ENDED:
                Post_debug_script_ended(s.instances[slot]->script->name, s.instances[slot]);
                if (!s.instances[slot]->caller) {
                    end_slot(session, slot, nullptr, !no_menu_refresh);
                    return;
                }
                return_to_caller(session, slot);
                return;
            case SCRIPT_RESULT_ABORT_ALL:
                End_session_scripts(session, "Script(s) Aborted", !no_menu_refresh);
                return;
            case SCRIPT_RESULT_DISCONNECT: {
                const std::string reason =
                    FormatString("Session disconnected by \"%s\" script.", s.instances[slot]->script->name);
                End_session_scripts(session, "Script Disconnected Session", false);
                Host_link().Close_telnet_session(session, 0, 0);
                if (TelnetSession* t = Get_telnet_session(session)) {
                    std::strncpy(t->status_text, reason.c_str(), sizeof t->status_text - 1);
                    t->status_text[sizeof t->status_text - 1] = 0;
                }
                return;
            }
            default: End_session_scripts(session, "Script(s) Aborted", !no_menu_refresh); return;
        }
    }
}

}  // namespace

void End_session_scripts(int session, const char* log_line, bool refresh_menu) {
    ScriptSessionState& s = Script_instance_table[session];
    for (int slot = 0; slot < SCRIPT_SLOTS; ++slot) {
        if (!s.instances[slot]) continue;
        s.instances[slot]->log_muted = false;
        Log_instance(s.instances[slot], 0, "%s", log_line);
        clear_slot(session, slot);
    }
    s.scripts_active = 0;
    Report_script_slots(session);
    if (refresh_menu) Screen().RefreshSessionMenu(session);
}

namespace {

// The instance waits for a screen update or a noted deadline and nothing
// else: ready_to_run would say no without the clock or a pass changing that.
bool waits_for_events(const ScriptInstance* in, int session, int slot) {
    if (!in->current_action) return false;
    if (in->action_state && in->action_state->waiting_for_speech_output) return false;
    if (Slot_prompt_unanswered(session, slot)) return false;
    if (in->timed_wait) return in->waiting_for_screen_update && !reached(in->wake_up_tick);
    if (in->waiting_for_screen_update) return true;
    return in->wake_up_tick != 0 && !reached(in->wake_up_tick);
}

}  // namespace

bool Scripts_want_passes() {
    // The debugger's socket and commands are read by the passes.
    if (Debug_window_services().Idle || Debugger_running()) return true;
    if (script_runner.reload_pending && !Script_editor_open) return true;
    for (int session = 0; session < SCRIPT_SESSIONS; ++session) {
        const ScriptSessionState& s = Script_instance_table[session];
        for (int slot = 0; slot < SCRIPT_SLOTS; ++slot) {
            const ScriptInstance* in = s.instances[slot];
            if (!in) continue;
            // Ended at the next pass.
            if (s.cancel[slot] || !s.connected) return true;
            // Runs once its session is shown.
            if (session != Current_session) continue;
            if (in->halted_in_debugger) return true;
            if (!waits_for_events(in, session, slot)) return true;
        }
    }
    return false;
}

const ScriptRunnerState& Script_runner_state() { return script_runner; }

void Request_scripts_reload() { script_runner.reload_pending = 1; }

void Set_script_message_deadline(DWORD deadline) { script_runner.message_deadline = deadline; }

void Reset_script_runner() { script_runner = {}; }

void Run_scripts(int no_menu_refresh) {
    if (script_runner.message_deadline == 0xFFFFFFFFu) {
        if (Current_session < 0 || Current_session >= SCRIPT_SESSIONS ||
            !Script_instance_table[Current_session].scripts_active) {
            script_runner.message_deadline = 0;
            Host_link().SM_send_message_screen(0, 0, 0, nullptr);
        }
    } else if (script_runner.message_deadline != 0 && reached(script_runner.message_deadline)) {
        script_runner.message_deadline = 0;
        Host_link().SM_send_message_screen(0, 0, 0, nullptr);
        // Empty, a blank, empty again: the overlay's own way of clearing.
        Screen().Display_zoq_message(nullptr, nullptr, nullptr, nullptr, 0);
        Screen().Display_zoq_message(" ", nullptr, nullptr, nullptr, 0);
        Screen().Display_zoq_message(nullptr, nullptr, nullptr, nullptr, 0);
    }
    if (Host_link().SM_is_remote_control_active()) Discard_script_captures();
    Settle_saved_scans();
    Reap_script_applications();
    Settle_script_speech();
    if (script_runner.busy) return;
    script_runner.busy = 1;
    if (auto idle = Debug_window_services().Idle) idle();
    Process_debug_commands();
    if (script_runner.reload_pending && !Script_editor_open) {
        script_runner.reload_pending = 0;
        if (!Script_store().file_path.empty()) {
            const std::string path = Script_store().file_path;
            Free_all_scripts();
            Load_scripts_file(path.c_str(), 0);
        }
    }
    for (int session = 0; session < SCRIPT_SESSIONS; ++session) {
        ScriptSessionState& s = Script_instance_table[session];
        for (int slot = 0; slot < SCRIPT_SLOTS; ++slot) {
            if (!s.instances[slot]) continue;
            if (s.cancel[slot]) {
                end_slot(session, slot, "Script Cancelled by User", !no_menu_refresh);
                continue;
            }
            if (!s.connected) {
                end_slot(session, slot, "Session Disconnected", false);
                continue;
            }
            if (session != Current_session) continue;
            if (s.instances[slot]->halted_in_debugger) continue;
            run_slot(session, slot, no_menu_refresh);
        }
    }
    Process_debug_commands();
    Free_retired_scripts(false);
    if (auto idle = Debug_window_services().Idle) idle();
    script_runner.busy = 0;
}
