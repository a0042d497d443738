#pragma once
// Services of later subsystems that the configuration store calls.
//
// The terminal core, the connection layer, the device layer and the
// application shell are built on top of this library, so it cannot call them
// directly without a link cycle. Each of them installs its functions here at
// start-up (Install_terminal_config_services,
// Install_connection_config_services, Install_device_config_services, and
// the shell's own). Each entry has a working default that gives the neutral
// result named beside it, so callers need no null checks. Tests install
// fakes the same way.

#include <cstdint>
#include <initializer_list>

struct TerminalConfig;

struct ConfigServices {
    // --- terminal core ---
    // Current session's SessionFlushFlag (0/168; the reset sets 1).
    void (*Set_session_flush_flag)(std::uint8_t value) = [](std::uint8_t) {};
    // Number of sessions - 1 (0/83; the reset sets 0).
    void (*Set_last_session_index)(int value) = [](int) {};
    // Reads TERMINFO.DAT into the login record (the reset).
    bool (*Read_terminfo_file)() = [] { return false; };
    void (*ApplyMsrConfig)() = [] {};
    void (*ApplyRfidConfig)() = [] {};
    // Visible rows and columns of the screen; both 0 when unknown (then the
    // device screen of 8 x 20 characters is assumed).
    void (*GetScreenView)(std::uint8_t* origin_column, std::uint8_t* origin_row, std::uint8_t* visible_columns,
                          std::uint8_t* visible_rows) = [](std::uint8_t* column, std::uint8_t* row,
                                                           std::uint8_t* columns, std::uint8_t* rows) {
        for (std::uint8_t* value : {column, row, columns, rows}) {
            if (value) *value = 0;
        }
    };
    // True while a session is being stopped (default: false).
    bool (*Is_session_stopping)() = [] { return false; };
    // Shows a text on the terminal's message line (loader failures).
    void (*Display_message_line)(const char* text) = [](const char*) {};
    // Program-wide values of the main window (0/198, 0/199, 0/212).
    void (*Set_sticky_keys_setting)(std::uint8_t value) = [](std::uint8_t) {};
    void (*Set_startup_keyboard)(std::uint8_t value) = [](std::uint8_t) {};
    void (*Set_caps_lock_mode)(std::uint8_t value) = [](std::uint8_t) {};
    // Device type code: manufacturer in the high 16 bits (default: 0).
    std::uint32_t (*Get_device_type)() = []() -> std::uint32_t { return 0; };
    // Index 0-3 of the session on the screen (default: 0).
    int (*Get_current_session)() = [] { return 0; };
    // The inactivity watchdog; with `reset` the time spent until now (a
    // configuration load) is not taken for a sleep of the device.
    void (*CheckActivityTimeouts)(bool reset) = [](bool) {};
    // Lets the user pick a host profile; its index, or negative when none
    // was picked (default: -1).
    int (*ChooseHostProfile)() = [] { return -1; };

    // --- connection layer ---
    // Fills the 6-byte MAC address and returns the IPv4 address in network
    // order (default: both 0).
    std::uint32_t (*Get_local_addresses)(std::uint8_t* mac) = [](std::uint8_t* mac) -> std::uint32_t {
        if (mac) for (int i = 0; i < 6; ++i) mac[i] = 0;
        return 0;
    };
    void (*Netlog_set_file_name)(const char* name) = [](const char*) {};  // 9/13
    void (*Netlog_set_append)(std::uint8_t value) = [](std::uint8_t) {};    // 9/57

    // --- device layer ---
    void (*Restore_symbology_defaults)(TerminalConfig* record) = [](TerminalConfig*) {};
    void (*Save_symbology_info)(TerminalConfig* record) = [](TerminalConfig*) {};
    // Consume scanner-parameter items of data[0, length) from *position on
    // and advance *position past them. A service that does not advance
    // ends the walk.
    void (*Update_scanning_parameters)(TerminalConfig* record, const std::uint8_t* data, int* position,
                                       int length) = [](TerminalConfig*, const std::uint8_t*, int*, int) {};
    void (*Update_additional_scanning_parameters)(TerminalConfig* record, const std::uint8_t* data, int* position,
                                                  int length) = [](TerminalConfig*, const std::uint8_t*, int*, int) {};
    bool (*TCPPrinterHasAddress)() = [] { return false; };
    void (*Select_tcp_printer)(const char* text, int length) = [](const char*, int) {};  // 9/32
    bool (*Is_scanner_reload_pending)() = [] { return false; };

    // --- application shell ---
    // Posts a menu command (WM_COMMAND with `command` and `lparam`) to the
    // main window; false when there is no main window (default: false).
    bool (*Post_main_window_command)(std::uint16_t command, std::intptr_t lparam) = [](std::uint16_t, std::intptr_t) { return false; };
};

// The services in force (the defaults until installed).
ConfigServices& GetConfigServices();
// Tests: back to the defaults.
void ResetConfigServices();
