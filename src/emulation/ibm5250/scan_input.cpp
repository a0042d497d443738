// 5250 scan input (see scan_input.h). Scan data are outside input: every
// join is counted against the scan buffer's capacity and cut there (logged),
// configured lengths are cut to their 20-byte slots (a negative one counts
// as 0), and a piece is written only within the current field's usable cells.
#include "emulation/ibm5250/scan_input.h"

#include "emulation/ibm5250/ds5250_keys.h"
#include "emulation/ibm5250/ds5250_replies.h"
#include "emulation/ibm5250/field_checks.h"
#include "emulation/ibm5250/field_editing.h"
#include "emulation/ibm5250/field_settings.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/format.h"
#include "session/main_window_port.h"
#include "session/scan_symbology.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr BYTE LINE_FEED = 0x0A;
constexpr BYTE VERTICAL_TAB = 0x0B;  // Clear
constexpr BYTE FORM_FEED = 0x0C;     // Reset while the keyboard is locked
constexpr BYTE TAB = 0x09;
constexpr BYTE AID_ENTER = 0xF1;
constexpr WORD KEY_CLEAR = 192;
constexpr WORD KEY_ROLL_UP = 2;
constexpr WORD KEY_ROLL_DOWN = 3;
constexpr WORD KEY_F1 = 4;
constexpr int SYMBOLOGY_SPECIAL_FIRST = 100;  // 100, 101: only the scan handlers apply
constexpr int SYMBOLOGY_SPECIAL_LAST = 101;
// Symbology codes 0 to 58 have their own prefix and suffix slots. Codes from 59 on get neither,
// and the bound keeps them from indexing past the tables.
constexpr int PER_SYMBOLOGY_SLOTS = 59;
constexpr int SCAN_ERROR_LINES = 3;
constexpr int SCAN_ERROR_WIDTH = 20;
constexpr int AUTO_ENTER_EVERY_SCAN = 1;
constexpr int AUTO_ENTER_LAST_FIELD = 2;
constexpr int OVERFLOW_REFUSE = 0;
constexpr int OVERFLOW_TRUNCATE = 1;
constexpr int OVERFLOW_CONTINUE = 2;
constexpr DWORD KEEP_CURSOR_DELAY_MS = 500;

// The count is clamped so that loops over the fields and the current-field test cannot index past
// the field table, whatever the screen record holds.
int field_count(const Screen5250& screen) { return std::clamp<int>(screen.field_count, 0, IBM5250_FIELD_LIMIT); }

bool has_current_field(const Screen5250& screen) {
    return screen.current_field >= 0 && screen.current_field < field_count(screen);
}

// Turns a field's row and column into an index into the presentation space: row 2, column 5 on an
// 80-column screen gives 165. The caller must pass a valid field number.
int start_of(const Screen5250& screen, int n) {
    return screen.fields[n].row * Columns_5250(screen) + screen.fields[n].column;
}

// A signed numeric field gives up one cell, the sign position, so a length of 8 leaves 7 cells for
// data. Room, append and overflow decisions all count with this figure.
int usable_length(const Field5250& field) {
    return std::max(0, field.length - ((field.ffw & FFW_SHIFT_MASK) == SHIFT_SIGNED_NUMERIC ? 1 : 0));
}

// A configured length cut to its slot; negative counts as none.
int slot_length(int length) { return std::clamp(length, 0, SCAN_AFFIX_SLOT); }

// Appends (or puts in front) at most what the scan buffer still holds.
void join(std::string& data, const char* text, int length, bool in_front) {
    // An affix that does not fit loses its tail and the scan data stay whole: with 5 bytes of
    // room, a 20-byte prefix contributes its first 5 bytes and 15 are logged as cut.
    const int room = SCAN_WORK_CAPACITY_5250 - static_cast<int>(data.size());
    if (length > room) {
        LogLine(3, LOG_5250, "Scan affix cut: %d bytes do not fit the scan buffer", length - std::max(room, 0));
        length = std::max(room, 0);
    }
    if (length <= 0) return;
    if (in_front)
        data.insert(0, text, static_cast<std::size_t>(length));
    else
        data.append(text, static_cast<std::size_t>(length));
}

// Looks only at fields with a higher number than the current one and ignores bypass fields, so an
// input field followed by nothing but protected ones counts as the last.
bool is_last_input_field(const Screen5250& screen) {
    if (!has_current_field(screen)) return false;
    for (int n = screen.current_field + 1; n < field_count(screen); ++n)
        if (!(screen.fields[n].ffw & FFW_BYPASS)) return false;
    return true;
}

// Cells of the current field that are filled, counted from its start.
int filled_cells(const Screen5250& screen) {
    // The result is the position behind the last non-zero cell, gaps included: cells A, 0, B, 0
    // count as 3. Needs a valid current field, which the callers test first.
    const Field5250& f = screen.fields[screen.current_field];
    const int start = start_of(screen, screen.current_field);
    int filled = 0;
    for (int i = 0; i < usable_length(f) && start + i < IBM5250_SCREEN_CELLS; ++i)
        if (screen.presentation_space[start + i] != 0) filled = i + 1;
    return filled;
}

void scan_error(int code) {
    Screen().SignalErrorBeep();
    Screen().Display_catalog_message(code, SCAN_ERROR_LINES, SCAN_ERROR_WIDTH, 0);
}

void good_read() {
    if (!Scan_options_5250().suppress_scan_beep) Screen().PlayScanBeep();
}

// Field start, position and cursor row and column describe the same place and are set together
// here. The current field must be valid, and moving the displayed cursor is left to the caller.
void place_cursor_at_field_start(Screen5250& screen) {
    const int start = start_of(screen, screen.current_field);
    const int columns = Columns_5250(screen);
    screen.field_start = start;
    screen.position_in_field = 0;
    screen.cursor_row = static_cast<SHORT>(start / columns);
    screen.cursor_column = static_cast<SHORT>(start % columns);
}

// The code is cleared before the message is shown, so one error is reported once and the next scan
// does not find it still pending.
void show_operator_error(Screen5250& screen) {
    if (screen.operator_error_code == NO_OPERATOR_ERROR) return;
    const int code = screen.operator_error_code;
    screen.operator_error_code = NO_OPERATOR_ERROR;
    Screen().SignalErrorBeep();
    Show_5250_operator_error(code);
}

// The embedded key of scan data, and where the data are cut for it; 0 when
// there is none.
WORD find_embedded_key(const std::string& data, std::size_t* at) {
    // A configured escape character of 0 turns the two-byte commands off, while Line Feed and
    // Vertical Tab still count. The first key found wins: "123", Line Feed, "456" gives Enter with
    // the cut at 3.
    const char escape = pConfig ? pConfig->ScanCommandChar : 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const BYTE b = static_cast<BYTE>(data[i]);
        WORD key = 0;
        if (b == LINE_FEED) key = KEY_5250_ENTER;
        else if (b == VERTICAL_TAB) key = KEY_CLEAR;
        else if (escape != 0 && data[i] == escape && i + 1 < data.size()) {
            // '0' is Enter, '1' Clear, '3' and '4' the roll keys, and 'A' to 'X' run through 24
            // function keys: 'C' gives 4 + 2 = 6. '2' is not matched here; Handle_5250_scan_data
            // looks for it while the keyboard is locked.
            const BYTE next = static_cast<BYTE>(data[i + 1]);
            if (next == 0x30) key = KEY_5250_ENTER;
            else if (next == 0x31) key = KEY_CLEAR;
            else if (next == 0x33) key = KEY_ROLL_UP;
            else if (next == 0x34) key = KEY_ROLL_DOWN;
            else if (next >= 0x41 && next <= 0x58) key = static_cast<WORD>(KEY_F1 + next - 0x41);
        }
        if (key != 0) {
            *at = i;
            return key;
        }
    }
    return 0;
}

// Strip rules of the current field: "\+N<id>" removes N bytes from the
// start, "\-N<id>" from the end, for this scan's identifier or A (any).
// False when the whole scan would go.
bool apply_strip_rules(const Screen5250& screen, std::string& data, int symbology) {
    if (Field_settings_off_5250() || !has_current_field(screen)) return true;
    const FieldScanSettings5250& slot = Field_settings_5250().fields[screen.current_field];
    if (!slot.data_id_set) return true;
    const std::string& s = slot.data_ids;
    const char own = static_cast<char>(Symbology_code_to_id(symbology));
    // Rules apply in the order written, each to what the one before left: "\+2A\-1A" turns ABCDEF
    // into CDEF and then CDE. A backslash not followed by + or - is passed over, because it names
    // a symbology for field matching.
    for (std::size_t i = 0; i + 3 < s.size() + 1 && i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size() || (s[i + 1] != '+' && s[i + 1] != '-')) continue;
        std::size_t at = i + 2;
        int count = 0;
        int digits = 0;
        // At most two digits are read, so a third one would be taken as the identifier. A rule
        // without digits, or without an identifier behind them, is skipped.
        while (at < s.size() && digits < 2 && s[at] >= '0' && s[at] <= '9') {
            count = count * 10 + (s[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || at >= s.size()) continue;
        if (s[at] != own && s[at] != 'A') continue;
        // A count equal to the data length already refuses the scan, so a rule never leaves an
        // empty string. The data may have been shortened by earlier rules at this point, and the
        // caller drops them.
        if (count >= static_cast<int>(data.size())) return false;
        if (s[i + 1] == '+')
            data.erase(0, static_cast<std::size_t>(count));
        else
            data.erase(data.size() - static_cast<std::size_t>(count));
    }
    return true;
}

// The check before sending can refuse, and then neither the AID nor the log line goes out.
void send_enter(Screen5250& screen, const char* why) {
    if (!Check_5250_before_send(screen)) return;
    Send_5250_aid(screen, AID_ENTER);
    LogLine(1, LOG_5250, "Data sent to host due to %s", why);
}

}  // namespace

ScanOptions5250 Scan_options_5250() {
    ScanOptions5250 o;
    if (!pConfig) return o;
    // Only the value 1 of ScanFieldMode means "append".
    o.append_mode = pConfig->ScanFieldMode == 1 ? 1 : 0;
    o.suppress_scan_beep = pConfig->ScanSound == 0 ? 1 : 0;
    return o;
}

// The id is text because the leading zero belongs to it. Several symbology codes share one id,
// such as 0, 1, 2 and 53 for "04"; a code not listed gives its value less 3, so 20 becomes "17".
std::string Input_device_id_5250(int symbology) {
    switch (symbology) {
    case 0: case 1: case 2: case 53: return "04";
    case 3: case 47: return "08";
    case 4: case 5: case 15: return "05";
    case 6: return "09";
    case 7: return "01";
    case 8: case 14: return "07";
    case 9: return "03";
    case 10: return "06";
    case 11: return "10";
    case 12: return "02";
    case 13: return "11";
    case 90: case 91: return "99";
    case 100: return "97";
    case 101: return "98";
    case 102: return "50";
    default:
        // From code 103 on the number has three digits (245-247 give 242-244).
        return FormatString("%02d", symbology - 3);
    }
}

// The setting holds data identifiers parted by '|', then symbologies each behind a backslash.
// "AB|CD\A" takes a scan that starts with AB or CD, in any symbology. On a match by identifier the
// identifier is erased from the data; when the result is false the data are unchanged.
bool Match_5250_field_data_id(std::string& data, int symbology, int field) {
    if (field < 0 || field >= IBM5250_FIELD_LIMIT) return false;
    const FieldScanSettings5250& slot = Field_settings_5250().fields[field];
    if (!slot.data_id_set) return false;
    const std::string& s = slot.data_ids;
    const std::size_t backslash = s.find('\\');
    bool symbology_match = false;
    for (std::size_t i = backslash; i != std::string::npos && i + 1 < s.size(); i = s.find('\\', i + 1)) {
        const char id = s[i + 1];
        // These characters introduce other rules, such as the strip rules, and must not be read as
        // symbology identifiers.
        if (id == '+' || id == '-' || id == '*') continue;
        if (id == 'A' || Symbology_id_to_code(static_cast<BYTE>(id)) == symbology) symbology_match = true;
    }
    const std::string ids_part = s.substr(0, backslash);
    // Without data identifiers the symbology alone decides, and nothing is removed from the scan.
    if (ids_part.empty()) return symbology_match;
    // A '|' directly before the first backslash makes the two parts alternatives: "AB|\A" accepts
    // either the identifier or the symbology. Without that bar both must match.
    const bool or_mode = backslash != std::string::npos && backslash > 0 && s[backslash - 1] == '|';
    const bool has_symbologies = backslash != std::string::npos;
    if (!or_mode && has_symbologies && !symbology_match) return false;
    std::size_t from = 0;
    while (from < ids_part.size()) {
        const std::size_t bar = ids_part.find('|', from);
        const std::string id = ids_part.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        // Identifiers are tried in the order written and the first that fits wins: "1|12" on the
        // scan 123 removes just the 1 and leaves 23. Empty entries are skipped, since they would
        // match any scan.
        if (!id.empty() && data.compare(0, id.size(), id) == 0) {
            data.erase(0, id.size());
            return true;
        }
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    return or_mode && symbology_match;
}

bool Find_5250_field_for_scan(std::string& data, int symbology, int* field) {
    const Screen5250* screen = Screen_5250(Current_session);
    if (!screen) return false;
    // The current field has first claim, so a scan stays where the cursor is even if a field with
    // a lower number would match too. The matching call also removes the identifier from the data.
    if (has_current_field(*screen) && Match_5250_field_data_id(data, symbology, screen->current_field)) {
        *field = screen->current_field;
        return true;
    }
    for (int n = 0; n < field_count(*screen); ++n) {
        if (Match_5250_field_data_id(data, symbology, n)) {
            *field = n;
            return true;
        }
    }
    return false;
}

// Checks the session, handles a locked keyboard, and picks the target field by the scan settings
// before Put_5250_scan_data does the writing. A scan routed to another field leaves the cursor
// where the operator had it.
void Handle_5250_scan_data(const BYTE* data, WORD length, int symbology) {
    const int index = Current_session;
    const EmulationType type = Session_emulation_type(index);
    Screen5250* screen = Screen_5250(index);
    if (type != EMULATION_5250 || !screen || !data) {
        Screen().SignalErrorBeep();
        return;
    }
    std::string text(reinterpret_cast<const char*>(data), std::min<int>(length, SCAN_WORK_CAPACITY_5250));
    // While input is inhibited the scan is never written. A Form Feed or the escape character with
    // '2', anywhere in the data, is turned into the Reset key; other scans get the error beep.
    if (Terminal().Input_is_inhibited(index)) {
        const char escape = pConfig ? pConfig->ScanCommandChar : 0;
        const bool reset = text.find(static_cast<char>(FORM_FEED)) != std::string::npos ||
                           (escape != 0 && text.find(std::string{escape, '2'}) != std::string::npos);
        if (reset)
            Handle_5250_key(index, KEY_5250_RESET, 1);
        else
            Screen().SignalErrorBeep();
        return;
    }
    // -1 means the scan was not routed and goes to the current field, so there is nothing to
    // restore afterwards.
    int chosen = -1;
    SHORT previous_field = 0;
    BYTE previous_keyed = 0;
    WORD previous_position = 0;
    SHORT previous_row = 0;
    SHORT previous_column = 0;
    if (!Field_settings_off_5250() && Field_settings_5250().any_set && Find_5250_field_for_scan(text, symbology, &chosen)) {
        previous_field = screen->current_field;
        previous_keyed = screen->field_keyed;
        previous_position = screen->position_in_field;
        previous_row = screen->cursor_row;
        previous_column = screen->cursor_column;
        screen->current_field = static_cast<SHORT>(chosen);
        // Must be worked out again for the chosen field, because Put_5250_scan_data refuses the
        // scan when this flag is clear.
        screen->cursor_in_input_field = (screen->fields[chosen].ffw & FFW_BYPASS) == 0;
        place_cursor_at_field_start(*screen);
        Screen().Move_screen_to_cursor();
    }
    Put_5250_scan_data(*screen, text, symbology);
    // Keys waiting in the queue are read and dropped before the old position is put back, so they
    // do not act on the restored field.
    if (chosen >= 0) {
        while (Terminal().Key_available()) Terminal().Read_key();
        screen->current_field = previous_field;
        screen->field_keyed = previous_keyed;
        screen->position_in_field = previous_position;
        screen->cursor_row = previous_row;
        screen->cursor_column = previous_column;
        // The field start is computed again from the restored field, as it was not saved. The test
        // matters because there may have been no current field before the scan.
        if (has_current_field(*screen)) screen->field_start = start_of(*screen, screen->current_field);
        screen->cursor_in_input_field =
            has_current_field(*screen) && !(screen->fields[screen->current_field].ffw & FFW_BYPASS);
        Screen().Move_screen_to_cursor();
        Screen().SetScreenCursor(screen->cursor_row, screen->cursor_column);
    }
}

// Works on its own copy of the data: strip rules, strip text, scan handlers, embedded key,
// affixes, then piece by piece into the fields, and last a key or auto enter. Each front join goes
// outside the earlier ones, so data 123 with symbology affixes P and S, general prefix G and field
// prefix F becomes FGP123S.
void Put_5250_scan_data(Screen5250& screen, std::string data, int symbology) {
    if (static_cast<int>(data.size()) > SCAN_WORK_CAPACITY_5250) data.resize(SCAN_WORK_CAPACITY_5250);
    if (!apply_strip_rules(screen, data, symbology)) {
        Screen().SignalErrorBeep();
        Screen().Display_zoq_message("ENTIRE SCAN STRIPPED", nullptr, nullptr, nullptr, 0);
        return;
    }
    // The scan handlers work in a buffer of capacity + 1 bytes.
    std::vector<BYTE> buffer(SCAN_WORK_CAPACITY_5250 + 1, 0);
    // The data must not exceed the capacity, which the cut at the top ensures. The spare byte
    // keeps a zero behind a scan of full length, and the length the handlers give back is held to
    // the capacity again.
    auto run_handlers = [&](int code) {
        std::memcpy(buffer.data(), data.data(), data.size());
        WORD length = static_cast<WORD>(data.size());
        Terminal().Apply_scan_handlers(buffer.data(), code, &length, SCAN_WORK_CAPACITY_5250);
        data.assign(reinterpret_cast<const char*>(buffer.data()), std::min<int>(length, SCAN_WORK_CAPACITY_5250));
    };
    WORD embedded_key = 0;
    // Both special codes run the handlers as code 100 and skip strip text, embedded keys and the
    // configured affixes, so a Line Feed in such a scan stays data. The field's own prefix is
    // still added further down.
    if (symbology == SYMBOLOGY_SPECIAL_FIRST || symbology == SYMBOLOGY_SPECIAL_LAST) {
        run_handlers(SYMBOLOGY_SPECIAL_FIRST);
    } else {
        if (pConfig) {
            const int strip = slot_length(pConfig->ScanStripTextLength);
            // The strip text goes only when the scan starts with all of it; a scan shorter than
            // the text does not match and stays whole.
            if (strip > 0 && data.compare(0, static_cast<std::size_t>(strip), pConfig->ScanStripText,
                                          static_cast<std::size_t>(strip)) == 0)
                data.erase(0, std::min(data.size(), static_cast<std::size_t>(strip)));
        }
        run_handlers(symbology);
        std::size_t at = 0;
        // The search comes after the handlers, so it sees their result, and before the joins, so a
        // control character in an affix does not act as a key. The data are cut at the key and
        // what followed it is dropped.
        embedded_key = find_embedded_key(data, &at);
        if (embedded_key != 0) data.resize(at);
        if (pConfig && symbology >= 0 && symbology < PER_SYMBOLOGY_SLOTS) {
            // The length byte is read as signed, so 0xFF is -1 and counts as no affix, while 25 is
            // cut to the 20 bytes of the slot.
            join(data, pConfig->ScanSymbologyPrefix[symbology],
                 slot_length(static_cast<std::int8_t>(pConfig->ScanSymbologyPrefixLength[symbology])), true);
            join(data, pConfig->ScanSymbologySuffix[symbology],
                 slot_length(static_cast<std::int8_t>(pConfig->ScanSymbologySuffixLength[symbology])), false);
        }
        if (pConfig && pConfig->ScanPrefixOn) join(data, pConfig->ScanPrefix, slot_length(pConfig->ScanPrefixLength), true);
    }

    if (screen.field_count <= 0 || !screen.cursor_in_input_field || !has_current_field(screen)) {
        Screen().SignalErrorBeep();
        Show_5250_operator_error(5);
        return;
    }
    const FieldScanSettings5250& slot = Field_settings_5250().fields[screen.current_field];
    const bool append = (!Field_settings_off_5250() && slot.append) || Scan_options_5250().append_mode == 1;
    const Field5250& field = screen.fields[screen.current_field];
    // When appending, a full field refuses the scan before anything is written or any key is sent.
    if (append && filled_cells(screen) >= usable_length(field)) {
        scan_error(11);
        return;
    }
    if (!Field_settings_off_5250() && slot.prefix_set) join(data, slot.prefix.data(), static_cast<int>(slot.prefix.size()), true);

    const int overflow = pConfig ? pConfig->ScanFullFieldAction : OVERFLOW_REFUSE;
    const int auto_enter = pConfig ? pConfig->AutoEnterMode : 0;
    int input_fields = 0;
    for (int n = 0; n < field_count(screen); ++n)
        if (!(screen.fields[n].ffw & FFW_BYPASS)) ++input_fields;
    bool truncated = false;
    bool stop = false;
    bool last_field = false;
    int error = 0;
    // Each pass writes one piece, and Put_5250_scan_text moves the cursor on, so the next pass
    // finds the following field as the current one. With empty data the loop does not run, yet an
    // embedded key below still goes out.
    while (!data.empty()) {
        if (!has_current_field(screen)) {
            error = 12;
            break;
        }
        const Field5250& f = screen.fields[screen.current_field];
        const int usable = usable_length(f);
        const int room = append ? usable - filled_cells(screen) : usable;
        std::string piece = data;
        std::string rest;
        const std::size_t tab = data.find(static_cast<char>(TAB));
        if (static_cast<int>(data.size()) > room || tab != std::string::npos) {
            // A tab splits the scan: AB, tab, CD puts AB here and CD in the next field. The tab
            // may stand right behind a text that fills the field, hence the test up to and
            // including the usable length.
            if (tab != std::string::npos && static_cast<int>(tab) <= usable) {
                piece = data.substr(0, tab);
                rest = data.substr(tab + 1);
            } else if (overflow == OVERFLOW_CONTINUE) {
                // Appending, the scan can pass the room left while still
                // fitting the field: then there is nothing to carry over.
                const std::size_t cut = std::min(data.size(), static_cast<std::size_t>(std::max(usable, 0)));
                piece = data.substr(0, cut);
                if (input_fields > 1 && cut < data.size()) rest = data.substr(cut);
            }
        }
        // Room can be less than the usable length when appending: 10 cells with 7 filled take 3
        // bytes of a 5-byte piece when truncating. The other settings stop with error 4 and leave
        // this field as it was.
        if (static_cast<int>(piece.size()) > room) {
            if (overflow == OVERFLOW_TRUNCATE) {
                piece.resize(static_cast<std::size_t>(std::max(room, 0)));
                rest.clear();
                truncated = true;
            } else {
                error = 4;
                break;
            }
        }
        int code = 0;
        // The piece is checked before it is written, so a refused one leaves the current field
        // alone. Pieces already put into earlier fields stay there.
        if (!Check_5250_field_text(screen, reinterpret_cast<const BYTE*>(piece.data()), static_cast<int>(piece.size()),
                                   &code)) {
            error = code;
            break;
        }
        // Has to be asked before the text is put, because that call can move the current field on.
        last_field = is_last_input_field(screen);
        if (!Screen().Cursor_in_view() || Screen().Cursor_needs_pan()) Screen().Move_screen_to_cursor();
        Screen().SetScreenCursor(screen.cursor_row, screen.cursor_column);
        const bool will_send = auto_enter == AUTO_ENTER_EVERY_SCAN || (auto_enter == AUTO_ENTER_LAST_FIELD && last_field);
        // When more text, a key or an Enter follows at once, the written field is kept in view for
        // a moment.
        const bool keep = !rest.empty() || embedded_key != 0 || will_send;
        Put_5250_scan_text(screen, reinterpret_cast<const BYTE*>(piece.data()), static_cast<int>(piece.size()),
                           symbology, keep, &stop);
        // The field exit rules may have left an error code. Showing it ends the scan here, so
        // neither the embedded key nor auto enter follows a field in error.
        if (screen.operator_error_code != NO_OPERATOR_ERROR) {
            show_operator_error(screen);
            return;
        }
        data = rest;
        if (stop) break;
    }
    if (error != 0) {
        scan_error(error);
        return;
    }
    if (truncated && Scan_options_5250().send_after_truncation && !Field_is_auto_enter(screen)) {
        if (embedded_key == 0) {
            Screen().Display_catalog_message(2, SCAN_ERROR_LINES, SCAN_ERROR_WIDTH, 0);
            return;
        }
    }
    // A key in the scan takes precedence over auto enter and runs through the normal key handling,
    // after the text is in the field.
    if (embedded_key != 0) {
        Handle_5250_key(screen.session_index, embedded_key, 1);
        return;
    }
    // stop means an auto-enter field has already dealt with the sending; without this test the
    // host could get a second Enter.
    if (!stop && (auto_enter == AUTO_ENTER_EVERY_SCAN || (auto_enter == AUTO_ENTER_LAST_FIELD && last_field))) {
        if (const int code = Check_5250_field_exit_rules(screen, 0); code != 0) {
            good_read();
            if (has_current_field(screen)) place_cursor_at_field_start(screen);
            screen.operator_error_code = static_cast<SHORT>(code);
            show_operator_error(screen);
        } else {
            send_enter(screen, "auto enter after scan");
        }
    }
    Screen().Move_screen_to_cursor();
}

// Writes one piece into the current field and then leaves the field: by Field Exit when cells
// remain, by moving on when it is full, or by Enter when a full field is marked auto enter. Errors
// are left in operator_error_code for the caller to show.
void Put_5250_scan_text(Screen5250& screen, const BYTE* text, int length, int symbology, bool keep_cursor,
                        bool* stop) {
    if (!has_current_field(screen) || !text || length < 0) return;
    const int n = screen.current_field;
    Field5250& field = screen.fields[n];
    const int usable = usable_length(field);
    const FieldScanSettings5250& slot = Field_settings_5250().fields[n];
    const ScanOptions5250 options = Scan_options_5250();
    const bool append = (!Field_settings_off_5250() && slot.append) || options.append_mode == 1;
    int position = append ? std::min<int>(screen.position_in_field, usable) : 0;
    // Appending starts behind both the cursor and the last filled cell: with the cursor at 2 and 5
    // cells filled it starts at 5, so existing text is not overwritten.
    if (append) position = std::max(position, filled_cells(screen));
    if (!append) place_cursor_at_field_start(screen);
    const int start = start_of(screen, n);
    // Held to the cells left in the field and to the end of the screen: 10 usable cells from
    // position 7 take 3 bytes of a longer text.
    const int count = std::clamp(std::min(length, usable - position), 0, IBM5250_SCREEN_CELLS - start - position);
    for (int i = 0; i < count; ++i) {
        BYTE b = text[i];
        if ((field.ffw & FFW_MONOCASE) && b >= 'a' && b <= 'z') b = static_cast<BYTE>(b - 'a' + 'A');
        screen.presentation_space[start + position + i] = b;
    }
    // The modified data tag marks the field as changed for the host. It is set even for an empty
    // piece, as when a scan starts with a tab.
    screen.modified = 1;
    screen.field_keyed = 1;
    field.ffw |= FFW_MDT;
    position += count;
    const int columns = Columns_5250(screen);
    // For a field that ends in the last screen cell, the position behind the text would lie
    // outside the screen, so the cursor stays on the last cell.
    const int cell = std::min(start + position, IBM5250_SCREEN_CELLS - 1);
    screen.position_in_field = static_cast<WORD>(position);
    screen.cursor_row = static_cast<SHORT>(cell / columns);
    screen.cursor_column = static_cast<SHORT>(cell % columns);
    if (Current_session == screen.session_index) Redisplay_needed = 1;

    if (screen.device_id_field_count > 0) {
        // Walks back from the scanned field over bypass fields and stops at the first input field.
        // The control bit is tested first, so a device id field is found even if it is an input
        // field itself: from field 5 over a plain bypass field 4, a marked field 3 gets the code.
        for (int d = n - 1; d >= 0; --d) {
            const Field5250& before = screen.fields[d];
            if (before.control & 0x01) {
                const std::string code = Input_device_id_5250(symbology);
                LogLine(1, LOG_5250, "Scanning input in field %d, updating Input Device ID field %d (\"%s\")", n, d,
                        code.c_str());
                Put_5250_field_text(screen.session_index, d, code.c_str());
                break;
            }
            if (!(before.ffw & FFW_BYPASS)) break;
        }
    }

    if (position < usable) {
        if (append) {
            if (keep_cursor) good_read();
            Screen().Move_screen_to_cursor();
            Screen().SetScreenCursor(screen.cursor_row, screen.cursor_column);
            // Appending set for the field alone leaves the cursor behind the text for the next
            // scan. With the session-wide setting the code goes on to Field Exit.
            if (options.append_mode != 1) return;
        }
        // Field Exit clears from here on: behind the text written, which
        // after an append is more than this piece.
        screen.position_in_field = static_cast<WORD>(position);
        Set_5250_field_exit(EXIT_SIGN_NONE, keep_cursor ? KEEP_CURSOR_DELAY_MS : 0);
        // Set before Field Exit runs, so the caller neither puts further pieces nor starts its own
        // auto enter for this field.
        if (field.ffw & FFW_AUTO_ENTER) *stop = true;
        Handle_5250_field_exit(screen);
        return;
    }
    if (Terminal().Input_is_inhibited(screen.session_index)) return;
    if (!(field.ffw & FFW_AUTO_ENTER)) {
        // More of the scan follows: the full field stays in sight a moment
        // before the cursor moves on.
        if (keep_cursor) {
            good_read();
            Main_window().Pause(KEEP_CURSOR_DELAY_MS);
        }
        Move_5250_to_next_field(screen, 1);
        return;
    }
    // A failed exit rule sends the cursor back to the field start and stores the code; nothing is
    // transmitted.
    if (const int code = Check_5250_field_exit_rules(screen, 1); code != 0) {
        place_cursor_at_field_start(screen);
        screen.operator_error_code = static_cast<SHORT>(code);
        return;
    }
    if (Check_5250_before_send(screen)) {
        // After a full field the cursor stands one cell behind it. It is stepped back before the
        // AID goes out, because the reply to the host carries the cursor address; in column 0 it
        // stays.
        if (screen.cursor_column > 0) --screen.cursor_column;
        Send_5250_aid(screen, AID_ENTER);
        LogLine(1, LOG_5250, "Data sent to host due to auto send field (5)");
        *stop = true;
    }
}
