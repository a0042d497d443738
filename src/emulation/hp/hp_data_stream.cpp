// The least HP 700/92 data-stream parser, until the HP emulation's own parser
// exists: printable bytes as plain text at the cursor through the layer's
// cell writers, CR, LF and BS, and escape sequences skipped whole (ESC & up to
// its final). A sequence the block ends inside is held for the next block.

#include "emulation/hp/hp_services.h"
#include "emulation/vthp/vthp_parsers.h"
#include "emulation/vthp/vthp_services.h"
#include "session/screen_port.h"

#include <algorithm>

namespace {

constexpr BYTE ESC = 0x1B;

int rows_of(const VtScreen* screen) {
    const int columns = std::max<int>(screen->columns, 1);
    return std::clamp<int>(Vthp_session_rows(screen->session), 1, VTHP_SCREEN_CELLS / columns);
}

void line_feed(VtScreen* screen) {
    if (screen->cursor_row + 1 < rows_of(screen)) ++screen->cursor_row;
}

void put(VtScreen* screen, BYTE byte) {
    Vt_fill_cells(screen, screen->cursor_row, screen->cursor_column, byte, screen->attribute, 1);
    const int last = std::min<int>(screen->right_margin ? screen->right_margin : screen->columns - 1, screen->columns - 1);
    if (screen->cursor_column < last) {
        ++screen->cursor_column;
    } else if (screen->cursor_row + 1 < rows_of(screen)) {
        screen->cursor_column = screen->left_margin;
        line_feed(screen);
    }
}

// position: just after ESC.
void escape(VtScreen* screen, BYTE* data, int length, int& position) {
    if (position >= length) {
        Hold_partial_sequence(screen, data, length, position);
        return;
    }
    if (data[position] != '&') {
        ++position;
        return;
    }
    for (int i = position + 1; i < length; ++i) {
        if ((data[i] >= 0x40 && data[i] <= 0x5F) || (i + 1 < length && (data[i + 1] < 0x21 || data[i + 1] > 0x7E))) {
            position = i + 1;
            return;
        }
    }
    Hold_partial_sequence(screen, data, length, position);
}

}  // namespace

void Parse_hp_data_stream(VtScreen* screen, BYTE* data, int length) {
    if (!screen || !data) return;
    int position = 0;
    while (position < length) {
        if (screen->settings.vt_level != 0) {
            Vthp_parsers().Parse_vt(screen, data + position, length - position);
            return;
        }
        const BYTE byte = data[position++];
        if (byte == ESC) {
            escape(screen, data, length, position);
        } else if (byte == '\r') {
            screen->cursor_column = screen->left_margin;
        } else if (byte == '\n') {
            line_feed(screen);
        } else if (byte == 0x08) {
            if (screen->cursor_column > 0) --screen->cursor_column;
        } else if (byte == 0x1E || (byte >= 0x20 && byte <= 0x7E) || byte >= 0xA0) {
            put(screen, byte);
        }
    }
}
