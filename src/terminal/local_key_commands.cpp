// Local key commands (see local_key_commands.h). Diagnostics, test mode,
// scanner control and speech calibration are reached through the shell's and
// the devices' ports; where those have nothing bound the key is still
// consumed and nothing else happens.
#include "terminal/local_key_commands.h"

#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/menu_commands.h"
#include "foundation/terminal_config.h"
#include "platform/audio.h"
#include "platform/clipboard.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "session/web_port.h"
#include "terminal/core_services.h"
#include "terminal/keyboard_state.h"
#include "terminal/local_command_messages.h"
#include "terminal/login_options.h"
#include "terminal/message_screens.h"
#include "terminal/notices.h"
#include "terminal/pending_input_processing.h"
#include "terminal/session_activation.h"
#include "terminal/session_linking.h"
#include "terminal/session_table.h"
#include "terminal/sounds.h"
#include "terminal/terminal_config_services.h"
#include "terminal/terminal_display.h"
#include "terminal/view_panning.h"

#include "foundation/message_catalogue.h"

#include <algorithm>
#include <cstdio>
#include <string>

bool Exit_confirmed = false;

namespace {

constexpr DWORD LOCAL_KEY_LOG_MASK = 0x100080;
constexpr int CATALOG_LINES = LOCAL_MESSAGE_LINES;
constexpr int CATALOG_WIDTH = LOCAL_MESSAGE_WIDTH;
constexpr int NOTICE_TIMEOUT = 2;
// Scanner states the beam keys ask for.
constexpr int SCANNER_BEAM_ON = 3;
constexpr int SCANNER_READY_TO_SCAN = 2;

void show_group(int group) { Display_catalog_message(group, CATALOG_LINES, CATALOG_WIDTH, NOTICE_TIMEOUT); }

// 5, 4, 3, 2, 1, 0, off, 5, ...
void cycle_log_level() {
    const LogSettings settings = GetLogSettings();
    DWORD level;
    if (settings.level == 0) {
        level = LOG_LEVEL_OFF;
        Display_zoq_message("  OUTPUT TO DEBUG   ", "  FILE HALTED      ", nullptr, nullptr, NOTICE_TIMEOUT);
    } else {
        level = settings.level == LOG_LEVEL_OFF || settings.level > 5 ? 5 : settings.level - 1;
        char line[32];
        std::snprintf(line, sizeof line, "  Level %-2.2d          ", static_cast<int>(level));
        Display_zoq_message("  OUTPUT TO DEBUG   ", "  FILE STARTED      ", line, nullptr, NOTICE_TIMEOUT);
    }
    SetLogSettings(level, settings.filter, settings.file_name.empty() ? nullptr : settings.file_name.c_str(),
                   settings.max_size, settings.backup_count);
}

// A VT/HP session keeps a bell switch and a key-click copy of its own; the
// quiet-mode and key-click keys set them in every session that has them.
void set_session_bells(bool on) {
    for (int i = 0; i < Session_count; ++i) Session_emulation(i).Set_bell_enabled(i, on);
}

void set_key_clicks(bool on) {
    pConfig->KeyToggleOption = on ? 1 : 0;
    pConfig->VtKeyToggleOption = on ? 1 : 0;
    for (int i = 0; i < Session_count; ++i) Session_emulation(i).Set_key_click(i, on);
}

void toggle_beeps() {
    if (!pConfig) return;
    if (pConfig->BeepsOff) {
        pConfig->BeepsOff = 0;
        set_session_bells(true);
        if (pConfig->VtKeyToggleOption) set_key_clicks(true);
        show_group(GROUP_BEEPS_ON);
    } else {
        pConfig->BeepsOff = 1;
        set_session_bells(false);
        set_key_clicks(false);
        show_group(GROUP_BEEPS_OFF);
    }
}

void toggle_key_click() {
    if (!pConfig) return;
    if (pConfig->KeyToggleOption) {
        set_key_clicks(false);
        show_group(GROUP_KEY_TOGGLE_OFF);
    } else if (pConfig->BeepsOff) {
        show_group(GROUP_KEY_TOGGLE_REFUSED);
    } else {
        set_key_clicks(true);
        show_group(GROUP_KEY_TOGGLE_ON);
    }
}

// The catalogue's session notice with the 1-based session number.
void show_session_notice(int index) {
    char notice[256];
    std::snprintf(notice, sizeof notice, "%s", LookupMessage(GROUP_SESSION_NOTICE, 0, LOCAL_SESSION_NOTICE_WIDTH, 0));
    const std::string number = std::to_string(index + 1);
    InsertMessageArgument(notice, 1, number.c_str(), 21);
    Display_zoq_message(notice, nullptr, nullptr, nullptr, 3);
}

// Previous (0x8200) or next (0x8300) session, among the sessions that exist:
// the configured count, or fewer when not all of them could be made.
void switch_session(bool previous) {
    const int first = 0;
    const int last = std::min(LastSessionIndex, Session_count - 1);
    if (last <= first) {
        SignalErrorBeep();
        Display_catalog_message(GROUP_ONE_SESSION, CATALOG_LINES, CATALOG_WIDTH, NOTICE_TIMEOUT);
        return;
    }
    int next = Current_session;
    if (next < first || next > last) next = first;
    else if (previous) next = next == first ? last : next - 1;
    else next = next >= last ? first : next + 1;
    Main_window().Exit_diagnostics();
    Flush_before_session_switch(Current_session);
    Host_screen_changed = 1;
    Redisplay_needed = 1;
    // A message screen over the old session goes with it.
    Clear_terminal_screen();
    // The window shows the session as the session menu's command makes it
    // do: the emulator's activation (the core's session activation with
    // it), the session's web page shown or put away, its screen size, the
    // title and the console told.
    if (!Main_window().Set_active_session(next)) {
        // No main window (the core run alone): the core's own steps.
        // Activation applies what depends on the session on the screen: it
        // must already be the current one.
        Current_session = next;
        Web().WebConnectionActivate(next);
        Core().Activate_session(next);
        Host_link().Set_main_window_title(next);
        Host_link().SM_send_active_session(next);
    }
    Redisplay_needed = 1;
    show_session_notice(next);
}

// Pasted text as a scan: at most 4000 characters without trailing CR and
// LF, in the display code page, at most 4000 bytes and never half a
// character.
void paste_clipboard() {
    if (!OpenClipboard()) return;
    std::u16string text;
    if (IsClipboardFormatAvailable(CF_UNICODETEXT)) text = GetClipboardUnicodeText();
    CloseClipboard();
    if (text.size() > static_cast<std::size_t>(PASTE_CHARACTER_LIMIT)) {
        std::size_t cut = PASTE_CHARACTER_LIMIT;
        // Not between the two halves of a surrogate pair.
        if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
        text.resize(cut);
    }
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.pop_back();
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size();
        const int units = pair ? 2 : 1;
        char converted[16];
        const int n = g_GlobalTranslator.WideToDisplay(converted, sizeof converted, text.data() + i, units);
        i += static_cast<std::size_t>(units);
        if (n <= 0) continue;
        if (bytes.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(PASTE_BYTE_LIMIT)) break;
        bytes.append(converted, static_cast<std::size_t>(n));
    }
    if (bytes.empty()) return;
    Devices().ProcessScanData(bytes.data(), static_cast<int>(bytes.size()), PASTE_SYMBOLOGY);
}

EmulationType current_type() { return Session_emulation_type(Current_session); }

// Arrows pan the view or move the free cursor while one of those modes is on;
// a 5250 screen without input fields pans with them too.
bool arrow_key(WORD key) {
    const EmulationType type = current_type();
    if (Is_ibm_emulation(type)) {
        if (Free_cursor_mode && !(pConfig && pConfig->HostCursorKeys)) Toggle_free_cursor_mode();
        if (Pan_mode || Free_cursor_mode || (type == EMULATION_5250 && !Screen_has_input_fields(Current_session))) {
            if (!Pan_mode && !Free_cursor_mode && pConfig && pConfig->ViewFixed) return true;
            return Pan_with_arrow_key(key);
        }
        return false;
    }
    if (type == EMULATION_VTHP) return (Pan_mode || Free_cursor_mode) && Pan_with_arrow_key(key);
    return false;
}

}  // namespace

bool Process_keystroke(WORD key) {
    if (Web().BuildClientInfoPage(Current_session, key, 1)) return true;
    bool consumed = false;
    if (pConfig && pConfig->ProgramExitKey != 0 && pConfig->ProgramExitKey == key) {
        if (ConfirmProgramExit()) Exit_confirmed = true;
        if (!Exit_confirmed) Redisplay_needed = 1;
        consumed = true;
    }
    if (pConfig && pConfig->LocalKey166 != 0 && pConfig->LocalKey166 == key) {
        Main_window().Post_command(ID_VIEW_KEYBOARD, 0);
        return true;
    }
    if (HandleConfiguredHotKey(key)) return true;
    switch (key) {
    case 0x1000:
        toggle_beeps();
        return true;
    case 0x1300:
        Key_handled_locally = 1;
        OpenHostProfiles();
        return true;
    case 0x1400:
        Key_handled_locally = 1;
        ConfirmDisconnectCurrentSession();
        return true;
    case 0x1500:
    case 0x3100:
        cycle_log_level();
        return true;
    case 0x1600:
        if (current_type() != EMULATION_NONE) {
            if (Link_state().Test_mode_active)
                Core().Show_test_results();
            else Main_window().Prompt_test_mode();
        }
        return true;
    case 0x1800:
        OpenMainMenu();
        return true;
    case 0x2000:
        Main_window().Enter_diagnostics();
        Modal_state = MODAL_DIAGNOSTICS;
        return true;
    case 0x2100:
        if ((pConfig && pConfig->HostCursorKeys) || (Free_cursor_mode && !Pan_mode)) {
            Toggle_free_cursor_mode();
            return true;
        }
        return consumed;
    case 0x2500:
        toggle_key_click();
        return true;
    case 0x2600:
        Link_sessions();
        return true;
    case 0x2C00:
        if (pConfig && pConfig->LocalKeysEnabled) {
            Toggle_pan_mode();
            return true;
        }
        return consumed;
    case 0x1900:
        LogLine(0, LOG_CORE | LOG_TRACE, "  [Displaying the status screen by request]");
        Show_program_information();
        return true;
    case 0x2F00:
        Enter_login_options_menu();
        return true;
    case 0x2E00:
        Key_handled_locally = 1;
        Main_window().Post_command(ID_EMULATION_PARAMETERS, 1);
        return true;
    case 0x3200:
        if (Current_session >= 0 && Current_session < SESSION_TABLE_SIZE && Session_table[Current_session])
            Session_table[Current_session]->message_dismissed = 0;
        Display_incoming_message(Current_session, false);
        return true;
    case 0x4800:
    case 0x4B00:
    case 0x4D00:
    case 0x5000:
        return arrow_key(key) || consumed;
    case 0x8200:
    case 0x8300:
        switch_session(key == 0x8200);
        return true;
    case 0x9800:
    case 0x9B00:
    case 0x9D00:
    case 0xA000:
        if (pConfig && pConfig->LocalKeysEnabled && current_type() != EMULATION_VTHP) {
            Pan_view_key(key);
            return true;
        }
        return consumed;
    case 0xB201:
        Devices().Switch_to_default_scanner();
        return true;
    case 0xB202:
        ToggleCapsLock();
        return true;
    case 0xB203:
    case 0xB204:
        SetCapsLockState(key == 0xB203);
        return true;
    case 0xB205:
        // A failed calibration is only reported by the menu command.
        Devices().SttDoMicrophoneCalibration();
        return true;
    case 0xB206:
    case 0xB216:
    case 0xB217:
        return true;
    case 0xB207:
        LogLine(0, LOCAL_KEY_LOG_MASK, "Scanner Restart Keypress Detected.");
        Main_window().Post_message(WM_KELVARACE_RESTART_SCANNER);
        return true;
    case 0xB208:
    case 0xB209:
        Devices().SetScannerState(key == 0xB208 ? SCANNER_BEAM_ON : SCANNER_READY_TO_SCAN, 0);
        return true;
    case 0xB210:
    case 0xB211:
    case 0xB212:
        Main_window().Post_command(ID_VIEW_KEYBOARD, static_cast<long>(0xB212 - key));
        return true;
    case 0xB213:
    case 0xB214:
    case 0xB215:
        Main_window().Post_command(ID_NUMERIC_KEYBOARD, static_cast<long>(0xB215 - key));
        return true;
    case 0xB221:
        Main_window().Post_command(ID_CURRENT_CONFIG, 0);
        return true;
    case 0xB230:
    case 0xB231:
        // The system volume is left as it is; the beep lets the user hear
        // it, unless the system is silent or cannot say.
        if (GetSystemVolumeLevel() != 0) PlayMessageBeep();
        return true;
    case 0xB232:
        // From "not set" (the configured level) the first step up is the loudest.
        Volume_step = (Volume_step < 0 || Volume_step + 1 > 5) ? 5 : Volume_step + 1;
        PlayMessageBeep();
        return true;
    case 0xB233:
        Volume_step = Volume_step - 1 < 0 ? 0 : Volume_step - 1;
        PlayMessageBeep();
        return true;
    case 0xB291:
        paste_clipboard();
        return true;
    default:
        return consumed;
    }
}

void Reset_local_key_commands() { Exit_confirmed = false; }
