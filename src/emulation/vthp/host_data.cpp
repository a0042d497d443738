// Received host data of VT/HP sessions: joining a sequence held from the
// previous block, UTF-8 conversion, parsing by level, the marked row, the
// automatic login answers, the cell-copy rule and the repaint decision; and
// the holding of sequences cut off by the end of a block.

#include "emulation/vthp/vthp_internal.h"
#include "emulation/vthp/vthp_parsers.h"
#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "platform/text_kit.h"
#include "session/config_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

// Allocated with malloc on the first join and only ever replaced by a larger block, so a pointer
// into it goes stale when a later join grows it.
BYTE* Vt_join_buffer = nullptr;
int Vt_join_capacity = 0;

namespace {

constexpr BYTE ESC = 0x1B;

// The join buffer is scratch for one parse; a join made while it is in use
// (a nested call) gets a buffer of its own.
bool join_buffer_busy = false;

// Caps the rows so that rows x columns stays within the cell plane. Taking at least one column
// avoids a division by zero.
int screen_rows(const VtScreen* screen) {
    const int columns = std::max<int>(screen->columns, 1);
    return std::min<int>(Vthp_session_rows(screen->session), VTHP_SCREEN_CELLS / columns);
}

// ESC [ digits and semicolons, then A, B, C, D, H or f as the block's last byte.
bool is_cursor_only(const BYTE* data, int length) {
    // The shortest match is three bytes, such as ESC [ H. The length test also keeps a null
    // pointer with zero length from being read.
    if (length < 3 || data[0] != ESC || data[1] != '[') return false;
    for (int i = 2; i < length - 1; ++i) {
        if (!((data[i] >= '0' && data[i] <= '9') || data[i] == ';')) return false;
    }
    // strchr also finds the string's own terminator, so a final zero byte has to be ruled out
    // separately.
    return std::strchr("ABCDHf", data[length - 1]) != nullptr && data[length - 1] != 0;
}

// Held bytes and new data into `target` (the join buffer or `spare`), the new
// part converted from UTF-8 for a UTF-8 session. False when no memory.
bool join(VtScreen* screen, const BYTE* data, int length, bool convert, std::vector<BYTE>& spare, BYTE** out,
          int* out_length) {
    // Converted first: the display bytes of a read can outnumber its bytes
    // (a character held from the read before comes out with this one).
    std::string converted;
    if (convert && length > 0) {
        converted.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        SessionConvertUtf8InPlace(screen->session, converted);
        data = reinterpret_cast<const BYTE*>(converted.data());
        length = static_cast<int>(converted.size());
    }
    const int held = screen->held_length;
    // Counts the zero byte stored after the joined data as well as the data itself.
    const int needed = held + length + 10;
    BYTE* target = nullptr;
    if (!join_buffer_busy) {
        if (Vt_join_capacity < needed) {
            // The new block is obtained before the old one is freed, so a failed malloc leaves the
            // old buffer and its capacity valid. Nothing is copied across because the contents are
            // scratch.
            auto* bigger = static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(needed)));
            if (bigger) {
                std::free(Vt_join_buffer);
                Vt_join_buffer = bigger;
                Vt_join_capacity = needed;
            }
        }
        if (Vt_join_capacity >= needed) target = Vt_join_buffer;
    } else {
        spare.resize(static_cast<std::size_t>(needed));
        target = spare.data();
    }
    if (!target) {
        Screen().SignalErrorBeep();
        Screen().PutScreenLine("ERROR:  NO MEMORY!");
        return false;
    }
    if (held) std::memcpy(target, screen->held_data, static_cast<std::size_t>(held));
    if (length) std::memcpy(target + held, data, static_cast<std::size_t>(length));
    target[held + length] = 0;
    // Emptied only once the held bytes are in the target, so a failure above keeps them. It must
    // happen before the parse, which may hold a new unfinished sequence in the same place.
    screen->held_length = 0;
    *out = target;
    *out_length = held + length;
    return true;
}

// Rebuilds the flags of the whole screen around mark_row, which the caller has checked is not
// negative. With 80 columns, 24 rows and mark_row 5, cells 400 to 479 get 0x04 and cell 400
// becomes 0x0C, while cells 0 and 480, the starts of the parts above and below, become 0x03.
void apply_marked_row(VtScreen* screen) {
    const int columns = screen->columns;
    const int rows = screen_rows(screen);
    const int total = rows * columns;
    if (total <= 0) return;
    std::memset(screen->cell_flags, 0x01, static_cast<std::size_t>(total));
    const int row = screen->mark_row;
    // A mark below the last row leaves every cell at plain 0x01.
    if (row >= rows) return;
    std::memset(screen->cell_flags + row * columns, 0x04, static_cast<std::size_t>(columns));
    screen->cell_flags[row * columns] |= 0x08;
    if (row != 0) screen->cell_flags[0] |= 0x02;
    if (row != rows - 1) screen->cell_flags[(row + 1) * columns] |= 0x02;
}

// Tries the session's three prompt and answer pairs in order after each block. A pair is passed
// over when it is disarmed, has an empty answer or its prompt is not on the cursor row. Answers go
// through Vt_send_raw, so line editing and local echo do not touch them.
void answer_prompts(VtScreen* screen) {
    if (screen->session >= SESSION_TABLE_SIZE) return;
    for (int pair = 0; pair < 3; ++pair) {
        AutoLoginAnswer& answer = Auto_login_answers[screen->session][pair];
        const std::size_t answer_length = strnlen(answer.answer, sizeof answer.answer);
        if (!answer.armed || answer_length == 0) continue;
        // The stored prompt may fill its field without a terminator; the extra zeroed byte
        // guarantees one for strlen.
        char prompt[sizeof answer.prompt + 1] = {};
        std::memcpy(prompt, answer.prompt, sizeof answer.prompt);
        if (!Prompt_on_cursor_row(screen, prompt)) continue;
        // Disarmed first: the answer fires once per use of the profile.
        answer.armed = false;
        // An answer that starts with *TERM*, in any case, is a placeholder: the login record field
        // with the same pair number is sent instead.
        if (answer_length >= 6 && Starts_no_case(std::string_view(answer.answer, 6), "*TERM*")) {
            const char* text = Login_record[pair];
            Vt_send_raw(screen, reinterpret_cast<const BYTE*>(text),
                        static_cast<int>(strnlen(text, LOGIN_RECORD_FIELD_SIZE)));
        } else {
            Vt_send_raw(screen, reinterpret_cast<const BYTE*>(answer.answer), static_cast<int>(answer_length));
        }
    }
}

// Waits until no sequence is held or open, so cells are not copied while the host's output stops
// in the middle of one.
void apply_cell_copy_rule(VtScreen* screen) {
    CellCopyRule copy{};
    if (!Setting_cell_copy_rule(&copy) || screen->held_length || screen->csi_open ||
        screen->esc_state) return;
    const BYTE rule[5] = {copy.source_row, copy.source_column, copy.destination_row, copy.destination_column,
                          copy.length};
    const int columns = screen->columns;
    const int total = screen_rows(screen) * columns;
    const int length = rule[4];
    // Positions become cell indexes: row 2, column 5 on an 80-column screen is 2 x 80 + 5 = 165.
    const int source = rule[0] * columns + rule[1];
    const int destination = rule[2] * columns + rule[3];
    // Without the column test, a column past the right edge would silently land on a later row.
    // The next test keeps both runs inside the visible rows.
    if (rule[1] >= columns || rule[3] >= columns) return;
    if (source + length > total || destination + length > total) return;
    // memmove is needed because source and destination may overlap. Each cell takes two bytes,
    // hence the doubled offsets and length.
    std::memmove(screen->cells + 2 * destination, screen->cells + 2 * source, static_cast<std::size_t>(2 * length));
}

}  // namespace

// The spare vector is declared here so that it outlives the parse, since joined may point into it.
void Vthp_join_and_parse(VtScreen* screen, const BYTE* data, int length, bool convert) {
    std::vector<BYTE> spare;
    BYTE* joined = nullptr;
    int joined_length = 0;
    if (!join(screen, data, length, convert, spare, &joined, &joined_length)) {
        LogLine(3, VTHP_LOG, "VT: %d bytes of host data dropped, no memory to join them", length);
        return;
    }
    // Only the call that received the shared buffer sets and clears the busy flag; a nested call
    // working in its spare must not release it for the outer parse.
    const bool owns_join_buffer = joined == Vt_join_buffer;
    if (owns_join_buffer) join_buffer_busy = true;
    Parse_vthp_data(screen, joined, joined_length);
    if (owns_join_buffer) join_buffer_busy = false;
}

// Changes the data in place when another byte stands in for ESC, so callers must pass a writable
// copy, as the join provides.
void Parse_vthp_data(VtScreen* screen, BYTE* data, int length) {
    if (!screen || !data || length <= 0) return;
    const BYTE substitute = screen->settings.escape_substitute;
    if (substitute != ESC) {
        for (int i = 0; i < length; ++i) {
            if (data[i] == substitute) data[i] = ESC;
        }
    }
    ++screen->parse_depth;
    if (screen->settings.vt_level != 0) Vthp_parsers().Parse_vt(screen, data, length);
    else Vthp_parsers().Parse_hp(screen, data, length);
    --screen->parse_depth;
    // Echo deferred during the parse runs only when the outermost parse has ended. It comes back
    // through Vthp_join_and_parse while the join buffer is still marked busy, which is why that
    // nested join uses a spare.
    if (screen->parse_depth == 0) Vthp_run_deferred_echo(screen);
}

void Handle_vthp_host_data(int index, const BYTE* data, WORD length) {
    VtScreen* screen = Vthp_screen(index);
    if (!screen || (!data && length)) return;
    const bool current = index == Current_session;
    const BYTE refresh_before = Redisplay_needed;
    const BYTE row_before = screen->cursor_row;
    const BYTE column_before = screen->cursor_column;
    // Must be worked out before the parse, because it depends on no sequence being under way when
    // the block arrives.
    const bool cursor_only =
        screen->settings.vt_level != 0 && screen->held_length == 0 && !screen->csi_open && !screen->esc_state &&
        is_cursor_only(data, length);
    if (current) Redisplay_needed = 1;
    // In pieces, so that a held sequence and a piece always fit the parsers'
    // 16-bit block length.
    int offset = 0;
    // The body runs once even for a zero length, which passes any held bytes to the parser again.
    do {
        const int piece = std::min<int>(length - offset, VT_PARSE_PIECE);
        Vthp_join_and_parse(screen, data + offset, piece, true);
        offset += piece;
        screen = Vthp_screen(index);  // a parse may not free it, but check
        if (!screen) return;
    } while (offset < length);
    // A lone cursor sequence that left the cursor where it was, such as ESC [ H when already home,
    // changes nothing visible, so the earlier redisplay state is put back.
    if (cursor_only && screen->cursor_row == row_before && screen->cursor_column == column_before) {
        Redisplay_needed = refresh_before;
    }
    if (screen->mark_row >= 0) apply_marked_row(screen);
    answer_prompts(screen);
    apply_cell_copy_rule(screen);
    // Sessions in the background stop here; keyboard and display state belong to the current one.
    if (!current) return;
    if (!Vthp_keyboard_locked(screen)) Input_allowed = 1;
    if (Redisplay_needed) return;
    // Reached with no redisplay pending. A cursor in view that needs no pan is only reported; one
    // that needs a pan forces a redisplay, and one out of view does so unless the view is fixed.
    if (Screen().Cursor_in_view()) {
        if (!Screen().Cursor_needs_pan()) {
            Screen().Report_session_cursor(index);
            return;
        }
        Redisplay_needed = 1;
    } else if (!Setting_view_fixed()) {
        Redisplay_needed = 1;
    }
}

bool Vthp_sequence_fits_hold(int length) {
    if (length <= VT_HOLD_LIMIT) return true;
    LogLine(3, VTHP_LOG, "VT: unterminated sequence of %d bytes dropped", length);
    return false;
}

void Log_sequence_dropped_at_hold_limit() {
    LogLine(3, VTHP_LOG, "VT: unterminated sequence of more than %d bytes dropped", VT_HOLD_LIMIT);
}

// Replaces whatever was held with ESC plus the bytes from position on; position must therefore be
// just after the ESC. For ESC [ 1 ; with position 1, three bytes are copied and four held. With a
// valid screen, position ends at length on every path, which marks the block as consumed.
void Hold_partial_sequence(VtScreen* screen, const BYTE* data, int length, int& position) {
    if (!screen) return;
    const int count = std::max(length - position, 0);
    const int needed = count + 1;
    if (!Vthp_sequence_fits_hold(needed)) {
        screen->held_length = 0;
        position = length;
        return;
    }
    if (screen->held_capacity < needed) {
        std::free(screen->held_data);
        screen->held_data = static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(needed)));
        if (!screen->held_data) {
            LogLine(3, VTHP_LOG_MEMORY, "Error during malloc of VT holding buffer");
            screen->held_length = 0;
            // Zero capacity makes the next hold allocate again instead of writing through the null
            // pointer.
            screen->held_capacity = 0;
            position = length;
            return;
        }
        screen->held_capacity = static_cast<WORD>(needed);
    }
    screen->held_data[0] = ESC;
    if (count) std::memcpy(screen->held_data + 1, data + position, static_cast<std::size_t>(count));
    screen->held_length = static_cast<WORD>(needed);
    position = length;
}

void Join_held_data(VtScreen* screen, const BYTE* data, int length, BYTE** out, int* out_length) {
    *out = nullptr;
    *out_length = 0;
    if (!screen) return;
    // Static so that the returned pointer stays valid after the return; the caller must finish
    // with it before another join.
    static std::vector<BYTE> spare;
    join(screen, data, length, false, spare, out, out_length);
}

void Skip_past_char(int& position, const BYTE* data, int length, BYTE byte) {
    while (position < length && data[position] != byte) ++position;
    // Steps over the match itself; when the byte is absent, position stays at length.
    if (position < length) ++position;
}

// Looks for an exact, case-sensitive match that ends at or before the cursor column.
bool Prompt_on_cursor_row(const VtScreen* screen, const char* text) {
    if (!screen || !text || !text[0]) return false;
    const int text_length = static_cast<int>(std::strlen(text));
    const int columns = screen->columns;
    const int row = screen->cursor_row;
    if ((row + 1) * columns > VTHP_SCREEN_CELLS) return false;
    // For a 6-character text and the cursor at column 7 this is 1, so starts 0 and 1 are tried. It
    // is negative when the text cannot fit, and the loop is skipped.
    const int last_start = std::min<int>(screen->cursor_column, columns) - text_length;
    for (int start = 0; start <= last_start; ++start) {
        const BYTE* cell = screen->cells + 2 * (row * columns + start);
        int i = 0;
        while (i < text_length && cell[2 * i] == static_cast<BYTE>(text[i])) ++i;
        if (i == text_length) return true;
    }
    return false;
}

// Clears only the busy flag; the buffer and its capacity stay for reuse.
void Reset_vthp_host_data_state() { join_buffer_busy = false; }
