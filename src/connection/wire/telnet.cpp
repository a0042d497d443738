// The Telnet layer's table of terminal types, the stream filter that cuts
// commands out of received bytes, the escaping of outgoing data and single
// commands. The command parser is in telnet_parser.cpp, the replies in
// telnet_replies.cpp. User-interface thread only.
#include "connection/wire/telnet.h"

#include "connection/wire/telnet_internal.h"
#include "connection/wire/wire_services.h"
#include "platform/seam_table.h"
#include "platform/text_kit.h"

#include <cstring>
#include <strings.h>
#include <utility>

const TerminalTypeRow Terminal_types[TERMINAL_TYPE_COUNT] = {
    {"IBM-3477-FC", "5250", 1, 0},   {"IBM-3477-FG", "5250", 1, 0},   {"IBM-3180-2", "5250", 1, 0},
    {"IBM-3179-2", "5250", 1, 0},    {"IBM-3196-A1", "5250", 1, 0},   {"IBM-5292-2", "5250", 1, 0},
    {"IBM-5291-1", "5250", 1, 0},    {"IBM-5251-11", "5250", 1, 0},   {"IBM-5555-C01", "5250", 1, 0},
    {"IBM-5555-B01", "5250", 1, 0},  {"IBM-3279-5-E", "3279E", 1, 0}, {"IBM-3278-5-E", "3278E", 1, 0},
    {"IBM-3279-2-E", "3279E", 1, 0}, {"IBM-3278-2-E", "3278E", 1, 0}, {"IBM-3279-5", "3279", 1, 0},
    {"IBM-3278-5", "3278", 1, 0},    {"IBM-3279-2", "3279", 1, 0},    {"IBM-3278-2", "3278", 1, 0},
    {"HP", "HP", 0, 0},              {"XTERM", "XTERM", 0, 0},        {"VT220", "VT220", 0, 0},
    {"VT100", "VT100", 0, 0},        {"", " -- ", 0, 0},              {"", " -- ", 0, 0},
    {"", " -- ", 0, 0},              {"", " -- ", 0, 0},              {"WEB", "WEB", 0, 0},
};

namespace {

constexpr int FIRST_EMPTY_ROW = 22;
// Indices above this one may be named by the override.
constexpr int LAST_ROW_WITHOUT_OVERRIDE = 18;
// The profile's negotiation string is a 21-byte field.
constexpr std::size_t OVERRIDE_SIZE = 21;

// The terminal-type override and the bound reply and title hooks;
// Reset_telnet_for_testing puts them back whole.
struct TelnetState {
    char terminal_type_override[OVERRIDE_SIZE] = {};
};
TelnetState telnet_state;

}  // namespace

int Find_terminal_type(const char* name) {
    if (!name || !*name || Equal_no_case(name, "NONE")) return FIRST_EMPTY_ROW;
    for (int i = 0; i < TERMINAL_TYPE_COUNT; ++i)
        if (Terminal_types[i].name[0] && Equal_no_case(name, Terminal_types[i].name)) return i;
    return -1;
}

bool Terminal_type_has_eor(int index) {
    return index >= 0 && index < TERMINAL_TYPE_COUNT && Terminal_types[index].eor != 0;
}

void Set_terminal_type_override(const char* name) {
    std::memset(telnet_state.terminal_type_override, 0, sizeof telnet_state.terminal_type_override);
    if (name) std::memcpy(telnet_state.terminal_type_override, name, strnlen(name, OVERRIDE_SIZE - 1));
}

const char* Terminal_type_override() { return telnet_state.terminal_type_override; }

const char* Terminal_type_negotiation_name(int index) {
    if (index < 0 || index >= TERMINAL_TYPE_COUNT) return "";
    const char* override_name = telnet_state.terminal_type_override;
    if (index > LAST_ROW_WITHOUT_OVERRIDE && override_name[0]) return override_name;
    return Terminal_types[index].name;
}

TelnetHooks& Telnet_hooks() { return Seam_table<TelnetHooks>(); }

void Reset_telnet_for_testing() {
    Telnet_forget_sent_secrets(-1);
    telnet_state = {};
    Telnet_hooks() = {};
    telnet_forget_tn3270e_reply();
}

void telnet_send_reply(const TcpSession& session, const BYTE* data, int length) {
    if (length <= 0) return;
    // Copy first: the sink may replace itself.
    if (TelnetReplySink sink = Telnet_hooks().Reply) {
        sink(session.session, data, length);
        return;
    }
    Tcp_write(session.session, data, length);
}

void telnet_raise_term_type(TcpSession& session) {
    const std::int32_t index = session.term_type;
    Wire_services().Tcp_event(session.session, TCP_EVENT_TERM_TYPE, &index, static_cast<int>(sizeof index));
}

void telnet_refresh_title(int session) {
    if (TelnetTitleRefresh refresh = Telnet_hooks().Title_refresh) refresh(session);
}

namespace {

constexpr BYTE CR = 0x0D;

// CR NUL stands for a bare CR only in a stream that is not binary.
bool cr_nul_applies(const TcpSession& session) {
    return !session.raw_mode && !session.host_sends_binary && !Terminal_type_has_eor(session.term_type);
}

// One data byte to the output, by the mode in force when it arrived: the
// NUL after a CR (also a CR of an earlier read) of a stream that is not
// binary is left out.
void put_data(TcpSession& session, BYTE b, BYTE* buffer, int* out) {
    if (!cr_nul_applies(session)) {
        session.cr_pending = false;
    } else if (session.cr_pending && b == 0) {
        session.cr_pending = false;
        return;
    } else {
        session.cr_pending = b == CR;
    }
    buffer[(*out)++] = b;
}

}  // namespace

void Telnet_filter_stream(TcpSession& session, BYTE* buffer, int* length) {
    if (session.raw_mode || !buffer || !length || *length <= 0) return;
    // Work from a copy: the output can run one byte ahead of the input.
    thread_local std::vector<BYTE> work;
    const int n = *length;
    work.assign(buffer, buffer + n);
    // A reply's event may close the connection; what follows is then dropped.
    const int state_at_entry = session.state;
    int in = 0;
    int out = 0;
    while (in < n) {
        if (session.telnet_command.open) {
            // A command cut off by the previous read goes on here.
            in += Telnet_command_received(session, work.data() + in, n - in) + 1;
        } else {
            const BYTE b = work[static_cast<std::size_t>(in)];
            if (!session.iac_pending) {
                if (b == TELNET_IAC)
                    session.iac_pending = 1;
                else
                    put_data(session, b, buffer, &out);
                ++in;
                continue;
            }
            session.iac_pending = 0;
            if (b == TELNET_IAC) {
                put_data(session, TELNET_IAC, buffer, &out);  // a doubled IAC is one data byte 255
                ++in;
                continue;
            }
            if (b == TELNET_EOR) {
                // Kept in the data so the receive path can split records at it.
                put_data(session, TELNET_IAC, buffer, &out);
                put_data(session, TELNET_EOR, buffer, &out);
                ++in;
                if (LogLevelEnabled(0)) LogLine(0, TELNET_LOG_MASK, "Received TELNET command:  EOR_MARKER");
                continue;
            }
            in += Telnet_command_received(session, work.data() + in, n - in) + 1;
        }
        if (session.state != state_at_entry) break;
    }
    *length = out;
}

void Telnet_remove_cr_nul(TcpSession& session, BYTE* buffer, int* length) {
    if (!cr_nul_applies(session)) {
        session.cr_pending = false;
        return;
    }
    if (!buffer || !length || *length <= 0) return;
    const int n = *length;
    int out = 0;
    int in = 0;
    bool after_cr = session.cr_pending;
    // Whole stretches up to the next CR move at once: most reads hold no
    // CR NUL at all, and then nothing moves.
    while (in < n) {
        if (after_cr && buffer[in] == 0) {
            ++in;
            after_cr = false;
            continue;
        }
        const void* cr = std::memchr(buffer + in, CR, static_cast<std::size_t>(n - in));
        const int end = cr ? static_cast<int>(static_cast<const BYTE*>(cr) - buffer) + 1 : n;
        if (out != in) std::memmove(buffer + out, buffer + in, static_cast<std::size_t>(end - in));
        out += end - in;
        in = end;
        after_cr = cr != nullptr;
    }
    session.cr_pending = after_cr;
    *length = out;
}

bool Telnet_read_needs_filter(const TcpSession& session, const BYTE* buffer, int length) {
    if (session.raw_mode) return false;
    return (buffer && length > 0 && std::memchr(buffer, TELNET_IAC, static_cast<std::size_t>(length))) ||
           session.iac_pending || session.telnet_command.open;
}

bool Needs_iac_doubling(const TcpSession& session, const BYTE* data, int length) {
    if (session.raw_mode || !data) return false;
    return length > 0 && std::memchr(data, TELNET_IAC, static_cast<std::size_t>(length)) != nullptr;
}

int Double_iac_bytes(const TcpSession& session, const BYTE* data, int length, BYTE* out, bool append_eor) {
    int n = 0;
    for (int i = 0; data && i < length; ++i) {
        out[n++] = data[i];
        if (data[i] == TELNET_IAC && !session.raw_mode) out[n++] = TELNET_IAC;
    }
    if (append_eor) {
        out[n++] = TELNET_IAC;
        out[n++] = TELNET_EOR;
    }
    return n;
}

void Tcp_send_telnet_command(int session, BYTE command) {
    if (!Tcp_is_initialized()) return;
    const BYTE bytes[2] = {TELNET_IAC, command};
    Tcp_write(session, bytes, 2);
    if (LogLevelEnabled(0)) LogLine(0, TELNET_LOG_MASK, "Sending Telnet Command: %02x", unsigned{command});
}

void Tcp_send_timing_mark(int session) {
    if (!Tcp_is_initialized()) return;
    const TcpSession* record = Tcp_get_session(session);
    if (!record || record->raw_mode || record->web) return;
    // The host's answer is only logged (RFC 860); the probe keeps idle
    // connections from being dropped by the network.
    const BYTE probe[3] = {TELNET_IAC, TELNET_DO, TELOPT_TIMING_MARK};
    Tcp_write(session, probe, 3);
    if (LogLevelEnabled(0)) LogLine(0, TELNET_LOG_MASK, " Sending Timing Mark Request");
}
