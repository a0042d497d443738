// The supporting-action and closing-action runners and the script argument
// builder they share with the action strings. Each runner does, per call,
// what can be done now and keeps its place: supporting actions in the
// session record, closing actions in the pending queue.
#include "reformatter/support_runner.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "session/main_window_port.h"
#include "session/script_host_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "session/web_port.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace {

constexpr DWORD REFORMAT_LOG_MASK = 0x100800;
// A step collects at most about this much text or settings: the action that
// passes it is the step's last.
constexpr std::size_t COLLECT_LIMIT = 5000;
// Longer temporary settings are cut to this many UTF-16 units when they are collected.
constexpr std::size_t TEMPORARY_SETTINGS_MAX = 2000;
constexpr int RESTORE_SETTINGS_MAX = 20;
// A parameter value's longest text, and the limit the message names.
constexpr std::size_t PARAMETER_VALUE_MAX = 4299;
constexpr int ROW_TEXT_CHARACTERS = 1000;
// The recogniser's modes of the reformatter's own requests.
constexpr int STT_MODE_ACTION = 2;
constexpr int STT_MODE_VERIFY = 3;

ScriptSpeechPort& speech() { return Script_host().speech; }

std::u16string widen(const std::string& text) { return Utf8ToUtf16(text); }

void error_box(const std::string& text, const char16_t* caption) {
    ShowPlatformMessageBox(Utf8ToUtf16(text), caption, MB_OK | MB_ICONERROR);
}

// A session without an emulation type counts as gone. The closing queue needs this test because
// its entries carry their own session numbers.
bool session_gone(int session) { return Session_emulation_type(session) == EMULATION_NONE; }

// Every "#R#" (any case) of the text replaced by the recognised text.
template <typename String>
String replace_result(const String& text, const String& result) {
    // The result is built in a new string and inserted text is not scanned again, so a recognised
    // text that itself holds "#R#" cannot expand endlessly. "Say #R# now" with "yes" becomes "Say
    // yes now".
    String out;
    for (std::size_t i = 0; i < text.size();) {
        // The length test comes first so that a "#" near the end does not read past the text. In
        // "##R#" the first "#" is copied and the mark is found one character later.
        if (i + 3 <= text.size() && text[i] == '#' && (text[i + 1] == 'R' || text[i + 1] == 'r') && text[i + 2] == '#') {
            out += result;
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// What one step of a runner collects to speak, and its end: settings
// applied, the text spoken, and the temporary settings queued back behind it.
class SpeechCollector {
public:
    explicit SpeechCollector(int session) : session_(session) {}
    int Session() const { return session_; }
    // Temporary settings need no test here, because Append puts at least a space into the text
    // along with them.
    bool Collected() const { return !text_.empty() || !persistent_.empty(); }
    bool HasText() const { return !text_.empty(); }
    // A text-to-speech action with settings waits for a step of its own,
    // when nothing else is being spoken.
    bool CanTake(bool has_settings) const {
        // Settings would also change speech that is still playing or already collected, so an
        // action with settings has to be the first of its step and wait for the engine to finish.
        // An action without settings can join at any time.
        return !has_settings || (text_.empty() && speech().Tts_all_complete());
    }
    void Append(const std::u16string& text, const std::string& persistent, const std::string& temporary) {
        text_ += text;
        // The space keeps joined texts apart. It also makes the text non-empty after an action
        // with an empty text, so HasText and Collected then answer true.
        text_ += u' ';
        persistent_ += widen(persistent);
        if (!temporary.empty()) {
            // Temporary settings replace earlier ones instead of joining them. Nothing is lost,
            // since both runners end the step after an action that has them.
            temporary_ = widen(temporary);
            if (temporary_.size() > TEMPORARY_SETTINGS_MAX) temporary_.resize(TEMPORARY_SETTINGS_MAX);
        }
    }
    // Replaces the text without adding a space, so an empty question or reply leaves nothing for
    // Finish to speak.
    void SetText(const std::u16string& text) { text_ = text; }
    bool Full() const { return text_.size() > COLLECT_LIMIT || persistent_.size() > COLLECT_LIMIT; }

    // Both runners call this once at the end of a step. With nothing collected it does nothing, so
    // a step that only waits can call it too.
    void Finish() {
        std::vector<SpeechSettingValue> restore;
        if (!persistent_.empty()) {
            LogLine(0, REFORMAT_LOG_MASK, "Reformatter applying text-to-speech persistent settings: \"%ls\"",
                    persistent_.c_str());
            speech().Tts_apply_settings(session_, persistent_.c_str(), nullptr, 0);
        }
        if (!temporary_.empty()) {
            LogLine(0, REFORMAT_LOG_MASK, "Reformatter applying text-to-speech temporary settings: \"%ls\"",
                    temporary_.c_str());
            // The engine fills the restore list here, which is why the persistent settings are
            // applied first: the values put back later then include them.
            speech().Tts_apply_settings(session_, temporary_.c_str(), &restore, RESTORE_SETTINGS_MAX);
        }
        if (!text_.empty()) {
            LogLine(0, REFORMAT_LOG_MASK, "Reformatter playing text: \"%ls\"", text_.c_str());
            if (!speech().Tts_speak(session_, text_.c_str(), nullptr)) {
                // The flag lives outside the collector, so the user sees the box once while each
                // failure is still logged.
                if (!Reformatter_tts_error_shown()) {
                    Reformatter_tts_error_shown() = true;
                    ShowPlatformMessageBox(u"Text-to-Speech is not available.", u"Text-to-Speech Error",
                                           MB_OK | MB_ICONERROR);
                }
                LogLine(3, REFORMAT_LOG_MASK, "Reformatter Text-to-Speech error");
            }
        }
        // The old values follow the text into the engine. Added before Tts_speak, they would undo
        // the temporary settings before the text was spoken. They are put back even when speaking
        // failed.
        for (const SpeechSettingValue& r : restore) speech().Tts_add_setting(session_, r.name.c_str(), r.value);
        text_.clear();
        persistent_.clear();
        temporary_.clear();
    }

private:
    int session_;
    std::u16string text_;
    std::u16string persistent_;
    std::u16string temporary_;
};

// ---- Build_script_arguments

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void trim_end(std::string& s) {
    while (!s.empty() && is_blank(s.back())) s.pop_back();
}

// Accepts "12", "-12" and "0x1F"; refuses an empty text, "-", "0x", "+5" and "-0x10". Only the
// form is checked, not whether the number fits a type. The hexadecimal flag is set on failure too,
// because the caller picks its message by it: "0xZZ" is reported as a bad hexadecimal number.
bool valid_integer(const std::string& v, bool* hexadecimal) {
    *hexadecimal = v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
    if (*hexadecimal) {
        if (v.size() == 2) return false;
        return std::all_of(v.begin() + 2, v.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    }
    const std::size_t first = !v.empty() && v[0] == '-' ? 1 : 0;
    if (first >= v.size()) return false;
    return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(first), v.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// A value holding a double quote is put in single quotes: say "hi" becomes name='say "hi"'. A
// value with both kinds fits neither form, so Build_script_arguments turns it away before coming
// here. The comma is also written after the fixed arguments the output starts with.
void append_assignment(std::string* out, const std::string& name, const std::string& value) {
    if (!out->empty()) *out += ", ";
    if (value.find('"') != std::string::npos) *out += name + "='" + value + "'";
    else *out += name + "=\"" + value + "\"";
}

// ---- The closing queue

void log_moving_closing() { LogLine(0, REFORMAT_LOG_MASK, "Reformatter moving to the next closing action"); }

// Removes the front entry, so a reference to it must not be used afterwards. Callers copy or read
// what they still need first.
void pop_closing() {
    auto& queue = Pending_closing_actions();
    queue.erase(queue.begin());
}

// ---- Speech-to-text

std::string stt_error_text(int session) {
    // Starts zeroed, so the result is an empty text if the engine writes nothing.
    char buffer[1000] = {};
    speech().Stt_error_desc(session, buffer, sizeof buffer);
    return buffer;
}

// Benign outcomes of a recognition: it timed out, was cancelled, the
// microphone was calibrating or the engine was busy.
bool benign_stt_error(const std::string& text, bool allow_wrong_state) {
    // No description counts as benign, so the caller listens again instead of showing an error.
    if (text.empty()) return true;
    // rfind with position 0 tests for a prefix only; the phrases below may stand anywhere in the
    // text.
    if (text.rfind("Abnormal condition:", 0) == 0 || text.rfind("Microphone calibration ", 0) == 0) return true;
    for (const char* part : {" timeout occurred.", " cancelled", " cancel occurred."})
        if (text.find(part) != std::string::npos) return true;
    // Tolerated while listening for the phrase itself, but not while listening for the answer to a
    // verification question.
    return allow_wrong_state && text.find(" in the proper state.") != std::string::npos;
}

// Callers that give up an action move on to the next one before this, so the session record is
// already settled while the box is shown.
void report_stt_error(const std::string& engine_text) {
    const std::string text = engine_text.empty() ? "An error occurred with the speech-to-text action." : engine_text;
    ShowPlatformMessageBox(Utf8ToUtf16(text), u"Speech-to-Text Error", MB_OK | MB_ICONERROR);
    LogLine(3, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text action error: %hs", text.c_str());
}

// An index of -1 means there is nothing to do, and it stays -1 here. In a list of two actions the
// index goes 0, 1, -1. The state of a recognition is not touched, so the speech code resets that
// separately.
void next_action(CReformatterSessionSupport& r) {
    if (r.current_action < 0) return;
    ++r.current_action;
    // Past the last action the list is done.
    if (!r.supporting_list || static_cast<std::size_t>(r.current_action) >= r.supporting_list->Items().size())
        r.current_action = -1;
}

// The item still belongs to the list, so the pointer is good only as long as the list keeps it.
// Null means the runner has nothing left to do.
const CReformatListItem* current_item(const CReformatterSessionSupport& r) {
    if (!r.supporting_list || r.current_action < 0) return nullptr;
    const auto& items = r.supporting_list->Items();
    if (static_cast<std::size_t>(r.current_action) >= items.size()) return nullptr;
    return items[static_cast<std::size_t>(r.current_action)].get();
}

// The recognition of a running script of the session passes to the
// reformatter.
void take_recognition_over(int session) {
    const CScreenGroup* group = Current_screen_group();
    // The name only tells the script host who takes over, so having no current screen group is not
    // an error.
    const std::u16string name = group ? group->name : u"N/A";
    const std::string taker = "Screen Reformatter screen \"" + Utf16ToUtf8(name) + "\"";
    Scripts().Take_over_speech_recognition(session, taker.c_str());
}

bool tts_still_speaking(int session) { return speech().Tts_available(session) && !speech().Tts_all_complete(); }

// Starts listening for the action's phrase; the step ends either way.
void start_listening(CReformatterSessionSupport& r, const CSupportActionSpeechToText& a) {
    const int session = r.session;
    // Returning with nothing changed leaves the action current and not listening, so the next step
    // tries again.
    if (a.delay && tts_still_speaking(session)) {
        LogLine(0, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text waiting for Text-to-Speech (2)");
        return;
    }
    take_recognition_over(session);
    r.Reset(0);
    if (!a.speech_settings.empty()) {
        const std::u16string settings = widen(a.speech_settings);
        LogLine(0, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text settings being applied: %ls", settings.c_str());
        speech().Stt_apply_settings(session, settings.c_str());
    }
    LogLine(0, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text starting");
    // The recogniser gets pointers into the session record and reports through them later. The
    // record has to stay in place while listening; run_speech_action polls the done flag in later
    // steps.
    if (speech().Stt_start_mode(session, r.result.text, REFORMAT_RESULT_CHARACTERS, a.grammar.c_str(), STT_MODE_ACTION,
                                &r.result.done, &r.result.success, "Screen Reformatter Speech-to-Text")) {
        LogLine(0, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text started");
        r.listening = true;
        return;
    }
    // A recogniser that cannot start gives the action up instead of trying it again in each step.
    next_action(r);
    report_stt_error(stt_error_text(session));
}

void start_listening_for_answer(CReformatterSessionSupport& r, const CSupportActionSpeechToText& a) {
    const int session = r.session;
    if (a.delay && tts_still_speaking(session)) {
        LogLine(0, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text verification waiting for Text-to-Speech (2)");
        return;
    }
    take_recognition_over(session);
    // The recognition that heard the phrase is ended before its successor starts. Only then are
    // the engine's holds on the two slots released below.
    speech().Stt_cancel(session);
    // Slot 1 keeps the phrase being verified; the engine lets go of both
    // before slot 2 is used again.
    while (!speech().Stt_forget(&r.result.done)) std::this_thread::yield();
    while (!speech().Stt_forget(&r.verification.done)) std::this_thread::yield();
    // Cleared only after the engine has let go of the slot, so a late report of an earlier
    // recognition cannot mark the new one as done.
    r.verification.done.store(0);
    r.verification.success.store(0);
    r.verification.text[0] = 0;
    LogLine(0, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text verification starting");
    if (speech().Stt_start_mode(session, r.verification.text, REFORMAT_RESULT_CHARACTERS,
                                a.verification_grammar.c_str(), STT_MODE_VERIFY, &r.verification.done,
                                &r.verification.success, "Screen Reformatter Speech Verification")) {
        LogLine(0, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text verification started");
        r.verification_listening = true;
        // verify_result measures the answer timeout from here, so a repeated try gets the full
        // time again.
        r.verification_start = GetTickCount();
        return;
    }
    r.Reset(1);
    next_action(r);
    report_stt_error(stt_error_text(session));
}

// The verification of slot 1's phrase: the question, the answer, and what is
// said after it. The step always ends here.
void verify_result(CReformatterSessionSupport& r, const CSupportActionSpeechToText& a, SpeechCollector& c) {
    // Verification takes several steps, with its place kept in the record: one step asks the
    // question, a later one starts listening, and further ones poll for the answer. Each reply is
    // set in the collector and spoken when the runner finishes the step.
    const std::u16string heard = r.result.text;
    if (!r.verification_listening) {
        if (c.HasText()) {
            LogLine(0, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text verification waiting for Text-to-Speech (1)");
            return;
        }
        // The flag makes the question come once. Listening starts in a later step, after the
        // question has been handed to the engine.
        if (!r.question_asked) {
            r.question_asked = true;
            LogLine(0, REFORMAT_LOG_MASK, "Asking Reformatter Speech-to-Text verification question");
            c.SetText(replace_result(a.question, heard));
            return;
        }
        start_listening_for_answer(r, a);
        return;
    }
    const bool answered = r.verification.Done();
    // Seconds become milliseconds, so 5 gives 5000. A negative setting counts as zero and would
    // otherwise turn into a huge unsigned timeout.
    const DWORD timeout = static_cast<DWORD>(std::max(a.answer_timeout_seconds, 0)) * 1000u;
    // Unsigned subtraction gives the right elapsed time even when the tick count wraps round to
    // zero in between.
    const bool expired = GetTickCount() - r.verification_start >= timeout;
    if (!answered && !expired) return;
    // The slot's text is read only once the recogniser reports it is done, since it may still be
    // writing before that.
    const std::u16string answer = answered ? std::u16string(r.verification.text) : std::u16string();
    // An answer that arrived counts even if the time ran out meanwhile. One that does not match
    // the affirmative text leaves this branch and ends as a failed verification below.
    if (answered && r.verification.Success() && !answer.empty()) {
        LogLine(2, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text Verify Result: \"%ls\", confidence: %d",
                answer.c_str(), speech().Stt_confidence(r.session));
        if (Equal_no_case(answer, a.affirmative)) {
            LogLine(0, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text Verification Succeeded");
            // The phrase in slot 1 is kept. The next step sees this flag, skips the verification
            // and goes to use_result.
            r.verified = true;
            r.verification_listening = false;
            c.SetText(replace_result(a.text_verified, heard));
            return;
        }
    } else if (answered && !expired) {
        LogLine(0, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text Verification didn't get a response -- Trying again");
        r.verification_listening = false;
        r.verification.done.store(0);
        r.verification.success.store(0);
        r.verification.text[0] = 0;
        const std::string error = stt_error_text(r.session);
        if (!benign_stt_error(error, false)) {
            r.Reset(1);
            next_action(r);
            report_stt_error(error);
            return;
        }
        // If this has to wait for speech, verification_listening is already false and
        // question_asked still true, so the next step comes straight back to listening.
        start_listening_for_answer(r, a);
        return;
    }
    LogLine(0, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text Verification Failed");
    // Reached by a wrong answer and by a timeout. Unlike the engine error above, this path does
    // not call next_action, so a refused phrase does not move the list on.
    c.SetText(replace_result(a.text_not_verified, heard));
    r.Reset(1);
}

// What the recognised phrase does: starts the action's script with it, or
// is typed followed by the action's key. True when the runner goes on with
// the next action in this step.
bool use_result(CReformatterSessionSupport& r, const CSupportActionSpeechToText& a) {
    const int session = r.session;
    const std::u16string heard = r.result.text;
    LogLine(2, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text Result: \"%ls\", confidence: %d", heard.c_str(),
            speech().Stt_confidence(session));
    if (!a.script.name.empty()) {
        // The script is looked up when it is needed, as it may have gone since the action was set
        // up.
        const void* script = Scripts().Find_script_by_name(a.script.name.c_str());
        if (!script) {
            error_box(FormatString("The script \"%s\" is not available.", a.script.name.c_str()), u"Script Error");
            r.Reset(1);
            next_action(r);
            return false;
        }
        const std::string recognised = Utf16ToUtf8(heard);
        std::string arguments;
        // If the arguments are refused, the script is not started, but the action still counts as
        // done and the runner goes on. Build_script_arguments has already shown or logged the
        // reason.
        if (Build_script_arguments(script, a.script.arguments, a.script.parameters, &arguments, &recognised)) {
            LogLine(0, REFORMAT_LOG_MASK, "Starting script \"%hs\"", a.script.name.c_str());
            Scripts().Activate_script(script, arguments.empty() ? nullptr : arguments.c_str(), session, false);
        }
    } else {
        // Typed as the user would: each character an injected key press of
        // the terminal window; the key follows once those were handled.
        for (char16_t ch : heard) Main_window().Post_injected_character(static_cast<WORD>(ch));
        // A key code of zero means the phrase is typed without a key after it.
        if (a.key_code != 0) {
            Terminal().ProcessPendingMessages();
            Terminal().AddKey(static_cast<WORD>(a.key_code));
        }
    }
    // The phrase has been used by now, so its state can be reset before the next action, which may
    // itself be a speech action.
    r.Reset(1);
    LogLine(0, REFORMAT_LOG_MASK, "Reformatter moving to the next action");
    next_action(r);
    return true;
}

// One step of a speech-to-text action: true when the runner goes on with
// the next action in this step.
bool run_speech_action(CReformatterSessionSupport& r, const CSupportActionSpeechToText& a, SpeechCollector& c) {
    const int session = r.session;
    // Whatever this step has collected has to be spoken first. The action stays current and is
    // taken up by a later step.
    if (c.Collected()) return false;
    // Availability matters only before listening starts. Once a recognition is running, its own
    // outcome decides.
    if (!r.listening && !speech().Stt_available(session)) {
        next_action(r);
        if (!Reformatter_stt_error_shown()) {
            Reformatter_stt_error_shown() = true;
            ShowPlatformMessageBox(u"Speech-to-Text is not available.", u"Speech-to-Text Error", MB_OK | MB_ICONERROR);
        }
        LogLine(3, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text action not available");
        return false;
    }
    if (!r.listening) {
        start_listening(r, a);
        return false;
    }
    // Still listening: the runner calls again later, and the action keeps its place.
    if (!r.result.Done()) return false;
    // A success with an empty phrase is treated like no result, so nothing empty is typed or
    // passed to a script.
    if (r.result.Success() && r.result.text[0] != 0) {
        if (a.verify && !r.verified) {
            verify_result(r, a, c);
            return false;
        }
        return use_result(r, a);
    }
    LogLine(0, REFORMAT_LOG_MASK, "Reformatter Speech-to-Text no result -- Trying again");
    const std::string error = stt_error_text(session);
    // A real error gives up the action. Benign ones, such as a timeout, start listening again in
    // this same step, so the action keeps waiting for a phrase.
    if (!benign_stt_error(error, true)) {
        r.Reset(1);
        next_action(r);
        report_stt_error(error);
        return false;
    }
    if (!error.empty()) LogLine(2, REFORMAT_LOG_MASK, "Ignored Reformatter STT error: %hs", error.c_str());
    // The old outcome is cleared before listening again; otherwise the next poll could take it for
    // the new one.
    r.Clear();
    start_listening(r, a);
    return false;
}

// The screen text a copy action speaks: its row from column to column +
// length - 1, combining characters included.
std::u16string screen_row_text(const CSupportActionTextToSpeech_Copy& a) {
    // One place longer than the text limit, to leave room for the end mark.
    char16_t buffer[ROW_TEXT_CHARACTERS + 1] = {};
    // The end column is inclusive: column 4 with length 10 reads columns 4 to 13.
    const int n = Script_host().GetScreenRowText(a.row, a.column, a.column + a.length - 1, buffer,
                                                 ROW_TEXT_CHARACTERS + 1);
    // The clamp keeps a negative count from becoming a huge length and a large one from reading
    // past the buffer.
    return std::u16string(buffer, static_cast<std::size_t>(std::clamp(n, 0, ROW_TEXT_CHARACTERS)));
}

// A supporting text-to-speech action's text and settings collected, when
// the settings rule lets it be taken in this step: true when the step goes
// on with the next action.
bool take_speech(CReformatterSessionSupport& r, SpeechCollector& collected, const char* performing,
                 const std::u16string& text, const std::string& persistent, const std::string& temporary) {
    // Refusing leaves the action current, so it is tried again in the next step.
    if (!collected.CanTake(!persistent.empty() || !temporary.empty())) return false;
    LogLine(0, REFORMAT_LOG_MASK, "%hs", performing);
    collected.Append(text, persistent, temporary);
    LogLine(0, REFORMAT_LOG_MASK, "Reformatter moving to the next action");
    next_action(r);
    // The action has been taken either way; the answer only says whether more may join it.
    // Temporary settings end the step, because they are meant for this action's text and would
    // also change any text added after it.
    return temporary.empty() && !collected.Full();
}

}  // namespace

// Decodes two escapes: a doubled backslash gives one backslash, and a backslash with two hex
// digits gives that character, so \41 becomes 4 * 16 + 1 = 65, "A". Any other backslash stays as
// it is, including one at the end of the text.
std::u16string Unescape_speech_text(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size()) {
            // Tested before the hex form, so that \\41 gives the literal text \41 and not a
            // backslash followed by "A".
            if (text[i + 1] == u'\\') {
                out += u'\\';
                ++i;
                continue;
            }
            if (i + 2 < text.size() && Hex_value(text[i + 1]) >= 0 && Hex_value(text[i + 2]) >= 0) {
                out += static_cast<char16_t>(Hex_value(text[i + 1]) * 16 + Hex_value(text[i + 2]));
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The output is the fixed arguments followed by one name="value" assignment for each parameter
// with a value. With declared names Count and Title, the parameters 5, "a,b" give Count="5",
// Title="a,b". On failure the output still holds what was built so far, so callers must go by the
// return value. A null recognised text leaves "#R#" as it stands.
bool Build_script_arguments(const void* script, const std::string& arguments, const std::string& parameters,
                            std::string* output, const std::string* recognised) {
    const std::string name = Scripts().Script_name(script);
    std::string out = arguments;
    if (recognised && !arguments.empty()) {
        const std::string replaced = replace_result(arguments, *recognised);
        // The refusal applies only if the arguments really contain the mark. The parameters below
        // can take a text with a comma, because they are quoted.
        if (replaced != arguments && recognised->find_first_of("\"',") != std::string::npos) {
            // Unquoted in the assignments, it would break them or add one.
            LogLine(3, REFORMAT_LOG_MASK,
                    "Reformatter refused a recognised text holding a quote or comma for the arguments of script \"%hs\"",
                    name.c_str());
            *output = out;
            return false;
        }
        out = replaced;
    }
    *output = out;
    // Without parameters, the script's declarations are not looked at.
    if (parameters.empty()) return true;
    const std::vector<ScriptParameterInfo> declared = Scripts().Script_parameters(script);
    const auto fail = [&](const std::string& message) {
        ShowPlatformMessageBox(Utf8ToUtf16(message), u"Scripting Error", MB_OK | MB_ICONERROR);
        *output = out;
        return false;
    };
    const std::string& p = parameters;
    std::size_t at = 0;
    // Each round reads one value and matches it by position with the declared parameter of that
    // number.
    for (int number = 1;; ++number) {
        while (at < p.size() && is_blank(p[at])) ++at;
        std::string value;
        bool format_ok = true;
        // Quotes let a value contain commas. A quote left open takes the rest of the text as its
        // value and is reported as an invalid format below.
        if (at < p.size() && (p[at] == '"' || p[at] == '\'')) {
            const char quote = p[at++];
            const std::size_t end = p.find(quote, at);
            format_ok = end != std::string::npos;
            value = p.substr(at, (format_ok ? end : p.size()) - at);
            at = format_ok ? end + 1 : p.size();
        } else {
            const std::size_t end = std::min(p.find(',', at), p.size());
            value = p.substr(at, end - at);
            at = end;
        }
        // Cut before "#R#" is replaced, so only the recognised text can bring a value over the
        // limit again. The length check further down catches that.
        if (value.size() > PARAMETER_VALUE_MAX) value.resize(PARAMETER_VALUE_MAX);
        // Blanks at the end are dropped even inside quotes, while blanks after an opening quote
        // stay.
        trim_end(value);
        while (at < p.size() && is_blank(p[at])) ++at;
        // After a value only a comma or the end may follow, so "a"b is refused.
        if (at < p.size() && p[at] != ',') format_ok = false;
        // Tested before the format, because the declaration of this number is read below and has
        // to exist. A comma at the end counts as the start of one more, empty value: "5," fails
        // for a script with one parameter.
        if (number > static_cast<int>(declared.size()))
            return fail(FormatString("There are more than %d parameters for script \"%s\".",
                                     static_cast<int>(declared.size()), name.c_str()));
        // Done after the splitting, so a comma or quote in the recognised text cannot start a new
        // parameter.
        if (recognised) value = replace_result(value, *recognised);
        // A value holding both quote kinds has no quoting the assignments read.
        if (value.find('"') != std::string::npos && value.find('\'') != std::string::npos) format_ok = false;
        if (!format_ok)
            return fail(FormatString("Parameter %d for script \"%s\" has an invalid value format.", number, name.c_str()));
        const ScriptParameterInfo& parameter = declared[static_cast<std::size_t>(number - 1)];
        // An empty value gets no assignment but still uses up its number, so ",7" sets the second
        // parameter and leaves the first out.
        if (!value.empty()) {
            if (parameter.type == ScriptParameterInfo::integer) {
                bool hexadecimal = false;
                if (!valid_integer(value, &hexadecimal)) {
                    // The bad value is added before failing, so the output handed back shows it.
                    append_assignment(&out, parameter.name, value);
                    return fail(FormatString(hexadecimal ? "Parameter %d for script \"%s\" is not a valid hexadecimal number."
                                                         : "Parameter %d for script \"%s\" is not a valid integer.",
                                             number, name.c_str()));
                }
            } else if (parameter.type == ScriptParameterInfo::boolean) {
                // Only the first letter is checked, in either case. The value is passed on as
                // written and not turned into one fixed word.
                const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
                if (first != 'T' && first != 'F' && first != 'Y' && first != 'N')
                    return fail(FormatString("Parameter %d for script \"%s\" must be TRUE, FALSE, YES, or NO.", number,
                                             name.c_str()));
            } else if (value.size() > PARAMETER_VALUE_MAX) {
                return fail(FormatString("Parameter %d for script \"%s\" must be less than %d characters long.", number,
                                         name.c_str(), static_cast<int>(PARAMETER_VALUE_MAX + 1)));
            }
            append_assignment(&out, parameter.name, value);
        }
        if (at >= p.size()) break;
        // The format check above has made sure that a comma stands here.
        ++at;  // the comma
    }
    *output = out;
    return true;
}

// Works from the front of the queue and stops at the first entry that has to wait, so closing
// actions keep their order. The answer is true while entries are left, which tells the caller to
// run it again.
bool Run_closing_actions() {
    auto& queue = Pending_closing_actions();
    // Session 0 for an empty queue is only a filler: nothing is collected then, and Finish does
    // nothing.
    SpeechCollector collected(queue.empty() ? 0 : queue.front().session);
    while (!queue.empty()) {
        PendingClosingAction& node = queue.front();
        // Tested again for each entry, since a session can end while its closing actions are still
        // pending.
        if (session_gone(node.session)) {
            LogLine(2, REFORMAT_LOG_MASK, "Reformatter dropping a closing action: session %d has gone", node.session + 1);
            pop_closing();
            continue;
        }
        if (node.action->Tag() == RF_TAG_CLOSING_TTS_TEXT) {
            const auto& a = static_cast<const CClosingActionTextToSpeech_Text&>(*node.action);
            const bool has_settings = !a.persistent_settings.empty() || !a.temporary_settings.empty();
            // One step speaks for one session.
            if (collected.Collected() && collected.Session() != node.session) break;
            if (!collected.CanTake(has_settings)) break;
            // The collector's session is set when it is made, so it is replaced while still empty
            // if this entry is for another session than the first.
            if (!collected.Collected()) collected = SpeechCollector(node.session);
            LogLine(0, REFORMAT_LOG_MASK, "Performing reformatter closing Text-to-Speech Text action");
            collected.Append(Unescape_speech_text(a.text), a.persistent_settings, a.temporary_settings);
            log_moving_closing();
            // Read before the entry is removed, because the action is reached through that entry.
            const bool ends_step = !a.temporary_settings.empty();
            pop_closing();
            if (ends_step || collected.Full()) break;
            continue;
        }
        if (node.action->Tag() != RF_TAG_CLOSING_SCRIPT) {
            // An entry of another kind is dropped, as leaving it would block the queue.
            pop_closing();
            continue;
        }
        const auto& a = static_cast<const CClosingActionScript&>(*node.action);
        // The collected text is handed to the engine before the script starts. The script follows
        // in a later step.
        if (collected.Collected()) break;
        const std::string name = a.script.name;  // a copy: the node may go first
        const void* script = Scripts().Find_script_by_name(name.c_str());
        // The script was dealt with in an earlier step, and its entry stays in front to hold back
        // the ones behind it. The wait ends when the script stops, can no longer be found or
        // reaches its timeout.
        if (node.waiting) {
            const bool running = script && Scripts().Script_running_on_session(node.session, script);
            if (running && GetTickCount() - node.wait_start < a.wait_timeout_ms) break;
            log_moving_closing();
            pop_closing();
            continue;
        }
        LogLine(0, REFORMAT_LOG_MASK, "Performing reformatter closing Script action: %hs", name.c_str());
        if (!script) {
            // Removed before the box is shown, so the missing script is reported once and not in
            // each step. The name used below is the copy.
            pop_closing();
            error_box(FormatString("The script \"%s\" is not available.", name.c_str()), u"Scripting Error");
            LogLine(3, REFORMAT_LOG_MASK, "Reformatter Script closing action error: \"%hs\" is not available", name.c_str());
            break;
        }
        if (a.test_already_running && Scripts().Script_running_on_session(node.session, script)) {
            LogLine(0, REFORMAT_LOG_MASK, "Script \"%hs\" already running", name.c_str());
            pop_closing();
            continue;
        }
        const ScriptStartRefusal refusal = Scripts().Script_start_refusal(script, node.session);
        if (refusal == ScriptStartRefusal::passing) {
            LogLine(0, REFORMAT_LOG_MASK, "Script \"%hs\" not yet available", name.c_str());
            // The refusal may pass, so the entry stays in front and is tried again on the next
            // call.
            break;
        }
        if (refusal == ScriptStartRefusal::lasting) {
            // Retrying would hold every supporting action and the reload for ever.
            LogLine(2, REFORMAT_LOG_MASK, "Script \"%hs\" cannot run on session %d: closing action skipped", name.c_str(),
                    node.session + 1);
            pop_closing();
            continue;
        }
        std::string arguments;
        if (Build_script_arguments(script, a.script.arguments, a.script.parameters, &arguments)) {
            LogLine(0, REFORMAT_LOG_MASK, "Starting script \"%hs\"", name.c_str());
            Scripts().Activate_script(script, arguments.empty() ? nullptr : arguments.c_str(), node.session, false);
        }
        // With a timeout the entry stays, marked as waiting, and later calls check on the script.
        // With zero it is removed at once.
        if (a.wait_timeout_ms > 0) {
            node.waiting = true;
            node.wait_start = GetTickCount();
        } else {
            log_moving_closing();
            pop_closing();
        }
        // A step starts at most one script, even when more closing actions are pending.
        break;
    }
    // The loop is left only by its condition or a break, so speech collected before a waiting
    // entry is still spoken.
    collected.Finish();
    return !queue.empty();
}

void Run_supporting_actions(CReformatterSessionSupport& r) {
    const int session = r.session;
    // Without a configuration there is no delay.
    const DWORD delay = pConfig ? pConfig->ReformatterActionDelayMs : 0;
    if (delay != 0) {
        // The first call takes the time, and later calls return until the delay has passed. With
        // 500 ms, a call 300 ms after the first does nothing and one after 500 ms goes on.
        if (!r.delay_stamped) {
            r.delay_stamped = true;
            r.delay_stamp = GetTickCount();
        }
        if (GetTickCount() - r.delay_stamp < delay) return;
    }
    if (!r.waited_script.empty()) {
        // A script started from an action string waits in the web layer's
        // queue before it runs: waiting ends only once it ran.
        const void* script = Scripts().Find_script_by_name(r.waited_script.c_str());
        if ((script && Scripts().Script_running_on_session(session, script)) ||
            Web().IsWebScriptRequestQueued(r.waited_script.c_str())) {
            r.Clear();
            return;
        }
        // The script is neither running nor queued any more, so this same call goes on with the
        // next actions.
        r.waited_script.clear();
    }
    if (r.abort) {
        const CReformatListItem* item = current_item(r);
        // An abort skips the current action only if it is a speech-to-text action. A speaking or
        // script action keeps its place and is still carried out.
        if (item && item->Tag() == RF_TAG_SUPPORT_STT) next_action(r);
        r.Reset(1);
    }
    SpeechCollector collected(session);
    bool going = true;
    while (going) {
        // Fetched again in each round, because the actions move the index themselves.
        const CReformatListItem* item = current_item(r);
        if (!item) break;
        switch (item->Tag()) {
        case RF_TAG_SUPPORT_TTS_TEXT: {
            const auto& a = static_cast<const CSupportActionTextToSpeech_Text&>(*item);
            going = take_speech(r, collected, "Performing reformatter Text-to-Speech Text action",
                                Unescape_speech_text(a.text), a.persistent_settings, a.temporary_settings);
            break;
        }
        case RF_TAG_SUPPORT_TTS_COPY: {
            const auto& a = static_cast<const CSupportActionTextToSpeech_Copy&>(*item);
            // The row is read on each try, so the spoken text is what the screen shows in the step
            // that takes the action, not when it first came up.
            going = take_speech(r, collected, "Performing reformatter Text-to-Speech Copy action", screen_row_text(a),
                                a.persistent_settings, a.temporary_settings);
            break;
        }
        case RF_TAG_SUPPORT_STT:
            going = run_speech_action(r, static_cast<const CSupportActionSpeechToText&>(*item), collected);
            break;
        case RF_TAG_SUPPORT_SCRIPT: {
            const auto& a = static_cast<const CSupportActionScript&>(*item);
            // A script action normally ends the step. Only the two skips below, for a script
            // already running and for a lasting refusal, set this back to true.
            going = false;
            // Leaves the switch without moving on, so the collected text is spoken and the script
            // comes up again in the next step.
            if (collected.Collected()) break;
            const std::string& name = a.script.name;
            LogLine(0, REFORMAT_LOG_MASK, "Performing reformatter Script action: %hs", name.c_str());
            const void* script = Scripts().Find_script_by_name(name.c_str());
            if (!script) {
                next_action(r);
                error_box(FormatString("The script \"%s\" is not available.", name.c_str()), u"Scripting Error");
                LogLine(3, REFORMAT_LOG_MASK, "Reformatter Script action error: \"%hs\" is not available", name.c_str());
                break;
            }
            if (a.test_already_running && Scripts().Script_running_on_session(session, script)) {
                LogLine(0, REFORMAT_LOG_MASK, "Script \"%hs\" already running", name.c_str());
                next_action(r);
                going = true;
                break;
            }
            const ScriptStartRefusal refusal = Scripts().Script_start_refusal(script, session);
            if (refusal == ScriptStartRefusal::passing) {
                LogLine(0, REFORMAT_LOG_MASK, "Script \"%hs\" not yet available", name.c_str());
                // The action stays current, so the start is tried again in the next step.
                break;
            }
            if (refusal == ScriptStartRefusal::lasting) {
                LogLine(2, REFORMAT_LOG_MASK, "Script \"%hs\" cannot run on session %d: supporting action skipped",
                        name.c_str(), session + 1);
                next_action(r);
                going = true;
                break;
            }
            // Moved on before the start, so refused arguments do not bring the same action up
            // again. The item stays in the list, so its fields can still be read.
            next_action(r);
            std::string arguments;
            if (Build_script_arguments(script, a.script.arguments, a.script.parameters, &arguments)) {
                LogLine(0, REFORMAT_LOG_MASK, "Starting script \"%hs\"", name.c_str());
                Scripts().Activate_script(script, arguments.empty() ? nullptr : arguments.c_str(), session,
                                          a.stop_on_change != 0);
                // Set only when the script was really started. The next call checks this name
                // first and holds the remaining actions until the script has run.
                if (a.wait_for_script) r.waited_script = Scripts().Script_name(script);
            }
            break;
        }
        default:
            // An unknown kind is skipped and the loop goes on; without this it would meet the same
            // item for ever.
            next_action(r);
            break;
        }
    }
    // Every way out of the loop leads here, so whatever was collected is spoken in the same call.
    collected.Finish();
}

void Bind_reformatter_action_runners() {
    Bind_reformat_action_runner({Run_supporting_actions, Run_closing_actions});
}
