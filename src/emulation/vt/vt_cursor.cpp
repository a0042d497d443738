// Cursor, editing and scrolling: the cursor moves, erasing in the display
// and the line, inserting and deleting characters and lines, scrolling
// inside the scrolling region (top_margin..bottom_margin), tab stops and
// backspace. Every count and position from the host is clamped to the
// screen, so no function here reaches outside the cell planes.

#include "emulation/vt/vt_internal.h"
#include "emulation/vthp/vthp_services.h"
#include "emulation/vthp/vthp_session.h"
#include "session/host_link_record.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace {

int columns_of(const VtScreen* screen) { return std::max<int>(screen->columns, 1); }
int last_column(const VtScreen* screen) { return columns_of(screen) - 1; }
int last_row(const VtScreen* screen) { return Vt_rows(screen) - 1; }
// The margins as they apply to the current screen size.
int bottom_of(const VtScreen* screen) { return std::min<int>(screen->bottom_margin, last_row(screen)); }
int top_of(const VtScreen* screen) { return std::min<int>(screen->top_margin, bottom_of(screen)); }
// The cursor column for editing: a cursor left past the last column by a
// pending wrap acts on the last column.
int edit_column(const VtScreen* screen) { return std::min<int>(screen->cursor_column, last_column(screen)); }

// A blank: a space in the session's default colours, no attribute bits.
WORD default_blank_attribute(const VtScreen* screen) { return static_cast<WORD>(Vt_default_colour(screen) << 8); }

// The blank that erasing, inserting, deleting and scrolling leave. xterm's
// terminfo promises background colour erase (bce): there the blank takes the
// current background (bits 12-15 of the attribute word) with the default
// foreground, so a coloured box erased line by line stays coloured.
WORD blank_attribute(const VtScreen* screen) {
    const WORD plain = default_blank_attribute(screen);
    if (!Vt_xterm_host(screen)) return plain;
    return static_cast<WORD>((plain & 0x0F00) | (screen->attribute & 0xF000));
}

void reset_cluster(VtScreen* screen) {
    screen->cluster_second = 255;
    screen->cluster_count = 0;
}

// The first cell from `from` on (before `end`) whose flags mark it
// protected, or `end`. Eight flag bytes are looked at a time: a screen
// without protected cells is the usual case, and every erase asks.
int next_protected(const BYTE* flags, int from, int end) {
    constexpr std::uint64_t MASK = 0x0101010101010101ULL * VT_CELL_PROTECTED;
    int c = from;
    for (; c + 8 <= end; c += 8) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, flags + c, sizeof eight);
        if (eight & MASK) break;
    }
    while (c < end && !(flags[c] & VT_CELL_PROTECTED)) ++c;
    return c;
}

// Makes `count` cells of a row blanks with cleared field flags; with
// `spare_protected` the protected cells are left as they are.
void blank_cells(VtScreen* screen, int row, int column, int count, bool spare_protected) {
    const int columns = columns_of(screen);
    if (row < 0 || row > last_row(screen) || column < 0 || column >= columns || count <= 0) return;
    count = std::min(count, columns - column);
    Vt_mark_repaint(screen);
    const WORD attribute = blank_attribute(screen);
    BYTE* flags = screen->cell_flags + row * columns;
    // Runs of cells to blank are written at once (a scroll blanks a whole row).
    const int end = column + count;
    int c = column;
    while (c < end) {
        if (spare_protected && (flags[c] & VT_CELL_PROTECTED)) {
            ++c;
            continue;
        }
        const int run_end = spare_protected ? next_protected(flags, c + 1, end) : end;
        Vt_fill_cells(screen, row, c, ' ', attribute, run_end - c);
        std::memset(flags + c, 0, static_cast<std::size_t>(run_end - c));
        c = run_end;
    }
}

// The erase functions spare protected cells unless erasure mode is on.
void erase_cells(VtScreen* screen, int row, int column, int count) {
    blank_cells(screen, row, column, count, !screen->erase_all);
}

void erase_row(VtScreen* screen, int row) { erase_cells(screen, row, 0, columns_of(screen)); }

// Copies every plane of one row onto another.
void copy_row(VtScreen* screen, int from, int to) {
    const std::size_t n = static_cast<std::size_t>(columns_of(screen));
    const std::size_t f = static_cast<std::size_t>(from) * n;
    const std::size_t t = static_cast<std::size_t>(to) * n;
    std::memmove(screen->cells + 2 * t, screen->cells + 2 * f, 2 * n);
    std::memmove(screen->combining + 2 * t, screen->combining + 2 * f, 2 * n);
    std::memmove(screen->colours + t, screen->colours + f, n);
    std::memmove(screen->cell_flags + t, screen->cell_flags + f, n);
    std::memmove(screen->masked_chars + t, screen->masked_chars + f, n);
    screen->line_attributes[to] = screen->line_attributes[from];
    Vt_mark_repaint(screen);
}

// Moves `count` cells of a row from column `from` to column `to`, every plane.
void move_cells(VtScreen* screen, int row, int from, int to, int count) {
    if (count <= 0) return;
    const std::size_t base = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_of(screen));
    const std::size_t f = base + static_cast<std::size_t>(from);
    const std::size_t t = base + static_cast<std::size_t>(to);
    const std::size_t n = static_cast<std::size_t>(count);
    Vt_mark_repaint(screen);
    std::memmove(screen->cells + 2 * t, screen->cells + 2 * f, 2 * n);
    std::memmove(screen->combining + 2 * t, screen->combining + 2 * f, 2 * n);
    std::memmove(screen->colours + t, screen->colours + f, n);
    std::memmove(screen->cell_flags + t, screen->cell_flags + f, n);
    std::memmove(screen->masked_chars + t, screen->masked_chars + f, n);
}

// A count from the host: 0 (omitted) means 1, at most `limit`.
int count_of(int value, int limit) { return std::clamp(value, 1, std::max(limit, 1)); }

bool in_region(const VtScreen* screen) {
    return screen->cursor_row >= top_of(screen) && screen->cursor_row <= bottom_of(screen);
}

// Deletes `count` lines at the cursor row: the rows below it up to the
// bottom margin move up and blank rows come in at the bottom margin.
void delete_lines_here(VtScreen* screen, int count) {
    const int bottom = bottom_of(screen);
    if (screen->cursor_row > bottom) return;
    count = std::min(count, bottom - screen->cursor_row + 1);
    for (int i = 0; i < count; ++i) {
        Vt_delete_line_at_cursor(screen);
        erase_row(screen, bottom);
    }
}

// The cursor column is a display column. In a double-byte session a pair
// that shows in one display column takes two cells, so the cells of the
// cursor's row from the cursor on lie `dbcs_shift` cells further right; the
// cell writers add it. Brought up to date whenever the cursor moves here.
void track_double_byte(VtScreen* screen) {
    if (!Vt_dbcs_session(screen)) {
        screen->dbcs_shift = 0;
        return;
    }
    const int column = edit_column(screen);
    const int cells = CountDbcsCells(screen->session, screen->cursor_row, static_cast<BYTE>(column));
    screen->dbcs_row = screen->cursor_row;
    screen->dbcs_col = static_cast<BYTE>(column);
    screen->dbcs_shift = static_cast<BYTE>(std::clamp(cells - column, 0, last_column(screen) - column));
}

void set_row(VtScreen* screen, int row) {
    screen->cursor_row = static_cast<BYTE>(std::clamp(row, 0, last_row(screen)));
    track_double_byte(screen);
}
void set_column(VtScreen* screen, int column) {
    screen->cursor_column = static_cast<BYTE>(std::clamp(column, 0, last_column(screen)));
    track_double_byte(screen);
}

}  // namespace

void Vt_delete_line_at_cursor(VtScreen* screen) {
    const int bottom = bottom_of(screen);
    const int row = screen->cursor_row;
    if (row > bottom) return;
    for (int r = row; r < bottom; ++r) copy_row(screen, r + 1, r);
    screen->line_attributes[bottom] = 0;
    reset_cluster(screen);
}

void Vt_insert_line_at_cursor(VtScreen* screen) {
    const int bottom = bottom_of(screen);
    const int row = screen->cursor_row;
    if (row > bottom) return;
    for (int r = bottom; r > row; --r) copy_row(screen, r - 1, r);
    if (screen->line_attributes[row] != 0) {
        screen->line_attributes[row] = 0;
        screen->cursor_column = static_cast<BYTE>(screen->cursor_column / 2);
    }
    reset_cluster(screen);
}

namespace {

// Moves rows [from, from + count) to start at row `to`, every plane in one
// move; overlapping ranges are fine.
void move_rows(VtScreen* screen, int from, int to, int count) {
    if (count <= 0) return;
    const std::size_t n = static_cast<std::size_t>(columns_of(screen));
    const std::size_t f = static_cast<std::size_t>(from) * n;
    const std::size_t t = static_cast<std::size_t>(to) * n;
    const std::size_t cells = static_cast<std::size_t>(count) * n;
    std::memmove(screen->cells + 2 * t, screen->cells + 2 * f, 2 * cells);
    // Combining bytes are written only where Thai clusters are taken; on any
    // other session the plane stays blank and a scroll has nothing to move.
    if (screen->has_combining) std::memmove(screen->combining + 2 * t, screen->combining + 2 * f, 2 * cells);
    std::memmove(screen->colours + t, screen->colours + f, cells);
    std::memmove(screen->cell_flags + t, screen->cell_flags + f, cells);
    std::memmove(screen->masked_chars + t, screen->masked_chars + f, cells);
    std::memmove(screen->line_attributes + to, screen->line_attributes + from,
                 static_cast<std::size_t>(count) * sizeof screen->line_attributes[0]);
    Vt_mark_repaint(screen);
}

}  // namespace

void Vt_scroll_up(VtScreen* screen, int count) {
    const BYTE row = screen->cursor_row;
    screen->cursor_row = static_cast<BYTE>(top_of(screen));
    if (screen->erase_all) {
        // Nothing survives an erase: the region moves once and the rows
        // that come in are blanked, the same as one row at a time.
        const int top = screen->cursor_row;
        const int bottom = bottom_of(screen);
        const int n = std::min(count, bottom - top + 1);
        if (n > 0) {
            move_rows(screen, top + n, top, bottom - top + 1 - n);
            for (int r = bottom - n + 1; r <= bottom; ++r) {
                screen->line_attributes[r] = 0;
                erase_row(screen, r);
            }
            reset_cluster(screen);
        }
    } else {
        // Protected cells of the bottom row stay through each erase and
        // move up with the next line: keep the row-by-row order.
        delete_lines_here(screen, count);
    }
    screen->cursor_row = row;
}

void Vt_scroll_down(VtScreen* screen, int count) {
    const int bottom = bottom_of(screen);
    if (count <= 0 || screen->cursor_row > bottom) return;
    count = std::min(count, bottom - screen->cursor_row + 1);
    if (!screen->erase_all) {
        for (int i = 0; i < count; ++i) {
            Vt_insert_line_at_cursor(screen);
            erase_row(screen, screen->cursor_row);
        }
        return;
    }
    const int row = screen->cursor_row;
    move_rows(screen, row, row + count, bottom - row + 1 - count);
    if (screen->line_attributes[row] != 0) screen->cursor_column = static_cast<BYTE>(screen->cursor_column / 2);
    for (int r = row; r < row + count; ++r) {
        screen->line_attributes[r] = 0;
        erase_row(screen, r);
    }
    reset_cluster(screen);
}

int Vt_region_rows_at_bottom_margin(const VtScreen* screen) {
    const int bottom = bottom_of(screen);
    return screen->cursor_row == bottom ? bottom - top_of(screen) + 1 : 0;
}

void Vt_index(VtScreen* screen) {
    Vt_return_from_reset_g1(screen);
    // At the bottom margin the region scrolls; below the region the cursor
    // moves down to the last row and stays there.
    if (screen->cursor_row == bottom_of(screen)) Vt_scroll_up(screen, 1);
    else if (screen->cursor_row < last_row(screen)) set_row(screen, screen->cursor_row + 1);
}

void Vt_reverse_index(VtScreen* screen) {
    if (screen->cursor_row == top_of(screen)) Vt_scroll_down(screen, 1);
    else if (screen->cursor_row > 0) set_row(screen, screen->cursor_row - 1);
}

void Vt_cursor_up(VtScreen* screen, int n) {
    // Inside or below the region the top margin stops the cursor; above it, row 0.
    const int limit = screen->cursor_row >= top_of(screen) ? top_of(screen) : 0;
    set_row(screen, std::max(screen->cursor_row - count_of(n, 255), limit));
}

void Vt_cursor_down(VtScreen* screen, int n) {
    const int limit = screen->cursor_row <= bottom_of(screen) ? bottom_of(screen) : last_row(screen);
    set_row(screen, std::min(screen->cursor_row + count_of(n, 255), limit));
}

void Vt_cursor_position(VtScreen* screen, int row, int column) {
    row = count_of(row, VT_PARAMETER_LIMIT) - 1;
    if (screen->origin_mode) screen->cursor_row = static_cast<BYTE>(std::min(top_of(screen) + row, bottom_of(screen)));
    else screen->cursor_row = static_cast<BYTE>(std::min(row, last_row(screen)));
    set_column(screen, count_of(column, VT_PARAMETER_LIMIT) - 1);
}

void Vt_erase_in_line(VtScreen* screen, int mode) {
    const int row = screen->cursor_row;
    const int column = edit_column(screen);
    if (mode == 0) erase_cells(screen, row, column, columns_of(screen) - column);
    else if (mode == 1) erase_cells(screen, row, 0, column + 1);
    else if (mode == 2) erase_row(screen, row);
}

void Vt_erase_in_display(VtScreen* screen, int mode) {
    const int row = screen->cursor_row;
    const int rows = Vt_rows(screen);
    if (mode == 0) {
        Vt_erase_in_line(screen, 0);
        for (int r = row + 1; r < rows; ++r) {
            erase_row(screen, r);
            screen->line_attributes[r] = 0;
        }
    } else if (mode == 1) {
        Vt_erase_in_line(screen, 1);
        for (int r = 0; r < row && r < rows; ++r) {
            erase_row(screen, r);
            screen->line_attributes[r] = 0;
        }
    } else if (mode == 2) {
        for (int r = 0; r < rows; ++r) erase_row(screen, r);
        if (row < VTHP_MAX_ROWS && screen->line_attributes[row] == 1) {
            screen->cursor_column = static_cast<BYTE>(screen->cursor_column / 2);
        }
        std::memset(screen->line_attributes, 0, sizeof screen->line_attributes);
    }
}

void Vt_selective_erase_in_line(VtScreen* screen, int mode) {
    const int row = screen->cursor_row;
    const int columns = columns_of(screen);
    if (row > last_row(screen)) return;
    const int column = edit_column(screen);
    int first = 0;
    int end = columns;
    if (mode == 0) first = column;
    else if (mode == 1) end = column + 1;
    else if (mode != 2) return;
    Vt_mark_repaint(screen);
    // Only the character goes: attribute, colour and field flags stay.
    for (int c = first; c < end; ++c) {
        const int index = row * columns + c;
        if (screen->cell_flags[index] & VT_CELL_PROTECTED) continue;
        screen->cells[2 * index] = ' ';
        screen->combining[2 * index] = 0;
        screen->combining[2 * index + 1] = 0;
    }
}

void Vt_selective_erase_in_display(VtScreen* screen, int mode) {
    if (mode < 0 || mode > 2) return;
    const BYTE row = screen->cursor_row;
    const int rows = Vt_rows(screen);
    if (mode != 2) Vt_selective_erase_in_line(screen, mode);
    for (int r = 0; r < rows; ++r) {
        if (mode == 2 || (mode == 0 && r > row) || (mode == 1 && r < row)) {
            screen->cursor_row = static_cast<BYTE>(r);
            Vt_selective_erase_in_line(screen, 2);
        }
    }
    screen->cursor_row = row;
}

void Vt_erase_characters(VtScreen* screen, int n) {
    const int column = edit_column(screen);
    const int count = count_of(n, columns_of(screen) - column);
    const int row = screen->cursor_row;
    const int columns = columns_of(screen);
    if (row > last_row(screen)) return;
    const WORD attribute = blank_attribute(screen);
    for (int c = column; c < column + count; ++c) {
        const int index = row * columns + c;
        if (!screen->erase_all && (screen->cell_flags[index] & VT_CELL_PROTECTED)) continue;
        // The field flags stay; a masked input cell's hidden character goes too.
        Vt_fill_cells(screen, row, c, ' ', attribute, 1);
        screen->masked_chars[index] = ' ';
    }
}

void Vt_insert_characters(VtScreen* screen, int n) {
    const int column = edit_column(screen);
    const int room = columns_of(screen) - column;
    const int count = count_of(n, room);
    move_cells(screen, screen->cursor_row, column, column + count, room - count);
    blank_cells(screen, screen->cursor_row, column, count, false);
    reset_cluster(screen);
}

void Vt_delete_characters(VtScreen* screen, int n) {
    const int column = edit_column(screen);
    const int room = columns_of(screen) - column;
    const int count = count_of(n, room);
    move_cells(screen, screen->cursor_row, column + count, column, room - count);
    blank_cells(screen, screen->cursor_row, columns_of(screen) - count, count, false);
    reset_cluster(screen);
}

void Vt_insert_lines(VtScreen* screen, int n) {
    // Only inside the scrolling region: outside it the row range would be
    // empty or reach rows that are not scrolled.
    if (!in_region(screen)) return;
    Vt_scroll_down(screen, count_of(n, VTHP_MAX_ROWS));
    screen->cursor_column = 0;
}

void Vt_delete_lines(VtScreen* screen, int n) {
    if (!in_region(screen)) return;
    delete_lines_here(screen, count_of(n, VTHP_MAX_ROWS));
    screen->cursor_column = 0;
}

void Vt_set_margins(VtScreen* screen, int top, int bottom) {
    const int rows = Vt_rows(screen);
    if (top == 0) top = 1;
    if (bottom == 0) bottom = rows;
    if (top > rows - 1 || bottom < 2 || bottom > rows || bottom - top < 1) return;
    screen->top_margin = static_cast<BYTE>(top - 1);
    screen->bottom_margin = static_cast<BYTE>(bottom - 1);
    screen->cursor_column = 0;
    screen->cursor_row = screen->origin_mode ? screen->top_margin : 0;
}

void Vt_clear_tab_stops(VtScreen* screen, int mode) {
    if (mode == 0) {
        if (screen->cursor_column < VTHP_TAB_STOPS) screen->tab_stops[screen->cursor_column] = 0;
    } else if (mode == 3) {
        std::memset(screen->tab_stops, 0, sizeof screen->tab_stops);
    }
}

void Vt_cursor_backward_tab(VtScreen* screen, int n) {
    if (screen->edit_mode) {
        Vt_previous_field(screen);
        return;
    }
    int column = edit_column(screen);
    for (int i = count_of(n, columns_of(screen)); i > 0 && column > 0; --i) {
        --column;
        while (column > 0 && !screen->tab_stops[column]) --column;
    }
    screen->cursor_column = static_cast<BYTE>(column);
}

void Vt_horizontal_tab(VtScreen* screen) {
    if (screen->edit_mode) {
        Vt_edit_mode_tab(screen);
        return;
    }
    const int last = last_column(screen);
    int column = screen->cursor_column;
    if (column >= last) return;
    ++column;
    while (column < last && column < VTHP_TAB_STOPS && !screen->tab_stops[column]) ++column;
    screen->cursor_column = static_cast<BYTE>(std::min(column, last));
}

void Vt_set_tab_stop(VtScreen* screen) {
    if (screen->cursor_column < VTHP_TAB_STOPS) screen->tab_stops[screen->cursor_column] = 1;
}

void Vt_make_row_double_width(VtScreen* screen, int row) {
    const int columns = columns_of(screen);
    if (row < 0 || row > last_row(screen)) return;
    BYTE text[VTHP_MAX_COLUMNS];
    const BYTE* cells = screen->cells + 2 * row * columns;
    for (int c = 0; c < columns; ++c) text[c] = ' ';
    for (int i = 0; i < columns / 2; ++i) text[2 * i] = cells[2 * i];
    Vt_write_text(screen, row, 0, text, screen->attribute, columns);
}

void Vt_make_row_single_width(VtScreen* screen, int row) {
    const int columns = columns_of(screen);
    if (row < 0 || row > last_row(screen)) return;
    BYTE text[VTHP_MAX_COLUMNS];
    const BYTE* cells = screen->cells + 2 * row * columns;
    for (int c = 0; c < columns; ++c) text[c] = ' ';
    for (int i = 0; i < columns / 2; ++i) text[i] = cells[2 * (2 * i)];
    Vt_write_text(screen, row, 0, text, screen->attribute, columns);
}

void Vt_screen_alignment(VtScreen* screen) {
    const int rows = Vt_rows(screen);
    const int columns = columns_of(screen);
    std::memset(screen->line_attributes, 0, sizeof screen->line_attributes);
    std::memset(screen->cell_flags, 0, static_cast<std::size_t>(rows * columns));
    Vt_fill_cells(screen, 0, 0, 'E', default_blank_attribute(screen), rows * columns);
    screen->top_margin = 0;
    screen->bottom_margin = static_cast<BYTE>(rows - 1);
    screen->cursor_row = 0;
    screen->cursor_column = 0;
    track_double_byte(screen);
    Vt_mark_repaint(screen);
}

void Vt_line_size(VtScreen* screen, int& position) {
    // ESC # 3 and 4 double-height top and bottom, 5 single width, 6 double
    // width, 8 the alignment pattern; the byte after "#" is always consumed.
    if (position >= Host_data_block.length) return;
    const BYTE size = Host_data_block.data[position++];
    if (size == '8') {
        Vt_screen_alignment(screen);
        return;
    }
    const int row = screen->cursor_row;
    if (row > last_row(screen)) return;
    Vt_mark_repaint(screen);
    WORD& attribute = screen->line_attributes[row];
    if (size == '5') {
        if (attribute != 0) {
            Vt_make_row_single_width(screen, row);
            screen->cursor_column = static_cast<BYTE>(screen->cursor_column / 2);
        }
        attribute = 0;
    } else if (size == '3' || size == '4' || size == '6') {
        if (attribute == 0) {
            Vt_make_row_double_width(screen, row);
            int column = 2 * screen->cursor_column;
            if (column > last_column(screen)) column = std::max(last_column(screen) - 1, 0);
            screen->cursor_column = static_cast<BYTE>(column);
        }
        attribute = size == '3' ? 2 : size == '4' ? 3 : 1;
    }
}

namespace {
bool no_region_set(const VtScreen* screen) { return top_of(screen) == 0 && bottom_of(screen) == last_row(screen); }
}  // namespace

void Vt_cursor_top_left(VtScreen* screen) {
    if (!no_region_set(screen)) return;
    screen->cursor_row = 0;
    screen->cursor_column = 0;
}

void Vt_cursor_bottom_left(VtScreen* screen) {
    if (!no_region_set(screen)) return;
    screen->cursor_row = static_cast<BYTE>(last_row(screen));
    screen->cursor_column = 0;
}

void Vt_mark_repaint(const VtScreen* screen) {
    if (screen->session == Current_session) Redisplay_needed = 1;
}

void Vt_backspace(VtScreen* screen) {
    // A cursor waiting one past the end for a wrap stands on the last column
    // as far as the host knows, so a backspace lands on the one before it.
    screen->cursor_column = static_cast<BYTE>(edit_column(screen));
    if (screen->cursor_column > 0) --screen->cursor_column;
    // A typed backspace shown locally rubs out the character it moved onto.
    if (screen->settings.local_echo || (screen->edit_mode && Key_in_progress)) {
        Vt_fill_cells(screen, screen->cursor_row, screen->cursor_column, ' ', screen->attribute, 1);
    }
}

bool Vt_xterm_host(const VtScreen* screen) { return Vthp_xterm_session(screen); }

void Vt_repeat_character(VtScreen* screen, int n) {
    const BYTE character = screen->repeat_character;
    if (character == 0) return;
    const int columns = columns_of(screen);
    const int rows = Vt_rows(screen);
    long count = std::max(n, 1);
    // Past a few screenfuls the screen repeats itself: the cursor has reached
    // the bottom margin (or the last row) and every row in reach holds the
    // character, so each further row's worth of characters (a double-width
    // row takes half as many) leaves the screen as it was. The count is cut
    // to that point plus the remainder, which leaves the screen and the
    // cursor exactly as the whole count would, with bounded work.
    const long settled = 2L * (rows + 1) * columns;
    const long period = std::lcm(long{columns}, long{(columns + 1) / 2});
    if (count > settled) count = settled + (count - settled) % period;
    for (long i = 0; i < count; ++i) Vt_put_char(screen, character);
}

void Vt_csi_upper_final(VtScreen* screen, int& position, BYTE final) {
    Vt_return_from_reset_g1(screen);
    int values[VT_MAX_PARAMETERS];
    int count = 0;
    if (!Vt_read_parameters(position, final, values, VT_MAX_PARAMETERS, &count)) return;
    const int columns = columns_of(screen);
    const int n = values[0];
    switch (final) {
    case 'A': Vt_cursor_up(screen, n); break;
    case 'B': Vt_cursor_down(screen, n); break;
    case 'C': set_column(screen, screen->cursor_column + count_of(n, columns)); break;
    case 'D': set_column(screen, edit_column(screen) - count_of(n, columns)); break;
    case 'E':
        screen->cursor_column = 0;
        for (int i = count_of(n, VTHP_MAX_ROWS); i > 0; --i) Vt_index(screen);
        break;
    case 'F':
        screen->cursor_column = 0;
        for (int i = count_of(n, VTHP_MAX_ROWS); i > 0; --i) Vt_reverse_index(screen);
        break;
    case 'G': set_column(screen, count_of(n, columns) - 1); break;
    case 'H': Vt_cursor_position(screen, values[0], values[1]); break;
    case 'J': Vt_erase_in_display(screen, n); break;
    case 'K': Vt_erase_in_line(screen, n); break;
    case 'L': Vt_insert_lines(screen, n); break;
    case 'M': Vt_delete_lines(screen, n); break;
    case 'P': Vt_delete_characters(screen, n); break;
    case 'X': Vt_erase_characters(screen, n); break;
    case 'Z': Vt_cursor_backward_tab(screen, n); break;
    case 'S':
        // SU: the scrolling region up by n rows, the cursor staying put.
        if (Vt_xterm_host(screen) && count <= 1) Vt_scroll_up(screen, count_of(n, VTHP_MAX_ROWS));
        break;
    case 'T':
        // SD: the region down by n rows (five parameters are xterm's mouse
        // highlighting, not a scroll).
        if (Vt_xterm_host(screen) && count <= 1) {
            const BYTE row = screen->cursor_row;
            screen->cursor_row = static_cast<BYTE>(top_of(screen));
            Vt_scroll_down(screen, count_of(n, VTHP_MAX_ROWS));
            screen->cursor_row = row;
        }
        break;
    default: break;
    }
}

void Vt_csi_lower_final(VtScreen* screen, int& position, BYTE final) {
    int values[VT_MAX_PARAMETERS];
    int count = 0;
    if (final == 'i') {
        Vt_media_copy(screen, position, false);
        return;
    }
    if (final == 'h' || final == 'l' || final == 'm') {
        // SM, RM and SGR apply each parameter in turn; a foreign byte ends
        // the list, keeping what came before it.
        int complete = 0;
        const int stop = Vt_read_parameter_list(position, final, values, VT_MAX_PARAMETERS, &count, &complete);
        if (final == 'm') {
            // Colon sub-parameters (38:5:n, 38:2::r:g:b) need their own reader.
            if (stop >= 0 && stop < Host_data_block.length && Host_data_block.data[stop] == ':') {
                Vt_select_rendition_bytes(screen, position, final);
                return;
            }
            Vt_select_rendition_list(screen, values, complete);
            return;
        }
        for (int i = 0; i < complete; ++i) Vt_set_ansi_mode(screen, values[i], final);
        return;
    }
    if (!Vt_read_parameters(position, final, values, VT_MAX_PARAMETERS, &count)) return;
    const int n = values[0];
    switch (final) {
    case 'a': set_column(screen, edit_column(screen) + n); break;
    case 'c': Vt_report_device_attributes(screen); break;
    case 'd':
        set_row(screen, std::min(count_of(n, VT_PARAMETER_LIMIT) - 1,
                                 screen->origin_mode ? bottom_of(screen) : last_row(screen)));
        break;
    case 'e': set_row(screen, screen->cursor_row + count_of(n, VTHP_MAX_ROWS)); break;
    case 'f': Vt_cursor_position(screen, values[0], values[1]); break;
    case 'g': Vt_clear_tab_stops(screen, n); break;
    case 'b':
        // REP: the graphic character written just before, n more times.
        if (Vt_xterm_host(screen)) Vt_repeat_character(screen, n);
        break;
    default: break;
    }
}

void Vt_csi_final_n_to_r(VtScreen* screen, int& position, BYTE final) {
    int values[VT_MAX_PARAMETERS];
    int count = 0;
    int complete = 0;
    const int stop = Vt_read_parameter_list(position, final, values, VT_MAX_PARAMETERS, &count, &complete);
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    const bool plain = stop < 0 || (stop < length && data[stop] == final);
    // DECSCL and DECSCA carry the quotation-mark intermediate before the final.
    const bool quoted = stop >= 0 && stop + 1 < length && data[stop] == '"' && data[stop + 1] == final;
    switch (final) {
    case 'n':
        if (plain) Vt_device_status_report(screen, values[0], false);
        break;
    case 'p':
        if (quoted) Vt_set_conformance_level(screen, values[0], values[1], count >= 2);
        break;
    case 'q':
        if (quoted) Vt_select_protection(screen, values[0]);
        break;
    case 'o':
        if (plain) Vt_define_area(screen, values[0]);
        break;
    case 'r':
        if (plain) Vt_set_margins(screen, values[0], values[1]);
        break;
    case 't':
        // Window operations: an xterm host's title stack only.
        if (plain) Vt_window_title_stack(screen, values[0], count >= 2 ? values[1] : 0);
        break;
    default: break;
    }
}

void Vt_csi_other_final(VtScreen* screen, int& position, BYTE final) {
    int values[VT_MAX_PARAMETERS];
    int count = 0;
    if (final != '@' && final != '`' && final != '|') return;
    if (!Vt_read_parameters(position, final, values, VT_MAX_PARAMETERS, &count)) return;
    if (final == '|') {
        Vt_set_block_terminator(screen, values[0]);
        return;
    }
    if (final == '@') Vt_insert_characters(screen, values[0]);
    else set_column(screen, count_of(values[0], columns_of(screen)) - 1);
}
