// The HP 700/92 data stream, first stage: the byte loop over one host block,
// control characters, the printable path with the HP field and enhancement
// rules, and the single-character escapes. The parameterised families go to
// hp_sequences.cpp. A sequence the block ends inside is held by the layer and
// parsed again, whole, with the next block; the parser never waits.

#include "emulation/hp/hp_services.h"

#include "emulation/hp/hp_buffers.h"
#include "emulation/hp/hp_internal.h"
#include "emulation/hp/hp_keyboard.h"
#include "emulation/hp/hp_screen_ops.h"
#include "emulation/hp/hp_transmit.h"
#include "emulation/vthp/charset_file.h"
#include "emulation/vthp/vthp_parsers.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/terminal_config.h"
#include "foundation/log.h"
#include "session/device_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

int last_column(const VtScreen* screen) { return std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS) - 1; }

void message_beep(const VtScreen* screen) {
    if (screen->session == Current_session) Screen().SignalMessageBeep();
}

BYTE cursor_info(VtScreen* screen) {
    const BYTE* info = Hp_info(screen);
    return info ? info[screen->cursor_row * (last_column(screen) + 1) + screen->cursor_column] : 0;
}

BYTE convert(VtScreen* screen, BYTE byte) {
    if ((cursor_info(screen) & HP_CHARSET) == 0x40) return byte < 0x80 ? Vt_charset_tables[3][byte] : ' ';
    if (byte >= 0x80) return Vt_charset_tables[2][byte - 0x80];
    return byte;
}

// Set when a scan's auto-enter ends the block being parsed.
bool block_ended = false;

void check_buffers(const VtScreen* screen) {
    if (!screen->HP_buffers) LogLine(4, HP_LOG, "Assertion failed: screen->HP_buffers && screen->HP_buffers->HP_info");
}

// True when the character was dropped and nothing changed: format mode with
// no unprotected field to go to, the cursor back where it was. The printable
// characters right after it meet the same screen and are dropped the same
// way, so the caller drops them without the walk, which covers the whole
// screen for each one (a host could hold the window for seconds a megabyte).
bool printable(VtScreen* screen, BYTE byte) {
    check_buffers(screen);
    const BYTE character = convert(screen, byte);
    if (screen->format_mode && !Hp_in_unprotected_field(screen)) {
        const BYTE row = screen->cursor_row;
        const BYTE column = screen->cursor_column;
        Hp_next_unprotected_field(screen, false);
        if (!Hp_in_unprotected_field(screen)) return screen->cursor_row == row && screen->cursor_column == column;
    }
    if (screen->hp_insert_mode != 0) {
        // Mode 1 pushes the cell off the right margin onto the next row; mode 2 loses it.
        Hp_insert_char(screen, screen->hp_insert_mode == 1);
    }
    const int columns = last_column(screen) + 1;
    if (screen->cells[2 * (screen->cursor_row * columns + screen->cursor_column)] == 0) Hp_pad_line(screen);
    const int type = (cursor_info(screen) & HP_ENHANCEMENT) >> 2;
    Vt_fill_cells(screen, screen->cursor_row, screen->cursor_column, character, Hp_enhancement_attribute(type), 1);
    Hp_mark_changed(screen);

    const int last = last_column(screen);
    if (screen->format_mode) {
        if (screen->cursor_column < last && (cursor_info(screen) & HP_FIELD_CODE) != HP_FIELD_PROTECTED) {
            ++screen->cursor_column;
        } else if (Scan_in_progress && pConfig && pConfig->AutoEnterMode == 2) {
            // A scan that fills the last field is entered; the rest of the block waits no more.
            if (Hp_scan_next_field(screen)) block_ended = true;
        } else {
            Hp_next_unprotected_field(screen, false);
        }
        return false;
    }
    if (screen->cursor_column != screen->right_margin && screen->cursor_column < last) {
        ++screen->cursor_column;
    } else if (screen->strap_c) {
        // The cursor stays on the margin; the next byte overwrites it.
    } else if (screen->cursor_column >= last && screen->cursor_row + 1 >= Hp_rows(screen)) {
        // The last cell of the screen never wraps.
    } else {
        screen->cursor_column = screen->left_margin;
        Hp_line_feed(screen);
    }
    return false;
}

void set_field_code(VtScreen* screen, BYTE code) {
    if (BYTE* info = Hp_info(screen)) {
        BYTE& cell = info[screen->cursor_row * (last_column(screen) + 1) + screen->cursor_column];
        cell = static_cast<BYTE>((cell & ~HP_FIELD_CODE) | code);
    }
    Hp_pad_line(screen);
}

void set_margin(VtScreen* screen, bool left) {
    if (screen->format_mode) return;
    const BYTE column = screen->cursor_column;
    if (left ? column > screen->right_margin : column < screen->left_margin) {
        message_beep(screen);
        return;
    }
    (left ? screen->left_margin : screen->right_margin) = column;
}

void upper_case_escape(VtScreen* screen, BYTE letter) {
    switch (letter) {
    case 'A': Hp_cursor_up(screen); break;
    case 'B': Hp_cursor_down(screen); break;
    case 'C': Hp_cursor_right(screen); break;
    case 'D': Hp_cursor_left(screen); break;
    case 'E':
        Vthp_parsers().Reset_hp_terminal(screen, true);
        Devices().Turn_scanner_on(0);
        break;
    case 'F': Hp_home_down(screen); break;
    case 'G': screen->cursor_column = screen->left_margin; break;
    case 'H': Hp_home(screen); break;
    case 'I': Hp_horizontal_tab(screen); break;
    case 'J': Hp_clear_display(screen); break;
    case 'K': Hp_clear_line(screen); break;
    case 'L': Hp_insert_line(screen); break;
    case 'M': Hp_delete_line(screen); break;
    case 'N': screen->hp_insert_mode = 1; break;
    case 'O': Hp_delete_char(screen, true); break;
    case 'P': Hp_delete_char(screen, false); break;
    case 'Q': screen->hp_insert_mode = 2; break;
    case 'R': screen->hp_insert_mode = 0; break;
    case 'S': Hp_roll_up(screen); break;
    case 'T': Hp_roll_down(screen); break;
    case 'W':
        screen->format_mode = 1;
        Hp_clear_margins(screen);
        Hp_home(screen);
        break;
    case 'X': screen->format_mode = 0; break;
    case 'Y': screen->display_functions = 1; break;
    case 'Z': screen->display_functions = 0; break;
    default: break;
    }
    Hp_mark_changed(screen);
}

void lower_case_escape(VtScreen* screen, BYTE letter) {
    switch (letter) {
    case 'a': Hp_queue_op(screen, HP_OP_CURSOR_ABSOLUTE); break;
    case 'b':
        screen->locked_in_block_mode = 0;
        screen->host_keyboard_lock = 0;
        if (!screen->transmit_pending) {
            Hp_unlock_keyboard(screen);
            Devices().Turn_scanner_on(0);
        }
        message_beep(screen);
        break;
    case 'c':
        if (screen->block_mode) screen->locked_in_block_mode = 1;
        screen->host_keyboard_lock = 1;
        Hp_lock_keyboard(screen);
        Devices().Turn_scanner_off(0);
        break;
    case 'd': Hp_queue_op(screen, HP_OP_TRANSMIT_BLOCK); break;
    case 'g':
        Hp_soft_reset(screen);
        Devices().Turn_scanner_on(0);
        break;
    case 'h': Hp_home(screen); break;
    case 'i': Hp_back_tab(screen); break;
    case 'l': screen->memory_lock = 1; break;
    case 'm': screen->memory_lock = 0; break;
    default: break;
    }
}

void digit_escape(VtScreen* screen, BYTE digit) {
    const int column = screen->cursor_column;
    switch (digit) {
    case '1': screen->tab_stops[column] = 1; break;
    case '2': screen->tab_stops[column] = 0; break;
    case '3': Hp_clear_all_tabs(screen); break;
    case '4': set_margin(screen, true); break;
    case '5': set_margin(screen, false); break;
    case '9':
        if (!screen->format_mode) Hp_clear_margins(screen);
        break;
    default: break;
    }
}

void symbol_escape(VtScreen* screen, BYTE symbol) {
    switch (symbol) {
    case '@': Hp_hide_cursor_for_a_second(screen); break;
    case '[': set_field_code(screen, HP_FIELD_UNPROTECTED); break;
    case ']': set_field_code(screen, HP_FIELD_PROTECTED); break;
    case '{': set_field_code(screen, HP_FIELD_TRANSMIT); break;
    case '^': Hp_queue_op(screen, HP_OP_PRIMARY_STATUS); break;
    case '`': Hp_queue_op(screen, HP_OP_CURSOR_RELATIVE); break;
    case '~': Hp_queue_op(screen, HP_OP_SECONDARY_STATUS); break;
    default: break;
    }
}

// position: just after ESC.
void escape_dispatch(VtScreen* screen, BYTE* data, int length, int& position) {
    if (position >= length) {
        Hold_partial_sequence(screen, data, length, position);
        return;
    }
    const BYTE introducer = data[position];
    if (introducer == '$' || introducer == '%') {
        // The VT device sequences, found with their own finders (a button
        // caption's hexadecimal letters are not its final) in the sequence's
        // first VT_HOLD_LIMIT bytes (the ESC counted), as the VT parser
        // searches them: one not ended within them is dropped at that byte
        // however the reads cut it, and what follows is data. Their handlers
        // read no further than the final.
        const int limit = std::min(length, position + VT_HOLD_LIMIT - 1);
        if (Vthp_parsers().Device_sequence(screen, data, limit, position)) return;
        if (limit < length) {
            Log_sequence_dropped_at_hold_limit();
            position = limit;
            return;
        }
        Hold_partial_sequence(screen, data, length, position);
        return;
    }
    if (introducer == '&' || introducer == ')' || introducer == '*') {
        const int final_index = Hp_find_sequence_final(data, length, position);
        // From the ESC: what a hold of the sequence takes.
        const int so_far = (final_index < 0 ? length : final_index + 1) - position + 1;
        if (!Vthp_sequence_fits_hold(so_far)) {
            // Too long to act on, wherever the reads cut it: skipped to its
            // final, in this block or in those that follow.
            if (final_index < 0) {
                screen->hp_skipping_sequence = 1;
                position = length;
            } else {
                position = final_index + 1;
            }
            return;
        }
        if (final_index < 0) {
            Hold_partial_sequence(screen, data, length, position);
            return;
        }
        if (introducer == '&') {
            ++position;
            Hp_ampersand_dispatch(screen, data, length, position, final_index);
        } else if (introducer == ')') {
            Hp_designate_alternate_set(screen, data[final_index]);
            position = final_index + 1;
        } else {
            ++position;
            Hp_star_dispatch(screen, data, position, final_index);
        }
        return;
    }
    ++position;
    if (introducer >= 'A' && introducer <= 'Z') upper_case_escape(screen, introducer);
    else if (introducer >= 'a' && introducer <= 'z') lower_case_escape(screen, introducer);
    else if (introducer >= '0' && introducer <= '9') digit_escape(screen, introducer);
    else symbol_escape(screen, introducer);
}

}  // namespace

int Hp_find_sequence_final(const BYTE* data, int length, int position) {
    for (int i = position + 1; i < length; ++i) {
        if ((data[i] >= 0x40 && data[i] <= 0x5F) || (i + 1 < length && (data[i + 1] < 0x21 || data[i + 1] > 0x7E))) {
            return i;
        }
    }
    return -1;
}

void Hp_control_char(VtScreen* screen, BYTE byte) {
    switch (byte) {
    case 0x05: {
        const BYTE ack = 0x06;
        Vt_send_to_host(screen, &ack, 1, false);
        break;
    }
    case 0x07: Vthp_error_beep(screen); break;
    case 0x08:
        if (screen->cursor_column > 0) --screen->cursor_column;
        break;
    case 0x09: Hp_horizontal_tab(screen); break;
    case 0x0A: Hp_line_feed(screen); break;
    case 0x0D:
        screen->cursor_column = screen->left_margin;
        if (screen->auto_linefeed) Hp_line_feed(screen);
        break;
    case 0x0E:
        Hp_start_enhancement(screen);
        if (Hp_in_unprotected_field(screen)) Hp_set_enhancement_type(screen, 2);
        else Hp_set_charset_bits(screen, screen->hp_alternate_set);
        break;
    case 0x0F:
        Hp_start_enhancement(screen);
        Hp_set_charset_bits(screen, 0);
        break;
    case 0x11: screen->dc1_received = 1; break;
    default: break;
    }
}

namespace {

// The bytes of a sequence being skipped (hp_skipping_sequence) from the
// start of a block, up to and including its final as Hp_find_sequence_final
// would find it: a byte 0x40-0x5F, or the byte before one outside 0x21-0x7E.
// Every byte skipped before the block is known to be no final.
int skip_to_final(VtScreen* screen, const BYTE* data, int length) {
    for (int i = 0; i < length; ++i) {
        if (data[i] < 0x21 || data[i] > 0x7E) {
            screen->hp_skipping_sequence = 0;
            return i;
        }
        if (data[i] >= 0x40 && data[i] <= 0x5F) {
            screen->hp_skipping_sequence = 0;
            return i + 1;
        }
    }
    return length;
}

// What decides whether a deferred operation may run: the queue, the host's
// DC1 and the straps and mode the handshake follows.
std::uint32_t operation_gate(const VtScreen* screen) {
    return static_cast<std::uint32_t>(screen->pending_op_count) | (screen->dc1_received ? 1u << 16 : 0) |
           (screen->strap_g ? 1u << 17 : 0) | (screen->strap_h ? 1u << 18 : 0) |
           (screen->block_mode ? 1u << 19 : 0);
}

// Runs the deferred operations the handshake allows now, most recent first:
// each DC1 allows one; without a handshake (straps G and H) all run, so that
// none waits for unrelated host data.
void run_ready_operations(VtScreen* screen) {
    while (screen->pending_op_count != 0) {
        const WORD before = screen->pending_op_count;
        Run_hp_pending_ops(screen);
        if (screen->pending_op_count >= before) return;
    }
}

}  // namespace

void Hp_parse_block(VtScreen* screen, BYTE* data, int length) {
    int position = 0;
    // The last byte was a printable character dropped with nothing changed.
    bool dropping = false;
    block_ended = false;
    if (screen->hp_skipping_sequence && screen->settings.vt_level == 0) position = skip_to_final(screen, data, length);
    while (position < length && !block_ended) {
        if (screen->settings.vt_level != 0) {
            Vthp_parsers().Parse_vt(screen, data + position, length - position);
            return;
        }
        const std::uint32_t gate = operation_gate(screen);
        const BYTE byte = data[position++];
        if (byte == HP_ESC) {
            dropping = false;
            escape_dispatch(screen, data, length, position);
        } else if (byte < 0x20 && byte != 0x1E) {
            dropping = false;
            Hp_control_char(screen, byte);
        } else if (byte >= 0x7F && byte <= 0x9F) {
            continue;
        } else if (dropping) {
            check_buffers(screen);
        } else {
            dropping = printable(screen, byte);
        }
        // A deferred operation runs where the stream allows it (queued with
        // the handshake done, or the host's DC1 arriving), not where a read
        // happens to end: the same bytes give the same screen and replies
        // however TCP cut them.
        if (screen->pending_op_count != 0 && operation_gate(screen) != gate) {
            run_ready_operations(screen);
            dropping = false;
        }
    }
}

void Parse_hp_data_stream(VtScreen* screen, BYTE* data, int length) {
    if (!screen || (!data && length)) return;
    // A width change may have come from outside the stream; never start past the edges.
    Hp_clamp_margins(screen);
    if (length > 0) Hp_parse_block(screen, data, length);
    block_ended = false;
    if (screen->settings.vt_level != 0) return;
    // A new screen: the message row is due again.
    screen->message_pending = 1;
    if (screen->format_mode && Scan_delivered && pConfig && pConfig->AutoEnterMode == 1) {
        Scan_delivered = 0;
        Hp_scan_auto_enter(screen);
        return;
    }
    if (screen->pending_op_count != 0) run_ready_operations(screen);
}

void Hp_run_locally(VtScreen* screen, const BYTE* text, int length) {
    if (!screen || !text || length <= 0) return;
    if (screen->parse_depth == 0) {
        Vt_local_echo(screen, text, length);
        return;
    }
    // Local strings are at most a softkey's 80 bytes or a key's ESC pair.
    BYTE copy[HP_SOFTKEY_STRING];
    const int count = std::min(length, HP_SOFTKEY_STRING);
    std::memcpy(copy, text, static_cast<std::size_t>(count));
    const WORD held = screen->held_length;
    ++screen->parse_depth;
    Hp_parse_block(screen, copy, count);
    --screen->parse_depth;
    if (screen->held_length != held) {
        LogLine(2, HP_LOG, "HP: a local string ended inside a sequence; its tail was dropped");
        screen->held_length = held;
    }
}
