// The browser settings reaching the page on the web engine, offscreen: the
// terminal configuration's scroll-bar values take the page's scroll bars
// away; background sounds off mutes the page; the progress bar follows a
// load and is gone once it completed.
#include "browser_host_fixture.h"

#include <QProgressBar>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include "platform/ui/window_widget_access.h"

namespace {

// A page taller than the window: its title is the width its vertical
// scroll bar takes ("bar 0" without one).
constexpr const char* TALL_PAGE =
    "<html><head><title>Tall</title></head><body style='height:3000px'><script>"
    "addEventListener('load',function(){document.title='bar '+(innerWidth-document.documentElement.clientWidth);});"
    "</script></body></html>";

class BrowserSettingsTest : public BrowserHost {
protected:
    bool title_starts(const std::string& want) {
        return uitest::pump_until([&] { return title_of(*browser_).rfind(want, 0) == 0; }, std::chrono::seconds(30));
    }
};

TEST_F(BrowserSettingsTest, TheScrollBarValuesTakeThePagesScrollBarsAway) {
    struct Case {
        const char* name;
        int suppress_a, suppress_b;
        bool bar;
    } cases[] = {
        {"both shown", 0, 0, true},
        {"the first suppressed", 1, 0, false},
        {"the second suppressed", 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBrowser& browser = make(0);
        browser.m_sSettings.m_bSuppressScrollBars = c.suppress_a;
        browser.m_sSettings.m_bSuppressScrollBars2 = c.suppress_b;
        browser.ApplySettings();
        ASSERT_TRUE(browser.ShowHtml(TALL_PAGE, 1));
        ASSERT_TRUE(title_starts("bar ")) << title_of(browser);
        EXPECT_EQ(title_of(browser) != "bar 0", c.bar) << title_of(browser);
    }
}

// Web setting 6 off: the page plays no sound; on again (or left at its
// default), the page is heard. Each change is applied to the page on display.
TEST_F(BrowserSettingsTest, TheBackgroundSoundsSettingMutesThePage) {
    CBrowser& browser = make(0);
    ASSERT_TRUE(browser.ShowHtml(TALL_PAGE, 1));
    ASSERT_TRUE(title_starts("bar "));
    QWidget* control = WindowWidgetForInput(reinterpret_cast<HWND>(browser.GetControlWindow()));
    ASSERT_NE(control, nullptr);
    QWebEngineView* view = control->findChild<QWebEngineView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->page(), nullptr);
    EXPECT_FALSE(view->page()->isAudioMuted()) << "muted before any setting";
    for (const int sounds : {0, 1, 0}) {
        SCOPED_TRACE(sounds);
        browser.m_sSettings.m_bBackgroundSounds = sounds;
        browser.ApplySettings();
        EXPECT_EQ(view->page()->isAudioMuted(), sounds == 0);
    }
}

TEST_F(BrowserSettingsTest, TheProgressBarIsGoneOnceThePageCompleted) {
    CBrowser& browser = make(0);
    ASSERT_TRUE(browser.ShowHtml(TALL_PAGE, 1));
    ASSERT_TRUE(title_starts("bar "));
    // Completed: its source read, its bar down.
    EXPECT_TRUE(uitest::pump_until(
        [&] { return !browser.GetMainFrame()->GetPageSource().empty() && !browser.IsProgressShown(); },
        std::chrono::seconds(30)));
    QWidget* control = WindowWidgetForInput(reinterpret_cast<HWND>(browser.GetControlWindow()));
    ASSERT_NE(control, nullptr);
    // The bar was made for the load and is hidden now.
    const auto bars = control->findChildren<QProgressBar*>(QStringLiteral("kelvara-page-progress"));
    ASSERT_EQ(bars.size(), 1);
    EXPECT_FALSE(bars.front()->isVisible());
    // Shown again at a position: drawn over the bottom of the page.
    browser.ShowProgress(30, 100);
    EXPECT_TRUE(bars.front()->isVisible());
    EXPECT_EQ(bars.front()->value(), 3000);
    EXPECT_GT(bars.front()->y(), control->height() / 2);
    browser.HideProgress();
    EXPECT_FALSE(bars.front()->isVisible());
}

}  // namespace
