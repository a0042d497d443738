// The speech wrappers as the script engine, the terminal core and the VT
// emulation reach them.
#include "devices/speech/speech_ports.h"

#include "devices/speech/speech_to_text.h"
#include "devices/speech/speech_worker.h"
#include "devices/speech/text_to_speech.h"
#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "platform/text.h"
#include "session/device_port.h"
#include "session/screen_port.h"
#include "session/script_host_port.h"
#include "session/session_modules.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Fills two tables of function entries, the script host's speech port and the device port, with
// small adapters over the text-to-speech and speech-to-text wrappers. A call enters through a
// table entry, has its text and flags converted, and goes on to the wrapper; integer results
// mostly come back as bool, and strings are copied into the caller's buffer. Bind_speech_ports
// must run before a caller uses either table. Recognition answers later, through places the caller
// supplies and can withdraw.
constexpr DWORD SPEECH_PORT_LOG_MASK = 0x2000;
// Script requests are "Speech-to-Text" requests of mode 1.
constexpr int SCRIPT_SPEECH_MODE = 1;

// Copies at most size - 1 bytes and ends them with a 0, so "hello" into a buffer of 4 becomes
// "hel". The limit counts bytes of UTF-8, not characters. A null buffer or a size below 1 leaves
// everything untouched.
void copy_text(const std::string& text, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

// Both buffers start zeroed, so an engine that writes nothing yields an empty string. The 1000
// counts UTF-16 units for speech-to-text and bytes for text-to-speech.
std::string error_text(bool stt, int session) {
    char16_t buffer[1000] = {};
    if (stt) {
        SttGetErrorDescW(session, buffer, 1000);
        return Utf16ToUtf8(buffer);
    }
    char bytes[1000] = {};
    TtsGetErrorDesc(session, bytes, 1000);
    return bytes;
}

// The text comes with a length and needs no terminating 0.
void speak_text(int session, const char* text, int length) {
    if (!text || length <= 0) return;
    // A host's speech string is in the session's display code page.
    std::string utf8(static_cast<std::size_t>(length) * 4 + 1, '\0');
    const int n = SessionDisplayToUtf8(session, utf8.data(), static_cast<int>(utf8.size()), text, length);
    // The buffer allows four bytes per input byte plus one: 10 input bytes give 41, and n is held
    // to 0-40. A negative result thus becomes an empty string instead of a huge size.
    utf8.resize(static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(utf8.size()) - 1)));
    // Said in the log whether or not it can be spoken: a failure to speak
    // it is logged by the speech worker with the engine's reason.
    LogLine(2, SPEECH_PORT_LOG_MASK, "Host speech string for session %d: \"%.300s\"%s", session + 1, utf8.c_str(),
            g_pTtsEngine ? "" : " (no text-to-speech engine is loaded)");
    if (!g_pTtsEngine) return;
    if (!TtsTextToSpeechW(session, Utf8ToUtf16(utf8).c_str(), 0, 0))
        LogLine(3, SPEECH_PORT_LOG_MASK, "The host's speech string could not be queued.");
    // Speaking ends any listening the indicator may still show.
    Screen().Refresh_speech_indicator(session);
}

// True means only that the request was accepted; the outcome arrives later in text, done and
// success. These must therefore stay alive until the request is done or has been withdrawn through
// Stt_forget.
bool start_recognition(int session, char16_t* text, int capacity, const char* grammar, int mode,
                       std::atomic<int>* done, std::atomic<int>* success, const char* started_by) {
    SttRequestPlaces places;
    places.text = text;
    places.capacity = capacity;
    places.done = done;
    places.result = success;
    return SttSpeechToText(session, places, grammar, mode, started_by) != 0;
}

}  // namespace

// The adapters capture nothing and look at g_pTtsEngine when called, so binding does not depend on
// an engine being loaded already.
void Bind_speech_ports() {
    ScriptSpeechPort& sp = Script_host().speech;
    sp.Tts_available = [](int session) { return TtsAvailable(session) != 0; };
    // Null settings select the plain call; otherwise the settings text travels with this one
    // request.
    sp.Tts_speak = [](int session, const char16_t* text, const char16_t* settings) {
        return (settings ? TtsTextToSpeechWithSettings(session, text, 0, 0, settings)
                         : TtsTextToSpeechW(session, text, 0, 0)) != 0;
    };
    // Without an engine nothing is left to speak: a script waiting for the
    // end of speech goes on.
    sp.Tts_all_complete = [] { return !g_pTtsEngine || TtsAllComplete() != 0; };
    sp.Tts_failures = [] { return TtsFailureCount(); };
    sp.Tts_cancel = [](int session) { TtsCancel(session); };
    sp.Tts_error_desc = [](int session, char* buffer, int size) { copy_text(error_text(false, session), buffer, size); };
    // The script's setting entries carry no session and use session 0; the device port's versions
    // further down pass the caller's session.
    sp.Setting_available = [](bool stt, const char* name) {
        return (stt ? SttIsSettingAvailable(0, name) : TtsIsSettingAvailable(0, name)) != 0;
    };
    sp.Change_setting = [](bool stt, const char* name, int value) {
        return (stt ? SttChangeSetting(0, name, value) : TtsChangeSetting(0, name, value)) != 0;
    };
    sp.Get_setting = [](bool stt, const char* name) { return stt ? SttGetSetting(0, name) : TtsGetSetting(0, name); };
    sp.Get_setting_max = [](bool stt, const char* name) {
        return stt ? SttGetSettingMax(0, name) : TtsGetSettingMax(0, name);
    };
    // The last argument is accepted but has no effect on the search.
    sp.Find_setting_value = [](bool stt, const char* name, const char* description, bool) {
        return stt ? SttFindSettingValue(0, name, description, 0) : TtsFindSettingValue(0, name, description, 0);
    };
    // The description is copied out at once, because text returned by an engine module is valid
    // only until the thread's next call into it.
    sp.Setting_value_desc = [](bool stt, const char* name, int value, char* buffer, int size) {
        copy_text(stt ? SttGetSettingValueDesc(0, name, value) : TtsGetSettingValueDesc(0, name, value), buffer, size);
    };
    sp.Stt_available = [](int session) { return SttAvailable(session) != 0; };
    sp.Stt_start = [](int session, char16_t* text, int capacity, const char* grammar, std::atomic<int>* done,
                      std::atomic<int>* success, const char* started_by) {
        return start_recognition(session, text, capacity, grammar, SCRIPT_SPEECH_MODE, done, success, started_by);
    };
    sp.Stt_cancel = [](int session) { SttCancel(session); };
    // Forgetting never waits: the caller's places are written on this thread
    // only, so once forgotten nothing writes there.
    sp.Stt_forget = [](const std::atomic<int>* done) {
        SttDeleteMemoryReferences(done, nullptr, nullptr);
        return true;
    };
    sp.Stt_confidence = [](int session) { return SttGetLastConfidenceValue(session); };
    sp.Stt_user = [](int session, char* buffer, int size) { copy_text(Utf16ToUtf8(SttGetUser(session)), buffer, size); };
    sp.Stt_change_user = [](int session, const char16_t* name) { return SttChangeUser(session, name) != 0; };
    sp.Stt_audio_test_file = [](int session, const char16_t* path, bool restart, bool audible) {
        return SttSetAudioTestFile(session, path, restart ? 1 : 0, audible ? 1 : 0) != 0;
    };
    sp.Stt_error_desc = [](int session, char* buffer, int size) { copy_text(error_text(true, session), buffer, size); };
    // A null restore list asks the wrapper for no old values. A negative capacity counts as 0, as
    // a direct cast to size_t would turn -1 into an enormous limit.
    sp.Tts_apply_settings = [](int session, const char16_t* text, std::vector<SpeechSettingValue>* restore,
                               int capacity) {
        std::vector<SpeechSettingRestore> changed;
        const int result = TtsApplySettings(session, text, restore ? &changed : nullptr,
                                            static_cast<std::size_t>(std::max(capacity, 0)), false);
        // The list is emptied first and refilled even when the call reports failure, so it holds
        // just what this call changed and never entries from an earlier one.
        if (restore) {
            restore->clear();
            for (const SpeechSettingRestore& r : changed) restore->push_back({r.name, r.value});
        }
        return result != 0;
    };
    sp.Tts_add_setting = [](int session, const char* name, int value) { return TtsAddSetting(session, name, value) != 0; };
    sp.Stt_apply_settings = [](int session, const char16_t* text) { return SttApplySettings(session, text) != 0; };
    // Unlike Stt_start, this entry lets the caller choose the mode.
    sp.Stt_start_mode = start_recognition;

    DevicePort& d = Devices();
    d.SttAvailable = [](int session) { return SttAvailable(session) != 0; };
    d.SttPreloadGrammar = SttPreloadGrammar;
    // The owner window is read at each calibration, not at binding.
    d.SttDoMicrophoneCalibration = [] { return SttDoMicrophoneCalibration(Speech_owner_window); };
    d.Speak_text = speak_text;
    // Page text is already UTF-8 and 0-terminated, so it skips the code page conversion that
    // speak_text does. Empty text, or no engine, leaves the indicator alone as well.
    d.Speak_page_text = [](int session, const char* text) {
        if (!text || !*text || !g_pTtsEngine) return;
        TtsTextToSpeechW(session, Utf8ToUtf16(text).c_str(), 0, 0);
        Screen().Refresh_speech_indicator(session);
    };
    d.Speech_find_setting_value = [](bool stt, int session, const char* name, const char* text) {
        return stt ? SttFindSettingValue(session, name, text, 0) : TtsFindSettingValue(session, name, text, 0);
    };
    d.Speech_change_setting = [](bool stt, int session, const char* name, int value) {
        return (stt ? SttChangeSetting(session, name, value) : TtsChangeSetting(session, name, value)) != 0;
    };
    // The function registers itself as the binder. Running its assignments again is harmless, as
    // they put the same functions into the same entries.
    Register_session_module(Bind_speech_ports, nullptr);
}
