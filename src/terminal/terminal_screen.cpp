/*
 * Keeps a terminal screen as a grid of characters, combining marks and attributes, and maps it to
 * window pixels through a font, a scrollable view and margins. Characters enter through PutChar,
 * which pairs double-byte halves and passes cells to PutCell, which stores them, has them painted
 * and moves the cursor on. Resize and SetFontSize rework the cell size, view and frame, then
 * repaint. A second cell set can stand in for the host's: EnterReformatView swaps it in and
 * LeaveReformatView swaps it out, and the position methods run inside such a bracket so that they
 * answer for the screen being shown.
 */
#include "terminal/terminal_screen.h"

#include "foundation/code_page_catalogue.h"
#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "foundation/utilities.h"
#include "session/reformatted_screen.h"
#include "session/reformatter_port.h"
#include "session/script_port.h"
#include "session/session_values.h"
#include "session/web_port.h"
#include "terminal/session_graphic_info.h"

#include <algorithm>
#include <cstring>
#include <new>

// The cell model, view, fonts and cursor of the screen object. Painting,
// the status text, the cursor picture and blinking are in
// terminal_screen_paint.cpp.

namespace {

constexpr DWORD DISPLAY_MASK = LOG_SHELL | LOG_DISPLAY;  // 0x100040
// Cuts the stored name; the font description cuts it again to FONT_FACE_LIMIT.
constexpr std::size_t FACE_NAME_LIMIT = 50;

// Can be null, so callers test it before reading a setting.
const TerminalConfig* config() { return pConfig; }

bool fit_rows() { return config() && config()->FitRowsToWindow; }
bool fit_columns() { return config() && config()->FitColumnsToWindow; }

// Counted in cells, including the extra cell at the end of each row; 0 means no limit.
std::size_t cell_limit_for_testing = 0;

// Gives a null pointer instead of an exception when memory runs out, so the caller can keep its
// old arrays. The empty parentheses after the count set each element to zero.
template <typename T>
std::unique_ptr<T[]> zeroed(std::size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

}  // namespace

// The order matters: the face name must be set before init_font_description copies it, and the
// description must exist before ResetView, which allocates the first 25 x 80 cells and selects a
// font. Clear comes last because the fresh arrays hold zeros, not blanks with the default
// attribute.
CTerminalScreen::CTerminalScreen(ScreenWindow* window, ScreenFontMetrics* metrics, ScreenCanvas* canvas,
                                 ScreenNeighbours neighbours)
    : m_pWindow(window), m_pMetrics(metrics), m_pCanvas(canvas), m_Neighbours(std::move(neighbours)) {
    m_GlyphCache.Reset();
    m_nColourDepth = GetDisplayBitsPerPixel(false);
    m_StatusSet.SetWindow(window, m_nColourDepth > 7);
    ResetPalette();
    SetFaceName(Default_face_name);
    // The cursor pictures are built in; the cursor starts wanted and allowed.
    m_bCursorEnabled = true;
    m_bCursorVisible = true;
    m_nCursorKind = 10;
    m_nCursorSlot = 0;
    init_font_description();
    ResetView();
    Clear();
}

CTerminalScreen::~CTerminalScreen() {
    free_buttons();
    if (m_pCanvas) m_pCanvas->ReleaseBackBuffers();
}

// ---- Configuration

void CTerminalScreen::ResetPalette() {
    static const COLORREF defaults[SCREEN_PALETTE_SIZE] = {
        MakeRgb(0, 0, 0),       MakeRgb(255, 0, 0),     MakeRgb(0, 255, 0),     MakeRgb(255, 255, 0),
        MakeRgb(0, 0, 255),     MakeRgb(255, 0, 255),   MakeRgb(0, 255, 255),   MakeRgb(192, 192, 192),
        MakeRgb(128, 128, 128), MakeRgb(255, 128, 128), MakeRgb(128, 255, 128), MakeRgb(255, 255, 128),
        MakeRgb(128, 128, 255), MakeRgb(255, 128, 255), MakeRgb(128, 255, 255), MakeRgb(255, 255, 255),
    };
    std::memcpy(m_Palette, defaults, sizeof m_Palette);
    // New colours change the look of cells whose content stays the same, so the whole screen is
    // painted again.
    RenderCells(true, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, false);
    invalidate_window(false);
}

// Starts from the defaults and overrides just what has been set. Width and height are left alone
// here: SetFontSize works them out each time, from the window or from the point size.
void CTerminalScreen::init_font_description() {
    m_FontDescription = ScreenFontDescription{};
    if (m_FontWeight) m_FontDescription.weight = *m_FontWeight;
    m_FontDescription.charset = static_cast<BYTE>(GetCodePageCharset(g_GlobalTranslator.GetDisplayCodePage()));
    if (!m_FaceName.empty()) m_FontDescription.face = m_FaceName.substr(0, FONT_FACE_LIMIT);
    if (config() && config()->FontQuality) m_FontDescription.quality = config()->FontQuality;
}

// Everything SetFontSize reads (face, weight, insets, scroll bar flags, no absolute sizes) has to
// be in place before the call to it near the end. The description built here still carries the
// previous face name; SetFontSize copies the new one in.
void CTerminalScreen::ApplyConfiguration(const TerminalConfig& configuration) {
    m_AbsoluteWidth.reset();
    m_AbsoluteHeight.reset();
    m_FontWeight = static_cast<int>(configuration.ScreenFontWeight);
    m_nColourDepth = GetDisplayBitsPerPixel(configuration.MonochromeDisplay != 0);
    m_bVerticalScrollBar = configuration.ScreenVerticalScrollBar != 0;
    m_bHorizontalScrollBar = configuration.ScreenHorizontalScrollBar != 0;
    init_font_description();
    // One byte longer than the setting and filled with zeros, so a face name that fills its field
    // with no terminator still ends properly.
    char face[sizeof configuration.ScreenFontFace + 1] = {};
    std::memcpy(face, configuration.ScreenFontFace, sizeof configuration.ScreenFontFace);
    // With no configured face the choice depends on the fit mode: when rows or columns follow the
    // window, the cell can take any size, and Courier New scales to it.
    if (face[0]) {
        SetFaceName(face);
    } else if (!configuration.FitRowsToWindow && !configuration.FitColumnsToWindow) {
        SetFaceName(Default_face_name);
    } else {
        SetFaceName("Courier New");
    }
    // The cast lets an inset be negative: a stored byte of 0xFF is passed on as -1.
    m_GlyphCache.SetInsets(static_cast<signed char>(configuration.GlyphInsetLeft),
                           static_cast<signed char>(configuration.GlyphInsetTop),
                           static_cast<signed char>(configuration.GlyphInsetRight),
                           static_cast<signed char>(configuration.GlyphInsetBottom));
    SetFontSize(configuration.ScreenFontSize);
    m_nColumnSeparatorStyle = configuration.ColumnSeparatorStyle;
}

// Keeps the bare pointer without owning it, so the object must stay alive until null or another
// one is attached. It gets the current font at once instead of waiting for the next SetFontSize.
void CTerminalScreen::AttachSessionGraphics(CSessionGraphicInfo* info) {
    m_pGraphicInfo = info;
    if (info) info->SetFont(m_hFont);
}

void CTerminalScreen::SetShownSession(int session, EmulationType emulation_type) {
    m_nSession = session;
    m_nSessionType = emulation_type;
    layout_buttons_for(session);
}

bool CTerminalScreen::diagnostics_running() const { return Diagnostics_state != 0; }

bool CTerminalScreen::has_browser() const { return Web().WebConnectionGetControlWindow(m_nSession) != 0; }

// ---- Cells

std::size_t CTerminalScreen::cell_index(int row, int column) const {
    // Each row is one cell longer than the screen is wide, and that last cell holds a terminating
    // zero. With 80 columns, row 2, column 5 is at 2 * 81 + 5 = 167. Code that walks the arrays
    // must use this row length.
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(m_nColumns + 1) + static_cast<std::size_t>(column);
}

// The terminator cell at column m_nColumns counts as outside.
bool CTerminalScreen::IsValidCell(int row, int column) const {
    return row >= 0 && row < m_nRows && column >= 0 && column < m_nColumns;
}

// Direct access drops a lead byte that PutChar is still holding, so it can't be joined to a
// character that arrives after the cell was changed from elsewhere. The pointer goes into the cell
// set bound at this moment and dies when a resize replaces the arrays.
char16_t* CTerminalScreen::CellCharAt(int row, int column) {
    m_nPendingLead = 0;
    if (!m_pChars || !IsValidCell(row, column)) return nullptr;
    return &m_pChars[cell_index(row, column)];
}

// Each cell has room for two combining characters, so the index is doubled: cell 167 uses entries
// 334 and 335. The pointer returned is to the first of the pair.
char16_t* CTerminalScreen::CellExtraAt(int row, int column) {
    if (!m_pCombining || !IsValidCell(row, column)) return nullptr;
    return &m_pCombining[2 * cell_index(row, column)];
}

DWORD* CTerminalScreen::CellAttrAt(int row, int column) {
    if (!m_pAttrs || !IsValidCell(row, column)) return nullptr;
    return &m_pAttrs[cell_index(row, column)];
}

// The bracket makes the view fields those of the reformatted screen while one is set, so row and
// column are then taken as positions on that screen.
bool CTerminalScreen::IsCellVisible(int row, int column) {
    ReformatViewScope bracket(*this);
    return row >= m_nViewRow && row < m_nViewRow + m_nVisibleRows && column >= m_nViewColumn &&
           column < m_nViewColumn + m_nVisibleColumns;
}

// Configured colours are stored one higher than the palette index, so that 0 can mean "not set": a
// setting of 8 selects entry 7. Unset colours give entry 15 on entry 0. A background set by the
// reformatted screen wins over the configured one.
DWORD CTerminalScreen::GetDefaultAttribute() const {
    int foreground = 15;
    int background = 0;
    if (const TerminalConfig* c = config()) {
        if (c->VtForeground) foreground = (c->VtForeground - 1) & 0x0F;
        if (c->VtBackground) background = (c->VtBackground - 1) & 0x0F;
    }
    if (m_pReformatScreen && m_pReformatScreen->m_nBackgroundColour) {
        background = (m_pReformatScreen->m_nBackgroundColour - 1) & 0x0F;
    }
    return MakeScreenAttribute(foreground, background);
}

// Both row numbers are included and must lie on the screen; a last row below the first, as on a
// screen with no rows, does nothing. The inner loop runs one past the last column in order to
// rewrite the row's terminating zero.
void CTerminalScreen::blank_cells(int first_row, int last_row) {
    if (!m_pChars) return;
    const DWORD attribute = GetDefaultAttribute();
    for (int r = first_row; r <= last_row; ++r) {
        for (int c = 0; c <= m_nColumns; ++c) {
            std::size_t at = cell_index(r, c);
            m_pChars[at] = c == m_nColumns ? 0 : u' ';
            m_pCombining[2 * at] = m_pCombining[2 * at + 1] = 0;
            m_pAttrs[at] = attribute;
        }
    }
}

// ---- Geometry

ScreenRect CTerminalScreen::client_rect() { return m_pWindow ? m_pWindow->ClientRect() : ScreenRect{}; }

void CTerminalScreen::invalidate_window(bool erase) {
    if (m_pWindow) m_pWindow->Invalidate(nullptr, erase);
}

// A relative column is measured from the view origin and margin. An absolute one starts at the
// window edge, and 500 to 999 count back from the right edge: with cells 10 pixels wide and the
// edge at 800, column 999 gives 790 and column 980 gives 600.
int CTerminalScreen::ColumnToX(int column, bool absolute) {
    ReformatViewScope bracket(*this);
    if (!absolute) return (column - m_nViewColumn) * m_nCellWidth + m_nLeftMargin;
    if (column >= 500 && column < 1000) return client_rect().right - m_nCellWidth * (1000 - column);
    return column * m_nCellWidth;
}

// Works like ColumnToX, with absolute rows 500 to 999 counted up from the bottom edge.
int CTerminalScreen::RowToY(int row, bool absolute) {
    ReformatViewScope bracket(*this);
    if (!absolute) return (row - m_nViewRow) * m_nCellHeight + m_nTopMargin;
    if (row >= 500 && row < 1000) return client_rect().bottom - m_nCellHeight * (1000 - row);
    return row * m_nCellHeight;
}

// The inverse of the relative ColumnToX. The result isn't limited to the screen, so a point beyond
// the text can give a column that IsValidCell rejects. The lower bound of 1 avoids a division by
// zero while no cell size is known.
int CTerminalScreen::ColumnFromX(int x) {
    ReformatViewScope bracket(*this);
    return (x - m_nLeftMargin) / std::max(m_nCellWidth, 1) + m_nViewColumn;
}

int CTerminalScreen::RowFromY(int y) {
    ReformatViewScope bracket(*this);
    return (y - m_nTopMargin) / std::max(m_nCellHeight, 1) + m_nViewRow;
}

// The right and bottom edges are where the next cell begins, so rectangles of neighbouring cells
// touch without overlapping.
void CTerminalScreen::GetCellRect(ScreenRect* rect, int row, int column, int count) {
    ReformatViewScope bracket(*this);
    rect->left = (column - m_nViewColumn) * m_nCellWidth + m_nLeftMargin;
    rect->right = rect->left + count * m_nCellWidth;
    rect->top = (row - m_nViewRow) * m_nCellHeight + m_nTopMargin;
    rect->bottom = rect->top + m_nCellHeight;
}

// The rectangle is widened by one pixel on each side, so that marks reaching just over the cell's
// edge are repainted with it. Cells outside the view are skipped.
void CTerminalScreen::InvalidateCell(int row, int column) {
    if (!m_pWindow || !IsCellVisible(row, column)) return;
    ScreenRect rect;
    GetCellRect(&rect, row, column, 1);
    rect.left -= 1;
    rect.top -= 1;
    rect.right += 1;
    rect.bottom += 1;
    m_pWindow->Invalidate(&rect, true);
}

// m_InvertedRects lists the rectangles that are inverted at present. A match needs all four edges
// equal; a rectangle that merely overlaps another is added as a separate entry.
void CTerminalScreen::InvertRect(const ScreenRect& rect) {
    if (rect.IsEmpty()) return;
    // Inverting twice restores: the second call removes the rectangle.
    const auto same = [&rect](const ScreenRect& r) {
        return r.left == rect.left && r.top == rect.top && r.right == rect.right && r.bottom == rect.bottom;
    };
    const auto found = std::find_if(m_InvertedRects.begin(), m_InvertedRects.end(), same);
    if (found != m_InvertedRects.end()) m_InvertedRects.erase(found);
    else m_InvertedRects.push_back(rect);
    if (m_pWindow) m_pWindow->InvertRect(rect);
}

// ---- Size

void SetScreenCellLimitForTesting(std::size_t cells) { cell_limit_for_testing = cells; }

// Either all six arrays are replaced or none: the new ones are collected in a local set, which
// frees itself on failure, and are moved over when complete. The capacity counts cells including
// row terminators; the rows, columns and view stored in the set are not touched.
bool CTerminalScreen::allocate_arrays(CellSet& set, std::size_t capacity) {
    if (cell_limit_for_testing && capacity > cell_limit_for_testing) return false;
    CellSet fresh;
    fresh.chars = zeroed<char16_t>(capacity);
    fresh.combining = zeroed<char16_t>(2 * capacity);
    fresh.attrs = zeroed<DWORD>(capacity);
    fresh.drawn_chars = zeroed<char16_t>(capacity);
    fresh.drawn_combining = zeroed<char16_t>(2 * capacity);
    fresh.drawn_attrs = zeroed<DWORD>(capacity);
    if (!fresh.chars || !fresh.combining || !fresh.attrs || !fresh.drawn_chars || !fresh.drawn_combining ||
        !fresh.drawn_attrs) {
        return false;
    }
    set.chars = std::move(fresh.chars);
    set.combining = std::move(fresh.combining);
    set.attrs = std::move(fresh.attrs);
    set.drawn_chars = std::move(fresh.drawn_chars);
    set.drawn_combining = std::move(fresh.drawn_combining);
    set.drawn_attrs = std::move(fresh.drawn_attrs);
    set.capacity = capacity;
    return true;
}

// The rest of the class works through these raw pointers, not through m_Current. They have to be
// bound again whenever the arrays in m_Current change owner or are replaced, or they would point
// to other or freed memory.
void CTerminalScreen::bind_arrays() {
    m_nCapacity = m_Current.capacity;
    m_pChars = m_Current.chars.get();
    m_pCombining = m_Current.combining.get();
    m_pAttrs = m_Current.attrs.get();
    m_pDrawnChars = m_Current.drawn_chars.get();
    m_pDrawnCombining = m_Current.drawn_combining.get();
    m_pDrawnAttrs = m_Current.drawn_attrs.get();
}

// The common part of ResizeCells and Resize. It returns false just when memory runs out; the two
// flags tell the caller whether nothing changed and whether the new size was taken inside a
// reformat bracket, where no layout follows.
bool CTerminalScreen::take_size(int rows, int columns, bool* unchanged, bool* reformatting) {
    // Sizes come from hosts and configuration files: cut to what the runs,
    // the capture copy and the byte-wide counts can hold.
    rows = std::clamp(rows, 1, SCREEN_MAX_ROWS);
    columns = std::clamp(columns, 1, SCREEN_MAX_COLUMNS);
    // Zero means no visible size is known yet. Otherwise the visible part may shrink with the
    // screen but doesn't grow here; fit_view finds the real count from the window.
    if (m_nVisibleRows == 0 || m_nVisibleRows > rows) m_nVisibleRows = rows;
    if (m_nVisibleColumns == 0 || m_nVisibleColumns > columns) m_nVisibleColumns = columns;
    *unchanged = rows == m_nRows && columns == m_nColumns && m_pChars;
    *reformatting = false;
    if (*unchanged) return true;
    // Inside a bracket the size is taken without allocating: EnterReformatView has already made
    // room for the size it passes.
    if (m_nReformatNesting != 0) {
        m_nRows = rows;
        m_nColumns = columns;
        *reformatting = true;
        return true;
    }
    // For 25 x 80 this is 25 * 81 = 2025 cells. A smaller screen reuses the arrays it has. Old
    // cells are not moved to the new row length, so after a change of width their text no longer
    // stands at its former row and column until the screen is cleared or written again.
    const std::size_t needed = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns + 1);
    if (!m_pChars || m_nCapacity < needed) {
        // The old arrays stay in use until the new ones exist, so a failed
        // resize leaves a screen that can still be written.
        if (!allocate_arrays(m_Current, needed)) {
            LogLine(3, LOG_CORE | LOG_MEMORY, "Resize: no memory for %d x %d cells", rows, columns);
            return false;
        }
        bind_arrays();
    }
    m_nRows = rows;
    m_nColumns = columns;
    return true;
}

// Changes the cells at once but leaves font, painting and window for later. The pending flag makes
// the next Resize finish that work even if it brings the same size: after ResizeCells(43, 80),
// Resize(43, 80) finds nothing changed and still does the layout.
bool CTerminalScreen::ResizeCells(int rows, int columns) {
    bool unchanged = false;
    bool reformatting = false;
    if (!take_size(rows, columns, &unchanged, &reformatting)) return false;
    if (!unchanged && !reformatting) m_bLayoutPending = true;
    return true;
}

bool CTerminalScreen::Resize(int rows, int columns) {
    bool unchanged = false;
    bool reformatting = false;
    if (!take_size(rows, columns, &unchanged, &reformatting)) return false;
    if (reformatting || (unchanged && !m_bLayoutPending)) return true;
    m_bLayoutPending = false;
    // In the fit modes the cell size is the window size divided by the rows or columns, so a new
    // screen size needs a new font. Otherwise the font stays and FitWindowToScreen below adapts
    // the window.
    if (fit_rows() || fit_columns()) SetFontSize(m_nFontSize);
    RenderCells(true, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, false);
    invalidate_window(false);
    FitWindowToScreen();
    return true;
}

// Does nothing in the fit modes: there the cells follow the window, and changing the window to
// suit the cells would set the two chasing each other.
void CTerminalScreen::FitWindowToScreen() {
    // Before the first font there are no cell sizes to ask for.
    if (!m_pWindow || fit_rows() || fit_columns() || m_hFont == 0) return;
    // One cell of frame on each side, as the extent rectangle has.
    m_pWindow->FitToScreen(m_nCellWidth * (m_nColumns + 2), m_nCellHeight * (m_nRows + 2));
}

void CTerminalScreen::Clear() {
    blank_cells(0, m_nRows - 1);
    // Forgetting the held lead byte keeps the first character after the clear from being joined to
    // one from before it.
    m_nPendingLead = 0;
    m_nViewRow = m_nViewColumn = 0;
    m_nCursorRow = m_nCursorColumn = 0;
    m_StatusRect = ScreenRect{0, 0, 1, 1};
    RenderCells(false, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, false);
    invalidate_window(false);
    m_bBlinkMarker = false;
    SetStatusText(nullptr);
}

// Also serves as the first set-up: with no cells yet it creates a 25 x 80 screen. Resize must come
// before SetFontSize, which divides the window by the row and column counts and lays out the view
// from them.
bool CTerminalScreen::ResetView() {
    m_nViewRow = m_nViewColumn = 0;
    m_nCursorRow = m_nCursorColumn = 0;
    m_nPendingLead = 0;
    if (!m_pChars) {
        if (!Resize(25, 80)) return false;
        if (!SetFontSize(m_nFontSize)) return false;
    }
    return true;
}

// Only stores the name; a font with the new face is selected by the next SetFontSize. Null or an
// empty string clears the name.
void CTerminalScreen::SetFaceName(const char* face) {
    if (!face || !*face) {
        m_FaceName.clear();
        return;
    }
    std::unique_ptr<char16_t[]> wide = DupToWide(face);
    SetFaceNameWide(wide.get());
}

void CTerminalScreen::SetFaceNameWide(const char16_t* face) {
    if (!face || !*face) {
        m_FaceName.clear();
        return;
    }
    std::u16string name(face);
    if (name.size() > FACE_NAME_LIMIT) name.resize(FACE_NAME_LIMIT);
    if (name != m_FaceName) m_FaceName = name;
}

// Selects the font and derives everything measured in cells from it: cell size, character widths,
// visible part, margins, scroll bars and frame. The order is fixed, as each step reads the one
// before. Cell size and font are shared by the host and the reformatted screen, while view,
// margins and frame belong to the one the bracket selects. It returns true even without a window
// or a matching font.
bool CTerminalScreen::SetFontSize(int size) {
    if (!m_pWindow) {
        LogLine(0, DISPLAY_MASK, "SetFontSize: Window does not exist.");
        return true;
    }
    ReformatViewScope bracket(*this);
    ScreenRect client = client_rect();
    m_FrameRect = m_ExtentRect = client;
    // Kept for the comparison at the end, which decides whether the window has to follow the new
    // cell size.
    const int old_cell_width = m_nCellWidth;
    const int old_cell_height = m_nCellHeight;
    const bool had_font = m_hFont != 0;

    if (m_pGraphicInfo) m_pGraphicInfo->SetFont(0);
    m_hFont = 0;

    if (size > SCREEN_FONT_POINTS_MAX) {
        LogLine(2, DISPLAY_MASK, "Font size %d is larger than %d points: %d is used", size, SCREEN_FONT_POINTS_MAX,
                SCREEN_FONT_POINTS_MAX);
        size = SCREEN_FONT_POINTS_MAX;
    }
    // Stores the size asked for before the reformatted screen's own size can replace it below.
    // SetReformatScreen passes this value again, so the host screen gets its size back.
    m_nFontSize = size;
    if (m_pReformatScreen && m_pReformatScreen->m_nFontSize != 0 && m_pReformatScreen->m_nFontSize != size) {
        LogLine(2, DISPLAY_MASK, "Reformatter using font size %d instead of font size %d",
                static_cast<int>(m_pReformatScreen->m_nFontSize), size);
        size = std::min<int>(m_pReformatScreen->m_nFontSize, SCREEN_FONT_POINTS_MAX);
    }
    m_FontDescription.face = m_FaceName.substr(0, FONT_FACE_LIMIT);
    LogLine(0, DISPLAY_MASK, "Screen Left=%ld Right=%ld", client.left, client.right);
    LogLine(0, DISPLAY_MASK, "Screen Top=%ld Bottom=%ld", client.top, client.bottom);

    const GlyphCache& cache = m_GlyphCache;
    const int rows = std::max(m_nRows, 1);
    const int columns = std::max(m_nColumns, 1);
    // Zero leaves the width to the font, unless the window or an absolute width decides it.
    m_FontDescription.width = 0;
    if (fit_columns()) {
        // A client width of 800 with 80 columns gives 10 pixels, to which the two insets are
        // added: with a left inset of 1 and a right one of 0 the font is asked for 11.
        m_nCellWidth = client.Width() / columns + cache.left + cache.right;
        m_FontDescription.width = m_nCellWidth;
        m_nDoubleCellWidth = 2 * m_nCellWidth;
    } else if (m_AbsoluteWidth) {
        LogLine(0, DISPLAY_MASK, "Font ABS Width=%ld", *m_AbsoluteWidth);
        m_FontDescription.width = *m_AbsoluteWidth;
    }
    if (fit_rows()) {
        // Here the insets enlarge the font alone and the cell keeps the plain share of the window:
        // 600 pixels and 25 rows give 24.
        m_nCellHeight = client.Height() / rows;
        m_FontDescription.height = m_nCellHeight + cache.top + cache.bottom;
    } else if (m_AbsoluteHeight) {
        LogLine(0, DISPLAY_MASK, "Font ABS Height=%ld", *m_AbsoluteHeight);
        m_FontDescription.height = *m_AbsoluteHeight;
    } else {
        int dpi = m_pMetrics ? m_pMetrics->VerticalDpi() : 96;
        // One point is 1/72 inch, so 12 points at 96 dpi give -16, and 10 points give -13 after
        // rounding down. The minus sign follows the Windows convention, where a negative height
        // means the height of the characters without internal leading.
        m_FontDescription.height = -(size * dpi / 72);
        LogLine(0, DISPLAY_MASK, "Font Point Based Height=%ld", m_FontDescription.height);
    }
    if (config() && config()->FontQuality) m_FontDescription.quality = config()->FontQuality;

    // Cleared first, so a failed selection leaves no measures from the previous font. The method
    // goes on in that case, and the lower bounds of 1 further down keep the cell sizes usable as
    // divisors.
    m_TextMetrics = ScreenTextMetrics{};
    if (m_pMetrics && !m_pMetrics->SelectScreenFont(m_FontDescription, &m_TextMetrics)) {
        LogLine(3, DISPLAY_MASK, "SetFontSize: no font for size %d", size);
    }
    // A running number, not a system handle. It changes on each call, even for the same font, and
    // 0 stands for "no font yet".
    m_hFont = ++m_nNextFont;
    m_GlyphCache.SetFont(m_hFont);

    // Fitted rows keep the height taken from the window and merely tell the cache about it;
    // otherwise the cache turns the font's height into the cell height. The second call, after the
    // view has been fitted, repeats this with the same rule.
    auto fit_height_from_cache = [&] {
        if (fit_rows()) {
            m_GlyphCache.SetCellHeight(m_nCellHeight + cache.top + cache.bottom);
        } else {
            m_nCellHeight = m_GlyphCache.SetCellHeight(m_TextMetrics.height);
        }
        m_nCellHeight = std::max(m_nCellHeight, 1);
        LogLine(0, DISPLAY_MASK, "Font Height=%u", m_nCellHeight);
    };
    fit_height_from_cache();

    if (!fit_columns()) {
        // Equal average and maximum widths mean that the font's characters all share one width.
        if (m_TextMetrics.maximum_width == m_TextMetrics.average_width) {
            m_nCellWidth = m_nDoubleCellWidth = m_TextMetrics.average_width;
        } else {
            // The widest capital letter is used because a font's maximum width can come from a
            // single rare glyph and would spread the text too far.
            int widest = 0;
            for (char16_t c = u'A'; c <= u'Z' && m_pMetrics; ++c) widest = std::max(widest, m_pMetrics->CharWidth(c));
            if (widest > 0) {
                m_nCellWidth = std::max(widest, m_TextMetrics.average_width);
            } else if (g_GlobalTranslator.IsMultiByte()) {
                m_nCellWidth = m_TextMetrics.maximum_width >= 2 * m_TextMetrics.average_width
                                   ? m_TextMetrics.maximum_width / 2
                                   : m_TextMetrics.average_width;
            } else {
                m_nCellWidth = (m_TextMetrics.average_width + m_TextMetrics.maximum_width) / 2;
            }
            m_nDoubleCellWidth = 2 * m_nCellWidth;
        }
    }
    // The cache has the last word on both widths, so double_width must be read after this call.
    m_nCellWidth = std::max(m_GlyphCache.SetCellWidth(m_nCellWidth, m_nDoubleCellWidth), 1);
    m_nDoubleCellWidth = std::max(m_GlyphCache.double_width, 1);

    // The table holds one byte per character, hence the limit of 255. Every character starts out
    // as wide as a cell.
    std::memset(m_WidthTable, static_cast<BYTE>(std::min(m_nCellWidth, 255)), sizeof m_WidthTable);
    m_bVariablePitch = false;
    if (!m_TextMetrics.fixed_pitch && m_pMetrics) {
        m_bVariablePitch = true;
        // In a proportional font a character narrower than the cell gets its own width. Wider
        // ones, codes up to the space and those without a known width keep the cell width.
        for (int c = 33; c < 256; ++c) {
            int width = m_pMetrics->CharWidth(static_cast<char16_t>(c));
            if (width > 0 && width < m_nCellWidth) m_WidthTable[c] = static_cast<BYTE>(width);
        }
    }

    // Showing or hiding a scroll bar changes the client area: fit twice.
    fit_view(client_rect());
    fit_view(client_rect());
    // Read again because a scroll bar may have appeared or gone during the two fits.
    client = client_rect();

    LogLine(0, DISPLAY_MASK, "Screen Rows %ld  Screen Cols %ld", m_nVisibleRows, m_nVisibleColumns);
    fit_height_from_cache();

    // Two cells more than the text each way: 80 columns of 10 pixels give 820. In a client area
    // 1000 wide the frame then starts at 90, one cell left of text centred at 100. In one 700 wide
    // the sum would be -60, and the frame starts at 0.
    m_ExtentRect = ScreenRect{0, 0, m_nCellWidth * (m_nColumns + 2), m_nCellHeight * (m_nRows + 2)};
    m_FrameRect.left = std::max(0, client.left + (client.Width() - m_ExtentRect.right) / 2);
    m_FrameRect.top = std::max(0, client.top + (client.Height() - m_ExtentRect.bottom) / 2);
    m_FrameRect.right = m_FrameRect.left + m_ExtentRect.right;
    m_FrameRect.bottom = m_FrameRect.top + m_ExtentRect.bottom;

    m_DragPan.SetSteps(*this, client.Width(), client.Height());

    // The graphics lost their font at the start of the method; they get the new one after the
    // margins, frame and measures that go with it.
    if (m_pGraphicInfo) {
        m_pGraphicInfo->SetMargins(m_nLeftMargin, m_nTopMargin);
        m_pGraphicInfo->SetFrameRect(m_FrameRect);
        m_pGraphicInfo->SetTextMetrics(m_TextMetrics);
        m_pGraphicInfo->SetFont(m_hFont);
        m_pGraphicInfo->m_VerticalScrollActive.Set(m_bVerticalScrollBar && m_bTerminalSession);
        m_pGraphicInfo->m_HorizontalScrollActive.Set(m_bHorizontalScrollBar && m_bTerminalSession);
        m_pGraphicInfo->MakeVariablePitchFont(m_FontDescription);
    }

    RenderCells(true, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, false);
    invalidate_window(true);
    if (m_Neighbours.layout_buttons) m_Neighbours.layout_buttons(m_nSession);
    layout_buttons_for(m_nSession);
    // A new cell size (another font size or face) changes the screen's size
    // in pixels: the window follows, so no column or row is cut off. A
    // refit that keeps the cells (the window's own resize) leaves it alone.
    if (had_font && (m_nCellWidth != old_cell_width || m_nCellHeight != old_cell_height)) FitWindowToScreen();
    return true;
}

// Treats rows and columns with one loop: visible, origin and margin are references, so writing to
// them changes the screen's own fields. Bit 1 of the setting turns off vertical centring and bit 2
// horizontal centring.
void CTerminalScreen::fit_view(const ScreenRect& client) {
    const BYTE no_centring = config() ? config()->NoScreenCentring : 0;
    struct Axis {
        int client_size, cell, cells;
        int& visible;
        int& origin;
        int& margin;
        bool centre, enabled, vertical;
    };
    Axis axes[2] = {
        {client.Height(), m_nCellHeight, m_nRows, m_nVisibleRows, m_nViewRow, m_nTopMargin, !(no_centring & 1),
         m_bVerticalScrollBar, true},
        {client.Width(), m_nCellWidth, m_nColumns, m_nVisibleColumns, m_nViewColumn, m_nLeftMargin,
         !(no_centring & 2), m_bHorizontalScrollBar, false},
    };
    for (Axis& axis : axes) {
        // A cell that fits just in part doesn't count: 500 pixels with cells of 24 show 20 rows.
        // The origin is then pulled back until the last page is full: with 43 rows and 20 visible,
        // an origin of 30 becomes 23.
        axis.visible = std::max(axis.client_size, 0) / std::max(axis.cell, 1);
        axis.margin = 0;
        while (axis.origin > 0 && axis.origin + axis.visible > axis.cells) --axis.origin;
        // A Windows scroll bar stops at maximum - page + 1. With 43 rows and 20 visible that is 42
        // - 20 + 1 = 23, exactly the last origin that still fills the page.
        int maximum = axis.cells - 1, page = axis.visible, position = axis.origin;
        // Everything fits: the view returns to the first cell, spare space is split into margins
        // (600 pixels with 20 rows of 24 leave 60 above), and a range of zero leaves nothing to
        // scroll.
        if (axis.visible >= axis.cells) {
            if (axis.centre) axis.margin = (axis.client_size - axis.cell * axis.cells) / 2;
            axis.visible = axis.cells;
            axis.origin = 0;
            maximum = page = position = 0;
        }
        if (!axis.enabled || !m_bTerminalSession) maximum = 0;
        if (m_pWindow) m_pWindow->SetScrollBar(axis.vertical, 0, maximum, page, position);
    }
}

// ---- Scrolling and the view

bool CTerminalScreen::ScrollRows(int count) {
    // A positive count moves the view down, a negative one up. False means the view didn't move,
    // which lets ScrollVertical skip the repaint; on success the repaint is left to the caller.
    ReformatViewScope bracket(*this);
    int origin;
    if (count < 0 && m_nViewRow < -count) origin = 0;
    else origin = std::min(m_nViewRow + count, m_nRows - m_nVisibleRows);
    // The origin ends between 0 and rows - visible rows: with 43 rows, 20 visible and the view at
    // 20, a count of 10 stops at 23. This last bound covers a visible count larger than the
    // screen.
    origin = std::max(origin, 0);
    if (origin == m_nViewRow) return false;
    m_nViewRow = origin;
    if (m_pGraphicInfo) m_pGraphicInfo->SetViewOrigin(m_nViewColumn, m_nViewRow);
    SyncVerticalScrollBar();
    return true;
}

bool CTerminalScreen::ScrollColumns(int count) {
    // Follows the same rules as ScrollRows, applied to columns.
    ReformatViewScope bracket(*this);
    int origin;
    if (count < 0 && m_nViewColumn < -count) origin = 0;
    else origin = std::min(m_nViewColumn + count, m_nColumns - m_nVisibleColumns);
    origin = std::max(origin, 0);
    if (origin == m_nViewColumn) return false;
    m_nViewColumn = origin;
    if (m_pGraphicInfo) m_pGraphicInfo->SetViewOrigin(m_nViewColumn, m_nViewRow);
    SyncHorizontalScrollBar();
    return true;
}

bool CTerminalScreen::ScrollVertical(int count) {
    if (!ScrollRows(count)) return false;
    // Moving the view leaves the picture on the window out of date; this repaints it and puts the
    // buttons in their new places.
    RefreshCursor();
    return true;
}

bool CTerminalScreen::ScrollHorizontal(int count) {
    if (!ScrollColumns(count)) return false;
    RefreshCursor();
    return true;
}

void CTerminalScreen::SyncVerticalScrollBar() {
    if (m_pWindow && m_bVerticalScrollBar && m_bTerminalSession) m_pWindow->SetScrollPosition(true, m_nViewRow);
}

void CTerminalScreen::SyncHorizontalScrollBar() {
    if (m_pWindow && m_bHorizontalScrollBar && m_bTerminalSession) m_pWindow->SetScrollPosition(false, m_nViewColumn);
}

// On the host screen the requested origin is used, with negative values raised to 0. While a
// reformatted screen is set the request goes to the host's fields, and the visible view is then
// worked out from the cursor. MoveCursor relies on this: it passes the current origin just to have
// the view follow the cursor.
void CTerminalScreen::SetViewOrigin(int row, int column) {
    if (row != m_nViewRow) {
        m_nViewRow = std::max(row, 0);
        if (!m_pReformatScreen) {
            ReformatViewScope bracket(*this);
            SyncVerticalScrollBar();
            RefreshCursor();
        }
    }
    if (column != m_nViewColumn) {
        m_nViewColumn = std::max(column, 0);
        if (!m_pReformatScreen) {
            ReformatViewScope bracket(*this);
            SyncHorizontalScrollBar();
            RefreshCursor();
            return;
        }
    }
    if (!m_pReformatScreen) return;
    // The reformatted view follows its cursor, centring it once the cursor
    // leaves the first page.
    ReformatViewScope bracket(*this);
    // With 43 rows and 20 visible, cursor row 12 keeps the view at 0, row 25 gives 25 - 10 = 15,
    // and row 40 gives 30, cut to 23.
    int target_row = 0;
    if (m_nCursorRow >= m_nVisibleRows) target_row = std::min(m_nCursorRow - m_nVisibleRows / 2, m_nRows - m_nVisibleRows);
    int target_column = 0;
    if (m_nCursorColumn >= m_nVisibleColumns) {
        target_column = std::min(m_nCursorColumn - m_nVisibleColumns / 2, m_nColumns - m_nVisibleColumns);
    }
    target_row = std::max(target_row, 0);
    target_column = std::max(target_column, 0);
    // RefreshCursor comes back through MoveCursor, but the open bracket makes the nesting count
    // non-zero, and MoveCursor then doesn't call SetViewOrigin again.
    if (target_row != m_nViewRow) {
        m_nViewRow = target_row;
        SyncVerticalScrollBar();
        RefreshCursor();
    }
    if (target_column != m_nViewColumn) {
        m_nViewColumn = target_column;
        SyncHorizontalScrollBar();
        RefreshCursor();
    }
}

// ---- Cursor and character output

void CTerminalScreen::MoveCursor(int row, int column) {
    // The cursor is taken off before its position changes, because it has to be erased where it
    // was drawn. A cursor that was hidden stays hidden.
    const bool was_visible = m_bCursorVisible;
    if (was_visible) HideCursor();
    m_nCursorRow = std::clamp(row, 0, std::max(m_nRows - 1, 0));
    m_nCursorColumn = std::clamp(column, 0, std::max(m_nColumns - 1, 0));
    // Skipped inside a bracket, where the position belongs to the reformatted screen. Outside, the
    // reformatter is asked first; if it reports no update while a reformatted screen is set, that
    // screen is repainted and its view adjusted here.
    if (m_nReformatNesting == 0) {
        if (!Reformatter().Update_screen_reformatting() && m_pReformatScreen) {
            RenderCells(false, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, false);
            SetViewOrigin(m_nViewRow, m_nViewColumn);
            invalidate_window(false);
        }
    }
    if (was_visible) ShowCursor();
}

void CTerminalScreen::CursorNextLine() {
    // The last row has no next line: the cursor goes to its start.
    MoveCursor(std::min(m_nCursorRow + 1, m_nRows - 1), 0);
}

void CTerminalScreen::CursorToColumn(int column) { MoveCursor(m_nCursorRow, column); }

// Moves the cursor to where it already is, for the side effects of MoveCursor, and has the window
// painted at once. Buttons are placed again because their position depends on the view.
void CTerminalScreen::RefreshCursor() {
    MoveCursor(m_nCursorRow, m_nCursorColumn);
    if (m_pWindow) {
        m_pWindow->Invalidate(nullptr, false);
        m_pWindow->Update();
    }
    if (m_Neighbours.layout_buttons) m_Neighbours.layout_buttons(m_nSession);
    layout_buttons_for(m_nSession);
}

void CTerminalScreen::scroll_up_for_output() {
    // Rows 1 to rows - 2 move up one row, row rows - 2 becomes blank; the
    // last row keeps its content.
    const std::size_t row_length = static_cast<std::size_t>(m_nColumns) + 1;
    // Needs at least three rows, which PutCell checks. With 25 rows of 81 cells, 23 * 81 = 1863
    // cells move: rows 1 to 23 go to 0 to 22, row 23 is blanked and row 24 stays. Source and
    // target overlap, so memmove is required.
    const std::size_t moved = row_length * static_cast<std::size_t>(m_nRows - 2);
    std::memmove(m_pChars, m_pChars + row_length, moved * sizeof(char16_t));
    std::memmove(m_pCombining, m_pCombining + 2 * row_length, 2 * moved * sizeof(char16_t));
    std::memmove(m_pAttrs, m_pAttrs + row_length, moved * sizeof(DWORD));
    blank_cells(m_nRows - 2, m_nRows - 2);
}

// Writes at the cursor and steps on, wrapping to the next row after the last column. Nothing is
// written when the cursor is outside the cells.
void CTerminalScreen::PutCell(char16_t character, DWORD attribute) {
    if (!m_pChars || !IsValidCell(m_nCursorRow, m_nCursorColumn)) return;
    const std::size_t at = cell_index(m_nCursorRow, m_nCursorColumn);
    m_pChars[at] = character;
    m_pAttrs[at] = attribute;
    // RenderCells takes the column before the row, the reverse of InvalidateCell on the next line.
    RenderCells(false, m_nCursorColumn, m_nCursorRow, 1, 1, false);
    InvalidateCell(m_nCursorRow, m_nCursorColumn);

    if (m_nCursorColumn < m_nColumns - 1) {
        ++m_nCursorColumn;
    } else {
        m_nCursorColumn = 0;
        if (m_nCursorRow < m_nRows - 1) {
            ++m_nCursorRow;
        } else if (m_nRows >= 3) {
            // The cursor row isn't changed, so output goes on at the start of the last row. That
            // row still shows its old text, which the new characters overwrite one by one.
            scroll_up_for_output();
            RenderCells(false, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, false);
        }
        // A screen of one or two rows has nothing to scroll: the cursor
        // stays at the start of the last row.
    }
    // The cell written belongs to the host screen, while the window shows the reformatted one, so
    // repainting that single cell isn't enough.
    if (m_pReformatScreen && m_nReformatNesting == 0) {
        RenderCells(false, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, false);
        SetViewOrigin(m_nViewRow, m_nViewColumn);
        invalidate_window(false);
    }
}

// A character that may be the first half of a pair is held in m_nPendingLead and nothing appears
// until the next one arrives. Then two cells are written in either case, so the columns stay in
// step with the two characters received. Both cells take the attribute of the second call.
void CTerminalScreen::PutChar(char16_t character, DWORD attribute) {
    CCodePageTranslator& translator = g_GlobalTranslator;
    if (m_nPendingLead) {
        const char16_t lead = m_nPendingLead;
        char16_t first = lead;
        char16_t second = character;
        // If lead bytes can be tested, the held one was recognised as such, and the pair is
        // converted directly. The right cell gets a marker in place of a character of its own.
        if (translator.CanTestServerLeadBytes() && character < 256) {
            first = translator.DisplayCharToWide(static_cast<BYTE>(lead), static_cast<BYTE>(character));
            second = MARKER_WIDE_RIGHT;
        } else if (character < 256) {
            const char bytes[2] = {static_cast<char>(lead), static_cast<char>(character)};
            char16_t wide[4] = {};
            int n = translator.ServerToWide(wide, 4, bytes, 2);
            // The held character was just a guess here, so the pair is accepted only if it
            // converts to exactly one character, neither zero nor from 0xFFFD up, where the
            // Unicode replacement character lies. Otherwise both are shown as they came.
            if (n == 1 && wide[0] != 0 && wide[0] < 0xFFFD) {
                first = wide[0];
                second = MARKER_WIDE_RIGHT;
            }
        }
        m_nPendingLead = 0;
        PutCell(first, attribute);
        PutCell(second, attribute);
    } else {
        bool lead = false;
        // Where lead bytes can't be tested, anything outside 0x20 to 0x7E may be one: 0x41 is
        // written at once, 0xA4 is held.
        if (character < 256 && translator.IsMultiByte()) {
            lead = translator.CanTestServerLeadBytes() ? translator.IsDisplayLeadByte(static_cast<BYTE>(character))
                                                       : (character < 0x20 || character > 0x7E);
        }
        if (lead) m_nPendingLead = character;
        else PutCell(character, attribute);
    }
    // Scripts are told on each call, even when the character is merely being held.
    Scripts().Scripts_on_screen_update(m_nSession);
}

// Takes the attribute from the cell under the cursor. A held lead byte doesn't move the cursor, so
// both halves of a pair get the attribute of the left cell.
void CTerminalScreen::PutCharKeepAttr(char16_t character) {
    DWORD attribute = GetDefaultAttribute();
    if (m_pAttrs && IsValidCell(m_nCursorRow, m_nCursorColumn)) attribute = m_pAttrs[cell_index(m_nCursorRow, m_nCursorColumn)];
    PutChar(character, attribute);
}

// Three flags work together: visible says the cursor is wanted, enabled says it is allowed, and
// drawn says it is on the window now. ToggleCursor is called here only if the cursor is drawn,
// since it would otherwise paint one.
void CTerminalScreen::HideCursor() {
    m_bCursorVisible = false;
    if (m_bCursorDrawn) ToggleCursor();
}

void CTerminalScreen::ShowCursor() {
    m_bCursorVisible = true;
    if (m_bCursorEnabled && !m_bCursorDrawn) {
        // Restarted before drawing, so the cursor gets a full blink period from this moment.
        if (m_pWindow) m_pWindow->RestartBlinkTimer();
        ToggleCursor();
    }
}

// Leaves the visible flag alone, so that ResumeCursor can tell whether the cursor is to come back.
// HideCursor and ShowCursor may be called in between.
void CTerminalScreen::SuspendCursor() {
    m_bCursorEnabled = false;
    if (m_bCursorDrawn) ToggleCursor();
}

void CTerminalScreen::ResumeCursor() {
    m_bCursorEnabled = true;
    if (m_bCursorVisible && !m_bCursorDrawn) {
        if (m_pWindow) m_pWindow->RestartBlinkTimer();
        ToggleCursor();
    }
}

// ---- Reformatter view

void CTerminalScreen::SetReformatScreen(CReformattedScreen* screen) {
    // A reformatted screen without actions counts as none, and the host screen is shown.
    if (screen && !screen->HasActions()) screen = nullptr;
    if (screen == m_pReformatScreen) return;
    if (m_nReformatNesting != 0) {
        // Switching inside a bracket would strand the host screen in the
        // saved set; the switch waits for the next call outside.
        LogLine(3, DISPLAY_MASK, "SetReformatScreen: refused inside a reformat view bracket");
        return;
    }
    m_pReformatScreen = screen;
    // Run after the pointer is set, as it picks the new screen's font size, or returns to the
    // stored one when the pointer is null.
    SetFontSize(m_nFontSize);
    RenderCells(true, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, false);
    SetViewOrigin(m_nViewRow, m_nViewColumn);
    invalidate_window(false);
}

// Moves the arrays out and copies the geometry. Until load_set follows, m_Current is empty while
// the raw pointers still lead into the saved arrays, so the two calls belong together with no cell
// access between them.
void CTerminalScreen::save_set(CellSet& to) {
    to.chars = std::move(m_Current.chars);
    to.combining = std::move(m_Current.combining);
    to.attrs = std::move(m_Current.attrs);
    to.drawn_chars = std::move(m_Current.drawn_chars);
    to.drawn_combining = std::move(m_Current.drawn_combining);
    to.drawn_attrs = std::move(m_Current.drawn_attrs);
    to.capacity = m_Current.capacity;
    m_Current.capacity = 0;
    to.rows = m_nRows;
    to.columns = m_nColumns;
    to.cursor_row = m_nCursorRow;
    to.cursor_column = m_nCursorColumn;
    to.view_row = m_nViewRow;
    to.view_column = m_nViewColumn;
    to.visible_rows = m_nVisibleRows;
    to.visible_columns = m_nVisibleColumns;
    to.top_margin = m_nTopMargin;
    to.left_margin = m_nLeftMargin;
    to.frame = m_FrameRect;
    to.extent = m_ExtentRect;
    to.buffer_valid = m_bBufferValid;
    to.buffer_width = m_nBufferWidth;
    to.buffer_height = m_nBufferHeight;
}

// The mirror image of save_set: a field added to CellSet must be handled in both, or its value
// would leak from one screen to the other.
void CTerminalScreen::load_set(CellSet& from) {
    m_Current.chars = std::move(from.chars);
    m_Current.combining = std::move(from.combining);
    m_Current.attrs = std::move(from.attrs);
    m_Current.drawn_chars = std::move(from.drawn_chars);
    m_Current.drawn_combining = std::move(from.drawn_combining);
    m_Current.drawn_attrs = std::move(from.drawn_attrs);
    m_Current.capacity = from.capacity;
    from.capacity = 0;
    bind_arrays();
    m_nRows = from.rows;
    m_nColumns = from.columns;
    m_nCursorRow = from.cursor_row;
    m_nCursorColumn = from.cursor_column;
    m_nViewRow = from.view_row;
    m_nViewColumn = from.view_column;
    m_nVisibleRows = from.visible_rows;
    m_nVisibleColumns = from.visible_columns;
    m_nTopMargin = from.top_margin;
    m_nLeftMargin = from.left_margin;
    m_FrameRect = from.frame;
    m_ExtentRect = from.extent;
    m_bBufferValid = from.buffer_valid;
    m_nBufferWidth = from.buffer_width;
    m_nBufferHeight = from.buffer_height;
}

// Brackets nest: the count rises on each call and only the outermost one swaps the screens.
// Without a reformatted screen the call does nothing, so methods can open a bracket
// unconditionally.
void CTerminalScreen::EnterReformatView() {
    if (!m_pReformatScreen) return;
    if (m_nReformatNesting++ != 0) return;
    const int rows = std::clamp<int>(m_pReformatScreen->m_nRows, 1, SCREEN_MAX_ROWS);
    const int columns = std::clamp<int>(m_pReformatScreen->m_nColumns, 1, SCREEN_MAX_COLUMNS);
    // At least as large as the host's arrays: a host of 25 x 80 has 2025 cells, so a reformatted
    // screen of 10 x 40, needing 410, still gets 2025, and one of 60 x 100 gets 6060.
    const std::size_t needed =
        std::max(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns + 1), m_nCapacity);
    if (!m_Alternate.chars || m_Alternate.capacity < needed) {
        if (!allocate_arrays(m_Alternate, needed)) {
            // No alternate screen: the bracket acts on the host screen.
            LogLine(3, LOG_CORE | LOG_MEMORY, "EnterReformatView: no memory for the reformatted screen");
            // Back to zero, so the matching LeaveReformatView finds no open bracket and swaps
            // nothing.
            m_nReformatNesting = 0;
            return;
        }
    }
    // The host screen waits in m_Saved. The alternate set returns with the text, cursor and view
    // it had when the last bracket closed, unless its arrays were just replaced.
    save_set(m_Saved);
    load_set(m_Alternate);
    if (m_pCanvas) m_pCanvas->SelectBackBuffer(true);
    // Inside the bracket a resize only adjusts the visible rows and columns.
    Resize(rows, columns);
}

// Tests the same pointer as EnterReformatView, so it must not change while a bracket is open;
// SetReformatScreen refuses to do so. Each successful entry needs exactly one call here.
void CTerminalScreen::LeaveReformatView() {
    if (!m_pReformatScreen || m_nReformatNesting == 0) return;
    if (--m_nReformatNesting != 0) return;
    save_set(m_Alternate);
    load_set(m_Saved);
    if (m_pCanvas) m_pCanvas->SelectBackBuffer(false);
}
