/*
 * These fakes let a real CTerminalScreen run without a display. The window, font and canvas fakes
 * answer with values the test sets in their public fields and keep what the screen asked for in
 * counters and vectors, which the test reads afterwards. The two free functions go round drawing
 * altogether and work directly on the screen's cells. The configuration guard has to be in place
 * before code that reads pConfig runs.
 */
#pragma once
// Fakes for screen-object tests: a terminal window that records what it is
// asked, font metrics of a fixed-pitch 8 x 16 font, and a canvas that keeps
// the runs it is given.

#include "foundation/terminal_config.h"
#include "terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct FakeScreenWindow : ScreenWindow {
    // At the fake font's 8 x 16 cell this area holds 640 / 8 = 80 columns and 400 / 16 = 25 rows.
    ScreenRect client{0, 0, 640, 400};
    bool visible = true;
    int whole_invalidations = 0;
    std::vector<ScreenRect> invalidated;
    int restart_blinks = 0;
    int updates = 0;
    bool busy = false;
    struct Bar {
        int minimum = 0, maximum = 0, page = 0, position = 0;
        int position_calls = 0;
    } vertical, horizontal;

    bool IsVisible() override { return visible; }
    ScreenRect ClientRect() override { return client; }
    void Invalidate(const ScreenRect* rect, bool) override {
        // A null rectangle stands for the whole window and is only counted; the others are kept in
        // the order they came.
        if (rect) invalidated.push_back(*rect);
        else ++whole_invalidations;
    }
    void Update() override { ++updates; }
    void SetScrollBar(bool is_vertical, int minimum, int maximum, int page, int position) override {
        Bar& bar = is_vertical ? vertical : horizontal;
        bar.minimum = minimum;
        bar.maximum = maximum;
        bar.page = page;
        bar.position = position;
    }
    void SetScrollPosition(bool is_vertical, int position) override {
        Bar& bar = is_vertical ? vertical : horizontal;
        bar.position = position;
        // Only a plain position change is counted. SetScrollBar sets the position too but leaves
        // the count alone, so a test can tell the two kinds of call apart.
        ++bar.position_calls;
    }
    void SetBusyMouseCursor(bool b) override { busy = b; }
    void RestartBlinkTimer() override { ++restart_blinks; }
    void InvertRect(const ScreenRect&) override {}
    std::vector<std::pair<int, int>> fits;  // the sizes asked for by FitToScreen
    void FitToScreen(int width, int height) override { fits.emplace_back(width, height); }
};

struct FakeFontMetrics : ScreenFontMetrics {
    int dpi = 96;
    ScreenTextMetrics metrics{16, 13, 3, 8, 8, true};
    std::map<char16_t, int> widths;   // measured widths; missing: the average
    bool measurable = true;
    std::vector<ScreenFontDescription> selected;

    int VerticalDpi() override { return dpi; }
    bool SelectScreenFont(const ScreenFontDescription& description, ScreenTextMetrics* out) override {
        selected.push_back(description);
        *out = metrics;
        return true;
    }
    int CharWidth(char16_t c) override {
        // Takes precedence over the widths table, so even a character listed there measures 0.
        if (!measurable) return 0;
        auto found = widths.find(c);
        return found == widths.end() ? metrics.average_width : found->second;
    }
};

struct RecordingCanvas : ScreenCanvas {
    std::vector<CellRun> runs;
    int width = 0, height = 0;
    int fills = 0;
    bool alternate = false;
    bool refuse = false;

    bool PrepareBackBuffer(int w, int h) override {
        // A refusal leaves width and height at the values of the last accepted buffer.
        if (refuse) return false;
        width = w;
        height = h;
        return true;
    }
    void FillBackBuffer(COLORREF) override { ++fills; }
    void DrawRun(const CellRun& run, const GlyphCache&, const RunStyle&) override { runs.push_back(run); }
    void SelectBackBuffer(bool alt) override { alternate = alt; }
    void ReleaseBackBuffers() override {}
};

// A configuration with the defaults, installed as the current one.
class ScopedTerminalConfig {
public:
    // The configuration object must exist before it is reset; both operators then reach it through
    // pConfig.
    ScopedTerminalConfig() {
        TerminalConfig* config = EnsureCurrentTerminalConfig();
        ResetTerminalConfig(config);
    }
    ~ScopedTerminalConfig() { FreeCurrentTerminalConfig(); }
    TerminalConfig& operator*() { return *pConfig; }
    TerminalConfig* operator->() { return pConfig; }
};

// The screen as rows of text (trailing spaces kept), markers shown as "~".
inline std::vector<std::string> ScreenText(CTerminalScreen& screen) {
    std::vector<std::string> rows;
    for (int r = 0; r < screen.GetRows(); ++r) {
        std::string row;
        for (int c = 0; c < screen.GetColumns(); ++c) {
            char16_t ch = *screen.CellCharAt(r, c);
            // Each cell gives exactly one byte, so an index in the string is also the column.
            // Codes 1 to 4 become '~' and codes from 128 up become '?'; a zero cell stays a zero
            // byte in the row.
            row.push_back(ch >= 1 && ch <= 4 ? '~' : ch < 128 ? static_cast<char>(ch) : '?');
        }
        rows.push_back(row);
    }
    return rows;
}

// The caller keeps column + text.size() within the row, since positions go to the screen as they
// are. The cast to unsigned char stops sign extension: byte 0xE9 is stored as 0x00E9, not 0xFFE9.
inline void WriteText(CTerminalScreen& screen, int row, int column, const std::string& text, DWORD attribute) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        *screen.CellCharAt(row, column + static_cast<int>(i)) = static_cast<unsigned char>(text[i]);
        *screen.CellAttrAt(row, column + static_cast<int>(i)) = attribute;
    }
}
