// The SSH module's settings block and relative host addresses.
#include "connection/ssh_settings.h"

#include "connection/network_services.h"
#include "platform/socket.h"
#include "platform/text_kit.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Completes shortened host addresses from the device's own address, and flattens a session's
// records into one string of NUL-terminated keys and values. Build_ssh_settings sends each host
// address through the callback it is given, so the address rules stay apart from the block layout;
// ResolveRelativeAddress is the variant that ties those rules to the program's own address and
// lookup. No state is kept between calls, so the result depends on the arguments and on what the
// resolver answers.
constexpr DWORD ADDRESS_NONE = 0xFFFFFFFF;
// The longest prefix-length text we read; more digits saturate.
constexpr unsigned PREFIX_LIMIT = 1000;
// A block is reserved at this size so that growing it never leaves a copy
// of a password behind in freed memory (the table's longest values add up
// to well under it).
constexpr std::size_t BLOCK_RESERVE = 4096;

// A fixed-size text field of a record, up to its first NUL.
template <std::size_t N>
std::string field(const char (&text)[N]) {
    // The length search stops at N, so a field filled to its last byte without a NUL is still read
    // within bounds.
    return std::string(text, strnlen(text, N));
}

// Bits kept from the given address; every shift is below 32.
DWORD kept_mask(unsigned kept_bits) {
    // Shifting a 32-bit value by 32 is undefined, so a full mask is answered here; kept_mask(16)
    // gives 0x0000FFFF.
    if (kept_bits >= 32) return 0xFFFFFFFFu;
    return (DWORD{1} << kept_bits) - 1;
}

// The key must not be empty, since an empty key ends the block, and a NUL inside a value would
// shift every later pair.
void add(std::string& block, const char* key, const std::string& value) {
    block.append(key);
    block.push_back('\0');
    block.append(value);
    block.push_back('\0');
}

void add(std::string& block, const char* key, unsigned value) { add(block, key, std::to_string(value)); }

}  // namespace

std::string Resolve_relative_address(const char* address, DWORD device, SshAddressResolver resolve) {
    const std::string text = address ? address : "";
    // The bar is looked for only when there is no slash.
    std::size_t separator = text.find('/');
    if (separator == std::string::npos) separator = text.find('|');
    if (separator == std::string::npos && (text.empty() || text[0] != '0')) return text;

    unsigned prefix = 0;
    if (separator != std::string::npos) {
        // Reading stops at the first non-digit, so "/16x" counts as 16, and a separator without
        // digits leaves 0, which is treated like no prefix.
        for (std::size_t i = separator + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            prefix = prefix * 10 + static_cast<unsigned>(text[i] - '0');
            if (prefix > PREFIX_LIMIT) prefix = PREFIX_LIMIT;
        }
    }
    const std::string host = text.substr(0, separator);
    const DWORD given_net = resolve ? resolve(host.c_str()) : ADDRESS_NONE;
    if (given_net == ADDRESS_NONE) return text;

    // In host order the first octet is the top byte, which the shifts and masks below rely on.
    const DWORD given = ntohl(given_net);
    const DWORD own = ntohl(device);
    DWORD keep;
    if (prefix != 0) {
        keep = kept_mask(32 - prefix % 32);
    } else if ((given >> 24) != 0) {
        keep = 0xFFFFFFFFu;
    } else if (((given >> 16) & 0xFF) != 0) {
        keep = 0x00FFFFFFu;
    } else if (((given >> 8) & 0xFF) == 0) {
        keep = 0x000000FFu;
    } else {
        keep = 0x0000FFFFu;
    }
    const DWORD result = (given & keep) | (own & ~keep);
    char out[16];
    std::snprintf(out, sizeof out, "%u.%u.%u.%u", result >> 24, (result >> 16) & 0xFF, (result >> 8) & 0xFF,
                  result & 0xFF);
    return out;
}

void ResolveRelativeAddress(char* out, std::size_t size, const char* address) {
    if (!out || size == 0) return;
    const std::string resolved = Resolve_relative_address(address, Get_ip_address(), Resolve_host_address);
    std::snprintf(out, size, "%s", resolved.c_str());
}

std::string Build_ssh_settings(int session, const TelnetSession& t, const TerminalConfig& config,
                               const char* terminal_type, SshRelativeAddressFn resolve_address,
                               unsigned tunnel_port) {
    std::string block;
    block.reserve(BLOCK_RESERVE);
    auto relative = [&](const std::string& address) {
        return resolve_address ? resolve_address(address.c_str()) : address;
    };
    // An index outside the table gives an empty address and port 0 instead of a read past the
    // array.
    const HostEntry* entry = t.host_index >= 0 && t.host_index < TELNET_HOST_ENTRIES ? &t.hosts[t.host_index] : nullptr;
    const std::string entry_address = entry ? field(entry->host_address) : std::string();
    const unsigned entry_port = entry ? entry->port : 0;

    add(block, "WithProfileOnly", t.ssh_host_list_only);
    // The session record keeps the inverse of the profile's flag; the
    // module is given the profile's value as stored.
    add(block, "SavePasswords", t.ssh_save_passwords ? 0u : 1u);
    if (t.ssh_private_key_id != 0) {
        add(block, "PrivateKeyID", t.ssh_private_key_id);
        if (t.ssh2_private_key == 0) add(block, "SshProt", 1u);
    }
    if (t.ssh_login_name[0]) add(block, "UserName", field(t.ssh_login_name));
    if (t.ssh_password[0]) add(block, "Password", field(t.ssh_password));
    if (t.proxy_type != 0) {
        add(block, "ProxyMethod", t.proxy_type);
        add(block, "ProxyDNS", t.proxy_dns == 1 ? 0u : t.proxy_dns == 2 ? 2u : 1u);
        if (t.proxy_host[0]) add(block, "ProxyHost", relative(field(t.proxy_host)));
        if (t.proxy_port != 0) add(block, "ProxyPort", t.proxy_port);
        if (t.proxy_username[0]) add(block, "ProxyUsername", field(t.proxy_username));
        if (t.proxy_password[0]) add(block, "ProxyPassword", field(t.proxy_password));
        if (t.proxy_telnet_command[0]) add(block, "ProxyTelnetCommand", field(t.proxy_telnet_command));
    }
    if (config.TcpKeepAlive) add(block, "TCPKeepalives", 1u);
    // Without a private key the configured protocol is written whatever it is; with one, a
    // configured 1 or 2 is left out.
    if (t.ssh_private_key_id == 0 || config.SshProt == 0 || config.SshProt == 3) add(block, "SshProt", config.SshProt);
    add(block, "Compression", config.Compression);
    // Going through 16 bits keeps a negative value from widening to a huge number: -1 is written
    // as 65535.
    add(block, "RekeyTime", static_cast<unsigned>(static_cast<std::uint16_t>(config.RekeyTime)));
    add(block, "RekeyBytes", field(config.RekeyBytes));
    add(block, "AuthTIS", config.AuthTIS);
    add(block, "AuthKI", config.AuthKI);
    add(block, "ChangeUsername", config.ChangeUsername);
    const struct {
        const char* key;
        std::uint8_t value;
    } bugs[] = {{"BugIgnore1", config.BugIgnore1},     {"BugPlainPW1", config.BugPlainPW1},
                {"BugHMAC2", config.BugHMAC2},         {"BugDeriveKey2", config.BugDeriveKey2},
                {"BugRSAPad2", config.BugRSAPad2},     {"BugPKSessID2", config.BugPKSessID2},
                {"BugRekey2", config.Bugrekey2}};
    for (const auto& bug : bugs)
        if (bug.value != 0) add(block, bug.key, bug.value);
    if (!t.ssh_tunnel) {
        add(block, "HostName", relative(entry_address));
        add(block, "Port", entry_port);
        add(block, "TerminalType", terminal_type ? terminal_type : "");
    } else {
        // In the tunnel form the module connects to the tunnel server, and the host entry becomes
        // the target of the forwarding.
        add(block, "HostName", relative(field(t.ssh_tunnel_address)));
        add(block, "Port", t.ssh_tunnel_port);
        const unsigned local_port = tunnel_port ? tunnel_port : SSH_TUNNEL_FIRST_PORT + static_cast<unsigned>(session);
        // Session index 2 without a given port forwards from 29181 + 2, so the value starts with
        // "L29183=" and goes on with the host and its port.
        add(block, "PortForwardings",
            "L" + std::to_string(local_port) + "=" + relative(entry_address) + ":" + std::to_string(entry_port));
        add(block, "SshNoShell", 1u);
    }
    // This NUL follows the one that ends the last value and so forms the closing empty key.
    block.push_back('\0');
    return block;
}

void Wipe_ssh_settings(std::string* block) {
    if (!block) return;
    Wipe_secret(*block);
}
