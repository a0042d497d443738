// The connection manager's records: start-up and shutdown of the layer, the
// console image of a record, and the alternate-host order. Connecting,
// events and closing are in connection_events.cpp.
#include "connection/connection_manager.h"

#include "connection/connection_internal.h"
#include "connection/core_connection_services.h"
#include "connection/network_log.h"
#include "connection/network_services.h"
#include "connection/session_monitor.h"
#include "connection/wire/tcp_session.h"
#include "connection/wire/telnet.h"
#include "connection/wire/wire_services.h"
#include "foundation/log.h"
#include "foundation/message_catalogue.h"
#include "platform/clock.h"
#include "platform/seam_table.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>


namespace {

// The order in which a session's host entries are tried, and what it was
// made for.
struct AlternateOrder {
    // The index is the position in the trying order, the value the number of a host entry. Only
    // the first `count` values are read.
    int entries[TELNET_HOST_ENTRIES] = {0, 1, 2, 3};
    int count = 0;  // entries used
    // Together with the two fields below, the key of the cached order. It holds the entry really
    // put first, not the raw argument. The -1 starts match no request with two or more hosts, so
    // the first such request builds an order.
    int preferred = -1;
    int host_count = -1;
    bool load_balancing = false;
};
// Each session's host order; Reset_connection_manager puts them back whole.
struct ConnectionManagerState {
    AlternateOrder orders[TELNET_SESSIONS];
};
ConnectionManagerState manager_state;

// Tests may make records fail to allocate (see Reset_connection_manager).
TelnetSession* new_record() { return new (std::nothrow) TelnetSession(); }

// Used at layer start-up only; Reset_connection_manager sets just the terminal type and leaves the
// rest to the record's own defaults.
void initialise_record(TelnetSession& t) {
    t.term_type = TERM_TYPE_NONE;
    t.state = TELNET_NOT_CONNECTED;
    t.auto_connect_pending = 1;
    t.host_count = 0;
    t.host_index = -1;
    t.profile_index = -1;
    t.resume_state = RESUME_NONE;
    t.bytes_sent = 0;
    t.bytes_received = 0;
    t.ip_address = Get_local_addresses(t.mac_address);
    GetMessageText(37, 0, t.status_text, 0, MESSAGE_TRIM, sizeof t.status_text);
}

void free_records() {
    // The reference lets the loop null the table slot itself, so a second call finds only nulls,
    // and deleting null does nothing.
    for (TelnetSession*& t : Telnet_sessions) {
        delete t;
        t = nullptr;
    }
    Telnet_session_count = 0;
}

// Every byte of a password field as '*', up to its terminating 0.
void mask(BYTE* out, std::size_t offset, std::size_t size) {
    // Stops at the first 0 byte or at the field's end, so a field filled without a terminator is
    // masked whole and its neighbour stays untouched.
    for (std::size_t i = 0; i < size && out[offset + i]; ++i) out[offset + i] = '*';
}

}  // namespace

void Write_telnet_session_image(const TelnetSession& session, BYTE (&out)[TELNET_SESSION_IMAGE_SIZE]) {
    // The whole image part is copied first, secrets included, and overwritten below; a new secret
    // field needs its own MASK_FIELD line there.
    std::memcpy(out, static_cast<const TelnetSessionImage*>(&session), TELNET_SESSION_IMAGE_SIZE);
    std::memset(out + offsetof(TelnetSessionImage, proxy_reply_slot), 0, 4);
    // One byte is held back for the terminator: a longer status line is cut, and the memset leaves
    // zeros behind a shorter one.
    const std::size_t status_length = strnlen(session.status_text, TELNET_STATUS_IMAGE_SIZE - 1);
    std::memset(out + offsetof(TelnetSessionImage, status_image), 0, TELNET_STATUS_IMAGE_SIZE);
    std::memcpy(out + offsetof(TelnetSessionImage, status_image), session.status_text, status_length);
#define MASK_FIELD(field) mask(out, offsetof(TelnetSessionImage, field), sizeof(TelnetSessionImage::field))
    MASK_FIELD(ssh_password);
    MASK_FIELD(proxy_password);
    MASK_FIELD(signon_password);
    MASK_FIELD(http_proxy_password);
    MASK_FIELD(https_proxy_password);
    MASK_FIELD(proxy_session_id);  // a resume token
#undef MASK_FIELD
    // The hosts' handshake keys are binary: zeroed.
    for (int i = 0; i < TELNET_HOST_ENTRIES; ++i)
        std::memset(out + offsetof(TelnetSessionImage, hosts) + i * sizeof(HostEntry) + offsetof(HostEntry, encryption_key),
                    0, sizeof(HostEntry::encryption_key));
}


bool Telnet_layer_init(int, char**) {
    if (!Tcp_init(TELNET_SESSIONS, false)) {
        Screen().Clear_screen_and_home();
        Screen().PutScreenString("    TCP is down!    \n");
        LogLine(3, CONNECTION_LOG_MASK, "Fatal Error: TCP is down!");
        return false;
    }
    // Records of an earlier start are deleted here, so a repeated start does not leak them. A
    // failed Tcp_init returns before this and leaves them in place.
    free_records();
    for (int i = 0; i < TELNET_SESSIONS; ++i) {
        TelnetSession* t = new_record();
        if (!t) {
            LogLine(3, CONNECTION_LOG_MASK, "Error during malloc of telnet session structure, reduced to %d", i);
            // Not fatal: the layer runs with the records made so far, which fill the slots from 0
            // without a gap, and still reports success.
            break;
        }
        initialise_record(*t);
        Telnet_sessions[i] = t;
        Telnet_session_count = i + 1;
        if (i < SESSION_TABLE_SIZE && Session_table[i]) {
            Session_table[i]->record_mode = 1;
            Session_table[i]->setup_word = 1024;
        }
    }
    for (AlternateOrder& order : manager_state.orders) order = AlternateOrder{};
    Install_connection_profile_services();
    Telnet_hooks().Title_refresh = Set_main_window_title;
    Proxy_resume_store_open();
    return true;
}

void Telnet_layer_shutdown() {
    // The TCP library goes down while the records still exist; freeing them first would leave its
    // sessions without a record during the shutdown.
    Tcp_shutdown();
    free_records();
    Proxy_resume_store_close();
}

// Builds the order only when the host count, the first entry or the load-balancing flag changed.
// Otherwise the order stands, so a failover that walks it with Next_alternate_host does not meet a
// new shuffle halfway.
void Order_alternate_hosts(int session, int preferred, bool load_balancing) {
    const TelnetSession* t = Get_telnet_session(session);
    if (!t) return;
    AlternateOrder& order = manager_state.orders[session];
    // Clamped to the array size, since the count bounds the writes into `entries` and the reads of
    // `hosts`.
    const int host_count = t->host_count < 0 ? 0 : (t->host_count > TELNET_HOST_ENTRIES ? TELNET_HOST_ENTRIES : t->host_count);
    if (host_count <= 1) {
        order = AlternateOrder{};
        order.count = host_count;
        order.host_count = host_count;
        return;
    }
    // A preferred entry outside 0..host_count-1 counts as entry 0.
    const int first = preferred >= 0 && preferred < host_count ? preferred : 0;
    if (order.preferred == first && order.host_count == host_count && order.load_balancing == load_balancing) return;
    order.preferred = first;
    order.host_count = host_count;
    order.load_balancing = load_balancing;
    order.count = host_count;
    order.entries[0] = first;
    // The other entries follow in ascending order: preferred 2 of 4 hosts gives 2, 0, 1, 3.
    int position = 1;
    for (int entry = 0; entry < host_count; ++entry)
        if (entry != first) order.entries[position++] = entry;
    if (!load_balancing) return;
    // Shuffle from the first position after a preferred first entry up to the
    // last entry that can carry the session (type 2 and above).
    const int start = preferred >= 0 ? 1 : 0;
    int end = -1;
    for (int entry = 0; entry < host_count; ++entry)
        if (t->hosts[entry].host_type >= 2) end = entry;
    // With host types 2, 2, 2, 0 and entry 0 preferred, start is 1 and end is 2: positions 1 and 2
    // are shuffled and entry 3 stays last. Without a usable entry, end is -1 and the range 0 or
    // less, so the return below also keeps the modulo from dividing by zero.
    const int range = end - start + 1;
    if (range < 2) return;
    std::srand(GetTickCount());
    for (int k = start; k <= end; ++k) {
        const int partner = start + std::rand() % range;
        std::swap(order.entries[k], order.entries[partner]);
    }
}

int First_alternate_host(int session) {
    if (!Get_telnet_session(session)) return 0;
    // Entry 0 is also the answer while no order has been built.
    const AlternateOrder& order = manager_state.orders[session];
    return order.count > 0 ? order.entries[0] : 0;
}

int Next_alternate_host(int session, int entry) {
    const TelnetSession* t = Get_telnet_session(session);
    if (!t) return 0;
    const AlternateOrder& order = manager_state.orders[session];
    // In the order 2, 0, 1, 3 the entry after 0 is 1. The last entry, or one not in the order,
    // falls through to the host count, which callers must test before using it as an index.
    for (int i = 0; i + 1 < order.count; ++i)
        if (order.entries[i] == entry) return order.entries[i + 1];
    return t->host_count;
}

int Previous_alternate_host(int session, int entry) {
    const TelnetSession* t = Get_telnet_session(session);
    if (!t) return 0;
    const AlternateOrder& order = manager_state.orders[session];
    // Starts at position 1 because the first entry has no predecessor; in 2, 0, 1, 3 the entry
    // before 0 is 2, and asking before 2 gives 4.
    for (int i = 1; i < order.count; ++i)
        if (order.entries[i] == entry) return order.entries[i - 1];
    return t->host_count;
}

void Install_wire_services() {
    // Starts from the defaults, so a service not assigned below keeps its default.
    WireServices w = Default_wire_services();
    w.Tcp_event = Handle_tcp_event;
    w.SM_poll = SM_poll;
    w.SM_get_traffic_trace = SM_get_traffic_trace;
    w.SM_send_message = SM_send_message;
    w.SM_send_value = SM_send_value;
    w.Netlog_is_enabled = Netlog_is_enabled;
    w.Netlog_write = Netlog_write;
    w.Netlog_hex_dump = Netlog_hex_dump;
    w.Is_network_started = Is_network_started;
    w.Resolve_host_address = Resolve_host_address;
    w.Get_ip_address = Get_ip_address;
    w.Get_mac_address = Get_mac_address;
    Set_wire_services(w);
}

ConnectionManagerHooks& Connection_manager_hooks() { return Seam_table<ConnectionManagerHooks>(); }

// A bound handler takes the event whatever it does with it: the result is true even if it ignored
// the code.
bool Tcp_event_intercepted(int session, int code, const void* payload, int length) {
    if (!Connection_manager_hooks().Tcp_event) return false;
    // Copy first: the handler may replace itself.
    TcpEventHandler handler = Connection_manager_hooks().Tcp_event;
    handler(session, code, payload, length);
    return true;
}

void Reset_connection_manager() {
    free_records();
    for (int i = 0; i < TELNET_SESSIONS; ++i) {
        Telnet_sessions[i] = new_record();
        // A failed allocation leaves a null slot and the loop goes on, so the count is one past
        // the last record made and may span gaps, unlike in Telnet_layer_init.
        if (Telnet_sessions[i]) {
            TelnetSession& t = *Telnet_sessions[i];
            t.term_type = TERM_TYPE_NONE;
            Telnet_session_count = i + 1;
        }
    }
    manager_state = {};
    Connection_manager_hooks() = {};
    Install_wire_services();
}
