#pragma once
// The cursor pictures: one small two-colour bitmap per cursor kind (a white
// cell with the black mark of the modifier key or key mode), built into the
// program as rows of text, and the choice of picture for a kind. The painter
// scales and tints them; nothing here draws.

#include "platform/win_types.h"

// One picture; rows[y][x] is '#' for black, '.' for white.
struct CursorBitmap {
    int id;
    int width;
    int height;
    const char* const* rows;
};

// The pictures in the order of the cursor slots 0-10.
constexpr int CURSOR_SLOT_COUNT = 11;
extern const int CursorSlotBitmapIds[CURSOR_SLOT_COUNT];

// The picture of a bitmap id, or null.
const CursorBitmap* FindCursorBitmap(int id);
const CursorBitmap& CursorBitmapForSlot(int slot);

// Slot of a cursor kind (0-11; any other kind uses slot 0); the underline
// cursor always uses slot 0 (the plain block, drawn in the bottom quarter).
int CursorSlotForKind(int kind, bool underline_cursor);

// True when the picture's pixel is black; outside the picture, false.
bool CursorPixelIsBlack(const CursorBitmap& bitmap, int x, int y);

// Keyboard-mode indicator state for a cursor kind (0 lower case, 1 upper
// case, 2 numeric, 3 function, 4 shift), -1 when the kind leaves it alone.
int KeyboardModeForCursorKind(int kind);
// Modifier indicator state for a cursor kind (0 Alt, 1 Ctrl, 2 Shift,
// 3 Custom, 4 Caps, 6 Func, 7 Alpha Upper), -1 hidden.
int ModifierForCursorKind(int kind);
