// The browser host on the web engine, offscreen: an argument of a page's
// META action, holding quotes, a backslash, CR, LF, a line separator and
// thousands of characters, reaches the page's own function unchanged. The
// page compares what it received with the code units it expects and says
// so in its title.
#include "web/engine/browser_ie.h"

#include "platform/text.h"
#include "web/browser/browser.h"
#include "session/host_link_port.h"
#include "support/temp_dir.h"

#include "browser_host_fixture.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A page whose got(a) checks a against the code units given.
std::string checking_page(const std::u16string& want) {
    std::string codes;
    for (char16_t c : want) codes += (codes.empty() ? "" : ",") + std::to_string(unsigned(c));
    return "<html><head><script>var want=[" + codes +
           "];function got(a){var i=0;if(a.length==want.length)for(;i<a.length&&a.charCodeAt(i)==want[i];++i){}"
           "document.title=(i==want.length&&a.length==want.length?'same ':'differs at '+i+' of ')+a.length;}"
           "</script><title>Waiting</title></head><body><p>arguments</p></body></html>";
}


TEST_F(BrowserHost, AnArgumentReachesThePagesFunctionUnchanged) {
    CBrowser* browser = &make(0);

    std::string argument = "a'b\"c\\d\re\nf\xE2\x80\xA8g\xE2\x80\xA9h\x01\xC3\xA9";
    while (argument.size() < 2500) argument += "xyz'\"\\\r\n";
    const std::u16string want = Utf8ToUtf16(argument);
    ASSERT_TRUE(browser->ShowHtml(checking_page(want).c_str(), 1));
    ASSERT_TRUE(shows("Waiting"));
    const std::string expected = "same " + std::to_string(want.size());
    MetaArguments arguments{};
    arguments[0] = argument.c_str();
    for (const char* content : {"javascript:got(%s)", "javascript:got('%s')"}) {
        SCOPED_TRACE(content);
        ASSERT_TRUE(browser->GetMainFrame()->PerformActionContent("Test", content, 1, 1, "Test", arguments));
        EXPECT_TRUE(uitest::pump_until([&] { return title_of(*browser) != "Waiting"; }, std::chrono::seconds(60)));
        EXPECT_EQ(title_of(*browser), expected);
        // Back to waiting for the next call.
        browser->GetMainFrame()->CallScript(u"document.title='Waiting';", 0);
        ASSERT_TRUE(uitest::pump_until([&] { return title_of(*browser) == "Waiting"; }, std::chrono::seconds(60)));
    }
}

std::vector<std::string> events;

// What the session monitor hears of a page: its zoom level (+ 32) and what
// may be used on it once it completed, and every zoom change.
TEST_F(BrowserHost, TheSessionMonitorHearsThePageAndItsZoom) {
    const HostLinkPort saved = Host_link();
    Host_link().SM_send_browser_event = [](int session, DWORD code) {
        events.push_back(std::to_string(session) + " " + std::to_string(code));
    };
    CBrowser* browser = &make(2);
    ASSERT_TRUE(browser->ShowHtml("<html><head><title>Events</title></head><body>e</body></html>", 1));
    ASSERT_TRUE(shows("Events"));
    // Level 2 (factor 1.0), no back, no forward, no home page, zoom allowed.
    const std::vector<std::string> completed{"2 34", "2 23", "2 26", "2 31", "2 37"};
    ASSERT_GE(events.size(), completed.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 5), completed);
    events.clear();
    EXPECT_EQ(browser->SetZoomLevel(4, 1), 4);
    EXPECT_EQ(events, std::vector<std::string>{"2 36"});
    Host_link() = saved;
}

// A generated page shown without a history entry is stepped over by back
// and forward; one shown with an entry is not.
TEST_F(BrowserHost, AGeneratedPageWithoutHistoryIsSteppedOver) {
    const std::string site = dir_.file("site");
    ::mkdir(site.c_str(), 0755);
    for (const char* name : {"P1", "P2"})
        test_support::WriteFileBytes(site + "/" + name + ".html",
                                     std::string("<html><head><title>") + name + "</title></head><body>" + name +
                                         "</body></html>");
    CBrowser* browser = &make(0);
    const std::string p1 = "file://" + site + "/P1.html";
    browser->SetHomePage(p1.c_str());
    ASSERT_TRUE(browser->NavigateA(p1.c_str(), 0, nullptr, nullptr, 0));
    ASSERT_TRUE(shows("P1"));
    ASSERT_TRUE(browser->ShowHtml("<html><head><title>Generated</title></head><body>g</body></html>", 0));
    ASSERT_TRUE(shows("Generated"));
    ASSERT_TRUE(browser->NavigateA(("file://" + site + "/P2.html").c_str(), 0, nullptr, nullptr, 0));
    ASSERT_TRUE(shows("P2"));
    ASSERT_TRUE(browser->CanGoBack());
    browser->GoBack();
    ASSERT_TRUE(shows("P1"));
    EXPECT_FALSE(browser->CanGoBack());
    browser->GoForward();
    ASSERT_TRUE(shows("P2"));
    // With an entry it stays in the history.
    ASSERT_TRUE(browser->ShowHtml("<html><head><title>Kept</title></head><body>k</body></html>", 1));
    ASSERT_TRUE(shows("Kept"));
    ASSERT_TRUE(browser->NavigateA(p1.c_str(), 0, nullptr, nullptr, 0));
    ASSERT_TRUE(shows("P1"));
    browser->GoBack();
    EXPECT_TRUE(shows("Kept"));
}

// The caption follows the page's title: a generated page (written to the
// session's page file) never has the file's name shown in its place, with
// a title of its own or without one.
std::vector<std::string> captions_seen;
CBrowser* caption_browser = nullptr;

TEST_F(BrowserHost, TheCaptionNeverShowsTheGeneratedPagesFileName) {
    captions_seen.clear();
    Browser_hooks().Refresh_caption = [] {
        if (caption_browser) captions_seen.push_back(title_of(*caption_browser));
    };
    caption_browser = &make(0);
    ASSERT_TRUE(caption_browser->ShowHtml(
        "<html><head><title>Client Information</title></head><body>Version</body></html>", 1));
    ASSERT_TRUE(shows("Client Information"));
    ASSERT_TRUE(caption_browser->ShowHtml("<html><body><p>untitled page</p></body></html>", 1));
    ASSERT_TRUE(uitest::pump_until(
        [&] { return caption_browser->GetMainFrame()->GetPageSource().find("untitled page") != std::string::npos; },
        std::chrono::seconds(60)));
    // Whatever the engine reports for the untitled page has come and gone.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    Reset_browser_hooks();
    caption_browser = nullptr;
    ASSERT_FALSE(captions_seen.empty());
    for (const std::string& caption : captions_seen) {
        SCOPED_TRACE(caption);
        EXPECT_EQ(caption.find("XKP_BIE_TMP"), std::string::npos);
        EXPECT_EQ(caption.find(".htm"), std::string::npos);
    }
    EXPECT_EQ(browser_->GetTitle(), nullptr);
}

}  // namespace
