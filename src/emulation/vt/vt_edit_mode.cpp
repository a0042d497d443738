// Block (edit) mode of a VT screen: the qualified areas the host marks in
// the cells' field flags (guarded, selected, masked), the host field
// delimiters, field moves, the block transfer that sends the operator's
// input back, the single input-row variant, and the printer controller.
//
// The parser and the key path call these on the user-interface thread. Every
// walk over cells stays inside the session's rows and columns as they are
// now; a row remembered from before a size change is dropped, never read.

#include "emulation/vt/vt_internal.h"
#include "emulation/vt/vt_services.h"
#include "emulation/vthp/vt_line_drawing.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/terminal_config.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <string>

namespace {

// Field flags of a cell beyond the two the writer reads.
constexpr BYTE CELL_GUARDED_START = 0x02;
// Closing a selected area puts this on each of its cells, while CELL_FIELD_START stays on the
// opening cell only. Transfers collect by this flag, and field moves stop on the other.
constexpr BYTE CELL_SELECTED = 0x04;
constexpr BYTE CELL_FIELD_START = 0x08;
constexpr BYTE CELL_MASKED_START = 0x20;
// The senders collect a transfer in pieces of this many bytes.
constexpr std::size_t TRANSFER_PIECE = 512;
// The input row goes in pieces of at most 510 bytes.
constexpr std::size_t MARKED_TEXT_PIECE = 510;
constexpr BYTE TAB = 0x09;
constexpr BYTE CR = 0x0D;

// At least 1 even when the screen reports no columns, because set_cursor_index divides by it.
int columns_of(const VtScreen* screen) { return std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS); }
int cell_count(const VtScreen* screen) { return Vt_rows(screen) * columns_of(screen); }
// Both coordinates are clamped first, so a cursor parked past the edge still names a cell. With 80
// columns, row 2 and column 80 give 2 * 80 + 79 = 239.
int cursor_index(const VtScreen* screen) {
    const int column = std::min<int>(screen->cursor_column, columns_of(screen) - 1);
    const int row = std::min<int>(screen->cursor_row, Vt_rows(screen) - 1);
    return row * columns_of(screen) + column;
}
// The index must already be below cell_count, as nothing is clamped here. With 80 columns, 165
// becomes row 2, column 5.
void set_cursor_index(VtScreen* screen, int index) {
    screen->cursor_row = static_cast<BYTE>(index / columns_of(screen));
    screen->cursor_column = static_cast<BYTE>(index % columns_of(screen));
}

// The cell with `mark`, searched backwards from the cursor cell (the cursor
// cell itself first); -1 when none.
int find_mark_backwards(const VtScreen* screen, BYTE mark) {
    for (int i = cursor_index(screen); i >= 0; --i) {
        if (screen->cell_flags[i] & mark) return i;
    }
    return -1;
}

// A cell's byte as it leaves: a line-drawing piece (held on a byte below
// 0x20) goes as its look-alike, never as a control such as XON or ^C.
BYTE cell_out(const VtScreen* screen, int index) { return Vt_ascii_lookalike(screen->cells[2 * index]); }

// The character a transfer sends for a cell: a masked cell its real one.
BYTE sent_char(const VtScreen* screen, int index) {
    // cells holds two bytes for each cell but masked_chars only one, hence the different indexing.
    return (screen->cell_flags[index] & VT_CELL_MASKED) ? screen->masked_chars[index] : cell_out(screen, index);
}

// All four bounds are inclusive.
struct TransferRange {
    int first_row = 0;
    int last_row = 0;
    int first_column = 0;
    int last_column = 0;
};

// Line transmit wins over everything and gives the cursor row alone. Otherwise dec53 limits the
// rows by the margins, and with neither set the whole screen goes. With margins 5 to 20 and ttm
// clear, a cursor on row 10 gives rows 5 to 10, and one on row 2 gives row 5 alone.
TransferRange transfer_range(const VtScreen* screen) {
    TransferRange r;
    const int last = Vt_rows(screen) - 1;
    r.last_row = last;
    r.last_column = columns_of(screen) - 1;
    const int cursor_row = std::min<int>(screen->cursor_row, last);
    if (screen->line_transmit) {
        r.first_row = r.last_row = cursor_row;
    } else if (screen->dec53) {
        // Bottom is clamped to the screen first and top then to bottom, so the range is never
        // upside down. Margins 30 and 40 on a 24-row screen both become 23.
        const int bottom = std::min<int>(screen->bottom_margin, last);
        r.first_row = std::min<int>(screen->top_margin, bottom);
        r.last_row = screen->ttm ? bottom : std::max(cursor_row, r.first_row);
    }
    return r;
}

// Sends a whole transfer in pieces, each with the force flag (edit mode holds
// typed data back; a transfer must go).
void send_pieces(VtScreen* screen, const std::string& bytes, std::size_t piece) {
    // 1200 bytes with a piece of 512 go as 512, 512 and 176. An empty string sends nothing at all.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        Vt_send_to_host(screen, reinterpret_cast<const BYTE*>(bytes.data() + at), static_cast<WORD>(n), true);
    }
}

void end_transfer(VtScreen* screen, std::string& bytes) {
    // A terminator of zero means none. It joins the text before the cutting, so a transfer that
    // found no cells still sends the terminator.
    if (screen->block_terminator) bytes += static_cast<char>(screen->block_terminator);
    send_pieces(screen, bytes, TRANSFER_PIECE);
}

void add_separator(const VtScreen* screen, std::string& bytes) {
    if (screen->field_separator) bytes += static_cast<char>(screen->field_separator);
}

// The text of a masked area is a password: the connection is told before it
// is sent, so no dump of the transfer spells it (trailing blanks are none of
// it).
void note_masked_text(const VtScreen* screen, std::string& secret) {
    while (!secret.empty() && (secret.back() == ' ' || secret.back() == 0)) secret.pop_back();
    // Text that was all blanks has been trimmed to nothing by now and is not reported. Callers
    // flush on every unmasked cell, so an empty string is the usual case here.
    if (!secret.empty())
        Host_link().Note_sent_secret(screen->session, reinterpret_cast<const BYTE*>(secret.data()),
                                     static_cast<int>(secret.size()));
    secret.clear();
}

// The cells of the range that `take` accepts, with the field separator after
// each run of them that is followed by a cell it refuses.
template <typename Take>
std::string collect_runs(const VtScreen* screen, Take take, bool separator_at_end) {
    const TransferRange r = transfer_range(screen);
    const int columns = columns_of(screen);
    std::string bytes;
    std::string masked;
    bool in_run = false;
    for (int row = r.first_row; row <= r.last_row; ++row) {
        for (int column = r.first_column; column <= r.last_column; ++column) {
            const int index = row * columns + column;
            const bool taken = take(index);
            // Masked characters gather until the first cell that is refused or unmasked, which
            // flushes them as one secret. A row end does not flush, so a masked area that wraps
            // onto the next row is reported whole.
            if (taken && (screen->cell_flags[index] & VT_CELL_MASKED)) masked += static_cast<char>(sent_char(screen, index));
            else note_masked_text(screen, masked);
            if (taken) {
                bytes += static_cast<char>(sent_char(screen, index));
                in_run = true;
            } else if (in_run) {
                // in_run makes a gap of any length give one separator. Two taken cells A and B,
                // three refused ones, then C give A, B, separator, C.
                add_separator(screen, bytes);
                in_run = false;
            }
        }
    }
    // A masked run that reaches the last cell of the range has no later cell to flush it. This
    // must happen before the caller sends the returned bytes.
    note_masked_text(screen, masked);
    if (in_run && separator_at_end) add_separator(screen, bytes);
    return bytes;
}

}  // namespace

// Sends protected and unprotected cells alike, with a separator after each row, the last included.
// It reads through cell_out, so the contents of masked_chars never leave by this path.
void Vt_send_range(VtScreen* screen) {
    const TransferRange r = transfer_range(screen);
    const int columns = columns_of(screen);
    std::string bytes;
    for (int row = r.first_row; row <= r.last_row; ++row) {
        for (int column = r.first_column; column <= r.last_column; ++column)
            bytes += static_cast<char>(cell_out(screen, row * columns + column));
        add_separator(screen, bytes);
    }
    end_transfer(screen, bytes);
}

void Vt_send_unprotected(VtScreen* screen) {
    // With false as the last argument, a run that touches the end of the range gets no separator
    // after it.
    std::string bytes = collect_runs(
        screen, [screen](int index) { return !(screen->cell_flags[index] & VT_CELL_PROTECTED); }, false);
    end_transfer(screen, bytes);
}

void Vt_send_selected_fields(VtScreen* screen) {
    std::string bytes;
    const bool delimited = screen->settings.field_delims_on;
    if (delimited) {
        // Both counts at zero mean they were not taken since the last transfer, as
        // Send_block_transfer clears them, so they are taken now.
        if (screen->field_count == 0 && screen->fields_before_cursor == 0) Vt_count_fields(screen);
        // The host counts the fields the operator tabbed over; never fewer
        // than none.
        if (screen->fields_before_cursor > 0) {
            // With a field_count of 5 and 2 fields before the cursor, three tabs lead the answer.
            // A cursor in the first field has a count of 0 and sends none.
            const int tabs = std::max(0, screen->field_count - screen->fields_before_cursor);
            bytes.append(static_cast<std::size_t>(tabs), static_cast<char>(TAB));
        }
    }
    std::string fields =
        collect_runs(screen, [screen](int index) { return (screen->cell_flags[index] & CELL_SELECTED) != 0; }, true);
    if (delimited) {
        // The last field's trailing space is not part of the answer.
        const std::size_t separator = screen->field_separator && !fields.empty() &&
                                              static_cast<BYTE>(fields.back()) == screen->field_separator
                                          ? 1
                                          : 0;
        // Exactly one space goes, from just before a closing separator if there is one. "AB  "
        // followed by a separator becomes "AB " and that separator.
        if (fields.size() > separator && fields[fields.size() - 1 - separator] == ' ')
            fields.erase(fields.size() - 1 - separator, 1);
    }
    bytes += fields;
    end_transfer(screen, bytes);
}

void Vt_send_current_field(VtScreen* screen) {
    std::string bytes;
    // A cursor outside any field first moves to the next field start. The test is repeated below
    // because a start mark may belong to an area not yet closed, whose cells are not selected. If
    // that fails too, only the terminator goes.
    if (!Vt_cursor_in_selected_area(screen)) Vt_next_field(screen, 0);
    if (Vt_cursor_in_selected_area(screen)) {
        int index = cursor_index(screen);
        while (index > 0 && !(screen->cell_flags[index] & CELL_FIELD_START)) --index;
        // Having walked back to the start mark, the loop below runs forward over selected cells,
        // so the whole field goes wherever in it the cursor stood.
        const int total = cell_count(screen);
        std::string masked;
        while (index < total && (screen->cell_flags[index] & CELL_SELECTED)) {
            if (screen->cell_flags[index] & VT_CELL_MASKED) masked += static_cast<char>(sent_char(screen, index));
            else note_masked_text(screen, masked);
            bytes += static_cast<char>(sent_char(screen, index));
            ++index;
        }
        note_masked_text(screen, masked);
        add_separator(screen, bytes);
        // The cursor is left on the cell just after the field, so another call moves on to the
        // next one. A field that ends on the last cell keeps the cursor there, since there is no
        // cell beyond it.
        set_cursor_index(screen, std::min(index, total - 1));
    }
    end_transfer(screen, bytes);
}

// Sends the marked row from column 0 up to, but not including, the cursor column, then a CR. With
// the cursor in column 6, columns 0 to 5 go. The CR goes even when the row yields no text.
void Vt_send_marked_text(VtScreen* screen) {
    const int row = screen->mark_row;
    // A row past the screen (the size changed since it was marked) sends
    // nothing of its cells.
    std::string bytes;
    if (row >= 0 && row < Vt_rows(screen)) {
        const int columns = columns_of(screen);
        const int end = std::min<int>(screen->cursor_column, columns);
        for (int column = 0; column < end; ++column) bytes += static_cast<char>(cell_out(screen, row * columns + column));
    }
    bytes += static_cast<char>(CR);
    send_pieces(screen, bytes, MARKED_TEXT_PIECE);
}

void Vt_end_masked_area(VtScreen* screen) {
    const int start = find_mark_backwards(screen, CELL_MASKED_START);
    if (start < 0) return;
    for (int i = start; i < cursor_index(screen); ++i) {
        screen->cell_flags[i] |= VT_CELL_MASKED;
        // Blanked so that a transfer sends spaces, not a byte left from earlier use of the cell,
        // until something new is stored here. The cursor cell is outside the area.
        screen->masked_chars[i] = ' ';
    }
}

namespace {

// DAQ (CSI Ps o): closes the open areas the table names, then opens one.
void define_area(VtScreen* screen, int ps) {
    if (ps == 7) {
        // This value only sets a tab stop. It returns before the code below, so open areas and the
        // rendition stay as they are.
        const int column = std::min<int>(screen->cursor_column, VTHP_TAB_STOPS - 1);
        screen->tab_stops[column] = 1;
        return;
    }
    if (ps != 0 && ps != 1 && ps != 2 && ps != 10) return;
    const BYTE open = screen->rendition;
    const bool selected_open = (open & VT_RENDITION_SELECTED) != 0;
    // Cell flags are touched only in edit mode, while the rendition at the end changes either way.
    // The closing calls do not alter the rendition, so the copy in open stays valid throughout.
    if (screen->edit_mode) {
        if (ps != 1 && (open & VT_RENDITION_PROTECTED)) Vt_end_guarded_area(screen);
        if (open & VT_RENDITION_MASKED) Vt_end_masked_area(screen);
        if (selected_open) Vt_end_selected_area(screen);
        const int index = cursor_index(screen);
        if (!selected_open) {
            if (ps == 1) screen->cell_flags[index] |= CELL_GUARDED_START;
            else if (ps == 2) screen->cell_flags[index] |= CELL_FIELD_START;
            else if (ps == 10) screen->cell_flags[index] |= CELL_MASKED_START;
        }
    }
    // All three area bits are dropped before at most one is set, so areas never overlap in the
    // rendition. A ps of 0 leaves none.
    BYTE rendition = static_cast<BYTE>(open & ~(VT_RENDITION_PROTECTED | VT_RENDITION_MASKED | VT_RENDITION_SELECTED));
    if (ps == 1) rendition |= VT_RENDITION_PROTECTED;
    else if (ps == 2) rendition |= VT_RENDITION_SELECTED;
    else if (ps == 10) rendition |= VT_RENDITION_MASKED;
    screen->rendition = rendition;
}

bool csi_equals_honoured() { return pConfig && pConfig->VtHpOption64 != 0; }

}  // namespace

// A field counts when a cell holds the start character and the cell after it is selected, so a
// stray start character in plain text is ignored. The loop stops one cell early because it looks
// at the next cell's flags.
void Vt_count_fields(VtScreen* screen) {
    if (!screen) return;
    screen->field_count = 0;
    screen->fields_before_cursor = 0;
    const BYTE start = screen->settings.field_start_char;
    const int total = cell_count(screen);
    const int cursor = cursor_index(screen);
    int all = 0;
    int before = 0;
    for (int i = 0; i + 1 < total; ++i) {
        if (screen->cells[2 * i] != start || !(screen->cell_flags[i + 1] & CELL_SELECTED)) continue;
        ++all;
        if (i < cursor) ++before;
    }
    // The last start found before the cursor is the field the cursor is in or has just passed, and
    // it is left out. With 4 fields and the cursor in the third, before goes from 3 to 2, and
    // Vt_send_selected_fields then sends 4 - 2 = 2 tabs.
    if (before > 0) --before;
    screen->field_count = static_cast<std::int16_t>(std::min(all, 0x7FFF));
    screen->fields_before_cursor = static_cast<std::int16_t>(std::min(before, 0x7FFF));
}

void Vt_csi_equals_mode(VtScreen* screen, int& position, BYTE final) {
    if (!csi_equals_honoured() || (final != 'h' && final != 'l')) return;
    int values[VT_MAX_PARAMETERS];
    int count = 0;
    if (!Vt_read_parameters(position + 1, final, values, VT_MAX_PARAMETERS, &count)) return;
    // Value 3 enables marking whichever final byte came. Value 1 remembers a row only after that,
    // so the host has to send 3 first.
    if (values[0] == 3) {
        screen->mark_enabled = 1;
    } else if (values[0] == 1) {
        if (final == 'h' && screen->mark_enabled) {
            screen->edit_mode = 1;
            // From now on Send_block_transfer sends this row in place of any fields, until
            // mark_row goes back to -1.
            screen->mark_row = static_cast<std::int16_t>(std::min<int>(screen->cursor_row, Vt_rows(screen) - 1));
        } else {
            screen->edit_mode = final == 'l';
            screen->mark_row = -1;
        }
    }
}

void Vt_media_copy(VtScreen* screen, int& position, bool dec_private) {
    int values[VT_MAX_PARAMETERS];
    int count = 0;
    if (!Vt_read_parameters(position + (dec_private ? 1 : 0), 'i', values, VT_MAX_PARAMETERS, &count)) return;
    // A second 5 while the controller is on is ignored, so no second job is opened over the first.
    if (values[0] == 5 && !screen->printer_controller) {
        screen->print_job_open = Devices().Open_print_job(screen->session);
        screen->printer_controller = 1;
    } else if (values[0] == 4 && screen->printer_controller) {
        // The controller may be on without an open job, so the close depends on what the open call
        // returned.
        if (screen->print_job_open) Devices().Close_print_job(screen->session);
        screen->printer_controller = 0;
        screen->print_job_open = 0;
    }
}

void Vt_define_area(VtScreen* screen, int ps) { define_area(screen, ps); }

void Vt_set_block_terminator(VtScreen* screen, int ps) {
    static constexpr BYTE terminators[6] = {0, 0x0C, 0x03, 0x04, 0x0D, 0x13};
    // Entry 0 is zero, which end_transfer reads as no terminator. A value outside 0 to 5 keeps the
    // terminator already set.
    if (ps >= 0 && ps <= 5) screen->block_terminator = terminators[ps];
}

// Only the start is marked here. The cells become selected when Vt_end_selected_area runs, with
// the cursor by then just past the area.
void Vt_start_selected_area(VtScreen* screen) { screen->cell_flags[cursor_index(screen)] |= CELL_FIELD_START; }

void Vt_end_selected_area(VtScreen* screen) {
    const int start = find_mark_backwards(screen, CELL_FIELD_START);
    if (start < 0) return;
    for (int i = start; i < cursor_index(screen); ++i) {
        // Selecting also removes protection, so a cell is never both. The start mark is kept for
        // field moves. With the start at cell 10 and the cursor at 15, cells 10 to 14 are
        // selected.
        screen->cell_flags[i] = static_cast<BYTE>((screen->cell_flags[i] | CELL_SELECTED) &
                                                  ~(VT_CELL_PROTECTED | CELL_GUARDED_START));
    }
}

void Vt_start_guarded_area(VtScreen* screen) { screen->cell_flags[cursor_index(screen)] |= CELL_GUARDED_START; }

void Vt_end_guarded_area(VtScreen* screen) {
    int start = find_mark_backwards(screen, CELL_GUARDED_START);
    if (start < 0) {
        // No start mark: the area begins at the top of the screen.
        screen->cell_flags[0] |= CELL_GUARDED_START;
        start = 0;
    }
    for (int i = start; i < cursor_index(screen); ++i) {
        // The reverse of closing a selected area: field starts inside the guarded area are wiped,
        // so Vt_next_field no longer stops there.
        screen->cell_flags[i] =
            static_cast<BYTE>((screen->cell_flags[i] | VT_CELL_PROTECTED) & ~(CELL_SELECTED | CELL_FIELD_START));
    }
}

// Works in two steps. Without transmit_now it only asks the host with ESC S, and esc_s_sent keeps
// further calls from asking again. Once transmit_now is set, a call sends the data and clears
// esc_s_sent for the next round.
void Send_block_transfer(VtScreen* screen) {
    if (!screen->edit_mode) return;
    if (!screen->transmit_now) {
        if (!screen->esc_s_sent) {
            static constexpr BYTE request[2] = {VT_ESC, 'S'};
            Vt_send_to_host(screen, request, 2, true);
            screen->esc_s_sent = 1;
        }
        return;
    }
    // A marked row takes precedence over the area modes and is used once.
    if (screen->mark_row >= 0) {
        Vt_send_marked_text(screen);
        screen->mark_row = -1;
    } else if (screen->gatm) {
        // gatm matters only when satm is set: it decides whether protected cells go along with the
        // rest. The other two choices are the same in both branches.
        if (screen->satm) Vt_send_range(screen);
        else if (screen->matm) Vt_send_selected_fields(screen);
        else Vt_send_current_field(screen);
    } else {
        if (screen->satm) Vt_send_unprotected(screen);
        else if (screen->matm) Vt_send_selected_fields(screen);
        else Vt_send_current_field(screen);
    }
    screen->esc_s_sent = 0;
    // With delimiters on, each transfer ends edit mode, and the next delimiter from the host turns
    // it on again. The counts are cleared only after sending, because Vt_send_selected_fields
    // reads them.
    if (screen->settings.field_delims_on) {
        screen->field_count = 0;
        screen->fields_before_cursor = 0;
        screen->transfer_started = 0;
        screen->edit_mode = 0;
    }
}

bool Vt_field_delimiter(VtScreen* screen, BYTE character) {
    if (!screen->settings.field_delims_on || Key_in_progress) return false;
    if (character == screen->settings.field_start_char) {
        // The delimiter is about to be written in the cursor cell, so the field begins one cell
        // further on. A delimiter in the very last cell gets no start mark.
        const int next = cursor_index(screen) + 1;
        if (next < cell_count(screen)) screen->cell_flags[next] |= CELL_FIELD_START;
        screen->erase_all = 1;
        screen->gatm = 1;
        // With satm clear and matm set, Send_block_transfer picks Vt_send_selected_fields.
        screen->matm = 1;
        screen->satm = 0;
        screen->block_terminator = CR;
        screen->field_separator = 0;
        screen->in_field = 1;
        screen->edit_mode = 1;
    } else if (screen->in_field && character == screen->settings.field_end_char) {
        // Runs before the end character is written, while the cursor is still on its cell. With
        // the start delimiter in cell 10 and the end one arriving at 14, cells 11 to 13 are
        // selected and neither delimiter is sent as input.
        Vt_end_selected_area(screen);
        screen->in_field = 0;
        screen->edit_mode = 1;
    }
    // The delimiter itself is still written.
    return false;
}

// Closes the gap up to the field end character, or to the end of the row if there is none. In a
// field "ABCD" with the cursor on B, the result is "ACD" and a blank.
void Vt_delete_char_in_field(VtScreen* screen) {
    const int columns = columns_of(screen);
    const int row = std::min<int>(screen->cursor_row, Vt_rows(screen) - 1);
    const int from = std::min<int>(screen->cursor_column, columns - 1);
    int last = columns - 1;
    for (int column = from; column < columns; ++column) {
        if (screen->cells[2 * (row * columns + column)] == screen->settings.field_end_char) {
            last = column - 1;
            break;
        }
    }
    // True when the cursor is on the end character itself: there is nothing to delete, and the
    // delimiter must not move.
    if (last < from) return;
    for (int column = from; column < last; ++column) {
        const int index = row * columns + column;
        // Only the character byte moves. The second byte of each cell and its flags stay in place,
        // so the field keeps its extent.
        screen->cells[2 * index] = screen->cells[2 * (index + 1)];
    }
    screen->cells[2 * (row * columns + last)] = ' ';
    Vt_mark_repaint(screen);
}

bool Vt_cursor_in_input_field(const VtScreen* screen) {
    if (!screen->settings.field_delims_on) return false;
    // in_field covers a field whose end delimiter has not come yet, as its cells are not selected
    // until then.
    return screen->in_field || (screen->cell_flags[cursor_index(screen)] & CELL_SELECTED);
}

// The search begins after the cursor cell and, when it may wrap, tests that cell last. So a lone
// field with the cursor on its start is still found, and a screen without marks ends the loop
// after one round.
bool Vt_next_field(VtScreen* screen, int stop_at_end) {
    if (!screen->edit_mode) return false;
    const int total = cell_count(screen);
    const int start = cursor_index(screen);
    int index = start;
    for (;;) {
        ++index;
        if (index >= total) {
            if (stop_at_end) return false;
            index = 0;
        }
        if (screen->cell_flags[index] & CELL_FIELD_START) {
            set_cursor_index(screen, index);
            return true;
        }
        if (index == start) return false;
    }
}

// From inside a field this goes to that field's own start first, and from there to the field
// before it. One wrap from top to bottom is allowed.
bool Vt_previous_field(VtScreen* screen) {
    if (!screen->edit_mode) return false;
    const int total = cell_count(screen);
    int index = cursor_index(screen);
    bool wrapped = false;
    for (;;) {
        --index;
        if (index < 0) {
            if (wrapped) break;
            wrapped = true;
            index = total - 1;
        }
        if (screen->cell_flags[index] & CELL_FIELD_START) {
            set_cursor_index(screen, index);
            return true;
        }
    }
    // Reached only after every cell was searched without finding a mark, so this returns false and
    // the cursor stays put.
    return Vt_next_field(screen, 0);
}

bool Vt_cursor_in_selected_area(const VtScreen* screen) {
    return (screen->cell_flags[cursor_index(screen)] & CELL_SELECTED) != 0;
}

// A tab outside a scan just moves to the next field, wrapping at the end. During a scan
// AutoEnterMode decides: 1 presses Enter every time, 2 only when no field follows, and other
// values move as usual.
void Vt_edit_mode_tab(VtScreen* screen) {
    if (!Scan_in_progress) {
        Vt_next_field(screen, 0);
        return;
    }
    const int action = pConfig ? pConfig->AutoEnterMode : 0;
    const auto beep_and_enter = [screen] {
        // Only the session in front beeps, but the Enter goes to the screen's own session either
        // way.
        if (screen->session == Current_session) Screen().SignalMessageBeep();
        Handle_vthp_key(screen->session, 13);
    };
    if (action == 1) {
        beep_and_enter();
    } else if (action == 2) {
        // The 1 forbids wrapping, so the last field gives false and Enter follows. Vt_next_field
        // also returns false outside edit mode, and Enter goes then too.
        if (!Vt_next_field(screen, 1)) beep_and_enter();
    } else {
        Vt_next_field(screen, 0);
    }
}
