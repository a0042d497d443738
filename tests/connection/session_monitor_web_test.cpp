// The session-monitor server and web sessions: what a console asks of a web
// session reaches the web port with every offset checked, and what the
// device tells the console of its pages and elements.
#include "session_monitor_fixture.h"

#include "session/web_port.h"

using namespace session_monitor_fixture;

namespace {
std::vector<std::string> web_calls;
}  // namespace

// What a console asks of a web session reaches the web port with every
// offset checked: an empty 150 resends the pages, a 150 with a body
// navigates its frame (its data inside the body, else discarded), 152 is
// answered from the cache or with "text/plain" and a blank, 154-156 act
// only under remote control. A session without a browser answers as the
// defaults do.
TEST_F(SessionMonitorTest, WebRequestsReachTheWebPortWithTheirBodiesChecked) {
    web_calls.clear();
    WebPort& web = Web();
    web.WebConnectionSendPageToMonitor = [](int session, bool reset) {
        web_calls.push_back("pages " + std::to_string(session) + (reset ? " reset" : ""));
        return true;
    };
    web.WebConnectionNavigateFrame = [](int session, const char* frame, const char* url, const BYTE* data,
                                        DWORD length) {
        web_calls.push_back("navigate " + std::to_string(session) + " " + frame + " " + url + " [" +
                            std::string(reinterpret_cast<const char*>(data), data ? length : 0) + "]");
        return true;
    };
    web.WebConnectionFocusElement = [](int, const char* frame, const char* element) {
        web_calls.push_back(std::string("focus ") + frame + " " + element);
        return true;
    };
    web.WebConnectionFocusAndSetElement = [](int, const char* frame, const char* element, const char* value) {
        web_calls.push_back(std::string("focus and set ") + frame + " " + element + " " + value);
        return true;
    };
    web.WebConnectionSetElementValue = [](int, const char* frame, const char* element, const char* value) {
        web_calls.push_back(std::string("set ") + frame + " " + element + " " + value);
        return true;
    };
    Start();
    MonitorClient& c = LoggedIn();
    auto text = [](const char* t) { return Bytes(t, t + std::strlen(t) + 1); };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes u32_3{3, 0, 0, 0};
    struct Case {
        const char* name;
        std::uint32_t type;
        Bytes body;
    };
    const Case before_remote_control[] = {
        {"resend the pages", SM_WEB_PAGE, {}},
        {"navigate with post data", SM_WEB_PAGE, cat({text("mainframe"), text("http://h/x"), Bytes(3, 0), u32_3,
                                                      {'a', '=', '1'}})},
        {"navigate without data", SM_WEB_PAGE, cat({text("top"), text("http://h/y")})},
        {"data past the body", SM_WEB_PAGE, cat({text("top"), text("u"), Bytes(2, 0), {9, 0, 0, 0}, {'a'}})},
        {"a length that wraps", SM_WEB_PAGE, cat({text("top"), text("u"), Bytes(2, 0), {0xFC, 0xFF, 0xFF, 0xFF},
                                                  {'a', 'b', 'c', 'd', 'e'}})},
        {"a frame name without its NUL", SM_WEB_PAGE, Bytes{'t', 'o', 'p'}},
        {"an element before remote control", SM_WEB_FOCUS, cat({text("f"), text("e")})},
    };
    for (const Case& k : before_remote_control) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(c.Send(k.type, 1, k.body));
    }
    ASSERT_TRUE(c.SendU32(SM_REMOTE_CONTROL, 0, 1));
    const Case under_remote_control[] = {
        {"focus", SM_WEB_FOCUS, cat({text("f"), text("user")})},
        {"focus and set", SM_WEB_FOCUS_AND_SET, cat({text("f"), text("user"), text("bob")})},
        {"set; a value the body lacks is empty", SM_WEB_SET_VALUE, cat({text("f"), text("user")})},
        {"a value without its NUL", SM_WEB_SET_VALUE, cat({text("f"), text("user"), Bytes{'x'}})},
    };
    for (const Case& k : under_remote_control) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(c.Send(k.type, 1, k.body));
    }
    // An echo after them: once it is answered, all of them were handled.
    ASSERT_TRUE(c.Send(SM_ECHO, 0, {}));
    MonitorFrame f;
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    const std::vector<std::string> expected{
        "pages 1 reset",
        "navigate 1 mainframe http://h/x [a=1]",
        "navigate 1 top http://h/y []",
        "focus f user",
        "focus and set f user bob",
        "set f user ",
    };
    EXPECT_EQ(expected, web_calls);

    // 152: not cached, then cached.
    ASSERT_TRUE(c.Send(SM_WEB_CACHED_ITEM, 2, text("http://h/missing")));
    ASSERT_TRUE(c.Expect(SM_WEB_CACHED_ITEM, &f, step()));
    EXPECT_EQ(2u, f.session);
    EXPECT_EQ(cat({text("http://h/missing"), text("text/plain"), Bytes{' '}}), f.body);
    web.FindCachedWebItem = [](int, const char* url, std::string* type, std::vector<BYTE>* data) {
        if (std::string(url) != "http://h/a.png") return false;
        *type = "image/png";
        *data = {0x89, 'P', 0};
        return true;
    };
    ASSERT_TRUE(c.Send(SM_WEB_CACHED_ITEM, 0, text("http://h/a.png")));
    ASSERT_TRUE(c.Expect(SM_WEB_CACHED_ITEM, &f, step()));
    EXPECT_EQ(cat({text("http://h/a.png"), text("image/png"), Bytes{0x89, 'P', 0}}), f.body);
    const std::string long_url = "http://h/" + std::string(5000, 'p');
    ASSERT_TRUE(c.Send(SM_WEB_CACHED_ITEM, 0, text(long_url.c_str())));
    ASSERT_TRUE(c.Expect(SM_WEB_CACHED_ITEM, &f, step()));
    EXPECT_EQ(cat({text(long_url.substr(0, 4000).c_str()), text("text/plain"), Bytes{' '}}), f.body)
        << "the URL is taken and answered in at most 4000 bytes";
}

// What the device tells the console of a web session's pages and elements.
TEST_F(SessionMonitorTest, WebNotificationsCarryTheirPagesAndElements) {
    test_support::TempDir folder;
    {
        std::FILE* file = std::fopen(folder.file("page.html").c_str(), "wb");
        ASSERT_NE(nullptr, file);
        std::fputs("<html>local</html>", file);
        std::fclose(file);
    }
    Start();
    MonitorClient& c = LoggedIn();
    ASSERT_TRUE(c.Send(45, 1, {}));  // watch session 1
    MonitorFrame f;
    ASSERT_TRUE(c.Expect(45, &f, step()));

    SM_send_web_page(1, "mainframe", u"http://h/x", "abc", 3);
    ASSERT_TRUE(c.Expect(SM_WEB_PAGE, &f, step()));
    Bytes page;
    for (const char* t : {"mainframe", "http://h/x"}) page.insert(page.end(), t, t + std::strlen(t) + 1);
    page.insert(page.end(), 3, 0);  // to a multiple of 4
    for (BYTE b : Bytes{3, 0, 0, 0, 'a', 'b', 'c'}) page.push_back(b);
    EXPECT_EQ(page, f.body);

    const std::string path = folder.file("page.html");
    const std::u16string file_url = u"FILE://" + std::u16string(path.begin(), path.end());
    SM_send_web_page(1, "mainframe", file_url.c_str(), nullptr, 0);
    ASSERT_TRUE(c.Expect(SM_WEB_FILE_PAGE, &f, step()));
    EXPECT_EQ("<html>local</html>", std::string(f.body.begin(), f.body.end()));
    const std::u16string missing = u"file://" + std::u16string(folder.path().begin(), folder.path().end()) +
                                   u"/missing.html";
    SM_send_web_page(1, "mainframe", missing.c_str(), nullptr, 0);

    SM_send_browser_event(1, 0x0102);
    ASSERT_TRUE(c.Expect(SM_WEB_EVENT, &f, step()));
    EXPECT_EQ((Bytes{2, 1, 0, 0}), f.body);
    EXPECT_FALSE(c.Expect(SM_WEB_FILE_PAGE, &f, step(), 3)) << "an unreadable file sends nothing";

    SM_send_cached_item(1, u"http://h/a", nullptr, "xy", 2);
    ASSERT_TRUE(c.Expect(SM_WEB_CACHED_ITEM, &f, step()));
    EXPECT_EQ((Bytes{'h', 't', 't', 'p', ':', '/', '/', 'h', '/', 'a', 0, 0, 'x', 'y'}), f.body);

    SM_send_browser_text(1, "f", "name\0xx", 4, "v", true);
    ASSERT_TRUE(c.Expect(SM_WEB_FOCUS_AND_SET, &f, step()));
    EXPECT_EQ((Bytes{'f', 0, 'n', 'a', 'm', 'e', 0, 'v', 0}), f.body);
    SM_send_browser_text(1, nullptr, "e", 1, nullptr, false);
    ASSERT_TRUE(c.Expect(SM_WEB_SET_VALUE, &f, step()));
    EXPECT_EQ((Bytes{0, 'e', 0, 0}), f.body) << "missing texts are empty";

    ASSERT_TRUE(c.SendU32(SM_REMOTE_CONTROL, 0, 1));
    ASSERT_TRUE(c.Send(SM_ECHO, 0, {}));
    ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    SM_send_browser_text(1, "f", "e", 1, "v", false);
    SM_send_browser_event(1, 7);
    ASSERT_TRUE(c.Expect(SM_WEB_EVENT, &f, step()));
    EXPECT_EQ(7, f.body[0]);
    EXPECT_FALSE(c.Expect(SM_WEB_SET_VALUE, &f, step(), 3)) << "no element text under remote control";
}
