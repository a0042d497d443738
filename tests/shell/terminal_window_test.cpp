// The main and terminal windows on Qt's offscreen platform: the terminal
// window paints the screen object's cells and follows the main window's
// size, the screen's view refitted to it.
#include "app_window_fixture.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window.h"
#include "shell/app/app_globals.h"
#include "shell/app/kelvara_app.h"
#include "support/temp_dir.h"
#include "terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

namespace {

class TerminalWindowTest : public AppWindowTest {
protected:
    QImage snapshot(HWND hwnd) {
        QCoreApplication::processEvents();
        const std::string path = dir_.file("shot.png");
        if (!SaveWindowSnapshot(hwnd, path)) return {};
        return QImage(QString::fromStdString(path));
    }

    test_support::TempDir dir_;
};

TEST_F(TerminalWindowTest, PaintsTheScreenObjectsCells) {
    CTerminalScreen* screen = application_->GetScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(g_pTerminalScreen, screen);
    ShowWindow(application_->GetTerminalWindow(), SW_SHOWNA);
    screen->SetFontSize(screen->GetFontSize());
    for (int column = 0; column < 10; ++column) {
        *screen->CellCharAt(1, column) = u' ';
        *screen->CellAttrAt(1, column) = MakeScreenAttribute(15, 4);  // white on blue
    }
    screen->RenderCells(false, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, true);
    UpdateWindow(application_->GetTerminalWindow());
    const QImage image = snapshot(application_->GetTerminalWindow());
    ASSERT_FALSE(image.isNull());
    const int x = screen->ColumnToX(4, false) + screen->GetCellWidth() / 2;
    const int y = screen->RowToY(1, false) + screen->GetCellHeight() / 2;
    EXPECT_EQ(QColor(image.pixel(x, y)), QColor(0, 0, 255));
    // A cell outside the blue run keeps the black background.
    const int y0 = screen->RowToY(3, false) + screen->GetCellHeight() / 2;
    EXPECT_EQ(QColor(image.pixel(x, y0)), QColor(0, 0, 0));
}

TEST_F(TerminalWindowTest, FollowsTheMainWindowsSize) {
    CTerminalScreen* screen = application_->GetScreen();
    ShowWindow(application_->GetTerminalWindow(), SW_SHOWNA);
    MoveWindow(application_->GetMainWindow(), 0, 0, 400, 300, TRUE);
    QCoreApplication::processEvents();
    const int small_view = screen->GetVisibleColumns();
    EXPECT_LT(small_view, 80);
    MoveWindow(application_->GetMainWindow(), 0, 0, 1200, 800, TRUE);
    QCoreApplication::processEvents();
    RECT main_client, terminal_client;
    GetClientRect(application_->GetMainWindow(), &main_client);
    GetClientRect(application_->GetTerminalWindow(), &terminal_client);
    EXPECT_EQ(terminal_client.right, main_client.right);
    EXPECT_EQ(terminal_client.bottom, main_client.bottom);
    // The view shows as many columns as the window now holds.
    EXPECT_GT(screen->GetVisibleColumns(), small_view);
}

TEST_F(TerminalWindowTest, ProbeAnswerAndTerminateEndTheWindows) {
    const HWND main = application_->GetMainWindow();
    EXPECT_EQ(static_cast<std::uint32_t>(SendMessage(main, 1025, 0, 0)), 0x4B764C72u);
    SendMessage(main, 2023, 0, 0);
    EXPECT_EQ(g_bShutdown, 1);
    EXPECT_FALSE(IsWindow(main));
    // A second terminate does nothing.
    application_->OnMainWindowMessage(main, 2023, 0, 0);
}

}  // namespace
