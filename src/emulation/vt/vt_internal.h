#pragma once
// Shared by the VT emulation's parser files. The parser reads the block
// being parsed through Host_data_block and a parse position (an index into
// the block, passed by reference); the block is writable and is changed in
// place only by the sequence finders (controls removed from inside a
// sequence, high bits stripped below VT200 level).
//
// The topic files (vt_cursor.cpp, vt_reports.cpp, vt_modes.cpp,
// vt_private.cpp, vt_strings.cpp, vt_edit_mode.cpp) hold the functions the
// dispatchers call; each does the least until its topic is built.

#include "emulation/vthp/vt_screen.h"
#include "foundation/code_page_session.h"
#include "platform/win_types.h"

#include <algorithm>
#include <cstdint>

constexpr BYTE VT_ESC = 0x1B;
constexpr BYTE VT_DEL = 0x7F;
constexpr BYTE VT_CSI = 0x9B;
constexpr BYTE VT_DCS = 0x90;
constexpr BYTE VT_ST = 0x9C;
constexpr BYTE VT_SOS = 0x98;
constexpr BYTE VT_PU2 = 0x92;
constexpr BYTE VT_OSC = 0x9D;

// Parameters beyond this many are counted and dropped; values saturate at
// VT_PARAMETER_LIMIT.
constexpr int VT_MAX_PARAMETERS = 16;
constexpr int VT_PARAMETER_LIMIT = 9999;
static_assert(VT_MAX_PARAMETERS == VT_KEPT_CSI_PARAMETERS);

// The one reader of parameter bytes (digits and ";"), for the parser's
// one-pass control sequences and for the handlers that read the block. Reads
// from data[i] on and stops at the first other byte (i left at it) or at
// `length`. `values` has VT_MAX_PARAMETERS + 1 slots: the kept parameters and
// a spare one that those past them are written to and dropped with; the slot
// of the parameter under way holds its value so far, so a read can stop at a
// block's end and go on with the next. `separators` counts the ";" read,
// saturating at VT_PARAMETER_LIMIT. The value under way stays in a register
// and is stored at its ";" or at the stop.
inline __attribute__((always_inline)) void Vt_scan_parameter_bytes(const BYTE* data, int& i, int length, int* values,
                                                                   int& separators) {
    int n = separators;
    int value = values[n < VT_MAX_PARAMETERS ? n : VT_MAX_PARAMETERS];
    int at = i;
    for (; at < length; ++at) {
        const BYTE byte = data[at];
        const unsigned digit = static_cast<unsigned>(byte) - '0';
        if (digit <= 9) {
            // Two digits at a time, the second taken without a branch: most
            // parameters have one or two digits, and a branch on which it is
            // mispredicts at every change. Saturating once per step is the
            // same as once per digit (more digits never make a value smaller)
            // and 100 * 9999 + 99 cannot overflow.
            const unsigned next = at + 1 < length ? static_cast<unsigned>(data[at + 1]) - '0' : 10u;
            const bool two = next <= 9;
            value = two ? value * 100 + static_cast<int>(digit * 10 + next) : value * 10 + static_cast<int>(digit);
            if (value > VT_PARAMETER_LIMIT) value = VT_PARAMETER_LIMIT;
            at += two ? 1 : 0;  // and one more by the loop
            continue;
        }
        if (byte != ';') break;
        values[n < VT_MAX_PARAMETERS ? n : VT_MAX_PARAMETERS] = value;
        if (n < VT_PARAMETER_LIMIT) ++n;
        value = 0;
    }
    values[n < VT_MAX_PARAMETERS ? n : VT_MAX_PARAMETERS] = value;
    separators = n;
    i = at;
}

struct HostDataBlock {
    BYTE* data = nullptr;
    WORD length = 0;
};
// The block of the Parse_vt_data_stream call under way.
extern HostDataBlock Host_data_block;

// ---- Parser (vt_data_stream.cpp)
void Vt_process_char(VtScreen* screen, int& position, BYTE byte);
void Vt_escape_dispatch(VtScreen* screen, int& position);
// The finders: the final byte, 0 when the block ends first, or VT_ESC (with
// position at it) when an ESC cancels the sequence.
BYTE Vt_find_csi_final(VtScreen* screen, int& position);
BYTE Vt_find_escape_final(VtScreen* screen, int& position);
int Vt_find_printer_controller_end(VtScreen* screen, int index);
int Find_com_passthrough_end(VtScreen* screen, int index);
void Vt_skip_dcs(VtScreen* screen, int& position);
inline bool Vt_is_c0_control(BYTE byte) { return byte < 0x20; }
inline bool Vt_is_c1_control(BYTE byte) { return byte >= 0x80 && byte <= 0x9F; }
void Vt_c0_control(VtScreen* screen, BYTE byte);
void Vt_c1_control(VtScreen* screen, BYTE byte);
void Vt_single_escape(VtScreen* screen, int& position);
// 8-bit controls are off for the screen: below VT200 level, with the 7-bit
// controls setting, with a character-set file that turns them off, or for a
// UTF-8 host, whose upper bytes reach the parser already converted to
// characters of the display page (e-acute is 0x82 in an OEM page).
inline bool Vt_c1_controls_off(const VtScreen* screen) {
    return screen->settings.vt_level < 2 || screen->settings.no_c1_setting || screen->no_c1_controls ||
           SessionIsUtf8Host(screen->session);
}
// Looks up again the session facts the record keeps (rows, default colour,
// double-byte display): at the start of each block and after a column switch.
void Vt_refresh_session_facts(VtScreen* screen);
// Outside a parse (a key, a reset from the layer) nothing may have been
// looked up yet, or the configuration changed since: the facts are looked up
// afresh. Inside one they are the record's, read inline at every character.
inline bool Vt_session_facts_kept(const VtScreen* screen) {
    return screen->parse_depth != 0 && screen->cached_rows != 0;
}
int Vt_looked_up_rows(const VtScreen* screen);
BYTE Vt_looked_up_default_colour(const VtScreen* screen);
bool Vt_looked_up_dbcs(const VtScreen* screen);
// Rows of the session's screen, at least 1 and within the cell plane.
inline int Vt_rows(const VtScreen* screen) {
    return Vt_session_facts_kept(screen) ? screen->cached_rows : Vt_looked_up_rows(screen);
}
// The session's default colour byte (foreground low nibble, background high).
inline BYTE Vt_default_colour(const VtScreen* screen) {
    return Vt_session_facts_kept(screen) ? screen->cached_default_colour : Vt_looked_up_default_colour(screen);
}
inline bool Vt_dbcs_session(const VtScreen* screen) {
    return Vt_session_facts_kept(screen) ? screen->cached_dbcs != 0 : Vt_looked_up_dbcs(screen);
}
// Moves position past the byte that ends the sequence (the final).
void Vt_skip_to_final(int& position, BYTE final);

// ---- Control sequences (vt_csi.cpp)
void Vt_csi_dispatch(VtScreen* screen, int& position, BYTE final);
// A control sequence whose parameters the parser has already read (digits
// and ";" only, after an optional prefix): the same handlers as
// Vt_csi_dispatch, which take these parameters instead of reading the block.
// `empty`: nothing stood between the prefix and the final.
void Vt_csi_dispatch_parameters(VtScreen* screen, BYTE prefix, bool empty, const int* values, int count,
                                BYTE final);
void Vt_csi_final_dispatch(VtScreen* screen, int& position, BYTE final);
// Reads the parameter list at the position up to the final byte: count
// (at least 1) is the number of parameters, those beyond `capacity` dropped;
// false when a byte other than a digit or ";" comes first.
bool Vt_read_parameters(int position, BYTE final, int* values, int capacity, int* count);
// The same reading, returning the index of the first byte that is neither a
// digit nor ";" (the block's length when there is none), or -1 when the
// parameters came from Vt_csi_dispatch_parameters (the list ended at the
// final). `complete` is the
// number of parameters ended by a ";" or by that byte when it is `final`:
// a list handler applies those and no more.
int Vt_read_parameter_list(int position, BYTE final, int* values, int capacity, int* count, int* complete);

// ---- Cursor, editing and scrolling (vt_cursor.cpp)
void Vt_index(VtScreen* screen);
void Vt_reverse_index(VtScreen* screen);
void Vt_horizontal_tab(VtScreen* screen);
void Vt_set_tab_stop(VtScreen* screen);
void Vt_line_size(VtScreen* screen, int& position);
// DECALN (ESC # 8): every cell an "E", single-width rows, margins to the
// whole screen, cursor home.
void Vt_screen_alignment(VtScreen* screen);
void Vt_cursor_top_left(VtScreen* screen);
void Vt_cursor_bottom_left(VtScreen* screen);
void Vt_backspace(VtScreen* screen);
// Counts and positions are as read from the sequence (0 when omitted).
void Vt_cursor_up(VtScreen* screen, int n);
void Vt_cursor_down(VtScreen* screen, int n);
void Vt_cursor_position(VtScreen* screen, int row, int column);
void Vt_erase_in_display(VtScreen* screen, int mode);
void Vt_erase_in_line(VtScreen* screen, int mode);
void Vt_erase_characters(VtScreen* screen, int n);
// CSI ? Ps K and CSI ? Ps J: unprotected characters only, attributes kept.
void Vt_selective_erase_in_line(VtScreen* screen, int mode);
void Vt_selective_erase_in_display(VtScreen* screen, int mode);
void Vt_insert_characters(VtScreen* screen, int n);
void Vt_delete_characters(VtScreen* screen, int n);
void Vt_insert_lines(VtScreen* screen, int n);
void Vt_delete_lines(VtScreen* screen, int n);
void Vt_set_margins(VtScreen* screen, int top, int bottom);
void Vt_clear_tab_stops(VtScreen* screen, int mode);
void Vt_cursor_backward_tab(VtScreen* screen, int n);
// The scrolling region moves up (scroll up) or the rows from the cursor row
// to the bottom margin move down (scroll down) by n rows, blank rows coming in.
void Vt_scroll_up(VtScreen* screen, int n);
void Vt_scroll_down(VtScreen* screen, int n);
// The session announced the XTERM terminal type: the host uses xterm's
// terminfo, whose REP (CSI Ps b), SU (CSI Ps S) and SD (CSI Ps T) are obeyed.
bool Vt_xterm_host(const VtScreen* screen);
// REP: the graphic character the host wrote last, n more times (0 means
// once), as writing them one by one would; nothing when a control function
// came after that character.
void Vt_repeat_character(VtScreen* screen, int n);
// A control function ran: a REP after it has nothing to repeat.
inline void Vt_forget_repeat(VtScreen* screen) { screen->repeat_character = 0; }
// Private modes 47, 1047 and 1049 (the alternate screen, for an xterm host
// only): true when `mode` is one of them, whether or not it changed
// anything.
bool Vt_alternate_screen_mode(VtScreen* screen, int mode, bool set);
bool Vt_alternate_screen_shown(const VtScreen* screen);
// The reset's main screen: the alternate screen and the saved titles go.
void Vt_forget_xterm_screens(VtScreen* screen);
// CSI 22 ; Ps t saves the window title, CSI 23 ; Ps t brings the last saved
// one back (an xterm host's title stack).
void Vt_window_title_stack(VtScreen* screen, int operation, int which);
// The rows of the scrolling region when a line feed at the cursor scrolls
// it (the cursor on the bottom margin); 0 when it would not.
int Vt_region_rows_at_bottom_margin(const VtScreen* screen);
// One row move between the cursor row and the bottom margin; the freed row
// is left for the caller to erase. Nothing below the bottom margin.
void Vt_delete_line_at_cursor(VtScreen* screen);
void Vt_insert_line_at_cursor(VtScreen* screen);
// Re-lays a row's characters for a line-size change (character i to cell
// 2i, or back), written with the current attribute.
void Vt_make_row_double_width(VtScreen* screen, int row);
void Vt_make_row_single_width(VtScreen* screen, int row);
void Vt_csi_upper_final(VtScreen* screen, int& position, BYTE final);
void Vt_csi_lower_final(VtScreen* screen, int& position, BYTE final);
void Vt_csi_final_n_to_r(VtScreen* screen, int& position, BYTE final);
void Vt_csi_other_final(VtScreen* screen, int& position, BYTE final);

// ---- Replies (vt_reports.cpp)
void Vt_report_device_attributes(VtScreen* screen);
void Vt_report_secondary_attributes(VtScreen* screen);
// CSI Ps n (ANSI) and CSI ? Ps n (DEC): status, cursor position and the DEC
// device reports; other parameters have no reply.
void Vt_device_status_report(VtScreen* screen, int ps, bool dec_private);
void Vt_answerback(VtScreen* screen);

// ---- Modes, rendition, resets, writing (vt_modes.cpp)
// Rendition bits (VtScreen::rendition).
constexpr BYTE VT_RENDITION_PROTECTED = 0x01;  // DECSCA: written cells get the protected flag
constexpr BYTE VT_RENDITION_BOLD = 0x02;
constexpr BYTE VT_RENDITION_UNDERLINE = 0x04;
constexpr BYTE VT_RENDITION_BLINK = 0x08;
constexpr BYTE VT_RENDITION_REVERSE = 0x10;
constexpr BYTE VT_RENDITION_INVISIBLE = 0x20;  // characters are written as spaces
constexpr BYTE VT_RENDITION_MASKED = 0x40;     // masked-input area: characters are written as "*"
constexpr BYTE VT_RENDITION_SELECTED = 0x80;   // selected-input area
// Attribute bits (low byte of VtScreen::attribute); the colours are bits
// 8-11 (foreground) and 12-15 (background).
constexpr WORD VT_ATTRIBUTE_BOLD = 0x01;
constexpr WORD VT_ATTRIBUTE_BLINK = 0x02;
constexpr WORD VT_ATTRIBUTE_UNDERLINE = 0x04;
constexpr WORD VT_ATTRIBUTE_REVERSE = 0x08;
constexpr WORD VT_ATTRIBUTE_ITALIC = 0x20;
constexpr WORD VT_ATTRIBUTE_CROSSED_OUT = 0x40;
constexpr WORD VT_ATTRIBUTE_FAINT = 0x80;
// Field flags of a cell (VtScreen::cell_flags) that the writer reads.
constexpr BYTE VT_CELL_PROTECTED = 0x01;
constexpr BYTE VT_CELL_MASKED = VTHP_CELL_MASKED;

// The visible rows and columns of the device screen as laid out after the
// last 80/132-column switch; the private view and size sequences read them.
extern BYTE Vt_device_view_rows;
extern BYTE Vt_device_view_columns;
// A switch leaves them to be read when first wanted, once the window has
// been laid out for the new width: a host that switches many times in one
// batch of data costs one layout, not one a switch.
extern bool Vt_device_view_stale;
void Vt_refresh_device_view(int session);

// Writes one translated graphic byte at the cursor: pending wrap, Thai
// clusters, edit-mode fields, insert mode, double-width rows, protected and
// masked cells.
void Vt_put_char(VtScreen* screen, BYTE character);
// The printable-run writer's translation of every byte through the sets
// invoked now (0: the byte goes the long way). Built when first needed after
// Vt_forget_run_table: at the start of each block (the tables and settings
// may have changed in between) and whenever a sequence changes the sets, the
// shifts or the level.
const BYTE* Vt_build_run_table(VtScreen* screen);
inline const BYTE* Vt_run_table(VtScreen* screen) {
    return screen->run_table_key != 0 ? screen->run_table : Vt_build_run_table(screen);
}
inline void Vt_forget_run_table(VtScreen* screen) { screen->run_table_key = 0; }
// A space while the rendition is invisible, "*" in a masked-input area.
BYTE Vt_mask_for_rendition(VtScreen* screen, BYTE character);
void Vt_save_cursor(VtScreen* screen);
void Vt_restore_cursor(VtScreen* screen);
void Vt_soft_reset(VtScreen* screen);
// CSI ? Ps with finals h, l, J, K, i and n; position is at the "?".
void Vt_dec_private_mode(VtScreen* screen, int& position, BYTE final);
// One DECSET (set) or DECRST mode.
void Vt_dec_private_mode_value(VtScreen* screen, int ps, bool set);
// One SGR parameter (CSI m calls it for each in turn; an empty list is one 0).
void Vt_select_rendition(VtScreen* screen, int ps);
// A whole SGR list: each parameter in turn, an extended colour (38 or 48
// with 5;n or 2;r;g;b) taken with its sub-parameters as one.
void Vt_select_rendition_list(VtScreen* screen, const int* values, int count);
// An SGR list read from the block at `position` (the first parameter byte),
// where parameters may carry colon sub-parameters (38:5:n, 38:2:r:g:b,
// 38:2:space:r:g:b); a byte other than digits, ":", ";" and `final` ends it,
// keeping the parameters before it.
void Vt_select_rendition_bytes(VtScreen* screen, int position, BYTE final);
// The palette entry (0-15) nearest to a colour of the 256-colour table, or
// to a direct colour.
int Vt_nearest_palette_colour(int red, int green, int blue);
// Direct colours (channels 0-255) without a search. The distance is a sum
// of one term per channel, and fifteen of the sixteen entries form two
// cubes whose corners take every combination of two levels a channel: 0/255
// (entries 0-6 and 15) and 128/255 (entries 8-15). The nearest corner of a
// cube is found channel by channel (the levels' midpoints are never whole,
// so no channel ties); the answer is the nearer of the two corners and the
// grey entry 7, a tie going to the lower entry, as the search breaks it.
// vt_modes.cpp checks the palette has that layout.
// One channel's part of the nearest corner of each cube and of the
// distances to those corners and to the grey.
struct VtChannelTerms {
    int low_bit, high_bit, low, high, grey;
};

constexpr VtChannelTerms Vt_channel_terms(int v, int weight) {
    const int low_up = v >= 128;   // the midpoint of 0 and 255 is 127.5
    const int high_up = v >= 192;  // the midpoint of 128 and 255 is 191.5
    const int to_low = v - (low_up * 255);
    const int to_high = v - (128 + high_up * 127);
    const int to_grey = v - 192;
    return {low_up, high_up, weight * to_low * to_low, weight * to_high * to_high, weight * to_grey * to_grey};
}

// Each channel's terms for every level, worked out when the program is
// compiled and packed into one word, so that a colour's three candidates come
// from two additions of three looked-up words. Each candidate is a key whose
// least is the answer: the weighted distance above four bits that name the
// entry, so that a tie goes to the lower entry. To the low cube's corner in
// bits 0-21 (the distance times 16, the channel's corner bit at bit 0, 1 or 2
// for red, green or blue: summed they are the entry, white's 7 made 15 by the
// reader), to the high cube's in bits 22-43 (the same; the reader adds 8),
// to the grey in bits 44-62 (the distance alone). A channel is at most 127
// from its low corner, 128 from its high one and 192 from the grey, and the
// weights add up to 9, so the sums stay within their fields (below 2^18 * 16,
// 2^18 * 16 and 2^19) and no field carries into the next. Channels are
// 0-255: the callers take no other value.
struct VtChannelTable {
    std::uint64_t terms[256];
};

constexpr VtChannelTable Vt_make_channel_table(int weight, int channel) {
    VtChannelTable table{};
    for (int v = 0; v < 256; ++v) {
        const VtChannelTerms t = Vt_channel_terms(v, weight);
        const auto low = static_cast<std::uint64_t>(t.low << 4 | t.low_bit << channel);
        const auto high = static_cast<std::uint64_t>(t.high << 4 | t.high_bit << channel);
        table.terms[v] = low | high << 22 | static_cast<std::uint64_t>(t.grey) << 44;
    }
    return table;
}

inline constexpr VtChannelTable Vt_red_terms = Vt_make_channel_table(3, 0);
inline constexpr VtChannelTable Vt_green_terms = Vt_make_channel_table(4, 1);
inline constexpr VtChannelTable Vt_blue_terms = Vt_make_channel_table(2, 2);

// The fields' bounds above: the largest sum of each, its four entry bits
// included, below the next field.
constexpr bool Vt_channel_sums_fit() {
    const int weights[3] = {3, 4, 2};
    std::uint64_t low = 7, high = 7, grey = 0;
    for (int weight : weights) {
        std::uint64_t most_low = 0, most_high = 0, most_grey = 0;
        for (int v = 0; v < 256; ++v) {
            const VtChannelTerms t = Vt_channel_terms(v, weight);
            most_low = std::max<std::uint64_t>(most_low, static_cast<std::uint64_t>(t.low) << 4);
            most_high = std::max<std::uint64_t>(most_high, static_cast<std::uint64_t>(t.high) << 4);
            most_grey = std::max<std::uint64_t>(most_grey, static_cast<std::uint64_t>(t.grey));
        }
        low += most_low;
        high += most_high;
        grey += most_grey;
    }
    return low < (std::uint64_t{1} << 22) && high < (std::uint64_t{1} << 22) && grey < (std::uint64_t{1} << 19);
}
static_assert(Vt_channel_sums_fit(), "a colour's summed terms stay within their fields");

inline int Vt_direct_palette_colour(int red, int green, int blue) {
    const std::uint64_t sums = Vt_red_terms.terms[red] + Vt_green_terms.terms[green] + Vt_blue_terms.terms[blue];
    constexpr std::uint64_t FIELD = (1u << 22) - 1;
    int low_key = static_cast<int>(sums & FIELD);
    // White (corner bits 7) is entry 15: bit 3 of the key is clear, and the
    // one added to 7 carries into it.
    low_key |= (low_key + 1) & 8;
    const int high_key = static_cast<int>(sums >> 22 & FIELD) | 8;
    const int grey_key = static_cast<int>(sums >> 44) << 4 | 7;
    return std::min(std::min(low_key, high_key), grey_key) & 0x0F;
}

// The palette entry of each index of the 256-colour table, worked out when
// the program is compiled (hosts that colour every character with 38;5;n
// would otherwise search the palette for each one).
struct VtIndexedColours {
    BYTE entry[256];
};
extern const VtIndexedColours Vt_indexed_colours;
inline int Vt_indexed_palette_colour(int index) {
    return index >= 0 && index <= 255 ? Vt_indexed_colours.entry[index] : 0;
}
// DECSCA (CSI Ps " q).
void Vt_select_protection(VtScreen* screen, int ps);
// One parameter of SM (final 'h') or RM (final 'l').
void Vt_set_ansi_mode(VtScreen* screen, int ps, BYTE final);
// DECSCL (CSI Ps1 ; Ps2 " p); has_ps2 is false when Ps2 was not given.
void Vt_set_conformance_level(VtScreen* screen, int ps1, int ps2, bool has_ps2);
// KAM: keys refused while locked; unlocking drops the keys typed meanwhile.
void Vt_lock_keyboard(VtScreen* screen);
void Vt_unlock_keyboard(VtScreen* screen);
void Vt_select_c1_transmission(VtScreen* screen, int& position);
// The host scanner back on after a reset.
void Vt_scanner_on(VtScreen* screen);

// ---- Character sets (vt_charsets.cpp)
BYTE Vt_translate_char(VtScreen* screen, BYTE byte);
void Vt_designate_charset(VtScreen* screen, int& position);
void Vt_single_shift(VtScreen* screen, int set);
void Vt_locking_shift_gl(VtScreen* screen, int set);
void Vt_locking_shift_gr(VtScreen* screen, int set);
// GL back to the locked GL, no single shift pending (before a character is
// written, and at a designation).
void Vt_end_single_shift(VtScreen* screen);
// GL invoking G1 while G1 still holds its reset set goes back to G0 (at every
// index and every CSI with an upper-case final). Inline: in the common state
// GL is G0 and the test is all there is.
void Vt_leave_reset_g1(VtScreen* screen);
inline void Vt_return_from_reset_g1(VtScreen* screen) {
    if (screen->gl == &screen->g_sets[1]) Vt_leave_reset_g1(screen);
}
// The character sets' share of a soft reset.
void Vt_reset_charsets(VtScreen* screen);

// ---- Private sequences ESC $, ESC %, ESC & (vt_private.cpp)
BYTE Find_escape_final(VtScreen* screen, int position);
void Handle_rfid_sequence(VtScreen* screen, int& position);
BYTE Find_escape_final_ext(VtScreen* screen, int position);
void Dispatch_private_sequence(VtScreen* screen, int& position);
BYTE Hp_find_sequence_final(VtScreen* screen, int position);
void Hp_ampersand_dispatch(VtScreen* screen, int& position);
// 0-9 for "0"-"9", 10-15 for "a"-"f" and "A"-"F", 0 for any other byte.
int Hex_digit_value(BYTE c);
// The press callback of a host's hexadecimal-caption button (user data: the
// screen): ESC "%?", the caption as lower-case hex pairs, "N".
void Button_pressed_hex_reply(int identifier, void* user_data);
// ESC "%" rows ";" columns "Z" with the device-view size, while the session
// on the screen is connected.
void Vt_report_screen_size(VtScreen* screen);

// ---- Sequences run by scripts (vt_script_sequence.cpp): binds the
// script-host port's escape-sequence entry.
void Bind_vt_script_sequences();

// ---- Command strings ESC R, ESC X, ESC ] (vt_strings.cpp)
bool Find_string_terminator(VtScreen* screen, int position);
void Handle_device_command_string(VtScreen* screen, int& position);
bool Find_sos_terminator(VtScreen* screen, int position);
void Handle_private_string_command(VtScreen* screen, int& position);
bool Find_osc_terminator(VtScreen* screen, int position);
void Handle_osc_command(VtScreen* screen, int& position);
// The byte of two hexadecimal digits at text, or -1 when either is not one.
int Hex_byte_value(const char* text);
// The press callback of a host's text-caption button (user data: the
// screen): ESC "X%BTN:?", the caption, ESC "\".
void Button_pressed_text_reply(int identifier, void* user_data);

// ---- Edit mode, block transfer, printer controller (vt_edit_mode.cpp)
void Vt_csi_equals_mode(VtScreen* screen, int& position, BYTE final);
void Vt_media_copy(VtScreen* screen, int& position, bool dec_private);
void Vt_start_selected_area(VtScreen* screen);
void Vt_end_selected_area(VtScreen* screen);
void Vt_start_guarded_area(VtScreen* screen);
void Vt_end_guarded_area(VtScreen* screen);
void Send_block_transfer(VtScreen* screen);
// A graphic byte checked against the host field delimiters (a start opens a
// field and edit mode, an end selects the field); false: the byte is still
// written.
bool Vt_field_delimiter(VtScreen* screen, BYTE character);
void Vt_delete_char_in_field(VtScreen* screen);
// The transfer senders (Send_block_transfer picks one by the transfer modes).
void Vt_send_range(VtScreen* screen);
void Vt_send_unprotected(VtScreen* screen);
void Vt_send_selected_fields(VtScreen* screen);
void Vt_send_current_field(VtScreen* screen);
// The input row from column 0 up to the cursor, then CR.
void Vt_send_marked_text(VtScreen* screen);
void Vt_end_masked_area(VtScreen* screen);
// DAQ (CSI Ps o) and the block terminator (CSI Ps |).
void Vt_define_area(VtScreen* screen, int ps);
void Vt_set_block_terminator(VtScreen* screen, int ps);
bool Vt_cursor_in_input_field(const VtScreen* screen);
// Edit mode's field moves (HT, CBT and typed characters): the cursor to the
// next (previous) unprotected field; false when there is none.
bool Vt_next_field(VtScreen* screen, int from_start);
bool Vt_previous_field(VtScreen* screen);
// HT in edit mode: to the next field, or what the scan-tab setting says
// while a scan is typed.
void Vt_edit_mode_tab(VtScreen* screen);
// Whether the cursor stands in a selected (input) area.
bool Vt_cursor_in_selected_area(const VtScreen* screen);

// ---- Repaint (vt_cursor.cpp)
// Marks the screen for repaint when the record belongs to the session on
// the screen.
void Vt_mark_repaint(const VtScreen* screen);
