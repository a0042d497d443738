#pragma once
// The script debugger's command channel: a command queue that the debugger
// window fills and the run loop empties at fixed points of its pass, and a
// reply queue that the run loop fills and the window drains. Neither side
// waits for the other; a script halted by the debugger is simply skipped by
// the run loop until a command releases it. The runner's side of breakpoints
// and stepping lives here too.
//
// Threads: the queues and the debugger-running flag are guarded by one lock,
// held only for a single link or unlink. The handlers, breakpoints and the
// snapshot of variables run on the user-interface thread (the run loop's).
// `Debug_state` and `Debug_current_line` are atomics read by both sides.

#include "platform/win_types.h"
#include "script/script_engine.h"
#include "script/script_model.h"

#include <atomic>
#include <cstdint>
#include <string>

// Command types; Debug_command_name gives their names.
constexpr std::uint32_t DEBUG_GO = 0;
constexpr std::uint32_t DEBUG_BREAK = 1;
constexpr std::uint32_t DEBUG_BREAKPOINT = 2;
constexpr std::uint32_t DEBUG_BREAK_ON_ACTIVATE = 3;
constexpr std::uint32_t DEBUG_STEP_INTO = 4;
constexpr std::uint32_t DEBUG_STEP_OVER = 5;
constexpr std::uint32_t DEBUG_STEP_OUT = 6;
constexpr std::uint32_t DEBUG_SET_NEXT_ACTION = 7;
constexpr std::uint32_t DEBUG_RUN_TO_CURSOR = 8;
constexpr std::uint32_t DEBUG_STOP = 9;
constexpr std::uint32_t GET_VARIABLES = 10;
constexpr std::uint32_t SET_VARIABLE = 11;
constexpr std::uint32_t SET_GLOBAL_MACRO = 12;

// Result codes of a command.
constexpr std::int32_t DEBUG_RESULT_OK = 0;
constexpr std::int32_t DEBUG_RESULT_NOT_FOUND = 3001;       // script, or breakpoint line
constexpr std::int32_t DEBUG_RESULT_BAD_SESSION = 3002;     // DEBUG_GO off the first session
constexpr std::int32_t DEBUG_RESULT_EDITOR_OPEN = 3003;
constexpr std::int32_t DEBUG_RESULT_NOT_CONNECTED = 3004;
constexpr std::int32_t DEBUG_RESULT_NO_SLOT = 3005;
constexpr std::int32_t DEBUG_RESULT_CAPTURING = 3006;
constexpr std::int32_t DEBUG_RESULT_WRONG_PROFILE = 3007;
constexpr std::int32_t DEBUG_RESULT_UNKNOWN_COMMAND = 3008;
constexpr std::int32_t DEBUG_RESULT_UNIMPLEMENTED = 3009;  // GET_VARIABLES
constexpr std::int32_t DEBUG_RESULT_WRONG_STATE = 3010;    // or the instance is not halted
constexpr std::int32_t DEBUG_RESULT_NO_INSTANCE = 3011;    // or state / value type not met
constexpr std::int32_t DEBUG_RESULT_NO_LINE = 3012;
constexpr std::int32_t DEBUG_RESULT_NO_SCRIPT_COPY = 3013;
constexpr std::int32_t DEBUG_RESULT_NO_VARIABLE = 3014;

// Reply kinds (there is no kind 2).
constexpr std::uint32_t DEBUG_REPLY_RESULT = 0;
constexpr std::uint32_t DEBUG_REPLY_STOPPED = 1;
constexpr std::uint32_t DEBUG_REPLY_ENDED = 3;

// Values of Debug_state.
constexpr std::uint32_t DEBUG_STATE_IDLE = 0;
constexpr std::uint32_t DEBUG_STATE_RUNNING = 1;
constexpr std::uint32_t DEBUG_STATE_STOPPED = 2;

// Messages posted to the debugger window (the script text editor's, or the
// debugger program's bridge): numbers of that window's own space.
constexpr UINT WM_SCRIPT_DEBUG_REPLY = 1179;      // new replies are queued
constexpr UINT WM_SCRIPT_DEBUG_VARIABLES = 1180;  // wParam: a VariableSnapshot list the window now owns

// Snapshot value types in replies ('!', '"', '$') and in SET_VARIABLE.
constexpr std::uint32_t SNAPSHOT_STRING = 33;
constexpr std::uint32_t SNAPSHOT_NUMBER = 34;
constexpr std::uint32_t SNAPSHOT_BOOLEAN = 36;

// The result text is formatted into this many characters at most.
constexpr std::size_t DEBUG_RESULT_TEXT_MAX = 1000;

struct DebugBreakpointEntry {
    std::uint32_t state = 0;  // 0 clear, 1 set, 2 temporary
    std::uint32_t line = 0;
    DebugBreakpointEntry* next = nullptr;
};

struct VariableSnapshot {
    ScriptVariable variable;  // whole copy; `next` inside is not used
    std::uint32_t kind = 0;   // replies: 1, 2, 3; SET_VARIABLE: first word of the value
    std::uint32_t value_type = 0;
    std::string text;  // string values (owned copy)
    std::int32_t number = 0;
    std::uint8_t boolean = 0;
    std::uint32_t extra = 0;
    VariableSnapshot* next = nullptr;
};

struct DebugCommand {
    std::uint32_t type = 0;
    DebugCommand* next = nullptr;
    char script_name[SCRIPT_NAME_SIZE] = {};
    // Payload by type: breakpoint entries (2); value (3, 7, 8); snapshot
    // (11); script copy and message number (12). All owned.
    DebugBreakpointEntry* breakpoints = nullptr;
    std::uint32_t value = 0;
    VariableSnapshot* variable = nullptr;
    ScriptRecord* script = nullptr;
    std::uint16_t message = 0;
};

struct DebugReply {
    std::uint32_t kind = DEBUG_REPLY_RESULT;
    DebugReply* next = nullptr;
    // Result.
    std::int32_t code = 0;
    std::u16string* text = nullptr;  // owned; none for an empty text
    DebugCommand* command = nullptr;  // owned: the answered command
    // Stopped and ended.
    char script_name[SCRIPT_NAME_SIZE] = {};
    std::uint32_t line = 0;
    VariableSnapshot* variables = nullptr;  // owned until handed to the window
};

extern std::atomic<std::uint32_t> Debug_state;
extern std::atomic<std::uint32_t> Debug_current_line;
extern void* Debug_window;

// Without a window: a variable list is freed, everything else dropped.
void Debug_post_without_window(void* window, UINT message, std::uintptr_t w, std::intptr_t l);

// How messages reach the debugger window: bound by whoever acts as the
// window.
struct DebugWindowServices {
    void (*Post)(void* window, UINT message, std::uintptr_t w, std::intptr_t l) = Debug_post_without_window;
    void (*Bring_to_front)(void* window) = [](void*) {};
    // Each reply as Process_debug_replies handles it, after its state change
    // and before it is freed (the window shows result texts from here).
    void (*Seen)(void* window, const DebugReply* reply) = [](void*, const DebugReply*) {};
    // The socket bridge's turn, called by the run loop at the start and the
    // end of its pass (null: no bridge).
    void (*Idle)() = nullptr;
};
DebugWindowServices& Debug_window_services();

// ---- The window's side
DebugCommand* New_debug_command(std::uint32_t type, const char* script_name);
DebugCommand* New_debug_breakpoint(const char* script_name, std::uint32_t line, std::uint32_t state);
DebugCommand* New_debug_command_with_value(std::uint32_t type, const char* script_name, std::uint32_t value);
DebugCommand* New_debug_set_variable(const char* script_name, const ScriptVariable* definition,
                                     const ScriptValue* value, std::uint32_t value_kind, std::uint32_t extra);
DebugCommand* New_debug_set_global_macro(const char* script_name, const ScriptRecord* script, std::uint16_t message);
void Post_debug_command(DebugCommand* command);
void Set_debugger_window(void* window);
bool Process_debug_replies(const char* window_script_name);
void Free_debug_command(DebugCommand* command);
void Free_variable_snapshots(VariableSnapshot* list);

// ---- The runner's side
void Process_debug_commands();
bool Check_debug_breakpoint(ScriptInstance* instance, ScriptAction* action);
void Post_debug_stopped(const char* script_name, std::uint32_t line, ScriptInstance* instance);
void Post_debug_script_ended(const char* script_name, ScriptInstance* instance);
ScriptAction* Debug_step_after_action(ScriptAction* executed, ScriptAction* next);
// The instance's wait ended (a screen update, a captured key, a speech
// result): the wait flag is cleared and, unless the debugger holds it, the
// action it resumes at gets the breakpoint check. An instance that was not
// waiting is left alone: its current action was checked when it got there,
// and checking it again would halt a script the debugger just let go.
void End_script_wait(ScriptInstance* instance);
void Number_script_actions(ScriptRecord* script);
VariableSnapshot* Snapshot_script_variables(ScriptInstance* instance);
const char* Debug_command_name(std::uint32_t type);


// ---- Internal, open to the channel's own parts and tests
DebugCommand* Take_debug_command();
DebugReply* Take_debug_reply();
void Free_debug_reply(DebugReply* reply);
// The debugger-running flag: set returns the earlier value.
bool Test_and_set_debugger_running();
void Clear_debugger_running();
bool Debugger_running();

// Tests and shutdown: both queues freed, the state and the window cleared,
// the window services back to their defaults.
void Reset_script_debugger();
