// Which pages are trusted: the start address's host, the access list, the
// own subnet, and the file rule; everything else is not.
#include "web/browser/page_trust.h"

#include <gtest/gtest.h>

namespace {

TEST(PageTrust, ByStartHostAccessListSubnetAndFileRule) {
    Page_trust_in_own_subnet = [](std::uint32_t address) {
        // 10.1.2.0/24 is the device's own network here (network order).
        return (address & 0x00FFFFFFu) == 0x0002010Au;
    };
    BrowserSettings none;
    BrowserSettings listed;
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
        {"http://127.0.0.1:9999/other", &none, start.c_str(), true},
        {"https://127.0.0.1/", &none, start.c_str(), true},
        {"http://user@127.0.0.1/", &none, start.c_str(), true},
        {"http://127.0.0.2/", &none, start.c_str(), false},
        {"http://127.0.0.1.evil/", &none, start.c_str(), false},
        {"ftp://127.0.0.1/", &none, start.c_str(), false},
        {"javascript:alert(1)", &none, start.c_str(), false},
        {"about:blank", &none, start.c_str(), false},
        {"", &none, start.c_str(), false},
        {"http://intranet.example/a", &listed, start.c_str(), true},
        {"http://192.168.7.9/a", &listed, start.c_str(), true},
        {"http://192.168.7.10/a", &listed, start.c_str(), false},
        {"http://10.1.2.77/a", &subnet, start.c_str(), true},
        {"http://10.1.3.77/a", &subnet, start.c_str(), false},
        {"http://10.1.2.77/a", &none, start.c_str(), false},
        {"http://[::1]/a", &none, "http://[::1]:80/", true},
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
        EXPECT_EQ(IsTrustedPageUrl(row.url, row.start, *row.settings, "/run/kelvara/XKP_BIE_TMP_0.htm"), row.trusted);
    }
    ResetPageTrust();
}

}  // namespace
