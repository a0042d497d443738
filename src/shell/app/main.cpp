// The program entry: the log configuration beside the executable, the crash
// handler, the Qt application (offscreen when there is no display), the
// application main, and the log closed last.
#include "foundation/crash_report.h"
#include "foundation/log.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/ui/boxes.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/pass_log.h"
#include "platform/ui/qt_search_paths.h"
#include "platform/write_behind.h"
#include "script/ui/script_boxes_ui.h"
#include "shell/app/install_password.h"
#include "shell/app/run_application.h"
#include "shell/startup_switches.h"
#include "web/protocol/loopback_proxy.h"

#include <QApplication>

#include <cstdlib>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
    // Before anything secret is read; a setting may turn them on again.
    DisableCoreDumps();
    // An administrator's command, run without windows or log.
    if (argc == 3 && std::string(argv[1]) == "--set-config-password") return RunSetConfigPasswordCommand(argv[2]);
    ApplicationEntry entry;
    entry.command_line = JoinCommandLine(argc, argv);
    // Log and trace files are written through to the disk; the waits belong
    // on a thread of their own, not the user-interface thread: from the log's
    // first line on (its header waited for the disk on a busy one).
    StartWriteBehind();
    LoadLogConfig(GetExecutablePath().c_str(), nullptr);
    CGlobalExceptionHandler::SetVersion(KELVARA_VERSION);
    CGlobalExceptionHandler::SetThreadName(u"");
    CGlobalExceptionHandler::Install();

    // Qt's configuration and plugins come from where the program says,
    // never from its install folder or an untrusted folder.
    for (const std::string& refused : Fix_qt_search_paths()) LogLine(3, 0x100000, "%s", refused.c_str());
    choose_platform();
    int exit_code = 0;
    {
        LoopTimedApplication application(argc, argv);
        StartPassLog();
        InitGuiThreadInvoker();
        InstallHeadlessBoxAnswers();
        InstallMessageBoxHandler();
        Bind_script_box_presenter();
        Bind_script_select_dialog();
        exit_code = RunApplication(entry);
    }
    StopWebLoopbackProxy();
    LogLine(0, 0x100000, "Log closed.");
    CloseLog();
    return exit_code;
}
