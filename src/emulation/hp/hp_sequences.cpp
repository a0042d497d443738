// The HP 700/92 data stream, second stage: the parameterised families ESC &
// (cursor addressing, enhancements, softkeys, messages, keyboard modes,
// straps, display width), ESC ) and ESC *. Called with the whole sequence in
// the block (the first stage holds cut ones); bytes that follow a final as
// data (softkey labels and strings, host messages) are held when the block
// ends before them.

#include "emulation/hp/hp_buffers.h"
#include "emulation/hp/hp_internal.h"
#include "emulation/hp/hp_keyboard.h"
#include "emulation/hp/hp_screen_ops.h"
#include "emulation/hp/hp_transmit.h"
#include "emulation/hp/hp_services.h"
#include "emulation/vthp/vthp_parsers.h"
#include "emulation/vthp/vthp_services.h"
#include "platform/format.h"
#include "session/device_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One group of a parameterised sequence: optional sign, digits, letter.
struct Group {
    int number;  // saturated at HP_NUMBER_LIMIT; 0 when no digits
    bool has_number;
    // Set by a leading "+" as well as "-", since +3 and 3 have the same value but one is a
    // relative move and the other an absolute position.
    bool is_signed;
    BYTE letter;
};

// Groups from `from` to the final at `final_index`, inclusive. More groups
// than any sequence uses are passed over.
constexpr int MAX_GROUPS = 16;

// Splits the bytes into groups in the order they arrive and returns how many were stored. "+5c10R"
// gives 5, signed, 'c' and then 10, unsigned, 'R'. A byte that is neither a leading sign nor a
// digit ends its group, and the letter keeps its case because softkeys and keyboard_modes tell
// some cases apart.
int read_groups(const BYTE* data, int from, int final_index, Group* groups) {
    int count = 0;
    int i = from;
    while (i <= final_index) {
        Group group{0, false, false, 0};
        int sign = 1;
        if (data[i] == '+' || data[i] == '-') {
            group.is_signed = true;
            sign = data[i] == '-' ? -1 : 1;
            ++i;
        }
        while (i <= final_index && data[i] >= '0' && data[i] <= '9') {
            group.has_number = true;
            // The cap is applied at every digit, so a long run of digits cannot make the value
            // grow without bound.
            group.number = std::min(group.number * 10 + (data[i] - '0'), HP_NUMBER_LIMIT);
            ++i;
        }
        // A sign or digits that reach the end without a letter form no group.
        if (i > final_index) break;
        group.letter = data[i++];
        group.number *= sign;
        if (count < MAX_GROUPS) groups[count++] = group;
    }
    return count;
}

// A session in the background stays silent.
void message_beep(const VtScreen* screen) {
    if (screen->session == Current_session) Screen().SignalMessageBeep();
}

// Matches either case of c, which must be given as a capital because the small letter is reached
// by adding 32.
bool upper(BYTE letter, char c) { return letter == c || letter == c + ('a' - 'A'); }

// Carries out the groups one after another, each from where the previous one left the cursor:
// "5c10R" sets column 5 in the current row, then row 10 with that column kept. A signed number
// moves relative to the cursor instead, so "-2r" goes two rows up.
void cursor_address(VtScreen* screen, const Group* groups, int count) {
    for (int g = 0; g < count; ++g) {
        const Group& group = groups[g];
        if (upper(group.letter, 'C')) {
            if (group.is_signed) Hp_move_cursor_relative(screen, 0, group.number);
            else Hp_set_cursor(screen, screen->cursor_row, group.number);
        } else if (upper(group.letter, 'R') || upper(group.letter, 'Y')) {
            if (group.is_signed) Hp_move_cursor_relative(screen, group.number, 0);
            else Hp_set_cursor(screen, group.number, screen->cursor_column);
        } else {
            continue;
        }
        // Done after each move rather than once at the end, so a row the cursor stops on halfway
        // through the sequence is padded too.
        Hp_pad_line(screen);
    }
}

// Maps the final letter to an enhancement type: 0 or 1 normally, 2 or 3 in the secure form. It
// then starts a run at the cursor and repaints the cells that belong to it. In format mode the
// cursor has to be in an unprotected field, otherwise the request ends in a beep.
void display_enhancement(VtScreen* screen, const BYTE* data, int start, BYTE final) {
    if (screen->format_mode && !Hp_in_unprotected_field(screen)) {
        message_beep(screen);
        return;
    }
    // A small 's' ahead of the final asks for the secure form, and format mode ignores it: "sB"
    // gives type 3 outside format mode and type 1 inside it.
    const bool secure = !screen->format_mode && data[start] == 's';
    BYTE kind = final;
    // These four letters have no type of their own. The setting folds them into 'B' (highlighted)
    // or '@' (plain) before the type is chosen.
    if (kind == 'D' || kind == 'E' || kind == 'L' || kind == 'M') kind = screen->settings.dlem_highlight ? 'B' : '@';
    int type;
    if (kind == '@' || kind == 'A' || kind == 'H' || kind == 'I') {
        type = secure ? 2 : 0;
    } else if (kind == 'B' || kind == 'C' || kind == 'F' || kind == 'G' || kind == 'J' || kind == 'K' || kind == 'N' ||
               kind == 'O') {
        type = secure ? 3 : 1;
    } else if (kind == 'S') {
        if (screen->format_mode) {
            message_beep(screen);
            return;
        }
        // 'S' counts when it stands directly after the family letter; with anything between the
        // two, nothing changes.
        if (data[start] != 'S') return;
        type = 2;
    } else {
        return;
    }
    // The run has to start at the cursor and carry its type before its length is measured and its
    // cells are painted.
    Hp_start_enhancement(screen);
    Hp_set_enhancement_type(screen, type);
    const int columns = std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS);
    const int row = screen->cursor_row;
    const int count = Hp_enhancement_run_length(screen, screen->cursor_column);
    const WORD attribute = Hp_enhancement_attribute(type);
    for (int c = screen->cursor_column; c < screen->cursor_column + count; ++c) {
        // The character byte of a cell is at twice its index. Empty cells (byte 0) inside the run
        // keep their attributes.
        if (screen->cells[2 * (row * columns + c)] != 0) Vt_set_cell_attributes(screen, row, c, attribute, 1);
    }
}

// position: at 'f'. Returns false when the sequence had to be held.
bool softkeys(VtScreen* screen, const BYTE* data, int length, int& position, int final_index, const Group* groups,
              int count) {
    // -1 means "not given", but for the string length -1 is a legal value that empties the string,
    // so -2 marks it as missing. A number outside its range leaves the mark in place, as if the
    // group had not been sent.
    int attribute = -1, key = -1, label_length = -1, text_length = -2, mode = -1, run = 0;
    bool key_definition = false;
    for (int g = 0; g < count; ++g) {
        const Group& group = groups[g];
        const int n = group.number;
        switch (group.letter) {
        case 'A': case 'a': if (n >= 0 && n <= 2) attribute = n; break;
        case 'K': case 'k': if (n >= 1 && n <= 8) key = n; break;
        case 'D': case 'd': if (n >= 0 && n <= 16) label_length = n; break;
        case 'L': case 'l': if (n >= -1 && n <= 80) text_length = n; break;
        case 'B':
            if (n == 0) Hp_save_softkeys(screen);
            else if (n == 1) Hp_restore_softkeys(screen);
            break;
        case 'E':
            if (n >= 1 && n <= HP_SOFTKEYS) run = n;
            break;
        case 'P': key_definition = true; break;
        // Small 'm' only. The mode chooses what a key definition sets: 1 the return mode, any
        // other value the f mode.
        case 'm': mode = n; break;
        case 'R':
            screen->hp_return_mode = 3;
            screen->hp_f_mode = 1;
            break;
        default: break;
        }
    }
    const int after = final_index + 1;
    // Any one of these groups makes the sequence a softkey store, and a 'P' group in it is then
    // ignored. With "2a1k5d3L" the needed count is 8: five label bytes, then three string bytes
    // directly after the final.
    if (attribute >= 0 || key >= 0 || label_length >= 0 || text_length >= -1) {
        const int labels = std::max(label_length, 0);
        // With no 'L' group, the string is one byte long.
        const int text = text_length == -2 ? 1 : text_length;
        const int needed = labels + std::max(text, 0);
        if (length - after < needed) {
            // Held from the ESC: position - 1 is '&'.
            int from = position - 1;
            Hold_partial_sequence(screen, data, length, from);
            // The held copy now owns the rest of the block, so the caller must find nothing left
            // to parse.
            position = length;
            return false;
        }
        // Key 1 and attribute 0 stand in for missing groups. The raw text length is passed on,
        // because Hp_store_softkey empties the string on -1 but leaves it alone on 0.
        Hp_store_softkey(screen, key < 0 ? 1 : key, attribute < 0 ? 0 : attribute, data + after, labels,
                         data + after + labels, text);
        position = after + needed;
        // Runs after the store, so a sequence that defines a key and runs it uses the new string.
        if (run) Hp_run_softkey(screen, run - 1);
        return true;
    }
    if (key_definition) {
        const int available = length - after;
        // A definition takes two bytes when the second is '>', otherwise up to six. The second
        // byte can be tested only once two have arrived, hence the order of the conditions.
        if (available < 2 || (data[after + 1] != '>' && available < 6)) {
            int from = position - 1;
            Hold_partial_sequence(screen, data, length, from);
            position = length;
            return false;
        }
        int p = after + 1;
        if (data[p] == '!' && available >= 5) {
            // Three decimal digits follow the '!': '1', '5', '4' give 100 + 50 + 4 = 154. A code
            // that is not listed below changes no mode, but its bytes are still consumed.
            const int code = (data[p + 1] - '0') * 100 + (data[p + 2] - '0') * 10 + (data[p + 3] - '0');
            if (mode == 1) {
                if (code == 154) screen->hp_return_mode = 2;
                if (code == 149) screen->hp_return_mode = 3;
            } else {
                if (code == 149) screen->hp_f_mode = 3;
                if (code == 154) screen->hp_f_mode = 2;
                if (code == 150 || code == 211) screen->hp_f_mode = 1;
            }
            p += 4;
        } else {
            if (mode == 1) screen->hp_return_mode = 3;
            else screen->hp_f_mode = 1;
        }
        // Steps past the definition's last byte: after + 2 in the short form, after + 6 in the '!'
        // form.
        position = std::min(p + 1, length);
        if (run) Hp_run_softkey(screen, run - 1);
        return true;
    }
    position = after;
    // Run once the sequence is whole, so a held sequence never runs its key twice.
    if (run) Hp_run_softkey(screen, run - 1);
    return true;
}

// ESC & j L: a host message of n bytes after the final. A long message is
// never held whole: at most four screen widths are kept, with the count of
// bytes still to come, so the holding stays small and the tail never shows as
// text.
void host_message(VtScreen* screen, const BYTE* data, int length, int& position, int final_index, int n) {
    BYTE width_byte = 0, unused = 0;
    BYTE visible_rows = 0;
    Screen().GetScreenView(&unused, &unused, &width_byte, &visible_rows);
    // The width of the visible screen is preferred; the record's own columns serve when the view
    // reports 0.
    const int width = std::clamp<int>(width_byte ? width_byte : screen->columns, 1, VTHP_MAX_COLUMNS);
    const int limit = 4 * width;
    const int after = final_index + 1;
    const int available = length - after;
    if (n > 0 && available < n) {
        const int keep = std::min(available, limit);
        // Bytes beyond the limit are dropped now and taken off the count. With width 80, n 1000
        // and 500 bytes here, 320 are kept, 180 dropped, and "&j820L" is held with the 320, so the
        // 500 bytes still to come complete it.
        const int remaining = n - (available - keep);
        std::string held = FormatString("&j%dL", remaining);
        held.append(reinterpret_cast<const char*>(data + after), static_cast<std::size_t>(keep));
        // The rebuilt text begins at its '&', so it is held from index 0.
        int from = 0;
        Hold_partial_sequence(screen, reinterpret_cast<const BYTE*>(held.data()), static_cast<int>(held.size()), from);
        position = length;
        return;
    }
    // Steps over the full message, including the part past the limit that is not shown.
    position = after + std::max(n, 0);
    if (n <= 0) return;
    const int taken = std::min(n, limit);
    // Rounded up to whole lines: 100 bytes at width 80 make 2 lines, and the last 60 places stay
    // blank.
    const int lines = (taken + width - 1) / width;
    std::vector<char> text(static_cast<std::size_t>(lines * width), ' ');
    for (int i = 0; i < taken; ++i) text[i] = data[after + i] ? static_cast<char>(data[after + i]) : ' ';
    // For a session that is not on the screen the bytes are consumed, but the message is neither
    // stored nor shown.
    if (screen->session != Current_session) return;
    if (screen->message_mode == 1 || screen->message_mode == 3) {
        // The message beep now, the error beep after a short pause that the
        // idle pass ends: the parser never waits.
        Screen().SignalMessageBeep();
        Hp_error_beep_later(screen);
    }
    Hp_store_host_message(screen, text.data(), lines, width);
    if ((screen->message_mode == 0 || screen->message_mode == 1) && Terminal().Key_available()) Terminal().Read_key();
}

// Takes the number of the first group and the final letter, so one sequence sets one mode. A
// letter without digits reads as 0 and switches its mode off; numbers other than 0 and 1 are
// ignored.
void keyboard_modes(VtScreen* screen, int n, BYTE letter) {
    if (n != 0 && n != 1) return;
    const BYTE on = static_cast<BYTE>(n);
    switch (letter) {
    case 'A': screen->auto_linefeed = on; break;
    case 'B':
        screen->block_mode = screen->block_mode_shown = on;
        // Records that block mode was switched on while the host held the keyboard locked.
        if (on && screen->host_keyboard_lock) screen->locked_in_block_mode = 1;
        break;
    case 'C': screen->caps_mode = on; break;
    case 'K': screen->hp_k_K = on; break;
    case 'L': screen->settings.local_echo = on; break;
    case 'M': screen->modify_all = on; break;
    case 'P': Set_vthp_keyboard_mode(screen, on); break;
    case 'Q': Set_vthp_key_click(screen, on); break;
    case 'R': screen->remote_mode = on; break;
    case '\\':
        if (on) {
            // Already at this level: leaving here keeps a repeated sequence from resetting the
            // terminal again.
            if (screen->settings.vt_level == 2) return;
            screen->settings.vt_level = 2;
            screen->settings.c1_8bit = 0;
            screen->settings.no_c1_setting = 1;
            Vthp_parsers().Vt_hard_reset(screen, true);
        } else {
            if (screen->settings.vt_level == 0) return;
            screen->settings.vt_level = 0;
            Vthp_parsers().Reset_hp_terminal(screen, true);
        }
        Devices().Turn_scanner_on(0);
        break;
    // Stored the other way round: 1 gives 0, and 0 gives 2.
    case ']': screen->hp_k_bracket = on ? 0 : 2; break;
    default: break;
    }
}

// Unlike keyboard_modes, this applies each group by itself: "1g0H" sets strap G and clears strap H
// in one sequence. Those two straps choose the DC1/DC2 handshake in Hp_ready_to_reply and
// Hp_prepare_enter, and 'd' chooses between page and line transmission.
void straps(VtScreen* screen, const Group* groups, int count) {
    for (int g = 0; g < count; ++g) {
        const int n = groups[g].number;
        if (n != 0 && n != 1) continue;
        const BYTE on = static_cast<BYTE>(n);
        // Setting bit 0x20 turns a capital into its small letter, so both cases match.
        switch (groups[g].letter | 0x20) {
        case 'a': screen->strap_a = on; break;
        case 'b': screen->strap_b = on; break;
        case 'c': screen->strap_c = on; break;
        case 'd': screen->page_mode = on; break;
        case 'g': screen->strap_g = on; break;
        case 'h': screen->strap_h = on; break;
        case 'n': screen->strap_n = on; break;
        default: break;
        }
    }
}

// Sets 80 or 132 columns on an exact match of the text, case included. Any other text ending in
// 'X' keeps the width, yet the steps below still run: format mode ends, the cursor goes to the top
// left and the display is cleared.
void display_width(VtScreen* screen, const BYTE* data, int start, int final_index) {
    const std::string text(reinterpret_cast<const char*>(data + start), static_cast<std::size_t>(final_index + 1 - start));
    const int old_columns = screen->columns;
    if (text == "6f80X") screen->columns = 80;
    else if (text == "6f132X") screen->columns = 132;
    if (screen->columns != old_columns) Screen().UpdateSessionScreenSize(screen->session);
    // The margins follow the new width (and its saved copy), so the cursor never walks past the last column.
    if (screen->right_margin == old_columns - 1) screen->right_margin = static_cast<BYTE>(screen->columns - 1);
    Hp_clamp_margins(screen);
    screen->format_mode = 0;
    screen->cursor_row = 0;
    screen->cursor_column = 0;
    Hp_clear_display(screen);
    Hp_mark_changed(screen);
}

}  // namespace

// On entry position is at the family letter and final_index at the last byte of the sequence. On
// return position is at the next byte to parse. An unknown family or final is skipped without
// effect.
void Hp_ampersand_dispatch(VtScreen* screen, const BYTE* data, int length, int& position, int final_index) {
    const BYTE family = data[position];
    const BYTE final = data[final_index];
    const int start = position + 1;
    Group groups[MAX_GROUPS];
    const int count = start <= final_index ? read_groups(data, start, final_index, groups) : 0;
    const int n = count > 0 ? groups[0].number : 0;
    switch (family) {
    case 'a': cursor_address(screen, groups, count); break;
    case 'd': display_enhancement(screen, data, start, final); break;
    // Returns directly, as does the host message below: both take data bytes after the final and
    // set position themselves, which the common step at the end would undo.
    case 'f': softkeys(screen, data, length, position, final_index, groups, count); return;
    case 'j':
        if (final == 'L') {
            host_message(screen, data, length, position, final_index, n);
            return;
        }
        if (final == 'D' && n >= 0 && n <= 3) screen->message_mode = static_cast<BYTE>(n);
        if (final == 'R') screen->modes_key_enabled = 1;
        if (final == 'S') screen->modes_key_enabled = 0;
        break;
    case 'k': keyboard_modes(screen, n, final); break;
    case 's': straps(screen, groups, count); break;
    case 'w':
        if (final == 'X') display_width(screen, data, start, final_index);
        break;
    case 'x':
        if (final == 'C' && (n == 0 || n == 1)) screen->hp_x_C = static_cast<BYTE>(n);
        break;
    default: break;
    }
    position = final_index + 1;
}

// Any other final leaves the chosen set as it was.
void Hp_designate_alternate_set(VtScreen* screen, BYTE final) {
    if (final == '@') screen->hp_alternate_set = 0;
    else if (final == 'B') screen->hp_alternate_set = 1;
    else if (final == 'X') screen->hp_alternate_set = 2;
}

// Replies are queued, not sent here, because Run_hp_pending_ops must first see the host's
// handshake. The cursor switches act at once.
void Hp_star_dispatch(VtScreen* screen, const BYTE* data, int& position, int final_index) {
    const BYTE kind = data[position];
    const BYTE final = data[final_index];
    Group groups[MAX_GROUPS];
    const int count = position + 1 <= final_index ? read_groups(data, position + 1, final_index, groups) : 0;
    position = final_index + 1;
    if (kind == 'd' && final == 'Q') Set_vthp_cursor_visible(screen, 1);
    else if (kind == 'd' && final == 'R') Set_vthp_cursor_visible(screen, 0);
    else if (final == '^' && kind == 'y') Hp_queue_op(screen, HP_OP_FIXED_REPLY_1);
    else if (final == '^' && kind == 's') {
        const int n = count > 0 ? groups[0].number : 0;
        // The negative numbers -1 to -4 select the fixed replies 2 to 5: subtracting -1 from the
        // first reply's code gives the second.
        if (n == 0 || n == 1) Hp_queue_op(screen, HP_OP_TERMINAL_ID);
        else if (n <= -1 && n >= -4) Hp_queue_op(screen, static_cast<WORD>(HP_OP_FIXED_REPLY_1 - n));
    }
}
