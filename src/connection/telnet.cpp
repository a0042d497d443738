// Telnet processing inside the TCP library's receive and send paths: the
// terminal-type table, the stream filter, the command consumer, escaping and
// the masking of the sign-on password in dumps. User-interface thread only.
#include "connection/telnet.h"

#include "connection/telnet_constants.h"
#include "foundation/log.h"

#include <cstring>
#include <strings.h>
#include <vector>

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

constexpr DWORD TELNET_MASK = LOG_CORE | LOG_NETWORK;
// The longest command kept across reads; a longer one is dropped.
constexpr int PARTIAL_COMMAND_LIMIT = 49;
constexpr int FIRST_EMPTY_ROW = 22;

enum class CommandPhase { Command, Option, SubNegotiation, SubNegotiationIac };

enum class StepResult { More, Done };

// One byte of a command that began with IAC.
StepResult command_step(CommandPhase& phase, BYTE b) {
    switch (phase) {
        case CommandPhase::Command:
            if (b == TELNET_SB) {
                phase = CommandPhase::SubNegotiation;
                return StepResult::More;
            }
            if (b >= TELNET_WILL && b <= TELNET_DONT) {
                phase = CommandPhase::Option;
                return StepResult::More;
            }
            if (b == TELNET_IAC) return StepResult::More;  // a repeated IAC still waits for its command
            return StepResult::Done;  // SE, NOP ... GA and unknown commands are one byte
        case CommandPhase::Option:
            if (LogLevelEnabled(0)) LogLine(0, TELNET_MASK, "Received TELNET option: %02X", unsigned{b});
            return StepResult::Done;
        case CommandPhase::SubNegotiation:
            if (b == TELNET_IAC) phase = CommandPhase::SubNegotiationIac;
            return StepResult::More;
        case CommandPhase::SubNegotiationIac:
            if (b == TELNET_SE) return StepResult::Done;
            phase = CommandPhase::SubNegotiation;  // IAC IAC is a data byte of the sub-negotiation
            return StepResult::More;
    }
    return StepResult::Done;
}

}  // namespace

int Find_terminal_type(const char* name) {
    if (!name || !*name || strcasecmp(name, "NONE") == 0) return FIRST_EMPTY_ROW;
    for (int i = 0; i < TERMINAL_TYPE_COUNT; ++i)
        if (Terminal_types[i].name[0] && strcasecmp(name, Terminal_types[i].name) == 0) return i;
    return -1;
}

bool Terminal_type_has_eor(int index) {
    return index >= 0 && index < TERMINAL_TYPE_COUNT && Terminal_types[index].eor != 0;
}

int Telnet_command_received(TcpSession& session, const BYTE* bytes, int count) {
    CommandPhase phase = CommandPhase::Command;
    // A command cut off by the previous read is replayed first.
    const int saved = session.partial_len > 0 && session.partial_len <= PARTIAL_COMMAND_LIMIT ? session.partial_len : 0;
    for (int i = 0; i < saved; ++i) {
        if (command_step(phase, session.partial_command[i]) == StepResult::Done) {
            // Cannot normally happen (only unfinished commands are kept).
            session.partial_len = 0;
            return -1;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (command_step(phase, bytes[i]) == StepResult::Done) {
            session.partial_len = 0;
            return i;
        }
    }
    // The bytes ran out inside the command: keep them for the next read.
    if (count > 0) {
        if (saved + count <= PARTIAL_COMMAND_LIMIT) {
            std::memcpy(session.partial_command + saved, bytes, static_cast<std::size_t>(count));
            session.partial_len = saved + count;
        } else {
            session.partial_len = 0;
        }
    }
    return count - 1;
}

void Telnet_filter_stream(TcpSession& session, BYTE* buffer, int* length) {
    if (session.raw_mode || !buffer || !length || *length <= 0) return;
    // The output can be one byte longer than the input (an IAC at the end of
    // the previous read followed by EOR here), so work from a copy.
    thread_local std::vector<BYTE> work;
    const int n = *length;
    work.assign(buffer, buffer + n);
    int in = 0;
    int out = 0;
    while (in < n) {
        if (session.partial_len > 0) {
            in += Telnet_command_received(session, work.data() + in, n - in) + 1;
            continue;
        }
        const BYTE b = work[static_cast<std::size_t>(in)];
        if (!session.iac_pending) {
            if (b == TELNET_IAC)
                session.iac_pending = 1;
            else
                buffer[out++] = b;
            ++in;
            continue;
        }
        session.iac_pending = 0;
        if (b == TELNET_IAC) {
            buffer[out++] = TELNET_IAC;  // a doubled IAC is one data byte 255
            ++in;
        } else if (b == TELNET_EOR) {
            // Kept in the data so the receive path can split records at it.
            buffer[out++] = TELNET_IAC;
            buffer[out++] = TELNET_EOR;
            ++in;
            if (LogLevelEnabled(0)) LogLine(0, TELNET_MASK, "Received TELNET command:  EOR_MARKER");
        } else {
            in += Telnet_command_received(session, work.data() + in, n - in) + 1;
        }
    }
    *length = out;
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

bool Telnet_mask_environ_secrets(BYTE* data, int length) {
    static const char NAME[] = "IBMSUBSPW";
    constexpr int NAME_LENGTH = sizeof NAME - 1;
    bool masked = false;
    for (int i = 0; data && i + NAME_LENGTH + 1 < length; ++i) {
        if (data[i] != ENVIRON_USERVAR || std::memcmp(data + i + 1, NAME, NAME_LENGTH) != 0 ||
            data[i + 1 + NAME_LENGTH] != ENVIRON_VALUE)
            continue;
        int v = i + 2 + NAME_LENGTH;
        for (; v < length; ++v) {
            const BYTE b = data[v];
            if (b == ENVIRON_VAR || b == ENVIRON_VALUE || b == ENVIRON_ESC || b == ENVIRON_USERVAR || b == TELNET_IAC)
                break;
            data[v] = '*';
            masked = true;
        }
        i = v - 1;
    }
    return masked;
}
