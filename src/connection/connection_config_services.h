#pragma once
// The connection layer's services to the configuration store.
//
// Until the TCP library and the network trace log exist, the network counts
// as not started (no addresses) and the trace-log settings are kept here for
// the trace log to take over.

#include <cstdint>
#include <string>

// Network trace log settings from the configuration (9/13, 9/57).
extern std::string NetlogFileName;
extern std::uint8_t NetlogAppend;

// Fills the 6-byte MAC address (zeroed first) and returns the IPv4 address;
// 0 and a zero MAC while the network layer has not been started.
std::uint32_t Get_local_addresses(std::uint8_t* mac);
// An empty or missing name changes nothing.
void Netlog_set_file_name(const char* name);
void Netlog_set_append(std::uint8_t value);

void Install_connection_config_services();
void Reset_connection_config_services();
