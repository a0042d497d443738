// The VT data-stream parser: the block loop with its fast path for text and
// cursor addressing and its two pass-through modes, per-byte handling, C0 and
// C1 controls, escape dispatch, the control sequence reader, the escape,
// device-control-string and whole-sequence states (strings, device sequences
// and pass-through endings cut by a block edge), which live in the record
// between blocks, and the sequence finders. The functions the sequences reach
// are in the topic files.

#include "emulation/vt/vt_internal.h"
#include "emulation/vt/vt_services.h"
#include "emulation/vthp/vthp_parsers.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "session/device_port.h"
#include "session/screen_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

HostDataBlock Host_data_block;

namespace {

// Makes the finders' in-place changes to the sequence starting at `start`
// (the introducer or intermediate) as the scan reaches index i: high bits
// stripped below VT200 level, a control executed and removed. Returns the
// byte now at i, or -1 when a control was removed (i is to be looked at again
// after the shift; the start has moved forward by one). An ESC is left in
// place: it ends the sequence under way (see scan_to_final).
int scanned_byte(VtScreen* screen, int& start, int i) {
    BYTE* data = Host_data_block.data;
    if (screen->settings.vt_level < 2 && (data[i] & 0x80)) data[i] = static_cast<BYTE>(data[i] - 0x80);
    const BYTE byte = data[i];
    if (byte == VT_ESC) return byte;
    if (byte < 0x20 || byte == VT_DEL) {
        Vt_c0_control(screen, byte);
        std::memmove(data + start + 1, data + start, static_cast<std::size_t>(i - start));
        ++start;
        return -1;
    }
    return byte;
}

// The finders' search from index `from` of the block for a final byte
// (`low` to 0x7E) of the sequence whose bytes start at `start`, making
// scanned_byte's changes on the way: the final's index, the block's length
// when the block ends first, or the index of an ESC met first. An ESC cancels
// the unfinished sequence and begins a new one (a host that gave up on a
// sequence, or two writers interleaved): the caller drops what was read and
// goes on at the ESC, so that the new sequence acts instead of being read as
// parameters and text.
int scan_to_final(VtScreen* screen, int& start, int from, BYTE low) {
    const int length = Host_data_block.length;
    int i = from;
    while (i < length) {
        // -1 (a control removed, the sequence moved forward over it) is no final.
        const int byte = scanned_byte(screen, start, i);
        if ((byte >= low && byte <= 0x7E) || byte == VT_ESC) return i;
        ++i;
    }
    return length;
}

// The final byte found by find_final, 0 when the block ended first, or
// VT_ESC when an ESC cancelled the sequence; `position` is then at that ESC.
BYTE find_final(VtScreen* screen, int& position, BYTE low) {
    const int i = scan_to_final(screen, position, position + 1, low);
    if (i >= Host_data_block.length) return 0;
    if (Host_data_block.data[i] == VT_ESC) position = i;
    return Host_data_block.data[i];
}

// The introducers of sequences whose finder (find_final) changes the block as
// it searches: CSI, and the intermediates of two-byte escape sequences.
bool scanned_in_place(BYTE introducer) {
    switch (introducer) {
    case '[': case VT_CSI: case ' ': case '#': case '(': case ')': case '*': case '+': return true;
    default: return false;
    }
}

// The lowest final byte after such an introducer.
BYTE lowest_final(BYTE introducer) { return introducer == '[' || introducer == VT_CSI ? 0x40 : 0x20; }

// A sequence acts only when its end lies within its first VT_HOLD_LIMIT bytes
// (counted from the ESC, as the host sent them: controls run inside it count
// too; an 8-bit introducer counts as ESC and introducer, as a kept one is
// stored). The index of the block at which a sequence with `counted` bytes
// before index `from` reaches the first byte past the limit; the block's
// length when that lies beyond it. The same byte however the reads cut the
// sequence.
inline int hold_bound(int counted, int from, int length) {
    return std::min(length, from + std::max(VT_HOLD_LIMIT - counted, 0));
}

// A sequence whose end its finder could not see within the hold limit: its
// bytes up to the limit are dropped with the layer's log line and the parse
// goes on at `resume`, the first byte past the limit.
void drop_over_long_sequence(int& position, int resume) {
    Log_sequence_dropped_at_hold_limit();
    position = resume;
}

// Control sequences are read in one pass by a small state machine whose
// state is kept in the record between blocks: the parameters accumulate as
// their bytes arrive and the sequence is dispatched once, at its final byte.
// It takes the plain form only (an optional prefix, digits and ";"); a
// sequence with anything else in it (a control to run, a high bit to strip,
// an intermediate) goes to the finders and handlers that work in the block,
// which no byte of it has reached yet.
struct CsiScan {
    // The kept parameters and one spare slot that the parameters past them
    // are written to (and dropped with).
    int values[VT_MAX_PARAMETERS + 1];
    int separators;  // ";" so far, saturating as the list reader's count does
    int length;      // bytes from the ESC, the introducer included
    BYTE prefix;
};

enum class CsiStop { final, block_end, foreign };

bool is_prefix(BYTE byte) { return byte == '?' || byte == '>' || byte == '=' || byte == '!'; }

// Reads parameter bytes from data[position] on. Stops at the final byte
// (position at it), at the block's end, or at a byte the plain form does not
// take (position at it).
inline __attribute__((always_inline)) CsiStop scan_parameters(CsiScan& scan, const BYTE* data, int& position,
                                                             int length) {
    int i = position;
    Vt_scan_parameter_bytes(data, i, length, scan.values, scan.separators);
    scan.length += i - position;
    position = i;
    if (i >= length) return CsiStop::block_end;
    return data[i] >= 0x40 && data[i] <= 0x7E ? CsiStop::final : CsiStop::foreign;
}

inline __attribute__((always_inline)) void dispatch_scanned(VtScreen* screen, const CsiScan& scan, BYTE final) {
    const int count = std::min(scan.separators + 1, VT_MAX_PARAMETERS);
    if (scan.prefix != 0 || final != 'b') Vt_forget_repeat(screen);
    if (scan.prefix == 0) {
        switch (final) {
        case 'm': {
            // The eight colours and the 256-colour indices (38;5;n, 48;5;n)
            // lead most lists and touch nothing but their nibble of the
            // attribute (as Vt_select_rendition_list sets them): taken here,
            // the rest of the list from the first other value.
            int i = 0;
            while (i < count) {
                const int value = scan.values[i];
                const unsigned foreground = static_cast<unsigned>(value) - 30;
                const unsigned background = static_cast<unsigned>(value) - 40;
                if (foreground <= 7) {
                    screen->attribute = static_cast<WORD>((screen->attribute & ~0x0F00) | (foreground << 8));
                    ++i;
                } else if (background <= 7) {
                    screen->attribute = static_cast<WORD>((screen->attribute & ~0xF000) | (background << 12));
                    ++i;
                } else if ((value == 38 || value == 48) && i + 2 < count && scan.values[i + 1] == 5 &&
                           scan.values[i + 2] <= 255) {
                    const unsigned colour = Vt_indexed_colours.entry[scan.values[i + 2]];
                    screen->attribute = value == 38
                                            ? static_cast<WORD>((screen->attribute & ~0x0F00) | (colour << 8))
                                            : static_cast<WORD>((screen->attribute & ~0xF000) | (colour << 12));
                    i += 3;
                } else if ((value == 38 || value == 48) && i + 4 < count && scan.values[i + 1] == 2 &&
                           (scan.values[i + 2] | scan.values[i + 3] | scan.values[i + 4]) <= 255) {
                    // Direct colours (38;2;r;g;b), to the nearest palette entry.
                    const unsigned colour = static_cast<unsigned>(
                        Vt_direct_palette_colour(scan.values[i + 2], scan.values[i + 3], scan.values[i + 4]));
                    screen->attribute = value == 38
                                            ? static_cast<WORD>((screen->attribute & ~0x0F00) | (colour << 8))
                                            : static_cast<WORD>((screen->attribute & ~0xF000) | (colour << 12));
                    i += 5;
                } else {
                    break;
                }
            }
            if (i < count) Vt_select_rendition_list(screen, scan.values + i, count - i);
            return;
        }
        case 'H':
            Vt_return_from_reset_g1(screen);
            [[fallthrough]];
        case 'f':
            if (!screen->origin_mode && !Vt_dbcs_session(screen)) {
                // Vt_cursor_position's own clamping, for the common case: no
                // region to address within, no double-byte cells to count.
                // The reader keeps values within 0..VT_PARAMETER_LIMIT; 0 means 1.
                const int row = std::max(scan.values[0], 1) - 1;
                const int column = std::max(scan.values[1], 1) - 1;
                screen->cursor_row = static_cast<BYTE>(std::min(row, Vt_rows(screen) - 1));
                screen->cursor_column = static_cast<BYTE>(std::min(column, std::max<int>(screen->columns, 1) - 1));
                screen->dbcs_shift = 0;
                return;
            }
            Vt_cursor_position(screen, scan.values[0], scan.values[1]);
            return;
        default:
            break;
        }
    }
    // Bytes between the prefix and the final: the introducer and the ESC
    // count in length, and so does the prefix.
    const bool empty = scan.length == 2 + (scan.prefix ? 1 : 0);
    Vt_csi_dispatch_parameters(screen, scan.prefix, empty, scan.values, count, final);
}

// Keeps an open sequence at the end of a block; its readers took no more than
// the hold limit's bytes of it.
void keep_open(VtScreen* screen, const CsiScan& scan) {
    screen->csi_open = 1;
    screen->csi_prefix = scan.prefix;
    screen->csi_length = static_cast<WORD>(scan.length);
    screen->csi_separators = static_cast<WORD>(scan.separators);
    const int count = std::min(scan.separators + 1, VT_MAX_PARAMETERS);
    std::copy(scan.values, scan.values + count, screen->csi_values);
    std::fill(screen->csi_values + count, screen->csi_values + VT_MAX_PARAMETERS, 0);
}

// A control sequence whose introducer ("[" after ESC, or the 8-bit CSI) is at
// `position` of the block under way. True when it was taken here (dispatched,
// kept open at the block's end, or dropped at the hold limit; position is
// then past what was read); false, with nothing done, when it is for the
// finders.
inline __attribute__((always_inline)) bool start_csi(VtScreen* screen, int& position) {
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    // Only the sequence's bytes within the hold limit are read (the ESC
    // before the introducer counted).
    const int end = hold_bound(1, position, length);
    CsiScan scan;
    scan.values[0] = scan.values[1] = 0;
    scan.separators = 0;
    scan.length = 2;
    scan.prefix = 0;
    int i = position + 1;
    if (i < end && is_prefix(data[i])) {
        scan.prefix = data[i++];
        ++scan.length;
    }
    // Only the parameters read are set, and the first two, which CUP reads
    // whether given or not.
    const CsiStop stop = scan_parameters(scan, data, i, end);
    if (stop == CsiStop::foreign) return false;
    if (stop == CsiStop::block_end) {
        if (end < length) {
            drop_over_long_sequence(position, end);
            return true;
        }
        keep_open(screen, scan);
        position = length;
        return true;
    }
    position = i + 1;
    dispatch_scanned(screen, scan, data[i]);
    return true;
}

// Skips a device control string from `position` (inside it; after_escape: an
// ESC in it came last) past the ST, or past the byte that follows an ESC,
// whichever comes first. A string cut by the block's end is kept as a state;
// its bytes count against the hold limit as a held string's would. One not
// ended within the limit is dropped there, wherever the reads cut it, and
// what follows the limit is data.
void skip_device_control_string(VtScreen* screen, int& position, bool after_escape) {
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    const int start = position;
    const int end = hold_bound(screen->esc_length, start, length);
    while (position < end) {
        const BYTE byte = data[position++];
        if (after_escape || byte == VT_ST) return;
        after_escape = byte == VT_ESC;
    }
    if (end < length) {
        drop_over_long_sequence(position, end);
        return;
    }
    const int so_far = screen->esc_length + (length - start);
    if (!Vthp_sequence_fits_hold(so_far)) return;
    screen->esc_state = after_escape ? VT_ESC_DCS_ESCAPE : VT_ESC_DCS;
    screen->esc_length = static_cast<WORD>(so_far);
}

void keep_sequence(VtScreen* screen, int& position, BYTE state, bool escape_sent = true);
bool keep_scanned_sequence(VtScreen* screen, const BYTE* bytes, int count, int counted);
void continue_scanned_sequence(VtScreen* screen, int length, int& position);

// The sequence left open by the previous block, taken up at the start of this
// one; the parse of the block goes on at `position`.
void continue_csi(VtScreen* screen, BYTE* data, int length, int& position) {
    CsiScan scan;
    std::copy(screen->csi_values, screen->csi_values + VT_MAX_PARAMETERS, scan.values);
    scan.values[VT_MAX_PARAMETERS] = 0;
    scan.separators = screen->csi_separators;
    scan.length = screen->csi_length;
    scan.prefix = screen->csi_prefix;
    screen->csi_open = 0;
    const CsiScan before = scan;
    // The rest of the hold limit's bytes, as start_csi reads in one block.
    const int end = hold_bound(scan.length, 0, length);
    int i = 0;
    if (scan.length == 2 && end > 0 && is_prefix(data[0])) {
        scan.prefix = data[i++];
        ++scan.length;
    }
    const CsiStop stop = scan_parameters(scan, data, i, end);
    if (stop == CsiStop::final) {
        position = i + 1;
        dispatch_scanned(screen, scan, data[i]);
        return;
    }
    if (stop == CsiStop::block_end) {
        if (end < length) {
            drop_over_long_sequence(position, end);
            return;
        }
        keep_open(screen, scan);
        position = length;
        return;
    }
    // A byte the plain form does not take: the bytes of the previous blocks
    // are rebuilt (leading zeros, values past the kept parameters and an
    // empty parameter against a 0 read the same either way) and the sequence
    // goes on as one of the long form, with the bytes the host sent for it so
    // far counted towards the limit. A 0 is written only where it stands
    // alone, so the rebuilt bytes are never more than the host's: the
    // handler's finder, which searches the first VT_HOLD_LIMIT bytes, finds
    // the final in them.
    std::string rebuilt = "\x1b[";
    if (before.prefix) rebuilt += static_cast<char>(before.prefix);
    if (before.length > static_cast<int>(rebuilt.size())) {
        for (int k = 0; k <= before.separators; ++k) {
            if (k) rebuilt += ';';
            if (k < VT_MAX_PARAMETERS && (before.values[k] != 0 || before.separators == 0))
                rebuilt += std::to_string(before.values[k]);
        }
    }
    if (keep_scanned_sequence(screen, reinterpret_cast<const BYTE*>(rebuilt.data()),
                              static_cast<int>(rebuilt.size()), before.length)) {
        continue_scanned_sequence(screen, length, position);
    }
}

// Runs the sequence "ESC intermediate final" whose intermediate came in an
// earlier block; the handlers read both bytes from the block under way.
void dispatch_final(VtScreen* screen, BYTE intermediate, BYTE final) {
    Vt_forget_repeat(screen);
    BYTE sequence[2] = {intermediate, final};
    const HostDataBlock outer = Host_data_block;
    Host_data_block.data = sequence;
    Host_data_block.length = 2;
    int at = 0;
    switch (intermediate) {
    case ' ':
        ++at;
        Vt_select_c1_transmission(screen, at);
        break;
    case '#':
        ++at;
        Vt_line_size(screen, at);
        break;
    default:
        Vt_designate_charset(screen, at);
        break;
    }
    Host_data_block = outer;
}

// The final byte of an escape sequence whose intermediate ended the previous
// block. As the finder does: controls before it run (and are dropped from the
// sequence), high bits are stripped below VT200 level, and the handler takes
// the first other byte, when it comes within the hold limit. The parse goes
// on at `position`.
void continue_final(VtScreen* screen, BYTE* data, int length, int& position) {
    const BYTE intermediate = screen->esc_intermediate;
    const int counted = screen->esc_length;
    const int end = hold_bound(counted, 0, length);
    const bool strip = screen->settings.vt_level < 2;
    auto effective = [&](int i) { return static_cast<BYTE>(strip ? data[i] & 0x7F : data[i]); };
    int k = 0;
    while (k < end && effective(k) != VT_ESC && (effective(k) < 0x20 || effective(k) == VT_DEL)) ++k;
    if (k < end && effective(k) == VT_ESC) {
        // A new sequence cancels this one: the controls before it still act.
        for (int i = 0; i < k; ++i) {
            data[i] = effective(i);
            Vt_c0_control(screen, data[i]);
        }
        data[k] = VT_ESC;
        position = k;
        return;
    }
    if (k < end && effective(k) > 0x7E) {
        // Not a final: the finder searches on from the intermediate.
        const BYTE kept[2] = {VT_ESC, intermediate};
        if (keep_scanned_sequence(screen, kept, 2, counted)) continue_scanned_sequence(screen, length, position);
        return;
    }
    for (int i = 0; i < k; ++i) {
        data[i] = effective(i);
        Vt_c0_control(screen, data[i]);
    }
    if (k == end && end < length) {
        drop_over_long_sequence(position, end);
        return;
    }
    if (k == length) {
        screen->esc_state = VT_ESC_FINAL;
        screen->esc_length = static_cast<WORD>(counted + length);
        position = length;
        return;
    }
    data[k] = effective(k);
    dispatch_final(screen, intermediate, data[k]);
    position = k + 1;
}

// Takes up the escape sequence that the previous block ended inside; the
// parse of the block goes on at `position`.
void continue_escape(VtScreen* screen, BYTE* data, int length, int& position) {
    const BYTE state = screen->esc_state;
    screen->esc_state = VT_ESC_NONE;
    switch (state) {
    case VT_ESC_ESCAPE:
        // The block starts with the byte after the ESC.
        Vt_escape_dispatch(screen, position);
        return;
    case VT_ESC_DCS:
    case VT_ESC_DCS_ESCAPE:
        Vt_forget_repeat(screen);
        skip_device_control_string(screen, position, state == VT_ESC_DCS_ESCAPE);
        return;
    default:
        continue_final(screen, data, length, position);
        return;
    }
}

// A finder that wanted the final byte after an intermediate at `position`
// failed: with nothing after the intermediate (the common cut) the sequence is
// kept as a state; otherwise (bytes that are no final, 8-bit ones at VT200
// level) its bytes are kept for the finder to search on. The caller counts
// the bytes the host sent for it (esc_length).
void keep_final_open(VtScreen* screen, int& position) {
    const int length = Host_data_block.length;
    if (position + 1 == length) {
        screen->esc_state = VT_ESC_FINAL;
        screen->esc_intermediate = Host_data_block.data[position];
        position = length;
        return;
    }
    keep_sequence(screen, position, VT_ESC_SEQUENCE);
}

// Writes the run of printable bytes at data[position] that fits on the
// cursor's row in one pass, when the screen is in the common state (the
// per-character writer would do nothing more); returns the position after
// the bytes written, `position` itself when the run is for the long way.
// Kept beside the block loop, its only caller, so that it is inlined there.
inline __attribute__((always_inline)) int write_printable_run(VtScreen* screen, const BYTE* data, int position,
                                                             int length) {
    // Called by the block loop only, after it looked up the session facts.
    // Only the common state: everything the per-character writer would do
    // differently (insert and edit modes, Thai clusters, a single shift,
    // wide rows, hidden or masked text, host field delimiters, a typist, a
    // double-byte row, a character drawn at once, a pending wrap) goes the
    // long way.
    const int columns = std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS);
    // All read and tested at once: in the common state none is set.
    const unsigned long_way = screen->insert_mode | screen->edit_mode | screen->has_combining |
                              screen->single_shift | screen->dbcs_shift | Key_in_progress |
                              screen->settings.field_delims_on |
                              (screen->rendition & (VT_RENDITION_INVISIBLE | VT_RENDITION_MASKED)) |
                              screen->cached_dbcs;
    if (long_way != 0) return position;
    if (screen->cursor_row >= screen->cached_rows || screen->cursor_column >= columns ||
        (screen->cursor_row < VTHP_MAX_ROWS && screen->line_attributes[screen->cursor_row] != 0))
        return position;
    if (screen->session == Current_session && !Redisplay_needed) return position;
    const BYTE* translation = Vt_run_table(screen);

    const int row = screen->cursor_row;
    const int first = row * columns + screen->cursor_column;
    const int room = columns - screen->cursor_column;
    const BYTE attribute = static_cast<BYTE>(screen->attribute);
    const BYTE colour = static_cast<BYTE>(screen->attribute >> 8);
    const BYTE protect = (screen->rendition & VT_RENDITION_PROTECTED) ? VT_CELL_PROTECTED : 0;
    const int limit = std::min(room, length - position);
    int n = 0;
    while (n < limit) {
        const BYTE character = translation[data[position + n]];
        if (character == 0) break;
        const int index = first + n;
        if (screen->cell_flags[index] & VT_CELL_MASKED) break;
        screen->cells[2 * index] = character;
        screen->cells[2 * index + 1] = attribute;
        screen->colours[index] = colour;
        // No combining bytes to clear: they are written only on sessions
        // that take Thai clusters, which go the long way.
        screen->cell_flags[index] = static_cast<BYTE>((screen->cell_flags[index] & ~VT_CELL_PROTECTED) | protect);
        ++n;
    }
    if (n == 0) return position;
    screen->repeat_character = translation[data[position + n - 1]];
    if (screen->gl != (screen->gl_locked ? screen->gl_locked : &screen->g_sets[0])) Vt_end_single_shift(screen);
    const int column = screen->cursor_column + n;
    // One past the end waits for a wrap; without autowrap the cursor stays on
    // the last column.
    screen->cursor_column = static_cast<BYTE>(column < columns || screen->autowrap ? column : columns - 1);
    return position + n;
}

// A number of at most two digits at data[at], read without a branch on how
// many there are (cursor addresses have one or two, and a branch on which
// mispredicts at every change); a third digit is left at the returned index
// for the list reader to go on with. data[at + 1] must be in the block.
inline __attribute__((always_inline)) int read_short_number(const BYTE* data, int at, int& value) {
    const unsigned first = static_cast<unsigned>(data[at]) - '0';
    const unsigned second = static_cast<unsigned>(data[at + 1]) - '0';
    // 0 or 1 each, combined by arithmetic: a conditional here is compiled
    // into the branches this is meant to avoid.
    const unsigned one = static_cast<unsigned>(first <= 9);
    const unsigned two = one & static_cast<unsigned>(second <= 9);
    value = static_cast<int>(one * first * (1 + 9 * two) + two * second);
    return at + static_cast<int>(one + two);
}

// One to three digits at data[at] (four bytes there to look at): the value,
// with `at` moved past them; -1 when there is no digit or a fourth one.
// Counted by arithmetic, as read_short_number does.
inline __attribute__((always_inline)) int read_colour_number(const BYTE* data, int& at) {
    const unsigned d0 = static_cast<unsigned>(data[at]) - '0';
    const unsigned d1 = static_cast<unsigned>(data[at + 1]) - '0';
    const unsigned d2 = static_cast<unsigned>(data[at + 2]) - '0';
    const unsigned d3 = static_cast<unsigned>(data[at + 3]) - '0';
    const unsigned one = static_cast<unsigned>(d0 <= 9);
    const unsigned two = one & static_cast<unsigned>(d1 <= 9);
    const unsigned three = two & static_cast<unsigned>(d2 <= 9);
    if (!one || (three & static_cast<unsigned>(d3 <= 9))) return -1;
    const unsigned two_value = two ? d0 * 10 + d1 : d0;
    const unsigned value = three ? two_value * 10 + d2 : two_value;
    at += static_cast<int>(one + two + three);
    return static_cast<int>(value);
}

// Eight bytes at p as a number whose lowest byte is p[0], whatever the
// machine's byte order.
inline __attribute__((always_inline)) std::uint64_t load_little_endian_64(const BYTE* p) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    return x;
}

// Bit k set where byte k of the eight in x is no decimal digit.
inline __attribute__((always_inline)) unsigned non_digit_bits(std::uint64_t x) {
    constexpr std::uint64_t ONES = 0x0101010101010101u;
    const std::uint64_t t = x ^ (0x30 * ONES);  // digits become 0-9
    // The top bit of each byte set for 10 and above: the low seven bits plus
    // 0x76 carry into it from 10 on (and never past the byte), and a byte
    // with the top bit set already is no digit either.
    const std::uint64_t high = (((t & (0x7F * ONES)) + 0x76 * ONES) | t) & (0x80 * ONES);
    // Each byte's top bit gathered into one byte, bit k from byte k: the
    // products land apart, so no carry disturbs them.
    return static_cast<unsigned>(((high >> 7) * 0x0102040810204080u) >> 56);
}

// The one to three digits at p as a number; four bytes at p are read. Any
// other width gives some number (the caller refuses it).
inline __attribute__((always_inline)) int digits_value(const BYTE* p, int width) {
    std::uint32_t x;
    std::memcpy(&x, p, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap32(x);
    // The last digit moved to byte 3 and the bytes below the first cleared:
    // hundreds, tens and ones in bytes 1 to 3 however many digits there are.
    const std::uint32_t y = (x ^ 0x30303030u) << (8 * ((4 - width) & 3));
    // Neighbours paired: byte 0 the hundreds, bytes 2-3 tens * 10 + ones
    // (at most 99, so no byte carries into the next).
    const std::uint32_t pairs = (y * 10 + (y >> 8)) & 0x00FF00FF;
    // Hundreds * 100 + the pair lands in the upper half (at most 999, and
    // the lower half holds the hundreds alone: nothing carries).
    return static_cast<int>((pairs * (1 + (100u << 16))) >> 16);
}

// "r;g;b" at data[at], each of one to three digits and at most 255, followed
// by ";" or "m"; sixteen bytes from `at` must be in the block, and no more
// are read. The three numbers' ends are found from one look at their bytes,
// so that reading them takes no branch on how many digits each has (with
// random colours a branch on the width mispredicts on every other number).
// True with `at` moved to the byte after the third number; false, with
// nothing changed, for anything else (the number reader looks again).
inline __attribute__((always_inline)) bool read_colour_triple(const BYTE* data, int& at, int rgb[3]) {
    const BYTE* p = data + at;
    // Bytes 13 to 15 taken for ends, so that three are always found within
    // the sixteen; the longest triple, "255;255;255", ends at 11, and one
    // whose third end these move is refused for its width all the same.
    unsigned ends = non_digit_bits(load_little_endian_64(p)) | non_digit_bits(load_little_endian_64(p + 8)) << 8 |
                    0xE000u;
    const int first = __builtin_ctz(ends);
    ends &= ends - 1;
    const int second = __builtin_ctz(ends);
    ends &= ends - 1;
    const int third = __builtin_ctz(ends);
    const int widths[3] = {first, second - first - 1, third - second - 1};
    // Where the widths pass, the first end is at most 3 and the second at
    // most 7: the masks change nothing then, and keep the reads of a refused
    // triple within the sixteen bytes.
    rgb[0] = digits_value(p, widths[0]);
    rgb[1] = digits_value(p + (first & 3) + 1, widths[1]);
    rgb[2] = digits_value(p + (second & 7) + 1, widths[2]);
    // All tested at once; the stream's colours pass them all.
    const bool good = (static_cast<unsigned>(widths[0] - 1) < 3) & (static_cast<unsigned>(widths[1] - 1) < 3) &
                      (static_cast<unsigned>(widths[2] - 1) < 3) & (p[first] == ';') & (p[second] == ';') &
                      ((p[third] == ';') | (p[third] == 'm')) & ((rgb[0] | rgb[1] | rgb[2]) <= 255);
    if (!good) return false;
    at += third;
    return true;
}

// "r;g;b" at data[at] as its palette entry, with `at` moved after the third
// number; -1, with `at` unchanged, for any other form. One look at sixteen
// bytes where they are in the block; near the block's end, or for a triple
// the look refused, one number at a time. Kept out of line: inlined into the
// common-state loop, its registers slowed the loop's other paths (text,
// cursor addressing, indexed colours) by a few per cent, and the call costs
// the direct colours nothing measurable.
__attribute__((noinline)) int direct_colour_entry(const BYTE* data, int& at, int length) {
    int rgb[3];
    if (at + 16 <= length && read_colour_triple(data, at, rgb)) return Vt_direct_palette_colour(rgb[0], rgb[1], rgb[2]);
    int i = at;
    for (int c = 0; c < 3; ++c) {
        if (c > 0) {
            if (data[i] != ';') return -1;
            ++i;
        }
        if (i + 3 >= length) return -1;
        rgb[c] = read_colour_number(data, i);
        if (rgb[c] < 0 || rgb[c] > 255) return -1;
    }
    at = i;
    return Vt_direct_palette_colour(rgb[0], rgb[1], rgb[2]);
}

// The extended colours that colour-themed programs put before each character
// or run: ESC [ 38;5;n m, 48;5;n m, both in one list, and the same with
// 2;r;g;b, whole in the block; `at` is after the "[". Read straight into the
// colour byte (foreground in the low nibble), as the rendition list reader
// would set it, with `at` moved past the final "m"; false, with nothing
// changed, for any other form (the list reader takes it).
inline __attribute__((always_inline)) bool quick_extended_colours(const BYTE* data, int& at, int length,
                                                                BYTE& colour) {
    int i = at;
    BYTE result = colour;
    for (int part = 0; part < 2; ++part) {
        // "38;5;" or "48;2;" and the like, and one number's four bytes after it.
        if (i + 8 >= length) return false;
        const BYTE which = data[i];
        if ((which != '3' && which != '4') || data[i + 1] != '8' || data[i + 2] != ';' || data[i + 4] != ';')
            return false;
        const BYTE form = data[i + 3];
        i += 5;
        int entry = 0;
        if (form == '5') {
            const int n = read_colour_number(data, i);
            if (n < 0 || n > 255) return false;
            entry = Vt_indexed_colours.entry[n];
        } else if (form == '2') {
            // The "38;2;" just read: i is at the triple.
            entry = direct_colour_entry(data, i, length);
            if (entry < 0) return false;
        } else {
            return false;
        }
        result = which == '3' ? static_cast<BYTE>((result & 0xF0) | entry)
                              : static_cast<BYTE>((result & 0x0F) | entry << 4);
        if (data[i] == 'm') {
            colour = result;
            at = i + 1;
            return true;
        }
        if (data[i] != ';') return false;
        ++i;
    }
    return false;
}

// The state in which common_state_run may take bytes: what write_printable_run
// asks for, and besides no region to address within, no pass-through mode, and
// GL on G0 with nothing shifted (so that CUP's return from a reset G1 and the
// writer's end of a single shift have nothing to do).
inline __attribute__((always_inline)) bool in_common_state(const VtScreen* screen) {
    const unsigned long_way = screen->insert_mode | screen->edit_mode | screen->has_combining |
                              screen->single_shift | screen->dbcs_shift | Key_in_progress |
                              screen->settings.field_delims_on |
                              (screen->rendition & (VT_RENDITION_INVISIBLE | VT_RENDITION_MASKED)) |
                              screen->cached_dbcs | screen->origin_mode | screen->printer_controller |
                              screen->com_passthrough;
    if (long_way != 0 || screen->settings.vt_level == 0) return false;
    if (screen->gl != &screen->g_sets[0] || (screen->gl_locked && screen->gl_locked != &screen->g_sets[0]))
        return false;
    return !(screen->session == Current_session && !Redisplay_needed);
}

// The block loop's fast path for the commonest host output: printable text,
// carriage returns and cursor addressing (ESC [ row ; column H or f, whole in
// the block). While the screen stays in_common_state, these run here with the
// cursor kept in registers;
// a control sequence of the plain form is dispatched from here, and the
// state is then checked again. Anything else (other controls, other
// sequences, a sequence cut by the block's end, a pending wrap, a byte that
// translates to nothing) returns to the block loop at that byte. Returns the
// position reached, `position` itself when nothing was taken.
int common_state_run(VtScreen* screen, const BYTE* data, int position, int length) {
    for (;;) {
        if (!in_common_state(screen)) return position;
        const int columns = std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS);
        const int rows = screen->cached_rows;
        if (rows == 0 || rows > VTHP_MAX_ROWS || screen->cursor_row >= rows) return position;
        const BYTE* translation = Vt_run_table(screen);
        BYTE attribute = static_cast<BYTE>(screen->attribute);
        BYTE colour = static_cast<BYTE>(screen->attribute >> 8);
        const BYTE protect = (screen->rendition & VT_RENDITION_PROTECTED) ? VT_CELL_PROTECTED : 0;
        const bool autowrap = screen->autowrap != 0;
        int row = screen->cursor_row;
        int column = screen->cursor_column;
        bool single_width = screen->line_attributes[row] == 0;
        // Keeps the cursor in the record before anything else reads it.
        auto store_cursor = [&] {
            screen->cursor_row = static_cast<BYTE>(row);
            screen->cursor_column = static_cast<BYTE>(column);
        };
        for (;;) {
            if (position >= length) {
                store_cursor();
                return position;
            }
            const BYTE byte = data[position];
            const BYTE character = translation[byte];
            if (character != 0) {
                // A cursor waiting for a wrap or a wide row takes the long
                // way; the run is written up to the row's end, a masked cell
                // or the first byte that is not a plain graphic.
                if (column >= columns || !single_width) break;
                const int first = row * columns + column;
                const int limit = std::min(columns - column, length - position);
                int n = 0;
                do {
                    const BYTE written = translation[data[position + n]];
                    if (written == 0) break;
                    const int index = first + n;
                    if (screen->cell_flags[index] & VT_CELL_MASKED) break;
                    screen->cells[2 * index] = written;
                    screen->cells[2 * index + 1] = attribute;
                    screen->colours[index] = colour;
                    screen->cell_flags[index] =
                        static_cast<BYTE>((screen->cell_flags[index] & ~VT_CELL_PROTECTED) | protect);
                    ++n;
                } while (n < limit);
                if (n == 0) break;
                screen->repeat_character = translation[data[position + n - 1]];
                position += n;
                column += n;
                // Without autowrap the cursor stays on the last column.
                if (column == columns && !autowrap) column = columns - 1;
                continue;
            }
            if (byte == '\r') {
                column = 0;
                Vt_forget_repeat(screen);
                ++position;
                continue;
            }
            if (byte != VT_ESC || position + 2 >= length || data[position + 1] != '[') break;
            {
                int after = position + 2;
                if (quick_extended_colours(data, after, length, colour)) {
                    Vt_forget_repeat(screen);
                    screen->attribute = static_cast<WORD>((screen->attribute & 0x00FF) | colour << 8);
                    position = after;
                    continue;
                }
            }
            // Cursor addressing, the commonest sequence, is read with its two
            // numbers in registers when the block holds the longest short
            // form (ESC [ 2 digits ; 2 digits H); for any other sequence the
            // list reader takes over where this stopped.
            int row_value = 0;
            int column_value = 0;
            int separators = 0;
            int at = position + 2;
            if (length - position >= 8) {
                at = read_short_number(data, at, row_value);
                if (data[at] == ';') {
                    separators = 1;
                    at = read_short_number(data, at + 1, column_value);
                }
                if (data[at] == 'H' || data[at] == 'f') {
                    // Vt_cursor_position's clamping; 0 means 1.
                    row = std::min(std::max(row_value, 1) - 1, rows - 1);
                    column = std::min(std::max(column_value, 1) - 1, columns - 1);
                    single_width = screen->line_attributes[row] == 0;
                    Vt_forget_repeat(screen);
                    position = at + 1;
                    continue;
                }
            }
            // Another control sequence of the plain form (digits and ";"
            // only), whole in the block: the list reader goes on from there,
            // straight into the dispatch record (a copy of the list afterwards
            // cost more than the reading on colour-heavy output). The first
            // two are always set: CUP reads them whether given or not.
            CsiScan scan;
            scan.values[0] = row_value;
            scan.values[1] = column_value;
            scan.separators = separators;
            Vt_scan_parameter_bytes(data, at, length, scan.values, scan.separators);
            if (at >= length) break;
            const BYTE final = data[at];
            // The bytes before the final, from the ESC. A sequence not ended
            // within the hold limit goes the long way, which drops it there:
            // tested once it is read, which costs the common short sequence
            // less than a scan bounded by the limit.
            scan.length = at - position;
            if (final < 0x40 || final > 0x7E || scan.length >= VT_HOLD_LIMIT) break;
            store_cursor();
            scan.prefix = 0;
            position = at + 1;
            const BYTE rendition = screen->rendition;
            dispatch_scanned(screen, scan, final);
            if (final == 'm' && ((screen->rendition ^ rendition) &
                                 (VT_RENDITION_PROTECTED | VT_RENDITION_INVISIBLE | VT_RENDITION_MASKED)) == 0) {
                // A rendition that leaves the common state as it was: only
                // the attribute and colour of the cells written change.
                attribute = static_cast<BYTE>(screen->attribute);
                colour = static_cast<BYTE>(screen->attribute >> 8);
                continue;
            }
            goto recheck;
        }
        store_cursor();
        return position;
    recheck:;
    }
}

// A flood of plain lines (a listing, a log) reaching the bottom of the
// scrolling region. `position` is at a line feed that scrolls the region;
// when the block goes on with whole lines of graphics, each ending in CR LF
// and fitting its row, the region moves once for that line feed and all of
// theirs, and only the lines still inside the region afterwards are written,
// straight into the rows they end on. The screen comes out as it would one
// line at a time: each of those lines would be written into a freshly
// blanked bottom row (single width, no field flags) and then moved up. Taken
// only in the common state with nothing spared by erasing; anything else goes
// the ordinary way. Returns the position after the last line taken, or
// `position` itself.
// Kept out of the block loop, whose registers the common path needs.
__attribute__((noinline)) int scroll_through_lines(VtScreen* screen, const BYTE* data, int position, int length) {
    if (!screen->erase_all || !in_common_state(screen)) return position;
    const int rows = screen->cached_rows;
    if (rows == 0 || rows > VTHP_MAX_ROWS || screen->cursor_row >= rows) return position;
    const int region = Vt_region_rows_at_bottom_margin(screen);
    if (region == 0) return position;
    const int columns = std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS);
    const BYTE* translation = Vt_run_table(screen);

    // The last lines seen, as many as can stay in the region: start and length.
    constexpr int KEPT = 32;
    static_assert(KEPT >= VTHP_MAX_ROWS);
    int starts[KEPT];
    int lengths[KEPT];
    int lines = 0;
    int at = position + 1;
    int column = screen->newline_mode ? 0 : screen->cursor_column;
    for (;;) {
        int n = 0;
        while (at + n < length && translation[data[at + n]] != 0) ++n;
        // A line that would wrap, or whose CR LF is not in the block, ends the run.
        if (column + n > columns || at + n + 1 >= length || data[at + n] != '\r' || data[at + n + 1] != '\n') break;
        starts[lines % KEPT] = at;
        lengths[lines % KEPT] = n;
        ++lines;
        at += n + 2;
        column = 0;
    }
    if (lines == 0) return position;

    // The line feed at `position` and one for each line.
    Vt_scroll_up(screen, lines + 1);
    const int bottom = screen->cursor_row;
    const BYTE attribute = static_cast<BYTE>(screen->attribute);
    const BYTE colour = static_cast<BYTE>(screen->attribute >> 8);
    const BYTE protect = (screen->rendition & VT_RENDITION_PROTECTED) ? VT_CELL_PROTECTED : 0;
    const int shown = std::min(lines, region - 1);
    for (int j = lines - shown; j < lines; ++j) {
        // Line j (0 first) ends lines - j rows above the bottom margin; only
        // the first line can start away from column 0.
        const int row = bottom - (lines - j);
        const int start = j == 0 ? (screen->newline_mode ? 0 : screen->cursor_column) : 0;
        const BYTE* text = data + starts[j % KEPT];
        const int first = row * columns + start;
        for (int i = 0; i < lengths[j % KEPT]; ++i) {
            const int index = first + i;
            screen->cells[2 * index] = translation[text[i]];
            screen->cells[2 * index + 1] = attribute;
            screen->colours[index] = colour;
            screen->cell_flags[index] = static_cast<BYTE>((screen->cell_flags[index] & ~VT_CELL_PROTECTED) | protect);
        }
    }
    screen->cursor_column = 0;
    Vt_forget_repeat(screen);
    return at;
}

// Sends a pass-through run where its mode sends it.
void pass_through(VtScreen* screen, const BYTE* data, int length) {
    if (screen->print_job_open) {
        Devices().Print_job_data(screen->session, data, length);
        Terminal().CheckActivityTimeouts(1);
    } else if (screen->com_port_open) {
        Devices().Com_port_write(data, length);
    }
}

// The test of a pass-through mode's ending sequence at index, or 1/0/-1 when
// the mode is not on.
int passthrough_end(VtScreen* screen, int index) {
    if (screen->printer_controller) return Vt_find_printer_controller_end(screen, index);
    return Find_com_passthrough_end(screen, index);
}

// Where the layer logs a failed allocation of held bytes.
constexpr DWORD HOLD_MEMORY_LOG = 0x80008;

// Room for `needed` bytes (at most a 16-bit block's worth) in the record's
// sequence buffer; false, logged, when there is no memory.
bool sequence_room(VtScreen* screen, int needed) {
    if (screen->sequence_capacity >= needed) return true;
    const int capacity = std::min(std::max({needed, 2 * static_cast<int>(screen->sequence_capacity), 64}), 0xFFFF);
    auto* bigger = static_cast<BYTE*>(std::realloc(screen->sequence_data, static_cast<std::size_t>(capacity)));
    if (!bigger) {
        LogLine(3, HOLD_MEMORY_LOG, "Error during malloc of VT holding buffer");
        return false;
    }
    screen->sequence_data = bigger;
    screen->sequence_capacity = static_cast<WORD>(capacity);
    return true;
}

// A sequence whose end a finder could not see in the block under way: its
// bytes from `position` (the introducer, or the byte after the ESC) are kept
// behind an ESC as the sequence's state, and position becomes the block's
// end. Past the hold limit the sequence is dropped with the layer's log line,
// as a held one is.
void keep_sequence(VtScreen* screen, int& position, BYTE state, bool escape_sent) {
    const int length = Host_data_block.length;
    const int start = std::min(position, length);
    const int count = length - start;
    position = length;
    if (!Vthp_sequence_fits_hold(count + 1) || !sequence_room(screen, count + 1)) return;
    screen->sequence_data[0] = VT_ESC;
    if (count) std::memcpy(screen->sequence_data + 1, Host_data_block.data + start, static_cast<std::size_t>(count));
    screen->sequence_length = static_cast<WORD>(count + 1);
    screen->sequence_escape_sent = escape_sent ? 1 : 0;
    screen->esc_state = state;
}

// The finder of a kept sequence's kind, run on the kept bytes (the
// introducer at index 1): true when the sequence's end is there.
bool kept_sequence_complete(VtScreen* screen) {
    switch (Host_data_block.data[1]) {
    case '$': return Find_escape_final(screen, 1) != 0;
    case '%': return Find_escape_final_ext(screen, 1) != 0;
    case '&': return Hp_find_sequence_final(screen, 1) != 0;
    case 'R':
    case VT_PU2: return Find_string_terminator(screen, 1);
    case 'X':
    case VT_SOS: return Find_sos_terminator(screen, 1);
    default: return Find_osc_terminator(screen, 1);
    }
}

// Runs the escape dispatch on the kept bytes, whose end is known to be
// there; returns the index past the sequence in them. The buffer is taken
// from the record for the call, so that a sequence kept by a nested parse
// cannot move it under the handler.
int dispatch_kept_sequence(VtScreen* screen) {
    BYTE* bytes = screen->sequence_data;
    const WORD capacity = screen->sequence_capacity;
    screen->sequence_data = nullptr;
    screen->sequence_capacity = 0;
    int at = 1;
    Vt_escape_dispatch(screen, at);
    if (screen->sequence_data) {
        std::free(bytes);
    } else {
        screen->sequence_data = bytes;
        screen->sequence_capacity = capacity;
    }
    return at;
}

// Takes up a sequence kept by keep_sequence. The block's bytes are added
// behind the kept ones in pieces that double, until the sequence's finder
// (or the pass-through ending test) decides; only those pieces are copied,
// never the block. The handler then reads the sequence from the kept bytes
// and the parse goes on in the block behind it (`position`). A sequence still
// open at the block's end stays kept, or is dropped past the hold limit.
void continue_kept_sequence(VtScreen* screen, BYTE state, const BYTE* data, int length, int& position) {
    const int kept = screen->sequence_length;
    // The kept bytes and the ones added stay within a 16-bit block length.
    const int room = std::min(length, 0xFFFF - kept);
    // The finder searches up to the hold limit, as in one block.
    const int available = state == VT_ESC_SEQUENCE ? hold_bound(kept, 0, room) : room;
    screen->esc_state = VT_ESC_NONE;
    screen->sequence_length = 0;
    const HostDataBlock outer = Host_data_block;
    int taken = 0;
    int piece = 64;
    for (;;) {
        const int add = std::min(piece, available - taken);
        if (!sequence_room(screen, kept + taken + add)) {
            // Dropped, as a sequence that cannot be held is.
            Host_data_block = outer;
            position = length;
            return;
        }
        std::memcpy(screen->sequence_data + kept + taken, data + taken, static_cast<std::size_t>(add));
        taken += add;
        piece *= 2;
        Host_data_block.data = screen->sequence_data;
        Host_data_block.length = static_cast<WORD>(kept + taken);
        const int decided = state == VT_ESC_SEQUENCE ? (kept_sequence_complete(screen) ? 1 : 0)
                                                     : passthrough_end(screen, 1);
        if (decided == 1 && state == VT_ESC_SEQUENCE && screen->sequence_data[1] == '&' && taken < room) {
            // The ampersand handlers may read past the final (a softkey's
            // label and text) and hold what they lack: they get the whole
            // block behind the sequence, as they would in one block.
            if (!sequence_room(screen, kept + room)) {
                Host_data_block = outer;
                position = length;
                return;
            }
            std::memcpy(screen->sequence_data + kept + taken, data + taken, static_cast<std::size_t>(room - taken));
            taken = room;
            Host_data_block.data = screen->sequence_data;
            Host_data_block.length = static_cast<WORD>(kept + taken);
        }
        if (decided == 1) {
            const int after = dispatch_kept_sequence(screen);
            Host_data_block = outer;
            position = std::clamp(after - kept, 0, length);
            return;
        }
        if (decided < 0) {
            // Not the ending: the kept bytes are data of the mode, the
            // introducer itself where no ESC came before it.
            Host_data_block = outer;
            const int from = screen->sequence_escape_sent ? 0 : 1;
            pass_through(screen, screen->sequence_data + from, kept - from);
            position = 0;
            return;
        }
        if (taken == available) break;
    }
    Host_data_block = outer;
    if (available < room) {
        drop_over_long_sequence(position, available);
        return;
    }
    position = length;
    if (!Vthp_sequence_fits_hold(kept + length)) return;
    screen->sequence_length = static_cast<WORD>(kept + taken);
    screen->esc_state = state;
}

// Keeps `count` bytes (the ESC, the introducer and what followed) as a
// sequence under way whose finder works in place, for which the host sent
// `counted` bytes so far; false, logged, when there is no memory.
bool keep_scanned_sequence(VtScreen* screen, const BYTE* bytes, int count, int counted) {
    if (!sequence_room(screen, count)) return false;
    std::memcpy(screen->sequence_data, bytes, static_cast<std::size_t>(count));
    screen->sequence_length = static_cast<WORD>(count);
    screen->esc_length = static_cast<WORD>(counted);
    screen->esc_state = VT_ESC_SEQUENCE;
    return true;
}

// Takes up a kept sequence whose finder works in place: a control sequence of
// the long form (an intermediate, a control or a high bit in it), or an
// escape sequence whose intermediate was followed by bytes that are no final.
// The finder's search goes on in the block, running and removing controls
// and stripping high bits as it does in one block; only the rest of the
// sequence is added to the kept bytes, for the handler to read whole, and the
// parse goes on after its final byte. The search takes the rest of the hold
// limit's bytes (the kept bytes lack the controls removed from them, so the
// bytes the host sent are counted apart, in esc_length): a sequence still
// open at the block's end stays kept, one not ended within the limit is
// dropped there.
void continue_scanned_sequence(VtScreen* screen, int length, int& position) {
    const int kept = screen->sequence_length;
    const int counted = screen->esc_length;
    const BYTE low = lowest_final(screen->sequence_data[1]);
    screen->esc_state = VT_ESC_NONE;
    screen->sequence_length = 0;
    BYTE* data = Host_data_block.data;
    const int end = hold_bound(counted, 0, length);
    // Where the sequence's bytes in this block start: each control removed
    // moves it on by one.
    int start = 0;
    Host_data_block.length = static_cast<WORD>(end);
    const int i = scan_to_final(screen, start, 0, low);
    Host_data_block.length = static_cast<WORD>(length);
    if (i < end && data[i] == VT_ESC) {
        // Cancelled by a new sequence: the kept bytes are dropped.
        position = i;
        return;
    }
    if (i == end && end < length) {
        drop_over_long_sequence(position, end);
        return;
    }
    const int count = std::min(i + 1, length) - start;
    position = std::min(i + 1, length);
    if (kept + count > 0xFFFF || !sequence_room(screen, kept + count)) return;
    if (count > 0) std::memcpy(screen->sequence_data + kept, data + start, static_cast<std::size_t>(count));
    if (i == length) {
        screen->sequence_length = static_cast<WORD>(kept + count);
        screen->esc_length = static_cast<WORD>(counted + length);
        screen->esc_state = VT_ESC_SEQUENCE;
        return;
    }
    // The handlers of two-byte sequences take the byte after the
    // intermediate, wherever the finder stopped: kept bytes after that one are
    // data again, so they are kept aside (a control sequence's handler reads
    // through its final).
    const bool two_byte = low == 0x20;  // lowest_final of an intermediate
    const std::string kept_bytes =
        two_byte ? std::string(reinterpret_cast<const char*>(screen->sequence_data), static_cast<std::size_t>(kept))
                 : std::string();
    const HostDataBlock outer = Host_data_block;
    Host_data_block.data = screen->sequence_data;
    Host_data_block.length = static_cast<WORD>(kept + count);
    const int after = dispatch_kept_sequence(screen);
    Host_data_block = outer;
    if (after >= kept || !two_byte) {
        position = std::clamp(start + after - kept, start, length);
        return;
    }
    // As one block would have them: the kept bytes' rest, then this block's
    // from where the sequence's bytes in it start, each parsed as a block of
    // its own, so that a sequence cut between the two goes on as at any edge.
    std::string rest = kept_bytes.substr(static_cast<std::size_t>(std::max(after, 0)));
    Parse_vt_data_stream(screen, reinterpret_cast<BYTE*>(rest.data()), static_cast<int>(rest.size()));
    Parse_vt_data_stream(screen, data + start, length - start);
    position = length;
}


}  // namespace

void Bind_vt_parser() {
    VthpParsers& parsers = Vthp_parsers();
    parsers.Parse_vt = Parse_vt_data_stream;
    parsers.Vt_hard_reset = Vt_hard_reset;
    parsers.Vt_count_fields = Vt_count_fields;
    Bind_vt_script_sequences();
    Register_session_module(Bind_vt_parser, nullptr);
}

int Vt_looked_up_rows(const VtScreen* screen) {
    const int columns = std::max<int>(screen->columns, 1);
    return std::clamp<int>(Vthp_session_rows(screen->session), 1, VTHP_SCREEN_CELLS / columns);
}

BYTE Vt_looked_up_default_colour(const VtScreen*) {
    return static_cast<BYTE>(Screen().GetDefaultColorAttribute() & 0xFF);
}

bool Vt_looked_up_dbcs(const VtScreen* screen) { return Screen().IsDbcsSession(screen->session); }

void Vt_refresh_session_facts(VtScreen* screen) {
    screen->cached_rows = static_cast<BYTE>(Vt_looked_up_rows(screen));
    screen->cached_default_colour = Vt_looked_up_default_colour(screen);
    screen->cached_dbcs = Vt_looked_up_dbcs(screen) ? 1 : 0;
    // The character-set tables are the layer's, not this record's: taken
    // afresh for each block.
    screen->run_table_key = 0;
}

void Vt_skip_to_final(int& position, BYTE final) {
    Skip_past_char(position, Host_data_block.data, Host_data_block.length, final);
}

void Parse_vt_data_stream(VtScreen* screen, BYTE* data, int length) {
    if (!screen || !data || length <= 0) return;
    length = std::min(length, 0xFFFF);
    // A nested parse (local echo from inside a reply) keeps the outer block.
    const HostDataBlock outer = Host_data_block;
    Host_data_block.data = data;
    Host_data_block.length = static_cast<WORD>(length);
    Vt_refresh_session_facts(screen);
    int position = 0;
    if (screen->csi_open) {
        if (screen->settings.vt_level == 0) {
            screen->csi_open = 0;
        } else {
            continue_csi(screen, data, length, position);
        }
    } else if (screen->esc_state != VT_ESC_NONE) {
        if (screen->settings.vt_level == 0) {
            screen->esc_state = VT_ESC_NONE;
            screen->sequence_length = 0;
        } else if (screen->esc_state == VT_ESC_SEQUENCE && scanned_in_place(screen->sequence_data[1])) {
            continue_scanned_sequence(screen, length, position);
        } else if (screen->esc_state == VT_ESC_SEQUENCE || screen->esc_state == VT_ESC_PASSTHROUGH_END) {
            continue_kept_sequence(screen, screen->esc_state, data, length, position);
        } else {
            continue_escape(screen, data, length, position);
        }
    }
    while (position < length) {
        if (screen->settings.vt_level == 0) {
            Vthp_parsers().Parse_hp(screen, data + position, length - position);
            break;
        }
        if (!screen->printer_controller && !screen->com_passthrough) {
            const BYTE first = data[position];
            if (first == VT_ESC || first == '\r' || (first >= 0x20 && first != VT_DEL)) {
                const int after = common_state_run(screen, data, position, length);
                if (after != position) {
                    position = after;
                    continue;
                }
            }
            // ESC [ with plain parameters: no per-byte handling on the way.
            if (first == VT_ESC && position + 1 < length && data[position + 1] == '[') {
                int at = position + 1;
                if (start_csi(screen, at)) {
                    position = at;
                    continue;
                }
            }
            if (first >= 0x20 && first != VT_DEL) {
                const int after = write_printable_run(screen, data, position, length);
                if (after != position) {
                    position = after;
                    continue;
                }
            }
            // Most line feeds that start no run of lines come before a
            // control or a sequence (colour output): seen here, at one byte.
            if (first == '\n' && position + 2 < length &&
                (data[position + 1] == '\r' || (data[position + 1] >= 0x20 && data[position + 1] != VT_DEL))) {
                const int after = scroll_through_lines(screen, data, position, length);
                if (after != position) {
                    position = after;
                    continue;
                }
            }
            ++position;
            Vt_process_char(screen, position, first);
            continue;
        }
        const BYTE byte = data[position++];
        const bool eight_bit = byte == VT_CSI || byte == VT_PU2;
        if (byte == VT_ESC || eight_bit) {
            const int at = eight_bit ? position - 1 : position;
            const int end = passthrough_end(screen, at);
            if (end == 1) {
                position = at;
                Vt_escape_dispatch(screen, position);
                continue;
            }
            if (end == 0) {
                position = at;
                keep_sequence(screen, position, VT_ESC_PASSTHROUGH_END, !eight_bit);
                break;
            }
        }
        // A run of data up to the next ESC. For the printer controller with
        // 8-bit controls on, up to the next 8-bit CSI too, so that CSI 4 i
        // ends it wherever it stands, not only at the start of a run.
        const bool stop_at_csi = screen->printer_controller && !Vt_c1_controls_off(screen);
        int end = position;
        while (end < length && data[end] != VT_ESC && !(stop_at_csi && data[end] == VT_CSI)) ++end;
        pass_through(screen, data + position - 1, end - position + 1);
        position = end;
    }
    Host_data_block = outer;
}

void Vt_process_char(VtScreen* screen, int& position, BYTE byte) {
    if (byte == VT_ESC) {
        Vt_escape_dispatch(screen, position);
        return;
    }
    if (Vt_is_c0_control(byte)) {
        Vt_c0_control(screen, byte);
        return;
    }
    if (Vt_is_c1_control(byte) && !Vt_c1_controls_off(screen) && !SessionIsDisplayLeadByte(screen->session, byte)) {
        if (byte == VT_CSI || byte == VT_PU2 || byte == VT_DCS || byte == VT_SOS) {
            --position;
            Vt_escape_dispatch(screen, position);
        } else {
            Vt_c1_control(screen, byte);
        }
        return;
    }
    BYTE character = Vt_translate_char(screen, byte);
    character = Vt_mask_for_rendition(screen, character);
    if (Vt_field_delimiter(screen, character)) return;
    if (character == VT_DEL) {
        if (Vt_cursor_in_input_field(screen)) Vt_delete_char_in_field(screen);
        return;
    }
    screen->repeat_character = character;
    Vt_put_char(screen, character);
}

void Vt_escape_dispatch(VtScreen* screen, int& position) {
    BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    while (position < length && Vt_is_c0_control(data[position])) Vt_c0_control(screen, data[position++]);
    if (position >= length) {
        // The next block goes on from the byte after the ESC.
        screen->esc_state = VT_ESC_ESCAPE;
        return;
    }
    // A control sequence decides at its final whether it is the REP that
    // uses the character written before it; any other sequence ends that.
    if (data[position] != '[' && data[position] != VT_CSI) Vt_forget_repeat(screen);
    const bool vt200 = screen->settings.vt_level >= 2;
    // Keeps the sequence when its finder failed (or drops it past the hold
    // limit); true when it did. The finder sees the sequence's first VT_HOLD_LIMIT bytes only (the ESC
    // counted), as a sequence kept across blocks is searched: one whose end
    // lies further is dropped at that same byte however the reads cut it.
    auto held = [&](auto find) {
        const int limit = hold_bound(1, position, length);
        Host_data_block.length = static_cast<WORD>(limit);
        const bool found = find();
        Host_data_block.length = static_cast<WORD>(length);
        if (found) return false;
        if (limit < length) drop_over_long_sequence(position, limit);
        else keep_sequence(screen, position, VT_ESC_SEQUENCE);
        return true;
    };
    // The same for the finders that work in place (a control sequence's
    // final of the long form, or the final after an intermediate): the final
    // byte, VT_ESC when an ESC cancelled the sequence (position at it), or 0
    // when the sequence was kept or dropped. A kept one counts the bytes the
    // host sent for it, for the limit in the next block: the kept bytes lack
    // the controls the finder removed.
    auto scanned = [&](bool control_sequence) -> BYTE {
        const int from = position;
        const int limit = hold_bound(1, position, length);
        Host_data_block.length = static_cast<WORD>(limit);
        const BYTE final =
            control_sequence ? Vt_find_csi_final(screen, position) : Vt_find_escape_final(screen, position);
        Host_data_block.length = static_cast<WORD>(length);
        if (final != 0) return final;
        if (limit < length) {
            drop_over_long_sequence(position, limit);
            return 0;
        }
        if (control_sequence) keep_sequence(screen, position, VT_ESC_SEQUENCE);
        else keep_final_open(screen, position);
        screen->esc_length = static_cast<WORD>(length - from + 1);
        return 0;
    };
    switch (data[position]) {
    case ' ':
        if (!vt200) {
            ++position;
            return;
        }
        if (const BYTE final = scanned(false); final == 0 || final == VT_ESC) return;
        ++position;
        Vt_select_c1_transmission(screen, position);
        return;
    case '#':
        if (const BYTE final = scanned(false); final == 0 || final == VT_ESC) return;
        ++position;
        Vt_line_size(screen, position);
        return;
    case '$':
        if (held([&] { return Find_escape_final(screen, position) != 0; })) return;
        ++position;
        Handle_rfid_sequence(screen, position);
        return;
    case '%':
        if (held([&] { return Find_escape_final_ext(screen, position) != 0; })) return;
        ++position;
        Dispatch_private_sequence(screen, position);
        return;
    case '&':
        if (held([&] { return Hp_find_sequence_final(screen, position) != 0; })) return;
        ++position;
        Hp_ampersand_dispatch(screen, position);
        return;
    case '*':
    case '+':
        if (!vt200) {
            ++position;
            return;
        }
        [[fallthrough]];
    case '(':
    case ')':
        if (const BYTE final = scanned(false); final == 0 || final == VT_ESC) return;
        Vt_designate_charset(screen, position);
        return;
    case 'P':
    case VT_DCS:
        if (!vt200) {
            ++position;
            return;
        }
        // The ESC and the introducer count towards the hold limit.
        screen->esc_length = 2;
        ++position;
        Vt_skip_dcs(screen, position);
        return;
    case 'R':
    case VT_PU2:
        if (held([&] { return Find_string_terminator(screen, position); })) return;
        ++position;
        Handle_device_command_string(screen, position);
        return;
    case 'X':
    case VT_SOS:
        if (held([&] { return Find_sos_terminator(screen, position); })) return;
        ++position;
        Handle_private_string_command(screen, position);
        return;
    case '[':
    case VT_CSI: {
        if (start_csi(screen, position)) return;
        const BYTE final = scanned(true);
        if (final == 0 || final == VT_ESC) return;
        ++position;
        Vt_csi_dispatch(screen, position, final);
        return;
    }
    case ']':
    case VT_OSC:
        if (held([&] { return Find_osc_terminator(screen, position); })) return;
        ++position;
        Handle_osc_command(screen, position);
        return;
    default:
        Vt_single_escape(screen, position);
        return;
    }
}

BYTE Vt_find_csi_final(VtScreen* screen, int& position) { return find_final(screen, position, 0x40); }

BYTE Vt_find_escape_final(VtScreen* screen, int& position) { return find_final(screen, position, 0x20); }

int Vt_find_printer_controller_end(VtScreen*, int index) {
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    int i = index;
    if (i >= length) return 0;
    if (data[i] != '[' && data[i] != VT_CSI) return -1;
    if (++i >= length) return 0;
    if (data[i] == '?' && ++i >= length) return 0;
    if (data[i] != '4') return -1;
    if (++i >= length) return 0;
    return data[i] == 'i' ? 1 : -1;
}

int Find_com_passthrough_end(VtScreen*, int index) {
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    static constexpr BYTE ending[] = {'%', '4', 'P'};
    for (int k = 0; k < 3; ++k) {
        if (index + k >= length) return 0;
        if (data[index + k] != ending[k]) return -1;
    }
    return 1;
}

void Vt_skip_dcs(VtScreen* screen, int& position) { skip_device_control_string(screen, position, false); }

void Vt_c0_control(VtScreen* screen, BYTE byte) {
    Vt_forget_repeat(screen);
    switch (byte) {
    case 0x05:
        Vt_answerback(screen);
        break;
    case 0x07:
        if (screen->session == Current_session) Vthp_error_beep(screen);
        break;
    case 0x08:
        Vt_backspace(screen);
        break;
    case 0x09:
        Vt_horizontal_tab(screen);
        break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
        if (screen->newline_mode) screen->cursor_column = 0;
        Vt_index(screen);
        break;
    case 0x0D:
        screen->cursor_column = 0;
        break;
    case 0x0E:
        Vt_locking_shift_gl(screen, 1);
        break;
    case 0x0F:
        Vt_locking_shift_gl(screen, 0);
        break;
    case 0x1A:
        Vt_put_char(screen, 0xA8);
        break;
    default:
        break;
    }
}

void Vt_c1_control(VtScreen* screen, BYTE byte) {
    Vt_forget_repeat(screen);
    switch (byte) {
    case 0x84:
        Vt_index(screen);
        break;
    case 0x85:
        screen->cursor_column = 0;
        Vt_index(screen);
        break;
    case 0x88:
        Vt_set_tab_stop(screen);
        break;
    case 0x8D:
        Vt_reverse_index(screen);
        break;
    case 0x8E:
        Vt_single_shift(screen, 2);
        break;
    case 0x8F:
        Vt_single_shift(screen, 3);
        break;
    default:
        break;
    }
}

void Vt_single_escape(VtScreen* screen, int& position) {
    const BYTE final = Host_data_block.data[position++];
    switch (final) {
    case '7':
        Vt_save_cursor(screen);
        break;
    case '8':
        Vt_restore_cursor(screen);
        break;
    case '=':
        screen->keypad_app = 1;
        break;
    case '>':
        screen->keypad_app = 0;
        break;
    case 'D':
        Vt_index(screen);
        break;
    case 'E':
        screen->cursor_column = 0;
        Vt_index(screen);
        break;
    case 'F':
        Vt_start_selected_area(screen);
        break;
    case 'G':
        Vt_end_selected_area(screen);
        break;
    case 'H':
        Vt_set_tab_stop(screen);
        break;
    case 'M':
        Vt_reverse_index(screen);
        break;
    case 'N':
        Vt_single_shift(screen, 2);
        break;
    case 'O':
        Vt_single_shift(screen, 3);
        break;
    case 'V':
        Vt_start_guarded_area(screen);
        break;
    case 'W':
        Vt_end_guarded_area(screen);
        break;
    case 'Z':
        Vt_report_device_attributes(screen);
        break;
    case 'c':
        Vt_hard_reset(screen, true);
        Vt_scanner_on(screen);
        break;
    case 'n':
        Vt_locking_shift_gl(screen, 2);
        break;
    case 'o':
        Vt_locking_shift_gl(screen, 3);
        break;
    case '~':
        Vt_locking_shift_gr(screen, 1);
        break;
    case '}':
        Vt_locking_shift_gr(screen, 2);
        break;
    case '|':
        Vt_locking_shift_gr(screen, 3);
        break;
    case '5': {
        screen->transmit_now = 1;
        Send_block_transfer(screen);
        screen->transmit_now = 0;
        break;
    }
    default:
        break;
    }
}
