/*
 * Connects the terminal core to the VT and HP emulations and paints a session's record onto the
 * screen object. Bind_vthp_emulation fills one port table whose entries take a session index, look
 * up that session's VtScreen and read it, change it or pass the call on to the layer, the scan
 * code or the parser table. Copy_vthp_screen turns the record's cells into screen cells row by
 * row, joining double-byte pairs and marking double-size characters. CountDbcsCells uses the same
 * pair test, so both agree on which cells belong together.
 */
#include "emulation/vthp/vthp_session.h"
#include "emulation/vthp/vthp_scan.h"

#include "emulation/vthp/vthp_parsers.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/code_page_session.h"
#include "session/config_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Values of the record's local_screen that draw_local_screen acts on; restore_message_line shows
// the message row only while the field is 0.
constexpr BYTE HP_LOCAL_MODES = 10;
constexpr BYTE HP_LOCAL_SOFTKEYS = 11;
// Marker characters of the screen object's cells.
constexpr char16_t MARKER_WIDE_RIGHT = 1;     // right half of the wide character before it
constexpr char16_t MARKER_DOUBLE_WIDTH = 2;   // the character before it is double width
constexpr char16_t MARKER_DOUBLE_TOP = 3;     // ... and the top half of a double-height one
constexpr char16_t MARKER_DOUBLE_BOTTOM = 4;  // ... and the bottom half

// Gives null both for an index outside the table and for a session without a record, so one null
// test in the callers covers both.
VtScreen* screen_of(int index) { return index >= 0 && index < VTHP_SESSIONS ? Vt_screens[index] : nullptr; }

// A double-byte pair of the host code page at `character`, `next`; 0 when
// the two bytes are not one.
char16_t wide_pair(CCodePageTranslator& translator, BYTE character, BYTE next) {
    // A translator that knows its lead bytes decides from the first byte alone; otherwise the pair
    // is found by a trial conversion below.
    if (translator.CanTestServerLeadBytes()) {
        return translator.IsServerLeadByte(character) ? translator.ServerCharToWide(character, next) : 0;
    }
    // Printable ASCII is taken as a character of its own, which spares most Latin text the
    // conversion.
    if (character >= 0x20 && character <= 0x7E) return 0;
    const char pair[2] = {static_cast<char>(character), static_cast<char>(next)};
    char16_t out[4] = {};
    // Two single-byte characters convert to two results and so are no pair; only a count of
    // exactly 1 is. The limit also rejects U+FFFD, the replacement character of a failed
    // conversion.
    if (translator.ServerToWide(out, 4, pair, 2) == 1 && out[0] != 0 && out[0] < 0xFFFD) return out[0];
    return 0;
}

bool setup_session(int index, EmulationType type) {
    // The per-host configuration load before the set-up may have reset the
    // terminal level; the profile's level applies again.
    Host_link().Apply_session_terminal_level(index);
    return Setup_vthp_session(index, type);
}

// True means a local screen was drawn in place of the session's own; false means there is no
// record or neither local screen is up.
bool draw_local_screen(int index) {
    VtScreen* vt = screen_of(index);
    if (!vt) return false;
    if (vt->local_screen == HP_LOCAL_MODES) {
        Vthp_parsers().Draw_hp_modes_screen(vt);
        return true;
    }
    if (vt->local_screen == HP_LOCAL_SOFTKEYS) {
        Vthp_parsers().Draw_hp_softkey_screen(vt);
        return true;
    }
    return false;
}

void restore_message_line(int index) {
    VtScreen* vt = screen_of(index);
    if (vt && vt->local_screen == 0 && Setting_hp_message_row() && vt->message_pending) {
        Vthp_parsers().Show_hp_message_row(vt);
    }
}

BYTE rows(int index) { return Vthp_session_rows(index); }

BYTE columns(int index) {
    const VtScreen* screen = screen_of(index);
    // Without a record or a set width the answer is 80, so callers that divide or multiply by it
    // do not meet 0.
    if (!screen || screen->columns == 0) return 80;
    // The record's cells hold at most 132 columns.
    return static_cast<BYTE>(std::min<int>(screen->columns, VTHP_MAX_COLUMNS));
}

void get_cursor(int index, BYTE* row, BYTE* column) {
    const VtScreen* screen = screen_of(index);
    // Either pointer may be null when the caller wants only one of the two; a session without a
    // record reports 0, 0.
    if (row) *row = screen ? screen->cursor_row : 0;
    if (column) *column = screen ? screen->cursor_column : 0;
}

void set_cursor(int index, BYTE row, BYTE column) {
    if (VtScreen* screen = screen_of(index)) {
        screen->cursor_row = row;
        screen->cursor_column = column;
    }
}

void move_cursor(int index, int row, int column) {
    // Row and column are 0-based here and sent 1-based: row 4, column 9 goes out as ESC % 5 ; 10
    // R. A null record is dropped by the report routine.
    if (Setting_report_cursor_moves()) Report_cursor_private(screen_of(index), row, column);
}

void connected(int index) {
    if (VtScreen* screen = screen_of(index); screen && screen->screen_size_report_pending) {
        Report_screen_size_private(screen);
    }
}

// The title the host set, terminated even when it fills the record's field;
// valid until the next call.
const char* window_title(int index) {
    const VtScreen* screen = screen_of(index);
    // Null stands for no title set, so callers need not tell an empty string apart.
    if (!screen || !screen->window_title[0]) return nullptr;
    static char title[sizeof screen->window_title + 1];
    const std::size_t length = strnlen(screen->window_title, sizeof screen->window_title);
    std::memcpy(title, screen->window_title, length);
    title[length] = 0;
    return title;
}

void send_held_output() {
    // Runs on every pass, whether or not output is queued, because an HP cursor pause has to end
    // even on a quiet session.
    Vthp_parsers().Idle();
    // The network is tested before the call because Send_vt_pending_block empties the queues even
    // when it cannot send. A waiting key also postpones the flush to a later pass.
    if (Vt_pending_block_count > 0 && Host_link().Network_is_available() && !Terminal().Key_available()) {
        Send_vt_pending_block();
    }
}

// A masked-input area takes a password: a character typed there is kept out
// of the key trace and out of captured scripts.
bool cursor_in_masked_area(int index) {
    const VtScreen* screen = screen_of(index);
    if (!screen) return false;
    // The clamp keeps the row stride usable when the record's width is 0 or too large. At 80
    // columns, a cursor at row 2, column 5 is cell 165.
    const int columns = std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS);
    const int cell = screen->cursor_row * columns + screen->cursor_column;
    // set_cursor stores positions unchecked, so the range test must come before cell_flags is
    // read.
    return cell >= 0 && cell < VTHP_SCREEN_CELLS && (screen->cell_flags[cell] & VTHP_CELL_MASKED) != 0;
}

}  // namespace

bool Vthp_xterm_session(const VtScreen* screen) {
    const TelnetSession* session = screen ? Get_telnet_session(screen->session) : nullptr;
    return session && session->term_type == TERM_TYPE_XTERM;
}

void Copy_vthp_screen(int index) {
    const VtScreen* record = screen_of(index);
    int shown_rows = 0;
    int shown_columns = 0;
    // Leaves before the cursor is hidden, so an early return has nothing to restore.
    if (!Screen().Cell_area(&shown_rows, &shown_columns) || !record) return;
    ScreenPort& screen = Screen();
    screen.HideScreenCursor();
    CCodePageTranslator& translator = g_SessionTranslators[index];
    const bool double_byte = translator.IsMultiByte();
    const bool dbcs_display = Setting_double_byte_display();
    const int total_rows = std::min<int>(screen.GetSessionRows(index), VTHP_MAX_ROWS);
    const int total_columns = screen.GetSessionColumns(index);
    // One row is built here and handed over whole: the screen's area is
    // looked up per row, not per cell.
    static ScreenRowCells row_cells;
    // Sized for the wider of session and screen area. Each step below puts no more cells than it
    // takes from the record, so the row cannot outgrow total_columns before it is padded.
    row_cells.Fit(static_cast<std::size_t>(std::max(total_columns, shown_columns)));
    char16_t* const characters = row_cells.characters.data();
    DWORD* const attributes = row_cells.attributes.data();
    // Neighbouring cells mostly share their attribute and colour: each pair
    // is mapped once for its run.
    const DWORD plain = screen.Map_vthp_attribute(0, 0);
    const bool bright_bold = Vthp_xterm_session(record);
    // The remembered pair starts at 0, 0 with its mapping already in place, so the first
    // comparison is valid even before any cell is mapped.
    BYTE mapped_attribute = 0;
    BYTE mapped_colour = 0;
    DWORD mapped = plain;
    bool full_repaint = false;
    for (int row = 0; row < total_rows; ++row) {
        // Cells are character and attribute byte pairs, colours single bytes. At 80 columns, row 3
        // has base 240, so column 5 has its character at cells[490], its attribute at cells[491]
        // and its colour at colours[245].
        const int base = row * total_columns;
        const WORD line_attribute = record->line_attributes[row];
        int host = 0;
        int shown = 0;
        // Padding to the right of the host's columns takes the attribute of the row's last cell,
        // or the plain one if the session has no columns.
        DWORD last = plain;
        const auto put = [&](char16_t character, DWORD attribute) {
            characters[shown] = character;
            attributes[shown] = attribute;
            ++shown;
        };
        while (host < total_columns) {
            const BYTE character = record->cells[2 * (base + host)];
            const BYTE attribute_byte = record->cells[2 * (base + host) + 1];
            const BYTE colour = record->colours[base + host];
            if (attribute_byte != mapped_attribute || colour != mapped_colour) {
                mapped_attribute = attribute_byte;
                mapped_colour = colour;
                mapped = screen.Map_vthp_attribute(attribute_byte, Vthp_shown_colour(bright_bold, attribute_byte, colour));
            }
            const DWORD attribute = mapped;
            last = attribute;
            // The last column is never tried as a first half, since its partner would be the first
            // cell of the next row.
            const char16_t wide = double_byte && host + 1 < total_columns
                                      ? wide_pair(translator, character, record->cells[2 * (base + host + 1)])
                                      : 0;
            if (wide != 0) {
                put(wide, attribute);
                // With the double-byte display on, a pair whose character is not full width takes
                // one screen cell instead of two. Later cells of the row then move left by one,
                // and the whole area is repainted at the end.
                if (dbcs_display && !translator.IsFullWidthChar(wide)) full_repaint = true;
                else put(MARKER_WIDE_RIGHT, attribute);
                host += 2;
                continue;
            }
            put(Vt_display_char(index, character), attribute);
            ++host;
            // Only a blank or an empty cell is the pad of a double-size
            // character: line-drawing pieces sit on bytes below 0x20.
            const BYTE next = host < total_columns ? record->cells[2 * (base + host)] : BYTE{0};
            // The pad cell is replaced by a marker instead of being copied: 'A' and a blank on a
            // line with attribute 2 become 'A' and the value 3. A nonblank neighbour is left alone
            // and handled as a character in the next round.
            if (line_attribute != 0 && host < total_columns && (next == 0 || next == ' ') && shown < total_columns) {
                const char16_t marker = line_attribute == 2   ? MARKER_DOUBLE_TOP
                                        : line_attribute == 3 ? MARKER_DOUBLE_BOTTOM
                                                              : MARKER_DOUBLE_WIDTH;
                put(marker, attribute);
                ++host;
            }
        }
        while (shown < shown_columns) put(u' ', last);
        // The count is at least the area's width, and greater when the session has more columns
        // than the area shows.
        screen.Put_cells(row, 0, characters, attributes, shown);
    }

    screen.Refresh_message_line();
    screen.Report_session_cursor(index);
    // The cursor hidden at the start comes back only if the host has not turned it off.
    if (record->cursor_visible) screen.ShowScreenCursor();
    screen.Show_lock_line_if_remote();
    Scripts().Scripts_on_screen_update(index);
    // One repaint serves all rows, however many of them raised the flag.
    if (full_repaint) screen.Render_all_cells();
}

BYTE Vthp_session_rows(int) {
    // At least one row, and no more than a VT/HP record can hold.
    return static_cast<BYTE>(std::clamp(Setting_vt_rows(), 1, VTHP_MAX_ROWS));
}

// Tells how many host cells of a row fill the given number of display columns. For 3 columns over
// a pair that is not full width followed by "ab", the pair takes 2 cells but counts 1, and each
// letter adds 1 to both, giving 4. A full-width character that starts in the last column is
// counted whole.
int CountDbcsCells(int index, int row, BYTE display_columns) {
    if (!Screen().IsDbcsSession(index)) return display_columns;
    const VtScreen* screen = screen_of(index);
    if (!screen) return display_columns;
    // Only the low byte counts: -1 becomes 255, which the row test below turns into 0 cells.
    row &= 0xFF;
    const int width = Screen().GetSessionColumns(index);
    if (row >= Vthp_session_rows(index)) return 0;
    CCodePageTranslator& translator = g_SessionTranslators[index];
    const BYTE* cells = screen->cells + 2 * row * width;
    int cell = 0;
    int counted = 0;
    // The count stops at the row's end: the next row's cells are not this
    // row's columns.
    while (counted < display_columns && cell < width) {
        const bool has_next = cell + 1 < width;
        const char16_t wide = has_next ? wide_pair(translator, cells[2 * cell], cells[2 * (cell + 1)]) : 0;
        if (wide != 0) {
            cell += 2;
            counted += translator.IsFullWidthChar(wide) ? 2 : 1;
        } else {
            cell += 1;
            counted += 1;
        }
    }
    return cell;
}

void Bind_vthp_emulation() {
    EmulationPort p{};
    p.Start_layer = Init_vthp_layer;
    p.Stop_layer = Free_vt_holding_buffer;
    p.Setup_session = setup_session;
    p.Shutdown_session = Shutdown_vthp_session;
    // The two flags of the port's signature have no use in this layer and are dropped.
    p.Host_data = [](int index, const BYTE* data, WORD length, bool, bool) { Handle_vthp_host_data(index, data, length); };
    p.Key = Handle_vthp_key;
    p.Connected = connected;
    p.Window_title = window_title;
    p.Draw_local_screen = draw_local_screen;
    p.Copy_to_screen = Copy_vthp_screen;
    p.Restore_message_line = restore_message_line;
    p.Rows = rows;
    p.Columns = columns;
    // The parser table is looked up at each call, not copied now, so parsers bound or reset later
    // take effect without binding the port again.
    p.Input_field = [](int index, int n, BYTE* row, BYTE* column, WORD* length) {
        return Vthp_parsers().Input_field(index, n, row, column, length);
    };
    p.Clear_field_at = [](int index, int row, int column, bool move_cursor) {
        return Vthp_parsers().Clear_field_at(index, row, column, move_cursor);
    };
    p.Cursor_in_hidden_field = cursor_in_masked_area;
    p.Get_cursor = get_cursor;
    p.Set_cursor = set_cursor;
    p.Move_cursor = move_cursor;
    p.Send_held_output = send_held_output;
    // A VT/HP screen never re-arms the scanner after host data: its scans
    // follow the keyboard lock instead.
    p.Scanner_waits = [](int) { return true; };
    p.Send_macro = Send_vthp_macro;
    p.Print_job_open = [](int index) {
        const VtScreen* screen = Vthp_screen(index);
        return screen && screen->print_job_open;
    };
    p.Scan_data = Handle_vthp_scan_port_data;
    // Level 0 is HP; a session without a record answers false and so counts as not using HP keys.
    p.Uses_hp_keys = [](int index) {
        const VtScreen* screen = Vthp_screen(index);
        return screen && screen->settings.vt_level == 0;
    };
    // Applies the mode kept in the session's own record again, as another session may have been
    // active with a different one.
    p.Activated = [](int index) {
        VtScreen* screen = Vthp_screen(index);
        if (screen) Set_vthp_keyboard_mode(screen, screen->caps_lock_mode);
    };
    p.Flush_pending_send = [](int index) {
        const VtScreen* screen = Vthp_screen(index);
        // The record only decides whether to flush; the call itself works on the queues of all
        // sessions.
        if (screen && screen->pending_send_count) Send_vt_pending_block();
    };
    p.Bell_enabled = [](int index) {
        const VtScreen* screen = Vthp_screen(index);
        return screen && screen->settings.beep_enabled;
    };
    p.Set_bell_enabled = [](int index, bool on) {
        if (VtScreen* screen = Vthp_screen(index)) screen->settings.beep_enabled = on ? 1 : 0;
    };
    p.Set_key_click = [](int index, bool on) { Set_vthp_key_click(Vthp_screen(index), on ? 1 : 0); };
    p.Monitor_dump = Vthp_monitor_dump;
    Bind_emulation_port(EMULATION_VTHP, p);
    Register_session_module(Bind_vthp_emulation, Reset_vthp_services);
}
