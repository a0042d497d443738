#pragma once
// The connection layer's services to the configuration store.
//
// The device's addresses come from the TCP library (Get_local_addresses in
// tcp_session.h). Until the network trace log exists, its settings are kept
// here for the trace log to take over.

#include <cstdint>
#include <string>

// Network trace log settings from the configuration (9/13, 9/57).
extern std::string NetlogFileName;
extern std::uint8_t NetlogAppend;

// An empty or missing name changes nothing.
void Netlog_set_file_name(const char* name);
void Netlog_set_append(std::uint8_t value);

void Install_connection_config_services();
void Reset_connection_config_services();
