#pragma once
// The VT/HP session layer: the common ground of the VT and HP 700/92
// emulations. It owns each session's VtScreen record, the character-set
// tables of CHARSET.BIN, the holding of escape sequences split across host
// blocks, the entry for received host data (with the automatic login answers,
// the marked row and the cell-copy rule) and the one send routine through
// which every reply, key and scan of a VT/HP session reaches the host, with
// local echo, line-edit mode and the network-down queue.
//
// The terminal core reaches the start-up, set-up, shut-down, host-data, key
// and pending-block entries through the emulation port (vthp_session.h); the
// VT and HP parsers above the layer call the rest. Everything runs on the
// user-interface thread; nothing is locked.

#include "emulation/vthp/charset_file.h"
#include "emulation/vthp/vt_screen.h"
#include "platform/win_types.h"
#include "session/emulation_types.h"

// ---- Layer-wide state

// Bytes waiting in the network-down queues of all sessions (the idle loop
// flushes them when the network is back).
extern WORD Vt_pending_block_count;
// While a script runs an escape sequence against a scratch record, replies are
// copied into its buffer (VT_REPLY_CAPTURE_SIZE bytes) instead of being sent.
extern char* Reply_capture_buffer;
// A pass-through COM port is open.
extern BYTE Com_port_in_use;
// Raised while a key or a scan is handed to the emulation.
extern BYTE Key_in_progress;
extern BYTE Scan_in_progress;

// ---- Start-up and sessions (terminal core)

// Loads CHARSET.BIN; 0 on success, else its code (4, 5, 6) unchanged.
int Init_vthp_layer(int argument_count, char** arguments);
void Free_vt_holding_buffer();
// Creates the session's record; false for a session of 4 or more, one in use,
// one without a session record, or no memory.
bool Setup_vthp_session(int index, EmulationType type);
void Shutdown_vthp_session(int index);

void Handle_vthp_host_data(int index, const BYTE* data, WORD length);
// A key for the session: refused while the keyboard is disabled (all but the
// soft-reset key) or locked (all but the two reset keys, with the error
// beep); otherwise to the VT or HP key routine of the session's level.
void Handle_vthp_key(int index, WORD key);
// A character key (0-255; 3 stays 3, 0xCE32 is NUL, other codes above 0xFF
// are ignored): HP caps mode and local mode, VT Backspace/Delete swap.
void Vthp_send_typed_char(VtScreen* screen, WORD key);
// Shows a typed character on an HP session's own screen.
void Vthp_show_typed_char(VtScreen* screen, BYTE character);
// A key macro without NUL bytes, sent in one piece: in block mode one that
// starts with ESC is sent even while typed data are held.
void Send_vthp_macro(int index, const BYTE* bytes, int length);
// The key routine of a level no emulation serves: keypad Enter as CR, the
// rest as typed characters.
void Vthp_send_plain_key(VtScreen* screen, WORD key);
// Sends the network-down queues when the network is available; empties them
// in every case.
void Send_vt_pending_block();

// ---- Parsing and holding (the VT and HP parsers)

// Longest escape sequence kept across blocks. The longest strings any handler
// uses are the ESC X command strings (a 1,000-byte work buffer); a sequence
// that is still open past this is taken as runaway host data and dropped.
constexpr int VT_HOLD_LIMIT = 4096;

// Substitutes the configured escape byte, then parses as VT or HP by level.
void Parse_vthp_data(VtScreen* screen, BYTE* data, int length);
// Keeps ESC and data[position, length) for the next block; position becomes
// length. A sequence longer than VT_HOLD_LIMIT is dropped with a log line.
void Hold_partial_sequence(VtScreen* screen, const BYTE* data, int length, int& position);
// Whether a sequence of `length` bytes (ESC included) that is still open at
// the end of a block may be kept for the next one; false, with the log line a
// dropped held sequence gets, past VT_HOLD_LIMIT.
bool Vthp_sequence_fits_hold(int length);
// The log line of a sequence not ended within its first VT_HOLD_LIMIT bytes
// and dropped there, the parse going on with the byte past them: the same
// line however the reads cut the sequence.
void Log_sequence_dropped_at_hold_limit();
// Held bytes followed by the new data (in the layer's join buffer), or the
// data alone when nothing is held.
void Join_held_data(VtScreen* screen, const BYTE* data, int length, BYTE** out, int* out_length);
// Moves position past the next occurrence of byte (to length when none).
void Skip_past_char(int& position, const BYTE* data, int length, BYTE byte);
bool Prompt_on_cursor_row(const VtScreen* screen, const char* text);

// ---- Sending

void Vt_send_to_host(VtScreen* screen, const BYTE* data, WORD length, bool force_send);
void Vt_send_raw(VtScreen* screen, const BYTE* data, int length);
// Shows bytes on the session's own screen as if received.
void Vt_local_echo(VtScreen* screen, const BYTE* data, int length);

// ---- Resets and small services

// The HP buffers hanging from a record (allocated zero-filled with calloc by
// the HP emulation); null is allowed.
void Free_hp_buffers(HpBuffers* buffers);
void Reset_vthp_screen(VtScreen* screen);
void Reset_vthp_session(int index);
void Reset_vthp_layer_state(VtScreen* screen);
bool Vthp_keyboard_locked(const VtScreen* screen);
void Vthp_error_beep(const VtScreen* screen);
void Set_vthp_keyboard_mode(VtScreen* screen, BYTE mode);
void Set_vthp_cursor_visible(VtScreen* screen, BYTE value);
void Set_vthp_key_click(VtScreen* screen, BYTE value);
void Clear_keyboard_lock(VtScreen* screen);
// Rows of a VT/HP session's screen: the configured rows, at least one and no
// more than a record holds. The layer and the parsers ask here rather than
// through the core, which would ask the layer again.
BYTE Vthp_session_rows(int index);
// The record of the session, null when it has none.
VtScreen* Vthp_screen(int index);

// ---- Cell writers. The attribute word carries the attribute byte in its low
// byte and the colour byte in its high byte. Writes are cut at the end of the
// cell plane; a negative position writes nothing.

void Vt_fill_cells(VtScreen* screen, int row, int column, BYTE character, WORD attribute, int count);
void Vt_set_cell_attributes(VtScreen* screen, int row, int column, WORD attribute, int count);
void Vt_write_text(VtScreen* screen, int row, int column, const BYTE* text, WORD attribute, int count);

// ---- Parts of the VT and HP emulations that the terminal core calls (the
// character conversion of the display, the private cursor report; the HP
// local screens and message row go through the parser table). A cell byte
// shows as its entry of Vt_unicode_table (values below 0x20 as a blank); an
// upper byte of a session whose display page is not the table's shows as
// that page's character;
// until the other parts exist the screen size is not reported.

char16_t Vt_display_char(int index, BYTE character);
// The session announced the XTERM terminal type: its host uses xterm's terminfo.
bool Vthp_xterm_session(const VtScreen* screen);
// The colour byte a cell is shown in. xterm shows bold text in colours 0-7
// in their bright forms 8-15 (its default), so with `bright_bold` a bold
// cell's foreground nibble below 8 gains 8; the stored cell keeps its colour.
inline BYTE Vthp_shown_colour(bool bright_bold, BYTE attribute_byte, BYTE colour) {
    constexpr BYTE BOLD = 0x01;
    if (bright_bold && (attribute_byte & BOLD) && (colour & 0x0F) < 8) return static_cast<BYTE>(colour | 0x08);
    return colour;
}
// ESC "%" row+1 ";" column+1 "R" to the host while the current session is
// connected (row and column 0-based).
void Report_cursor_private(VtScreen* screen, int row, int column);
// The private screen-size reply that the connection layer sends on connect.
void Report_screen_size_private(VtScreen* screen);

// Tests: every record freed, the join buffer freed, the layer's state and
// its services back to their start-up values.
void Reset_vthp_services();
