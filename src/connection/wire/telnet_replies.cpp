// Replies to the host's option negotiation: the three-byte answers, the
// TERMINAL-TYPE IS reply with its fallback through the table, the NEW-ENVIRON
// IS reply with the IBM variables (RFC 4777) and the TN3270E replies
// (RFC 2355). Every reply leaves through telnet_send_reply.
#include "connection/wire/telnet.h"

#include "connection/wire/telnet_internal.h"
#include "foundation/code_page_session.h"
#include "platform/clock.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Index of each option's counter in TelnetLoopGuard::subneg_answers.
constexpr int ANSWERS_TTYPE = 0;
constexpr int ANSWERS_ENVIRON = 1;
constexpr int ANSWERS_TN3270E = 2;

// The field is read with this bound, so a ten-character name needs no NUL after it.
constexpr std::size_t DEVICE_NAME_LIMIT = 10;
// Device-name suffix letters: the counter plus 63, A (2) to Z (27).
constexpr int FIRST_SUFFIX_COUNTER = 2;
constexpr int LAST_SUFFIX_COUNTER = 27;

// The TN3270E functions this client asks for and agrees to: none.
constexpr BYTE SUPPORTED_FUNCTIONS[1] = {0};
// Kept apart from the array, which needs at least one element. The loops stop at this count, so
// the 0 in the array is never compared or sent.
constexpr int SUPPORTED_FUNCTION_COUNT = 0;

void log0(const char* text) {
    if (LogLevelEnabled(0)) LogLine(0, TELNET_LOG_MASK, "%s", text);
}


// An index outside the table gives "" rather than null, so callers can test the first character or
// measure the name without a range check.
const char* row_name(int index) {
    return index >= 0 && index < TERMINAL_TYPE_COUNT ? Terminal_types[index].name : "";
}

// A type that speaks TN3270E: a 12-character name "IBM-327...-E".
bool is_tn3270e_type(int index) {
    const char* name = row_name(index);
    const std::size_t n = std::strlen(name);
    // The length is tested first, so name + n - 2 cannot point before the start of a short name.
    // "IBM-3278-2-E" passes: 12 characters, the right start, the right end.
    return n == 12 && std::strncmp(name, "IBM-327", 7) == 0 && std::strcmp(name + n - 2, "-E") == 0;
}

// A refused name stays in the session and only the flag hides it. NEW-ENVIRON tests device_name
// itself, so DEVNAME still goes out after a refusal.
bool device_name_in_use(const TcpSession& s) { return s.device_name[0] != 0 && !s.device_name_dropped; }

std::size_t device_name_length(const TcpSession& s) { return strnlen(s.device_name, DEVICE_NAME_LIMIT); }

void append_text(std::vector<BYTE>& out, const char* text) {
    for (; *text; ++text) append_subneg_byte(out, static_cast<BYTE>(*text));
}

// A NEW-ENVIRON name or value: the bytes RFC 1572 gives a meaning (VAR,
// VALUE, ESC, USERVAR) are preceded by ESC, IAC is doubled.
void append_environ_text(std::vector<BYTE>& out, const char* text, std::size_t length) {
    // Stops at the limit or the first NUL, whichever comes first; a limit of 0 gives an empty
    // value.
    for (std::size_t i = 0; i < length && text[i]; ++i) {
        const BYTE b = static_cast<BYTE>(text[i]);
        // The cast to BYTE above matters: as a signed char, a byte above 127 would compare as
        // negative and get an ESC. A value byte 1 goes out as 2 1, and 255 as 255 255.
        if (b <= ENVIRON_USERVAR) out.push_back(ENVIRON_ESC);
        append_subneg_byte(out, b);
    }
}

// Only the value is escaped with ESC. The name is written as it stands, so it must hold no byte
// from 0 to 3.
void append_environ(std::vector<BYTE>& out, BYTE kind, const char* name, const char* value, std::size_t limit) {
    out.push_back(kind);
    append_text(out, name);
    out.push_back(ENVIRON_VALUE);
    append_environ_text(out, value, limit);
}

void send_reply(const TcpSession& s, const std::vector<BYTE>& reply) {
    telnet_send_reply(s, reply.data(), static_cast<int>(reply.size()));
}

// False (and a log line once) when the option's sub-negotiation requests of
// this connection have had all the answers they get.
bool may_answer_subnegotiation(TcpSession& s, int which, BYTE option) {
    int& answers = s.telnet_guard.subneg_answers[which];
    if (answers >= TELNET_SUBNEGOTIATION_ANSWER_LIMIT) {
        // At 32 the line is logged and the counter moves to 33, so later requests are refused by
        // the outer test without another line.
        if (answers == TELNET_SUBNEGOTIATION_ANSWER_LIMIT) {
            LogLine(2, TELNET_LOG_MASK,
                    "*** Host repeated TELNET subnegotiation %02X %d times; no longer answered on session %d",
                    unsigned{option}, answers, s.session);
            ++answers;  // logged once
        }
        return false;
    }
    ++answers;
    return true;
}

// False when the host has sent the same verb for the option too many times
// in a row, each soon after the one before; logged once per run.
bool may_answer_verb(TcpSession& s, int verb, BYTE option) {
    TelnetLoopGuard& g = s.telnet_guard;
    const DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (g.last_verb[option] == verb && now - g.last_tick[option] <= TELNET_REPEAT_WINDOW_MS) {
        // The count stops at 255, so a long run cannot wrap round to a low number and be answered
        // again.
        if (g.repeats[option] < 255) ++g.repeats[option];
    } else {
        g.last_verb[option] = static_cast<BYTE>(verb);
        g.repeats[option] = 1;
    }
    // Set for unanswered requests too: a run lasts as long as each request follows the last within
    // the window, and a longer pause starts again at 1.
    g.last_tick[option] = now;
    if (g.repeats[option] <= TELNET_REPEAT_LIMIT) return true;
    // Requests 1 to 8 are answered, the ninth is logged, and the rest of the run passes in
    // silence.
    if (g.repeats[option] == TELNET_REPEAT_LIMIT + 1)
        LogLine(2, TELNET_LOG_MASK, "*** Host repeated TELNET %02X %02X %d times; no longer answered on session %d",
                unsigned(verb), unsigned{option}, TELNET_REPEAT_LIMIT + 1, s.session);
    return false;
}

// The first SEND gets the current type. Each later one counts as a refusal and changes one thing:
// first the device name is dropped, then the type moves down the list one step per request.
void answer_terminal_type(TcpSession& s) {
    if (s.ttype_sent) {
        // The host refused the type sent last.
        if (device_name_in_use(s) && Is_3270_terminal_type(s.term_type)) {
            // The type stays as it is here, so the same type is offered once more without its
            // "@name" part.
            s.device_name_dropped = 1;
            log0("Trying 3270 again without LU Name value.");
        } else if (Is_listed_terminal_type(s.term_type) && Is_listed_terminal_type(s.term_type + 1) &&
                   row_name(s.term_type + 1)[0]) {
            // Reached only when this type and the next are both listed and the next has a name, so
            // a type outside the list is never swapped for another.
            ++s.term_type;
            if (LogLevelEnabled(0)) LogLine(0, TELNET_LOG_MASK, "*! Term Type Neg. fallback to: %d", s.term_type);
        }
        // Otherwise the end of the list: the same type again (RFC 1091).
    } else {
        s.ttype_sent = 1;
    }
    std::vector<BYTE> reply{TELNET_IAC, TELNET_SB, TELOPT_TTYPE, TELQUAL_IS};
    append_text(reply, Terminal_type_negotiation_name(s.term_type));
    if (device_name_in_use(s) && Is_3270_terminal_type(s.term_type)) {
        reply.push_back('@');
        for (std::size_t i = 0; i < device_name_length(s); ++i)
            append_subneg_byte(reply, static_cast<BYTE>(s.device_name[i]));
    }
    // Pushed directly, not through append_subneg_byte: this IAC is a command and must not be
    // doubled.
    reply.push_back(TELNET_IAC);
    reply.push_back(TELNET_SE);
    // The connection manager follows a fallback into another emulation.
    telnet_raise_term_type(s);
    send_reply(s, reply);
    log0("Sent IAC SE SB TERMINAL TYPE IS ... IAC SE.");
}

// The reply is a fixed set of variables, whatever the host listed in its SEND. Fields that are
// empty in the session are left out, except the seed, which is sent with no value.
void answer_new_environ(TcpSession& s) {
    std::vector<BYTE> reply{TELNET_IAC, TELNET_SB, TELOPT_NEW_ENVIRON, TELQUAL_IS};
    append_environ(reply, ENVIRON_USERVAR, "IBMRSEED", "", 0);
    if (s.device_name[0]) {
        // A local copy, so the suffix letter never reaches the session's own name.
        char name[DEVICE_NAME_LIMIT + 2] = {};
        std::size_t length = device_name_length(s);
        std::memcpy(name, s.device_name, length);
        // Counter 0 means no suffixes. From 1, the name PRT goes out as PRT, then PRTA, PRTB and
        // so on to PRTZ, then as PRT again. A ten-character name gets no letter, though the
        // counter still moves on.
        if (s.device_name_counter > 0) {
            if (s.device_name_counter >= FIRST_SUFFIX_COUNTER && s.device_name_counter <= LAST_SUFFIX_COUNTER &&
                length < DEVICE_NAME_LIMIT)
                name[length++] = static_cast<char>(s.device_name_counter + 63);
            // The answer count bounds the counter well below any overflow.
            ++s.device_name_counter;
            telnet_refresh_title(s.session);
        }
        append_environ(reply, ENVIRON_USERVAR, "DEVNAME", name, length);
    }
    const DWORD charset = SessionGetHostCharSetId(s.session);
    // Without a host character set, keyboard type, code page and character set are left out
    // together.
    if (charset != 0) {
        append_environ(reply, ENVIRON_USERVAR, "KBDTYPE", s.keyboard_type[0] ? s.keyboard_type : "USB", 3);
        char number[16];
        std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(SessionGetHostCodePageId(s.session)));
        append_environ(reply, ENVIRON_USERVAR, "CODEPAGE", number, sizeof number);
        std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(charset));
        append_environ(reply, ENVIRON_USERVAR, "CHARSET", number, sizeof number);
    }
    // One limit, taken from signon_user, serves all five sign-on fields, so their sizes must be
    // kept in step.
    const std::size_t limit = sizeof s.signon_user - 1;
    if (s.signon_user[0]) append_environ(reply, ENVIRON_VAR, "USER", s.signon_user, limit);
    // Telnet_mask_environ_secrets finds the password in dumps by this name, so the two must change
    // together.
    if (s.signon_password[0]) append_environ(reply, ENVIRON_USERVAR, "IBMSUBSPW", s.signon_password, limit);
    if (s.signon_library[0]) append_environ(reply, ENVIRON_USERVAR, "IBMCURLIB", s.signon_library, limit);
    if (s.signon_menu[0]) append_environ(reply, ENVIRON_USERVAR, "IBMIMENU", s.signon_menu, limit);
    if (s.signon_program[0]) append_environ(reply, ENVIRON_USERVAR, "IBMPROGRAM", s.signon_program, limit);
    reply.push_back(TELNET_IAC);
    reply.push_back(TELNET_SE);
    send_reply(s, reply);
    log0("Sent IAC SB NEW_ENVIRON IS ... IAC SE.");
}

// The longest reply is a DEVICE-TYPE REQUEST: 5 + 12 (type) + 1 + 20 (a
// 10-character device name with every byte doubled) + 2 = 40 bytes.
constexpr int TN3270E_REPLY_SIZE = 52;
struct Tn3270eReply {
    BYTE bytes[TN3270E_REPLY_SIZE] = {};
    int length = 0;
};
// One per process, not per session. This holds because a reply is built and sent within the same
// IAC SE, and the parser drops it right after.
Tn3270eReply tn3270e_reply;

void set_tn3270e_reply(const std::vector<BYTE>& bytes) {
    // The builders stay far below the buffer; a longer reply is never cut
    // into a malformed one.
    if (bytes.size() > sizeof tn3270e_reply.bytes) {
        // Length 0 means no reply is waiting, so nothing is sent.
        tn3270e_reply.length = 0;
        return;
    }
    std::memcpy(tn3270e_reply.bytes, bytes.data(), bytes.size());
    tn3270e_reply.length = static_cast<int>(bytes.size());
}

}  // namespace

bool telnet_tn3270e_reply_waiting() { return tn3270e_reply.length > 0; }

void telnet_forget_tn3270e_reply() { tn3270e_reply = Tn3270eReply{}; }

void telnet_tn3270e_reply_asks_again() {
    // Byte 4 follows IAC SB TN3270E FUNCTIONS and holds IS or REQUEST. The list after it stays as
    // built.
    if (tn3270e_reply.length > 4) tn3270e_reply.bytes[4] = TN3270E_REQUEST;
}

void tn3270e_build_device_type_request(const TcpSession& s) {
    std::vector<BYTE> reply{TELNET_IAC, TELNET_SB, TELOPT_TN3270E, TN3270E_DEVICE_TYPE, TN3270E_REQUEST};
    const int t = s.term_type;
    // These four indices ask for the model 5 type and every other index for model 2; the table's
    // own name is not used here.
    const bool model5 = t == 10 || t == 11 || t == 14 || t == 15;
    append_text(reply, model5 ? "IBM-3278-5-E" : "IBM-3278-2-E");
    if (device_name_in_use(s)) {
        reply.push_back(TN3270E_CONNECT);
        for (std::size_t i = 0; i < device_name_length(s); ++i)
            append_subneg_byte(reply, static_cast<BYTE>(s.device_name[i]));
    }
    reply.push_back(TELNET_IAC);
    reply.push_back(TELNET_SE);
    // Only stored here; Telnet_option_received sends it once the parser reports the
    // sub-negotiation complete.
    set_tn3270e_reply(reply);
}

// With no supported functions the whole request is 255 250 40 3 7 255 240, an empty list.
void tn3270e_build_functions_request() {
    std::vector<BYTE> reply{TELNET_IAC, TELNET_SB, TELOPT_TN3270E, TN3270E_FUNCTIONS, TN3270E_REQUEST};
    for (int i = 0; i < SUPPORTED_FUNCTION_COUNT; ++i) reply.push_back(SUPPORTED_FUNCTIONS[i]);
    reply.push_back(TELNET_IAC);
    reply.push_back(TELNET_SE);
    set_tn3270e_reply(reply);
}

// An empty list counts as agreed. As no function is supported, a single code in the list makes
// this false and the parser asks again.
bool tn3270e_functions_agreed(const BYTE* functions, int count) {
    for (int i = 0; i < count; ++i) {
        bool ours = false;
        for (int k = 0; k < SUPPORTED_FUNCTION_COUNT; ++k) ours = ours || SUPPORTED_FUNCTIONS[k] == functions[i];
        if (!ours) return false;
    }
    return true;
}

void tn3270e_build_functions_reply(const BYTE* requested, int count) {
    std::vector<BYTE> agreed;
    bool all_supported = true;
    for (int i = 0; i < count; ++i) {
        bool supported = false;
        for (int k = 0; k < SUPPORTED_FUNCTION_COUNT; ++k) supported = supported || SUPPORTED_FUNCTIONS[k] == requested[i];
        if (supported)
            agreed.push_back(requested[i]);
        else
            all_supported = false;
    }
    // An empty request is answered by IS with an empty list. A request for function 2 gets REQUEST
    // with only the supported ones, here none, as a counter-offer.
    std::vector<BYTE> reply{TELNET_IAC, TELNET_SB, TELOPT_TN3270E, TN3270E_FUNCTIONS,
                            all_supported ? TN3270E_IS : TN3270E_REQUEST};
    for (BYTE b : agreed) append_subneg_byte(reply, b);
    reply.push_back(TELNET_IAC);
    reply.push_back(TELNET_SE);
    set_tn3270e_reply(reply);
}

// The switch updates session state and decides whether the option is allowed; the code after it
// answers the four verbs. Sub-negotiations of TERMINAL-TYPE, NEW-ENVIRON and TN3270E are answered
// inside the switch and return there.
void Telnet_option_received(TcpSession& s, int verb, BYTE option) {
    const bool subnegotiation = verb == TELNET_VERB_SUBNEGOTIATION;
    bool allowed = false;
    switch (option) {
        case TELOPT_BINARY:
            log0("Received TELNET option:  TRANSMIT BINARY");
            // The flag below follows only WILL and WONT, as DO and DONT concern our own direction.
            // It is set before the repeat check, so it stays right even when no answer is sent.
            allowed = true;
            // Always agreed to: the host's WILL makes its bytes binary, WONT ends it.
            if (verb == TELNET_WILL) s.host_sends_binary = true;
            else if (verb == TELNET_WONT) s.host_sends_binary = false;
            break;
        case TELOPT_ECHO:
            log0("Received TELNET option:  ECHO");
            allowed = true;
            break;
        case TELOPT_SGA:
            log0("Received TELNET option:  SUPPRESS_GO_AHEAD");
            allowed = true;
            break;
        case TELOPT_TIMING_MARK:
            if (verb != TELNET_DO) {
                // The host's answer to our own timing mark: nothing to say.
                log0("*** Received Timing Mark Response ***");
                return;
            }
            log0("*** Received Timing Mark Request ***");
            // allowed stays false, so DO TIMING-MARK is answered by WONT, which still gives the
            // host a reply to its probe.
            break;
        case TELOPT_TTYPE:
            log0("Received TELNET option:  TERMINAL_TYPE");
            if (subnegotiation) {
                if (may_answer_subnegotiation(s, ANSWERS_TTYPE, option)) answer_terminal_type(s);
                return;
            }
            allowed = row_name(s.term_type)[0] != 0;
            break;
        case TELOPT_EOR:
            log0("Received TELNET option:  END_OF_RECORD");
            allowed = Terminal_type_has_eor(s.term_type);
            break;
        case TELOPT_NAWS: log0("Received TELNET option:  NAWS"); break;
        case TELOPT_NEW_ENVIRON:
            log0("Received TELNET option:  NEW_ENVIRON");
            if (subnegotiation) {
                if (may_answer_subnegotiation(s, ANSWERS_ENVIRON, option)) answer_new_environ(s);
                return;
            }
            allowed = s.environ_enabled != 0;
            break;
        case TELOPT_TN3270E:
            log0("Received TELNET option:  TN_3270E");
            if (subnegotiation) {
                // The length is tested first, so a sub-negotiation with no reply waiting does not
                // use up one of the counted answers.
                if (tn3270e_reply.length > 0 && may_answer_subnegotiation(s, ANSWERS_TN3270E, option))
                    telnet_send_reply(s, tn3270e_reply.bytes, tn3270e_reply.length);
                return;
            }
            // The host can end TN3270E at any time, whatever the current type; the parser sets the
            // flag again at the next DEVICE-TYPE IS.
            if (verb == TELNET_WONT || verb == TELNET_DONT) s.tn3270e = 0;
            allowed = is_tn3270e_type(s.term_type);
            break;
        default:
            if ((option >= 35 && option <= 38) || option >= 41) {
                if (LogLevelEnabled(2))
                    LogLine(2, TELNET_LOG_MASK, "*** Received unknown TELNET option: %02X", unsigned{option});
            } else if (LogLevelEnabled(0)) {
                LogLine(0, TELNET_LOG_MASK, "*** Received TELNET option: %02X", unsigned{option});
            }
            break;
    }
    if (subnegotiation || verb < TELNET_WILL || verb > TELNET_DONT) return;  // nothing to answer
    if (!may_answer_verb(s, verb, option)) return;
    // WONT and DONT are never accepted, only confirmed with a refusal. For a type with the EOR
    // flag, DO END-OF-RECORD (253 25) gives 255 251 25; for one without, 255 252 25.
    const bool accept = allowed && (verb == TELNET_DO || verb == TELNET_WILL);
    BYTE answer;
    if (accept)
        answer = verb == TELNET_DO ? TELNET_WILL : TELNET_DO;
    else
        answer = verb == TELNET_DO || verb == TELNET_DONT ? TELNET_WONT : TELNET_DONT;
    // In the numeric order of the verbs, WILL 251 to DONT 254, so the answer minus WILL is the
    // index.
    static const char* const SENDING[] = {"Sending WILL...", "Sending WONT...", "Sending DO...", "Sending DONT..."};
    log0(SENDING[answer - TELNET_WILL]);
    const BYTE reply[3] = {TELNET_IAC, answer, option};
    telnet_send_reply(s, reply, 3);
}
