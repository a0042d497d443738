// The web-session services that stand alone: the popup layout, the decoding
// of script links, the address substitutions with an injected device
// address, and the signal level of the page's device event.
#include "web/web_features.h"

#include "session/host_link_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// Builds an expected layout from control ids: each id minus WEB_POPUP_FIRST_CONTROL gives the
// array index, and ids that are not listed stay empty, so a comparison also checks that the other
// lines are blank. The index is not range-checked, so an id must belong to one of the
// WEB_POPUP_LINES controls. The texts are copied during the call, which is why the cases may pass
// c_str() of temporary strings.
std::array<std::u16string, WEB_POPUP_LINES> lines(std::initializer_list<std::pair<int, const char16_t*>> set) {
    std::array<std::u16string, WEB_POPUP_LINES> out;
    for (const auto& [control, text] : set) out[control - WEB_POPUP_FIRST_CONTROL] = text;
    return out;
}

// The tables expect one or two lines to start at control 1251 and a full six at 1249. In the code
// 1 case the literal is split after \x01 because c and d are hexadecimal digits and would
// otherwise be read as part of the escape.
TEST(WebPopupLayout, Cases) {
    // With "yyyy" appended this makes 124 characters; six lines of 20 hold 120, so the four y must
    // not appear anywhere.
    const std::u16string hundred_twenty(120, u'x');
    std::u16string spaced_120 = u"aaaaaaaaa bbbbbbbbbbbbbbbbbbbbb";  // a blank at 9, then a long word
    // The padding is computed from the current length, so the text is exactly 120 characters and
    // the six slices of 20 in its case cover it completely.
    spaced_120 += std::u16string(120 - spaced_120.size(), u'c');
    struct Case {
        const char* name;
        std::u16string text;
        std::array<std::u16string, WEB_POPUP_LINES> expected;
    } cases[] = {
        {"short text is the only line, centred", u"Out of range", lines({{1251, u"Out of range"}})},
        {"exactly 20 characters", u"12345678901234567890", lines({{1251, u"12345678901234567890"}})},
        // 25 characters with a blank after the 15th: two lines in 1251 and 1252.
        {"25 characters break at the blank", u"abcdefghijklmno pqrstuvwx",
         lines({{1251, u"abcdefghijklmno"}, {1252, u"pqrstuvwx"}})},
        {"only blanks lay out nothing", std::u16string(30, u' '), lines({})},
        {"leading blanks of a line are skipped", u"abcdefghijklmno      pqrstuvwx",
         lines({{1251, u"abcdefghijklmno"}, {1252, u"pqrstuvwx"}})},
        {"a word longer than a line is cut at 20", u"abcdefghijklmnopqrstuvwxyz",
         lines({{1251, u"abcdefghijklmnopqrst"}, {1252, u"uvwxyz"}})},
        // 120 characters and more leave no spare cells: the break at 9
        // would waste ten, so the line is cut at 20.
        {"120 characters are cut at 20", spaced_120,
         lines({{1249, spaced_120.substr(0, 20).c_str()},
                {1250, spaced_120.substr(20, 20).c_str()},
                {1251, spaced_120.substr(40, 20).c_str()},
                {1252, spaced_120.substr(60, 20).c_str()},
                {1253, spaced_120.substr(80, 20).c_str()},
                {1254, spaced_120.substr(100, 20).c_str()}})},
        {"at most six lines", hundred_twenty + u"yyyy",
         lines({{1249, std::u16string(20, u'x').c_str()},
                {1250, std::u16string(20, u'x').c_str()},
                {1251, std::u16string(20, u'x').c_str()},
                {1252, std::u16string(20, u'x').c_str()},
                {1253, std::u16string(20, u'x').c_str()},
                {1254, std::u16string(20, u'x').c_str()}})},
        {"code 1 is removed from a line", u"ab\x01" u"cd", lines({{1251, u"abcd"}})},
        {"code 1 is removed after the wrap", u"abcdefghijklmno pq\x01rstuvwx",
         lines({{1251, u"abcdefghijklmno"}, {1252, u"pqrstuvwx"}})},
    };
    for (const Case& c : cases) EXPECT_EQ(LayoutWebPopupText(c.text), c.expected) << c.name;
}

// A null pointer is a permitted input and counts as nothing to show, like an empty or all-blank
// text; one other character among blanks is enough.
TEST(WebPopupLayout, ShowableText) {
    EXPECT_FALSE(WebPopupTextShowable(nullptr));
    EXPECT_FALSE(WebPopupTextShowable(u""));
    EXPECT_FALSE(WebPopupTextShowable(u"    "));
    EXPECT_TRUE(WebPopupTextShowable(u"  a "));
}

// A '+' is not turned into a blank. The arguments run from the first '(' to the last ')', so
// nested brackets survive, as in "x=(1),y=2"; without a closing bracket after the opening one they
// run to the end of the text.
TEST(WebScriptLink, Decoding) {
    struct Case {
        std::string link, decoded, arguments;
    } cases[] = {
        {"Report%28a%29", "Report(a)", "a"},
        {"Report(x=1)", "Report(x=1)", "x=1"},
        {"Report", "Report", ""},
        {"a+b%20c", "a+b c", ""},
        // A '%' without two hexadecimal digits after it stays as it is.
        {"Report%", "Report%", ""},
        {"Report%4", "Report%4", ""},
        {"Report%zz(x=1)", "Report%zz(x=1)", "x=1"},
        {"Report%4g", "Report%4g", ""},
        {"R(x=(1),y=2)", "R(x=(1),y=2)", "x=(1),y=2"},
        {"R(x=1", "R(x=1", "x=1"},
        {"R)x(", "R)x(", ""},
    };
    for (const Case& c : cases) {
        // Decoding has to come first: "Report%28a%29" has no bracket to find until its escapes are
        // resolved.
        const std::string decoded = DecodeWebScriptLink(c.link);
        EXPECT_EQ(decoded, c.decoded) << c.link;
        EXPECT_EQ(WebScriptArguments(decoded), c.arguments) << c.link;
    }
}

TEST(WebScriptLink, LengthLimits) {
    // The link has 4003 characters, 4000 of them arguments. If a limit is raised beyond these
    // sizes, the link must grow too, or the size checks below fail.
    const std::string long_link = "R(" + std::string(4000, 'a') + ")";
    const std::string decoded = DecodeWebScriptLink(long_link);
    EXPECT_EQ(decoded.size(), WEB_SCRIPT_LINK_MAX);
    EXPECT_EQ(WebScriptArguments(decoded).size(), WEB_SCRIPT_ARGUMENTS_MAX);
    // An escape cut by the length limit is kept as typed, not read past.
    std::string cut(WEB_SCRIPT_LINK_MAX - 1, 'a');
    // The '%' lands on the last permitted position and "41" falls beyond it. The limit therefore
    // counts characters before decoding; otherwise the result would end in 'A'.
    cut += "%41";
    EXPECT_EQ(DecodeWebScriptLink(cut), std::string(WEB_SCRIPT_LINK_MAX - 1, 'a') + "%");
}

// The device's address and mask, and a resolver of numeric texts, put in
// place of the network services.
DWORD device_address, device_mask, dhcp_server;
// The substituted functions capture nothing and read the file's globals at each call, so a test
// can change an address without binding the port again.
class WebAddresses : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Host_link();
        // Starting from a copy of the bound port keeps every member that is not replaced below as
        // it was.
        HostLinkPort p = saved_;
        p.Get_ip_address = [] { return device_address; };
        p.Get_subnet_mask = [] { return device_mask; };
        p.Get_dhcp_server_address = [] { return dhcp_server; };
        // Addresses are in network byte order, as inet_aton and inet_addr deliver them. 0xFFFFFFFF
        // stands for a failed lookup, which "unknown.example" and "no.such.name" rely on.
        p.Resolve_host_address = [](const char* host) -> DWORD {
            in_addr a{};
            if (inet_aton(host, &a)) return a.s_addr;
            if (std::string(host) == "terminal.example") return inet_addr("10.9.8.7");
            return 0xFFFFFFFF;
        };
        Bind_host_link_port(p);
        // Drops what earlier calls kept, so that the values set below are the ones read.
        ResetCachedWebAddresses();
        device_address = inet_addr("10.1.2.3");
        device_mask = 0;
        dhcp_server = 0xFFFFFFFF;
    }
    // The cache is cleared as well as the port restored, so that the injected addresses don't
    // reach later tests.
    void TearDown() override {
        Bind_host_link_port(saved_);
        ResetCachedWebAddresses();
    }
    HostLinkPort saved_{};
};

TEST_F(WebAddresses, Normalisation) {
    struct Case {
        const char* text;
        bool resolve_names;
        bool result;
        const char* out;
    } cases[] = {
        {"0.0.0.25", false, true, "10.1.2.25"},
        {"0.0.5.6", false, true, "10.1.5.6"},
        {"0.7.8.9", false, true, "10.7.8.9"},
        {"192.168.9.9/16", false, true, "10.1.9.9"},
        {"192.168.9.9|16", false, true, "10.1.9.9"},
        {"192.168.9.9/0", false, true, "192.168.9.9"},
        {"192.168.9.9/32", false, true, "10.1.2.3"},
        {"192.168.9.9/24", false, true, "10.1.2.9"},
        // A mask that is not 0-32 converts nothing.
        {"192.168.9.9/40", false, true, "192.168.9.9/40"},
        {"192.168.9.9/", false, true, "192.168.9.9/"},
        {"192.168.9.9/1x", false, true, "192.168.9.9/1x"},
        {"192.168.9.9", false, true, "192.168.9.9"},
        {"*.example.com", false, true, "*.example.com"},
        {"0.bad", false, true, "0.bad"},
        {"terminal.example", true, true, "10.9.8.7"},
        {"unknown.example", true, false, ""},
        {"%dhcpserver%", false, false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(NormaliseWebAddress(&out, c.text, c.resolve_names), c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    // There is no cache reset here, so the earlier failed lookup of the server must not stick. The
    // placeholder is also matched in another letter case.
    dhcp_server = inet_addr("10.1.0.1");
    std::string out;
    EXPECT_TRUE(NormaliseWebAddress(&out, "%DHCPServer%", true));
    EXPECT_EQ(out, "10.1.0.1");
}

TEST_F(WebAddresses, LocalSubnet) {
    device_address = inet_addr("172.20.1.1");
    struct Case {
        const char* host;
        bool local;
    } cases[] = {
        {"172.31.0.5", true},  {"172.32.0.5", false}, {"172.16.0.1", true},
        {"172.15.255.255", false}, {"0.0.0.9", true}, {"no.such.name", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsAddressInLocalSubnet(c.host), c.local) << c.host;

    // A known mask holds over the private range's.
    ResetCachedWebAddresses();
    device_mask = inet_addr("255.255.255.0");
    EXPECT_TRUE(IsAddressInLocalSubnet("172.20.1.200"));
    EXPECT_FALSE(IsAddressInLocalSubnet("172.20.2.1"));

    ResetCachedWebAddresses();
    device_mask = 0;
    // Changing the values after the reset is fine as long as no lookup runs in between.
    device_address = inet_addr("192.168.4.4");
    EXPECT_TRUE(IsAddressInLocalSubnet("192.168.200.1"));
    device_address = inet_addr("10.0.0.1");
    ResetCachedWebAddresses();
    EXPECT_TRUE(IsAddressInLocalSubnet("10.200.0.1"));
    device_address = inet_addr("8.8.4.4");
    ResetCachedWebAddresses();
    EXPECT_TRUE(IsAddressInLocalSubnet("8.8.4.200"));
    EXPECT_FALSE(IsAddressInLocalSubnet("8.8.5.1"));

    // Without an address of its own the device has no subnet.
    device_address = 0;
    ResetCachedWebAddresses();
    EXPECT_FALSE(IsAddressInLocalSubnet("127.0.0.1"));
}

// Without the extension, or with a status other than 0, the quality is ignored and the level is
// -2. Otherwise values above 100 are cut to 100, -2 passes through, and lower values such as -3
// become -1.
TEST(WebSignal, Level) {
    struct Case {
        bool extension;
        int status, quality, level;
    } cases[] = {
        {false, 0, 50, -2}, {true, 3, 50, -2}, {true, 0, 150, 100}, {true, 0, 100, 100},
        {true, 0, 0, 0},    {true, 0, -2, -2}, {true, 0, -3, -1},   {true, 0, -100, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebSignalLevel(c.extension, c.status, c.quality), c.level) << c.quality;
}

// The calls build on each other: a level counts as new only against the last one that was
// accepted, so their order matters.
TEST(WebSignal, ReportedOncePerLevel) {
    WebSignalReporter r;
    EXPECT_TRUE(r.Take(WebSignalLevel(true, 0, 150), true, false));
    EXPECT_EQ(r.last_level(), 100);
    EXPECT_FALSE(r.Take(100, true, false));
    EXPECT_TRUE(r.Take(100, true, true));  // forced
    EXPECT_TRUE(r.Take(40, true, false));
    // -1 with an unknown network name is not reported and not kept.
    EXPECT_FALSE(r.Take(-1, false, true));
    EXPECT_EQ(r.last_level(), 40);
    // Accepted because the refused call left 40 as the last level; had it stored -1, this would
    // count as a repeat.
    EXPECT_TRUE(r.Take(-1, true, false));
    // The unknown network name holds back only -1; a change to -2 is reported without it.
    EXPECT_TRUE(r.Take(-2, false, false));
}

}  // namespace
