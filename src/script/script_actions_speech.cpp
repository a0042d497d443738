// The speech actions of scripts: text-to-speech, speech-to-text (waiting and
// not waiting), the engines' settings, and the guard against two scripts of
// a session listening at once.
//
// User-interface thread. The speech-to-text engine runs on its own thread
// and writes into the instance's request until it is done or its wrapper has
// forgotten the request: a request is never freed before either.

#include "platform/text_kit.h"
#include "script/script_action_state.h"
#include "script/script_debug.h"

#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "session/script_host_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Carries out the speech actions: Perform_speech_action picks the handler by type, the handlers
// talk to the engine through the speech port and the set_ helpers store the result. Listening
// leaves a request in the instance's action state. The waiting form is run again until the request
// is done, while Settle_script_speech finishes the no-wait form and so has to be called regularly.
// One conflict record, shared by all sessions, remembers the last script that lost the recogniser.
// Requests are given up through Free_stt_request, which parks those the engine may still write to.
constexpr DWORD SPEECH_LOG_MASK = 0x1000;
// A displaced script that listens again within this time is cancelled.
constexpr DWORD CONFLICT_WINDOW_MS = 30000;
// Size in bytes of the buffers the engine fills with descriptions, error texts and user names.
constexpr int DESC_BUFFER = 4300;

// Requests a cancel left with the engine, freed once it lets go of them.
std::vector<SttRequest*>& draining() {
    static std::vector<SttRequest*> list;
    return list;
}

// The last displacement: whose request was cancelled, by whom, and when.
struct ConflictMemory {
    // An empty name means that no displacement is remembered.
    std::string displaced;
    std::string displacing;
    DWORD tick = 0;
};
// A single record for all sessions: a new displacement replaces the one before.
ConflictMemory conflict;

ScriptSpeechPort& speech() { return Script_host().speech; }

void set_boolean(ActionContext& c, bool b) {
    c.result->type = SCRIPT_DATA_BOOLEAN;
    c.result->boolean = b ? 1 : 0;
}
void set_number(ActionContext& c, std::int32_t n) {
    c.result->type = SCRIPT_DATA_NUMBER;
    c.result->number = n;
}
void set_text(ActionContext& c, std::string text) {
    Cut_utf8_text(text);
    c.result->type = SCRIPT_DATA_STRING;
    c.result->text = std::move(text);
}

// Turns text in the session's display code page into UTF-8.
std::string display_text(int session, const char* bytes) {
    // One character can take up to four bytes in UTF-8, so 4300 bytes of input get 17200 bytes of
    // room.
    std::string out(4 * DESC_BUFFER, '\0');
    // The length is looked for in at most 4299 bytes, so a buffer without a terminator is not read
    // past its end.
    const int n = SessionDisplayToUtf8(session, out.data(), static_cast<int>(out.size()), bytes,
                                       static_cast<int>(strnlen(bytes, DESC_BUFFER - 1)));
    // A negative count from a failed conversion becomes 0 and gives an empty text.
    out.resize(static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(out.size()) - 1)));
    return out;
}

bool releasable(SttRequest* r) {
    // The flag is asked first. Only if the engine is not done is its wrapper asked to forget the
    // request; when it cannot, the request must stay alive.
    return r->done.load(std::memory_order_acquire) != 0 || speech().Stt_forget(&r->done);
}

// Bit 0x20 of the type marks a value that refers to a variable. For any other value the result is
// null, so the pointer is not read when it has no meaning.
const ScriptVariable* variable_of(const ScriptAction* action, int index) {
    const ScriptValue& v = action->values[index];
    return (v.type & 0x20) ? v.variable : nullptr;
}

// Does nothing when the instance has no entry for the variable; the boolean helper below behaves
// the same.
void set_string_variable(ScriptInstance* in, const ScriptVariable* variable, const std::string& text) {
    if (StringValueEntry* e = Find_instance_string_variable(in, variable)) Set_instance_string_value(e, text.data(), text.size());
}
void set_boolean_variable(ScriptInstance* in, const ScriptVariable* variable, bool value) {
    if (BooleanValueEntry* e = Find_instance_boolean_variable(in, variable)) Set_instance_boolean_value(e, value ? 1 : 0);
}

// Drops the instance's request after a cancel: its variables are set as if
// nothing was recognised.
void drop_request(ScriptInstance* in, ScriptActionState& st) {
    // There must be a request. The variables are read from it before it is given up, since
    // Free_stt_request may delete it at once.
    SttRequest* r = st.stt;
    st.stt = nullptr;
    set_string_variable(in, r->text_variable, "");
    // TRUE although nothing was heard: a script that loops until this variable is set would
    // otherwise not get out.
    set_boolean_variable(in, r->done_variable, true);
    Free_stt_request(r);
}

// False when this instance was cancelled for listening again too soon after
// it was displaced (the action then gives FALSE).
bool conflict_guard(ActionContext& c) {
    ScriptInstance* in = c.instance;
    // A script displaced at tick 1000 that listens again at 21000 is within the 30000 ms and is
    // cancelled; at 31000 it may listen. The unsigned difference stays right when the tick counter
    // wraps.
    if (!conflict.displaced.empty() && conflict.displaced == in->script->name &&
        GetTickCount() - conflict.tick < CONFLICT_WINDOW_MS) {
        const std::string text = FormatString("Script \"%s\" cancelled for performing Speech-to-Text at the same time as %s.",
                                              conflict.displaced.c_str(), conflict.displacing.c_str());
        // Cleared after the text has been built from it and before the cancel and the box, so one
        // displacement punishes a script once.
        conflict = ConflictMemory{};
        Cancel_instance_on_session(c.session, in);
        ShowPlatformMessageBox(Utf8ToUtf16(text), u"Conflict Detected", MB_OK | MB_ICONERROR);
        set_boolean(c, false);
        return false;
    }
    // Looks for another script of the session that holds a request and takes the recogniser from
    // it. The search ends at the first one found.
    for (ScriptInstance* other : Script_instance_table[c.session].instances) {
        if (!other || other == in || !other->action_state || !other->action_state->stt) continue;
        speech().Stt_cancel(c.session);
        conflict.displaced = other->script->name;
        conflict.displacing = FormatString("script \"%s\"", in->script->name);
        conflict.tick = GetTickCount();
        // The request is left with its owner. This flag makes the owner's waiting action, or
        // Settle_script_speech for the no-wait form, end it later.
        other->action_state->speech_conflict = true;
        break;
    }
    return true;
}

// Starts recognition for the instance; false (request freed) when it did not start.
bool start_recognition(ActionContext& c, const std::string& grammar_text, int wait_mode) {
    ScriptInstance* in = c.instance;
    ScriptActionState& st = Action_state(in);
    // A conflict from an earlier request must not end the new one.
    st.speech_conflict = false;
    auto* r = new SttRequest();
    // Stops whatever the session's recogniser is still doing before the new request is handed
    // over.
    speech().Stt_cancel(c.session);
    r->grammar = Script_text_to_display(c.session, grammar_text);
    // The limit counts bytes after the conversion to the display code page, not characters of the
    // script's text.
    if (r->grammar.size() > STT_GRAMMAR_MAX) r->grammar.resize(STT_GRAMMAR_MAX);
    // 1 is a request the action itself waits for, 0 one that Settle_script_speech completes.
    r->wait_mode = wait_mode;
    if (LogLevelEnabled(0))
        LogWrite(0, SPEECH_LOG_MASK, "Script %s called Speech-to-Text:  \"%s\"", in->script->name, grammar_text.c_str());
    const std::string started_by = std::string("Started by Script: ") + in->script->name;
    // The engine gets pointers into the request and writes through them from its own thread. That
    // is why the request is on the heap and is not simply deleted, not even when the start fails.
    if (!speech().Stt_start(c.session, r->text, STT_TEXT_UNITS, r->grammar.c_str(), &r->done, &r->success,
                            started_by.c_str())) {
        Log_instance(in, c.depth, "Speech-To-Text failed.");
        Free_stt_request(r);
        return false;
    }
    // Stored only after a successful start, so a request in the action state means that
    // recognition was started.
    st.stt = r;
    return true;
}

// Call this only after done has been seen as set, because until then the engine may be writing the
// text. The length is held below the size of the buffer.
std::string recognised_text(const SttRequest& r) {
    const std::size_t n = std::char_traits<char16_t>::length(r.text);
    return Script_from_wide(std::u16string(r.text, std::min<std::size_t>(n, STT_TEXT_UNITS - 1)));
}

// Runs more than once for one recognition: without a request it starts one and waits, and each
// later run looks at that request and either waits on or stores the outcome and frees it.
void speech_to_text(ActionContext& c) {
    ScriptInstance* in = c.instance;
    ScriptActionState& st = Action_state(in);
    // No request yet, so this is the first run. A refusal by conflict_guard has already set the
    // result.
    if (!st.stt) {
        if (!conflict_guard(c)) return;
        if (!start_recognition(c, c.args[1].text, 1)) return set_boolean(c, false);
        Log_instance(in, c.depth, "Wait for the Speech-To-Text to complete.");
        Log_instance(in, 0, "%s", "");
        c.code = SCRIPT_RESULT_WAIT;
        return;
    }
    SttRequest* r = st.stt;
    // The repeated executions while it waited were kept out of the log;
    // how it ends is logged again.
    const bool muted = in->log_muted;
    in->log_muted = false;
    const ScriptVariable* variable = variable_of(c.action, 0);
    StringValueEntry* entry = Find_instance_string_variable(in, variable);
    // Without a variable to receive the text there is no point in waiting on, so the request is
    // given up and the action gives FALSE.
    if (!entry) {
        Log_instance(in, c.depth, "Error accessing the string variable.");
        st.stt = nullptr;
        Free_stt_request(r);
        return set_boolean(c, false);
    }
    // The request found was started by the no-wait action. When Settle_script_speech has finished
    // and removed it, the next run finds none and starts this action's own recognition.
    if (r->wait_mode == 0) {
        // The wait goes on, so the muting lifted above is put back to keep the repeated runs out
        // of the log.
        in->log_muted = muted;
        // A no-wait request of this script is still listening: this one waits
        // until it completes (the run loop wakes the instance then).
        Log_instance(in, c.depth, "Previous Speech-To-Text is still running.  Waiting for it to finish.");
        Log_instance(in, 0, "%s", "");
        in->waiting_for_screen_update = 1;
        c.code = SCRIPT_RESULT_WAIT;
        return;
    }
    // Tested before done, because a cancelled request may be marked done as well and would then
    // look like an ordinary failure. The flag stays set so that action 155 can still name the
    // conflict; the next start clears it.
    if (st.speech_conflict) {
        Log_instance(in, c.depth, "Speech-To-Text cancelled due to a conflict.");
        Set_instance_string_value(entry, "", 0);
        st.stt = nullptr;
        Free_stt_request(r);
        return set_boolean(c, false);
    }
    // The acquire load makes visible what the engine wrote before it set the flag with release.
    // The relaxed read of success and the plain read of the text below depend on it.
    if (!r->done.load(std::memory_order_acquire)) {
        in->log_muted = muted;
        Log_instance(in, c.depth, "Speech-To-Text is still running.");
        Log_instance(in, 0, "%s", "");
        c.code = SCRIPT_RESULT_WAIT;
        return;
    }
    const bool success = r->success.load(std::memory_order_relaxed) != 0;
    Log_instance(in, c.depth, "Speech-To-Text completed with a return value of \"%s\", confidence %d",
                 success ? "TRUE" : "FALSE", speech().Stt_confidence(c.session));
    if (success) {
        const std::string text = recognised_text(*r);
        Set_instance_string_value(entry, text.data(), text.size());
        Log_instance(in, c.depth, "Speech-To-Text returned string \"%s\".", text.c_str());
    } else {
        // Emptied on failure, so the script does not take text from an earlier recognition for a
        // new one.
        Set_instance_string_value(entry, "", 0);
    }
    st.stt = nullptr;
    Free_stt_request(r);
    set_boolean(c, success);
}

void speech_to_text_no_wait(ActionContext& c) {
    ScriptInstance* in = c.instance;
    ScriptActionState& st = Action_state(in);
    // An earlier request has to be gone before the start below, which overwrites the pointer. Its
    // variables are settled as well, so nothing keeps waiting for it.
    if (st.stt) {
        Log_instance(in, c.depth, "Canceling previous Speech-To-Text action.");
        speech().Stt_cancel(c.session);
        drop_request(in, st);
    }
    if (!conflict_guard(c)) return;
    if (!start_recognition(c, c.args[2].text, 0)) return set_boolean(c, false);
    // start_recognition creates the request, so the variables can be attached only now.
    // Settle_script_speech runs on the same thread and cannot see the request before they are set.
    st.stt->done_variable = variable_of(c.action, 0);
    st.stt->text_variable = variable_of(c.action, 1);
    // Start values for a script that polls: not done and no text. Settle_script_speech or a cancel
    // sets them later.
    set_boolean_variable(in, st.stt->done_variable, false);
    set_string_variable(in, st.stt->text_variable, "");
    Log_instance(in, c.depth, "Speech-To-Text No Wait started.");
    set_boolean(c, true);
}

// "tts_" or "stt_" names: the engine and the name without the prefix.
bool split_setting(const std::string& name, bool* stt, std::string* rest) {
    // The length test lets substr(4) work for any name that passes. "TTS_Rate" gives stt = false
    // and the rest "Rate"; "stt_" alone gives an empty rest.
    if (name.size() < 4) return false;
    if (Starts_no_case(name.c_str(), "tts_")) *stt = false;
    else if (Starts_no_case(name.c_str(), "stt_")) *stt = true;
    else return false;
    *rest = name.substr(4);
    return true;
}

// A name without a known prefix does not reach the engine: it gives FALSE, -1 or an empty text,
// depending on the action.
void setting_action(ActionContext& c) {
    bool stt = false;
    std::string name;
    const bool known = split_setting(c.args[0].text, &stt, &name);
    // Zeroed, so an engine call that writes nothing leaves an empty text.
    char buffer[DESC_BUFFER] = {};
    switch (c.action->type) {
        case 144: return set_boolean(c, known && speech().Setting_available(stt, name.c_str()));
        case 145: return set_boolean(c, known && speech().Change_setting(stt, name.c_str(), c.args[1].number));
        case 147: return set_number(c, known ? speech().Get_setting(stt, name.c_str()) : -1);
        case 148: return set_number(c, known ? speech().Get_setting_max(stt, name.c_str()) : -1);
        case 149: {
            if (!known) return set_number(c, -1);
            // Descriptions go to the engine in the display code page, the form in which
            // Setting_value_desc also returns them.
            const std::string desc = Script_text_to_display(c.session, c.args[1].text);
            return set_number(c, speech().Find_setting_value(stt, name.c_str(), desc.c_str(), c.args[2].boolean != 0));
        }
        case 150:
            if (!known) return set_text(c, {});
            speech().Setting_value_desc(stt, name.c_str(), c.args[1].number, buffer, DESC_BUFFER);
            return set_text(c, display_text(c.session, buffer));
        default: return;
    }
}

// Tells whether an engine message is one that a displaced recognition leaves behind: none at all,
// a cancellation, or the timeout. Other errors are kept, since they say more than the conflict
// does.
bool conflict_error_text(const std::string& text) {
    return text.empty() || Starts_no_case(text.c_str(), "SpeechToText cancelled") ||
           Starts_no_case(text.c_str(), "Speech-To-Text cancelled") ||
           Equal_no_case(text.c_str(), "Recognition stopped because timeout occurred.");
}

void speech_from_text(ActionContext& c) {
    ScriptInstance* in = c.instance;
    ScriptActionState& st = Action_state(in);
    // Second run, after Script_speech_holds has released the instance; the text is not spoken
    // again.
    if (st.speech_result_pending) {
        // Everything queued has been spoken, or has failed: the result says which.
        st.speech_result_pending = false;
        // The repeated executions while it waited were kept out of the log;
        // how it ended is logged.
        in->log_muted = false;
        // Compares the failure count with the one from before speaking: 3 then and 3 now gives
        // TRUE, 4 now gives FALSE. The count is not asked per session, so a failure elsewhere in
        // the meantime counts too.
        const bool spoken = speech().Tts_failures() == st.speech_failures_before;
        set_boolean(c, spoken);
        if (!spoken) Log_instance(in, c.depth, "Speech-From-Text failed: the text could not be spoken.");
        return;
    }
    const std::u16string text = Script_utf8_to_wide(c.args[0].text);
    const ScriptValue& given = c.action->values[2];
    // No value, or a constant of fewer than three characters, means no settings and null is
    // passed. A variable is passed on even when its text is that short.
    const bool no_settings = given.type == SCRIPT_VALUE_EMPTY ||
                             (given.type == SCRIPT_VALUE_CONSTANT_STRING && c.args[2].text.size() < 3);
    if (LogLevelEnabled(0)) {
        LogWrite(0, SPEECH_LOG_MASK, "Script %s called Text-to-Speech:  \"%s\"", in->script->name,
                 Logged_text(c.args[0].text, c.args[0].secret));
        if (!no_settings) LogWrite(0, SPEECH_LOG_MASK, "Text-to-Speech Temp Settings:  \"%s\"", c.args[2].text.c_str());
    }
    const std::u16string settings = Script_utf8_to_wide(c.args[2].text);
    // Read before Tts_speak, so that a failure during the call itself is counted as well.
    const unsigned failures_before = speech().Tts_failures();
    const bool ok = speech().Tts_speak(c.session, text.c_str(), no_settings ? nullptr : settings.c_str());
    set_boolean(c, ok);
    if (!ok) {
        Log_instance(in, c.depth, "Speech-From-Text failed.");
        return;
    }
    // Without the wait the result says only whether the engine accepted the text.
    if (c.args[1].boolean) {
        // Held until everything is spoken, then run again for the result:
        // a text the engine could not speak (no sound device) gives FALSE.
        st.waiting_for_speech_output = true;
        // Two flags, because Script_speech_holds clears the first when speech ends, while this one
        // must survive until the action runs again and reports.
        st.speech_result_pending = true;
        st.speech_failures_before = failures_before;
        c.code = SCRIPT_RESULT_WAIT;
    }
}

}  // namespace

// The caller must drop its own pointer, because the request may be gone on return. If the engine
// has not let go, the request is parked and Settle_script_speech tries again.
void Free_stt_request(SttRequest* request) {
    if (!request) return;
    if (releasable(request)) {
        delete request;
        return;
    }
    draining().push_back(request);
}

// True while the instance has to stay held for its speech output. The call that finds everything
// spoken also ends the hold.
bool Script_speech_holds(ScriptInstance* instance) {
    ScriptActionState* st = instance->action_state;
    if (!st || !st->waiting_for_speech_output) return false;
    if (!speech().Tts_all_complete()) return true;
    st->waiting_for_speech_output = false;
    return false;
}

// First frees parked requests the engine has let go of, then completes the no-wait requests of all
// sessions. The variables of a finished recognition are set here, on the scripts' own thread, not
// by the engine.
void Settle_script_speech() {
    auto& list = draining();
    for (auto it = list.begin(); it != list.end();) {
        if (releasable(*it)) {
            delete *it;
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    for (int session = 0; session < SCRIPT_SESSIONS; ++session) {
        for (ScriptInstance* top : Script_instance_table[session].instances) {
            // Follows the chain of callers too: a script may start listening and then call
            // another, and its request must still be completed while it is suspended.
            for (ScriptInstance* in = top; in; in = in->caller) {
                ScriptActionState* st = in->action_state;
                // Requests with wait_mode 1 are completed by the waiting action itself; touching
                // them here would take the result away from it.
                if (!st || !st->stt || st->stt->wait_mode != 0) continue;
                SttRequest* r = st->stt;
                if (st->speech_conflict) {
                    // Another script took the recogniser: this request ends
                    // with nothing heard, and screen waiters look again.
                    set_string_variable(in, r->text_variable, "");
                    set_boolean_variable(in, r->done_variable, true);
                    Log_instance(in, 0, "Speech-to-Text conflict detected.");
                    Log_instance(in, 0, "%s", "");
                    // Detached before the other scripts are told to look again. After
                    // Free_stt_request r may be deleted, so the loop goes on without using it.
                    st->stt = nullptr;
                    st->speech_conflict = false;
                    Free_stt_request(r);
                    speech().Stt_cancel(Current_session);
                    Scripts_on_screen_update(Current_session);
                    continue;
                }
                if (!r->done.load(std::memory_order_acquire)) continue;
                const bool success = r->success.load(std::memory_order_relaxed) != 0;
                const std::string text = success ? recognised_text(*r) : std::string();
                // The text is set before the done variable, so a script that sees TRUE finds the
                // matching text. A failure gives an empty one.
                set_string_variable(in, r->text_variable, text);
                set_boolean_variable(in, r->done_variable, true);
                // A success without any text is logged as a failure, though the variables are set
                // the same way.
                if (success && !text.empty())
                    Log_instance(in, 0, "Speech-to-Text completed with value \"%s\", confidence %d", text.c_str(),
                                 speech().Stt_confidence(session));
                else
                    Log_instance(in, 0, "Speech-to-Text failed.");
                Log_instance(in, 0, "%s", "");
                st->stt = nullptr;
                // Deleted directly, without parking: done was seen as set, so the engine no longer
                // writes to it.
                delete r;
                // Wakes an instance that was waiting for this request, such as one whose waiting
                // Speech-to-Text found it still running.
                End_script_wait(in);
            }
        }
    }
}

void Reset_script_speech() {
    // Forgets the last displacement and the parked requests. Requests that instances still hold
    // are not touched.
    conflict = ConflictMemory{};
    // The fixture's engine has stopped: nothing writes into these any more.
    for (SttRequest* r : draining()) delete r;
    draining().clear();
}

// Returns true for each type handled here, whether or not the engine succeeded, and false for a
// type that belongs elsewhere. Actions 153 and 160 set no result.
bool Perform_speech_action(ActionContext& c) {
    ScriptInstance* in = c.instance;
    char buffer[DESC_BUFFER] = {};
    switch (c.action->type) {
        case 140: set_boolean(c, speech().Tts_available(c.session)); return true;
        case 141: speech_from_text(c); return true;
        case 160: speech().Tts_cancel(c.session); return true;
        case 154:
            speech().Tts_error_desc(c.session, buffer, DESC_BUFFER);
            set_text(c, display_text(c.session, buffer));
            return true;
        case 144: case 145: case 147: case 148: case 149: case 150: setting_action(c); return true;
        case 142: set_boolean(c, speech().Stt_available(c.session)); return true;
        case 143: speech_to_text(c); return true;
        case 152: speech_to_text_no_wait(c); return true;
        case 153: {
            Log_instance(in, c.depth, "Speech-To-Text canceled.");
            speech().Stt_cancel(c.session);
            // The cancelled request is settled at once, so its done variable becomes TRUE and its
            // text empty.
            if (in->action_state && in->action_state->stt) drop_request(in, *in->action_state);
            return true;
        }
        case 155: {
            speech().Stt_error_desc(c.session, buffer, DESC_BUFFER);
            std::string text = display_text(c.session, buffer);
            // The engine knows only that it was stopped; the flag tells why, so its message is
            // replaced by the real reason.
            if (in->action_state && in->action_state->speech_conflict && conflict_error_text(text))
                text = "Speech-To-Text conflict detected.";
            set_text(c, std::move(text));
            return true;
        }
        case 156:
            speech().Stt_user(c.session, buffer, DESC_BUFFER);
            set_text(c, display_text(c.session, buffer));
            return true;
        case 157: set_boolean(c, speech().Stt_change_user(c.session, Script_utf8_to_wide(c.args[0].text).c_str())); return true;
        case 175: set_number(c, speech().Stt_confidence(c.session)); return true;
        case 181:
            set_boolean(c, speech().Stt_audio_test_file(c.session, Script_utf8_to_wide(c.args[0].text).c_str(),
                                                        c.args[1].boolean != 0, c.args[2].boolean != 0));
            return true;
        default: return false;
    }
}

// Records that something other than a script takes the recogniser, with the first listening script
// as the displaced one. It does not stop the recogniser itself, and it returns false when no
// script was listening or the arguments are invalid.
bool Take_over_speech_recognition(int session, const char* taker) {
    if (session < 0 || session >= SCRIPT_SESSIONS || !taker) return false;
    for (ScriptInstance* other : Script_instance_table[session].instances) {
        if (!other || !other->action_state || !other->action_state->stt) continue;
        conflict.displaced = other->script->name;
        // conflict_guard puts this text into its message after "at the same time as", so it should
        // read as a name or phrase.
        conflict.displacing = taker;
        conflict.tick = GetTickCount();
        other->action_state->speech_conflict = true;
        return true;
    }
    return false;
}
