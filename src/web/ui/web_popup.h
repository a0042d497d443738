#pragma once
// The web popup and the page's focus on the window layer: installed into the
// web-connection layer by the browser host.
#include "platform/ui/ui_types.h"

void Install_web_popup();
// The popup that is up, null when none.
HWND WebPopupWindow();
