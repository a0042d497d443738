#pragma once
// The glyph cache's geometry: the raw font cell, the glyph insets (pixels cut
// from each side of the raw cell) and the displayed cell that remains, plus
// the colours its glyph strip was drawn with. The painter keeps the bitmaps;
// this record tells it when they must be remade. Core code: no Qt.

#include "terminal/screen_font_metrics.h"
#include "platform/win_types.h"

struct GlyphCache {
    DWORD strip_dirty = 0;        // 1: bitmaps remade, the strip must be redrawn before use
    ScreenFontHandle font = 0;    // the screen font (not owned)
    int cell_width = 0;           // displayed cell
    int cell_height = 0;
    int raw_width = 0;            // font cell before the insets are cut
    int raw_height = 0;
    int double_width = 0;
    int raw_double_width = 0;
    signed char left = 0;         // insets, pixels
    signed char right = 0;
    signed char top = 0;
    signed char bottom = 0;
    COLORREF strip_background = 0;
    COLORREF strip_foreground = 0;
    int bitmap_generation = 0;    // counts RecreateBitmaps; the painter remakes its bitmaps when it changes

    void Reset() { *this = GlyphCache{}; }
    void SetInsets(int left_inset, int top_inset, int right_inset, int bottom_inset);
    void SetFont(ScreenFontHandle handle) { font = handle; }
    // Stores the raw widths and returns the displayed cell width.
    int SetCellWidth(int width, int double_cell_width);
    // Stores the raw height and returns the displayed cell height.
    int SetCellHeight(int height);
    void RecreateBitmaps(int width, int height);
    bool HasInsets() const { return left || right || top || bottom; }
};
