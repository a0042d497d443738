// The browser host on the web engine, offscreen: the frames of a page are
// found through its windows (a frame of the same origin with its page
// source, one of another origin with only its address), script calls
// address a frame by its path, a call made while the page loads runs once
// it is complete, and calls into a frame of another origin are retried and
// then dropped without a message.
#include "browser_host_fixture.h"

#include "foundation/log.h"
#include "session/host_link_port.h"
#include "platform/files.h"

namespace {

constexpr const char* FRAMES_PAGE =
    "<html><head><title>Frames</title></head><body><p>page</p>"
    "<iframe srcdoc=\"<html><head><meta http-equiv='OnKey0x0D' content='javascript:go(13)'></head>"
    "<body><p>inner frame</p></body></html>\"></iframe>"
    "<iframe src=\"data:text/html,<p>elsewhere</p>\"></iframe>"
    "</body></html>";

class BrowserFrames : public BrowserHost {
protected:
    void SetUp() override {
        BrowserHost::SetUp();
        log_ = dir_.file("web.log");
        SetLogSettings(0, 0xFFFFFFFF, log_.c_str(), 10 * 1024 * 1024, 1);
    }
    void TearDown() override {
        SetLogSettings(LOG_LEVEL_OFF, 0, log_.c_str(), 10 * 1024 * 1024, 1);
        BrowserHost::TearDown();
    }
    std::string log_text() { return ReadFileToString(log_, 16 * 1024 * 1024).value_or(std::string()); }
    std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    std::string log_;
};

TEST_F(BrowserFrames, TreeScriptCallsByPathAndDeniedFrames) {
    CBrowser* browser = &make(0);
    ASSERT_TRUE(browser->ShowHtml(FRAMES_PAGE, 1));
    // Asked while the page loads: runs once it is complete.
    browser->GetMainFrame()->CallScript(u"document.title='deferred '+document.readyState;", 1);
    ASSERT_TRUE(uitest::pump_until([&] { return title_of(*browser) == "deferred complete"; }, std::chrono::seconds(60)))
        << title_of(*browser);
    CBrowserFrame* main = browser->GetMainFrame();
    ASSERT_TRUE(uitest::pump_until(
        [&] { return main->FirstChild() && main->FirstChild()->NextSibling(); }, std::chrono::seconds(30)));
    CBrowserFrame* same = main->FirstChild();
    CBrowserFrame* other = same->NextSibling();
    EXPECT_EQ(same->GetFramePath(), "S0");
    EXPECT_EQ(same->GetUrl(), "about:srcdoc");
    EXPECT_NE(same->GetPageSource().find("inner frame"), std::string::npos);
    // Its META was read: Enter has a handler there.
    ASSERT_FALSE(same->KeyHandlers().empty()) << same->GetPageSource();
    EXPECT_EQ(same->KeyHandlers().front().code, 13u);
    EXPECT_EQ(other->GetFramePath(), "S1");
    EXPECT_EQ(other->GetUrl().rfind("data:text/html", 0), 0u) << other->GetUrl();
    EXPECT_TRUE(other->GetPageSource().empty());

    // A call by path runs in that frame's page.
    ASSERT_EQ(same->CallScript(u"parent.document.title='from '+document.body.textContent;", 0), 0);
    EXPECT_TRUE(uitest::pump_until([&] { return title_of(*browser) == "from inner frame"; }, std::chrono::seconds(30)))
        << title_of(*browser);

    // Another origin: refused, queued, tried three times more, dropped.
    ASSERT_EQ(other->CallScript(u"parent.document.title='must not run';", 0), 0);
    ASSERT_TRUE(uitest::pump_until(
        [&] { return count(log_text(), "-- Will try again.") >= 2; }, std::chrono::seconds(30)));
    // A later call elsewhere runs after the retries are done.
    same->CallScript(u"parent.document.title='after';", 0);
    EXPECT_TRUE(uitest::pump_until([&] { return title_of(*browser) == "after"; }, std::chrono::seconds(30)));
    const std::string log = log_text();
    EXPECT_EQ(count(log, "Queueing it for another attempt."), 1u);
    EXPECT_EQ(count(log, "-- Will try again."), 2u);
    EXPECT_EQ(count(log, "-- Not trying again."), 0u);
    EXPECT_NE(title_of(*browser), "must not run");
}

// A frame navigation names the frame by its path: that frame goes to the
// address; one for a path the page never has is dropped once the wait for
// it ends. Every navigation asked for counts a transaction: a frame's and an
// in-page action's too.
TEST_F(BrowserFrames, FrameNavigationsByPathAndTheirTransactions) {
    static int transactions = 0;
    transactions = 0;
    const HostLinkPort kept = Host_link();
    HostLinkPort counting = kept;
    counting.StatsCountTransaction = [](int) { ++transactions; };
    Bind_host_link_port(counting);
    CBrowser* browser = &make(0);
    ASSERT_TRUE(browser->ShowHtml(FRAMES_PAGE, 1));
    CBrowserFrame* main = browser->GetMainFrame();
    ASSERT_TRUE(uitest::pump_until([&] { return main->FirstChild() != nullptr; }, std::chrono::seconds(60)));
    const int loaded = transactions;
    EXPECT_GE(loaded, 1);

    // The page hears from the frame's new page.
    main->CallScript(u"window.addEventListener('message',function(e){document.title=String(e.data);});"
                     u"document.title='listening';", 0);
    ASSERT_TRUE(uitest::pump_until([&] { return title_of(*browser) == "listening"; }, std::chrono::seconds(30)));
    ASSERT_TRUE(browser->NavigateFrameA("S0", "data:text/html,<script>parent.postMessage('moved here','*')</script>"));
    EXPECT_TRUE(uitest::pump_until([&] { return title_of(*browser) == "moved here"; }, std::chrono::seconds(30)))
        << title_of(*browser);
    EXPECT_GT(transactions, loaded);

    // An in-page action asked for by the page is a transaction as well.
    const int before_action = transactions;
    main->CallScript(u"location.href='zum:ZUM_BEEP';", 0);
    EXPECT_TRUE(uitest::pump_until([&] { return transactions > before_action; }, std::chrono::seconds(30)));

    // Never there: waited for, then dropped without a navigation.
    ASSERT_TRUE(browser->NavigateFrameA("S7", "data:text/html,<p>nowhere</p>"));
    EXPECT_TRUE(uitest::pump_until([&] { return count(log_text(), "Frame S7 did not appear") == 1; },
                                   std::chrono::seconds(30)));
    EXPECT_EQ(count(log_text(), "Frame S7 navigates to"), 0u);
    Bind_host_link_port(kept);
}

}  // namespace
