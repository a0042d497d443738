// Connecting a session from its applied profile, the reaction to every TCP
// event, the emulation assignment and closing a session.
//
// SSH without its module ends with event 16, SSL without its module with
// event 13: no such profile is ever connected in the clear. Proxy entries (handshake, resume) are handled in
// proxy_connection.cpp.
#include "connection/connection_manager.h"

#include "connection/connection_internal.h"
#include "connection/core_connection_services.h"
#include "connection/network_services.h"
#include "connection/session_monitor.h"
#include "connection/ssh_extension.h"
#include "connection/statistics.h"
#include "connection/wire/tcp_session.h"
#include "connection/wire/telnet.h"
#include "connection/wire/tunnel.h"
#include "foundation/code_page_catalogue.h"
#include "foundation/code_page_session.h"
#include "foundation/host_config.h"
#include "foundation/log.h"
#include "foundation/message_catalogue.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/pass_marks.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/reformatter_port.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "session/terminal_port.h"
#include "session/web_port.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Compared with a whole field, ignoring case. A field that merely contains this text is left as it
// is.
constexpr const char* DHCP_SERVER_NAME = "%DHCPServer%";
constexpr const char* RESUME_KEY = "Software\\Tarnwick\\Telnet\\Resume";
// Counted in UTF-16 units, because the name is cut after its conversion from UTF-8.
constexpr int RESUME_NAME_LIMIT = 50;
// Limits the bytes after decoding, not the length of the setting's text: an escape of three
// characters counts as one byte.
constexpr int COM_BYTES_LIMIT = 995;
constexpr int SHUTDOWN_EXIT_CODE = 9;
// Connect_telnet_session refuses to start while host_state is above 2, so this value also blocks a
// second connect. Failure events store 2 and Close_telnet_session stores 0.
constexpr std::uint32_t HOST_STATE_READY = 3;

// Null text empties the status, and longer text is cut to the field with its NUL kept.
void set_status(TelnetSession& t, const char* text) {
    std::snprintf(t.status_text, sizeof t.status_text, "%s", text ? text : "");
}

// The text is built in a string of its own first, and that string lives until set_status has
// copied it.
template <typename... Args>
void set_status_format(TelnetSession& t, const char* format, Args... args) {
    set_status(t, FormatString(format, args...).c_str());
}

// Catalogue message `group` (line 0) with its first placeholder filled.
void set_status_catalogue(TelnetSession& t, int group, const char* argument) {
    char message[TELNET_STATUS_TEXT_SIZE];
    GetMessageText(group, 0, message, 0, MESSAGE_TRIM, sizeof message);
    // A null argument leaves the message as the catalogue gives it, for events that have nothing
    // to name.
    if (argument) InsertMessageArgument(message, 1, argument, TELNET_STATUS_TEXT_SIZE - 1);
    set_status(t, message);
}

// The profile's name with the address and port tried, so that a refusal or a
// time-out says where it went ("Payroll (10.1.2.3:23)").
std::string named_endpoint(const TelnetSession& t) {
    // The precisions cap the name at 22 bytes and the address at 60, so a long name cannot push
    // the address and port out of the status.
    return FormatString("%.22s (%.60s:%u)", t.display_name, t.host_address, static_cast<unsigned>(t.port));
}

// Gives null both for a number outside the table and for an empty slot, so callers need one test
// before they use the record.
SessionRecord* record_of(int session) {
    return session >= 0 && session < SESSION_TABLE_SIZE ? Session_table[session] : nullptr;
}

void set_host_state(int session, std::int32_t value) {
    if (SessionRecord* r = record_of(session)) r->host_state = value;
}

// Raises the redisplay flag without drawing. A session in the background changes nothing on the
// screen.
void repaint_if_shown(int session) {
    if (session == Current_session) Redisplay_needed = 1;
}

// Set the status text before calling this: closing sends that text to the session monitor. With
// no_shutdown at 0, the close may also end the program when the configuration asks for that.
void close_and_repaint(int session) {
    Close_telnet_session(session, 0, 0);
    repaint_if_shown(session);
}

// host_index is negative until an entry is chosen, and host_count is not relied on to stay within
// the array, so the index is tested against both limits.
const HostEntry* current_entry(const TelnetSession& t) {
    if (t.host_index < 0 || t.host_index >= t.host_count || t.host_index >= TELNET_HOST_ENTRIES) return nullptr;
    return &t.hosts[t.host_index];
}

bool is_web(const TelnetSession& t) { return Is_web_terminal_type(t.term_type); }

bool any_entry(const TelnetSession& t, bool (*test)(const HostEntry&)) {
    for (int i = 0; i < t.host_count && i < TELNET_HOST_ENTRIES; ++i)
        if (test(t.hosts[i])) return true;
    return false;
}

// Runs one pass of the idle routines and of waiting window messages, so that
// a status set just before is shown while a slow step follows.
void show_status_now() {
    // Handlers run here and may close or replace the session, so a caller must fetch its session
    // pointer again afterwards.
    Terminal().Process_idle_routines();
    Terminal().ProcessPendingMessages();
}

// Replaces "%DHCPServer%" in the session's host texts; false when no DHCP
// server is known.
bool substitute_dhcp_server(TelnetSession& t, HostEntry& entry) {
    auto named = [](const char* text) { return Equal_no_case(text, DHCP_SERVER_NAME); };
    if (!named(entry.host_address) && !named(t.ssh_tunnel_address) && !named(t.proxy_host)) return true;
    const DWORD server = Get_dhcp_server_address();
    // All bits set is the answer that stands for "no server known". The texts are then left
    // unchanged and the caller gives up the connection.
    if (server == 0xFFFFFFFF) return false;
    char address[16] = {};
    std::snprintf(address, sizeof address, "%s", FormatIPv4Address(server).c_str());
    auto replace = [&](char* text, std::size_t size) {
        if (named(text)) std::snprintf(text, size, "%s", address);
    };
    // The address is written over the name in the session itself, so a later attempt finds an
    // ordinary address there until the profile is applied again.
    replace(entry.host_address, sizeof entry.host_address);
    replace(t.host_address, sizeof t.host_address);
    replace(t.ssh_tunnel_address, sizeof t.ssh_tunnel_address);
    replace(t.proxy_host, sizeof t.proxy_host);
    return true;
}

// Fills in what every kind of socket connection needs. The proxy handshake, the tunnel and the SSH
// login flag are left to Connect_telnet_session, which also redirects host and port for the tunnel
// form.
TcpOpenRequest open_request(const TelnetSession& t, const HostEntry& entry) {
    TcpOpenRequest r;
    r.host = entry.host_address;
    r.port = entry.port;
    r.ssl_mode = entry.ssl_type;
    r.term_type = t.term_type;
    r.keep_alive = pConfig && pConfig->TcpKeepAlive;
    r.signon_user = t.signon_user;
    r.signon_password = t.signon_password;
    r.signon_program = t.signon_program;
    r.signon_menu = t.signon_menu;
    r.signon_library = t.signon_library;
    r.device_name = t.device_name;
    r.device_name_suffix = pConfig && pConfig->DeviceNameSuffix ? 1 : 0;
    r.keyboard_type = t.keyboard_type;
    return r;
}

// The failover of an event that another host entry may cure. True when the
// next entry is being tried.
bool fail_over(int session, int code) {
    // These codes concern one host entry, so another entry may still work. A host that closed the
    // connection, a session in use or a missing socket falls to the default and is reported at
    // once.
    switch (code) {
    case TCP_EVENT_REFUSED:
    case TCP_EVENT_TIMEOUT:
    case TCP_EVENT_FAILED:
    case TCP_EVENT_BAD_ADDRESS:
    case TCP_EVENT_NEEDS_SSL:
    case TCP_EVENT_SSL_ERROR:
    case TCP_EVENT_SSL_VERIFY:
    case TCP_EVENT_NEEDS_SSH:
    case TCP_EVENT_PROXY_ERROR:
        break;
    default:
        return false;
    }
    TelnetSession* t = Get_telnet_session(session);
    if (!t) return false;
    // A negative answer means no entry is left. Handle_tcp_event then goes on to show the error
    // and close the session.
    const int next = Next_alternate_host(session, t->host_index);
    if (next < 0 || next >= t->host_count) return false;
    // Closing stops the emulation, which forgets the profile and the
    // terminal type: both are applied again below.
    const int profile = t->profile_index;
    const int term_type = t->term_type;
    // The last argument keeps ShutdownOnDisconnect from ending the program between two attempts.
    // The close also stops the emulation, hence the two values saved above.
    Close_telnet_session(session, 0, 1);
    t = Get_telnet_session(session);
    // The session is gone, yet the answer is true: the event counts as handled, and the caller
    // must not go on with its old pointer.
    if (!t) return true;
    if (profile >= 0) {
        if (!Terminal().StartSessionWithProfile(session, profile)) return true;
    } else {
        // Without a profile there is nothing to apply again, so the terminal type is put back by
        // hand.
        t->term_type = term_type;
    }
    // Set after the profile is applied and before connecting. Connect_telnet_session picks the
    // first entry only when the index is negative, so this choice stands. A failure inside that
    // call can come back here for the entry after it.
    t->host_index = next;
    Connect_telnet_session(session);
    return true;
}

// The window takes the size of the session it shows, which a connection
// change (a new emulation, or none) may have altered.
void follow_shown_session_size() {
    if (Current_session >= 0) Main_window().Apply_screen_size(Current_session, 0);
}

void log_unknown_event(int session, int code, int length) {
    LogLine(3, CONNECTION_LOG_MASK, "Received unknown TCP event code, session: %d, code %d, length %d", session, code,
            length);
}

void record_resume_name(int session, const TelnetSession& t) {
    std::u16string name = Utf8ToUtf16(t.display_name);
    if (name.size() > static_cast<std::size_t>(RESUME_NAME_LIMIT)) name.resize(RESUME_NAME_LIMIT);
    // The value name counts from one: session 0 is stored as "Session 1".
    RegistryWriteString(HKEY_CURRENT_USER, Utf8ToUtf16(RESUME_KEY), Utf8ToUtf16(FormatString("Session %d", session + 1)),
                        name);
}

// The emulation comes first, because its assignment can refuse the terminal type and close the
// session. Only then is the session marked connected, counted in the statistics and announced to
// emulation, scripts and window.
void event_connected(int session, TelnetSession& t) {
    set_status_catalogue(t, 38, t.display_name);
    repaint_if_shown(session);
    Assign_emulation(session);
    // Assign_emulation reports failure by closing, not by a return value, so the session is looked
    // up again and its state tested.
    TelnetSession* again = Get_telnet_session(session);
    if (!again || again->state == TELNET_NOT_CONNECTED) return;  // the assignment closed the session
    record_resume_name(session, t);
    Devices().Turn_scanner_on(0);
    if (SessionRecord* r = record_of(session)) {
        r->record_mode = 1;
        r->host_state = HOST_STATE_READY;
    }
    // Set after the assignment on purpose of order: a session closed during the assignment is not
    // yet TELNET_CONNECTED, so Close_telnet_session neither beeps nor counts a closed connection
    // for it.
    t.state = TELNET_CONNECTED;
    t.connect_time = GetEpochSeconds();
    const TcpSession* tcp = Tcp_get_session(session);
    // Without a TCP session the SSL mode is recorded as 0. Either kind of private key counts as
    // key use.
    Stats_session_connected(session, tcp ? static_cast<int>(tcp->ssl_mode) : 0, t.ssh_enable != 0,
                            t.ssh_private_key_id != 0 || t.ssh2_private_key != 0, t.ssh_tunnel != 0);
    Session_emulation(session).Connected(session);
    t.auto_connect_pending = 0;
    Set_main_window_title(session);
    // Connect scripts start after the emulation has been told of the connection and the state is
    // TELNET_CONNECTED.
    Scripts().Scripts_on_connect(session);
    Screen().RefreshSessionMenu(session);
    Screen().Refresh_speech_indicator(session);
    Main_window().Notify_connection(session, true);
}

// The payload is a HostDataRecord that points to the data, so the byte count comes from
// record->length and not from the length argument.
void event_data(int session, TelnetSession& t, const void* payload, int length) {
    const auto* record = static_cast<const HostDataRecord*>(payload);
    // A record with length 0 may have a null data pointer and is still passed on, for example to
    // deliver an end-of-record mark alone. Null data with a positive length is dropped.
    if (!record || length < 4 || (record->length > 0 && !record->data)) return;
    SessionRecord* r = record_of(session);
    // Data can arrive while the session has no emulation. One is assigned now, so that these first
    // bytes have somewhere to go.
    if (r && r->emulation_type == EMULATION_NONE) {
        Assign_emulation(session);
        // The assignment may have closed the session, so both session and record are looked up
        // again before use.
        if (!Get_telnet_session(session) || !record_of(session)) return;
        if (record_of(session)->emulation_type == EMULATION_NONE) return;  // refused or failed: closed
        record_of(session)->host_state = HOST_STATE_READY;
        t.state = TELNET_CONNECTED;
    }
    if (record->eor && LogLevelEnabled(0)) LogLine(0, CONNECTION_LOG_MASK, "      EOR FOUND");
    Reformatter().Note_session_new_data(session);
    Terminal().Route_host_data(session, record->data, record->length, record->eor, record->more_data);
    Terminal().Stamp_activity(1);
}

// Chooses the status by the stage of the attempt: a resume, the first host, or a later host after
// a failover. With entries A and B tried in that order, the second attempt shows "Connection to A
// attempted." and then "Trying B...".
void event_connecting(int session, TelnetSession& t) {
    const HostEntry* entry = current_entry(t);
    // Falls back to the session's own address when no valid entry is chosen, so the status still
    // names a target.
    const char* address = entry ? entry->host_address : t.host_address;
    if (t.resume_state == RESUME_IN_PROGRESS) {
        set_status_format(t, "Trying to reconnect to %s (%s)", t.display_name, address);
    } else if (t.host_index < 0 || t.host_index == First_alternate_host(session)) {
        // With a single host the catalogue message names the profile alone. With several, the
        // address is added to show which one is being tried.
        if (t.host_count <= 1)
            set_status_catalogue(t, 43, t.display_name);
        else
            set_status_format(t, "Trying to connect to %s (%s)", t.display_name, address);
    } else {
        const int previous = Previous_alternate_host(session, t.host_index);
        // The previous entry may be missing or out of range, and then an empty address is shown
        // instead of reading outside the array.
        const char* previous_address =
            previous >= 0 && previous < t.host_count && previous < TELNET_HOST_ENTRIES ? t.hosts[previous].host_address
                                                                                       : "";
        set_status_format(t, "Connection to %s attempted.\nTrying %s...", previous_address, address);
    }
    t.state = TELNET_CONNECTING;
    t.auto_connect_pending = 0;
    repaint_if_shown(session);
}

void event_error_record(const void* payload, int length) {
    // Payload: error code byte, filler, 16-bit text length, the text and its NUL.
    if (!payload || length < 4) {
        LogLine(3, CONNECTION_LOG_MASK, "Int. error: TCP est. without init!?");
        return;
    }
    const auto* bytes = static_cast<const BYTE*>(payload);
    const int code = bytes[0];
    // The length is stored low byte first: bytes 0x05 and 0x01 give 261.
    std::size_t text_length = static_cast<std::size_t>(bytes[2] | (bytes[3] << 8));
    // The stated length is capped by what really arrived: a 20-byte payload that claims 300 bytes
    // of text yields at most 16. The strnlen below then stops at an earlier NUL.
    if (text_length > static_cast<std::size_t>(length - 4)) text_length = static_cast<std::size_t>(length - 4);
    const std::string text(reinterpret_cast<const char*>(bytes + 4),
                           strnlen(reinterpret_cast<const char*>(bytes + 4), text_length));
    LogLine(3, CONNECTION_LOG_MASK, "%s", text.c_str());
    if (code != 0)
        LogLine(3, CONNECTION_LOG_MASK, "TCP EVENT ERROR:  Error number %d", code);
    else
        LogLine(3, CONNECTION_LOG_MASK, "Int. error: TCP est. without init!?");
}

// The disconnect beep: a sound, or bytes for the COM port after "COM:".
void disconnect_beep() {
    // BeepsOff also suppresses the COM port bytes, not just the sound.
    if (!pConfig || !pConfig->DisconnectSound[0] || pConfig->BeepsOff) return;
    // One byte more than the field and zeroed, so the copy ends in a NUL even when the setting
    // fills its field completely.
    char setting[sizeof pConfig->DisconnectSound + 1] = {};
    std::memcpy(setting, pConfig->DisconnectSound, sizeof pConfig->DisconnectSound);
    if (!Starts_no_case(setting, "COM:")) {
        Screen().PlayWaveSound(setting);
        return;
    }
    BYTE bytes[COM_BYTES_LIMIT];
    // The offset of 4 skips "COM:", and the rest is decoded with its backslash escapes.
    const int n = Decode_com_bytes(setting + 4, bytes, COM_BYTES_LIMIT);
    if (n == 0) {
        LogLine(3, CONNECTION_LOG_MASK, "Disconnect Beep has empty COM Port data.");
        return;
    }
    // A negative result means the port is closed. A result below n means that a part was sent,
    // which is logged and not retried.
    const int written = Devices().Com_port_write(bytes, n);
    if (written < 0)
        LogLine(2, CONNECTION_LOG_MASK, "Disconnect Beep cannot send %d bytes to closed COM Port", n);
    else if (written < n)
        LogLine(3, CONNECTION_LOG_MASK, "Disconnect Beep only send %u of %u bytes to the COM Port",
                static_cast<unsigned>(written), static_cast<unsigned>(n));
    else if (LogLevelEnabled(0))
        LogLine(0, CONNECTION_LOG_MASK, "Disconnect Beep send %u bytes to the COM Port", static_cast<unsigned>(n));
}

// Any host_state other than 0 counts, including the 2 of a failed session. Close_telnet_session
// sets its own session to 0 before asking, so it does not count itself.
bool any_session_with_host() {
    for (int i = 0; i < Session_count && i < SESSION_TABLE_SIZE; ++i)
        if (Session_table[i] && Session_table[i]->host_state != 0) return true;
    return false;
}

}  // namespace

// Makes the file-local builder available to other files, so that their requests carry the same
// fields as those built here.
TcpOpenRequest Session_open_request(const TelnetSession& t, const HostEntry& entry) { return open_request(t, entry); }

int Decode_com_bytes(const char* text, BYTE* out, int limit) {
    int n = 0;
    for (const char* p = text; p && *p && n < limit;) {
        // The tests run left to right, so a backslash at the very end stops at the NUL and p[2] is
        // not read. A backslash that starts neither escape is copied as it stands.
        if (p[0] == '\\' && std::isxdigit(static_cast<unsigned char>(p[1])) &&
            std::isxdigit(static_cast<unsigned char>(p[2]))) {
            const char hex[3] = {p[1], p[2], 0};
            out[n++] = static_cast<BYTE>(std::strtoul(hex, nullptr, 16));
            p += 3;
        } else if (p[0] == '\\' && p[1] == '\\') {
            out[n++] = '\\';
            p += 2;
        } else {
            out[n++] = static_cast<BYTE>(*p++);
        }
    }
    return n;
}

// Applies the display page first and then the server page, since the last step compares against
// the display page actually in force. An explicit host page wins over the one derived from the
// terminal type.
void Set_session_code_pages(int session, DWORD profile_code_page, DWORD profile_conversion_type, int term_type) {
    const ProfileCodePages pages = ProfileCodePagesOf(profile_code_page, profile_conversion_type);
    const DWORD code_page = pages.display;
    const DWORD conversion_type = pages.host;
    // A host page without a display page is handed over alone, and the two-step setup below is
    // skipped.
    if (code_page == 0 && conversion_type != 0) {
        SessionSetHostCodePage(session, conversion_type);
        return;
    }
    // A display page that cannot be set is replaced by the system's page, so the session does not
    // stay without one.
    if (!SessionSetDisplayCodePage(session, code_page)) SessionSelectSystemCodePage(session);
    if (conversion_type != 0) {
        SessionSetServerCodePage(session, conversion_type);
        return;
    }
    SessionSelectServerCodePage(session, Server_code_page_selector(term_type));
    // For character terminals, a requested display page that did not take effect is still used for
    // the server side. If page X was asked for and the display ended up on Y, the server page
    // becomes X.
    if (Is_character_terminal_type(term_type) && code_page != 0 && code_page != SessionGetDisplayCodePage(session))
        SessionSetServerCodePage(session, code_page);
}

// Checks everything that can rule out an attempt, then takes one of three ways: a web connection
// without a socket, a direct socket, or the SSH module. Most failures are sent through
// Handle_tcp_event, so that failover and status texts work as for real TCP events.
void Connect_telnet_session(int session) {
    TelnetSession* t = Get_telnet_session(session);
    if (!t) return;
    if (LogLevelEnabled(0)) LogLine(0, CONNECTION_LOG_MASK, "Attempt telnet connect for session %d", session);
    // The scanner comes back on in event_connected or at the end of Close_telnet_session.
    Devices().Turn_scanner_off(0);

    // A resume entry of the session names the host entry to try first.
    t->proxy_status_kept = false;
    Order_alternate_hosts(session, Proxy_preferred_host(session), t->load_balancing != 0);
    // A non-negative index is kept, because fail_over has already chosen the entry to try. The
    // order must be settled before the first entry is asked for.
    if (t->host_index < 0) t->host_index = First_alternate_host(session);

    if (!Reject_modem_host_profile(t->profile_index, session)) return;

    if (!is_web(*t)) {
        // One entry with SSL is enough to stop the profile, even when the current entry is plain,
        // since a failover could reach the other one.
        if (!Is_ssl_extension_loaded() && any_entry(*t, [](const HostEntry& e) { return e.ssl_type != 0; })) {
            Handle_tcp_event(session, TCP_EVENT_NEEDS_SSL, nullptr, 0);
            return;
        }
        // Proxy entries do not count here: an SSH login through a proxy is opened below as a
        // direct socket with a handshake.
        if (!Is_ssh_extension_loaded() && t->ssh_enable &&
            any_entry(*t, [](const HostEntry& e) { return e.host_type < HOST_TYPE_PROXY; })) {
            Handle_tcp_event(session, TCP_EVENT_NEEDS_SSH, nullptr, 0);
            return;
        }
    }

    // Web profiles skip this test unless WebConnectCheck is on. The session is closed directly,
    // without an event, so no other host entry is tried.
    if (pConfig && pConfig->WirelessCheck && pConfig->NetworkCheck && Network_down &&
        !(is_web(*t) && !pConfig->WebConnectCheck)) {
        const std::string& configured = pConfig->NetworkOutOfRangeText ? *pConfig->NetworkOutOfRangeText : std::string();
        set_status_format(*t, "Unable to Connect\n%s", configured.empty() ? "Network Out of Range" : configured.c_str());
        close_and_repaint(session);
        return;
    }

    // Guards against a second connect on a live session, whose host_state is HOST_STATE_READY, 3.
    // The running connection is left untouched.
    if (const SessionRecord* r = record_of(session); r && r->host_state > 2) {
        LogLine(3, CONNECTION_LOG_MASK, "Attempt aborted - emulation already active");
        return;
    }

    TcpSession* tcp = Tcp_get_session(session);
    if (tcp) {
        // Clears what an earlier attempt left in the TCP session. Raw mode is for the SSH login
        // form, while the tunnel form leaves it at 0.
        tcp->handshake_request.clear();
        tcp->raw_mode = t->ssh_enable && !t->ssh_tunnel ? 1 : 0;
        tcp->web = 0;
    }

    if (is_web(*t)) {
        Config().Load_host_config(session, t->profile_index, HOST_CONFIG_CURRENT, true);
        bool created;
        {
            // The browser and its engine made on this thread, named for the
            // slow-pass log.
            const PassMark mark("web connection");
            created = Web().CreateWebConnection(session);
        }
        if (!created) {
            set_status(*t, "WEB Emulation Not Available");
            close_and_repaint(session);
            return;
        }
        // A web connection has no socket: it is connected as soon as its
        // browser exists, and the browser goes to the profile's start address.
        if (tcp) {
            // No socket will report progress for this session, so the TCP fields are filled in by
            // hand. The web mark is tested again after the events below.
            tcp->socket = -1;
            tcp->port = 0;
            tcp->state = TCP_STATE_CONNECTED;
            tcp->connect_started = GetEpochSeconds();
            tcp->web = 1;
            tcp->data_received = 1;
        }
        // The start address is asked for before the connection's events, so
        // that a connection script's own navigation comes after it.
        bool home;
        {
            const PassMark mark("web first load");
            home = Web().WebConnectionNavigate(session, t->host_address, nullptr, true);
        }
        {
            const PassMark mark("web connected events");
            // Raising both events by hand sends a web session through the same status, emulation,
            // statistics and script steps as a socket connection.
            Handle_tcp_event(session, TCP_EVENT_CONNECTING, nullptr, 0);
            Handle_tcp_event(session, TCP_EVENT_CONNECTED, nullptr, 0);
        }
        // The events may have closed the session or replaced its connection, so the pointers are
        // fetched anew. Without the web mark, whatever remains of the session is closed.
        t = Get_telnet_session(session);
        tcp = Tcp_get_session(session);
        if (!t || !tcp || !tcp->web) {
            if (t) Close_telnet_session(session, 0, 0);
            return;
        }
        if (home) {
            // Close_telnet_session looks for exactly this text to replace it with "Web connection
            // closed". Change both places together.
            set_status(*t, "Web Client running");
            if (session == Current_session) {
                Screen().Clear_screen_and_home();
                Screen().Display_centered_text("Web Client running");
            }
        } else {
            Handle_tcp_event(session, TCP_EVENT_BAD_ADDRESS, nullptr, 0);
        }
        return;
    }

    if (LogLevelEnabled(0)) LogLine(0, CONNECTION_LOG_MASK, "Socket not attempting connect - Initialize socket");
    // Web sessions have returned by now, so code pages are set for socket connections alone,
    // before any host data can arrive.
    Set_session_code_pages(session, t->code_page, t->conversion_type, t->term_type);

    if (t->host_index < 0 || t->host_index >= t->host_count || t->host_index >= TELNET_HOST_ENTRIES) {
        // A profile without any host: nothing to connect to.
        Handle_tcp_event(session, TCP_EVENT_BAD_ADDRESS, nullptr, 0);
        return;
    }
    HostEntry& entry = t->hosts[t->host_index];
    // Closes without raising an event, so fail_over is not asked for another entry and the text
    // stays visible.
    if (entry.port == 0) {
        // An empty port number in the profile: there is no port 0 to dial.
        set_status_format(*t, "No port number for %s: the profile gives none", entry.host_address);
        LogLine(2, CONNECTION_LOG_MASK, "Session %d: host %s has no port number, not connecting", session,
                entry.host_address);
        close_and_repaint(session);
        return;
    }
    if (!substitute_dhcp_server(*t, entry)) {
        set_status(*t, "DHCP Server Not Available");
        close_and_repaint(session);
        return;
    }

    if (!std::isdigit(static_cast<unsigned char>(entry.host_address[0])) && session == Current_session) {
        Screen().Clear_screen_and_home();
        Screen().Display_centered_text("");
        Screen().Display_centered_text(FormatString("Looking up host %s", entry.host_address).c_str());
        Screen().Display_centered_text("");
    }

    t->state = TELNET_CONNECTING;
    Screen().RefreshSessionMenu(session);
    t->proxy_reply.clear();
    t->auto_connect_pending = 0;

    const bool proxy_entry = entry.host_type >= HOST_TYPE_PROXY;
    // The module is used for SSH, except for a login through a proxy entry. With ssh_enable set, a
    // direct entry uses it in both forms, and a proxy entry uses it in the tunnel form alone.
    const bool through_ssh_module = t->ssh_enable && !(proxy_entry && !t->ssh_tunnel);
    std::string handshake;
    // When no handshake can be made, the attempt ends here before any socket is opened.
    if (proxy_entry && !Proxy_handshake_request(session, &handshake)) return;
    if (!through_ssh_module) {
        TcpOpenRequest request = open_request(*t, entry);
        // Empty for an entry that is not a proxy. The local string outlives the call to
        // Tcp_open_session, so the pointer stays valid while the request is handled.
        request.handshake_request = handshake.c_str();
        Tcp_open_session(session, request);
        Terminal().CheckActivityTimeouts(1);
        return;
    }
    // SSH through the SSH module: the per-host configuration first, the
    // status shown, then the module is asked for a connection; none is the
    // proxy-or-SSH error. The login form's module carries the session; the
    // tunnel form's session connects to the tunnel's local port.
    Config().Load_host_config(session, t->profile_index, HOST_CONFIG_CURRENT, true);
    Handle_tcp_event(session, TCP_EVENT_CONNECTING, nullptr, 0);
    show_status_now();
    t = Get_telnet_session(session);
    // Window messages ran in show_status_now and may have closed the session or reset its entry.
    if (!t || t->host_index < 0 || t->host_index >= TELNET_HOST_ENTRIES) return;
    unsigned local_port = 0;
    TunnelConnection* tunnel = Open_ssh_session(session, t, pConfig, &local_port);
    t = Get_telnet_session(session);
    // The session may also vanish while the module connects. A tunnel without a session has no one
    // to take it over and is closed here. A session without a tunnel gets the proxy error, which
    // may lead to the next host.
    if (!tunnel || !t) {
        if (tunnel) Close_tunnel_connection(tunnel, INVALID_SOCKET, -1, TUNNEL_CLOSE_BY_CLIENT, 0);
        if (t) Handle_tcp_event(session, TCP_EVENT_PROXY_ERROR, nullptr, 0);
        return;
    }
    const HostEntry& target = t->hosts[t->host_index];
    TcpOpenRequest request = open_request(*t, target);
    request.tunnel = tunnel;
    if (!t->ssh_tunnel) {
        request.ssh_login = true;
    } else {
        request.host = "127.0.0.1";
        request.port = static_cast<WORD>(local_port);
        request.peer_host = target.host_address;
    }
    Tcp_open_session(session, request);
    Terminal().CheckActivityTimeouts(1);
}

void ConnectSessionOnDemand(int session) {
    TelnetSession* t = Get_telnet_session(session);
    if (!t) return;
    // This also covers TELNET_CONNECT_REQUESTED, so a second request made while the profile is
    // being chosen just repaints.
    if (t->state != TELNET_NOT_CONNECTED) {
        repaint_if_shown(session);
        return;
    }
    t->state = TELNET_CONNECT_REQUESTED;
    const bool chosen = Choose_session_profile(session);
    t = Get_telnet_session(session);
    if (!t) return;
    // The request state is taken back before connecting, and equally when no profile was chosen,
    // so that the session can be asked for again.
    t->state = TELNET_NOT_CONNECTED;
    if (chosen)
        Connect_telnet_session(session);
    else
        t->auto_connect_pending = 0;
}

// The order matters: interception, monitor and log, proxy resume, failover, and last the reaction
// itself. Each early step may consume the event or replace the session, so the switch sees just
// what nothing before it has dealt with.
void Handle_tcp_event(int session, int code, const void* payload, int length) {
    if (Tcp_event_intercepted(session, code, payload, length)) return;
    TelnetSession* t = Get_telnet_session(session);
    if (!t) return;
    // Data events skip the monitor message, the log line and the window size check, and go on
    // directly.
    if (code != TCP_EVENT_DATA) {
        SM_send_value(SM_MSG_TCP_EVENT, session, static_cast<DWORD>(code), payload, payload ? length : 0);
        if (LogLevelEnabled(0)) LogLine(0, CONNECTION_LOG_MASK, "Received TCP EVENT: %d", code);
        follow_shown_session_size();
    }
    // A lost proxy session is resumed instead of ended; a resumed one first
    // gets what the proxy missed.
    if (Proxy_start_resume(session, code)) return;
    if (!(t = Get_telnet_session(session))) return;
    // The code may change here, so the range check and the switch must use the new value.
    code = Proxy_finish_resume(session, code);
    // When true, the closing and proxy error cases leave the status text as it is instead of
    // writing their general message.
    const bool keep_status = Proxy_status_kept(session, code);
    // After a failover the session was closed and may be connecting again, so t is out of date and
    // must not be used.
    if (fail_over(session, code)) return;
    if (code > TCP_EVENT_PROXY_ERROR || code < 0) {
        log_unknown_event(session, code, length);
        return;
    }
    switch (code) {
    case TCP_EVENT_CONNECTED:
        event_connected(session, *t);
        break;
    case TCP_EVENT_REFUSED:
        set_status_catalogue(*t, 39, named_endpoint(*t).c_str());
        close_and_repaint(session);
        break;
    case TCP_EVENT_TIMEOUT:
        set_status_catalogue(*t, 40, named_endpoint(*t).c_str());
        // Clearing the state first makes Close_telnet_session treat the session as not connected:
        // no disconnect beep and no closed connection in the statistics.
        t->state = TELNET_NOT_CONNECTED;
        close_and_repaint(session);
        break;
    case TCP_EVENT_FAILED:
    case TCP_EVENT_HOST_CLOSED:
        // This value lasts just for the first part of the close, where disconnect scripts run.
        // Close_telnet_session then sets it to 0.
        set_host_state(session, 2);
        if (!keep_status) set_status_catalogue(*t, 42, t->display_name);
        close_and_repaint(session);
        // Closing clears auto_connect_pending, so the wish to reconnect must be set afterwards, on
        // a freshly fetched session.
        if ((t = Get_telnet_session(session))) t->auto_connect_pending = 1;
        break;
    case TCP_EVENT_DATA:
        event_data(session, *t, payload, length);
        break;
    case TCP_EVENT_CONNECTING:
        event_connecting(session, *t);
        break;
    case TCP_EVENT_IN_USE:
        set_status_catalogue(*t, 44, nullptr);
        close_and_repaint(session);
        break;
    case TCP_EVENT_BAD_ADDRESS:
        set_status_catalogue(*t, 45, t->host_address);
        close_and_repaint(session);
        break;
    case TCP_EVENT_NO_SOCKET:
        set_status_catalogue(*t, 46, nullptr);
        close_and_repaint(session);
        break;
    case TCP_EVENT_TERM_TYPE:
        if (payload && length >= 1) {
            // The payload's first byte is the new terminal type. Assign_emulation then switches
            // the emulation if the type needs a different one.
            t->term_type = *static_cast<const BYTE*>(payload);
            Assign_emulation(session);
        }
        break;
    case TCP_EVENT_INTERNAL_ERROR:
        event_error_record(payload, length);
        break;
    case TCP_EVENT_NEEDS_SSL:
        set_status_format(*t, "The profile %s requires SSL/TLS support.\nPlease contact your administrator for assistance.",
                          t->display_name);
        close_and_repaint(session);
        break;
    case TCP_EVENT_SSL_ERROR:
    case TCP_EVENT_SSL_VERIFY: {
        set_host_state(session, 2);
        // The module's reason, in the user's words, on a line of its own.
        const std::string reason = Tunnel_take_refusal(session);
        if (reason.empty())
            set_status_format(*t,
                              code == TCP_EVENT_SSL_ERROR ? "Connection to %s SSL/TLS error"
                                                          : "Connection to %s SSL/TLS verification failed",
                              t->display_name);
        else
            set_status_format(*t,
                              code == TCP_EVENT_SSL_ERROR ? "Connection to %s SSL/TLS error\n%s"
                                                          : "Connection to %s SSL/TLS verification failed\n%s",
                              t->display_name, reason.c_str());
        close_and_repaint(session);
        if ((t = Get_telnet_session(session))) t->auto_connect_pending = 1;
        break;
    }
    case TCP_EVENT_NEEDS_SSH:
        set_status_format(*t, "The profile %s requires SSH support.\nPlease contact your administrator for assistance.",
                          t->display_name);
        close_and_repaint(session);
        break;
    case TCP_EVENT_PROXY_ERROR:
        set_host_state(session, 2);
        if (!keep_status)
            set_status_format(*t, "Unable to connect to %s\nA proxy or SSH error occurred", t->display_name);
        close_and_repaint(session);
        if ((t = Get_telnet_session(session))) t->auto_connect_pending = 1;
        break;
    default:
        log_unknown_event(session, code, length);  // 12 has no meaning
        break;
    }
}

// Maps the terminal type to an emulation and makes it the running one. Types that match no test
// get VTHP, and TERM_TYPE_INVALID alone is refused. There is no return value: on refusal or
// failure the session is closed, so callers must look it up again.
void Assign_emulation(int session) {
    TelnetSession* t = Get_telnet_session(session);
    SessionRecord* r = record_of(session);
    if (!t || !r) return;
    EmulationType type = EMULATION_VTHP;
    if (Is_5250_terminal_type(t->term_type)) {
        type = EMULATION_5250;
        if (LogLevelEnabled(0)) LogLine(0, CONNECTION_LOG_MASK, "Assigned to 5250, session %d", session);
    } else if (Is_3270_terminal_type(t->term_type)) {
        type = EMULATION_3270;
        if (LogLevelEnabled(0)) LogLine(0, CONNECTION_LOG_MASK, "Assigned to 3270, session %d", session);
    } else if (Is_web_terminal_type(t->term_type)) {
        type = EMULATION_WEB;
    } else if (t->term_type == TERM_TYPE_INVALID) {
        // By type number; 3 is unused and keeps its old name.
        static const char* const NAMES[] = {"NONE", "5250", "3270", "BLOCK", "VTHP", "WEB"};
        static_assert(std::size(NAMES) == EMULATION_TYPE_COUNT);
        LogLine(3, CONNECTION_LOG_MASK, "Refused unsupported term type!--session %d", session);
        // The name shown is that of the emulation now running, not of the refused type. A number
        // outside the table gives an empty name.
        const std::uint32_t current = Emulation_type_number(r->emulation_type);
        set_status_catalogue(*t, 41, current < EMULATION_TYPE_COUNT ? NAMES[current] : "");
        close_and_repaint(session);
        return;
    } else if (LogLevelEnabled(0)) {
        LogLine(0, CONNECTION_LOG_MASK, "Assigned to VTHP, session %d", session);
    }
    // A terminal type of the same family keeps the running emulation, with no stop and start.
    if (r->emulation_type == type) return;
    if (r->emulation_type != EMULATION_NONE) {
        // Stopping forgets the profile and the terminal type; they stay.
        const int profile = t->profile_index;
        const int term_type = t->term_type;
        Terminal().Stop_session_emulation(session);
        t->profile_index = profile;
        t->term_type = term_type;
    }
    if (Terminal().Start_session_emulation(session, type)) {
        if (LogLevelEnabled(0))
            LogLine(0, CONNECTION_LOG_MASK, "New emulation type: %d, session %u", int(Emulation_type_number(type)),
                    static_cast<unsigned>(session));
    } else {
        LogLine(3, CONNECTION_LOG_MASK, "Unable to allocate resources for session!");
        set_status(*t, "Connection failed -- out of memory");
        close_and_repaint(session);
    }
}

// Ends the connection and resets the session for the next attempt. The session itself and its
// status text remain, so the reason stays readable. The final part may ask the main window to end
// the program.
void Close_telnet_session(int session, int user_request, int no_shutdown) {
    TelnetSession* t = Get_telnet_session(session);
    if (!t) return;
    if (LogLevelEnabled(0)) LogLine(0, CONNECTION_LOG_MASK, "Closing Telnet Session %d", session);
    Devices().Turn_scanner_off(0);
    SM_send_message(user_request ? SM_MSG_SESSION_CLOSED_BY_USER : SM_MSG_SESSION_CLOSED, session, t->status_text,
                    static_cast<int>(strnlen(t->status_text, sizeof t->status_text)) + 1);
    // Taken now because the state is reset further down, while the beep, the statistics and both
    // exit checks still need the old answer.
    const bool was_connected = t->state == TELNET_CONNECTED;

    if (Web().CloseWebConnection(session, user_request != 0)) {
        // Replaces the running text alone, so an error message set before the close is kept.
        if (Equal_no_case(t->status_text, "Web Client running")) set_status(*t, "Web connection closed");
        repaint_if_shown(session);
    }
    Set_main_window_title(-1);
    Reformatter().Disable_screen_reformatting(session);
    Telnet_forget_sent_secrets(session);
    Scripts().Scripts_on_disconnect(session);
    Screen().RemoveScreenButtons(session, 0);  // both origins: every button of the session
    Screen().RemoveScreenButtons(session, 1);

    if (was_connected) disconnect_beep();

    Tcp_close(session, TUNNEL_CLOSE_BY_CLIENT);
    if (was_connected) Stats_session_closed(session);
    // Must come before the exit checks below, or any_session_with_host would find this session
    // itself.
    set_host_state(session, 0);
    t->state = TELNET_NOT_CONNECTED;
    t->auto_connect_pending = 0;
    t->resume_state = RESUME_NONE;
    t->bytes_sent = 0;
    t->bytes_received = 0;
    // This also forgets the profile and the terminal type. Callers that go on with the session,
    // such as fail_over, save them beforehand.
    Terminal().Stop_session_emulation(session);
    Screen().RefreshSessionMenu(session);
    follow_shown_session_size();
    Main_window().Notify_connection(session, false);
    // The voice engine drops the project of a session that is gone (nothing
    // happens when none is selected).
    if (Devices().Voice_bridge_active()) Devices().Voice_set_xml_file(nullptr);

    if (!no_shutdown && pConfig) {
        const int mode = pConfig->ShutdownOnDisconnect;
        // Mode 1 exits after a connection that really stood, mode 2 also after a failed attempt.
        // In both modes another session with a host state prevents it.
        if (((mode == 1 && was_connected) || mode == 2) && !any_session_with_host()) {
            LogLine(2, CONNECTION_LOG_MASK, "Shutdown on session disconnect initiated.");
            Program_exit_code = SHUTDOWN_EXIT_CODE;
            Post_main_window_message(WM_KELVARACE_TERMINATE);
            // Leaves the scanner off, as the program is about to end.
            return;
        }
    }
    // Not tied to no_shutdown. A limit of 0 turns the check off. With a limit of 90 and a memory
    // load of 92 percent, closing the last connected session posts the exit message.
    if (was_connected && pConfig && pConfig->DisconnectMemoryExitPercent > 0 && !any_session_with_host() &&
        Terminal().System_memory_load_percent() >= pConfig->DisconnectMemoryExitPercent) {
        Post_main_window_message(WM_KELVARACE_LOW_MEMORY_EXIT);
    }
    if (!Shutting_down) Devices().Turn_scanner_on(0);
}
