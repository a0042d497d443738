#pragma once
// The Telnet layer of the TCP library: the terminal-type table, the removal
// of Telnet commands from received bytes (with a command cut off at the end
// of one read carried into the next), the option parser and its replies
// (BINARY, ECHO, SUPPRESS-GO-AHEAD, TIMING-MARK, TERMINAL-TYPE with its
// fallback list, END-OF-RECORD, NAWS, NEW-ENVIRON with the IBM variables,
// TN3270E), the escaping of outgoing data and single Telnet commands.
//
// Runs on the user-interface thread inside the receive path. Replies leave
// through one sink per process (Tcp_write unless a test replaces it); the
// connection manager hears of terminal-type changes through TCP event 10.

#include "connection/wire/tcp_session.h"
#include "platform/win_types.h"
#include "session/terminal_types.h"

#include <functional>

constexpr int TERMINAL_TYPE_NONE = 27;  // no valid type

struct TerminalTypeRow {
    char name[21];        // sent in TERMINAL-TYPE IS
    char short_name[21];  // shown to the user
    BYTE eor;             // negotiates END-OF-RECORD; data split into records at IAC EOR
    BYTE filler;
};
static_assert(sizeof(TerminalTypeRow) == 44);

extern const TerminalTypeRow Terminal_types[TERMINAL_TYPE_COUNT];

// Index of a name (ignoring case), -1 when unknown; "NONE" and "" give 22.
int Find_terminal_type(const char* name);
// The row's EOR flag; false for an index outside the table.
bool Terminal_type_has_eor(int index);

// The terminal-type name override (a host profile's negotiation string, at
// most 20 characters; null or "" clears it). It replaces the table name for
// indices above 18 wherever a type is named to a host.
void Set_terminal_type_override(const char* name);
const char* Terminal_type_override();
// The name a host is told for the index: the override for indices above 18
// when it is set, else the table name ("" outside the table).
const char* Terminal_type_negotiation_name(int index);

// Removes Telnet commands from `buffer` in place and answers them; *length
// is updated. Does nothing in raw mode. The output can be one byte longer
// than the input (an IAC that ended the previous read followed by EOR here:
// IAC EOR stays in the data for the record split), so the buffer needs one
// spare byte. Stops early when a reply's event closed the connection. The
// NUL of a CR NUL goes too, as Telnet_remove_cr_nul says, by the mode in
// force at that byte: a read may change the mode part-way through.
void Telnet_filter_stream(TcpSession& session, BYTE* buffer, int* length);
// Outside binary mode a host sends a bare carriage return as CR NUL: the
// NUL is removed here (also when the CR ended the previous read), so the
// emulation and a print job get the bytes the host's program wrote. Nothing
// happens in raw mode, once the host sends binary, or for terminal types
// whose data come in records (their streams are binary by nature). For a
// read that holds no Telnet command (so no change of mode); one that holds
// any goes through Telnet_filter_stream, which does this itself.
void Telnet_remove_cr_nul(TcpSession& session, BYTE* buffer, int* length);
// Whether a read goes through Telnet_filter_stream: outside raw mode, when
// it holds an IAC or a command of an earlier read is still open.
bool Telnet_read_needs_filter(const TcpSession& session, const BYTE* buffer, int length);
// Parses one command or sub-negotiation from the bytes that follow an IAC,
// or goes on with the command an earlier read left open (its parse state is
// in the session, so a command cut anywhere, however long, gives what it
// gives whole); the index, relative to `bytes`, of the last byte consumed
// (-1 when none was).
int Telnet_command_received(TcpSession& session, const BYTE* bytes, int count);
// Answers the host's verb (WILL, WONT, DO, DONT, or
// TELNET_VERB_SUBNEGOTIATION for a completed sub-negotiation) for an option.
void Telnet_option_received(TcpSession& session, int verb, BYTE option);

// Writes IAC and the command (the 3270 SysReq and Attn keys). Nothing when
// the library is not initialised.
void Tcp_send_telnet_command(int session, BYTE command);

// Keep-alive probe: IAC DO TIMING-MARK, except for raw-mode (SSH shell) and
// web sessions. Nothing when the library is not initialised.
void Tcp_send_timing_mark(int session);

// Outside raw mode, whether the data hold a byte 255.
bool Needs_iac_doubling(const TcpSession& session, const BYTE* data, int length);
// Writes the data with every 255 doubled (outside raw mode) and, when asked,
// IAC EOR after them; `out` holds 2 * length + 2 bytes. The output length.
int Double_iac_bytes(const TcpSession& session, const BYTE* data, int length, BYTE* out, bool append_eor);

// Replaces the value bytes of every USERVAR "IBMSUBSPW" in the buffer by '*'.
// The value runs to the next VAR, VALUE or USERVAR byte or IAC SE; ESC pairs
// and doubled IACs inside it are part of it. A value cut off by the end of
// the buffer is masked to the end. True when anything was masked.
bool Telnet_mask_environ_secrets(BYTE* data, int length);
// As above, and for a session that has sent its sign-on password, any part
// of the password's wire form in the buffer (a piece of a reply split over
// several writes carries no name before it). True when anything was masked.
bool Telnet_mask_session_secrets(int session, BYTE* data, int length);
// The bytes an emulation sent from a field that is not shown (a password
// typed into a non-display field): masked like the sign-on password in
// every later dump of the session's sent bytes. The last few per session are
// kept (the caller leaves out trailing blanks, which are no secret). Forget
// drops a session's (-1: all sessions').
void Telnet_note_sent_secret(int session, const BYTE* data, int length);
void Telnet_forget_sent_secrets(int session);

// ---- Hooks for the program and its tests -------------------------------

using TelnetReplySink = std::function<void(int session, const BYTE* data, int length)>;
using TelnetTitleRefresh = std::function<void(int session)>;
struct TelnetHooks {
    // Where replies go: Tcp_write(session, data, length) while empty.
    TelnetReplySink Reply;
    // Called after a NEW-ENVIRON reply moved the device-name suffix on, so
    // the main window title can show the name now in use. Empty: nothing.
    TelnetTitleRefresh Title_refresh;
};
// The table in force; bound by assigning it or an entry.
TelnetHooks& Telnet_hooks();

// The most identical requests in a row (each within TELNET_REPEAT_WINDOW_MS
// of the one before) that get an answer; later ones are logged once and
// left unanswered. Three or four repeats are common, a hundred is a loop.
constexpr int TELNET_REPEAT_LIMIT = 8;
constexpr DWORD TELNET_REPEAT_WINDOW_MS = 1000;
// Answers per connection to one option's sub-negotiation requests: the whole
// terminal-type fallback list (22 names and the LU retry) and every
// device-name letter (27 names) fit with room to spare.
constexpr int TELNET_SUBNEGOTIATION_ANSWER_LIMIT = 32;

// Tests: default sink, no title hook, no override, no pending TN3270E reply.
void Reset_telnet_for_testing();
