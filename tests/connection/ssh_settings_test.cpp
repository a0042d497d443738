// The SSH module's settings block written out key by key against blocks
// written by hand, and relative host addresses against a table.
#include "connection/ssh_settings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The block as "key=value" lines; fails unless it ends with an empty key.
std::vector<std::string> lines_of(const std::string& block) {
    std::vector<std::string> strings;
    std::size_t at = 0;
    while (at < block.size()) {
        const std::size_t end = block.find('\0', at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated string at " << at;
            return {};
        }
        strings.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_FALSE(strings.empty());
    EXPECT_EQ(strings.back(), "") << "the block ends with an empty key";
    strings.pop_back();
    EXPECT_EQ(strings.size() % 2, 0u);
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < strings.size(); i += 2) out.push_back(strings[i] + "=" + strings[i + 1]);
    return out;
}

// Marks every address that went through the relative-address step.
std::string marked(const char* address) { return std::string("<") + address + ">"; }

void set_defaults(TerminalConfig& c) {
    c.TcpKeepAlive = 0;
    c.SshProt = 2;
    c.Compression = 0;
    c.RekeyTime = 60;
    std::memset(c.RekeyBytes, 0, sizeof c.RekeyBytes);
    std::memcpy(c.RekeyBytes, "1G", 2);
    c.AuthTIS = 0;
    c.AuthKI = 1;
    c.ChangeUsername = 0;
    c.BugIgnore1 = c.BugPlainPW1 = c.BugHMAC2 = c.BugDeriveKey2 = c.BugRSAPad2 = c.BugPKSessID2 = c.Bugrekey2 = 0;
}

// The configuration with the SSH group at its defaults.
std::unique_ptr<TerminalConfig> default_config() {
    auto c = std::make_unique<TerminalConfig>();
    set_defaults(*c);
    return c;
}

void set_host(TelnetSession& t, const char* address, WORD port) {
    t.host_count = 1;
    t.host_index = 0;
    std::snprintf(t.hosts[0].host_address, sizeof t.hosts[0].host_address, "%s", address);
    t.hosts[0].port = port;
}

DWORD fake_resolve(const char* host) {
    if (std::strcmp(host, "as400.example") == 0) return htonl(0xC0A80A0Bu);  // 192.168.10.11
    in_addr a{};
    return inet_aton(host, &a) ? a.s_addr : 0xFFFFFFFFu;
}

}  // namespace

TEST(SshSettings, LoginFormWithDefaults) {
    auto t = std::make_unique<TelnetSession>();
    set_host(*t, "host.example", 2222);
    t->ssh_enable = 1;
    t->ssh_save_passwords = 1;
    std::snprintf(t->ssh_login_name, sizeof t->ssh_login_name, "alice");
    std::snprintf(t->ssh_password, sizeof t->ssh_password, "s3cret");
    const auto c = default_config();
    const std::vector<std::string> expected = {
        "WithProfileOnly=0", "SavePasswords=0", "UserName=alice", "Password=s3cret", "SshProt=2", "Compression=0",
        "RekeyTime=60",      "RekeyBytes=1G",   "AuthTIS=0",      "AuthKI=1",        "ChangeUsername=0",
        "HostName=<host.example>", "Port=2222", "TerminalType=IBM-3477-FC"};
    EXPECT_EQ(lines_of(Build_ssh_settings(0, *t, *c, "IBM-3477-FC", marked)), expected);
}

TEST(SshSettings, TunnelFormWithKeyProxyAndBugs) {
    // A version-1 key with a configured protocol of 3 writes "SshProt" twice.
    auto t = std::make_unique<TelnetSession>();
    set_host(*t, "0.0.0.25", 23);
    t->ssh_enable = 1;
    t->ssh_tunnel = 1;
    t->ssh_host_list_only = 1;
    t->ssh_private_key_id = 7;
    t->ssh2_private_key = 0;
    std::snprintf(t->ssh_tunnel_address, sizeof t->ssh_tunnel_address, "gate.example");
    t->ssh_tunnel_port = 22;
    t->proxy_type = 4;
    t->proxy_dns = 1;
    std::snprintf(t->proxy_host, sizeof t->proxy_host, "proxy.example");
    t->proxy_port = 8080;
    std::snprintf(t->proxy_username, sizeof t->proxy_username, "pu");
    std::snprintf(t->proxy_password, sizeof t->proxy_password, "pp");
    std::snprintf(t->proxy_telnet_command, sizeof t->proxy_telnet_command, "connect %%host %%port\\n");
    auto config = default_config();
    TerminalConfig& c = *config;
    c.TcpKeepAlive = 1;
    c.SshProt = 3;
    c.Compression = 1;
    c.RekeyTime = 30;
    std::memcpy(c.RekeyBytes, "12345678", 8);  // full field, no terminator
    c.BugHMAC2 = 2;
    c.Bugrekey2 = 1;
    const std::vector<std::string> expected = {
        "WithProfileOnly=1",
        "SavePasswords=1",
        "PrivateKeyID=7",
        "SshProt=1",
        "ProxyMethod=4",
        "ProxyDNS=0",
        "ProxyHost=<proxy.example>",
        "ProxyPort=8080",
        "ProxyUsername=pu",
        "ProxyPassword=pp",
        "ProxyTelnetCommand=connect %host %port\\n",
        "TCPKeepalives=1",
        "SshProt=3",
        "Compression=1",
        "RekeyTime=30",
        "RekeyBytes=12345678",
        "AuthTIS=0",
        "AuthKI=1",
        "ChangeUsername=0",
        "BugHMAC2=2",
        "BugRekey2=1",
        "HostName=<gate.example>",
        "Port=22",
        "PortForwardings=L29183=<0.0.0.25>:23",
        "SshNoShell=1"};
    EXPECT_EQ(lines_of(Build_ssh_settings(2, *t, c, "IBM-3477-FC", marked)), expected);
}

TEST(SshSettings, KeyAndProtocolRowsAndProxyDns) {
    struct Case {
        const char* name;
        WORD key_id;
        BYTE ssh2;
        std::uint8_t configured;
        BYTE proxy_dns;
        std::vector<std::string> expected;  // the SshProt, PrivateKeyID and ProxyDNS lines in order
    } cases[] = {
        {"no key: configured value", 0, 0, 2, 0, {"ProxyDNS=1", "SshProt=2"}},
        {"version-2 key, value 2: no SshProt", 5, 1, 2, 1, {"PrivateKeyID=5", "ProxyDNS=0"}},
        {"version-2 key, value 0", 5, 1, 0, 2, {"PrivateKeyID=5", "ProxyDNS=2", "SshProt=0"}},
        {"version-1 key, value 2", 5, 0, 2, 9, {"PrivateKeyID=5", "SshProt=1", "ProxyDNS=1"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto t = std::make_unique<TelnetSession>();
        set_host(*t, "h", 23);
        t->ssh_private_key_id = k.key_id;
        t->ssh2_private_key = k.ssh2;
        t->proxy_type = 2;
        t->proxy_dns = k.proxy_dns;
        auto config = default_config();
        TerminalConfig& c = *config;
        c.SshProt = k.configured;
        std::vector<std::string> got;
        for (const std::string& line : lines_of(Build_ssh_settings(0, *t, c, "VT100", marked)))
            if (line.rfind("SshProt=", 0) == 0 || line.rfind("PrivateKeyID=", 0) == 0 || line.rfind("ProxyDNS=", 0) == 0)
                got.push_back(line);
        EXPECT_EQ(got, k.expected);
    }
}

TEST(SshSettings, TunnelPortPerSession) {
    for (int session = 0; session < 4; ++session) {
        auto t = std::make_unique<TelnetSession>();
        set_host(*t, "10.1.1.1", 992);
        t->ssh_tunnel = 1;
        const auto lines = lines_of(Build_ssh_settings(session, *t, *default_config(), "", nullptr));
        const std::string want = "PortForwardings=L" + std::to_string(29181 + session) + "=10.1.1.1:992";
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    }
}

TEST(SshSettings, WipeLeavesNoPassword) {
    auto t = std::make_unique<TelnetSession>();
    set_host(*t, "h", 22);
    std::snprintf(t->ssh_password, sizeof t->ssh_password, "hunter2");
    std::string block = Build_ssh_settings(0, *t, *default_config(), "VT100", nullptr);
    const char* bytes = block.data();
    const std::size_t capacity = block.capacity();
    ASSERT_NE(block.find("hunter2"), std::string::npos);
    Wipe_ssh_settings(&block);
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(block.data(), bytes) << "wiped in place";
    EXPECT_EQ(std::string(bytes, capacity).find("hunter2"), std::string::npos);
}

TEST(ResolveRelativeAddress, Table) {
    const DWORD device = htonl(0x0A010203u);  // 10.1.2.3
    struct Case {
        const char* address;
        const char* expected;
    } cases[] = {
        {"0.0.0.25", "10.1.2.25"},
        {"0.0.7.9", "10.1.7.9"},
        {"0.5.6.7", "10.5.6.7"},
        {"0.0.0.0", "10.1.2.0"},
        {"192.168.1.5/16", "10.1.1.5"},
        {"192.168.1.5|24", "10.1.2.5"},
        {"192.168.1.5/8", "10.168.1.5"},
        {"192.168.1.5/32", "192.168.1.5"},  // modulo 32: nothing taken from the device
        {"192.168.1.5/33", "64.168.1.5"},   // one bit from the device (10 = 0000 1010), the rest given
        {"192.168.1.5/0", "192.168.1.5"},   // no prefix, first octet not 0: whole
        {"192.168.1.5/", "192.168.1.5"},
        {"0.0.0.25/", "10.1.2.25"},
        {"as400.example/16", "10.1.10.11"},
        {"as400.example", "as400.example"},        // a name without separator passes unchanged
        {"unknown.example/16", "unknown.example/16"},  // unresolvable: unchanged
        {"10.20.30.40", "10.20.30.40"},
        {"", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.address);
        EXPECT_EQ(Resolve_relative_address(k.address, device, fake_resolve), k.expected);
    }
}

TEST(ResolveRelativeAddress, RandomPrefixesStayDottedQuads) {
    std::mt19937 random(44);
    for (int i = 0; i < 2000; ++i) {
        const unsigned prefix = random() % 200;
        const std::string text = "172.16.9.1/" + std::to_string(prefix);
        const std::string out = Resolve_relative_address(text.c_str(), htonl(random()), fake_resolve);
        in_addr a{};
        EXPECT_TRUE(inet_aton(out.c_str(), &a)) << text << " -> " << out;
    }
}

TEST(ResolveRelativeAddress, OutputIsCutToItsBuffer) {
    char out[8];
    ResolveRelativeAddress(out, sizeof out, "host.example.org");
    EXPECT_STREQ(out, "host.ex");
}
