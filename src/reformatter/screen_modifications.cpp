// The reformatted screen and its three reform actions: text layout, the
// plain and the cell copy of host regions, position mapping both ways and
// the item bodies of REFORMAT.BIN. Called by the screen object at every
// paint and by the file reader; never reads outside either screen.
#include "reformatter/screen_modifications.h"

#include "foundation/code_page_session.h"
#include "foundation/code_page_utf8.h"
#include "foundation/host_translation.h"
#include "platform/format.h"
#include "reformatter/verify_tests.h"

#include <algorithm>
#include <cstdint>

namespace {

// Texts decode into at most 265 characters; a row lays out at most 132.
constexpr int TEXT_DECODE_CHARACTERS = 265;
constexpr int TEXT_LAYOUT_CHARACTERS = 132;
// The least width a variable text is taken to cover when it is placed.
constexpr int VARIABLE_TEXT_MIN_CELLS = 20;

// Decodes into a fixed buffer and then cuts the string to the count that Utf8ToWide returns, so
// callers never see the zero padding. The byte length is passed explicitly, so the input is not
// scanned for a terminator.
std::u16string decode_utf8(const std::string& text) {
    std::u16string out(TEXT_DECODE_CHARACTERS + 1, u'\0');
    out.resize(static_cast<std::size_t>(
        Utf8ToWide(out.data(), static_cast<int>(out.size()), text.c_str(), static_cast<int>(text.size()))));
    return out;
}

// Turns laid-out cells back into readable text for Describe. Characters below 32 are dropped
// together with their combining marks, and count is capped at the row size so that a larger value
// cannot read past the arrays.
std::u16string visible(const TextCells& cells, int count) {
    std::u16string text;
    for (int i = 0; i < count && i < RF_ROW_CELLS; ++i) {
        const char16_t c = cells.characters[static_cast<std::size_t>(i)];
        if (c < 32) continue;
        text.push_back(c);
        // Each cell owns two combining slots, at 2 * i and 2 * i + 1, and a zero slot is empty.
        for (int k = 0; k < 2; ++k)
            if (char16_t x = cells.combining[2 * static_cast<std::size_t>(i) + k]) text.push_back(x);
    }
    return text;
}

}  // namespace

// Lays text out into one row of cells and returns the number of cells used, which can exceed the
// number of characters. With markers on and double width, "AB" becomes A, marker, B, marker and
// returns 4. Both outputs are reset first; second gets content just for double height.
int Layout_text_cells(const std::u16string& text, int size_mode, bool markers, TextCells* first, TextCells* second) {
    *first = TextCells{};
    *second = TextCells{};
    int cells = 0;
    int characters = 0;
    const std::size_t n = text.size();
    // The limit counts laid-out characters, not UTF-16 units: a Thai cluster of three units
    // advances i by 3 but characters by 1.
    for (std::size_t i = 0; i < n && characters < TEXT_LAYOUT_CHARACTERS; ++characters) {
        const char16_t c = text[i];
        char16_t extra[2] = {0, 0};
        std::size_t taken = 1;
        if (IsThaiBaseWideChar(c)) {
            // The three-unit cluster is tried before the two-unit one so that the longest match
            // wins. The i + k <= n test keeps the lookahead inside the string. With no match,
            // taken stays 1 and the base stands alone.
            for (std::size_t k = 3; k >= 2; --k) {
                if (i + k <= n && IsThaiClusterWide(text.data() + i, static_cast<int>(k))) {
                    taken = k;
                    break;
                }
            }
            // At most two units follow the base, which is exactly what the cell's two combining
            // slots can hold.
            for (std::size_t k = 1; k < taken; ++k) extra[k - 1] = text[i + k];
        }
        char16_t marker = 0;
        // A multi-unit cluster takes one cell and gets no marker. For the rest the full-width test
        // comes first, so a full-width character keeps its own marker and still takes two cells,
        // not four, in the double modes.
        if (taken == 1) {
            if (g_GlobalTranslator.IsFullWidthChar(c)) marker = CELL_MARKER_FULL_WIDTH;
            else if (markers && size_mode == SIZE_MODE_DOUBLE_WIDTH) marker = CELL_MARKER_DOUBLE_WIDTH;
            else if (markers && size_mode == SIZE_MODE_DOUBLE_WIDTH_HEIGHT) marker = CELL_MARKER_DOUBLE_UPPER;
        }
        // A character whose cells do not all fit ends the row.
        if (cells + (marker ? 2 : 1) > RF_ROW_CELLS) break;
        // The fit test above has already counted the marker, so both writes stay inside the row
        // and a character is never stored without its second cell.
        first->characters[static_cast<std::size_t>(cells)] = c;
        first->combining[2 * static_cast<std::size_t>(cells)] = extra[0];
        first->combining[2 * static_cast<std::size_t>(cells) + 1] = extra[1];
        ++cells;
        if (marker) first->characters[static_cast<std::size_t>(cells++)] = marker;
        i += taken;
    }
    // The lower row is the same row with the upper-half markers exchanged for lower-half ones;
    // other markers and the combining slots stay as they are.
    if (size_mode == SIZE_MODE_DOUBLE_WIDTH_HEIGHT) {
        *second = *first;
        for (char16_t& c : second->characters)
            if (c == CELL_MARKER_DOUBLE_UPPER) c = CELL_MARKER_DOUBLE_LOWER;
    }
    return cells;
}

// ---- Text action

void CReformatActionText::build_cells(const std::u16string& shown) {
    // Remembers the source string so that Apply can tell whether a variable's value has changed
    // since the last layout.
    built_from = shown;
    cell_count = Layout_text_cells(shown, size_mode, true, &first, &second);
}

// Stores a literal text, cut to one byte less than the bound, and lays it out at once. The mode
// has to be stored before build_cells, which reads the member and not a parameter.
void CReformatActionText::SetFixedText(const std::string& utf8, DWORD cell_attribute, int mode) {
    is_variable = false;
    text = utf8.substr(0, RF_ACTION_TEXT_BOUND - 1);
    attribute = cell_attribute;
    size_mode = mode;
    build_cells(decode_utf8(text));
}

// Stores the name of a variable, not its value. The cells stay empty until Apply looks the value
// up, so cell_count is 0 up to then and GetDestinationRect falls back on its minimum width.
void CReformatActionText::SetVariable(const std::string& name, DWORD cell_attribute, int mode) {
    is_variable = true;
    text = name.substr(0, RF_ACTION_TEXT_BOUND - 1);
    attribute = cell_attribute;
    size_mode = mode;
    build_cells(std::u16string());
    built_from = u"\uFFFF";  // never a resolved value: the first Apply lays it out
}

// Draws the text over whatever earlier actions left on the owner's screen. A variable is looked up
// again at each call; when the lookup fails, its name is shown between asterisks, so USER appears
// as *USER*.
void CReformatActionText::Apply(const HostCells&) {
    CScreenModifications* screen = GetOwner();
    if (!screen) return;
    if (is_variable) {
        std::string value;
        std::u16string shown;
        if (Persistent_variable_text(text.c_str(), true, false, &value)) shown = decode_utf8(value);
        else shown = u"*" + decode_utf8(text) + u"*";
        if (shown != built_from) build_cells(shown);
    }
    const int rows = screen->m_nRows;
    const int columns = screen->m_nColumns;
    // Cells before column 0 are cut off; the rest start at column 0.
    const int skip = column < 0 ? -column : 0;
    // The subtraction is done in 64 bits because a negative column increases it. With column -3,
    // 10 cells and 80 screen columns, skip is 3 and end is 10, so cells 3 to 9 land in columns 0
    // to 6. With column 75, end is 5 and columns 75 to 79 are filled.
    const int end = static_cast<int>(std::min<std::int64_t>(cell_count, std::int64_t{columns} - column));
    if (end <= skip) return;
    const int start_column = std::max(column, 0);
    const auto write_row = [&](int at_row, const TextCells& cells) {
        // The row is tested here because the position may lie above or below the screen; the
        // column range was already clipped by skip and end.
        if (at_row < 0 || at_row >= rows) return;
        for (int i = skip; i < end; ++i) {
            const int c = start_column + (i - skip);
            *screen->CharAt(at_row, c) = cells.characters[static_cast<std::size_t>(i)];
            char16_t* x = screen->CombiningAt(at_row, c);
            x[0] = cells.combining[2 * static_cast<std::size_t>(i)];
            x[1] = cells.combining[2 * static_cast<std::size_t>(i) + 1];
            *screen->AttributeAt(at_row, c) = attribute;
        }
    };
    write_row(row, first);
    // The two halves are clipped separately: a text at row -1 loses its upper half but still shows
    // the lower one on row 0.
    if (size_mode == SIZE_MODE_DOUBLE_WIDTH_HEIGHT && row + 1 < rows) write_row(row + 1, second);
}

// The edges are inclusive, so 5 cells at column 10 give left 10 and right 14. Double height adds
// one row at the bottom.
ReformatRect CReformatActionText::GetDestinationRect() const {
    int width = cell_count;
    // A variable's value may still be unknown or short, so it claims at least 20 cells, or 40 in
    // the double modes; a longer laid-out value widens the rectangle.
    if (is_variable) width = std::max(width, size_mode == SIZE_MODE_NORMAL ? VARIABLE_TEXT_MIN_CELLS : 2 * VARIABLE_TEXT_MIN_CELLS);
    return {column, row, column + width - 1, row + (size_mode == SIZE_MODE_DOUBLE_WIDTH_HEIGHT ? 1 : 0)};
}

std::u16string CReformatActionText::Describe() const {
    if (is_variable)
        return FormatWideString(u"Row %d, Column %d:  Variable \"%ls\"", row + 1, column + 1, decode_utf8(text).c_str());
    // Rows and columns are shown counted from 1 although they are stored from 0. The length is in
    // cells, so double-width "AB" reports 4.
    return FormatWideString(u"Row %d, Column %d:  \"%ls\" (Length %d)", row + 1, column + 1,
                            visible(first, cell_count).c_str(), cell_count);
}

// Copies through the setters, so the cells are laid out anew instead of being copied. A cloned
// variable therefore starts without a resolved value and needs its own Apply.
std::unique_ptr<CReformatActionBase> CReformatActionText::Clone(CScreenModifications* owner) const {
    auto copy = std::make_unique<CReformatActionText>(owner);
    copy->row = row;
    copy->column = column;
    if (is_variable) copy->SetVariable(text, attribute, size_mode);
    else copy->SetFixedText(text, attribute, size_mode);
    return copy;
}

bool CReformatActionText::IsEqual(const CReformatActionBase& other) const {
    // The kind must be compared before the cast, which does no check of its own.
    if (other.GetKind() != GetKind()) return false;
    const auto& o = static_cast<const CReformatActionText&>(other);
    // Compares the stored definition and not the laid-out cells, so two actions for the same
    // variable are equal even if one has been resolved and the other has not.
    return row == o.row && column == o.column && is_variable == o.is_variable && text == o.text &&
           attribute == o.attribute && size_mode == o.size_mode;
}

// Reads the item body in the order Save writes it. Version 1 has position, text and attribute,
// version 2 adds the size mode at the end, and version 3 puts a variable flag between text and
// attribute.
bool CReformatActionText::Load(ReformatByteReader& in) {
    const WORD version = in.u16le();
    if (!Check_reformat_version(in, version, 1, 3,
                                "The screen text was created with a newer version of Screen Reformatter."))
        return false;
    // Positions are signed: Save's 16-bit mask writes -1 as 65535, which is read back here as -1.
    row = in.i16le();
    column = in.i16le();
    // A text of up to 1196 bytes is kept whole: the string carries its own end.
    const std::string bytes = in.text(RF_ACTION_TEXT_BOUND);
    bool variable = false;
    if (version >= 3) variable = in.u16le() == 1;
    const DWORD cell_attribute = in.u32le();
    int mode = SIZE_MODE_NORMAL;
    if (version >= 2) mode = in.u16le();
    // Checked before the setters so that a truncated body is not laid out as text. Row and column
    // have already been overwritten by then, so a failed action should be discarded.
    if (in.failed()) return false;
    if (variable) SetVariable(bytes, cell_attribute, mode);
    else SetFixedText(bytes, cell_attribute, mode);
    return true;
}

void CReformatActionText::Save(ReformatByteWriter& out) const {
    // A fixed text is written as version 2 without the flag, which Load takes as not variable.
    // Only a variable needs version 3, and the flag below must be written under the same
    // condition.
    out.u16le(is_variable ? 3 : 2);
    out.u16le(static_cast<std::uint32_t>(row) & 0xFFFF);
    out.u16le(static_cast<std::uint32_t>(column) & 0xFFFF);
    out.text(text);
    if (is_variable) out.u16le(1);
    out.u32le(attribute);
    out.u16le(static_cast<std::uint32_t>(size_mode));
}

// ---- Copy region

void CReformatActionCopyRegion::Apply(const HostCells& host) {
    // Copies the region for one paint: first it places the cursor, then it picks one of the two
    // copy methods.
    CScreenModifications* screen = GetOwner();
    if (!screen || !host.characters || !host.combining || !host.attributes) return;
    // The host cursor inside the source rectangle moves the reformatted cursor.
    bool cursor_inside = false;
    // Finds the region row holding the host cursor and moves the cursor by the same offset as the
    // cells. With source row 2, column 10 and destination row 5, column 0, a host cursor at row 3,
    // column 12 goes to row 6, column 2. This ignores size doubling; cell_copy may set the cursor
    // again at its doubled place.
    for (int i = 0; i < height; ++i) {
        if (host.cursor_row != source_row + i) continue;
        if (host.cursor_column < source_column || host.cursor_column >= source_column + width) break;
        cursor_inside = true;
        const int r = destination_row + i;
        const int c = destination_column + host.cursor_column - source_column;
        if (screen->Inside(r, c)) screen->SetCursor(r, c);
        break;
    }
    // The low two bits choose the method: 1 always takes the cell copy, 2 and 3 take it only while
    // the host cursor is inside the source, and 0 takes the plain copy.
    const DWORD f = options;
    if ((f & 3) == 1 || ((f & 2) && cursor_inside)) cell_copy(host);
    else plain_copy(host);
}

void CReformatActionCopyRegion::plain_copy(const HostCells& host) {
    CScreenModifications* screen = GetOwner();
    // Host rows are one cell longer than their visible columns, so a row starts at a multiple of
    // columns + 1.
    const std::size_t stride = static_cast<std::size_t>(host.columns) + 1;
    // Only cells inside both screens are copied; a region partly off either
    // screen keeps its other cells in place.
    const int first = std::max({0, -source_column, -destination_column});
    const int last = std::min({width, host.columns - source_column, screen->m_nColumns - destination_column});
    if (last <= first) return;
    for (int i = 0; i < height; ++i) {
        const int sr = source_row + i;
        const int dr = destination_row + i;
        // Skips the row instead of ending the loop, because rows above either screen can be
        // followed by rows that are inside both.
        if (sr < 0 || sr >= host.rows || dr < 0 || dr >= screen->m_nRows) continue;
        for (int k = first; k < last; ++k) {
            const std::size_t from = static_cast<std::size_t>(sr) * stride + static_cast<std::size_t>(source_column + k);
            const int dc = destination_column + k;
            *screen->CharAt(dr, dc) = host.characters[from];
            char16_t* x = screen->CombiningAt(dr, dc);
            x[0] = host.combining[2 * from];
            x[1] = host.combining[2 * from + 1];
            *screen->AttributeAt(dr, dc) = host.attributes[from];
        }
    }
}

// Redraws the region in the action's attribute and size. It blanks the destination, then walks the
// host rows one character at a time, because source and output columns advance at different rates
// once wide characters are involved.
void CReformatActionCopyRegion::cell_copy(const HostCells& host) {
    CScreenModifications* screen = GetOwner();
    const std::size_t stride = static_cast<std::size_t>(host.columns) + 1;
    const bool tall = size_mode == SIZE_MODE_DOUBLE_WIDTH_HEIGHT;
    const bool wide = size_mode == SIZE_MODE_DOUBLE_WIDTH || tall;
    const int out_rows = tall ? 2 * height : height;
    const int out_columns = wide ? 2 * width : width;
    // The whole destination takes the action's colours first, clipped to
    // the screen before the walk: a file's region may be far larger than it.
    const auto clip = [](std::int64_t origin, std::int64_t count, std::int64_t size, std::int64_t* first) {
        *first = std::max<std::int64_t>(0, -origin);
        // Yields the range of offsets that fall on the screen. For origin -2, count 10 and size 5,
        // first is 2 and the end is 7, which covers screen positions 0 to 4. An end at or below
        // first makes the loops empty.
        return std::min<std::int64_t>(count, size - origin);
    };
    std::int64_t first_row = 0, first_column = 0;
    const std::int64_t end_row = clip(destination_row, out_rows, screen->m_nRows, &first_row);
    const std::int64_t end_column = clip(destination_column, out_columns, screen->m_nColumns, &first_column);
    for (std::int64_t r = first_row; r < end_row; ++r) {
        for (std::int64_t c = first_column; c < end_column; ++c) {
            const int dr = static_cast<int>(destination_row + r);
            const int dc = static_cast<int>(destination_column + c);
            if (!screen->Inside(dr, dc)) continue;
            *screen->CharAt(dr, dc) = u' ';
            char16_t* x = screen->CombiningAt(dr, dc);
            x[0] = x[1] = 0;
            *screen->AttributeAt(dr, dc) = attribute;
        }
    }
    const auto host_char = [&](int r, int c) -> char16_t {
        return host.characters[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c)];
    };
    // Writes one cell if it lies on the screen and silently drops it otherwise. A null x clears
    // the combining slots, so marks from an earlier cell do not linger.
    const auto put = [&](int r, int c, char16_t ch, const char16_t* x, DWORD a) {
        if (!screen->Inside(r, c)) return;
        *screen->CharAt(r, c) = ch;
        char16_t* to = screen->CombiningAt(r, c);
        to[0] = x ? x[0] : 0;
        to[1] = x ? x[1] : 0;
        *screen->AttributeAt(r, c) = a;
    };
    int sr = source_row;
    // Output rows and host rows are counted separately. If host row 1 is a lower half and the
    // region starts at row 0 with height 3, rows 0, 2 and 3 are shown. The test looks at host
    // column 1, where the marker of a row's first character stands, and leaves the region's first
    // row alone.
    for (int out = 0; out < height; ++out, ++sr) {
        // The lower half of a double-height host row repeats the upper half.
        if (out > 0 && sr >= 0 && sr < host.rows && host.columns > 1 && host_char(sr, 1) == CELL_MARKER_DOUBLE_LOWER)
            ++sr;
        // Both row numbers only grow, so running off the bottom ends the walk, whereas a row above
        // the host screen is merely passed over and stays blank.
        if (sr >= host.rows) break;
        const int dr = destination_row + (tall ? 2 * out : out);
        if (dr >= screen->m_nRows) break;
        if (sr < 0) continue;
        int oc = 0;
        // The walk stops when the output is full, not at the source's right edge. Width 4 over
        // host cells holding four double-width characters shows all four, read from eight host
        // columns.
        for (int sc = source_column; oc < out_columns && sc < host.columns; ++sc) {
            const int dc = destination_column + oc;
            if (dc >= screen->m_nColumns) break;
            if (sc < 0) {
                // Columns left of the host screen still use up their output cells, so the
                // characters after them keep their place.
                oc += wide ? 2 : 1;
                continue;
            }
            std::size_t from = static_cast<std::size_t>(sr) * stride + static_cast<std::size_t>(sc);
            // Only the host attribute bits inside 0xFE600000 are kept; they are combined with the
            // action's attribute. This and the cursor test use the position before a marker is
            // stepped over.
            const DWORD a = (host.attributes[from] & 0xFE600000u) | attribute;
            const bool cursor_here = host.cursor_row == sr && host.cursor_column == sc;
            // A marker in the source shows the character after it.
            if (host.characters[from] <= 4 && sc + 1 < host.columns) {
                ++sc;
                ++from;
            }
            // A value of 4 or less that is still here, such as a second marker in a row or one in
            // the last column, is shown as a blank.
            const char16_t ch = host.characters[from] <= 4 ? u' ' : host.characters[from];
            put(dr, dc, ch, &host.combining[2 * from], a);
            if (cursor_here && screen->Inside(dr, dc)) screen->SetCursor(dr, dc);
            // The right half of a wide host character is not copied again.
            if (sc + 1 < host.columns) {
                const char16_t next = host_char(sr, sc + 1);
                if (next == CELL_MARKER_DOUBLE_WIDTH || next == CELL_MARKER_DOUBLE_UPPER ||
                    next == CELL_MARKER_DOUBLE_LOWER)
                    ++sc;
            }
            ++oc;
            if (wide && oc < out_columns) {
                // The character's second cell carries the marker for the action's own size,
                // whatever size the host character had.
                put(dr, destination_column + oc, tall ? CELL_MARKER_DOUBLE_UPPER : CELL_MARKER_DOUBLE_WIDTH, nullptr, a);
                ++oc;
            }
        }
        // The lower row is built by reading back the finished upper row, so it also picks up the
        // blanked cells. It must therefore run after the column walk.
        if (tall && dr + 1 < screen->m_nRows) {
            for (int c = 0; c < out_columns; ++c) {
                const int dc = destination_column + c;
                if (!screen->Inside(dr, dc)) continue;
                const char16_t ch = *screen->CharAt(dr, dc);
                put(dr + 1, dc, ch == CELL_MARKER_DOUBLE_UPPER ? CELL_MARKER_DOUBLE_LOWER : ch, screen->CombiningAt(dr, dc),
                    *screen->AttributeAt(dr, dc));
            }
        }
    }
}

ReformatRect CReformatActionCopyRegion::GetDestinationRect() const {
    ReformatRect r{destination_column, destination_row, destination_column + width - 1, destination_row + height - 1};
    // Doubling counts only when options is not 0, since with 0 Apply always takes the plain copy
    // and draws at normal size. Width 10 at column 5 ends at column 14, or at 24 when doubled.
    if (options != 0) {
        if (size_mode == SIZE_MODE_DOUBLE_WIDTH || size_mode == SIZE_MODE_DOUBLE_WIDTH_HEIGHT) r.right += width;
        if (size_mode == SIZE_MODE_DOUBLE_WIDTH_HEIGHT) r.bottom += height;
    }
    return r;
}

ReformatRect CReformatActionCopyRegion::GetSourceRect() const {
    return {source_column, source_row, source_column + width - 1, source_row + height - 1};
}

std::u16string CReformatActionCopyRegion::Describe() const {
    return FormatWideString(u"Row %d, Column %d:  Copy Area at Row %d, Column %d, Height %d, Width %d",
                            destination_row + 1, destination_column + 1, source_row + 1, source_column + 1, height,
                            width);
}

std::unique_ptr<CReformatActionBase> CReformatActionCopyRegion::Clone(CScreenModifications* owner) const {
    auto copy = std::make_unique<CReformatActionCopyRegion>(owner);
    copy->source_row = source_row;
    copy->source_column = source_column;
    copy->destination_row = destination_row;
    copy->destination_column = destination_column;
    copy->height = height;
    copy->width = width;
    copy->SetOptions(options, attribute, size_mode);
    return copy;
}

bool CReformatActionCopyRegion::IsEqual(const CReformatActionBase& other) const {
    if (other.GetKind() != GetKind()) return false;
    const auto& o = static_cast<const CReformatActionCopyRegion&>(other);
    return source_row == o.source_row && source_column == o.source_column && destination_row == o.destination_row &&
           destination_column == o.destination_column && height == o.height && width == o.width &&
           options == o.options && attribute == o.attribute && size_mode == o.size_mode;
}

// Version 1 ends after the width, version 2 adds options and attribute, and version 3 adds the
// size mode. Fields that an older body lacks keep the values the action already has.
bool CReformatActionCopyRegion::Load(ReformatByteReader& in) {
    const WORD version = in.u16le();
    if (!Check_reformat_version(in, version, 1, 3,
                                "The screen text was created with a newer version of Screen Reformatter."))
        return false;
    source_row = in.i16le();
    source_column = in.i16le();
    destination_row = in.i16le();
    destination_column = in.i16le();
    // Height and width are unsigned and can reach 65535, far beyond any screen, so the copy
    // methods have to clip them.
    height = in.u16le();
    width = in.u16le();
    if (version >= 2) {
        options = in.u32le();
        attribute = in.u32le();
    }
    if (version >= 3) size_mode = in.u16le();
    return !in.failed();
}

void CReformatActionCopyRegion::Save(ReformatByteWriter& out) const {
    // Always writes the newest layout, so all the fields below are required and their order must
    // match Load.
    out.u16le(3);
    out.u16le(static_cast<std::uint32_t>(source_row) & 0xFFFF);
    out.u16le(static_cast<std::uint32_t>(source_column) & 0xFFFF);
    out.u16le(static_cast<std::uint32_t>(destination_row) & 0xFFFF);
    out.u16le(static_cast<std::uint32_t>(destination_column) & 0xFFFF);
    out.u16le(static_cast<std::uint32_t>(height));
    out.u16le(static_cast<std::uint32_t>(width));
    out.u32le(options);
    out.u32le(attribute);
    out.u16le(static_cast<std::uint32_t>(size_mode));
}

// ---- Field value

void CReformatActionFieldValue::SetValue(const std::string& utf8) {
    // Keeps the bytes for saving and lays out the cells at normal size without size markers.
    // Full-width characters still get theirs, so cell_count can exceed the number of characters.
    value = utf8.substr(0, RF_FIELD_VALUE_BOUND - 1);
    TextCells unused;
    cell_count = Layout_text_cells(decode_utf8(value), SIZE_MODE_NORMAL, false, &cells, &unused);
}

std::u16string CReformatActionFieldValue::Describe() const {
    return FormatWideString(u"Field at Row %d, Column %d:  Initial value \"%ls\"", row + 1, column + 1,
                            decode_utf8(value).c_str());
}

std::unique_ptr<CReformatActionBase> CReformatActionFieldValue::Clone(CScreenModifications* owner) const {
    auto copy = std::make_unique<CReformatActionFieldValue>(owner);
    copy->row = row;
    copy->column = column;
    copy->field_length = field_length;
    copy->SetValue(value);
    return copy;
}

bool CReformatActionFieldValue::IsEqual(const CReformatActionBase& other) const {
    if (other.GetKind() != GetKind()) return false;
    const auto& o = static_cast<const CReformatActionFieldValue&>(other);
    // The cells are left out because SetValue derives them from value alone.
    return row == o.row && column == o.column && field_length == o.field_length && value == o.value;
}

bool CReformatActionFieldValue::Load(ReformatByteReader& in) {
    if (!Check_reformat_version(in, in.u16le(), 1, 1,
                                "The field value was created with a newer version of Screen Reformatter."))
        return false;
    // Unlike the other two actions, a field's position is read as unsigned, so it cannot be
    // negative.
    row = in.u16le();
    column = in.u16le();
    field_length = in.u16le();
    const std::string bytes = in.text(RF_FIELD_VALUE_BOUND);
    if (in.failed()) return false;
    SetValue(bytes);
    return true;
}

void CReformatActionFieldValue::Save(ReformatByteWriter& out) const {
    out.u16le(1);
    out.u16le(static_cast<std::uint32_t>(row));
    out.u16le(static_cast<std::uint32_t>(column));
    out.u16le(static_cast<std::uint32_t>(field_length));
    out.text(value);
}

// ---- The reformatted screen

CScreenModifications::CScreenModifications(int rows, int columns, int font_size) {
    // A negative font size is stored as 0. Resize then allocates and blanks the cells; there are
    // no actions yet for it to move.
    m_nFontSize = static_cast<std::uint16_t>(std::max(font_size, 0));
    Resize(rows, columns);
}

CScreenModifications::~CScreenModifications() = default;

// Changes the screen size, pulls stranded actions back in and blanks every cell. The drawn content
// is lost, so Apply has to run again before the screen shows anything.
void CScreenModifications::Resize(int rows, int columns) {
    rows = std::clamp(rows, 0, RF_MAX_SCREEN_ROWS);
    columns = std::clamp(columns, 0, RF_MAX_SCREEN_COLUMNS);
    const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    // Storage grows but never shrinks, so going back to an earlier, larger size needs no new
    // allocation. The arrays may thus be longer than the current screen.
    if (cells > capacity_) {
        capacity_ = cells;
        characters_.resize(cells);
        combining_.resize(2 * cells);
        attributes_.resize(cells);
    }
    // Must run before the members take the new size, because it compares old with new. Going from
    // 43 to 24 rows moves an action at row 30 to row 23, while one at row 20 stays even if its
    // lower part now runs off the screen.
    if (rows < m_nRows || columns < m_nColumns) {
        for (auto& action : actions_) {
            const ReformatRect r = action->GetDestinationRect();
            if (r.none()) continue;
            int top = r.top, left = r.left;
            if (rows < m_nRows && top >= rows) top = std::max(rows - 1, 0);
            if (columns < m_nColumns && left >= columns) left = std::max(columns - 1, 0);
            if (top != r.top || left != r.left) action->SetPosition(top, left);
        }
    }
    m_nRows = static_cast<std::uint16_t>(rows);
    m_nColumns = static_cast<std::uint16_t>(columns);
    Clear(7);
}

void CScreenModifications::Clear(DWORD attribute) {
    // Only the cells of the current size are reset; storage beyond them is left as it is.
    const std::size_t cells = static_cast<std::size_t>(m_nRows) * m_nColumns;
    std::fill_n(characters_.begin(), cells, u' ');
    std::fill_n(combining_.begin(), 2 * cells, char16_t{0});
    std::fill_n(attributes_.begin(), cells, attribute);
    // Puts the cursor home, where it stays during Apply unless a copy region holds the host
    // cursor.
    SetCursor(0, 0);
}

// Takes ownership and makes this screen the action's owner, which Apply needs to find its target.
// The returned pointer does not own the action but stays valid while the list grows, since the
// action itself does not move. The argument must not be null.
CReformatActionBase* CScreenModifications::Append(std::unique_ptr<CReformatActionBase> action) {
    action->SetOwner(this);
    actions_.push_back(std::move(action));
    return actions_.back().get();
}

CReformatActionCopyRegion* CScreenModifications::AddCopyRegion(int source_row, int source_column, int destination_row,
                                                               int destination_column, int height, int width,
                                                               DWORD options, DWORD attribute, int size_mode) {
    auto region = std::make_unique<CReformatActionCopyRegion>(this);
    region->source_row = source_row;
    region->source_column = source_column;
    region->destination_row = destination_row;
    region->destination_column = destination_column;
    region->height = height;
    region->width = width;
    region->SetOptions(options, attribute, size_mode);
    return static_cast<CReformatActionCopyRegion*>(Append(std::move(region)));
}

// Copies size, font, background and the actions in their order, each bound to the new screen.
// Drawn cells and the remembered host size are not copied, so the clone is blank until its own
// Apply.
std::unique_ptr<CScreenModifications> CScreenModifications::Clone() const {
    auto copy = std::make_unique<CScreenModifications>(m_nRows, m_nColumns, m_nFontSize);
    copy->m_nBackgroundColour = m_nBackgroundColour;
    for (const auto& action : actions_) copy->Append(action->Clone(copy.get()));
    return copy;
}

void CScreenModifications::Apply(const char16_t* characters, const char16_t* combining, const DWORD* attributes,
                                 int cursor_row, int cursor_column, int rows, int columns, DWORD default_attribute) {
    Clear(default_attribute);
    // The host size is kept after the paint because MapToHostPosition uses it to reject positions
    // outside the host screen.
    host_rows_ = std::max(rows, 0);
    host_columns_ = std::max(columns, 0);
    const HostCells host{characters, combining, attributes, host_rows_, host_columns_, cursor_row, cursor_column};
    // List order is drawing order: where two actions overlap, the later one covers the earlier.
    for (auto& action : actions_) action->Apply(host);
}

// Copies the screen into caller arrays laid out like the host's, with columns + 1 cells in each
// row. For 24 x 80 the caller must supply 1944 characters and attributes and 3888 combining slots.
void CScreenModifications::CopyCells(char16_t* characters, char16_t* combining, DWORD* attributes, int rows,
                                     int columns) const {
    if (!characters || !combining || !attributes || rows <= 0 || columns <= 0) return;
    const std::size_t stride = static_cast<std::size_t>(columns) + 1;
    for (int r = 0; r < rows; ++r) {
        // Fills the whole target first, including the extra cell that ends each row with 0, so a
        // target larger than this screen has blanks outside the copied part.
        for (int c = 0; c <= columns; ++c) {
            const std::size_t at = static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c);
            characters[at] = c == columns ? 0 : u' ';
            combining[2 * at] = combining[2 * at + 1] = 0;
            attributes[at] = 7;
        }
    }
    const int copy_rows = std::min<int>(m_nRows, rows);
    const int copy_columns = std::min<int>(m_nColumns, columns);
    for (int r = 0; r < copy_rows; ++r) {
        for (int c = 0; c < copy_columns; ++c) {
            const std::size_t at = static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c);
            const std::size_t from = index(r, c);
            characters[at] = characters_[from];
            combining[2 * at] = combining_[2 * from];
            combining[2 * at + 1] = combining_[2 * from + 1];
            attributes[at] = attributes_[from];
        }
    }
}

// Translates a reformatted position to the host cell shown there, using the first matching copy
// region in list order. On false, row and column are unchanged. With source row 2, column 10 and
// destination row 5, column 0, position 6, 2 becomes 3, 12.
bool CScreenModifications::MapToHostPosition(int* row, int* column) const {
    for (const auto& action : actions_) {
        // Kind 1 is the copy region; the cast below relies on this test.
        if (action->GetKind() != 1) continue;
        const auto& region = static_cast<const CReformatActionCopyRegion&>(*action);
        if (*row < region.destination_row || *row >= region.destination_row + region.height ||
            *column < region.destination_column || *column >= region.destination_column + region.width)
            continue;
        const int r = region.source_row + *row - region.destination_row;
        const int c = region.source_column + *column - region.destination_column;
        // Part of a region that lies off the host screen shows no host cell.
        if (r < 0 || c < 0 || (host_rows_ > 0 && r >= host_rows_) || (host_columns_ > 0 && c >= host_columns_))
            continue;
        *row = r;
        *column = c;
        return true;
    }
    return false;
}

// The reverse of MapToHostPosition. One host cell may be copied to several places; the first
// region whose target lies on the screen wins, and regions that put it off the screen are passed
// over.
bool CScreenModifications::MapToReformattedPosition(int* row, int* column) const {
    for (const auto& action : actions_) {
        if (action->GetKind() != 1) continue;
        const auto& region = static_cast<const CReformatActionCopyRegion&>(*action);
        if (*row < region.source_row || *row >= region.source_row + region.height || *column < region.source_column ||
            *column >= region.source_column + region.width)
            continue;
        const int r = region.destination_row + *row - region.source_row;
        const int c = region.destination_column + *column - region.source_column;
        if (!Inside(r, c)) continue;
        *row = r;
        *column = c;
        return true;
    }
    return false;
}

// Reads the size and then the actions, each framed by a tag and an end tag. Actions are added to
// those already in the list, and the ones read before a failure stay there, so the caller should
// drop the object when this returns false.
bool CScreenModifications::Load(ReformatByteReader& in) {
    const WORD version = in.u16le();
    if (!Check_reformat_version(in, version, 1, 3,
                                "The screen modifications were created with a newer version of Screen Reformatter."))
        return false;
    const std::size_t size_at = in.offset();
    const int rows = in.u16le();
    const int columns = in.u16le();
    const int font_size = version >= 2 ? in.u16le() : 0;
    if (in.failed()) return false;
    // Tested before Resize, which would otherwise clamp an oversized screen without reporting it.
    if (rows > RF_MAX_SCREEN_ROWS || columns > RF_MAX_SCREEN_COLUMNS) {
        in.Fail("the reformatted screen is larger than 255 x 255", size_at);
        return false;
    }
    m_nFontSize = static_cast<std::uint16_t>(font_size);
    Resize(rows, columns);
    const std::size_t count_at = in.offset();
    // Tag, version and end tag take 2 bytes each, so 60 remaining bytes can hold at most 10
    // actions. The test rejects an impossible count before any action is built.
    const WORD count = in.u16le();
    // Every action takes at least its tag, version and end tag.
    if (!in.failed() && count > in.remaining() / 6) {
        in.Fail("the action count is larger than the block", count_at);
        return false;
    }
    for (WORD i = 0; i < count && !in.failed(); ++i) {
        const std::size_t at = in.offset();
        const std::uint16_t tag = in.u16le();
        std::unique_ptr<CReformatActionBase> action;
        switch (tag) {
        case RF_TAG_ACTION_TEXT: action = std::make_unique<CReformatActionText>(this); break;
        case RF_TAG_ACTION_COPY_REGION: action = std::make_unique<CReformatActionCopyRegion>(this); break;
        case RF_TAG_ACTION_FIELD_VALUE: action = std::make_unique<CReformatActionFieldValue>(this); break;
        default:
            in.Fail("an unknown reform action", at);
            return false;
        }
        if (!action->Load(in)) return false;
        const std::size_t end_at = in.offset();
        // The end tag is the start tag plus 1. It catches an action whose Load consumed more or
        // fewer bytes than its body holds, before the error can shift all later items.
        if (in.u16le() != tag + 1) {
            in.Fail("a reform action has a wrong end tag", end_at);
            return false;
        }
        Append(std::move(action));
    }
    // Older versions carry no background colour, and the member then keeps its present value.
    if (version == 3) m_nBackgroundColour = in.u8();
    return !in.failed();
}

// Writes version 3 in the order Load reads it. The end tag must remain Tag() + 1, or Load rejects
// the block.
void CScreenModifications::Save(ReformatByteWriter& out) const {
    out.u16le(3);
    out.u16le(m_nRows);
    out.u16le(m_nColumns);
    out.u16le(m_nFontSize);
    out.u16le(static_cast<std::uint32_t>(actions_.size()));
    for (const auto& action : actions_) {
        out.u16le(action->Tag());
        action->Save(out);
        out.u16le(action->Tag() + 1u);
    }
    out.u8(m_nBackgroundColour);
}
