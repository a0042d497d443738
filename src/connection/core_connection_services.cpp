// The host send interface and the network-wait screen; the parts of the
// core's view that are still the least it needs (keep-alive probe, wireless
// check, statistics, session-monitor notifications).
#include "connection/core_connection_services.h"

#include "connection/connection_internal.h"
#include "connection/wire/tcp_session.h"
#include "connection/wire/telnet.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "session/device_port.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <cstring>

namespace {

constexpr DWORD NETWORK_WAIT_MS = 7000;  // longest time the network-wait screen stays up
// A poll in progress (guards re-entry) and when the network-wait screen
// went up; Reset_core_connection_services puts them back whole.
struct CoreConnectionState {
    bool polling = false;
    DWORD network_wait_start = 0;
};
CoreConnectionState core_state;

}  // namespace

int Send_to_host(int session, bool append_eor, const void* data, int length) {
    if (Device_command_capture) {
        // Text up to the first zero byte, as much as the buffer holds.
        int n = 0;
        const auto* bytes = static_cast<const char*>(data);
        while (bytes && n < length && n < DEVICE_COMMAND_CAPTURE_SIZE - 1 && bytes[n]) ++n;
        if (n > 0) std::memcpy(Device_command_capture, bytes, static_cast<std::size_t>(n));
        Device_command_capture[n] = 0;
        return n;
    }
    if (!(pConfig && pConfig->HoldScansWhileInhibited) && session == Current_session && Terminal().Input_is_inhibited(session))
        Devices().Turn_scanner_off(0);
    if (session >= 0 && session < SESSION_TABLE_SIZE && Session_table[session])
        Session_table[session]->auto_key_time = GetEpochSeconds();
    const int result = Tcp_send(session, data, length, append_eor);
    if (append_eor && LogLevelEnabled(0)) LogLine(0, CONNECTION_LOG_MASK, "      EOR APPENDED");
    return result;
}

void Send_telnet_command(int session, BYTE command) {
    if (Network_is_available()) Tcp_send_telnet_command(session, command);
}

void Poll_host_connections() {
    // Events raised by the poll may run idle passes, which poll again.
    if (core_state.polling) return;
    core_state.polling = true;
    Tcp_poll_sessions();
    core_state.polling = false;
}

bool Network_is_available() {
    if (Modal_state == MODAL_NETWORK_WAIT) return false;
    Terminal().Stamp_activity(0);
    if (!Network_down && !Resume_pause) return true;
    Terminal().Check_network_up();
    if (!Network_down && !Resume_pause) return true;
    Terminal_display_active = 0;
    Screen().Clear_screen_and_home();
    Screen().PutScreenString(Resume_pause ? "Waiting for RF\nassociation..."
                                 : "      Network\n   Out of Range.\n     Trying to\n  reassociate....");
    core_state.network_wait_start = GetTickCount();
    Modal_state = MODAL_NETWORK_WAIT;
    return false;
}

bool Leave_network_wait() {
    Terminal().Check_network_up();
    if ((Network_down || Resume_pause) && GetTickCount() - core_state.network_wait_start < NETWORK_WAIT_MS) return true;
    Screen().Move_screen_to_cursor();
    Terminal_display_active = 1;
    if (Network_down || Resume_pause) Show_out_of_range_message();
    Modal_state = MODAL_NONE;
    return false;
}

void Show_out_of_range_message() { Screen().Display_catalog_message(80, 4, 20, 3); }

bool Tcp_has_received_data(int index) {
    const TcpSession* session = Tcp_get_session(index);
    return session && session->data_received;
}

int Tcp_readable_socket(int index) {
    const TcpSession* session = Tcp_get_session(index);
    if (!session || session->web || session->state != TCP_STATE_CONNECTED) return -1;
    return session->socket >= 0 ? session->socket : -1;
}

void Reset_core_connection_services() {
    Telnet_layer_shutdown();
    core_state = {};
    Reset_session_profile_state();
}
