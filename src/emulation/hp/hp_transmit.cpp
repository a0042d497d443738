// HP 700/92 transmissions and replies: the deferred-operation queue (worked
// as a stack), the DC1/DC2 handshake by straps G and H, the status, cursor
// sense, identity and fixed replies, and the Enter transmissions of a line,
// a field, a page and a page's fields through a 512-byte send buffer.
// Transmissions read only the session's rows and columns; nothing is read
// past the last cell of the screen.

#include "emulation/hp/hp_transmit.h"

#include "emulation/hp/hp_buffers.h"
#include "emulation/hp/hp_internal.h"
#include "emulation/hp/hp_keyboard.h"
#include "emulation/hp/hp_screen_ops.h"
#include "emulation/vthp/vt_line_drawing.h"
#include "emulation/vthp/vthp_services.h"
#include "platform/format.h"
#include "session/device_port.h"
#include "session/reformatter_port.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr BYTE CR = 0x0D;
constexpr BYTE LF = 0x0A;
constexpr BYTE DC2 = 0x12;
constexpr BYTE RS = 0x1E;  // record separator: ends a block or a page
constexpr BYTE US = 0x1F;  // unit separator: between the fields of a page

int columns_of(const VtScreen* screen) { return std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS); }

// A cell's byte as it stands (NUL and RS steer the transmissions); what is
// sent of it goes through Vt_ascii_lookalike, so a line-drawing piece (held
// on a byte below 0x20) leaves as its look-alike, never as a control, and an
// empty cell as a blank.
BYTE cell_char(const VtScreen* screen, int row, int column) {
    return screen->cells[2 * (row * columns_of(screen) + column)];
}

BYTE field_code(VtScreen* screen, int row, int column) {
    const BYTE* info = Hp_info(screen);
    return info ? static_cast<BYTE>(info[row * columns_of(screen) + column] & HP_FIELD_CODE) : 0;
}

// The terminal's send buffer: full pieces go out as they fill, so a page of
// any size leaves in pieces of at most HP_TRANSMIT_BUFFER bytes.
class Outgoing {
public:
    explicit Outgoing(VtScreen* screen) : screen_(screen) {}
    void byte(BYTE value) {
        data_[count_++] = value;
        if (count_ == HP_TRANSMIT_BUFFER) flush();
    }
    // An ESC pair never straddles two pieces.
    void escape_pair(BYTE second) {
        if (count_ > HP_TRANSMIT_BUFFER - 4) flush();
        data_[count_++] = HP_ESC;
        data_[count_++] = second;
    }
    void finish() {
        if (count_) Vt_send_to_host(screen_, data_, static_cast<WORD>(count_), false);
        count_ = 0;
    }
    bool sent_early() const { return sent_early_; }

private:
    void flush() {
        finish();
        sent_early_ = true;
    }
    VtScreen* screen_;
    BYTE data_[HP_TRANSMIT_BUFFER];
    int count_ = 0;
    bool sent_early_ = false;
};

void end_of_line(VtScreen* screen, Outgoing& out) {
    out.byte(CR);
    if (screen->auto_linefeed) out.byte(LF);
}

// The cells of `row` from `start` up to the first NUL cell or the row's end,
// each field start preceded by its ESC pair. True when an RS cell ended it:
// the RS is appended and the cursor put just after it.
bool take_row(VtScreen* screen, Outgoing& out, int row, int start) {
    const int columns = columns_of(screen);
    for (int column = start; column < columns; ++column) {
        const BYTE character = cell_char(screen, row, column);
        if (character == 0) return false;
        if (character == RS) {
            screen->cursor_row = static_cast<BYTE>(row);
            screen->cursor_column = static_cast<BYTE>(std::min(column + 1, columns - 1));
            out.byte(RS);
            return true;
        }
        const BYTE code = field_code(screen, row, column);
        if (code == HP_FIELD_UNPROTECTED) out.escape_pair('[');
        else if (code == HP_FIELD_TRANSMIT) out.escape_pair('{');
        else if (code == HP_FIELD_PROTECTED) out.escape_pair(']');
        out.byte(Vt_ascii_lookalike(character));
    }
    return false;
}

void transmit_line(VtScreen* screen, int start) {
    Outgoing out(screen);
    const int row = std::min<int>(screen->cursor_row, Hp_rows(screen) - 1);
    if (!take_row(screen, out, row, std::min(start, columns_of(screen)))) {
        if (!out.sent_early() && row != 0 && cell_char(screen, row, 0) == 0) {
            out.byte(RS);
        } else {
            screen->cursor_column = 0;
            if (screen->auto_linefeed) Hp_line_feed(screen);
        }
    }
    end_of_line(screen, out);
    out.finish();
}

void Hp_transmit_line(VtScreen* screen, bool from_enter) { transmit_line(screen, from_enter ? 0 : screen->cursor_column); }

void Hp_transmit_line_block(VtScreen* screen, bool from_enter) {
    transmit_line(screen, from_enter && screen->strap_h ? 0 : screen->cursor_column);
}

void Hp_transmit_field(VtScreen* screen) {
    if (!Hp_in_unprotected_field(screen)) Hp_next_unprotected_field(screen, true);
    Outgoing out(screen);
    bool collected = false;
    bool ended_at_rs = false;
    if (Hp_in_unprotected_field(screen)) {
        const int rows = Hp_rows(screen);
        const int last = columns_of(screen) - 1;
        const int row = std::min<int>(screen->cursor_row, rows - 1);
        for (int column = std::min<int>(screen->cursor_column, last);; ++column) {
            const BYTE code = field_code(screen, row, column);
            if (collected && (code == HP_FIELD_UNPROTECTED || code == HP_FIELD_PROTECTED)) {
                screen->cursor_column = static_cast<BYTE>(column);
                break;
            }
            const BYTE character = cell_char(screen, row, column);
            if (character == RS) {
                screen->cursor_column = static_cast<BYTE>(std::min(column + 1, last));
                ended_at_rs = true;
                break;
            }
            out.byte(Vt_ascii_lookalike(character));
            collected = true;
            if (column == last) {
                // A field is sent one row at a time; the cursor waits at the next row's start.
                if (row + 1 < rows) {
                    screen->cursor_row = static_cast<BYTE>(row + 1);
                    screen->cursor_column = 0;
                } else {
                    screen->cursor_column = static_cast<BYTE>(last);
                }
                break;
            }
        }
    }
    if (!collected || ended_at_rs) out.byte(RS);
    end_of_line(screen, out);
    out.finish();
}

void Hp_transmit_page(VtScreen* screen, bool from_enter) {
    if (from_enter && screen->strap_h) {
        screen->cursor_row = 0;
        screen->cursor_column = 0;
    }
    Outgoing out(screen);
    const int rows = Hp_rows(screen);
    for (int row = std::min<int>(screen->cursor_row, rows - 1); row < rows; ++row) {
        screen->cursor_row = static_cast<BYTE>(row);
        if (take_row(screen, out, row, std::min<int>(screen->cursor_column, columns_of(screen)))) {
            out.finish();
            return;
        }
        out.byte(CR);
        out.byte(LF);
        screen->cursor_column = 0;
    }
    out.byte(RS);
    out.finish();
}

void Hp_transmit_page_fields(VtScreen* screen) {
    screen->cursor_row = 0;
    screen->cursor_column = 0;
    Outgoing out(screen);
    const int rows = Hp_rows(screen);
    const int columns = columns_of(screen);
    bool in_field = false;
    int fields = 0;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const BYTE code = field_code(screen, row, column);
            if (code == HP_FIELD_UNPROTECTED) {
                if (fields++ > 0) out.byte(US);
                in_field = true;
            } else if (code == HP_FIELD_PROTECTED) {
                in_field = false;
            }
            const BYTE character = cell_char(screen, row, column);
            if (!in_field) {
                if (character == 0) break;
                continue;
            }
            if (character == RS) {
                out.byte(RS);
                out.finish();
                return;
            }
            out.byte(Vt_ascii_lookalike(character));
        }
    }
    out.byte(RS);
    out.finish();
}

void send_text(VtScreen* screen, const std::string& text) {
    Hp_send_status(screen, reinterpret_cast<const BYTE*>(text.data()), static_cast<int>(text.size()));
}

void Hp_send_primary_status(VtScreen* screen) {
    std::string text = "\x1b\\?";
    text += static_cast<char>('0' + 8 * !!screen->page_mode + 4 * !!screen->strap_c + 2 * !!screen->strap_b +
                              !!screen->strap_a);
    text += static_cast<char>('0' + 8 * !!screen->strap_h + 4 * !!screen->strap_g);
    text += static_cast<char>('8' + 4 * !!screen->auto_linefeed + 2 * !!screen->block_mode + !!screen->caps_mode);
    text += "000";
    send_text(screen, text);
}

void Hp_send_secondary_status(VtScreen* screen) {
    std::string text = "\x1b|050";
    text += static_cast<char>('0' + 2 * !!screen->memory_lock);
    text += "000";
    send_text(screen, text);
}

void Hp_send_cursor_sense(VtScreen* screen, char final) {
    send_text(screen, FormatString("\x1b&a%dc%d%c", screen->cursor_column, screen->cursor_row, final));
}

void Hp_send_fixed_reply(VtScreen* screen, WORD code) {
    static const char* const replies[] = {"\x04" "cDHN", "C0!#", "A ", "B  ", "B\" "};
    send_text(screen, replies[code - HP_OP_FIXED_REPLY_1]);
}

void run_operation(VtScreen* screen, WORD code) {
    switch (code) {
    case HP_OP_PRIMARY_STATUS: Hp_send_primary_status(screen); break;
    case HP_OP_SECONDARY_STATUS: Hp_send_secondary_status(screen); break;
    case HP_OP_CURSOR_ABSOLUTE: Hp_send_cursor_sense(screen, 'R'); break;
    case HP_OP_CURSOR_RELATIVE: Hp_send_cursor_sense(screen, 'Y'); break;
    case HP_OP_ENTER: Hp_transmit_enter(screen); break;
    case HP_OP_TRANSMIT_BLOCK: Hp_transmit_block(screen); break;
    case HP_OP_TERMINAL_ID: send_text(screen, "70092"); break;
    default:
        if (code >= HP_OP_SOFTKEY_1 && code < HP_OP_SOFTKEY_1 + 8) Hp_send_softkey_string(screen, code - HP_OP_SOFTKEY_1);
        else if (code >= HP_OP_FIXED_REPLY_1 && code <= HP_OP_FIXED_REPLY_5) Hp_send_fixed_reply(screen, code);
        break;
    }
}

// A reply or transmission is waiting: the keyboard and the scanner wait too.
void hold_input(VtScreen* screen) {
    screen->transmit_pending = 1;
    Hp_lock_keyboard(screen);
    Devices().Turn_scanner_off(0);
}

void release_input(VtScreen* screen) {
    screen->transmit_pending = 0;
    if (!screen->host_keyboard_lock) {
        Hp_unlock_keyboard(screen);
        Devices().Turn_scanner_on(0);
    }
}

}  // namespace

void Hp_queue_op(VtScreen* screen, WORD code) {
    HpBuffers* buffers = screen ? screen->HP_buffers : nullptr;
    if (!buffers || screen->pending_op_count >= HP_OP_QUEUE) return;
    buffers->op_queue[screen->pending_op_count++] = code;
}

void Run_hp_pending_ops(VtScreen* screen) {
    if (!screen || !screen->HP_buffers || screen->pending_op_count == 0) return;
    const int top = std::min<int>(screen->pending_op_count, HP_OP_QUEUE) - 1;
    const WORD code = screen->HP_buffers->op_queue[top];
    const bool allowed = code == HP_OP_ENTER ? Hp_prepare_enter(screen) : Hp_ready_to_reply(screen);
    if (!allowed) return;
    run_operation(screen, code);
    if (screen->pending_op_count > 0) --screen->pending_op_count;
    if (screen->pending_op_count > 0) hold_input(screen);
}

void Hp_transmit_enter(VtScreen* screen) {
    if (!screen) return;
    Reformatter().Note_reformatted_screen_change(screen->session);
    Hp_transmit(screen, true);
}

void Hp_transmit(VtScreen* screen, bool from_enter) {
    if (!screen) return;
    if (screen->block_mode) {
        // Cleared for the transmission so that its bytes reach the host.
        screen->block_mode = 0;
        screen->transmit_pending = 0;
        if (screen->page_mode) {
            if (screen->format_mode) Hp_transmit_page_fields(screen);
            else Hp_transmit_page(screen, from_enter);
        } else {
            if (screen->format_mode) Hp_transmit_field(screen);
            else Hp_transmit_line_block(screen, from_enter);
        }
        screen->block_mode = 1;
        // The keyboard stays locked until the host's ESC b.
        return;
    }
    if (screen->format_mode) Hp_transmit_field(screen);
    else Hp_transmit_line(screen, from_enter);
    release_input(screen);
}

void Hp_transmit_block(VtScreen* screen) { Hp_transmit(screen, false); }

bool Hp_take_dc1(VtScreen* screen) {
    if (!screen->dc1_received) return false;
    screen->dc1_received = 0;
    return true;
}

void Hp_send_dc2(VtScreen* screen) {
    BYTE text[3] = {DC2, CR, LF};
    int length = 1;
    if (!screen->page_mode) length = screen->auto_linefeed ? 3 : 2;
    Vt_send_to_host(screen, text, static_cast<WORD>(length), false);
}

bool Hp_dc2_handshake(VtScreen* screen) {
    if (!Hp_take_dc1(screen)) return false;
    if (screen->dc1_reply_sent) {
        screen->dc1_reply_sent = 0;
        return true;
    }
    const BYTE block_mode = screen->block_mode;
    screen->block_mode = 0;
    Hp_send_dc2(screen);
    screen->block_mode = block_mode;
    screen->dc1_reply_sent = 1;
    return false;
}

bool Hp_ready_to_reply(VtScreen* screen) {
    hold_input(screen);
    if (screen->strap_g && screen->strap_h) return true;
    if (screen->strap_g) return Hp_dc2_handshake(screen);
    return Hp_take_dc1(screen);
}

bool Hp_prepare_enter(VtScreen* screen) {
    hold_input(screen);
    if ((!screen->block_mode && !screen->strap_g) || screen->strap_h) return true;
    return Hp_dc2_handshake(screen);
}

void Hp_send_status(VtScreen* screen, const BYTE* text, int length) {
    // The longest text is a softkey string (80 bytes) or a status reply.
    BYTE reply[HP_SOFTKEY_STRING + 8];
    const int kept = std::clamp(length, 0, HP_SOFTKEY_STRING);
    if (kept) std::memcpy(reply, text, static_cast<std::size_t>(kept));
    int count = kept;
    if (screen->block_mode && screen->page_mode) {
        reply[count++] = RS;
    } else {
        reply[count++] = CR;
        if (screen->auto_linefeed) reply[count++] = LF;
    }
    if (screen->block_mode) {
        Vt_send_to_host(screen, reply, static_cast<WORD>(count), true);
    } else {
        Vt_send_to_host(screen, reply, static_cast<WORD>(count), false);
        release_input(screen);
    }
    screen->transmit_pending = 0;
}
