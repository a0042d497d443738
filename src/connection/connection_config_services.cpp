/*
 * Fills three entries of the shared ConfigServices object with this layer's functions; until the
 * install runs, this code has set none of them.
 */
#include "connection/connection_config_services.h"

#include "connection/network_log.h"
#include "connection/wire/tcp_session.h"
#include "foundation/config_services.h"

void Install_connection_config_services() {
    ConfigServices& services = GetConfigServices();
    services.Get_local_addresses = Get_local_addresses;
    services.Netlog_set_file_name = Netlog_set_file_name;
    services.Netlog_set_append = [](std::uint8_t value) { Netlog_set_append(value); };
}

// Resets only the log and does not itself clear the installed entries.
void Reset_connection_config_services() { Reset_network_log(); }
