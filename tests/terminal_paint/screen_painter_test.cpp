/*
 * Draws a terminal screen through the Qt painter into an image and checks the pixels. Text and
 * attributes are written straight into the screen's cells, RenderCells draws the changed runs into
 * the painter's back buffer, and PaintWindow turns the screen's paint plan into a picture of the
 * window. Cells must therefore be rendered before a picture is taken. The tests share one
 * QGuiApplication, while the configuration is reset for each of them. Several pictures are also
 * saved as PNG files, but the checks work on the images in memory.
 */
#include "foundation/terminal_config.h"
#include "reformatter/screen_modifications.h"
#include "session/main_window_port.h"
#include "terminal/paint/screen_fonts.h"
#include "terminal/paint/screen_painter.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The terminal window as an image: invalidations are remembered, painting
// is done by the test.
struct ImageWindow : ScreenWindow {
    // The screen reads its window size from this rectangle, and PaintWindow makes its image the
    // same size, so the plan and the picture cover the same area.
    ScreenRect client;
    explicit ImageWindow(int width, int height) : client{0, 0, width, height} {}
    bool IsVisible() override { return true; }
    ScreenRect ClientRect() override { return client; }
    // No repaint is scheduled. A test that wants a picture paints the whole client area itself.
    void Invalidate(const ScreenRect*, bool) override {}
    void Update() override {}
    void SetScrollBar(bool, int, int, int, int) override {}
    void SetScrollPosition(bool, int) override {}
    void SetBusyMouseCursor(bool) override {}
    void RestartBlinkTimer() override {}
    // Leaves no trace in a picture. Inverted areas get there through the list in the paint plan,
    // which the hot spot test fills by hand.
    void InvertRect(const ScreenRect&) override {}
};

class ScreenPainterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QGuiApplication keeps references to argc and argv for as long as it lives, so these are
        // static and not locals that end with this function. The application itself must exist
        // before fonts are looked up or text is drawn.
        static int argc = 1;
        static char name[] = "screen_painter_test";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    void SetUp() override {
        // Tests change pConfig and other global state, so each one starts from the defaults. The
        // configuration has to exist before a test sets options in it, and TearDown frees it
        // again.
        Reset_main_window_values();
        ResetTerminalConfig(EnsureCurrentTerminalConfig());
    }
    void TearDown() override { FreeCurrentTerminalConfig(); }

    QImage PaintWindow(CTerminalScreen& screen, CQtScreenPainter& painter, const ImageWindow& window) {
        // RGB32 has no transparency, so a pixel can be compared with a plain colour.
        QImage image(window.client.Width(), window.client.Height(), QImage::Format_RGB32);
        image.fill(Qt::magenta);  // anything left unpainted shows
        QPainter p(&image);
        painter.Paint(p, screen.PlanPaint(window.client));
        // Painting ends before the image is returned, so the caller receives a picture with no
        // painter still active on it.
        p.end();
        return image;
    }

    // An unset or empty variable falls back to a folder below the working directory, and missing
    // folders are created. The assert returns only from this function: a failed save marks the
    // test as failed, but the caller goes on to its pixel checks.
    static void Save(const QImage& image, const char* name) {
        const char* folder = std::getenv("KELVARA_SCREENSHOT_DIR");
        QString path = QString::fromUtf8(folder && *folder ? folder : "screenshots");
        QDir().mkpath(path);
        ASSERT_TRUE(image.save(path + "/" + name, "PNG")) << path.toStdString();
    }

    // The colour at a point inside a cell, as a fraction of the cell.
    static QColor CellPixel(const QImage& image, CTerminalScreen& screen, int row, int column, double fx, double fy) {
        ScreenRect r;
        screen.GetCellRect(&r, row, column, 1);
        // Scaling by width - 1 keeps fraction 1.0 inside the cell. In a cell 9 pixels wide, 0.5
        // gives pixel 4 and 1.0 gives pixel 8, the last one, where the full width would reach into
        // the next cell.
        int x = r.left + static_cast<int>(fx * (r.Width() - 1));
        int y = r.top + static_cast<int>(fy * (r.Height() - 1));
        return image.pixelColor(x, y);
    }

    // Changes the cell contents only; nothing is drawn until RenderCells is called. The cell
    // pointers are used unchecked, so the whole text has to fit on the row of a screen that has
    // already been sized.
    static void Write(CTerminalScreen& screen, int row, int column, const std::u16string& text, DWORD attribute) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            *screen.CellCharAt(row, column + static_cast<int>(i)) = text[i];
            *screen.CellAttrAt(row, column + static_cast<int>(i)) = attribute;
        }
    }

    // The fixture screen: colours, reverse, underline and friends.
    static void Fill(CTerminalScreen& screen) {
        // A failure here returns from Fill alone, so the test would go on with an unfilled screen.
        // Most tests then check colours at fixed cells, and these positions must stay in step with
        // the texts below.
        ASSERT_TRUE(screen.Resize(24, 80));
        screen.Clear();
        Write(screen, 0, 0, u"Kelvara screen fixture", MakeScreenAttribute(15, 0));
        Write(screen, 2, 0, u"RED", MakeScreenAttribute(1, 0));
        // The space after GREEN falls in column 4 + 5 = 9. With no ink in it, that cell shows pure
        // background, which is why later tests sample it for blue.
        Write(screen, 2, 4, u"GREEN ON BLUE", MakeScreenAttribute(2, 4));
        Write(screen, 2, 18, u"YELLOW", MakeScreenAttribute(3, 0));
        Write(screen, 4, 0, u"REVERSE VIDEO", MakeScreenAttribute(2, 0, SCREEN_ATTR_REVERSE));
        Write(screen, 6, 0, u"UNDERLINED TEXT", MakeScreenAttribute(15, 0, SCREEN_ATTR_UNDERLINE));
        Write(screen, 8, 0, u"BOLD", MakeScreenAttribute(14, 0, SCREEN_ATTR_BOLD));
        Write(screen, 8, 5, u"ITALIC", MakeScreenAttribute(13, 0, SCREEN_ATTR_ITALIC));
        Write(screen, 8, 12, u"STRUCK", MakeScreenAttribute(11, 0, SCREEN_ATTR_MIDDLE_LINE));
        Write(screen, 8, 19, u"COLUMNS", MakeScreenAttribute(7, 0, SCREEN_ATTR_COLUMN_SEPARATORS));
        Write(screen, 8, 27, u"pass", MakeScreenAttribute(2 | 0x40, 0));
        Write(screen, 10, 0, u"D\x02W\x02", MakeScreenAttribute(6, 0));
        Write(screen, 12, 0, u"Cursor here:", MakeScreenAttribute(15, 0));
        // Has to follow the writes, because it is this call that passes the new cells to the
        // painter.
        screen.RenderCells(false, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, false);
        // The text on row 12 fills columns 0-11, so column 14 is blank and the cursor can be
        // checked without a character under it.
        screen.MoveCursor(12, 14);
    }

    static QGuiApplication* app_;
};

QGuiApplication* ScreenPainterTest::app_ = nullptr;

TEST_F(ScreenPainterTest, MissingFacesFallBackToLiberationMono) {
    const QStringList families = QFontDatabase::families();
    // The fallback can be seen only where the requested face is absent and the substitute is
    // present. On other machines the test is skipped, as the result would depend on the installed
    // fonts.
    if (families.contains(QStringLiteral("Courier New"), Qt::CaseInsensitive)) GTEST_SKIP() << "Courier New installed";
    if (!families.contains(QStringLiteral("Liberation Mono"), Qt::CaseInsensitive)) GTEST_SKIP() << "no Liberation Mono";
    EXPECT_EQ(ResolveScreenFace(u"Courier New"), QStringLiteral("Liberation Mono"));
    EXPECT_EQ(ResolveScreenFace(u""), QStringLiteral("Liberation Mono"));
    EXPECT_EQ(ResolveScreenFace(u"DejaVu Sans Mono"), QStringLiteral("DejaVu Sans Mono"));
}

TEST_F(ScreenPainterTest, FixtureScreenWithBlockCursor) {
    ImageWindow window(700, 480);
    CQtScreenPainter painter;
    // The one painter object fills two of the screen's roles. It and the window are declared
    // first, so they are destroyed after the screen that uses them.
    CTerminalScreen screen(&window, &painter, &painter);
    Fill(screen);
    ASSERT_TRUE(screen.IsCursorDrawn());
    // The checks below use fixed distances such as 3 pixels from the left and 3 from the bottom.
    // These minimum sizes keep such points inside the cell.
    ASSERT_GT(screen.GetCellWidth(), 4);
    ASSERT_GT(screen.GetCellHeight(), 8);

    QImage image = PaintWindow(screen, painter, window);
    Save(image, "screen_fixture_block_cursor.png");

    const QColor black(0, 0, 0), white(255, 255, 255), blue(0, 0, 255), green(0, 255, 0);
    // Spaces inside runs show the run's background.
    EXPECT_EQ(CellPixel(image, screen, 2, 4 + 5, 0.5, 0.5), blue);
    EXPECT_EQ(CellPixel(image, screen, 4, 7, 0.5, 0.5), green);   // reverse: green behind
    EXPECT_EQ(CellPixel(image, screen, 20, 40, 0.5, 0.5), black);
    // The underline runs under a space too; a plain cell has none.
    ScreenRect underlined;
    // Column 10 is the space between the two words, so white found there can only be the
    // underline. The bottom of the rectangle is exclusive: bottom - 2 is the last pixel row but
    // one, and the row above it must still be black.
    screen.GetCellRect(&underlined, 6, 10, 1);
    EXPECT_EQ(image.pixelColor(underlined.left + 3, underlined.bottom - 2), white);
    EXPECT_EQ(image.pixelColor(underlined.left + 3, underlined.bottom - 3), black);
    ScreenRect plain;
    screen.GetCellRect(&plain, 20, 10, 1);
    EXPECT_EQ(image.pixelColor(plain.left + 3, plain.bottom - 2), black);
    // The block cursor: an untinted plain block is a white cell.
    EXPECT_EQ(CellPixel(image, screen, 12, 14, 0.5, 0.2), white);
    // Sampling near the top and near the bottom tells a block from an underline cursor, which
    // would leave the upper point black.
    EXPECT_EQ(CellPixel(image, screen, 12, 14, 0.5, 0.9), white);
    // Over a character the cell is inverted, so the character still shows:
    // its ink becomes the inverse of the ink, the background white.
    screen.MoveCursor(12, 0);
    // The cursor now stands on the C of the text. The earlier picture shows this cell without a
    // cursor, so the two can be compared pixel by pixel.
    QImage over = PaintWindow(screen, painter, window);
    ScreenRect under;
    screen.GetCellRect(&under, 12, 0, 1);
    bool inverted_ink = false, background = false;
    for (int y = under.top; y < under.bottom; ++y) {
        for (int x = under.left; x < under.right; ++x) {
            const QColor before = image.pixelColor(x, y);
            const QColor now = over.pixelColor(x, y);
            EXPECT_EQ(now, QColor(255 - before.red(), 255 - before.green(), 255 - before.blue())) << x << "," << y;
            // The two flags keep the comparison from passing on an empty cell: at least one pixel
            // must have been ink before, and at least one must be white background now.
            inverted_ink |= before != black;
            background |= now == white;
        }
    }
    EXPECT_TRUE(inverted_ink) << "the character C has ink in its cell";
    EXPECT_TRUE(background);
    // Some text pixels are not the background.
    bool ink = false;
    ScreenRect r;
    screen.GetCellRect(&r, 2, 0, 3);
    for (int y = r.top; y < r.bottom; ++y) {
        // One pure red pixel is enough. Smoothed glyph edges may have mixed colours, so no
        // particular pixel is expected to be red.
        for (int x = r.left; x < r.right; ++x) ink |= image.pixelColor(x, y) == QColor(255, 0, 0);
    }
    EXPECT_TRUE(ink) << "no red text pixels in RED";
    // The window around the cell area is black, not left unpainted.
    EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1), black);
}

// Bold and italic runs use the screen font's variants, which the painter
// keeps between runs: they must follow a change of the screen font, drawing
// what a painter that never saw the old font draws.
TEST_F(ScreenPainterTest, BoldAndItalicRunsFollowAChangeOfTheScreenFont) {
    auto cells = [](const QImage& image, CTerminalScreen& screen, int row, int column, int count) {
        ScreenRect r;
        screen.GetCellRect(&r, row, column, count);
        return image.copy(r.left, r.top, r.Width(), r.Height());
    };
    auto fill = [](CTerminalScreen& screen) {
        ASSERT_TRUE(screen.Resize(24, 80));
        screen.Clear();
        Write(screen, 1, 0, u"WMWM", MakeScreenAttribute(15, 0));
        Write(screen, 2, 0, u"WMWM", MakeScreenAttribute(15, 0, SCREEN_ATTR_BOLD));
        Write(screen, 3, 0, u"WMWM", MakeScreenAttribute(15, 0, SCREEN_ATTR_ITALIC | SCREEN_ATTR_BOLD));
        screen.RenderCells(false, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, false);
    };
    ImageWindow window(900, 700);
    CQtScreenPainter painter;
    CTerminalScreen screen(&window, &painter, &painter);
    fill(screen);
    const QImage before = PaintWindow(screen, painter, window);
    // Makes sure that bold looks different at all. If it were drawn as regular, a stale bold font
    // could go unnoticed further down.
    EXPECT_NE(cells(before, screen, 1, 0, 4), cells(before, screen, 2, 0, 4)) << "bold drawn as regular";
    const int larger = screen.GetFontSize() + 4;
    ASSERT_TRUE(screen.SetFontSize(larger));
    // The cells are written and rendered again at the new size, with the same painter that has
    // already drawn bold and italic runs in the old one.
    fill(screen);
    const QImage after = PaintWindow(screen, painter, window);

    // The reference picture comes from a painter that has drawn nothing before, so no font from
    // the smaller size can be left in it.
    CQtScreenPainter fresh_painter;
    CTerminalScreen fresh(&window, &fresh_painter, &fresh_painter);
    ASSERT_TRUE(fresh.SetFontSize(larger));
    fill(fresh);
    const QImage expected = PaintWindow(fresh, fresh_painter, window);
    // The cut-out areas are compared as whole images, which requires equal cells. A difference in
    // width is reported here and not as three puzzling mismatches.
    ASSERT_EQ(fresh.GetCellWidth(), screen.GetCellWidth());
    for (int row = 1; row <= 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cells(after, screen, row, 0, 4), cells(expected, fresh, row, 0, 4));
    }
}

TEST_F(ScreenPainterTest, FixtureScreenWithUnderlineCursorAndStatusText) {
    pConfig->UnderlineCursor = 1;
    pConfig->CursorColour2 = 4;  // the cursor's white parts in yellow (index 3)
    ImageWindow window(700, 480);
    CQtScreenPainter painter;
    CTerminalScreen screen(&window, &painter, &painter);
    // The screen is told of the two cursor options explicitly, after they are set and before
    // anything is drawn.
    screen.ApplyConfiguration(*pConfig);
    Fill(screen);
    screen.SetStatusText(u"       X-WAIT       ");
    ASSERT_TRUE(screen.IsCursorDrawn());

    QImage image = PaintWindow(screen, painter, window);
    Save(image, "screen_fixture_underline_cursor.png");

    const QColor black(0, 0, 0), yellow(255, 255, 0), green(0, 255, 0);
    // Only the bottom quarter of the cell is cursor.
    EXPECT_EQ(CellPixel(image, screen, 12, 14, 0.5, 0.95), yellow);
    // A point at 0.3 of the height lies above the bottom quarter, so it must keep the background
    // of the blank cell.
    EXPECT_EQ(CellPixel(image, screen, 12, 14, 0.5, 0.3), black);
    // The status box: reversed green at the bottom right of the view.
    const ScreenRect box = screen.GetStatusRect();
    ASSERT_FALSE(box.IsEmpty());
    // The status text starts with spaces, so a point close to the left edge of the box meets the
    // background and not a letter.
    EXPECT_EQ(image.pixelColor(box.left + 2, box.top + (box.Height() / 2)), green);
}

TEST_F(ScreenPainterTest, UnchangedScreenDrawsNoRuns) {
    ImageWindow window(640, 400);
    CQtScreenPainter painter;
    CTerminalScreen screen(&window, &painter, &painter);
    Fill(screen);
    // Fill has already rendered the whole screen, so this count is the starting point. Rendering
    // the same cells again must add nothing to it.
    const int runs = painter.DrawnRunCount();
    screen.RenderCells(false, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, false);
    EXPECT_EQ(painter.DrawnRunCount(), runs);
    screen.MoveCursor(0, 0);
    // The character goes to the cursor position, which is why the cursor is moved first. It
    // replaces the capital K at 0, 0 in the same colours, and that single changed cell must cost
    // exactly one run.
    screen.PutCell(u'k', MakeScreenAttribute(15, 0));
    EXPECT_EQ(painter.DrawnRunCount(), runs + 1);
    // The back buffer now holds the new cell's ink.
    const QImage& buffer = painter.BackBuffer();
    bool ink = false;
    // The loops start at 0, 0 because the first cell sits at the origin of the back buffer.
    for (int y = 0; y < screen.GetCellHeight(); ++y) {
        for (int x = 0; x < screen.GetCellWidth(); ++x) ink |= buffer.pixelColor(x, y) != QColor(0, 0, 0);
    }
    EXPECT_TRUE(ink);
}

TEST_F(ScreenPainterTest, ReformattedScreenIsPaintedInPlaceOfTheHostScreen) {
    ImageWindow window(640, 400);
    CQtScreenPainter painter;
    CTerminalScreen screen(&window, &painter, &painter);
    Fill(screen);
    CScreenModifications modifications(6, 30);
    modifications.AddCopyRegion(2, 4, 3, 2, 1, 13);  // GREEN ON BLUE to row 3, column 2
    // The screen is given the address of a local object, so the reformatted view is switched off
    // again with a null pointer before the test ends.
    screen.SetReformatScreen(&modifications);

    QImage image = PaintWindow(screen, painter, window);
    Save(image, "screen_fixture_reformatted.png");
    ScreenRect cell;
    {
        // While this object lives, GetCellRect answers for the reformatted screen. The block ends
        // it straight after the one call that needs it.
        ReformatViewScope bracket(screen);
        // The region moves source column 4 to column 2, so the space after GREEN goes from column
        // 9 to column 7 and is still blue.
        screen.GetCellRect(&cell, 3, 2 + 5, 1);
    }
    EXPECT_EQ(image.pixelColor(cell.left + cell.Width() / 2, cell.top + cell.Height() / 2), QColor(0, 0, 255));
    screen.SetReformatScreen(nullptr);
    image = PaintWindow(screen, painter, window);
    // Without the reformatted screen the same space is back at its host position, row 2, column 9.
    EXPECT_EQ(CellPixel(image, screen, 2, 4 + 5, 0.5, 0.5), QColor(0, 0, 255));
}

TEST_F(ScreenPainterTest, CursorPicturesAreTintedByColour) {
    QImage plain = MakeCursorImage(1, Qt::black, Qt::white, false);  // the letter A
    EXPECT_EQ(plain.size(), QSize(11, 18));
    // Pixel 5, 2 belongs to the letter and pixel 0, 0 to its surroundings. The first colour
    // argument paints the one and the second the other, and the inverted picture shows the second
    // colour in the letter.
    EXPECT_EQ(plain.pixelColor(5, 2), QColor(Qt::black));
    EXPECT_EQ(plain.pixelColor(0, 0), QColor(Qt::white));
    QImage tinted = MakeCursorImage(1, Qt::red, Qt::blue, false);
    EXPECT_EQ(tinted.pixelColor(5, 2), QColor(Qt::red));
    EXPECT_EQ(tinted.pixelColor(0, 0), QColor(Qt::blue));
    QImage inverted = MakeCursorImage(1, Qt::black, Qt::white, true);
    EXPECT_EQ(inverted.pixelColor(5, 2), QColor(Qt::white));
}

// A highlighted hot spot: the plan's inverted rectangle flips every colour
// bit of the cells under it, as the window system's inversion does, and
// nothing outside it; a plan without it paints the cells as they were.
TEST_F(ScreenPainterTest, InvertedRectanglesOfThePlanShowTheirCellsInverted) {
    ImageWindow window(700, 480);
    CQtScreenPainter painter;
    CTerminalScreen screen(&window, &painter, &painter);
    Fill(screen);
    // The cursor also inverts the cell it covers. Without it, the added rectangle is the only
    // inversion in the pictures.
    screen.HideCursor();
    const QImage plain = PaintWindow(screen, painter, window);
    ScreenRect cells;
    screen.GetCellRect(&cells, 2, 4, 13);  // GREEN ON BLUE
    ScreenPaintPlan plan = screen.PlanPaint(window.client);
    // The rectangle is in window pixels, as GetCellRect returns it. The plan has to be changed
    // between planning and painting, so PaintWindow cannot be used here.
    plan.inverted.push_back(cells);
    QImage highlighted(window.client.Width(), window.client.Height(), QImage::Format_RGB32);
    highlighted.fill(Qt::magenta);
    {
        // The block destroys the painter, which ends the painting before the image is saved and
        // read.
        QPainter p(&highlighted);
        painter.Paint(p, plan);
    }
    Save(highlighted, "screen_fixture_hot_spot_inverted.png");
    int inside = 0;
    int outside_changed = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            // The mask drops the top byte, which holds alpha and not colour, so that the
            // exclusive-or below compares red, green and blue alone.
            const QRgb before = plain.pixel(x, y) & 0xFFFFFF;
            const QRgb after = highlighted.pixel(x, y) & 0xFFFFFF;
            const bool in_cells = x >= cells.left && x < cells.right && y >= cells.top && y < cells.bottom;
            if (in_cells) {
                ++inside;
                // Stops at the first wrong pixel, as a wrong highlight would otherwise report
                // thousands. Changes outside the cells are counted instead and checked once after
                // the loops.
                ASSERT_EQ(after, before ^ 0xFFFFFFu) << x << "," << y;
            } else if (after != before) {
                ++outside_changed;
            }
        }
    }
    // The count equals the full area only if the whole rectangle lies within the picture, so no
    // part of the highlight has escaped the comparison.
    EXPECT_EQ(inside, cells.Width() * cells.Height());
    EXPECT_EQ(outside_changed, 0);
    // Blue background of the cells shows yellow; the highlight's end paints blue again.
    EXPECT_EQ(CellPixel(highlighted, screen, 2, 4 + 5, 0.5, 0.5), QColor(255, 255, 0));
    EXPECT_EQ(CellPixel(PaintWindow(screen, painter, window), screen, 2, 4 + 5, 0.5, 0.5), QColor(0, 0, 255));
}

}  // namespace
