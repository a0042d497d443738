// The web menu's commands as the browser host offers them: Stop only while
// a page loads (a server that holds its answer keeps the load under way
// until Stop), Extra never (this host has no extra command to run).
#include "browser_host_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// A loopback server that takes one request and holds its answer.
struct HoldingServer {
    int listener = -1;
    int client = -1;
    int port = 0;
    HoldingServer() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~HoldingServer() {
        if (client >= 0) ::close(client);
        if (listener >= 0) ::close(listener);
    }
    // The request has come (its connection taken and its first bytes read).
    bool request_arrived() {
        if (client < 0) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 0) != 1) return false;
            client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return false;
        }
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return false;
        char buffer[4096];
        return ::recv(client, buffer, sizeof buffer, 0) > 0;
    }
};

class BrowserMenu : public BrowserHost {
protected:
    // The page engine's own network, so the request reaches the test's server.
    CBrowser& make_plain(int session) {
        browser_.reset(CreateBrowserIE(session, false, BrowserHostWindows{parent_, nullptr, {}, {}}));
        EXPECT_TRUE(browser_ && browser_->IsReady());
        return *browser_;
    }
};

TEST_F(BrowserMenu, StopOnlyWhileAPageLoadsAndExtraNever) {
    CBrowser* browser = &make_plain(2);
    ASSERT_TRUE(browser->ShowHtml("<html><head><title>Done</title></head><body>done</body></html>", 1));
    ASSERT_TRUE(shows("Done"));
    EXPECT_TRUE(uitest::pump_until([&] { return !browser->CanStop(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(browser->IsExtraCommandEnabled());

    HoldingServer server;
    ASSERT_GT(server.port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/held";
    browser->ClearUiUpdatePending();
    ASSERT_TRUE(browser->NavigateA(url.c_str(), 0, nullptr, nullptr, 0));
    ASSERT_TRUE(uitest::pump_until([&] { return server.request_arrived(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(uitest::pump_until([&] { return browser->CanStop(); }, std::chrono::seconds(30)));
    // The menus are asked to follow.
    EXPECT_TRUE(browser->IsUiUpdatePending());
    EXPECT_FALSE(browser->IsExtraCommandEnabled());

    ASSERT_TRUE(browser->Stop());
    EXPECT_TRUE(uitest::pump_until([&] { return !browser->CanStop(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(browser->IsExtraCommandEnabled());
}

}  // namespace
