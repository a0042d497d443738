// The loopback handler's checks of a URL, with the web layer's address
// services over a device of address 192.168.5.7/24 and a resolver that
// knows a few test names (and counts its lookups): action and script URLs,
// the subnet URL conversion, and the access list with the names it learns.
#include "web/protocol/loopback_access.h"

#include "session/host_link_port.h"
#include "web/web_features.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Runs URL checks against a fixed device address and a fixed name table, so the expected results
// don't depend on the machine's network. The fixture swaps three entries of the host link port and
// installs the web layer's address functions as the loopback hooks, and each test then calls the
// checks directly. Port, hooks, cached addresses and learned names are shared by the whole
// process, so they are set before each test and put back or cleared after it. The counter below
// shows whether a check resolved a name or used one it had learned.
int g_lookups = 0;

class LoopbackChecks : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Host_link();
        // Starts from a copy of the bound port, so the entries not replaced here keep their
        // functions.
        HostLinkPort p = saved_;
        p.Get_ip_address = [] { return DWORD(inet_addr("192.168.5.7")); };
        p.Get_subnet_mask = [] { return DWORD(inet_addr("255.255.255.0")); };
        p.Resolve_host_address = [](const char* host) -> DWORD {
            in_addr a{};
            // A literal address returns before the counter, so g_lookups rises for names only.
            if (inet_aton(host, &a)) return a.s_addr;
            ++g_lookups;
            const std::string name = host;
            // Both spellings resolve, so a learned name compared with its case would still pass
            // and only the lookup count would show it.
            if (name == "intranet.test" || name == "INTRANET.test") return inet_addr("10.0.0.9");
            if (name == "printer.test") return inet_addr("192.168.5.20");
            if (name == "far.test") return inet_addr("172.16.0.1");
            if (name == "localhost") return inet_addr("127.0.0.1");
            return 0xFFFFFFFF;
        };
        Bind_host_link_port(p);
        // Comes after the bind, so that no address cached under the earlier port is used in the
        // test.
        ResetCachedWebAddresses();
        LoopbackAddressHooks h;
        h.normalise = NormaliseWebAddress;
        h.in_local_subnet = IsAddressInLocalSubnet;
        Loopback_address_hooks() = h;
        // Learned names outlive a test. The range covers every session number used here, from -1
        // to 2.
        for (int s = -1; s < 4; ++s) ForgetLearnedAccessNames(s);
        g_lookups = 0;
    }
    void TearDown() override {
        Reset_loopback_address_hooks();
        Bind_host_link_port(saved_);
        ResetCachedWebAddresses();
        for (int s = -1; s < 4; ++s) ForgetLearnedAccessNames(s);
    }
    HostLinkPort saved_{};
};

// The action name counts only as the last path segment, in either case: /app/ZUM_BACK is refused,
// /ZUM_BACK/page is not. The script prefix counts only as the scheme, so the host qvs.test passes.
TEST_F(LoopbackChecks, ActionAndScriptUrlsAreRefusedQuietly) {
    struct Case {
        const char* url;
        bool refused;
    } cases[] = {
        {"zum:ZUM_BACK", true},
        {"ZUM:zum_home", true},
        {"http://host.test/app/ZUM_BACK", true},
        {"https://host.test/ZUM_REFRESH", true},
        {"qvs:Login(1)", true},
        {"QVS:LOGIN", true},
        {"http://host.test/app/page", false},
        {"http://host.test/ZUM_BACK/page", false},
        {"http://qvs.test/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsRefusedActionUrl(c.url), c.refused) << c.url;
        std::string url = c.url;
        if (c.refused) {
            // The settings hold no access list, so the verdict comes from the URL alone.
            EXPECT_EQ(CheckLoopbackRequest(0, BrowserSettings{}, &url), LoopbackVerdict::no_content) << c.url;
        }
    }
}

TEST_F(LoopbackChecks, SubnetUrlsTakeTheDevicesNetworkPart) {
    struct Case {
        const char* url;
        const char* converted;  // null: left as it is
    } cases[] = {
        {"http://10.1.2.3|24/app/page.html?a=1", "http://192.168.5.3/app/page.html?a=1"},
        {"http://10.1.2.3%7C24/app/page.html", "http://192.168.5.3/app/page.html"},
        {"HTTPS://10.1.2.3%7c24:8443/x", "HTTPS://192.168.5.3:8443/x"},
        {"http://10.1.2.3|16", "http://192.168.2.3"},
        {"http://10.1.2.3|1/", "http://138.1.2.3/"},
        {"http://10.1.2.3|31/", "http://192.168.5.7/"},
        {"http://10.1.2.3|32/", nullptr},
        {"http://10.1.2.3|0/", nullptr},
        {"http://255.1.2.3|24/", nullptr},
        {"http://254.255.255.3|24/", "http://192.168.5.3/"},
        {"http://10.256.2.3|24/", nullptr},
        {"http://10.1.2.0|24/", nullptr},
        {"http://10.1.2|24/", nullptr},
        {"http://10.1.2.3.4|24/", nullptr},
        {"http://10.1.2.3|24x/", nullptr},
        {"http://10.1.2.3%7|24/", nullptr},
        {"http://10.1.2.3/24", nullptr},
        {"http://10.1.2.3:24/", nullptr},
        {"http://10.1.2.3|999999999999/", nullptr},
        {"ftp://10.1.2.3|24/", nullptr},
        {"http://intranet.test|24/", nullptr},
    };
    for (const Case& c : cases) {
        // A marker value, to show that a refused conversion leaves the output untouched.
        std::string out = "unchanged";
        const bool converted = ConvertSubnetUrl(c.url, &out);
        EXPECT_EQ(converted, c.converted != nullptr) << c.url;
        EXPECT_EQ(out, c.converted ? c.converted : "unchanged") << c.url;
        // The handler's checks go on with the converted URL.
        std::string url = c.url;
        CheckLoopbackRequest(0, BrowserSettings{}, &url);
        EXPECT_EQ(url, c.converted ? c.converted : c.url);
    }
    // Without the web layer's services nothing is converted.
    Reset_loopback_address_hooks();
    std::string out;
    EXPECT_FALSE(ConvertSubnetUrl("http://10.1.2.3|24/", &out));
}

TEST_F(LoopbackChecks, TheAccessList) {
    struct Case {
        const char* name;
        std::vector<std::string> list;
        int own_subnet;
        const char* host;
        bool allowed;
    } cases[] = {
        {"no list", {}, 0, "anything.test", true},
        {"name on the list", {"Host.Example"}, 0, "host.example", true},
        {"address on the list", {"127.0.0.1"}, 0, "127.0.0.1", true},
        {"name resolved to a listed address", {"127.0.0.1"}, 0, "localhost", true},
        {"address of a listed name", {"localhost"}, 0, "127.0.0.1", false},
        {"other loopback address", {"127.0.0.1"}, 0, "127.0.0.2", false},
        {"loopback is not the own subnet", {}, 1, "127.0.0.2", false},
        {"address in the own subnet", {}, 1, "192.168.5.200", true},
        {"name in the own subnet", {"10.0.0.1"}, 1, "printer.test", true},
        {"name outside it", {}, 1, "far.test", false},
        {"unresolvable", {"10.250.0.1"}, 0, "no-such-host.invalid", false},
        {"empty host", {"10.250.0.1"}, 0, "", false},
    };
    for (const Case& c : cases) {
        BrowserSettings s;
        for (const std::string& a : c.list) s.m_pFirstAccessItem.push_back({a});
        s.m_bAllowOwnSubnet = c.own_subnet;
        EXPECT_EQ(WebAccessCheck(-1, s, c.host), c.allowed) << c.name;
        std::string url = std::string("http://") + c.host + ":8080/p";
        EXPECT_EQ(CheckLoopbackRequest(-1, s, &url), c.allowed ? LoopbackVerdict::engine : LoopbackVerdict::access_error)
            << c.name;
    }
}

TEST_F(LoopbackChecks, TheListLearnsANameItResolved) {
    BrowserSettings s;
    s.m_pFirstAccessItem.push_back({"10.0.0.9"});
    // The first request resolves the name and learns it; the next passes without resolving.
    EXPECT_TRUE(WebAccessCheck(1, s, "intranet.test"));
    EXPECT_EQ(g_lookups, 1);
    // Passes on the name learned in lower case; a second lookup would raise the count to 2.
    EXPECT_TRUE(WebAccessCheck(1, s, "INTRANET.test"));
    EXPECT_TRUE(WebAccessCheck(1, s, "intranet.test"));
    EXPECT_EQ(g_lookups, 1);
    // Another session learned nothing.
    EXPECT_TRUE(WebAccessCheck(2, s, "intranet.test"));
    // Learned names are kept per session, so session 2 has to resolve the name itself.
    EXPECT_EQ(g_lookups, 2);
    // A name learned by the subnet option.
    BrowserSettings subnet;
    subnet.m_bAllowOwnSubnet = 1;
    EXPECT_TRUE(WebAccessCheck(1, subnet, "printer.test"));
    const int after_printer = g_lookups;
    EXPECT_TRUE(WebAccessCheck(1, subnet, "printer.test"));
    EXPECT_EQ(g_lookups, after_printer);
    // A learned name counts only while what allowed it is still there.
    BrowserSettings changed;
    changed.m_pFirstAccessItem.push_back({"10.0.0.8"});
    EXPECT_FALSE(WebAccessCheck(1, changed, "intranet.test"));
    EXPECT_FALSE(WebAccessCheck(1, changed, "printer.test"));
    // The session's browser went: it learns again.
    ForgetLearnedAccessNames(1);
    const int before = g_lookups;
    EXPECT_TRUE(WebAccessCheck(1, s, "intranet.test"));
    EXPECT_EQ(g_lookups, before + 1);
}

// User data ends at an @ before the path or query, so the @ in c.test's query does not move the
// host. An unclosed bracket or a missing scheme gives an empty host, which an access list denies.
TEST_F(LoopbackChecks, UrlHosts) {
    struct Case {
        const char* url;
        const char* host;
    } cases[] = {
        {"http://a.test/p", "a.test"},
        {"https://user:pw@b.test:8443/p?q#f", "b.test"},
        {"http://[::1]:80/", "::1"},
        {"http://c.test?x=@d.test", "c.test"},
        {"http://[::1", ""},
        {"no scheme", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(LoopbackUrlHost(c.url), c.host) << c.url;
}

}  // namespace
