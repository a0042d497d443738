#pragma once
// Every call that the session table, the pending-input queue and the idle
// loop make outside themselves: into the emulations, the connection layer,
// the shell, scripts, web sessions and devices, the per-host configuration
// loader, and the parts of the terminal core that paint, activate and wait.
//
// Each entry starts as the owner's function; tests replace single entries
// with recording fakes and put them back with Reset_core_services, so one
// idle pass can be driven and observed without sockets, windows or sleeps.
// User-interface thread only.

#include "platform/win_types.h"

struct TerminalConfig;

struct CoreServices {
    // --- per-host configuration (mode 2: TERMCFG.BIN only; 1: with the host's records)
    void (*Load_host_config)(int session, int host_index, int mode, bool apply);

    // --- emulations: start-up and shutdown
    int (*Init_dspt_layer)(int argument_count, char** arguments);
    int (*Init_5250_data_stream)(int argument_count, char** arguments);
    int (*Init_3270_layer)(int argument_count, char** arguments);
    int (*Init_vthp_layer)(int argument_count, char** arguments);
    void (*Init_5250_screens)();
    void (*Shutdown_dspt_layer)();
    void (*Shutdown_5250_data_stream)();
    void (*Free_vt_holding_buffer)();
    void (*Set_5250_attribute_range)(BYTE first_display_byte);
    // --- emulations: per session
    bool (*Setup_5250_session)(int index, int type);
    bool (*Setup_3270_session)(int index);
    bool (*Setup_vthp_session)(int index, int type);
    void (*Free_5250_screen)(int index);
    void (*Shutdown_3270_session)(int index);
    void (*Shutdown_vthp_session)(int index);
    void (*Handle_dspt_parcel)(int index, const BYTE* data, WORD length);
    void (*Parse_3270_data_stream)(int index, const BYTE* data, WORD length, bool end_of_record, bool defer_completion,
                                   bool header_possible);
    void (*Handle_vthp_host_data)(int index, const BYTE* data, WORD length);
    void (*Handle_5250_key)(int index, WORD key, int flag);
    void (*Handle_3270_key)(int index, WORD key, int flag);
    void (*Handle_vthp_key)(int index, WORD key);
    bool (*Has_3270_input_field)(int index);
    bool (*Is_3270_cursor_in_input_field)(int index);
    bool (*Is_3270_input_inhibited)(int index);
    void (*Process_5250_typeahead)();
    void (*Send_vt_pending_block)();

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
};

// The table in force.
CoreServices& Core();
// Every entry back to its owner's function.
void Reset_core_services();

// The host profile chosen in the session's connection record (-1 none).
int Chosen_profile_index(int index);
