// The three cell writers shared by the VT and HP emulations. A cell is
// written as its character and attribute byte, its colour byte and cleared
// combining bytes; the index is row x columns + column, moved right on the
// double-byte shifted row. Writes stop at the end of the cell plane, so a
// count or position from the host can never reach outside the record.

#include "emulation/vthp/vthp_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// First cell index and the number of cells that may be written from it;
// 0 cells for a position outside the plane.
int cell_span(VtScreen* screen, int row, int column, int count, int* first) {
    if (!screen || row < 0 || column < 0 || count <= 0) return 0;
    int index = row * screen->columns + column;
    if (screen->dbcs_shift != 0 && row == screen->dbcs_row && column >= screen->dbcs_col) {
        index += screen->dbcs_shift;
    } else {
        screen->dbcs_shift = 0;
    }
    if (index >= VTHP_SCREEN_CELLS) return 0;
    *first = index;
    return std::min(count, VTHP_SCREEN_CELLS - index);
}

void reset_cluster(VtScreen* screen) {
    screen->cluster_second = 255;
    screen->cluster_count = 0;
}

}  // namespace

void Vt_fill_cells(VtScreen* screen, int row, int column, BYTE character, WORD attribute, int count) {
    int first = 0;
    const int n = cell_span(screen, row, column, count, &first);
    if (n == 0) return;
    reset_cluster(screen);
    // Plane by plane: an erase fills whole screens, and each plane's run is
    // one store loop the compiler can widen.
    std::memset(screen->colours + first, static_cast<BYTE>(attribute >> 8), static_cast<std::size_t>(n));
    std::memset(screen->combining + 2 * first, 0, 2 * static_cast<std::size_t>(n));
    BYTE* const cells = screen->cells + 2 * first;
    const BYTE attribute_byte = static_cast<BYTE>(attribute);
    for (int i = 0; i < n; ++i) {
        cells[2 * i] = character;
        cells[2 * i + 1] = attribute_byte;
    }
}

void Vt_write_text(VtScreen* screen, int row, int column, const BYTE* text, WORD attribute, int count) {
    if (!text) return;
    int first = 0;
    const int n = cell_span(screen, row, column, count, &first);
    if (n == 0) return;
    reset_cluster(screen);
    for (int i = 0; i < n; ++i) {
        const int cell = first + i;
        screen->colours[cell] = static_cast<BYTE>(attribute >> 8);
        screen->combining[2 * cell] = 0;
        screen->combining[2 * cell + 1] = 0;
        screen->cells[2 * cell] = text[i];
        screen->cells[2 * cell + 1] = static_cast<BYTE>(attribute);
    }
}

void Vt_set_cell_attributes(VtScreen* screen, int row, int column, WORD attribute, int count) {
    int first = 0;
    const int n = cell_span(screen, row, column, count, &first);
    for (int i = first; i < first + n; ++i) {
        screen->colours[i] = static_cast<BYTE>(attribute >> 8);
        screen->cells[2 * i + 1] = static_cast<BYTE>(attribute);
    }
}
