#pragma once
// Deciding what to draw, without drawing: cells, their screen attributes,
// what the back buffer already shows and the blink phase go in; runs of one
// attribute come out, each with its colours, line flags and glyph layout. The
// painter only walks the runs. Also the layout of the status-text box and the
// choice of the cursor's picture. Core code: no Qt, no window.

#include "terminal/screen_types.h"

#include <functional>
#include <string>
#include <vector>

// One set of cell arrays: rows x (columns + 1) cells, row-major; the last
// cell of each row is its terminator.
struct ScreenCells {
    const char16_t* characters = nullptr;  // one per cell
    const char16_t* combining = nullptr;   // two per cell
    const DWORD* attributes = nullptr;     // one per cell
    int rows = 0;
    int columns = 0;
};

// What the back buffer shows, in the same layout; the planner updates it as
// it emits runs.
struct DrawnCells {
    char16_t* characters = nullptr;
    char16_t* combining = nullptr;
    DWORD* attributes = nullptr;
};

// How one glyph of a run is placed. Positions are pixels from the run's
// left edge.
enum class GlyphShape : std::uint8_t {
    Normal,        // one cell
    Wide,          // a double-byte character over the double cell width
    DoubleWidth,   // one glyph stretched over two cells
    DoubleTop,     // upper half, stretched to two cells wide and one cell high
    DoubleBottom,  // lower half, likewise
};

struct RunGlyph {
    char16_t character = u' ';
    char16_t combining[2] = {0, 0};
    int x = 0;                  // left of its slot
    int width = 0;              // slot width in pixels
    GlyphShape shape = GlyphShape::Normal;
    // Drawn as the glyph cache draws: centred in the raw font cell, of which
    // the part inside the glyph insets is shown. Otherwise the glyph starts
    // at the slot's left edge, as text output with advances puts it.
    bool cell_drawn = false;
};

struct CellRun {
    int row = 0;                // cell position (status-text lines: the line number)
    int column = 0;
    int x = 0;                  // top-left corner in the target, pixels
    int y = 0;
    int count = 0;              // cells covered
    std::u16string text;        // the cells' characters as drawn ("*" for masked cells, markers kept)
    std::u16string combining;   // two per cell
    DWORD attribute = 0;        // the cells' screen attribute
    COLORREF foreground = 0;    // after reverse, blink and invisible
    COLORREF background = 0;
    DWORD flags = 0;            // SCREEN_ATTR_ BOLD, ITALIC, LIGHT, UNDERLINE, MIDDLE_LINE, COLUMN_SEPARATORS
    bool separator_ticks = false;  // column separators as short ticks at the cell bottom
    std::vector<RunGlyph> glyphs;
};

// Everything besides the cells that decides how a run looks.
struct RunStyle {
    const COLORREF* palette = nullptr;   // 16 entries
    bool monochrome = false;             // colour depth below 3: black and white only
    int blink_phase = 1;                 // 0: blinking text is hidden
    int cell_width = 1;
    int cell_height = 1;
    int double_width = 2;                // advance of a wide character
    bool fixed_pitch = true;
    const BYTE* width_table = nullptr;   // 256 widths of a variable-pitch font; null: every width the cell width
    bool multibyte_display = false;
    bool right_to_left_page = false;     // the display code page is right-to-left
    bool thai = false;                   // Thai display or host page
    bool right_to_left_vt = false;       // the configuration's right-to-left VT display, VT/HP session
    bool glyph_insets = false;           // any glyph inset is not 0
    BYTE column_separator_style = 0;     // 0 full-height lines, else ticks
    // Visual order of a line (right-to-left VT display); false leaves the line as it came.
    std::function<bool(char16_t* output, int capacity, const char16_t* line, int length)> reorder_line;
};

// Colours and line flags of a run of one attribute; sets *blinks when the
// attribute blinks.
void StyleRun(const RunStyle& style, CellRun& run);

// Glyph placement of a run's text.
void LayoutRunGlyphs(const RunStyle& style, CellRun& run);

// The run that draws count cells of one attribute at (x, y): the deciding
// half of drawing a cell run, for callers outside the cell arrays (message
// boxes, the status text). combining may be null (two per cell otherwise).
CellRun BuildCellRun(const RunStyle& style, int x, int y, DWORD attribute, const char16_t* characters, int count,
                     const char16_t* combining);

// True when any of the characters is a marker (1-4).
bool HasMarkerCell(const char16_t* characters, int count);

// The runs of the cells in [first_column, first_column + column_count) x
// [first_row, first_row + row_count) that differ from what is drawn; the
// drawn arrays are updated to the emitted runs. Positions are clipped to the
// screen; a column or row count of SCREEN_WHOLE covers the rest of the screen.
// In right-to-left VT mode whole rows are planned and only spaces count as
// already drawn. Blinking cells are always redrawn.
std::vector<CellRun> PlanCellRuns(const RunStyle& style, const ScreenCells& cells, DrawnCells& drawn,
                                  int first_column, int first_row, int column_count, int row_count);

// Resets the drawn arrays to blank: spaces, no combining characters, the
// given attribute, and 0 in each row's terminator.
void ResetDrawnCells(DrawnCells& drawn, int rows, int columns, DWORD attribute);

// The status-text box over the view.
struct StatusTextInput {
    std::u16string text;
    std::u16string combining;   // two per character, or empty
    int view_row = 0;
    int view_column = 0;
    int visible_rows = 0;
    int visible_columns = 0;
    int cursor_row = 0;
    int cell_width = 1;
    int cell_height = 1;
    int left_margin = 0;
    int top_margin = 0;
    DWORD attribute = 0;        // colours and flags of the box
};
struct StatusTextLayout {
    ScreenRect box;             // client pixels
    int line_width = 0;         // characters per line
    std::vector<CellRun> lines; // x and y in client pixels
};
StatusTextLayout LayoutStatusText(const RunStyle& style, const StatusTextInput& input);
