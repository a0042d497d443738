// Stand-in of proxy framing: unframed reads and writes.
#include "connection/wire/proxy_framing.h"

#include "connection/wire/tcp_session.h"
#include "session/host_link_record.h"

int Proxy_frame_read(TunnelConnection* tunnel, SOCKET s, void* buffer, int size, int* error, int session) {
    return Tunnel_receive(tunnel, s, buffer, size, error, session, true);
}

int Proxy_frame_write(TunnelConnection* tunnel, SOCKET s, const void* data, int length, int* error, int session) {
    return Tunnel_send(tunnel, s, data, length, error, session, true);
}

bool Session_uses_proxy_host(int session) {
    const TelnetSession* t = Get_telnet_session(session);
    if (!t || t->host_index < 0 || t->host_index >= t->host_count || t->host_index >= TELNET_HOST_ENTRIES)
        return false;
    return t->hosts[t->host_index].host_type >= HOST_TYPE_PROXY;
}

void Proxy_send_disconnect(TunnelConnection* tunnel, SOCKET s, int session, int reason, int winsock_error) {
    const TcpSession* record = Tcp_get_session(session);
    if (record && record->framing != 0 && !record->handshake_request.empty() && !record->proxy_disconnected &&
        reason == TUNNEL_CLOSE_BY_CLIENT && winsock_error == 0) {
        // The disconnect frame: action 2, no flags, no payload.
        static const BYTE DISCONNECT_FRAME[8] = {2, 0, 0, 0, 0, 0, 0, 0};
        int error = 0;
        Tunnel_send(tunnel, s, DISCONNECT_FRAME, sizeof DISCONNECT_FRAME, &error, session, false);
    }
    Close_tunnel_connection(tunnel, s, session, reason, winsock_error);
}
