// Masking of the sign-on password ("IBMSUBSPW" of a NEW-ENVIRON reply) in
// every dump of sent bytes: the text log, the network trace log and the
// session monitor's traffic trace. The send path may write a reply in
// pieces, so a piece can hold part of the value without its name; for a
// session with a password, the password's wire form is masked wherever a
// part of it lines up with the buffer's edge, or whole anywhere.
#include "connection/wire/telnet.h"

#include "connection/wire/telnet_internal.h"
#include "platform/text_kit.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr char SECRET_NAME[] = "IBMSUBSPW";
constexpr int SECRET_NAME_LENGTH = sizeof SECRET_NAME - 1;

// The value's bytes as the NEW-ENVIRON reply writes them.
std::vector<BYTE> wire_form(const char* value, std::size_t limit) {
    std::vector<BYTE> out;
    for (std::size_t i = 0; i < limit && value[i]; ++i) {
        const BYTE b = static_cast<BYTE>(value[i]);
        if (b <= ENVIRON_USERVAR) out.push_back(ENVIRON_ESC);
        append_subneg_byte(out, b);
    }
    return out;
}

bool mask_wire_form(const std::vector<BYTE>& w, BYTE* data, int length) {
    const int m = static_cast<int>(w.size());
    if (m == 0 || length <= 0) return false;
    std::vector<bool> mark(static_cast<std::size_t>(length), false);
    bool any = false;
    // Every placement of the value against the buffer: whole inside it, or
    // cut by one of its edges.
    for (int at = 1 - m; at < length; ++at) {
        const int lo = at < 0 ? 0 : at;
        const int hi = at + m > length ? length : at + m;
        bool same = true;
        for (int i = lo; i < hi && same; ++i) same = data[i] == w[static_cast<std::size_t>(i - at)];
        if (!same) continue;
        for (int i = lo; i < hi; ++i) mark[static_cast<std::size_t>(i)] = true;
        any = true;
    }
    for (int i = 0; i < length; ++i)
        if (mark[static_cast<std::size_t>(i)]) data[i] = '*';
    return any;
}

// Field secrets a session sent lately. The dumps may run on another thread
// (the console's traffic trace), so the store has its own lock.
constexpr std::size_t SENT_SECRETS_PER_SESSION = 8;
std::mutex sent_secrets_mutex;
std::map<int, std::deque<std::vector<BYTE>>> sent_secrets;

// The secret as it went out: IAC doubled wherever the record had one.
std::vector<BYTE> iac_doubled(const std::vector<BYTE>& bytes) {
    std::vector<BYTE> out;
    for (BYTE b : bytes) {
        out.push_back(b);
        if (b == TELNET_IAC) out.push_back(b);
    }
    return out;
}

}  // namespace

void Telnet_note_sent_secret(int session, const BYTE* data, int length) {
    if (!data || length <= 0) return;
    std::vector<BYTE> secret(data, data + length);
    std::lock_guard<std::mutex> lock(sent_secrets_mutex);
    auto& list = sent_secrets[session];
    for (const auto& known : list)
        if (known == secret) return;
    if (list.size() >= SENT_SECRETS_PER_SESSION) {
        Wipe_secret(list.front().data(), list.front().size());
        list.pop_front();
    }
    list.push_back(std::move(secret));
}

void Telnet_forget_sent_secrets(int session) {
    std::lock_guard<std::mutex> lock(sent_secrets_mutex);
    for (auto it = sent_secrets.begin(); it != sent_secrets.end();) {
        if (session >= 0 && it->first != session) {
            ++it;
            continue;
        }
        for (auto& secret : it->second) Wipe_secret(secret.data(), secret.size());
        it = sent_secrets.erase(it);
    }
}

bool Telnet_mask_environ_secrets(BYTE* data, int length) {
    bool masked = false;
    for (int i = 0; data && i + SECRET_NAME_LENGTH + 1 < length; ++i) {
        if (data[i] != ENVIRON_USERVAR || std::memcmp(data + i + 1, SECRET_NAME, SECRET_NAME_LENGTH) != 0 ||
            data[i + 1 + SECRET_NAME_LENGTH] != ENVIRON_VALUE)
            continue;
        int v = i + 2 + SECRET_NAME_LENGTH;
        while (v < length) {
            const BYTE b = data[v];
            if (b == ENVIRON_VAR || b == ENVIRON_VALUE || b == ENVIRON_USERVAR) break;
            // ESC and a doubled IAC carry the next byte as part of the value.
            const bool pair = b == ENVIRON_ESC || (b == TELNET_IAC && v + 1 < length && data[v + 1] == TELNET_IAC);
            if (b == TELNET_IAC && !pair) break;  // IAC SE ends the reply
            data[v++] = '*';
            if (pair && v < length) data[v++] = '*';
            masked = true;
        }
        i = v - 1;
    }
    return masked;
}

bool Telnet_mask_session_secrets(int session, BYTE* data, int length) {
    if (!data || length <= 0) return false;
    bool masked = Telnet_mask_environ_secrets(data, length);
    const TcpSession* s = Tcp_get_session(session);
    if (s && s->signon_password[0])
        masked = mask_wire_form(wire_form(s->signon_password, sizeof s->signon_password - 1), data, length) || masked;
    std::lock_guard<std::mutex> lock(sent_secrets_mutex);
    auto it = sent_secrets.find(session);
    if (it == sent_secrets.end()) return masked;
    for (const auto& secret : it->second) {
        masked = mask_wire_form(secret, data, length) || masked;
        const std::vector<BYTE> doubled = iac_doubled(secret);
        if (doubled.size() != secret.size()) masked = mask_wire_form(doubled, data, length) || masked;
    }
    return masked;
}
