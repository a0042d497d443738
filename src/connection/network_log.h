#pragma once
// The network trace log: the connection layer's record of what passes on the
// wire (connections opened and closed, bytes sent and received as hex dumps,
// wireless events). The wire writes to it through its services table
// (wire_services.h); the configuration loader names the file.
//
// The configured name comes from configuration commands, which bar codes and
// hosts can send, and an open without append renames whatever the name
// points at. So only the name's last component is used, inside the "NetLog"
// folder of the configuration folder: no configuration file can be renamed
// away or overwritten, and a link planted at the name is never followed.
// The file is created mode 0600: it holds what the user typed.
//
// Any thread may write; one recursive lock serialises writers (a hex dump
// is never interleaved with other records). The lock lives for the whole
// process: after the final close writes do nothing.

#include "platform/win_types.h"

#include <cstdint>
#include <string>

// Logging is on exactly when a file name is set.
bool Netlog_is_enabled();
// A name that differs from the current one (exact comparison) closes the
// open log and is taken for the next write; an empty name, or one whose last
// component is empty, "." or "..", changes nothing.
void Netlog_set_file_name(const char* name);
// 0: each open starts a fresh file (the old one kept as name + ".bak");
// nonzero: each open appends.
void Netlog_set_append(std::uint32_t value);
// 1 open, 0 failed. `switching`: the size limit was reached.
int Netlog_open(bool switching);
// 1 written, 0 when the log cannot be opened.
int Netlog_write(const char* text, bool time_stamp);
// 16 bytes a line with a text column (translated from EBCDIC 037 on request).
void Netlog_hex_dump(const void* buffer, int length, bool ebcdic);
// Writes "Telnet Done" and closes the file. `final_close` (program exit):
// nothing is written afterwards.
void Netlog_close(bool final_close);

// The lines a hex dump writes, for callers that need them without the file.
std::string Netlog_format_hex_dump(const void* buffer, int length, bool ebcdic);
// The file the configured name maps to; empty while logging is off.
std::string Netlog_file_path();
// Tests: closes the file and forgets every setting and flag (also the final
// close).
void Reset_network_log();
