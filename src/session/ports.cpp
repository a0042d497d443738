// The port tables and their working defaults. A default does what a program
// without the port's owner does; each is a plain function here, so no call
// site needs a null check.
#include "foundation/config_refresh.h"
#include "foundation/host_config.h"
#include "platform/socket.h"
#include "session/config_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/neighbour_ports.h"
#include "session/screen_port.h"
#include "session/script_host_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// ---- Emulation port
EmulationPort default_emulation() {
    EmulationPort p{};
    p.Start_layer = [](int, char**) { return 0; };
    p.Start_screens = [] {};
    p.Stop_layer = [] {};
    p.Release_work_areas = [] {};
    p.Setup_session = [](int, int) { return false; };
    p.Shutdown_session = [](int) {};
    p.Host_data = [](int, const BYTE*, WORD, bool, bool) {};
    p.Key = [](int, WORD) {};
    p.Typed_key = [](int index, WORD key) { Session_emulation(index).Key(index, key); };
    p.Connected = [](int) {};
    p.Set_attribute_range = [](BYTE) {};
    p.Window_title = [](int) -> const char* { return nullptr; };
    p.Draw_local_screen = [](int) { return false; };
    p.Copy_to_screen = [](int) {};
    p.Restore_message_line = [](int) {};
    p.Rows = [](int) -> BYTE { return 0; };
    p.Columns = [](int) -> BYTE { return 0; };
    p.Get_cursor = [](int, BYTE* row, BYTE* column) {
        if (row) *row = 0;
        if (column) *column = 0;
    };
    p.Set_cursor = [](int, BYTE, BYTE) {};
    p.Move_cursor = [](int, int, int) {};
    p.Has_input_fields = [](int) { return false; };
    p.Cursor_in_last_field = [](int) { return false; };
    p.Cursor_in_input_field = [](int) { return false; };
    p.Cursor_in_hidden_field = [](int) { return false; };
    p.Input_field = [](int, int, BYTE*, BYTE*, WORD*) { return false; };
    p.Capture_field = [](int, int, BYTE*, BYTE*, WORD*, WORD*) { return false; };
    p.Input_inhibited = [](int) { return false; };
    p.Put_field_text = [](int, int, const char*) { return false; };
    p.Clear_field_at = [](int, int, int, bool) { return false; };
    p.Move_cursor_to_field = [](int, int, int, bool) { return false; };
    p.Host_to_display_byte = [](int, BYTE host_byte) { return host_byte; };
    p.Scan_must_wait = [](int) { return false; };
    p.Operator_error = [](int) { return false; };
    p.Operator_error_code = [](int) { return -1; };
    p.Insert_mode = [](int) { return false; };
    p.Step_cursor = [](int, int) {};
    p.Message_row = [](int, int*, MessageCell*) { return -1; };
    p.message_end_key = 0;
    p.error_reset_key = 0;
    p.Send_held_output = [] {};
    p.Process_typeahead = [] {};
    p.Scanner_request = [] { return 0; };
    p.Scanner_waits = [](int) { return false; };
    p.Uses_hp_keys = [](int) { return false; };
    p.Send_macro = [](int, const BYTE*, int) {};
    p.Print_job_open = [](int) { return false; };
    p.Type_text = [](int, const BYTE*, int) {};
    p.Scan_data = [](int, const BYTE*, DWORD, WORD) {};
    p.Host_code_page_byte = [](int, BYTE, BYTE*) { return false; };
    p.Activated = [](int) {};
    p.Flush_pending_send = [](int) {};
    p.Monitor_dump = [](int, DWORD, std::vector<BYTE>*, std::vector<BYTE>*) { return false; };
    return p;
}

// One table per type; the last serves types outside the known ones.
struct EmulationTables {
    EmulationPort ports[EMULATION_TYPE_COUNT + 1];
    EmulationTables() {
        for (EmulationPort& port : ports) port = default_emulation();
    }
} emulation_tables;
EmulationPort (&emulation_ports)[EMULATION_TYPE_COUNT + 1] = emulation_tables.ports;

// ---- Screen port
ScreenPort default_screen() {
    ScreenPort p{};
    p.GetSessionRows = [](int) -> BYTE { return 24; };
    p.GetSessionColumns = [](int) -> BYTE { return 80; };
    p.UpdateSessionScreenSize = [](int) { return false; };
    p.RequestSessionScreenSize = [](int) { return false; };
    p.IsDbcsSession = [](int) { return false; };
    p.GetDefaultColorAttribute = []() -> DWORD { return 7; };
    p.GetScreenView = [](BYTE* origin_column, BYTE* origin_row, BYTE* visible_columns, BYTE* visible_rows) {
        if (origin_column) *origin_column = 0;
        if (origin_row) *origin_row = 0;
        if (visible_columns) *visible_columns = 0;
        if (visible_rows) *visible_rows = 0;
    };
    p.MoveScreenCursor = [](int, int) {};
    p.SetScreenCursor = [](int, int) {};
    p.ShowScreenCursor = [] {};
    p.HideScreenCursor = [] {};
    p.UpdateCursorStatus = [] {};
    p.Report_session_cursor = [](int) {};
    p.Cursor_in_view = [] { return true; };
    p.Cursor_needs_pan = [] { return false; };
    p.Move_screen_to_cursor = [] {};
    p.PutScreenCharAttr = [](BYTE, DWORD) {};
    p.PutScreenLine = [](const char*) {};
    p.PutScreenString = [](const char*) { return false; };
    p.Clear_screen_and_home = [] {};
    p.Display_centered_text = [](const char*) {};
    p.Display_catalog_message = [](int, int, int, int) {};
    p.Display_zoq_message = [](const char*, const char*, const char*, const char*, int) {};
    p.RemoveScreenButtons = [](int, int) {};
    p.Cell_area = [](int* rows, int* columns) {
        if (rows) *rows = 0;
        if (columns) *columns = 0;
        return false;
    };
    p.Put_cell = [](int, int, char16_t, DWORD) {};
    // Cell by cell through whatever Put_cell is bound.
    p.Put_cells = [](int row, int column, const char16_t* characters, const DWORD* attributes, int count) {
        for (int i = 0; i < count; ++i) Screen().Put_cell(row, column + i, characters[i], attributes[i]);
    };
    p.Cell_char = [](int, int) -> char16_t { return 0; };
    p.Screen_cells = [](ScreenCellView*) { return false; };
    p.SetReformatScreen = [](CReformattedScreen*) {};
    p.GetReformatScreen = []() -> CReformattedScreen* { return nullptr; };
    p.Cell_attribute = [](int, int) -> DWORD { return 7; };
    p.Render_all_cells = [] {};
    p.Map_attribute = [](int, DWORD) -> DWORD { return 7; };
    p.Map_vthp_attribute = [](BYTE, BYTE) -> DWORD { return 7; };
    p.Handle_host_messages = [](int) {};
    p.Refresh_message_line = [] {};
    p.Show_lock_line_if_remote = [] {};
    p.Display_incoming_message = [](int, bool) { return false; };
    p.SignalErrorBeep = [] {};
    p.SignalMessageBeep = [] {};
    p.PlayScanBeep = [] {};
    p.PlayWaveSound = [](const char*) { return 0; };
    p.Queue_tones = [](DWORD, DWORD, int, DWORD) {};
    p.CreateScreenButton = [](int, BYTE, BYTE, const char*, int, int, int, void (*)(int, void*), void*) { return 0; };
    p.GetScreenButtonText = [](int, char* buffer, int length) {
        if (buffer && length > 0) buffer[0] = 0;
        return false;
    };
    p.RemoveScreenButtonByText = [](const char*, int, BYTE) { return 0; };
    p.Screen_button = [](int, ScreenButtonInfo*) { return false; };
    p.Screen_button_callback = [](int, bool) { return false; };
    p.SetWebIndicator = [](int, bool, bool) {};
    p.CreateScreenBitmapButton = [](int, BYTE, BYTE, const char*, int, int, void (*)(int, void*), void*) { return 0; };
    p.SetScreenFont = [](const char*, int) {};
    p.GetScreenFontName = [](char* buffer, int length) {
        if (buffer && length > 0) buffer[0] = 0;
    };
    p.GetScreenFontSize = [] { return 0; };
    p.SetCapsLockState = [](bool) {};
    p.RefreshSessionMenu = [](int) {};
    p.Set_speech_state = [](int, int) {};
    return p;
}
ScreenPort screen_port = default_screen();

// ---- Terminal port
TerminalPort default_terminal() {
    TerminalPort p{};
    p.Route_host_data = [](int, const BYTE*, WORD, bool, bool) {};
    p.Start_session_emulation = [](int, int) { return false; };
    p.Stop_session_emulation = [](int) {};
    p.Input_is_inhibited = [](int) { return false; };
    p.StartSessionWithProfile = [](int, int profile_index) { return profile_index >= 0; };
    p.SelectHostProfileForSession = [](int, int) { return false; };
    p.Process_idle_routines = [] {};
    p.Check_network_up = [] {};
    p.Stamp_activity = [](int) {};
    p.CheckActivityTimeouts = [](int) {};
    p.ProcessPendingMessages = [] { return 1; };
    p.Key_available = [] { return false; };
    p.AddKey = [](WORD) { return false; };
    p.AddUnicodeKey = [](WORD) { return false; };
    p.Read_key = []() -> WORD { return 0; };
    p.Queue_scan_data = [](const BYTE*, WORD, BYTE) { return false; };
    p.Configured_text_on_screen = [](int, const PrintScreen&) { return false; };
    p.Parse_print_data = [](int, const PrintScreen&) { return false; };
    p.Apply_scan_handlers = [](BYTE*, int, WORD*, int) {};
    p.Parse_config_barcode = [](const BYTE*, int, int* command) {
        if (command) *command = -1;
        return false;
    };
    p.ResumeCursorFollow = [] {};
    p.Read_scan_piece = [](BYTE*, WORD) -> WORD { return 0; };
    p.Queue_monitor_key = [](WORD) { return false; };
    p.Display_popup_message = [](int) {};
    p.Display_device_message = [](int, long) {};
    p.Apply_scan_replace_rules = [](const DataEditRule*, int, BYTE*, WORD*, int) {};
    p.Message_screen_busy = [] { return false; };
    p.Read_printer_prompt_key = [](BYTE* given) {
        if (given) *given = 0;
        return false;
    };
    p.Send_enter_key = [](int) {};
    p.Queue_serial_mark = [] {};
    p.Handle_session_key = [](int, WORD) {};
    p.Process_keystroke = [](WORD) { return false; };
    p.DisconnectCurrentSession = [] {};
    p.ConfirmDisconnectCurrentSession = [] {};
    p.RebootDeviceFromAction = [](bool) { return false; };
    p.ConfirmAndSuspendDevice = [](bool) { return false; };
    p.Queue_monitor_bytes = [](const BYTE*, int) { return false; };
    p.Expand_device_name = [](char* destination, std::size_t size, const char* text_template, int) {
        if (!destination || size == 0) return;
        const std::size_t length = text_template ? strnlen(text_template, size - 1) : 0;
        if (length) std::memcpy(destination, text_template, length);
        destination[length] = '\0';
    };
    p.System_memory_load_percent = [] { return 0; };
    return p;
}
TerminalPort terminal_port = default_terminal();

// ---- Host-link port
HostLinkPort default_host_link() {
    HostLinkPort p{};
    p.Telnet_layer_init = [](int, char**) { return true; };
    p.Telnet_layer_shutdown = [] {};
    p.Send_to_host = [](int, bool, const void*, int) { return -1; };
    p.Send_telnet_command = [](int, BYTE) {};
    p.Note_sent_secret = [](int, const BYTE*, int) {};
    p.Connect_telnet_session = [](int) {};
    p.ConnectSessionOnDemand = [](int) {};
    p.Close_telnet_session = [](int, int, int) {};
    p.Poll_host_connections = [] {};
    p.Tcp_send_timing_mark = [](int) {};
    p.Tcp_poll_continuation = [](int) {};
    p.Tcp_has_received_data = [](int) { return false; };
    p.Tcp_readable_socket = [](int) { return -1; };
    p.Apply_session_terminal_level = [](int) {};
    p.Network_is_available = [] { return true; };
    p.Leave_network_wait = [] { return false; };
    p.Monitor_wireless_association = [](int) { return 1; };
    p.Netlog_is_enabled = [] { return false; };
    p.Netlog_write = [](const char*, bool) { return 0; };
    p.StatsPoll = [] {};
    p.StatsCountBarcodeScan = [](int) {};
    p.StatsCountMsrScan = [](int) {};
    p.StatsCountRfidScan = [](int) {};
    p.StatsCountTransaction = [](int) {};
    p.SM_send_state = [] {};
    p.SM_notify_cursor_position = [](int) {};
    p.SM_send_cursor_position = [](int, int, int) {};
    p.SM_is_remote_control_active = [] { return false; };
    p.Tn3270e_negotiated = [](int) { return false; };
    p.SM_send_active_session = [](int) {};
    p.Set_main_window_title = [](int) {};
    p.SM_send_button_created = [](int, int, BYTE, BYTE, const char*, int, int, int) {};
    p.SM_send_button_removed = [](int) {};
    p.SM_send_message_screen = [](int, int, DWORD, const char16_t* const*) {};
    p.SM_send_host_profiles = [] {};
    p.SM_send_message = [](DWORD, int, const void*, int) { return 0; };
    p.SM_send_browser_event = [](int, DWORD) {};
    p.SM_send_browser_text = [](int, const char*, const char*, int, const char*, bool) {};
    p.SM_is_attached = [] { return false; };
    p.SM_send_message_box = [](const char16_t*, const char16_t*, UINT, SmPromptAnswer*) -> DWORD { return 0; };
    p.SM_send_input_box = [](const char16_t*, const char16_t*, const char16_t*, int, int, DWORD, int, int,
                             SmPromptAnswer*) -> DWORD { return 0; };
    p.SM_box_waiting = [](DWORD) { return false; };
    p.SM_withdraw_box = [](DWORD) {};
    p.SM_send_cached_item = [](int, const char16_t*, const char16_t*, const void*, DWORD) {};
    p.SM_send_web_page = [](int, const char*, const char16_t*, const void*, DWORD) {};
    p.Terminal_type_short_name = [](int) -> const char* { return nullptr; };
    p.Get_ip_address = []() -> DWORD { return 0; };
    p.Get_subnet_mask = []() -> DWORD { return 0; };
    p.Netlog_hex_dump = [](const void*, int, bool) {};
    p.Get_dhcp_server_address = []() -> DWORD { return 0xFFFFFFFF; };
    p.Resolve_host_address = [](const char*) -> DWORD { return 0xFFFFFFFF; };
    p.SM_send_scripts_file = [] {};
    return p;
}
HostLinkPort host_link_port = default_host_link();

// ---- Neighbours
DevicePort default_devices() {
    DevicePort p{};
    p.Setup_the_scanner = [] {};
    p.Turn_scanner_on = [](int) {};
    p.Turn_scanner_off = [](int) {};
    p.Turn_scanner_off_forward_trigger = [](int) {};
    p.Save_symbology_info = [](TerminalConfig*) {};
    p.Com_port_poll = [] { return 0; };
    p.Com_port_write = [](const BYTE*, int) { return -1; };
    p.Com_port_close = [] {};
    p.PrinterIdleTick = [] {};
    p.TCPPrinterStep = [] {};
    p.IsPrintingAvailable = [] { return false; };
    p.Open_print_job = [](int) { return false; };
    p.Print_job_data = [](int, const BYTE*, int) { return false; };
    p.Open_print_job_no_reprint = [](int) { return false; };
    p.Close_print_job = [](int) {};
    p.Open_com_pass_through = [] { return false; };
    p.Com_port_init = [] {};
    p.Com_data_process = [] {};
    p.Com_screen_trigger_found = [](int, const PrintScreen&) { return false; };
    p.Com_screen_trigger_send = [](int, const PrintScreen&) { return false; };
    p.SttAvailable = [](int) { return false; };
    p.SttPreloadGrammar = [](int, const char*) {};
    p.Voice_bridge_is_closing = [] { return false; };
    p.Voice_bridge_active = [] { return false; };
    p.Voice_set_active_session = [](int) {};
    p.Voice_set_session_open = [](int, bool) {};
    p.Voice_set_xml_file = [](const char16_t*) { return 9; };
    p.Voice_notify_screen_change = [](int, int) { return 0; };
    p.Voice_notify_cursor_change = [](int, int) { return 0; };
    p.RfidOnCursorField = [](int, int, int) {};
    p.Flash_scan_led = [](int, int, int, int) {};
    // The machine's first up, non-loopback interface.
    p.Device_ip_address = []() -> DWORD {
        LocalInterface local;
        return GetFirstLocalInterface(&local) ? local.address : 0;
    };
    p.Device_mac_address = [](BYTE mac[6]) {
        LocalInterface local;
        if (!GetFirstLocalInterface(&local) || !local.has_mac) return false;
        for (int i = 0; i < 6; ++i) mac[i] = local.mac[i];
        return true;
    };
    p.ProcessScanData = [](const char*, int, int) {};
    p.DispatchScanData = [](const char*, int, int) {};
    p.RfidHostCommand = [](int, const BYTE*, int, BYTE) {};
    p.Speak_text = [](int, const char*, int) {};
    p.Speak_page_text = [](int, const char*) {};
    p.Speech_find_setting_value = [](bool, int, const char*, const char*) { return -1; };
    p.Speech_change_setting = [](bool, int, const char*, int) { return false; };
    // No scanner, speech-to-text engine or RFID reader.
    p.Switch_to_default_scanner = [] {};
    p.Set_symbology_setting_and_save = [](int) {};
    p.SetScannerState = [](int, int) {};
    p.GetScannerDescription = [] { return static_cast<const char16_t*>(nullptr); };
    p.GetDeviceType = [] { return std::u16string(); };
    p.SttDoMicrophoneCalibration = [] { return 0; };
    p.RfidHandleHotKey = [](UINT, int) { return false; };
    p.IsMsrTriggerKey = [](WORD) { return false; };
    p.MsrDoIdleWork = [] { return 0; };
    p.RfidDoWork = [](int) { return 0; };
    p.ApplyMsrConfig = [] {};
    p.ApplyRfidConfig = [] {};
    p.Com_port_keep_open = [] {};
    p.Apply_scan_beep_setting = [] {};
    p.Apply_scan_beep_setting_scanner_only = [] {};
    // No printer layer: no error, nothing to close, end or reprint.
    p.PrinterLastErrorText = []() -> const char* { return nullptr; };
    p.PrinterStatusCode = [] { return 0; };
    p.PrinterCloseForSession = [] {};
    p.PrintJobReprint = [] {};
    p.ClosePrinter = [](bool) {};
    p.TCPEndPrintJob = [] { return false; };
    p.TCPPrinterGetAddress = []() -> const char* { return ""; };
    p.TCPPrinterGetPromptKey = [](BYTE* given) {
        if (given) *given = 0;
        return false;
    };
    p.TCPPrinterSetState = [](int) {};
    p.TCPPrintFreeAllJobs = [] {};
    p.NetworkGetEssid = []() -> const char* { return nullptr; };
    p.NetworkAdapterState = [](int*, int*) { return false; };
    return p;
}
DevicePort device_port = default_devices();

ScriptPort default_scripts() {
    ScriptPort p{};
    p.Run_scripts = [](int) {};
    p.Scripts_on_connect = [](int) {};
    p.Scripts_on_disconnect = [](int) {};
    p.Scripts_on_screen_update = [](int) {};
    p.Scripts_on_key = [](int, UINT, int) { return false; };
    p.Snapshot_script_instances = [] { return std::vector<ScriptInstanceRow>{}; };
    p.Cancel_script_instance_if = [](int, int, std::uint64_t) { return false; };
    p.Scripts_file_name = [] { return std::string(); };
    p.Scripts_file_replaced = [] {};
    p.Scripts_want_passes = [] { return false; };
    p.Report_all_script_slots = [] {};
    p.Run_named_script = [](int, const char*) { return false; };
    p.Capture_key_input = [](int, WORD) {};
    p.Capture_move_cursor = [](int, int, int) {};
    p.Execute_script_from_menu = [](int) {};
    p.Persistent_variable = [](const char*, bool, std::string*, std::int32_t*) { return 0; };
    p.Cancel_scripts_by_name = [](int, const char*, const void*) { return 0; };
    p.Cancel_flagged_scripts = [](int) {};
    p.Dispatch_scan_to_script = [](int, const char*, int, int) { return false; };
    p.Script_input_box_open = [](int) { return false; };
    p.Fill_script_input_box = [](int, const std::u16string&) { return false; };
    p.Find_script_by_name = [](const char*) -> const void* { return nullptr; };
    p.Script_name = [](const void*) { return std::string(); };
    p.Script_parameters = [](const void*) { return std::vector<ScriptParameterInfo>(); };
    p.Script_has_screen_activation = [](const void*) { return false; };
    p.Script_running_on_session = [](int, const void*) { return false; };
    p.Script_start_refusal = [](const void*, int) { return ScriptStartRefusal::lasting; };
    p.Activate_script = [](const void*, const char*, int, bool) {};
    p.Script_callable_from_outside = [](const void*) { return false; };
    p.Activate_script_from_web = [](const void*, const char*, int, bool) {};
    p.Take_over_speech_recognition = [](int, const char*) { return false; };
    p.Key_code_by_name = [](int, const char*) -> WORD { return 0; };
    return p;
}
ScriptPort script_port = default_scripts();

WebPort default_web() {
    WebPort p{};
    p.ProcessWebIdle = [] {};
    p.CreateWebConnection = [](int) { return false; };
    p.CloseWebConnection = [](int, bool) { return false; };
    p.WebConnectionNavigate = [](int, const char*, const char*, bool) { return false; };
    p.WebConnectionNavigateScanned = [](int, const std::string&) { return false; };
    p.WebConnectionPerformAction = [](int, const std::u16string&) { return false; };
    p.WebConnectionRunPageScript = [](int, const std::u16string&) { return false; };
    p.WebConnectionPageContainsText = [](int, const char*, bool, bool) { return false; };
    p.WebConnectionGetPageTextAfter = [](int, const char*, bool, bool, std::string*, std::size_t) { return false; };
    p.WebConnectionGetActiveElement = [](int) { return std::string(); };
    p.WebConnectionMenuCommand = [](int, UINT) { return false; };
    p.UpdateWebMenu = [](int, int* zoom_level) {
        if (zoom_level) *zoom_level = -1;
        return 0u;
    };
    p.RestoreBrowserRegistry = [] {};
    p.WebConnectionGetControlWindow = [](int) -> std::uintptr_t { return 0; };
    p.WebConnectionGetBrowserWindow = [](int) -> std::uintptr_t { return 0; };
    p.ShowWebPopup = [](int, const char16_t*, int) {};
    p.BuildClientInfoPage = [](int, DWORD, int) { return false; };
    p.WebConnectionReportPrintResult = [](int, int) {};
    p.WebConnectionActivate = [](int) {};
    p.WebConnectionPowerOn = [](int) {};
    p.WebConnectionBatteryNavigate = [](int) {};
    p.WebConnectionSetScrollBars = [](int) {};
    p.WebConnectionSetPointerOptions = [](int) {};
    p.WebConnectionNavigateFrame = [](int, const char*, const char*, const BYTE*, DWORD) { return false; };
    p.WebConnectionSendPageToMonitor = [](int, bool) { return false; };
    p.FindCachedWebItem = [](int, const char*, std::string*, std::vector<BYTE>*) { return false; };
    p.WebConnectionFocusElement = [](int, const char*, const char*) { return false; };
    p.WebConnectionFocusAndSetElement = [](int, const char*, const char*, const char*) { return false; };
    p.WebConnectionSetElementValue = [](int, const char*, const char*, const char*) { return false; };
    p.RunWebScript = [](int, const char*, std::string*) { return false; };
    p.WebConnectionHandleScanData = [](int, const char*, int, int, int) { return 0; };
    return p;
}
WebPort web_port = default_web();

ReformatterPort default_reformatter() {
    ReformatterPort p{};
    p.Update_screen_reformatting = [] { return false; };
    p.Screen_group_is_current = [] { return false; };
    p.Get_screen_group_info = [] { return std::u16string(); };
    p.Reload_reformatter_definitions = [] {};
    p.Disable_screen_reformatting = [](int) {};
    p.Note_reformatted_screen_change = [](int session) { return session; };
    p.Note_session_new_data = [](int session) { return session; };
    p.Check_supporting_actions = [] {};
    p.Note_display_refresh = [] {};
    p.Load_reformatter_definitions = [] {};
    p.Shutdown_reformatter = [] {};
    p.Run_action_string_a = [](int, const char*, int) { return false; };
    p.Perform_action_string = [](int, const char16_t*, int) { return false; };
    return p;
}
ReformatterPort reformatter_port = default_reformatter();

// ---- Main window
// The modifier keys the default modifier state follows, and its bits.
constexpr UINT DEFAULT_VK_SHIFT = 16;
constexpr UINT DEFAULT_VK_CONTROL = 17;
constexpr UINT DEFAULT_VK_MENU = 18;
constexpr UINT DEFAULT_VK_CAPITAL = 20;
constexpr WORD DEFAULT_ALT_HELD = 0x0100;
constexpr WORD DEFAULT_CTRL_HELD = 0x0200;
constexpr WORD DEFAULT_SHIFT_HELD = 0x0400;

MainWindowPort default_main_window() {
    MainWindowPort p{};
    p.Pump = [](int) { return 1; };
    p.Wait_for_input = [](unsigned) { return false; };
    p.Pause = [](unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); };
    p.Show_cursor_position = [] {};
    p.Apply_screen_size = [](int, int) { return -1; };
    p.Request_screen_size = [](int) { return -1; };
    p.Update_menu = [] {};
    p.Choose_host_profile = [](int, int, int) { return Host_profile_choice; };
    p.Notify_connection = [](int, bool) {};
    p.Notify_scan_data = [](int, int, const char*, int) {};
    p.Post_message = [](unsigned message) { Posted_main_window_messages.push_back(message); };
    p.Post_injected_character = [](WORD) {};
    p.Post_terminal_message = [](unsigned, std::uintptr_t) {};
    p.Startup_host_profile = [](int) { return -1; };
    p.Diagnostics_step = [] { return false; };
    p.Test_mode_step = [] { return false; };
    p.Enter_diagnostics = [] {};
    p.Exit_diagnostics = [] {};
    p.Prompt_test_mode = [] {};
    p.Show_test_results = [] {};
    p.Post_command = [](unsigned command, long parameter) {
        Posted_main_window_commands.push_back({command, parameter});
    };
    p.Set_caps_lock = [](bool on) { Main_window_caps_lock = on; };
    p.Set_title = [](const std::u16string&) {};
    p.Caps_lock_on = [] { return Main_window_caps_lock; };
    p.Input_box = [](const std::u16string&, const std::u16string&, std::u16string*, int, int, bool) { return 0; };
    p.Show_modeless_message_box = [](const std::u16string&, const std::u16string&, UINT) {
        return std::unique_ptr<ModelessBox>();
    };
    p.Show_modeless_input_box = [](const std::u16string&, const std::u16string&, const std::u16string&, int, int,
                                   DWORD, int, int) { return std::unique_ptr<ModelessBox>(); };
    p.Set_active_session = [](int) { return false; };
    p.Emulator_state = [](int, EmulatorState*) { return false; };
    p.Send_message = [](unsigned, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; };
    p.System_key_check = [](UINT key, bool up, bool) {
        if (key == DEFAULT_VK_CAPITAL) {
            if (!up) Main_window_caps_lock = !Main_window_caps_lock;
            return 0;
        }
        const WORD held = key == DEFAULT_VK_MENU      ? DEFAULT_ALT_HELD
                          : key == DEFAULT_VK_CONTROL ? DEFAULT_CTRL_HELD
                          : key == DEFAULT_VK_SHIFT   ? DEFAULT_SHIFT_HELD
                                                      : WORD{0};
        if (held == 0) return -1;
        if (up) Main_window_modifier_keys = static_cast<WORD>(Main_window_modifier_keys & ~held);
        else Main_window_modifier_keys |= held;
        return 0;
    };
    p.Alt_or_ctrl_down = [] { return (Main_window_modifier_keys & (DEFAULT_ALT_HELD | DEFAULT_CTRL_HELD)) != 0; };
    return p;
}
MainWindowPort main_window_port = default_main_window();

// ---- Configuration
ConfigPort default_config() {
    ConfigPort p{};
    p.Load_host_config = Load_host_config;
    return p;
}
ConfigPort config_port = default_config();

// ---- Modules
struct Module {
    void (*bind)();
    void (*reset)();
};
std::vector<Module>& modules() {
    static std::vector<Module> list;
    return list;
}

}  // namespace

// ---- Emulation port
EmulationPort Default_emulation_port() { return default_emulation(); }

EmulationPort& Emulation_port(std::uint32_t type) {
    return emulation_ports[type < EMULATION_TYPE_COUNT ? type : EMULATION_TYPE_COUNT];
}

EmulationPort& Session_emulation(int index) { return Emulation_port(Session_emulation_type(index)); }

void Bind_emulation_port(std::uint32_t type, const EmulationPort& port) {
    if (type < EMULATION_TYPE_COUNT) emulation_ports[type] = port;
}

ScreenPort& Screen() { return screen_port; }
void Bind_screen_port(const ScreenPort& port) { screen_port = port; }
TerminalPort& Terminal() { return terminal_port; }
void Bind_terminal_port(const TerminalPort& port) { terminal_port = port; }
HostLinkPort& Host_link() { return host_link_port; }
void Bind_host_link_port(const HostLinkPort& port) { host_link_port = port; }
DevicePort& Devices() { return device_port; }
void Bind_device_port(const DevicePort& port) { device_port = port; }
ScriptPort& Scripts() { return script_port; }
void Bind_script_port(const ScriptPort& port) { script_port = port; }
WebPort& Web() { return web_port; }
void Bind_web_port(const WebPort& port) { web_port = port; }
ReformatterPort& Reformatter() { return reformatter_port; }
void Bind_reformatter_port(const ReformatterPort& port) { reformatter_port = port; }
MainWindowPort Default_main_window_port() { return default_main_window(); }
MainWindowPort& Main_window() { return main_window_port; }
void Bind_main_window_port(const MainWindowPort& port) { main_window_port = port; }
ConfigPort& Config() { return config_port; }
void Bind_config_port(const ConfigPort& port) { config_port = port; }
void Reset_config_port() { config_port = default_config(); }

// ---- Values owned here
bool Serial_input_enabled = false;
char* Device_command_capture = nullptr;
DWORD Status_text_hold_until = 0;

std::string Install_folder;
char Default_face_name[51] = {};
DWORD Diagnostics_state = 0;
bool Main_window_present = false;
std::u16string Main_window_text;
int Program_exit_code = 0;
DWORD Stylus_disabled_request = 0;
DWORD Pointer_input_disabled = 0;
std::vector<unsigned> Posted_main_window_messages;
std::vector<PostedCommand> Posted_main_window_commands;
bool Main_window_caps_lock = false;
WORD Main_window_modifier_keys = 0;
int Host_profile_choice = -1;

std::string GetInstallFolder() { return Install_folder.empty() ? ReadConfigRefreshFolders().source : Install_folder; }

void Post_main_window_message(unsigned message) { main_window_port.Post_message(message); }

// Mode 4 without a preselected profile, as every caller of the selection asks.
int SelectHostProfile(int list_style) { return main_window_port.Choose_host_profile(4, -1, list_style); }

void Reset_main_window_values() {
    Install_folder.clear();
    Default_face_name[0] = 0;
    Diagnostics_state = 0;
    Main_window_present = false;
    Main_window_text.clear();
    Program_exit_code = 0;
    Stylus_disabled_request = 0;
    Pointer_input_disabled = 0;
    Posted_main_window_messages.clear();
    Posted_main_window_commands.clear();
    Main_window_caps_lock = false;
    Main_window_modifier_keys = 0;
    Host_profile_choice = -1;
    Shutting_down = 0;
}

// ---- Modules
void Register_session_module(void (*bind)(), void (*reset)()) {
    for (const Module& module : modules()) {
        if (module.bind == bind && module.reset == reset) return;
    }
    modules().push_back({bind, reset});
}

void Reset_ports() {
    for (EmulationPort& port : emulation_ports) port = default_emulation();
    screen_port = default_screen();
    terminal_port = default_terminal();
    host_link_port = default_host_link();
    device_port = default_devices();
    script_port = default_scripts();
    web_port = default_web();
    reformatter_port = default_reformatter();
    main_window_port = default_main_window();
    config_port = default_config();
    Reset_script_host_port();
}

void Reset_core_state() {
    Reset_ports();
    Reset_session_state();
    Reset_main_window_values();
    Serial_input_enabled = false;
    Device_command_capture = nullptr;
    Status_text_hold_until = 0;
    CapsLockMode = 1;
    VtCapsLockSetting = 0;
    // A copy: a reset may register further modules.
    const std::vector<Module> list = modules();
    for (const Module& module : list) {
        if (module.reset) module.reset();
    }
    for (const Module& module : list) {
        if (module.bind) module.bind();
    }
}

void Forget_session_modules() { modules().clear(); }
