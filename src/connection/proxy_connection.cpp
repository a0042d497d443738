// The connection manager's side of sessions that run through the proxy: the
// handshake request when a proxy entry connects, the resume of a proxy
// session whose connection was lost (with the resend of what the proxy
// missed), the resume store's lifetime and the proxy's refusal texts on the
// session's status line.
//
// Called from connection_events.cpp and connection_manager.cpp on the
// user-interface thread; every routine tolerates the session being closed
// or reopened by the events it raises.
#include "connection/connection_internal.h"

#include "connection/connection_folders.h"
#include "connection/connection_manager.h"
#include "connection/wire/proxy_handshake.h"
#include "connection/wire/resume_store.h"
#include "connection/wire/tcp_session.h"
#include "platform/format.h"
#include "session/host_link_record.h"
#include "session/terminal_port.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const HostEntry* current_entry(const TelnetSession& t) {
    if (t.host_index < 0 || t.host_index >= t.host_count || t.host_index >= TELNET_HOST_ENTRIES) return nullptr;
    return &t.hosts[t.host_index];
}

// Events that a lost proxy session answers with a resume.
bool resumes_on(int code) {
    switch (code) {
    case TCP_EVENT_REFUSED:
    case TCP_EVENT_TIMEOUT:
    case TCP_EVENT_FAILED:
    case TCP_EVENT_BAD_ADDRESS:
    case TCP_EVENT_SSL_ERROR:
    case TCP_EVENT_SSL_VERIFY:
    case TCP_EVENT_PROXY_ERROR:
        return true;
    default:
        return false;
    }
}

bool reply_value(const std::string& reply, const char* key, std::string* value) {
    std::vector<char> out(reply.size() + 1);
    if (!Get_handshake_value(reply.c_str(), key, out.data(), static_cast<int>(out.size()))) return false;
    *value = out.data();
    return true;
}

// A decimal count of at most 10 digits; false for anything else.
bool parse_count(const std::string& text, unsigned long long* value) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    *value = v;
    return true;
}

}  // namespace

void Proxy_resume_store_open() {
    Resume_clear();
    Resume_set_folder(Connection_config_folder());
    Resume_load();
}

void Proxy_resume_store_close() {
    // Entries whose host entry asks to forget them at program end go now.
    Resume_save(1);
    Resume_clear();
}

int Proxy_preferred_host(int session) {
    const TelnetSession* t = Get_telnet_session(session);
    int host = -1;
    if (!t || !Resume_find(session, t->term_type, nullptr, &host)) return -1;
    return host;
}

bool Proxy_handshake_request(int session, std::string* request) {
    request->clear();
    TelnetSession* t = Get_telnet_session(session);
    const HostEntry* entry = t ? current_entry(*t) : nullptr;
    if (!entry || entry->host_type < HOST_TYPE_PROXY) return true;
    char error_text[PROXY_ERROR_TEXT_SIZE] = {};
    *request = Build_proxy_handshake(session, error_text);
    if (!request->empty()) return true;
    // Nothing was sent: the refusal (say, SSH credentials that would cross
    // the network in the clear) is the session's status.
    error_text[PROXY_ERROR_TEXT_SIZE - 1] = 0;
    if (error_text[0]) {
        const std::string text = FormatString(error_text, t->display_name);
        std::snprintf(t->status_text, sizeof t->status_text, "%s", text.c_str());
        t->proxy_status_kept = true;
    }
    LogLine(3, CONNECTION_LOG_MASK, "Session %d: no handshake request for the proxy", session);
    Handle_tcp_event(session, TCP_EVENT_PROXY_ERROR, nullptr, 0);
    return false;
}

bool Proxy_start_resume(int session, int code) {
    TelnetSession* t = Get_telnet_session(session);
    if (!t || t->resume_state != RESUME_WANTED || Is_web_terminal_type(t->term_type) || !resumes_on(code)) return false;
    const HostEntry* entry = current_entry(*t);
    if (!entry || entry->no_resume) return false;
    if (const TcpSession* tcp = Tcp_get_session(session); tcp && tcp->framing != 0 && tcp->proxy_disconnected)
        return false;
    const bool proxy_entry = entry->host_type >= HOST_TYPE_PROXY;
    // A connection that needs the SSH module cannot be reopened without it:
    // the event is handled as usual.
    if (t->ssh_enable && !(proxy_entry && !t->ssh_tunnel)) return false;

    LogLine(2, CONNECTION_LOG_MASK, "Session %d: resuming the proxy session", session);
    t->resume_state = RESUME_IN_PROGRESS;  // the status says "Trying to reconnect"
    Handle_tcp_event(session, TCP_EVENT_CONNECTING, nullptr, 0);
    Terminal().Process_idle_routines();
    Terminal().ProcessPendingMessages();
    t = Get_telnet_session(session);
    // Closed meanwhile (the user, a time-out): nothing to resume any more.
    if (!t || t->resume_state != RESUME_IN_PROGRESS) return true;
    // The request tells the proxy what was received while the resume is
    // still wanted; it is in progress from the open on.
    t->resume_state = RESUME_WANTED;
    t->proxy_reply.clear();
    entry = current_entry(*t);
    if (!entry) {
        t->resume_state = RESUME_NONE;
        return false;
    }
    std::string request;
    if (proxy_entry) {
        char error_text[PROXY_ERROR_TEXT_SIZE] = {};
        // The request carries the stored proxy session id and what was received.
        request = Build_proxy_handshake(session, error_text);
        if (request.empty()) {
            t->resume_state = RESUME_NONE;
            return false;
        }
    }
    TcpOpenRequest open = Session_open_request(*t, *entry);
    open.handshake_request = request.c_str();
    t->resume_state = RESUME_IN_PROGRESS;
    Tcp_open_session(session, open);
    Terminal().CheckActivityTimeouts(1);
    // The idle loop's initialisation time-out is for new sessions only.
    if (TcpSession* tcp = Tcp_get_session(session); tcp && tcp->state != TCP_STATE_CLOSED) tcp->data_received = 1;
    return true;
}

int Proxy_finish_resume(int session, int code) {
    TelnetSession* t = Get_telnet_session(session);
    if (!t || code != TCP_EVENT_CONNECTED || t->resume_state != RESUME_IN_PROGRESS) return code;
    t->resume_state = RESUME_NONE;
    std::string status;
    std::string received;
    unsigned long long proxy_received = 0;
    const bool resumed = reply_value(t->proxy_reply, "errorstatus", &status) && !status.empty() && status[0] == '0' &&
                         reply_value(t->proxy_reply, "datareceived", &received) &&
                         parse_count(received, &proxy_received);
    if (!resumed) {
        // A new proxy session: the counts start again, and data meant for
        // the old host session must not reach the new one.
        Tcp_release_held_sends(session, false);
        t->bytes_sent = 0;
        t->bytes_received = 0;
        return code;
    }
    // The proxy says how much of our data reached it; the rest is written
    // again from the send history. A count of 0 means it missed all of it
    // (the counts go on: the proxy session is the same).
    if (proxy_received > t->bytes_sent) {
        LogLine(3, CONNECTION_LOG_MASK, "Session %d: the proxy received %llu bytes, more than the %u sent", session,
                proxy_received, static_cast<unsigned>(t->bytes_sent));
    } else {
        const int missing = static_cast<int>(t->bytes_sent - proxy_received);
        if (missing > 0) LogLine(2, CONNECTION_LOG_MASK, "Session %d: sending %d bytes again", session, missing);
        if (Tcp_resend_history(session, missing)) {
            // Then what never left, once and in order.
            Tcp_release_held_sends(session, true);
            return code;
        }
        LogLine(3, CONNECTION_LOG_MASK, "Session %d: the %d bytes the proxy missed cannot be sent again", session,
                missing);
    }
    // The host session would miss bytes: no failover, the session ends.
    Tcp_release_held_sends(session, false);
    t->host_index = t->host_count;
    return TCP_EVENT_FAILED;
}

bool Proxy_status_kept(int session, int code) {
    TelnetSession* t = Get_telnet_session(session);
    if (!t || !t->proxy_status_kept) return false;
    t->proxy_status_kept = false;
    return code == TCP_EVENT_FAILED || code == TCP_EVENT_PROXY_ERROR;
}
