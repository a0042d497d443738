// The least VT data-stream parser, until the VT emulation's own parser
// exists: enough for the VT/HP layer to be used end to end. Printable bytes
// go to the screen as plain text through the layer's cell writers; CR, LF, BS
// and BEL act; CSI A, B, C, D, H and f move the cursor; CSI c and CSI > c are
// answered; every other sequence is skipped whole. A sequence that the block
// ends inside is held (ESC and the rest of the block) and parsed again, whole,
// with the next block, so it is never shown in part and acts once.

#include "emulation/vt/vt_services.h"

#include "emulation/hp/hp_services.h"
#include "emulation/vthp/vthp_services.h"
#include "terminal/host_services.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr BYTE ESC = 0x1B;
constexpr BYTE BEL = 0x07;
constexpr BYTE ST = 0x9C;
// Parameters beyond this many are counted and dropped; no sequence acted on
// here takes more than two.
constexpr int MAX_PARAMETERS = 16;
constexpr int PARAMETER_LIMIT = 9999;  // values saturate here

int rows_of(const VtScreen* screen) {
    const int columns = std::max<int>(screen->columns, 1);
    return std::clamp<int>(GetSessionRows(screen->session), 1, VTHP_SCREEN_CELLS / columns);
}

void scroll_up(VtScreen* screen) {
    const int columns = screen->columns;
    const int rows = rows_of(screen);
    std::memmove(screen->cells, screen->cells + 2 * columns, static_cast<std::size_t>(2 * columns * (rows - 1)));
    std::memmove(screen->colours, screen->colours + columns, static_cast<std::size_t>(columns * (rows - 1)));
    Vt_fill_cells(screen, rows - 1, 0, ' ', screen->attribute, columns);
}

void line_feed(VtScreen* screen) {
    if (screen->cursor_row + 1 >= rows_of(screen)) scroll_up(screen);
    else ++screen->cursor_row;
}

// Writes a run of printable bytes, wrapping at the row's end.
void write_run(VtScreen* screen, const BYTE* text, int length) {
    while (length > 0) {
        if (screen->cursor_column >= screen->columns) {
            screen->cursor_column = 0;
            line_feed(screen);
        }
        const int room = screen->columns - screen->cursor_column;
        const int n = std::min(room, length);
        Vt_write_text(screen, screen->cursor_row, screen->cursor_column, text, screen->attribute, n);
        screen->cursor_column = static_cast<BYTE>(screen->cursor_column + n);
        text += n;
        length -= n;
    }
}

void c0_control(VtScreen* screen, BYTE byte) {
    switch (byte) {
    case '\r':
        screen->cursor_column = 0;
        break;
    case '\n':
    case 0x0B:
    case 0x0C:
        if (screen->newline_mode) screen->cursor_column = 0;
        line_feed(screen);
        break;
    case 0x08:
        if (screen->cursor_column > 0) --screen->cursor_column;
        break;
    case BEL:
        Vthp_error_beep(screen);
        break;
    default:
        break;
    }
}

void send_csi_reply(VtScreen* screen, const char* body, bool force_7bit) {
    BYTE reply[40];
    int n = 0;
    if (screen->settings.c1_8bit && !force_7bit) {
        reply[n++] = 0x9B;
    } else {
        reply[n++] = ESC;
        reply[n++] = '[';
    }
    const std::size_t length = std::strlen(body);
    std::memcpy(reply + n, body, length);
    Vt_send_to_host(screen, reply, static_cast<WORD>(n + length), true);
}

void csi(VtScreen* screen, const BYTE* body, int length, BYTE final) {
    BYTE prefix = 0;
    int i = 0;
    if (length > 0 && (body[0] == '>' || body[0] == '?' || body[0] == '=' || body[0] == '!')) prefix = body[i++];
    int parameters[MAX_PARAMETERS] = {};
    int count = 1;
    for (; i < length; ++i) {
        if (body[i] >= '0' && body[i] <= '9') {
            int& value = parameters[count - 1 < MAX_PARAMETERS ? count - 1 : MAX_PARAMETERS - 1];
            value = std::min(value * 10 + (body[i] - '0'), PARAMETER_LIMIT);
        } else if (body[i] == ';') {
            if (count < MAX_PARAMETERS) ++count;
        } else {
            return;  // an intermediate or other byte: not one of ours
        }
    }
    const int rows = rows_of(screen);
    const int n = std::max(parameters[0], 1);
    if (final == 'c') {
        if (prefix == 0) {
            if (screen->settings.vt_level == 2 || screen->settings.vt_level == 3) send_csi_reply(screen, "?62;1;2;6;8;9c", false);
            else send_csi_reply(screen, "?1;2c", true);
        } else if (prefix == '>' && screen->settings.vt_level >= 2) {
            send_csi_reply(screen, ">1;21;0c", false);
        }
        return;
    }
    if (prefix) return;
    switch (final) {
    case 'A':
        screen->cursor_row = static_cast<BYTE>(std::max(screen->cursor_row - n, 0));
        break;
    case 'B':
        screen->cursor_row = static_cast<BYTE>(std::min(screen->cursor_row + n, rows - 1));
        break;
    case 'C':
        screen->cursor_column = static_cast<BYTE>(std::min(screen->cursor_column + n, screen->columns - 1));
        break;
    case 'D':
        screen->cursor_column = static_cast<BYTE>(std::max(std::min<int>(screen->cursor_column, screen->columns - 1) - n, 0));
        break;
    case 'H':
    case 'f':
        screen->cursor_row = static_cast<BYTE>(std::min(std::max(parameters[0], 1), rows) - 1);
        screen->cursor_column = static_cast<BYTE>(std::min(std::max(parameters[1], 1), int{screen->columns}) - 1);
        break;
    default:
        break;
    }
}

// Position of the byte after a string's terminator (ST, ESC \, and BEL where
// allowed), or -1 when the block ends first.
int string_end(const BYTE* data, int length, int from, bool bel_ends) {
    for (int i = from; i < length; ++i) {
        if (data[i] == ST || (bel_ends && data[i] == BEL)) return i + 1;
        if (data[i] == ESC) {
            if (i + 1 >= length) return -1;
            if (data[i + 1] == '\\') return i + 2;
        }
    }
    return -1;
}

// position: just after ESC. Returns false when the sequence was held.
void escape(VtScreen* screen, BYTE* data, int length, int& position) {
    if (position >= length) {
        Hold_partial_sequence(screen, data, length, position);
        return;
    }
    const BYTE introducer = data[position];
    int end = -1;
    switch (introducer) {
    case '[': {
        int i = position + 1;
        while (i < length && !(data[i] >= 0x40 && data[i] <= 0x7E)) ++i;
        if (i >= length) break;
        csi(screen, data + position + 1, i - position - 1, data[i]);
        end = i + 1;
        break;
    }
    case 'P':
    case 'R':
        end = string_end(data, length, position + 1, false);
        break;
    case ']':
    case 'X':
        end = string_end(data, length, position + 1, true);
        break;
    case '&': {
        // Final: the first byte 0x40-0x5F, or one followed by a byte outside 0x21-0x7E.
        for (int i = position + 1; i < length; ++i) {
            if ((data[i] >= 0x40 && data[i] <= 0x5F) ||
                (i + 1 < length && (data[i + 1] < 0x21 || data[i + 1] > 0x7E))) {
                end = i + 1;
                break;
            }
        }
        break;
    }
    default:
        if (introducer >= 0x20 && introducer <= 0x2F) {
            int i = position;
            while (i < length && data[i] >= 0x20 && data[i] <= 0x2F) ++i;
            if (i < length) end = i + 1;
        } else {
            end = position + 1;
        }
        break;
    }
    if (end < 0) {
        Hold_partial_sequence(screen, data, length, position);
        return;
    }
    position = end;
}

}  // namespace

void Parse_vt_data_stream(VtScreen* screen, BYTE* data, int length) {
    if (!screen || !data) return;
    int position = 0;
    while (position < length) {
        if (screen->settings.vt_level == 0) {
            Parse_hp_data_stream(screen, data + position, length - position);
            return;
        }
        const BYTE byte = data[position++];
        if (byte == ESC) {
            escape(screen, data, length, position);
        } else if (byte < 0x20) {
            c0_control(screen, byte);
        } else if (byte != 0x7F) {
            int end = position;
            while (end < length && data[end] >= 0x20 && data[end] != 0x7F && data[end] != ESC) ++end;
            write_run(screen, data + position - 1, end - position + 1);
            position = end;
        }
    }
}
