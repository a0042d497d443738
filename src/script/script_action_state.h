#pragma once
// What the terminal, device and application actions keep for an instance
// between executions. Private to the script library.

#include "platform/win_types.h"
#include "script/script_engine.h"

#include <atomic>
#include <string>
#include <vector>

struct ScriptKeyCapture {
    WORD key = 0;
    BYTE modifier = 0;  // 0x11 Ctrl, 0x12 Alt, 0x10 Shift, 0 none
    const ScriptVariable* variable = nullptr;
};

struct ScriptButtonEntry {
    int identifier = 0;
    int session = 0;
    std::string caption;  // display code page, for removal by text
};

// One speech-to-text request of an instance. The engine's thread writes
// text, success and done (done last); the user-interface thread reads done
// first.
constexpr int STT_TEXT_UNITS = 4300;
constexpr std::size_t STT_GRAMMAR_MAX = 99;
struct SttRequest {
    std::atomic<int> done{0};
    std::atomic<int> success{0};
    char16_t text[STT_TEXT_UNITS] = {};
    std::string grammar;  // display code page, at most STT_GRAMMAR_MAX bytes
    int wait_mode = 0;    // 1 Speech_To_Text, 0 Speech_To_Text_No_Wait
    // A no-wait request's variables.
    const ScriptVariable* done_variable = nullptr;
    const ScriptVariable* text_variable = nullptr;
};

struct ScriptActionState {
    std::vector<ScriptKeyCapture> captures;  // the newest first
    std::vector<ScriptButtonEntry> buttons;  // the newest first
    // Run_Application waiting for its program: the process id, 0 none.
    int application = 0;
    // Printer_Data: gathered bytes (display code page) and whether they were
    // sent as a job (kept for Printer_Repeat).
    std::string print_buffer;
    bool print_sent = false;
    // Speech: the kept recognition request, the flag another script's
    // request set when it displaced this one, and Speech_From_Text waiting
    // until everything is spoken.
    SttRequest* stt = nullptr;
    bool speech_conflict = false;
    bool waiting_for_speech_output = false;
    // Speech_From_Text with "Wait Until Done" runs again once everything is
    // spoken, to give its result: the engine's failure count when it queued.
    bool speech_result_pending = false;
    unsigned speech_failures_before = 0;
};

// The instance's state, made on first use.
ScriptActionState& Action_state(ScriptInstance* instance);

// Script message layout: the text with a placeholder (1) after each
// full-width character, laid out in at most six segments of at most 20
// cells; `per_row` segments share a screen row. Pure.
constexpr char16_t MESSAGE_PLACEHOLDER = 1;
constexpr int MESSAGE_SEGMENTS = 6;
constexpr std::size_t MESSAGE_SEGMENT_CELLS = 20;
std::vector<std::u16string> Layout_script_message(const std::u16string& marked, int per_row);
// The text with its placeholders, kept within 4,300 units.
std::u16string Mark_full_width(int session, const std::u16string& text);

// Splits a command line into arguments by the Windows rules (quotes group,
// backslashes escape a quote only before one). Pure.
std::vector<std::string> Split_command_line(const std::string& line);

// Speech (script_actions_speech.cpp). Frees a request only once the engine
// can no longer write into it: at once when it is done or the wrapper
// forgot it, else on a later pass.
void Free_stt_request(SttRequest* request);
// The screen reformatter takes recognition over from the session's first
// listening instance (see ScriptPort::Take_over_speech_recognition).
bool Take_over_speech_recognition(int session, const char* taker);
// An instance held until the text-to-speech engine has spoken everything.
bool Script_speech_holds(ScriptInstance* instance);

// Removes the instance's buttons from the screen (the instance is ending).
void Remove_script_buttons(ScriptInstance* instance);
