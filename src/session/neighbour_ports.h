#pragma once
// The ports of the subsystems beside the terminal core that the core, the
// connection layer and the emulations call: devices (scanner, printer, COM
// port, speech), scripts, web sessions and the screen reformatter.
//
// The defaults are those of a program without the subsystem: no scanner, no
// printer, no script, no web page, no reformatting. The program binds each
// subsystem's table at start-up. User-interface thread only.

#include "platform/win_types.h"
#include "session/terminal_port.h"

#include <cstdint>
#include <string>
#include <vector>

struct TerminalConfig;

struct DevicePort {
    void (*Setup_the_scanner)();
    void (*Turn_scanner_on)(int sticky);
    void (*Turn_scanner_off)(int sticky);
    void (*Turn_scanner_off_forward_trigger)(int sticky);
    void (*Save_symbology_info)(TerminalConfig* record);
    int (*Com_port_poll)();
    // Bytes written to the pass-through COM port, negative on failure.
    int (*Com_port_write)(const BYTE* data, int length);
    void (*Com_port_close)();
    void (*PrinterIdleTick)();
    void (*TCPPrinterStep)();
    bool (*IsPrintingAvailable)();
    // A print job for the printer controller's data: true when one opened.
    bool (*Open_print_job)(int session);
    // True when the block was printed or queued for the TCP/IP printer.
    bool (*Print_job_data)(int session, const BYTE* data, int length);
    // A job without a reprint copy (scripts).
    bool (*Open_print_job_no_reprint)(int session);
    void (*Close_print_job)(int session);
    // The COM pass-through of a VT session: true when the port can take data.
    bool (*Open_com_pass_through)();
    // The serial capture port: opened at start-up when capture is on; the
    // waiting bytes cut into messages and delivered (the core's serial
    // marker); the trigger reply after a 3270 or 5250 screen update.
    void (*Com_port_init)();
    void (*Com_data_process)();
    bool (*Com_screen_trigger_found)(int session, const PrintScreen& screen);
    bool (*Com_screen_trigger_send)(int session, const PrintScreen& screen);
    bool (*SttAvailable)(int session);
    // A speech grammar loaded ahead of its first use (the reformatter's
    // speech-to-text actions after REFORMAT.BIN was read).
    void (*SttPreloadGrammar)(int session, const char* grammar);
    // The voice bridge is shutting down: host data are left unread meanwhile.
    bool (*Voice_bridge_is_closing)();
    // The voice bridge as the terminal core keeps it informed: whether one is
    // there with its engine bound; the session on display; a session's open
    // state; the project (null: none; the bridge's status back); the screen
    // and cursor (1 when the bridge recorded a change).
    bool (*Voice_bridge_active)();
    void (*Voice_set_active_session)(int index);
    void (*Voice_set_session_open)(int index, bool open);
    int (*Voice_set_xml_file)(const char16_t* name);
    int (*Voice_notify_screen_change)(int column, int row);
    int (*Voice_notify_cursor_change)(int column, int row);
    // The cursor entered an empty input field that an RFID read may fill
    // (its length, column and row), or left one (all 0).
    void (*RfidOnCursorField)(int length, int column, int row);
    // The scanner LED: `count` flashes of on_ms lit and off_ms dark, in
    // `colour` (0 the default).
    void (*Flash_scan_led)(int colour, int on_ms, int off_ms, int count);
    // The device's IPv4 address in network order (0 when it has none) and
    // its MAC address (false when it has none).
    DWORD (*Device_ip_address)();
    bool (*Device_mac_address)(BYTE mac[6]);
    // Scan data from elsewhere than the scanner (a clipboard paste), handled
    // as if scanned: symbology code and the text's bytes.
    void (*ProcessScanData)(const char* text, int length, int symbology);
    // The routing stage alone (actions, input boxes, voice, web, the input
    // queue): data a script hands back or injects.
    void (*DispatchScanData)(const char* text, int length, int symbology);
    // A host's RFID command: the bytes between "$" and the final, and the final.
    void (*RfidHostCommand)(int session, const BYTE* parameters, int length, BYTE final);
    // Text spoken for a session (a host's speech string).
    void (*Speak_text)(int session, const char* text, int length);
    // A web page's speech: a UTF-8 text spoken; a setting's number for a
    // value text (negative: none) and a setting changed, of the
    // text-to-speech engine or, with stt, the speech recogniser.
    void (*Speak_page_text)(int session, const char* text);
    int (*Speech_find_setting_value)(bool stt, int session, const char* name, const char* text);
    bool (*Speech_change_setting)(bool stt, int session, const char* name, int value);
    // Scanner control from local keys: back to the default scanner; a state
    // for the loaded scanner (2 ready to scan, 3 beam on), nothing when no
    // scanner is loaded.
    void (*Switch_to_default_scanner)();
    void (*SetScannerState)(int state, int sticky);
    // The loaded scanner's description text (null without one; the module owns it).
    const char16_t* (*GetScannerDescription)();
    // The device module's name for the device type (empty without a module
    // or without a text).
    std::u16string (*GetDeviceType)();
    // The host's symbology setting (0 or 1) stored and sent to every scanner.
    void (*Set_symbology_setting_and_save)(int value);
    // The speech-to-text engine's microphone calibration, owned by the main
    // window: the engine's result, 0 when it cannot calibrate.
    int (*SttDoMicrophoneCalibration)();
    // The RFID reader's start/stop and clear keys: true when the virtual key
    // with its modifier code (18 Alt, 17 Ctrl, 16 Shift, 0 none) was one of
    // them and was acted on.
    bool (*RfidHandleHotKey)(UINT key, int modifier);
    // The magnetic-stripe reader's trigger key: true when the key was its
    // trigger (and was consumed).
    bool (*IsMsrTriggerKey)(WORD key);
    // The readers' idle work, run on every idle pass of the emulator (the
    // RFID reader's with a field length of 0).
    int (*MsrDoIdleWork)();
    int (*RfidDoWork)(int field_length);
    // A loaded terminal configuration handed to the readers.
    void (*ApplyMsrConfig)();
    void (*ApplyRfidConfig)();
    // The serial capture port kept open: opened when asked for, opened again
    // when its device went away.
    void (*Com_port_keep_open)();
    // The scanner's beep from the configuration, with or without the
    // program's own scan sound.
    void (*Apply_scan_beep_setting)();
    void (*Apply_scan_beep_setting_scanner_only)();

    // ---- Printer state for the printing notices
    // The printer layer's last error text (null for none) and status code
    // (0 none, 1 connect, 2 output, 4 IR name, 5 out of memory, 6 already in
    // use, 7 not available, 8 not ready).
    const char* (*PrinterLastErrorText)();
    int (*PrinterStatusCode)();
    void (*PrinterCloseForSession)();
    void (*PrintJobReprint)();
    // Frees the reprint copy and releases the printer; forced (at shutdown)
    // also drops the TCP/IP printer's queue and closes its link.
    void (*ClosePrinter)(bool forced);
    // TCP/IP printer link: true when a job was ended.
    bool (*TCPEndPrintJob)();
    const char* (*TCPPrinterGetAddress)();
    // True when the link has a prompt key for the user; *given tells whether
    // it was given.
    bool (*TCPPrinterGetPromptKey)(BYTE* given);
    // 3 retry, 7 close.
    void (*TCPPrinterSetState)(int state);
    void (*TCPPrintFreeAllJobs)();
    // The network extension's ESSID (at most 32 characters), null without one.
    const char* (*NetworkGetEssid)();
    // The network extension's adapter status (0 usable) and signal quality:
    // false, nothing written, without a network extension.
    bool (*NetworkAdapterState)(int* status, int* quality);
};

// One running script instance as the Script Manager lists it. `serial` tells
// a reused slot from the instance a row was taken of.
struct ScriptInstanceRow {
    int slot = 0;
    int session = 0;
    bool speech = false;
    bool waiting = false;
    std::string name;     // UTF-8
    std::string calling;  // empty: not called by another script
    std::string grammar;  // empty: none
    std::uint64_t serial = 0;
};

// A script's declared parameter, as values given by name are matched to it.
struct ScriptParameterInfo {
    enum Type { text, integer, boolean };
    Type type = text;
    std::string name;
};

// Why a script may not start on a session now: a passing reason (no free
// slot, the script editor open, a capture running) or one that lasts (no
// script, the session not connected, a host-profile list that leaves the
// session out).
enum class ScriptStartRefusal { none, passing, lasting };

struct ScriptPort {
    void (*Run_scripts)(int flag);
    void (*Scripts_on_connect)(int session);
    void (*Scripts_on_disconnect)(int session);
    void (*Scripts_on_screen_update)(int session);
    // A key of the terminal window (virtual key and modifier code: 18 Alt,
    // 17 Ctrl, 16 Shift, 0 none) offered to the session's key captures and
    // key-triggered scripts: true when one took it.
    bool (*Scripts_on_key)(int session, UINT key, int modifier);
    // Every instance of the four sessions that is not ending, by session then slot.
    std::vector<ScriptInstanceRow> (*Snapshot_script_instances)();
    // Cancels the instance in the slot only while it is still the one with
    // this serial; false when the slot was freed or reused since.
    bool (*Cancel_script_instance_if)(int session, int slot, std::uint64_t serial);
    // The scripts file's path (empty while none is known), and the note that
    // it was replaced on disk: the scripts are loaded again on the next pass.
    std::string (*Scripts_file_name)();
    void (*Scripts_file_replaced)();
    // The script slots of every session reported to the session monitor.
    void (*Report_all_script_slots)();
    // Runs the first script of that name on the session; false when there
    // is none.
    bool (*Run_named_script)(int session, const char* name);
    // Script capture's hooks: a key the user typed into the session (key
    // type 2 of PutKey only) and a cursor move the user made (0-based).
    void (*Capture_key_input)(int session, WORD key);
    void (*Capture_move_cursor)(int session, int row, int column);
    // True while a script has work for the next idle pass at the usual pace
    // (Scripts_want_passes); an instance that only waits for a screen update
    // or a noted deadline lets the passes slow.
    bool (*Scripts_want_passes)();
    // The menu's "Execute script" for the session: its one menu script
    // runs, or the one the user picks when there are several.
    void (*Execute_script_from_menu)(int session);
    // A persistent variable by name, ignoring case: 0 none, 1 text (in
    // *text), 2 integer, 3 boolean (in *number, 0 or 1). The lists are
    // searched text, integer, boolean; within a list the first match counts,
    // or the last with `last_match`.
    int (*Persistent_variable)(const char* name, bool last_match, std::string* text, std::int32_t* number);
    // Cancels the session's running instances of a script (every script for
    // an empty name) except `keep` (an instance, or null): how many.
    int (*Cancel_scripts_by_name)(int session, const char* name, const void* keep);
    // Cancels the session's scripts that were started with the cancel flag.
    void (*Cancel_flagged_scripts)(int session);
    // Scan data offered to the script that takes scan input: true when a
    // script took it (or keeps it for later).
    bool (*Dispatch_scan_to_script)(int session, const char* data, int length, int symbology);
    // True while any script instance of the session shows an input box.
    bool (*Script_input_box_open)(int session);
    // Puts scanned text into an open input box of the session that accepts
    // it and answers the box with OK: true when a box was filled.
    bool (*Fill_script_input_box)(int session, const std::u16string& text);

    // ---- Scripts by name, as the reformatter's actions and the action
    // strings start them. A handle (null: none) stays valid until the script
    // list is loaded again: callers use it within one call.
    const void* (*Find_script_by_name)(const char* text);
    std::string (*Script_name)(const void* script);
    // The declared parameters in call order.
    std::vector<ScriptParameterInfo> (*Script_parameters)(const void* script);
    // True for a script started by screen updates: it is never run by name
    // from a page or an action string.
    bool (*Script_has_screen_activation)(const void* script);
    bool (*Script_running_on_session)(int session, const void* script);
    ScriptStartRefusal (*Script_start_refusal)(const void* script, int session);
    // Starts the script with its name=value assignments (null: none); the
    // cancel flag marks it for Cancel_flagged_scripts. Refusals are shown.
    void (*Activate_script)(const void* script, const char* arguments, int session, bool cancel_flag);
    // Whether the script is marked to be called from outside (From_Other_Script),
    // and the start a web page may make: only such a script starts.
    bool (*Script_callable_from_outside)(const void* script);
    void (*Activate_script_from_web)(const void* script, const char* arguments, int session, bool cancel_flag);
    // The reformatter takes recognition over from the session's first script
    // instance that is listening: that script's name, `taker` and the tick are
    // kept as the speech conflict and the instance's recognition is marked
    // cancelled. False when no instance was listening.
    bool (*Take_over_speech_recognition)(int session, const char* taker);
    // The key code of a key name (any case) in the key-name table of the
    // session's terminal type; 0 when the table has no such name.
    WORD (*Key_code_by_name)(int session, const char* name);
};

struct WebPort {
    void (*ProcessWebIdle)();
    bool (*CreateWebConnection)(int session);
    bool (*CloseWebConnection)(int session, bool user_request);
    // Sends the session's browser to the URL (UTF-8), in the named frame or
    // the whole page, making it the home page when asked: false without a
    // browser or when the navigation could not start.
    bool (*WebConnectionNavigate)(int session, const char* url, const char* target, bool make_home);
    // An address from a scan or an action string (UTF-8) for the session's
    // page, under the one scheme rule of scanned addresses: false without a
    // browser; true when the rule refused it (logged) or the navigation started.
    bool (*WebConnectionNavigateScanned)(int session, const std::string& url);
    // An in-page action given by name ("ZUM_BACK", with or without "zum:"),
    // queued for the session's browser: false when the text names none.
    bool (*WebConnectionPerformAction)(int session, const std::u16string& text);
    // The page operations the scripts use (texts UTF-8, on the session on
    // display): run a script in the page; whether the page source holds a
    // text; the source after a text (the whole source for an empty text),
    // at most max_length bytes; the focused element's start tag.
    bool (*WebConnectionRunPageScript)(int session, const std::u16string& script);
    bool (*WebConnectionPageContainsText)(int session, const char* text, bool ignore_case, bool all_frames);
    bool (*WebConnectionGetPageTextAfter)(int session, const char* text, bool ignore_case, bool all_frames,
                                          std::string* out, std::size_t max_length);
    std::string (*WebConnectionGetActiveElement)(int session);
    // A command of the web menu (back, forward, stop, refresh, home, extra,
    // the zoom levels); false for an id that is not one. The menu's state:
    // bit 0 back, 1 forward, 2 stop, 3 home, 4 extra, 5 zoom enabled; the
    // zoom level (0-4, -1 none) in *zoom_level.
    bool (*WebConnectionMenuCommand)(int session, UINT id);
    unsigned (*UpdateWebMenu)(int session, int* zoom_level);
    // Shutdown: every web connection closed, the browser settings given back.
    void (*RestoreBrowserRegistry)();
    // The page's control window, 0 for none.
    std::uintptr_t (*WebConnectionGetControlWindow)(int session);
    // The page's document window (the parent of the buttons over the page),
    // 0 for none.
    std::uintptr_t (*WebConnectionGetBrowserWindow)(int session);
    void (*ShowWebPopup)(int session, const char16_t* text, int show);
    // The web session's key hook, offered every key first: true when it took it.
    bool (*BuildClientInfoPage)(int session, DWORD key, int flag);
    // A print job's result for the session's page (1 success, 0 failure);
    // nothing for a session that is not a web session.
    void (*WebConnectionReportPrintResult)(int session, int success);
    // The session became the shown one; the page's "PowerOn" (a resume) and
    // "BatteryNavigate" (the power supply changed) events; the local
    // settings' scroll-bar and pointer options re-applied to the browser.
    void (*WebConnectionActivate)(int session);
    void (*WebConnectionPowerOn)(int session);
    void (*WebConnectionBatteryNavigate)(int session);
    void (*WebConnectionSetScrollBars)(int session);
    void (*WebConnectionSetPointerOptions)(int session);
    // What a session-monitor console asks of a web session (texts UTF-8).
    // Each answers false, doing nothing, for a session without a browser.
    // Navigates the named frame to the URL, with post_data as the POST body
    // when post_length is not 0.
    bool (*WebConnectionNavigateFrame)(int session, const char* frame, const char* url, const BYTE* post_data,
                                       DWORD post_length);
    // Scan data for the session's page: non-zero when the page took them
    // (0 also for a session that is not a web session).
    int (*WebConnectionHandleScanData)(int session, const char* data, int length, int symbology, int flag);
    // Sends every frame's page of the session to the console again (the
    // sent marks of its cached items reset first when asked).
    bool (*WebConnectionSendPageToMonitor)(int session, bool reset);
    // The session's cached item of that URL (matched up to any "#"): its
    // content type and data.
    bool (*FindCachedWebItem)(int session, const char* url, std::string* content_type, std::vector<BYTE>* data);
    bool (*WebConnectionFocusElement)(int session, const char* frame, const char* element);
    bool (*WebConnectionFocusAndSetElement)(int session, const char* frame, const char* element, const char* value);
    bool (*WebConnectionSetElementValue)(int session, const char* frame, const char* element, const char* value);
    // Starts a script by its link text ("Name(a=1,b='x')", URL-encoded) for
    // the program's own action strings: any script but one started by screen
    // updates; queued for the idle loop while the web layer runs, else at
    // once. The script's name goes to *name when given. False, with a box,
    // when it may not start.
    bool (*RunWebScript)(int session, const char* link, std::string* name);
};

struct ReformatterPort {
    // Re-tests the current screen against the screen groups; true when it
    // changed the reformatting (the caller then need not redraw).
    bool (*Update_screen_reformatting)();
    // The session's connection closed: reformatting ends when it is shown.
    void (*Disable_screen_reformatting)(int session);
    // An emulation changed the session's host screen; the connection layer
    // received host data for it. Both return the index.
    int (*Note_reformatted_screen_change)(int session);
    int (*Note_session_new_data)(int session);
    // The idle pass of the session on display: the timed re-check and the
    // supporting actions' next step.
    void (*Check_supporting_actions)();
    // Every display refresh: while the shown screen keeps changing, the
    // re-check of the supporting actions moves 500 ms ahead.
    void (*Note_display_refresh)();
    // Reads REFORMAT.BIN from the configuration folder (after the start-up
    // banner), and the shutdown steps: no reformatted screen, no actions,
    // every definition freed.
    void (*Load_reformatter_definitions)();
    void (*Shutdown_reformatter)();
    // True while a screen group of the reformatter definitions is in effect.
    bool (*Screen_group_is_current)();
    // The criteria of the group in effect: its name and comment lines, a
    // blank line and one line per verification test (lines end in CR LF);
    // empty when no group is in effect or it has no tests.
    std::u16string (*Get_screen_group_info)();
    // REFORMAT.BIN changed on disk: the definitions are read again at the
    // next screen update.
    void (*Reload_reformatter_definitions)();
    // An action string (scan data after their action prefix) run for the
    // session: true when the interpreter accepted the text.
    bool (*Run_action_string_a)(int session, const char* text, int length);
    // A recognised text offered to the action-string interpreter with the
    // recogniser's mode (1 script, 2 reformatter recognition, 3 reformatter
    // verification): true when the interpreter acted on it.
    bool (*Perform_action_string)(int session, const char16_t* text, int mode);
};

DevicePort& Devices();
ScriptPort& Scripts();
WebPort& Web();
ReformatterPort& Reformatter();
void Bind_device_port(const DevicePort& port);
void Bind_script_port(const ScriptPort& port);
void Bind_web_port(const WebPort& port);
void Bind_reformatter_port(const ReformatterPort& port);

// ---- Values the subsystems set for the others to read.
// Serial input of the pass-through COM port is on: the idle loop polls it.
extern bool Serial_input_enabled;
// While a script captures a device command, host data of the emulations go
// into this buffer (DEVICE_COMMAND_CAPTURE_SIZE bytes) instead of the host.
constexpr int DEVICE_COMMAND_CAPTURE_SIZE = 100;
extern char* Device_command_capture;
// A script's status text stays until this tick count (0: no hold).
extern DWORD Status_text_hold_until;
