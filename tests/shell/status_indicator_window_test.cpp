// The status indicators in the terminal window on Qt's offscreen platform,
// which offers no notification area: a Shift latched by the sticky keys shows
// the modifier indicator's icon in the top-right corner, over the cells, and
// a second indicator lines up to its left. The picture is kept under
// screenshots/ beside the programs.
#include "app_window_fixture.h"
#include "foundation/terminal_config.h"
#include "platform/files.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window.h"
#include "shell/app/status_indicator_icons.h"
#include "terminal/key_tables.h"
#include "terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QString>

namespace {

class StatusIndicatorWindowTest : public AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        module_ = LoadResourceModule(GetExecutableFolder() + "/Ostravin.kvc");
        ASSERT_NE(module_, nullptr);
        SetResourceModule(module_);
    }
    void TearDown() override {
        Release_indicator_icons();
        SetResourceModule(nullptr);
        if (module_) FreeResourceModule(module_);
        AppWindowTest::TearDown();
    }
    HMODULE module_ = nullptr;
};

// Pixels of the area that differ from the black background.
int coloured_pixels(const QImage& image, int left, int top, int width, int height) {
    int count = 0;
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) count += QColor(image.pixel(x, y)) != QColor(0, 0, 0) ? 1 : 0;
    }
    return count;
}

TEST_F(StatusIndicatorWindowTest, ALatchedShiftShowsOnTheModifierIndicatorInTheTopRightCorner) {
    TerminalConfig* config = EnsureCurrentTerminalConfig();
    ASSERT_NE(config, nullptr);
    config->KeyIndicatorMode = 1;        // the modifier indicator
    config->BatteryIndicatorMode = 2;    // and the battery, always
    config->IndicatorCorner = 1;         // top right, 16 pixels
    config->IndicatorNotificationArea = 0;
    CTerminalScreen* screen = application_->GetScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->GetStatusSet().HasNotificationArea()) << "offscreen has no notification area";
    screen->SetShownSession(0, EMULATION_VTHP);
    HWND terminal = application_->GetTerminalWindow();
    ShowWindow(terminal, SW_SHOWNA);
    screen->SetFontSize(screen->GetFontSize());
    screen->RenderCells(false, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, true);

    // Shift pressed and released alone, with sticky keys: latched for the
    // next key.
    application_->Keys().SystemKeyCheck(VK_SHIFT, false, true);
    application_->Keys().SystemKeyCheck(VK_SHIFT, true, true);
    ASSERT_NE(application_->Keys().GetModifierKeys() & MODIFIER_SHIFT_LATCHED, 0);
    EXPECT_EQ(2, screen->GetStatusSet().GetModifierState());
    screen->GetStatusSet().SetBatteryLevel(3);

    UpdateWindow(terminal);
    QCoreApplication::processEvents();
    const std::string folder = GetExecutableFolder() + "/../screenshots";
    CreateOneDirectory(folder);
    const std::string path = folder + "/modifier_indicator_shift.png";
    ASSERT_TRUE(SaveWindowSnapshot(terminal, path));
    const QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull());

    const std::vector<IndicatorPicture>& shown = screen->GetStatusSet().GetPictures();
    ASSERT_EQ(2u, shown.size());
    RECT client;
    GetClientRect(terminal, &client);
    EXPECT_EQ(239u, shown[0].icon) << "battery, level 3";
    EXPECT_EQ((ScreenRect{client.right - 16, 0, client.right, 16}), shown[0].rect);
    EXPECT_EQ(272u, shown[1].icon) << "Shift";
    EXPECT_EQ((ScreenRect{client.right - 32, 0, client.right - 16, 16}), shown[1].rect);
    // Both icons are on the picture; the margin beside them (above the
    // screen's frame line) stays black.
    EXPECT_GT(coloured_pixels(image, client.right - 16, 0, 16, 16), 20);
    EXPECT_GT(coloured_pixels(image, client.right - 32, 0, 16, 16), 20);
    EXPECT_EQ(0, coloured_pixels(image, client.right - 64, 0, 16, 12));

    // The latch used up by the next key: the indicator goes.
    application_->Keys().UpdateModifiers();
    EXPECT_EQ(-1, screen->GetStatusSet().GetModifierState());
}

}  // namespace
