#pragma once
// The network trace log: the connection layer's record of what passes on the
// wire (connection lines, traffic lines, hex dumps). The wire writes to it
// through its services table (wire_services.h).
//
// Until the trace log itself is built this holds only its writers' entry
// points and logging is always off: Netlog_is_enabled is false and the
// writers write nothing. The real log opens the configured file lazily,
// time-stamps records, rotates at the configured size and dumps bytes
// 16 to a line (with an EBCDIC text column on request).

#include "platform/win_types.h"

bool Netlog_is_enabled();
// 1 written, 0 when the log cannot be opened (always 0 while it is off).
int Netlog_write(const char* text, bool time_stamp);
void Netlog_hex_dump(const void* buffer, int length, bool ebcdic);
