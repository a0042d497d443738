// HP 700/92 screen primitives over a VtScreen and its HP cell attributes.
// Called by the HP data stream and the HP keys; every position they compute
// is clamped to the screen, and every cell write goes through the layer's
// cell writers, which stop at the end of the plane.

#include "emulation/hp/hp_screen_ops.h"

#include "emulation/hp/hp_buffers.h"
#include "emulation/hp/hp_keyboard.h"
#include "emulation/vthp/vthp_parsers.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/terminal_config.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstring>

namespace {

// The width is held to 1..VTHP_MAX_COLUMNS, so a record with zero columns counts as one column
// wide and the divisions by it here cannot be by zero.
int columns_of(const VtScreen* screen) { return std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS); }
int last_column(const VtScreen* screen) { return columns_of(screen) - 1; }
// Cells lie row after row: with 80 columns, row 2 column 5 is cell 165. The colours and HP
// attributes use that index directly, while the cells and combining planes hold two bytes per cell
// and use 330. Nothing is checked here, so callers must pass a position inside the screen.
int index_of(const VtScreen* screen, int row, int column) { return row * columns_of(screen) + column; }

BYTE info_at(VtScreen* screen, int row, int column) {
    // Without HP buffers a cell reads as 0: no run start, base character set, enhancement type 0.
    const BYTE* info = Hp_info(screen);
    return info ? info[index_of(screen, row, column)] : 0;
}
BYTE code_at(VtScreen* screen, int row, int column) { return info_at(screen, row, column) & HP_FIELD_CODE; }
// A NUL here marks an empty cell, which the code keeps distinct from a written space.
BYTE char_at(const VtScreen* screen, int row, int column) { return screen->cells[2 * index_of(screen, row, column)]; }

// The colour sits in the high byte and the low byte stays clear: a default of 0x07 gives 0x0700.
// The colours plane stores that high byte alone, hence the shift in blank_cell.
WORD default_colour_word() { return static_cast<WORD>((Screen().GetDefaultColorAttribute() & 0xFF) << 8); }

// Copies one row's cells and HP attributes onto another.
void copy_row(VtScreen* screen, int to, int from) {
    // The planes must move together, or text would part from its colours and field codes. Both
    // rows must lie below Hp_rows, which the line insert and delete loops ensure.
    const int columns = columns_of(screen);
    const int t = to * columns;
    const int f = from * columns;
    std::memmove(&screen->cells[2 * t], &screen->cells[2 * f], 2 * columns);
    std::memmove(&screen->colours[t], &screen->colours[f], columns);
    std::memmove(&screen->combining[2 * t], &screen->combining[2 * f], 2 * columns);
    if (BYTE* info = Hp_info(screen)) std::memmove(&info[t], &info[f], columns);
}

// Moves the cell at `from` onto `to` (same plane), HP attributes included.
void copy_cell(VtScreen* screen, int to, int from) {
    screen->cells[2 * to] = screen->cells[2 * from];
    screen->cells[2 * to + 1] = screen->cells[2 * from + 1];
    screen->colours[to] = screen->colours[from];
    screen->combining[2 * to] = screen->combining[2 * from];
    screen->combining[2 * to + 1] = screen->combining[2 * from + 1];
    if (BYTE* info = Hp_info(screen)) info[to] = info[from];
}

// Moves `count` cells with their HP attributes from `from` to `to` (the
// ranges may overlap), within the plane.
void move_cells(VtScreen* screen, int to, int from, int count) {
    // A count of zero is normal, for example when a character is deleted at the right margin. A
    // range that would leave the plane is dropped whole, not shortened.
    if (count <= 0 || to < 0 || from < 0 || std::max(to, from) + count > VTHP_SCREEN_CELLS) return;
    const auto n = static_cast<std::size_t>(count);
    std::memmove(&screen->cells[2 * to], &screen->cells[2 * from], 2 * n);
    std::memmove(&screen->colours[to], &screen->colours[from], n);
    std::memmove(&screen->combining[2 * to], &screen->combining[2 * from], 2 * n);
    if (BYTE* info = Hp_info(screen)) std::memmove(&info[to], &info[from], n);
}

// Clearing the HP attribute byte also removes a field code or run start held in this cell.
void blank_cell(VtScreen* screen, int cell) {
    screen->cells[2 * cell] = 0;
    screen->cells[2 * cell + 1] = 0;
    screen->colours[cell] = static_cast<BYTE>(default_colour_word() >> 8);
    screen->combining[2 * cell] = screen->combining[2 * cell + 1] = 0;
    if (BYTE* info = Hp_info(screen)) info[cell] = 0;
}

// Sets `mask` bits of the cursor cell and of the rest of its run to `value`.
void set_run_bits(VtScreen* screen, BYTE mask, BYTE value) {
    BYTE* info = Hp_info(screen);
    if (!info) return;
    const int row = screen->cursor_row;
    const int first = screen->cursor_column;
    // The run is measured from the cursor, not from where it began, so cells of the same run to
    // the left of the cursor keep their old bits.
    const int count = Hp_enhancement_run_length(screen, first);
    for (int c = first; c < first + count; ++c) {
        BYTE& cell = info[index_of(screen, row, c)];
        // Bits outside the mask survive, so a change of enhancement type leaves the character set,
        // field code and run start as they were.
        cell = static_cast<BYTE>((cell & ~mask) | (value & mask));
    }
}

}  // namespace

int Hp_rows(const VtScreen* screen) {
    // Limiting rows to what the plane holds at this width keeps any cell with row below Hp_rows
    // and column below the width inside the plane. The result is at least 1, so the last row is
    // never negative.
    return std::clamp<int>(Vthp_session_rows(screen->session), 1, VTHP_SCREEN_CELLS / columns_of(screen));
}

// The pointer leads into the live buffers, so callers write attributes through it, and they must
// allow for null when the session has no HP buffers.
BYTE* Hp_info(VtScreen* screen) { return screen && screen->HP_buffers ? screen->HP_buffers->HP_info : nullptr; }

void Hp_clamp_margins(VtScreen* screen) {
    // The right margin is limited first, because the left one is then held to it; this gives left
    // <= right <= last column. Going from 132 to 80 columns, margins 100 and 131 both become 79.
    // The saved pair follows the same order.
    const int last = last_column(screen);
    screen->right_margin = static_cast<BYTE>(std::min<int>(screen->right_margin, last));
    screen->left_margin = static_cast<BYTE>(std::min<int>(screen->left_margin, screen->right_margin));
    screen->saved_right_margin = static_cast<BYTE>(std::min<int>(screen->saved_right_margin, last));
    screen->saved_left_margin = static_cast<BYTE>(std::min<int>(screen->saved_left_margin, screen->saved_right_margin));
    screen->cursor_column = static_cast<BYTE>(std::min<int>(screen->cursor_column, last));
    screen->cursor_row = static_cast<BYTE>(std::min<int>(screen->cursor_row, Hp_rows(screen) - 1));
}

void Hp_mark_changed(VtScreen* screen) {
    // A session that is not on the screen has its record changed without asking for a redraw.
    if (screen->session == Current_session) Redisplay_needed = 1;
}

void Hp_cursor_up(VtScreen* screen) {
    // Moving up from the top row wraps to the bottom one; nothing scrolls.
    screen->cursor_row = static_cast<BYTE>(screen->cursor_row == 0 ? Hp_rows(screen) - 1 : screen->cursor_row - 1);
}

void Hp_cursor_down(VtScreen* screen) {
    // The bottom row wraps to row 0, unlike Hp_line_feed, which scrolls there.
    screen->cursor_row = static_cast<BYTE>(screen->cursor_row + 1 >= Hp_rows(screen) ? 0 : screen->cursor_row + 1);
}

void Hp_cursor_right(VtScreen* screen) {
    // The margins play no part: the step wraps at the physical last column, and from the bottom
    // right corner it ends at row 0, column 0.
    if (screen->cursor_column >= last_column(screen)) {
        screen->cursor_column = 0;
        Hp_cursor_down(screen);
    } else {
        ++screen->cursor_column;
    }
}

void Hp_cursor_left(VtScreen* screen) {
    // The mirror of the step to the right: from row 0, column 0 it ends at the bottom right
    // corner.
    if (screen->cursor_column == 0) {
        screen->cursor_column = static_cast<BYTE>(last_column(screen));
        Hp_cursor_up(screen);
    } else {
        --screen->cursor_column;
    }
}

void Hp_set_cursor(VtScreen* screen, int row, int column) {
    // Callers may pass any int; a position off the screen stops at the nearest edge instead of
    // wrapping.
    screen->cursor_row = static_cast<BYTE>(std::clamp(row, 0, Hp_rows(screen) - 1));
    screen->cursor_column = static_cast<BYTE>(std::clamp(column, 0, last_column(screen)));
    Hp_mark_changed(screen);
}

void Hp_move_cursor_relative(VtScreen* screen, int rows, int columns) {
    // Deltas come from saturated host numbers; widen before adding.
    const long long row = std::max<long long>(0, static_cast<long long>(screen->cursor_row) + rows);
    const long long column = std::max<long long>(0, static_cast<long long>(screen->cursor_column) + columns);
    // The sums are capped before the cast so that they fit an int, and Hp_set_cursor then limits
    // them to the session's own size. Row 5 moved by -9 was already raised to 0 above.
    Hp_set_cursor(screen, static_cast<int>(std::min<long long>(row, VTHP_MAX_ROWS)),
                  static_cast<int>(std::min<long long>(column, VTHP_MAX_COLUMNS)));
}

void Hp_clear_all_tabs(VtScreen* screen) {
    // Stops beyond the current width keep their values.
    std::memset(screen->tab_stops, 0, columns_of(screen));
    Hp_mark_changed(screen);
}

void Hp_clear_margins(VtScreen* screen) {
    // The saved margins are left alone; this resets the active pair alone.
    screen->left_margin = 0;
    screen->right_margin = static_cast<BYTE>(last_column(screen));
}

void Hp_pad_line(VtScreen* screen) {
    const int row = screen->cursor_row;
    int c = std::min<int>(screen->cursor_column, last_column(screen));
    const int end = c;
    while (c >= 0 && char_at(screen, row, c) == 0) --c;
    // The walk went left from the cursor over empty cells, so this is the first cell of the gap.
    // With text in columns 0-3 and the cursor at 7, columns 4-7 become spaces. If the cursor cell
    // already holds a character, first lies past end and nothing is written.
    const int first = c + 1;
    if (first <= end) {
        // The whole gap is filled with the enhancement of its first cell, even if a later cell in
        // it has another type.
        const int type = (info_at(screen, row, first) & HP_ENHANCEMENT) >> 2;
        Vt_fill_cells(screen, row, first, ' ', Hp_enhancement_attribute(type), end - first + 1);
    }
    Hp_mark_changed(screen);
}

void Hp_start_enhancement(VtScreen* screen) {
    // The run start marked here is what bounds later type and character set changes, since
    // set_run_bits stops before the next such mark. Without HP buffers just the padding is done.
    if (BYTE* info = Hp_info(screen)) {
        BYTE& cell = info[index_of(screen, screen->cursor_row, screen->cursor_column)];
        // A run that begins on the first cell of an unprotected field gets an extra mark, which
        // Hp_clear_line removes together with the run start.
        if ((cell & HP_FIELD_CODE) == HP_FIELD_UNPROTECTED) cell |= HP_RUN_IN_FIELD;
        cell |= HP_RUN_START;
    }
    Hp_pad_line(screen);
}

// The length includes the given column, so it is at least 1, and it never passes the end of the
// row. From column 10 with the next run start at 16 it is 6; with no further start on an 80-column
// row it is 70.
int Hp_enhancement_run_length(VtScreen* screen, int column) {
    const int last = last_column(screen);
    int count = 1;
    for (int c = column + 1; c <= last && !(info_at(screen, screen->cursor_row, c) & HP_RUN_START); ++c) ++count;
    return count;
}

void Hp_set_enhancement_type(VtScreen* screen, int type) {
    // With no attribute bytes to hold runs, the type is kept as state of the record instead: types
    // 1 and 3 set the two bits, other types clear them.
    if (!screen->HP_buffers) {
        if (type == 1 || type == 3) {
            screen->attribute |= 0x08;
            screen->rendition |= 0x10;
        } else {
            screen->attribute &= static_cast<WORD>(~0x08);
            screen->rendition &= static_cast<BYTE>(~0x10);
        }
        return;
    }
    // The type occupies two bits, so type 3 is stored as 0x0C and larger values are cut to their
    // low two bits.
    set_run_bits(screen, HP_ENHANCEMENT, static_cast<BYTE>((type & 3) << 2));
}

// The set number goes into the top two bits of the attribute byte: set 2 becomes 0x80. It applies
// from the cursor to the end of the run.
void Hp_set_charset_bits(VtScreen* screen, int set) { set_run_bits(screen, HP_CHARSET, static_cast<BYTE>((set & 3) << 6)); }

// Hp_pad_line passes 0 to 3, so the default case stands for type 3.
WORD Hp_enhancement_attribute(int type) {
    switch (type) {
    case 0: return default_colour_word();
    case 1: return static_cast<WORD>(default_colour_word() | 8);
    case 2: return 0;
    default: return 0x0077;
    }
}

void Hp_delete_line_cells(VtScreen* screen) {
    // Rows are copied from the top down, so each one is read before it is overwritten. The last
    // row keeps its old content, and Hp_delete_line and Hp_roll_up clear it afterwards.
    for (int r = screen->cursor_row; r + 1 < Hp_rows(screen); ++r) copy_row(screen, r, r + 1);
    Hp_mark_changed(screen);
}

void Hp_insert_line_cells(VtScreen* screen) {
    // The order is bottom up for the same reason. The bottom row's content is lost and the cursor
    // row keeps its own copy until the caller clears it.
    for (int r = Hp_rows(screen) - 1; r > screen->cursor_row; --r) copy_row(screen, r, r - 1);
    Hp_mark_changed(screen);
}

void Hp_next_unprotected_field(VtScreen* screen, bool no_wrap) {
    // Outside format mode the cursor stays put, which lets Hp_home call this without testing the
    // mode.
    if (!screen->format_mode) return;
    const int start_row = screen->cursor_row;
    const int start_column = screen->cursor_column;
    const int rows = Hp_rows(screen);
    const int columns = columns_of(screen);
    const int last = columns - 1;
    const int first = std::min<int>(screen->left_margin, last);
    // Every character a host writes in format mode outside the fields walks
    // up to the whole screen, so the walk reads the field codes directly.
    const BYTE* info = Hp_info(screen);
    int row = start_row;
    int column = start_column;
    // One lap of the screen at most, whatever the margins hold.
    for (int steps = 0; steps <= rows * columns; ++steps) {
        // The walk steps before it tests, so a field starting at the cursor's own cell is not
        // found until a full lap returns to it. Past the right margin it goes on at the left
        // margin of the next row.
        if (column >= screen->right_margin || column >= last) {
            column = first;
            if (++row >= rows) {
                // Leaving here keeps the cursor unmoved, and Hp_scan_next_field takes the
                // unchanged position to mean that no field follows.
                if (no_wrap) return;
                row = 0;
            }
        } else {
            ++column;
        }
        const BYTE code = info ? static_cast<BYTE>(info[row * columns + column] & HP_FIELD_CODE) : 0;
        if (code == HP_FIELD_UNPROTECTED || (row == start_row && column == start_column)) break;
    }
    screen->cursor_row = static_cast<BYTE>(row);
    screen->cursor_column = static_cast<BYTE>(column);
}

void Hp_previous_unprotected_field(VtScreen* screen) {
    if (!screen->format_mode) return;
    int row = screen->cursor_row;
    int column = screen->cursor_column;
    for (int steps = 0; steps <= Hp_rows(screen) * columns_of(screen); ++steps) {
        if (column <= screen->left_margin) {
            // The backward search does not wrap to the bottom. When it runs out at the top row, it
            // searches forward from there, which may land on a field beyond the starting point.
            if (row == 0) {
                screen->cursor_row = 0;
                screen->cursor_column = static_cast<BYTE>(column);
                Hp_next_unprotected_field(screen, false);
                return;
            }
            --row;
            column = std::min<int>(screen->right_margin, last_column(screen));
        } else {
            --column;
        }
        if (code_at(screen, row, column) == HP_FIELD_UNPROTECTED) break;
    }
    screen->cursor_row = static_cast<BYTE>(row);
    screen->cursor_column = static_cast<BYTE>(column);
}

bool Hp_in_unprotected_field(VtScreen* screen) {
    const BYTE* info = Hp_info(screen);
    if (!info) return false;
    const BYTE* row = info + index_of(screen, screen->cursor_row, 0);
    // The nearest field code at or left of the cursor decides. A field does not carry over from
    // the row above, so a row with no code up to the cursor counts as outside.
    for (int c = screen->cursor_column; c >= 0; --c) {
        const BYTE code = row[c] & HP_FIELD_CODE;
        if (code == HP_FIELD_PROTECTED) return false;
        if (code == HP_FIELD_UNPROTECTED) return true;
    }
    return false;
}

// Column 0 alone is tested, so a row whose text starts further right counts as empty unless the
// cells before it were padded with spaces.
bool Hp_row_has_text(const VtScreen* screen, int row) { return char_at(screen, row, 0) != 0; }

void Hp_home(VtScreen* screen) {
    // The cursor must be placed first, because the field search starts from it.
    screen->cursor_row = 0;
    screen->cursor_column = std::min<BYTE>(screen->left_margin, static_cast<BYTE>(last_column(screen)));
    Hp_next_unprotected_field(screen, false);
}

void Hp_home_down(VtScreen* screen) {
    screen->cursor_column = std::min<BYTE>(screen->left_margin, static_cast<BYTE>(last_column(screen)));
    const int rows = Hp_rows(screen);
    int row = rows - 1;
    // The first empty row from the top wins, even if rows below it hold text; a full screen gives
    // the last row.
    for (int r = 0; r < rows; ++r) {
        if (!Hp_row_has_text(screen, r)) {
            row = r;
            break;
        }
    }
    screen->cursor_row = static_cast<BYTE>(row);
}

void Hp_back_tab(VtScreen* screen) {
    if (screen->format_mode) {
        Hp_previous_unprotected_field(screen);
        return;
    }
    int row = screen->cursor_row;
    int column = screen->cursor_column;
    // From the left margin the search goes on at the right margin of the row above; on the top row
    // the cursor does not move.
    if (column <= screen->left_margin) {
        if (row == 0) return;
        --row;
        column = screen->right_margin;
    } else {
        --column;
    }
    // Without a stop the left margin is the target. With stops at 8 and 16, a cursor at 16 starts
    // looking at 15 and lands on 8, so a stop under the cursor is not found again.
    int target = screen->left_margin;
    for (int c = column; c >= screen->left_margin; --c) {
        if (c < VTHP_TAB_STOPS && screen->tab_stops[c]) {
            target = c;
            break;
        }
    }
    screen->cursor_row = static_cast<BYTE>(row);
    screen->cursor_column = static_cast<BYTE>(std::min(target, last_column(screen)));
}

void Hp_scan_auto_enter(VtScreen* screen) {
    if (screen->session == Current_session) Screen().SignalMessageBeep();
    // 0x1200 is HP_KEY_ENTER, so the scan is completed as if Enter had been pressed.
    Handle_hp_key(0x1200);
}

bool Hp_scan_next_field(VtScreen* screen) {
    const BYTE row = screen->cursor_row;
    const BYTE column = screen->cursor_column;
    Hp_next_unprotected_field(screen, true);
    // True tells the caller that Enter was triggered; false means the cursor moved on to another
    // field.
    if (screen->cursor_row != row || screen->cursor_column != column) return false;
    Hp_scan_auto_enter(screen);
    return true;
}

void Hp_horizontal_tab(VtScreen* screen) {
    if (screen->format_mode) {
        // The setting counts while a scan is in progress and a configuration exists. Mode 1 enters
        // at once without moving, mode 2 enters when no later field is left, and anything else is
        // an ordinary move to the next field.
        const int auto_enter = Scan_in_progress && pConfig ? pConfig->AutoEnterMode : 0;
        if (auto_enter == 1) Hp_scan_auto_enter(screen);
        else if (auto_enter == 2) Hp_scan_next_field(screen);
        else Hp_next_unprotected_field(screen, false);
        return;
    }
    const int last = std::min<int>(screen->right_margin, last_column(screen));
    for (int c = screen->cursor_column + 1; c <= last; ++c) {
        if (screen->tab_stops[c]) {
            screen->cursor_column = static_cast<BYTE>(c);
            return;
        }
    }
    // No stop is left before the right margin, so the tab continues at the left margin of the next
    // row, scrolling if this was the bottom one.
    screen->cursor_column = screen->left_margin;
    Hp_line_feed(screen);
}

void Hp_line_feed(VtScreen* screen) {
    // In format mode the scroll changes nothing, because Hp_delete_line refuses, and the cursor
    // stays on the bottom row.
    if (screen->cursor_row + 1 >= Hp_rows(screen)) {
        Hp_scroll_up(screen, 1);
    } else {
        ++screen->cursor_row;
    }
    Hp_mark_changed(screen);
}

void Hp_scroll_up(VtScreen* screen, int count) {
    const BYTE row = screen->cursor_row;
    const BYTE column = screen->cursor_column;
    // Hp_delete_line works on the cursor row, so the cursor is lent to row 0 and its row put back
    // after the loop.
    screen->cursor_row = 0;
    for (int i = 0; i < count; ++i) Hp_delete_line(screen);
    screen->cursor_row = row;
    // Outside format mode the column ends at the left margin, also for a line feed that had to
    // scroll.
    screen->cursor_column = screen->format_mode ? column : screen->left_margin;
}

void Hp_clear_line(VtScreen* screen) {
    Hp_mark_changed(screen);
    const int row = screen->cursor_row;
    const int last = last_column(screen);
    BYTE* info = Hp_info(screen);
    if (screen->format_mode) {
        // In format mode clearing is confined to the field under the cursor; outside a field
        // nothing changes.
        if (!Hp_in_unprotected_field(screen)) return;
        for (int c = screen->cursor_column; c <= last; ++c) {
            const int cell = index_of(screen, row, c);
            if (info && (info[cell] & HP_FIELD_CODE) == HP_FIELD_PROTECTED) break;
            // Written characters become spaces while empty cells stay NUL, so unfilled parts of
            // the field remain recognisable.
            if (screen->cells[2 * cell] != 0) screen->cells[2 * cell] = ' ';
            if (info && (info[cell] & HP_RUN_START)) {
                // Column 0 of the top row has no cell before it: the base set.
                const BYTE set = cell > 0 ? (info[cell - 1] & HP_CHARSET) : 0;
                // Removing the start joins this run to the one before it, so its cells take over
                // that character set. With starts at 12 and 20, columns 12-19 take the set of
                // column 11; when the loop reaches 20, that run takes the set now in 19. The
                // enhancement type bits are kept.
                info[cell] &= static_cast<BYTE>(~(HP_RUN_START | HP_RUN_IN_FIELD));
                for (int k = cell; k <= index_of(screen, row, last) && (k == cell || !(info[k] & HP_RUN_START)); ++k) {
                    info[k] = static_cast<BYTE>((info[k] & ~HP_CHARSET) | set);
                }
            }
        }
        return;
    }
    const WORD blank = default_colour_word();
    // A clear from column 0 drops the row's attributes whole, field codes included, so no run has
    // to be joined.
    if (screen->cursor_column == 0) {
        if (info) std::memset(&info[index_of(screen, row, 0)], 0, columns_of(screen));
        Vt_fill_cells(screen, row, 0, 0, blank, columns_of(screen));
        return;
    }
    for (int c = screen->cursor_column; c <= last; ++c) {
        const int cell = index_of(screen, row, c);
        Vt_fill_cells(screen, row, c, 0, blank, 1);
        if (!info) continue;
        info[cell] &= static_cast<BYTE>(~HP_FIELD_CODE);
        if (info[cell] & HP_RUN_START) {
            // The cursor column is above 0 here, so the cell before is on the same row. 0xCC keeps
            // its character set (3 << 6) and enhancement type (3 << 2) and drops field codes and
            // run marks. Copying this to the row's end also removes later run starts, so this
            // happens at most once per call.
            const BYTE before = static_cast<BYTE>(info[cell - 1] & 0xCC);
            for (int k = cell; k <= index_of(screen, row, last); ++k) info[k] = before;
        }
    }
}

void Hp_clear_display(VtScreen* screen) {
    const BYTE row = screen->cursor_row;
    const BYTE column = screen->cursor_column;
    const int rows = Hp_rows(screen);
    if (!screen->format_mode) {
        // Hp_clear_line takes its position from the cursor, so the cursor is moved through the
        // rows and restored at the end.
        Hp_clear_line(screen);
        for (int r = row + 1; r < rows; ++r) {
            screen->cursor_row = static_cast<BYTE>(r);
            screen->cursor_column = 0;
            Hp_clear_line(screen);
        }
    } else {
        // The search begins one cell after the cursor. Each unprotected field starting from there
        // on is cleared from its first cell, and protected text is left as it is.
        for (int cell = index_of(screen, row, column) + 1; cell < rows * columns_of(screen); ++cell) {
            screen->cursor_row = static_cast<BYTE>(cell / columns_of(screen));
            screen->cursor_column = static_cast<BYTE>(cell % columns_of(screen));
            if (code_at(screen, screen->cursor_row, screen->cursor_column) == HP_FIELD_UNPROTECTED) Hp_clear_line(screen);
        }
    }
    screen->cursor_row = row;
    screen->cursor_column = column;
}

void Hp_insert_line(VtScreen* screen) {
    if (screen->format_mode) return;
    // The shift leaves a copy of the cursor row in place, so the clear has to come after it.
    Hp_insert_line_cells(screen);
    screen->cursor_column = screen->left_margin;
    Hp_clear_line(screen);
    Hp_mark_changed(screen);
}

void Hp_delete_line(VtScreen* screen) {
    // Format mode refuses the deletion, so rows with field codes are not shifted; Hp_scroll_up
    // inherits this.
    if (screen->format_mode) return;
    screen->cursor_column = screen->left_margin;
    Hp_delete_line_cells(screen);
    const BYTE row = screen->cursor_row;
    // The bottom row still holds its old text after the shift, so the cursor is lent to it for the
    // clear. The row is put back, but the column stays at the left margin.
    screen->cursor_row = static_cast<BYTE>(Hp_rows(screen) - 1);
    Hp_clear_line(screen);
    screen->cursor_row = row;
    Hp_mark_changed(screen);
}

void Hp_delete_char(VtScreen* screen, bool wrap) {
    const int rows = Hp_rows(screen);
    const int right = std::min<int>(screen->right_margin, last_column(screen));
    int row = screen->cursor_row;
    int column = std::min<int>(screen->cursor_column, right);
    if (screen->left_margin == 0 && right == last_column(screen)) {
        // Full rows: the rows the closing-up passes through lie end to end,
        // so the cells after the cursor move left by one in one step.
        const int start = index_of(screen, row, column);
        const int end = index_of(screen, wrap ? rows - 1 : row, right);
        // With 80 columns, no wrap and the cursor at row 2, column 10, start is 170 and end 239:
        // 69 cells move left from 171 and cell 239 is blanked. With wrap, end is the last cell of
        // the screen.
        move_cells(screen, start, start + 1, end - start);
        blank_cell(screen, end);
        Hp_mark_changed(screen);
        return;
    }
    for (;;) {
        // With narrower margins each row closes up on its own between the cursor or left margin
        // and the right margin; cells outside the margins stay.
        move_cells(screen, index_of(screen, row, column), index_of(screen, row, column + 1), right - column);
        const int end = index_of(screen, row, right);
        if (!wrap || row + 1 >= rows) {
            blank_cell(screen, end);
            break;
        }
        // The first cell of the next row moves up into the gap, and that row closes up in turn.
        ++row;
        column = std::min<int>(screen->left_margin, right);
        // This copy must come before the next pass, whose move overwrites the cell it reads.
        copy_cell(screen, end, index_of(screen, row, column));
    }
    Hp_mark_changed(screen);
}

void Hp_insert_char(VtScreen* screen, bool wrap) {
    const int rows = Hp_rows(screen);
    const int right = std::min<int>(screen->right_margin, last_column(screen));
    const int left = std::min<int>(screen->left_margin, right);
    // Find how far the push reaches: with wrap, until a row whose margin cell is empty.
    int last_row = screen->cursor_row;
    // A row with an empty cell at the right margin has room to absorb the push, so rows below it
    // are not touched. If none has room, the last character of the bottom row is lost.
    if (wrap) {
        while (last_row + 1 < rows && char_at(screen, last_row, right) != 0) ++last_row;
    }
    if (left == 0 && right == last_column(screen)) {
        // Full rows: the cell pushed off a row's end is the next row's
        // first, so the push is one move of the cells from the cursor on.
        const int start = index_of(screen, screen->cursor_row, std::min<int>(screen->cursor_column, right));
        // With 80 columns, the cursor at row 0, column 0 and last_row 1, the right end is cell
        // 159, so cells 0-158 move to 1-159 and cell 0 is blanked.
        move_cells(screen, start + 1, start, index_of(screen, last_row, right) - start);
        blank_cell(screen, start);
        Hp_mark_changed(screen);
        return;
    }
    // The rows are done from the bottom up: the row below has already shifted and can take this
    // row's right cell, which must be copied before this row's own shift overwrites it.
    for (int row = last_row; row >= screen->cursor_row; --row) {
        const int from = row == screen->cursor_row ? std::min<int>(screen->cursor_column, right) : left;
        if (row < last_row) copy_cell(screen, index_of(screen, row + 1, left), index_of(screen, row, right));
        move_cells(screen, index_of(screen, row, from + 1), index_of(screen, row, from), right - from);
        // Rows below the cursor row need no blank, since the next pass fills their left cell from
        // the row above.
        if (row > screen->cursor_row) continue;
        blank_cell(screen, index_of(screen, row, from));
    }
    Hp_mark_changed(screen);
}

void Hp_roll_up(VtScreen* screen) {
    if (screen->format_mode) return;
    const BYTE row = screen->cursor_row;
    const BYTE column = screen->cursor_column;
    screen->cursor_row = 0;
    Hp_delete_line_cells(screen);
    screen->cursor_row = static_cast<BYTE>(Hp_rows(screen) - 1);
    // Rolling works on full rows whatever the margins, so the clear starts at column 0, and unlike
    // Hp_delete_line the cursor returns to its exact place.
    screen->cursor_column = 0;
    Hp_clear_line(screen);
    screen->cursor_row = row;
    screen->cursor_column = column;
}

void Hp_roll_down(VtScreen* screen) {
    if (screen->format_mode) return;
    const BYTE row = screen->cursor_row;
    const BYTE column = screen->cursor_column;
    screen->cursor_row = 0;
    // The old top row is still in row 0 after the shift, and the clear that follows empties it
    // while the cursor is there.
    Hp_insert_line_cells(screen);
    screen->cursor_column = 0;
    Hp_clear_line(screen);
    screen->cursor_row = row;
    screen->cursor_column = column;
}
