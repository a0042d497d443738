// Stand-in of the network trace log: logging off, nothing written.
#include "connection/network_log.h"

bool Netlog_is_enabled() { return false; }

int Netlog_write(const char* /*text*/, bool /*time_stamp*/) { return 0; }

void Netlog_hex_dump(const void* /*buffer*/, int /*length*/, bool /*ebcdic*/) {}
