// The Archive program's entry: the Qt application (offscreen when there is
// no display), the key script when a test gives one, and the run.
#include "archive/app/archive_app.h"
#include "archive/app/archive_key_script.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/pass_log.h"
#include "platform/ui/qt_search_paths.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Without a display server the offscreen platform serves (tests, CI).
void choose_platform() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 && *x11) || (wayland && *wayland)) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Offscreen nobody can answer a box: its default button does (the boxes
// here have only OK), and the box is written to the error output.
void answer_boxes_headless() {
    const QString platform = QGuiApplication::platformName();
    if (platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal")) return;
    SetBoxInterceptor([](const BoxRequest& request) -> std::optional<BoxAnswer> {
        std::fprintf(stderr, "archive: box \"%s\": %s\n", Utf16ToUtf8(request.caption).c_str(),
                     Utf16ToUtf8(request.text).c_str());
        std::fflush(stderr);
        return BoxAnswer{IDOK, {}};
    });
}

}  // namespace

int main(int argc, char** argv) {
    choose_platform();
    // Qt's configuration and plugins from where the program says, never from
    // its folder or an untrusted one.
    for (const std::string& refused : Fix_qt_search_paths()) std::fprintf(stderr, "%s\n", refused.c_str());
    LoopTimedApplication application(argc, argv);
    StartPassLog();
    InitGuiThreadInvoker();
    InstallMessageBoxHandler();
    // A script answers its boxes itself (or pictures and presses them).
    if (!StartArchiveKeyScript()) answer_boxes_headless();
    CArchiveApp app;
    app.InitInstance();
    StopArchiveKeyScript();
    return 0;
}
