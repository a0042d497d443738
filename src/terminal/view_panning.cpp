/*
 * Works out which part of the session's screen the window shows, as a top row and left column kept
 * in View_top and View_left. The placing routines read sizes and cursor into a Geometry, choose an
 * origin from the configuration and pass it to store_view, which asks for a redisplay. Manual
 * panning moves the same origin by steps and turns Pan_mode on. Pan_mode and Free_cursor_mode
 * together decide whether an arrow key pans the view or moves the session cursor.
 */
#include "terminal/view_panning.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "terminal/display_update.h"
#include "terminal/host_services.h"
#include "terminal/local_command_messages.h"
#include "terminal/session_table.h"
#include "terminal/terminal_display.h"

#include <algorithm>

int View_left = 0;
int View_top = 0;
bool Free_cursor_mode = false;
bool User_scrolled = false;

namespace {

constexpr DWORD PAN_LOG_MASK = LOG_CORE | LOG_TRACE;
constexpr int CATALOG_LINES = LOCAL_MESSAGE_LINES;
constexpr int CATALOG_WIDTH = LOCAL_MESSAGE_WIDTH;
constexpr int NOTICE_TIMEOUT = 2;

constexpr WORD KEY_UP = 0x4800;
constexpr WORD KEY_LEFT = 0x4B00;
constexpr WORD KEY_RIGHT = 0x4D00;
constexpr WORD KEY_DOWN = 0x5000;
constexpr WORD PAN_UP = 0x9800;
constexpr WORD PAN_LEFT = 0x9B00;
constexpr WORD PAN_RIGHT = 0x9D00;
constexpr WORD PAN_DOWN = 0xA000;

// The free cursor is the emulations' cursor-move mode too: while it is on,
// the host cursor goes where the user puts it (a click, a script's move) and
// the IBM arrow keys move it a cell instead of a field.
void set_free_cursor(bool on) {
    Free_cursor_mode = on;
    Cursor_move_mode = on;
}

// A snapshot: a cursor moved afterwards is not seen until geometry() runs again. The visible
// counts are cut to the session's size, so size minus visible is never negative.
struct Geometry {
    int rows = 0;
    int columns = 0;
    int visible_rows = 0;
    int visible_columns = 0;
    int cursor_row = 0;
    int cursor_column = 0;
};

Geometry geometry() {
    Geometry g;
    const int index = Current_session;
    g.rows = GetSessionRows(index);
    g.columns = GetSessionColumns(index);
    BYTE visible_columns = 0;
    BYTE visible_rows = 0;
    GetScreenView(nullptr, nullptr, &visible_columns, &visible_rows);
    g.visible_rows = std::min<int>(visible_rows, g.rows);
    g.visible_columns = std::min<int>(visible_columns, g.columns);
    BYTE row = 0;
    BYTE column = 0;
    Get_session_cursor(index, &row, &column);
    g.cursor_row = row;
    g.cursor_column = column;
    return g;
}

// The device screen used for centring: the visible part of the screen object
// until the window layout sets a size of its own.
int device_rows(const Geometry& g) { return g.visible_rows; }
int device_columns(const Geometry& g) { return g.visible_columns; }

int step_or_whole(int step, int whole) { return step == 0 || step >= whole ? whole : step; }

// The largest multiple of the step not greater than the position.
int page_start(int position, int step, int limit) {
    // Without this a step of 0, which step_or_whole returns when nothing is visible, would keep
    // the loop from ending. For position 85, step 40 and limit 132 the start goes 0, 40, 80 and
    // stops.
    if (step <= 0) return 0;
    int start = 0;
    while (start + step <= position && start + step < limit) start += step;
    return start;
}

// Keeps the window within the screen: size 132 with 80 visible allows 0 to 52. std::clamp requires
// an upper bound not below the lower one, hence the inner max.
int clamp_origin(int value, int size, int visible) { return std::clamp(value, 0, std::max(size - visible, 0)); }

int manual_step(BYTE configured, int visible) {
    return configured >= 1 && configured <= visible ? configured : std::max(visible, 1);
}

// Null for an index outside the table as well as for an empty slot. The routines below test it
// before they call geometry().
const SessionRecord* current_record() {
    const int index = Current_session;
    return index >= 0 && index < SESSION_TABLE_SIZE ? Session_table[index] : nullptr;
}

void show_group(int group) { Display_catalog_message(group, CATALOG_LINES, CATALOG_WIDTH, NOTICE_TIMEOUT); }

void store_view(int row, int column) {
    View_top = row;
    View_left = column;
    SetViewOrigin(View_top, View_left);
    Redisplay_needed = 1;
}

}  // namespace

void Move_screen_to_cursor() {
    LogLine(0, PAN_LOG_MASK, "Move_screen_to_cursor()");
    const SessionRecord* record = current_record();
    if (!record) return;
    if (record->emulation_type == EMULATION_NONE) {
        store_view(0, 0);
        return;
    }
    if (Displaying_message) {
        LogLine(0, PAN_LOG_MASK, "  [not displaying--currently_displaying_message]");
        return;
    }
    const Geometry g = geometry();
    Pan_mode = false;
    int first_row = 0;
    int first_column = 0;
    const TerminalConfig* config = pConfig;
    // The fixed position counts from 1 and wins over the cursor, which may then lie outside the
    // view. A configured 0 becomes -1 here and is stored as 0.
    if (config && config->ViewFixed) {
        first_row = config->ViewFixedRow - 1;
        first_column = config->ViewFixedColumn - 1;
        store_view(std::max(first_row, 0), std::max(first_column, 0));
        return;
    }
    // The preferred view holds while the cursor would be visible from it; otherwise the rules
    // below place the view. A preferred column of 41 with 80 visible columns covers cursor columns
    // 40 to 119.
    if (config && config->PreferredViewOn) {
        const int row = config->PreferredViewRow - 1;
        const int column = config->PreferredViewColumn - 1;
        if (g.cursor_row >= row && g.cursor_row < row + g.visible_rows && g.cursor_column >= column &&
            g.cursor_column < column + g.visible_columns) {
            store_view(std::max(row, 0), std::max(column, 0));
            return;
        }
    }
    const int columns_mode = config ? config->PanColumnsMode : 0;
    const int column_step = step_or_whole(config ? config->PanColumnStep : 0, g.visible_columns);
    // Mode 3 pages by the step wherever the cursor is. Mode 1 does so just within the first step,
    // where the page start is 0, and otherwise leaves the column to the offsets.
    if (columns_mode == 3 || (columns_mode == 1 && g.cursor_column < column_step)) {
        first_column = page_start(g.cursor_column, column_step, g.columns);
    } else {
        const bool automatic = config && config->CursorColumnAuto;
        const int offset = config ? static_cast<signed char>(config->CursorColumnOffset) : 0;
        const int half = g.visible_columns / 2;
        if (g.cursor_column < half) {
            LogLine(0, PAN_LOG_MASK, "column < screen_width/2  column=%u", g.cursor_column);
            first_column = 0;
        } else if (g.cursor_column >= g.columns - half) {
            LogLine(0, PAN_LOG_MASK,
                    "column < presentation_width - screen_width/2.  column=%u  presentation_width = %u",
                    g.cursor_column, g.columns);
            first_column = automatic ? g.columns - g.visible_columns : g.cursor_column - offset - g.visible_columns;
        } else {
            LogLine(0, PAN_LOG_MASK, "in else");
            // Automatic placing puts the cursor 65 percent across: column 70 with 80 visible gives
            // 70 - 52 = 18. A positive offset is the distance from the left edge, so 30 gives 40.
            // A negative one counts back from the right: -10 at column 85 gives 85 + 10 - 80 = 15.
            if (automatic) first_column = g.cursor_column - g.visible_columns * 13 / 20;
            else if (offset > 0) first_column = g.cursor_column - offset;
            else first_column = g.cursor_column - offset - g.visible_columns;
        }
    }
    first_column = clamp_origin(first_column, g.columns, g.visible_columns);
    LogLine(0, PAN_LOG_MASK, "    new left edge %u", first_column);

    const int rows_mode = config ? config->PanRowsMode : 0;
    const int row_step = step_or_whole(config ? config->PanRowStep : 0, g.visible_rows);
    if (rows_mode == 3 || (rows_mode == 2 && g.cursor_row < row_step)) {
        first_row = page_start(g.cursor_row, row_step, g.rows);
    } else if (config && config->CursorRowAuto) {
        // The cursor lands three quarters down: row 30 with 24 visible rows gives 30 - 18 = 12.
        first_row = g.cursor_row - g.visible_rows * 3 / 4;
    } else {
        first_row = g.cursor_row - (config ? config->CursorRowOffset : 0);
    }
    first_row = clamp_origin(first_row, g.rows, g.visible_rows);
    store_view(first_row, first_column);
}

bool Cursor_in_view() {
    if (!current_record()) return true;
    const Geometry g = geometry();
    return g.cursor_row >= View_top && g.cursor_row < View_top + g.visible_rows && g.cursor_column >= View_left &&
           g.cursor_column < View_left + g.visible_columns;
}

// Looks at columns alone. It is more than a query: in mode 1, with the cursor in the first window
// width, it sets View_left to 0 itself before it returns true, without calling SetViewOrigin.
bool Cursor_needs_pan() {
    const TerminalConfig* config = pConfig;
    if (!current_record() || !config || config->ViewFixed || config->PanColumnsMode == 3) return false;
    const Geometry g = geometry();
    if (config->PanColumnsMode == 1 && g.cursor_column < g.visible_columns) {
        if (View_left == 0) return false;
        View_left = 0;
        return true;
    }
    // Plain sums: a wide right margin must not wrap round and stop the panning.
    if (View_left > g.cursor_column - config->PanColumnMargin) return true;
    // The right margin counts as outside: View_left 0, 80 visible columns and a margin of 5 ask
    // for a pan at cursor column 75, since 80 <= 80, but not at 74.
    return View_left + g.visible_columns <= g.cursor_column + config->PanRightColumnMargin;
}

// Unlike Move_screen_to_cursor it does nothing while the cursor is visible, leaves Pan_mode alone
// and takes no notice of the fixed and preferred views.
void Bring_cursor_into_view() {
    if (!current_record() || Cursor_in_view()) return;
    const Geometry g = geometry();
    const TerminalConfig* config = pConfig;
    int first_column = 0;
    const int columns_mode = config ? config->PanColumnsMode : 0;
    const int column_step = step_or_whole(config ? config->PanColumnStep : 0, g.visible_columns);
    if (columns_mode == 3 || (columns_mode == 1 && g.cursor_column < column_step)) {
        first_column = page_start(g.cursor_column, column_step, g.columns);
    } else if (g.cursor_column >= g.visible_columns) {
        // Centres the cursor without passing the right border: of 132 columns with 80 visible,
        // column 85 gives 45, while column 110 gives 70, cut to 52.
        first_column = std::min(g.cursor_column - device_columns(g) / 2, g.columns - g.visible_columns);
    }
    int first_row = 0;
    const int rows_mode = config ? config->PanRowsMode : 0;
    const int row_step = step_or_whole(config ? config->PanRowStep : 0, g.visible_rows);
    if (rows_mode == 3 || (rows_mode == 2 && g.cursor_row < row_step)) {
        first_row = page_start(g.cursor_row, row_step, g.rows);
    } else if (g.cursor_row >= g.visible_rows) {
        first_row = std::min(g.cursor_row - device_rows(g) / 2, g.rows - g.visible_rows);
    }
    store_view(std::max(first_row, 0), std::max(first_column, 0));
}

void Pan_view_key(WORD key) {
    if (!current_record()) return;
    Pan_mode = true;
    const Geometry g = geometry();
    const int row_step = manual_step(pConfig ? pConfig->ManualPanRowStep : 0, g.visible_rows);
    const int column_step = manual_step(pConfig ? pConfig->ManualPanColumnStep : 0, g.visible_columns);
    const int last_left = std::max(g.columns - g.visible_columns, 0);
    const int last_top = std::max(g.rows - g.visible_rows, 0);
    switch (key) {
    case PAN_LEFT:
        // Testing before subtracting stops the view at 0. The other direction stops at the last
        // full window: from 0 with a step of 80 over 132 columns, right goes to 52.
        View_left = View_left < column_step ? 0 : View_left - column_step;
        break;
    case PAN_UP:
        View_top = View_top < row_step ? 0 : View_top - row_step;
        break;
    case PAN_RIGHT:
        View_left = std::min(View_left + column_step, last_left);
        break;
    case PAN_DOWN:
        View_top = std::min(View_top + row_step, last_top);
        break;
    default:
        return;
    }
    SetViewOrigin(View_top, View_left);
    Redisplay_needed = 1;
}

// Pan_mode takes precedence: with both modes on, the arrows pan and the cursor stays. With neither
// on, an arrow still pans, and Pan_view_key turns Pan_mode on.
bool Pan_with_arrow_key(WORD key) {
    if (key != KEY_UP && key != KEY_DOWN && key != KEY_LEFT && key != KEY_RIGHT) return false;
    const SessionRecord* record = current_record();
    if (!record) return false;
    if (Free_cursor_mode && !Pan_mode) {
        const Geometry g = geometry();
        // With an empty screen the wrap below would give -1, which the cast to BYTE would turn
        // into 255.
        if (g.rows <= 0 || g.columns <= 0) return false;
        int row = g.cursor_row;
        int column = g.cursor_column;
        switch (key) {
        case KEY_UP: row = row == 0 ? g.rows - 1 : row - 1; break;
        case KEY_DOWN: row = row + 1 >= g.rows ? 0 : row + 1; break;
        case KEY_LEFT: column = column == 0 ? g.columns - 1 : column - 1; break;
        default: column = column + 1 >= g.columns ? 0 : column + 1; break;
        }
        const int index = Current_session;
        // The emulation re-locates the cursor's field when it is handed the cursor.
        Set_session_cursor(index, static_cast<BYTE>(row), static_cast<BYTE>(column));
        // Has to follow the cursor change, because it reads the cursor again to decide whether the
        // view must move.
        Bring_cursor_into_view();
        Report_session_cursor(index);
        Redisplay_needed = 1;
        return true;
    }
    const WORD pan = key == KEY_UP ? PAN_UP : key == KEY_DOWN ? PAN_DOWN : key == KEY_LEFT ? PAN_LEFT : PAN_RIGHT;
    Pan_view_key(pan);
    return true;
}

void Toggle_pan_mode() {
    // Leaving pan mode with the free cursor still on goes back to cursor moves without a notice,
    // and the view returns to the cursor.
    if (Pan_mode) {
        if (Free_cursor_mode) {
            Pan_mode = false;
            Bring_cursor_into_view();
            return;
        }
        ResumeCursorFollow();
        show_group(GROUP_PAN_OFF);
    } else {
        SuspendCursorFollow();
        show_group(GROUP_PAN_ON);
    }
}

void Toggle_free_cursor_mode() {
    if (Pan_mode) {
        Pan_mode = false;
        set_free_cursor(false);
        // Here the cursor is brought to the view, not the view to the cursor: it goes to the
        // middle, row 12 for a top of 0 and 24 visible rows, held to the last row and column.
        if (current_record() && !Cursor_in_view()) {
            const Geometry g = geometry();
            const int index = Current_session;
            const int row = std::min(View_top + device_rows(g) / 2, std::max(g.rows - 1, 0));
            const int column = std::min(View_left + device_columns(g) / 2, std::max(g.columns - 1, 0));
            Set_5250_cursor(index, static_cast<BYTE>(row), static_cast<BYTE>(column));
            Report_session_cursor(index);
        }
        show_group(GROUP_FREE_CURSOR_ON);
        set_free_cursor(true);
    } else if (Free_cursor_mode) {
        show_group(GROUP_FREE_CURSOR_OFF);
        set_free_cursor(false);
    } else {
        show_group(GROUP_FREE_CURSOR_ON);
        set_free_cursor(true);
    }
}

void Reset_view_panning() {
    View_left = View_top = 0;
    Pan_mode = Free_cursor_mode = User_scrolled = Cursor_move_mode = false;
}
