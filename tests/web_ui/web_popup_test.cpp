// The web popup on the offscreen window layer: its lines in the controls of
// dialog 282 over the page's window, replaced by the next popup, closed by
// a blank text, by a click only when asked and with the web connection, and
// never made without a browser; the idle pass's session-locked notice in it.
#include "web/ui/web_popup.h"
#include "web/web_connection.h"
#include "web/web_features.h"

#include "foundation_ui/foundation_ui_test_support.h"
#include "session/host_link_port.h"
#include "session/session_state.h"
#include "web/recording_browser.h"

namespace {

using namespace web_test;

HWND page_window = nullptr;

class PageWindowBrowser : public FakeBrowser {
public:
    using FakeBrowser::FakeBrowser;
    std::uintptr_t GetDocumentWindow() override { return reinterpret_cast<std::uintptr_t>(page_window); }
};

class WebPopup : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_resource_module();
        Install_web_popup();
        uitest::ensure_class(u"WebPopupPage", DefWindowProc);
        page_window = CreateWindowEx(0, u"WebPopupPage", u"Page", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 480, 320,
                                     nullptr, 0, nullptr);
        ResetWebConnections();
        Web_connection_hooks().Make_browser = [](int session, bool) -> CBrowser* { return new PageWindowBrowser(session, 0); };
        ASSERT_TRUE(CreateWebConnection(0));
    }
    void TearDown() override {
        if (HWND p = WebPopupWindow()) DestroyWindow(p);
        uitest::drain();
        RestoreBrowserRegistry();
        ResetWebConnections();
        DestroyWindow(page_window);
        uitest::drain();
    }
    static std::vector<std::u16string> lines(HWND dialog) {
        std::vector<std::u16string> out;
        for (int id = 1249; id <= 1254; ++id) out.push_back(GetDlgItemText(dialog, id));
        return out;
    }
};

TEST_F(WebPopup, ShowsTheTextCentredAndReplacesTheLastOne) {
    ShowWebPopup(0, u"abcdefghijklmno pqrstuvwx", 0);
    const HWND first = WebPopupWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(IsWindowVisible(first));
    EXPECT_EQ(lines(first), (std::vector<std::u16string>{u"", u"", u"abcdefghijklmno", u"pqrstuvwx", u"", u""}));

    ShowWebPopup(0, u"Session locked", 0);
    const HWND second = WebPopupWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(lines(second)[2], u"Session locked");
    // The first got a posted close.
    ASSERT_TRUE(uitest::pump_until([&] { return !IsWindow(first); }));

    // Only blanks: nothing shown, but the popup that was up closes.
    ShowWebPopup(0, u"     ", 0);
    EXPECT_EQ(WebPopupWindow(), nullptr);
    ASSERT_TRUE(uitest::pump_until([&] { return !IsWindow(second); }));
}

TEST_F(WebPopup, ClickClosesOnlyWhenAsked) {
    ShowWebPopup(0, u"Out of range", 0);
    HWND popup = WebPopupWindow();
    ASSERT_NE(popup, nullptr);
    SendMessage(popup, WM_LBUTTONDOWN, 0, 0);
    EXPECT_TRUE(IsWindow(popup));
    EXPECT_EQ(WebPopupWindow(), popup);

    ShowWebPopup(0, u"Press to continue", 1);
    popup = WebPopupWindow();
    ASSERT_NE(popup, nullptr);
    SendMessage(popup, WM_LBUTTONDOWN, 0, 0);
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_EQ(WebPopupWindow(), nullptr);
}

// The popup is about the page: it goes with the page's web connection.
TEST_F(WebPopup, ClosingTheWebConnectionClosesIt) {
    ShowWebPopup(0, u"Network Out of Range", 0);
    const HWND popup = WebPopupWindow();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(CloseWebConnection(0, true));
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_EQ(WebPopupWindow(), nullptr);
}

TEST_F(WebPopup, NothingWithoutABrowser) {
    ShowWebPopup(2, u"Out of range", 0);
    EXPECT_EQ(WebPopupWindow(), nullptr);
    ShowWebPopup(0, nullptr, 0);
    EXPECT_EQ(WebPopupWindow(), nullptr);
}

bool remote_control = false;

// While a console has remote control the idle pass keeps the locked notice
// up over the page: again after the user closed it, gone when control ends.
TEST_F(WebPopup, TheSessionLockedNoticeOfTheIdlePass) {
    const HostLinkPort saved = Host_link();
    Host_link().SM_is_remote_control_active = [] { return remote_control; };
    Current_session = 0;
    remote_control = true;
    ProcessWebIdle();
    HWND popup = WebPopupWindow();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(IsWebPopupShown());
    EXPECT_EQ(lines(popup), (std::vector<std::u16string>{u"", u"", u"-- Session Locked --", u"", u"", u""}));
    ProcessWebIdle();
    EXPECT_EQ(WebPopupWindow(), popup) << "kept while it is up";

    SendMessage(popup, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWebPopupShown());
    ProcessWebIdle();
    popup = WebPopupWindow();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(lines(popup)[2], u"-- Session Locked --");

    remote_control = false;
    ProcessWebIdle();
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_FALSE(IsWebPopupShown());
    Bind_host_link_port(saved);
}

}  // namespace
