// Placement of the start-up pictures at the three scales, and the branding
// picture following the splash's scale.
#include "shell/splash_layout.h"

#include <gtest/gtest.h>

namespace {

// Checks Place_splash, which picks a scale from the client area less the status height, places
// both pictures and records the scale in a SplashScale that the caller keeps. The flags carry over
// from call to call, so a fresh scale and a reused one can give different results for the same
// window.
TEST(SplashLayout, Scales) {
    struct Case {
        const char* name;
        int client_width, client_height, status_height;
        // Centred across, but the expected tops follow (client - status - height + 16) / 2: the
        // first row gives (436 - 20 - 200 + 16) / 2 = 116.
        SplashRect splash;
        // Also centred across, with its lower edge where the status height begins: 436 - 20 - 40 =
        // 376 in the first row.
        SplashRect branding;
        bool doubled, halved;
    };
    // Splash 200 x 100, branding 80 x 20.
    const Case cases[] = {
        {"room for twice the size", 800, 436, 20, {200, 116, 400, 200}, {320, 376, 160, 40}, true, false},
        {"exactly twice: doubled", 400, 236, 20, {0, 16, 400, 200}, {120, 176, 160, 40}, true, false},
        {"own size", 399, 236, 20, {99, 66, 200, 100}, {159, 196, 80, 20}, false, false},
        {"too narrow: halved", 199, 236, 20, {49, 91, 100, 50}, {79, 206, 40, 10}, false, true},
        {"too low: halved", 800, 115, 0, {350, 40, 100, 50}, {380, 105, 40, 10}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, since a flag set by an earlier one would stay set.
        SplashScale scale;
        const SplashPlacement p = Place_splash(c.client_width, c.client_height, c.status_height, 200, 100, 80, 20, scale);
        EXPECT_EQ(p.splash.left, c.splash.left);
        EXPECT_EQ(p.splash.top, c.splash.top);
        EXPECT_EQ(p.splash.width, c.splash.width);
        EXPECT_EQ(p.splash.height, c.splash.height);
        EXPECT_EQ(p.branding.left, c.branding.left);
        EXPECT_EQ(p.branding.top, c.branding.top);
        EXPECT_EQ(p.branding.width, c.branding.width);
        EXPECT_EQ(p.branding.height, c.branding.height);
        EXPECT_EQ(scale.doubled, c.doubled);
        EXPECT_EQ(scale.halved, c.halved);
    }
}

TEST(SplashLayout, FlagsStaySetAcrossPaints) {
    SplashScale scale;
    Place_splash(800, 436, 20, 200, 100, 80, 20, scale);  // doubled
    const SplashPlacement p = Place_splash(300, 236, 20, 200, 100, 80, 20, scale);  // own size now
    EXPECT_EQ(p.splash.width, 200);
    EXPECT_TRUE(scale.doubled);
    EXPECT_EQ(p.branding.width, 160);  // the branding follows the doubled flag
}

TEST(SplashLayout, NoPictures) {
    SplashScale scale;
    const SplashPlacement p = Place_splash(640, 480, 20, 0, 0, 0, 0, scale);
    EXPECT_EQ(p.splash.width, 0);
    EXPECT_EQ(p.branding.width, 0);
    EXPECT_FALSE(scale.doubled || scale.halved);
}

}  // namespace
