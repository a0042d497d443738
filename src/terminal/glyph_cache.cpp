/*
 * Works out the displayed cell from the raw font cell by cutting the insets, and counts up a
 * generation when bitmaps must be remade. SetInsets only stores values, so SetCellWidth and
 * SetCellHeight must be called after it for new insets to count.
 */
#include "terminal/glyph_cache.h"

#include <algorithm>

void GlyphCache::SetInsets(int left_inset, int top_inset, int right_inset, int bottom_inset) {
    left = static_cast<signed char>(left_inset);
    top = static_cast<signed char>(top_inset);
    right = static_cast<signed char>(right_inset);
    bottom = static_cast<signed char>(bottom_inset);
}

int GlyphCache::SetCellWidth(int width, int double_cell_width) {
    if (width == cell_width && width == raw_width && double_cell_width == double_width &&
        double_cell_width == raw_double_width && left == 0 && right == 0) {
        return cell_width;
    }
    raw_width = width;
    raw_double_width = double_cell_width;
    cell_width = std::max(1, width - left - right);
    double_width = double_cell_width - left - right;
    // With width 10, double width 20 and insets of 1 each, 18 exceeds the cell's 8 and becomes 16,
    // two cut cells.
    if (double_width > cell_width) double_width -= left + right;
    double_width = std::max(1, double_width);
    RecreateBitmaps(cell_width, cell_height);
    return cell_width;
}

int GlyphCache::SetCellHeight(int height) {
    if (height == cell_height && height == raw_height && top == 0 && bottom == 0) return cell_height;
    raw_height = height;
    cell_height = std::max(1, height - top - bottom);
    RecreateBitmaps(cell_width, cell_height);
    return cell_height;
}

void GlyphCache::RecreateBitmaps(int width, int height) {
    // Until both sizes are set nothing is counted.
    if (width == 0 || height == 0) return;
    ++bitmap_generation;
    strip_dirty = 1;
}
