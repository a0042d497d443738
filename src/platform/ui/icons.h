#pragma once
// Icons and image lists. An icon is a square picture with transparency,
// created from pixels or loaded from the resource module at a given size; an
// image list holds copies of icons of one size for a list view. Handles are
// identifiers: a destroyed one is simply no longer found. GUI thread only for
// drawing; creation and destruction work from any thread.

#include "platform/dynamic_library.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/window.h"

#include <cstdint>
#include <vector>

struct IconTag;
using HICON = IconTag*;
struct ImageListTag;
using HIMAGELIST = ImageListTag*;

// pixels: width x height values 0xAARRGGBB, rows top to bottom. Null for a
// size outside 1-256 or too few pixels.
HICON CreateIconFromPixels(int width, int height, const std::uint32_t* pixels, std::size_t count);
// The icon's pixels (empty for an unknown icon).
std::vector<std::uint32_t> GetIconPixels(HICON icon, int* width, int* height);
BOOL DestroyIcon(HICON icon);
// Gives every window of the program icon `id` of the module at 16 and 32
// pixels (Qt gives windows their icon through the application). False when
// the module has the icon at neither size.
bool SetProgramWindowIcon(HMODULE module, UINT id);

// DrawIconEx flags.
constexpr UINT DI_NORMAL = 0x0003;
// Draws the icon scaled to width x height (0: its own size) inside a paint.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, void* brush, UINT flags);

// ImageList_Create flags (any colour depth is kept as 32 bits with alpha).
constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR32 = 0x0020;
HIMAGELIST ImageList_Create(int width, int height, UINT flags, int initial, int grow);
// Adds a copy of the icon scaled to the list's size; its index, or -1.
int ImageList_AddIcon(HIMAGELIST list, HICON icon);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* width, int* height);
BOOL ImageList_Destroy(HIMAGELIST list);
