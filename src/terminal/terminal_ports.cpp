/*
 * Connects the terminal core to the port tables through which the session layer, the script host
 * and the main window call it. Bind_terminal_ports stores functions and small lambdas in the
 * shared tables, so it has to run before a caller uses the entries assigned here. It ends by
 * registering itself together with Reset_terminal_core_state, which takes the core's modules back
 * to their start state one after another. The lambdas capture nothing: they look up the screen,
 * the core services or a global at each call, and so follow later changes.
 */
#include "terminal/terminal_ports.h"

#include "terminal/key_input.h"
#include "terminal/key_tables.h"
#include "terminal/pending_input_processing.h"

#include "foundation/code_page_system.h"
#include "foundation/code_page_translator.h"
#include "foundation/data_edit_rules.h"
#include "foundation/terminal_config.h"
#include "platform/memory_status.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/script_host_port.h"
#include "session/session_modules.h"
#include "session/terminal_port.h"
#include "terminal/activity_timeouts.h"
#include "terminal/core_services.h"
#include "terminal/diagnostics.h"
#include "terminal/display_mapping.h"
#include "terminal/display_update.h"
#include "terminal/emulator.h"
#include "terminal/host_services.h"
#include "terminal/host_session_services.h"
#include "terminal/idle_loop.h"
#include "terminal/keyboard_state.h"
#include "terminal/local_key_commands.h"
#include "terminal/login_options.h"
#include "terminal/message_screens.h"
#include "terminal/notices.h"
#include "terminal/pending_input.h"
#include "terminal/print_data.h"
#include "terminal/scan_data_editing.h"
#include "platform/clipboard.h"
#include "terminal/session_linking.h"
#include "terminal/terminal_screen.h"
#include "terminal/session_table.h"
#include "terminal/sounds.h"
#include "terminal/terminal_config_services.h"
#include "terminal/terminal_display.h"
#include "terminal/test_mode.h"
#include "terminal/screen_hot_spot.h"
#include "terminal/view_panning.h"

#include <string>

void Bind_terminal_ports() {
    // A reference to the shared table, not a copy: each assignment is seen at once by whoever
    // calls through the port.
    ScreenPort& screen = Screen();
    screen.GetSessionRows = GetSessionRows;
    screen.GetSessionColumns = GetSessionColumns;
    screen.UpdateSessionScreenSize = UpdateSessionScreenSize;
    screen.RequestSessionScreenSize = RequestSessionScreenSize;
    screen.IsDbcsSession = IsDbcsSession;
    screen.GetDefaultColorAttribute = GetDefaultColorAttribute;
    screen.GetScreenView = GetScreenView;
    screen.MoveScreenCursor = MoveScreenCursor;
    screen.SetScreenCursor = SetScreenCursor;
    screen.ShowScreenCursor = ShowScreenCursor;
    screen.HideScreenCursor = HideScreenCursor;
    screen.UpdateCursorStatus = UpdateCursorStatus;
    screen.Report_session_cursor = Report_session_cursor;
    screen.Cursor_in_view = Cursor_in_view;
    screen.Cursor_needs_pan = Cursor_needs_pan;
    screen.Move_screen_to_cursor = Move_screen_to_cursor;
    screen.Move_cursor_by_user = Move_cursor_by_user;
    screen.PutScreenCharAttr = PutScreenCharAttr;
    screen.PutScreenLine = PutScreenLine;
    screen.PutScreenString = PutScreenString;
    screen.Clear_screen_and_home = Clear_screen_and_home;
    screen.Display_centered_text = Display_centered_text;
    screen.Display_catalog_message = Display_catalog_message;
    screen.Display_zoq_message = Display_zoq_message;
    screen.RemoveScreenButtons = RemoveScreenButtons;
    screen.Cell_area = Screen_cell_area;
    screen.Put_cell = Put_screen_cell;
    screen.Put_cells = Put_screen_cells;
    screen.Cell_char = Screen_cell_char;
    screen.Screen_cells = Screen_cells;
    screen.SetReformatScreen = [](CReformattedScreen* reformatted) {
        // Without a terminal screen the request is dropped; nothing keeps it for a screen created
        // later.
        if (CTerminalScreen* s = GetTerminalScreen()) s->SetReformatScreen(reformatted);
    };
    screen.GetReformatScreen = []() -> CReformattedScreen* {
        CTerminalScreen* s = GetTerminalScreen();
        return s ? s->GetReformatScreen() : nullptr;
    };
    screen.Cell_attribute = Screen_cell_attribute;
    screen.Render_all_cells = Render_all_screen_cells;
    screen.Map_attribute = MapAttribute;
    screen.Map_vthp_attribute = MapVtHpAttribute;
    screen.Handle_host_messages = Handle_host_messages;
    screen.Refresh_message_line = Refresh_message_line;
    screen.Show_lock_line_if_remote = Show_lock_line_if_remote;
    screen.Display_incoming_message = Display_incoming_message;
    screen.SignalErrorBeep = SignalErrorBeep;
    screen.SignalMessageBeep = SignalMessageBeep;
    screen.PlayScanBeep = PlayScanBeep;
    screen.PlayWaveSound = PlayWaveSound;
    screen.Queue_tones = Queue_tones;
    // The port name and the function name differ: this entry takes its volume from the caller,
    // while Queue_tones uses the configured beep volume.
    screen.Queue_tone_at_volume = PlayTone;
    screen.CreateScreenButton = CreateScreenButton;
    screen.GetScreenButtonText = GetScreenButtonText;
    screen.Screen_button_callback = Run_screen_button_callback;
    screen.SetWebIndicator = Set_screen_web_indicator;
    screen.Signal_level = [] {
        CTerminalScreen* shown = GetTerminalScreen();
        // -1 stands for no screen, so a caller can tell that from a level of 0. The battery entry
        // below follows the same rule.
        return shown ? shown->GetStatusSet().GetSignalLevel() : -1;
    };
    screen.Battery_level = [] {
        CTerminalScreen* shown = GetTerminalScreen();
        return shown ? shown->GetStatusSet().GetBatteryLevel() : -1;
    };
    screen.Screen_button = GetScreenButton;
    screen.RemoveScreenButtonByText = RemoveScreenButtonByText;
    screen.CreateScreenBitmapButton = CreateScreenBitmapButton;
    screen.SetScreenFont = SetScreenFont;
    // Copies the font name as bytes of the system code page. The length counts the terminating
    // zero, and a null buffer or a length below 1 leaves everything untouched.
    screen.GetScreenFontName = [](char* buffer, int length) {
        if (!buffer || length <= 0) return;
        // Emptied first, so a missing font name still leaves the caller a valid string.
        buffer[0] = 0;
        const char16_t* face = GetScreenFontName();
        if (!face) return;
        std::u16string cut(face);
        // The name is cut before the conversion, in UTF-16 units: a length of 8 keeps 7 of them. A
        // name of 13 letters such as "Consolas Bold" arrives as "Consola".
        if (cut.size() > static_cast<std::size_t>(length - 1)) cut.resize(static_cast<std::size_t>(length - 1));
        const int n = SystemWideToBytes(SystemAnsiCodePage(), cut.c_str(), static_cast<int>(cut.size()), buffer, length - 1);
        // The conversion was given one byte less than the buffer, so index n is still inside it. A
        // result of 0 or below leaves an empty string.
        buffer[n > 0 ? n : 0] = 0;
    };
    screen.GetScreenFontSize = GetScreenFontSize;
    screen.SetCapsLockState = SetCapsLockState;
    screen.RefreshSessionMenu = RefreshSessionMenu;
    screen.Set_speech_state = Set_speech_indicator;
    screen.Refresh_speech_indicator = Refresh_speech_indicator;
    screen.Reset_device_indicators = Reset_device_indicators;

    ScriptHostPort& script_host = Script_host();
    script_host.PutKey = PutKey;
    script_host.Move_host_cursor = Move_host_cursor;
    script_host.GetScreenCursor = GetScreenCursor;
    script_host.GetScreenRowText = GetScreenRowText;
    // Scripts pass six lines; the seventh argument is fixed at false here, whereas
    // Display_zoq_message passes true to the narrow version.
    script_host.Display_overlay_lines_w = [](const char16_t* l1, const char16_t* l2, const char16_t* l3,
                                             const char16_t* l4, const char16_t* l5, const char16_t* l6) {
        return Display_overlay_lines_w(l1, l2, l3, l4, l5, l6, false);
    };

    TerminalPort& terminal = Terminal();
    terminal.Route_host_data = Route_host_data;
    terminal.Start_session_emulation = Start_session_emulation;
    terminal.Stop_session_emulation = Stop_session_emulation;
    terminal.Input_is_inhibited = Input_is_inhibited;
    // Answers from the flags that Set_session_flush_flag stores for the current session. They
    // start at 1, so a session the configuration never touched gives true; an index outside 0 to 3
    // gives false.
    terminal.Timing_mark_requested = [](int index) {
        return index >= 0 && index < 4 && Session_flush_flags[index] != 0;
    };
    terminal.StartSessionWithProfile = StartSessionWithProfile;
    // Through the core's seams, so a test that swaps them sees the callers too.
    terminal.SelectHostProfileForSession = [](int index, int profile_index) {
        return Core().SelectHostProfileForSession(index, profile_index);
    };
    terminal.Process_idle_routines = Process_idle_routines;
    terminal.Check_network_up = Check_network_up;
    terminal.Stamp_activity = Stamp_activity;
    terminal.CheckActivityTimeouts = [](int reset) { Core().CheckActivityTimeouts(reset); };
    terminal.ProcessPendingMessages = [] { return Core().ProcessPendingMessages(); };
    terminal.Key_available = Key_available;
    terminal.AddKey = AddKey;
    terminal.AddUnicodeKey = AddUnicodeKey;
    terminal.Read_key = Read_key;
    // The port and the queue take data and length in opposite order. INPUT_SCAN marks the bytes as
    // scanned, and the symbology travels with them.
    terminal.Queue_scan_data = [](const BYTE* data, WORD length, BYTE symbology) {
        return Append_key_sequence(length, data, INPUT_SCAN, symbology);
    };
    terminal.Apply_scan_handlers = Apply_scan_handlers;
    terminal.Parse_config_barcode = [](const BYTE* data, int length, int* command) {
        return Parse_config_barcode(data, length, command);
    };
    // Runs the whole list of rules over one scan, changing data and length in place, so a rule
    // works on what the rules before it left. The order of the list therefore matters. A null list
    // leaves the scan as it was; the length pointer must not be null.
    terminal.Apply_scan_replace_rules = [](const DataEditRule* rules, int symbology, BYTE* data, WORD* length,
                                           int capacity) {
        // Kept from before the first rule, as the length changes on the way. If a scan of 12 bytes
        // is cut to 10 by one rule, the next is given length 10 and arrival 12.
        const WORD arrival = *length;
        for (const DataEditRule* rule = rules; rule; rule = rule->Next)
            Apply_scan_replace_rule(symbology, *rule, data, length, arrival, capacity);
    };
    terminal.ResumeCursorFollow = ResumeCursorFollow;
    // Reads nothing unless a pending sequence has been started, and then returns 0. Without the
    // test a caller asking for the rest of a scan could take input that belongs to something else.
    terminal.Read_scan_piece = [](BYTE* buffer, WORD capacity) -> WORD {
        return Pending_sequence_started() ? Read_pending_input(buffer, capacity) : WORD{0};
    };
    terminal.Configured_text_on_screen = Configured_text_on_screen;
    terminal.Parse_print_data = Parse_print_data;
    // The result is true whatever happens to the key, so it tells the caller nothing about the
    // queue.
    terminal.Queue_monitor_key = [](WORD key) {
        QueueMonitorKey(key, INPUT_KEY);
        return true;
    };
    terminal.Queue_monitor_bytes = QueueMonitorBytes;
    terminal.Display_popup_message = Display_popup_message;
    terminal.Display_device_message = Display_device_message;
    // True while Display_zoq_message is putting its lines up, not for as long as they stay on the
    // screen: the flag is cleared before that function returns.
    terminal.Message_screen_busy = [] { return Displaying_message != 0; };
    terminal.Read_printer_prompt_key = Read_printer_prompt_key;
    terminal.Send_enter_key = Send_enter_key;
    // The key is a carriage return, like Enter; its INPUT_SERIAL_MARK source is what sets it apart
    // in the queue.
    terminal.Queue_serial_mark = [] { Append_key(0x000D, INPUT_SERIAL_MARK, 0); };
    terminal.Handle_session_key = [](int index, WORD key) { Core().Handle_session_key(index, key); };
    terminal.Process_keystroke = Process_keystroke;
    terminal.DisconnectCurrentSession = DisconnectCurrentSession;
    terminal.ConfirmDisconnectCurrentSession = ConfirmDisconnectCurrentSession;
    terminal.RebootDeviceFromAction = RebootDeviceFromAction;
    terminal.ConfirmAndSuspendDevice = ConfirmAndSuspendDevice;
    terminal.Expand_device_name = Expand_device_name;
    terminal.System_memory_load_percent = GetMemoryLoadPercent;
    // The highest session index, one less than the number of sessions, so 0 means a single
    // session. It is read at each call because a configuration command may change it.
    terminal.Last_session_index = [] { return LastSessionIndex; };

    // The diagnostics and test mode live with the core whose screen and
    // input queue they use; the core and the shell reach them by the
    // main-window port's entries.
    MainWindowPort& main_window = Main_window();
    main_window.Diagnostics_step = Process_diagnostics_state;
    main_window.Test_mode_step = Process_test_mode_state;
    main_window.Enter_diagnostics = Enter_diagnostics;
    main_window.Exit_diagnostics = Exit_diagnostics;
    main_window.Prompt_test_mode = Prompt_test_mode;
    main_window.Show_test_results = [] { Show_test_results(); };
    // The pair is handed over together, so a module added to the bindings above also needs its
    // reset in the function below if it keeps state.
    Register_session_module(Bind_terminal_ports, Reset_terminal_core_state);
}

// Calls each module's own reset; no port entry is assigned here, so the bindings made above are
// not renewed by it. State left out of this list would carry over from one run to the next.
void Reset_terminal_core_state() {
    Reset_pending_input();
    Reset_session_table();
    Reset_core_services();
    Reset_idle_loop();
    Reset_session_linking();
    Reset_diagnostics();
    Reset_test_mode();
    Reset_print_data();
    // Puts the four flush flags back to 1, so Timing_mark_requested gives true again for sessions
    // 0 to 3.
    Reset_terminal_config_services();
    Reset_host_services();
    Reset_host_session_services();
    Reset_display_mapping();
    Reset_terminal_display();
    Reset_message_screens();
    Reset_login_options();
    Reset_view_panning();
    Reset_screen_hot_spot();
    // A sink installed by a test must stay alive until this call has returned, since the player
    // thread may still be using it.
    Reset_sounds();
    Reset_activity_timeouts();
    Reset_keyboard_state();
    Reset_pending_input_processing();
    Reset_key_input();
    Set_default_key_tables();
    Reset_local_key_commands();
    Reset_emulator_globals();
    ResetClipboardReader();
    FreeCurrentTerminalConfig();
    ResetTranslatorSeamsForTesting();
}
