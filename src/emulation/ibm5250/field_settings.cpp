// 5250 field queries and per-field scan settings (see field_settings.h).
// Strings are kept as std::string: an annotation's text counts against the
// 500-byte pool the screen may fill, but nothing is ever written past a
// buffer. Field numbers, rows and columns from scripts are checked before
// use and give the query's none result when out of range.
#include "emulation/ibm5250/field_settings.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/text_kit.h"
#include "session/scan_symbology.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

// Finds the host's input fields on a 5250 screen, writes text into them, and keeps one slot of
// scan rules per field number in this single object. A slot's rule string holds data IDs parted by
// bars, then backslash items naming symbologies; a bar just before the first backslash means "or",
// its absence "and". Reset_5250_field_settings empties the object and refills it from the
// annotations on the screen; the setters then rewrite a slot's string, and the getters split it
// again at each call. The object is shared by the sessions: a session number picks only the screen
// against which field numbers are checked.
FieldSettingsState5250 field_settings_5250;

constexpr char BAR = '|';
constexpr char BACKSLASH = '\\';
constexpr char ANY_SYMBOLOGY = 'A';

Screen5250* screen_of(int session) { return Screen_5250(session); }

// Clamped to the size of the field table, so that loops over the count and good_field's check stay
// inside screen.fields whatever count the record holds.
int field_count(const Screen5250& screen) { return std::clamp<int>(screen.field_count, 0, IBM5250_FIELD_LIMIT); }

bool good_field(const Screen5250* screen, int field) { return screen && field >= 0 && field < field_count(*screen); }

// The linear cell of the field's first character: row 2, column 5 on an 80-column screen gives 2 *
// 80 + 5 = 165. The field must have passed good_field or come from a loop over field_count.
int field_start(const Screen5250& screen, int field) {
    return screen.fields[field].row * Columns_5250(screen) + screen.fields[field].column;
}

// The cells of the current screen size, never more than the buffer has; the annotation reader uses
// this as its end.
int screen_cells(const Screen5250& screen) {
    return std::min(Rows_5250(screen) * Columns_5250(screen), IBM5250_SCREEN_CELLS);
}

// Settings usable: on by configuration, a screen and a field in its table.
bool settings_usable(int session, int field) {
    return !Field_settings_off_5250() && good_field(screen_of(session), field);
}

// Cuts text that is too long and terminates it within size: "ABCDE" into 4 bytes gives "ABC". A
// null buffer or a size of 0 or less is left untouched.
void copy_out(const std::string& text, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    const std::size_t count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
}

// The text queries call this before their checks, so an early return leaves the caller an empty
// string and not old bytes.
void empty_buffer(char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = '\0';
}

// The data-ID part: the text before the first backslash, without the "or"
// bar that may end it.
std::string data_id_part(const std::string& s) {
    // "1P|S|\B" gives "1P|S": the last bar is the operator, not part of an ID. With no backslash
    // find gives npos, substr takes the whole string, and a bar at its end stays.
    std::string part = s.substr(0, s.find(BACKSLASH));
    if (s.find(BACKSLASH) != std::string::npos && !part.empty() && part.back() == BAR) part.pop_back();
    return part;
}

// Splits the data-ID part at its bars: "1P|S|\B" gives "1P" and "S". A string that opens with a
// bar or a backslash holds symbologies only and gives an empty list.
std::vector<std::string> data_ids_of(const std::string& s) {
    std::vector<std::string> ids;
    if (s.empty() || s[0] == BACKSLASH || s[0] == BAR) return ids;
    const std::string part = data_id_part(s);
    std::size_t from = 0;
    // After a bar at the end, from equals part.size(); substr still accepts that position and
    // gives an empty piece, which is skipped.
    while (from <= part.size()) {
        const std::size_t bar = part.find(BAR, from);
        const std::string id = part.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        if (!id.empty()) ids.push_back(id);
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    return ids;
}

// Symbology identifiers: the character after each backslash, strip rules
// (a sign after the backslash) excepted.
std::string symbology_ids_of(const std::string& s) {
    // "1P|\B\-2\C" gives "BC". The index steps past each identifier it takes, so that character is
    // not looked at again as a possible backslash.
    std::string ids;
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == BACKSLASH && s[i + 1] != '+' && s[i + 1] != '-') ids += s[++i];
    return ids;
}

// Needed after a slot loses its string, since another slot may still have one. Only data_id_set
// counts here, not the prefix, the append flag or the COM data field.
void recompute_any() {
    field_settings_5250.any_set = std::any_of(std::begin(field_settings_5250.fields), std::end(field_settings_5250.fields),
                                          [](const FieldScanSettings5250& s) { return s.data_id_set; });
}

// The symbologies go too, as they are in the same string; the prefix and the append flag stay.
void clear_data_ids(FieldScanSettings5250& slot) {
    slot.data_id_set = false;
    slot.data_ids.clear();
    slot.data_ids_owned = false;
}

// Finds text in the presentation space (display bytes); an empty cell never
// starts a match. Gives the cell or -1.
int find_text(const Screen5250& screen, const char* text, bool ignore_case) {
    const std::string_view want(text);
    const int length = static_cast<int>(want.size());
    // An empty text would match at the first filled cell, so it counts as not found.
    if (length == 0) return -1;
    const int cells = IBM5250_SCREEN_CELLS;
    // The cells are searched as one run, so a match may cross the end of a row, and the lowest
    // matching cell wins.
    for (int at = 0; at + length <= cells; ++at) {
        if (screen.presentation_space[at] == 0) continue;
        const std::string_view here(reinterpret_cast<const char*>(screen.presentation_space + at), want.size());
        if (ignore_case ? Equal_no_case(here, want) : here == want) return at;
    }
    return -1;
}

}  // namespace

// A configuration that is not loaded yet (null pConfig) counts as off.
bool Field_settings_off_5250() { return !(pConfig && pConfig->FieldScanAttributes5250); }

// The ranges join without gaps: 'Z' is 24 and 'a' 25, 'z' is 50 and '0' 51. 'A' stands for any
// symbology and has no code, so it gives -1 as an unknown character does.
int Symbology_id_to_code(BYTE id) {
    if (id >= 'B' && id <= 'Z') return id - 'B';
    if (id >= 'a' && id <= 'z') return id - 'a' + 25;
    if (id >= '0' && id <= '7') return id - '0' + 51;
    if (id == '8') return SYMBOLOGY_ID_SERIAL;
    return -1;
}

BYTE Symbology_code_to_id(int code) {
    if (code >= 0 && code <= 24) return static_cast<BYTE>('B' + code);
    if (code >= 25 && code <= 50) return static_cast<BYTE>('a' + code - 25);
    if (code >= 51 && code <= 58) return static_cast<BYTE>('0' + code - 51);
    if (code == SYMBOLOGY_ID_SERIAL) return '8';
    // A code outside the table becomes '9', which Symbology_id_to_code turns into -1, so it does
    // not come back as another symbology.
    return '9';
}

// ---- Queries

int Get_5250_num_fields(int session) {
    const Screen5250* screen = screen_of(session);
    return screen ? field_count(*screen) : 0;
}

// Row and column are 1-based here while the field table is 0-based. A field at table column 4 with
// length 3 is found for columns 5 to 7.
int Get_5250_field_index(int session, int row, int column) {
    const Screen5250* screen = screen_of(session);
    if (!screen) return -1;
    for (int n = 0; n < field_count(*screen); ++n) {
        const Field5250& f = screen->fields[n];
        if (f.row + 1 == row && column - 1 >= f.column && column - 1 < f.column + f.length) return n;
    }
    return -1;
}

// Uses the first place where the text stands and looks only at fields that start on that row. With
// text_before_field the nearest field to the right wins, otherwise the nearest to the left.
int Get_5250_field_index_row_text(int session, const char* text, bool text_before_field, bool ignore_case) {
    const Screen5250* screen = screen_of(session);
    if (!screen || !text) return -1;
    const int at = find_text(*screen, text, ignore_case);
    if (at < 0) return -1;
    const int columns = Columns_5250(*screen);
    const int row = at / columns;
    const int column = at % columns;
    const int length = static_cast<int>(std::strlen(text));
    int best = -1;
    for (int n = 0; n < field_count(*screen); ++n) {
        const Field5250& f = screen->fields[n];
        if (f.row != row) continue;
        if (text_before_field) {
            // The field must start after the whole text: text of 4 characters at column 10 needs a
            // field at column 14 or later. The smallest such column is the nearest.
            if (f.column >= column + length && (best < 0 || f.column < screen->fields[best].column)) best = n;
        } else {
            // One past the field's last cell, so a field that ends directly before the text still
            // counts; the largest end is the nearest.
            const int end = f.column + f.length;
            if (end <= column && (best < 0 || end > screen->fields[best].column + screen->fields[best].length))
                best = n;
        }
    }
    return best;
}

// Looks for the nearest field below the text (text_above_field) or above it, among fields that
// share at least one column with the text. Only the first place where the text stands is used.
int Get_5250_field_index_column_text(int session, const char* text, bool text_above_field, bool ignore_case) {
    const Screen5250* screen = screen_of(session);
    if (!screen || !text) return -1;
    const int at = find_text(*screen, text, ignore_case);
    if (at < 0) return -1;
    const int columns = Columns_5250(*screen);
    const int row = at / columns;
    const int first = at % columns;
    const int last = first + static_cast<int>(std::strlen(text)) - 1;
    int best = -1;
    int best_distance = 0;
    for (int n = 0; n < field_count(*screen); ++n) {
        const Field5250& f = screen->fields[n];
        const int start = f.column;
        const int end = f.column + f.length - 1;
        // The third case is needed for a field wider than the text, where neither end of the field
        // lies within the text's columns.
        const bool overlaps = (start >= first && start <= last) || (end >= first && end <= last) ||
                              (start <= first && end >= last);
        if (!overlaps) continue;
        // Counted in rows, positive on the wanted side, so a field on the text's own row (0) or on
        // the other side is passed over. On equal distance the lower field number stays.
        const int distance = text_above_field ? f.row - row : row - f.row;
        if (distance <= 0) continue;
        if (best < 0 || distance < best_distance) {
            best = n;
            best_distance = distance;
        }
    }
    return best;
}

int Get_5250_field_row(int session, int field) {
    const Screen5250* screen = screen_of(session);
    // Results are 1-based, which leaves 0 free to mean that there is no such field.
    return good_field(screen, field) ? screen->fields[field].row + 1 : 0;
}

int Get_5250_field_column(int session, int field) {
    const Screen5250* screen = screen_of(session);
    return good_field(screen, field) ? screen->fields[field].column + 1 : 0;
}

int Get_5250_field_length(int session, int field) {
    const Screen5250* screen = screen_of(session);
    return good_field(screen, field) ? screen->fields[field].length : 0;
}

int Get_5250_num_field_data_ids(int session, int field) {
    // -1 says that the settings are off or the field does not exist; 0 says that the field is
    // there but has no data IDs.
    if (!settings_usable(session, field)) return -1;
    const FieldScanSettings5250& slot = field_settings_5250.fields[field];
    return slot.data_id_set ? static_cast<int>(data_ids_of(slot.data_ids).size()) : 0;
}

int Get_5250_num_field_symbology_ids(int session, int field) {
    if (!settings_usable(session, field)) return -1;
    const FieldScanSettings5250& slot = field_settings_5250.fields[field];
    return slot.data_id_set ? static_cast<int>(symbology_ids_of(slot.data_ids).size()) : 0;
}

void Get_5250_field_data_id(int session, int field, int n, char* buffer, int size) {
    empty_buffer(buffer, size);
    if (!settings_usable(session, field) || !field_settings_5250.any_set || n < 0) return;
    const FieldScanSettings5250& slot = field_settings_5250.fields[field];
    if (!slot.data_id_set) return;
    const std::vector<std::string> ids = data_ids_of(slot.data_ids);
    if (static_cast<std::size_t>(n) < ids.size()) copy_out(ids[static_cast<std::size_t>(n)], buffer, size);
}

void Get_5250_field_symbology_id(int session, int field, int n, char* buffer, int size) {
    empty_buffer(buffer, size);
    if (!settings_usable(session, field) || n < 0) return;
    const FieldScanSettings5250& slot = field_settings_5250.fields[field];
    // A slot without a string limits nothing, so each n from 0 up gives "ANY". Once a string is
    // set, an n past its last symbology gives an empty buffer.
    if (!slot.data_id_set) {
        copy_out("ANY", buffer, size);
        return;
    }
    const std::string ids = symbology_ids_of(slot.data_ids);
    if (static_cast<std::size_t>(n) >= ids.size()) return;
    const int number = Symbology_id_to_code(static_cast<BYTE>(ids[static_cast<std::size_t>(n)]));
    if (number < 0) return;  // "A" (any) or an unknown identifier
    const char* name = Scan_type_name(ScanSymbologyFromChar(static_cast<std::uint8_t>(number)));
    if (name) copy_out(name, buffer, size);
}

// True is "and", false is "or". "1P\B" gives true and "1P|\B" false; a slot without a string gives
// true, and a string with no symbology, or with nothing before its first backslash, gives false.
bool Get_5250_field_symbology_operator(int session, int field) {
    if (!settings_usable(session, field) || !field_settings_5250.any_set) return true;
    if (!field_settings_5250.fields[field].data_id_set) return true;
    const std::string& s = field_settings_5250.fields[field].data_ids;
    const std::size_t backslash = s.find(BACKSLASH);
    if (backslash == std::string::npos || backslash == 0) return false;
    return s[backslash - 1] != BAR;
}

bool Get_5250_field_append_scan_data(int session, int field) {
    return settings_usable(session, field) && field_settings_5250.any_set && field_settings_5250.fields[field].append;
}

void Get_5250_field_prefix_scan_data(int session, int field, char* buffer, int size) {
    empty_buffer(buffer, size);
    if (!settings_usable(session, field) || !field_settings_5250.any_set) return;
    const FieldScanSettings5250& slot = field_settings_5250.fields[field];
    if (slot.prefix_set) copy_out(slot.prefix, buffer, size);
}

int Get_5250_field_com_data_field(int session) {
    // Field 0 is a real field, so the none result is -1; the stored number counts only while the
    // flag is on.
    if (Field_settings_off_5250() || !screen_of(session) || !field_settings_5250.any_set || !field_settings_5250.com_data_flag) return -1;
    return field_settings_5250.com_data_field;
}

// ---- Settings

bool Set_5250_field_data_id(int session, int field, const char* text) {
    if (!settings_usable(session, field) || !text) return false;
    FieldScanSettings5250& slot = field_settings_5250.fields[field];
    const std::string old = slot.data_id_set ? slot.data_ids : std::string();
    if (*text == '\0') {
        // An empty text removes the data IDs, unless symbology IDs hold the string.
        if (old.find(BACKSLASH) == std::string::npos) clear_data_ids(slot);
        recompute_any();
        return true;
    }
    if (old.find(text) != std::string::npos) return true;
    std::string updated = text;
    if (!old.empty()) {
        // A new ID goes in front: "S" onto "1P|\B" gives "S|1P|\B". When the old string has no
        // data ID its first character already is the operator or the first backslash, so a further
        // bar would change its meaning: "S" onto "\B" must give "S\B".
        if (old[0] != BACKSLASH && old[0] != BAR) updated += BAR;
        updated += old;
    }
    slot.data_ids = updated;
    // Marks the whole string as the script's, including any part that came from an annotation, so
    // Clear_5250_field_data_ids will remove all of it.
    slot.data_ids_owned = true;
    slot.data_id_set = true;
    field_settings_5250.any_set = true;
    return true;
}

bool Set_5250_field_symbology_id(int session, int field, const char* name, bool and_operator) {
    if (!settings_usable(session, field) || !name) return false;
    FieldScanSettings5250& slot = field_settings_5250.fields[field];
    const std::string old = slot.data_id_set ? slot.data_ids : std::string();
    const std::size_t backslash = old.find(BACKSLASH);
    // "ANY" lifts the symbology limit by cutting the string at its first backslash, strip rules
    // included. "1P|\B" becomes "1P"; "|\B" leaves nothing, so the slot is cleared and any_set
    // worked out again.
    if (Equal_no_case(name, "ANY")) {
        if (backslash == std::string::npos) return true;
        std::string kept = old.substr(0, backslash);
        if (!kept.empty() && kept.back() == BAR) kept.pop_back();
        if (kept.empty()) {
            clear_data_ids(slot);
            recompute_any();
        } else {
            slot.data_ids = kept;
            slot.data_ids_owned = true;
        }
        return true;
    }
    const int value = Scan_type_value(name);
    if (value == 0) {
        LogLine(3, LOG_5250, "Unknown symbology name for field %d", field);
        return false;
    }
    const char id = static_cast<char>(Symbology_code_to_id(ScanSymbologyToId(static_cast<std::uint8_t>(value))));
    // A symbology that is already listed changes nothing, so the operator stays as it was even
    // when and_operator differs.
    if (backslash != std::string::npos && old.find(std::string{BACKSLASH, id}) != std::string::npos) return true;
    // Rebuilds the string so that it has one operator, the one of this call: "1P\B" with 'C' and
    // "or" becomes "1P", "1P|", "1P|\B", then "1P|\B\C". data_id_part has to drop the old bar
    // first, or an earlier "or" would remain.
    std::string updated = data_id_part(old);
    if (!and_operator) updated += BAR;
    if (backslash != std::string::npos) updated += old.substr(backslash);
    updated += BACKSLASH;
    updated += id;
    slot.data_ids = updated;
    slot.data_ids_owned = true;
    slot.data_id_set = true;
    field_settings_5250.any_set = true;
    return true;
}

bool Set_5250_field_append_scan_data(int session, int field, bool flag) {
    if (!settings_usable(session, field)) return false;
    field_settings_5250.fields[field].append = flag;
    return true;
}

// One flag and one number serve all fields, so the last call wins, and flag false turns the COM
// data field off whichever field is given. The old number stays but is not reported.
bool Set_5250_field_com_data_field(int session, int field, bool flag) {
    if (!settings_usable(session, field)) return false;
    field_settings_5250.com_data_flag = flag;
    if (flag) field_settings_5250.com_data_field = field;
    return true;
}

bool Set_5250_field_prefix_scan_data(int session, int field, const char* text) {
    if (!settings_usable(session, field) || !text) return false;
    FieldScanSettings5250& slot = field_settings_5250.fields[field];
    slot.prefix = text;
    // An empty text takes the prefix away, and ownership with it, so the slot looks as if no
    // script had set one.
    slot.prefix_set = *text != '\0';
    slot.prefix_owned = slot.prefix_set;
    return true;
}

// Removes only what scripts set or changed; strings that came unchanged from annotations stay
// until the next reset, which is why any_set must be worked out again and not just cleared.
void Clear_5250_field_data_ids() {
    for (FieldScanSettings5250& slot : field_settings_5250.fields)
        if (slot.data_ids_owned) clear_data_ids(slot);
    recompute_any();
}

// Prefixes from annotations are not owned and stay.
void Clear_5250_field_prefixes() {
    for (FieldScanSettings5250& slot : field_settings_5250.fields) {
        if (!slot.prefix_owned) continue;
        slot.prefix.clear();
        slot.prefix_set = false;
        slot.prefix_owned = false;
    }
}

// Replaces the field's content as if it had been typed: the old cells are emptied, text that is
// too long is cut, and the field is marked as modified. The scan settings need not be on for this.
bool Put_5250_field_text(int session, int field, const char* text) {
    Screen5250* screen = screen_of(session);
    if (!good_field(screen, field) || !text) return false;
    Field5250& f = screen->fields[field];
    // The last cell of a signed numeric field is kept for the sign, so a length of 6 takes 5
    // characters, and that cell is not touched.
    int usable = f.length - ((f.ffw & FFW_SHIFT_MASK) == SHIFT_SIGNED_NUMERIC ? 1 : 0);
    const int start = field_start(*screen, field);
    // Keeps the writes below inside the presentation space even when the field's position and
    // length run past its end; a field without room gets 0 cells.
    usable = std::clamp(usable, 0, std::max(0, IBM5250_SCREEN_CELLS - start));
    BYTE* cells = screen->presentation_space + start;
    // All usable cells are emptied first, so a shorter text leaves no rest of the old one behind
    // it.
    std::memset(cells, 0, static_cast<std::size_t>(usable));
    const int count = std::min(usable, static_cast<int>(std::strlen(text)));
    for (int i = 0; i < count; ++i) {
        BYTE b = static_cast<BYTE>(text[i]);
        // Monocase fields take capitals only; the change covers the letters a to z and leaves
        // other bytes alone.
        if ((f.ffw & FFW_MONOCASE) && b >= 'a' && b <= 'z') b = static_cast<BYTE>(b - 'a' + 'A');
        cells[i] = b;
    }
    screen->modified = 1;
    // The modified data tag: a host read of modified fields picks the fields by it, so without it
    // the new text could stay unsent.
    f.ffw |= FFW_MDT;
    // field_keyed speaks of the field the cursor is in, so writing into another field must not set
    // it.
    if (screen->current_field == field) screen->field_keyed = 1;
    if (session == Current_session) Redisplay_needed = 1;
    return true;
}

// Compares linear cells, so a field that runs on into the next row is found from there too. The
// first field holding the cell is emptied; false means a position off the screen or outside the
// fields.
bool Clear_5250_field_at(int session, int row, int column, bool move_cursor) {
    Screen5250* screen = screen_of(session);
    if (!screen || row < 0 || column < 0 || row >= Rows_5250(*screen) || column >= Columns_5250(*screen)) return false;
    const int cell = row * Columns_5250(*screen) + column;
    for (int n = 0; n < field_count(*screen); ++n) {
        const int start = field_start(*screen, n);
        if (cell < start || cell >= start + screen->fields[n].length) continue;
        Put_5250_field_text(session, n, "");
        if (move_cursor) {
            screen->cursor_row = screen->fields[n].row;
            screen->cursor_column = screen->fields[n].column;
            // The record's cursor is set first, then the shown cursor, and last the current field
            // is looked up from the new position.
            Screen().SetScreenCursor(screen->cursor_row, screen->cursor_column);
            Locate_5250_cursor_field(session);
        }
        return true;
    }
    return false;
}

// ---- Annotations

void Parse_5250_field_data_id(int field, const std::string& text) {
    // Takes one annotation apart and stores it in the slot. For "1P|\B\*AB\&" the append marker
    // goes first, then the prefix "AB", and "1P|\B" is left as the rule string.
    if (field < 0 || field >= IBM5250_FIELD_LIMIT) return;
    FieldScanSettings5250& slot = field_settings_5250.fields[field];
    std::string rest = text;
    // Removes the first backslash-and-marker pair wherever it stands. Left in the string, the
    // marker would be read as a symbology identifier by symbology_ids_of.
    auto take_marker = [&rest](char marker) {
        const std::size_t at = rest.find(std::string{BACKSLASH, marker});
        if (at == std::string::npos) return false;
        rest.erase(at, 2);
        return true;
    };
    if (take_marker('&')) slot.append = true;
    if (take_marker('@')) {
        field_settings_5250.com_data_flag = true;
        field_settings_5250.com_data_field = field;
    }
    // An annotation of markers alone leaves the slot's rule string as it was.
    if (rest.empty()) return;
    field_settings_5250.any_set = true;
    slot.data_id_set = true;
    slot.data_ids_owned = false;
    if (const std::size_t at = rest.find(std::string{BACKSLASH, '*'}); at != std::string::npos) {
        // The prefix runs to the next backslash or to the end of the text, so it cannot contain a
        // backslash itself.
        const std::size_t end = rest.find(BACKSLASH, at + 2);
        const std::string prefix = rest.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        // The prefix is charged to the pool on top of the annotation text it came from: "AB" costs
        // 3 bytes more. One that does not fit is not stored, but is still cut out of the rule
        // string below.
        if (static_cast<int>(prefix.size()) + 1 <= ANNOTATION_POOL_SIZE - field_settings_5250.annotation_pool_used) {
            slot.prefix = prefix;
            slot.prefix_set = true;
            slot.prefix_owned = false;
            field_settings_5250.annotation_pool_used += static_cast<int>(prefix.size()) + 1;
        }
        rest.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    slot.data_ids = rest;
}

// Starts the slot afresh, script settings included, then tries the annotation before the field and
// the one after it. Both are parsed when both exist: flags add up, while a rule string from the
// second replaces the first.
void Read_5250_field_annotations(const Screen5250& screen, int field) {
    if (field < 0 || field >= field_count(screen)) return;
    FieldScanSettings5250& slot = field_settings_5250.fields[field];
    slot = FieldScanSettings5250{};
    const BYTE* cells = screen.presentation_space;
    const int start = field_start(screen, field);
    const int end_of_screen = screen_cells(screen);
    // The longest text that still fits with its terminator. It is -1 once the pool is full, so the
    // checks for room() >= 0 then refuse even an empty text.
    auto room = [] { return ANNOTATION_POOL_SIZE - field_settings_5250.annotation_pool_used - 1; };
    auto store = [&](const std::string& text) {
        field_settings_5250.annotation_pool_used += static_cast<int>(text.size()) + 1;
        Parse_5250_field_data_id(field, text);
    };
    // Before the field: ")" two cells before the first cell (the attribute
    // stands between); a field at the screen's start has no such cell.
    if (const int close = start - 2; close >= 0 && close < end_of_screen && cells[close] == ')') {
        int at = close - 1;
        // The scan goes back no further than a text that fits. With the field at cell 20, ")" is
        // at 18, and "(1P)" has its "(" at 15, which gives 18 - 15 - 1 = 2 characters. A blank or
        // an empty cell ends the search, so this text cannot contain either.
        const int lowest = std::max(0, close - 1 - room());
        while (at >= lowest && cells[at] != '(' && cells[at] != 0 && cells[at] != ' ') --at;
        if (at >= lowest && cells[at] == '(' && room() >= 0)
            store(std::string(reinterpret_cast<const char*>(cells + at + 1), static_cast<std::size_t>(close - at - 1)));
    }
    // After the field: "(" in the cell after its closing attribute, when
    // that cell is on the screen.
    if (const int open = start + screen.fields[field].length + 1; open >= 0 && open < end_of_screen && cells[open] == '(') {
        // The same limit going forward, and also the last cell of the screen. A field at cell 20
        // with length 5 has its closing attribute at 25 and "(" at 26. Blanks do not end this
        // search, only ")" or the limit does.
        const int highest = std::min(end_of_screen - 1, open + 1 + room());
        int at = open + 1;
        while (at <= highest && cells[at] != ')') ++at;
        if (at <= highest && room() >= 0)
            store(std::string(reinterpret_cast<const char*>(cells + open + 1), static_cast<std::size_t>(at - open - 1)));
    }
}

// Emptying comes first because the pool count must start from 0 for the new annotations. It also
// happens when the settings are off or the session has no screen, so no rules of an earlier screen
// remain.
void Reset_5250_field_settings(int index) {
    Reset_5250_field_settings_state();
    const Screen5250* screen = screen_of(index);
    if (!screen) return;
    if (Field_settings_off_5250()) return;
    for (int n = 0; n < field_count(*screen); ++n) Read_5250_field_annotations(*screen, n);
}

const FieldSettingsState5250& Field_settings_5250() { return field_settings_5250; }

void Reset_5250_field_settings_state() {
    field_settings_5250 = {};
}
