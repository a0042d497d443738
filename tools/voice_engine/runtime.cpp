// The stand-in voice engine's runtime module (MeroSPEECH_Runtime/
// MeroSPEECHW2K.so): records the focus changes and the texts it is given to
// speak and to copy. Control socket "mvruntime" (tools/devfeed).
#include "devices/voice_engine.h"
#include "platform/text.h"
#include "stand_in_common.h"

using stand_in::record;

namespace {

std::string text_of(const char16_t* text) { return text ? Utf16ToUtf8(text) : std::string("(null)"); }

// The control socket is opened by the first call: the module has no
// initialisation entry of its own.
void ensure_control() {
    static std::once_flag once;
    std::call_once(once, [] {
        stand_in::load_environment_values();
        stand_in::control().start("mvruntime", nullptr);
    });
}

// Started when the module is loaded, so a test can reach it at once.
struct StartAtLoad {
    StartAtLoad() { ensure_control(); }
} start_at_load;

}  // namespace

KV_EXPORT void MVFocusChange(std::uint32_t value) {
    char line[48];
    std::snprintf(line, sizeof line, "MVFocusChange 0x%08X", value);
    record(line);
}
KV_EXPORT void MVSayStringW(const char16_t* text) { record("MVSayStringW " + text_of(text)); }
KV_EXPORT void MVCopyString(const char16_t* text) { record("MVCopyString " + text_of(text)); }
