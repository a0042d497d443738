#pragma once
// The terminal port: the session dispatcher, the idle loop and the input
// queue of the terminal core as the connection layer and the emulations call
// them.
//
// The defaults do what a program without a terminal core does: host data
// are dropped, no session is set up, no key is waiting and no idle work is
// done. The program binds the terminal core's table at start-up.
// User-interface thread only.

#include "platform/win_types.h"
#include "session/emulation_types.h"

#include <cstddef>
#include <cstring>

struct ScreenPort;
struct DataEditRule;

// A host screen as the print-data reader takes it: rows x columns display
// bytes, and beside them (or null when none) one byte per cell that is not
// 0 where the cell holds a field attribute (3270: the attribute buffer's
// positions; 5250: the bytes among its display-attribute codes).
struct PrintScreen {
    const BYTE* characters = nullptr;
    const BYTE* field_attributes = nullptr;
    int rows = 0;
    int columns = 0;
};

struct TerminalPort {
    // ---- Sessions
    // Host data of a session, to its emulation (the flags as the emulation
    // port's Host_data takes them).
    void (*Route_host_data)(int index, const BYTE* data, WORD length, bool end_of_record, bool more_data) =
        [](int, const BYTE*, WORD, bool, bool) {};
    bool (*Start_session_emulation)(int index, EmulationType emulation_type) = [](int, EmulationType) {
        return false;
    };
    void (*Stop_session_emulation)(int index) = [](int) {};
    bool (*Input_is_inhibited)(int index) = [](int) { return false; };
    bool (*StartSessionWithProfile)(int index, int profile_index) =
        [](int, int profile_index) { return profile_index >= 0; };
    bool (*SelectHostProfileForSession)(int index, int profile_index) = [](int, int) { return false; };
    // The session's keep-alive setting: Telnet timing marks follow its
    // keep-alive rounds and its two-dimensional scans.
    bool (*Timing_mark_requested)(int index) = [](int) { return false; };

    // ---- Idle loop and waiting
    void (*Process_idle_routines)() = [] {};
    void (*Check_network_up)() = [] {};
    // Kinds: 0 start and test-mode events, 3 user input, 5 resume detected.
    void (*Stamp_activity)(int kind) = [](int) {};
    void (*CheckActivityTimeouts)(int reset) = [](int) {};
    int (*ProcessPendingMessages)() = [] { return 1; };

    // ---- Input queue
    bool (*Key_available)() = [] { return false; };
    WORD (*Read_key)() = []() -> WORD { return 0; };
    // A key code, or a Unicode character, entered through the keyboard input
    // path of the session on display (wedge-scan detection included); false
    // when the queue refused it.
    bool (*AddKey)(WORD key) = [](WORD) { return false; };
    bool (*AddUnicodeKey)(WORD character) = [](WORD) { return false; };
    // Scan data for the session on the screen, with its symbology code;
    // false when nothing was queued.
    bool (*Queue_scan_data)(const BYTE* data, WORD length, BYTE symbology) =
        [](const BYTE*, WORD, BYTE) { return false; };
    // The configured scan handlers over scan data in place: data holds
    // capacity + 1 bytes, *length of them used (the default leaves them).
    void (*Apply_scan_handlers)(BYTE* data, int symbology, WORD* length, int capacity) = [](BYTE*, int, WORD*, int) {};
    // Whether scan data are a scanned configuration command (its number
    // 0-12 in *command; -1 and false otherwise).
    bool (*Parse_config_barcode)(const BYTE* data, int length, int* command) = [](const BYTE*, int, int* command) {
        if (command) *command = -1;
        return false;
    };
    // Each rule of a list (a reader's own) applied with `symbology`'s
    // identifier; data as for Apply_scan_handlers.
    void (*Apply_scan_replace_rules)(const DataEditRule* rules, int symbology, BYTE* data, WORD* length,
                                     int capacity) = [](const DataEditRule*, int, BYTE*, WORD*, int) {};
    // The view follows the cursor again after the user panned it away.
    void (*ResumeCursorFollow)() = [] {};
    // The next piece of a scan that was read only in part, into buffer (at
    // most capacity bytes); 0 when no scan is partly read.
    WORD (*Read_scan_piece)(BYTE* buffer, WORD capacity) = [](BYTE*, WORD) -> WORD { return 0; };
    // Input of a session-monitor console under remote control: one key
    // code, or bytes typed as text; false when nothing was queued.
    bool (*Queue_monitor_key)(WORD key) = [](WORD) { return false; };
    // ---- Printer notices
    // Notice `number` of the message screens; whether a message is being
    // put up right now (the printer link waits for it to finish).
    void (*Display_popup_message)(int number) = [](int) {};
    // Notice `number` with a value in it (65: the RFID queue's tag count).
    void (*Display_device_message)(int number, long value) = [](int, long) {};
    bool (*Message_screen_busy)() = [] { return false; };
    // The user's answer to the printer-address prompt from the input queue:
    // Enter (yes), Escape (no), or a scanned address starting with '%' that
    // is processed (yes); false, with the queue flushed and the error beep
    // for anything else, or when nothing waits.
    bool (*Read_printer_prompt_key)(BYTE* given) = [](BYTE* given) {
        if (given) *given = 0;
        return false;
    };
    // Enter for a 5250 or 3270 session (nothing for VT).
    void (*Send_enter_key)(int index) = [](int) {};
    bool (*Queue_monitor_bytes)(const BYTE* bytes, int count) = [](const BYTE*, int) { return false; };
    // The serial port's marker: bytes wait in the capture buffer.
    void (*Queue_serial_mark)() = [] {};
    // A key given to a session as if typed (macros, local functions).
    void (*Handle_session_key)(int index, WORD key) = [](int, WORD) {};
    // What a web page's in-page actions ask of the device: a local key
    // command (0x8200 previous session, ...), the current session
    // disconnected (with the confirmation), a reboot or a suspend (with a
    // prompt when asked; the device's own way first, else the power actions
    // the shell installed, else refused).
    bool (*Process_keystroke)(WORD key) = [](WORD) { return false; };
    void (*DisconnectCurrentSession)() = [] {};
    void (*ConfirmDisconnectCurrentSession)() = [] {};
    bool (*RebootDeviceFromAction)(bool ask) = [](bool) { return false; };
    bool (*ConfirmAndSuspendDevice)(bool ask, bool hibernate, bool force) = [](bool, bool, bool) { return false; };

    // ---- Print data painted on host screens
    // The configured start marker stands at its row and column.
    bool (*Configured_text_on_screen)(int index, const PrintScreen& screen) =
        [](int, const PrintScreen&) { return false; };
    // The text between the markers to the session's print job; false when
    // no job could be started.
    bool (*Parse_print_data)(int index, const PrintScreen& screen) = [](int, const PrintScreen&) { return false; };

    // ---- Device values
    // The device-name template filled in; always terminated within size.
    void (*Expand_device_name)(char* destination, std::size_t size, const char* text_template, int session) =
        [](char* destination, std::size_t size, const char* text_template, int) {
            if (!destination || size == 0) return;
            const std::size_t length = text_template ? strnlen(text_template, size - 1) : 0;
            if (length) std::memcpy(destination, text_template, length);
            destination[length] = '\0';
        };
    // The highest session index the configuration allows (its number of
    // sessions less one); the terminal core binds its own. Without it every
    // session counts as configured.
    int (*Last_session_index)() = [] { return 3; };  // all four
    // The system's memory load in percent (-1 unknown), for the connection
    // layer's low-memory exit.
    int (*System_memory_load_percent)() = [] { return 0; };
};

TerminalPort& Terminal();
void Bind_terminal_port(const TerminalPort& port);
