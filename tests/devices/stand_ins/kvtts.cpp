// The stand-in text-to-speech engine: "speaks" each text by appending it,
// as UTF-8 and one line a text, to the file KVTTS_RECORD names (nothing
// without it). A test installs it as the program's engine module to see
// what was said, in order, without a sound device. Its one setting,
// "language", exists only when KVTTS_LANGUAGE names its value.
#include "devices/speech/speech_module.h"
#include "foundation/extension_interface.h"
#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex record_mutex;

std::int32_t say(const std::string& text) {
    const char* path = std::getenv("KVTTS_RECORD");
    if (!path || !*path) return 1;
    std::lock_guard<std::mutex> lock(record_mutex);
    std::FILE* file = std::fopen(path, "ab");
    if (!file) return 0;
    std::fprintf(file, "%s\n", text.c_str());
    std::fclose(file);
    return 1;
}

const char* language() {
    const char* value = std::getenv("KVTTS_LANGUAGE");
    return value && *value ? value : nullptr;
}

bool is_language(const char* name) { return name && language() && std::strcmp(name, "language") == 0; }

}  // namespace

KV_EXPORT DWORD GetTelnetExtensionType() { return EXTENSION_TTS; }
KV_EXPORT std::intptr_t GetExtensionInfo(std::intptr_t) { return 0; }
KV_EXPORT std::int32_t TTS_Initialize(std::uintptr_t, std::int32_t) { return 1; }
KV_EXPORT void TTS_Shutdown() {}
KV_EXPORT std::int32_t TTS_Available(std::int32_t) { return 1; }
KV_EXPORT std::int32_t TTS_TextToSpeechA(std::int32_t, const char* text, std::int32_t, std::uint32_t) {
    return say(text ? text : "");
}
KV_EXPORT std::int32_t TTS_TextToSpeechW(std::int32_t, const char16_t* text, std::int32_t, std::uint32_t) {
    return say(text ? Utf16ToUtf8(text) : std::string());
}
KV_EXPORT std::int32_t TTS_TextToSpeechCancel(std::int32_t) { return 1; }
KV_EXPORT std::int32_t TTS_IsSettingAvailable(std::int32_t, const char* name) { return is_language(name) ? 1 : 0; }
KV_EXPORT std::int32_t TTS_GetSetting(std::int32_t, const char* name) { return is_language(name) ? 0 : -1; }
KV_EXPORT std::int32_t TTS_GetSettingMax(std::int32_t, const char* name) { return is_language(name) ? 0 : -1; }
KV_EXPORT const char* TTS_GetSettingValueDescA(std::int32_t, const char* name, std::int32_t value) {
    return is_language(name) && value == 0 ? language() : "";
}
KV_EXPORT std::int32_t TTS_ChangeSetting(std::int32_t, const char*, std::int32_t) { return 0; }
KV_EXPORT std::int32_t TTS_FindSettingValueA(std::int32_t, const char*, const char*, std::int32_t) { return -1; }
KV_EXPORT void TTS_GetErrorDescA(std::int32_t, char* buffer, std::int32_t size) {
    if (buffer && size > 0) buffer[0] = 0;
}
