#pragma once
// The running side of the script engine: instances of scripts bound to a
// session, the table of four sessions by ten slots, the evaluated values the
// interpreter passes between actions, and the result codes through which an
// action tells the run loop what to do next.
//
// User-interface thread only. Waiting is held in the instance fields and the
// slot's pending prompt records alone: nothing here sleeps or pumps messages.

#include "platform/win_types.h"
#include "script/script_model.h"
#include "session/host_link_port.h"
#include "session/script_port.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr int SCRIPT_SESSIONS = 4;
constexpr int SCRIPT_SLOTS = 10;
// Values of string variables and evaluated texts (bytes of UTF-8).
constexpr std::size_t SCRIPT_VALUE_TEXT_MAX = 4299;
// A log line stops at this many characters before its CR LF.
constexpr std::size_t SCRIPT_LOG_LINE_MAX = 3990;
// A Call chain this deep raises the recursion warning (the calls go on).
constexpr int SCRIPT_CALL_WARNING_DEPTH = 200;
// A Call chain this deep ends the session's scripts: runaway recursion would
// otherwise run until memory is gone (each instance holds its values, log
// path and switch frames).
constexpr int SCRIPT_CALL_HARD_LIMIT = 1000;
// Per instance and pass: at most this many actions and this much time.
constexpr int SCRIPT_ACTIONS_PER_PASS = 100;
constexpr DWORD SCRIPT_PASS_TIME_MS = 500;

// Results of Execute_script_actions and the run loop's reaction to each.
constexpr int SCRIPT_RESULT_DONE = 0;
constexpr int SCRIPT_RESULT_YIELD = 1;
constexpr int SCRIPT_RESULT_WAIT = 2;
constexpr int SCRIPT_RESULT_CALL = 3;
constexpr int SCRIPT_RESULT_ENDED = 4;
constexpr int SCRIPT_RESULT_ABORT_ALL = 5;
constexpr int SCRIPT_RESULT_DISCONNECT = 6;

// Data type bits of an evaluated value.
constexpr std::uint32_t EVALUATED_NONE = 0;

// An argument or result. `secret` marks a text that must not reach the log
// (an answer typed into a password box, and what string actions make of it).
struct EvaluatedValue {
    std::uint32_t type = EVALUATED_NONE;  // 1 string, 2 number, 4 boolean, 0 none
    std::string text;                     // at most SCRIPT_VALUE_TEXT_MAX bytes
    std::int32_t number = 0;
    std::uint8_t boolean = 0;
    bool secret = false;
};

struct StringValueEntry {
    StringValueEntry* next = nullptr;
    ScriptVariable* variable = nullptr;
    std::string text;  // at most SCRIPT_VALUE_TEXT_MAX bytes
    bool secret = false;
};
struct NumberValueEntry {
    NumberValueEntry* next = nullptr;
    ScriptVariable* variable = nullptr;
    std::int32_t value = 0;
};
struct BooleanValueEntry {
    BooleanValueEntry* next = nullptr;
    ScriptVariable* variable = nullptr;
    std::uint8_t value = 0;
};

// One open Switch block.
struct SwitchFrame {
    SwitchFrame* next = nullptr;  // the enclosing (older) frame
    EvaluatedValue test;
    std::uint8_t matched = 0;
};

struct ScriptInstance {
    std::int32_t session = 0;
    ScriptInstance* caller = nullptr;  // suspended in a Call to this one; owned
    ScriptRecord* script = nullptr;
    StringValueEntry* strings = nullptr;
    NumberValueEntry* numbers = nullptr;
    BooleanValueEntry* booleans = nullptr;
    ScriptAction* current_action = nullptr;  // null: start at the first action
    std::uint8_t waiting_for_screen_update = 0;
    std::uint8_t web_warnings_off = 0;
    DWORD wake_up_tick = 0;  // 0 none
    std::uint8_t timed_wait = 0;
    std::FILE* log_file = nullptr;
    std::string log_path;  // kept while a called script suspends the log
    std::uint8_t halted_in_debugger = 0;
    EvaluatedValue return_value;  // type 0 none, else the data type of Return's value
    SwitchFrame* switch_stack = nullptr;
    // Never repeats while the program runs: tells a reused slot apart.
    std::uint64_t serial = 0;
    // Instances in the caller chain including this one.
    int chain_length = 1;
    // The action whose wait was logged: its repeated executions while it
    // still waits add nothing to the log.
    const ScriptAction* wait_logged_action = nullptr;
    bool log_muted = false;
    // What the terminal, device and application actions keep between
    // executions (key captures, buttons, a started program, print data);
    // null until one needs it. Owned; freed with the instance.
    struct ScriptActionState* action_state = nullptr;
};

// A box shown for a slot without blocking. The run loop polls `done`; the
// box fills `answer` first. `action` and `values` let the action that asked
// run again with the same arguments once the box is answered.
struct PendingPromptRecord {
    const ScriptAction* action = nullptr;
    EvaluatedValue values[SCRIPT_ACTION_VALUES];
    std::u16string text;
    std::u16string caption;
    UINT style = 0;
    volatile int answer = 0;
    volatile bool done = false;
    void* window = nullptr;  // the presenter's box while it is shown
    // Input boxes (`input` set): the initial text, replaced by the entered
    // text before `done`; lengths in UTF-16 units; `kind` the input box's
    // flags (1 password, 2 upper case, 4 lower case, 8 number in the range).
    bool input = false;
    std::u16string entered;
    int min_length = 0;
    int max_length = 0;
    DWORD kind = 0;
    int min_value = 0;
    int max_value = 0x7FFFFFFF;
    // A box sent to a session-monitor console that has remote control in
    // place of a local one: its answer identifier (0: shown locally) and
    // the record the console's answer fills.
    DWORD mirror_id = 0;
    SmPromptAnswer mirror;
};

struct ScriptSessionState {
    ScriptInstance* instances[SCRIPT_SLOTS] = {};
    std::uint8_t cancel[SCRIPT_SLOTS] = {};
    std::uint8_t started_with_cancel[SCRIPT_SLOTS] = {};
    PendingPromptRecord* message_box[SCRIPT_SLOTS] = {};
    PendingPromptRecord* input_box[SCRIPT_SLOTS] = {};
    std::uint8_t scripts_active = 0;
    std::uint8_t connected = 0;
    std::uint8_t keyboard_disabled = 0;
    ScriptRecord* menu_choice = nullptr;
};

extern ScriptSessionState Script_instance_table[SCRIPT_SESSIONS];
// The runner's own flags; Reset_script_engine puts them back whole.
struct ScriptRunnerState {
    // Set while Run_scripts runs its instance loop.
    std::uint8_t busy = 0;
    // Set by the session monitor when a console delivered a new scripts file.
    std::uint8_t reload_pending = 0;
    // 0 none, 0xFFFFFFFF until no script runs on the current session, else
    // the tick count at which the script message is taken off the screen.
    DWORD message_deadline = 0;
};
// The runner's flags (private to script_run_loop.cpp), to read.
const ScriptRunnerState& Script_runner_state();
// A console delivered a new scripts file: the next pass reloads it.
void Request_scripts_reload();
// When the script message comes off the screen (see message_deadline).
void Set_script_message_deadline(DWORD deadline);
void Reset_script_runner();
// Set while the script editor is open: nothing starts then.
extern bool Script_editor_open;

// ---- Instances (script_instances.cpp)
int Find_free_script_slot(int session);
int Count_script_instances(int session);
ScriptInstance* New_script_instance(int session, ScriptRecord* script);
void Free_script_instance(ScriptInstance* instance, bool free_record);
bool Script_allowed_on_session(const ScriptRecord* script, int session, bool ignore_free_slot);
// Why the script may not start on the session now (none when it may).
ScriptStartRefusal Script_start_refusal(const ScriptRecord* script, int session);
// True when an instance of the script runs in one of the session's slots.
bool Script_running_on_session(const ScriptRecord* script, int session);
// Starts an instance in the first free slot; the slot, or -1.
int Start_script_in_slot(ScriptRecord* script, int session, bool cancel_flag);
void Scripts_on_connect(int session);
void Scripts_on_disconnect(int session);
void Scripts_on_screen_update(int session);
bool Scripts_on_key(int session, WORD key, BYTE modifier);
void Activate_script(ScriptRecord* script, const char* arguments, int session, bool cancel_flag);
// Activation that comes from a web page: only scripts marked From_Other_Script.
void Activate_script_from_web(ScriptRecord* script, const char* arguments, int session, bool cancel_flag);
void Run_script_on_session(ScriptRecord* script, int session);
ScriptRecord* Find_script_by_name(const char* text);
bool Script_lacks_screen_activation(const ScriptRecord* script);
void Cancel_script_instance(int session, int slot);
void Cancel_instance_on_session(int session, const ScriptInstance* instance);
int Cancel_scripts_by_name(int session, const char* name, const ScriptInstance* except_instance);
void Cancel_flagged_scripts(int session);
void Report_script_slots(int session);
void Report_all_script_slots();
int Count_menu_scripts(int session);
// The menu command that executes a script: none, the one, or the one chosen
// among several.
void Execute_script_from_menu(int session);
// The Script Manager's view: every instance not being cancelled, and a
// cancel that acts only while the slot still holds the instance listed.
std::vector<ScriptInstanceRow> Snapshot_script_instances();
bool Cancel_script_instance_if(int session, int slot, std::uint64_t serial);
// Frees every instance and clears the table (the script list goes away).
void Free_all_script_instances();

// The session-monitor message of a session's slots.
constexpr DWORD SM_MSG_SCRIPT_SLOTS = 72;
constexpr std::size_t SCRIPT_SLOTS_BODY_SIZE = 1012;
// Fills the 1,012-byte body: active, connected, ten cancel flags, ten names.
void Build_script_slots_body(int session, std::uint8_t (&body)[SCRIPT_SLOTS_BODY_SIZE]);

// ---- Execution (script_execute.cpp)
int Execute_script_actions(ScriptInstance* instance, ScriptAction* action, ScriptAction** next_out,
                           EvaluatedValue* result_out, int session, int slot, int depth);
int Evaluate_script_value(ScriptInstance* instance, int session, int slot, const char* label,
                          const ScriptValue* value, int depth, EvaluatedValue* out);
StringValueEntry* Find_instance_string_variable(ScriptInstance* instance, const ScriptVariable* variable);
NumberValueEntry* Find_instance_number_variable(ScriptInstance* instance, const ScriptVariable* variable);
BooleanValueEntry* Find_instance_boolean_variable(ScriptInstance* instance, const ScriptVariable* variable);
std::string Get_instance_string_value(const StringValueEntry* entry, bool* secret = nullptr);
std::int32_t Get_instance_number_value(const NumberValueEntry* entry);
std::uint8_t Get_instance_boolean_value(const BooleanValueEntry* entry);
void Set_instance_string_value(StringValueEntry* entry, const char* text, std::size_t length, bool secret = false);
void Set_instance_number_value(NumberValueEntry* entry, std::int32_t value);
void Set_instance_boolean_value(BooleanValueEntry* entry, std::uint8_t flag);

// ---- The script log (script_log.cpp)
void Write_script_log(std::FILE* file, int depth, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same for an instance: nothing while its repeated wait is muted.
void Log_instance(ScriptInstance* instance, int depth, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A text value as the log shows it: "****" for a secret.
inline const char* Logged_text(const std::string& text, bool secret) { return secret ? "****" : text.c_str(); }
// Opens a log for writing (overwrite) or appending, created 0600.
std::FILE* Open_script_log_file(const std::string& path, bool overwrite);
// The local date and time as "%04d-%02d-%02d %02d:%02d:%02d".
std::string Script_log_time();
void Close_instance_log(ScriptInstance* instance, const char* verb);

// ---- Texts (script_text.cpp)
// Cuts UTF-8 text to at most `max` bytes without splitting a character.
void Cut_utf8_text(std::string& text, std::size_t max = SCRIPT_VALUE_TEXT_MAX);
// Cuts UTF-16 text to at most `max` units without splitting a surrogate pair.
void Cut_wide_text(std::u16string& text, std::size_t max);
std::u16string Script_to_wide(const std::string& text);
// Back to UTF-8, cut to SCRIPT_VALUE_TEXT_MAX bytes on a character boundary.
std::string Script_from_wide(const std::u16string& text);
char16_t Script_upper(char16_t c);
// UTF-8 to UTF-16, at most 4,299 units (cut on a character boundary).
std::u16string Script_utf8_to_wide(const std::string& text);
// UTF-8 to the session's display code page, at most 2,999 bytes. Each call
// returns its own text: several may be held at once.
std::string Script_text_to_display(int session, const std::string& text);
char16_t Script_lower(char16_t c);

// ---- Boxes shown for a slot without blocking (script_prompt_boxes.cpp)
// Without a GUI: the platform's box handler answers at once (an input box
// is cancelled), and a close answers IDCANCEL.
bool Show_script_box_at_once(PendingPromptRecord* record);
void Close_script_box_at_once(PendingPromptRecord* record);
struct ScriptBoxPresenter {
    // Starts showing the record's box; the answer arrives later in the
    // record. False when it cannot be shown.
    bool (*Show)(PendingPromptRecord* record) = Show_script_box_at_once;
    // Closes a box still shown (answer IDCANCEL) at once.
    void (*Close)(PendingPromptRecord* record) = Close_script_box_at_once;
    // A presenter whose answers arrive elsewhere (an input box's own
    // result) brings them into the record here before `done` is read.
    void (*Poll)(PendingPromptRecord* record) = nullptr;
};
// The presenter in force (programs and tests without a GUI: the defaults).
ScriptBoxPresenter& Script_boxes();
// Binds a presenter whole; an entry left null keeps its default.
void Bind_script_boxes(const ScriptBoxPresenter& presenter);
// Shows the record's box: on a session-monitor console that has remote
// control (local input is refused meanwhile), else through the presenter.
// False when it cannot be shown.
bool Show_script_prompt(PendingPromptRecord* record);
// Closes a box still shown, wherever it is (answer IDCANCEL).
void Close_script_prompt(PendingPromptRecord* record);
// A message box for the slot with the action's arguments; null when it
// cannot be shown. The record is kept in the slot's message-box field.
PendingPromptRecord* Show_slot_message_box(int session, int slot, const ScriptAction* action, const char* text,
                                           const char* caption, UINT style);
// Closes (when still shown) and frees the slot's pending records.
void Drop_slot_prompts(int session, int slot);
bool Slot_prompt_unanswered(int session, int slot);
// An input box for the slot (kept in its input-box field); null when it
// cannot be shown.
PendingPromptRecord* Show_slot_input_box(int session, int slot, const ScriptAction* action, const char* prompt,
                                         const char* title, const char* initial_text, int min_length,
                                         int max_length, DWORD kind, int min_value, int max_value);
// Polls the presenter for the record's answer; true when it is done.
bool Script_prompt_done(PendingPromptRecord* record);

// ---- Action families; each returns false for a type it does not own.
struct ActionContext {
    ScriptInstance* instance;
    ScriptAction* action;
    EvaluatedValue* args;  // the evaluated arguments
    EvaluatedValue* result;
    ScriptAction** next;   // the chosen next action when `chosen` (null: none, start over)
    bool chosen;
    int session;
    int slot;
    int depth;
    int code;  // result code
};
bool Perform_control_action(ActionContext& c);
bool Perform_boolean_action(ActionContext& c);
bool Perform_string_action(ActionContext& c);
bool Perform_number_action(ActionContext& c);
bool Perform_prompt_action(ActionContext& c);    // script_prompts.cpp
bool Perform_terminal_action(ActionContext& c);  // script_actions_terminal.cpp
bool Perform_device_action(ActionContext& c);    // script_actions_device.cpp
bool Perform_speech_action(ActionContext& c);    // script_actions_speech.cpp
// Run loop: completes finished no-wait recognitions and frees requests the
// engine has let go of.
void Settle_script_speech();
// Tests: the speech-conflict memory forgotten, waiting requests freed.
void Reset_script_speech();
// A key the instance captured (Keypress_Capture): true when one of the
// session's instances took it.
bool Script_key_captured(int session, WORD key, BYTE modifier);
// True while a script of the session has its keyboard disabled (Keyboard_Disable).
bool Script_keyboard_disabled(int session);
// Frees the instance's action state (a program it started is left running
// and reaped later).
void Free_script_action_state(ScriptInstance* instance);
// Reaps programs left running by ended instances (each run-loop pass).
void Reap_script_applications();

// ---- Run loop (script_run_loop.cpp)
void Run_scripts(int no_menu_refresh);
// Ends every instance of the session with the log line (abort all).
void End_session_scripts(int session, const char* log_line, bool refresh_menu);
// True when the next run-loop pass has work for the scripts at the usual
// pace: an instance that would execute, end or look again at what it waits
// for. An instance waiting only for a screen update (host data and keys
// start a pass), for the time it noted as a deadline (Delay, a screen wait's
// time-out), or on a session that is not shown asks for none.
bool Scripts_want_passes();

// ---- Scan data for On_Input scripts (script_scan_trigger.cpp)
// True when a script took the data (or keeps it for later).
bool Dispatch_scan_to_script(int session, const char* data, int length, int scan_type);
// Run loop: starts or hands back the kept scans whose question was answered.
void Settle_saved_scans();
// Drops the kept scans, closing their questions.
void Free_saved_scans();
std::size_t Saved_scan_count();
// Scanned text for an input box: cut at the first CR or LF, then as the box
// takes it (kind 2 upper case, 4 lower case, 8 digits only). False when a
// digits-only box cannot take it.
bool Prepare_input_box_text(std::u16string* text, DWORD kind);
// True while an input box of the session waits for its answer.
bool Script_input_box_open(int session);
// Puts the text into the first waiting input box of the session that takes
// it and answers that box with OK; false when none took it.
bool Fill_script_input_box(int session, const std::u16string& text);

// The next serial (script_instances.cpp).
std::uint64_t Next_script_serial();

void Reset_script_time_stamps();
// Tests: the instance table, flags and serials back to the start.
void Reset_script_engine();
