// The Telnet command parser: one command or sub-negotiation from the bytes
// that follow an IAC. A command cut off by the end of a read stays open in
// the session's parse state and goes on with the next read's bytes, so every
// reply and event happens where a command completes (its option byte, or
// IAC SE), once, and a command gives the same result whole or in pieces
// however long it is.
#include "connection/wire/telnet.h"

#include "connection/wire/telnet_internal.h"
#include "connection/wire/wire_services.h"

#include <climits>
#include <cstring>

namespace {

constexpr char RSEED_NAME[] = "IBMRSEED";
constexpr int RSEED_NAME_LENGTH = sizeof RSEED_NAME - 1;

using Phase = TelnetPhase;
using SubNegotiation = TelnetSubNegotiation;

const char* command_name(BYTE b) {
    switch (b) {
        case TELNET_NOP: return "NOP";
        case TELNET_DM: return "DATA_MARK";
        case TELNET_BREAK: return "BREAK";
        case TELNET_IP: return "INTERRUPT_PROCESS";
        case TELNET_AO: return "ABORT_OUTPUT";
        case TELNET_AYT: return "ARE_YOU_THERE";
        case TELNET_EC: return "ERASE_CHAR";
        case TELNET_EL: return "ERASE_LINE";
        case TELNET_GA: return "GO_AHEAD";
        default: return nullptr;
    }
}

void log0(const char* text) {
    if (LogLevelEnabled(0)) LogLine(0, TELNET_LOG_MASK, "%s", text);
}

class CommandParser {
public:
    explicit CommandParser(TcpSession& session)
        : s_(session), phase_(session.telnet_command.phase), verb_(session.telnet_command.verb),
          sub_(session.telnet_command.sub) {}

    // One byte; true when the command is complete with it.
    bool feed(BYTE b) {
        switch (phase_) {
            case Phase::Command: return command(b);
            case Phase::Option:
                Telnet_option_received(s_, verb_, b);
                return true;
            case Phase::Sub:
                if (b == TELNET_IAC)
                    phase_ = Phase::SubIac;
                else
                    body(b);
                return false;
            case Phase::SubIac:
                if (b == TELNET_IAC) {
                    phase_ = Phase::Sub;
                    body(b);  // a doubled IAC is a data byte of the sub-negotiation
                    return false;
                }
                if (b == TELNET_SE) return end_of_subnegotiation();
                // Any other command ends a sub-negotiation that lacked its IAC SE.
                if (LogLevelEnabled(2))
                    LogLine(2, TELNET_LOG_MASK, "*** TELNET subnegotiation %02X ended without IAC SE",
                            unsigned{sub_.option});
                sub_ = SubNegotiation{};
                if (b == TELNET_EOR) {
                    // A record's end is data for the record split, as
                    // anywhere else: the stream reads this byte again after
                    // its IAC.
                    phase_ = Phase::Command;
                    read_again_ = true;
                    return true;
                }
                return command(b);
        }
        return true;
    }

    // The command ended before the byte just fed, which is read again.
    bool read_again() const { return read_again_; }

private:
    bool command(BYTE b) {
        phase_ = Phase::Command;
        if (b == TELNET_SE) {
            log0("Received TELNET command:  SE");
            return true;
        }
        if (const char* name = command_name(b)) {
            if (LogLevelEnabled(0)) LogLine(0, TELNET_LOG_MASK, "*** Need to handle TELNET command:  %s", name);
            return true;
        }
        if (b == TELNET_SB) {
            log0("Received TELNET command:  SB");
            phase_ = Phase::Sub;
            sub_ = SubNegotiation{};
            return false;
        }
        if (b >= TELNET_WILL && b <= TELNET_DONT) {
            static const char* const VERBS[] = {"WILL", "WONT", "DO", "DONT"};
            if (LogLevelEnabled(0)) LogLine(0, TELNET_LOG_MASK, "Received TELNET command:  %s.", VERBS[b - TELNET_WILL]);
            verb_ = b;
            phase_ = Phase::Option;
            return false;
        }
        if (b == TELNET_IAC) return false;  // a repeated IAC still waits for its command
        if (LogLevelEnabled(0)) LogLine(0, TELNET_LOG_MASK, "*** Received unknown TELNET command: %02X", unsigned{b});
        return true;
    }

    void body(BYTE b) {
        const int at = sub_.position;
        if (sub_.position < INT_MAX) ++sub_.position;  // only the first few positions mean anything
        if (at == 0) {
            sub_.option = b;
            switch (b) {
                case TELOPT_TTYPE: log0("Received TELNET subnegotiation option:  TERMINAL_TYPE"); break;
                case TELOPT_NEW_ENVIRON: log0("Received TELNET subnegotiation option:  NEW_ENVIRON"); break;
                case TELOPT_TN3270E: log0("Received TELNET subnegotiation option:  3270E"); break;
                default:
                    if (LogLevelEnabled(0))
                        LogLine(0, TELNET_LOG_MASK, "*** Received unknown TELNET subnegotiation option: %02X",
                                unsigned{b});
            }
            return;
        }
        switch (sub_.option) {
            case TELOPT_TTYPE:
            case TELOPT_NEW_ENVIRON:
                if (at == 1) {
                    if (b == TELQUAL_SEND) {
                        log0("Received SEND subcommand option.");
                        sub_.send_seen = true;
                    } else if (LogLevelEnabled(0)) {
                        LogLine(0, TELNET_LOG_MASK, "*** Received unknown TELNET subnegotiation request: %02X",
                                unsigned{b});
                    }
                } else if (sub_.option == TELOPT_NEW_ENVIRON && sub_.send_seen) {
                    environ_item(b);
                }
                return;
            case TELOPT_TN3270E: tn3270e(at, b); return;
            default: return;
        }
    }

    // The items of a NEW-ENVIRON SEND: only the seed after USERVAR
    // "IBMRSEED" is kept; the reply names its variables itself.
    void environ_item(BYTE b) {
        if (sub_.ignore_rest) return;
        if (sub_.compared >= 0) {
            if (b != static_cast<BYTE>(RSEED_NAME[sub_.compared])) {
                sub_.compared = -1;
                sub_.ignore_rest = true;
                return;
            }
            if (++sub_.compared == RSEED_NAME_LENGTH) {
                log0("IBMRSEED uservar found");
                sub_.compared = -1;
                sub_.capturing = true;
            }
            return;
        }
        if (sub_.capturing) {
            if (sub_.seed_length < TELNET_RSEED_SIZE) sub_.seed[sub_.seed_length++] = b;
            return;
        }
        if (b == ENVIRON_VAR) {
            log0("Received TELNET subnegotiation option:  VAR");
        } else if (b == ENVIRON_USERVAR) {
            log0("Received TELNET subnegotiation option:  USERVAR");
            sub_.compared = 0;
        }
    }

    void tn3270e(int at, BYTE b) {
        if (sub_.tn_skip) return;
        if (at == 1) {
            telnet_forget_tn3270e_reply();
            sub_.tn_command = b;
            switch (b) {
                case TN3270E_DEVICE_TYPE: log0("Received 3270E DEVICE-TYPE subcommand option."); break;
                case TN3270E_FUNCTIONS: log0("Received 3270E FUNCTIONS subcommand option."); break;
                case TN3270E_SEND: log0("Received 3270E SEND subcommand option."); break;
                default:
                    log0("*** Received unknown 3270E subnegotiation request:");
                    sub_.tn_skip = true;
            }
            return;
        }
        if (at == 2) {
            if (sub_.tn_command == TN3270E_DEVICE_TYPE) {
                if (b == TN3270E_REJECT) sub_.tn_action = Tn3270eAction::Reject;
                if (b == TN3270E_IS) sub_.tn_action = Tn3270eAction::DeviceTypeIs;
                sub_.tn_skip = true;
            } else if (sub_.tn_command == TN3270E_FUNCTIONS) {
                if (b == TN3270E_REQUEST)
                    sub_.tn_action = Tn3270eAction::FunctionsRequest;
                else if (b == TN3270E_IS)
                    sub_.tn_action = Tn3270eAction::FunctionsIs;
                else
                    sub_.tn_skip = true;
            } else if (sub_.tn_command == TN3270E_SEND) {
                if (b == TN3270E_DEVICE_TYPE) sub_.tn_action = Tn3270eAction::SendDeviceType;
                sub_.tn_skip = true;
            }
            return;
        }
        if (sub_.tn_action == Tn3270eAction::FunctionsRequest || sub_.tn_action == Tn3270eAction::FunctionsIs) {
            if (sub_.requested_count < TELNET_REQUESTED_FUNCTIONS_MAX)
                sub_.requested[sub_.requested_count++] = b;
            else
                sub_.too_many_requested = true;
        }
    }

    bool end_of_subnegotiation() {
        log0("Received TELNET command:  SE");
        phase_ = Phase::Command;
        // The command is complete: nothing of it stays for the next read.
        s_.partial_len = 0;
        if (sub_.option == TELOPT_NEW_ENVIRON && sub_.seed_length > 0) {
            std::memset(s_.rseed, 0, sizeof s_.rseed);
            std::memcpy(s_.rseed, sub_.seed, static_cast<std::size_t>(sub_.seed_length));
        }
        if (sub_.option == TELOPT_TN3270E) {
            switch (sub_.tn_action) {
                case Tn3270eAction::Reject:
                    if (s_.device_name[0] && !s_.device_name_dropped) {
                        // Ask again without the device name the host refused.
                        s_.device_name_dropped = 1;
                        tn3270e_build_device_type_request(s_);
                    } else {
                        // Nothing left to offer: the connection manager closes the session.
                        Wire_services().Tcp_event(s_.session, TCP_EVENT_FAILED, nullptr, 0);
                        return true;
                    }
                    break;
                case Tn3270eAction::DeviceTypeIs:
                    telnet_raise_term_type(s_);
                    s_.tn3270e = 1;
                    tn3270e_build_functions_request();
                    break;
                case Tn3270eAction::FunctionsRequest:
                    tn3270e_build_functions_reply(sub_.requested, sub_.requested_count);
                    if (sub_.too_many_requested) telnet_tn3270e_reply_asks_again();
                    break;
                case Tn3270eAction::FunctionsIs:
                    // The host may only agree to what we asked for. Functions
                    // we never asked for would bring records we cannot answer:
                    // they are refused by asking again for our own list.
                    if (sub_.too_many_requested || !tn3270e_functions_agreed(sub_.requested, sub_.requested_count)) {
                        if (LogLevelEnabled(2))
                            LogLine(2, TELNET_LOG_MASK,
                                    "*** Host agreed to TN3270E functions never requested; asked again for ours "
                                    "on session %d",
                                    s_.session);
                        tn3270e_build_functions_request();
                    }
                    break;
                case Tn3270eAction::SendDeviceType: tn3270e_build_device_type_request(s_); break;
                case Tn3270eAction::None: break;
            }
        }
        if (sub_.send_seen || telnet_tn3270e_reply_waiting()) {
            Telnet_option_received(s_, TELNET_VERB_SUBNEGOTIATION, sub_.option);
            telnet_forget_tn3270e_reply();
        }
        return true;
    }

    TcpSession& s_;
    // The session's parse state, so that a command goes on in the next read.
    Phase& phase_;
    BYTE& verb_;
    SubNegotiation& sub_;
    bool read_again_ = false;
};

// The command is over: the next IAC starts a new one.
void close_command(TcpSession& session) {
    session.telnet_command.open = false;
    session.partial_len = 0;
}

}  // namespace

int Telnet_command_received(TcpSession& session, const BYTE* bytes, int count) {
    if (!session.telnet_command.open) {
        // A new command, right after its IAC.
        session.telnet_command = TelnetCommandState{};
        session.telnet_command.open = true;
        session.partial_len = 0;
    }
    CommandParser parser(session);
    for (int i = 0; bytes && i < count; ++i) {
        if (parser.feed(bytes[i])) {
            close_command(session);
            if (parser.read_again()) {
                session.iac_pending = 1;
                return i - 1;
            }
            return i;
        }
    }
    // The bytes ran out inside the command: it goes on with the next read
    // from the parse state. Its first bytes are kept for the session image.
    const int kept = session.partial_len < 0 ? 0 : session.partial_len;
    const int room = static_cast<int>(sizeof session.partial_command) - kept;
    const int more = count < room ? count : room;
    if (bytes && more > 0) {
        std::memcpy(session.partial_command + kept, bytes, static_cast<std::size_t>(more));
        session.partial_len = kept + more;
    }
    return count - 1;
}
