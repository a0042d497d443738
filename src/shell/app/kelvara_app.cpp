// The application object: single instance, start-up, the message loop, and
// the destructor's fixed order; the window part's making of the windows
// (CAppWindow).
#include "shell/app/kelvara_app.h"

#include "devices/speech/speech_worker.h"
#include "devices/speech/text_to_speech.h"
#include "connection/network_services.h"
#include "devices/device_extension.h"
#include "platform/power_supply.h"
#include "platform/termination_signals.h"
#include "devices/msr_extension.h"
#include "devices/network_extension.h"
#include "devices/printer_extension.h"
#include "devices/rfid_extension.h"
#include "devices/scanner_extension.h"
#include "session/main_window_messages.h"
#include "session/terminal_window_messages.h"
#include "terminal/diagnostics_files.h"
#include "terminal/sounds.h"
#include "terminal/terminal_config_services.h"

#include "connection/ssh_extension.h"
#include "connection/ssl_extension.h"
#include "connection/statistics.h"
#include "foundation/extensions.h"
#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "foundation/menu_commands.h"
#include "foundation/terminal_config.h"
#include "foundation/ui/host_profile_selection.h"
#include "foundation/ui/input_box.h"
#include "foundation/ui/shell_windows.h"
#include "foundation/ui/utility_launcher.h"
#include "platform/ui/process_windows.h"
#include "platform/ui/clipboard_reader.h"
#include "shell/app/keyboard_modifiers.h"
#include "foundation/utilities.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/icons.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/pass_log.h"
#include "platform/pass_marks.h"
#include "platform/ui/system_event_wait.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"
#include "foundation/ui/input_box.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "script/script_authoring_services.h"
#include "script/script_capture.h"
#include "script/script_debug_socket.h"
#include "script/script_engine.h"
#include "script/script_key_names.h"
#include "reformatter/reformatter_runtime.h"
#include "web/browser/web_insert_items.h"
#include "script/script_store.h"
#include "script/ui/capture_dialogs.h"
#include "script_editor/ui/script_editor_ui.h"
#include "session/device_port.h"
#include "session/script_host_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "foundation/ui/host_profile_selection.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "shell/app/main_menu.h"
#include "web/ui/web_browser_host.h"
#include "shell/app/app_messages.h"
#include "shell/app/device_bindings.h"
#include "shell/app/extension_loading.h"
#include "devices/ui/scanner_binding.h"
#include "devices/ui/voice_binding.h"
#include "devices/voice_bridge.h"
#include "shell/app/external_control_server.h"
#include "shell/app/first_screen_capture.h"
#include "shell/app/keyboard_window.h"
#include "shell/app/status_indicator_icons.h"
#include "platform/ui/key_player.h"
#include "shell/app/terminal_window.h"
#include "shell/app/modeless_boxes.h"
#include "devices/printer_settings.h"
#include "shell/app/key_mode_table.h"
#include "shell/shell_display_state.h"
#include "shell/background_hot_key.h"
#include "shell/shell_settings.h"
#include "platform/ui/key_state.h"
#include "platform/ui/virtual_keys.h"
#include "shell/startup_switches.h"
#include "shell/window_layout.h"
#include "connection/wire/resume_store.h"
#include "connection/wire/telnet.h"
#include "platform/registry.h"
#include "terminal/core_services.h"
#include "terminal/diagnostics_files.h"
#include "terminal/emulator.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window_messages.h"
#include "terminal/host_services.h"
#include "terminal/ui/keymap_dialogs.h"
#include "terminal/idle_loop.h"
#include "terminal/key_map_files.h"
#include "terminal/key_tables.h"
#include "terminal/paint/screen_painter.h"
#include "terminal/terminal_screen.h"

#include <QFontDatabase>
#include <algorithm>
#include <cstdlib>
#include <QCursor>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QImage>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <thread>

CTerminalScreen* g_pTerminalScreen = nullptr;

namespace {

// A second instance waits this long for the first one's answers.
constexpr int INSTANCE_REQUEST_TIMEOUT_MS = 5000;
// A shutdown request waits this long for a program that is still starting
// (not yet at its start-up lock) before it reports that none runs.
constexpr auto SHUTDOWN_HOLD = std::chrono::seconds(5);
// How often a held shutdown request looks for the program again.
constexpr auto SHUTDOWN_RETRY = std::chrono::milliseconds(50);
// The splash shows for 1 s and the timers start 2 s after it began.
constexpr DWORD SPLASH_MS = 1000;
// The start-up picture in the resource module.
constexpr UINT SPLASH_BITMAP_ID = 120;
// The maker's picture shown under the splash, a bitmap file of the install folder.
constexpr const char* BRANDING_FILE_NAME = "Qvb.kvc";
constexpr UINT MAIN_ICON_ID = 110;
constexpr DWORD TIMERS_MS = 2000;
constexpr WORD MODIFIER_ALT_CTRL = 0x0303;

// The start-up waits: windows are painted and system events handled on the
// way, so the splash is on screen at once; messages and input wait for the
// message loop.
void wait_until(DWORD start, DWORD elapsed) {
    const DWORD spent = GetTickCount() - start;
    if (spent < elapsed) WaitHandlingSystemEvents(elapsed - spent);
}

// Between two steps of the start-up: the step named in the slow-pass log
// ends, the loop handles the system events waiting (messages and input stay
// queued) and waits once, so that no single pass of it holds the whole
// start-up, and the next step begins.
void next_step(std::optional<PassMark>& step, const char* name) {
    step.reset();
    HandleWaitingSystemEvents();
    step.emplace(name);
}

std::vector<FontFace> installed_faces() {
    std::vector<FontFace> faces;
    for (const QString& family : QFontDatabase::families()) {
        FontFace face;
        face.face_name = family.toStdString();
        face.fixed_pitch = QFontDatabase::isFixedPitch(family);
        faces.push_back(std::move(face));
    }
    return faces;
}

// Other processes reach the running program through its instance channel
// (the Linux form of finding its main window and sending to it).
std::optional<std::uint32_t> ask_running_instance(std::uint16_t code, std::uint32_t wparam = 0) {
    InstanceRequest request;
    request.code = code;
    request.wparam = wparam;
    return SendInstanceRequest(InstanceFolder(), request, INSTANCE_REQUEST_TIMEOUT_MS);
}

// The host profile a session connects to at start: the "profile" or "url"
// switch, else the first profile marked to start on this session. Asked once
// per session.
bool g_StartupProfileAsked[SESSION_TABLE_SIZE] = {};

}  // namespace

int GetStartupHostProfile(int session) {
    if (!g_pApplication || !pConfig || session < 0 || session >= SESSION_TABLE_SIZE) return -1;
    if (g_StartupProfileAsked[session]) return -1;
    g_StartupProfileAsked[session] = true;
    const int from_switch = g_pApplication->ParseStartupCommandLine();
    if (from_switch >= 0) return from_switch;
    const int count = LoadHostProfiles();
    for (int i = 0; i < count; ++i)
        if (HostProfileAutoLaunches(i, session)) return i;
    if (Resume_setting() & RESUME_FROM_REGISTRY) {
        const std::u16string name = u"Session " + Utf8ToUtf16(std::to_string(session + 1));
        std::u16string profile;
        if (const auto value = RegistryReadString(HKEY_CURRENT_USER, u"Software\\Tarnwick\\Telnet\\Resume", name);
            value && Resume_value_profile(*value, &profile)) {
            const int index = FindHostProfile(profile.c_str());
            if (index >= 0) return index;
        }
    }
    if (Resume_setting() & RESUME_FROM_SESSIONS_DAT) {
        for (const std::u16string& key : Resume_entry_keys()) {
            ResumeEntry entry;
            if (!Parse_resume_entry(key, &entry) || entry.session != session) continue;
            const int index = FindHostProfile(entry.profile.c_str());
            const HostProfileData* data = index >= 0 ? GetHostProfile(index) : nullptr;
            if (!data) continue;
            const std::string type(data->TerminalType, strnlen(data->TerminalType, sizeof data->TerminalType));
            if (Find_terminal_type(type.c_str()) == entry.term_type) return index;
        }
    }
    return -1;
}

void ResetStartupProfileAsked() {
    for (bool& asked : g_StartupProfileAsked) asked = false;
}

namespace {

// The script editor's name question until the editor exists.
bool ask_script_name(void* owner, std::string& name) {
    std::u16string text = Utf8ToUtf16(name);
    if (!InputBoxEx(static_cast<HWND>(owner), u"Script name:", u"Script Editor", text, 1, SCRIPT_NAME_MAX, 0))
        return false;
    name = Utf16ToUtf8(text);
    return true;
}

// A capture toolbar button: its command goes to the main window as if
// chosen from the menu.
void post_capture_command(int, void* user) {
    PostMessage(GetMainWindowHandle(), WM_COMMAND, static_cast<WPARAM>(reinterpret_cast<std::uintptr_t>(user)), 0);
}

// Script capture's view of the menu, the boxes and the screen of the
// current session.
void bind_script_capture() {
    Menu_services().Capture_active_on_session = Capture_active_on_session;
    Menu_services().Scripts_active_on_session = Scripts_active_on_session;
    Menu_services().Count_menu_scripts = Count_menu_scripts;
    CaptureServices& c = Capture_services();
    c.Ask = [](const char16_t* text, const char16_t* caption, UINT style) {
        return ShowPlatformMessageBox(text, caption, style);
    };
    c.Cursor = [](int, int* row, int* column) {
        BYTE r = 0, k = 0;
        GetScreenCursor(&r, &k);
        *row = r;
        *column = k;
    };
    c.Row_text = [](int session, int row) {
        std::u16string text;
        const int columns = Screen().GetSessionColumns(session);
        for (int column = 0; column < columns; ++column) {
            const char16_t ch = Screen().Cell_char(row - 1, column);
            text += ch ? ch : u' ';
        }
        return text;
    };
    c.Show_toolbar = [](int session, CaptureSessionState& state) {
        for (int i = 0; i < 4; ++i) {
            const CaptureToolbarButton& b = Capture_toolbar_buttons[i];
            state.buttons[i] = Screen().CreateScreenButton(
                session, 1, 2, b.caption, 999, b.column, b.width, post_capture_command,
                reinterpret_cast<void*>(static_cast<std::uintptr_t>(b.command)));
        }
    };
    c.Remove_toolbar = [](int session, CaptureSessionState& state) {
        for (int i = 0; i < 4; ++i) {
            if (!state.buttons[i]) continue;
            Screen().RemoveScreenButtonByText(Capture_toolbar_buttons[i].caption, session, 1);
            state.buttons[i] = 0;
        }
    };
    c.Terminal_type = [](int session) {
        const TelnetSession* t = Get_telnet_session(session);
        return t && Is_listed_terminal_type(t->term_type) ? static_cast<int>(t->term_type) : -1;
    };
    c.Field_index = [](int session, int row, int column) { return Script_host().fields.Field_index(session, row, column); };
    Bind_capture_dialogs();
}

// The scripts of the configuration folder and their persistent values.
void load_scripts() {
    Set_scripts_config_folder(GlobalConfigFolder());
    Script_dialogs().Name_prompt = ask_script_name;
    Bind_script_editor_ui();
    bind_script_capture();
    const std::string path = ResolveFileNoCase(Script_store().config_folder, "SCRIPTS.BIN");
    Load_scripts_file(path.c_str(), 1);
}

}  // namespace

CKelvaraCE::CKelvaraCE(HINSTANCE instance, HINSTANCE previous_instance, const std::u16string& command_line,
                       int show_command)
    : m_hInstance(instance), m_hPrevInstance(previous_instance), m_pszCmdLine(command_line), m_nCmdShow(show_command) {
    m_ppEmulators = new CEmulator*[SESSION_TABLE_SIZE]();
}

namespace {

std::int32_t host_post_message(std::uintptr_t window, std::uint32_t message, std::uintptr_t wparam,
                               std::intptr_t lparam) {
    return PostMessage(reinterpret_cast<HWND>(window), message, static_cast<WPARAM>(wparam),
                       static_cast<LPARAM>(lparam))
               ? 1
               : 0;
}

std::uint32_t host_register_message(const char16_t* name) { return name ? RegisterWindowMessage(name) : 0; }

// The device and network wrappers' creation functions, the services a
// module may ask for, and the entries that reach the loaded modules.
void bind_device_and_network_wrappers() {
    g_ExtensionFactories[EXTENSION_DEVICE] = CDeviceExtensionInterface::Create;
    g_ExtensionFactories[EXTENSION_NETWORK] = CNetworkExtensionInterface::Create;
    g_ExtensionFactories[EXTENSION_MSR] = CMsrExtensionInterface::Create;
    g_ExtensionFactories[EXTENSION_RFID] = CRfidExtensionInterface::Create;
    Module_host_calls().Post_message = host_post_message;
    Module_host_calls().Register_message = host_register_message;
    Sound_hooks().Device_tone_generator = [](WORD frequency_hz, DWORD duration_ms, BYTE volume) {
        CDeviceExtensionInterface* device = g_pDeviceExtensionInterface;
        return device && device->GenerateTone(frequency_hz, duration_ms, volume) != 0;
    };
    Bind_device_wrapper_entries(true);
    // The ping and association monitors ask the network module while one is loaded.
    NetworkModuleHooks hooks;
    hooks.present = [] { return g_pNetworkExtensionInterface != nullptr; };
    // The ping comes from the ping monitor's thread: through the entry that
    // keeps the wrapper alive while the ping is inside it.
    hooks.ping = [](DWORD address, DWORD timeout_ms, const void* data, int length) {
        return Network_module_ping(address, static_cast<int>(std::min<DWORD>(timeout_ms, 0x7FFFFFFF)),
                                   const_cast<void*>(data), length);
    };
    hooks.adapter_status = [] { return g_pNetworkExtensionInterface ? g_pNetworkExtensionInterface->GetAdapterStatus() : 0; };
    hooks.signal_quality = [] {
        return g_pNetworkExtensionInterface ? g_pNetworkExtensionInterface->GetAdapterSignalQuality() : -1;
    };
    hooks.essid = [] { return NetworkGetEssid(); };
    hooks.ip_address = []() -> DWORD {
        return g_pNetworkExtensionInterface ? g_pNetworkExtensionInterface->GetIPAddr() : 0;
    };
    hooks.mac_address = [](BYTE* buffer, int length) {
        return g_pNetworkExtensionInterface ? g_pNetworkExtensionInterface->GetMACAddr(buffer, length) : -1;
    };
    hooks.subnet_mask = [](BYTE* buffer, int size) -> DWORD {
        return g_pNetworkExtensionInterface ? g_pNetworkExtensionInterface->GetSubnetMask(buffer, size) : 0;
    };
    Network_module_hooks() = hooks;
}

// What the speech wrappers need of the main window: its handle for the
// engines, the configuration folder for the recogniser's grammars, a posted
// wake-up when the recogniser's worker has results, and speak requests sent
// from the worker.
HWND speech_main_window = nullptr;
void bind_speech_hooks(HWND main_window) {
    speech_main_window = main_window;
    Speech_owner_window = reinterpret_cast<std::uintptr_t>(main_window);
    Speech_config_folder = GlobalConfigFolder();
    Speech_hooks().Results_ready = [] { PostMessage(speech_main_window, WM_KELVARACE_SPEECH_RESULTS, 0, 0); };
    Speech_hooks().Failure_noticed = [] { PostMessage(speech_main_window, WM_KELVARACE_SPEECH_FAILED, 0, 0); };
    Speech_hooks().Send_to_main_window = [](unsigned message, std::intptr_t lparam) -> std::intptr_t {
        return SendMessage(speech_main_window, message, 0, lparam);
    };
}

}  // namespace

CKelvaraCE::~CKelvaraCE() {
    // The power-event watch calls into this object.
    m_Timers.ReleasePowerEvents();
    // So does the signals' watch; the signals get their usual action back.
    delete m_pEndSessionSignals;
    m_pEndSessionSignals = nullptr;
    RemoveTerminationSignals();
    // The taskbar the program hid or restricted comes back first.
    m_Window.GiveBackTaskbar();
    destroy_keyboard_dialog();
    // The emulators first, then the extensions in their fixed order.
    if (m_ppEmulators) {
        for (int i = 0; i < SESSION_TABLE_SIZE; ++i) {
            delete m_ppEmulators[i];
            m_ppEmulators[i] = nullptr;
        }
    }
    g_pActiveEmulator = nullptr;
    // Nothing may be inside a module when its wrapper goes: the sound queue
    // is drained (tones reach the device module) and the ping monitor joined
    // (pings reach the network module) before the wrappers are deleted.
    WaitForSounds();
    Winsock_cleanup();
    Network_module_hooks() = {};
    Sound_hooks().Device_tone_generator = nullptr;
    if (g_pNetworkExtensionInterface) g_pNetworkExtensionInterface->Shutdown();
    End_voice_bridge();
    End_scanner_wrapper();
    Bind_device_wrapper_entries(false);
    ClearExtensionPointers();
    for (int i = 0; i < 5; ++i) {
        PumpMessages(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    delete[] m_ppEmulators;
    m_ppEmulators = nullptr;
    g_pTerminalScreen = nullptr;
    if (GetTerminalScreen() == m_pScreen) SetTerminalScreen(nullptr);
    delete m_pScreen;
    m_pScreen = nullptr;
    Release_indicator_icons();
    m_Window.ReleasePainter();
    FreeCurrentTerminalConfig();
    m_Menus.free_menus();
    m_InstanceServer.Stop();
    m_ScanChannel.Stop();
    StopExternalControl();
    m_StartupLock.Close();
    LogLine(0, SHELL_LOG_MASK, "Application object freed.");
}

CEmulator* CKelvaraCE::GetEmulator(int session) const {
    if (!m_ppEmulators || session < 0 || session >= SESSION_TABLE_SIZE) return nullptr;
    return m_ppEmulators[session];
}

void CKelvaraCE::AdoptEmulator(int session, CEmulator* emulator) {
    if (!m_ppEmulators || session < 0 || session >= SESSION_TABLE_SIZE) {
        delete emulator;
        return;
    }
    if (g_pActiveEmulator == m_ppEmulators[session]) g_pActiveEmulator = emulator;
    delete m_ppEmulators[session];
    m_ppEmulators[session] = emulator;
}

void CKelvaraCE::release_startup_lock() { m_StartupLock.Close(); }

namespace {

// The communication modules' creation functions, the hooks they call back
// and the modules themselves.
void load_communication_extensions(HWND terminal_window) {
    g_ExtensionFactories[EXTENSION_SSL] = CSslExtensionInterface::Create;
    g_ExtensionFactories[EXTENSION_SSH] = CSshExtensionInterface::Create;
    g_ExtensionFactories[EXTENSION_PRINTER] = CPrinterExtensionInterface::Create;
    CPrinterExtensionInterface::TerminalWindow = reinterpret_cast<std::uintptr_t>(terminal_window);
    // While a guarded utility runs, the program's own window in front brings
    // the utility back (raised where the desktop lets us find it) with a beep.
    Utility_launcher_hooks().Bring_to_front = [](int pid) {
        if (!ProgramWindowActive()) return;
        RaiseProcessWindows(pid);
        WarningBeep();
    };
    Utility_launcher_hooks().Host_profile_editor_exited = [] {
        if (CSslExtensionInterface* ssl = Ssl_extension()) ssl->UpdateCertList();
    };
    if (g_pExtensionManager)
        LoadCommunicationExtensions(*g_pExtensionManager, GlobalValues.install_folder_copy,
                                    pConfig && pConfig->NetworkExtensionOn);
}

// What the device module says of its keyboard, for choosing the key map.
KeyMapDevice key_map_device() {
    KeyMapDevice device;
    CDeviceExtensionInterface* module = g_pDeviceExtensionInterface;
    if (!module) return device;
    device.loaded = true;
    device.key_count = module->GetDeviceKeyCount();
    device.layout_id = Utf16ToUtf8(module->GetKeyboardLayoutId());
    return device;
}

// The statistics object, told which of the optional modules are loaded.
void create_statistics() {
    StatisticsFeatures features;
    features.ssl = g_pSslExtension != nullptr;
    features.ssh = g_pSshExtension != nullptr;
    features.scanner = g_pScannerExtension != nullptr;
    features.msr = g_pMsrExtension != nullptr;
    features.rfid = g_pRfidExtension != nullptr;
    // The battery item asks the device module; 0 (not known) lets it read
    // the machine's own supply.
    features.device_power_state = [] {
        CDeviceExtensionInterface* device = g_pDeviceExtensionInterface;
        const int state = device ? device->GetPowerState() : 0;
        return state >= POWER_STATE_AC && state <= POWER_STATE_BATTERY_CRITICAL ? state : 0;
    };
    g_pStatistics = new (std::nothrow) CStatistics(SESSION_TABLE_SIZE, features);
}

// What the core asks of the main window about the screen's size and the
// start-up profile.
void bind_screen_size_entries() {
    Main_window().Startup_host_profile = GetStartupHostProfile;
    Main_window().Apply_screen_size = [](int session, int force) {
        if (!g_pApplication || !g_pApplication->GetMainWindow()) return -1;
        return g_pApplication->Window().ApplyScreenSize(session, force != 0) ? 1 : 0;
    };
    Main_window().Request_screen_size = [](int session) {
        if (!g_pApplication || !g_pApplication->GetMainWindow()) return -1;
        return g_pApplication->Window().RequestScreenSize(session);
    };
    Main_window().Show_cursor_position = [] {
        if (g_pApplication) g_pApplication->Window().ShowCursorPosition();
    };
}

// The main window's entries go back to their defaults once it is gone.
void unbind_main_window_entries() {
    Main_window().Post_message = MainWindowPort{}.Post_message;
    Main_window().Send_message = MainWindowPort{}.Send_message;
    Main_window().Post_injected_character = MainWindowPort{}.Post_injected_character;
    Main_window().Post_terminal_message = MainWindowPort{}.Post_terminal_message;
    Main_window().Send_terminal_message = MainWindowPort{}.Send_terminal_message;
    Main_window().Post_command = MainWindowPort{}.Post_command;
    Main_window().Show_keyboard = MainWindowPort{}.Show_keyboard;
    Main_window().Set_caps_lock = MainWindowPort{}.Set_caps_lock;
    Main_window().Caps_lock_on = MainWindowPort{}.Caps_lock_on;
    Main_window().System_key_check = MainWindowPort{}.System_key_check;
    Main_window().Alt_or_ctrl_down = MainWindowPort{}.Alt_or_ctrl_down;
    Main_window().Input_box = MainWindowPort{}.Input_box;
    Main_window().Choose_host_profile = MainWindowPort{}.Choose_host_profile;
    Unbind_modeless_boxes();
    Main_window().Set_active_session = MainWindowPort{}.Set_active_session;
    Main_window().Emulator_state = MainWindowPort{}.Emulator_state;
    Main_window().Pump = MainWindowPort{}.Pump;
    Main_window().Wait_for_input = MainWindowPort{}.Wait_for_input;
    Main_window().Pause = MainWindowPort{}.Pause;
}

}  // namespace

bool CKelvaraCE::take_startup_turn(const std::string& folder) {
    // The start-up lock: concurrent start-ups of one store take turns.
    if (m_StartupLock.Open(folder, STARTUP_MUTEX_NAME) && !m_StartupLock.Acquire(STARTUP_MUTEX_WAIT_MS)) {
        LogLine(3, SHELL_LOG_MASK, "Start-up lock not obtained within %lu ms.",
                static_cast<unsigned long>(STARTUP_MUTEX_WAIT_MS));
        m_StartupLock.Close();
        return false;
    }
    if (HasShutdownSwitch(m_pszCmdLine)) {
        release_startup_lock();
        m_Foreground.KeepCapsLockAsFound();
        m_nStartupTurnExit = request_shutdown(folder);
        return false;
    }
    // A running instance of this store answers the probe.
    const auto answer = ask_running_instance(INSTANCE_PROBE);
    if (answer && *answer == KELVARA_PROBE_ANSWER) {
        m_Foreground.KeepCapsLockAsFound();
        LogLine(0, SHELL_LOG_MASK, "Another instance is running; bringing it to the front.");
        ask_running_instance(INSTANCE_BRING_TO_FRONT);
        release_startup_lock();
        return false;
    }
    return true;
}

int CKelvaraCE::request_shutdown(const std::string& folder) {
    // A program that holds the start-up lock is waited for there, and then
    // answers; one started just before this request may not have reached the
    // lock yet, so the probe is tried again for a bounded time, counted again
    // from each time the lock was found taken (a program was starting).
    auto deadline = std::chrono::steady_clock::now() + SHUTDOWN_HOLD;
    for (;;) {
        bool turn = false;
        bool starting = false;
        if (m_StartupLock.Open(folder, STARTUP_MUTEX_NAME)) {
            turn = m_StartupLock.Acquire(0);
            if (!turn) {
                starting = true;
                turn = m_StartupLock.Acquire(STARTUP_MUTEX_WAIT_MS);
            }
        }
        const auto answer = ask_running_instance(INSTANCE_PROBE);
        if (turn) release_startup_lock();
        else m_StartupLock.Close();
        // Any answer on the channel is a running program: one still busy
        // starting may answer its probe late, and holds an end request until
        // its start-up is done.
        if (answer) break;
        if (starting) deadline = std::chrono::steady_clock::now() + SHUTDOWN_HOLD;
        if (std::chrono::steady_clock::now() >= deadline) {
            LogLine(0, SHELL_LOG_MASK, "Shutdown requested; no program of this store is running.");
            std::fprintf(stderr, "kelvara: shutdown not delivered: no program is running for %s\n", folder.c_str());
            return RUN_SHUTDOWN_NOT_DELIVERED;
        }
        std::this_thread::sleep_for(SHUTDOWN_RETRY);
    }
    LogLine(0, SHELL_LOG_MASK, "Asking the running instance to end.");
    // The device-management message ends the program; the terminate request
    // after it may find the program already ending and its channel closed.
    const auto managed =
        ask_running_instance(static_cast<std::uint16_t>(INSTANCE_REGISTERED_FIRST + REGISTERED_DEVICE_MANAGEMENT));
    const auto terminate = ask_running_instance(INSTANCE_TERMINATE, 0);
    if (managed || (terminate && *terminate == 1)) return RUN_OK;
    LogLine(3, SHELL_LOG_MASK, "Shutdown request not taken by the running program.");
    std::fprintf(stderr, "kelvara: shutdown not delivered: the running program did not answer\n");
    return RUN_SHUTDOWN_NOT_DELIVERED;
}

bool CKelvaraCE::create_windows() {
    if (m_Window.CreateMainWindow(m_hInstance, m_nCmdShow)) return true;
    if (m_hTerminalWnd && IsWindow(m_hTerminalWnd)) DestroyWindow(m_hTerminalWnd);
    if (m_hMainWnd && IsWindow(m_hMainWnd)) DestroyWindow(m_hMainWnd);
    release_startup_lock();
    return false;
}

void CKelvaraCE::watch_end_session_signals() {
    const int pipe = InstallTerminationSignals();
    if (pipe < 0) {
        LogLine(3, SHELL_LOG_MASK, "The termination signals cannot be watched (error %d); they end the program at once.",
                errno);
        return;
    }
    m_pEndSessionSignals = new QSocketNotifier(pipe, QSocketNotifier::Read);
    QObject::connect(m_pEndSessionSignals, &QSocketNotifier::activated, [this] { on_end_session_signal(); });
}

void CKelvaraCE::on_end_session_signal() {
    // Every signal waiting is taken; the terminate sequence runs once whatever
    // their number.
    bool any = false;
    while (const int signal = TakeTerminationSignal()) {
        LogLine(2, SHELL_LOG_MASK, "%s (%d) received.", TerminationSignalName(signal), signal);
        any = true;
    }
    if (!any || g_bShutdown || !m_hMainWnd || !IsWindow(m_hMainWnd)) return;
    LogLine(0, SHELL_LOG_MASK, "WM_ENDSESSION -> WM_KELVARACE_TERMINATE");
    PostMessage(m_hMainWnd, WM_KELVARACE_TERMINATE, 0, 0);
}

void CKelvaraCE::open_channels(const std::string& folder) {
    if (!m_InstanceServer.Start(folder, m_hMainWnd))
        LogLine(3, SHELL_LOG_MASK, "Instance channel could not be opened in %s.", folder.c_str());
    if (!m_ScanChannel.Start(folder, m_hTerminalWnd ? m_hTerminalWnd : m_hMainWnd))
        LogLine(3, SHELL_LOG_MASK, "Scan channel could not be opened in %s.", folder.c_str());
    if (!StartExternalControl(folder, m_hMainWnd))
        LogLine(3, SHELL_LOG_MASK, "External-control channel could not be opened in %s.", folder.c_str());
    // From here a second instance finds this one.
    release_startup_lock();
    LogLine(0, SHELL_LOG_MASK, "Windows created.");
}

int CKelvaraCE::start_emulations() {
    const std::string argument = GlobalConfigFolder() + "/KelvaraCE";
    std::string argument_copy = argument;
    char* arguments[1] = {argument_copy.data()};
    // The terminal core reads REFORMAT.BIN from here right after its banner.
    Reformatter_config_folder = GlobalConfigFolder();
    Web_config_folder = GlobalConfigFolder();
    LogLine(0, SHELL_LOG_MASK, "Starting the emulations.");
    const int status = Start_emulations(1, arguments) & 0xFFFF;
    if (status != 0) {
        QGuiApplication::restoreOverrideCursor();
        std::u16string text = u"Emulation setup failed\n Error: " + Utf8ToUtf16(Start_emulations_status_name(status));
        // Which file and where it was looked for, so the user can put it back.
        if (!Start_emulations_failed_file().empty()) text += u"\n " + Utf8ToUtf16(Start_emulations_failed_file());
        MessageBox(m_hMainWnd, text.c_str(), u"Program Terminated.", MB_OK);
        return RUN_EMULATIONS_FAILED;
    }
    LogLine(0, SHELL_LOG_MASK, "Emulations started.");
    for (int i = 0; i < Session_count; ++i) {
        m_ppEmulators[i] = new (std::nothrow) CEmulator(m_hMainWnd, i);
        if (m_ppEmulators[i]) continue;
        if (i == 0) {
            QGuiApplication::restoreOverrideCursor();
            MessageBox(m_hMainWnd, u"Emulation setup failed\n Error: creating emulation objects.",
                       u"Program Terminated.", MB_OK);
            Stop_emulations();
            return RUN_NO_EMULATOR;
        }
        Session_count = i;
        break;
    }
    g_pActiveEmulator = m_ppEmulators[0];
    LogLine(0, SHELL_LOG_MASK, "Emulator objects created: %d.", Session_count);
    return RUN_OK;
}

void CKelvaraCE::end_after_message_loop() {
    m_Foreground.ResetForegroundState();
    // The loop ended without the main window being destroyed.
    if (m_bLoopRunning) {
        LogLine(3, SHELL_LOG_MASK, "*** Unexpected shutdown!  Disabling all scanner support. ***");
        g_pScannerExtension = nullptr;
        g_pScannerExtensionInterface = nullptr;
        LogLine(0, SHELL_LOG_MASK, "Performing skipped shutdown code.");
        OnMainWindowMessage(m_hMainWnd, WM_KELVARACE_TERMINATE, 0, 0);
        LogLine(0, SHELL_LOG_MASK, "Skipped shutdown code performed.");
    }
    m_InstanceServer.Stop();
    m_ScanChannel.Stop();
    StopExternalControl();
    Devices().Turn_scanner_off(0);
    Close_script_debugger();
    Free_all_scripts();
    delete g_pStatistics;
    g_pStatistics = nullptr;
    FreeHostProfiles();
    LogLine(0, SHELL_LOG_MASK, "Stopping the emulations.");
    Stop_emulations();
    g_pActiveEmulator = nullptr;
    Display_char_hooks().Translate = nullptr;
    g_pTerminalScreen = nullptr;
    SetTerminalScreen(nullptr);
    SetShellWindowHandles(nullptr, nullptr);
    Main_window_present = false;
    unbind_main_window_entries();
    LogLine(0, SHELL_LOG_MASK, "Emulations stopped.");
}

int CKelvaraCE::Run() {
    // The start-up's steps, named in the slow-pass log.
    std::optional<PassMark> step;
    step.emplace("start-up lock and instance probe");
    const std::string folder = InstanceFolder();
    if (!take_startup_turn(folder)) return m_nStartupTurnExit;
    m_bStarting = true;

    step.emplace("window classes and terminal configuration");
    if (!m_hPrevInstance && !m_Window.RegisterWindowClasses(m_hInstance)) {
        release_startup_lock();
        return RUN_CLASS_FAILED;
    }
    LogLine(0, SHELL_LOG_MASK, "Loading the terminal configuration.");
    Reload_host_config();
    bind_device_and_network_wrappers();
    if (g_pExtensionManager) LoadDeviceExtension(*g_pExtensionManager, GlobalValues.install_folder_copy);
    step.reset();
    HandleWaitingSystemEvents();
    if (!create_windows()) return RUN_WINDOWS_FAILED;
    watch_end_session_signals();

    step.emplace("channels and key script");
    open_channels(folder);
    m_ScreenshotPath = ScreenshotPathFromEnvironment();
    if (!m_ScreenshotPath.empty()) m_pFirstScreenWatch = std::make_unique<CFirstScreenWatch>();
    m_Keys.load_key_script();

    step.emplace("splash");
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    m_Window.ShowSplash();
    if (m_Window.IsSplashShown()) UpdateWindow(m_hMainWnd);
    // The splash painted now, before the extensions load.
    next_step(step, "communication extensions");
    DWORD start = GetTickCount();
    load_communication_extensions(m_hTerminalWnd);
    step.reset();
    HandleWaitingSystemEvents();
    bind_speech_hooks(m_hMainWnd);
    // The engines read their models and voices from the disk (the recogniser
    // takes a good part of a second): on a thread of their own, while the
    // splash stays painted. They make no window and tie nothing to the thread
    // that loads them; their workers are threads of their own.
    if (g_pExtensionManager) RunHandlingSystemEvents([] { LoadSpeechExtensions(*g_pExtensionManager); });
    wait_until(start, SPLASH_MS);
    // The branding picture gets a second of its own on the splash.
    if (m_Window.ShowBrandingBitmap()) {
        InvalidateRect(m_hMainWnd, nullptr, TRUE);
        UpdateWindow(m_hMainWnd);
        start = GetTickCount() - SPLASH_MS;
    }

    step.emplace("emulations");
    create_statistics();
    if (const int failed = start_emulations(); failed != RUN_OK) return failed;
    LoadKeyMaps(key_map_device());
    LoadUnicodeTables();
    LoadHostProfiles();
    KeepCommandLineCopy();
    if (pConfig) Apply_printer_settings(*pConfig);
    bind_screen_size_entries();
    step.reset();
    wait_until(start, TIMERS_MS);

    step.emplace("initial session and scripts");
    PostMessage(m_hMainWnd, WM_KELVARACE_START_TIMERS, 0, 0);
    RestoreKeyboardView();
    ActivateInitialSession(Current_session);
    m_Foreground.CheckForegroundState(1);
    load_scripts();
    if (g_pTtsEngine) PostMessage(m_hMainWnd, WM_KELVARACE_ANNOUNCE_SPEECH, 0, 0);
    Devices().Turn_scanner_on(0);
    QGuiApplication::restoreOverrideCursor();
    step.reset();

    RunMessageLoop();
    end_after_message_loop();
    return RUN_OK;
}

void CKelvaraCE::RunMessageLoop() {
    LogLine(0, SHELL_LOG_MASK, "Main message loop started.");
    m_bLoopRunning = 1;
    m_bStarting = false;
    if (m_bTerminateHeld) {
        m_bTerminateHeld = false;
        LogLine(0, SHELL_LOG_MASK, "Acting on the end request held during start-up.");
        PostMessage(m_hMainWnd, WM_KELVARACE_TERMINATE, m_HeldTerminateAsk, 0);
    }
    MSG msg;
    for (;;) {
        const int got = GetMessage(&msg, nullptr, 0, 0);
        if (got == 0) {
            LogLine(0, SHELL_LOG_MASK, "Main message loop exited.");
            break;
        }
        if (got < 0) {
            LogLine(0, SHELL_LOG_MASK, "Main message loop GetMessage() error.");
            break;
        }
        // Both tunnel modules take the message stream as entropy.
        if (CSslExtensionInterface* ssl = Ssl_extension())
            ssl->AddRandomEvent(msg.message, static_cast<std::uintptr_t>(msg.wParam), static_cast<std::intptr_t>(msg.lParam));
        if (CSshExtensionInterface* ssh = Ssh_extension())
            ssh->AddRandomEvent(msg.message, static_cast<std::uintptr_t>(msg.wParam), static_cast<std::intptr_t>(msg.lParam));
        PreTranslateAppMessage(msg, m_Keys.GetModifierKeys());
        while (!m_PendingCaptureAborts.empty() && !g_bShutdown) {
            const int session = m_PendingCaptureAborts.front();
            m_PendingCaptureAborts.erase(m_PendingCaptureAborts.begin());
            Abort_script_capture_on_disconnect(session);
        }
        if (!m_bLoopRunning) {
            LogLine(0, SHELL_LOG_MASK, "Main message loop exiting.");
            break;
        }
    }
}

bool CAppWindow::RegisterWindowClasses(HINSTANCE) {
    WNDCLASS main_class;
    main_class.style = CS_HREDRAW | CS_VREDRAW;
    main_class.lpfnWndProc = MainWndProc;
    main_class.lpszClassName = GlobalValues.main_class.c_str();
    WNDCLASS terminal_class;
    terminal_class.style = CS_PARENTDC | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    terminal_class.lpfnWndProc = TerminalWndProc;
    terminal_class.lpszClassName = GlobalValues.terminal_class.c_str();
    // The main window's icon 110 of the program itself. Qt gives a window its
    // icon through the application, so the program's dialogs show it too;
    // the terminal window, a child, shows none.
    SetProgramWindowIcon(GetProgramResources(), MAIN_ICON_ID);
    return RegisterClass(&main_class) != 0 && RegisterClass(&terminal_class) != 0;
}

void CAppWindow::take_over_taskbar() {
    // The taskbar is the device module's: without one it is left alone.
    if (!g_pDeviceExtensionInterface) {
        m_bTaskbarLeftAlone = 1;
        return;
    }
    const int registered =
        g_pDeviceExtensionInterface->RegisterWithTaskbarService(reinterpret_cast<std::uintptr_t>(m_App.m_hMainWnd));
    LogLine(0, SHELL_LOG_MASK, "RegisterWithTaskbarService returned %d", registered);
    const std::uint32_t mode = Taskbar_mode();
    if (mode < 1) {
        m_bHidTaskbar = DeviceIsTaskbarHidden();
        m_bLockedTaskbar = DeviceIsTaskbarRestricted();
        LogLine(0, SHELL_LOG_MASK, "Leave taskbar alone - m_bHidTaskbar %d, m_bLockedTaskbar %d", m_bHidTaskbar,
                m_bLockedTaskbar);
        m_bTaskbarLeftAlone = 1;
        return;
    }
    m_bTaskbarLeftAlone = 0;
    int result = 0;
    if (mode == 1 || mode == 4) {
        LogLine(0, SHELL_LOG_MASK, "ShowTaskbar( TELNET_SHOWTASKBAR_SPECIAL )");
        result = DeviceShowTaskbar(1);
        m_bLockedTaskbar = 1;
    } else if (mode == 2 || mode == 5) {
        LogLine(0, SHELL_LOG_MASK, "ShowTaskbar( TELNET_SHOWTASKBAR_HIDDEN )");
        result = DeviceShowTaskbar(2);
        m_bHidTaskbar = 1;
    } else {
        LogLine(0, SHELL_LOG_MASK, "ShowTaskbar( TELNET_SHOWTASKBAR_NORMAL )");
        result = DeviceShowTaskbar(0);
    }
    LogLine(0, SHELL_LOG_MASK, "ShowTaskbar result %d", result);
}

CAppWindow::CAppWindow(CKelvaraCE& app) : m_App(app) {}

CAppWindow::~CAppWindow() = default;

void CAppWindow::GiveBackTaskbar() {
    if ((m_bHidTaskbar || m_bLockedTaskbar) && !m_bTaskbarLeftAlone) {
        DeviceShowTaskbar(0);
        m_bHidTaskbar = 0;
        m_bLockedTaskbar = 0;
        m_bTaskbarLeftAlone = 1;
    }
}

void CAppWindow::ReleasePainter() {
    m_pScreenWindow.reset();
    m_pPainter.reset();
}

bool CAppWindow::CreateMainWindow(HINSTANCE, int show_command) {
    std::optional<PassMark> step;
    step.emplace("main window");
    m_App.m_hMainWnd = CreateWindowEx(0, GlobalValues.main_class.c_str(), GlobalValues.main_title.c_str(),
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                0, nullptr);
    if (!m_App.m_hMainWnd) return false;
    SetWindowLongPtr(m_App.m_hMainWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&m_App));
    take_over_taskbar();
    next_step(step, "installed faces");
    // The default terminal face.
    Choose_default_face_name(installed_faces());
    next_step(step, "menu and status bar");
    if (!m_App.Menus().create_menu_and_status_bar()) return false;
    next_step(step, "terminal window");
    // The terminal window fills the client area (between the menu and the status bar).
    RECT client;
    GetClientRect(m_App.m_hMainWnd, &client);
    m_App.m_hTerminalWnd = CreateWindowEx(0, GlobalValues.terminal_class.c_str(), GlobalValues.terminal_title.c_str(),
                                    WS_CHILD | WS_CLIPCHILDREN, 0, 0, client.right - client.left,
                                    client.bottom - client.top, m_App.m_hMainWnd, 0, nullptr);
    if (!m_App.m_hTerminalWnd) return false;
    SetShellWindowHandles(m_App.m_hMainWnd, m_App.m_hTerminalWnd);
    Install_web_browser_host(m_App.m_hMainWnd, m_App.m_hTerminalWnd, m_App.Menus().GetStatusWindow());
    Bind_scanner_to_program(m_App.m_hMainWnd, m_App.m_hTerminalWnd);
    Start_voice_bridge_in_program(m_App.m_hTerminalWnd);
    next_step(step, "screen");
    Main_window_present = true;
    // The caption as made is the start-up title a host's title replaces and
    // that comes back when the session goes.
    Main_window_text = GetWindowText(m_App.m_hMainWnd);
    Main_window().Set_title = [](const std::u16string& text) {
        if (g_pApplication && g_pApplication->GetMainWindow()) SetWindowText(g_pApplication->GetMainWindow(), text.c_str());
    };
    Main_window().Update_menu = [] {
        if (g_pApplication && g_pApplication->GetMainWindow()) g_pApplication->Menus().UpdateMenu();
    };
    // The core's waits for a key (the linking dialogue, line input) take the
    // user's keys through the pre-translation while they wait.
    Main_window().Pump = [](int) { return g_pApplication ? g_pApplication->PumpForCoreWait() : 1; };
    Main_window().Wait_for_input = [](unsigned milliseconds) {
        if (!g_pApplication) return false;
        WaitForQueueActivity(milliseconds);
        return true;
    };
    Main_window().Pause = [](unsigned milliseconds) { WaitHandlingSystemEvents(milliseconds); };
    // Profiles the editor rewrote reach a session-monitor console as well.
    Utility_launcher_hooks().Host_profile_editor_exited = [] { Host_link().SM_send_host_profiles(); };
    Main_window().Post_message = [](unsigned message) {
        if (g_pApplication && g_pApplication->GetMainWindow()) PostMessage(g_pApplication->GetMainWindow(), message, 0, 0);
    };
    Main_window().Post_injected_character = [](WORD character) {
        if (!g_pApplication || !g_pApplication->GetTerminalWindow()) return;
        // The key value carries the character, marked as injected.
        const WPARAM key = static_cast<WPARAM>(character) | 0x80000000u;
        PostMessage(g_pApplication->GetTerminalWindow(), WM_KELVARACE_INJECT_KEY_DOWN, key, 1);
        PostMessage(g_pApplication->GetTerminalWindow(), WM_KELVARACE_INJECT_KEY_UP, key, 1);
    };
    Main_window().Post_terminal_message = [](unsigned message, std::uintptr_t wparam) {
        if (g_pApplication && g_pApplication->GetTerminalWindow())
            PostMessage(g_pApplication->GetTerminalWindow(), message, static_cast<WPARAM>(wparam), 0);
    };
    Main_window().Send_terminal_message = [](unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
        if (!g_pApplication || !g_pApplication->GetTerminalWindow()) return std::intptr_t{0};
        return static_cast<std::intptr_t>(SendMessage(g_pApplication->GetTerminalWindow(), message,
                                                      static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)));
    };
    Main_window().Send_message = [](unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
        if (!g_pApplication || !g_pApplication->GetMainWindow()) return std::intptr_t{0};
        return static_cast<std::intptr_t>(SendMessage(g_pApplication->GetMainWindow(), message,
                                                      static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)));
    };
    Main_window().Post_command = [](unsigned command, long parameter) {
        if (g_pApplication && g_pApplication->GetMainWindow())
            PostMessage(g_pApplication->GetMainWindow(), WM_COMMAND, command, static_cast<LPARAM>(parameter));
    };
    Main_window().Show_keyboard = [](int mode) { return g_pApplication && g_pApplication->ShowKeyboard(mode); };
    Main_window().Set_caps_lock = [](bool on) {
        if (!g_pApplication) return;
        g_pApplication->Keys().SetDesiredCapsLock(on, true);
        if (!Caps_lock_follows_keyboard()) g_pApplication->Keys().SetCapsLockState(on);
    };
    // A session without a profile (at start, or after its connection ended)
    // asks the user for one: the only one, the list, or the offer of the editor.
    Main_window().Choose_host_profile = [](int, int preselected, int list_view) {
        const HWND parent = g_pApplication ? g_pApplication->GetTerminalWindow() : HWND{};
        return SelectHostProfile(parent, preselected, list_view != 0);
    };
    Main_window().Caps_lock_on = [] {
        return g_pApplication && (g_pApplication->Keys().GetModifierKeys() & MODIFIER_CAPS_LOCK) != 0;
    };
    // A page's key filter keeps the application's modifier word in step with
    // the modifier keys it sees.
    Main_window().System_key_check = [](UINT key, bool up, bool sticky_keys) {
        return g_pApplication ? g_pApplication->Keys().SystemKeyCheck(key, up, sticky_keys) : -1;
    };
    Main_window().Alt_or_ctrl_down = [] {
        return g_pApplication && (g_pApplication->Keys().GetModifierKeys() & MODIFIER_ALT_OR_CTRL) != 0;
    };
    Main_window().Input_box = [](const std::u16string& prompt, const std::u16string& caption, std::u16string* text,
                                 int min_length, int max_length, bool password) {
        if (!text) return 0;
        return InputBoxEx(GetTerminalWindowHandle(), prompt.c_str(), caption.c_str(), *text, min_length, max_length,
                          password ? INPUT_BOX_PASSWORD : 0)
                   ? 1
                   : 0;
    };
    // Boxes a session-monitor console asks for come up without blocking it.
    Bind_modeless_boxes();
    Main_window().Set_active_session = [](int session) {
        return g_pApplication && g_pApplication->SetActiveEmulator(session);
    };
    Main_window().Emulator_state = [](int session, EmulatorState* state) {
        const CEmulator* emulator = g_pApplication ? g_pApplication->GetEmulator(session) : nullptr;
        if (!emulator || !state) return false;
        *state = EmulatorState{};
        state->active = emulator == g_pActiveEmulator;
        state->screen_option = emulator->GetScreenOption();
        state->keyboard_file = emulator->KeyboardFile();
        state->keyboard_name = emulator->KeyboardName();
        return true;
    };
    // The key-map dialogs reach the shell's windows and modifier word.
    Keymap_shell_hooks().Main_window = [] { return g_pApplication ? g_pApplication->GetMainWindow() : HWND{}; };
    Keymap_shell_hooks().Terminal_window = [] { return g_pApplication ? g_pApplication->GetTerminalWindow() : HWND{}; };
    Keymap_shell_hooks().Caps_lock_off = [] {
        if (g_pApplication) g_pApplication->Keys().SetDesiredCapsLock(false, false);
    };
    Keymap_shell_hooks().Clear_modifiers = [](bool caps_too) {
        if (g_pApplication) g_pApplication->Keys().ClearKeymapModifiers(caps_too);
    };
    Bind_keymap_dialogs();
    // The local paste command reads the desktop's clipboard.
    InstallQtClipboardReader();
    // The screen object.
    m_pPainter = std::make_unique<CQtScreenPainter>();
    m_pScreenWindow = std::make_unique<CTerminalScreenWindow>(m_App.m_hTerminalWnd, m_App.m_hMainWnd, &m_App);
    m_App.m_pScreen = new (std::nothrow) CTerminalScreen(m_pScreenWindow.get(), m_pPainter.get(), m_pPainter.get());
    if (!m_App.m_pScreen) return false;
    // Without a notification area the indicators are drawn in their corner.
    m_pPainter->SetIconSource(Indicator_icon_image);
    // A device module with notification-area icons of its own is an area too.
    m_App.m_pScreen->GetStatusSet().SetNotificationArea(
        Indicator_notification_area_available() ||
        (g_pDeviceExtensionInterface && g_pDeviceExtensionInterface->HasTaskbarNotifyIcon()));
    m_App.m_pScreen->SetButtonWindows(Terminal_button_windows(m_App.m_hTerminalWnd));
    if (pConfig) m_App.m_pScreen->ApplyConfiguration(*pConfig);
    if (!m_App.m_pScreen->Resize(24, 80)) return false;
    m_App.m_pScreen->Clear();
    // The window starts at the screen's size: every column shows.
    m_App.m_pScreen->SetFontSize(m_App.m_pScreen->GetFontSize());
    m_App.m_pScreen->FitWindowToScreen();
    next_step(step, "window shown");
    ShowWindow(m_App.m_hMainWnd, show_command);
    UpdateWindow(m_App.m_hMainWnd);
    g_pTerminalScreen = m_App.m_pScreen;
    // The terminal core draws the sessions' screens into it.
    SetTerminalScreen(m_App.m_pScreen);
    // The on-screen keyboard over the terminal window, hidden until asked for.
    // (The loop does not run from the window's showing to the splash: the
    // splash is its first frame.)
    step.emplace("keyboard dialog");
    m_App.m_pKeyboardDlg = std::make_unique<CKeyboardDlg>();
    if (!m_App.m_pKeyboardDlg->Create(m_App.m_hTerminalWnd, "EmNone.KBB")) {
        m_App.destroy_keyboard_dialog();
        LogLine(2, SHELL_LOG_MASK, "The on-screen keyboard could not be created.");
    }
    SetWindowLongPtr(m_App.m_hTerminalWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&m_App));
    SetFocus(m_App.m_hTerminalWnd);
    return true;
}

void CKelvaraCE::destroy_keyboard_dialog() {
    if (!m_pKeyboardDlg) return;
    if (const HWND dialog = m_pKeyboardDlg->GetWindow(); dialog && IsWindow(dialog)) DestroyWindow(dialog);
    if (g_pKeyboardDlg == m_pKeyboardDlg.get()) g_pKeyboardDlg = nullptr;
    g_hKeyboardDlgOwner = nullptr;
    m_pKeyboardDlg.reset();
    m_bKeyboardShown = 0;
}

void CAppWindow::ShowSplash() {
    if (!m_pSplashImage) {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;
        if (LoadResourceBitmap(g_hResInstance, SPLASH_BITMAP_ID, &width, &height, &pixels) && width > 0 &&
            height > 0 && pixels.size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
            auto image = std::make_unique<QImage>(width, height, QImage::Format_ARGB32);
            for (int y = 0; y < height; ++y)
                std::memcpy(image->scanLine(y), pixels.data() + static_cast<std::size_t>(y) * width,
                            static_cast<std::size_t>(width) * sizeof(std::uint32_t));
            m_pSplashImage = std::move(image);
        }
    }
    if (!m_pSplashImage) return;
    m_bSplash = 1;
    InvalidateRect(m_App.m_hMainWnd, nullptr, TRUE);
}

bool CAppWindow::ShowBrandingBitmap() {
    if (!m_pSplashImage) return false;
    m_pBrandingImage.reset();
    const std::optional<std::string> found = FindFileNoCase(GetInstallFolder(), BRANDING_FILE_NAME);
    if (!found) return false;
    const std::string& path = *found;
    // A damaged or foreign file is refused with its reason in the log.
    DibImage picture;
    if (!Load_bitmap_file(path, &picture) || picture.width <= 0 || picture.height <= 0) return false;
    auto image = std::make_unique<QImage>(picture.width, picture.height, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(image->scanLine(y), picture.pixels.data() + static_cast<std::size_t>(y) * picture.width,
                    static_cast<std::size_t>(picture.width) * sizeof(std::uint32_t));
    m_pBrandingImage = std::move(image);
    LogLine(0, SHELL_LOG_MASK, "Branding picture %s loaded (%dx%d).", path.c_str(), picture.width, picture.height);
    return true;
}

void CKelvaraCE::RestoreKeyboardView() {
    if (StartupKeyboard == 1)
        PostMessage(m_hMainWnd, WM_COMMAND, ID_VIEW_KEYBOARD, 0);
    else if (StartupKeyboard == 2)
        PostMessage(m_hMainWnd, WM_COMMAND, ID_NUMERIC_KEYBOARD, 0);
}

void CKelvaraCE::ActivateInitialSession(int session) {
    SetActiveEmulator(session);
    // The window starts at its session's size, whatever size it was made at.
    m_Window.ApplyScreenSize(Current_session, true);
    m_Window.EndSplash();
    ShowWindow(m_hTerminalWnd, SW_SHOWNA);
    if (m_pScreen) m_pScreen->SetFontSize(m_pScreen->GetFontSize());
    UpdateWindow(m_hTerminalWnd);
    if (m_pKeyboardDlg && m_bKeyboardShown) m_pKeyboardDlg->Show(1);
}

int CKelvaraCE::ParseStartupCommandLine() {
    if (!m_pszCmdLineCopy) return -1;
    const StartupSwitch found = ParseStartupSwitch(*m_pszCmdLineCopy);
    // The switches act once per run.
    m_pszCmdLineCopy.reset();
    std::u16string name;
    if (found.kind == StartupSwitch::Kind::profile) {
        name = found.value;
    } else if (found.kind == StartupSwitch::Kind::url) {
        if (IsStartupUrl(found.value)) {
            if (SaveWebProfile(u"Command-Line URL", found.value.c_str())) name = u"Command-Line URL";
        } else {
            const std::u16string text = u"The URL \"" + found.value +
                                        u"\" is not valid.\nURLs should start with \"http://\" or \"https://\".";
            MessageBox(m_hMainWnd, text.c_str(), u"URL Start Error", MB_OK);
        }
    }
    if (name.empty()) return -1;
    const int index = FindHostProfile(name.c_str());
    if (index >= 0) return index;
    std::u16string text = u"The profile \"" + name + u"\" is not valid.\n(Profile names are case-sensitive.)";
    // The reason, where the profile list knows one: a profile left out of
    // profiles.dat (its bad field and value), or a name in another case.
    if (const std::string reason = HostProfileNotFoundReason(name.c_str()); !reason.empty())
        text += u"\n\n" + Utf8ToUtf16(reason);
    MessageBox(m_hMainWnd, text.c_str(), u"Profile Start Error", MB_OK);
    return -1;
}

namespace {

bool hot_key_part_down_now(HotKeyPart part, void*) {
    static constexpr int vks[] = {VK_SHIFT, VK_CONTROL, VK_MENU, VK_TAB, VK_ESCAPE, VK_RETURN};
    return (GetAsyncKeyState(vks[static_cast<int>(part)]) & 0x8000) != 0;
}

// The background hot key's Tab, Escape or Enter is the program's, not the
// host's: its press with the rest of the combination down, its repeats and
// its release are dropped here (the timer's check sees it in the key state).
bool taken_by_background_hot_key(const MSG& msg) {
    static HotKeySwallow swallow;
    const UINT m = msg.message;
    const bool press = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
    if (!press && m != WM_KEYUP && m != WM_SYSKEYUP) return false;
    HotKeyPart part;
    switch (msg.wParam) {
    case VK_TAB: part = HotKeyPart::tab; break;
    case VK_ESCAPE: part = HotKeyPart::escape; break;
    case VK_RETURN: part = HotKeyPart::enter; break;
    default: return false;
    }
    const bool held_already = swallow.active;
    if (!Swallow_background_hot_key(Background_hot_key_mask(), part, press, hot_key_part_down_now, nullptr, &swallow))
        return false;
    // The combination's Shift, Ctrl and Alt were used as a chord, as with
    // any key: let go, they latch nothing.
    if (press && !held_already && g_pApplication) g_pApplication->Keys().UpdateModifiers();
    return true;
}

}  // namespace

void PreTranslateAppMessage(MSG& msg, WORD modifier_keys) {
    const UINT m = msg.message;
    if (taken_by_background_hot_key(msg)) return;
    if (m != WM_TIMER && m != WM_PAINT && g_pApplication) g_pApplication->Timers().ResumeIdlePace();
    if ((m >= 512 && m <= 525) || (m >= 160 && m <= 169) || (m >= WM_KEYDOWN && m <= 264) ||
        (m >= 269 && m <= 271) || (m >= 641 && m <= 657))
        Stamp_activity(3);
    if (m == WM_MEROVAN_INTERNAL)
        LogLine(3, LOG_EXTENSIONS, "*** Merovan Internal Message Processed! ***  (HWND 0x%08X, WPARAM 0x%08X, LPARAM 0x%08X",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(msg.hwnd)), static_cast<unsigned>(msg.wParam),
                static_cast<unsigned>(msg.lParam));
    if (Keymap_dialog_message(&msg)) return;
    // A character from another layout or an input method (no virtual key).
    if (m == WM_KEYDOWN && msg.wParam == 0 && msg.lParam == 1) {
        g_bCharKeySeen = true;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
        return;
    }
    if ((m == WM_KEYDOWN || m == WM_KEYUP) && msg.wParam != VK_PROCESSKEY) {
        // With sticky keys every key goes through the key tables at its
        // key-down, where the program's own Shift, Ctrl and Alt apply.
        if (g_bStickyKeys || (modifier_keys & MODIFIER_ALT_CTRL)) {
            DispatchMessage(&msg);
            return;
        }
        // A key-map dialog waiting for a key wants the key itself.
        if (Keymap_capture_active()) {
            DispatchMessage(&msg);
            return;
        }
        if (m == WM_KEYDOWN) {
            // A key whose table entry is a character types it through WM_CHAR;
            // any other (cursor, function and VT keypad keys) is handled at
            // its key-down, untranslated.
            const bool keypad_enter = (static_cast<DWORD>(msg.lParam) & KEY_LPARAM_EXTENDED) != 0;
            const std::uint32_t entry =
                Key_table_entry(Key_table_index(static_cast<UINT>(msg.wParam), keypad_enter), modifier_keys);
            if (entry == 0 || entry > 0xFF) {
                DispatchMessage(&msg);
                return;
            }
            if (TranslateMessage(&msg)) g_bCharKeySeen = true;
            DispatchMessage(&msg);
            return;
        }
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
}

bool CKelvaraCE::PumpMessages(bool force) {
    MSG msg;
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) return false;
    while (force || (!g_bShutdown && m_bLoopRunning)) {
        if (msg.message == WM_QUIT) return true;
        // The voice engine's own message waits for the main loop.
        if (msg.message == WM_MEROVAN_INTERNAL) {
            LogLine(3, LOG_EXTENSIONS,
                    "*** Merovan Internal Message Detected!  Leaving in the queue. ***  (HWND 0x%08X, WPARAM 0x%08X, "
                    "LPARAM 0x%08X",
                    static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(msg.hwnd)), static_cast<unsigned>(msg.wParam),
                    static_cast<unsigned>(msg.lParam));
            return false;
        }
        if (GetMessage(&msg, nullptr, 0, 0) <= 0) return true;
        if (msg.message != WM_TIMER) {
            PreTranslateAppMessage(msg, m_Keys.GetModifierKeys());
        } else if (msg.hwnd == m_hMainWnd && msg.wParam == TIMER_KEY_SCRIPT) {
            // Timers do not run inside a wait, except a test's key script: a
            // wait that one of its keys began needs the keys after it.
            m_Keys.play_key_script();
        }
        if (!PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) return false;
    }
    return true;
}

int CKelvaraCE::PumpForCoreWait() {
    // What waits is handled now: for the slow-pass log a pass ends here.
    PassLogLoopTurn();
    ++m_nCoreWaitPumps;
    const bool ending = PumpMessages(false);
    --m_nCoreWaitPumps;
    return ending ? 1 : 0;
}
