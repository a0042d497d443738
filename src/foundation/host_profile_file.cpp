// profiles.dat: the key table, the reader and the writer.
//
// The file is text: "[profile]" starts a profile, "[Hollant]" one of its
// Hollant proxy entries, and name=value lines set fields. Password fields are
// written as "enc_" + name with the enciphered bytes in hexadecimal. The file
// has no escape syntax for values, so the writer never emits a value that
// would read back differently or spill onto another line (see format_value).
#include "foundation/host_profile.h"

#include "foundation/host_profile_internal.h"
#include "foundation/log.h"
#include "platform/text_kit.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

using namespace host_profile_internal;

namespace {

// Lines are read up to this many characters; the rest of a longer line is
// dropped rather than read as a line of its own.
constexpr std::size_t MAX_LINE_CHARS = 1999;
constexpr std::size_t RECONNECT_STRING_BYTES = 512;
// One less than the field's 501 bytes: the remaining byte is the empty item that ends the list.
constexpr std::size_t WEB_FILTER_BYTES = 500;
constexpr std::size_t HOLLANT_KEY_BYTES = 20;

using KeyKind = HostProfileFieldKind;
// Which part of the writer emits a key (and under which condition).
using KeyGroup = HostProfileFieldGroup;
// enciphered: written as "enc_" + name.
using ProfileKey = HostProfileField;

// Each macro yields two initialisers of a table row, the offset and the size, so a row follows its
// struct member when that moves or is resized.
#define PF(field) offsetof(HostProfileData, field), sizeof(HostProfileData::field)
#define HF(field) offsetof(HollantEntry, field), sizeof(HollantEntry::field)

// In the order the writer emits them.
const ProfileKey PROFILE_KEYS[] = {
    {"server_ip_address", PF(ServerAddress), KeyKind::Text, KeyGroup::Basic, false, "Server address"},
    {"server_alias_name", PF(AliasName), KeyKind::Text, KeyGroup::Basic, false, "Profile name (alias)"},
    {"port_number", PF(Port), KeyKind::U16, KeyGroup::Basic, false, "Port"},
    {"telnet_terminal_type", PF(TerminalType), KeyKind::Text, KeyGroup::Basic, false, "Terminal type"},
    {"LU_ID", PF(LuId), KeyKind::Text, KeyGroup::Basic, false, "LU name"},
    {"nSslSupport", PF(SslSupport), KeyKind::U8, KeyGroup::Basic, false, "SSL (0 none, 1 or 2 the SSL tunnel mode)"},
    {"nCodePage", PF(CodePage), KeyKind::U16, KeyGroup::Basic, false, "Display code page (0 the system's)"},
    {"nConversionType", PF(ConversionType), KeyKind::U16, KeyGroup::Basic, false, "Host code page (0 the default; 65001 for a UTF-8 host)"},
    {"bUseHollantOnly", PF(UseHollantOnly), KeyKind::U8, KeyGroup::Basic, false, "Use the Hollant proxy entries only"},
    {"nAutoLaunchSession", PF(AutoLaunchSession), KeyKind::U8, KeyGroup::Basic, false, "Starts on session (1-4, 0 none)"},
    {"szKeyboardType", PF(KeyboardType), KeyKind::Text, KeyGroup::Basic, false, "Keyboard type"},
    {"login_name_prompt", PF(LoginNamePrompt), KeyKind::Text, KeyGroup::Basic, false, "Login prompt"},
    {"name_to_use", PF(NameToUse), KeyKind::Text, KeyGroup::Basic, true, "Login name"},
    {"password_prompt", PF(PasswordPrompt), KeyKind::Text, KeyGroup::Basic, false, "Password prompt"},
    {"password_to_use", PF(PasswordToUse), KeyKind::Text, KeyGroup::Basic, true, "Password"},
    {"telnet_negotiation_string", PF(TelnetNegotiationString), KeyKind::Text, KeyGroup::Basic, false, "Terminal type sent in the negotiation"},
    {"command_prompt", PF(CommandPrompt), KeyKind::Text, KeyGroup::Basic, false, "Command prompt"},
    {"command_to_use", PF(CommandToUse), KeyKind::Text, KeyGroup::Basic, true, "Command"},

    {"bSshEnable", PF(SshEnable), KeyKind::U8, KeyGroup::Ssh, false, "Use SSH"},
    {"bSshHostListOnly", PF(SshHostListOnly), KeyKind::U8, KeyGroup::Ssh, false, "Known SSH hosts only"},
    {"bSshNoSavePasswords", PF(SshNoSavePasswords), KeyKind::U8, KeyGroup::Ssh, false, "Do not save SSH passwords"},
    {"nSshPrivateKeyID", PF(SshPrivateKeyId), KeyKind::U16, KeyGroup::Ssh, false, "SSH private key number"},
    {"bSsh2PrivateKey", PF(Ssh2PrivateKey), KeyKind::U8, KeyGroup::Ssh, false, "SSH-2 private key"},
    {"bSshTunnel", PF(SshTunnel), KeyKind::U8, KeyGroup::Ssh, false, "SSH tunnel"},
    {"szSshTunnelAddress", PF(SshTunnelAddress), KeyKind::Text, KeyGroup::Ssh, false, "SSH tunnel address"},
    {"nSshTunnelPort", PF(SshTunnelPort), KeyKind::U16, KeyGroup::Ssh, false, "SSH tunnel port"},
    {"szSshLoginName", PF(SshLoginName), KeyKind::Text, KeyGroup::Ssh, false, "SSH login name"},
    {"szSshPassword", PF(SshPassword), KeyKind::Text, KeyGroup::Ssh, true, "SSH password"},
    {"nProxyType", PF(ProxyType), KeyKind::U8, KeyGroup::Ssh, false, "Proxy type"},
    {"szProxyHost", PF(ProxyHost), KeyKind::Text, KeyGroup::Ssh, false, "Proxy host"},
    {"nProxyPort", PF(ProxyPort), KeyKind::U16, KeyGroup::Ssh, false, "Proxy port"},
    {"szProxyUsername", PF(ProxyUsername), KeyKind::Text, KeyGroup::Ssh, false, "Proxy user name"},
    {"szProxyPassword", PF(ProxyPassword), KeyKind::Text, KeyGroup::Ssh, true, "Proxy password"},
    {"nProxyDNS", PF(ProxyDns), KeyKind::U8, KeyGroup::Ssh, false, "Proxy resolves host names"},
    {"szProxyTelnetCommand", PF(ProxyTelnetCommand), KeyKind::Text, KeyGroup::Ssh, false, "Proxy Telnet command"},

    {"szWebAddress", PF(WebAddress), KeyKind::Text, KeyGroup::Web, false, "Start address"},
    {"nHttpAccessType", PF(HttpAccessType), KeyKind::U8, KeyGroup::Web, false, "HTTP access type"},
    {"szHttpProxyServer", PF(HttpProxyServer), KeyKind::Text, KeyGroup::Web, false, "HTTP proxy server"},
    {"nHttpProxyPort", PF(HttpProxyPort), KeyKind::U16, KeyGroup::Web, false, "HTTP proxy port"},
    {"bHttpProxyLocalBypass", PF(HttpProxyLocalBypass), KeyKind::U8, KeyGroup::Web, false, "No HTTP proxy for local addresses"},
    {"nHttpsAccessType", PF(HttpsAccessType), KeyKind::U8, KeyGroup::Web, false, "HTTPS access type"},
    {"szHttpsProxyServer", PF(HttpsProxyServer), KeyKind::Text, KeyGroup::Web, false, "HTTPS proxy server"},
    {"nHttpsProxyPort", PF(HttpsProxyPort), KeyKind::U16, KeyGroup::Web, false, "HTTPS proxy port"},
    {"bHttpsProxyLocalBypass", PF(HttpsProxyLocalBypass), KeyKind::U8, KeyGroup::Web, false, "No HTTPS proxy for local addresses"},
    {"bWebAllowLocal", PF(WebAllowLocal), KeyKind::U8, KeyGroup::Web, false, "Allow local pages"},
    {"szWebFilters", PF(WebFilters), KeyKind::Filters, KeyGroup::Web, false, "Address filters (comma-separated)"},
    {"szHttpProxyUsername", PF(HttpProxyUsername), KeyKind::Text, KeyGroup::Web, false, "HTTP proxy user name"},
    {"szHttpProxyPassword", PF(HttpProxyPassword), KeyKind::Text, KeyGroup::Web, true, "HTTP proxy password"},
    {"szHttpsProxyUsername", PF(HttpsProxyUsername), KeyKind::Text, KeyGroup::Web, false, "HTTPS proxy user name"},
    {"szHttpsProxyPassword", PF(HttpsProxyPassword), KeyKind::Text, KeyGroup::Web, true, "HTTPS proxy password"},

    {"szAutologinProgram", PF(AutologinProgram), KeyKind::Text, KeyGroup::Autologin, false, "Sign-on program"},
    {"szAutologinMenu", PF(AutologinMenu), KeyKind::Text, KeyGroup::Autologin, false, "Sign-on menu"},
    {"szAutologinCurrentLibrary", PF(AutologinCurrentLibrary), KeyKind::Text, KeyGroup::Autologin, false, "Sign-on current library"},

    {"szWanConnectionName", PF(WanConnectionName), KeyKind::Text, KeyGroup::Wan, false, "Dial-up connection name"},
    {"nWanConnectionType", PF(WanConnectionType), KeyKind::U16, KeyGroup::Wan, false, "Dial-up connection type"},
    {"szWanConnectionDetails", PF(WanConnectionDetails), KeyKind::Text, KeyGroup::Wan, false, "Dial-up connection details"},
    {"szWanUserName", PF(WanUserName), KeyKind::Text, KeyGroup::Wan, false, "Dial-up user name"},
    {"szWanPassword", PF(WanPassword), KeyKind::Text, KeyGroup::Wan, true, "Dial-up password"},
    {"szWanDomain", PF(WanDomain), KeyKind::Text, KeyGroup::Wan, false, "Dial-up domain"},
    {"bWanAutoDisconnect", PF(WanAutoDisconnect), KeyKind::U8, KeyGroup::Wan, false, "Hang up automatically"},
    {"bWanOverwriteConnection", PF(WanOverwriteConnection), KeyKind::U8, KeyGroup::Wan, false, "Overwrite the connection"},
    {"bWanUseWlanIfAvailable", PF(WanUseWlanIfAvailable), KeyKind::U8, KeyGroup::Wan, false, "Use wireless LAN when available"},
    {"bWanSpecificIpAddr", PF(WanSpecificIpAddr), KeyKind::U8, KeyGroup::Wan, false, "Fixed IP address"},
    {"bWanSwCompression", PF(WanSwCompression), KeyKind::U8, KeyGroup::Wan, false, "Software compression"},
    {"bWanIpHeaderCompression", PF(WanIpHeaderCompression), KeyKind::U8, KeyGroup::Wan, false, "IP header compression"},
    {"bWanSpecificNameServers", PF(WanSpecificNameServers), KeyKind::U8, KeyGroup::Wan, false, "Fixed name servers"},
    {"szWanIpAddr", PF(WanIpAddr), KeyKind::Text, KeyGroup::Wan, false, "IP address"},
    {"szWanDnsAddr", PF(WanDnsAddr), KeyKind::Text, KeyGroup::Wan, false, "DNS server"},
    {"szWanAltDnsAddr", PF(WanAltDnsAddr), KeyKind::Text, KeyGroup::Wan, false, "Second DNS server"},
    {"szWanWinsAddr", PF(WanWinsAddr), KeyKind::Text, KeyGroup::Wan, false, "WINS server"},
    {"szWanAltWinsAddr", PF(WanAltWinsAddr), KeyKind::Text, KeyGroup::Wan, false, "Second WINS server"},

    {"bUseLoadBalancing", PF(UseLoadBalancing), KeyKind::U8, KeyGroup::Balance, false, "Load balancing"},

    {"Hollant_nType", HF(Type), KeyKind::U8, KeyGroup::Hollant, false, "Entry type"},
    {"Hollant_nDisconnect", HF(Disconnect), KeyKind::U8, KeyGroup::Hollant, false, "Disconnect the host with the proxy"},
    {"Hollant_nSslSupport", HF(SslSupport), KeyKind::U8, KeyGroup::Hollant, false, "SSL (0 none, 1 or 2 the SSL tunnel mode)"},
    {"Hollant_szAddr", HF(Address), KeyKind::Text, KeyGroup::Hollant, false, "Proxy address"},
    {"Hollant_nPort", HF(Port), KeyKind::U16, KeyGroup::Hollant, false, "Proxy port"},
    {"Hollant_nReconnectString", HF(ReconnectString), KeyKind::Reconnect, KeyGroup::Hollant, false, "Reconnect string"},
    {"Hollant_nEncryptionType", HF(EncryptionType), KeyKind::U8, KeyGroup::Hollant, false, "Encrypted handshake (1)"},
    {"Hollant_nEncryptionKey", HF(EncryptionKey), KeyKind::HollantKey, KeyGroup::Hollant, false, "Encryption key (40 hex digits)"},
    {"Hollant_nEncryptionKeyLength", HF(EncryptionKeyLength), KeyKind::U8, KeyGroup::Hollant, true, "Encryption key length"},
    {"Hollant_nNoClientAutoReconnect", HF(NoClientAutoReconnect), KeyKind::U8, KeyGroup::Hollant, false, "No automatic reconnect"},
};

#undef PF
#undef HF

// Line ends are not blanks here; the reader splits at the newline, and trim takes off the carriage
// return itself.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Case is not significant, so a hand-edited "PORT_NUMBER" still finds its row. The result points
// into the constant table and stays valid for the whole run; an unknown name gives null.
const ProfileKey* find_key(std::string_view name) {
    for (const auto& key : PROFILE_KEYS)
        if (Equal_no_case(name, key.name)) return &key;
    return nullptr;
}

// Hexadecimal pairs to bytes, stopping at the first pair that is not one
// (not Hex_bytes, which refuses the whole text: a damaged tail keeps what
// came before it, as profiles have always been read).
std::string hex_to_bytes(std::string_view hex) {
    std::string bytes;
    // Works on whole pairs, so an odd last digit is dropped: "4A4" gives the one byte 0x4A.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = Hex_value(hex[i]), low = Hex_value(hex[i + 1]);
        if (high < 0 || low < 0) break;
        bytes.push_back(static_cast<char>((high << 4) | low));
    }
    return bytes;
}

std::string bytes_to_hex(const BYTE* data, std::size_t length) {
    return Hex_string(std::string_view(reinterpret_cast<const char*>(data), length), false);
}

// Decimal as the C library reads it (sign, digits, anything after ignored),
// saturated, then cut to the field's width as a C cast would.
std::uint32_t parse_number(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(text[i] - '0'), 0xFFFFFFFFull);
    return negative ? static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(value))
                    : static_cast<std::uint32_t>(value);
}

std::string_view alias_of(const HostProfile& node) {
    return FieldText(node.data.AliasName, sizeof(node.data.AliasName));
}

// A port of a profile (the host's, a tunnel's, a proxy's): a decimal number
// 1-65535 and nothing else.
// Anything other would reach the connection cut to 16 bits (70000 became
// 4464), so a profile that holds one is refused as a whole.
bool valid_port(std::string_view value) {
    // At most five digits, so the sum below stays under 100000 and cannot overflow. Leading zeros
    // within that length pass ("00080" is 80), while a sign, a blank or an empty text does not.
    if (value.empty() || value.size() > 5) return false;
    std::uint32_t port = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    return port >= 1 && port <= 65535;
}

// The keys that hold a TCP port: each takes the host port's rule.
bool is_port_key(const char* name) {
    // The comparison is exact, so callers pass the name from the key table and not the spelling
    // found in the file, which may differ in case.
    for (const char* port_key : {"port_number", "nSshTunnelPort", "nProxyPort", "nHttpProxyPort", "nHttpsProxyPort",
                                 "Hollant_nPort"})
        if (std::strcmp(name, port_key) == 0) return true;
    return false;
}

// False when the value makes the profile unusable (a port that is not one);
// *refused_key then names its key.
bool apply_key(HostProfile& node, std::string_view name, std::string_view value, int hollant_sections,
               const char** refused_key) {
    std::string clear;
    // The prefix alone decides that a value is deciphered; the row's enciphered flag is not
    // consulted. A secret without the prefix is therefore taken as clear text, which is how
    // SetHostProfileFieldText hands its values in.
    if (name.size() > 4 && Starts_no_case(name, "enc_")) {
        clear = hex_to_bytes(value);
        // The key comes from the alias read so far, so server_alias_name must stand before every
        // enciphered line of its profile. The writer's table order guarantees that.
        HostProfileFieldCipher(alias_of(node), reinterpret_cast<BYTE*>(clear.data()), clear.size());
        // Cuts off the zero padding that ProfileWriter::Value added before enciphering.
        clear.resize(strnlen(clear.data(), clear.size()));
        // From here on value looks into clear, so clear must stay untouched until the field is
        // set; each way out of the function wipes it.
        value = clear;
        name.remove_prefix(4);
    }
    const ProfileKey* key = find_key(name);
    // An unknown key is skipped and does not make the profile unusable. As nothing keeps it, it is
    // gone once the file is written again.
    if (!key) {
        Wipe_secret(clear);
        return true;
    }
    // Checked before anything is stored, so a refused port leaves the field as it was, which is 0
    // in a fresh node.
    if (is_port_key(key->name) && !valid_port(value)) {
        Wipe_secret(clear);
        *refused_key = key->name;
        return false;
    }
    BYTE* base = reinterpret_cast<BYTE*>(&node.data);
    if (key->group == KeyGroup::Hollant) {
        // Keys of a fourth (or later) section, or before the first, go nowhere.
        if (hollant_sections < 1 || hollant_sections > HOLLANT_ENTRY_SLOTS) {
            Wipe_secret(clear);
            return true;
        }
        // The section number counts from 1 and the array from 0. Offsets in the Hollant rows are
        // relative to the entry, hence the new base.
        base = reinterpret_cast<BYTE*>(&node.data.HollantEntries[hollant_sections - 1]);
    }
    BYTE* field = base + key->offset;
    switch (key->kind) {
    case KeyKind::Text: SetFieldText(reinterpret_cast<char*>(field), key->size, value); break;
    case KeyKind::U8: *field = static_cast<BYTE>(parse_number(value)); break;
    case KeyKind::U16: {
        // Copied bytewise, because the packed layout puts words at odd offsets (Port lies at node
        // offset 107) where a WORD pointer would be misaligned.
        const WORD number = static_cast<WORD>(parse_number(value));
        std::memcpy(field, &number, sizeof(number));
        break;
    }
    case KeyKind::Filters: SetWebFilters(node.data, value); break;
    case KeyKind::Reconnect: {
        auto& entry = *reinterpret_cast<HollantEntry*>(base);
        // Cleared as a whole first, so a shorter string leaves no tail of the previous one in the
        // image.
        std::memset(entry.ReconnectString, 0, sizeof(entry.ReconnectString));
        std::size_t length = 0;
        for (std::size_t i = 0; i < value.size() && length < RECONNECT_STRING_BYTES;) {
            // A percent sign counts as an escape only with two hexadecimal digits after it,
            // otherwise it stands for itself. "A%0D" gives the two bytes 41 0D, and "50%" keeps
            // its percent sign. Input beyond 512 resulting bytes is dropped.
            if (value[i] == '%' && i + 2 < value.size() && Hex_value(value[i + 1]) >= 0 &&
                Hex_value(value[i + 2]) >= 0) {
                entry.ReconnectString[length++] = static_cast<BYTE>((Hex_value(value[i + 1]) << 4) | Hex_value(value[i + 2]));
                i += 3;
            } else {
                entry.ReconnectString[length++] = static_cast<BYTE>(value[i++]);
            }
        }
        entry.ReconnectLength = static_cast<WORD>(length);
        break;
    }
    case KeyKind::HollantKey: {
        // This key carries no "enc_" prefix although the file holds it enciphered; its kind, not
        // its name, leads to the deciphering here. Digits past the fortieth are ignored, and a
        // short key is filled with zeros before the cipher runs, so the cipher covers the same 20
        // bytes as in the writer.
        std::string bytes = hex_to_bytes(value.substr(0, HOLLANT_KEY_BYTES * 2));
        bytes.resize(HOLLANT_KEY_BYTES, '\0');
        HostProfileFieldCipher(alias_of(node), reinterpret_cast<BYTE*>(bytes.data()), bytes.size());
        std::memcpy(field, bytes.data(), HOLLANT_KEY_BYTES);
        Wipe_secret(bytes);
        break;
    }
    }
    Wipe_secret(clear);
    return true;
}

// A name or value beginning with a double quote is the text up to the next one.
std::string_view unquote(std::string_view text) {
    // Text after the closing quote is dropped, so "a b" followed by a remark yields a b. Without a
    // closing quote the rest of the text is taken.
    if (text.empty() || text.front() != '"') return text;
    text.remove_prefix(1);
    const std::size_t end = text.find('"');
    return end == std::string_view::npos ? text : text.substr(0, end);
}

// Runs before unquote, so blanks inside the quotes survive while those around them go. The
// carriage return is stripped at the end only, where a CRLF line leaves it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// A value as it will read back through the reader above: one line, quoted
// when it holds a blank. Control characters cannot be kept on one line and
// become blanks; a double quote is kept where the reader returns it
// unchanged (bare, not first, no blank at either end), else it becomes an
// apostrophe, so no value can end a quoted text early or start a new line.
std::string format_value(std::string_view raw) {
    std::string value(raw);
    for (char& c : value)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) c = ' ';
    // Determined after the control characters have become blanks, since those new blanks need
    // quoting as well.
    const bool has_blank = value.find_first_of(" \t") != std::string::npos;
    if (value.find('"') != std::string::npos) {
        // The reader treats a quote as special only in first place, so 5" disk can be written
        // bare, inner blank included. A value that begins with a quote, such as "x y", has its
        // quotes turned into apostrophes and is then quoted itself, giving "'x y'".
        const bool reads_back_bare = value.front() != '"' && !is_blank(value.front()) && !is_blank(value.back());
        if (reads_back_bare) return value;
        std::replace(value.begin(), value.end(), '"', '\'');
    }
    return has_blank ? "\"" + value + "\"" : value;
}

// The web filter items, separated by commas as the file writes them.
std::string filter_list(const BYTE* field, std::size_t size) {
    std::string list;
    const char* items = reinterpret_cast<const char*>(field);
    // Steps from item to item over their zeros until an empty item or the end of the field: the
    // bytes a 0 b 0 0 give "a,b". Passing size - at keeps FieldText inside the field when the last
    // item has no terminator.
    for (std::size_t at = 0; at < size && items[at] != 0;) {
        const std::string_view item = FieldText(items + at, size - at);
        if (!list.empty()) list += ',';
        list += item;
        at += item.size() + 1;
    }
    return list;
}

// Appends profiles to a string owned by the caller, which must outlive the writer. Profile sets
// alias_, type_ and entry_ for the profile at hand, and Key, Value and reconnect_text depend on
// them, so the private methods work only while Profile is running.
class ProfileWriter {
public:
    explicit ProfileWriter(std::string& out) : out_(out) {}

    // Emits the groups in a fixed order, with the Hollant sections last: the reader assigns
    // Hollant keys to the section opened before them. The node is not const because its entry
    // count is corrected on the way.
    void Profile(HostProfile& node) {
        HostProfileData& data = node.data;
        // Secrets are held in clear in the node and enciphered under the alias as it stands now. A
        // renamed profile is thus written consistently under its new name.
        alias_ = std::string(alias_of(node));
        type_ = std::string(FieldText(data.TerminalType, sizeof(data.TerminalType)));
        const bool web = IsWebTerminalType(data);
        out_ += "\r\n[profile]\r\n";
        Group(KeyGroup::Basic, reinterpret_cast<BYTE*>(&data));
        if (data.SshEnable) {
            Group(KeyGroup::Ssh, reinterpret_cast<BYTE*>(&data));
        } else if (web) {
            Group(KeyGroup::Web, reinterpret_cast<BYTE*>(&data));
        }
        Group(KeyGroup::Autologin, reinterpret_cast<BYTE*>(&data));
        // Without a connection name the whole dial-up group is left out, and the reader then
        // supplies the defaults for three of its switches.
        if (!FieldText(data.WanConnectionName, sizeof(data.WanConnectionName)).empty())
            Group(KeyGroup::Wan, reinterpret_cast<BYTE*>(&data));
        Group(KeyGroup::Balance, reinterpret_cast<BYTE*>(&data));
        BYTE written = 0;
        if (!web) {
            for (auto& entry : data.HollantEntries) {
                // Type 0 marks an unused slot and ends the list. An entry behind such a gap is not
                // written, so entries must fill the slots from the first one on.
                if (entry.Type == 0) break;
                out_ += "\r\n[Hollant]\r\n";
                // Tells Key which entry it is in; the reconnect string needs its length and the
                // encryption keys their type from there.
                entry_ = &entry;
                Group(KeyGroup::Hollant, reinterpret_cast<BYTE*>(&entry));
                ++written;
            }
        }
        // The count follows what was written, not what the node claimed before. It is 0 for a web
        // profile, which writes no Hollant sections.
        data.HollantEntryCount = written;
        entry_ = nullptr;
    }

private:
    void Group(KeyGroup group, BYTE* base) {
        // Table order is file order. The alias row must stay ahead of the enciphered rows, because
        // the reader needs the alias to decipher them.
        for (const auto& key : PROFILE_KEYS)
            if (key.group == group) Key(key, base + key.offset);
    }

    void Key(const ProfileKey& key, const BYTE* field) {
        const std::string_view name = key.name;
        // With encryption off neither the key nor its length is written. Without this test a key
        // line would appear for every entry, since the HollantKey case below does not skip an
        // all-zero key.
        if (entry_ && entry_->EncryptionType == 0 &&
            (name == "Hollant_nEncryptionKey" || name == "Hollant_nEncryptionKeyLength"))
            return;
        switch (key.kind) {
        case KeyKind::Text: {
            const std::string_view text = FieldText(reinterpret_cast<const char*>(field), key.size);
            if (text.empty()) return;
            // The blank node the reader starts from already holds these default prompts, so their
            // lines are not needed.
            if (name == "login_name_prompt" && text == "login:") return;
            if (name == "password_prompt" && text == "password:") return;
            Value(key, text);
            return;
        }
        case KeyKind::U8:
        case KeyKind::U16: {
            // Starting from zero lets a one-byte copy give the right number on a little-endian
            // machine. A zero is not written, because the reader's blank node has zero there.
            WORD number = 0;
            std::memcpy(&number, field, key.kind == KeyKind::U8 ? 1 : 2);
            if (number == 0) return;
            Value(key, std::to_string(number));
            return;
        }
        case KeyKind::Filters: {
            const std::string list = filter_list(field, key.size);
            if (!list.empty()) Value(key, list);
            return;
        }
        case KeyKind::Reconnect: {
            // Limits the length to the buffer even when the node's own length field is larger.
            // entry_ is set here, since the one row of this kind belongs to the Hollant group.
            const std::size_t length = std::min<std::size_t>(entry_->ReconnectLength, RECONNECT_STRING_BYTES);
            if (length == 0) return;
            Line(name, reconnect_text(field, length));
            return;
        }
        case KeyKind::HollantKey: {
            BYTE bytes[HOLLANT_KEY_BYTES];
            // The cipher works in place, so it gets a copy; the node must keep its clear key.
            std::memcpy(bytes, field, sizeof(bytes));
            HostProfileFieldCipher(alias_, bytes, sizeof(bytes));
            Line(name, bytes_to_hex(bytes, sizeof(bytes)));
            std::memset(bytes, 0, sizeof(bytes));
            return;
        }
        }
    }

    // Writes the value, enciphered when the key asks for it: zero-padded to
    // the next multiple of 8 bytes (at least one zero), then in hexadecimal.
    void Value(const ProfileKey& key, std::string_view text) {
        // Only clear values need format_value. Enciphered ones go out as hexadecimal digits, which
        // hold no blank, quote or line end.
        if (!key.enciphered) {
            Line(key.name, format_value(text));
            return;
        }
        std::string padded(text);
        // Six characters become 8 bytes (16 digits), and eight characters become 16 bytes, because
        // one zero is added even when the length is already a multiple of 8. That zero lets
        // apply_key find the end of the text.
        padded.resize((text.size() / 8 + 1) * 8, '\0');
        HostProfileFieldCipher(alias_, reinterpret_cast<BYTE*>(padded.data()), padded.size());
        Line(std::string("enc_") + key.name, bytes_to_hex(reinterpret_cast<const BYTE*>(padded.data()), padded.size()));
        Wipe_secret(padded);
    }

    // Printable bytes stay as they are (never a percent sign or a double
    // quote, nor anything for the IBM terminal types); the rest as %XX.
    std::string reconnect_text(const BYTE* bytes, std::size_t length) const {
        static const char HEX[] = "0123456789ABCDEF";
        // The IBM test matches by prefix, so it covers each terminal type whose name begins with
        // those letters.
        const bool ibm = Starts_no_case(type_, "IBM");
        std::string out;
        for (std::size_t i = 0; i < length; ++i) {
            const BYTE b = bytes[i];
            if (b >= 32 && b <= 126 && b != '%' && b != '"' && !ibm) {
                out.push_back(static_cast<char>(b));
            } else {
                out.push_back('%');
                out.push_back(HEX[b >> 4]);
                out.push_back(HEX[b & 0xF]);
            }
        }
        // May still hold blanks, which format_value quotes; a double quote cannot occur, having
        // become %22. The longest case, 512 escaped bytes, takes 1536 characters and with its key
        // name stays below the reader's limit of 1999.
        return format_value(out);
    }

    void Line(std::string_view name, std::string_view value) {
        out_ += name;
        out_ += '=';
        out_ += value;
        out_ += "\r\n";
    }

    std::string& out_;
    std::string alias_;
    std::string type_;
    // Null outside the Hollant sections; Key uses that to tell whether the encryption test
    // applies.
    HollantEntry* entry_ = nullptr;
};

}  // namespace

namespace host_profile_internal {

// The single test that decides which meaning the shared bytes from node offset 540 have. The whole
// name must match, in any case.
bool IsWebTerminalType(const HostProfileData& data) {
    return Equal_no_case(FieldText(data.TerminalType, sizeof(data.TerminalType)), "WEB");
}

void SetWebFilters(HostProfileData& data, std::string_view list) {
    // The zero fill provides the terminator of each item and the empty item at the end, so the
    // loop below copies only the characters.
    std::memset(data.WebFilters, 0, sizeof(data.WebFilters));
    std::size_t at = 0;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        // An empty item would mark the end of the list and hide those after it, so "a,,b" is
        // stored as a and b.
        if (item.empty()) continue;
        // The item, its 0 and the empty item that ends the list must fit.
        if (at + item.size() + 2 > WEB_FILTER_BYTES + 1) break;
        std::memcpy(data.WebFilters + at, item.data(), item.size());
        at += item.size() + 1;
    }
}

// Brings a node into a state that the other functions and the fixed image can rely on: right size
// and version, texts terminated, counts and lengths within their arrays. It changes nothing in a
// node that already meets these rules, so it can be run repeatedly.
void SanitizeNode(HostProfile& node) {
    node.Size = HOST_PROFILE_SIZE;
    node.Version = HOST_PROFILE_VERSION;
    node.Next = 0;
    HostProfileData& data = node.data;
    const bool web = IsWebTerminalType(data);
    BYTE* base = reinterpret_cast<BYTE*>(&data);
    for (const auto& key : PROFILE_KEYS) {
        if (key.kind != KeyKind::Text || key.group == KeyGroup::Hollant) continue;
        // Only the side of the shared bytes that the profile uses.
        if (key.group == KeyGroup::Ssh && web) continue;
        // Terminating the other side would damage live data. The last byte of SshTunnelAddress,
        // node offset 596, lies inside WebAddress, so a web address of more than 56 characters
        // would be cut there.
        if (key.group == KeyGroup::Web && !web) continue;
        base[key.offset + key.size - 1] = 0;
    }
    if (web) {
        // The filter list is not of kind Text, so the loop above passes it by. It needs two zeros
        // at its end, one for the last item and one for the empty item.
        data.WebFilters[sizeof(data.WebFilters) - 1] = 0;
        data.WebFilters[sizeof(data.WebFilters) - 2] = 0;
    }
    if (data.HollantEntryCount > HOLLANT_ENTRY_SLOTS) data.HollantEntryCount = HOLLANT_ENTRY_SLOTS;
    // All three slots are treated, not just the counted ones, because the whole image is kept and
    // the writer goes by Type, not by the count.
    for (auto& entry : data.HollantEntries) {
        entry.Address[sizeof(entry.Address) - 1] = 0;
        if (entry.ReconnectLength > RECONNECT_STRING_BYTES) entry.ReconnectLength = RECONNECT_STRING_BYTES;
        if (entry.EncryptionKeyLength > HOLLANT_KEY_BYTES) entry.EncryptionKeyLength = HOLLANT_KEY_BYTES;
    }
}

}  // namespace host_profile_internal

// Reads line by line with one open profile at a time. A "[profile]" line closes the previous
// profile and opens a blank one, "[Hollant]" lines advance the entry, and other lines go through
// apply_key. Finished nodes land in profiles or refused, and both lists are put in order at the
// end.
ProfileReadResult ReadProfilesText(std::string_view text) {
    ProfileReadResult result;
    std::unique_ptr<HostProfile> current;
    int hollant_sections = 0;
    bool current_refused = false;  // a value made the open profile unusable
    std::string refusal;           // what made it so, for the user

    // Keeps a finished profile when it has an alias and a terminal type;
    // false once the list is full.
    auto close_profile = [&]() -> bool {
        if (!current) return true;
        const HostProfileData& data = current->data;
        // The terminal type has only to be present; its name is not checked against
        // HostProfileTerminalTypes.
        const bool usable = !current_refused && !FieldText(data.AliasName, sizeof(data.AliasName)).empty() &&
                            !FieldText(data.TerminalType, sizeof(data.TerminalType)).empty();
        const std::string alias(FieldText(data.AliasName, sizeof(data.AliasName)));
        // A profile without an alias is dropped silently, as there is no name to report it under.
        // The refused list has the same limit as the other one, to bound memory.
        if (!usable && !alias.empty() && result.refused.size() < MAX_PROFILE_NODES) {
            // With an alias present and no refused value, the missing terminal type is the one
            // reason left.
            const std::string reason = !refusal.empty() ? refusal : "it has no telnet_terminal_type";
            result.refused.push_back({alias, reason, std::move(current)});
        }
        if (usable) {
            // Exactly 1000 usable profiles are not a truncation; the flag is set when one more
            // usable profile is closed. Returning false then stops the reading.
            if (result.profiles.size() >= MAX_PROFILE_NODES) {
                result.truncated = true;
                current.reset();
                return false;
            }
            result.profiles.push_back(std::move(current));
        }
        current.reset();
        return true;
    };

    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, std::min(end - start, MAX_LINE_CHARS));
        // Moves on by the full line length, not the shortened one, so the cut-off rest is not
        // taken for a new line. For a last line without a newline this passes the end and stops
        // the loop.
        start = end + 1;

        while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
        if (Starts_no_case(line, "[profile]")) {
            // Must come before the node is replaced, since closing moves the open node into one of
            // the result lists.
            if (!close_profile()) break;
            current = NewHostProfileNode();
            hollant_sections = 0;
            current_refused = false;
            refusal.clear();
            continue;
        }
        // Everything ahead of the first "[profile]" line is ignored.
        if (!current) continue;
        if (Starts_no_case(line, "[Hollant]")) {
            // The counter goes on past 3 so that apply_key can recognise and drop the keys of
            // surplus sections; held at 3, they would overwrite the third entry. The count stored
            // in the node is limited instead.
            ++hollant_sections;
            current->data.HollantEntryCount = static_cast<BYTE>(std::min(hollant_sections, HOLLANT_ENTRY_SLOTS));
            continue;
        }
        // Splits at the first equals sign, so a value may contain further ones, as web addresses
        // often do.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = unquote(trim(line.substr(0, equals)));
        const std::string_view value = unquote(trim(line.substr(equals + 1)));
        // A name must begin with a letter, so lines starting with a semicolon or another mark are
        // skipped. An empty value leaves the field as it is. The cast matters: isalpha is
        // undefined for negative char values.
        if (name.empty() || !std::isalpha(static_cast<unsigned char>(name.front())) || value.empty()) continue;
        const char* refused_key = "";
        if (!apply_key(*current, name, value, hollant_sections, &refused_key)) {
            // The first bad port is logged and becomes the reason shown to the user; later ones in
            // the same profile are skipped too but not reported. Reading goes on, so the refused
            // node still gets its remaining fields for the editor.
            if (!current_refused) {
                // The value is a view without a terminating zero, so the format needs an explicit
                // length, passed as int.
                const int shown = static_cast<int>(std::min<std::size_t>(value.size(), 20));
                LogLine(3, LOG_CORE, "profiles.dat: %s \"%.*s\" is not a port 1-65535; the profile is not valid",
                        refused_key, shown, value.data());
                refusal = std::string("its ") + refused_key + " \"" +
                          std::string(value.substr(0, static_cast<std::size_t>(shown))) + "\" is not a port 1-65535";
            }
            current_refused = true;
        }
    }
    // No header follows the last profile, so it is closed here. After a stop on a full list
    // current is already empty, and nothing is added twice.
    if (current) close_profile();
    if (result.truncated) LogLine(3, LOG_CORE, "profiles.dat holds more than %u profiles; the rest is ignored",
                                  static_cast<unsigned>(MAX_PROFILE_NODES));

    const auto finish = [](HostProfile& node) {
        // Keys of the web and SSH settings share bytes; a file that sets both
        // kinds may leave a text of the other kind without its terminator.
        SanitizeNode(node);
        HostProfileData& data = node.data;
        // The terminal settings are known only after the whole profile is read, so the defaults
        // are set here. With a connection name present, a missing switch means 0, because the
        // writer leaves zeros out; turning it on here would undo the user's choice.
        if (FieldText(data.WanConnectionName, sizeof(data.WanConnectionName)).empty()) {
            data.WanAutoDisconnect = 1;
            data.WanUseWlanIfAvailable = 1;
            data.WanSwCompression = 1;
        }
    };
    for (auto& node : result.profiles) finish(*node);
    // Refused nodes get the same treatment, because an editor reads their fields too.
    for (RefusedProfile& refused : result.refused)
        if (refused.node) finish(*refused.node);
    return result;
}

// Each list element must hold a node; there is no test for null. An empty list gives an empty
// text.
std::string WriteProfilesText(HostProfileList& profiles) {
    std::string out;
    ProfileWriter writer(out);
    for (auto& node : profiles) writer.Profile(*node);
    return out;
}

// Returns copies of the rows. Their name and label pointers refer to string literals, so they
// remain valid after the vector is gone.
std::vector<HostProfileField> HostProfileFields() {
    return std::vector<HostProfileField>(std::begin(PROFILE_KEYS), std::end(PROFILE_KEYS));
}

const HostProfileField* FindHostProfileField(std::string_view name) { return find_key(name); }

const std::vector<std::string>& HostProfileTerminalTypes() {
    // The named rows of the connection's terminal-type table (the empty rows
    // stand for a session without emulation and cannot be chosen).
    static const std::vector<std::string> names = {
        "IBM-3477-FC",  "IBM-3477-FG",  "IBM-3180-2",   "IBM-3179-2",   "IBM-3196-A1", "IBM-5292-2",
        "IBM-5291-1",   "IBM-5251-11",  "IBM-5555-C01", "IBM-5555-B01", "IBM-3279-5-E", "IBM-3278-5-E",
        "IBM-3279-2-E", "IBM-3278-2-E", "IBM-3279-5",   "IBM-3278-5",   "IBM-3279-2",  "IBM-3278-2",
        "HP",           "XTERM",        "VT220",        "VT100",        "WEB",
    };
    return names;
}

bool IsHostProfileTerminalType(std::string_view name) {
    for (const std::string& type : HostProfileTerminalTypes())
        if (Equal_no_case(type, name)) return true;
    return false;
}

bool HostProfileNodeIsWeb(const HostProfile& node) { return IsWebTerminalType(node.data); }

namespace {

// Also applied to fields outside the Hollant group, so callers must leave entry at its default of
// 0 or pass a valid one there too.
bool valid_entry(int entry) { return entry >= 0 && entry < HOLLANT_ENTRY_SLOTS; }

const BYTE* field_base(const HostProfile& node, const HostProfileField& field, int entry) {
    if (field.group == KeyGroup::Hollant) return reinterpret_cast<const BYTE*>(&node.data.HollantEntries[entry]);
    return reinterpret_cast<const BYTE*>(&node.data);
}

// A decimal number of at most `limit`; false for anything else.
bool parse_limited(std::string_view text, std::uint32_t limit, std::uint32_t* out) {
    // Ten digits cannot overflow the 64-bit sum. Unlike parse_number this refuses a sign or
    // trailing text instead of ignoring it, and *out is written on success alone.
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > limit) return false;
    *out = static_cast<std::uint32_t>(number);
    return true;
}

}  // namespace

// Secrets come back in clear, the Hollant key included, so the caller decides what may be
// displayed. An entry outside 0-2 gives an empty text.
std::string GetHostProfileFieldText(const HostProfile& node, const HostProfileField& field, int entry) {
    if (!valid_entry(entry)) return {};
    const BYTE* at = field_base(node, field, entry) + field.offset;
    switch (field.kind) {
    case KeyKind::Text: return std::string(FieldText(reinterpret_cast<const char*>(at), field.size));
    case KeyKind::U8: return std::to_string(*at);
    case KeyKind::U16: {
        WORD number = 0;
        std::memcpy(&number, at, sizeof(number));
        return std::to_string(number);
    }
    case KeyKind::Filters: return filter_list(at, field.size);
    case KeyKind::Reconnect: {
        static const char HEX[] = "0123456789ABCDEF";
        const HollantEntry& hollant = node.data.HollantEntries[entry];
        std::string out;
        for (std::size_t i = 0; i < std::min<std::size_t>(hollant.ReconnectLength, RECONNECT_STRING_BYTES); ++i) {
            const BYTE b = hollant.ReconnectString[i];
            // Differs from the writer on purpose of use: this text goes to an editor and not onto
            // a file line, so double quotes and the printable bytes of IBM profiles stay readable.
            // apply_key turns either form back into the same bytes.
            if (b >= 32 && b <= 126 && b != '%') {
                out.push_back(static_cast<char>(b));
            } else {
                out.push_back('%');
                out.push_back(HEX[b >> 4]);
                out.push_back(HEX[b & 0xF]);
            }
        }
        return out;
    }
    case KeyKind::HollantKey: return bytes_to_hex(at, HOLLANT_KEY_BYTES);
    }
    return {};
}

// Checks the value strictly, turns it into the form the file would hold, and then lets apply_key
// store it, so editor and reader share one way of setting a field.
bool SetHostProfileFieldText(HostProfile& node, const HostProfileField& field, std::string_view value, int entry) {
    if (!valid_entry(entry)) return false;
    std::string text(value);
    switch (field.kind) {
    case KeyKind::U8:
    case KeyKind::U16: {
        std::uint32_t number = 0;
        if (!parse_limited(value, field.kind == KeyKind::U8 ? 255 : 65535, &number)) return false;
        // Only the host's port must be set; the others may stay unset (0).
        if (number == 0 && is_port_key(field.name)) {
            // valid_port would refuse a 0 in apply_key, so an optional port is cleared directly
            // here, before that call.
            if (std::strcmp(field.name, "port_number") == 0) return false;
            BYTE* at = const_cast<BYTE*>(field_base(node, field, entry)) + field.offset;
            std::memset(at, 0, field.size);
            return true;
        }
        // Rewriting the number drops leading zeros: "0000000080" becomes "80", which valid_port
        // would otherwise refuse for its length.
        text = std::to_string(number);
        break;
    }
    case KeyKind::HollantKey: {
        // The reader takes the key enciphered, as the file holds it.
        if (value.size() > HOLLANT_KEY_BYTES * 2) return false;
        for (char c : value)
            if (Hex_value(c) < 0) return false;
        std::string bytes = hex_to_bytes(value);
        bytes.resize(HOLLANT_KEY_BYTES, '\0');
        // apply_key deciphers this kind of value, so it is enciphered first under the same alias;
        // the two operations cancel out and the clear key is stored.
        HostProfileFieldCipher(alias_of(node), reinterpret_cast<BYTE*>(bytes.data()), bytes.size());
        text = bytes_to_hex(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
        Wipe_secret(bytes);
        break;
    }
    default: break;
    }
    const char* refused = nullptr;
    // entry counts from 0, while apply_key expects the section number from 1. Filling a Hollant
    // entry this way does not raise HollantEntryCount; WriteProfilesText recounts it.
    const bool taken = apply_key(node, field.name, text, entry + 1, &refused);
    Wipe_secret(text);
    // Needed after every change: setting the terminal type to or from "WEB" switches the meaning
    // of the shared bytes, and the texts of the side now in use must be terminated.
    if (taken) SanitizeNode(node);
    return taken;
}
