// The application main and the teardown order after the application object.
#include "shell/app/run_application.h"

#include "connection/connection_config_services.h"
#include "connection/connection_folders.h"
#include "connection/network_log.h"
#include "connection/network_services.h"
#include "devices/device_config_services.h"
#include "foundation/config_refresh.h"
#include "foundation/config_services.h"
#include "foundation/extensions.h"
#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "foundation/ui/resource_module_setup.h"
#include "foundation/utilities.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_queue.h"
#include "platform/pass_marks.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/system_event_wait.h"
#include "platform/ui/system_metrics.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "shell/app/app_messages.h"
#include "shell/app/background_worker.h"
#include "shell/app/kelvara_app.h"
#include "shell/app/key_mode_table.h"
#include "shell/app/keyboard_modifiers.h"
#include "shell/ports/port_bindings.h"
#include "shell/install_folder.h"
#include "shell/startup_switches.h"
#include "terminal/host_session_services.h"
#include "terminal/terminal_config_services.h"

#include <QCursor>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>

namespace {

// The program's one extension manager, lent to its users while the
// application runs.
CExtensions extension_manager;

// The build's device type: manufacturer 1, device 1.
constexpr DWORD DEVICE_TYPE = 0x00010001;

bool post_main_window_command(std::uint16_t command, std::intptr_t lparam) {
    if (!g_pApplication || !g_pApplication->GetMainWindow()) return false;
    return PostMessage(g_pApplication->GetMainWindow(), WM_COMMAND, command, lparam) != FALSE;
}

// The session ports, and the services of the later subsystems that the
// configuration store calls, installed before the first configuration load.
void install_config_services() {
    Bind_program_ports();
    Install_terminal_config_services();
    Install_shell_config_services();
    Install_connection_config_services();
    Install_device_config_services();
    GetConfigServices().Post_main_window_command = post_main_window_command;
}

bool load_resource_module() {
    const auto install_dir = [] {
        // The program's key before its name is known from the module.
        g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
        std::u16string value;
        ReadProgramRegistryString(nullptr, u"InstallDir", value);
        return Utf16ToUtf8(value);
    };
    const auto load = [](const std::string& path) { return OpenResourceModule(path) != nullptr; };
    return !LocateResourceModule(RESOURCE_MODULE_NAME, install_dir, load).empty();
}

// Core files are off from the start (they would hold the monitor password
// and typed passwords); the program key's "AllowCoreDumps" value 1 turns
// them back on for a crash that has to be debugged. The crash report is
// written either way.
void allow_core_dumps_when_asked() {
    std::u16string value;
    if (!ReadProgramRegistryString(nullptr, u"AllowCoreDumps", value) || value != u"1") return;
    if (EnableCoreDumps()) LogLine(2, SHELL_LOG_MASK, "Core files allowed by the AllowCoreDumps setting.");
}

}  // namespace

int DefaultBoxAnswer(UINT type) {
    const UINT buttons = type & MB_TYPEMASK;
    int answers[3] = {IDOK, 0, 0};
    switch (buttons) {
    case MB_OKCANCEL: answers[0] = IDOK; answers[1] = IDCANCEL; break;
    case MB_ABORTRETRYIGNORE: answers[0] = IDABORT; answers[1] = IDRETRY; answers[2] = IDIGNORE; break;
    case MB_YESNOCANCEL: answers[0] = IDYES; answers[1] = IDNO; answers[2] = IDCANCEL; break;
    case MB_YESNO: answers[0] = IDYES; answers[1] = IDNO; break;
    case MB_RETRYCANCEL: answers[0] = IDRETRY; answers[1] = IDCANCEL; break;
    default: break;
    }
    const UINT def = type & MB_DEFMASK;
    if (def == MB_DEFBUTTON2 && answers[1]) return answers[1];
    if (def == MB_DEFBUTTON3 && answers[2]) return answers[2];
    return answers[0];
}

namespace {

// KELVARA_BOX_SCREENSHOT=<file.png> (a testing aid, like KELVARA_SCREENSHOT):
// the first box that asks a Yes/No question is also shown for a moment and
// written as a picture, so a person can look at a box nobody could see.
bool g_box_pictured = false;
bool g_picturing_box = false;

void picture_box(const BoxRequest& request) {
    const char* path = std::getenv("KELVARA_BOX_SCREENSHOT");
    if (!path || !*path || g_box_pictured || request.kind != BoxRequest::Kind::message ||
        (request.type & MB_TYPEMASK) != MB_YESNO)
        return;
    g_box_pictured = true;
    g_picturing_box = true;
    const HWND box = MessageBoxAsync(request.owner, request.text.c_str(), request.caption.c_str(), request.type, {});
    g_picturing_box = false;
    if (!box) return;
    const std::string target = path;
    const std::string part = target + ".part";
    if (SaveWindowSnapshot(box, part) && std::rename(part.c_str(), target.c_str()) == 0)
        std::fprintf(stderr, "kelvara: box picture written to %s\n", target.c_str());
    else
        std::fprintf(stderr, "kelvara: the box picture could not be written to %s\n", target.c_str());
    EndDialog(box, DefaultBoxAnswer(request.type));
}

}  // namespace

void InstallHeadlessBoxAnswers() {
    const QString platform = QGuiApplication::platformName();
    if (platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal")) return;
    SetBoxInterceptor([](const BoxRequest& request) -> std::optional<BoxAnswer> {
        // The box being pictured is shown, not answered here.
        if (g_picturing_box) return std::nullopt;
        picture_box(request);
        BoxAnswer answer;
        answer.result = request.kind == BoxRequest::Kind::message ? DefaultBoxAnswer(request.type) : IDCANCEL;
        const std::string caption = Utf16ToUtf8(request.caption.empty() ? u"Error" : request.caption);
        const std::string text = Utf16ToUtf8(request.text);
        std::fprintf(stderr, "kelvara: box \"%s\": %s (answered %d)\n", caption.c_str(), text.c_str(), answer.result);
        std::fflush(stderr);
        LogLine(2, SHELL_LOG_MASK, "Box \"%s\": %s (answered %d)", caption.c_str(), text.c_str(), answer.result);
        return answer;
    });
}

int RunApplication(const ApplicationEntry& entry) {
    // The start-up's steps, named in the slow-pass log.
    std::optional<PassMark> step;
    // Settings another user owns or may write could have been planted there
    // (a monitor address, an extension path): nothing in such a folder is
    // read (the store refuses it too), and the program does not start.
    if (const std::string why = SettingsFolderRefusal(KelvaraHomeFolder()); !why.empty()) {
        LogLine(5, SHELL_LOG_MASK, "Settings folder refused: %s", why.c_str());
        const std::u16string text = u"The settings folder cannot be used: " + Utf8ToUtf16(why) +
                                    u".\n\nSettings are read only from a folder of the user's own that nobody "
                                    u"else may write (KELVARA_HOME names it).";
        MessageBox(nullptr, text.c_str(), u"Init Error", MB_OK | MB_ICONERROR);
        // A shutdown request cannot reach a program through such a folder.
        if (HasShutdownSwitch(entry.command_line)) {
            std::fprintf(stderr, "kelvara: shutdown not delivered: the settings folder is refused\n");
            return RUN_SHUTDOWN_NOT_DELIVERED;
        }
        return 0;
    }
    step.emplace("key-mode tables");
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    RegisterAppMessages();
    // The key-mode tables read their files now that the log can report them.
    Create_key_mode_tables();
    if (LogLevelEnabled(0) && GetLogSettings().level == 0)
        LogLine(0, SHELL_LOG_MASK, "Device type: %u (manuf: %u)(dev: %u)", DEVICE_TYPE, DEVICE_TYPE >> 16,
                DEVICE_TYPE & 0xFFFF);
    step.emplace("resource module");
    if (!load_resource_module()) {
        QGuiApplication::restoreOverrideCursor();
        // The file and the reason, where the module was found but refused.
        const std::string why = LastResourceModuleError();
        LogLine(4, SHELL_LOG_MASK, "Missing Critical component-001%s%s", why.empty() ? "" : ": ", why.c_str());
        const std::u16string text =
            u"Missing Critical component-001" + (why.empty() ? std::u16string() : u"\n\n" + Utf8ToUtf16(why));
        MessageBox(nullptr, text.c_str(), nullptr, MB_OK | MB_ICONERROR);
        return 0;
    }
    g_hResInstance = GetResourceModule();
    step.reset();
    HandleWaitingSystemEvents();
    step.emplace("global values");
    LogLine(0, SHELL_LOG_MASK, "Resource module loaded.");
    // Damaged entries are left out; say which, or their texts and pictures
    // just go missing.
    for (const std::string& damaged : ResourceModuleDamagedEntries(g_hResInstance))
        LogLine(3, SHELL_LOG_MASK, "Resource module entry %s is damaged and was not loaded", damaged.c_str());
    if (!InitGlobalValues()) {
        QGuiApplication::restoreOverrideCursor();
        return 0;
    }
    allow_core_dumps_when_asked();
    // Folders that hold settings, passwords and traces: the user's alone,
    // also when an older version made them readable by all.
    for (const std::string& folder : {KelvaraHomeFolder(), GlobalConfigFolder(),
                                      JoinPath(GlobalConfigFolder(), "NetLog")})
        if (DirectoryExists(folder) && !MakeFolderPrivate(folder))
            LogLine(3, SHELL_LOG_MASK, "%s is not the user's own folder; it was left as it is", folder.c_str());
    Install_folder = GlobalInstallFolder();
    SetHostProfileFolder(GlobalConfigFolder());
    Set_connection_config_folder(GlobalConfigFolder());
    install_config_services();
    if (!Winsock_startup()) {
        QGuiApplication::restoreOverrideCursor();
        MessageBox(nullptr, u"Unable to initialize Winsock", u"Init Error", MB_OK);
        return 0;
    }
    // The narrow folder copies (the login file's folder among them) and the
    // refresh's hooks, before the refresh runs.
    if (!InitProgramPaths()) {
        QGuiApplication::restoreOverrideCursor();
        return 0;
    }
    LogLine(0, SHELL_LOG_MASK, "Refreshing the configuration file set.");
    step.reset();
    // Each copy waits for the disk (written through): the thread's loop runs meanwhile.
    const std::string install_folder = GlobalInstallFolder(), config_folder = GlobalConfigFolder();
    RunHandlingSystemEvents([&] { RefreshConfigFileSetIn(install_folder, config_folder); });
    step.emplace("background worker and application object");
    g_pBackgroundWorker = new (std::nothrow) BackgroundWorker;
    if (!g_pBackgroundWorker || !g_pBackgroundWorker->Start()) {
        delete g_pBackgroundWorker;
        g_pBackgroundWorker = nullptr;
        QGuiApplication::restoreOverrideCursor();
        MessageBox(nullptr, u"Failed to start Backgroundworker!", u"Init Error", MB_OK);
        return 0;
    }
    LogLine(0, SHELL_LOG_MASK, "Background worker started.");
    g_pApplication = new (std::nothrow) CKelvaraCE(entry.instance, entry.previous_instance,
                                                   entry.command_line, entry.show_command);
    if (!g_pApplication) {
        QGuiApplication::restoreOverrideCursor();
        MessageBox(nullptr, u"Out of memory!", u"Init Error", MB_OK);
        return 0;
    }
    QGuiApplication::restoreOverrideCursor();
    g_pExtensionManager = &extension_manager;
    g_pExtensions = &extension_manager;
    step.reset();
    int exit_code = g_pApplication->Run();
    if (exit_code == 0 && g_nProgramExitCode != 0) exit_code = g_nProgramExitCode;
    LogLine(0, SHELL_LOG_MASK, "Run returned %d.", exit_code);
    g_bShutdown = 1;
    Shutting_down = 1;
    delete g_pApplication;
    g_pApplication = nullptr;
    g_pExtensionManager = nullptr;
    extension_manager.FreeHead();
    LogLine(0, SHELL_LOG_MASK, "Stopping the background worker.");
    g_pBackgroundWorker->Stop(500);
    delete g_pBackgroundWorker;
    g_pBackgroundWorker = nullptr;
    LogLine(0, SHELL_LOG_MASK, "WSACleanup()");
    Winsock_cleanup();
    FreeProgramPaths();
    Netlog_close(true);
    Install_folder.clear();
    LogLine(0, SHELL_LOG_MASK, "FreeGlobalValues()");
    FreeGlobalValues();
    LogLine(0, SHELL_LOG_MASK, "FreeLibrary(g_hResInstance)");
    CloseResourceModule();
    g_hResInstance = nullptr;
    // The program entry closes the log last.
    return exit_code;
}
