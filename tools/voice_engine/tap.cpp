// The stand-in voice application module (MeroSPEECH_SDK/TAP/TEVAP.so):
// records its calls; LoadAppW answers the value "load" (default 1).
// Control socket "mvtap".
#include "devices/voice_engine.h"
#include "stand_in_common.h"

using stand_in::record;

namespace {
struct StartAtLoad {
    StartAtLoad() {
        stand_in::load_environment_values();
        stand_in::control().start("mvtap", nullptr);
    }
} start_at_load;
}  // namespace

KV_EXPORT std::int32_t LoadAppW() {
    record("LoadAppW");
    return static_cast<std::int32_t>(stand_in::value("load", 1));
}
KV_EXPORT void CloseApp() { record("CloseApp"); }
KV_EXPORT void NotifyLoadMeroSpeech(std::int32_t loaded) { record("NotifyLoadMeroSpeech " + std::to_string(loaded)); }
