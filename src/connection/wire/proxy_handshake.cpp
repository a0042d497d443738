// The proxy handshake request and the parser of the proxy's reply.
#include "connection/wire/proxy_handshake.h"

#include "connection/wire/proxy_framing.h"
#include "connection/wire/resume_store.h"
#include "connection/wire/tcp_internal.h"
#include "connection/wire/telnet.h"
#include "foundation/cipher_constants.h"
#include "foundation/md5.h"
#include "foundation/proxy_check_constants.h"
#include "foundation/rc4.h"
#include "foundation/sha1.h"
#include "foundation/terminal_config.h"
#include "platform/format.h"
#include "platform/text_kit.h"
#include "session/host_link_record.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Builds the request text a session sends to the proxy and checks the reply that comes back.
// Build_proxy_handshake collects key;value pairs from the session, its host entry and the resume
// store, then fills in the length and the digest once the text is complete. Parse_proxy_handshake
// gathers the reply in proxy_reply over several calls and tests length, status, digest and
// encryption check in that order before it stores a session id and the framing. Under encryption
// the two share the nonce in the TelnetSession, so a request has to be built before its reply is
// parsed.
constexpr int USER_FILL_MIN = 16;      // the user name is filled to at least this many bytes
constexpr int PASSWORD_FILL_MIN = 32;  // the password likewise
constexpr int FILL_STEP = 8;           // and to a multiple of this
constexpr int CHECK_DIGEST_BYTES = 16; // bytes of SHA-1 in the encryption check

// Proxy_mask_handshake_secrets matches these names whole. A new field that carries a credential
// must be listed here too, or its value shows up in the log lines.
const char* const SECRET_KEYS[] = {"sessionid", "sshpassword", "sshkey"};

// Pairs a proxy "errorstatus" code with its message. The %s is left in the text for the caller to
// fill with the display name.
struct ErrorText {
    int status;
    const char* text;
};
const ErrorText ERROR_TEXTS[] = {
    {10, "%s Hollant Error: Host service not configured"},
    {11, "%s Hollant Error: Host service not valid for this proxy service"},
    {12, "%s Hollant Error: Host service rejected the connection"},
    {13, "%s Hollant Error: Host service did not respond"},
    {14, "%s Error: Hollant is out of resources"},
    {15, "%s Error: A newer version of Hollant is required"},
    {16, "%s Error: A newer version of Hollant is required"},
    {17, "%s Hollant Error: Encryption password is incorrect"},
    {18, "%s Hollant Error: Proxy service does not support encryption"},
    {19, "%s Hollant Error: Proxy service requires encryption"},
    {20, "%s Hollant Error: Encryption error"},
    {21, "%s Hollant Error: SSH requires encryption or SSL"},
};
// Same wording as status 21, but raised locally by Build_proxy_handshake before anything is sent.
constexpr const char* SSH_NEEDS_ENCRYPTION = "%s Hollant Error: SSH requires encryption or SSL";

void set_error(char* error_text, const char* text) {
    if (!error_text) return;
    // strncpy writes no terminator when it cuts a long text, hence the explicit zero at the last
    // position.
    std::strncpy(error_text, text, PROXY_ERROR_TEXT_SIZE - 1);
    error_text[PROXY_ERROR_TEXT_SIZE - 1] = 0;
}

// MD5(check constant 1 ‖ text ‖ check constant 2) as 32 lower-case digits.
std::string keyed_digest(const char* text, std::size_t length) {
    Md5Context md5;
    BYTE digest[MD5_DIGEST_LENGTH];
    Md5Init(&md5);
    Md5Update(&md5, PROXY_CHECK_CONSTANT_1, sizeof PROXY_CHECK_CONSTANT_1);
    Md5Update(&md5, text, length);
    Md5Update(&md5, PROXY_CHECK_CONSTANT_2, sizeof PROXY_CHECK_CONSTANT_2);
    Md5Final(digest, &md5);
    return Hex_text(digest, MD5_DIGEST_LENGTH);
}

// First 16 bytes of SHA-1(check constant 1 ‖ nonce ‖ key ‖ check constant 2).
std::string encryption_check(const BYTE* nonce, const BYTE* key) {
    Sha1Context sha;
    BYTE digest[SHA1_DIGEST_LENGTH];
    Sha1Init(&sha);
    Sha1Update(&sha, PROXY_CHECK_CONSTANT_1, sizeof PROXY_CHECK_CONSTANT_1);
    Sha1Update(&sha, nonce, PROXY_NONCE_LENGTH);
    Sha1Update(&sha, key, PROXY_ENCRYPTION_KEY_LENGTH);
    Sha1Update(&sha, PROXY_CHECK_CONSTANT_2, sizeof PROXY_CHECK_CONSTANT_2);
    Sha1Final(digest, &sha);
    // SHA-1 yields 20 bytes and 16 of them are used, giving 32 digits. Parse_proxy_handshake
    // relies on that length when it tests the proxy's own check.
    return Hex_text(digest, CHECK_DIGEST_BYTES);
}

// Number of fill bytes that bring a value up to the minimum and then to the next multiple of 8.
// With a minimum of 16, length 5 gives 16 - 5 = 11, length 16 gives 0, and length 17 rounds up to
// 24 and gives 7.
int fill_to(int length, int minimum) {
    const int n = std::max(length, minimum);
    return (n + FILL_STEP - 1) / FILL_STEP * FILL_STEP - length;
}

// A field's digits: enciphered with fill under encryption, else plain.
std::string field_hex(const HostEntry& entry, const BYTE* nonce, const char* name, const std::string& value,
                      int fill_minimum) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(value.data());
    const int length = static_cast<int>(value.size());
    // Without encryption the digits are the plain bytes in hexadecimal and fill_minimum has no
    // effect. Hexadecimal also keeps a ';' inside a value from ending the field early.
    if (entry.encryption_type != 1) return Hex_text(bytes, length);
    // A minimum of 0 means no fill, so the enciphered value keeps its exact length. The user name
    // and password pass a minimum, so names of 5 and 12 characters both come out as 32 digits.
    const int fill = fill_minimum > 0 ? fill_to(length, fill_minimum) : 0;
    return Encipher_field_hex(name, entry.encryption_key, nonce, bytes, length, fill);
}

// A proxy session id: 1-32 printable characters, no ';'.
bool valid_session_id(const std::string& id) {
    if (id.empty() || id.size() > static_cast<std::size_t>(PROXY_SESSION_ID_MAX)) return false;
    // The lower bound drops spaces and control characters, and also bytes above 127 where char is
    // signed; the upper bound drops them where it is unsigned.
    return std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 127 && c != ';'; });
}

// Masks a copy, because the text itself still has to be sent or parsed with its real values.
std::string masked(const std::string& text) {
    std::string copy = text;
    Proxy_mask_handshake_secrets(reinterpret_cast<BYTE*>(copy.data()), static_cast<int>(copy.size()));
    return copy;
}

// Null unless the index lies inside both the session's host count and the fixed table, so callers
// must test the result before using it.
const HostEntry* current_entry(const TelnetSession& t) {
    if (t.host_index < 0 || t.host_index >= t.host_count || t.host_index >= TELNET_HOST_ENTRIES) return nullptr;
    return &t.hosts[t.host_index];
}

// Full size of a reply including its prefix: "*HSP000120" gives 120 + 10 = 130. The text must
// already hold 10 characters with digits at positions 4 to 9; the parser checks this on the first
// chunk.
std::size_t declared_total(const std::string& reply) {
    std::size_t total = 0;
    for (int i = 4; i < PROXY_HANDSHAKE_PREFIX; ++i) total = total * 10 + static_cast<std::size_t>(reply[i] - '0');
    return total + PROXY_HANDSHAKE_PREFIX;
}

// Returns an empty string both for a missing key and for an empty value; has_value tells the two
// apart. The buffer is as large as the whole text plus a terminator, so no value can be too long
// for it.
std::string value_of(const std::string& text, const char* key) {
    std::vector<char> out(text.size() + 1);
    if (!Get_handshake_value(text.c_str(), key, out.data(), static_cast<int>(out.size()))) return {};
    return out.data();
}

bool has_value(const std::string& text, const char* key) {
    std::vector<char> out(text.size() + 1);
    return Get_handshake_value(text.c_str(), key, out.data(), static_cast<int>(out.size()));
}

}  // namespace

std::string Hex_text(const BYTE* data, int length) {
    // A negative length is treated as 0 and gives an empty string.
    const auto size = static_cast<std::size_t>(std::max(length, 0));
    return Hex_string(std::string_view(reinterpret_cast<const char*>(data), size), false);
}

std::string Encipher_field_hex(const char* name, const BYTE* key, const BYTE* nonce, const BYTE* data, int length,
                               int fill) {
    Sha1Context sha;
    BYTE digest[SHA1_DIGEST_LENGTH];
    Sha1Init(&sha);
    // The field name is part of the key material, so fields enciphered under the same key and
    // nonce still get different key streams. Both ends must therefore use the same spelling,
    // including case.
    Sha1Update(&sha, name, std::strlen(name));
    Sha1Update(&sha, key, PROXY_ENCRYPTION_KEY_LENGTH);
    Sha1Update(&sha, nonce, PROXY_NONCE_LENGTH);
    Sha1Final(digest, &sha);
    Rc4State rc4;
    // Just the first 8 bytes of the digest become the RC4 key. The skip that follows drops the
    // start of the key stream and must match on both ends, or the field deciphers to noise.
    Rc4Init(&rc4, digest, 8);
    Rc4Skip(&rc4, RC4_SKIP_BYTES);
    std::string bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(std::max(length, 0)));
    // The zero bytes are added before enciphering, so the fill is enciphered along with the value.
    bytes.append(static_cast<std::size_t>(std::max(fill, 0)), '\0');
    Rc4Crypt(&rc4, bytes.data(), static_cast<int>(bytes.size()));
    std::string hex = Hex_text(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
    std::fill(bytes.begin(), bytes.end(), '\0');
    std::memset(&rc4, 0, sizeof rc4);
    return hex;
}

bool Recipher_session_id(std::string* hex, const BYTE* key, const BYTE* nonce) {
    std::string bytes;
    // On failure the caller's text is left unchanged. On success it is still hexadecimal, now of
    // the deciphered bytes, so the parser has to run Hex_bytes on it once more to get the id.
    if (!hex || !Hex_bytes(*hex, &bytes)) return false;
    *hex = Encipher_field_hex("sessionid", key, nonce, reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<int>(bytes.size()), 0);
    return true;
}

bool Fill_random_bytes(BYTE* out, int length) {
    int got = 0;
    while (got < length) {
        // getrandom may deliver fewer bytes than asked for, so the loop continues from where it
        // stopped. On an error the function returns false and the buffer may be partly filled.
        const ssize_t n = getrandom(out + got, static_cast<std::size_t>(length - got), 0);
        if (n <= 0) return false;
        got += static_cast<int>(n);
    }
    return true;
}

bool Get_handshake_value(const char* text, const char* key, char* out, int size) {
    if (!text || !key || !out || size <= 0) return false;
    const std::size_t length = std::strlen(text);
    // The text must reach at least position 42, where the first key would start.
    if (length <= static_cast<std::size_t>(PROXY_HANDSHAKE_KEYS_START - 1) || length < PROXY_HANDSHAKE_PREFIX) return false;
    std::size_t declared = 0;
    for (int i = 4; i < PROXY_HANDSHAKE_PREFIX; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        declared = declared * 10 + static_cast<std::size_t>(text[i] - '0');
    }
    // A text longer than its declared count is rejected, while a shorter one is still searched.
    if (length > declared + PROXY_HANDSHAKE_PREFIX) return false;
    const std::size_t key_length = std::strlen(key);
    std::size_t at = PROXY_HANDSHAKE_KEYS_START;
    // Each turn handles one pair: k is the ';' after the key, v the ';' after the value or the end
    // of the text. For "hspver;2;protocol;1" at position 42, k is 48 and v is 50, so the value is
    // 50 - 48 - 1 = 1 character and the next key starts at 51. Stepping by whole pairs keeps a
    // value that looks like a key from matching.
    while (at < length) {
        const char* key_end = std::strchr(text + at, ';');
        if (!key_end) return false;
        const std::size_t k = static_cast<std::size_t>(key_end - text);
        const char* value_end = std::strchr(key_end + 1, ';');
        const std::size_t v = value_end ? static_cast<std::size_t>(value_end - text) : length;
        // Comparing the lengths first stops a key from matching as the beginning of a longer one.
        // The first match wins if a key occurs twice.
        if (k - at == key_length && Equal_no_case(std::string_view(text + at, key_length), key)) {
            const std::size_t value_length = v - k - 1;
            // A value exactly as long as the buffer is refused too, since the terminator needs one
            // byte.
            if (value_length >= static_cast<std::size_t>(size)) return false;
            std::memcpy(out, text + k + 1, value_length);
            out[value_length] = 0;
            return true;
        }
        if (!value_end) return false;
        at = v + 1;
    }
    return false;
}

// Returns an empty string when no handshake may be sent. Of these cases, just the SSH one without
// encryption or SSL also sets error_text; the others leave it empty.
std::string Build_proxy_handshake(int session, char* error_text) {
    if (error_text) error_text[0] = 0;
    TelnetSession* t = Get_telnet_session(session);
    const HostEntry* entry = t ? current_entry(*t) : nullptr;
    if (!entry) return {};
    const bool encrypted = entry->encryption_type == 1;
    // The host behind the proxy is the profile's own address and port; the
    // host entry names the proxy itself.
    const std::string address(t->host_address, strnlen(t->host_address, sizeof t->host_address));
    // A ';' would end the value and let the text add keys of its own.
    if (address.find(';') != std::string::npos) {
        LogLine(3, TCP_LOG_MASK, "Host address holds a ';': no handshake sent");
        return {};
    }
    if (t->ssh_enable && !encrypted && entry->ssl_type == 0) {
        // The credentials would cross plain TCP as plain digits.
        LogLine(3, TCP_LOG_MASK, "SSH through the proxy needs encryption or SSL: no handshake sent");
        set_error(error_text, SSH_NEEDS_ENCRYPTION);
        return {};
    }
    // The six zeros and the x's hold the places of the length and the digest, which can't be known
    // until the last pair is added. They put "hspver" at position 42, where
    // PROXY_HANDSHAKE_KEYS_START expects the first key.
    std::string text = FormatString("*HSP000000xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxhspver;2;protocol;1;host;%s:%u;disconnecthost;%d",
                                    address.c_str(), static_cast<unsigned>(t->port),
                                    static_cast<int>(entry->disconnect_host));
    if (entry->reconnect_length > 0) {
        // The stored length is capped at the size of the field, so a larger number in the host
        // entry can't read past it.
        const int length = std::min<int>(entry->reconnect_length, sizeof entry->reconnect_string);
        text += ";reconnect;" + Hex_text(entry->reconnect_string, length);
    }
    if (encrypted) {
        // The nonce goes into the session because the parser needs it again for the cipher keys.
        // It must be drawn before the first field_hex call below, which enciphers with it.
        if (!Fill_random_bytes(t->nonce, PROXY_NONCE_LENGTH)) {
            LogLine(5, TCP_LOG_MASK, "No random bytes for the handshake nonce");
            return {};
        }
        text += ";encryption;1;nonce;" + Hex_text(t->nonce, PROXY_NONCE_LENGTH);
        text += ";encryptioncheck;" + encryption_check(t->nonce, entry->encryption_key);
    }
    std::string id;
    // A stored id asks the proxy to resume that session. The count of received bytes is added just
    // for a wanted resume that has already received something.
    if (Resume_find(session, t->term_type, &id, nullptr)) {
        LogLine(2, TCP_LOG_MASK, "Requested Session ID: %s", "********");
        text += ";sessionid;" + field_hex(*entry, t->nonce, "sessionid", id, 0);
        if (t->resume_state == RESUME_WANTED && t->bytes_received != 0)
            text += FormatString(";datareceived;%u", static_cast<unsigned>(t->bytes_received));
    } else if (Resume_store_empty()) {
        text += ";coldstart;1";
    }
    if (t->ssh_enable) {
        const char* override_name = Terminal_type_override();
        // A non-empty override replaces the name derived from the terminal type. Either way the
        // name goes out as plain text, which is why it is tested for ';' next.
        const char* name = override_name && *override_name ? override_name : Terminal_type_negotiation_name(t->term_type);
        if (std::strchr(name, ';')) {
            LogLine(3, TCP_LOG_MASK, "Terminal type holds a ';': no handshake sent");
            return {};
        }
        text += std::string(";termtype;") + name;
        text += FormatString(";termcolumns;%d;termrows;%d", pConfig ? pConfig->VtColumns : 80, pConfig ? pConfig->VtRows : 24);
        const std::string user(t->ssh_login_name, strnlen(t->ssh_login_name, sizeof t->ssh_login_name));
        const std::string password(t->ssh_password, strnlen(t->ssh_password, sizeof t->ssh_password));
        // Empty names and passwords are left out altogether rather than sent as a field of pure
        // fill.
        if (!user.empty()) text += ";sshusername;" + field_hex(*entry, t->nonce, "sshusername", user, USER_FILL_MIN);
        if (!password.empty())
            text += ";sshpassword;" + field_hex(*entry, t->nonce, "sshpassword", password, PASSWORD_FILL_MIN);
        if (t->ssh_private_key_id != 0) {
            std::string key;
            // If the key can't be loaded, the handshake still goes out without an "sshkey" field.
            if (Load_ssh_credentials(t->ssh_private_key_id, &key) > 0) {
                // Sized from all its parts: a key of any length fits.
                text += ";sshkey;" + field_hex(*entry, t->nonce, "sshkey", key, 0);
                std::fill(key.begin(), key.end(), '\0');
            }
        }
    }
    // Counts what follows the 10-byte prefix, so a text of 250 characters gets "000240". Any new
    // pair has to be added above this line, or both length and digest would be wrong.
    const std::string length = FormatString("%06u", static_cast<unsigned>(text.size() - PROXY_HANDSHAKE_PREFIX));
    text.replace(4, 6, length);
    // The digest covers the text from position 42 on. The length and the digest field itself are
    // outside it, so filling them in doesn't change the result.
    const std::string digest = keyed_digest(text.data() + PROXY_HANDSHAKE_KEYS_START, text.size() - PROXY_HANDSHAKE_KEYS_START);
    text.replace(PROXY_HANDSHAKE_PREFIX, 32, digest);
    if (LogLevelEnabled(0)) LogLine(0, TCP_LOG_MASK, "Handshake string to send: %s", masked(text).c_str());
    return text;
}

// True with *remaining above 0 means more bytes are needed; true with 0 means the handshake is
// accepted. After success the reply stays in proxy_reply, where Resume_find uses it to recognise a
// live session.
bool Parse_proxy_handshake(int session, const BYTE* data, int count, int* remaining, char* error_text) {
    if (error_text) error_text[0] = 0;
    if (remaining) *remaining = 0;
    TelnetSession* t = Get_telnet_session(session);
    if (!t || !data || count <= 0) return false;
    std::string& reply = t->proxy_reply;
    // A reply that is already complete belongs to an earlier handshake.
    if (reply.size() >= PROXY_HANDSHAKE_PREFIX && reply.size() >= declared_total(reply)) reply.clear();
    if (reply.empty()) {
        // The first chunk must hold the whole prefix. The two zeros required after "*HSP" limit
        // the declared count to 9999.
        if (count < PROXY_HANDSHAKE_PREFIX || !Starts_no_case(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count)), "*HSP00"))
            return false;
        for (int i = 4; i < PROXY_HANDSHAKE_PREFIX; ++i)
            if (!std::isdigit(data[i])) return false;
    }
    reply.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    const std::size_t total = declared_total(reply);
    // A zero byte is refused because the value lookup works on C strings and would stop there,
    // while the digest covers the full size.
    if (total > static_cast<std::size_t>(PROXY_REPLY_LIMIT) || reply.size() > total ||
        std::memchr(reply.data(), 0, reply.size())) {
        reply.clear();
        return false;
    }
    if (reply.size() < total) {
        // After a first chunk of just "*HSP000120" this reports 120, which the caller reads and
        // passes in next.
        if (remaining) *remaining = static_cast<int>(total - reply.size());
        return true;
    }
    const std::string status = value_of(reply, "status");
    // A missing, non-numeric or zero status is a refusal. An "errorstatus" without an entry in the
    // table leaves error_text empty.
    if (status.empty() || std::atoi(status.c_str()) == 0) {
        if (!status.empty()) {
            const int code = std::atoi(value_of(reply, "errorstatus").c_str());
            for (const ErrorText& e : ERROR_TEXTS)
                if (e.status == code) set_error(error_text, e.text);
        }
        reply.clear();
        return false;
    }
    // Recomputes the digest over the same range that Build_proxy_handshake uses. Letter case is
    // ignored since both sides are hexadecimal digits.
    if (reply.size() < static_cast<std::size_t>(PROXY_HANDSHAKE_KEYS_START) ||
        !Equal_no_case(std::string_view(reply).substr(PROXY_HANDSHAKE_PREFIX, 32),
                       std::string_view(keyed_digest(reply.data() + PROXY_HANDSHAKE_KEYS_START,
                                                     reply.size() - PROXY_HANDSHAKE_KEYS_START))
                           .substr(0, 32))) {
        LogLine(3, TCP_LOG_MASK, "Handshake digest wrong");
        reply.clear();
        return false;
    }
    if (LogLevelEnabled(0)) LogLine(0, TCP_LOG_MASK, "Handshake string returned: %s", masked(reply).c_str());
    const HostEntry* entry = current_entry(*t);
    const bool encrypted = entry && entry->encryption_type == 1;
    BYTE proxy_nonce[PROXY_NONCE_LENGTH] = {};
    if (encrypted) {
        std::string nonce;
        const std::string check = value_of(reply, "encryptioncheck");
        // The proxy has to send a nonce of its own. If it returned ours, the expected check would
        // be the very one the request carried, and would not show that the proxy knows the key.
        if (!Hex_bytes(value_of(reply, "nonce"), &nonce) || nonce.size() != PROXY_NONCE_LENGTH ||
            std::memcmp(nonce.data(), t->nonce, PROXY_NONCE_LENGTH) == 0 || check.size() != 32) {
            reply.clear();
            return false;
        }
        std::memcpy(proxy_nonce, nonce.data(), PROXY_NONCE_LENGTH);
        if (!Equal_no_case(check.c_str(), encryption_check(proxy_nonce, entry->encryption_key).c_str())) {
            reply.clear();
            return false;
        }
        // Reached once the check has matched, so both ends hold the same key. Both nonces are
        // passed on, ours first.
        Proxy_set_cipher_keys(session, entry->encryption_key, PROXY_ENCRYPTION_KEY_LENGTH, t->nonce, proxy_nonce,
                              PROXY_NONCE_LENGTH);
    }
    if (has_value(reply, "sessionid")) {
        std::string hex = value_of(reply, "sessionid");
        std::string id;
        LogLine(2, TCP_LOG_MASK, "Returned Session ID: %s", "********");
        // A failed decipher empties the text, which then fails the id test below, so both errors
        // take the same path.
        if (encrypted && !Recipher_session_id(&hex, entry->encryption_key, proxy_nonce)) hex.clear();
        if (!Hex_bytes(hex, &id) || !valid_session_id(id)) {
            LogLine(3, TCP_LOG_MASK, "Returned session id is not valid");
            // The cipher keys are already set at this point, so this refusal has to deal with them
            // as well; the earlier ones just drop the reply.
            Proxy_set_cipher_keys(session, nullptr, 0, nullptr, nullptr, 0);
            reply.clear();
            return false;
        }
        // Clearing the field first leaves no tail of a longer earlier id behind the new one.
        std::memset(t->proxy_session_id, 0, sizeof t->proxy_session_id);
        std::memcpy(t->proxy_session_id, id.data(), id.size());
        // The host entry's disconnect_host value becomes the save level of the stored id, and the
        // last argument marks it as coming from a handshake.
        Resume_store_session(session, t->term_type, id.c_str(), entry ? entry->disconnect_host : 0, 1);
    }
    const std::string protocol = value_of(reply, "protocol");
    // A missing protocol reads as 0.
    if (TcpSession* s = Tcp_get_session(session)) s->framing = std::atoi(protocol.c_str());
    LogLine(2, TCP_LOG_MASK, "Returned Protocol: %s (%d)", protocol.c_str(), std::atoi(protocol.c_str()));
    return true;
}

// Overwrites in place, one '*' per byte, so the length and the position of each field stay the
// same. It needs no terminator and works on a partial text too.
bool Proxy_mask_handshake_secrets(BYTE* text, int length) {
    bool done = false;
    if (!text || length <= 0) return false;
    for (const char* name : SECRET_KEYS) {
        const std::string key = std::string(";") + name + ";";
        const int key_length = static_cast<int>(key.size());
        for (int i = 0; i + key_length <= length; ++i) {
            // The first key of a handshake text has no ';' in front of it.
            const bool first_key = i == PROXY_HANDSHAKE_KEYS_START - 1 && length >= 4 &&
                                   Starts_no_case(std::string_view(reinterpret_cast<const char*>(text), 4), "*HSP") &&
                                   Equal_no_case(std::string_view(reinterpret_cast<const char*>(text) + i + 1,
                                                                  static_cast<std::size_t>(key_length - 1)),
                                                 std::string_view(key).substr(1));
            if (!first_key &&
                !Equal_no_case(std::string_view(reinterpret_cast<const char*>(text) + i, static_cast<std::size_t>(key_length)),
                               key))
                continue;
            // Masks up to the next ';' or the end of the text, so a value that was cut off is
            // covered as well.
            int v = i + key_length;
            for (; v < length && text[v] != ';'; ++v) {
                text[v] = '*';
                done = true;
            }
            // Together with the loop's own step this continues at the ';' that ended the value,
            // which may also be the one in front of the next key.
            i = v - 1;
        }
    }
    return done;
}
