// The eight verification tests and their list: evaluation with report lines,
// descriptions for the screen-verify box, copies, comparison, and the item
// bodies of REFORMAT.BIN. Called by the runtime and the file reader.
#include "reformatter/verify_tests.h"

#include "foundation/code_page_utf8.h"
#include "platform/format.h"
#include "platform/message_box.h"
#include "platform/text_kit.h"
#include "session/script_port.h"

#include <algorithm>
#include <cstdarg>

namespace {

// Appends one formatted line to the report, unless it would pass the cap.
void report_line(std::string* report, const char* format, ...) {
    // A null report is accepted, so the tests can be evaluated for their verdict alone without
    // building a text for the caller.
    if (!report) return;
    va_list args;
    va_start(args, format);
    const std::string line = FormatStringV(format, args);
    va_end(args);
    // A line that doesn't fit is dropped whole rather than cut. A shorter line that comes later
    // may still fit, so a nearly full report can miss lines in its middle.
    if (report->size() + line.size() > VERIFY_REPORT_MAX) return;
    report->append(line);
}

// The visible text of cells: each character of code 32 or more followed by
// its nonzero combining characters.
std::u16string visible_text(const char16_t* characters, const char16_t* combining, int count) {
    // The result is not one unit per cell: a skipped cell adds nothing, and a cell with both
    // combining characters adds three units. Its length therefore can't be used as a cell count.
    std::u16string text;
    for (int i = 0; i < count; ++i) {
        // Skipping the cell drops its combining characters as well, so they don't attach
        // themselves to the character before it.
        if (characters[i] < 32) continue;
        text.push_back(characters[i]);
        // The combining characters lie two to a cell, so cell i owns entries 2 * i and 2 * i + 1.
        for (int k = 0; k < 2; ++k)
            if (combining[2 * i + k]) text.push_back(combining[2 * i + k]);
    }
    return text;
}

// The combining and attribute planes are not checked here; a test that reads them has to check
// those pointers itself.
bool has_screen(const VerifyContext& context) {
    return context.screen && context.screen->characters && context.screen->rows > 0 && context.screen->columns > 0;
}

// True when `length` cells from row, column lie wholly on the screen.
bool region_on_screen(const ScreenCellView& screen, int row, int column, int length) {
    // The length is compared with the room left in the row instead of adding it to the column, so
    // a huge length can't overflow the sum. With 80 columns, column 78 takes a length of 2 but not
    // 3, and column 80 takes only a length of 0.
    return row >= 0 && row < screen.rows && column >= 0 && length >= 0 && column <= screen.columns &&
           length <= screen.columns - column;
}

std::size_t cell_at(const ScreenCellView& screen, int row, int column) {
    // Rows lie `stride` cells apart, which need not equal the visible column count. The index
    // serves the character and attribute planes directly and is doubled for the combining plane.
    // Row and column must not be negative, as both are cast to an unsigned type.
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(screen.stride) + static_cast<std::size_t>(column);
}

std::string utf8_of(const std::u16string& text) {
    // One UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair needs four for its two
    // units), so this buffer holds any text. The extra byte keeps it from being empty for an empty
    // text.
    std::string out(text.size() * 3 + 1, '\0');
    out.resize(static_cast<std::size_t>(WideToUtf8(out.data(), static_cast<int>(out.size()), text.c_str(),
                                                   static_cast<int>(text.size()))));
    return out;
}

std::u16string wide_of(const std::string& text, int max_characters) {
    // The buffer size bounds the conversion, and the count it returns becomes the length of the
    // result.
    std::u16string out(static_cast<std::size_t>(max_characters) + 1, u'\0');
    out.resize(static_cast<std::size_t>(
        Utf8ToWide(out.data(), static_cast<int>(out.size()), text.c_str(), static_cast<int>(text.size()))));
    return out;
}

// A region row and column as they come from the file (16-bit, 0-based).
bool read_position(ReformatByteReader& in, std::int32_t* row, std::int32_t* column) {
    *row = in.u16le();
    *column = in.u16le();
    // Both reads are checked together at the end, so the outputs have been overwritten even when
    // this returns false.
    return !in.failed();
}

bool read_cell_length(ReformatByteReader& in, std::int32_t* length) {
    // The offset is taken before the read so that the error points at the length word itself and
    // not behind it.
    const std::size_t at = in.offset();
    *length = in.u16le();
    if (in.failed()) return false;
    // The loaders index fixed arrays of RF_ROW_CELLS entries with this length and make no check of
    // their own, so a larger value has to stop here. The refused value is already stored in
    // *length by then.
    if (*length > RF_ROW_CELLS) {
        in.Fail("a test holds more than 133 cells", at);
        return false;
    }
    return true;
}

}  // namespace

// The port answers with a type code: 1 is a text, 2 a number and 3 a truth value. Each is turned
// into text so that a caller can compare it with an expected text, whatever the variable's type.
bool Persistent_variable_text(const char* name, bool last_match, bool hex, std::string* value) {
    std::string text;
    std::int32_t number = 0;
    switch (Scripts().Persistent_variable(name, last_match, &text, &number)) {
    case 1:
        *value = text;
        return true;
    // With `hex`, 255 becomes "0xFF" and -1 becomes "0xFFFFFFFF", because the number is printed as
    // unsigned; without it they are "255" and "-1".
    case 2:
        *value = hex ? FormatString("0x%X", static_cast<unsigned>(number)) : FormatString("%d", number);
        return true;
    case 3:
        *value = number ? "TRUE" : "FALSE";
        return true;
    default:
        // The output is emptied as well, so a caller that ignores the return value sees an empty
        // text and not a leftover one.
        value->clear();
        return false;
    }
}

// ---- Text matches

bool CVerifyScreenTestTextMatches::Evaluate(const VerifyContext& context, std::string* report) {
    // The clamp keeps every access within the fixed arrays. The messages below still print the
    // stored length, not the clamped one.
    const int n = std::clamp(length, 0, RF_ROW_CELLS);
    const std::u16string expected = visible_text(characters.data(), combining.data(), n);
    // A region that is not wholly on this screen cannot match it.
    if (!has_screen(context) || !context.screen->combining || !context.screen->attributes ||
        !region_on_screen(*context.screen, row, column, n)) {
        report_line(report, "Text Match:  Error accessing screen buffer.  Test failed.\r\n");
        return false;
    }
    const ScreenCellView& screen = *context.screen;
    // The region check above has to come first: from here on the three planes are read at this
    // index for n cells without further checks.
    const std::size_t at = cell_at(screen, row, column);
    const char16_t* cells = screen.characters + at;
    const char16_t* extra = screen.combining + 2 * at;
    const DWORD* attrs = screen.attributes + at;
    const std::u16string shown = visible_text(cells, extra, n);
    // The raw cells are compared, including codes below 32 that the quoted texts leave out. A
    // report can therefore show two texts that look alike and still say that they don't match.
    if (!std::equal(cells, cells + n, characters.begin())) {
        report_line(report,
                    "Text Match:  Screen text \"%ls\" (Row %d, Column %d, Length %d) doesn't match verification text "
                    "\"%ls\".  Test failed.\r\n",
                    shown.c_str(), row, column, length, expected.c_str());
        return false;
    }
    // Two entries per cell are compared, including zeros, so a combining character on only one
    // side fails the test even though the base characters agree.
    if (!std::equal(extra, extra + 2 * n, combining.begin())) {
        report_line(report,
                    "Text Match:  Scripting characters (Row %d, Column %d, Length %d) don't match.  Test failed.\r\n",
                    row, column, length);
        return false;
    }
    for (int i = 0; i < n; ++i) {
        // Only the upper 16 bits of a screen attribute take part, the same half that SetFromScreen
        // stores. Screen values 0x00070001 and 0x00070002 both compare as 0x0007.
        if (static_cast<WORD>(attrs[i] >> 16) != attributes[static_cast<std::size_t>(i)]) {
            report_line(report,
                        "Text Match:  Attributes (Row %d, Column %d, Length %d) don't match.  Test failed.\r\n", row,
                        column, length);
            return false;
        }
    }
    // A length of 0 also ends here, as no comparison finds a difference, provided that the
    // position itself lies on the screen.
    report_line(report,
                "Text Match:  Screen text \"%ls\" (Row %d, Column %d, Length %d) matches verification text.  Test "
                "succeeded.\r\n",
                shown.c_str(), row, column, length);
    return true;
}

// The range is left, first row, right, last row, with both ends included: column 10 with length 5
// covers columns 10 to 14.
ScreenRange CVerifyScreenTestTextMatches::GetRange(int) const { return {column, row, column + length - 1, row}; }

std::u16string CVerifyScreenTestTextMatches::Describe() const {
    const std::u16string text = visible_text(characters.data(), combining.data(), std::clamp(length, 0, RF_ROW_CELLS));
    // Positions are stored from 0 and shown here from 1, while the report lines of Evaluate print
    // them from 0. The cell described as "Row 1, Column 1" is thus reported as "Row 0, Column 0".
    return FormatWideString(u"Row %d, Column %d:  Text is \"%ls\" (Length %d)", row + 1, column + 1, text.c_str(),
                            length);
}

std::unique_ptr<CVerifyScreenTestBase> CVerifyScreenTestTextMatches::Clone(CVerifyScreenTestList* owner) const {
    // `owner` is only handed to the new test; the caller still has to put the copy into a list. A
    // member added to the class must be added here, in IsEqual and, if it belongs in the file, in
    // Load and Save.
    auto copy = std::make_unique<CVerifyScreenTestTextMatches>(owner);
    copy->row = row;
    copy->column = column;
    copy->characters = characters;
    copy->combining = combining;
    copy->attributes = attributes;
    copy->length = length;
    return copy;
}

bool CVerifyScreenTestTextMatches::IsEqual(const CVerifyScreenTestBase& other) const {
    if (other.GetKind() != GetKind()) return false;
    // The cast relies on the kind check before it. The arrays are then compared in full, so
    // entries behind `length` count too; SetFromScreen clears them for that reason.
    const auto& o = static_cast<const CVerifyScreenTestTextMatches&>(other);
    return row == o.row && column == o.column && length == o.length && characters == o.characters &&
           combining == o.combining && attributes == o.attributes;
}

bool CVerifyScreenTestTextMatches::SetFromScreen(const ScreenCellView& screen, int at_row, int at_column, int count) {
    // Everything is checked before the first member is written, so a refused region leaves the
    // test as it was.
    if (!screen.characters || !screen.combining || !screen.attributes || count < 0 || count > RF_ROW_CELLS ||
        !region_on_screen(screen, at_row, at_column, count))
        return false;
    row = at_row;
    column = at_column;
    length = count;
    // Without the clearing, a shorter capture would keep cells of an earlier, longer one behind
    // its end, and IsEqual would see a difference between tests that check the same thing.
    characters.fill(0);
    combining.fill(0);
    attributes.fill(0);
    const std::size_t at = cell_at(screen, at_row, at_column);
    for (int i = 0; i < count; ++i) {
        characters[static_cast<std::size_t>(i)] = screen.characters[at + i];
        combining[2 * static_cast<std::size_t>(i)] = screen.combining[2 * (at + i)];
        combining[2 * static_cast<std::size_t>(i) + 1] = screen.combining[2 * (at + i) + 1];
        // Evaluate shifts the screen value the same way, so the two places must change together.
        attributes[static_cast<std::size_t>(i)] = static_cast<WORD>(screen.attributes[at + i] >> 16);
    }
    return true;
}

bool CVerifyScreenTestTextMatches::Load(ReformatByteReader& in) {
    if (!Check_reformat_version(in, in.u16le(), 1, 1,
                                "The verify text matches was created with a newer version of Screen Reformatter."))
        return false;
    if (!read_position(in, &row, &column) || !read_cell_length(in, &length)) return false;
    // The cells are not interleaved: all characters come first, then all attributes, then the
    // extra flag and the combining characters. read_cell_length has already limited the loop to
    // the array size.
    for (int i = 0; i < length; ++i) characters[static_cast<std::size_t>(i)] = in.u16le();
    for (int i = 0; i < length; ++i) attributes[static_cast<std::size_t>(i)] = in.u16le();
    const std::size_t at = in.offset();
    const WORD extra = in.u16le();
    // The flag value 2 announces two combining characters for each cell. With 0 none follow, and
    // the array stays as it was.
    if (extra == 2) {
        for (int i = 0; i < 2 * length; ++i) combining[static_cast<std::size_t>(i)] = in.u16le();
    } else if (extra != 0 && !in.failed()) {
        // This is reached only when the flag was really read, so the error of a block that ended
        // too early isn't replaced by this one.
        in.Fail("a text test has an unknown extra flag", at);
    }
    return !in.failed();
}

void CVerifyScreenTestTextMatches::Save(ReformatByteWriter& out) const {
    // The length is written clamped, so that it agrees with the number of cells that follow it.
    const int n = std::clamp(length, 0, RF_ROW_CELLS);
    out.u16le(1);
    out.u16le(static_cast<std::uint32_t>(row));
    out.u16le(static_cast<std::uint32_t>(column));
    out.u16le(static_cast<std::uint32_t>(n));
    for (int i = 0; i < n; ++i) out.u16le(characters[static_cast<std::size_t>(i)]);
    for (int i = 0; i < n; ++i) out.u16le(attributes[static_cast<std::size_t>(i)]);
    // The combining characters are written even when all are zero, so a test loaded with flag 0
    // grows when saved. The body takes 10 + 8 * n bytes, which is 90 for ten cells.
    out.u16le(2);
    for (int i = 0; i < 2 * n; ++i) out.u16le(combining[static_cast<std::size_t>(i)]);
}

// ---- Field

bool CVerifyScreenTestField::Evaluate(const VerifyContext& context, std::string* report) {
    // A missing field table is reported apart from a table without the wanted field; both fail the
    // test.
    if (!context.fields) {
        report_line(report,
                    "Field:  No screen fields to match field at row %d, column %d (length %d).  Test failed.\r\n", row,
                    column, length);
        return false;
    }
    for (int i = 0; i < context.field_count; ++i) {
        const ScreenFieldEntry& f = context.fields[i];
        // Position and length must agree exactly: a field that merely covers or overlaps the
        // region doesn't count, nor does one whose kind is outside 1 to 3. The reserved bytes play
        // no part in the verdict.
        if (f.kind >= 1 && f.kind <= 3 && f.row == row && f.column == column && f.length == length) {
            report_line(report,
                        "Field:  Screen field match found at row %d, column %d (length %d).  Test succeeded.\r\n",
                        row, column, length);
            return true;
        }
    }
    report_line(report, "Field:  No screen fields match field at row %d, column %d (Length %d).  Test failed.\r\n",
                row, column, length);
    return false;
}

ScreenRange CVerifyScreenTestField::GetRange(int columns) const {
    // With 80 columns, a field at column 70 of length 100 gives right = 169 and bottom = row + 1 +
    // (169 - 80) / 80 = row + 2. That is 10 cells in its first row, 80 in the next and 10 in the
    // last.
    ScreenRange r{column, row, column + length - 1, row};
    if (columns > 0 && r.right >= columns) {
        // A field that wraps covers whole rows below its first.
        r.bottom = row + 1 + (r.right - columns) / columns;
        // The rectangle spans the full width, so it also takes in cells before the field's start
        // in its first row and after its end in its last. A field that ends exactly in the last
        // column isn't treated as wrapped.
        r.left = 0;
        r.right = columns - 1;
    }
    return r;
}

std::u16string CVerifyScreenTestField::Describe() const {
    return FormatWideString(u"Field at Row %d, Column %d, Length %d", row + 1, column + 1, length);
}

std::unique_ptr<CVerifyScreenTestBase> CVerifyScreenTestField::Clone(CVerifyScreenTestList* owner) const {
    auto copy = std::make_unique<CVerifyScreenTestField>(owner);
    copy->row = row;
    copy->column = column;
    copy->length = length;
    copy->reserved = reserved;
    return copy;
}

bool CVerifyScreenTestField::IsEqual(const CVerifyScreenTestBase& other) const {
    if (other.GetKind() != GetKind()) return false;
    const auto& o = static_cast<const CVerifyScreenTestField&>(other);
    // The reserved bytes count for equality although Evaluate ignores them, so two tests that
    // behave alike can still compare as different.
    return row == o.row && column == o.column && length == o.length && reserved == o.reserved;
}

bool CVerifyScreenTestField::Load(ReformatByteReader& in) {
    if (!Check_reformat_version(in, in.u16le(), 1, 1,
                                "The verify field was created with a newer version of Screen Reformatter."))
        return false;
    const std::size_t at = in.offset();
    const WORD size = in.u16le();
    if (in.failed()) return false;
    // A larger body would run over the fixed buffer below. A smaller one is accepted, and the
    // bytes it doesn't supply stay zero.
    if (size > RF_FIELD_TEST_SIZE) {
        in.Fail("a field test is larger than 12 bytes", at);
        return false;
    }
    BYTE body[RF_FIELD_TEST_SIZE] = {};
    const std::string_view bytes = in.bytes(size);
    if (in.failed()) return false;
    std::copy(bytes.begin(), bytes.end(), body);
    // Row and column take one byte each. The length is two bytes with the low one first: 0x50 0x01
    // gives 0x0150, or 336.
    row = body[0];
    column = body[1];
    length = static_cast<WORD>(body[2] | (body[3] << 8));
    std::copy(body + 4, body + 12, reserved.begin());
    return true;
}

void CVerifyScreenTestField::Save(ReformatByteWriter& out) const {
    out.u16le(1);
    // The full size is written whatever size was loaded, so a test read from a shorter body is
    // saved with its missing bytes as zeros.
    out.u16le(RF_FIELD_TEST_SIZE);
    out.u8(row);
    out.u8(column);
    out.u16le(length);
    for (BYTE b : reserved) out.u8(b);
}

// ---- Cursor

bool CVerifyScreenTestCursor::Evaluate(const VerifyContext& context, std::string* report) {
    // Only the cursor position is read, so the screen's character planes may be missing here.
    if (!context.screen) {
        report_line(report, "Cursor:  Error accessing screen buffer.  Test failed.\r\n");
        return false;
    }
    const int r = context.screen->cursor_row;
    const int c = context.screen->cursor_column;
    // The upper bounds are exclusive: row 5 with height 2 accepts rows 5 and 6. With a height or
    // width of 0 no position is inside, and the test fails.
    const bool inside = row <= r && r < row + height && column <= c && c < column + width;
    // Both texts take the same six values in the same order, so a change to one has to be made in
    // the other. The last row and column are printed as included, hence the - 1.
    report_line(report,
                inside ? "Cursor:  Cursor at row %d, column %d is inside range row %d to %d, column %d to %d.  Test "
                         "succeeded.\r\n"
                       : "Cursor:  Cursor at row %d, column %d is outside range row %d to %d, column %d to %d.  Test "
                         "failed.\r\n",
                r, c, row, row + height - 1, column, column + width - 1);
    return inside;
}

ScreenRange CVerifyScreenTestCursor::GetRange(int) const {
    // Both ends are included, as in the other tests, so a single cell has equal left and right and
    // equal first and last rows.
    return {column, row, column + width - 1, row + height - 1};
}

std::u16string CVerifyScreenTestCursor::Describe() const {
    if (height == 1 && width == 1) return FormatWideString(u"Cursor at Row %d, Column %d", row + 1, column + 1);
    // The last row counted from 1 is row + height - 1 + 1, so the two ones cancel. Row 4 with
    // height 3 covers rows 4 to 6 and is shown as 5 to 7.
    return FormatWideString(u"Cursor at Row %d, Column %d to Row %d, Column %d", row + 1, column + 1, row + height,
                            column + width);
}

std::unique_ptr<CVerifyScreenTestBase> CVerifyScreenTestCursor::Clone(CVerifyScreenTestList* owner) const {
    auto copy = std::make_unique<CVerifyScreenTestCursor>(owner);
    copy->row = row;
    copy->column = column;
    copy->height = height;
    copy->width = width;
    return copy;
}

bool CVerifyScreenTestCursor::IsEqual(const CVerifyScreenTestBase& other) const {
    if (other.GetKind() != GetKind()) return false;
    const auto& o = static_cast<const CVerifyScreenTestCursor&>(other);
    return row == o.row && column == o.column && height == o.height && width == o.width;
}

bool CVerifyScreenTestCursor::Load(ReformatByteReader& in) {
    if (!Check_reformat_version(in, in.u16le(), 1, 1,
                                "The verify cursor was created with a newer version of Screen Reformatter."))
        return false;
    // The four values are taken as they come, with no range check; Evaluate only compares them and
    // uses none as an index.
    row = in.u16le();
    column = in.u16le();
    height = in.u16le();
    width = in.u16le();
    return !in.failed();
}

void CVerifyScreenTestCursor::Save(ReformatByteWriter& out) const {
    out.u16le(1);
    out.u16le(static_cast<std::uint32_t>(row));
    out.u16le(static_cast<std::uint32_t>(column));
    out.u16le(static_cast<std::uint32_t>(height));
    out.u16le(static_cast<std::uint32_t>(width));
}

// ---- Host profile

bool CVerifyScreenTestHostProfile::Evaluate(const VerifyContext& context, std::string* report) {
    // The screen must be present too, although only the profile name is compared.
    if (!context.screen || !context.profile_name) {
        report_line(report, "Host Profile:  Error accessing Host Profile.  Test failed.\r\n");
        return false;
    }
    // The comparison is exact, so a difference in upper and lower case fails the test.
    if (name == context.profile_name) {
        report_line(report, "Host Profile:  Host Profile \"%hs\" matches.  Test succeeded.\r\n", name.c_str());
        return true;
    }
    report_line(report,
                "Host Profile:  Host Profile \"%hs\" does not match the expected Host Profile of \"%hs\".  Test "
                "failed.\r\n",
                context.profile_name, name.c_str());
    return false;
}

std::u16string CVerifyScreenTestHostProfile::Describe() const {
    return FormatWideString(u"Host Profile: %hs", name.c_str());
}

std::unique_ptr<CVerifyScreenTestBase> CVerifyScreenTestHostProfile::Clone(CVerifyScreenTestList* owner) const {
    auto copy = std::make_unique<CVerifyScreenTestHostProfile>(owner);
    copy->name = name;
    return copy;
}

bool CVerifyScreenTestHostProfile::IsEqual(const CVerifyScreenTestBase& other) const {
    // The kind is compared first, and the cast is reached only when it agrees.
    return other.GetKind() == GetKind() && name == static_cast<const CVerifyScreenTestHostProfile&>(other).name;
}

void CVerifyScreenTestHostProfile::SetName(const char* text) {
    // The name is cut to one byte less than the bound that Load passes to the reader; null gives
    // an empty name.
    name = text ? std::string(text).substr(0, RF_PROFILE_NAME_BOUND - 1) : std::string();
}

bool CVerifyScreenTestHostProfile::Load(ReformatByteReader& in) {
    if (!Check_reformat_version(in, in.u16le(), 1, 1,
                                "The verify host profile was created with a newer version of Screen Reformatter."))
        return false;
    name = in.text(RF_PROFILE_NAME_BOUND);
    return !in.failed();
}

void CVerifyScreenTestHostProfile::Save(ReformatByteWriter& out) const {
    out.u16le(1);
    out.text(name);
}

// ---- Text different

bool CVerifyScreenTestTextDifferent::Evaluate(const VerifyContext& context, std::string* report) {
    // The attributes are not needed, since only text is compared. Unlike a text match, a region
    // that is partly off the screen is no error here.
    if (!has_screen(context) || !context.screen->combining) {
        report_line(report, "Text Different:  Error accessing screen buffer.  Test failed.\r\n");
        return false;
    }
    // Only the part of the region that lies on this screen is read.
    const ScreenCellView& screen = *context.screen;
    // This stays empty when no cell of the region is on the screen, so such a region is treated
    // like a blank one.
    std::u16string shown;
    if (row >= 0 && row < screen.rows) {
        const int first = std::max(column, 0);
        // The sum is formed in 64 bits so that it can't overflow before it is limited. With 80
        // columns, column 75 and length 10, the cells 75 to 79 are read.
        const int last = static_cast<int>(std::min<std::int64_t>(std::int64_t{column} + length, screen.columns));
        if (last > first) {
            const std::size_t at = cell_at(screen, row, first);
            shown = visible_text(screen.characters + at, screen.combining + 2 * at, last - first);
        }
    }
    // Trailing blanks go so that a padded region compares by its text: "ABC  " counts as "ABC".
    // Leading blanks stay and count. A region of blanks becomes empty, which is what an empty
    // expected text stands for.
    while (!shown.empty() && (shown.back() == u' ' || shown.back() == u'\t' || shown.back() == u'\r' ||
                              shown.back() == u'\n' || shown.back() == 0x3000 || shown.back() == 0xA0))
        shown.pop_back();
    // The verdict is the reverse of a text match: a difference is the success, and equal texts
    // fail.
    if (shown != text) {
        report_line(report,
                    "Text Different:  Screen text \"%ls\" (Row %d, Column %d, Length %d) doesn't match verification "
                    "text \"%ls\".  Test succeeded.\r\n",
                    shown.c_str(), row, column, length, text.c_str());
        return true;
    }
    report_line(report,
                "Text Different:  Screen text \"%ls\" (Row %d, Column %d, Length %d) matches verification text "
                "\"%ls\".  Test failed.\r\n",
                shown.c_str(), row, column, length, text.c_str());
    return false;
}

ScreenRange CVerifyScreenTestTextDifferent::GetRange(int) const { return {column, row, column + length - 1, row}; }

std::u16string CVerifyScreenTestTextDifferent::Describe() const {
    // An empty text gets its own wording, because the test then passes as soon as the region shows
    // anything.
    if (text.empty()) return FormatWideString(u"Row %d, Column %d:  Text isn't blank (Length %d)", row + 1, column + 1, length);
    return FormatWideString(u"Row %d, Column %d:  Text isn't \"%ls\" (Length %d)", row + 1, column + 1, text.c_str(),
                            length);
}

std::unique_ptr<CVerifyScreenTestBase> CVerifyScreenTestTextDifferent::Clone(CVerifyScreenTestList* owner) const {
    auto copy = std::make_unique<CVerifyScreenTestTextDifferent>(owner);
    copy->row = row;
    copy->column = column;
    copy->length = length;
    copy->text = text;
    return copy;
}

bool CVerifyScreenTestTextDifferent::IsEqual(const CVerifyScreenTestBase& other) const {
    if (other.GetKind() != GetKind()) return false;
    const auto& o = static_cast<const CVerifyScreenTestTextDifferent&>(other);
    return row == o.row && column == o.column && length == o.length && text == o.text;
}

void CVerifyScreenTestTextDifferent::SetText(const char16_t* value) {
    text = value ? std::u16string(value) : std::u16string();
    // The limit counts UTF-16 units, not the bytes of the UTF-8 form that is saved.
    if (text.size() > static_cast<std::size_t>(RF_TEXT_DIFFERENT_CHARACTERS)) text.resize(RF_TEXT_DIFFERENT_CHARACTERS);
}

void CVerifyScreenTestTextDifferent::SetFromScreen(const ScreenCellView& screen, int at_row, int at_column, int count) {
    // The position and length are taken over even when nothing can be read from the screen; the
    // text is then empty, and no failure is returned.
    row = at_row;
    column = at_column;
    length = count;
    std::u16string shown;
    if (screen.characters && screen.combining && at_row >= 0 && at_row < screen.rows) {
        const int first = std::max(at_column, 0);
        const int last = std::min(at_column + count, screen.columns);
        if (last > first) {
            const std::size_t at = cell_at(screen, at_row, first);
            shown = visible_text(screen.characters + at, screen.combining + 2 * at, last - first);
        }
    }
    while (!shown.empty() && (shown.back() == u' ' || shown.back() == u'\t')) shown.pop_back();
    // Passing a zero-terminated text loses nothing here, as visible_text leaves out zero
    // characters.
    SetText(shown.c_str());
}

bool CVerifyScreenTestTextDifferent::Load(ReformatByteReader& in) {
    if (!Check_reformat_version(in, in.u16le(), 1, 1,
                                "The verify text different was created with a newer version of Screen Reformatter."))
        return false;
    row = in.u16le();
    column = in.u16le();
    length = in.u16le();
    const std::string bytes = in.text(RF_TEXT_DIFFERENT_BOUND);
    // The check comes before the conversion, so a failed read doesn't replace the text. The
    // position and length have been overwritten by then.
    if (in.failed()) return false;
    text = wide_of(bytes, RF_TEXT_DIFFERENT_CHARACTERS);
    return true;
}

void CVerifyScreenTestTextDifferent::Save(ReformatByteWriter& out) const {
    out.u16le(1);
    out.u16le(static_cast<std::uint32_t>(row));
    out.u16le(static_cast<std::uint32_t>(column));
    out.u16le(static_cast<std::uint32_t>(length));
    // The text is held as UTF-16 but stored in the file as UTF-8; Load converts it back.
    out.text(utf8_of(text));
}

// ---- Text unchanged

bool CVerifyScreenTestTextNoChange::Evaluate(const VerifyContext& context, std::string* report) {
    const int n = std::clamp(length, 0, RF_ROW_CELLS);
    // This check comes before anything is saved, so an evaluation without a usable screen doesn't
    // become the reference for later ones.
    if (!has_screen(context) || !context.screen->combining || !region_on_screen(*context.screen, row, column, n)) {
        report_line(report, "Text Hasn't Changed:  Error accessing screen buffer.  Test failed.\r\n");
        return false;
    }
    const ScreenCellView& screen = *context.screen;
    const std::size_t at = cell_at(screen, row, column);
    const char16_t* cells = screen.characters + at;
    const char16_t* extra = screen.combining + 2 * at;
    const std::u16string shown = visible_text(cells, extra, n);
    // The first evaluation has nothing to compare with: it keeps the region as the reference and
    // passes. Later evaluations compare with that reference and don't replace it, whether they
    // pass or fail.
    if (!saved) {
        std::copy(cells, cells + n, saved_characters.begin());
        std::copy(extra, extra + 2 * n, saved_combining.begin());
        saved = true;
        report_line(report,
                    "Text Hasn't Changed:  Saving text \"%ls\" (Row %d, Column %d, Length %d) for later tests.  Test "
                    "succeeded.\r\n",
                    shown.c_str(), row, column, length);
        return true;
    }
    // Characters and combining characters are compared but attributes are not, so a region whose
    // attributes alone changed still counts as unchanged.
    if (std::equal(cells, cells + n, saved_characters.begin()) &&
        std::equal(extra, extra + 2 * n, saved_combining.begin())) {
        report_line(report,
                    "Text Hasn't Changed:  Text \"%ls\" (Row %d, Column %d, Length %d) matches saved text.  Test "
                    "succeeded.\r\n",
                    shown.c_str(), row, column, length);
        return true;
    }
    const std::u16string before = visible_text(saved_characters.data(), saved_combining.data(), n);
    report_line(report,
                "Text Hasn't Changed:  Text \"%ls\" (Row %d, Column %d, Length %d) differs from saved text \"%ls\".  "
                "Test failed.\r\n",
                shown.c_str(), row, column, length, before.c_str());
    return false;
}

ScreenRange CVerifyScreenTestTextNoChange::GetRange(int) const { return {column, row, column + length - 1, row}; }

std::u16string CVerifyScreenTestTextNoChange::Describe() const {
    return FormatWideString(u"Row %d, Column %d:  Text didn't change (Length %d)", row + 1, column + 1, length);
}

std::unique_ptr<CVerifyScreenTestBase> CVerifyScreenTestTextNoChange::Clone(CVerifyScreenTestList* owner) const {
    auto copy = std::make_unique<CVerifyScreenTestTextNoChange>(owner);
    copy->row = row;
    copy->column = column;
    copy->length = length;
    // The reference goes along with the copy, so a clone of a test that has already saved its text
    // continues comparing instead of saving anew.
    copy->saved = saved;
    copy->saved_characters = saved_characters;
    copy->saved_combining = saved_combining;
    return copy;
}

bool CVerifyScreenTestTextNoChange::IsEqual(const CVerifyScreenTestBase& other) const {
    if (other.GetKind() != GetKind()) return false;
    const auto& o = static_cast<const CVerifyScreenTestTextNoChange&>(other);
    // The saved text is left out because it is the state of a run, not part of what the test asks
    // for.
    return row == o.row && column == o.column && length == o.length;
}

bool CVerifyScreenTestTextNoChange::Load(ReformatByteReader& in) {
    if (!Check_reformat_version(
            in, in.u16le(), 1, 1,
            "The verify text doesn't change was created with a newer version of Screen Reformatter."))
        return false;
    // The file holds only the region, so a loaded test has no reference yet. The arrays needn't be
    // cleared, as Evaluate doesn't read them before filling them.
    saved = false;
    return read_position(in, &row, &column) && read_cell_length(in, &length);
}

void CVerifyScreenTestTextNoChange::Save(ReformatByteWriter& out) const {
    out.u16le(1);
    out.u16le(static_cast<std::uint32_t>(row));
    out.u16le(static_cast<std::uint32_t>(column));
    out.u16le(static_cast<std::uint32_t>(length));
}

// ---- Persistent variable

bool CVerifyScreenTestPersistentVariable::Evaluate(const VerifyContext&, std::string* report) {
    // The spelling of the expected value decides how a number is written. For a variable holding
    // 31, "31" and "0x1F" both match, but "0x001F" doesn't, because the texts are compared and not
    // the numbers.
    const bool hex = value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    std::string actual;
    // The return value isn't needed: a variable that can't be read gives an empty text, which
    // matches only an empty expected value.
    Persistent_variable_text(name.c_str(), false, hex, &actual);
    // Ignoring case lets "true" match the "TRUE" of a truth value and "0x1f" match "0x1F".
    if (Equal_no_case(actual, value)) {
        report_line(report,
                    "Persistent Variable:  Persistent variable %hs has the expected value of \"%hs\".  Test "
                    "succeeded.\r\n",
                    name.c_str(), value.c_str());
        return true;
    }
    report_line(report,
                "Persistent Variable:  Persistent variable %hs has a value of \"%hs\" instead of the expected value of "
                "\"%hs\".  Test failed.\r\n",
                name.c_str(), actual.c_str(), value.c_str());
    return false;
}

std::u16string CVerifyScreenTestPersistentVariable::Describe() const {
    return FormatWideString(u"Persistent Variable:  %hs = %hs", name.c_str(), value.c_str());
}

std::unique_ptr<CVerifyScreenTestBase> CVerifyScreenTestPersistentVariable::Clone(CVerifyScreenTestList* owner) const {
    auto copy = std::make_unique<CVerifyScreenTestPersistentVariable>(owner);
    copy->name = name;
    copy->value = value;
    return copy;
}

bool CVerifyScreenTestPersistentVariable::IsEqual(const CVerifyScreenTestBase& other) const {
    if (other.GetKind() != GetKind()) return false;
    const auto& o = static_cast<const CVerifyScreenTestPersistentVariable&>(other);
    return name == o.name && value == o.value;
}

void CVerifyScreenTestPersistentVariable::Set(const char* variable, const char* expected) {
    // Both texts are cut to one byte less than their bounds in Load, and null counts as empty.
    name = variable ? std::string(variable).substr(0, RF_VARIABLE_NAME_BOUND - 1) : std::string();
    value = expected ? std::string(expected).substr(0, RF_VARIABLE_VALUE_BOUND - 1) : std::string();
}

bool CVerifyScreenTestPersistentVariable::Load(ReformatByteReader& in) {
    if (!Check_reformat_version(
            in, in.u16le(), 1, 1,
            "The verify persistent variable was created with a newer version of Screen Reformatter."))
        return false;
    // The name comes before the value, in the order in which Save writes them.
    name = in.text(RF_VARIABLE_NAME_BOUND);
    value = in.text(RF_VARIABLE_VALUE_BOUND);
    return !in.failed();
}

void CVerifyScreenTestPersistentVariable::Save(ReformatByteWriter& out) const {
    out.u16le(1);
    out.text(name);
    out.text(value);
}

// ---- No new data

bool CVerifyScreenTestNoNewData::Evaluate(const VerifyContext& context, std::string* report) {
    // The verdict rests on the context's flag alone; no screen is needed, and the test keeps
    // nothing between evaluations.
    if (!context.new_host_data) {
        report_line(report, "No Server Updates:  Test succeeded.\r\n");
        return true;
    }
    report_line(report, "No Server Updates:  Test failed.\r\n");
    return false;
}

std::unique_ptr<CVerifyScreenTestBase> CVerifyScreenTestNoNewData::Clone(CVerifyScreenTestList* owner) const {
    return std::make_unique<CVerifyScreenTestNoNewData>(owner);
}

bool CVerifyScreenTestNoNewData::Load(ReformatByteReader& in) {
    // The version word is the whole body of this test.
    return Check_reformat_version(in, in.u16le(), 1, 1,
                                  "The verify no server updates was created with a newer version of Screen Reformatter.");
}

void CVerifyScreenTestNoNewData::Save(ReformatByteWriter& out) const { out.u16le(1); }

// ---- The list

std::unique_ptr<CVerifyScreenTestBase> Create_verify_test(std::uint16_t tag, CVerifyScreenTestList* owner) {
    // The new test holds no loaded values yet and isn't in the owner's list. An unknown tag gives
    // null, which the caller has to check. A new kind of test needs a case here, or its saved
    // items can't be loaded again.
    switch (tag) {
    case RF_TAG_TEST_TEXT_MATCHES: return std::make_unique<CVerifyScreenTestTextMatches>(owner);
    case RF_TAG_TEST_FIELD: return std::make_unique<CVerifyScreenTestField>(owner);
    case RF_TAG_TEST_CURSOR: return std::make_unique<CVerifyScreenTestCursor>(owner);
    case RF_TAG_TEST_HOST_PROFILE: return std::make_unique<CVerifyScreenTestHostProfile>(owner);
    case RF_TAG_TEST_TEXT_DIFFERENT: return std::make_unique<CVerifyScreenTestTextDifferent>(owner);
    case RF_TAG_TEST_TEXT_NO_CHANGE: return std::make_unique<CVerifyScreenTestTextNoChange>(owner);
    case RF_TAG_TEST_PERSISTENT_VARIABLE: return std::make_unique<CVerifyScreenTestPersistentVariable>(owner);
    case RF_TAG_TEST_NO_NEW_DATA: return std::make_unique<CVerifyScreenTestNoNewData>(owner);
    default: return nullptr;
    }
}

CVerifyScreenTestBase* CVerifyScreenTestList::Append(std::unique_ptr<CVerifyScreenTestBase> test) {
    // The list takes over ownership. The pointer returned is only borrowed and is valid as long as
    // the list keeps the test.
    tests_.push_back(std::move(test));
    return tests_.back().get();
}

void CVerifyScreenTestList::ResetAll() {
    // Evaluate calls this after each failed run, so tests that passed or weren't reached are reset
    // along with the one that failed.
    for (auto& test : tests_) test->Reset();
}

bool CVerifyScreenTestList::Evaluate(const VerifyContext& context, std::string* report) {
    // Cursor tests form one group and host profile tests another, and in each group one pass is
    // enough. All other tests must pass one by one. With two cursor tests of which one passes, and
    // a text test that passes, the list succeeds.
    bool cursor_tests = false, cursor_passed = false;
    bool profile_tests = false, profile_passed = false;
    bool other_tests = false;
    for (auto& test : tests_) {
        const int kind = test->GetKind();
        if (kind == 2) {
            // The cursor tests are alternatives: once one passed the rest are skipped.
            cursor_tests = true;
            if (cursor_passed) continue;
            // The tab indents the line that the test itself writes, so it is added only when the
            // test is really run.
            report_line(report, "\t");
            cursor_passed = test->Evaluate(context, report);
            continue;
        }
        // Host profiles are alternatives in the same way as cursor positions.
        if (kind == 3) {
            profile_tests = true;
            if (profile_passed) continue;
            report_line(report, "\t");
            profile_passed = test->Evaluate(context, report);
            continue;
        }
        other_tests = true;
        report_line(report, "\t");
        // The first failure among these tests settles the result, so the rest of the list is
        // neither run nor reported. A failed cursor or profile test doesn't stop the loop, since a
        // later one may still pass.
        if (!test->Evaluate(context, report)) {
            report_line(report, "\tVerification test failed.\r\n");
            ResetAll();
            return false;
        }
    }
    // A group counts against the result only if it has tests at all. A list without any tests
    // therefore succeeds.
    bool result = !(cursor_tests && !cursor_passed) && !(profile_tests && !profile_passed);
    // Any cursor test or other test besides the profile is enough to avoid this, including one
    // that doesn't look at the screen's text.
    if (result && profile_passed && !cursor_tests && !other_tests) {
        // A host profile alone says nothing about the screen.
        report_line(report, "\tOnly Host Profile matched, so verification test is insufficient.\r\n");
        result = false;
    }
    report_line(report, result ? "\tVerification test succeeded.\r\n" : "\tVerification test failed.\r\n");
    // The reset follows the report, and a success leaves the tests' state in place for the next
    // evaluation.
    if (!result) ResetAll();
    return result;
}

bool CVerifyScreenTestList::Load(ReformatByteReader& in) {
    if (!Check_reformat_version(in, in.u16le(), 1, 1,
                                "The screen verifications were created with a newer version of Screen Reformatter."))
        return false;
    const std::size_t count_at = in.offset();
    const WORD count = in.u16le();
    // Every test takes at least its tag, version and end tag.
    if (!in.failed() && count > in.remaining() / 6) {
        in.Fail("the test count is larger than the block", count_at);
        return false;
    }
    // Tests are added to those the list already holds. When a later one fails to load, the ones
    // read before it stay in the list.
    for (WORD i = 0; i < count && !in.failed(); ++i) {
        const std::size_t at = in.offset();
        const std::uint16_t tag = in.u16le();
        if (in.failed()) return false;
        std::unique_ptr<CVerifyScreenTestBase> test = Create_verify_test(tag, this);
        // An item carries no size of its own, so an unknown one can't be skipped and the whole
        // load has to stop.
        if (!test) {
            ShowPlatformMessageBox(u"An unrecognized item was detected while loading the Screen Reformatting "
                                   u"information.\nThis file may have been created with a newer version of the Screen "
                                   u"Reformatter.",
                                   u"Screen Reformatter Error", MB_OK | MB_ICONWARNING);
            in.Fail("an unknown verification test", at);
            return false;
        }
        if (!test->Load(in)) return false;
        const std::size_t end_at = in.offset();
        // Each item ends with its tag plus one. A body that was read too short or too long is
        // noticed here, before the test enters the list.
        if (in.u16le() != tag + 1) {
            in.Fail("a verification test has a wrong end tag", end_at);
            return false;
        }
        Append(std::move(test));
    }
    return !in.failed();
}

void CVerifyScreenTestList::Save(ReformatByteWriter& out) const {
    out.u16le(1);
    out.u16le(static_cast<std::uint32_t>(tests_.size()));
    for (const auto& test : tests_) {
        // The tag and the end tag enclose the body, and Load depends on exactly this order. The
        // shortest item is the test for no new data: tag, version and end tag, the six bytes on
        // which the count check in Load is based.
        out.u16le(test->Tag());
        test->Save(out);
        out.u16le(test->Tag() + 1u);
    }
}
