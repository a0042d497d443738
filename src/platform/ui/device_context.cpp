// The painter of a drawing surface.
#include "platform/ui/device_context.h"

#include "platform/ui/ui_internal.h"

QPainter* GetDeviceContextPainter(HDC dc) { return dc ? dc->painter : nullptr; }
