// Modes, rendition and character writing of the VT emulation: SGR, DECSCA,
// DECSC/DECRC, the ANSI modes (SM/RM), the DEC private modes, DECSCL, the
// keyboard action mode, the soft reset (DECSTR) and the writer of one graphic
// character with autowrap, insert mode, double-width rows, protected and
// masked cells and Thai combining clusters. The parser and the dispatchers
// call these; the resets are also called by the VT/HP layer and the reset
// keys. Every position the writer touches is kept inside the session's
// screen, whatever the host sends.

#include "emulation/vt/vt_internal.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/code_page_session.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <cstring>

BYTE Vt_device_view_rows = 0;
BYTE Vt_device_view_columns = 0;
bool Vt_device_view_stale = false;

void Vt_refresh_device_view(int session) {
    if (!Vt_device_view_stale) return;
    Vt_device_view_stale = false;
    // The layout the switches asked for is applied first, so the view read
    // is the one the new width has.
    Screen().UpdateSessionScreenSize(session);
    Screen().GetScreenView(nullptr, nullptr, &Vt_device_view_columns, &Vt_device_view_rows);
}

namespace {

// ---- Configuration settings this file reads, named by what they do.

int bold_foreground() { return Setting_bold_foreground(); }
int bold_background() { return Setting_bold_background(); }
bool block_on_srm() { return Setting_block_on_srm(); }
bool thai_spacing() { return Setting_thai_spacing(); }

// ---- Small helpers

int columns_of(const VtScreen* screen) { return std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS); }
int last_column(const VtScreen* screen) { return columns_of(screen) - 1; }
int bottom_of(const VtScreen* screen) { return std::min<int>(screen->bottom_margin, Vt_rows(screen) - 1); }
bool double_width_row(const VtScreen* screen) {
    return screen->cursor_row < VTHP_MAX_ROWS && screen->line_attributes[screen->cursor_row] != 0;
}


void set_foreground(VtScreen* screen, int colour) {
    screen->attribute = static_cast<WORD>((screen->attribute & ~0x0F00) | ((colour & 0x0F) << 8));
}
void set_background(VtScreen* screen, int colour) {
    screen->attribute = static_cast<WORD>((screen->attribute & ~0xF000) | ((colour & 0x0F) << 12));
}

void set_attribute_bits(VtScreen* screen, WORD on, WORD off) {
    screen->attribute = static_cast<WORD>((screen->attribute | on) & ~off);
}
void set_rendition_bits(VtScreen* screen, BYTE on, BYTE off) {
    screen->rendition = static_cast<BYTE>((screen->rendition | on) & ~off);
}

// The combining-cluster state: cluster_count counts the combining bytes
// absorbed since the last cluster at (cluster_row, cluster_col); the byte
// cluster_second holds 1 when the previous character written was a space
// (the cell writers set it to 255, "none", whenever they change cells).
constexpr BYTE PREVIOUS_SPACE = 1;
constexpr BYTE NO_CLUSTER = 255;

struct ClusterState {
    BYTE second, row, column;
    std::int32_t count;
};
ClusterState cluster_state(const VtScreen* screen) {
    return {screen->cluster_second, screen->cluster_row, screen->cluster_col, screen->cluster_count};
}
void set_cluster_state(VtScreen* screen, const ClusterState& state) {
    screen->cluster_second = state.second;
    screen->cluster_row = state.row;
    screen->cluster_col = state.column;
    screen->cluster_count = state.count;
}
void clear_cluster(VtScreen* screen) {
    screen->cluster_second = NO_CLUSTER;
    screen->cluster_count = 0;
}

// Writes one cell with the current attribute and draws it at once when the
// session is on the screen with nothing waiting to be repainted. The writer's
// own cells keep the cluster state (the cell writers clear it for every other
// change of cells), so the Thai spacing can count across the characters.
void write_cell(VtScreen* screen, BYTE character) {
    const ClusterState kept = cluster_state(screen);
    Vt_fill_cells(screen, screen->cursor_row, screen->cursor_column, character, screen->attribute, 1);
    set_cluster_state(screen, kept);
    if (screen->session != Current_session || Redisplay_needed || !Screen().Cursor_in_view()) return;
    Screen().Report_session_cursor(screen->session);
    // Drawn as the screen copy shows it: bold colours brightened for xterm.
    const BYTE colour = Vthp_shown_colour(Vt_xterm_host(screen), static_cast<BYTE>(screen->attribute),
                                          static_cast<BYTE>(screen->attribute >> 8));
    Screen().PutScreenCharAttr(character, static_cast<WORD>((screen->attribute & 0x00FF) | (colour << 8)));
}

// The character into the cursor cell, respecting a typist's protected cells
// and masked input cells, and the protection of the rendition carried into
// the cell's field flags.
void write_character_cell(VtScreen* screen, BYTE character) {
    const int index = screen->cursor_row * columns_of(screen) + screen->cursor_column;
    if (index < 0 || index >= VTHP_SCREEN_CELLS) return;
    BYTE& flags = screen->cell_flags[index];
    if ((flags & VT_CELL_PROTECTED) && Key_in_progress) return;
    if (flags & VT_CELL_MASKED) {
        screen->masked_chars[index] = character;
        character = '*';
    }
    write_cell(screen, character);
    if (!double_width_row(screen) && Key_in_progress) return;
    if (screen->rendition & VT_RENDITION_PROTECTED) flags = static_cast<BYTE>(flags | VT_CELL_PROTECTED);
    else flags = static_cast<BYTE>(flags & ~VT_CELL_PROTECTED);
}

// A cursor left one past the last column by the previous character goes to
// the start of the next row, the region scrolling at its bottom margin. Below
// the region the cursor moves down to the last row and stays there, as a
// line feed does.
void pending_wrap(VtScreen* screen) {
    screen->cursor_column = 0;
    const int rows = Vt_rows(screen);
    if (screen->cursor_row == bottom_of(screen)) Vt_scroll_up(screen, 1);
    else if (screen->cursor_row < rows - 1) ++screen->cursor_row;
    else screen->cursor_row = static_cast<BYTE>(rows - 1);
    screen->cluster_count = 0;
}

// True when the character was taken into the Thai cluster left of the cursor
// (the cursor does not move).
bool absorbed_into_cluster(VtScreen* screen, BYTE character) {
    const int column = screen->cursor_column;
    if (column == 0) {
        clear_cluster(screen);
        return false;
    }
    const int row = screen->cursor_row;
    const int index = row * columns_of(screen) + column - 1;
    if (index < 0 || index >= VTHP_SCREEN_CELLS) return false;
    const BYTE base = screen->cells[2 * index];
    if (!SessionIsThaiBaseChar(screen->session, base)) return false;
    BYTE bytes[3] = {base, 0, 0};
    int length = 1;
    BYTE* combining = screen->combining + 2 * index;
    while (length < 3 && combining[length - 1] != 0) {
        bytes[length] = combining[length - 1];
        ++length;
    }
    // A base already holding two combining bytes takes no more.
    if (length >= 3) return false;
    bytes[length++] = character;
    if (!SessionIsThaiCluster(screen->session, bytes, length)) return false;
    combining[length - 2] = character;
    if (row != screen->cluster_row || column < screen->cluster_col) screen->cluster_count = 0;
    if (thai_spacing()) {
        ++screen->cluster_count;
        screen->cluster_row = static_cast<BYTE>(row);
        screen->cluster_col = static_cast<BYTE>(column);
    }
    return true;
}

// A typist in edit mode outside a selected area is taken to the next field,
// before and after each character.
bool typist_needs_field(const VtScreen* screen) {
    return screen->edit_mode && Key_in_progress && !Vt_cursor_in_selected_area(screen);
}

// After a second space in a row: the spaces that the combining bytes of the
// last clusters did not take, so that the host's padding lines up again.
void thai_spacing_after(VtScreen* screen, BYTE character, bool previous_space) {
    const bool space = character == ' ';
    if (screen->cluster_count != 0 && previous_space && space) {
        const std::int32_t missing = screen->cluster_count;
        screen->cluster_count = 0;
        const bool after_cluster =
            screen->cursor_row == screen->cluster_row && screen->cursor_column >= screen->cluster_col;
        const bool typing_outside = !screen->edit_mode || !Vt_cursor_in_selected_area(screen);
        if (after_cluster && typing_outside && !screen->insert_mode && !double_width_row(screen)) {
            const int stop = std::max(last_column(screen) - 1, 0);
            for (std::int32_t i = 0; i < missing && screen->cursor_column < stop; ++i) Vt_put_char(screen, ' ');
        }
    }
    screen->cluster_second = space ? PREVIOUS_SPACE : 0;
}

}  // namespace

void Vt_put_char(VtScreen* screen, BYTE character) {
    const int columns = columns_of(screen);
    if (screen->cursor_row >= Vt_rows(screen)) screen->cursor_row = static_cast<BYTE>(Vt_rows(screen) - 1);
    if (screen->cursor_column > columns) screen->cursor_column = static_cast<BYTE>(columns);
    if (screen->cursor_column >= columns) {
        if (screen->autowrap) pending_wrap(screen);
        else screen->cursor_column = static_cast<BYTE>(columns - 1);
    }

    if (screen->has_combining) {
        if (absorbed_into_cluster(screen, character)) return;
    }
    const bool previous_space = screen->cluster_second == PREVIOUS_SPACE;

    if (typist_needs_field(screen)) {
        if (!Vt_next_field(screen, 0)) return;
        Vt_mark_repaint(screen);
    }
    if (screen->insert_mode) Vt_insert_characters(screen, 1);
    Vt_end_single_shift(screen);

    const bool wide = double_width_row(screen);
    if (wide) {
        int column = screen->cursor_column;
        if (column % 2) ++column;
        column = std::min(column, std::max(columns - 2, 0));
        screen->cursor_column = static_cast<BYTE>(column);
    }
    write_character_cell(screen, character);
    if (wide && screen->cursor_column + 1 < columns) {
        // The right half of a double-width character: a space with the
        // attribute, whatever the cell's protection or masking.
        ++screen->cursor_column;
        write_cell(screen, ' ');
    }
    ++screen->cursor_column;

    if (typist_needs_field(screen)) Vt_next_field(screen, 0);
    if (screen->cursor_column > last_column(screen)) {
        // With autowrap the cursor waits one past the end for the next
        // character; without it the last character keeps being overwritten.
        if (!screen->autowrap) screen->cursor_column = static_cast<BYTE>(wide ? std::max(columns - 2, 0) : columns - 1);
        else screen->cursor_column = static_cast<BYTE>(columns);
    }
    if (screen->has_combining) thai_spacing_after(screen, character, previous_space);
}

BYTE Vt_mask_for_rendition(VtScreen* screen, BYTE character) {
    if (screen->rendition & VT_RENDITION_INVISIBLE) return ' ';
    if (screen->rendition & VT_RENDITION_MASKED) return '*';
    return character;
}

void Vt_save_cursor(VtScreen* screen) {
    screen->saved_row = screen->cursor_row;
    screen->saved_col = screen->cursor_column;
    screen->saved_rendition = screen->rendition;
    screen->saved_attribute = screen->attribute;
    std::memcpy(screen->saved_g_sets, screen->g_sets, sizeof screen->g_sets);
}

void Vt_restore_cursor(VtScreen* screen) {
    // A saved pending wrap, or a position saved on a larger screen, comes
    // back inside the screen.
    screen->cursor_row = static_cast<BYTE>(std::min(int{screen->saved_row}, Vt_rows(screen) - 1));
    screen->cursor_column = static_cast<BYTE>(std::min(int{screen->saved_col}, last_column(screen)));
    screen->rendition = screen->saved_rendition;
    screen->attribute = screen->saved_attribute;
    std::memcpy(screen->g_sets, screen->saved_g_sets, sizeof screen->g_sets);
    Vt_forget_run_table(screen);
}

void Vt_soft_reset(VtScreen* screen) {
    Clear_keyboard_lock(screen);
    Set_vthp_cursor_visible(screen, 1);

    Vt_set_margins(screen, 0, 0);
    screen->origin_mode = 0;
    Vt_unlock_keyboard(screen);

    // xterm's terminfo promises automatic margins (am) and its reset strings
    // do not turn them back on, so an xterm host keeps autowrap; the cursor
    // and keypad keys go back to their normal sequences, which `reset` and
    // `tput init` count on.
    const bool xterm = Vt_xterm_host(screen);
    screen->autowrap = xterm ? 1 : 0;
    if (xterm) {
        screen->cursor_keys_app = 0;
        screen->keypad_app = 0;
    }
    screen->insert_mode = 0;
    screen->erase_all = 1;
    screen->edit_mode = 0;
    screen->gatm = screen->satm = screen->matm = 1;
    screen->dec13 = 0;
    screen->line_transmit = 0;
    screen->ttm = 1;
    screen->dec53 = 1;
    screen->transmit_now = 1;
    screen->esc_s_sent = 0;
    screen->field_separator = '\r';
    screen->block_terminator = 0;
    screen->mark_enabled = 0;
    screen->mark_row = -1;

    screen->rendition = 0;
    screen->attribute = static_cast<WORD>(Vt_default_colour(screen) << 8);
    Vt_reset_charsets(screen);

    clear_cluster(screen);
    Vt_save_cursor(screen);
}

void Vt_dec_private_mode(VtScreen* screen, int& position, BYTE final) {
    if (final == 'i') {
        Vt_media_copy(screen, position, true);
        return;
    }
    if (final != 'h' && final != 'l' && final != 'J' && final != 'K' && final != 'n') return;
    int values[VT_MAX_PARAMETERS];
    int count = 0;
    if (!Vt_read_parameters(position + 1, final, values, VT_MAX_PARAMETERS, &count)) return;
    const int ps = values[0];
    if (final == 'J') {
        Vt_selective_erase_in_display(screen, ps);
        return;
    }
    if (final == 'K') {
        Vt_selective_erase_in_line(screen, ps);
        return;
    }
    if (final == 'n') {
        Vt_device_status_report(screen, ps, true);
        return;
    }
    // A VT host sets one mode per sequence; xterm's terminfo sets several in
    // one ("CSI ? 12 ; 25 h" shows the cursor), each parameter a mode.
    const int modes = Vt_xterm_host(screen) ? std::clamp(count, 1, VT_MAX_PARAMETERS) : 1;
    for (int i = 0; i < modes; ++i) Vt_dec_private_mode_value(screen, values[i], final == 'h');
}

void Vt_dec_private_mode_value(VtScreen* screen, int ps, bool set) {
    if (Vt_alternate_screen_mode(screen, ps, set)) return;
    const BYTE on = set ? 1 : 0;
    switch (ps) {
    case 1: screen->cursor_keys_app = on; break;
    case 3: {
        if (!screen->deccolm_locked) {
            screen->columns = set ? 132 : 80;
            Screen().RequestSessionScreenSize(screen->session);
            Vt_refresh_session_facts(screen);
        }
        // Whether or not the width changed, the rows are laid out afresh:
        // the view is read again (when next wanted) and the whole screen
        // cleared from home.
        Vt_device_view_stale = true;
        // The input row belongs to the old layout; keeping it would send a
        // row that may no longer exist.
        screen->mark_row = -1;
        Vt_cursor_position(screen, 0, 0);
        Vt_erase_in_display(screen, 2);
        break;
    }
    case 6:
        screen->origin_mode = on;
        screen->cursor_column = 0;
        screen->cursor_row = set ? static_cast<BYTE>(std::min<int>(screen->top_margin, bottom_of(screen))) : 0;
        break;
    case 7: screen->autowrap = on; break;
    case 10: screen->edit_mode = on; break;
    case 11: screen->line_transmit = on; break;
    case 13: screen->dec13 = on; break;
    case 14: screen->transmit_now = on; break;
    case 25: Set_vthp_cursor_visible(screen, on); break;
    case 40: screen->deccolm_locked = set ? 0 : 1; break;
    case 53: screen->dec53 = on; break;
    case 67: screen->settings.backarrow_del = set ? 0 : 1; break;
    default: break;
    }
}

void Vt_select_rendition(VtScreen* screen, int ps) {
    const bool bold_before = screen->attribute & VT_ATTRIBUTE_BOLD;
    const BYTE colours = Vt_default_colour(screen);
    switch (ps) {
    case 0:
        screen->attribute = static_cast<WORD>(colours << 8);
        screen->rendition = 0;
        break;
    case 1:
        set_attribute_bits(screen, VT_ATTRIBUTE_BOLD, VT_ATTRIBUTE_FAINT);
        set_rendition_bits(screen, VT_RENDITION_BOLD, 0);
        break;
    case 2:
        set_attribute_bits(screen, VT_ATTRIBUTE_FAINT, VT_ATTRIBUTE_BOLD);
        set_rendition_bits(screen, 0, VT_RENDITION_BOLD);
        break;
    case 3: set_attribute_bits(screen, VT_ATTRIBUTE_ITALIC, 0); break;
    case 4:
        set_attribute_bits(screen, VT_ATTRIBUTE_UNDERLINE, 0);
        set_rendition_bits(screen, VT_RENDITION_UNDERLINE, 0);
        break;
    case 5:
        set_attribute_bits(screen, VT_ATTRIBUTE_BLINK, 0);
        set_rendition_bits(screen, VT_RENDITION_BLINK, 0);
        break;
    case 7:
        set_attribute_bits(screen, VT_ATTRIBUTE_REVERSE, 0);
        set_rendition_bits(screen, VT_RENDITION_REVERSE, 0);
        break;
    case 8: set_rendition_bits(screen, VT_RENDITION_INVISIBLE, 0); break;
    case 9: set_attribute_bits(screen, VT_ATTRIBUTE_CROSSED_OUT, 0); break;
    case 22:
        set_attribute_bits(screen, 0, VT_ATTRIBUTE_BOLD | VT_ATTRIBUTE_FAINT);
        set_rendition_bits(screen, 0, VT_RENDITION_BOLD);
        break;
    case 23: set_attribute_bits(screen, 0, VT_ATTRIBUTE_ITALIC); break;
    case 24:
        set_attribute_bits(screen, 0, VT_ATTRIBUTE_UNDERLINE);
        set_rendition_bits(screen, 0, VT_RENDITION_UNDERLINE);
        break;
    case 25:
        set_attribute_bits(screen, 0, VT_ATTRIBUTE_BLINK);
        set_rendition_bits(screen, 0, VT_RENDITION_BLINK);
        break;
    case 27:
        set_attribute_bits(screen, 0, VT_ATTRIBUTE_REVERSE);
        set_rendition_bits(screen, 0, VT_RENDITION_REVERSE);
        break;
    case 28: set_rendition_bits(screen, 0, VT_RENDITION_INVISIBLE); break;
    case 29: set_attribute_bits(screen, 0, VT_ATTRIBUTE_CROSSED_OUT); break;
    case 39: set_foreground(screen, colours & 0x0F); break;
    case 49: set_background(screen, colours >> 4); break;
    default:
        if (ps >= 30 && ps <= 37) set_foreground(screen, ps - 30);
        else if (ps >= 40 && ps <= 47) set_background(screen, ps - 40);
        else if (ps >= 90 && ps <= 97) set_foreground(screen, ps - 82);
        else if (ps >= 100 && ps <= 107) set_background(screen, ps - 92);
        break;
    }
    // A configured bold colour follows the bold bit: it comes in when bold
    // comes on and the default colour comes back when bold goes off.
    const bool bold_after = screen->attribute & VT_ATTRIBUTE_BOLD;
    if (bold_before == bold_after) return;
    const int foreground = bold_foreground();
    const int background = bold_background();
    if (foreground != 0) set_foreground(screen, bold_after ? foreground - 1 : colours & 0x0F);
    if (background != 0) set_background(screen, bold_after ? background - 1 : colours >> 4);
}

namespace {

// The screen's sixteen colours (red, green, blue), in the order of the
// attribute word's colour nibbles: the eight ANSI colours, then the bright ones.
constexpr BYTE palette_rgb[16][3] = {
    {0, 0, 0},       {255, 0, 0},     {0, 255, 0},     {255, 255, 0},   {0, 0, 255},     {255, 0, 255},
    {0, 255, 255},   {192, 192, 192}, {128, 128, 128}, {255, 128, 128}, {128, 255, 128}, {255, 255, 128},
    {128, 128, 255}, {255, 128, 255}, {128, 255, 255}, {255, 255, 255},
};

// The levels of the 6x6x6 colour cube (indices 16-231).
constexpr int cube_level[6] = {0, 95, 135, 175, 215, 255};

constexpr int nearest_palette_colour(int red, int green, int blue) {
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < 16; ++i) {
        const long dr = red - palette_rgb[i][0], dg = green - palette_rgb[i][1], db = blue - palette_rgb[i][2];
        // Weighted as the eye weighs the three, so that greys stay grey.
        const long distance = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (best_distance < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

constexpr VtIndexedColours make_indexed_colours() {
    VtIndexedColours table{};
    for (int index = 0; index < 256; ++index) {
        int colour = index;
        if (index >= 16 && index < 232) {
            const int cube = index - 16;
            colour = nearest_palette_colour(cube_level[cube / 36], cube_level[(cube / 6) % 6], cube_level[cube % 6]);
        } else if (index >= 232) {
            const int grey = 8 + 10 * (index - 232);
            colour = nearest_palette_colour(grey, grey, grey);
        }
        table.entry[index] = static_cast<BYTE>(colour);
    }
    return table;
}

// The layout Vt_direct_palette_colour (vt_internal.h) relies on.
constexpr bool palette_is_two_cubes_and_a_grey() {
    for (int i = 0; i < 16; ++i) {
        if (i == 7) continue;
        const bool low_cube = i < 7 || i == 15;
        for (int c = 0; c < 3; ++c) {
            const int bit = i == 15 ? 1 : ((i & 7) >> c) & 1;
            const int want = low_cube ? (bit ? 255 : 0) : (bit ? 255 : 128);
            if (palette_rgb[i][c] != want) return false;
        }
    }
    return palette_rgb[7][0] == 192 && palette_rgb[7][1] == 192 && palette_rgb[7][2] == 192;
}
static_assert(palette_is_two_cubes_and_a_grey(), "Vt_direct_palette_colour follows the palette's layout");

inline int direct_colour(int red, int green, int blue) { return Vt_direct_palette_colour(red, green, blue); }

// The colour of an extended-colour SGR at values[i] (38 or 48), its palette
// entry in *colour (-1 when the form is not one we know or a value is out of
// range); returns how many list entries the colour took, the 38 or 48 included.
int extended_colour(const int* values, int count, int i, int* colour) {
    *colour = -1;
    if (i + 1 >= count) return 1;
    if (values[i + 1] == 5) {
        if (i + 2 >= count) return 2;
        if (values[i + 2] <= 255) *colour = Vt_indexed_colours.entry[values[i + 2]];
        return 3;
    }
    if (values[i + 1] == 2) {
        if (i + 4 >= count) return count - i;
        const int r = values[i + 2], g = values[i + 3], b = values[i + 4];
        if (r <= 255 && g <= 255 && b <= 255) *colour = direct_colour(r, g, b);
        return 5;
    }
    return 2;
}

}  // namespace

int Vt_nearest_palette_colour(int red, int green, int blue) {
    if (red < 0 || red > 255 || green < 0 || green > 255 || blue < 0 || blue > 255)
        return nearest_palette_colour(red, green, blue);
    return direct_colour(red, green, blue);
}

constinit const VtIndexedColours Vt_indexed_colours = make_indexed_colours();

void Vt_select_rendition_list(VtScreen* screen, const int* values, int count) {
    for (int i = 0; i < count;) {
        const int ps = values[i];
        // The eight colours, the bulk of what hosts send, leave the bold bit
        // and so the bold colours alone: set here without the full selection.
        if (ps >= 30 && ps <= 37) {
            set_foreground(screen, ps - 30);
            ++i;
            continue;
        }
        if (ps >= 40 && ps <= 47) {
            set_background(screen, ps - 40);
            ++i;
            continue;
        }
        if (ps != 38 && ps != 48) {
            Vt_select_rendition(screen, ps);
            ++i;
            continue;
        }
        // The sub-parameters are the colour's, never renditions of their own.
        int colour = -1;
        i += extended_colour(values, count, i, &colour);
        if (colour < 0) continue;
        if (ps == 38) set_foreground(screen, colour);
        else set_background(screen, colour);
    }
}

void Vt_select_rendition_bytes(VtScreen* screen, int position, BYTE final) {
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    // One parameter and its sub-parameters: "38:5:n", "38:2:r:g:b" and the
    // form with a colour-space field before the three ("38:2::r:g:b").
    // Sub-parameters past these are counted and dropped.
    constexpr int MAX_PARTS = 6;
    int i = position;
    // Parameters past the kept ones are read and dropped, as the plain
    // reader drops them: a list is then the same whether or not it holds a
    // colon, and whatever reads cut it.
    for (int index = 0; i < length; ++index) {
        int parts[MAX_PARTS] = {};
        int count = 0;
        for (;;) {
            // An empty part reads as 0.
            int value = 0;
            while (i < length && data[i] >= '0' && data[i] <= '9') {
                value = std::min(value * 10 + (data[i] - '0'), VT_PARAMETER_LIMIT);
                ++i;
            }
            if (count < MAX_PARTS) parts[count] = value;
            if (count <= MAX_PARTS) ++count;
            if (i < length && data[i] == ':') {
                ++i;
                continue;
            }
            break;
        }
        // Ended by anything but ";" or the final, the list stops here, keeping
        // what came before, as the plain reader does; the parameter under way
        // is not applied.
        const bool last = i >= length || data[i] != ';';
        if (last && (i >= length || data[i] != final)) return;
        const int ps = parts[0];
        if (index >= VT_MAX_PARAMETERS) {
            // Dropped.
        } else if (count == 1) {
            Vt_select_rendition_list(screen, &ps, 1);
        } else if ((ps == 38 || ps == 48) && count <= MAX_PARTS) {
            int colour = -1;
            if (parts[1] == 5 && count == 3 && parts[2] <= 255) {
                colour = Vt_indexed_colours.entry[parts[2]];
            } else if (parts[1] == 2 && (count == 5 || count == 6)) {
                // With six parts the third is the colour space, often empty.
                const int* rgb = parts + (count - 3);
                if (rgb[0] <= 255 && rgb[1] <= 255 && rgb[2] <= 255) colour = direct_colour(rgb[0], rgb[1], rgb[2]);
            }
            if (colour >= 0) {
                if (ps == 38) set_foreground(screen, colour);
                else set_background(screen, colour);
            }
        }
        // Sub-parameters of any other rendition are forms we do not know: the
        // parameter is ignored rather than applied in a sense it may not have.
        if (last) return;
        ++i;
    }
}

void Vt_select_protection(VtScreen* screen, int ps) {
    if (ps == 0 || ps == 2) set_rendition_bits(screen, 0, VT_RENDITION_PROTECTED);
    else if (ps == 1) set_rendition_bits(screen, VT_RENDITION_PROTECTED, 0);
}

void Vt_set_ansi_mode(VtScreen* screen, int ps, BYTE final) {
    const bool set = final == 'h';
    if (!set && final != 'l') return;
    const BYTE on = set ? 1 : 0;
    switch (ps) {
    case 1: screen->gatm = on; break;
    case 2:
        if (set) {
            Vt_lock_keyboard(screen);
            Devices().Turn_scanner_off(0);
        } else {
            Vt_unlock_keyboard(screen);
            Devices().Turn_scanner_on(0);
        }
        break;
    case 4: screen->insert_mode = on; break;
    case 6: screen->erase_all = on; break;
    case 12:
        if (set) {
            screen->settings.local_echo = 0;
            screen->edit_mode = 0;
            screen->mark_row = -1;
        } else {
            screen->settings.local_echo = 1;
            screen->gatm = screen->satm = screen->matm = 0;
            if (block_on_srm()) {
                screen->edit_mode = 1;
                screen->satm = 1;
                screen->field_separator = '\t';
                screen->block_terminator = '\r';
            }
        }
        break;
    case 15: screen->matm = on; break;
    case 16: screen->ttm = on; break;
    case 17: screen->satm = on; break;
    case 20: screen->newline_mode = on; break;
    default: break;
    }
}

void Vt_set_conformance_level(VtScreen* screen, int ps1, int ps2, bool has_ps2) {
    if (ps1 == 61) {
        screen->settings.vt_level = 1;
        screen->settings.c1_8bit = 0;
    } else if (ps1 == 62) {
        screen->settings.vt_level = 2;
        screen->settings.c1_8bit = has_ps2 && ps2 != 0 && ps2 != 2 ? 0 : 1;
    }
    Vt_forget_run_table(screen);  // the level decides whether 0x80-0x9F are controls
}

void Vt_lock_keyboard(VtScreen* screen) { screen->keyboard_locked = 1; }

void Vt_unlock_keyboard(VtScreen* screen) {
    screen->keyboard_locked = 0;
    if (screen->session != Current_session) return;
    Vt_mark_repaint(screen);
    // Keys typed while the host held the keyboard are not for it now.
    while (Terminal().Key_available()) Terminal().Read_key();
}

void Vt_select_c1_transmission(VtScreen* screen, int& position) {
    const BYTE final = Host_data_block.data[position++];
    if (final == 'F') screen->settings.c1_8bit = 0;
    else if (final == 'G') screen->settings.c1_8bit = 1;
}

void Vt_scanner_on(VtScreen*) {
    Devices().Turn_scanner_on(0);
}
