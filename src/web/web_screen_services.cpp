/*
 * Placeholder answers for web sessions: no browser window, no popup.
 */
#include "web/web_screen_services.h"

std::uintptr_t WebConnectionGetControlWindow(int) { return 0; }

void ShowWebPopup(int, const char16_t*, int) {}
