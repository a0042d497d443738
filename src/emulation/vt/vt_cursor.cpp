// Cursor, editing and scrolling. For now: the cursor moves of CSI A, B, C,
// D, H and f, index and reverse index (scrolling the whole screen), tabs,
// backspace; the other finals are ignored.

#include "emulation/vt/vt_internal.h"

#include "emulation/vthp/vthp_services.h"

#include <algorithm>
#include <cstring>

namespace {

void scroll_up(VtScreen* screen) {
    const int columns = screen->columns;
    const int rows = Vt_rows(screen);
    std::memmove(screen->cells, screen->cells + 2 * columns, static_cast<std::size_t>(2 * columns * (rows - 1)));
    std::memmove(screen->colours, screen->colours + columns, static_cast<std::size_t>(columns * (rows - 1)));
    Vt_fill_cells(screen, rows - 1, 0, ' ', screen->attribute, columns);
}

void scroll_down(VtScreen* screen) {
    const int columns = screen->columns;
    const int rows = Vt_rows(screen);
    std::memmove(screen->cells + 2 * columns, screen->cells, static_cast<std::size_t>(2 * columns * (rows - 1)));
    std::memmove(screen->colours + columns, screen->colours, static_cast<std::size_t>(columns * (rows - 1)));
    Vt_fill_cells(screen, 0, 0, ' ', screen->attribute, columns);
}

}  // namespace

void Vt_index(VtScreen* screen) {
    Vt_return_from_reset_g1(screen);
    if (screen->cursor_row + 1 >= Vt_rows(screen)) scroll_up(screen);
    else ++screen->cursor_row;
}

void Vt_reverse_index(VtScreen* screen) {
    if (screen->cursor_row == 0) scroll_down(screen);
    else --screen->cursor_row;
}

void Vt_horizontal_tab(VtScreen* screen) {
    const int last = std::max<int>(screen->columns, 1) - 1;
    int column = screen->cursor_column + 1;
    while (column < last && column < VTHP_TAB_STOPS && !screen->tab_stops[column]) ++column;
    screen->cursor_column = static_cast<BYTE>(std::min(column, last));
}

void Vt_set_tab_stop(VtScreen* screen) {
    if (screen->cursor_column < VTHP_TAB_STOPS) screen->tab_stops[screen->cursor_column] = 1;
}

void Vt_line_size(VtScreen*, int& position) {
    // The byte after "#" selects the line size; not acted on yet.
    ++position;
}

void Vt_cursor_top_left(VtScreen* screen) {
    screen->cursor_row = 0;
    screen->cursor_column = 0;
}

void Vt_cursor_bottom_left(VtScreen* screen) {
    screen->cursor_row = static_cast<BYTE>(Vt_rows(screen) - 1);
    screen->cursor_column = 0;
}

void Vt_backspace(VtScreen* screen) {
    if (screen->cursor_column > 0) --screen->cursor_column;
    // A typed backspace shown locally rubs out the character it moved onto.
    if (screen->settings.local_echo || (screen->edit_mode && Key_in_progress)) {
        Vt_fill_cells(screen, screen->cursor_row, screen->cursor_column, ' ', screen->attribute, 1);
    }
}

void Vt_csi_upper_final(VtScreen* screen, int& position, BYTE final) {
    Vt_return_from_reset_g1(screen);
    int values[VT_MAX_PARAMETERS];
    int count = 0;
    if (!Vt_read_parameters(position, final, values, VT_MAX_PARAMETERS, &count)) return;
    const int rows = Vt_rows(screen);
    const int columns = std::max<int>(screen->columns, 1);
    const int n = std::max(values[0], 1);
    switch (final) {
    case 'A':
        screen->cursor_row = static_cast<BYTE>(std::max(screen->cursor_row - n, 0));
        break;
    case 'B':
        screen->cursor_row = static_cast<BYTE>(std::min(screen->cursor_row + n, rows - 1));
        break;
    case 'C':
        screen->cursor_column = static_cast<BYTE>(std::min(screen->cursor_column + n, columns - 1));
        break;
    case 'D':
        screen->cursor_column = static_cast<BYTE>(std::max(std::min(int{screen->cursor_column}, columns - 1) - n, 0));
        break;
    case 'H':
        screen->cursor_row = static_cast<BYTE>(std::min(std::max(values[0], 1), rows) - 1);
        screen->cursor_column = static_cast<BYTE>(std::min(std::max(values[1], 1), columns) - 1);
        break;
    default:
        break;
    }
}

void Vt_csi_lower_final(VtScreen* screen, int& position, BYTE final) {
    if (final == 'f') {
        int values[VT_MAX_PARAMETERS];
        int count = 0;
        if (!Vt_read_parameters(position, final, values, VT_MAX_PARAMETERS, &count)) return;
        const int rows = Vt_rows(screen);
        const int columns = std::max<int>(screen->columns, 1);
        screen->cursor_row = static_cast<BYTE>(std::min(std::max(values[0], 1), rows) - 1);
        screen->cursor_column = static_cast<BYTE>(std::min(std::max(values[1], 1), columns) - 1);
    } else if (final == 'c') {
        int values[VT_MAX_PARAMETERS];
        int count = 0;
        if (Vt_read_parameters(position, final, values, VT_MAX_PARAMETERS, &count) && values[0] == 0) {
            Vt_report_device_attributes(screen);
        }
    } else if (final == 'i') {
        Vt_media_copy(screen, position, false);
    }
}

void Vt_csi_final_n_to_r(VtScreen*, int&, BYTE) {}

void Vt_csi_other_final(VtScreen*, int&, BYTE) {}
