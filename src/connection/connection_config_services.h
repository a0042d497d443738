#pragma once
// The connection layer's services to the configuration store.
//
// The device's addresses come from the TCP library (Get_local_addresses in
// tcp_session.h); the network trace log's name and append setting go to the
// trace log (network_log.h).

void Install_connection_config_services();
// Tests: also forgets the trace log's settings.
void Reset_connection_config_services();
