// The web-engine module's one export, its entry table, and the time its
// engine was asked for (the first page's log line measures from it).
#include "web/engine/web_engine_module.h"

#include "web/engine/web_url_schemes.h"

#include <chrono>

namespace {

std::chrono::steady_clock::time_point prepared_at{};

void prepare() {
    prepared_at = std::chrono::steady_clock::now();
    RegisterWebUrlSchemes();
}

}  // namespace

long long Milliseconds_since_web_engine_prepared() {
    if (prepared_at == std::chrono::steady_clock::time_point{}) return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - prepared_at)
        .count();
}

extern "C" __attribute__((visibility("default"))) const WebEngineModuleEntries* Kelvara_web_engine_module() {
    static const WebEngineModuleEntries entries{WEB_ENGINE_MODULE_VERSION, prepare, StartWebEngine, CreateBrowserIE,
                                                PurgeWebProfilesNow};
    return &entries;
}
