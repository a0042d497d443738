#pragma once
// Painting of the terminal screen with Qt: the font measurements the screen
// object fits its cells with, the back buffers (QImage) the runs are drawn
// into, the glyph cache's work images, and the paint of a window rectangle
// from a paint plan: back buffer, margins, status-text box, cursor.
//
// GUI thread only. The painter holds no pointer to a window: the shell's
// window hands it a QPainter to paint with.

#include "terminal/terminal_screen.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <functional>
#include <map>
#include <tuple>

class CQtScreenPainter : public ScreenFontMetrics, public ScreenCanvas {
public:
    CQtScreenPainter();
    ~CQtScreenPainter() override;

    // ScreenFontMetrics
    int VerticalDpi() override;
    bool SelectScreenFont(const ScreenFontDescription& description, ScreenTextMetrics* metrics) override;
    int CharWidth(char16_t character) override;

    // ScreenCanvas
    bool PrepareBackBuffer(int width, int height) override;
    void FillBackBuffer(COLORREF colour) override;
    void DrawRun(const CellRun& run, const GlyphCache& geometry, const RunStyle& style) override;
    void SelectBackBuffer(bool alternate) override;
    void ReleaseBackBuffers() override;

    // Paints a plan of the screen object onto a window's painter.
    void Paint(QPainter& window, const ScreenPaintPlan& plan);
    // The pictures of the status indicators: an icon id at 16 or 32 pixels
    // (a null image when there is none). Unset, no indicator is drawn.
    using IconSource = std::function<QImage(UINT icon, int size)>;
    void SetIconSource(IconSource source) { icon_source_ = std::move(source); }
    // Draws a run onto any painter (the status-text lines go straight onto
    // the window).
    void DrawRunOn(QPainter& painter, const CellRun& run, const GlyphCache& geometry, const RunStyle& style);

    const QImage& BackBuffer() const { return buffers_[current_]; }
    const QFont& ScreenFont() const { return font_; }
    // How many runs came through DrawRun (tests and benchmarks).
    int DrawnRunCount() const { return drawn_runs_; }

private:
    void draw_indicators(QPainter& window, const std::vector<IndicatorPicture>& indicators);
    void paint_inverted(QPainter& window, const ScreenPaintPlan& plan);
    const QFont& run_font(DWORD flags);
    void draw_cell_glyph(QPainter& painter, const RunGlyph& glyph, int x, int y, const QFont& font, QColor text,
                         QColor background, const GlyphCache& geometry);
    const QImage* strip_for(QColor text, QColor background, const GlyphCache& geometry);

    QFont font_;
    // The screen font's weight and slant variants (index: 0 regular, 1 bold,
    // 2 light, plus 3 when italic), made once per selected font: a variant
    // made per run was resolved anew for every run drawn.
    QFont variants_[6];
    bool variants_made_[6] = {};
    bool has_font_ = false;
    int ascent_ = 0;
    QImage buffers_[2];
    int current_ = 0;
    int drawn_runs_ = 0;
    // Glyph strips of the characters 32-127, one per colour pair, remade
    // when the cache's bitmaps or the font change.
    std::map<std::pair<QRgb, QRgb>, QImage> strips_;
    int strip_generation_ = -1;
    ScreenFontHandle strip_font_ = 0;
    IconSource icon_source_;
};

// The cursor picture of a slot in two colours (black parts, white parts),
// optionally inverted.
QImage MakeCursorImage(int slot, QColor black, QColor white, bool inverted);

// QColor of a palette value.
QColor ToQColor(COLORREF colour);
