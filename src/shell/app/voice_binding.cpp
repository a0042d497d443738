/*
 * Ties the voice engine bridge to the rest of the program through tables of callbacks.
 * Start_voice_bridge stores the terminal window, fills the Voice_host table, then creates the
 * bridge and publishes it in g_pMerovanTE before initializing it. The external-control and menu
 * callbacks go the other way: they fetch the bridge through bridge() at each call, so they answer
 * "not loaded" before the start and again once End_voice_bridge has cleared the pointer. The host
 * entries work on globals instead, chiefly Current_session, g_pApplication and g_terminal_window.
 */
#include "shell/app/voice_binding.h"

#include "devices/scan_entry.h"
#include "devices/ui/voice_helper_window.h"
#include "devices/voice_bridge.h"
#include "foundation/terminal_config.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/message_queue.h"
#include "session/host_link_record.h"
#include "session/session_state.h"
#include "shell/app/kelvara_app.h"
#include "shell/app/main_menu.h"
#include "shell/external_control.h"
#include "terminal/display_update.h"
#include "terminal/emulator.h"
#include "terminal/host_services.h"
#include "terminal/host_session_services.h"
#include "terminal/key_tables.h"
#include "terminal/pending_input.h"

namespace {

HWND g_terminal_window = nullptr;

CMerovanTE* bridge() { return g_pMerovanTE.load(); }

// The keys are the virtual-key codes of Shift, Ctrl and Alt; another key gives 0, that is, no
// modifier bit.
WORD modifier_bit(int key) {
    switch (key) {
    case 16: return MODIFIER_SHIFT_HELD;
    case 17: return MODIFIER_CTRL_HELD;
    case 18: return MODIFIER_ALT_HELD;
    default: return 0;
    }
}

void bind_program_entries() {
    VoiceHost& host = Voice_host();
    host.Send_terminal = [](UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
        return g_terminal_window ? SendMessage(g_terminal_window, message, wparam, lparam) : 0;
    };
    // Current_session is checked against the table bounds before it is used as an index. A session
    // counts as usable only with a screen, a host emulation and a link in state 3.
    host.Session_usable = [] {
        const int index = Current_session;
        if (!GetTerminalScreen() || index < 0 || index >= SESSION_TABLE_SIZE) return false;
        const std::uint32_t type = Session_emulation_type(index);
        const TelnetSession* link = Get_telnet_session(index);
        return Is_host_emulation(type) && link && link->state == 3;
    };
    host.Run_idle_routine = [] {
        if (!g_pApplication) return;
        if (CEmulator* emulator = g_pApplication->GetEmulator(Current_session)) emulator->OnIdle();
    };
    host.Move_cursor_by_user = [](int row, int column) { Move_cursor_by_user(row, column); };
    host.Append_key_sequence = [](WORD length, const BYTE* bytes, BYTE type, BYTE source) {
        return Append_key_sequence(length, bytes, type, source);
    };
    host.Screen_row_text = [](int row, int first, int last, char16_t* buffer, int length) {
        return GetScreenRowText(row, first, last, buffer, length);
    };
    host.Set_modifier = [](int key, bool down) {
        if (g_pApplication) g_pApplication->SetHeldModifier(modifier_bit(key), down);
    };
    host.Clear_modifiers = [] {
        if (!g_pApplication) return;
        for (int key = 16; key <= 18; ++key) g_pApplication->SetHeldModifier(modifier_bit(key), false);
    };
    host.Set_caps_lock = [](bool down) {
        if (g_pApplication) g_pApplication->SetDesiredCapsLock(down, true);
    };
    host.Set_active_emulator = [](int index) {
        if (g_pApplication) g_pApplication->SetActiveEmulator(index);
    };
}

}  // namespace

void Bind_voice_external_control(ExternalControlServices& s) {
    s.voice_loaded = [] { return bridge() && bridge()->EngineAvailable(); };
    s.voice_current_file = [] { return bridge() ? bridge()->CurrentFile() : std::u16string(); };
    s.voice_requested_file = [] { return bridge() ? bridge()->RequestedFile() : std::u16string(); };
    // An empty name resets the optional setting, so "no file" is kept as absent and not as an
    // empty text.
    s.set_voice_file_setting = [](const std::string& file) {
        if (!pConfig) return;
        if (file.empty()) pConfig->VoiceScreenText.reset();
        else pConfig->VoiceScreenText = file;
    };
    // An empty name reaches the bridge as a null pointer. Without a bridge the answer is 9; the
    // external-control command treats every nonzero answer as a refusal.
    s.voice_set_xml_file = [](const std::u16string& file) {
        CMerovanTE* b = bridge();
        return b ? b->SetXmlFile(file.empty() ? nullptr : file.c_str()) : 9;
    };
    s.voice_notify_screen = [] { NotifyVoiceOfScreen(false); };
}

// The helper window and the host entries are bound before Initialize, so they are in place if the
// bridge uses them while it starts.
void Start_voice_bridge(HWND, HWND terminal_window) {
    g_terminal_window = terminal_window;
    Bind_voice_helper_window();
    bind_program_entries();
    auto* made = new CMerovanTE();
    g_pMerovanTE = made;
    made->Initialize();
    Voice_notify_scan_data = Voice_bridge_notify_scan;
    Menu_services().Tap_loaded = [] { return bridge() && bridge()->TapLoaded(); };
}

void Launch_voice_application(HWND owner) {
    CMerovanTE* b = bridge();
    if (!b || b->LoadTapApp() == 0) MessageBox(owner, u"Unable to launch TAP.", u"Kelvara", MB_OK | MB_ICONERROR);
}

// The exit notice needs the bridge, so it goes out before the pointer is cleared. The host table
// is reset last.
void End_voice_bridge() {
    if (CMerovanTE* b = bridge()) b->NotifyTapExit();
    g_pMerovanTE = nullptr;
    Reset_voice_host();
}
