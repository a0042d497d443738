// The stand-in recogniser: answers the text the test set (KvStandInSetText)
// and records every call. With "Hold" set a recognition waits until the test
// releases it ("Hold" 0 through KvSttRelease) or cancels it; with "Deaf" set
// it ignores cancels too (an engine that never returns until the test lets
// it). "Error" 1 makes the error text start with "Microphone calibration ".
// With "Prompt" set a recognition first speaks "Say it." through the
// program's speak callback.
#include "devices/speech/speech_module.h"
#include "foundation/extension_interface.h"
#include "stand_in_common.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

using stand_in::record;
using stand_in::value;

namespace {
std::mutex hold_mutex;
std::condition_variable hold_cv;
bool released = false;
bool cancelled = false;
int running = 0;
int timeout_value = 10;
SttSpeakCallbackFn speak = nullptr;
}  // namespace

KV_EXPORT void STT_SetTextToSpeechCallbackW(SttSpeakCallbackFn callback) { speak = callback; }

// Lets every held recognition end.
KV_EXPORT void KvSttRelease() {
    std::lock_guard<std::mutex> lock(hold_mutex);
    released = true;
    hold_cv.notify_all();
}
// Recognitions inside the engine call right now.
KV_EXPORT int KvSttRunning() {
    std::lock_guard<std::mutex> lock(hold_mutex);
    return running;
}

KV_EXPORT DWORD GetTelnetExtensionType() { return EXTENSION_STT; }
KV_EXPORT std::int32_t STT_Initialize(std::uintptr_t, std::int32_t) {
    record("STT_Initialize");
    std::lock_guard<std::mutex> lock(hold_mutex);
    released = false;
    cancelled = false;
    return static_cast<std::int32_t>(value("Initialize", 1));
}
KV_EXPORT void STT_Shutdown() { record("STT_Shutdown"); }
KV_EXPORT std::int32_t STT_Available(std::int32_t) { return 1; }
KV_EXPORT std::int32_t STT_SpeechToTextA(std::int32_t session, char* buffer, std::int32_t size, const char* grammar) {
    record("STT_SpeechToTextA " + std::to_string(session) + " " + grammar);
    if (value("Prompt", 0) && speak) record("prompt answered " + std::to_string(speak(session, nullptr, nullptr, u"Say it.", 1)));
    {
        std::unique_lock<std::mutex> lock(hold_mutex);
        ++running;
        hold_cv.notify_all();
        cancelled = false;
        if (value("Hold", 0))
            hold_cv.wait(lock, [] { return released || (cancelled && !value("Deaf", 0)); });
        --running;
        if (cancelled && !released) {
            buffer[0] = 0;
            return 0;
        }
    }
    std::u16string text;
    {
        std::lock_guard<std::mutex> hold(stand_in::lock());
        text = stand_in::text();
    }
    std::string bytes;
    for (char16_t c : text) bytes += static_cast<char>(c);  // the tests use ASCII
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", bytes.c_str());
    return bytes.empty() ? 0 : 1;
}
KV_EXPORT void STT_SpeechToTextCancel(std::int32_t session) {
    record("STT_SpeechToTextCancel " + std::to_string(session));
    std::lock_guard<std::mutex> lock(hold_mutex);
    cancelled = true;
    hold_cv.notify_all();
}
KV_EXPORT std::int32_t STT_IsSettingAvailable(std::int32_t, const char* name) { return std::string(name) == "timeout"; }
KV_EXPORT std::int32_t STT_GetSetting(std::int32_t, const char* name) {
    return std::string(name) == "timeout" ? timeout_value : -1;
}
KV_EXPORT std::int32_t STT_GetSettingMax(std::int32_t, const char* name) { return std::string(name) == "timeout" ? 60 : -1; }
KV_EXPORT const char* STT_GetSettingValueDescA(std::int32_t, const char*, std::int32_t) { return ""; }
KV_EXPORT std::int32_t STT_ChangeSetting(std::int32_t, const char* name, std::int32_t v) {
    record("STT_ChangeSetting " + std::string(name) + " " + std::to_string(v));
    if (std::string(name) != "timeout" || v < 1 || v > 60) return 0;
    timeout_value = v;
    return 1;
}
KV_EXPORT std::int32_t STT_FindSettingValueA(std::int32_t, const char*, const char*, std::int32_t) { return -1; }
KV_EXPORT void STT_GetErrorDescA(std::int32_t, char* buffer, std::int32_t size) {
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s",
                  value("Error", 0) ? "Microphone calibration is needed." : "The value is out of range.");
}
