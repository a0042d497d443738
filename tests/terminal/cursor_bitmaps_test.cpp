/*
 * Measures the black figure inside each cursor picture and checks which picture a cursor kind ends
 * up with. FigureOf walks a bitmap pixel by pixel and returns the bounds of its black part, which
 * the first test compares with a table. The last test follows the path from kind and underline
 * flag to slot, and from slot to bitmap.
 */
#include "terminal/cursor_bitmaps.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Extent {
    // These start values lie outside the pictures, so the first black pixel sets all four bounds.
    // With no black pixel right stays -1, which is how an all-white picture is recognised.
    int left = 1000, top = 1000, right = -1, bottom = -1;
};

Extent FigureOf(const CursorBitmap& bitmap) {
    Extent e;
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            if (!CursorPixelIsBlack(bitmap, x, y)) continue;
            e.left = std::min(e.left, x);
            e.right = std::max(e.right, x);
            e.top = std::min(e.top, y);
            e.bottom = std::max(e.bottom, y);
        }
    }
    return e;
}

TEST(CursorBitmapsTest, PicturesMatchTheirDescriptions) {
    struct Case {
        int id, width, height, left, right, top, bottom;  // figure columns and rows, inclusive
    } cases[] = {
        {194, 11, 18, 2, 8, 2, 13}, {195, 11, 18, 2, 8, 2, 5},  {196, 11, 18, 2, 8, 3, 12},
        {197, 11, 18, 1, 9, 2, 12}, {198, 11, 18, 1, 9, 3, 13}, {204, 13, 18, 3, 10, 6, 12},
        {205, 11, 18, 2, 8, 2, 13}, {206, 11, 18, 2, 8, 3, 12}, {268, 11, 18, 2, 8, 2, 15},
        {269, 11, 18, 0, 9, 4, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const CursorBitmap* bitmap = FindCursorBitmap(c.id);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->width, c.width);
        EXPECT_EQ(bitmap->height, c.height);
        // Row lengths are asserted before FigureOf walks x up to width.
        for (int y = 0; y < bitmap->height; ++y) {
            ASSERT_EQ(static_cast<int>(std::string(bitmap->rows[y]).size()), bitmap->width) << "row " << y;
        }
        Extent e = FigureOf(*bitmap);
        EXPECT_EQ(e.left, c.left);
        EXPECT_EQ(e.right, c.right);
        EXPECT_EQ(e.top, c.top);
        EXPECT_EQ(e.bottom, c.bottom);
    }
    // The plain block is all white.
    EXPECT_EQ(FigureOf(*FindCursorBitmap(193)).right, -1);
}

TEST(CursorBitmapsTest, BottomQuarterOfTheMarksIsWhite) {
    for (int id : CursorSlotBitmapIds) {
        // The filled rectangle reaches row 15 by design.
        if (id == 268) continue;
        SCOPED_TRACE(id);
        const CursorBitmap& bitmap = *FindCursorBitmap(id);
        // Integer division: a height of 18 gives 18 / 4 = 4, so rows 14 to 17 must be white.
        for (int y = bitmap.height - bitmap.height / 4; y < bitmap.height; ++y) {
            for (int x = 0; x < bitmap.width; ++x) ASSERT_FALSE(CursorPixelIsBlack(bitmap, x, y)) << x << "," << y;
        }
    }
}

TEST(CursorBitmapsTest, KindsChooseTheirPictures) {
    struct Case {
        int kind;
        bool underline;
        int bitmap;
    } cases[] = {{0, false, 193}, {1, false, 197}, {9, false, 197},  {10, false, 268}, {11, false, 269},
                 {7, false, 206}, {12, false, 193}, {-1, false, 193}, {5, true, 193}};
    // Kinds 12 and -1 get the plain block 193, as does kind 5 with underline set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(CursorBitmapForSlot(CursorSlotForKind(c.kind, c.underline)).id, c.bitmap);
    }
    EXPECT_EQ(CursorBitmapForSlot(99).id, 193);
}

}  // namespace
