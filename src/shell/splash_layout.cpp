// Placement of the start-up pictures (see the header).
#include "shell/splash_layout.h"

namespace {

// The pictures keep clear of the window's top edge by this much.
constexpr int TOP_MARGIN = 16;

}  // namespace

// Sizes the splash first, because the branding picture takes its scale from the flags in `scale`.
// A splash drawn at its natural size changes neither flag, so whatever an earlier call left there
// still decides the branding size.
SplashPlacement Place_splash(int client_width, int client_height, int status_bar_height, int splash_width,
                             int splash_height, int branding_width, int branding_height, SplashScale& scale) {
    SplashPlacement placement;
    const int area_top = TOP_MARGIN;
    const int area_bottom = client_height - (status_bar_height > 0 ? status_bar_height : 0);
    const int area_width = client_width;
    const int area_height = area_bottom - area_top;
    if (splash_width > 0 && splash_height > 0) {
        int w = splash_width, h = splash_height;
        if (area_width >= 2 * splash_width && area_height >= 2 * splash_height) {
            w *= 2;
            h *= 2;
            scale.doubled = true;
        } else if (area_width < splash_width || area_height < splash_height) {
            w /= 2;
            h /= 2;
            scale.halved = true;
        }
        // For an 800 x 616 client area, a 20 pixel status bar and a 300 x 200 splash, the area
        // runs from 16 to 596; the splash doubles to 600 x 400 and lands at left 100, top 106.
        placement.splash = {client_width / 2 - w / 2, area_top + area_height / 2 - h / 2, w, h};
    }
    if (branding_width > 0 && branding_height > 0) {
        int w = branding_width, h = branding_height;
        if (scale.doubled) {
            w *= 2;
            h *= 2;
        } else if (scale.halved) {
            w /= 2;
            h /= 2;
        }
        placement.branding = {client_width / 2 - w / 2, area_bottom - h, w, h};
    }
    return placement;
}
