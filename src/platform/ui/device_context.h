#pragma once
// The Qt painter behind a drawing surface, for the GUI parts that paint with
// Qt (the terminal screen's painter). Only meaningful inside WM_PAINT,
// between BeginPaint and EndPaint.

#include "platform/ui/window.h"

class QPainter;

// Null for a null surface or one that does not come from the window system.
QPainter* GetDeviceContextPainter(HDC dc);
