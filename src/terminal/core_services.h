#pragma once
// The seams of the session table, the pending-input queue and the idle loop:
// their calls into the connection layer, the shell, scripts, web sessions
// and devices (each through its session port), the per-host configuration
// loader, and the parts of the terminal core that paint, activate and wait.
// The emulations are reached through their emulation ports
// (session/emulation_port.h) instead.
//
// Each entry starts as the port's or the core's function; tests replace single entries
// with recording fakes and put them back with Reset_core_services, so one
// idle pass can be driven and observed without sockets, windows or sleeps.
// User-interface thread only.

#include "platform/win_types.h"

struct TerminalConfig;

struct CoreServices {
    // --- per-host configuration (mode 2: TERMCFG.BIN only; 1: with the host's records)
    void (*Load_host_config)(int session, int host_index, int mode, bool apply);

    // --- connection layer
    bool (*Telnet_layer_init)(int argument_count, char** arguments);
    void (*Telnet_layer_shutdown)();
    void (*Connect_telnet_session)(int index);
    void (*Close_telnet_session)(int index, int user_request, int no_shutdown);
    void (*Poll_host_connections)();
    bool (*Network_is_available)();
    bool (*Leave_network_wait)();
    void (*Tcp_send_timing_mark)(int index);
    void (*Tcp_poll_continuation)(int index);
    bool (*Tcp_has_received_data)(int index);
    int (*Monitor_wireless_association)(int quality_threshold);
    void (*StatsPoll)();
    bool (*Netlog_is_enabled)();
    int (*Netlog_write)(const char* text, bool time_stamp);
    void (*SM_send_state)();
    void (*SM_notify_cursor_position)(int index);
    void (*SM_send_cursor_position)(int session, int row, int column);

    // --- shell
    int (*GetStartupHostProfile)(int index);
    bool (*Process_diagnostics_state)();
    bool (*Process_test_mode_state)();

    // --- scripts, web sessions
    void (*Run_scripts)(int flag);
    void (*ProcessWebIdle)();

    // --- devices
    void (*Setup_the_scanner)();
    void (*Save_symbology_info)(TerminalConfig* record);
    void (*Turn_scanner_on)(int sticky);
    void (*Turn_scanner_off)(int sticky);
    void (*Turn_scanner_off_forward_trigger)(int sticky);
    int (*Com_port_poll)();
    void (*Com_port_init)();
    void (*PrinterIdleTick)();
    void (*TCPPrinterStep)();

    // --- the rest of the terminal core
    void (*Start_host_services)(int argument_count, char** arguments);
    void (*Stop_host_services)();
    void (*Display_screen)(bool full);
    void (*RepaintScreen)();
    void (*MoveScreenCursor)(int row, int column);
    void (*Activate_session_state)(int index, bool reload);
    void (*Activate_session)(int index);
    void (*Handle_session_key)(int index, WORD key);
    void (*CheckActivityTimeouts)(int reset);
    int (*ProcessPendingMessages)();
    void (*SleepMilliseconds)(DWORD milliseconds);
    bool (*SelectHostProfileForSession)(int index, int profile_index);
    void (*NotifyVoiceOfScreen)(bool cursor_only);
    void (*Idle_reformat_cursor_check)();
    bool (*Login_options_menu_key)();
    void (*Send_test_strings)(int index);
    // Leaves test mode and hands over to the shell's results screen.
    void (*Show_test_results)();
    // A scan triggered in the scanner's test state (3).
    void (*Trigger_test_scan)();
};

// The table in force.
CoreServices& Core();
// Every entry back to its owner's function.
void Reset_core_services();

// The host profile chosen in the session's connection record (-1 none).
int Chosen_profile_index(int index);
