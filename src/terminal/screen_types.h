#pragma once
// Values shared by the screen object, its run planner and its painter: the
// screen attribute bits, the marker characters, the size limits and the small
// rectangle and colour types. Core header: no Qt.

#include "platform/win_types.h"

#include <cstdint>

// Bits of the 32-bit screen attribute of a cell. Bits 0-7 hold the foreground
// colour index, bits 8-15 the background colour index.
constexpr DWORD SCREEN_ATTR_FOREGROUND = 0x000000FF;
constexpr DWORD SCREEN_ATTR_MASKED = 0x00000040;      // cell shown as "*"
constexpr DWORD SCREEN_ATTR_BACKGROUND = 0x0000FF00;
constexpr DWORD SCREEN_ATTR_BOLD = 0x00010000;
constexpr DWORD SCREEN_ATTR_UNDERLINE = 0x00020000;
constexpr DWORD SCREEN_ATTR_REVERSE = 0x00040000;
constexpr DWORD SCREEN_ATTR_BLINK = 0x00080000;
constexpr DWORD SCREEN_ATTR_ITALIC = 0x00100000;
constexpr DWORD SCREEN_ATTR_INVISIBLE = 0x00200000;   // text in the background colour
constexpr DWORD SCREEN_ATTR_MIDDLE_LINE = 0x00800000;
constexpr DWORD SCREEN_ATTR_LIGHT = 0x01000000;       // thin weight
constexpr DWORD SCREEN_ATTR_COLUMN_SEPARATORS = 0x08000000;

constexpr DWORD MakeScreenAttribute(int foreground, int background, DWORD flags = 0) {
    return static_cast<DWORD>(foreground & 0xFF) | (static_cast<DWORD>(background & 0xFF) << 8) | flags;
}

// Display characters 1-4 in a cell are markers, never drawn as characters.
constexpr char16_t MARKER_WIDE_RIGHT = 1;       // right half of the wide character before it
constexpr char16_t MARKER_DOUBLE_WIDTH = 2;     // the character before it is double width
constexpr char16_t MARKER_DOUBLE_TOP = 3;       // ... and the top half of a double-height one
constexpr char16_t MARKER_DOUBLE_BOTTOM = 4;    // ... and the bottom half
constexpr bool IsMarkerChar(char16_t c) { return c <= MARKER_DOUBLE_BOTTOM; }

// Size limits. A run and the advance array hold at most 142 cells, so no row
// may be wider than 141; the screen-capture copy keeps at most 28 rows of 132
// columns, and VT/HP sessions are configured with at most 28 rows. Every size
// the screen accepts is cut to these.
constexpr int SCREEN_MAX_ROWS = 28;
constexpr int SCREEN_MAX_COLUMNS = 132;
constexpr int SCREEN_RUN_LIMIT = 142;

// Positions outside the screen that callers pass to mean "the whole screen".
constexpr int SCREEN_WHOLE = 1000;

struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(const ScreenRect& other) const {
        return other.left >= left && other.top >= top && other.right <= right && other.bottom <= bottom;
    }
    bool operator==(const ScreenRect&) const = default;
};

// 0x00BBGGRR, as the palette holds its colours.
constexpr COLORREF MakeRgb(int red, int green, int blue) {
    return static_cast<COLORREF>((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16));
}
constexpr int RedOf(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GreenOf(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int BlueOf(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

constexpr int SCREEN_PALETTE_SIZE = 16;
constexpr COLORREF SCREEN_BLACK = MakeRgb(0, 0, 0);
constexpr COLORREF SCREEN_WHITE = MakeRgb(255, 255, 255);

