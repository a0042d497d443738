#pragma once
// The serial capture port: bytes from a device on a serial port (a scale, a
// serial scanner, a meter) are collected, cut into messages by start and end
// characters or by a pause, masked or turned into hexadecimal text, and
// given to the current session as keys, as scan data or into an input
// field. The other way, the text after a trigger text on the host's screen
// is sent out of the port. Settings are ComCaptureSettings
// (foundation/terminal_config.h).
//
// COMn is a device path from the registry value "COMn" under the program's
// "Serial" key (default /dev/ttyS<n-1>; a Bluetooth serial port is the rfcomm
// device entered there). User-interface thread only: the port is polled,
// never waited on.

#include "platform/win_types.h"
#include "session/terminal_port.h"

#include <string>
#include <vector>

constexpr int COM_BUFFER_SIZE = 512;
// The symbology code of scan data that came from the port.
constexpr int COM_SCAN_SYMBOLOGY = 247;
// The identifier recorded as the last scan's.
constexpr int COM_SCAN_IDENTIFIER = 102;
// Session-monitor message carrying delivered data.
constexpr DWORD SM_MESSAGE_COM_DATA = 82;

// The capture state kept beside the settings.
struct ComCaptureState {
    DWORD last_receive_time = 0;
    WORD consumed = 0;
    WORD count = 0;
    WORD field_number = 0;  // delivery into an input field: set by the 5250 emulation
    BYTE field_armed = 0;
    BYTE port_open = 0;
    BYTE open_requested = 0;
    BYTE buffer[COM_BUFFER_SIZE] = {};
};
// The state, to read (it is private to com_capture.cpp).
const ComCaptureState& Com_capture();

// Serial primitives: one port for the program.
bool SerialOpen();
int SerialRead(BYTE* buffer, int size);
int SerialWrite(const BYTE* buffer, int size);
bool SerialClose();
bool SerialIsOpen();

// The device path of COM<number> (1-based).
std::string Com_device_path(int number);

void Com_port_init();
void Com_port_open_checked();
bool Com_port_open();
bool Com_port_close_checked();
// Bytes waiting; queues the serial marker when data wait and no input does.
int Com_port_poll();
bool Com_port_read();
void Com_receive(const BYTE* bytes, int n);
void Com_data_process();
void Com_deliver(int type, WORD key, const BYTE* data, int length);
bool Com_port_send(const BYTE* data, int length);

// The trigger reply, for the 3270 and 5250 emulations after a screen update:
// the trigger text stands at its row and column (an empty one always
// does); the text after it goes out of the port.
bool Com_screen_trigger_found(int session, const PrintScreen& screen);
bool Com_screen_trigger_send(int session, const PrintScreen& screen);

// The trigger reply's text as bytes: hexadecimal pairs (other characters
// count as 0), or the text with its backslash escapes translated.
std::vector<BYTE> Com_trigger_reply_bytes(const std::string& text, bool hexadecimal);

// Device-port entries: bytes written (-1 with the port closed); the VT
// pass-through's open; closing.
int Com_port_write(const BYTE* data, int length);
bool Open_com_pass_through();
void Com_port_close();
// Every idle pass: a port in mode 1 that is not open is opened (when asked
// for); an open port whose device no longer answers (unplugged, its
// Bluetooth link gone) is opened again.
void Com_port_keep_open();

// The main window's pause: the message stays painted meanwhile; keys and
// host data wait.
void Com_pause_for_message(DWORD milliseconds);
// What the capture asks of the program; Reset_com_capture puts the defaults
// back.
struct ComCaptureHooks {
    // Screen-message pauses go through this, so tests need not wait.
    void (*Pause)(DWORD milliseconds) = Com_pause_for_message;
};
ComCaptureHooks& Com_capture_hooks();

// Tests: back to the initial state, the port closed.
void Reset_com_capture();
