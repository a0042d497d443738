#pragma once
// Where the main window draws the splash and branding pictures while the
// program starts: the splash centred in the area between the top margin and
// the status bar, doubled when the area is at least twice its size, halved
// when the area is smaller than it; the branding picture centred at the
// bottom of the area at the scale the splash last had. Pure arithmetic;
// the window paints the result.

#include "platform/win_types.h"

struct SplashRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The scale flags stay set once set (the branding picture follows them).
struct SplashScale {
    bool doubled = false;
    bool halved = false;
};

struct SplashPlacement {
    SplashRect splash;
    SplashRect branding;  // empty when there is no branding picture
};

// The client area is [0, client_width) x [0, client_height); the area for
// the pictures starts 16 pixels down and ends above the status bar. Sizes
// of 0 mean there is no such picture.
SplashPlacement Place_splash(int client_width, int client_height, int status_bar_height, int splash_width,
                             int splash_height, int branding_width, int branding_height, SplashScale& scale);
