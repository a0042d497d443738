/*
 * Carries out requests made on the user-interface thread by calling the session, screen, device
 * and window ports and keeping little state of its own. Most session work starts from
 * Current_session and gives up early when the session, screen or device bridge it needs is absent.
 * State kept between calls is the program paths, which InitProgramPaths fills and FreeProgramPaths
 * releases, and a flag per session recording that the voice bridge has had a notice. Device names
 * are built in two passes: property references are expanded first, then the single letters, so
 * property values must leave the first pass with their percent signs escaped. Start_host_services
 * draws the banner before loading the reformatter definitions, and Shutdown_host_services detaches
 * the screen from them before they are freed.
 */
#include "terminal/host_session_services.h"

#include "foundation/code_page_catalogue.h"
#include "foundation/code_page_session.h"
#include "foundation/code_page_utf8.h"
#include "foundation/config_refresh.h"
#include "foundation/host_config.h"
#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "foundation/message_catalogue.h"
#include "foundation/terminal_config.h"
#include "foundation/utilities.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/power.h"
#include "platform/text.h"
#include "platform/registry.h"
#include "foundation/property_file.h"
#include "platform/text_kit.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/reformatter_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "terminal/core_services.h"
#include "terminal/emulator.h"
#include "terminal/host_services.h"
#include "terminal/idle_loop.h"
#include "terminal/message_screens.h"
#include "terminal/session_table.h"
#include "terminal/terminal_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// These three are heap buffers made by narrow_copy and released by FreeProgramPaths. Code that
// keeps a copy of one of the pointers is left dangling by the next InitProgramPaths, which frees
// them first.
char* Install_path = nullptr;
char* Flash_path = nullptr;
char* Config_path = nullptr;
char16_t Click_sound_path[PROGRAM_PATH_SIZE] = {};

namespace {

constexpr DWORD SESSION_SERVICES_MASK = LOG_CORE | LOG_TRACE;
constexpr const char* PROGRAM_VERSION = "7.3.299";
// Status text of a locally disconnected session: catalogue group 37, line 0.
constexpr int DISCONNECT_MESSAGE_GROUP = 37;
// The reboot mode the terminal core asks of the device module.
constexpr int DEVICE_REBOOT_MODE = 1;
// The device module's type text on the banner: at most this many characters.
constexpr std::size_t DEVICE_TYPE_BANNER_CHARACTERS = 50;
// Longest text ReplaceTextNoCase converts.
constexpr int REPLACE_TEXT_LIMIT = 2000;

bool ask_yes_no(const char16_t* text, const char16_t* caption) {
    return ShowPlatformMessageBox(text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// Folds only the ASCII letters A to Z; accented and non-Latin letters compare exactly.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Returns a buffer the caller must release with std::free, or null when allocation fails. It has
// PROGRAM_PATH_SIZE bytes whatever the text length, and the calloc zeros end a copy that strncpy
// stopped at the limit. An empty text still gives a buffer, so null means out of memory and
// nothing else, which InitProgramPaths relies on.
char* narrow_copy(const std::string& text, std::size_t limit) {
    char* buffer = static_cast<char*>(std::calloc(PROGRAM_PATH_SIZE, 1));
    if (!buffer) return nullptr;
    std::strncpy(buffer, text.c_str(), limit);
    buffer[PROGRAM_PATH_SIZE - 1] = 0;
    return buffer;
}

// Adapts Patch_pe_machine to the narrow-path callback InitProgramPaths installs in the
// configuration refresh hooks. A null path is passed on as an empty name.
void patch_pe_machine_hook(const char* path) {
    std::u16string wide;
    if (path) {
        char16_t buffer[PROGRAM_PATH_SIZE] = {};
        Utf8ToWide(buffer, static_cast<int>(PROGRAM_PATH_SIZE), path, -1);
        wide = buffer;
    }
    Patch_pe_machine(wide.c_str());
}

}  // namespace

// ---- Sessions

void RefreshSessionMenu(int index) {
    // Only the shown session has its menu on the window, so a request for a background session is
    // dropped.
    if (index == Current_session) Main_window().Update_menu();
}

// Works only for the current session, because the global translator and the screen are shared:
// applying a background session's pages would garble the one being shown. Code pages go first,
// then keyboard and menu, and the screen last, since without a screen the method stops there with
// the translator already set.
void ApplySessionCodePages(int index) {
    if (index != Current_session) return;
    TelnetSession* session = Get_telnet_session(index);
    if (!session) return;
    const int type = session->term_type;
    // A session without a terminal type must not inherit pages from an earlier profile, so both
    // settings are cleared before the pages are derived from them.
    if (type == TERM_TYPE_NONE) {
        session->code_page = 0;
        session->conversion_type = 0;
    }
    // The same pages the session's own translator took when it connected, so
    // that what is typed and shown agrees with what the host is sent.
    const ProfileCodePages pages = ProfileCodePagesOf(session->code_page, session->conversion_type);
    CCodePageTranslator& translator = g_GlobalTranslator;
    // A profile that names a host page but no display page goes through the single SetHostCodePage
    // call. In the other cases the display side is set first, with the system page as the fallback
    // when the requested one is refused, and the server side follows.
    if (pages.display == 0 && pages.host != 0) {
        translator.SetHostCodePage(pages.host);
    } else {
        if (!translator.SetDisplayCodePage(pages.display)) translator.SelectSystemCodePage();
        if (pages.host != 0) {
            translator.SetServerCodePage(pages.host);
        } else {
            // With no host page in the profile, the server page follows from the terminal type. A
            // character terminal whose requested display page is not the one the translator ended
            // up with still takes that page for the server side, so the fallback above does not
            // change how host data are read.
            translator.SelectServerCodePage(Server_code_page_selector(type));
            if (Is_character_terminal_type(type) && pages.display != 0 && pages.display != translator.GetDisplayCodePage())
                translator.SetServerCodePage(pages.display);
        }
    }
    // The on-screen keyboard of the session's emulation (also on a switch
    // by the local keys, which does not go through the window's activation).
    CEmulator* emulator = Session_emulator(index);
    if (emulator) emulator->SelectKeyboardLayout(0);
    RefreshSessionMenu(index);
    CTerminalScreen* screen = GetTerminalScreen();
    if (!screen) return;
    // The shown session's graphic record follows every refit from here on,
    // the one below included; no other session's record does.
    screen->AttachSessionGraphics(emulator ? emulator->GetSessionGraphicInfo() : nullptr);
    if (pConfig) screen->ApplyConfiguration(*pConfig);
    // The emulation comes from the session table, not from the Telnet session's term_type used
    // above; a session without a record is shown as EMULATION_NONE.
    const EmulationType emulation = Session_table[index] ? Session_table[index]->emulation_type : EMULATION_NONE;
    screen->SetShownSession(index, emulation);
    screen->SetTerminalSession(Is_host_emulation(emulation));
    // Sets the size the screen already has, so that the font is applied again after the
    // configuration, session and terminal mode above are in place.
    screen->SetFontSize(screen->GetFontSize());
}

void DisconnectCurrentSession() {
    TelnetSession* session = Get_telnet_session(Current_session);
    const SessionRecord* record =
        Current_session >= 0 && Current_session < SESSION_TABLE_SIZE ? Session_table[Current_session] : nullptr;
    if (!session) return;
    // There is nothing to close only when both sides are idle: a missing record counts as an idle
    // host side, but a nonzero link state alone is enough to go on.
    if ((!record || record->host_state == 0) && session->state == 0) return;
    // A proxy session that may be resumed keeps its id for the next start.
    if (session->proxy_session_id[0] && session->host_index >= 0 && session->host_index < TELNET_HOST_ENTRIES &&
        !session->hosts[session->host_index].no_resume) {
        // The id is measured with strnlen because the field may be full with no terminator. It is
        // stored before the close below, while the session still holds it.
        const std::string id(session->proxy_session_id,
                             strnlen(session->proxy_session_id, sizeof session->proxy_session_id));
        Host_link().Resume_store_session(Current_session, session->term_type, id.c_str(),
                                         session->hosts[session->host_index].disconnect_host, 0);
    }
    char text[TELNET_STATUS_TEXT_SIZE];
    GetMessageText(DISCONNECT_MESSAGE_GROUP, 0, text, 0, MESSAGE_TRIM, sizeof text);
    std::snprintf(session->status_text, sizeof session->status_text, "%s", text);
    // The status text is already in place when the link closes, the same order the idle loop uses
    // for its own disconnects.
    Host_link().Close_telnet_session(Current_session, 1, 0);
    Redisplay_needed = 1;
}

int ChooseHostProfile() {
    const int list_view = pConfig ? pConfig->ProfileSelectionOption : 0;
    return Main_window().Choose_host_profile(4, -1, list_view);
}

// Returns true when ConnectSessionToProfile gives a nonzero result; a negative index never reaches
// it.
bool StartSessionWithProfile(int index, int profile_index) {
    if (profile_index < 0) return false;
    return ConnectSessionToProfile(index, profile_index) != 0;
}

// Turns away -1 itself, and StartSessionWithProfile turns away the other negative indexes.
bool SelectHostProfileForSession(int index, int profile_index) {
    if (profile_index == -1) return false;
    return StartSessionWithProfile(index, profile_index);
}

// ---- Device

bool ConfirmAndRebootDevice(bool ask) {
    // Declining the question returns false, just as a failed reboot does, but without the error
    // box.
    if (ask && !ask_yes_no(u"Are you sure you want to reboot the device?", u"Confirm Reboot")) return false;
    DevicePort& devices = Devices();
    // A reboot the device module took is not asked of the system as well:
    // the system would be rebooted twice, or refuse and report a reboot
    // under way as failed.
    if (devices.Device_can_reboot()) {
        if (devices.Device_reboot(DEVICE_REBOOT_MODE) != 0) return true;
        LogLine(2, SESSION_SERVICES_MASK, "The device module did not reboot the device; asking the system.");
    }
    // Reached when the device module cannot reboot or did not take the request. The error box
    // appears only after the system has refused as well.
    if (RequestSystemReboot()) return true;
    ShowPlatformMessageBox(u"Unable to reboot the device!", u"Reboot Error", MB_OK | MB_ICONERROR);
    return false;
}

bool RebootDeviceFromAction(bool ask) { return ConfirmAndRebootDevice(ask); }

// Declining the question returns true here, unlike in ConfirmAndRebootDevice. False therefore
// comes only from the system request, which is made when the device module did not take the
// suspend.
bool ConfirmAndSuspendDevice(bool ask, bool hibernate, bool force) {
    if (ask && !ask_yes_no(u"Are you sure you want to suspend the device?", u"Confirm Suspend")) return true;
    if (Devices().Device_suspend(hibernate ? 1 : 0, force ? 1 : 0) != 0) return true;
    return RequestSystemSuspend(hibernate, force);
}

bool IsMsrTriggerKey(WORD key) { return Devices().IsMsrTriggerKey(key); }

// ---- Waiting and helpers

// The windows keep painting meanwhile; keys and host data wait.
void SleepMilliseconds(DWORD milliseconds) { Main_window().Pause(milliseconds); }

int ProcessPendingMessages() {
    return Main_window().Pump(0);
}

void TickTimer::Start() {
    const DWORD now = GetTickCount();
    // Zero is reserved for "not started", so a start at tick 0 is stored as 0xFFFFFFFF, the tick
    // just before it. The timer then runs one millisecond ahead instead of starting again on the
    // next call.
    start_tick = now == 0 ? 0xFFFFFFFF : now;
}

bool TickTimer::HasElapsed(DWORD milliseconds) {
    if (start_tick == 0) Start();
    // The unsigned difference stays right across a wrap of the counter: a start at 0xFFFFFFF0 and
    // a reading of 0x00000010 give 0x20, or 32 ms. Comparing the two ticks directly would fail
    // there.
    return static_cast<DWORD>(GetTickCount() - start_tick) >= milliseconds;
}

// Converts the text to UTF-16 once, then scans it from left to right, copying a character or
// putting in the replacement at each step. Replacing "x" by "--" in "aXbx" gives "a--b--"; with a
// destination of 5 characters it stops at "a--b" and returns 4.
int ReplaceTextNoCase(char16_t* destination, std::size_t destination_size, const char* text, int length,
                      const char16_t* search, const char16_t* replacement) {
    if (!destination || destination_size == 0) return 0;
    destination[0] = 0;
    if (!text) return 0;
    std::u16string converted(REPLACE_TEXT_LIMIT + 1, u'\0');
    const char16_t* wide = converted.data();
    const int count = Utf8ToWide(converted.data(), REPLACE_TEXT_LIMIT + 1, text, length);
    const std::size_t search_length = search ? std::char_traits<char16_t>::length(search) : 0;
    // A null replacement counts as empty, so matches are simply removed.
    const std::size_t replacement_length = replacement ? std::char_traits<char16_t>::length(replacement) : 0;
    const std::size_t room = destination_size - 1;
    std::size_t out = 0;
    int i = 0;
    while (i < count && out < room) {
        // The length test comes first, so the comparison never reads past the converted text. It
        // also makes an empty or null search text match nowhere, which would otherwise keep the
        // loop from advancing.
        bool match = search_length > 0 && static_cast<std::size_t>(count - i) >= search_length;
        for (std::size_t k = 0; match && k < search_length; ++k) match = fold(wide[i + k]) == fold(search[k]);
        if (match) {
            // A replacement that does not fit is cut to the room left, which fills the destination
            // and ends the loop.
            const std::size_t n = std::min(replacement_length, room - out);
            std::copy(replacement, replacement + n, destination + out);
            out += n;
            // Scanning goes on after the matched text and never looks at the replacement, so a
            // replacement containing the search text cannot be replaced again.
            i += static_cast<int>(search_length);
        } else {
            destination[out++] = wide[i++];
        }
    }
    destination[out] = 0;
    return static_cast<int>(out);
}

// A character that is not a hexadecimal digit gives 0, so callers cannot tell it from '0'.
int Reformat_hex_digit_value(int character) {
    const int value = Hex_value(static_cast<char32_t>(character));
    return value < 0 ? 0 : value;
}

// ---- Notifications

namespace {

// Per session: the bridge was told of a screen since the project was chosen
// (a cursor-only notice before it is dropped).
bool voice_screen_notified[SESSION_TABLE_SIZE] = {};

}  // namespace

// Tells the bridge which session is active, whether it is open and which project file applies, and
// only then sends the screen or cursor notice. A session that is not connected, or has no project
// name, clears the file and the notified flag, so cursor notices wait again for a full screen
// notice.
void NotifyVoiceOfScreen(bool cursor_only) {
    DevicePort& devices = Devices();
    CTerminalScreen* screen = GetTerminalScreen();
    if (!screen || !devices.Voice_bridge_active()) return;
    const int index = Current_session;
    if (index < 0 || index >= SESSION_TABLE_SIZE) return;
    devices.Voice_set_active_session(index);
    const EmulationType type = Session_emulation_type(index);
    const TelnetSession* link = Get_telnet_session(index);
    // State 3 is the one the idle loop treats as connected; sessions still being set up are
    // reported as closed.
    if (!Is_host_emulation(type) || !link || link->state != 3) {
        devices.Voice_set_session_open(index, false);
        devices.Voice_set_xml_file(nullptr);
        voice_screen_notified[index] = false;
        return;
    }
    devices.Voice_set_session_open(index, true);
    const std::string name = pConfig && pConfig->VoiceScreenText ? *pConfig->VoiceScreenText : std::string();
    if (name.empty()) {
        devices.Voice_set_xml_file(nullptr);
        voice_screen_notified[index] = false;
        return;
    }
    std::u16string wide = Utf8ToUtf16(name);
    if (wide.size() > 259) wide.resize(259);
    devices.Voice_set_xml_file(wide.c_str());
    if (cursor_only && !voice_screen_notified[index]) return;
    const int column = screen->GetCursorColumn();
    const int row = screen->GetCursorRow();
    // A full notice that the bridge does not take falls back to a cursor notice. Either way the
    // flag is set below, and later cursor-only calls go through.
    if (cursor_only || !devices.Voice_notify_screen_change(column, row)) devices.Voice_notify_cursor_change(column, row);
    voice_screen_notified[index] = true;
}

void NotifyExternalSessionState(int index, bool connected) {
    Main_window().Notify_connection(index, connected);
}

void NotifyExternalScanData(int index, int symbology, const char* text, int length) {
    Main_window().Notify_scan_data(index, symbology, text, length);
}

// ---- Device-name templates (see host_session_services.h).

namespace {

// The agent's terminal identifier and its property file.
constexpr const char16_t* AGENT_STATE_KEY = u"SOFTWARE\\Tarnwick\\Vantrell\\State";
constexpr const char16_t* TERMINAL_ID_VALUE = u"TerminalID";
constexpr std::size_t TERMINAL_ID_SIZE = 100;
// A property's value is kept to this many UTF-8 bytes.
constexpr std::size_t PROPERTY_VALUE_LIMIT = 199;

// Step 3: each "%v" or "%V" and the name after it up to the next '%' (the
// rest of the template when none) becomes the property's value with its
// percent signs doubled. The text is bounded by `limit`, the destination's
// size: the letters of step 4 never make a text shorter than its template.
std::string expand_property_references(const char* text_template, std::size_t limit) {
    std::string out;
    // Created and loaded at the first reference and kept for the rest, so a template with several
    // references reads the file once. It belongs to this call and is destroyed after the loop.
    CPropertyFile* store = nullptr;
    // The size is tested between steps, not within one: a single value can add up to 398
    // characters, 199 percent signs doubled, so the text may pass the limit here and is cut after
    // the loop.
    for (const char* p = text_template; *p && out.size() < limit;) {
        if (p[0] != '%' || (p[1] != 'v' && p[1] != 'V')) {
            if (p[0] == '%' && p[1] == '%') {
                // An escaped percent sign stays escaped, and its second half
                // cannot start a reference.
                out += "%%";
                p += 2;
                continue;
            }
            out += *p++;
            continue;
        }
        p += 2;
        const char* name_end = std::strchr(p, '%');
        if (!name_end) name_end = p + std::strlen(p);
        const std::string name(p, name_end);
        // The closing '%' belongs to the reference and is skipped with it. In "A%vSite%-%s" the
        // name is "Site"; if its value is "50%", the result is "A50%%-%s" and the letter s is left
        // for the next pass.
        p = *name_end ? name_end + 1 : name_end;
        if (!store) {
            store = PropertyFileCreate();
            if (store) PropertyFileLoad(store, nullptr, true);
        }
        // Without a store, or without such a property, the reference disappears from the result
        // and the text around it stays.
        if (!store) continue;
        char16_t wide_name[256] = {};
        Utf8ToWide(wide_name, static_cast<int>(std::size(wide_name)), name.c_str(), -1);
        const char16_t* value = PropertyFileGetValue(store, wide_name);
        if (!value) continue;
        std::string utf8 = Utf16ToUtf8(std::u16string_view(value));
        if (utf8.size() > PROPERTY_VALUE_LIMIT) utf8.resize(PROPERTY_VALUE_LIMIT);
        for (char c : utf8) {
            out += c;
            if (c == '%') out += '%';
        }
    }
    if (store) PropertyFileDestroy(store);
    if (out.size() > limit) out.resize(limit);
    // A cut that split a doubled percent sign would leave a '%' that starts
    // a letter of its own.
    std::size_t trailing = 0;
    while (trailing < out.size() && out[out.size() - 1 - trailing] == '%') ++trailing;
    // Complete pairs give an even run and stay. With a limit of 4, "abc%%" is cut to "abc%", an
    // odd run of one, and becomes "abc", while "ab%%" is kept whole.
    if (trailing % 2 == 1) out.pop_back();
    return out;
}

}  // namespace

bool Read_terminal_id_value(char16_t* buffer, std::size_t size) {
    if (!buffer || size == 0) return false;
    HKEY key = nullptr;
    // KEY_WOW64_64KEY reads the 64-bit view of the registry, so a 32-bit process finds the same
    // key as a 64-bit one.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, AGENT_STATE_KEY, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE;
    DWORD bytes = static_cast<DWORD>((size - 1) * sizeof(char16_t));
    // Holds one zero character more than the query may fill, because registry strings need not be
    // stored with a terminator.
    std::vector<BYTE> data(bytes + sizeof(char16_t), 0);
    // A value too long for the buffer makes the query fail instead of being cut. For a buffer of
    // 100 characters the limit is 198 bytes, counting a stored terminator.
    const LONG result = RegQueryValueEx(key, TERMINAL_ID_VALUE, &type, data.data(), &bytes);
    RegCloseKey(key);
    // Only REG_SZ is accepted; an expandable string is refused rather than returned with its
    // variables unexpanded.
    if (result != ERROR_SUCCESS || type != REG_SZ) return false;
    const std::size_t count = std::min<std::size_t>(bytes / sizeof(char16_t), size - 1);
    for (std::size_t i = 0; i < count; ++i)
        buffer[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    buffer[count] = 0;
    return true;
}

void Get_terminal_id(char* buffer, std::size_t size) {
    if (!buffer || size == 0) return;
    char16_t wide[TERMINAL_ID_SIZE] = {};
    // Leaving the buffer alone on failure is what lets Expand_device_name put "NOID" there
    // beforehand. An identifier that exists but is empty does replace it.
    if (!Read_terminal_id_value(wide, std::size(wide))) return;
    std::string utf8 = Utf16ToUtf8(std::u16string_view(wide));
    if (utf8.size() >= size) utf8.resize(size - 1);
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
}

// Terminates the destination before anything else, so a null template gives an empty text. A
// template without '%' is copied, cut to size, with no registry or property file access.
void Expand_device_name(char* destination, std::size_t size, const char* text_template, int session) {
    if (!destination || size == 0) return;
    destination[0] = 0;
    if (!text_template) return;
    if (!std::strchr(text_template, '%')) {
        std::snprintf(destination, size, "%s", text_template);
        return;
    }
    char terminal_id[TERMINAL_ID_SIZE] = "NOID";
    Get_terminal_id(terminal_id, sizeof terminal_id);
    // Address and MAC bytes are taken from session 0 whichever session is asked for; only the
    // number depends on the session argument.
    const TelnetSession* first = Get_telnet_session(0);
    const DWORD ip = first ? first->ip_address : 0;
    char ip_text[4][4];
    char mac_text[6][3];
    // The address is kept in network order: its first byte is the first number.
    for (int i = 0; i < 4; ++i) std::snprintf(ip_text[i], sizeof ip_text[i], "%u", (ip >> (8 * i)) & 0xFFu);
    // Each byte becomes two upper-case digits, 10 giving "0A", so the MAC part has a fixed width;
    // without session 0 it is zeros.
    for (int i = 0; i < 6; ++i) std::snprintf(mac_text[i], sizeof mac_text[i], "%02X", first ? first->mac_address[i] : 0u);
    char number[12];
    // Sessions count from 0 inside the program and from 1 in device names.
    std::snprintf(number, sizeof number, "%d", session + 1);
    std::string expanded_template = text_template;
    // A quick test that may also hit the "%v" inside an escaped "%%v"; the expansion recognises
    // that case and keeps it as it is.
    if (std::strstr(text_template, "%v") || std::strstr(text_template, "%V"))
        expanded_template = expand_property_references(text_template, size);
    // Letters and arguments are paired by position: a to d take the address, m to r the MAC bytes,
    // s the number and t the identifier. A new letter needs its argument at the same place in the
    // list. With the address above, "T%s-%d" for session index 2 gives "T3-20".
    FormatLetterTemplate(destination, size, expanded_template.c_str(), "abcdmnopqrst", ip_text[0], ip_text[1],
                         ip_text[2], ip_text[3], mac_text[0], mac_text[1], mac_text[2], mac_text[3], mac_text[4],
                         mac_text[5], number, terminal_id);
}

// ---- Program paths

bool InitProgramPaths() {
    // Releases paths from an earlier call, so calling this again does not leak them.
    FreeProgramPaths();
    Config_refresh_hooks() = ConfigRefreshHooks{ResetHostDffsIn, patch_pe_machine_hook};
    const std::string install = GetInstallFolder();
    const ConfigRefreshFolders folders = ReadConfigRefreshFolders();
    Install_path = narrow_copy(install, PROGRAM_PATH_SIZE - 1);
    if (Install_path) {
        char16_t wide[PROGRAM_PATH_SIZE] = {};
        Utf8ToWide(wide, static_cast<int>(PROGRAM_PATH_SIZE), Install_path, -1);
        std::u16string path = std::u16string(wide) + u"\\click.wav";
        // Keeps one place for the terminator written below, so a very long install folder cuts the
        // file name instead of overrunning the array.
        if (path.size() >= PROGRAM_PATH_SIZE) path.resize(PROGRAM_PATH_SIZE - 1);
        std::copy(path.begin(), path.end(), Click_sound_path);
        Click_sound_path[path.size()] = 0;
        // Copied only once the install path has been allocated; a failure of either one is caught
        // by the common check below.
        Config_path = narrow_copy(folders.config, PROGRAM_PATH_SIZE - 1);
    }
    std::u16string flash;
    // A missing or empty setting is no error: Flash_path stays null and start-up goes on, so users
    // of Flash_path must expect null.
    const bool flash_wanted = ReadProgramRegistryString(nullptr, u"FlashDir", flash) && !flash.empty();
    if (flash_wanted) Flash_path = narrow_copy(Utf16ToUtf8(flash), PROGRAM_PATH_SIZE - 1);
    // The flash path counts as failed only when one was configured. On failure the paths already
    // allocated are released, so the three pointers are null when false is returned.
    if (!Install_path || !Config_path || (flash_wanted && !Flash_path)) {
        ShowPlatformMessageBox(u"Error allocating memory.", u"Init Error", MB_OK | MB_ICONERROR);
        FreeProgramPaths();
        return false;
    }
    CreateDirectoryPath(Config_path);
    return true;
}

// May be called repeatedly, since the pointers are nulled and freeing null does nothing.
// Click_sound_path is a fixed array and keeps its text here; Reset_host_session_services clears
// it.
void FreeProgramPaths() {
    std::free(Install_path);
    std::free(Flash_path);
    std::free(Config_path);
    Install_path = Flash_path = Config_path = nullptr;
}

void Patch_pe_machine(const char16_t* file_name) {
    char name[PROGRAM_PATH_SIZE] = {};
    // A null name leaves the zeroed buffer as it is and logs an empty name.
    if (file_name) WideToUtf8(name, sizeof name, file_name, -1);
    LogLine(1, SESSION_SERVICES_MASK, "Patch_pe_machine: %s left as it is (no processor type to patch)", name);
}

// ---- Start-up screen and shutdown

void Show_startup_banner() {
    ShowScreenCursor();
    Clear_terminal_screen();
    const std::u16string device_type = Devices().GetDeviceType();
    if (!device_type.empty()) {
        // Written as characters, not through the emulation's byte table,
        // so a type text beyond ASCII shows as the module gave it.
        PutScreenString("Telnet ");
        const std::size_t count = std::min(device_type.size(), DEVICE_TYPE_BANNER_CHARACTERS);
        for (std::size_t i = 0; i < count; ++i) PutScreenWideChar(device_type[i]);
        PutScreenLine("");
    } else {
        PutScreenLine("  Tarnwick Telnet   ");
    }
    char line[32];
    // The version is right-aligned in 11 columns after the 9 characters of the label, making a
    // line of 20, the same width as the fixed title above.
    std::snprintf(line, sizeof line, "VERSION: %11s", PROGRAM_VERSION);
    PutScreenLine(line);
}

void Shutdown_host_services() {
    ShowScreenCursor();
    Clear_terminal_screen();
    Devices().Update_scanner_enable_state();
    // A job still open is ended at the printer, not left behind.
    Devices().ClosePrinter(true);
    // The screen lets go of its reformatted screen before the reformatter frees the definitions;
    // in the other order it could still point at freed data.
    if (CTerminalScreen* screen = GetTerminalScreen()) screen->SetReformatScreen(nullptr);
    // No reformatted screen, no actions, every definition freed.
    Reformatter().Shutdown_reformatter();
}

void Start_host_services(int, char**) {
    // The banner clears the screen, so it comes before the definitions are loaded and does not
    // wipe anything that loading may show.
    Show_startup_banner();
    Reformatter().Load_reformatter_definitions();
}

void Stop_host_services() { Shutdown_host_services(); }

void Reset_host_session_services() {
    FreeProgramPaths();
    for (bool& notified : voice_screen_notified) notified = false;
    Click_sound_path[0] = 0;
    // Reboot and suspend requests are refused by the platform from here on, until the program
    // installs its power actions again.
    Power_hooks().Actions = nullptr;
}
