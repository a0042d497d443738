// Which pages are trusted: the start address's origin (scheme, host and
// port), the hosts of the access list and the own subnet on the start
// address's scheme and port or the scheme's own, and the file rule;
// everything else is not.
#include "web/browser/page_trust.h"

#include <gtest/gtest.h>

namespace {

// Each row asks IsTrustedPageUrl about one address under its own settings and start address. Most
// of the refused rows differ from a trusted one in a single part (port, scheme, host or path), so
// a rule that ignores that part fails here.
TEST(PageTrust, ByStartHostAccessListSubnetAndFileRule) {
    Page_trust_hooks().In_own_subnet = [](std::uint32_t address) {
        // 10.1.2.0/24 is the device's own network here (network order).
        return (address & 0x00FFFFFFu) == 0x0002010Au;
    };
    // The baseline: no listed hosts and no subnet permission, so a trusted row with it rests on
    // the start address or the file rule.
    BrowserSettings none;
    BrowserSettings listed;
    // Stored in mixed case while the rows ask in lower case, which shows that host names are
    // compared without case.
    listed.m_pFirstAccessItem.push_back({"Intranet.Example"});
    listed.m_pFirstAccessItem.push_back({"192.168.7.9"});
    BrowserSettings subnet;
    subnet.m_bAllowOwnSubnet = 1;
    const std::string start = "http://127.0.0.1:8080/start.htm";
    struct Row {
        const char* url;
        const BrowserSettings* settings;
        const char* start;
        bool trusted;
    };
    const Row rows[] = {
        {"http://127.0.0.1:8080/other", &none, start.c_str(), true},
        {"HTTP://127.0.0.1:8080", &none, start.c_str(), true},
        {"http://user@127.0.0.1:8080/", &none, start.c_str(), true},
        // Another server on the start host, or the start host on another scheme.
        {"http://127.0.0.1:9999/other", &none, start.c_str(), false},
        {"http://127.0.0.1/", &none, start.c_str(), false},
        {"https://127.0.0.1:8080/", &none, start.c_str(), false},
        {"http://127.0.0.1/", &none, "https://127.0.0.1/", false},
        {"https://127.0.0.1:443/x", &none, "https://127.0.0.1/", true},
        {"http://127.0.0.1:80/x", &none, "http://127.0.0.1", true},
        {"http://127.0.0.1:8080x/", &none, start.c_str(), false},
        {"http://127.0.0.1:99999/", &none, "http://127.0.0.1:99999/", false},
        {"http://127.0.0.2:8080/", &none, start.c_str(), false},
        {"http://127.0.0.1.evil:8080/", &none, start.c_str(), false},
        {"ftp://127.0.0.1/", &none, start.c_str(), false},
        {"javascript:alert(1)", &none, start.c_str(), false},
        {"about:blank", &none, start.c_str(), false},
        {"", &none, start.c_str(), false},
        {"http://intranet.example/a", &listed, start.c_str(), true},
        {"http://intranet.example:8080/a", &listed, start.c_str(), true},
        {"http://192.168.7.9/a", &listed, start.c_str(), true},
        {"http://192.168.7.9:9999/a", &listed, start.c_str(), false},
        {"https://192.168.7.9/a", &listed, start.c_str(), false},
        {"http://192.168.7.10/a", &listed, start.c_str(), false},
        {"http://10.1.2.77/a", &subnet, start.c_str(), true},
        {"http://10.1.2.77:4444/a", &subnet, start.c_str(), false},
        {"http://10.1.3.77/a", &subnet, start.c_str(), false},
        {"http://10.1.2.77/a", &none, start.c_str(), false},
        {"http://[::1]/a", &none, "http://[::1]:80/", true},
        {"http://[::1]:81/a", &none, "http://[::1]:80/", false},
        {"http://[::1]x/a", &none, "http://[::1]/", false},
        {"file:///run/kelvara/XKP_BIE_TMP_0.htm", &none, start.c_str(), true},
        {"file:///run/kelvara/XKP_BIE_TMP_1.htm", &none, start.c_str(), false},
        {"file:///site/inside.html", &none, "file:///site/start.html", true},
        {"file:///site/sub/inside%20two.html", &none, "file:///site/start.html", true},
        {"file:///site/../etc/passwd", &none, "file:///site/start.html", false},
        {"file:///site/%2e%2e/etc/passwd", &none, "file:///site/start.html", false},
        {"file:///sitex/page.html", &none, "file:///site/start.html", false},
        {"file://host/site/inside.html", &none, "file:///site/start.html", false},
        {"file:///site/inside.html?x", &none, "file:///site/start.html", false},
        {"file:///site/inside.html", &none, start.c_str(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        // The last argument is one exact file that is trusted even with an http start; its
        // neighbour ending in _1 is refused.
        EXPECT_EQ(IsTrustedPageUrl(row.url, row.start, *row.settings, "/run/kelvara/XKP_BIE_TMP_0.htm"), row.trusted);
    }
    // The subnet hook is shared by the whole process, so it is put back for the tests that follow.
    ResetPageTrust();
}

}  // namespace
