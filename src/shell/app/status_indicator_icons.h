#pragma once
// The status indicators' icons on the desktop: their pictures from the
// resource module (cached by id and size) and their places in the desktop's
// notification area, where it offers one. GUI thread only.

#include "platform/win_types.h"
#include "terminal/screen_window.h"

#include <QImage>

// The icon `id` of the resource module at `size` pixels; a null image when
// the module has none.
QImage Indicator_icon_image(UINT id, int size);
// The desktop shows a notification area that takes icons.
bool Indicator_notification_area_available();
// Adds, changes or removes the icon of indicator `indicator_id`.
bool Notify_indicator_icon(NotifyIconAction action, DWORD indicator_id, UINT icon, const char16_t* tooltip);
// Removes every icon from the notification area and forgets the pictures
// (before the application object goes).
void Release_indicator_icons();
