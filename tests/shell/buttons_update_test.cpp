// The terminal window's buttons update (9460) on Qt's offscreen platform:
// nothing while no indicator shows and the session on display has no
// button; phase 0 lets the session's page window paint and posts phase 1;
// phase 1 draws the indicators and the visible buttons again. A child of the
// terminal window stands in for the page's window and counts its paints.
#include "app_window_fixture.h"

#include "../terminal/screen_test_support.h"

#include "foundation/terminal_config.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/ui/window_messages.h"
#include "session/session_state.h"
#include "session/terminal_window_messages.h"
#include "session/web_port.h"
#include "shell/app/terminal_window.h"
#include "terminal/screen_buttons.h"
#include "terminal/screen_status_set.h"
#include "terminal/terminal_screen.h"

#include <QCoreApplication>

#include <algorithm>
#include <string>
#include <vector>

namespace {

HWND page_window = nullptr;
int page_paints = 0;

LRESULT page_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        ++page_paints;
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// Button windows that only count; every window made reports itself visible,
// so a repaint the gate should have stopped would show.
struct CountingButtonWindows : ScreenButtonWindows {
    std::uintptr_t next = 1;
    std::vector<std::uintptr_t> repainted;
    std::uintptr_t CreateButton(int, int, const std::u16string&, bool, const std::u16string&, int, int,
                                const ScreenFontDescription*) override {
        return next++;
    }
    bool MeasureText(std::uintptr_t, const std::u16string& text, int* width, int* height) override {
        *width = 6 * static_cast<int>(text.size());
        *height = 14;
        return true;
    }
    void PlaceButton(std::uintptr_t, int, int, int, int) override {}
    void ShowButton(std::uintptr_t, bool) override {}
    bool IsButtonVisible(std::uintptr_t) override { return true; }
    void RepaintButton(std::uintptr_t button) override { repainted.push_back(button); }
    void DestroyButton(std::uintptr_t) override {}
};

// The indicators' window: every icon exists, no notification area.
struct IndicatorWindow : FakeScreenWindow {
    bool HasIcon(UINT, int) override { return true; }
};

class ButtonsUpdateTest : public AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        Current_session = 0;
        screen_ = application_->GetScreen();
        ASSERT_NE(screen_, nullptr);
        terminal_ = application_->GetTerminalWindow();
        ShowWindow(terminal_, SW_SHOWNA);
        WNDCLASS wc;
        wc.lpfnWndProc = page_proc;
        wc.lpszClassName = u"ButtonsUpdatePage";
        RegisterClass(&wc);
        page_window = CreateWindowEx(0, u"ButtonsUpdatePage", u"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, terminal_, 0,
                                     nullptr);
        ASSERT_NE(page_window, nullptr);
        saved_web_ = Web();
        Web().WebConnectionGetBrowserWindow = [](int session) {
            return session == 0 ? reinterpret_cast<std::uintptr_t>(page_window) : std::uintptr_t{0};
        };
        saved_buttons_ = screen_->GetButtonWindows();
        screen_->SetButtonWindows(&buttons_);
        saved_indicators_ = screen_->GetStatusSet().GetWindow();
        screen_->GetStatusSet().SetWindow(&indicators_, true);
        QCoreApplication::processEvents();
        drop_posted();
        page_paints = 0;
    }
    void TearDown() override {
        screen_->RemoveButtons(-1, 0);
        screen_->SetButtonWindows(saved_buttons_);
        screen_->GetStatusSet().SetWindow(saved_indicators_, true);
        Web() = saved_web_;
        if (IsWindow(page_window)) DestroyWindow(page_window);
        page_window = nullptr;
        AppWindowTest::TearDown();
        UnregisterClass(u"ButtonsUpdatePage");
    }

    void send(WPARAM phase) { SendMessage(terminal_, WM_KELVARACE_BUTTONS_UPDATE, phase, 0); }
    // The phases of 9460 queued for the terminal window, taken off the queue.
    std::vector<WPARAM> posted() {
        std::vector<WPARAM> phases;
        MSG msg;
        while (PeekMessage(&msg, terminal_, WM_KELVARACE_BUTTONS_UPDATE, WM_KELVARACE_BUTTONS_UPDATE, PM_REMOVE))
            phases.push_back(msg.wParam);
        return phases;
    }
    void drop_posted() { posted(); }
    CScreenButton* add_button(int session) {
        CScreenButton* button = screen_->AddButton(session, 0, 0);
        EXPECT_NE(button, nullptr);
        if (!button) return nullptr;
        button->SetPosition(1, 1);
        button->SetCaption("Go");
        // Shown as while its session is on display: its window is made.
        EXPECT_TRUE(button->Show(session));
        return button;
    }
    // The keyboard-mode indicator drawn in the terminal window's corner.
    void show_indicator() {
        config_.KeyIndicatorMode = 2;
        config_.IndicatorCorner = 1;
        CScreenStatusSet& status = screen_->GetStatusSet();
        status.Update(&config_, true);
        status.SetKeyboardModeState(1);
        ASSERT_TRUE(status.IsAnyIndicatorShown());
        indicators_.invalidated.clear();
        indicators_.updates = 0;
    }

    CTerminalScreen* screen_ = nullptr;
    HWND terminal_ = nullptr;
    WebPort saved_web_{};
    ScreenButtonWindows* saved_buttons_ = nullptr;
    ScreenWindow* saved_indicators_ = nullptr;
    CountingButtonWindows buttons_;
    IndicatorWindow indicators_;
    TerminalConfig config_{};
};

TEST_F(ButtonsUpdateTest, NothingWithoutAnIndicatorOrAButtonOfTheSessionShown) {
    // Another session's button (its window still up) is not the shown one's.
    add_button(1);
    ASSERT_FALSE(screen_->GetStatusSet().IsAnyIndicatorShown());
    send(0);
    // Taken off the queue before Qt's loop could run what was posted.
    EXPECT_TRUE(posted().empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(page_paints, 0);
    send(1);
    EXPECT_TRUE(buttons_.repainted.empty());
    EXPECT_TRUE(indicators_.invalidated.empty());
}

TEST_F(ButtonsUpdateTest, PhaseZeroLetsThePagePaintAndPostsPhaseOne) {
    add_button(0);
    send(0);
    // The page painted before the message returned; the buttons wait for phase 1.
    EXPECT_GE(page_paints, 1);
    EXPECT_TRUE(buttons_.repainted.empty());
    EXPECT_EQ(posted(), (std::vector<WPARAM>{1}));

    // An indicator alone opens the gate as well.
    screen_->RemoveButtons(-1, 0);
    show_indicator();
    page_paints = 0;
    send(0);
    EXPECT_GE(page_paints, 1);
    EXPECT_TRUE(indicators_.invalidated.empty());
    EXPECT_EQ(posted(), (std::vector<WPARAM>{1}));

    // Without a page window for the session on display nothing is posted.
    Current_session = 1;
    add_button(1);
    page_paints = 0;
    send(0);
    EXPECT_TRUE(posted().empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(page_paints, 0);
}

TEST_F(ButtonsUpdateTest, PhaseOneDrawsTheIndicatorsAndRepaintsTheButtons) {
    CScreenButton* button = add_button(0);
    ASSERT_NE(button, nullptr);
    show_indicator();
    const ScreenRect indicator = screen_->GetStatusSet().GetIndicator(CScreenStatusSet::KEYBOARD_MODE).GetRect();
    send(1);
    EXPECT_EQ(buttons_.repainted, (std::vector<std::uintptr_t>{button->m_hWnd}));
    EXPECT_NE(std::find(indicators_.invalidated.begin(), indicators_.invalidated.end(), indicator),
              indicators_.invalidated.end());
    EXPECT_GE(indicators_.updates, 1);
    // Phase 1 draws; it posts nothing further.
    EXPECT_TRUE(posted().empty());
    // A phase other than 0 and 1 does nothing.
    buttons_.repainted.clear();
    send(2);
    EXPECT_TRUE(buttons_.repainted.empty());
    EXPECT_TRUE(posted().empty());
}

}  // namespace
