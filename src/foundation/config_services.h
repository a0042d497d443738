#pragma once
// Services of later subsystems that the configuration store calls.
//
// The terminal core, the connection layer, the device layer and the
// application shell are built on top of this library, so it cannot call them
// directly without a link cycle. Each of them installs its functions here at
// start-up (Install_terminal_config_services,
// Install_connection_config_services, Install_device_config_services, and
// the shell's own); a service left null is skipped and the caller goes on
// with the neutral result named beside it. Tests install fakes the same way.

#include <cstdint>

struct TerminalConfig;

struct ConfigServices {
    // --- terminal core ---
    // Current session's SessionFlushFlag (0/168; the reset sets 1).
    void (*Set_session_flush_flag)(std::uint8_t value) = nullptr;
    // Number of sessions - 1 (0/83; the reset sets 0).
    void (*Set_last_session_index)(int value) = nullptr;
    // Reads TERMINFO.DAT into the login record (the reset).
    bool (*Read_terminfo_file)() = nullptr;
    void (*ApplyMsrConfig)() = nullptr;
    void (*ApplyRfidConfig)() = nullptr;
    // Visible rows and columns of the screen; both 0 when unknown (then the
    // device screen of 8 x 20 characters is assumed).
    void (*GetScreenView)(std::uint8_t* origin_column, std::uint8_t* origin_row, std::uint8_t* visible_columns,
                          std::uint8_t* visible_rows) = nullptr;
    // True while a session is being stopped (null: false).
    bool (*Is_session_stopping)() = nullptr;
    // Shows a text on the terminal's message line (loader failures).
    void (*Display_message_line)(const char* text) = nullptr;
    // Program-wide values of the main window (0/198, 0/199, 0/212).
    void (*Set_sticky_keys_setting)(std::uint8_t value) = nullptr;
    void (*Set_startup_keyboard)(std::uint8_t value) = nullptr;
    void (*Set_caps_lock_mode)(std::uint8_t value) = nullptr;
    // Device type code: manufacturer in the high 16 bits (null: 0).
    std::uint32_t (*Get_device_type)() = nullptr;
    // Index 0-3 of the session on the screen (null: 0).
    int (*Get_current_session)() = nullptr;
    // The inactivity watchdog; with `reset` the time spent until now (a
    // configuration load) is not taken for a sleep of the device.
    void (*CheckActivityTimeouts)(bool reset) = nullptr;
    // Lets the user pick a host profile; its index, or negative when none
    // was picked (null: -1).
    int (*ChooseHostProfile)() = nullptr;

    // --- connection layer ---
    // Fills the 6-byte MAC address and returns the IPv4 address in network
    // order (null: both 0).
    std::uint32_t (*Get_local_addresses)(std::uint8_t* mac) = nullptr;
    void (*Netlog_set_file_name)(const char* name) = nullptr;  // 9/13
    void (*Netlog_set_append)(std::uint8_t value) = nullptr;    // 9/57

    // --- device layer ---
    void (*Restore_symbology_defaults)(TerminalConfig* record) = nullptr;
    void (*Save_symbology_info)(TerminalConfig* record) = nullptr;
    // Consume scanner-parameter items of data[0, length) from *position on
    // and advance *position past them. A service that does not advance
    // ends the walk.
    void (*Update_scanning_parameters)(TerminalConfig* record, const std::uint8_t* data, int* position,
                                       int length) = nullptr;
    void (*Update_additional_scanning_parameters)(TerminalConfig* record, const std::uint8_t* data, int* position,
                                                  int length) = nullptr;
    bool (*TCPPrinterHasAddress)() = nullptr;
    void (*Select_tcp_printer)(const char* text, int length) = nullptr;  // 9/32
    bool (*Is_scanner_reload_pending)() = nullptr;

    // --- application shell ---
    // Posts a menu command (WM_COMMAND with `command` and `lparam`) to the
    // main window; false when there is no main window (null: false).
    bool (*Post_main_window_command)(std::uint16_t command, std::intptr_t lparam) = nullptr;
};

// The installed services (all null until installed).
ConfigServices& GetConfigServices();
// Tests: back to all null.
void ResetConfigServices();
