#include "connection/connection_config_services.h"

#include <cstring>

#include "connection/wire/tcp_session.h"
#include "foundation/config_services.h"

std::string NetlogFileName;
std::uint8_t NetlogAppend = 0;

void Netlog_set_file_name(const char* name) {
    if (!name || !*name) return;
    // The trace log keeps at most 260 characters of a name.
    NetlogFileName.assign(name, strnlen(name, 260));
}

void Netlog_set_append(std::uint8_t value) { NetlogAppend = value; }

void Install_connection_config_services() {
    ConfigServices& services = GetConfigServices();
    services.Get_local_addresses = Get_local_addresses;
    services.Netlog_set_file_name = Netlog_set_file_name;
    services.Netlog_set_append = Netlog_set_append;
}

void Reset_connection_config_services() {
    NetlogFileName.clear();
    NetlogAppend = 0;
}
