// The program's entries of the scanner's and the voice bridge's host tables
// (see the header).
#include "shell/app/device_bindings.h"

#include "devices/scanner_extension.h"
#include "devices/ui/scanner_binding.h"
#include "devices/ui/voice_binding.h"
#include "devices/voice_bridge.h"
#include "foundation/extensions.h"
#include "foundation/host_config.h"
#include "foundation/terminal_config.h"
#include "session/host_link_record.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "shell/app/app_globals.h"
#include "shell/app/extension_loading.h"
#include "shell/app/kelvara_app.h"
#include "shell/app/main_menu.h"
#include "shell/external_control.h"
#include "terminal/core_services.h"
#include "terminal/display_update.h"
#include "terminal/emulator.h"
#include "terminal/host_services.h"
#include "terminal/host_session_services.h"
#include "terminal/key_tables.h"
#include "terminal/pending_input.h"

namespace {

// Fills the function tables through which the scanner wrapper, the voice bridge and external
// control reach the program. The entries capture nothing; those that need the application object
// or the bridge look it up at each call, and do nothing or return a fallback while it is null. The
// voice entries are in place before the bridge is started. The scanner's entries also remove and
// reload its extension through the extension manager, keeping the global scanner pointer in step.
CScannerExtensionInterface* load_scanner_extensions() {
    if (!g_pExtensionManager) return nullptr;
    CExtensions& manager = *g_pExtensionManager;
    // The manager holds this factory only around the load and the lookup; it must be set before
    // the libraries are loaded.
    manager.SetFactory(EXTENSION_SCANNER, CScannerExtensionInterface::Create);
    manager.LoadExtensionDlls(GlobalValues.install_folder_copy.c_str());
    g_pScannerExtension = manager.FindExtension(EXTENSION_SCANNER, 0);
    manager.ClearFactory(EXTENSION_SCANNER);
    return static_cast<CScannerExtensionInterface*>(g_pScannerExtension);
}

void remove_scanner_extensions(CScannerExtensionInterface* scanner) {
    // Cleared before the object goes, so the global does not point at a deleted extension. With a
    // manager the whole scanner type is removed through it and the argument is unused; without one
    // the caller's object is deleted here.
    g_pScannerExtension = nullptr;
    if (g_pExtensionManager) g_pExtensionManager->RemoveExtensions(EXTENSION_SCANNER);
    else delete scanner;
}

CMerovanTE* bridge() { return g_pMerovanTE.load(); }

// Turns key codes 16, 17 and 18 into the held bits of Shift, Ctrl and Alt. Any other key gives 0,
// which names no modifier.
WORD modifier_bit(int key) {
    switch (key) {
    case 16: return MODIFIER_SHIFT_HELD;
    case 17: return MODIFIER_CTRL_HELD;
    case 18: return MODIFIER_ALT_HELD;
    default: return 0;
    }
}

void bind_voice_program_entries() {
    VoiceHost& host = Voice_host();
    host.Session_usable = [] {
        // The index is read once and checked against the table's range before it is used for the
        // lookups below. A usable session needs a screen, a host emulation and a link whose state
        // is exactly 3.
        const int index = Current_session;
        if (!GetTerminalScreen() || index < 0 || index >= SESSION_TABLE_SIZE) return false;
        const EmulationType type = Session_emulation_type(index);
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
        if (g_pApplication) g_pApplication->Keys().SetHeldModifier(modifier_bit(key), down);
    };
    host.Clear_modifiers = [] {
        if (!g_pApplication) return;
        // Releases keys 16 to 18 one by one, each through SetHeldModifier, which also brings the
        // indicator up to date.
        for (int key = 16; key <= 18; ++key) g_pApplication->Keys().SetHeldModifier(modifier_bit(key), false);
    };
    host.Set_caps_lock = [](bool down) {
        // Passing true for remember makes this the state that DesiredCaps reports afterwards.
        if (g_pApplication) g_pApplication->Keys().SetDesiredCapsLock(down, true);
    };
    host.Set_active_emulator = [](int index) {
        if (g_pApplication) g_pApplication->SetActiveEmulator(index);
    };
}

}  // namespace

void Bind_scanner_to_program(HWND main_window, HWND terminal_window) {
    g_ExtensionFactories[EXTENSION_SCANNER] = CScannerExtensionInterface::Create;
    Bind_scanner_wrapper(main_window, terminal_window, [] {
        if (g_pApplication) g_pApplication->PumpMessages(true);
    });
    ScannerHost& host = Scanner_host();
    host.Install_folder = [] { return GlobalValues.install_folder_copy; };
    host.Remove_scanner_extensions = remove_scanner_extensions;
    host.Load_scanner_extensions = load_scanner_extensions;
    host.Reload_session_config = [] {
        // Read once, so both loads below concern the same session even if the current one changes
        // meanwhile.
        const int session = Current_session;
        Load_host_config(session, -1, HOST_CONFIG_BASE, true);
        // A negative index means no profile is chosen: only the base configuration is reloaded
        // then, and the current one stays as it was.
        const int profile = Chosen_profile_index(session);
        if (profile >= 0) Load_host_config(session, profile, HOST_CONFIG_CURRENT, true);
    };
}

void Start_voice_bridge_in_program(HWND terminal_window) {
    bind_voice_program_entries();
    Start_voice_bridge(terminal_window);
    // Asks for the bridge at each call, so the menu gets false whenever there is none.
    Menu_services().Tap_loaded = [] { return bridge() && bridge()->TapLoaded(); };
}

void Bind_voice_external_control(ExternalControlServices& s) {
    s.voice_loaded = [] { return bridge() && bridge()->EngineAvailable(); };
    s.voice_current_file = [] { return bridge() ? bridge()->CurrentFile() : std::u16string(); };
    s.voice_requested_file = [] { return bridge() ? bridge()->RequestedFile() : std::u16string(); };
    // An empty name removes the setting instead of storing an empty text; without a configuration
    // the request is dropped.
    s.set_voice_file_setting = [](const std::string& file) {
        if (!pConfig) return;
        if (file.empty()) pConfig->VoiceScreenText.reset();
        else pConfig->VoiceScreenText = file;
    };
    s.voice_set_xml_file = [](const std::u16string& file) {
        CMerovanTE* b = bridge();
        // An empty name reaches the bridge as null. The result is the bridge's own code, or 9 when
        // there is no bridge to ask.
        return b ? b->SetXmlFile(file.empty() ? nullptr : file.c_str()) : 9;
    };
    s.voice_notify_screen = [] { NotifyVoiceOfScreen(false); };
}
