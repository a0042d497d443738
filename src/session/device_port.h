#pragma once
// The device port: what the terminal core, the connection layer and the
// emulations ask of the scanner, printer, COM port, speech and network
// extensions. Each entry's default is that of a program without a device
// layer: no scanner, no printer, no speech. The device layer binds the
// entries it serves at start-up. User-interface thread only.

#include "platform/win_types.h"

#include <string>

struct PrintScreen;
struct TerminalConfig;

// The machine's first up, non-loopback interface: its IPv4 address in
// network order (0 when there is none) and its MAC address (false when it
// has none).
DWORD Local_ip_address();
bool Local_mac_address(BYTE mac[6]);

struct DevicePort {
    void (*Setup_the_scanner)() = [] {};
    void (*Turn_scanner_on)(int sticky) = [](int) {};
    void (*Turn_scanner_off)(int sticky) = [](int) {};
    void (*Turn_scanner_off_forward_trigger)(int sticky) = [](int) {};
    void (*Save_symbology_info)(TerminalConfig* record) = [](TerminalConfig*) {};
    int (*Com_port_poll)() = [] { return 0; };
    // Bytes written to the pass-through COM port, negative on failure.
    int (*Com_port_write)(const BYTE* data, int length) = [](const BYTE*, int) { return -1; };
    void (*Com_port_close)() = [] {};
    void (*PrinterIdleTick)() = [] {};
    void (*TCPPrinterStep)() = [] {};
    bool (*IsPrintingAvailable)() = [] { return false; };
    // A print job for the printer controller's data: true when one opened.
    bool (*Open_print_job)(int session) = [](int) { return false; };
    // True when the block was printed or queued for the TCP/IP printer.
    bool (*Print_job_data)(int session, const BYTE* data, int length) = [](int, const BYTE*, int) { return false; };
    // A job without a reprint copy (scripts).
    bool (*Open_print_job_no_reprint)(int session) = [](int) { return false; };
    void (*Close_print_job)(int session) = [](int) {};
    // The COM pass-through of a VT session: true when the port can take data.
    bool (*Open_com_pass_through)() = [] { return false; };
    // The serial capture port: opened at start-up when capture is on; the
    // waiting bytes cut into messages and delivered (the core's serial
    // marker); the trigger reply after a 3270 or 5250 screen update.
    void (*Com_port_init)() = [] {};
    void (*Com_data_process)() = [] {};
    bool (*Com_screen_trigger_found)(int session, const PrintScreen& screen) =
        [](int, const PrintScreen&) { return false; };
    bool (*Com_screen_trigger_send)(int session, const PrintScreen& screen) =
        [](int, const PrintScreen&) { return false; };
    bool (*SttAvailable)(int session) = [](int) { return false; };
    // A speech grammar loaded ahead of its first use (the reformatter's
    // speech-to-text actions after REFORMAT.BIN was read).
    void (*SttPreloadGrammar)(int session, const char* grammar) = [](int, const char*) {};
    // The voice bridge is shutting down: host data are left unread meanwhile.
    bool (*Voice_bridge_is_closing)() = [] { return false; };
    // The voice bridge as the terminal core keeps it informed: whether one is
    // there with its engine bound; the session on display; a session's open
    // state; the project (null: none; the bridge's status back); the screen
    // and cursor (1 when the bridge recorded a change).
    bool (*Voice_bridge_active)() = [] { return false; };
    void (*Voice_set_active_session)(int index) = [](int) {};
    void (*Voice_set_session_open)(int index, bool open) = [](int, bool) {};
    int (*Voice_set_xml_file)(const char16_t* name) = [](const char16_t*) { return 9; };
    int (*Voice_notify_screen_change)(int column, int row) = [](int, int) { return 0; };
    int (*Voice_notify_cursor_change)(int column, int row) = [](int, int) { return 0; };
    // The cursor entered an empty input field that an RFID read may fill
    // (its length, column and row), or left one (all 0).
    void (*RfidOnCursorField)(int length, int column, int row) = [](int, int, int) {};
    // The scanner LED: `count` flashes of on_ms lit and off_ms dark, in
    // `colour` (0 the default).
    void (*Flash_scan_led)(int colour, int on_ms, int off_ms, int count) = [](int, int, int, int) {};
    // The device's IPv4 address in network order (0 when it has none) and
    // its MAC address (false when it has none).
    DWORD (*Device_ip_address)() = Local_ip_address;
    bool (*Device_mac_address)(BYTE mac[6]) = Local_mac_address;
    // Scan data from elsewhere than the scanner (a clipboard paste), handled
    // as if scanned: symbology code and the text's bytes.
    void (*ProcessScanData)(const char* text, int length, int symbology) = [](const char*, int, int) {};
    // The routing stage alone (actions, input boxes, voice, web, the input
    // queue): data a script hands back or injects.
    void (*DispatchScanData)(const char* text, int length, int symbology) = [](const char*, int, int) {};
    // A host's RFID command: the bytes between "$" and the final, and the final.
    void (*RfidHostCommand)(int session, const BYTE* parameters, int length, BYTE final) =
        [](int, const BYTE*, int, BYTE) {};
    // Text spoken for a session (a host's speech string).
    void (*Speak_text)(int session, const char* text, int length) = [](int, const char*, int) {};
    // A web page's speech: a UTF-8 text spoken; a setting's number for a
    // value text (negative: none) and a setting changed, of the
    // text-to-speech engine or, with stt, the speech recogniser.
    void (*Speak_page_text)(int session, const char* text) = [](int, const char*) {};
    int (*Speech_find_setting_value)(bool stt, int session, const char* name, const char* text) =
        [](bool, int, const char*, const char*) { return -1; };
    bool (*Speech_change_setting)(bool stt, int session, const char* name, int value) =
        [](bool, int, const char*, int) { return false; };
    // Scanner control from local keys: back to the default scanner; a state
    // for the loaded scanner (2 ready to scan, 3 beam on), nothing when no
    // scanner is loaded.
    // No scanner, speech-to-text engine or RFID reader.
    void (*Switch_to_default_scanner)() = [] {};
    void (*SetScannerState)(int state, int sticky) = [](int, int) {};
    // The loaded scanner's description text (null without one; the module owns it).
    const char16_t* (*GetScannerDescription)() = [] { return static_cast<const char16_t*>(nullptr); };
    // A page's scan enable (true) or disable switches the loaded scanner's
    // trigger mode, where its module answered for one at start.
    void (*Scanner_using_disable_trigger)(bool on) = [](bool) {};
    // A page's forward-trigger request: the loaded scanner pauses with its
    // trigger forwarded (state 4); true when it then is in that state.
    bool (*Scanner_pause_forward_trigger)(int sticky) = [](int) { return false; };
    // The loaded scanner's sound for a scanner event (0 a good read): the
    // wave file it names; false without a scanner or a sound.
    bool (*Scanner_event_sound)(int event, std::string* sound) = [](int, std::string*) { return false; };
    // The device module's name for the device type (empty without a module
    // or without a text).
    std::u16string (*GetDeviceType)() = [] { return std::u16string(); };
    // The device module's reboot (mode 1 from the terminal core) and suspend
    // (hibernate, force): nonzero when the module did it. Without a module,
    // or without its entry, nothing is asked: the caller falls back to the
    // system's own.
    bool (*Device_can_reboot)() = [] { return false; };
    int (*Device_reboot)(int mode) = [](int) { return 0; };
    int (*Device_suspend)(int hibernate, int force) = [](int, int) { return 0; };
    // The scanner switched on or off as the configuration's enable option
    // says (off without a configuration); nothing without a scanner.
    void (*Update_scanner_enable_state)() = [] {};
    // The host's symbology setting (0 or 1) stored and sent to every scanner.
    void (*Set_symbology_setting_and_save)(int value) = [](int) {};
    // The speech-to-text engine's microphone calibration, owned by the main
    // window: the engine's result, 0 when it cannot calibrate.
    int (*SttDoMicrophoneCalibration)() = [] { return 0; };
    // The RFID reader's start/stop and clear keys: true when the virtual key
    // with its modifier code (18 Alt, 17 Ctrl, 16 Shift, 0 none) was one of
    // them and was acted on.
    bool (*RfidHandleHotKey)(UINT key, int modifier) = [](UINT, int) { return false; };
    // The magnetic-stripe reader's trigger key: true when the key was its
    // trigger (and was consumed).
    bool (*IsMsrTriggerKey)(WORD key) = [](WORD) { return false; };
    // The readers' idle work, run on every idle pass of the emulator (the
    // RFID reader's with a field length of 0).
    int (*MsrDoIdleWork)() = [] { return 0; };
    int (*RfidDoWork)(int field_length) = [](int) { return 0; };
    // A loaded terminal configuration handed to the readers.
    void (*ApplyMsrConfig)() = [] {};
    void (*ApplyRfidConfig)() = [] {};
    // The serial capture port kept open: opened when asked for, opened again
    // when its device went away.
    void (*Com_port_keep_open)() = [] {};
    // The scanner's beep from the configuration, with or without the
    // program's own scan sound.
    void (*Apply_scan_beep_setting)() = [] {};
    void (*Apply_scan_beep_setting_scanner_only)() = [] {};

    // ---- Printer state for the printing notices
    // The printer layer's last error text (null for none) and status code
    // (0 none, 1 connect, 2 output, 4 IR name, 5 out of memory, 6 already in
    // use, 7 not available, 8 not ready).
    // No printer layer: no error, nothing to close, end or reprint.
    const char* (*PrinterLastErrorText)() = []() -> const char* { return nullptr; };
    int (*PrinterStatusCode)() = [] { return 0; };
    void (*PrinterCloseForSession)() = [] {};
    void (*PrintJobReprint)() = [] {};
    // Frees the reprint copy and releases the printer; forced (at shutdown)
    // also drops the TCP/IP printer's queue and closes its link.
    void (*ClosePrinter)(bool forced) = [](bool) {};
    // TCP/IP printer link: true when a job was ended.
    bool (*TCPEndPrintJob)() = [] { return false; };
    const char* (*TCPPrinterGetAddress)() = []() -> const char* { return ""; };
    // True when the link has a prompt key for the user; *given tells whether
    // it was given.
    bool (*TCPPrinterGetPromptKey)(BYTE* given) = [](BYTE* given) {
        if (given) *given = 0;
        return false;
    };
    // 3 retry, 7 close.
    void (*TCPPrinterSetState)(int state) = [](int) {};
    void (*TCPPrintFreeAllJobs)() = [] {};
    // The network extension's ESSID (at most 32 characters), null without one.
    const char* (*NetworkGetEssid)() = []() -> const char* { return nullptr; };
    // The network extension's adapter status (0 usable) and signal quality:
    // false, nothing written, without a network extension.
    bool (*NetworkAdapterState)(int* status, int* quality) = [](int*, int*) { return false; };
};

DevicePort& Devices();
void Bind_device_port(const DevicePort& port);

// Serial input of the pass-through COM port is on: the idle loop polls it.
extern bool Serial_input_enabled;
