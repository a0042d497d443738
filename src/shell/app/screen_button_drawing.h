#pragma once
// The pictures of the on-screen bitmap buttons: each redraw loads the named
// bitmap from RESOURCE.BIN of the configuration folder (read as data through
// the bounds-checked resource reader and the one picture decoder), fills
// the button with the window background, draws the picture one pixel in
// (two while pressed) and a raised or sunken edge around it.
//
// User-interface thread only.

#include "platform/ui/controls.h"

#include <string>

class QPainter;
class QRect;

// The draw request of a button, as the window layer's owner-drawn buttons send it.
struct ScreenButtonDrawItem {
    UINT action = 0;  // ODA_...
    UINT state = 0;   // ODS_...
    int left = 0, top = 0, right = 0, bottom = 0;
    // The button's identifier (the control's user-data word).
    int button_id = 0;
};

// Draws the picture `name` (upper case) of the resource file at `resource_path`:
// false, and nothing drawn, when the file or the picture is missing or damaged.
bool DrawButtonPicture(QPainter& painter, const QRect& item, bool pressed, int picture_width, int picture_height,
                       const std::string& resource_path, const std::u16string& name);

// WM_DRAWITEM of the terminal window: only a full redraw or a change of
// selection is drawn; a button that is not found or has no picture is not
// drawn at all.
bool DrawScreenButton(QPainter& painter, const ScreenButtonDrawItem& item);
