#pragma once
// The runners of a screen group's supporting and closing actions, one step
// per idle check: spoken texts and screen text, scripts, and speech
// recognition whose result starts a script or is typed, with the optional
// spoken verification of what was heard. Both runners collect what is to be
// spoken during a step and speak it as one text at its end.
//
// User-interface thread. The speech-to-text engine fills a record's result
// slots from its own thread (see ReformatSpeechResult).

#include "reformatter/reformatter_runtime.h"

#include <string>

// One step of the session record's supporting actions.
void Run_supporting_actions(CReformatterSessionSupport& record);
// One step of the pending closing actions: true while some are pending.
bool Run_closing_actions();
// Makes these the runtime's runners.
void Bind_reformatter_action_runners();

// The output starts as `arguments` (the action's free argument text); the
// values of `parameters` (comma-separated, optionally quoted) are matched in
// order with the script's declared parameters, checked by type and appended
// as name="value" (name='value' for a value holding a double quote). With a
// recognised text, every "#R#" (any case) is replaced by it: in each value
// before it is checked and quoted, and in the free argument text unless the
// text holds a quote or a comma there. False, with an error box (or a log
// line for a refused recognised text), when something is wrong.
bool Build_script_arguments(const void* script, const std::string& arguments, const std::string& parameters,
                            std::string* output, const std::string* recognised = nullptr);

// The action texts' escapes: a backslash and two hexadecimal digits is that
// 8-bit character, two backslashes are one, any other backslash stays.
std::u16string Unescape_speech_text(const std::u16string& text);
