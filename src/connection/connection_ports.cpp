/*
 * Connects the session side to the connection layer by filling the host-link port with function
 * pointers, so that callers go through the port rather than these headers. Most entries forward
 * straight to a function of the layer; the lambdas add an order of steps, a condition or a null
 * check. Binding also installs the wire's services and the tunnel's certificate decisions, and
 * registers the reset that takes the layer's modules back. It must run before the port is used.
 */
#include "connection/connection_ports.h"

#include "connection/connection_config_services.h"
#include "connection/connection_manager.h"
#include "connection/core_connection_services.h"
#include "connection/network_log.h"
#include "connection/network_services.h"
#include "connection/monitor_protocol.h"
#include "connection/session_monitor.h"
#include "ssl_trust/ssl_trust.h"
#include "connection/statistics.h"
#include "connection/wire/tcp_session.h"
#include "connection/wire/resume_store.h"
#include "connection/wire/telnet.h"
#include "connection/wire/tunnel.h"
#include "session/host_link_port.h"
#include "session/session_modules.h"

void Bind_connection_ports() {
    HostLinkPort& p = Host_link();
    // The session-monitor server starts with the layer (when a monitor
    // password is configured) and stops before it.
    p.Telnet_layer_init = [](int count, char** arguments) {
        // The monitor server starts only once the TCP library and the records are up; a failed
        // start is passed back with no server running.
        const bool up = Telnet_layer_init(count, arguments);
        if (up) SM_start_server();
        return up;
    };
    p.Telnet_layer_shutdown = [] {
        // Reverse of the start: the server stops before the session records are freed.
        SM_shutdown_server();
        Telnet_layer_shutdown();
    };
    p.Send_to_host = Send_to_host;
    // Sends nothing while Network_is_available says no, and the caller gets no result to tell.
    p.Send_telnet_command = Send_telnet_command;
    p.Note_sent_secret = Telnet_note_sent_secret;
    p.Connect_telnet_session = Connect_telnet_session;
    p.ConnectSessionOnDemand = ConnectSessionOnDemand;
    p.Close_telnet_session = Close_telnet_session;
    p.Resume_store_session = Resume_store_session;
    // Returns at once when called from inside a running poll, so idle passes raised by an event
    // may call it freely.
    p.Poll_host_connections = Poll_host_connections;
    p.Tcp_send_timing_mark = Tcp_send_timing_mark;
    p.Tcp_poll_continuation = Tcp_poll_continuation;
    p.Tcp_has_received_data = Tcp_has_received_data;
    p.Tcp_readable_socket = Tcp_readable_socket;
    p.Apply_session_terminal_level = Apply_session_terminal_level;
    // More than a question: with the network down or paused it clears the display and puts up the
    // wait screen. Leave_network_wait then has to be called until it returns false, which restores
    // the display.
    p.Network_is_available = Network_is_available;
    p.Leave_network_wait = Leave_network_wait;
    p.Monitor_wireless_association = Monitor_wireless_association;
    p.Netlog_is_enabled = Netlog_is_enabled;
    p.Netlog_write = Netlog_write;
    // Every idle pass: the ping monitor's settings snapshot, then statistics.
    p.StatsPoll = [] {
        // Published before the statistics run, so the ping settings are refreshed on the same
        // pass.
        Publish_ping_settings();
        StatsPoll();
    };
    p.StatsCountBarcodeScan = StatsCountBarcodeScan;
    p.StatsCountMsrScan = StatsCountMsrScan;
    p.StatsCountRfidScan = StatsCountRfidScan;
    p.StatsCountTransaction = StatsCountTransaction;
    p.SM_send_state = SM_send_state;
    p.SM_notify_cursor_position = SM_notify_cursor_position;
    p.SM_send_cursor_position = SM_send_cursor_position;
    p.SM_is_remote_control_active = SM_is_remote_control_active;
    // The console follows the session shown, except when it chose it itself.
    p.SM_send_active_session = [](int session) {
        if (!SM_is_remote_control_active()) SM_send_message(SM_ACTIVE_SESSION, session, nullptr, 0);
    };
    p.SM_send_message = SM_send_message;
    p.SM_send_message_with_data = SM_send_message_with_data;
    p.SM_send_status_icon_1 = SM_send_status_icon_1;
    p.SM_send_status_icon_2 = SM_send_status_icon_2;
    p.SM_send_button_created = SM_send_button_created;
    p.SM_send_button_removed = SM_send_button_removed;
    p.SM_send_message_screen = SM_send_message_screen;
    p.SM_send_host_profiles = SM_send_host_profiles;
    p.SM_send_browser_event = SM_send_browser_event;
    p.SM_send_browser_text = SM_send_browser_text;
    p.SM_is_attached = SM_is_attached;
    p.SM_send_message_box = SM_send_message_box;
    p.SM_send_input_box = SM_send_input_box;
    p.SM_box_waiting = SM_box_waiting;
    p.SM_withdraw_box = SM_withdraw_box;
    p.SM_send_cached_item = SM_send_cached_item;
    p.SM_send_web_page = SM_send_web_page;
    p.SM_send_scripts_file = SM_send_scripts_file;
    p.Set_main_window_title = Set_main_window_title;
    p.Tn3270e_negotiated = [](int session) {
        // A session without a TCP record counts as not negotiated.
        const TcpSession* tcp = Tcp_get_session(session);
        return tcp && tcp->tn3270e != 0;
    };
    p.Terminal_type_short_name = [](int term_type) -> const char* {
        // The check guards the table index: a type that is not listed gives null instead of a read
        // at an arbitrary position, so callers must expect null.
        if (!Is_listed_terminal_type(term_type)) return nullptr;
        return Terminal_types[term_type].short_name;
    };
    p.Get_ip_address = Get_ip_address;
    p.Get_subnet_mask = Get_subnet_mask;
    p.Netlog_hex_dump = Netlog_hex_dump;
    p.Get_dhcp_server_address = Get_dhcp_server_address;
    p.Resolve_host_address = Resolve_host_address;
    Install_wire_services();
    // The tunnel asks through these two hooks: one decides about a host whose certificate did not
    // verify, the other compares a verified host with its pin.
    Tunnel_hooks().Decide_unverified = Decide_unverified_ssl_host;
    Tunnel_hooks().Check_pin = Check_verified_ssl_host_pin;
    // Hands over this function together with the reset, as the pair that binds the layer and takes
    // it back.
    Register_session_module(Bind_connection_ports, Reset_connection_state);
}

void Reset_connection_state() {
    // The monitor goes first, as at shutdown: the next call shuts the Telnet layer down and frees
    // the session records.
    Reset_session_monitor();
    Reset_core_connection_services();
    Reset_connection_config_services();
    Reset_statistics();
}
