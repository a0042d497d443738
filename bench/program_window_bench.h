#pragma once
// What the benchmarks of the whole program share: the real main window with
// an emulator per session on the offscreen platform, ended as the program
// ends it, and a main() that runs the benchmarks headless with a
// configuration store of their own. The caller starts the emulations first
// and binds whatever ports its measurement needs.
#include "connection/network_services.h"
#include "connection/wire/tcp_session.h"
#include "foundation/host_profile.h"
#include "platform/files.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "session/main_window_messages.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/kelvara_app.h"
#include "terminal/emulator.h"
#include "terminal/session_table.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace program_bench {

// Starts the emulations, with `sessions` VT220 host profiles named
// `alias` and their number leading to 127.0.0.1:port written first when a
// port is given. False (the benchmark skipped with the reason) when they did
// not start.
inline bool Start_emulations_for(benchmark::State& state, std::uint16_t port = 0, int sessions = 0,
                                 const char* alias = "Host") {
    Install_folder = GetExecutableFolder();
    if (port != 0) {
        const char* home = std::getenv("KELVARA_HOME");
        SetHostProfileFolder(home);
        Tcp_set_program_folder(home);
        const auto fill = [](char* field, std::size_t size, const std::string& text) {
            std::memset(field, 0, size);
            std::strncpy(field, text.c_str(), size - 1);
        };
        HostProfileList list;
        for (int i = 0; i < sessions; ++i) {
            auto node = NewHostProfileNode();
            HostProfileData& p = node->data;
            fill(p.AliasName, sizeof p.AliasName, alias + std::to_string(i));
            fill(p.TerminalType, sizeof p.TerminalType, "VT220");
            fill(p.ServerAddress, sizeof p.ServerAddress, "127.0.0.1");
            p.Port = port;
            list.push_back(std::move(node));
        }
        WriteFileAtomic(std::string(home) + "/profiles.dat", WriteProfilesText(list));
    }
    Winsock_startup();
    const int status = Start_emulations(0, nullptr);
    if (status != START_SUCCESS) {
        state.SkipWithError((std::string("the emulations did not start: ") + Start_emulations_status_name(status)).c_str());
        return false;
    }
    if (port != 0) LoadHostProfiles();
    return true;
}

// The main window with its emulators, or null (the benchmark skipped with
// the reason).
inline std::unique_ptr<CKelvaraCE> Open_main_window(benchmark::State& state) {
    GlobalValues.main_class = u"BenchMain";
    GlobalValues.main_title = u"Kelvara";
    GlobalValues.terminal_class = u"BenchTerminal";
    GlobalValues.terminal_title = u"Kelvara Terminal";
    auto app = std::make_unique<CKelvaraCE>(nullptr, nullptr, u"", SW_SHOW);
    g_pApplication = app.get();
    if (!app->Window().RegisterWindowClasses(nullptr) || !app->Window().CreateMainWindow(nullptr, SW_SHOW)) {
        state.SkipWithError("windows not created");
        return nullptr;
    }
    for (int i = 0; i < Session_count; ++i) app->AdoptEmulator(i, new CEmulator(app->GetMainWindow(), i));
    return app;
}

// Ends the window, the emulations and the sockets, so that a later
// benchmark of the same process starts afresh.
inline void Close_main_window(std::unique_ptr<CKelvaraCE>& app) {
    if (app && app->GetMainWindow()) SendMessage(app->GetMainWindow(), WM_KELVARACE_TERMINATE, 0, 0);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    app.reset();
    Stop_emulations();
    Winsock_cleanup();
    g_pApplication = nullptr;
    g_bShutdown = 0;
    Shutting_down = 0;
    UnregisterClass(u"BenchMain");
    UnregisterClass(u"BenchTerminal");
}

// Headless unless QT_QPA_PLATFORM names a platform (xcb, with DISPLAY, to
// measure under X), and a configuration store of its own (KELVARA_HOME),
// removed at the end.
inline int Run_benchmarks(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char home[] = "/tmp/kelvara-bench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("KELVARA_HOME", home, 1);
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}

}  // namespace program_bench
