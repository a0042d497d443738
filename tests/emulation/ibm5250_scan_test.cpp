// 5250 field queries, per-field scan settings and scan input as tables on a
// small screen fixture: fields are laid out on a connected session whose
// host has invited input, annotations are written into the cells around
// them, and scans go in where the terminal core hands them over (the
// emulation port's scan entry). Each case checks the fields' cells, the
// messages shown and what reached the host; the cells around every field
// (its attributes) must stay as they were.
#include "ibm5250_test_support.h"

#include "emulation/ibm5250/ds5250_keys.h"
#include "emulation/ibm5250/field_editing.h"
#include "emulation/ibm5250/field_settings.h"
#include "emulation/ibm5250/scan_input.h"
#include "platform/clock.h"
#include "session/emulation_port.h"
#include "session/main_window_port.h"
#include "session/scan_symbology.h"
#include "session/screen_port.h"

#include <cstring>
#include <random>

using namespace ibm5250_test;

namespace {

constexpr BYTE NORMAL = 0xE0;  // display byte of attribute 0x20
constexpr WORD INPUT = FFW_IDENTIFIER;

// Rows and columns count from zero, as in Field5250. The lowest bit of control marks a device-ID
// field, which form counts apart from the input fields.
struct FieldLayout {
    int row, column, length;
    WORD ffw;
    BYTE control = 0;
};

// Kept at file level because the hooks set in SetUp capture nothing; SetUp empties them before
// each test.
std::vector<int> catalogue_groups;
std::vector<std::string> zoq_lines;
int beeps = 0;

class Ibm5250ScanTest : public Ibm5250Test {
protected:
    void SetUp() override {
        Ibm5250Test::SetUp();
        catalogue_groups.clear();
        zoq_lines.clear();
        beeps = 0;
        // Of a message the tests keep the group, which tells a scan refused as too long (4) from a
        // field with no room left (11).
        Screen().Display_catalog_message = [](int group, int, int, int) { catalogue_groups.push_back(group); };
        Screen().Display_zoq_message = [](const char* line, const char*, const char*, const char*, int) {
            // The line may be null, and a string must not be built from a null pointer, so it
            // becomes empty text.
            zoq_lines.push_back(line ? line : "");
        };
        Screen().SignalErrorBeep = [] { ++beeps; };
        Current_session = 0;
        pConfig->FieldScanAttributes5250 = 1;
        // ESC becomes the command character of a scan: together with the character behind it, it
        // presses a key instead of entering text.
        pConfig->ScanCommandChar = 0x1B;
        // Opens the keyboard. At 0 a scan enters nothing and beeps.
        Dspt_sessions[0]->response_expected = 1;
        // The pauses a scan makes in sight of the user take no time here.
        Main_window().Pause = [](unsigned) {};
    }
    static Screen5250& screen() { return *Screen5250_table[0]; }
    // Lays the fields straight into the screen's tables instead of feeding a record. Each gets an
    // attribute cell before and behind it where the screen has room, and guards_intact later
    // checks those same cells. The field array is filled without a look at its limit.
    static void form(std::initializer_list<FieldLayout> fields) {
        Screen5250& s = screen();
        Clear_5250_unit(s, 0);
        for (const FieldLayout& f : fields) {
            Field5250& e = s.fields[s.field_count++];
            e.row = static_cast<BYTE>(f.row);
            e.column = static_cast<BYTE>(f.column);
            e.length = static_cast<WORD>(f.length);
            e.ffw = f.ffw;
            e.control = f.control;
            if (!(f.ffw & FFW_BYPASS)) ++s.input_field_count;
            if (f.control & 1) ++s.device_id_field_count;
            // A field {2, 10, 8} starts at cell 170 and has its attributes in cells 169 and 178.
            // At the screen's first or last cell there is no place for one, so that write is left
            // out.
            const int start = f.row * 80 + f.column;
            if (start > 0) s.presentation_space[start - 1] = NORMAL;
            if (start + f.length < 24 * 80) s.presentation_space[start + f.length] = NORMAL;
        }
        // The fields must be in place first: tests that do not set the cursor count on it standing
        // in the first field.
        Move_5250_cursor_to_home(0);
    }
    static void write(int row, int column, const char* text) {
        // Copies the text without its terminating zero, which would empty the cell behind it. The
        // field is not marked as modified.
        std::memcpy(screen().presentation_space + row * 80 + column, text, std::strlen(text));
    }
    static void cursor_at(int n, int position) {
        const Field5250& f = screen().fields[n];
        screen().cursor_row = f.row;
        screen().cursor_column = static_cast<SHORT>(f.column + position);
        // Setting the cursor by hand leaves current_field behind, so it is looked up again.
        Locate_5250_cursor_field(0);
    }
    // Empty cells show as dots and unprintable bytes as question marks, so an attribute that
    // strayed into a field is seen. A typed dot would look like an empty cell, so expected texts
    // have to do without one.
    static std::string cells(int n) {
        const Field5250& f = screen().fields[n];
        std::string out;
        for (int i = 0; i < f.length; ++i) {
            const BYTE b = screen().presentation_space[f.row * 80 + f.column + i];
            out += b == 0 ? '.' : (b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?');
        }
        return out;
    }
    static bool guards_intact() {
        const Screen5250& s = screen();
        for (int n = 0; n < s.field_count; ++n) {
            const Field5250& f = s.fields[n];
            const int start = f.row * 80 + f.column;
            // The same edge conditions as in form; without them the check would read outside the
            // presentation space.
            if ((start > 0 && s.presentation_space[start - 1] != NORMAL) ||
                (start + f.length < 24 * 80 && s.presentation_space[start + f.length] != NORMAL))
                return false;
        }
        return true;
    }
    static void scan(const std::string& data, int symbology) {
        // The length goes along apart from the data, so a zero byte inside a random scan does not
        // end it.
        Emulation_port(EMULATION_5250).Scan_data(0, reinterpret_cast<const BYTE*>(data.data()),
                                                 static_cast<DWORD>(symbology), static_cast<WORD>(data.size()));
    }
    static std::string sent() {
        std::string out;
        for (const std::string& r : replies) out += (out.empty() ? "" : " | ") + r;
        return out;
    }
    static std::string data_id(int field, int n) {
        char buffer[32];
        Get_5250_field_data_id(0, field, n, buffer, sizeof buffer);
        return buffer;
    }
};

// ---- Scan-type names and symbology numbers

TEST(ScanTypeNames, NamesAndValues) {
    EXPECT_STREQ("CODE 39", Scan_type_name(55));
    // The lookup by name passes over letter case and spaces. Unknown and null names give 0, a
    // value that has no name itself.
    EXPECT_EQ(55, Scan_type_value("code39"));
    EXPECT_EQ(55, Scan_type_value("CODE 39"));
    EXPECT_EQ(nullptr, Scan_type_name(61));
    EXPECT_EQ(nullptr, Scan_type_name(0));
    EXPECT_EQ(0, Scan_type_value("NOT A SYMBOLOGY"));
    EXPECT_EQ(0, Scan_type_value(nullptr));
    // Two names share 76; going back gives the longer one.
    EXPECT_EQ(76, Scan_type_value("GS1"));
    EXPECT_EQ(76, Scan_type_value("gs1 databar"));
    EXPECT_STREQ("GS1 DATABAR", Scan_type_name(76));
    EXPECT_STREQ("COM PORT", Scan_type_name(247));
    EXPECT_EQ(247, Scan_type_value("comport"));
}

TEST(ScanTypeNames, IdentifiersAndCodesConvertBothWays) {
    struct Case {
        // The codes are not one to one: 0x3C and 0x41 both give 12, and codes without an
        // identifier of their own, such as 0x00, fall to 90.
        int code, id;
    } cases[] = {{0x30, 0}, {0x3C, 12}, {0x40, 13}, {0x74, 24}, {0xB0, 58}, {0x41, 12},
                 {245, 100}, {246, 101}, {247, 102}, {242, 90}, {0xF4, 90}, {0x00, 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.id, ScanSymbologyToId(static_cast<std::uint8_t>(c.code)));
    }
    // Goes from identifier to code and back. From the code side this could not hold, since 0x3C
    // and 0x41 share an identifier and just one of them can come back.
    for (int id = 0; id <= 58; ++id) EXPECT_EQ(id, ScanSymbologyToId(static_cast<std::uint8_t>(ScanSymbologyFromChar(static_cast<std::uint8_t>(id)))));
    // 59 is the first number past the unbroken run and gives 0, while 90 and 255 share the code
    // 242.
    EXPECT_EQ(0, ScanSymbologyFromChar(59));
    EXPECT_EQ(247, ScanSymbologyFromChar(102));
    EXPECT_EQ(242, ScanSymbologyFromChar(90));
    EXPECT_EQ(242, ScanSymbologyFromChar(255));
}

TEST(ScanTypeNames, IdentifierCharacters) {
    // Capital letters count from B, so T, which the strip rules below use, is 84 - 66 = 18. Small
    // letters go on at 25, and the digits up to 7 end at 58.
    EXPECT_EQ(0, Symbology_id_to_code('B'));
    EXPECT_EQ(24, Symbology_id_to_code('Z'));
    EXPECT_EQ(25, Symbology_id_to_code('a'));
    EXPECT_EQ(58, Symbology_id_to_code('7'));
    EXPECT_EQ(102, Symbology_id_to_code('8'));
    // A names no symbology of its own; in a strip rule it stands for any of them.
    EXPECT_EQ(-1, Symbology_id_to_code('A'));
    EXPECT_EQ(-1, Symbology_id_to_code('9'));
    for (int code : {0, 24, 25, 50, 51, 58, 102}) EXPECT_EQ(code, Symbology_id_to_code(Symbology_code_to_id(code)));
    // This goes one way: 90 is written as 9, but 9 is refused when read back.
    EXPECT_EQ('9', Symbology_code_to_id(90));
}

// ---- Field queries

TEST_F(Ibm5250ScanTest, FieldQueriesAndTheirNoneResults) {
    // Laid out from zero but queried from one: {4, 7, 5} is row 5, columns 8 to 12.
    form({{4, 7, 5, INPUT}, {6, 20, 10, INPUT}});
    write(6, 2, "Name:");
    write(3, 20, "Above");
    EXPECT_EQ(2, Get_5250_num_fields(0));
    EXPECT_EQ(0, Get_5250_field_index(0, 5, 10));  // row 5, columns 8-12
    EXPECT_EQ(0, Get_5250_field_index(0, 5, 8));
    EXPECT_EQ(-1, Get_5250_field_index(0, 5, 13));
    EXPECT_EQ(-1, Get_5250_field_index(0, 0, 0));
    EXPECT_EQ(-1, Get_5250_field_index(0, 300, -5));
    // The last flag sets letter case aside. With the flag before it off, the text is not found
    // even when spelled as on the screen.
    EXPECT_EQ(1, Get_5250_field_index_row_text(0, "name:", true, true));
    EXPECT_EQ(-1, Get_5250_field_index_row_text(0, "name:", true, false));
    EXPECT_EQ(-1, Get_5250_field_index_row_text(0, "Name:", false, false));
    EXPECT_EQ(1, Get_5250_field_index_column_text(0, "Above", true, false));
    EXPECT_EQ(-1, Get_5250_field_index_column_text(0, "Above", false, false));
    EXPECT_EQ(5, Get_5250_field_row(0, 0));
    EXPECT_EQ(8, Get_5250_field_column(0, 0));
    EXPECT_EQ(10, Get_5250_field_length(0, 1));
    // 2 is the first index past the two fields; 250 and 100000 lie at and far past the end of the
    // field table.
    for (int bad : {-1, 2, 250, 100000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(0, Get_5250_field_row(0, bad));
        EXPECT_EQ(0, Get_5250_field_length(0, bad));
        EXPECT_EQ(-1, Get_5250_num_field_data_ids(0, bad));
        EXPECT_FALSE(Set_5250_field_data_id(0, bad, "ABC"));
        EXPECT_FALSE(Put_5250_field_text(0, bad, "X"));
    }
    // Sessions without a 5250 screen.
    for (int session : {2, 3, -1, 4}) {
        SCOPED_TRACE(session);
        EXPECT_EQ(0, Get_5250_num_fields(session));
        EXPECT_EQ(-1, Get_5250_field_index(session, 5, 10));
        EXPECT_EQ(-1, Get_5250_field_com_data_field(session));
    }
    // This call counts rows from zero, so 24 is the first row below the screen.
    EXPECT_FALSE(Clear_5250_field_at(0, 24, 0, false));
    EXPECT_FALSE(Clear_5250_field_at(0, -1, 0, false));
}

TEST_F(Ibm5250ScanTest, DataIdsSymbologyIdsAndTheOperator) {
    form({{2, 10, 8, INPUT}, {4, 10, 8, INPUT}});
    ASSERT_TRUE(Set_5250_field_data_id(0, 0, "ABC"));
    // false joins the symbology to the data IDs with a bar. It is stored as a backslash and the
    // identifier character, N for CODE 128.
    ASSERT_TRUE(Set_5250_field_symbology_id(0, 0, "CODE128", false));
    EXPECT_EQ("ABC|\\N", Field_settings_5250().fields[0].data_ids);
    EXPECT_FALSE(Get_5250_field_symbology_operator(0, 0));
    EXPECT_EQ(1, Get_5250_num_field_data_ids(0, 0));
    EXPECT_EQ(1, Get_5250_num_field_symbology_ids(0, 0));
    char name[32];
    Get_5250_field_symbology_id(0, 0, 0, name, sizeof name);
    EXPECT_STREQ("CODE 128", name);
    // A new ID goes in front of the older ones, and the symbology marker stays last.
    ASSERT_TRUE(Set_5250_field_data_id(0, 0, "XYZ"));
    EXPECT_EQ("XYZ|ABC|\\N", Field_settings_5250().fields[0].data_ids);
    EXPECT_EQ("ABC", data_id(0, 1));
    EXPECT_EQ("", data_id(0, 2)) << "beyond the last ID the buffer is empty";
    EXPECT_EQ("", data_id(0, -1));
    // "any" takes the symbology marker out and leaves the data IDs as they are.
    ASSERT_TRUE(Set_5250_field_symbology_id(0, 0, "any", true));
    EXPECT_EQ("XYZ|ABC", Field_settings_5250().fields[0].data_ids);
    EXPECT_TRUE(Get_5250_field_symbology_operator(0, 1)) << "no settings: true";
    // and = true, then the symbology alone cleared away.
    ASSERT_TRUE(Set_5250_field_symbology_id(0, 1, "EAN13", true));
    EXPECT_EQ("\\G", Field_settings_5250().fields[1].data_ids);
    EXPECT_EQ(0, Get_5250_num_field_data_ids(0, 1));
    // Taking out the one entry left turns data_id_set off as well.
    ASSERT_TRUE(Set_5250_field_symbology_id(0, 1, "ANY", true));
    EXPECT_FALSE(Field_settings_5250().fields[1].data_id_set);
    EXPECT_FALSE(Set_5250_field_symbology_id(0, 1, "NO SUCH CODE", true));
    Get_5250_field_symbology_id(0, 1, 0, name, sizeof name);
    EXPECT_STREQ("ANY", name);
    // An empty data ID clears it; the prefix and append flag.
    ASSERT_TRUE(Set_5250_field_data_id(0, 0, ""));
    EXPECT_EQ(0, Get_5250_num_field_data_ids(0, 0));
    ASSERT_TRUE(Set_5250_field_prefix_scan_data(0, 0, "PRE"));
    ASSERT_TRUE(Set_5250_field_append_scan_data(0, 0, true));
    // Setting a data ID must leave the field's prefix and append flag alone, which the next checks
    // show.
    ASSERT_TRUE(Set_5250_field_data_id(0, 0, "Q"));
    EXPECT_TRUE(Get_5250_field_append_scan_data(0, 0));
    Get_5250_field_prefix_scan_data(0, 0, name, sizeof name);
    EXPECT_STREQ("PRE", name);
    ASSERT_TRUE(Set_5250_field_com_data_field(0, 1, true));
    EXPECT_EQ(1, Get_5250_field_com_data_field(0));
    Clear_5250_field_data_ids();
    Clear_5250_field_prefixes();
    EXPECT_EQ("", data_id(0, 0));
    Get_5250_field_prefix_scan_data(0, 0, name, sizeof name);
    EXPECT_STREQ("", name);
}

TEST_F(Ibm5250ScanTest, QueriesFillOnlyTheBufferTheyAreGiven) {
    form({{2, 10, 8, INPUT}});
    ASSERT_TRUE(Set_5250_field_data_id(0, 0, "ABCDEFGH"));
    ASSERT_TRUE(Set_5250_field_prefix_scan_data(0, 0, "PREFIXTEXT"));
    // Size 1 has room for the terminator alone, 4 for ABC, and 9 is the exact fit for eight
    // letters.
    for (int size : {1, 4, 9}) {
        SCOPED_TRACE(size);
        // One byte more than the size passed on, filled with # so that a write past the end shows.
        std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '#');
        Get_5250_field_data_id(0, 0, 0, buffer.data(), size);
        EXPECT_EQ(std::string("ABCDEFGH").substr(0, static_cast<std::size_t>(size - 1)), std::string(buffer.data()));
        EXPECT_EQ('#', buffer[static_cast<std::size_t>(size)]) << "the byte past the buffer";
        std::fill(buffer.begin(), buffer.end(), '#');
        Get_5250_field_prefix_scan_data(0, 0, buffer.data(), size);
        EXPECT_EQ('#', buffer[static_cast<std::size_t>(size)]);
    }
}

TEST_F(Ibm5250ScanTest, EverySettingIsOffWithTheConfigurationFlag) {
    form({{2, 10, 8, INPUT}});
    // With the flag off the setters return false and the counts are -1, not the 0 of a field
    // without IDs, so a caller can tell the two apart. The operator still reads true.
    pConfig->FieldScanAttributes5250 = 0;
    EXPECT_FALSE(Set_5250_field_data_id(0, 0, "ABC"));
    EXPECT_FALSE(Set_5250_field_symbology_id(0, 0, "CODE128", true));
    EXPECT_FALSE(Set_5250_field_append_scan_data(0, 0, true));
    EXPECT_FALSE(Set_5250_field_com_data_field(0, 0, true));
    EXPECT_FALSE(Set_5250_field_prefix_scan_data(0, 0, "P"));
    EXPECT_EQ(-1, Get_5250_num_field_data_ids(0, 0));
    EXPECT_EQ(-1, Get_5250_num_field_symbology_ids(0, 0));
    EXPECT_FALSE(Get_5250_field_append_scan_data(0, 0));
    EXPECT_EQ(-1, Get_5250_field_com_data_field(0));
    EXPECT_TRUE(Get_5250_field_symbology_operator(0, 0));
}

// ---- Annotations

struct AnnotationCase {
    const char* name;
    const char* before;  // text ending in the cell before the attribute ("" none)
    const char* after;   // text starting in the cell after the closing attribute
    std::string data_ids;
    bool append;
    std::string prefix;
    bool com;
};

TEST_F(Ibm5250ScanTest, AnnotationsAroundAField) {
    // Inside the brackets a bar separates data IDs, \& turns appending on, \* starts the prefix
    // and \@ marks the COM data field. (P1|P2\*PRE\@) thus gives the IDs P1|P2, the prefix PRE and
    // the COM data mark.
    const AnnotationCase cases[] = {
        {"ITM with the append flag", "Item:(ITM\\&)", "", "ITM", true, "", false},
        {"after the field, a prefix and COM data", "", "(P1|P2\\*PRE\\@)", "P1|P2", false, "PRE", true},
        {"a space inside ends the search", "(A B)", "", "", false, "", false},
        {"an unclosed bracket after the field", "", "(ABC", "", false, "", false},
        {"only markers: no data IDs", "(\\&)", "", "", true, "", false},
    };
    for (const AnnotationCase& c : cases) {
        SCOPED_TRACE(c.name);
        form({{5, 30, 6, INPUT}});
        const int length = static_cast<int>(std::strlen(c.before));
        // The field's attributes are at columns 29 and 36. The text has to end at column 28, right
        // against the first one: the 12 characters of the first row start at 17.
        if (length) write(5, 29 - length, c.before);  // its last cell two before the field's first
        if (*c.after) write(5, 37, c.after);
        // The annotations are read from the cells here, so the text has to be written before this
        // call.
        Reset_5250_field_settings(0);
        const FieldScanSettings5250& slot = Field_settings_5250().fields[0];
        EXPECT_EQ(c.data_ids, slot.data_ids);
        // Markers without an ID still set the append flag but leave data_id_set off.
        EXPECT_EQ(!c.data_ids.empty(), slot.data_id_set);
        EXPECT_EQ(c.append, slot.append);
        EXPECT_EQ(c.prefix, slot.prefix);
        EXPECT_EQ(c.com ? 0 : -1, Get_5250_field_com_data_field(0));
    }
}

TEST_F(Ibm5250ScanTest, AnnotationsAtTheScreensEdgesAreNotReadOutside) {
    // The empty screen's own field starts at row 0 column 1: the cell two
    // before it is before the presentation space.
    form({{0, 1, 10, INPUT}});
    screen().presentation_space[0] = ')';
    Reset_5250_field_settings(0);
    EXPECT_FALSE(Field_settings_5250().fields[0].data_id_set);
    // A field whose closing attribute is the screen's last cell.
    form({{23, 70, 9, INPUT}});
    // The text ends at column 62, well short of the attribute at 69, so it does not belong to the
    // field. Text behind the field would begin at cell 1920, past the screen.
    write(23, 60, "(X)");
    Reset_5250_field_settings(0);
    EXPECT_FALSE(Field_settings_5250().fields[0].data_id_set);
    // A closing bracket near the start with no opening one before it.
    form({{0, 4, 10, INPUT}});
    // The bracket in cell 2 touches the attribute in cell 3, and the search for its partner has to
    // stop at cell 0.
    write(0, 0, "AB)");
    Reset_5250_field_settings(0);
    EXPECT_FALSE(Field_settings_5250().fields[0].data_id_set);
    // The pool bounds what annotations take: 40 fields of long texts.
    form({});
    // Two fields a row, at columns 30 and 60, put in without attributes. The 26-character texts
    // end at columns 28 and 58, two cells before the field each belongs to.
    for (int n = 0; n < 40; ++n) {
        Field5250& e = screen().fields[screen().field_count++];
        e.row = static_cast<BYTE>(n / 2);
        e.column = static_cast<BYTE>(n % 2 ? 60 : 30);
        e.length = 5;
        e.ffw = INPUT;
        write(n / 2, n % 2 ? 33 : 3, "(ANNOTATIONTEXT0123456789)");
    }
    Reset_5250_field_settings(0);
    EXPECT_LE(Field_settings_5250().annotation_pool_used, ANNOTATION_POOL_SIZE);
    EXPECT_TRUE(Field_settings_5250().fields[0].data_id_set);
    EXPECT_FALSE(Field_settings_5250().fields[39].data_id_set) << "the pool was full by then";
}

// ---- Writing into fields

TEST_F(Ibm5250ScanTest, PutFieldTextCutsToTheFieldAndDeviceIdCodes) {
    // A device-ID field of two cells, a field that turns letters into capitals, and a signed field
    // whose fifth cell is kept for the sign.
    form({{3, 10, 2, INPUT, 1}, {3, 20, 6, INPUT | FFW_MONOCASE}, {3, 40, 5, INPUT | SHIFT_SIGNED_NUMERIC}});
    ASSERT_TRUE(Put_5250_field_text(0, 0, Input_device_id_5250(245).c_str()));
    EXPECT_EQ("24", cells(0)) << "three digits cut to the two-cell field";
    ASSERT_TRUE(Put_5250_field_text(0, 1, "abcdefghij"));
    EXPECT_EQ("ABCDEF", cells(1));
    ASSERT_TRUE(Put_5250_field_text(0, 2, "123456"));
    EXPECT_EQ("1234.", cells(2)) << "the sign cell stays";
    EXPECT_TRUE(screen().fields[2].ffw & FFW_MDT);
    EXPECT_TRUE(guards_intact());
    // The field is found by position, here counted from zero: column 22 lies in the field from 20
    // to 25. It becomes the current field as well.
    ASSERT_TRUE(Clear_5250_field_at(0, 3, 22, true));
    EXPECT_EQ("......", cells(1));
    EXPECT_EQ(1, screen().current_field);
    struct Code {
        int symbology;
        const char* text;
    } codes[] = {{0, "04"}, {9, "03"}, {13, "11"}, {16, "13"}, {90, "99"}, {100, "97"}, {102, "50"},
                 {103, "100"}, {245, "242"}, {247, "244"}};
    // The number is taken as given and not turned into an identifier first: 245 gives 242, while
    // 100, the identifier of 245, gives 97.
    for (const Code& c : codes) EXPECT_EQ(c.text, Input_device_id_5250(c.symbology)) << c.symbology;
}

// ---- Scan input

TEST_F(Ibm5250ScanTest, DataIdsChooseTheFieldAndTheCursorReturns) {
    form({{2, 10, 8, INPUT}, {4, 10, 8, INPUT}});
    ASSERT_TRUE(Set_5250_field_data_id(0, 1, "ABC"));
    ASSERT_TRUE(Set_5250_field_data_id(0, 1, "XYZ"));
    // The cursor stands in the field without data IDs, so field 1 is chosen by the ID alone.
    cursor_at(0, 2);
    // XYZ matches the newer of the two IDs and is cut off, so 123 is what reaches the field.
    scan("XYZ123", 7);
    EXPECT_EQ("123.....", cells(1));
    EXPECT_EQ("........", cells(0));
    EXPECT_EQ(0, screen().current_field);
    // Column 10 plus position 2, where the cursor stood before the scan.
    EXPECT_EQ(12, screen().cursor_column);
    EXPECT_EQ(2, screen().cursor_row);
    // The second scan replaces the first: 9 takes the first cell and the old 23 behind it is
    // cleared.
    scan("ABC9", 7);
    EXPECT_EQ("9.......", cells(1));
    EXPECT_TRUE(guards_intact());
}

struct ScanCase {
    const char* name;
    std::string data_ids;  // of field 0 ("" none)
    int overflow;
    std::string scan;
    std::string field0, field1;
    std::vector<int> groups;
    std::string message;
};

TEST_F(Ibm5250ScanTest, StripRulesOverflowAndTabs) {
    // A strip rule is a backslash, + for the front or - for the end, a count and an identifier,
    // with A for any. \+2A turns 12345 into 345, and \-2T into 123, as the scans come with
    // symbology 18, which is T. Twelve letters for ten cells are refused with message group 4, cut
    // to A to J, or go on as KL in the next field, by the overflow value.
    const ScanCase cases[] = {
        {"strip +2 for any symbology", "\\+2A", 0, "12345", "345.......", "..........", {}, ""},
        {"strip -2 for this symbology", "\\-2T", 0, "12345", "123.......", "..........", {}, ""},
        {"a rule of another symbology does nothing", "\\+2B", 0, "12345", "12345.....", "..........", {}, ""},
        {"the whole scan stripped", "\\+5A", 0, "12345", "..........", "..........", {}, "ENTIRE SCAN STRIPPED"},
        {"a rule cut at the string's end", "\\+2", 0, "12345", "12345.....", "..........", {}, ""},
        {"overflow 0 refuses", "", 0, "ABCDEFGHIJKL", "..........", "..........", {4}, ""},
        {"overflow 1 truncates", "", 1, "ABCDEFGHIJKL", "ABCDEFGHIJ", "..........", {}, ""},
        {"overflow 2 continues", "", 2, "ABCDEFGHIJKL", "ABCDEFGHIJ", "KL........", {}, ""},
        {"a tab splits over two fields", "", 0, "AAA\tBBB", "AAA.......", "BBB.......", {}, ""},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        form({{2, 10, 10, INPUT}, {4, 10, 10, INPUT}});
        catalogue_groups.clear();
        zoq_lines.clear();
        pConfig->ScanFullFieldAction = static_cast<std::int16_t>(c.overflow);
        // An empty ID would clear the setting, so rows without one skip the call.
        if (!c.data_ids.empty()) {
            ASSERT_TRUE(Set_5250_field_data_id(0, 0, c.data_ids.c_str()));
        }
        scan(c.scan, 18);  // identifier T
        EXPECT_EQ(c.field0, cells(0));
        EXPECT_EQ(c.field1, cells(1));
        EXPECT_EQ(c.groups, catalogue_groups);
        EXPECT_EQ(c.message, zoq_lines.empty() ? "" : zoq_lines[0]);
        EXPECT_TRUE(guards_intact());
        // The next row uses the same field numbers, so this row's rule must not stay in force.
        Reset_5250_field_settings_state();
    }
}

// Appending with overflow into the next field: a scan longer than the room
// left but shorter than the field is refused, not split past its own end.
TEST_F(Ibm5250ScanTest, AppendedScanPastTheRoomLeftButWithinTheField) {
    form({{2, 10, 10, INPUT}, {4, 10, 10, INPUT}});
    pConfig->ScanFullFieldAction = 2;
    ASSERT_TRUE(Set_5250_field_append_scan_data(0, 0, true));
    scan("12345", 18);
    EXPECT_EQ("12345.....", cells(0));
    // Five cells are left for seven letters. Although overflow is set to go on into the next
    // field, this gives group 4, the message of a plain refusal.
    scan("ABCDEFG", 18);
    EXPECT_EQ("12345.....", cells(0));
    EXPECT_EQ("..........", cells(1));
    EXPECT_EQ(std::vector<int>{4}, catalogue_groups);
    EXPECT_TRUE(guards_intact());
    Reset_5250_field_settings_state();
}

// ScanFieldMode (0/209) = 1 is the global append mode: each scan goes
// behind the field's text and the field is then finished with Field Exit,
// which keeps what was there (it clears only behind the appended text) and
// moves on. Other values write from the field's start.
TEST_F(Ibm5250ScanTest, GlobalAppendModeFollowsTheRecordAndKeepsTheFieldsText) {
    struct AppendCase {
        const char* name;
        BYTE field_mode;
        std::string field0, field1;
        int cursor_field;
    };
    const AppendCase cases[] = {
        {"0/209 = 1 appends, Field Exit moves on", 1, "12345AB...", "..........", 1},
        {"0/209 = 0 writes from the start", 0, "AB........", "..........", 1},
        {"0/209 = 2 is not the append mode", 2, "AB........", "..........", 1},
    };
    for (const AppendCase& c : cases) {
        SCOPED_TRACE(c.name);
        form({{2, 10, 10, INPUT}, {4, 10, 10, INPUT}});
        // The per-field settings are off, so the result comes from ScanFieldMode alone.
        pConfig->FieldScanAttributes5250 = 0;
        pConfig->ScanFieldMode = c.field_mode;
        write(2, 10, "12345");
        // The cursor stands behind the text, yet modes 0 and 2 write from the field's first cell
        // and clear what is left of 12345.
        cursor_at(0, 5);
        scan("AB", 18);
        EXPECT_EQ(c.field0, cells(0));
        EXPECT_EQ(c.field1, cells(1));
        EXPECT_EQ(c.cursor_field, screen().current_field);
        EXPECT_TRUE(catalogue_groups.empty());
        EXPECT_TRUE(guards_intact());
    }
    // Appended scans fill the field up; the next one finds no room.
    form({{2, 10, 10, INPUT}, {4, 10, 10, INPUT}});
    pConfig->ScanFieldMode = 1;
    scan("1234", 18);
    // A finished field sends the cursor on, so it is put back for each further scan. Four
    // characters and six then fill the ten cells exactly.
    cursor_at(0, 0);
    scan("567890", 18);
    EXPECT_EQ("1234567890", cells(0));
    cursor_at(0, 0);
    // With no cell left at all the message is group 11, not the 4 of a scan that is too long.
    scan("X", 18);
    EXPECT_EQ("1234567890", cells(0));
    EXPECT_EQ(std::vector<int>{11}, catalogue_groups);
}

// The scan input's own good-read sound: played while ScanSound (0/255) is on.
TEST_F(Ibm5250ScanTest, TheGoodReadSoundFollowsScanSound) {
    // A static can be counted up by a hook that captures nothing.
    static int good_reads = 0;
    Screen().PlayScanBeep = [] { ++good_reads; };
    for (BYTE sound : {BYTE{1}, BYTE{0}}) {
        SCOPED_TRACE(sound ? "on" : "off");
        good_reads = 0;
        pConfig->ScanSound = sound;
        form({{2, 10, 4, INPUT}, {4, 10, 10, INPUT}});
        pConfig->ScanFullFieldAction = 2;
        scan("ABCDEF", 18);  // fills the first field and goes on into the next
        EXPECT_EQ("ABCD", cells(0));
        EXPECT_EQ("EF........", cells(1));
        // One sound for the whole scan, though its text goes into two fields.
        EXPECT_EQ(sound ? 1 : 0, good_reads);
    }
}

// A scan that fills a field and goes on into the next keeps the cursor at
// the full field's end for half a second first; the pause runs on the
// program's clock, here a fake one the pause advances.
FakeClock* pause_clock = nullptr;
std::vector<std::string> pauses;

TEST_F(Ibm5250ScanTest, AFullFieldWithMoreToComeStaysInSightHalfASecondBeforeTheCursorMovesOn) {
    ScopedFakeClock fake;
    pause_clock = &fake.clock;
    const auto saved_pause = Main_window().Pause;
    Main_window().Pause = [](unsigned ms) {
        // Notes where the cursor is while the pause runs. For the field {2, 10, 4} that is 2,14,
        // the cell behind its last one.
        pauses.push_back(FormatString("pause %u at %d,%d", ms, screen().cursor_row, screen().cursor_column));
        // Moves the fake clock by the time asked for, so that a wait measured on it comes to its
        // end without real time passing.
        pause_clock->Advance(ms);
    };
    struct Row {
        const char* name;
        std::string scan;
        std::vector<std::string> pauses;
        std::string field1;
    };
    const Row rows[] = {
        {"fills the field and goes on", "ABCDEF", {"pause 500 at 2,14"}, "EF........"},
        {"fits the field: no pause", "ABC", {}, ".........."},
        {"fills the field exactly: no pause", "ABCD", {}, ".........."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        pauses.clear();
        fake.clock.now_ms = 0;
        form({{2, 10, 4, INPUT}, {4, 10, 10, INPUT}});
        pConfig->ScanFullFieldAction = 2;
        scan(r.scan, 18);
        EXPECT_EQ(r.pauses, pauses);
        EXPECT_EQ(r.field1, cells(1));
        // The clock starts each row at 0, so it shows the sum of the noted pauses and would betray
        // a wait outside them.
        EXPECT_EQ(500u * r.pauses.size(), fake.clock.now_ms);
    }
    // The hook uses a clock that ends with this test, so both the hook and the pointer to the
    // clock have to go.
    Main_window().Pause = saved_pause;
    pause_clock = nullptr;
}

TEST_F(Ibm5250ScanTest, EmbeddedKeysDeviceIdAndAutoEnter) {
    // An escape and C: the data are typed, then F3 is pressed.
    form({{2, 10, 10, INPUT}});
    // The literal has to stay in two parts: in one, the C would be read as a further hex digit of
    // \x1b.
    scan("ABC\x1b" "C", 7);
    EXPECT_EQ("ABC.......", cells(0));
    // 33 is the AID of F3.
    EXPECT_NE(std::string::npos, sent().find(" 33")) << sent();

    // The device-ID field before the scanned field gets the code.
    replies.clear();
    // Opens the keyboard for the next part, whatever the key sent before has left in the flag.
    Dspt_sessions[0]->response_expected = 1;
    form({{2, 10, 2, INPUT, 1}, {2, 20, 6, INPUT}});
    cursor_at(1, 0);
    // Symbology 9 has the device code 03, which fills the two-cell field before the one scanned
    // into.
    scan("12", 9);
    EXPECT_EQ("03", cells(0));
    EXPECT_EQ("12....", cells(1));

    // Auto-enter after every scan sends Enter with the field.
    replies.clear();
    Dspt_sessions[0]->response_expected = 1;
    pConfig->AutoEnterMode = 1;
    form({{2, 10, 6, INPUT}});
    scan("77", 7);
    EXPECT_NE(std::string::npos, sent().find("F1")) << sent();
    // 37 37 are the two sevens, sent with the codes they have in the cells.
    EXPECT_NE(std::string::npos, sent().find("37 37")) << sent();
}

TEST_F(Ibm5250ScanTest, AffixesAreCutToTheirSlotsAndTheBuffer) {
    form({{2, 10, 60, INPUT}});
    pConfig->ScanFullFieldAction = 1;
    std::memset(pConfig->ScanSymbologyPrefix[7], 'P', 20);
    // The length must be cut to the 20 bytes of the slot: 20 P, the 4 letters of DATA and 36 empty
    // cells make up the 60.
    pConfig->ScanSymbologyPrefixLength[7] = 90;  // more than its slot
    std::memset(pConfig->ScanSymbologySuffix[7], 'S', 20);
    // Read as a signed byte 0xF0 is -16, which has to count as no suffix and not as 240 bytes.
    pConfig->ScanSymbologySuffixLength[7] = 0xF0;  // negative: none
    scan("DATA", 7);
    EXPECT_EQ(std::string(20, 'P') + "DATA" + std::string(36, '.'), cells(0));
    EXPECT_TRUE(guards_intact());
    // A scan that fills the buffer: the prefix join is cut, nothing written past it.
    form({{2, 10, 60, INPUT}});
    // The prefix set above is still in force, but the data alone take the whole work buffer, so
    // the field shows X throughout and no P.
    scan(std::string(SCAN_WORK_CAPACITY_5250, 'X'), 7);
    EXPECT_EQ(std::string(60, 'X'), cells(0));
    EXPECT_TRUE(guards_intact());
}

TEST_F(Ibm5250ScanTest, LockedKeyboardAndStoredText) {
    form({{2, 10, 6, INPUT}, {4, 10, 6, INPUT}});
    Dspt_sessions[0]->response_expected = 0;
    scan("123", 7);
    EXPECT_EQ("......", cells(0));
    EXPECT_EQ(1, beeps);
    Dspt_sessions[0]->response_expected = 1;
    // Stored text goes into the next field and is sent with Enter.
    Type_5250_string("HELLO");
    EXPECT_EQ("HELLO.", cells(1));
    EXPECT_NE(std::string::npos, sent().find("F1")) << sent();
    // Too long for the field: refused with the beep.
    Dspt_sessions[0]->response_expected = 1;
    beeps = 0;
    // Thirteen characters for a field of six cells.
    Type_5250_string("TOO LONG TEXT");
    EXPECT_EQ(1, beeps);
}

TEST_F(Ibm5250ScanTest, ResetInAScanEndsTheHostsErrorText) {
    // The host's error text covers "OLD" on the error row and locks the
    // keyboard; a scan holding Reset puts the line back and leaves the
    // fields alone, any other scan only beeps.
    const struct {
        const char* name;
        std::string data;
        const char* row;
        BYTE error_state;
        int beeps;
    } cases[] = {
        {"form feed", "12\f", "OLD.................", 0, 0},
        {"escape and 2", "\x1b" "2", "OLD.................", 0, 0},
        {"no reset", "123", "BAD.................", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        beeps = 0;
        form({{2, 10, 6, INPUT}});
        write(2, 10, "KEEP");
        const int error_row = Error_row_5250(screen());
        std::memcpy(screen().presentation_space + error_row * 80, "OLD", 3);
        // 04 21 is the Write Error Code command: its text covers OLD, and error_state 1 marks the
        // row as taken over.
        feed(0, record(DSPT_OP_PUT_GET, join({{0x04, 0x21}, text("BAD")})), true);
        ASSERT_EQ(1, screen().error_state);
        ASSERT_EQ("BAD.................", row_text(0, error_row));
        scan(c.data, 7);
        EXPECT_EQ(c.row, row_text(0, error_row));
        EXPECT_EQ(c.error_state, screen().error_state);
        EXPECT_EQ(c.beeps, beeps);
        // The 12 before the form feed is not entered either: a scan that holds Reset does the
        // reset and drops its text.
        EXPECT_EQ("KEEP..", cells(0));
        EXPECT_TRUE(guards_intact());
    }
}

TEST_F(Ibm5250ScanTest, RandomScansStayInsideTheFields) {
    // The seed is fixed, so the round number in a failure names the same scan on the next run.
    std::mt19937 random(5250);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // An earlier round may have sent Enter and closed the keyboard; the later scans would then
        // just beep and test nothing.
        Dspt_sessions[0]->response_expected = 1;
        pConfig->ScanFullFieldAction = static_cast<std::int16_t>(random() % 3);
        pConfig->AutoEnterMode = static_cast<std::int16_t>(random() % 3);
        // A device-ID field, a field with a random shift in bits 8 to 10 of its format word, and
        // one whose closing attribute is the screen's last cell (70 + 9 = 79).
        form({{2, 10, 6, INPUT, 1}, {2, 30, 8, static_cast<WORD>(INPUT | ((random() % 8) << 8))},
              {23, 70, 9, INPUT | FFW_AUTO_ENTER}});
        if (random() % 2) {
            // A whole strip rule, then a prefix marker with nothing behind it and a lone backslash
            // at the end, so the reader of these strings meets text that stops too early.
            ASSERT_TRUE(Set_5250_field_data_id(0, 1, "\\+1A|AB\\*|\\"));
        }
        std::string data(random() % 40, '\0');
        // About three bytes in four are printable, 0x20 to 0x7E. The rest can have any value, tab,
        // ESC and zero included, so key commands and field changes turn up inside the text.
        for (char& c : data) c = static_cast<char>(random() % 4 ? 0x20 + random() % 0x5F : random() % 256);
        scan(data, static_cast<int>(random() % 256));
        EXPECT_TRUE(guards_intact());
        EXPECT_GE(screen().cursor_row, 0);
        EXPECT_LT(screen().cursor_row, 24);
        EXPECT_GE(screen().cursor_column, 0);
        EXPECT_LT(screen().cursor_column, 80);
        Reset_5250_field_settings_state();
    }
}

}  // namespace
