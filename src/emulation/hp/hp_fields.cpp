// The input fields of a VT/HP screen as other subsystems see them (screen
// capture, reformatter, voice bridge): VT block-mode fields from the cells'
// input flag, HP format-mode fields from the HP field codes. Read-only but for
// Clear_vthp_field_at, which blanks characters and keeps attributes.

#include "emulation/hp/hp_buffers.h"
#include "emulation/hp/hp_screen_ops.h"
#include "emulation/vthp/vthp_services.h"
#include "session/screen_port.h"

#include <algorithm>

namespace {

constexpr BYTE VT_INPUT_CELL = 0x04;

struct Field {
    int start;
    int length;
};

// Field n of the screen; false when there are not n + 1 closed fields.
bool find_field(VtScreen* screen, int n, Field* out) {
    const int cells = Hp_rows(screen) * std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS);
    const BYTE* info = Hp_info(screen);
    const bool hp_format = screen->settings.vt_level == 0 && screen->format_mode;
    if (hp_format && !info) return false;
    if (!hp_format && !(screen->settings.vt_level >= 2 && screen->edit_mode)) return false;
    int found = 0;
    int start = -1;
    for (int i = 0; i < cells; ++i) {
        bool inside;
        if (hp_format) {
            const BYTE code = info[i] & HP_FIELD_CODE;
            inside = start >= 0 ? code != HP_FIELD_PROTECTED : code == HP_FIELD_UNPROTECTED;
        } else {
            inside = (screen->cell_flags[i] & VT_INPUT_CELL) != 0;
        }
        if (inside && start < 0) {
            start = i;
        } else if (!inside && start >= 0) {
            if (found++ == n) {
                *out = {start, i - start};
                return true;
            }
            start = -1;
        }
    }
    return false;
}

}  // namespace

bool Get_vthp_input_field(int session, int n, BYTE* row, BYTE* column, WORD* length) {
    VtScreen* screen = Vthp_screen(session);
    if (!screen || n < 0) return false;
    Field field{};
    if (!find_field(screen, n, &field)) return false;
    const int columns = std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS);
    if (row) *row = static_cast<BYTE>(field.start / columns);
    if (column) *column = static_cast<BYTE>(field.start % columns);
    if (length) *length = static_cast<WORD>(field.length);
    return true;
}

bool Clear_vthp_field_at(int session, int row, int column, bool move_cursor) {
    VtScreen* screen = Vthp_screen(session);
    if (!screen) return false;
    const int columns = std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS);
    Field field{};
    for (int n = 0; find_field(screen, n, &field); ++n) {
        if (field.start / columns != row) continue;
        const int start_column = field.start % columns;
        if (column < start_column || column >= start_column + field.length) continue;
        for (int i = field.start; i < field.start + field.length; ++i) screen->cells[2 * i] = ' ';
        if (move_cursor) {
            Screen().SetScreenCursor(field.start / columns, start_column);
            screen->cursor_row = static_cast<BYTE>(field.start / columns);
            screen->cursor_column = static_cast<BYTE>(start_column);
        }
        return true;
    }
    return false;
}
