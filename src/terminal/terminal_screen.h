#pragma once
// CTerminalScreen: the one screen object. It holds the cells of the session
// that is shown, the view of them in the terminal window, the screen font and
// the cell size fitted from it, the cursor, the status text and the
// reformatter's alternate view; it decides what to draw (screen_runs.h) and
// hands the runs to a canvas that keeps the back buffer.
//
// Core code: no Qt, no timers. The terminal window, the font measurements
// and the back buffer are reached through the interfaces given at
// construction; the shell's timer calls OnBlinkTimer. User-interface thread
// only; no locks.

#include "session/emulation_types.h"
#include "terminal/drag_pan.h"
#include "terminal/glyph_cache.h"
#include "terminal/screen_buttons.h"
#include "terminal/screen_font_metrics.h"
#include "terminal/screen_runs.h"
#include "terminal/screen_status_set.h"
#include "terminal/screen_types.h"
#include "terminal/screen_window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CReformattedScreen;
class CSessionGraphicInfo;
struct TerminalConfig;

// The back buffer: a bitmap the size of the whole host screen (one cell wider
// and higher), drawn run by run. The painter implements it.
class ScreenCanvas {
public:
    virtual ~ScreenCanvas() = default;
    // Makes the buffer at least width x height pixels (keeping it when the
    // size is unchanged); false when it cannot be made.
    virtual bool PrepareBackBuffer(int width, int height) = 0;
    virtual void FillBackBuffer(COLORREF colour) = 0;
    // Draws one run at its x and y with the cache geometry given.
    virtual void DrawRun(const CellRun& run, const GlyphCache& geometry, const RunStyle& style) = 0;
    // Switches between the host screen's buffer (false) and the reformatted
    // screen's (true).
    virtual void SelectBackBuffer(bool alternate) = 0;
    virtual void ReleaseBackBuffers() = 0;
};

// Calls of the screen into the shell's main window and the on-screen
// buttons; unset, nothing happens.
struct ScreenNeighbours {
    // Main window: the cursor position shown in its status area.
    std::function<void()> update_cursor_status;
    // On-screen buttons of a session laid out again.
    std::function<void(int session)> layout_buttons;
};

// What one paint of the terminal window does, in order. The painter walks it.
struct ScreenPaintPlan {
    bool nothing = false;             // a browser covers the window
    bool alternate_buffer = false;    // copy from the reformatted screen's back buffer
    ScreenRect destination;           // client pixels copied from the back buffer
    int source_x = 0;                 // back-buffer pixels of destination's top-left
    int source_y = 0;
    std::vector<ScreenRect> margin_fills;
    COLORREF margin_colour = SCREEN_BLACK;
    bool etched_edge = false;
    ScreenRect edge;                  // rectangle of the etched edge
    std::optional<StatusTextLayout> status;
    RunStyle style;                   // for the status lines
    GlyphCache geometry;
    bool cursor = false;              // draw the cursor picture
    ScreenRect cursor_rect;
    int cursor_slot = 0;
    bool cursor_tinted = false;
    COLORREF cursor_colour_black = SCREEN_BLACK;   // where the picture is black
    COLORREF cursor_colour_white = SCREEN_WHITE;   // where it is white
    bool cursor_inverted = false;     // monochrome: invert what is under the picture
    std::vector<IndicatorPicture> indicators;  // status indicators, drawn after the cells
    // Client pixels shown inverted over everything else (a highlighted hot spot).
    std::vector<ScreenRect> inverted;
};

// Font sizes come from the configuration file, the host and the reformatter's
// file. A larger font makes a window, a back buffer and glyphs no screen can
// show (255 points asked for about 800 MB), so the screen uses at most this.
constexpr int SCREEN_FONT_POINTS_MAX = 72;

class CTerminalScreen {
public:
    // window, metrics and canvas may be null (no window: nothing is fitted
    // or drawn). They must outlive the object.
    CTerminalScreen(ScreenWindow* window, ScreenFontMetrics* metrics, ScreenCanvas* canvas,
                    ScreenNeighbours neighbours = {});
    ~CTerminalScreen();
    CTerminalScreen(const CTerminalScreen&) = delete;
    CTerminalScreen& operator=(const CTerminalScreen&) = delete;

    // ---- Construction and configuration
    void ApplyConfiguration(const TerminalConfig& config);
    void ResetPalette();
    void SetScreenOption(int option) { m_nScreenOption = option; }
    int GetScreenOption() const { return m_nScreenOption; }
    void AttachSessionGraphics(CSessionGraphicInfo* info);
    bool HasFocus() const { return m_bFocus; }
    bool FilterScrollMessage(UINT, std::uintptr_t, std::intptr_t) { return false; }
    // The session on the screen and its emulation type,
    // told by the host services on every activation.
    void SetShownSession(int session, EmulationType emulation_type);
    // True while the session has an emulation and is not a web session.
    void SetTerminalSession(bool terminal) { m_bTerminalSession = terminal; }

    // ---- Cells and geometry (0-based). The accessors return null outside
    // the screen or while no arrays exist.
    char16_t* CellCharAt(int row, int column);
    char16_t* CellExtraAt(int row, int column);
    DWORD* CellAttrAt(int row, int column);
    bool IsValidCell(int row, int column) const;
    bool IsCellVisible(int row, int column);
    int GetRows() const { return m_nRows; }
    int GetColumns() const { return m_nColumns; }
    int GetCursorRow() const { return m_nCursorRow; }
    int GetCursorColumn() const { return m_nCursorColumn; }
    DWORD GetDefaultAttribute() const;
    int GetFontSize() const { return m_nFontSize; }
    const char16_t* GetFaceName() const { return m_FaceName.empty() ? nullptr : m_FaceName.c_str(); }
    int ColumnToX(int column, bool absolute);
    int RowToY(int row, bool absolute);
    int ColumnFromX(int x);
    int RowFromY(int y);
    void GetCellRect(ScreenRect* rect, int row, int column, int count);
    void InvalidateCell(int row, int column);
    // Inverts a client rectangle; inverting the same rectangle again restores
    // it. Paints show the inverted rectangles (ScreenPaintPlan::inverted).
    void InvertRect(const ScreenRect& rect);
    const std::vector<ScreenRect>& GetInvertedRects() const { return m_InvertedRects; }

    // ---- Size, view and scrolling
    bool Resize(int rows, int columns);
    // The cells take the new size at once; the font fit, the whole-screen
    // render and the window's fit wait for the next Resize (of any size),
    // and nothing is rendered meanwhile. Lets a batch of host data that
    // changes the size many times be laid out and drawn once.
    bool ResizeCells(int rows, int columns);
    bool LayoutPending() const { return m_bLayoutPending; }
    // Asks the window for a client area that shows every row and column (a
    // screen whose font follows the window asks nothing).
    void FitWindowToScreen();
    void Clear();
    bool ResetView();
    // Sizes above SCREEN_FONT_POINTS_MAX are cut to it (and logged).
    bool SetFontSize(int size);
    void SetFaceName(const char* face);
    void SetFaceNameWide(const char16_t* face);
    bool ScrollRows(int count);
    bool ScrollColumns(int count);
    bool ScrollVertical(int count);
    bool ScrollHorizontal(int count);
    void SetViewOrigin(int row, int column);
    void SyncVerticalScrollBar();
    void SyncHorizontalScrollBar();

    // ---- Cursor and character output
    void MoveCursor(int row, int column);
    void CursorNextLine();
    void CursorToColumn(int column);
    void RefreshCursor();
    void PutCell(char16_t character, DWORD attribute);
    void PutChar(char16_t character, DWORD attribute);
    void PutCharKeepAttr(char16_t character);
    void HideCursor();
    void ShowCursor();
    void SuspendCursor();
    void ResumeCursor();

    // ---- Mouse: the terminal window's left button, double click and moves
    // (wParam and lParam of its messages; lParam holds the client x and y as
    // signed 16-bit words). Each returns 0.
    int OnLButtonDown(std::uintptr_t wparam, std::intptr_t lparam);
    int OnLButtonUp(std::uintptr_t wparam, std::intptr_t lparam);
    int OnMouseMove(std::uintptr_t wparam, std::intptr_t lparam);
    int OnDoubleClick(std::uintptr_t wparam, std::intptr_t lparam);
    DragPanState& GetDragPanState() { return m_DragPan; }
    // The cell under the last mouse position of a click or drag; -1, -1 when
    // it lies off the screen.
    void LastMouseCell(int* row, int* column);
    DWORD DoubleClickTime();

    // ---- On-screen buttons (screen_buttons.h); the screen owns them
    void SetButtonWindows(ScreenButtonWindows* windows) { m_pButtonWindows = windows; }
    ScreenButtonWindows* GetButtonWindows() const { return m_pButtonWindows; }
    // A new button at the head of the list; null when it cannot be made (no
    // identifier left in the window's command range).
    CScreenButton* AddButton(int session, BYTE origin, int placement);
    CScreenButton* FindButton(int identifier);
    CScreenButton* FindButtonByText(const char16_t* caption, int session, BYTE origin);
    bool RemoveButton(CScreenButton* button);
    // A negative session: every session.
    void RemoveButtons(int session, BYTE origin);
    int CountButtons(int session);
    void RepaintButtons();
    // Every button shown for the current session.
    void LayoutButtons();
    // 43000, one more than the largest identifier in the list, or the lowest
    // free one once 43999 is taken; 0 when all are.
    int NextButtonId();
    CScreenButton* GetFirstButton() const { return m_pFirstButton; }

    // ---- Reformatter view
    void SetReformatScreen(CReformattedScreen* screen);
    CReformattedScreen* GetReformatScreen() const { return m_pReformatScreen; }
    void EnterReformatView();
    void LeaveReformatView();

    // ---- Painting (the back buffer, the status text, the cursor, blinking)
    void RenderCells(bool reset, int first_column, int first_row, int columns, int rows, bool invalidate);
    // What to paint for a rectangle of the window.
    ScreenPaintPlan PlanPaint(const ScreenRect& rect);
    void SetStatusText(const char16_t* text);
    void InvalidateStatusText();
    void BuildCursorBitmap(int kind, bool quiet);
    void ToggleCursor();
    void OnBlinkTimer();
    // While the blink timer rests (the window hidden or in the background):
    // blinking text shown and the cursor drawn, until the next OnBlinkTimer.
    void ShowBlinkSteady();
    void SetBlinkingEnabled(bool enabled) { m_bBlinkingEnabled = enabled; }

    // ---- State for callers and tests
    int GetVisibleRows() const { return m_nVisibleRows; }
    int GetVisibleColumns() const { return m_nVisibleColumns; }
    int GetViewRow() const { return m_nViewRow; }
    int GetViewColumn() const { return m_nViewColumn; }
    int GetTopMargin() const { return m_nTopMargin; }
    int GetLeftMargin() const { return m_nLeftMargin; }
    int GetCellWidth() const { return m_nCellWidth; }
    int GetCellHeight() const { return m_nCellHeight; }
    int GetDoubleCellWidth() const { return m_nDoubleCellWidth; }
    std::size_t GetCellCapacity() const { return m_nCapacity; }
    const char16_t* GetCharacterArray() const { return m_pChars; }
    const COLORREF* GetPalette() const { return m_Palette; }
    const ScreenFontDescription& GetFontDescription() const { return m_FontDescription; }
    ScreenFontHandle GetFontHandle() const { return m_hFont; }
    const ScreenTextMetrics& GetTextMetrics() const { return m_TextMetrics; }
    const ScreenRect& GetFrameRect() const { return m_FrameRect; }
    const ScreenRect& GetExtentRect() const { return m_ExtentRect; }
    const ScreenRect& GetStatusRect() const { return m_StatusRect; }
    const char16_t* GetStatusText() const { return m_StatusText ? m_StatusText->c_str() : nullptr; }
    int GetCursorKind() const { return m_nCursorKind; }
    bool IsCursorVisible() const { return m_bCursorVisible; }
    bool IsCursorEnabled() const { return m_bCursorEnabled; }
    bool IsCursorDrawn() const { return m_bCursorDrawn; }
    int GetBlinkPhase() const { return m_nBlinkPhase; }
    bool GetBlinkMarker() const { return m_bBlinkMarker; }
    int GetColourDepth() const { return m_nColourDepth; }
    int GetColumnsPerPanStep() const { return m_DragPan.columns_per_step; }
    int GetRowsPerPanStep() const { return m_DragPan.rows_per_step; }
    char16_t GetPendingLeadByte() const { return m_nPendingLead; }
    const GlyphCache& GetGlyphCache() const { return m_GlyphCache; }
    CScreenStatusSet& GetStatusSet() { return m_StatusSet; }
    // The run style the next render uses (colours, pitch, code page).
    RunStyle CurrentRunStyle() const;

private:
    // Renders the rows that hold blinking text in the current phase.
    void render_blinking_rows();
    // One set of cells with its view and back-buffer state: the host screen,
    // or the reformatted one while a bracket is open.
    struct CellSet {
        std::unique_ptr<char16_t[]> chars;
        std::unique_ptr<char16_t[]> combining;
        std::unique_ptr<DWORD[]> attrs;
        std::unique_ptr<char16_t[]> drawn_chars;
        std::unique_ptr<char16_t[]> drawn_combining;
        std::unique_ptr<DWORD[]> drawn_attrs;
        std::size_t capacity = 0;
        int rows = 0, columns = 0, cursor_row = 0, cursor_column = 0;
        int view_row = 0, view_column = 0, visible_rows = 0, visible_columns = 0;
        int top_margin = 0, left_margin = 0;
        ScreenRect frame, extent;
        bool buffer_valid = false;
        int buffer_width = 0, buffer_height = 0;
    };
    void save_set(CellSet& to);
    void load_set(CellSet& from);
    void bind_arrays();
    // Clamps the size to the limits and gives the cells that size; false
    // when there is no memory for it (the old size stays).
    bool take_size(int rows, int columns, bool* unchanged, bool* reformatting);
    bool allocate_arrays(CellSet& set, std::size_t capacity);
    std::size_t cell_index(int row, int column) const;
    void init_font_description();
    void fit_view(const ScreenRect& client);
    ScreenRect client_rect();
    void invalidate_window(bool erase);
    bool is_web_session() const { return m_nSessionType == EMULATION_WEB; }
    bool is_vthp_session() const { return m_nSessionType == EMULATION_VTHP; }
    bool diagnostics_running() const;
    bool has_browser() const;
    void blank_cells(int first_row, int last_row);
    void scroll_up_for_output();
    void layout_buttons_for(int session);
    void free_buttons();
    void plan_inverted(const ScreenRect& rect, ScreenPaintPlan& plan) const;
    bool mouse_cell(int x, int y, int* row, int* column);

    ScreenWindow* m_pWindow;
    ScreenFontMetrics* m_pMetrics;
    ScreenCanvas* m_pCanvas;
    ScreenNeighbours m_Neighbours;
    CSessionGraphicInfo* m_pGraphicInfo = nullptr;
    int m_nSession = 0;
    EmulationType m_nSessionType = EMULATION_NONE;

    // The current cell set's arrays (host, or alternate inside a bracket).
    std::size_t m_nCapacity = 0;
    char16_t* m_pChars = nullptr;
    char16_t* m_pCombining = nullptr;
    DWORD* m_pAttrs = nullptr;
    char16_t* m_pDrawnChars = nullptr;
    char16_t* m_pDrawnCombining = nullptr;
    DWORD* m_pDrawnAttrs = nullptr;
    CellSet m_Current;     // owns the arrays of the set that is current
    CellSet m_Alternate;   // the reformatted screen's set while outside a bracket
    CellSet m_Saved;       // the host set while inside a bracket
    int m_nRows = 0, m_nColumns = 0;
    char16_t m_nPendingLead = 0;

    COLORREF m_Palette[SCREEN_PALETTE_SIZE] = {};
    int m_nColourDepth = 24;

    int m_nViewRow = 0, m_nViewColumn = 0;
    int m_nVisibleRows = 0, m_nVisibleColumns = 0;
    int m_nTopMargin = 0, m_nLeftMargin = 0;
    int m_nCellHeight = 0, m_nCellWidth = 0, m_nDoubleCellWidth = 0;
    ScreenRect m_FrameRect, m_ExtentRect;
    bool m_bVerticalScrollBar = true, m_bHorizontalScrollBar = true;
    bool m_bTerminalSession = false;
    DragPanState m_DragPan;
    CScreenButton* m_pFirstButton = nullptr;
    ScreenButtonWindows* m_pButtonWindows = nullptr;
    std::vector<ScreenRect> m_InvertedRects;
    bool m_bBufferValid = false;
    int m_nBufferWidth = 0, m_nBufferHeight = 0;
    bool m_bLayoutPending = false;  // ResizeCells ran; Resize has not yet

    ScreenFontDescription m_FontDescription;
    ScreenFontHandle m_hFont = 0;
    ScreenFontHandle m_nNextFont = 0;
    ScreenTextMetrics m_TextMetrics;
    std::u16string m_FaceName;   // at most 50 characters
    int m_nFontSize = 12;
    std::optional<int> m_AbsoluteWidth;
    std::optional<int> m_AbsoluteHeight;
    std::optional<int> m_FontWeight;
    BYTE m_WidthTable[256] = {};
    bool m_bVariablePitch = false;

    int m_nCursorRow = 0, m_nCursorColumn = 0;
    int m_nCursorKind = 10;
    bool m_bCursorVisible = false, m_bCursorEnabled = false, m_bCursorDrawn = false;
    BYTE m_nAppliedCursorColour1 = 0, m_nAppliedCursorColour2 = 0;
    bool m_bCursorTinted = false;
    int m_nCursorSlot = 0;

    bool m_bFocus = true;
    int m_nScreenOption = 1;
    BYTE m_nColumnSeparatorStyle = 0;

    std::optional<std::u16string> m_StatusText;
    std::u16string m_StatusCombining;
    ScreenRect m_StatusRect;
    int m_nBlinkPhase = 1;
    bool m_bBlinkMarker = false;
    bool m_bBlinkingEnabled = true;

    GlyphCache m_GlyphCache;
    CScreenStatusSet m_StatusSet;

    CReformattedScreen* m_pReformatScreen = nullptr;
    int m_nReformatNesting = 0;
};

// Tests: cell arrays of more than this many cells cannot be allocated
// (0: no limit), so a failed allocation can be shown.
void SetScreenCellLimitForTesting(std::size_t cells);

// Opens a reformatter bracket for a scope.
class ReformatViewScope {
public:
    explicit ReformatViewScope(CTerminalScreen& screen) : screen_(screen) { screen_.EnterReformatView(); }
    ~ReformatViewScope() { screen_.LeaveReformatView(); }
    ReformatViewScope(const ReformatViewScope&) = delete;
    ReformatViewScope& operator=(const ReformatViewScope&) = delete;

private:
    CTerminalScreen& screen_;
};
