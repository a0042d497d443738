/*
 * Draws runs of character cells into one of two back buffers and composes a window from them by a
 * paint plan. SelectScreenFont sets the font and its ascent, which the later drawing uses;
 * PrepareBackBuffer must have made the current buffer before DrawRun has any effect. DrawRun and
 * the status lines of Paint share DrawRunOn, which draws each glyph either directly as text or
 * through a raw cell image cropped to the cell. Plain characters in the regular font are copied
 * from cached strips, which are dropped when the font, the geometry's bitmaps or the buffers go.
 */
#include "terminal/paint/screen_painter.h"

#include "terminal/cursor_bitmaps.h"
#include "terminal/paint/screen_fonts.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {

constexpr int STRIP_FIRST = 32;
constexpr int STRIP_COUNT = 96;
constexpr std::size_t STRIP_CACHE_LIMIT = 8;

QString glyph_text(const RunGlyph& glyph) {
    // The second combining mark counts only when the first is set, so a glyph with an empty first
    // slot is drawn as its base character alone.
    QString text(QChar(glyph.character));
    if (glyph.combining[0]) text += QChar(glyph.combining[0]);
    if (glyph.combining[0] && glyph.combining[1]) text += QChar(glyph.combining[1]);
    return text;
}

// One glyph centred in a raw cell of the given width, baseline at the font's ascent.
void draw_centred(QPainter& painter, const QString& text, const QFont& font, int left, int width, QColor colour) {
    painter.setFont(font);
    painter.setPen(colour);
    QFontMetrics metrics(font);
    int advance = metrics.horizontalAdvance(text);
    // The spare width is halved: an advance of 6 in a width of 10 starts 2 pixels in. An advance
    // larger than the width gives a negative offset, so the glyph sticks out on both sides.
    painter.drawText(QPoint(left + (width - advance) / 2, metrics.ascent()), text);
}

}  // namespace

QColor ToQColor(COLORREF colour) { return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour)); }

QImage MakeCursorImage(int slot, QColor black, QColor white, bool inverted) {
    const CursorBitmap& bitmap = CursorBitmapForSlot(slot);
    QImage image(bitmap.width, bitmap.height, QImage::Format_RGB32);
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            // Comparing with inverted swaps the two colours when it is set and leaves them alone
            // otherwise.
            bool is_black = CursorPixelIsBlack(bitmap, x, y) != inverted;
            image.setPixelColor(x, y, is_black ? black : white);
        }
    }
    return image;
}

CQtScreenPainter::CQtScreenPainter() = default;
CQtScreenPainter::~CQtScreenPainter() = default;

int CQtScreenPainter::VerticalDpi() {
    if (QGuiApplication::instance()) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // Adding 0.5 before the cast rounds to the nearest whole value, so 95.6 becomes 96.
            // Without an application, a screen or a positive result, 96 is returned.
            int dpi = static_cast<int>(screen->logicalDotsPerInchY() + 0.5);
            if (dpi > 0) return dpi;
        }
    }
    return 96;
}

// Replaces the painter's font and fills metrics, which must not be null. The new font stays
// selected even when false is returned for a height of zero.
bool CQtScreenPainter::SelectScreenFont(const ScreenFontDescription& description, ScreenTextMetrics* metrics) {
    font_ = MakeScreenFont(description);
    // The variants are derived from font_, so clearing the flags makes run_font build each one
    // again from the new font when it is next needed.
    std::fill(std::begin(variants_made_), std::end(variants_made_), false);
    has_font_ = true;
    QFontMetrics measured(font_);
    ascent_ = measured.ascent();
    metrics->height = measured.height();
    metrics->ascent = measured.ascent();
    metrics->descent = measured.descent();
    // A fixed-pitch face gives every character the advance of "0"; report
    // that as both average and maximum so the cells are one character wide.
    const bool fixed = QFontInfo(font_).fixedPitch();
    // The pitch is read from the font Qt actually resolved, not from the description, since the
    // face may have been substituted.
    metrics->fixed_pitch = fixed;
    if (fixed) {
        metrics->average_width = metrics->maximum_width = measured.horizontalAdvance(QLatin1Char('0'));
    } else {
        metrics->average_width = measured.averageCharWidth();
        metrics->maximum_width = measured.maxWidth();
    }
    // The strips hold glyphs of the previous font, and strip_for compares only the geometry's
    // generation and font handle, which this call does not touch.
    strips_.clear();
    return metrics->height > 0;
}

int CQtScreenPainter::CharWidth(char16_t character) {
    if (!has_font_) return 0;
    return QFontMetrics(font_).horizontalAdvance(QChar(character));
}

// Works on the current buffer only. An unchanged size keeps the image and its pixels; a new size
// gives an image with undefined contents, which has to be filled before it is shown. If the
// allocation fails, the old buffer stays in place.
bool CQtScreenPainter::PrepareBackBuffer(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    QImage& buffer = buffers_[current_];
    if (buffer.width() == width && buffer.height() == height) return true;
    QImage fresh(width, height, QImage::Format_RGB32);
    if (fresh.isNull()) return false;
    buffer = std::move(fresh);
    return true;
}

void CQtScreenPainter::FillBackBuffer(COLORREF colour) {
    if (!buffers_[current_].isNull()) buffers_[current_].fill(ToQColor(colour));
}

// Redirects the later prepare, fill and draw calls. Paint does not follow this choice; it takes
// the buffer the plan names.
void CQtScreenPainter::SelectBackBuffer(bool alternate) { current_ = alternate ? 1 : 0; }

void CQtScreenPainter::ReleaseBackBuffers() {
    buffers_[0] = QImage();
    buffers_[1] = QImage();
    strips_.clear();
}

void CQtScreenPainter::DrawRun(const CellRun& run, const GlyphCache& geometry, const RunStyle& style) {
    QImage& buffer = buffers_[current_];
    if (buffer.isNull()) return;
    ++drawn_runs_;
    QPainter painter(&buffer);
    DrawRunOn(painter, run, geometry, style);
}

// Bold wins when both bold and light are set. Italic adds 3, so bold italic is index 4 and plain
// italic 3. Index 0 returns font_ itself, which lets draw_cell_glyph recognise the regular font by
// comparison.
const QFont& CQtScreenPainter::run_font(DWORD flags) {
    const int weight = (flags & SCREEN_ATTR_BOLD) ? 1 : (flags & SCREEN_ATTR_LIGHT) ? 2 : 0;
    const int index = weight + ((flags & SCREEN_ATTR_ITALIC) ? 3 : 0);
    if (index == 0) return font_;
    if (!variants_made_[index]) {
        QFont font = font_;
        if (weight == 1) font.setWeight(QFont::Bold);
        else if (weight == 2) font.setWeight(QFont::Light);
        if (index >= 3) font.setItalic(true);
        variants_[index] = font;
        variants_made_[index] = true;
    }
    return variants_[index];
}

// Returns the strip for a colour pair, drawing it on first use. The pointer refers into strips_,
// so it holds only until the cache is next cleared; the caller uses it at once.
const QImage* CQtScreenPainter::strip_for(QColor text, QColor background, const GlyphCache& geometry) {
    if (strip_generation_ != geometry.bitmap_generation || strip_font_ != geometry.font) {
        strips_.clear();
        strip_generation_ = geometry.bitmap_generation;
        strip_font_ = geometry.font;
    }
    auto key = std::make_pair(text.rgb(), background.rgb());
    auto found = strips_.find(key);
    if (found != strips_.end()) return &found->second;
    // There is no eviction order: when a ninth colour pair is asked for, all eight strips go and
    // the cache starts again.
    if (strips_.size() >= STRIP_CACHE_LIMIT) strips_.clear();
    const int raw_width = std::max(geometry.raw_width, 1);
    const int raw_height = std::max(geometry.raw_height, 1);
    QImage strip(raw_width * STRIP_COUNT, raw_height, QImage::Format_RGB32);
    strip.fill(background);
    QPainter painter(&strip);
    for (int i = 0; i < STRIP_COUNT; ++i) {
        draw_centred(painter, QString(QChar(STRIP_FIRST + i)), font_, raw_width * i, raw_width, text);
    }
    // The painter has to finish before the image is moved into the map, as an image must not be
    // moved away under an active painter.
    painter.end();
    return &strips_.emplace(key, std::move(strip)).first->second;
}

// Glyphs are drawn in a raw cell, which may differ in size from the screen cell; left and top say
// where in the raw cell the visible part begins. Sizes are raised to at least 1 so that no work
// image is empty.
void CQtScreenPainter::draw_cell_glyph(QPainter& painter, const RunGlyph& glyph, int x, int y, const QFont& font,
                                       QColor text, QColor background, const GlyphCache& geometry) {
    const int cell_width = std::max(geometry.cell_width, 1);
    const int cell_height = std::max(geometry.cell_height, 1);
    const int raw_width = std::max(geometry.raw_width, 1);
    const int raw_height = std::max(geometry.raw_height, 1);
    const int left = geometry.left;
    const int top = geometry.top;

    // Plain characters of the strip's range come from the strip.
    if (glyph.shape == GlyphShape::Normal && font == font_ && glyph.character >= STRIP_FIRST &&
        glyph.character < STRIP_FIRST + STRIP_COUNT && !glyph.combining[0]) {
        if (const QImage* strip = strip_for(text, background, geometry)) {
            // Skips to the character's raw cell, then to its visible part: for 'A' (65) with a raw
            // width of 10 and left 1, the source starts at 10 * 33 + 1 = 331.
            painter.drawImage(QRect(x, y, cell_width, cell_height), *strip,
                              QRect(raw_width * (glyph.character - STRIP_FIRST) + left, top, cell_width, cell_height));
            return;
        }
    }
    const int work_width = glyph.shape == GlyphShape::Wide ? std::max(geometry.raw_double_width, 1)
                           : glyph.shape == GlyphShape::Normal ? raw_width
                                                               : 2 * raw_width;
    QImage work(work_width, raw_height, QImage::Format_RGB32);
    work.fill(background);
    {
        // The inner block ends this painter before the work image is read below.
        QPainter p(&work);
        // The double shapes centre the glyph in a single raw width, at the left of the wider work
        // image; the enlargement comes from stretching the copy afterwards.
        const int slot = glyph.shape == GlyphShape::Wide ? work_width : raw_width;
        draw_centred(p, glyph_text(glyph), font, 0, slot, text);
    }
    switch (glyph.shape) {
        case GlyphShape::Normal:
            painter.drawImage(QRect(x, y, cell_width, cell_height), work, QRect(left, top, cell_width, cell_height));
            break;
        case GlyphShape::Wide: {
            const int width = std::max(geometry.double_width, 1);
            painter.drawImage(QRect(x, y, width, cell_height), work, QRect(left, top, width, cell_height));
            break;
        }
        case GlyphShape::DoubleWidth:
            // One cell's width of source is stretched over two cells, with the height unchanged.
            painter.drawImage(QRect(x, y, 2 * cell_width, cell_height), work, QRect(left, top, cell_width, cell_height));
            break;
        case GlyphShape::DoubleTop:
            // The upper half of the glyph fills the full cell height: with a height of 16, source
            // rows 0 to 7 below top cover all 16 rows. DoubleBottom does the same with rows 8 to
            // 15, so the two rows together form one large character.
            painter.drawImage(QRect(x, y, 2 * cell_width, cell_height), work,
                              QRect(left, top, cell_width, cell_height / 2));
            break;
        case GlyphShape::DoubleBottom:
            painter.drawImage(QRect(x, y, 2 * cell_width, cell_height), work,
                              QRect(left, top + cell_height / 2, cell_width, cell_height / 2));
            break;
    }
}

void CQtScreenPainter::DrawRunOn(QPainter& painter, const CellRun& run, const GlyphCache& geometry,
                                 const RunStyle& style) {
    const int cell_width = std::max(style.cell_width, 1);
    const int cell_height = std::max(style.cell_height, 1);
    const QColor text = ToQColor(run.foreground);
    const QColor background = ToQColor(run.background);
    const QRect area(run.x, run.y, run.count * cell_width, cell_height);
    const QFont& font = run_font(run.flags);

    // The clip, font and pen change below, and the painter may be the window's own, so the
    // caller's state is saved here and put back at the end.
    painter.save();
    painter.setClipRect(area);
    painter.fillRect(area, background);
    painter.setFont(font);
    painter.setPen(text);
    // Before a font has been selected ascent_ is still 0, so the baseline is put 2 pixels above
    // the cell's bottom instead.
    const int baseline = run.y + (has_font_ ? ascent_ : cell_height - 2);
    for (const RunGlyph& glyph : run.glyphs) {
        // Cell-drawn glyphs bring their own background and are copied even for a space. Others are
        // drawn over the background already filled, so a space needs no work.
        if (glyph.cell_drawn) {
            draw_cell_glyph(painter, glyph, run.x + glyph.x, run.y, font, text, background, geometry);
        } else if (glyph.character != u' ') {
            painter.setClipRect(area);
            painter.drawText(QPoint(run.x + glyph.x, baseline), glyph_text(glyph));
        }
    }
    painter.setClipping(false);

    QPen pen(text);
    pen.setWidth(1);
    painter.setPen(pen);
    const int right = run.x + run.count * cell_width;
    if (run.flags & SCREEN_ATTR_UNDERLINE) {
        // Both end points of a line are painted, hence right - 1 to stay inside the run. With a
        // cell height of 16 the underline lies on row 14.
        painter.drawLine(run.x, run.y + cell_height - 2, right - 1, run.y + cell_height - 2);
    }
    if (run.flags & SCREEN_ATTR_MIDDLE_LINE) {
        painter.drawLine(run.x, run.y + cell_height / 2, right - 1, run.y + cell_height / 2);
    }
    if (run.flags & SCREEN_ATTR_COLUMN_SEPARATORS) {
        for (int i = 0; i < run.count; ++i) {
            int x = run.x + i * cell_width;
            // Ticks cover just the lowest three rows of the cell; otherwise the separator runs its
            // full height. It stands on the cell's first pixel column.
            int from = run.separator_ticks ? run.y + cell_height - 3 : run.y;
            painter.drawLine(x, from, x, run.y + cell_height - 1);
        }
    }
    painter.restore();
}

// The order matters, as later steps draw over earlier ones: buffer, margins, edge, status lines,
// cursor, inversion, indicators. Inverting after the cursor flips the cursor's pixels too, while
// the indicators keep their own colours.
void CQtScreenPainter::Paint(QPainter& window, const ScreenPaintPlan& plan) {
    if (plan.nothing) return;
    // The plan was made inside a reformatter bracket: it names the buffer.
    const QImage& buffer = buffers_[plan.alternate_buffer ? 1 : 0];
    if (!plan.destination.IsEmpty() && !buffer.isNull()) {
        const ScreenRect& d = plan.destination;
        // Source and destination have the same size, so the buffer is copied without scaling.
        window.drawImage(QRect(d.left, d.top, d.Width(), d.Height()), buffer,
                         QRect(plan.source_x, plan.source_y, d.Width(), d.Height()));
    }
    for (const ScreenRect& fill : plan.margin_fills) {
        window.fillRect(QRect(fill.left, fill.top, fill.Width(), fill.Height()), ToQColor(plan.margin_colour));
    }
    if (plan.etched_edge) {
        // A sunken edge: dark on the top and left, light on the bottom and right.
        const ScreenRect& e = plan.edge;
        window.save();
        window.setPen(QColor(128, 128, 128));
        window.drawLine(e.left, e.top, e.right - 1, e.top);
        window.drawLine(e.left, e.top, e.left, e.bottom - 1);
        window.setPen(QColor(255, 255, 255));
        window.drawLine(e.left, e.bottom - 1, e.right - 1, e.bottom - 1);
        window.drawLine(e.right - 1, e.top, e.right - 1, e.bottom - 1);
        window.restore();
    }
    if (plan.status) {
        for (const CellRun& line : plan.status->lines) DrawRunOn(window, line, plan.geometry, plan.style);
    }
    if (plan.cursor && !plan.cursor_rect.IsEmpty()) {
        QImage picture = MakeCursorImage(plan.cursor_slot, ToQColor(plan.cursor_colour_black),
                                         ToQColor(plan.cursor_colour_white), plan.cursor_inverted);
        const ScreenRect& c = plan.cursor_rect;
        // In colour the cursor's pixels are combined with the cell by
        // exclusive or: its black parts leave the cell as it is and its white
        // parts invert it, so the character under a block cursor still shows,
        // inverted. Monochrome screens copy the (already inverted) picture.
        window.save();
        if (!plan.style.monochrome) window.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        // The picture is scaled to the cursor rectangle if its own size differs.
        window.drawImage(QRect(c.left, c.top, c.Width(), c.Height()), picture);
        window.restore();
    }
    paint_inverted(window, plan);
    draw_indicators(window, plan.indicators);
}

void CQtScreenPainter::paint_inverted(QPainter& window, const ScreenPaintPlan& plan) {
    if (plan.inverted.empty()) return;
    // Inverted as the window system inverts: every colour bit flipped.
    window.save();
    window.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // White has every colour bit set, so exclusive or turns 0x123456 into 0xEDCBA9. A pixel
    // covered by two of the rectangles is flipped twice and ends as it was.
    for (const ScreenRect& r : plan.inverted) window.fillRect(QRect(r.left, r.top, r.Width(), r.Height()), Qt::white);
    window.restore();
}

// The status indicators go over the cells, each in its square.
void CQtScreenPainter::draw_indicators(QPainter& window, const std::vector<IndicatorPicture>& indicators) {
    if (!icon_source_) return;
    for (const IndicatorPicture& picture : indicators) {
        // The source is asked on every paint and nothing is cached here. A null image skips that
        // indicator only, and a picture of another size is scaled to the rectangle.
        const QImage icon = icon_source_(picture.icon, picture.size);
        if (icon.isNull()) continue;
        const ScreenRect& r = picture.rect;
        window.drawImage(QRect(r.left, r.top, r.Width(), r.Height()), icon);
    }
}
