// The web-engine module's one export, its entry table, and the time its
// engine was asked for (the first page's log line measures from it).
#include "web/engine/web_engine_module.h"

#include "web/engine/web_url_schemes.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

std::chrono::steady_clock::time_point prepared_at{};

// Whether the engine is told to run without the GPU (one of its flags).
bool engine_without_gpu(const char* flags) {
    std::istringstream words(flags ? flags : "");
    std::string word;
    while (words >> word)
        if (word == "--disable-gpu") return true;
    return false;
}

// Without the GPU the engine hands the view its pages as bitmaps. The view's
// scene is then drawn by the raster painter: through the OpenGL path (a
// software rasteriser on such a machine) every frame of the page went
// through texture upload and composition of the whole window, which held the
// user-interface thread for tens of milliseconds a frame, so keys typed
// ahead waited a frame each. A scene backend the user chose stays.
void choose_view_painter() {
    if (std::getenv("QT_QUICK_BACKEND") || std::getenv("QSG_RHI_BACKEND")) return;
    if (!engine_without_gpu(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"))) return;
    // Before the first view: the choice holds for windows made after it.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void prepare() {
    prepared_at = std::chrono::steady_clock::now();
    choose_view_painter();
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
