// The duplicate-navigation guards of the browser host, fed navigations as a
// page's events bring them: the navigation under way asked for again, the
// same post or query within 300 ms, a navigation within 300 ms of an Enter
// key while a page loads. And the base browser's Enter-key stamp and
// progress bar under the replaceable clock (no test sleeps).
#include "web/browser/navigation_guard.h"

#include "platform/clock.h"
#include "web/recording_browser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace web_test;

struct Step {
    const char* what;  // "nav" a navigation; "done" the one under way ended
    DWORD at = 0;      // tick count
    std::u16string url{};
    std::optional<std::string> post{};
    bool navigating = false;
    bool enter_recent = false;
    NavigationVerdict expected = NavigationVerdict::go;
};

TEST(NavigationGuard, DuplicatesAreCancelledAndRealNavigationsGo) {
    const std::u16string form = u"http://h/form";
    const std::u16string query = u"http://h/find?q=1";
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"the URL under way again is unnecessary; once it ended it goes again",
         {{"nav", 0, u"http://h/a"},
          {"nav", 50, u"http://h/a", std::nullopt, true, false, NavigationVerdict::unnecessary_navigation},
          {"done"},
          {"nav", 2000, u"http://h/a"}}},
        {"another URL while one is under way goes",
         {{"nav", 0, u"http://h/a"}, {"nav", 10, u"http://h/b", std::nullopt, true}}},
        {"a script URL is never the unnecessary repeat",
         {{"nav", 0, u"javascript:go()"}, {"nav", 10, u"JavaScript:go()", std::nullopt, true}}},
        {"a navigation within 300 ms of an Enter while loading is a double navigation",
         {{"nav", 0, u"http://h/a"},
          {"nav", 100, u"http://h/other", std::nullopt, true, true, NavigationVerdict::double_navigation}}},
        {"an Enter counts only while a page loads", {{"nav", 0, u"http://h/a", std::nullopt, false, true}}},
        {"the same post within 300 ms is sent once",
         {{"nav", 0, form, std::string("f=A1")},
          {"done"},
          {"nav", 300, form, std::string("f=A1"), false, false, NavigationVerdict::repeated_post}}},
        {"the same post after 300 ms goes",
         {{"nav", 0, form, std::string("f=A1")}, {"done"}, {"nav", 301, form, std::string("f=A1")}}},
        {"a post of other data goes",
         {{"nav", 0, form, std::string("f=A1")}, {"done"}, {"nav", 10, form, std::string("f=A2")}}},
        {"a query counts as a post without data",
         {{"nav", 0, query}, {"done"}, {"nav", 200, query, std::nullopt, false, false, NavigationVerdict::repeated_post}}},
        {"the tick count wrapping between the two still measures the gap",
         {{"nav", 0xFFFFFF00u, form, std::string("x")},
          {"done"},
          {"nav", 0x10, form, std::string("x"), false, false, NavigationVerdict::repeated_post}}},
        // The post refused never completes: the next one to its address,
        // later, must not be taken for the navigation under way.
        {"a refused repeat leaves nothing remembered",
         {{"nav", 0, form, std::string("x")},
          {"done"},
          {"nav", 100, form, std::string("x"), false, false, NavigationVerdict::repeated_post},
          {"nav", 1000, form, std::string("x")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NavigationGuard guard;
        int n = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(n++);
            if (std::string(s.what) == "done") {
                guard.NavigateComplete();
                continue;
            }
            EXPECT_EQ(guard.BeforeNavigate({s.url, {}, s.post}, s.navigating, s.enter_recent, s.at), s.expected);
        }
    }
}

TEST(NavigationGuard, AFrameTargetMakesANavigationOfItsOwn) {
    NavigationGuard guard;
    EXPECT_EQ(guard.BeforeNavigate({u"http://h/a", u"left", std::nullopt}, false, false, 0), NavigationVerdict::go);
    EXPECT_EQ(guard.BeforeNavigate({u"http://h/a", u"", std::nullopt}, true, false, 5), NavigationVerdict::go);
    EXPECT_EQ(guard.BeforeNavigate({u"http://h/a", u"left", std::nullopt}, true, false, 9),
              NavigationVerdict::unnecessary_navigation);
}

// A page's navigation that replaced the one under way (the engine has
// already given that one up) is what the guards remember from then on.
TEST(NavigationGuard, AReplacingNavigationIsRemembered) {
    NavigationGuard guard;
    EXPECT_EQ(guard.BeforeNavigate({u"http://h/a", u"", std::nullopt}, false, false, 0), NavigationVerdict::go);
    guard.Replace({u"http://h/form", u"", std::string()}, 100);
    EXPECT_EQ(guard.BeforeNavigate({u"http://h/form", u"", std::string()}, true, false, 150),
              NavigationVerdict::unnecessary_navigation);
    guard.NavigateComplete();
    EXPECT_EQ(guard.BeforeNavigate({u"http://h/form", u"", std::string()}, false, false, 350),
              NavigationVerdict::repeated_post);
    EXPECT_FALSE(guard.HasRemembered());
}

class BrowserClock : public ::testing::Test {
protected:
    ScopedFakeClock clock;
    FakeBrowser browser{0, 0};
};

TEST_F(BrowserClock, AnEnterKeyCountsForItsWindowOnly) {
    EXPECT_FALSE(browser.EnterKeyWithin(300));
    clock.clock.now_ms = 1000;
    browser.MarkEnterKeyTime();
    clock.clock.Advance(300);
    EXPECT_TRUE(browser.EnterKeyWithin(300));
    clock.clock.Advance(1);
    EXPECT_FALSE(browser.EnterKeyWithin(300));
    // A stamp at tick 0 is still a stamp.
    clock.clock.now_ms = 0;
    browser.MarkEnterKeyTime();
    EXPECT_TRUE(browser.EnterKeyWithin(300));
}

class ProgressBrowser : public FakeBrowser {
public:
    using FakeBrowser::FakeBrowser;
    std::vector<int> drawn;
    int removed = 0;

protected:
    void DrawProgressBar(int permyriad) override { drawn.push_back(permyriad); }
    void RemoveProgressBar() override { ++removed; }
};

TEST_F(BrowserClock, TheProgressBarFollowsTheLoadAndGoesWhenItGoesQuiet) {
    ProgressBrowser b(0, 0);
    b.ShowProgress(25, 100);
    b.ShowProgress(150, 100);  // past the range: a full bar
    EXPECT_EQ(b.drawn, (std::vector<int>{2500, 10000}));
    EXPECT_TRUE(b.IsProgressShown());
    // Work remains while the bar stands, for 5 s after its last update.
    clock.clock.Advance(4999);
    EXPECT_TRUE(b.DoDeferredWork());
    EXPECT_TRUE(b.IsProgressShown());
    clock.clock.Advance(1);
    EXPECT_FALSE(b.DoDeferredWork());
    EXPECT_FALSE(b.IsProgressShown());
    EXPECT_EQ(b.removed, 1);
    // A hidden bar is not taken down twice.
    b.HideProgress();
    EXPECT_EQ(b.removed, 1);
}

TEST_F(BrowserClock, NoBarForAnInvalidPositionOrWithTheSettingOff) {
    struct Case {
        const char* name;
        long position, range;
        int setting;
    } cases[] = {
        {"negative position", -1, 100, 1},
        {"range 0", 5, 0, 1},
        {"setting off", 5, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressBrowser b(0, 0);
        b.ShowProgress(50, 100);
        b.m_sSettings.m_bShowProgress = c.setting;
        b.ShowProgress(c.position, c.range);
        EXPECT_FALSE(b.IsProgressShown());
        EXPECT_EQ(b.drawn.size(), 1u);  // the first, valid call only
        EXPECT_EQ(b.removed, 1);
        EXPECT_FALSE(b.DoDeferredWork());
    }
}

}  // namespace
