// The user's trust in SSL hosts whose certificate was not verified: the pin
// file and the question. Called by the TCP library's SSL negotiation through
// the tunnel layer's decider, and by the web sessions' HTTP engine.
#include "platform/text_kit.h"
#include "ssl_trust/ssl_trust.h"

#include "platform/text.h"
#include "foundation/log.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/message_box.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {

// Settles whether a TLS host's certificate is accepted by comparing its SHA-256 fingerprint with
// the pins in a text file. Both decision functions look the host up through Find_ssl_pin, which
// reads the file anew, so no pin list is held in memory. A pin for another certificate ends in
// refuse_other_than_pinned; only an unverified host without a pin leads to the question, and a Yes
// goes to Add_ssl_pin. Fingerprints are put in upper case before they are compared or stored. The
// shared state is the configuration folder, guarded by its mutex.
constexpr DWORD TRUST_LOG_MASK = LOG_CORE | LOG_NETWORK;
// The file is ours and small (a line per trusted host); anything larger is
// not read.
constexpr std::size_t PIN_FILE_LIMIT = 256 * 1024;
// A SHA-256 fingerprint: 32 bytes as hex pairs joined by colons.
constexpr std::size_t FINGERPRINT_LENGTH = 95;
inline constexpr const char16_t* BOX_CAPTION = u"SSL Certificate";

bool same_host(const std::string& a, const std::string& b) {
    return Equal_no_case(a, b);
}

// Indexes 2, 5, 8 and so on up to 92 must hold the 31 colons and the rest the 64 hex digits. Small
// letters pass as well, so the callers convert to upper case first.
bool is_fingerprint(const std::string& text) {
    if (text.size() != FINGERPRINT_LENGTH) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The character functions are undefined for negative values, which a plain char may have,
        // hence the cast to unsigned char here and in the helpers below.
        if (i % 3 == 2 ? c != ':' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "host:port": the port after the last colon, 1 to 65535.
bool split_host_port(const std::string& text, std::string* host, unsigned* port) {
    // Searching from the end lets an IPv6 host keep its own colons: "::1:992" gives host "::1" and
    // port 992.
    const std::size_t colon = text.rfind(':');
    // At most five characters may follow the colon, so the value below cannot pass 99999 and
    // overflow before its range check.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || text.size() - colon - 1 > 5)
        return false;
    unsigned value = 0;
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (value == 0 || value > 0xFFFF) return false;
    // The host may hold only printable ASCII without spaces. The outputs are written after this
    // last check, so a failure leaves them unchanged.
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    *host = text.substr(0, colon);
    *port = value;
    return true;
}

std::vector<SslPin> read_pins() {
    // One byte more than the limit is asked for, so that a file over the limit can be told from
    // one that just fills it.
    const auto text = ReadFileToString(Ssl_trust_file_path(), PIN_FILE_LIMIT + 1);
    if (!text) return {};
    if (text->size() > PIN_FILE_LIMIT) {
        LogLine(3, TRUST_LOG_MASK, "SSL: %s is larger than %lu bytes and was not read", SSL_TRUST_FILE,
                static_cast<unsigned long>(PIN_FILE_LIMIT));
        return {};
    }
    int skipped = 0;
    std::vector<SslPin> pins = Parse_ssl_pins(*text, &skipped);
    if (skipped > 0) LogLine(3, TRUST_LOG_MASK, "SSL: %d unreadable line(s) in %s skipped", skipped, SSL_TRUST_FILE);
    return pins;
}

std::u16string certificate_text(const SslPeerVerification& peer) {
    return Utf8ToUtf16(FormatString("Subject: %s\nIssuer: %s\nSHA-256: %s", peer.subject, peer.issuer,
                                    peer.fingerprint));
}

}  // namespace

std::vector<SslPin> Parse_ssl_pins(const std::string& text, int* skipped) {
    std::vector<SslPin> pins;
    int bad = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line needs no newline: it ends with the text, and `start` then lies past the
        // end and stops the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Advanced before any of the `continue` statements below, so a blank or unreadable line
        // cannot be read again.
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;  // blank line
        line.erase(0, first);
        const std::size_t space = line.find_first_of(" \t");
        SslPin pin;
        if (space == std::string::npos || !split_host_port(line.substr(0, space), &pin.host, &pin.port)) {
            ++bad;
            continue;
        }
        const std::size_t value = line.find_first_not_of(" \t", space);
        // Upper case here lets a pin typed in small letters match. The rest of the line is taken
        // whole, so further text after the fingerprint makes its length wrong and the line counts
        // as bad.
        pin.fingerprint = upper(value == std::string::npos ? std::string() : line.substr(value));
        if (!is_fingerprint(pin.fingerprint)) {
            ++bad;
            continue;
        }
        pins.push_back(std::move(pin));
    }
    if (skipped) *skipped = bad;
    return pins;
}

namespace {
std::mutex g_folder_lock;  // the web engine's pool threads read it
std::string g_folder;
}  // namespace

void Set_ssl_trust_config_folder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(g_folder_lock);
    g_folder = folder;
}

// Returns a copy made under the lock, so the caller holds no reference to a string another thread
// may be replacing.
std::string Ssl_trust_config_folder() {
    std::lock_guard<std::mutex> guard(g_folder_lock);
    return g_folder.empty() ? GetExecutableFolder() : g_folder;
}

std::string Ssl_trust_file_path() { return ResolveFileNoCase(Ssl_trust_config_folder(), SSL_TRUST_FILE); }

// The first matching line wins when the file names a host and port twice.
std::optional<std::string> Find_ssl_pin(const std::string& host, unsigned port) {
    for (const SslPin& pin : read_pins())
        if (pin.port == port && same_host(pin.host, host)) return pin.fingerprint;
    return std::nullopt;
}

// Rebuilds the text from the parsed pins, leaving out those for the same host and port, and
// appends the new one. Two earlier lines for one address are thus replaced by a single line.
bool Add_ssl_pin(const std::string& host, unsigned port, const std::string& fingerprint) {
    std::string text;
    for (const SslPin& pin : read_pins())
        if (!(pin.port == port && same_host(pin.host, host)))
            text += FormatString("%s:%u %s\n", pin.host.c_str(), pin.port, pin.fingerprint.c_str());
    text += FormatString("%s:%u %s\n", host.c_str(), port, upper(fingerprint).c_str());
    // The file says whom we trust: only the user may read or change it.
    return WriteFileAtomic(Ssl_trust_file_path(), text, 0600);
}

namespace {

// A certificate other than the pinned one: refused with a box that names the
// pin file, as a changed SSH host key is.
bool refuse_other_than_pinned(int session, const std::string& name, unsigned port, const SslPeerVerification& peer) {
    // Sessions are counted from 0 in the code and from 1 in the log, hence the + 1.
    LogLine(4, TRUST_LOG_MASK, "SSL: session %d: %s:%u presented a certificate other than the one pinned in %s",
            session + 1, name.c_str(), port, SSL_TRUST_FILE);
    const std::u16string text =
        Utf8ToUtf16(FormatString("The certificate of %s:%u is not the one trusted for this host in\n%s\n\n",
                                 name.c_str(), port, Ssl_trust_file_path().c_str())) +
        certificate_text(peer) +
        u"\n\nThe connection is refused. If the host's certificate was replaced, remove its line from that "
        u"file and connect again.";
    ShowPlatformMessageBox(text, BOX_CAPTION, MB_OK | MB_ICONERROR);
    // The box only informs: its answer is not looked at, and both callers pass this false on as
    // their decision.
    return false;
}

}  // namespace

bool Check_verified_ssl_host_pin(int session, const char* host, unsigned port, const SslPeerVerification& peer) {
    // A certificate authority vouching for another certificate does not
    // override the user's pin: that is how a mis-issued certificate would
    // get in.
    const std::string name = host ? host : "";
    const auto pinned = Find_ssl_pin(name, port);
    // Without a pin the verification stands by itself. The stored fingerprint was put in upper
    // case when it was parsed, so only the peer's needs converting.
    if (!pinned || *pinned == upper(peer.fingerprint)) return true;
    return refuse_other_than_pinned(session, name, port, peer);
}

bool Decide_unverified_ssl_host(int session, const char* host, unsigned port, const SslPeerVerification& peer) {
    // A std::string must not be built from a null pointer, so a null host becomes an empty name.
    const std::string name = host ? host : "";
    const std::string fingerprint = upper(peer.fingerprint);
    LogLine(2, TRUST_LOG_MASK, "SSL: session %d: the certificate of %s:%u was not verified (%s), SHA-256 %s",
            session + 1, name.c_str(), port, peer.reason, fingerprint.c_str());
    // A malformed fingerprint could not be compared, and a pin made from it would be skipped when
    // the file is next parsed, so the host is refused before the user is asked.
    if (!is_fingerprint(fingerprint)) return false;
    // The pin comes before the question: a matching certificate goes on without asking, and a
    // differing one is refused without offering to trust it.
    if (const auto pinned = Find_ssl_pin(name, port)) {
        if (*pinned == fingerprint) {
            LogLine(2, TRUST_LOG_MASK, "SSL: session %d: %s:%u presented the certificate pinned in %s", session + 1,
                    name.c_str(), port, SSL_TRUST_FILE);
            return true;
        }
        return refuse_other_than_pinned(session, name, port, peer);
    }
    const std::u16string text =
        Utf8ToUtf16(FormatString("The certificate of %s:%u could not be verified:\n%s\n\n", name.c_str(), port,
                                 peer.reason)) +
        certificate_text(peer) +
        Utf8ToUtf16(FormatString("\n\nTrust this certificate for %s:%u?", name.c_str(), port));
    // Without a user interface no one can answer: the box is not answered Yes.
    const int answer = ShowPlatformMessageBox(text, BOX_CAPTION, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    // Any answer other than Yes refuses, and MB_DEFBUTTON2 makes No the default button. Nothing is
    // stored, so a later attempt asks again.
    if (answer != IDYES) {
        LogLine(2, TRUST_LOG_MASK, "SSL: session %d: the certificate of %s:%u was not trusted", session + 1,
                name.c_str(), port);
        return false;
    }
    // A failed write does not take back the user's Yes: both branches only log, and the connection
    // goes on.
    if (!Add_ssl_pin(name, port, fingerprint))
        LogLine(4, TRUST_LOG_MASK, "SSL: %s could not be written; %s:%u is trusted for this connection only",
                Ssl_trust_file_path().c_str(), name.c_str(), port);
    else
        LogLine(2, TRUST_LOG_MASK, "SSL: session %d: %s:%u trusted and pinned in %s", session + 1, name.c_str(),
                port, SSL_TRUST_FILE);
    return true;
}
