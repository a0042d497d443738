// The browser host asks the terminal window to draw the indicators and
// on-screen buttons again over the page (the buttons update, phase 1): once
// a page is complete, and when the engine's commands change state without a
// new page (an anchor jump within the page enables Back).
#include "browser_host_fixture.h"

#include "session/main_window_port.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> terminal_posts;

class BrowserButtonsUpdate : public BrowserHost {
protected:
    void SetUp() override {
        BrowserHost::SetUp();
        saved_ = Main_window();
        terminal_posts.clear();
        Main_window().Post_terminal_message = [](unsigned message, std::uintptr_t wparam) {
            terminal_posts.push_back(std::to_string(message) + " " + std::to_string(wparam));
        };
    }
    void TearDown() override {
        BrowserHost::TearDown();
        Bind_main_window_port(saved_);
    }
    static bool only_phase_one() {
        for (const std::string& post : terminal_posts)
            if (post != "9460 1") return false;
        return true;
    }
    MainWindowPort saved_{};
};

TEST_F(BrowserButtonsUpdate, AfterAPageAndWhenTheCommandsChange) {
    CBrowser& browser = make(0);
    ASSERT_TRUE(browser.ShowHtml("<html><head><title>Anchors</title></head><body><p>top</p>"
                                 "<p id='below' style='margin-top:2000px'>below</p></body></html>",
                                 1));
    ASSERT_TRUE(shows("Anchors"));
    EXPECT_FALSE(terminal_posts.empty());
    EXPECT_TRUE(only_phase_one()) << terminal_posts.front();

    // No new document: only the history moved.
    ASSERT_TRUE(uitest::pump_until([&] { return !browser.CanGoBack(); }));
    terminal_posts.clear();
    ASSERT_EQ(browser.GetMainFrame()->CallScript(u"location.hash='below';", 0), 0);
    EXPECT_TRUE(uitest::pump_until([&] { return browser.CanGoBack() && !terminal_posts.empty(); },
                                   std::chrono::seconds(30)))
        << "back " << browser.CanGoBack() << ", " << terminal_posts.size() << " posts";
    EXPECT_TRUE(only_phase_one());
}

}  // namespace
