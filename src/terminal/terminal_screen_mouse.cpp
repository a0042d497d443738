// The screen object's mouse handling: a click positions the host cursor,
// presses a hot spot or sends the configured mouse key; dragging pans the view
// over a screen larger than the window; a double click fires the hot spot or
// sends the double-click key. Called by the terminal window's procedure.
#include "terminal/terminal_screen.h"

#include "foundation/terminal_config.h"
#include "session/reformatted_screen.h"
#include "session/session_state.h"
#include "terminal/display_update.h"
#include "terminal/idle_loop.h"
#include "terminal/key_input.h"
#include "terminal/screen_hot_spot.h"
#include "terminal/session_table.h"
#include "terminal/sounds.h"

#include <algorithm>
#include <vector>

namespace {

constexpr BYTE KEY_TYPE_MOUSE = 2;
constexpr int ACTIVITY_USER = 3;
constexpr BYTE MOUSE_KEY_ON_CLICK = 1;
constexpr BYTE MOUSE_KEY_ON_DOUBLE_CLICK = 2;

// The cast to a signed 16-bit value matters once the mouse is captured: a drag can leave the
// window to the left or above, and a low word of 0xFFFB must then read as -5, not 65531.
int mouse_x(std::intptr_t lparam) { return static_cast<std::int16_t>(lparam & 0xFFFF); }
int mouse_y(std::intptr_t lparam) { return static_cast<std::int16_t>((lparam >> 16) & 0xFFFF); }

const TerminalConfig* config() { return pConfig; }

// A key code of 0, or no configuration, sends nothing.
void send_mouse_key() {
    if (config() && config()->MouseKeyCode != 0) PutKey(config()->MouseKeyCode, KEY_TYPE_MOUSE);
}

}  // namespace

// ---- Drag panning

void DragPanState::Begin(int x, int y) {
    // The steps per pan are left alone here, since SetSteps works them out from the window size
    // and not from the click.
    dragging = true;
    panned = false;
    last_horizontal = last_vertical = DRAG_NONE;
    horizontal_remainder = vertical_remainder = 0;
    last_x = x;
    last_y = y;
}

void DragPanState::SetSteps(const CTerminalScreen& screen, int client_width, int client_height) {
    if (client_width > 0) {
        // k is an eighth of the client width, and the hidden columns are divided by it, rounding
        // up. A 200-pixel client gives k = 25; with 132 columns of which 80 are visible, (52 + 24)
        // / 25 = 3 columns per step. With nothing hidden the result is 0, so a drag scrolls by 0.
        // Below 8 pixels k is 0, and the step falls back to 1 to avoid dividing by zero.
        const int k = client_width * 3 / 24;
        columns_per_step = k ? (std::max(screen.GetColumns() - screen.GetVisibleColumns(), 0) + k - 1) / k : 1;
    }
    if (client_height > 0) {
        const int k = client_height * 3 / 24;
        rows_per_step = k ? (std::max(screen.GetRows() - screen.GetVisibleRows(), 0) + k - 1) / k : 1;
    }
}

int DragPanState::OnDrag(CTerminalScreen& screen, int x, int y) {
    if (!dragging) return last_horizontal;
    int horizontal = last_horizontal;
    int dx = 0;
    if (x > last_x) {
        horizontal = DRAG_RIGHT;
        dx = x - last_x;
    } else if (x < last_x) {
        horizontal = DRAG_LEFT;
        dx = last_x - x;
    }
    int vertical = last_vertical;
    int dy = 0;
    if (y > last_y) {
        vertical = DRAG_DOWN;
        dy = y - last_y;
    } else if (y < last_y) {
        vertical = DRAG_UP;
        dy = last_y - y;
    }
    // A change of direction drops the leftover pixels, so they don't count towards a step the
    // other way. A move with no change on an axis keeps its last direction and therefore its
    // remainder.
    if (horizontal != last_horizontal) horizontal_remainder = 0;
    if (vertical != last_vertical) vertical_remainder = 0;
    const std::uint32_t total_x = horizontal_remainder + static_cast<std::uint32_t>(dx);
    const std::uint32_t total_y = vertical_remainder + static_cast<std::uint32_t>(dy);
    const int steps_x = static_cast<int>(total_x / DRAG_PIXELS_PER_STEP);
    const int steps_y = static_cast<int>(total_y / DRAG_PIXELS_PER_STEP);
    // Pixels short of a whole step are carried to the next move; otherwise a slow drag of a pixel
    // or two per message might never scroll.
    horizontal_remainder = total_x % DRAG_PIXELS_PER_STEP;
    vertical_remainder = total_y % DRAG_PIXELS_PER_STEP;

    const TerminalConfig* configuration = config();
    if (configuration && configuration->DragPanEnabled) {
        const bool inverted = configuration->DragPanInverted != 0;
        bool scrolled = false;
        if (steps_x != 0) {
            int count = steps_x * columns_per_step;
            const bool left = horizontal == DRAG_LEFT;
            // Dragging right counts as positive and left as negative; the inverted setting swaps
            // the two. The vertical axis below works the same way with down and up.
            if (left != inverted) count = -count;
            screen.ScrollColumns(count);
            // OnLButtonUp reads this flag and then doesn't treat the release as a click.
            panned = true;
            scrolled = true;
        }
        if (steps_y != 0) {
            int count = steps_y * rows_per_step;
            const bool up = vertical == DRAG_UP;
            if (up != inverted) count = -count;
            screen.ScrollRows(count);
            panned = true;
            scrolled = true;
        }
        if (scrolled) screen.RefreshCursor();
    }
    // The position is tracked even when panning is switched off, because OnLButtonUp and
    // LastMouseCell take their cell from it.
    last_x = x;
    last_y = y;
    last_horizontal = horizontal;
    last_vertical = vertical;
    return horizontal;
}

// ---- The screen object's mouse messages

bool CTerminalScreen::mouse_cell(int x, int y, int* row, int* column) {
    ReformatViewScope bracket(*this);
    *row = -1;
    *column = -1;
    // Left of or above the cells is off the screen (the division would round
    // those positions into the first cell).
    if (x < m_nLeftMargin || y < m_nTopMargin) return false;
    const int r = RowFromY(y);
    const int c = ColumnFromX(x);
    if (!IsValidCell(r, c)) return false;
    *row = r;
    *column = c;
    return true;
}

void CTerminalScreen::LastMouseCell(int* row, int* column) { mouse_cell(m_DragPan.last_x, m_DragPan.last_y, row, column); }

DWORD CTerminalScreen::DoubleClickTime() {
    return m_pWindow ? m_pWindow->DoubleClickTime() : SCREEN_DEFAULT_DOUBLE_CLICK_MS;
}

int CTerminalScreen::OnLButtonDown(std::uintptr_t, std::intptr_t lparam) {
    const int x = mouse_x(lparam);
    const int y = mouse_y(lparam);
    int row = -1;
    int column = -1;
    // A press off the cells returns before Begin, so it starts no drag and captures no mouse.
    if (!mouse_cell(x, y, &row, &column)) return 0;
    ReformatViewScope bracket(*this);
    Stamp_activity(ACTIVITY_USER);
    if (m_pWindow) m_pWindow->CaptureMouse(true);
    m_DragPan.Begin(x, y);
    Clear_hot_spot();
    // The extra element keeps the row zero-terminated. Control characters, zero included, become
    // spaces below, so the text can't end early and each index stays equal to its column.
    std::vector<char16_t> text(static_cast<std::size_t>(m_nColumns) + 1, 0);
    for (int c = 0; c < m_nColumns; ++c) {
        const char16_t* cell = CellCharAt(row, c);
        const char16_t ch = cell ? *cell : u' ';
        text[static_cast<std::size_t>(c)] = ch < 0x20 ? u' ' : ch;
    }
    HotSpotColumns found;
    if (Detect_hot_spot(&found, text.data(), column)) {
        ScreenRect cells;
        GetCellRect(&cells, row, found.start, found.length);
        Press_hot_spot(cells);
    }
    return 0;
}

int CTerminalScreen::OnLButtonUp(std::uintptr_t, std::intptr_t) {
    if (!m_DragPan.dragging) return 0;
    if (m_pWindow) m_pWindow->CaptureMouse(false);
    // Only a release without panning, and for which Highlight_hot_spot returns false, counts as a
    // click.
    if (!m_DragPan.panned && !Highlight_hot_spot()) {
        bool refused = false;
        if (!(config() && config()->NoClickToPosition)) {
            int row = -1;
            int column = -1;
            {
                // The inner block closes the bracket before Move_cursor_by_user runs, so the host
                // position is not applied while this bracket is open.
                ReformatViewScope bracket(*this);
                mouse_cell(m_DragPan.last_x, m_DragPan.last_y, &row, &column);
                if (row >= 0 && m_pReformatScreen && !m_pReformatScreen->MapToHostPosition(&row, &column)) {
                    PlayErrorBeep();
                    refused = true;
                    row = column = -1;
                }
            }
            if (row >= 0 && column >= 0) Move_cursor_by_user(row, column);
        }
        // The key follows the cursor move, so the input field test comes after it. A refused
        // position sends no key, but a release off the cells still can.
        if (!refused && config() && config()->MouseKeyAction == MOUSE_KEY_ON_CLICK &&
            !Cursor_in_input_field(Current_session)) {
            send_mouse_key();
        }
    }
    m_DragPan.dragging = false;
    return 0;
}

int CTerminalScreen::OnMouseMove(std::uintptr_t, std::intptr_t lparam) {
    if (m_bTerminalSession) m_DragPan.OnDrag(*this, mouse_x(lparam), mouse_y(lparam));
    return 0;
}

int CTerminalScreen::OnDoubleClick(std::uintptr_t, std::intptr_t) {
    // A hot spot that fires uses up the double click, and the mouse key is not sent as well.
    if (Fire_hot_spot()) return 0;
    if (config() && config()->MouseKeyAction == MOUSE_KEY_ON_DOUBLE_CLICK) send_mouse_key();
    return 0;
}
