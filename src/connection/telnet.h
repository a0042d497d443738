#pragma once
// The Telnet layer of the TCP library as the receive and send paths use it:
// the terminal-type table, the removal of Telnet commands from received
// bytes, the escaping of outgoing data, and the masking of the sign-on
// password in dumps of a NEW-ENVIRON reply.
//
// The stream filter is complete: doubled IACs become one data byte 255, IAC
// EOR stays in the data as FF EF for the record split, commands are cut out
// (also when one spans reads). Until option negotiation is built, the command
// parser only consumes commands and sub-negotiations and answers none of
// them; the real parser replies to each option (TERMINAL-TYPE, NEW-ENVIRON,
// TN3270E, ...).

#include "connection/tcp_session.h"
#include "platform/win_types.h"

constexpr int TERMINAL_TYPE_COUNT = 27;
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

// Removes Telnet commands from `buffer` in place; *length is updated.
// Does nothing in raw mode. Never lengthens the data.
void Telnet_filter_stream(TcpSession& session, BYTE* buffer, int* length);
// Parses one command or sub-negotiation from the bytes that follow an IAC;
// the index (relative to `bytes`) of the last byte consumed, -1 when none.
int Telnet_command_received(TcpSession& session, const BYTE* bytes, int count);

// Outside raw mode, whether the data hold a byte 255.
bool Needs_iac_doubling(const TcpSession& session, const BYTE* data, int length);
// Writes the data with every 255 doubled (outside raw mode) and, when asked,
// IAC EOR after them; `out` holds 2 * length + 2 bytes. The output length.
int Double_iac_bytes(const TcpSession& session, const BYTE* data, int length, BYTE* out, bool append_eor);

// Replaces the value bytes of every USERVAR "IBMSUBSPW" in the buffer by '*'
// (the value runs to the next VAR, VALUE, ESC, USERVAR or IAC byte). True
// when anything was masked.
bool Telnet_mask_environ_secrets(BYTE* data, int length);
