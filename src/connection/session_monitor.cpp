// The session-monitor server: the listening socket, the console and the
// newcomer connections, 16-byte framing, send queues that other threads may
// fill, the receive path with its size limits, keep-alive and login
// deadlines, the SSL layer and the RC4 key exchange, and the login handling.
// The meaning of the message types beyond the channel's own is in
// monitor_messages.cpp.
//
// Connections: the console, which has logged in, a bounded set of login
// places for connections that have not, and a line of accepted connections
// waiting for a place. A connection that logs in replaces the console, so a
// stranger who cannot log in cannot throw out a working console. The kernel's
// queue is emptied on every pass into the line, which keeps arrival order: a
// console that connects behind any number of peers gets a place as soon as
// those ahead of it have had theirs. A place whose peer has owed its next
// step for a while (silent, or stalled after a step) is given up to the head
// of the line, at random among the few that have owed longest, so a console
// that answers promptly keeps its place however many peers hold or loop.
// The login deadlines run from the moment a connection gets its place.
//
// Guessing: every login's first answer (the device's reply to the console's
// nonce, which is what a guess is tested against) waits for two gates. Per
// source address, after a failure the address's next answer waits 1 s,
// doubling with each failure up to 8 s; overall, answers are paced like a
// token bucket, one a second with a burst of five. Waiting logins are served
// in the order their step came, so a guesser delays a console by no more than
// the logins it has queued ahead of it, and a wrong password never refuses a
// connection or holds logins from other addresses shut. Bound: at most 5 +
// 60 login answers a minute over all addresses, and one every 8 s per address
// once it has failed four times.
#include "connection/session_monitor.h"

#include "connection/connection_folders.h"
#include "connection/monitor_internal.h"
#include "connection/monitor_login.h"
#include "connection/monitor_protocol.h"
#include "connection/wire/ssl_module.h"
#include "connection/wire/tcp_session.h"
#include "connection/wire/tunnel.h"
#include "foundation/log.h"
#include "foundation/rc4.h"
#include "foundation/terminal_config.h"
#include "foundation/utilities.h"
#include "platform/byte_io.h"
#include "platform/clock.h"
#include "platform/pass_marks.h"
#include "platform/seam_table.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace {

constexpr DWORD LOG_MONITOR = 0x10000 | 0x20;  // connection layer, network topic

constexpr DWORD KEEP_ALIVE_MS = 30000;
constexpr DWORD LOGIN_DEADLINE_MS = 10000;  // from a place (or a held answer) to a completed login
constexpr DWORD FAILED_DROP_MS = 5000;      // a failed console that does not read its verdict
// A console sends its password flag as soon as it is connected; one that has
// not within this long of getting its place is closed.
constexpr DWORD LOGIN_BEGIN_MS = 2000;
// Connections logging in at one time, and accepted connections waiting for
// a place (past that, a random one of the line is closed for a newcomer).
constexpr std::size_t LOGIN_PLACES = 64;
constexpr std::size_t LINE_LIMIT = 512;
// A place whose peer has owed its next step this long may go to the head of
// the line; the one given up is picked at random among the DROP_POOL that
// have owed longest.
constexpr DWORD STALL_GRACE_MS = 1500;
constexpr std::size_t DROP_POOL = 8;
// Accepts in one pass at most, so a flood cannot hold the pass.
constexpr int ACCEPTS_PER_PASS = 1024;
// Connections the kernel keeps for us between passes.
constexpr int LISTEN_BACKLOG = 1024;
// Per address: after a failed login the address's next answer waits 1 s,
// doubling with each failure, at most 8 s; forgotten 10 minutes after its
// last failure or when a login from it succeeds.
constexpr DWORD FAILURE_DELAY_FIRST_MS = 1000;
constexpr DWORD FAILURE_DELAY_MAX_MS = 8000;
constexpr DWORD FAILURE_FORGET_MS = 600000;
constexpr std::size_t FAILURE_TABLE_LIMIT = 256;  // addresses remembered
// Overall: one login answer a second, five at once after a quiet spell.
constexpr DWORD ANSWER_INTERVAL_MS = 1000;
constexpr DWORD ANSWER_BURST = 5;
// A console that stops reading is dropped once this much waits for it.
constexpr std::size_t SEND_QUEUE_LIMIT = 8 * 1024 * 1024;
// Reading pauses while this much waits for dispatch (one message per poll).
constexpr std::size_t RECEIVED_QUEUE_LIMIT = 2 * 1024 * 1024;
constexpr std::size_t RECEIVED_COUNT_LIMIT = 256;

struct Failures {
    unsigned count = 0;
    DWORD last_failure = 0;
    DWORD next_answer = 0;  // tick before which no login from the address is answered
};

// An accepted connection waiting for a login place.
struct LineEntry {
    SOCKET socket = INVALID_SOCKET;
    std::uint32_t address = 0;  // network order
};

struct Server {
    bool started = false;
    SOCKET listen_socket = INVALID_SOCKET;
    std::uint32_t listen_address = 0;  // network order
    std::uint16_t listen_port = 0;
    std::vector<std::uint32_t> allowed;  // network order; empty: any address
    std::thread::id owner;
    std::recursive_mutex mutex;  // the connections' list and send queues
    std::unique_ptr<SmConnection> console;                    // logged in
    std::vector<std::unique_ptr<SmConnection>> places;       // not logged in yet
    std::deque<LineEntry> line;                              // waiting for a place
    std::mt19937_64 random{std::random_device{}()};
    std::map<std::uint32_t, Failures> failures;
    // The overall pace of login answers: the tick at which the bucket would
    // be full again (before now: full).
    DWORD answers_full_at = 0;
    bool answers_started = false;
    std::uint64_t step_serials = 0;  // order in which login steps came in
    int last_error = 0;
    int port_override = -1;
    std::uint64_t serials = 0;  // connections accepted so far
};

Server server;

bool is_owner() { return std::this_thread::get_id() == server.owner; }

DWORD elapsed(DWORD since) { return GetTickCount() - since; }

std::string address_text(std::uint32_t address) { return FormatIPv4Address(address); }

void close_connection(std::unique_ptr<SmConnection> c, const char* why);

// ---- Sending ---------------------------------------------------------------

// Appends one frame to the connection's queue (enciphered when the key
// exchange is done). Caller holds the mutex. False when the queue is over
// its limit: the connection is then marked for dropping.
bool queue_frame(SmConnection& c, DWORD type, DWORD session, const void* a, std::size_t a_length, const void* b,
                 std::size_t b_length) {
    if (c.drop_requested) return false;
    const std::size_t body = a_length + b_length;
    if (c.queued_bytes + SM_HEADER_SIZE + body > SEND_QUEUE_LIMIT) {
        c.drop_requested = true;
        c.drop_reason = "console does not read (send queue full)";
        return false;
    }
    std::vector<BYTE> frame(SM_HEADER_SIZE + body);
    Put_u32le(&frame[0], SM_HEADER_SIZE);
    Put_u32le(&frame[4], type);
    Put_u32le(&frame[8], session);
    Put_u32le(&frame[12], static_cast<std::uint32_t>(body));
    if (a_length) std::memcpy(&frame[16], a, a_length);
    if (b_length) std::memcpy(&frame[16 + a_length], b, b_length);
    if (c.encrypted) Rc4Crypt(&c.send_cipher, frame.data(), static_cast<int>(frame.size()));
    c.queued_bytes += frame.size();
    c.send_queue.push_back(SmSendNode{std::move(frame), 0});
    return true;
}

// Writes what the socket takes; false when the connection failed.
bool flush(SmConnection& c, bool one_only) {
    std::lock_guard<std::recursive_mutex> lock(server.mutex);
    while (!c.send_queue.empty()) {
        SmSendNode& node = c.send_queue.front();
        const int left = static_cast<int>(node.bytes.size() - node.sent);
        int error = 0;
        const int n = Tunnel_send(c.tunnel, c.socket, node.bytes.data() + node.sent, left, &error, -1, false);
        if (n <= 0) {
            if (n < 0 && error != WSAEWOULDBLOCK) {
                c.last_error = error;
                return false;
            }
            return true;
        }
        node.sent += static_cast<std::size_t>(n);
        if (node.sent < node.bytes.size()) return true;
        c.queued_bytes -= node.bytes.size();
        c.send_queue.pop_front();
        if (one_only) break;
    }
    return true;
}

// ---- Receiving -------------------------------------------------------------

// Reads at most the rest of the frame being received, so no byte past a
// key-exchange frame is read before the receive cipher is keyed. False when
// a frame is out of bounds; the end of the stream or a read error marks the
// peer closed, and the frames read before it are still dispatched.
bool receive(SmConnection& c) {
    for (;;) {
        if (c.peer_closed || c.pause_reading || c.received_bytes >= RECEIVED_QUEUE_LIMIT ||
            c.received.size() >= RECEIVED_COUNT_LIMIT)
            return true;
        BYTE* target;
        std::size_t want;
        const bool in_header = c.header_count < SM_HEADER_SIZE;
        if (in_header) {
            target = c.header + c.header_count;
            want = SM_HEADER_SIZE - c.header_count;
        } else {
            target = c.body.data() + c.body_count;
            want = c.body_length - c.body_count;
        }
        int error = 0;
        const int n = Tunnel_receive(c.tunnel, c.socket, target, static_cast<int>(want), &error, -1, false);
        if (n == 0) {
            c.drop_reason = "console closed the connection";
            c.peer_closed = true;
            return true;
        }
        if (n < 0) {
            if (error == WSAEWOULDBLOCK) return true;
            // A reset ends the stream like a close: what was read before it
            // is still acted on.
            c.last_error = error;
            c.drop_reason = "read error";
            c.peer_closed = true;
            return true;
        }
        if (c.encrypted) Rc4Crypt(&c.receive_cipher, target, n);
        if (in_header) {
            c.header_count += static_cast<std::size_t>(n);
            if (c.header_count < SM_HEADER_SIZE) continue;
            const std::uint32_t size_word = Get_u32le(c.header);
            const std::uint32_t length = Get_u32le(c.header + 12);
            const std::uint32_t limit = c.logged_in ? SM_BODY_LIMIT : SM_BODY_LIMIT_BEFORE_LOGIN;
            if (size_word != SM_HEADER_SIZE) {
                c.drop_reason = "header size other than 16";
                return false;
            }
            if (length > limit) {
                c.drop_reason = "body too long";
                return false;
            }
            c.body_length = length;
            c.body_count = 0;
            // One byte more for the NUL after the body; the limit keeps
            // length + 1 far from wrapping.
            c.body.assign(std::size_t(length) + 1, 0);
        } else {
            c.body_count += static_cast<std::size_t>(n);
        }
        if (c.header_count == SM_HEADER_SIZE && c.body_count == c.body_length) {
            SmReceived m;
            m.type = Get_u32le(c.header + 4);
            m.session = Get_u32le(c.header + 8);
            m.body = std::move(c.body);
            m.length = c.body_length;
            c.received_bytes += m.body.size();
            if (m.type == SM_KEY_EXCHANGE) c.pause_reading = true;
            c.received.push_back(std::move(m));
            c.header_count = 0;
            c.body_count = 0;
            c.body_length = 0;
            c.body.clear();
        }
    }
}

// ---- Login -----------------------------------------------------------------

DWORD failure_delay(unsigned count) {
    if (count == 0) return 0;
    DWORD delay = FAILURE_DELAY_FIRST_MS;
    for (unsigned i = 1; i < count && delay < FAILURE_DELAY_MAX_MS; ++i) delay *= 2;
    return std::min(delay, FAILURE_DELAY_MAX_MS);
}

bool tick_reached(DWORD tick) { return static_cast<std::int32_t>(GetTickCount() - tick) >= 0; }

// Counts a failure that tested a password against the address: its next
// login's answer waits. A console that stalled or said nothing tested no
// password and is not counted.
void note_failure(std::uint32_t address) {
    if (server.failures.size() >= FAILURE_TABLE_LIMIT && !server.failures.count(address)) {
        // Forget addresses whose failures are old; if none, the oldest.
        for (auto it = server.failures.begin(); it != server.failures.end();) {
            if (elapsed(it->second.last_failure) >= FAILURE_FORGET_MS)
                it = server.failures.erase(it);
            else
                ++it;
        }
        if (server.failures.size() >= FAILURE_TABLE_LIMIT) {
            const DWORD now = GetTickCount();
            auto oldest = std::min_element(server.failures.begin(), server.failures.end(), [now](const auto& a, const auto& b) {
                return now - a.second.last_failure > now - b.second.last_failure;
            });
            server.failures.erase(oldest);
        }
    }
    Failures& f = server.failures[address];
    if (f.count && elapsed(f.last_failure) >= FAILURE_FORGET_MS) f = Failures{};
    ++f.count;
    f.last_failure = GetTickCount();
    const DWORD delay = failure_delay(f.count);
    if (tick_reached(f.next_answer) || static_cast<std::int32_t>(f.next_answer - (GetTickCount() + delay)) < 0)
        f.next_answer = GetTickCount() + delay;
    LogLine(2, LOG_MONITOR, "Session monitor: login from %s failed (%u in a row); its next login waits %lu ms",
            address_text(address).c_str(), f.count, static_cast<unsigned long>(delay));
}

// A login's first step waits for the device's answer until both gates let
// it through; its later steps follow at once.
bool answer_held(const SmConnection& c, const SmReceived& m) {
    return m.type == SM_LOGIN_STEP && !c.logged_in && !c.answer_granted &&
           c.login.state == SM_AUTH_RESPONDER_START;
}

bool front_held(const SmConnection& c) { return !c.received.empty() && answer_held(c, c.received.front()); }

// The address may have its next login answered now.
bool address_open(std::uint32_t address) {
    auto it = server.failures.find(address);
    if (it == server.failures.end()) return true;
    if (elapsed(it->second.last_failure) >= FAILURE_FORGET_MS) {
        server.failures.erase(it);
        return true;
    }
    return tick_reached(it->second.next_answer);
}

// Takes one answer from the overall bucket; false when it is empty.
bool take_answer() {
    const DWORD now = GetTickCount();
    if (!server.answers_started || static_cast<std::int32_t>(server.answers_full_at - now) < 0) {
        server.answers_started = true;
        server.answers_full_at = now;
    }
    if (server.answers_full_at - now > (ANSWER_BURST - 1) * ANSWER_INTERVAL_MS) return false;
    server.answers_full_at += ANSWER_INTERVAL_MS;
    return true;
}

// Lets held logins through, in the order their first step came, as far as
// the gates allow; a login whose address still waits lets those behind it
// from other addresses pass.
void grant_answers() {
    std::vector<SmConnection*> held;
    for (auto& p : server.places) {
        SmConnection* c = p.get();
        if (!c || c->drop_requested || !front_held(*c)) continue;
        if (c->held_serial == 0) c->held_serial = ++server.step_serials;
        held.push_back(c);
    }
    std::sort(held.begin(), held.end(),
              [](const SmConnection* a, const SmConnection* b) { return a->held_serial < b->held_serial; });
    for (SmConnection* c : held) {
        if (!address_open(c->address)) continue;
        if (!take_answer()) break;
        c->answer_granted = true;
        auto it = server.failures.find(c->address);
        if (it != server.failures.end()) it->second.next_answer = GetTickCount() + failure_delay(it->second.count);
        // The time spent waiting for the device is not the console's.
        if (!c->drop_after_flush) {
            c->deadline_armed = true;
            c->deadline_start = GetTickCount();
            c->deadline_ms = LOGIN_DEADLINE_MS;
        }
    }
}

// The connection has sent its password flag (dispatched or waiting).
bool login_begun(const SmConnection& c) {
    if (c.login_started || c.logged_in || c.tunnel || c.ssl_negotiating) return true;
    return std::any_of(c.received.begin(), c.received.end(),
                       [](const SmReceived& m) { return m.type == SM_PASSWORD_FLAG; });
}

void end_login(SmConnection& c) {
    SM_auth_clear(&c.login);
}

}  // namespace

// ---- Monitor internals shared with the message handlers --------------------

bool SM_queue_on(SmConnection& c, DWORD type, DWORD session, const void* body, std::size_t length) {
    std::lock_guard<std::recursive_mutex> lock(server.mutex);
    return queue_frame(c, type, session, body, length, nullptr, 0);
}

void SM_drop_after_reply(SmConnection& c, const char* why) {
    c.drop_after_flush = true;
    c.drop_reason = why;
    c.pause_reading = true;
    c.deadline_armed = true;
    c.deadline_start = GetTickCount();
    c.deadline_ms = FAILED_DROP_MS;
}

void SM_drop_now(SmConnection& c, const char* why) {
    c.drop_requested = true;
    c.drop_reason = why;
}

void SM_handle_password_flag(SmConnection& c, const SmReceived& m) {
    if (m.length != 4) return SM_drop_now(c, "password flag of a wrong size");
    if (c.login_started) return SM_drop_now(c, "second login on one connection");
    c.login_started = true;
    BYTE flag[4];
    Put_u32le(flag, 1);
    SM_queue_on(c, SM_PASSWORD_FLAG, m.session, flag, 4);
    if (Get_u32le(m.body.data()) != 1) return SM_drop_after_reply(c, "console does not expect a password");
    BYTE digest[SM_DIGEST_LENGTH];
    SM_hash_password(pConfig ? pConfig->MonitorPassword : "", digest);
    SM_auth_init(&c.login, false, digest);
    Wipe_secret(digest, sizeof digest);
}

void SM_handle_login_step(SmConnection& c, const SmReceived& m) {
    if (c.logged_in) return;
    const DWORD before = c.login.state;
    BYTE out[SM_LOGIN_BUFFER];
    int out_length = 0;
    const int result = SM_auth_state_machine(&c.login, out, &out_length, m.body.data(), static_cast<int>(m.length));
    if (out_length > 0 && out_length <= static_cast<int>(SM_LOGIN_WITH_RESPONSE))
        SM_queue_on(c, SM_LOGIN_STEP, m.session, out, static_cast<std::size_t>(out_length));
    // Only the responder's own step from "waiting for the answer" to
    // "logged in" is a login; a context in any other state grants nothing.
    if (result == SM_AUTH_DONE && before == SM_AUTH_RESPONDER_WAIT_ANSWER && c.login.state == SM_AUTH_LOGGED_IN) {
        end_login(c);
        c.logged_in = true;
        c.deadline_armed = false;
        server.failures.erase(c.address);
        LogLine(1, LOG_MONITOR, "Session monitor: console %s logged in", address_text(c.address).c_str());
        SM_promote(c);
        return;
    }
    if (before == SM_AUTH_RESPONDER_START && c.login.state == SM_AUTH_RESPONDER_WAIT_ANSWER) c.device_answered = true;
    if (result == SM_AUTH_CONTINUE) return;
    end_login(c);
    c.failure_noted = true;
    note_failure(c.address);
    SM_drop_after_reply(c, result == SM_AUTH_WRONG ? "wrong login answer" : "login protocol error");
}

void SM_promote(SmConnection& c) {
    std::lock_guard<std::recursive_mutex> lock(server.mutex);
    auto it = std::find_if(server.places.begin(), server.places.end(),
                           [&](const std::unique_ptr<SmConnection>& p) { return p.get() == &c; });
    if (it == server.places.end()) return;
    // It logged in: it replaces the console. Its place stays, empty, until
    // the pass that serves the places sweeps it.
    std::unique_ptr<SmConnection> newcomer = std::move(*it);
    close_connection(std::move(server.console), "replaced by a newer console");
    server.console = std::move(newcomer);
}

bool SM_ssl_available() {
    if (!Is_ssl_extension_loaded()) return false;
    const std::string folder = Connection_config_folder();
    const std::string cert = folder + "/" + SSL_MONITOR_CERT_FILE;
    const std::string key = folder + "/" + SSL_MONITOR_KEY_FILE;
    return ::access(cert.c_str(), R_OK) == 0 && ::access(key.c_str(), R_OK) == 0;
}

void SM_begin_ssl(SmConnection& c) {
    std::lock_guard<std::recursive_mutex> lock(server.mutex);
    c.ssl_negotiating = true;
    c.clear_frames_before_ssl = c.send_queue.size();
}

SmConnection* SM_console() {
    SmConnection* c = server.console.get();
    return c && c->logged_in && !c->drop_requested ? c : nullptr;
}

void SM_key_ciphers(SmConnection& c, const BYTE device_nonce[16], const BYTE console_nonce[16]) {
    const char* password = pConfig ? pConfig->MonitorPassword : "";
    const int length = static_cast<int>(strnlen(password, sizeof pConfig->MonitorPassword));
    BYTE block[32];
    std::memcpy(block, device_nonce, 16);
    std::memcpy(block + 16, console_nonce, 16);
    Rc4InitDerived(&c.send_cipher, password, length, block, 32);
    std::memcpy(block, console_nonce, 16);
    std::memcpy(block + 16, device_nonce, 16);
    Rc4InitDerived(&c.receive_cipher, password, length, block, 32);
    Wipe_secret(block, sizeof block);
}

// ---- Server ----------------------------------------------------------------

namespace {

void close_connection(std::unique_ptr<SmConnection> c, const char* why) {
    std::lock_guard<std::recursive_mutex> lock(server.mutex);
    if (!c) return;
    LogLine(1, LOG_MONITOR, "Session monitor: connection from %s closed (%s)", address_text(c->address).c_str(),
            why ? why : "closed");
    const bool was_console = c->logged_in;
    // A connection that took the device's answer away can test passwords
    // against it offline: that counts as a guess. A stall does not.
    if (!c->logged_in && !c->failure_noted && c->device_answered) note_failure(c->address);
    // Closed at once, SSL or not: waiting for the peer to close (the drain
    // of a host connection's close) would hold the user-interface thread
    // for as long as a console that never logs in keeps its side open.
    if (c->tunnel) Close_tunnel_connection(c->tunnel, INVALID_SOCKET, -1, TUNNEL_CLOSE_NONE, 0);
    SocketClose(c->socket);
    c->tunnel = nullptr;
    SM_auth_clear(&c->login);
    Wipe_secret(&c->send_cipher, sizeof c->send_cipher);
    Wipe_secret(&c->receive_cipher, sizeof c->receive_cipher);
    if (was_console) SM_console_closed();
}

bool open_listen_socket() {
    SOCKET s = SocketCreateStream();
    if (s == INVALID_SOCKET) {
        server.last_error = SocketLastError();
        return false;
    }
    std::uint16_t port = pConfig && pConfig->MonitorPort ? pConfig->MonitorPort : SM_DEFAULT_PORT;
    if (server.port_override >= 0) port = static_cast<std::uint16_t>(server.port_override);
    SocketSetReuseAddress(s, true);
    if (!SocketSetNonBlocking(s, true) || !SocketBind(s, server.listen_address, port) || !SocketListen(s, LISTEN_BACKLOG)) {
        server.last_error = SocketLastError();
        LogLine(3, LOG_MONITOR, "Session monitor: cannot listen on %s:%u (error %d)",
                address_text(server.listen_address).c_str(), port, server.last_error);
        SocketClose(s);
        return false;
    }
    server.listen_socket = s;
    server.listen_port = SocketLocalPort(s);
    return true;
}

// 127.0.0.1 unless the registry names another address.
std::uint32_t configured_listen_address() {
    std::uint32_t loopback = 0;
    ParseIPv4Address("127.0.0.1", &loopback);
    std::u16string value;
    if (!ReadProgramRegistryString(nullptr, u"MonitorListenAddress", value) || value.empty()) return loopback;
    std::string text;
    for (char16_t ch : value) text += ch < 0x80 ? static_cast<char>(ch) : '?';
    std::uint32_t address = 0;
    if (!ParseIPv4Address(text, &address)) {
        LogLine(3, LOG_MONITOR, "Session monitor: MonitorListenAddress \"%s\" is not an IPv4 address; using 127.0.0.1",
                text.c_str());
        return loopback;
    }
    return address;
}

// The place to give up for the head of the line when every place is taken:
// one being closed anyway; else one at random among the DROP_POOL places
// whose peer has owed its next step longest, and at least STALL_GRACE_MS
// (what each has sent is read first, so a prompt console has its next step
// in hand and owes nothing). A login held by the device owes nothing either.
// SIZE_MAX when no place may be given up yet: the line waits.
std::size_t place_to_give_up() {
    for (std::size_t i = 0; i < server.places.size(); ++i) {
        SmConnection& c = *server.places[i];
        if (!c.drop_requested && !c.peer_closed && !c.drop_after_flush && !c.tunnel &&
            SocketPoll(c.socket, SOCKET_READABLE, 0) > 0 && !receive(c))
            c.drop_requested = true;
        if (c.drop_requested || c.peer_closed || c.drop_after_flush) return i;
    }
    // Each place's wait is read once: a clock read inside the comparison
    // would change the order while the sort runs.
    std::vector<std::pair<DWORD, std::size_t>> pool;
    for (std::size_t i = 0; i < server.places.size(); ++i) {
        const SmConnection& c = *server.places[i];
        const DWORD owed = elapsed(c.turn_since);
        if (c.received.empty() && c.send_queue.empty() && !c.ssl_negotiating && owed >= STALL_GRACE_MS)
            pool.emplace_back(owed, i);
    }
    if (pool.empty()) return SIZE_MAX;
    std::sort(pool.begin(), pool.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    pool.resize(std::min(pool.size(), DROP_POOL));
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    return pool[pick(server.random)].second;
}

// The head of the line gets a place; its deadlines start now.
void give_place(LineEntry entry) {
    auto c = std::make_unique<SmConnection>();
    c->serial = ++server.serials;
    c->socket = entry.socket;
    c->address = entry.address;
    c->accepted = GetTickCount();
    c->turn_since = c->accepted;
    // The first keep-alive goes on the first poll.
    c->keep_alive_time = c->accepted - KEEP_ALIVE_MS;
    c->deadline_armed = true;
    c->deadline_start = c->accepted;
    c->deadline_ms = LOGIN_DEADLINE_MS;
    // What the peer sent while it waited is read at once.
    if (SocketPoll(c->socket, SOCKET_READABLE, 0) > 0 && !receive(*c)) c->drop_requested = true;
    server.places.push_back(std::move(c));
}

// Moves the line into the places as far as places are free or may be given up.
void fill_places() {
    std::lock_guard<std::recursive_mutex> lock(server.mutex);
    // Places left empty by logins (a pass nested in a console's request may
    // come before the sweep).
    server.places.erase(std::remove(server.places.begin(), server.places.end(), nullptr), server.places.end());
    while (!server.line.empty()) {
        if (server.places.size() >= LOGIN_PLACES) {
            const std::size_t i = place_to_give_up();
            if (i == SIZE_MAX) return;
            std::unique_ptr<SmConnection> given_up = std::move(server.places[i]);
            server.places.erase(server.places.begin() + static_cast<std::ptrdiff_t>(i));
            const char* why = given_up->drop_requested || given_up->peer_closed || given_up->drop_after_flush
                                  ? given_up->drop_reason
                                  : "its login place went to the next in line";
            close_connection(std::move(given_up), why);
        }
        const LineEntry entry = server.line.front();
        server.line.pop_front();
        give_place(entry);
    }
}

// Takes one connection from the kernel's queue into the line; false when
// nothing was waiting to be accepted.
bool accept_console() {
    std::uint32_t peer = 0;
    std::uint16_t peer_port = 0;
    SOCKET s = SocketAccept(server.listen_socket, &peer, &peer_port);
    if (s == INVALID_SOCKET) {
        server.last_error = SocketLastError();
        return false;
    }
    if (!server.allowed.empty() &&
        std::find(server.allowed.begin(), server.allowed.end(), peer) == server.allowed.end()) {
        LogLine(2, LOG_MONITOR, "Session monitor: connection from %s refused (address not in the allow-list)",
                address_text(peer).c_str());
        SocketClose(s);
        return true;
    }
    SocketSetNonBlocking(s, true);
    std::lock_guard<std::recursive_mutex> lock(server.mutex);
    if (server.line.size() >= LINE_LIMIT) {
        // More waiting than the line holds: one of them, at random, goes.
        std::uniform_int_distribution<std::size_t> pick(0, server.line.size() - 1);
        const auto it = server.line.begin() + static_cast<std::ptrdiff_t>(pick(server.random));
        LogLine(2, LOG_MONITOR, "Session monitor: connection from %s closed (the line for login places is full)",
                address_text(it->address).c_str());
        SocketClose(it->socket);
        server.line.erase(it);
    }
    LogLine(1, LOG_MONITOR, "Session monitor: connection from %s", address_text(peer).c_str());
    server.line.push_back(LineEntry{s, peer});
    return true;
}

// One connection's pass; false when it must be closed.
bool service(SmConnection& c) {
    if (c.drop_requested) return false;
    if (c.peer_closed) {
        // Everything the console sent before closing is acted on; what it
        // is answered may still reach a console that closed only its
        // sending side. A held login step is not taken at all: closing the
        // sending side gets no answer sooner, and a login that has left
        // must not use up an answer a console still waiting could have.
        while (!c.received.empty() && !c.drop_requested) {
            if (front_held(c)) break;
            SmReceived m = std::move(c.received.front());
            c.received.pop_front();
            c.received_bytes -= m.body.size();
            SM_dispatch(c, m);
        }
        flush(c, false);
        return false;
    }
    if (elapsed(c.keep_alive_time) >= KEEP_ALIVE_MS) {
        if (c.keep_alive_outstanding) {
            c.drop_reason = "keep-alive not answered";
            return false;
        }
        c.keep_alive_time = GetTickCount();
        c.keep_alive_outstanding = true;
        SM_queue_on(c, SM_KEEP_ALIVE, 0, nullptr, 0);
    }
    if (!c.logged_in && !login_begun(c) && elapsed(c.accepted) >= LOGIN_BEGIN_MS) {
        // What the console sent while this thread was busy elsewhere counts.
        if (!c.tunnel && SocketPoll(c.socket, SOCKET_READABLE, 0) > 0 && !receive(c)) return false;
        if (!login_begun(c)) {
            c.drop_reason = "login not begun in time";
            return false;
        }
    }
    // A login the device holds is not late; its deadline starts again
    // when its answer is let through.
    if (c.deadline_armed && !front_held(c) && elapsed(c.deadline_start) >= c.deadline_ms) {
        if (!c.drop_after_flush) c.drop_reason = "login not completed in time";
        return false;
    }
    if (c.ssl_negotiating) {
        // The frames up to the SSL answer go in clear; anything queued since
        // (a notice from the idle loop) would break the handshake, so it
        // waits for the SSL layer.
        while (c.clear_frames_before_ssl > 0) {
            const std::size_t before = c.send_queue.size();
            if (!flush(c, true)) return false;
            if (c.send_queue.size() == before) return true;  // the socket is full
            --c.clear_frames_before_ssl;
        }
        const PassMark mark("session monitor SSL");
        if (!c.tunnel) {
            c.tunnel = Open_tunnel_connection(nullptr, c.socket, 0, SSL_ROLE_CONSOLE, nullptr, -1);
            if (!c.tunnel) {
                c.drop_reason = "SSL could not start";
                return false;
            }
        }
        const int t = Test_tunnel_connection(c.tunnel);
        if (t == 0) return true;
        if (t != 2) {
            c.drop_reason = "SSL negotiation failed";
            return false;
        }
        c.ssl_negotiating = false;
    }
    if (!c.received.empty() && !front_held(c)) {
        const PassMark mark("session monitor request");
        SmReceived m = std::move(c.received.front());
        c.received.pop_front();
        c.received_bytes -= m.body.size();
        SM_dispatch(c, m);
        // The peer's turn starts again now: its wait is counted from here.
        if (!c.logged_in) c.turn_since = GetTickCount();
        if (c.drop_requested) return false;
        if (c.ssl_negotiating) return true;
    }
    if (!flush(c, false)) {
        c.drop_reason = "write error";
        return false;
    }
    if (c.drop_after_flush) return !c.send_queue.empty();
    const int ready = c.tunnel ? SOCKET_READABLE : SocketPoll(c.socket, SOCKET_READABLE, 0);
    if (ready > 0 && !receive(c)) return false;
    return true;
}

}  // namespace

int SM_start_server() {
    if (server.started) return 1;
    if (!pConfig || pConfig->MonitorPassword[0] == '\0') return 0;
    server.owner = std::this_thread::get_id();
    server.listen_address = configured_listen_address();
    server.allowed.clear();
    for (const MonitorPeer* p = pConfig->MonitorPeers; p; p = p->Next) {
        std::uint32_t address = 0;
        if (ParseIPv4Address(std::string(p->Text, strnlen(p->Text, sizeof p->Text)), &address))
            server.allowed.push_back(address);
        else
            LogLine(3, LOG_MONITOR, "Session monitor: allowed peer \"%.16s\" is not an IPv4 address; ignored", p->Text);
    }
    std::uint32_t loopback = 0;
    ParseIPv4Address("127.0.0.1", &loopback);
    if (!open_listen_socket()) return 0;
    if (server.listen_address != loopback && server.allowed.empty())
        LogLine(3, LOG_MONITOR,
                "Session monitor: listening on %s with an empty allow-list: any address may try to log in",
                address_text(server.listen_address).c_str());
    LogLine(1, LOG_MONITOR, "Session monitor: listening on %s:%u", address_text(server.listen_address).c_str(),
            server.listen_port);
    server.started = true;
    return 1;
}

void SM_shutdown_server() {
    {
        std::lock_guard<std::recursive_mutex> lock(server.mutex);
        std::vector<std::unique_ptr<SmConnection>> places = std::move(server.places);
        server.places.clear();
        for (auto& p : places) close_connection(std::move(p), "server stopped");
        // The console gets what was already answered it, as far as its
        // socket takes it without waiting.
        if (server.console) flush(*server.console, false);
        close_connection(std::move(server.console), "server stopped");
        for (const LineEntry& e : server.line) SocketClose(e.socket);
        server.line.clear();
    }
    // Boxes still up stay with the window layer, which outlives the server.
    SM_forget_console_boxes();
    if (server.listen_socket != INVALID_SOCKET) SocketClose(server.listen_socket);
    server.listen_socket = INVALID_SOCKET;
    server.listen_port = 0;
    server.allowed.clear();
    server.started = false;
}

void SM_poll() {
    if (!server.started || !is_owner()) return;
    const int listen_ready = SocketPoll(server.listen_socket, SOCKET_READABLE, 0);
    if (listen_ready > 0 && (listen_ready & SOCKET_FAILED)) {
        SM_shutdown_server();
        return;
    }
    if (listen_ready & SOCKET_READABLE) {
        // The kernel's queue is emptied: whoever waits there joins the line
        // in the order it came.
        const PassMark mark("session monitor accept");
        for (int i = 0; i < ACCEPTS_PER_PASS && accept_console(); ++i) {
        }
    }
    fill_places();
    grant_answers();
    if (server.console && !service(*server.console)) {
        const char* why = server.console->drop_reason;
        close_connection(std::move(server.console), why);
    }
    // By index: a place that logs in moves to the console and leaves its
    // slot empty, swept below.
    for (std::size_t i = 0; i < server.places.size(); ++i) {
        SmConnection* c = server.places[i].get();
        if (c && !service(*c) && server.places[i].get() == c) {
            std::unique_ptr<SmConnection> closing = std::move(server.places[i]);
            const char* why = closing->drop_reason;
            close_connection(std::move(closing), why);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> lock(server.mutex);
        server.places.erase(std::remove(server.places.begin(), server.places.end(), nullptr), server.places.end());
    }
    SM_send_console_box_answers(SM_console());
    SM_report_view(GetTickCount());
}

int SM_send_message(DWORD type, int session, const void* body, int length) {
    if (length < 0 || (length > 0 && !body)) return 0;
    return SM_send_message_with_data(type, session, body, length, nullptr, 0);
}

int SM_send_message_with_data(DWORD type, int session, const void* record, int record_length, const void* data,
                              int data_length) {
    if (record_length < 0 || data_length < 0) return 0;
    std::lock_guard<std::recursive_mutex> lock(server.mutex);
    SmConnection* c = type >= 20 ? SM_console() : server.console.get();
    if (!c) return 0;
    if (type >= 80 && !data && !SM_watches(*c, session)) return 0;
    if (!queue_frame(*c, type, static_cast<DWORD>(session), record, std::size_t(record_length), data,
                     std::size_t(data_length)))
        return 0;
    if (is_owner() && !c->ssl_negotiating && !flush(*c, false)) c->drop_requested = true;
    return record_length + data_length;
}

int SM_send_value(DWORD type, int session, DWORD value, const void* data, int length) {
    BYTE v[4];
    Put_u32le(v, value);
    if (data && length > 0) return SM_send_message_with_data(type, session, v, 4, data, length);
    return SM_send_message(type, session, v, 4);
}

bool SM_is_attached() { return SM_console() != nullptr; }

bool SM_is_remote_control_active() {
    const SmConnection* c = SM_console();
    return c && c->remote_control;
}

DWORD SM_get_traffic_trace() {
    const SmConnection* c = SM_console();
    return c ? c->traffic_trace : 0;
}

std::uint16_t SM_listen_port() { return server.started ? server.listen_port : 0; }

std::string SM_listen_address() { return server.started ? address_text(server.listen_address) : std::string(); }

bool SM_server_running() { return server.started; }

std::vector<int> SM_wake_sockets() {
    std::vector<int> out;
    if (!server.started || !is_owner()) return out;
    out.push_back(server.listen_socket);
    if (server.console && !server.console->pause_reading) out.push_back(server.console->socket);
    for (const auto& c : server.places)
        if (c && !c->pause_reading && !c->peer_closed) out.push_back(c->socket);
    return out;
}

int SM_connection_count() {
    int n = server.console ? 1 : 0;
    for (const auto& c : server.places) n += c ? 1 : 0;
    return n + static_cast<int>(server.line.size());
}

int SM_connection_count_from(const std::string& address) {
    int n = 0;
    if (server.console && address_text(server.console->address) == address) ++n;
    for (const auto& c : server.places) n += c && address_text(c->address) == address ? 1 : 0;
    for (const LineEntry& e : server.line) n += address_text(e.address) == address ? 1 : 0;
    return n;
}

void SM_set_listen_port_override(int port) { server.port_override = port; }

void Reset_session_monitor() {
    SM_shutdown_server();
    SM_abandon_scripts_upload();
    SM_forget_console_boxes();
    server.failures.clear();
    server.answers_started = false;
    server.answers_full_at = 0;
    server.step_serials = 0;
    server.last_error = 0;
    SM_forget_issued_nonces();
}

// ---- Local boxes mirrored to the console ---------------------------------------

namespace {

// A mirrored box's answer record, registered until the console answers or
// its caller gives it up, with the connection the box went to: a newcomer
// never saw it, so it cannot answer it.
struct OutstandingAnswer {
    SmPromptAnswer* record = nullptr;
    std::uint64_t console = 0;
};

std::map<DWORD, OutstandingAnswer> outstanding_answers;
DWORD next_answer_id = 0;

// Texts of a box: prompt up to 4800 bytes, the others within the 5000-byte
// total, each sent with its NUL.
std::string box_text(const std::u16string& text, std::size_t limit) {
    std::string bytes = Utf16ToUtf8(text);
    if (bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

// The record waiting under the answer's identifier, retired from the list;
// null (logged) when none waits for that kind of answer.
SmPromptAnswer* take_outstanding(DWORD id, bool input) {
    auto it = outstanding_answers.find(id);
    if (it == outstanding_answers.end() || it->second.record->input != input) {
        LogLine(2, LOG_MONITOR, "Session monitor: answer to a box no one waits for; ignored");
        return nullptr;
    }
    SmPromptAnswer* record = it->second.record;
    outstanding_answers.erase(it);
    return record;
}

DWORD new_answer_id() {
    DWORD id = ++next_answer_id;
    if (id == 0) id = ++next_answer_id;
    return id;
}

// Registers the record and sends the box; the identifier, 0 when it did not go.
DWORD send_box(SmPromptAnswer* record, DWORD type, std::vector<BYTE>& body, std::size_t id_offset) {
    SmConnection* console = SM_console();
    if (!console || !console->remote_control || !is_owner()) return 0;
    const DWORD id = new_answer_id();
    Put_u32le(&body[id_offset], id);
    record->done = false;
    outstanding_answers[id] = {record, console->serial};
    if (!SM_queue_on(*console, type, DWORD(Current_session < 0 ? 0 : Current_session), body.data(), body.size())) {
        outstanding_answers.erase(id);
        return 0;
    }
    return id;
}

// Polls the channel until the box's answer (1), the time-out (0) or the end
// of remote control (-1: the caller shows the box itself); the record is
// withdrawn before this returns.
int wait_for_answer(SmPromptAnswer& record, DWORD id, DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    while (!record.done && SM_box_waiting(id) && elapsed(start) < timeout_ms) {
        // The windows keep painting and taking input while the console
        // thinks, as around a local box.
        Session_monitor_hooks().Wait_round();
        const PassMark mark("session monitor answer wait");
        SM_poll();
        SmConnection* now = SM_console();
        if (!record.done && now) SocketPoll(now->socket, SOCKET_READABLE, 20);
    }
    const bool control_ended = !record.done && !SM_box_waiting(id);
    // Withdrawn whatever happened: a late answer finds nothing to write to.
    SM_withdraw_box(id);
    if (record.done) return 1;
    return control_ended ? -1 : 0;
}

}  // namespace

void SM_pump_messages() { Terminal().ProcessPendingMessages(); }
SessionMonitorHooks& Session_monitor_hooks() { return Seam_table<SessionMonitorHooks>(); }

void SM_apply_input_answer(const SmReceived& m) {
    // reserved, identifier, maximum length, accepted flag, then the text with
    // its NUL as the body's last byte.
    if (m.length < 17 || m.body[m.length - 1] != 0) return;
    const std::size_t text_length = strnlen(reinterpret_cast<const char*>(m.body.data() + 16), m.length - 16);
    if (text_length != m.length - 17) return;
    SmPromptAnswer* record = take_outstanding(Get_u32le(m.body.data() + 4), true);
    if (!record) return;
    std::u16string text = Utf8ToUtf16(std::string(reinterpret_cast<const char*>(m.body.data() + 16), text_length));
    if (text.size() > std::size_t(record->capacity)) text.resize(std::size_t(record->capacity));
    record->text = std::move(text);
    record->accepted = Get_u32le(m.body.data() + 12) != 0;
    record->done = true;
}

void SM_apply_message_answer(const SmReceived& m) {
    // answer value, answer identifier
    if (m.length != 8) return;
    SmPromptAnswer* record = take_outstanding(Get_u32le(m.body.data() + 4), false);
    if (!record) return;
    record->answer = Get_u32le(m.body.data());
    record->done = true;
}

DWORD SM_send_message_box(const char16_t* text, const char16_t* caption, UINT style, SmPromptAnswer* record) {
    if (!record) return 0;
    const std::string t = box_text(text ? text : u"", 4900);
    const std::string c = box_text(caption ? caption : u"", 4999 - t.size());
    record->input = false;
    std::vector<BYTE> body(16);
    Put_u32le(&body[0], std::uint32_t(t.size() + 1));
    Put_u32le(&body[4], std::uint32_t(c.size() + 1));
    Put_u32le(&body[8], style);
    for (const std::string* x : {&t, &c}) {
        body.insert(body.end(), x->begin(), x->end());
        body.push_back(0);
    }
    return send_box(record, SM_MESSAGE_BOX, body, 12);
}

DWORD SM_send_input_box(const char16_t* prompt, const char16_t* caption, const char16_t* initial, int min_length,
                        int max_length, DWORD kind, int min_value, int max_value, SmPromptAnswer* record) {
    if (!record || max_length < 0) return 0;
    const bool password = (kind & 1) != 0;
    const std::string p = box_text(prompt ? prompt : u"", 4800);
    const std::string c = box_text(caption ? caption : u"", 4999 - p.size());
    // A password box sends no default text.
    const std::string d = password ? std::string() : box_text(initial ? initial : u"", 4998 - p.size() - c.size());
    record->input = true;
    record->accepted = false;
    record->capacity = max_length;
    std::vector<BYTE> body(36);
    Put_u32le(&body[0], std::uint32_t(p.size() + 1));
    Put_u32le(&body[4], std::uint32_t(c.size() + 1));
    Put_u32le(&body[8], std::uint32_t(d.size() + 1));
    Put_u32le(&body[12], std::uint32_t(min_length));
    Put_u32le(&body[16], std::uint32_t(max_length));
    // The three style values: the input kind, then the number range.
    Put_u32le(&body[20], kind);
    Put_u32le(&body[24], std::uint32_t(min_value));
    Put_u32le(&body[28], std::uint32_t(max_value));
    for (const std::string* t : {&p, &c, &d}) {
        body.insert(body.end(), t->begin(), t->end());
        body.push_back(0);
    }
    return send_box(record, SM_INPUT_BOX, body, 32);
}

bool SM_box_waiting(DWORD answer_id) {
    const auto it = outstanding_answers.find(answer_id);
    if (it == outstanding_answers.end()) return false;
    const SmConnection* console = SM_console();
    return console && console->serial == it->second.console && console->remote_control;
}

void SM_withdraw_box(DWORD answer_id) { outstanding_answers.erase(answer_id); }

int SM_mirror_message_box(const std::u16string& text, const std::u16string& caption, UINT style, DWORD timeout_ms,
                          DWORD* answer) {
    if (!SM_is_remote_control_active() || !is_owner() || !answer) return -1;
    SmPromptAnswer record;
    const DWORD id = SM_send_message_box(text.c_str(), caption.c_str(), style, &record);
    if (id == 0) return -1;
    const int result = wait_for_answer(record, id, timeout_ms);
    if (result != 1) return result;
    *answer = record.answer;
    return 1;
}

int SM_mirror_input_box(const std::u16string& prompt, const std::u16string& caption, std::u16string* text,
                        int min_length, int max_length, bool password, DWORD timeout_ms) {
    if (!SM_is_remote_control_active() || !is_owner() || !text || max_length < 0) return -1;
    SmPromptAnswer record;
    const DWORD id = SM_send_input_box(prompt.c_str(), caption.c_str(), text->c_str(), min_length, max_length,
                                       password ? 1 : 0, 0, 0, &record);
    if (id == 0) return -1;
    const int result = wait_for_answer(record, id, timeout_ms);
    if (result != 1) return result;
    if (!record.accepted) return 0;
    *text = record.text;
    std::fill(record.text.begin(), record.text.end(), u'\0');
    return 1;
}
