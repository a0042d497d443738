#include "terminal/core_services.h"

#include "session/config_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/neighbour_ports.h"
#include "session/session_state.h"
#include "terminal/activity_timeouts.h"
#include "terminal/display_update.h"
#include "terminal/host_services.h"
#include "terminal/host_session_services.h"
#include "terminal/login_options.h"
#include "terminal/pending_input_processing.h"
#include "terminal/session_activation.h"
#include "terminal/session_linking.h"
#include "terminal/session_table.h"
#include "terminal/terminal_display.h"

namespace {

CoreServices defaults() {
    CoreServices s{};
    s.Load_host_config = [](int session, int host_index, int mode, bool apply) {
        Config().Load_host_config(session, host_index, mode, apply);
    };
    s.Telnet_layer_init = [](int count, char** arguments) { return Host_link().Telnet_layer_init(count, arguments); };
    s.Telnet_layer_shutdown = [] { Host_link().Telnet_layer_shutdown(); };
    s.Connect_telnet_session = [](int index) { Host_link().Connect_telnet_session(index); };
    s.Close_telnet_session = [](int index, int user_request, int no_shutdown) { Host_link().Close_telnet_session(index, user_request, no_shutdown); };
    s.Poll_host_connections = [] { Host_link().Poll_host_connections(); };
    s.Network_is_available = [] { return Host_link().Network_is_available(); };
    s.Leave_network_wait = [] { return Host_link().Leave_network_wait(); };
    s.Tcp_send_timing_mark = [](int index) { Host_link().Tcp_send_timing_mark(index); };
    s.Tcp_poll_continuation = [](int index) { Host_link().Tcp_poll_continuation(index); };
    s.Tcp_has_received_data = [](int index) { return Host_link().Tcp_has_received_data(index); };
    s.Monitor_wireless_association = [](int threshold) { return Host_link().Monitor_wireless_association(threshold); };
    s.StatsPoll = [] { Host_link().StatsPoll(); };
    s.Netlog_is_enabled = [] { return Host_link().Netlog_is_enabled(); };
    s.Netlog_write = [](const char* text, bool time_stamp) { return Host_link().Netlog_write(text, time_stamp); };
    s.SM_send_state = [] { Host_link().SM_send_state(); };
    s.SM_notify_cursor_position = [](int index) { Host_link().SM_notify_cursor_position(index); };
    s.SM_send_cursor_position = [](int session, int row, int column) {
        Host_link().SM_send_cursor_position(session, row, column);
    };
    s.GetStartupHostProfile = [](int index) { return Main_window().Startup_host_profile(index); };
    s.Process_diagnostics_state = [] { return Main_window().Diagnostics_step(); };
    s.Process_test_mode_state = [] { return Main_window().Test_mode_step(); };
    s.Run_scripts = [](int flag) { Scripts().Run_scripts(flag); };
    s.ProcessWebIdle = [] { Web().ProcessWebIdle(); };
    s.Setup_the_scanner = [] { Devices().Setup_the_scanner(); };
    s.Save_symbology_info = [](TerminalConfig* record) { Devices().Save_symbology_info(record); };
    s.Turn_scanner_on = [](int sticky) { Devices().Turn_scanner_on(sticky); };
    s.Turn_scanner_off = [](int sticky) { Devices().Turn_scanner_off(sticky); };
    s.Turn_scanner_off_forward_trigger = [](int sticky) { Devices().Turn_scanner_off_forward_trigger(sticky); };
    s.Com_port_poll = [] { return Devices().Com_port_poll(); };
    s.Com_port_init = [] { Devices().Com_port_init(); };
    s.PrinterIdleTick = [] { Devices().PrinterIdleTick(); };
    s.TCPPrinterStep = [] { Devices().TCPPrinterStep(); };
    s.Start_host_services = Start_host_services;
    s.Stop_host_services = Stop_host_services;
    s.Display_screen = Display_screen;
    s.RepaintScreen = RepaintScreen;
    s.MoveScreenCursor = MoveScreenCursor;
    s.Activate_session_state = Activate_session_state;
    s.Activate_session = Activate_session;
    s.Handle_session_key = Handle_session_key;
    s.CheckActivityTimeouts = CheckActivityTimeouts;
    s.ProcessPendingMessages = ProcessPendingMessages;
    s.SleepMilliseconds = SleepMilliseconds;
    s.SelectHostProfileForSession = SelectHostProfileForSession;
    s.NotifyVoiceOfScreen = NotifyVoiceOfScreen;
    s.Idle_reformat_cursor_check = Idle_reformat_cursor_check;
    s.Login_options_menu_key = Login_options_menu_key;
    s.Send_test_strings = Send_test_strings;
    s.Show_test_results = [] {
        // The results need the running test; test mode is over afterwards
        // whatever the shell's results did.
        Main_window().Show_test_results();
        Test_mode_active = false;
        Redisplay_needed = 1;
    };
    s.Trigger_test_scan = [] {};
    return s;
}

CoreServices services = defaults();

}  // namespace

CoreServices& Core() { return services; }

void Reset_core_services() { services = defaults(); }

int Chosen_profile_index(int index) {
    const TelnetSession* session = Get_telnet_session(index);
    return session ? session->profile_index : -1;
}
