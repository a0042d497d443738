// The main menu: UpdateMenu rebuilds it for the current session and the
// program's state (connect item, session items, the scripting and web
// popups, the items of missing utilities); the session helpers label it.
//
// User-interface thread only.
#include "devices/speech/speech_to_text.h"
#include "devices/speech/text_to_speech.h"
#include "platform/seam_table.h"
#include "shell/app/main_menu.h"

#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/status_bar.h"
#include "platform/ui/window.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/reformatter_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/kelvara_app.h"
#include "shell/shell_settings.h"
#include "shell/utility_programs.h"
#include "terminal/screen_capture.h"
#include "web/ui/web_browser_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

int g_nSessionMenuItems = 0;

namespace {

// The running screen capture; its destructor closes the file (end marker
// included) when the program ends with a capture still running.
std::unique_ptr<CScreenCapture> g_screen_capture;

constexpr const char* DOCUMENT_OPENER = "/usr/bin/xdg-open";

MenuServices least_services() {
    MenuServices s{};
    s.Keyboard_dialog_exists = [] { return g_pApplication && g_pApplication->GetKeyboardDialog() != nullptr; };
    s.Tap_loaded = [] { return false; };
    s.Keymap_editor_allowed = [] { return ::Keymap_editor_allowed(); };
    s.Keymap_tester_allowed = [] { return ::Keymap_tester_allowed(); };
    s.Stt_can_calibrate_microphone = [] { return SttCanCalibrateMicrophone(); };
    s.Tts_can_calibrate_speaker = [] { return TtsCanCalibrateSpeaker(); };
    s.Count_menu_scripts = [](int) { return 0; };
    s.Scripts_active_on_session = [](int) { return false; };
    s.Capture_active_on_session = [](int) { return false; };
    s.Screen_group_is_current = [] { return Reformatter().Screen_group_is_current(); };
    s.Update_web_menu = [](int session, HMENU popup) { Update_web_popup(session, popup); };
    s.Screen_capture_running = [] { return g_screen_capture && g_screen_capture->IsOpen(); };
    s.Open_screen_capture = [](const std::u16string& path, HWND) {
        auto capture = std::make_unique<CScreenCapture>();
        if (!capture->Open(Utf16ToUtf8(path))) return false;
        g_screen_capture = std::move(capture);
        SetScreenCapture(g_screen_capture.get());
        return true;
    };
    s.Close_screen_capture = [] { g_screen_capture.reset(); };
    s.Open_document = [](const std::string& path) {
        // The desktop's own opener, by its absolute path and with the
        // document as its one argument: nothing in the name reaches a shell.
        ProcessLaunch open;
        open.program = DOCUMENT_OPENER;
        open.arguments = {path};
        const ProcessStart started = StartProcess(open);
        if (started.pid <= 0) return false;
        // The opener hands the document on and ends; its exit is collected
        // off the user-interface thread.
        std::thread([pid = started.pid] { WaitForProcess(pid); }).detach();
        return true;
    };
    return s;
}

bool connected_state(const TelnetSession* s) {
    return s && (s->state == TELNET_CONNECTING || s->state == TELNET_CONNECTED);
}

std::u16string security_mark(int session) {
    if (IsSessionSsh(session)) return u" (SSH)";
    if (IsSessionSsl(session)) return u" (SSL/TLS)";
    return u"";
}

std::u16string number_text(int n) { return Utf8ToUtf16(std::to_string(n)); }

std::u16string host_text(const TelnetSession* s) {
    if (!s || s->state == TELNET_NOT_CONNECTED) return u"";
    return Utf8ToUtf16(std::string(s->host_address, strnlen(s->host_address, sizeof s->host_address)));
}

bool remote_control() { return Host_link().SM_is_remote_control_active && Host_link().SM_is_remote_control_active(); }

bool is_web_session(int session) {
    const TelnetSession* s = Get_telnet_session(session);
    return s && Is_web_terminal_type(s->term_type);
}

// The utilities whose items go when their program is missing from the
// install folder (each found by name, with or without ".exe").
struct UtilityItem {
    UINT id;
    const char* program;
};
constexpr UtilityItem UTILITY_ITEMS[] = {
    {ID_HOST_PROFILES, "Ostrelle.exe"},      {ID_EMULATION_PARAMETERS, "Pendrass.exe"},
    {ID_LOCALIZATION, "LOCAL\\Dunmarrow.exe"}, {ID_IMPORT_EXPORT, "ARCHIVE.EXE"},
    {ID_RESOURCE_EDITOR, "Quillon.exe"},     {ID_SCREEN_REFORMATTER, "Selvane.exe"},
    {ID_KEYBOARD_CREATOR, "Farrowby.EXE"},   {ID_UPDATE_TELNET, "Tolvery.exe"},
};

// Sessions count as configured up to the highest one that has a host
// profile chosen or a connection under way (and the one shown); the table
// always has room for four.
int configured_sessions() {
    int highest = std::min(std::max(Current_session, 0), Session_count - 1);
    for (int i = 0; i < Session_count; ++i) {
        const TelnetSession* s = Get_telnet_session(i);
        if (s && (s->profile_index >= 0 || s->state != TELNET_NOT_CONNECTED)) highest = std::max(highest, i);
    }
    return highest + 1;
}

bool menu_has(HMENU menu, UINT id) { return GetMenuState(menu, id, MF_BYCOMMAND) != static_cast<UINT>(-1); }

void set_enabled(HMENU menu, UINT id, bool enabled) { EnableMenuItem(menu, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED)); }

}  // namespace

MenuServices MenuServices::Defaults() { return least_services(); }

MenuServices& Menu_services() { return Seam_table<MenuServices>(); }
void Reset_menu_services() { Menu_services() = least_services(); }

bool IsSessionSsh(int session) {
    TelnetSession* s = Get_telnet_session(session);
    if (!s || s->profile_index < 0 || !connected_state(s)) return false;
    if (Is_web_terminal_type(s->term_type)) {
        s->ssh_enable = 0;
        return false;
    }
    return s->ssh_enable != 0;
}

bool IsSessionSsl(int session) {
    const TelnetSession* s = Get_telnet_session(session);
    if (!s || s->profile_index < 0 || Is_web_terminal_type(s->term_type) || !connected_state(s)) return false;
    const HostProfileData* profile = GetHostProfile(s->profile_index);
    return profile && profile->SslSupport != 0;
}

void RemoveSessionMenuItems(HMENU menu) {
    if (g_nSessionMenuItems == 0) return;
    for (int i = 0; i < g_nSessionMenuItems; ++i) DeleteMenu(menu, ID_SESSION_FIRST + static_cast<UINT>(i), MF_BYCOMMAND);
    g_nSessionMenuItems = 0;
    DeleteMenu(menu, 1, MF_BYPOSITION);
}

std::u16string AddSessionMenuItems(HMENU menu) {
    const int highest = configured_sessions() - 1;
    const bool rc = remote_control();
    std::u16string current;
    for (int n = std::max(highest, 0); n >= 0; --n) {
        const TelnetSession* s = Get_telnet_session(n);
        const std::u16string host = s && s->state != TELNET_NOT_CONNECTED ? host_text(s) : u"Unconnected";
        const std::u16string text = u"Session " + number_text(n + 1) + security_mark(n) + u": " + host;
        if (n == Current_session) current = text;
        if (highest >= 1)
            InsertMenu(menu, 1, MF_BYPOSITION | (rc ? MF_GRAYED : 0), ID_SESSION_FIRST + static_cast<UINT>(n),
                       text.c_str());
    }
    if (highest >= 1) {
        g_nSessionMenuItems = highest + 1;
        InsertMenu(menu, 1, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    }
    return current;
}

HMENU CAppMenus::GetMainMenu() const { return m_App.m_hMainWnd ? GetMenu(m_App.m_hMainWnd) : nullptr; }

void CAppMenus::SetStatusText(int part, const char16_t* text) {
    if (m_hStatusWnd) SendMessage(m_hStatusWnd, SB_SETTEXT, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text));
}

HMENU CAppMenus::kept_popup(int which) {
    HMENU& popup = which == 1 ? m_hPopupMenu1 : m_hPopupMenu2;
    std::u16string& label = which == 1 ? m_PopupLabel1 : m_PopupLabel2;
    if (popup) return popup;
    // Loaded once and kept until the destructor: the popup moves in and out of "&Term".
    const UINT id = which == 1 ? SCRIPT_MENU_ID : WEB_MENU_ID;
    const HMENU loaded = LoadMenu(g_hResInstance, id);
    label = which == 1 ? u"&Scripting" : u"&Web";
    if (!loaded || !GetSubMenu(loaded, 0)) {
        LogLine(3, SHELL_LOG_MASK, "Menu %u is missing from the resource module.", id);
        if (loaded) DestroyMenu(loaded);
        return nullptr;
    }
    if (const auto text = GetMenuString(loaded, 0, MF_BYPOSITION); text && !text->empty()) label = *text;
    popup = GetSubMenu(loaded, 0);
    RemoveMenu(loaded, 0, MF_BYPOSITION);
    DestroyMenu(loaded);
    return popup;
}

void CAppMenus::UpdateMenu() {
    const HMENU menu = GetMainMenu();
    const HMENU term = menu ? GetSubMenu(menu, 0) : nullptr;
    if (!term) return;
    const int session = Current_session;
    const TelnetSession* record = Get_telnet_session(session);
    const bool connected = connected_state(record);
    const bool rc = remote_control();
    MenuServices& services = Menu_services();

    // 1. The connect item.
    const std::u16string verb = connected ? u"Disconnect" : u"Connect";
    std::u16string text;
    if (configured_sessions() > 1)
        text = verb + u" Session " + number_text(session + 1) + security_mark(session);
    else if (connected)
        text = verb + u" Session &" + number_text(session + 1) + security_mark(session) + u": " + host_text(record);
    else
        text = verb + u" Session &" + number_text(session + 1);
    DeleteMenu(term, 0, MF_BYPOSITION);
    InsertMenu(term, 0, MF_BYPOSITION | (rc ? MF_GRAYED : 0), connected ? ID_TERM_DISCONNECT : ID_TERM_CONNECT,
               text.c_str());

    // 2. The keyboard items. The numeric keyboard needs its file as well.
    if (services.Keyboard_dialog_exists() && !rc) {
        set_enabled(menu, ID_VIEW_KEYBOARD, true);
        set_enabled(menu, ID_NUMERIC_KEYBOARD, FindFileNoCase(GetInstallFolder(), "EmNum.KBB").has_value());
    } else {
        set_enabled(menu, ID_VIEW_KEYBOARD, false);
        set_enabled(menu, ID_NUMERIC_KEYBOARD, false);
        m_App.ShowKeyboard(0);
    }

    // 3. Settings of a connected session only.
    set_enabled(menu, ID_SESSION_SETTINGS, connected);
    set_enabled(menu, ID_CURRENT_CONFIG, connected);

    // 4. Items of what this installation offers.
    if (!services.Tap_loaded()) DeleteMenu(menu, ID_LAUNCH_TAP, MF_BYCOMMAND);
    if (!services.Keymap_editor_allowed()) DeleteMenu(menu, ID_MODIFY_KEYMAPS, MF_BYCOMMAND);
    if (!services.Keymap_tester_allowed()) DeleteMenu(menu, ID_TEST_KEYMAPS, MF_BYCOMMAND);

    // 5. The kept popups leave position 1 (only they: by handle, and never
    // destroyed); then the items of missing utilities go.
    for (int i = 0; i < 2; ++i) {
        const HMENU at = GetSubMenu(term, 1);
        if (!at || (at != m_hPopupMenu1 && at != m_hPopupMenu2)) break;
        RemoveMenu(term, 1, MF_BYPOSITION);
    }
    const std::string folder = GetInstallFolder();
    for (const UtilityItem& item : UTILITY_ITEMS)
        if (menu_has(menu, item.id) && !FindUtilityProgram(folder, item.program))
            DeleteMenu(menu, item.id, MF_BYCOMMAND);
    if (!services.Stt_can_calibrate_microphone()) DeleteMenu(menu, ID_MICROPHONE, MF_BYCOMMAND);
    if (!services.Tts_can_calibrate_speaker()) DeleteMenu(menu, ID_SPEAKER_VOLUME, MF_BYCOMMAND);

    // 6. The session items.
    RemoveSessionMenuItems(term);
    const std::u16string status = AddSessionMenuItems(term);
    SetStatusText(1, status.c_str());
    // The cursor's part follows the session on the screen (none for a web page).
    m_App.Window().ShowCursorPosition();

    // 7. The scripting popup while connected.
    if (connected) {
        if (const HMENU popup = kept_popup(1)) {
            InsertMenu(term, 1, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(popup), m_PopupLabel1.c_str());
            const bool capture = services.Capture_active_on_session(session);
            set_enabled(popup, ID_EXECUTE_SCRIPT, services.Count_menu_scripts(session) >= 1 && !capture);
            set_enabled(popup, ID_SCRIPT_MANAGER, true);
            // The debugger asks no password: it only watches and steps the
            // scripts that run.
            set_enabled(popup, ID_SCRIPT_DEBUGGER, true);
            set_enabled(popup, ID_START_CAPTURE,
                        !(rc || services.Scripts_active_on_session(session) || capture || is_web_session(session)));
            for (const UINT id : {ID_STOP_CAPTURE, ID_CAPTURE_VERIFY, ID_CAPTURE_CURSOR, ID_CAPTURE_FIELD_ID})
                set_enabled(popup, id, capture);
        }
    }

    // 8. Screen verify criteria beside the current configuration.
    const bool verify_wanted = connected && services.Screen_group_is_current();
    const bool verify_there = menu_has(menu, ID_SCREEN_VERIFY);
    if (verify_wanted && !verify_there)
        InsertMenu(menu, ID_CURRENT_CONFIG, MF_BYCOMMAND, ID_SCREEN_VERIFY, u"&Screen Verify Criteria");
    else if (!verify_wanted && verify_there)
        DeleteMenu(menu, ID_SCREEN_VERIFY, MF_BYCOMMAND);

    // 9. The web popup for a web session, connected or not.
    if (is_web_session(session)) {
        if (const HMENU popup = kept_popup(2)) {
            InsertMenu(term, 1, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(popup), m_PopupLabel2.c_str());
            services.Update_web_menu(session, popup);
        }
    }

    // 10.
    DrawMenuBar(m_App.m_hMainWnd);
}

void CAppMenus::free_menus() {
    // The kept popups are freed here whether or not "&Term" holds them now.
    for (HMENU* popup : {&m_hPopupMenu1, &m_hPopupMenu2}) {
        if (*popup) {
            if (const HMENU menu = GetMainMenu()) {
                const HMENU term = GetSubMenu(menu, 0);
                for (int i = 0; term && i < GetMenuItemCount(term); ++i)
                    if (GetSubMenu(term, i) == *popup) RemoveMenu(term, static_cast<UINT>(i), MF_BYPOSITION);
            }
            DestroyMenu(*popup);
            *popup = nullptr;
        }
    }
    if (const HMENU menu = GetMainMenu()) {
        SetMenu(m_App.m_hMainWnd, nullptr);
        DestroyMenu(menu);
    }
    g_nSessionMenuItems = 0;
}
