// The main menu's commands, the start of the configuration utilities with
// the greying of their items, and the completions that run when a utility
// ends (what the program reloads after it).
//
// User-interface thread only.
#include "devices/speech/speech_to_text.h"
#include "devices/speech/text_to_speech.h"
#include "foundation/config_refresh.h"
#include "foundation/host_profile.h"
#include "connection/wire/resume_store.h"
#include "foundation/log.h"
#include "foundation/ui/shell_windows.h"
#include "foundation/ui/utility_launcher.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/status_bar.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window.h"
#include "script/script_authoring_services.h"
#include "script/script_capture.h"
#include "script/script_debug_socket.h"
#include "session/config_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "session/web_port.h"
#include "shell/app/about_box.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/config_password.h"
#include "shell/app/kelvara_app.h"
#include "shell/app/keyboard_window.h"
#include "shell/app/main_menu.h"
#include "reformatter/ui/screen_verify_criteria.h"
#include "script/ui/script_manager.h"
#include "shell/app/utility_completions.h"
#include "devices/ui/voice_binding.h"
#include "shell/shell_settings.h"
#include "shell/utility_programs.h"
#include "terminal/core_services.h"
#include "terminal/emulator.h"
#include "terminal/host_session_services.h"
#include "terminal/session_table.h"
#include "terminal/ui/keymap_dialogs.h"

#include <QApplication>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

// An unset service slot counts as no remote control, so the menu commands work as usual until the
// host link supplies one.
bool remote_control() { return Host_link().SM_is_remote_control_active && Host_link().SM_is_remote_control_active(); }

// Null before the application object exists; callers then leave the menu alone.
HMENU main_menu() { return g_pApplication ? g_pApplication->Menus().GetMainMenu() : nullptr; }

// Items are found by command id, so their place in the submenus does not matter. Each set greyed
// at a utility's start must be given back by that utility's completion, or the items stay grey.
// The bar is redrawn because a changed item state does not repaint it.
void enable_items(std::initializer_list<UINT> ids, bool enabled) {
    const HMENU menu = main_menu();
    if (!menu) return;
    for (const UINT id : ids) EnableMenuItem(menu, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    if (g_pApplication) DrawMenuBar(g_pApplication->GetMainWindow());
}

void launch_failure(const char16_t* text) { MessageBox(nullptr, text, u"Launch Failure", MB_OK | MB_ICONWARNING); }

// The time is in nanoseconds, so two writes within one second still differ: 5 s and 20 ns give
// 5000000020. A file that cannot be examined gives nothing, which compares equal to another
// nothing and unequal to any time.
std::optional<std::int64_t> last_write_time(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    // Widened to 64 bits before the multiplication, which would overflow 32 bits after two
    // seconds.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The utility's command line as an argument vector: its program is looked up
// in `folder` (or is the absolute path the line names); nothing when the
// program is missing.
std::optional<ProcessLaunch> utility_command(const std::string& line, const std::string& install_folder,
                                             const std::string& working_folder) {
    std::vector<std::string> args = SplitUtilityCommandLine(line);
    // Nothing comes back for a line without a single word; a program that is not found still
    // yields a command.
    if (args.empty()) return std::nullopt;
    std::string name = args.front();
    // Changes the program name alone: LOCAL\Dunmarrow.exe becomes LOCAL/Dunmarrow.exe, while
    // backslashes in the arguments stay as they are.
    for (char& c : name)
        if (c == '\\') c = '/';
    std::optional<std::string> program;
    if (!name.empty() && name.front() == '/') {
        // Splits an absolute path at its last slash: /opt/kit/Farrowby.EXE gives the folder
        // /opt/kit and the name Farrowby.EXE. With the slash at position 0 the folder must keep
        // that one character, or it would be empty instead of the root.
        const std::size_t cut = name.rfind('/');
        program = FindUtilityProgram(name.substr(0, cut == 0 ? 1 : cut), name.substr(cut + 1));
    } else {
        program = FindUtilityProgram(install_folder, name);
    }
    ProcessLaunch command;
    // A missing program still gets a path, so that the start fails and the
    // completion reports it as the user expects.
    command.program = program ? *program : install_folder + "/" + name;
    // The first word is the program itself and is left out of the arguments.
    command.arguments.assign(args.begin() + 1, args.end());
    command.working_folder = working_folder;
    return command;
}

// Starts a utility; its completion runs with `started` when it ends (or at
// once from the queue when it could not start).
void launch(const std::string& line, const std::string& working_folder, UtilityDone done, bool guard) {
    const auto command = utility_command(line, GetInstallFolder(), working_folder);
    if (!command) {
        // The completion is queued, so normally it runs after the menu command has returned. It
        // must run even here, since it gives back the items that the caller has greyed.
        PostToGuiThreadOrRun([done] { done(false); });
        return;
    }
    // `done` is captured by value because this function has long returned when the utility ends.
    LaunchUtility(*command, [done](bool started) {
        // The completion goes first, so that the repaint below draws the reloaded configuration
        // and not the old one.
        done(started);
        // What the utility changed shows at once.
        if (g_pApplication) {
            // The windows are fetched when the utility ends, not when it starts. Invalidating
            // marks the whole window with its background; UpdateWindow then paints it at once
            // instead of waiting for the queue to run empty.
            InvalidateRect(g_pApplication->GetMainWindow(), nullptr, TRUE);
            UpdateWindow(g_pApplication->GetMainWindow());
            InvalidateRect(g_pApplication->GetTerminalWindow(), nullptr, TRUE);
            UpdateWindow(g_pApplication->GetTerminalWindow());
        }
    }, guard);
}

// Keeps a path with spaces together as one argument. Quotation marks inside the path are not
// escaped, so it must hold none.
std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

void PostToGuiThreadOrRun(std::function<void()> work) {
    // When the queue does not take the work, it runs right here, on the calling thread and before
    // this function returns. Callers must therefore have finished their own changes first, such as
    // greying the items.
    if (!PostToGuiThread(work)) work();
}

// Nothing means no readable marker; an empty string means a marker whose first line is empty. The
// completions compare a value taken before the run with one taken after it, and the two cases
// count as different.
std::optional<std::string> ReadLocalizationMarker() {
    const auto path = FindFileNoCase(GetInstallFolder(), "local.txt");
    if (!path) return std::nullopt;
    // Only the first line counts; a longer file is not one the utilities write.
    constexpr std::size_t marker_file_limit = 64 * 1024;
    std::string reason;
    // A file that cannot be read, or that the limit rules out, is logged and then counts as no
    // marker.
    const std::optional<std::string> text = ReadRegularFile(*path, marker_file_limit, &reason);
    if (!text) {
        LogLine(3, SHELL_LOG_MASK, "The localization marker %s is not read: %s.", path->c_str(), reason.c_str());
        return std::nullopt;
    }
    // Without a line break, find returns npos and substr takes the whole text.
    std::string line = text->substr(0, text->find('\n'));
    // A line ended by CR LF still carries the CR here; without this, the same text with other line
    // ends would look like a change.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // At most 255 bytes take part in the comparison, so a difference further along the line goes
    // unnoticed.
    if (line.size() > 255) line.resize(255);
    return line;
}

// ---- completions

void OnOstrelleMenuExited(bool started) {
    // The items come back before the test for failure, so a utility that did not start can be
    // tried again. The set is the one ID_HOST_PROFILES greys.
    enable_items({ID_HOST_PROFILES, ID_SCRIPT_EDITOR, ID_IMPORT_EXPORT}, true);
    if (!started) {
        launch_failure(u"The Ostrelle configuration utility could not be launched.");
        return;
    }
    RefreshConfigFileSet();
    // Reloads the profiles and hands the SSL extension its certificate list.
    OnOstrelleExited(nullptr, true);
}

// `before` is the write time taken just before the start, or nothing when the file could not be
// examined then. Equal values before and after end the completion without a reload or a notice.
void OnPendrassExited(bool started, std::optional<std::int64_t> before) {
    enable_items({ID_EMULATION_PARAMETERS, ID_IMPORT_EXPORT}, true);
    if (!started) {
        launch_failure(u"The Pendrass configuration utility could not be launched.");
        return;
    }
    RefreshConfigFileSet();
    // Only a run that wrote TERMCFG.BIN changed anything: a file that was
    // missing before and still is has not changed either.
    if (last_write_time(Get_termcfg_path()) == before) return;
    // The session on the screen now is the one reloaded; the user may have switched since the
    // utility was started.
    const int session = Current_session;
    const TelnetSession* record = Get_telnet_session(session);
    // The order matters: the configuration is loaded first, then the session is activated with it,
    // and the screen size is applied last. A session without a record passes -1 as its host.
    Config().Load_host_config(session, record ? record->host_index : -1, 2, true);
    Core().Activate_session(session);
    Main_window().Apply_screen_size(session, 1);
    MessageBox(g_pApplication ? g_pApplication->GetMainWindow() : nullptr,
               u"Updates to some emulation parameters are not applied until the application is restarted.", u"Notice",
               MB_OK | MB_ICONINFORMATION);
}

// `before` is the marker's first line as read ahead of the run. A marker that appears during the
// run counts as a change even when its first line is empty.
void OnDunmarrowExited(bool started, std::optional<std::string> before) {
    enable_items({ID_LOCALIZATION, ID_IMPORT_EXPORT}, true);
    if (!started) {
        launch_failure(u"The Dunmarrow configuration utility could not be launched.");
        return;
    }
    RefreshConfigFileSet();
    // The notice only when the marker changed: none before and none after
    // (an Import/Export cancelled) is no change.
    if (ReadLocalizationMarker() == before) return;
    MessageBox(nullptr,
               u"The localization settings have changed.  You must restart the application for the changes to take "
               u"effect.",
               u"Localization Changed", MB_OK | MB_ICONINFORMATION);
}

void OnQuillonExited(bool started) {
    enable_items({ID_IMPORT_EXPORT, ID_RESOURCE_EDITOR}, true);
    if (!started) {
        launch_failure(u"The Resource Editor utility could not be launched.");
        return;
    }
    RefreshConfigFileSet();
    // The path is looked up again after the run, without regard to case, because the editor may
    // have written the file under another spelling.
    const std::u16string path = Utf8ToUtf16(ResolveFileNoCase(GlobalConfigFolder(), "RESOURCE.BIN"));
    // There is no test for a change here: this runs after each successful start, including one of
    // Import/Export.
    Patch_pe_machine(path.c_str());
}

void OnSelvaneExited(bool started) {
    enable_items({ID_SCREEN_REFORMATTER, ID_SCRIPT_EDITOR, ID_IMPORT_EXPORT}, true);
    if (!started) {
        launch_failure(u"The Screen Reformatter utility could not be launched.");
        return;
    }
    RefreshConfigFileSet();
    CheckReformatterFiles();
    // The records made before the editor started are dropped last, after the check of the files.
    // Import/Export comes through here too, although it made no such records.
    ClearReformatterEditorRecords();
}

void OnFarrowbyExited(bool started) {
    enable_items({ID_KEYBOARD_CREATOR, ID_IMPORT_EXPORT}, true);
    if (!started) {
        launch_failure(u"The Keyboard Creator utility could not be launched.");
        return;
    }
    RefreshConfigFileSet();
    // The keyboard files may have been rewritten under the same names: the
    // layout on the screen is loaded again.
    if (g_pActiveEmulator) g_pActiveEmulator->SelectKeyboardLayout(1);
}

// Completion of Import/Export, which may have replaced the files of any utility. It runs the other
// completions as if each utility had just ended, handing on the marker and the write time taken
// before the start.
void OnUtilityExited(bool started, std::optional<std::string> marker, std::optional<std::int64_t> termcfg_before) {
    if (!started) {
        // A failed start gives back the same eight items that ID_IMPORT_EXPORT greyed and reloads
        // nothing.
        enable_items({ID_HOST_PROFILES, ID_EMULATION_PARAMETERS, ID_SCRIPT_EDITOR, ID_LOCALIZATION, ID_IMPORT_EXPORT,
                      ID_RESOURCE_EDITOR, ID_SCREEN_REFORMATTER, ID_KEYBOARD_CREATOR},
                     true);
        return;
    }
    // Together these six calls enable all eight items: this one the profiles, scripts and
    // Import/Export, each later one its own utility's item. Leaving a call out would leave that
    // item grey.
    OnOstrelleMenuExited(true);
    // Each notice only when the run changed its file (a cancelled
    // Import/Export changes nothing).
    OnPendrassExited(true, termcfg_before);
    OnDunmarrowExited(true, std::move(marker));
    OnQuillonExited(true);
    OnSelvaneExited(true);
    OnFarrowbyExited(true);
}

// ---- the menu and the status bar of the main window

bool CAppMenus::create_menu_and_status_bar() {
    INITCOMMONCONTROLSEX init;
    init.dwICC = ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&init);
    // A menu that fails to load is logged, and the window goes on without it; the steps below that
    // need the menu test for it.
    const HMENU menu = LoadMenu(nullptr, MAIN_MENU_ID);
    if (menu) {
        SetMenu(m_App.m_hMainWnd, menu);
    } else {
        LogLine(3, SHELL_LOG_MASK, "The program's menu %u could not be loaded.", MAIN_MENU_ID);
    }
    m_hStatusWnd =
        CreateStatusWindow(WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, u"Ready", m_App.m_hMainWnd, STATUS_BAR_ID);
    if (m_hStatusWnd) {
        // Five parts: the message, the session (part 1), two indicators and
        // the cursor position (part 4); the window layout may widen them.
        const int edges[] = {120, 330, 380, 430, -1};
        // The numbers are right edges, not widths: part 1 runs from 120 to 330 and is 210 pixels
        // wide. The final -1 stretches the last part to the window's border.
        SendMessage(m_hStatusWnd, SB_SETPARTS, 5, reinterpret_cast<LPARAM>(edges));
    }
    // Both insertions go directly before the Exit item, so the About item put in first ends up on
    // top: About, separator, Exit.
    if (const HMENU term = menu ? GetSubMenu(menu, 0) : nullptr) {
        InsertMenu(term, ID_TERM_EXIT, MF_BYCOMMAND, ID_APP_ABOUT, u"&About Telnet...");
        InsertMenu(term, ID_TERM_EXIT, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr);
        DrawMenuBar(m_App.m_hMainWnd);
    }
    CheckDisplayMenuItem();
    return true;
}

void CAppMenus::CheckDisplayMenuItem() {
    const HMENU menu = GetMainMenu();
    if (!menu) return;
    // The mark is cleared first and set again only for a session that has an emulator and a fixed
    // view. Calling this repeatedly does no harm, so it can follow whatever may change the view or
    // the session.
    CheckMenuItem(menu, ID_DISPLAY_TOGGLE, MF_BYCOMMAND | MF_UNCHECKED);
    if (m_App.GetEmulator(Current_session) && View_fixed())
        CheckMenuItem(menu, ID_DISPLAY_TOGGLE, MF_BYCOMMAND | MF_CHECKED);
}

// ---- the menu's commands, by group; each step is true when the command was its own

namespace {

// Connecting, disconnecting, closing the session and ending the program.
bool session_command(CKelvaraCE& app, UINT id, int session, CEmulator* emulator) {
    switch (id) {
    case ID_TERM_CONNECT:
        // Under remote control the command does nothing but still counts as handled; false would
        // pass it on to the other groups.
        if (remote_control()) return true;
        // An unconnected session connects on Enter.
        if (emulator) emulator->AddVirtualKey(VK_RETURN, 0);
        return true;
    case ID_TERM_DISCONNECT: {
        if (remote_control()) return true;
        // Sessions are numbered from 0 inside the program and from 1 for the user: session 0 is
        // shown as 1.
        const std::u16string text =
            u"Are you sure you want to disconnect session " + Utf8ToUtf16(std::to_string(session + 1)) + u"?";
        // Yes falls through into the close below, so disconnecting is closing with a question in
        // front. Any other answer leaves the session as it is.
        if (MessageBox(app.GetMainWindow(), text.c_str(), u"Confirm Disconnect", MB_YESNO) != IDYES) return true;
        [[fallthrough]];
    }
    case ID_TERM_CLOSE: {
        // Needed for a direct close, and also after the question, as remote control may have begun
        // while the box was open.
        if (remote_control()) return true;
        // A proxy session that may be resumed keeps its id for the next start.
        const TelnetSession* record = Get_telnet_session(session);
        // The range test on host_index must come before the access to `hosts`, which holds
        // TELNET_HOST_ENTRIES entries. A negative index, as for a session without a host, skips
        // the storing.
        if (record && record->proxy_session_id[0] && record->host_index >= 0 &&
            record->host_index < TELNET_HOST_ENTRIES && !record->hosts[record->host_index].no_resume) {
            // The length is bounded by the array, so an id that fills it without a closing zero is
            // not read past its end.
            const std::string id(record->proxy_session_id, strnlen(record->proxy_session_id, sizeof record->proxy_session_id));
            Resume_store_session(session, record->term_type, id.c_str(), record->hosts[record->host_index].disconnect_host, 0);
        }
        // The close comes after the storing, while the record still holds the id and the host.
        if (emulator) emulator->CloseSession(1);
        return true;
    }
    case ID_TERM_EXIT:
        LogLine(0, SHELL_LOG_MASK, "ID_TERM_EXIT -> WM_KELVARACE_TERMINATE");
        // SendMessage returns after the window has handled the message. The 1 in wParam sets this
        // exit apart from the forced one, which sends 0.
        SendMessage(app.GetMainWindow(), WM_KELVARACE_TERMINATE, 1, 0);
        return true;
    case ID_FORCED_EXIT:
        LogLine(0, SHELL_LOG_MASK, "ID_FORCED_EXIT -> WM_KELVARACE_TERMINATE");
        SendMessage(app.GetMainWindow(), WM_KELVARACE_TERMINATE, 0, 0);
        return true;
    default:
        return false;
    }
}

// The configuration utilities: each greys the items that must wait for it
// and runs its completion when it ends.
bool configuration_utility_command(CKelvaraCE& app, UINT id, const std::string& install) {
    const HWND main_window = app.GetMainWindow();
    // Each case that greys items keeps one order: password, greying, start. A refused password
    // must leave before the greying, as no completion would follow to undo it. The greying must
    // come before the start, since a completion that runs at once would otherwise enable the items
    // too early and leave them grey.
    switch (id) {
    case ID_HOST_PROFILES: {
        if (!AskConfigPassword(main_window, PASSWORD_ADVANCED_CONFIG, nullptr, nullptr)) return true;
        enable_items({ID_HOST_PROFILES, ID_SCRIPT_EDITOR, ID_IMPORT_EXPORT}, false);
        launch("Ostrelle.exe " + quoted(GetProfilesFilePath()) + " /cfg /langlocal /nomodem", install,
               OnOstrelleMenuExited, true);
        return true;
    }
    case ID_EMULATION_PARAMETERS: {
        if (!AskConfigPassword(main_window, PASSWORD_TERMINAL_CONFIG, nullptr, nullptr)) return true;
        enable_items({ID_EMULATION_PARAMETERS, ID_IMPORT_EXPORT}, false);
        const std::string termcfg = Get_termcfg_path();
        // Taken before the start, because a time read later could already include the utility's
        // own write. The lambda keeps a copy until the utility ends.
        const auto before = last_write_time(termcfg);
        launch("Pendrass.exe " + quoted(termcfg), install, [before](bool started) { OnPendrassExited(started, before); },
               true);
        return true;
    }
    case ID_LOCALIZATION: {
        enable_items({ID_LOCALIZATION, ID_IMPORT_EXPORT}, false);
        auto before = ReadLocalizationMarker();
        // The utility runs inside the LOCAL folder, found in whatever case it is spelled. When
        // there is none, the plain path is passed on as the working folder.
        const auto local = FindFileNoCase(install, "LOCAL");
        launch("LOCAL\\Dunmarrow.exe /E..", local ? *local : install + "/LOCAL",
               [before](bool started) { OnDunmarrowExited(started, before); }, true);
        return true;
    }
    case ID_IMPORT_EXPORT: {
        if (!AskConfigPassword(main_window, PASSWORD_ADVANCED_CONFIG, nullptr, nullptr)) return true;
        // Every item whose completion OnUtilityExited runs is greyed, so that none of these
        // utilities is started from the menu while the archive program works on the files.
        enable_items({ID_EMULATION_PARAMETERS, ID_HOST_PROFILES, ID_SCRIPT_EDITOR, ID_LOCALIZATION, ID_IMPORT_EXPORT,
                      ID_RESOURCE_EDITOR, ID_SCREEN_REFORMATTER, ID_KEYBOARD_CREATOR},
                     false);
        // Both values are read before the start and travel with the completion, which uses them to
        // tell a real import from a cancelled one.
        auto marker = ReadLocalizationMarker();
        const auto termcfg_before = last_write_time(Get_termcfg_path());
        launch("ARCHIVE.EXE", install,
               [marker, termcfg_before](bool started) { OnUtilityExited(started, marker, termcfg_before); }, true);
        return true;
    }
    case ID_SCRIPT_EDITOR:
        if (!AskConfigPassword(main_window, PASSWORD_ADVANCED_CONFIG, nullptr, nullptr)) return true;
        // Nothing is greyed and no completion is passed here.
        Edit_scripts(main_window);
        return true;
    case ID_RESOURCE_EDITOR: {
        if (!AskConfigPassword(main_window, PASSWORD_ADVANCED_CONFIG, nullptr, nullptr)) return true;
        enable_items({ID_RESOURCE_EDITOR, ID_IMPORT_EXPORT}, false);
        // The path goes as one argument whatever its length.
        const std::string resource = ResolveFileNoCase(GlobalConfigFolder(), "RESOURCE.BIN");
        launch("Quillon.exe " + quoted(resource), install, OnQuillonExited, true);
        return true;
    }
    case ID_SCREEN_REFORMATTER: {
        if (!AskConfigPassword(main_window, PASSWORD_ADVANCED_CONFIG, nullptr, nullptr)) return true;
        // A missing program ends the command before anything is greyed or recorded.
        if (!FindUtilityProgram(install, "Selvane.exe")) return true;
        enable_items({ID_SCREEN_REFORMATTER, ID_SCRIPT_EDITOR, ID_IMPORT_EXPORT}, false);
        // Recorded before the editor can touch the files; OnSelvaneExited drops the records again.
        RecordReformatterEditorFiles();
        // The editor keeps the program's windows usable: no guard.
        launch("Selvane.exe -WinInstall", GlobalConfigFolder(), OnSelvaneExited, false);
        return true;
    }
    case ID_KEYBOARD_CREATOR:
        enable_items({ID_KEYBOARD_CREATOR, ID_IMPORT_EXPORT}, false);
        // The full path names the program, because the working folder here is the configuration
        // folder and not the install folder.
        launch(quoted(install + "/Farrowby.EXE"), GlobalConfigFolder(), OnFarrowbyExited, true);
        return true;
    case ID_UPDATE_TELNET: {
        if (!AskConfigPassword(main_window, PASSWORD_ADVANCED_CONFIG, nullptr, nullptr)) return true;
        const auto command = utility_command("Tolvery.exe", install, install);
        // utility_command gives a command even for a program that is not there, so its presence is
        // tested separately. Otherwise a start that must fail would be tried.
        if (!command || !FindUtilityProgram(install, "Tolvery.exe")) return true;
        // Started directly and without a completion, because this program shuts down and will not
        // be there when the updater ends.
        const ProcessStart start = StartProcess(*command);
        // A negative process id means the start failed; the program then keeps running instead of
        // shutting down with no updater at work.
        if (start.pid < 0) {
            LogLine(3, SHELL_LOG_MASK, "Tolvery.exe could not be started (error %d).", start.error);
            return true;
        }
        LogLine(0, SHELL_LOG_MASK, "Starting shutdown so Tolvery.exe or Vickmor.exe can reload the application.");
        // Posted, not sent: this command returns first, and the shutdown begins from the message
        // loop.
        PostMessage(main_window, WM_KELVARACE_TERMINATE, 0, 0);
        return true;
    }
    default:
        return false;
    }
}

// The settings sheets of the connected host, of the session and of this device.
bool settings_command(CKelvaraCE& app, UINT id, int session) {
    const HWND main_window = app.GetMainWindow();
    switch (id) {
    case ID_CURRENT_CONFIG: {
        const TelnetSession* record = Get_telnet_session(session);
        // A session can have a record without being connected, so the terminal type is tested as
        // well.
        if (!record || record->term_type == TERM_TYPE_NONE) {
            MessageBox(main_window, u"Cannot modify settings - Please connect to a host first", u"No Connection", MB_OK);
            return true;
        }
        if (!AskConfigPassword(main_window, PASSWORD_CURRENT_CONFIG, nullptr, nullptr)) return true;
        app.ShowLocalSettings(main_window, Is_web_terminal_type(record->term_type) ? 0x90000 : 0x190000, record->profile_index);
        // Brings the menu's check mark into line with the view as the settings left it.
        app.Menus().CheckDisplayMenuItem();
        return true;
    }
    case ID_SESSION_SETTINGS: {
        const TelnetSession* record = Get_telnet_session(session);
        // Without a record the sheet opens with -1 for the profile; unlike the current
        // configuration, it needs no connection.
        app.ShowLocalSettings(main_window, 0x100000, record ? record->profile_index : -1);
        return true;
    }
    case ID_LOCAL_SETTINGS: {
        if (!AskConfigPassword(main_window, PASSWORD_TERMINAL_CONFIG, nullptr, nullptr)) return true;
        const TelnetSession* record = Get_telnet_session(session);
        app.ShowLocalSettings(main_window, 0x80000000, record ? record->profile_index : -1);
        return true;
    }
    default:
        return false;
    }
}

// The on-screen keyboards: lParam 1 hides; a request for the other keyboard
// (or lParam 2) selects it, lets the emulator of the session on the screen
// choose its layout (which reaches the keyboard dialog) and shows it;
// otherwise the keyboard is toggled.
bool keyboard_command(CKelvaraCE& app, UINT id, LPARAM lparam, CEmulator* emulator) {
    if (id != ID_VIEW_KEYBOARD && id != ID_NUMERIC_KEYBOARD) return false;
    // With no keyboard dialog the request ends as a hide, whatever lParam says.
    if (lparam == 1 || !app.GetKeyboardDialog()) {
        app.ShowKeyboard(0);
        return true;
    }
    const BYTE wanted = id == ID_NUMERIC_KEYBOARD ? KEYBOARD_KIND_NUMERIC : KEYBOARD_KIND_EMULATION;
    // With the numeric keyboard selected, ID_VIEW_KEYBOARD wants the other kind and switches to
    // it; a second ID_VIEW_KEYBOARD with lParam 0 finds the kinds equal and toggles.
    if (Keyboard_kind != wanted || lparam == 2) {
        // Set before the emulator chooses its layout, so that the choice is made for the new kind.
        // Without an emulator the kind still changes and the keyboard is shown.
        Keyboard_kind = wanted;
        if (emulator) emulator->SelectKeyboardLayout(0);
        app.ShowKeyboard(1);
    } else {
        app.ShowKeyboard(2);
    }
    return true;
}

// The document the resource module names, opened as the desktop opens it.
// A relative name is taken in the install folder, the program's own.
void open_document() {
    const std::string name = Utf16ToUtf8(GlobalValues.command140_document);
    if (name.empty()) {
        LogLine(2, SHELL_LOG_MASK, "No document is named to open.");
        return;
    }
    // A name that starts with a slash is used as it stands; anything else is joined to the install
    // folder.
    const std::string path = name.front() == '/' ? name : JoinPath(Install_folder, name);
    if (!FileExists(path)) {
        LogLine(3, SHELL_LOG_MASK, "The document %s was not found.", path.c_str());
        return;
    }
    if (!Menu_services().Open_document(path))
        LogLine(3, SHELL_LOG_MASK, "The document %s could not be opened.", path.c_str());
}

// Dialogs and views of the terminal window, the browser's closing and the
// headset's calibrations.
bool window_command(CKelvaraCE& app, UINT id, LPARAM lparam, int session, CEmulator* emulator) {
    const HWND main_window = app.GetMainWindow();
    const HWND terminal_window = app.GetTerminalWindow();
    switch (id) {
    case ID_SCREEN_VERIFY:
        ShowScreenVerifyCriteria(terminal_window, g_hResInstance);
        return true;
    case ID_SCRIPT_MANAGER:
        ShowScriptManager(main_window);
        return true;
    case ID_APP_ABOUT:
        ShowAboutBox(main_window);
        return true;
    case ID_SCREEN_CAPTURE:
        ToggleScreenCapture(terminal_window);
        return true;
    case ID_DISPLAY_TOGGLE:
        // Without an emulator or a screen the view stays unchanged, yet the command counts as
        // handled.
        if (!emulator || !app.GetScreen()) return true;
        // The toggle comes first, as the check mark is set from the new state and the repaint
        // draws it.
        Toggle_view_fixed();
        app.Menus().CheckDisplayMenuItem();
        InvalidateRect(terminal_window, nullptr, TRUE);
        return true;
    case ID_MODIFY_KEYMAPS:
        OpenKeymapEditor(-1, 0);
        return true;
    case ID_TEST_KEYMAPS:
        OpenKeymapTester();
        return true;
    case ID_BROWSER_CLOSED: {
        // lParam carries the session whose browser closed, which need not be the one on the
        // screen.
        const int target = static_cast<int>(lparam);
        if (TelnetSession* record = Get_telnet_session(target)) {
            // The reason is put into the record before the close, and is cut to the field's size
            // if it does not fit.
            std::snprintf(record->status_text, sizeof record->status_text, "%s", "Browser window closed");
            Host_link().Close_telnet_session(target, 1, 0);
            // A session in the background needs no repaint; its text is in the record.
            if (target == session) InvalidateRect(terminal_window, nullptr, TRUE);
        }
        return true;
    }
    case ID_MICROPHONE:
        if (!SttDoMicrophoneCalibration(reinterpret_cast<std::uintptr_t>(main_window)))
            MessageBox(terminal_window, u"The microphone volume cannot be set.", u"Error", MB_OK | MB_ICONWARNING);
        return true;
    case ID_SPEAKER_VOLUME:
        if (!TtsDoSpeakerCalibration(reinterpret_cast<std::uintptr_t>(main_window)))
            MessageBox(main_window, u"The headset speaker volume cannot be set.", u"Error", MB_OK | MB_ICONWARNING);
        return true;
    case ID_OPEN_DOCUMENT:
        open_document();
        return true;
    default:
        return false;
    }
}

// Running, debugging and capturing scripts, and the voice application.
bool script_command(CKelvaraCE& app, UINT id, LPARAM lparam, int session) {
    const HWND main_window = app.GetMainWindow();
    switch (id) {
    case ID_EXECUTE_SCRIPT:
        Scripts().Execute_script_from_menu(session);
        return true;
    case ID_SCRIPT_DEBUGGER:
        if (!Open_script_debugger())
            MessageBox(main_window, u"The script debugger could not be opened.", u"Script Debugger", MB_OK);
        return true;
    case ID_START_CAPTURE:
        if (!AskConfigPassword(main_window, PASSWORD_ADVANCED_CONFIG, nullptr, nullptr)) return true;
        Start_script_capture(session);
        return true;
    case ID_STOP_CAPTURE:
        // With the flag set, lParam also carries the session whose capture broke off, masked out
        // here because it may differ from the current one. Without the flag the user's own stop
        // applies to the current session.
        if (lparam & CAPTURE_ABORTED_ON_DISCONNECT)
            app.QueueCaptureAbort(static_cast<int>(lparam & CAPTURE_SESSION_MASK));
        else
            Stop_script_capture(session);
        return true;
    case ID_CAPTURE_VERIFY:
        Capture_verify_screen(session);
        return true;
    case ID_CAPTURE_CURSOR:
        Capture_save_cursor_position(session);
        return true;
    case ID_CAPTURE_FIELD_ID:
        Capture_field_data_id(session);
        return true;
    case ID_LAUNCH_TAP:
        Launch_voice_application(main_window);
        return true;
    default:
        return false;
    }
}

}  // namespace

void CAppMenus::OnMenuCommand(UINT id, LPARAM lparam) {
    // Read once for the whole command, so a session switch while a question is open does not
    // redirect the command to another session.
    const int session = Current_session;
    CEmulator* emulator = m_App.GetEmulator(session);
    const std::string install = GetInstallFolder();
    // The ids from first to last stand for consecutive sessions: ID_SESSION_FIRST + 2 selects the
    // session with index 2.
    if (id >= ID_SESSION_FIRST && id <= ID_SESSION_LAST) {
        m_App.SetActiveEmulator(static_cast<int>(id - ID_SESSION_FIRST));
        return;
    }
    // The groups are asked in turn until one returns true. True means the id was recognised, not
    // that something was done: a refused password also ends the chain, so the command does not
    // reach the web session below.
    if (session_command(m_App, id, session, emulator)) return;
    if (configuration_utility_command(m_App, id, install)) return;
    if (settings_command(m_App, id, session)) return;
    if (keyboard_command(m_App, id, lparam, emulator)) return;
    if (window_command(m_App, id, lparam, session, emulator)) return;
    if (script_command(m_App, id, lparam, session)) return;
    // A web session's own connection commands; commands of parts not in this
    // program yet do nothing.
    Web().WebConnectionMenuCommand(session, id);
}
