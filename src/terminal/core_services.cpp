#include "terminal/core_services.h"

#include "session/neighbour_ports.h"

#include "connection/core_connection_services.h"
#include "emulation/ibm3270/ibm3270_services.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/host_config.h"
#include "session/main_window_port.h"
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
    s.Load_host_config = Load_host_config;
    s.Init_dspt_layer = Init_dspt_layer;
    s.Init_5250_data_stream = Init_5250_data_stream;
    s.Init_3270_layer = Init_3270_layer;
    s.Init_vthp_layer = Init_vthp_layer;
    s.Init_5250_screens = Init_5250_screens;
    s.Shutdown_dspt_layer = Shutdown_dspt_layer;
    s.Shutdown_5250_data_stream = Shutdown_5250_data_stream;
    s.Free_vt_holding_buffer = Free_vt_holding_buffer;
    s.Set_5250_attribute_range = Set_5250_attribute_range;
    s.Setup_5250_session = Setup_5250_session;
    s.Setup_3270_session = Setup_3270_session;
    s.Setup_vthp_session = Setup_vthp_session;
    s.Free_5250_screen = Free_5250_screen;
    s.Shutdown_3270_session = Shutdown_3270_session;
    s.Shutdown_vthp_session = Shutdown_vthp_session;
    s.Handle_dspt_parcel = Handle_dspt_parcel;
    s.Parse_3270_data_stream = Parse_3270_data_stream;
    s.Handle_vthp_host_data = Handle_vthp_host_data;
    s.Handle_5250_key = Handle_5250_key;
    s.Handle_3270_key = Handle_3270_key;
    s.Handle_vthp_key = Handle_vthp_key;
    s.Has_3270_input_field = Has_3270_input_field;
    s.Is_3270_cursor_in_input_field = Is_3270_cursor_in_input_field;
    s.Is_3270_input_inhibited = Is_3270_input_inhibited;
    s.Process_5250_typeahead = Process_5250_typeahead;
    s.Send_vt_pending_block = Send_vt_pending_block;
    s.Telnet_layer_init = Telnet_layer_init;
    s.Telnet_layer_shutdown = Telnet_layer_shutdown;
    s.Connect_telnet_session = Connect_telnet_session;
    s.Close_telnet_session = Close_telnet_session;
    s.Poll_host_connections = Poll_host_connections;
    s.Network_is_available = Network_is_available;
    s.Leave_network_wait = Leave_network_wait;
    s.Tcp_send_timing_mark = Tcp_send_timing_mark;
    s.Tcp_poll_continuation = Tcp_poll_continuation;
    s.Tcp_has_received_data = Tcp_has_received_data;
    s.Monitor_wireless_association = Monitor_wireless_association;
    s.StatsPoll = StatsPoll;
    s.Netlog_is_enabled = Netlog_is_enabled;
    s.Netlog_write = Netlog_write;
    s.SM_send_state = SM_send_state;
    s.SM_notify_cursor_position = SM_notify_cursor_position;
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
