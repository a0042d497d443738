#pragma once
// What the rest of the program needs of the connection layer: the connection
// manager's entry points (connection_manager.h), the host send call of the
// emulations, the Telnet-command call for attention keys, the idle-loop hook
// that polls the connections, the check that keeps data from being sent
// while the device is out of radio range (with its network-wait screen), the
// choice and application of a host profile to a session, the refusal of
// dial-up profiles and the main window title.
//
// User-interface thread only. The keep-alive probe and the session-monitor
// notifications are still the least the core needs: no probe and no
// console. The wireless check is in network_services.h, statistics in
// statistics.h.

#include "connection/connection_manager.h"
#include "connection/network_log.h"
#include "connection/wire/tcp_session.h"
#include "connection/wire/telnet.h"
#include "platform/win_types.h"

#include <cstdint>

struct HostProfileData;

// ---- Host send interface

// Host data of the emulations: diverted into a running script's device
// command capture when one is set, else written with Telnet escaping (IAC
// doubled) and IAC EOR when asked. The TCP library's result (Tcp_send), or
// the bytes captured.
int Send_to_host(int session, bool append_eor, const void* data, int length);
// IAC and the command byte, only while the network is available.
void Send_telnet_command(int session, BYTE command);
void Poll_host_connections();
// False while the network-wait screen is up, or when the network is down or
// paused (which raises that screen).
bool Network_is_available();
// True while the network-wait screen stays up (at most 7 seconds).
bool Leave_network_wait();
void Show_out_of_range_message();

// ---- Session set-up from a profile


bool Choose_session_profile(int session);
// False when the profile's terminal type is unknown (after the screen said so).
bool Use_host_profile(int session, int profile_index, HostProfileData* profile, bool keep);
void Copy_profile_to_session(const HostProfileData* profile, int session);
// The configuration's VT level from the session's terminal type (VT/HP types
// only). The per-host configuration load that precedes a session's set-up
// resets the configuration, so the set-up applies it again: without that a
// VT profile would come up as HP 700/92 whenever the stored configuration
// leaves the level at 0.
void Apply_session_terminal_level(int session);
// False (after a warning box) for a profile that dials up a modem.
bool Reject_modem_host_profile(int profile_index, int session);
// -1: back to the start-up title.
void Set_main_window_title(int session);
// Hands Find_terminal_type and Use_host_profile to the profile store.
void Install_connection_profile_services();

// ---- The rest of the core's view

// Host data have been read since the session's connection was opened.
bool Tcp_has_received_data(int index);
// The socket a connected session (state 2) reads from, -1 for any other
// state, a web session or an SSH channel without a socket.
int Tcp_readable_socket(int index);



// Tests: frees the records and forgets the module state of this file.
void Reset_core_connection_services();
