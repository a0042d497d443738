#pragma once
// Taking input from the pending-input queue and handing it to the session:
// keys (with key macros, the Decimal/Comma swap and the local key commands),
// text to type, web keys and scan data (scanned configuration commands, or
// the data for the emulation's scan handler). Linked sessions join later.
//
// User-interface thread only.

#include <cstddef>
#include <string>

#include "platform/win_types.h"

struct KeyMacro;

// A key macro is playing (keys of a nested call are delivered alone).
extern BYTE Macro_active;
extern BYTE Input_is_data;
extern BYTE Key_handled_locally;

// Text to type waits in this buffer; its last byte is kept for the terminator.
constexpr int SCAN_BUFFER_CAPACITY = 4096;

// The scan buffer: a scan of up to SCAN_DATA_CAPACITY bytes is taken whole,
// a longer one refused; one more byte holds the terminator.
constexpr int SCAN_DATA_CAPACITY = 4299;
extern DWORD Last_scan_source;

// Scanned configuration commands, numbered as Parse_config_barcode reports them.
enum ScannedCommand {
    SCANNED_RF, SCANNED_TC, SCANNED_LP, SCANNED_TS, SCANNED_EN, SCANNED_RE, SCANNED_SP,
    SCANNED_TP, SCANNED_IP, SCANNED_BP, SCANNED_NP, SCANNED_TU, SCANNED_EP
};

void Process_one_input();
// A key of the session that its emulation takes while the keyboard is
// locked (Reset, Attention, System Request): it never waits behind others.
bool Key_passes_lock(int index, WORD key);
// Input reaching the current session now waits for the host: the
// terminal configuration holds input while the keyboard is inhibited, or
// holds scans while the host keeps a 5250 or 3270 keyboard locked.
bool Input_waits_for_host();
// The head of the queue waits for the host (as above, and it is not a key
// that passes the lock): the idle pass does not take it meanwhile.
bool Input_held_for_host();
// Shows the wait for held input once (the host's message line or X-WAIT).
void Show_held_input_wait();
// Shows the wait for held input unless a step has shown it already; later
// steps leave the input queued without showing it again.
void Show_held_input_wait_once();
// Once the host lets the held input go, the next hold shows its wait again.
void Forget_held_input_wait();
void Process_pending_input();
void Handle_session_key(int index, WORD key);
void Deliver_key_to_session(int index, WORD key);
void Type_text_into_session(const BYTE* text, int length);
bool Find_key_macro(WORD key, const KeyMacro** node);
void Deliver_scan_data(const BYTE* data, WORD length, DWORD source);
// The command number 0-12 and where its parameters start (after the marker),
// or false with *command -1.
bool Parse_config_barcode(const BYTE* data, int length, int* command, int* parameters_at = nullptr);
// Two hexadecimal digits, or -1.
int Hex_pair_to_int(const char* text);
// Runs a scanned command with its parameter bytes.
void Run_scanned_command(int command, const BYTE* parameters, int length);

// Tests: the flags back to 0.
void Reset_pending_input_processing();
