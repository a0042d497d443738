// 5250 keys and field editing as tables: a form of fields is laid out on a
// connected session whose host has invited input, keys go in through
// Handle_5250_key as the core hands them over, and each case checks the
// field's cells, the operator error shown and what reached the host. Every
// case also checks that the cells after the field (the next attribute and
// field) were not touched, whatever the typing did.
#include "ibm5250_test_support.h"

#include "emulation/ibm5250/ds5250_keys.h"
#include "emulation/ibm5250/field_editing.h"
#include "emulation/ibm_common/ibm_screen_copy.h"
#include "foundation/code_page_session.h"
#include "session/emulation_port.h"
#include "session/reformatter_port.h"
#include "session/screen_port.h"

#include <cstring>

using namespace ibm5250_test;

namespace {

constexpr BYTE NORMAL = 0xE0;  // display byte of attribute 0x20
// An input field with nothing but the identifier bit: alphanumeric shift, no adjustment, no
// mandatory rules. The cases add their flags to it.
constexpr WORD INPUT = FFW_IDENTIFIER;

// Row and column count from 0 and name the first data cell. The attribute goes into the cell
// before it, so a field must not start at the very first cell of the screen.
struct FieldLayout {
    int row, column, length;
    WORD ffw;
};

// Operator error codes in the order they were shown, with the catalogue offset of 50 already taken
// off.
std::vector<int> shown_errors;
// The tests use the beep as the sign that a key was refused outright.
int beeps = 0;

// Fixture for tests that lay out a form, press keys and read back cells, errors and replies. SetUp
// replaces the message and beep entries of the screen port with recorders and leaves session 0 in
// the foreground with input invited.
class Ibm5250KeysTest : public Ibm5250Test {
protected:
    void SetUp() override {
        Ibm5250Test::SetUp();
        shown_errors.clear();
        beeps = 0;
        Screen().Display_catalog_message = [](int group, int, int, int) { shown_errors.push_back(group - 50); };
        Screen().SignalErrorBeep = [] { ++beeps; };
        // Cursor moves are reported to the screen only for the foreground session, so the tests
        // need session 0 to be the current one. One test changes this on purpose.
        Current_session = 0;
        unlock();
    }
    static Screen5250& screen() { return *Screen5250_table[0]; }
    // A response expected by the host is what allows typing. Sending a record takes it away, so
    // tests that go on typing afterwards call this again.
    static void unlock() { Dspt_sessions[0]->response_expected = 1; }
    // Lays out the fields (attribute before each, a guard byte after), the
    // cursor in the first input field.
    static void form(std::initializer_list<FieldLayout> fields) {
        Screen5250& s = screen();
        // Fields are appended at field_count, so the unit must be cleared first. The loops over
        // cases depend on this too: they call form again without ending the error or insert mode
        // of the case before.
        Clear_5250_unit(s, 0);
        for (const FieldLayout& f : fields) {
            Field5250& e = s.fields[s.field_count++];
            e.row = static_cast<BYTE>(f.row);
            e.column = static_cast<BYTE>(f.column);
            e.length = static_cast<WORD>(f.length);
            e.ffw = f.ffw;
            // Bypass fields count as fields but not as input fields.
            if (!(f.ffw & FFW_BYPASS)) ++s.input_field_count;
            const int start = f.row * 80 + f.column;
            // The two guard cells touch the field on either side, so a write even one cell too far
            // shows up in guards_intact. The address assumes 80 columns.
            s.presentation_space[start - 1] = NORMAL;
            s.presentation_space[start + f.length] = NORMAL;
        }
        // Comes last, because home can only be found once the fields exist.
        Move_5250_cursor_to_home(0);
    }
    // Writes straight into the screen's cells, the way host data would stand there: the field is
    // not marked as modified. Cells beyond the given bytes keep their content, and the length is
    // not checked against the field.
    static void fill(int n, const Bytes& cells) {
        const Field5250& f = screen().fields[n];
        std::copy(cells.begin(), cells.end(), screen().presentation_space + f.row * 80 + f.column);
    }
    static void cursor_at(int n, int position) {
        const Field5250& f = screen().fields[n];
        screen().cursor_row = f.row;
        screen().cursor_column = static_cast<SHORT>(f.column + position);
        // The key handler works with the current field and the position in it, not with row and
        // column alone, so these have to be derived again after the cursor is set by hand.
        Locate_5250_cursor_field(0);
    }
    // Characters below 0x20 come as extended character codes (0xC0xx); the
    // key codes below 0x20 are function keys.
    static void keys(const std::string& text) {
        for (char c : text) {
            // Converted to an unsigned byte before the comparison, because a plain char may be
            // signed and a byte such as 0xFF would then count as less than 0x20.
            const BYTE b = static_cast<BYTE>(c);
            Handle_5250_key(0, b < 0x20 ? static_cast<WORD>(0xC000 | b) : b, 1);
        }
    }
    static void key(WORD k) { Handle_5250_key(0, k, 1); }
    // The field's cells: '.' empty, '<' 0x0E, '>' 0x0F, others as bytes or
    // as two hex digits in brackets.
    static std::string cells(int n) {
        const Field5250& f = screen().fields[n];
        std::string out;
        for (int i = 0; i < f.length; ++i) {
            const BYTE b = screen().presentation_space[f.row * 80 + f.column + i];
            if (b == 0) out += '.';
            else if (b == 0x0E) out += '<';
            else if (b == 0x0F) out += '>';
            else if (b >= 0x20 && b < 0x7F) out += static_cast<char>(b);
            else out += FormatString("[%02X]", b);
        }
        return out;
    }
    // True while the attribute before and the guard after each field of the form still hold the
    // value that form wrote.
    static bool guards_intact() {
        const Screen5250& s = screen();
        for (int n = 0; n < s.field_count; ++n) {
            const Field5250& f = s.fields[n];
            const int start = f.row * 80 + f.column;
            if (s.presentation_space[start - 1] != NORMAL || s.presentation_space[start + f.length] != NORMAL) return false;
        }
        return true;
    }
    // Joins the replies into one string with " | " between them, so a single comparison covers
    // both their number and their content. No reply gives an empty string.
    static std::string sent() {
        std::string out;
        for (const std::string& r : replies) out += (out.empty() ? "" : " | ") + r;
        return out;
    }
};

// ---- Typing into each shift

struct ShiftCase {
    const char* name;
    WORD ffw;
    int length;
    std::string typed;
    int error;  // -1: none
    std::string field;
};

// Typing stops at the first refused character, since the operator error blocks the rest: "AB1" in
// an alphabetic field leaves "AB". In the signed field of 4 the last cell is kept for the sign, so
// the fourth digit is refused with 11. A field that needs Field Exit does not pass the cursor on
// when full, which is why a fourth letter in three cells gives 18.
TEST_F(Ibm5250KeysTest, TypingChecksTheFieldShift) {
    const ShiftCase cases[] = {
        {"alphanumeric takes text", INPUT, 5, "Ab 1", -1, "Ab 1."},
        {"alphanumeric refuses a control byte", INPUT, 5, "A\x01", 2, "A...."},
        {"numeric shift refuses a control byte", INPUT | SHIFT_NUMERIC, 5, "\x1f", 2, "....."},
        {"katakana refuses a control byte", INPUT | SHIFT_KATAKANA, 5, "\x02", 2, "....."},
        {"input/output field refuses typing", INPUT | SHIFT_IO, 5, "A", 4, "....."},
        {"alphabetic refuses a digit", INPUT | SHIFT_ALPHABETIC, 5, "AB1", 8, "AB..."},
        {"alphabetic takes , . - and space", INPUT | SHIFT_ALPHABETIC, 5, "a,.- ", -1, "a,.- "},
        {"numeric only refuses a letter", INPUT | SHIFT_NUMERIC_ONLY, 5, "12A", 9, "12..."},
        {"digits only refuses a sign", INPUT | SHIFT_DIGITS_ONLY, 5, "1-", 24, "1...."},
        {"signed numeric refuses a non-digit", INPUT | SHIFT_SIGNED_NUMERIC, 5, "1+", 10, "1...."},
        {"signed numeric refuses the sign position", INPUT | SHIFT_SIGNED_NUMERIC | FFW_FIELD_EXIT_REQUIRED, 4,
         "1234", 11, "123."},
        {"full field that needs Field Exit refuses more", INPUT | FFW_FIELD_EXIT_REQUIRED, 3, "ABCD", 18, "ABC"},
        {"monocase upper-cases", INPUT | FFW_MONOCASE, 4, "ab1z", -1, "AB1Z"},
    };
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(c.name);
        form({{2, 10, c.length, c.ffw}, {4, 10, 5, INPUT}});
        unlock();
        // The list grows with each message shown, so it is emptied before the keys to hold this
        // case's error alone.
        shown_errors.clear();
        keys(c.typed);
        EXPECT_EQ(cells(0), c.field);
        EXPECT_EQ(screen().operator_error_code, c.error);
        EXPECT_EQ(shown_errors, c.error < 0 ? std::vector<int>{} : std::vector<int>{c.error});
        EXPECT_TRUE(guards_intact());
        // The modified mark must be set exactly when a character was stored. If the first key is
        // already refused, the field stays empty and must stay unmarked.
        EXPECT_EQ(screen().fields[0].ffw & FFW_MDT, c.field.find_first_not_of('.') != std::string::npos ? FFW_MDT : 0);
        key(KEY_5250_RESET);
        EXPECT_EQ(screen().operator_error_code, NO_OPERATOR_ERROR);
    }
}

TEST_F(Ibm5250KeysTest, TypingOutsideAnInputFieldIsError5) {
    form({{2, 10, 5, INPUT}});
    screen().cursor_row = 0;
    screen().cursor_column = 0;
    // Row 0 holds no field here. Without this call the handler would still take the first input
    // field, where form put the cursor, as the current one.
    Locate_5250_cursor_field(0);
    keys("A");
    EXPECT_EQ(shown_errors, std::vector<int>{5});
    EXPECT_EQ(cells(0), ".....");
}

// The cursor put on a protected cell from outside the key handler (the free
// cursor's arrows, a serial capture going to a field) kept the field it
// stood in before: a letter typed there went into that field with no
// operator error 5.
TEST_F(Ibm5250KeysTest, ACursorPutOnAProtectedCellTypesNothingAndIsError5) {
    form({{2, 10, 5, INPUT}, {4, 10, 5, INPUT}});
    // Makes the second field current first, so that a stale current field would be noticed as a
    // letter in it.
    cursor_at(1, 2);
    Emulation_port(EMULATION_5250).Set_cursor(0, 3, 0);
    keys("A");
    EXPECT_EQ(shown_errors, std::vector<int>{5});
    EXPECT_EQ(cells(0), ".....");
    EXPECT_EQ(cells(1), ".....");
    // Put into the first field, the next letter lands where it was put.
    key(KEY_5250_RESET);
    // Column 12 is two cells into the field that starts at column 10, hence the letter in its
    // third cell.
    Emulation_port(EMULATION_5250).Set_cursor(0, 2, 12);
    keys("B");
    EXPECT_EQ(cells(0), "..B..");
    EXPECT_TRUE(guards_intact());
}

// ---- Insert and overwrite at the field's end, also inside double-byte runs

struct EditCase {
    const char* name;
    Bytes before;
    int position;
    bool insert;
    std::string typed;
    int error;
    std::string after;
};

TEST_F(Ibm5250KeysTest, InsertAndOverwriteStayInsideTheField) {
    // This run fills all ten cells. Putting a single-byte character between two pairs costs three
    // cells: a shift-in, the character and a shift-out. Here none is empty, so error 12 is
    // expected; the case with only "A", two pairs and the shifts has exactly three left and ends
    // in the last cell.
    const Bytes run = {'A', 0x0E, 0x44, 0x41, 0x44, 0x42, 0x0F, 'B', 'C', 'D'};  // A < two pairs > BCD
    // In the overwrite case with three pairs the first is hit at cell 1. Its run would become
    // empty, so both shifts turn into spaces in cells 0 and 1; the letter lands in cell 2, cell 3
    // becomes a space, and a new shift-out in cell 4 opens what is left of the run.
    const EditCase cases[] = {
        {"insert moves the rest right", text("ABCD"), 1, true, "X", -1, "AXBCD....."},
        {"insert into a full field is error 12", text("ABCDEFGHIJ"), 2, true, "X", 12, "ABCDEFGHIJ"},
        {"insert at the last cell with it empty", text("ABCDEFGHI"), 9, true, "X", -1, "ABCDEFGHIX"},
        {"overwrite at the last cell", text("ABCDEFGHIJ"), 9, false, "Z", -1, "ABCDEFGHIZ"},
        {"insert splitting a run without three empty cells is error 12", run, 2, true, "x", 12, "A<DADB>BCD"},
        {"insert splitting a run", Bytes{'A', 0x0E, 0x44, 0x41, 0x44, 0x42, 0x0F}, 4, true, "x", -1, "A<DA>x<DB>"},
        {"insert at the run's close steps past it", Bytes{0x0E, 0x44, 0x41, 0x0F}, 3, true, "x", -1, "<DA>x....."},
        {"insert on a pair's second byte goes after the pair", Bytes{0x0E, 0x44, 0x41, 0x44, 0x42, 0x0F}, 2, true,
         "x", -1, "<DA>x<DB>."},
        {"overwrite on a pair closes the run and reopens the rest",
         Bytes{0x0E, 0x44, 0x41, 0x44, 0x42, 0x44, 0x43, 0x0F}, 1, false, "x", -1, "  x <DC>.."},
        {"overwrite on the last pair needs no reopening", Bytes{'A', 0x0E, 0x44, 0x41, 0x0F}, 2, false, "x", -1,
         "A  x......"},
        {"overwrite at a run's start moves it two cells on", Bytes{0x0E, 0x44, 0x41, 0x44, 0x42, 0x0F}, 0, false,
         "x", -1, "x <DB>...."},
        {"overwrite in a run at the last usable cell is error 12", Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x0E, 0x0F},
         9, false, "x", 12, "ABCDEFGH<>"},
        {"a pair's second byte in the last cell is error 18", Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 0x0E, 0x44, 0x41},
         9, false, "x", 18, "ABCDEFG<DA"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Field Exit is required here so that a letter in the last cell does not move the cursor
        // into the next field, which keeps errors at the end of the field visible.
        form({{2, 10, 10, INPUT | FFW_FIELD_EXIT_REQUIRED}, {4, 10, 5, INPUT}});
        fill(0, c.before);
        cursor_at(0, c.position);
        // Insert is switched on after form. Overwriting cases follow inserting ones in the table,
        // so the mode must not outlive the form.
        if (c.insert) key(KEY_5250_INSERT);
        keys(c.typed);
        EXPECT_EQ(cells(0), c.after);
        EXPECT_EQ(screen().operator_error_code, c.error);
        EXPECT_TRUE(guards_intact());
    }
}

// ---- Field Exit, Field+ and Field-

struct ExitCase {
    const char* name;
    WORD ffw;
    std::string typed;
    WORD key;
    int error;
    std::string after;
    bool advanced;
};

TEST_F(Ibm5250KeysTest, FieldExitAdjustsSignsAndAdvances) {
    // Field- on an unsigned numeric field changes the last digit instead of adding a cell: 0
    // becomes }, 5 becomes N and 9 becomes R, so "10" adjusted with zeros ends as "0001}". A space
    // or hyphen there has no such form and gives error 26. A signed field keeps its last cell for
    // the sign, so "12" becomes "..12-" or "..12." after Field+.
    const ExitCase cases[] = {
        {"Field Exit clears to the end", INPUT, "AB", KEY_5250_FIELD_EXIT, -1, "AB...", true},
        {"Field- in an alphanumeric field is error 16", INPUT, "AB", KEY_5250_FIELD_MINUS, 16, "AB...", false},
        {"right adjust with zeros", INPUT | SHIFT_NUMERIC_ONLY | ADJUST_RIGHT_ZERO, "12", KEY_5250_FIELD_EXIT, -1,
         "00012", true},
        {"right adjust with blanks", INPUT | SHIFT_NUMERIC_ONLY | ADJUST_RIGHT_BLANK, "12", KEY_5250_FIELD_EXIT, -1,
         "   12", true},
        {"right adjust of digits only with empty cells", INPUT | SHIFT_DIGITS_ONLY | ADJUST_RIGHT_BLANK, "12",
         KEY_5250_FIELD_EXIT, -1, "...12", true},
        {"alphabetic right adjust fills spaces", INPUT | SHIFT_ALPHABETIC | ADJUST_RIGHT_ZERO, "AB",
         KEY_5250_FIELD_EXIT, -1, "   AB", true},
        {"Field- puts 5 into the negative zone", INPUT | SHIFT_NUMERIC_ONLY | ADJUST_RIGHT_ZERO, "5",
         KEY_5250_FIELD_MINUS, -1, "0000N", true},
        {"Field- on 0", INPUT | SHIFT_NUMERIC_ONLY | ADJUST_RIGHT_ZERO, "10", KEY_5250_FIELD_MINUS, -1, "0001}",
         true},
        {"Field- on 9", INPUT | SHIFT_NUMERIC_ONLY | ADJUST_RIGHT_ZERO, "9", KEY_5250_FIELD_MINUS, -1, "0000R",
         true},
        {"Field- on a space is error 26", INPUT | SHIFT_NUMERIC_ONLY | ADJUST_RIGHT_BLANK | FFW_FIELD_EXIT_REQUIRED,
         "1234 ", KEY_5250_FIELD_MINUS, 26, "1234 ", false},
        {"Field- on a hyphen is error 26", INPUT | SHIFT_NUMERIC_ONLY | FFW_FIELD_EXIT_REQUIRED, "1234-",
         KEY_5250_FIELD_MINUS, 26, "1234-", false},
        {"Field- on a signed numeric field sets the sign", INPUT | SHIFT_SIGNED_NUMERIC, "12", KEY_5250_FIELD_MINUS,
         -1, "..12-", true},
        {"Field+ on a signed numeric field clears the sign", INPUT | SHIFT_SIGNED_NUMERIC, "12", KEY_5250_FIELD_PLUS,
         -1, "..12.", true},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The second field gives the cursor somewhere to go. In a form of one field an advance
        // would wrap round to the same field and could not be told from staying.
        form({{2, 10, 5, c.ffw}, {4, 10, 5, INPUT}});
        keys(c.typed);
        key(c.key);
        EXPECT_EQ(cells(0), c.after);
        EXPECT_EQ(screen().operator_error_code, c.error);
        EXPECT_EQ(screen().current_field, c.advanced ? 1 : 0);
        EXPECT_TRUE(guards_intact());
        // The mark comes from the typing, so it is expected even where the exit key itself was
        // refused.
        EXPECT_EQ(screen().fields[0].ffw & FFW_MDT, FFW_MDT);
    }
}

TEST_F(Ibm5250KeysTest, FieldExitInsideARunClosesIt) {
    form({{2, 10, 8, INPUT}, {4, 10, 5, INPUT}});
    fill(0, {0x0E, 0x44, 0x41, 0x44, 0x42, 0x44, 0x43, 0x0F});
    // Cell 5 is the first byte of the third pair. That cell takes the shift-in and the two after
    // it are emptied, so the pairs before the cursor remain a closed run.
    cursor_at(0, 5);
    key(KEY_5250_FIELD_EXIT);
    EXPECT_EQ(cells(0), "<DADB>..");
    EXPECT_TRUE(guards_intact());
    // Only a shift-out before the position: the run is dropped.
    fill(0, {'A', 0x0E, 0x44, 0x41, 0x0F, 0, 0, 0});
    // The first Field Exit moved the cursor to the other field, so it is brought back. Cell 2 is
    // the first byte of the only pair, and nothing of the run would be left in front of it.
    cursor_at(0, 2);
    key(KEY_5250_FIELD_EXIT);
    EXPECT_EQ(cells(0), "A.......");
}

// ---- Dup, Delete, Erase Input

TEST_F(Ibm5250KeysTest, DupNeedsDupEnableAndFillsTheRest) {
    form({{2, 10, 5, INPUT}, {4, 10, 5, INPUT | FFW_DUP_ENABLE}});
    // The first field lacks the Dup flag, so the key gives error 19. It must be reset before Field
    // Advance can be used.
    key(KEY_5250_DUP);
    EXPECT_EQ(shown_errors, std::vector<int>{19});
    key(KEY_5250_RESET);
    key(KEY_5250_FIELD_ADVANCE);
    keys("AB");
    key(KEY_5250_DUP);
    // Dup writes 0x1C from the cursor to the end of the field and leaves the characters typed
    // before it alone.
    EXPECT_EQ(cells(1), "AB[1C][1C][1C]");
    EXPECT_EQ(screen().current_field, 0);  // advanced, wrapping round
    EXPECT_TRUE(guards_intact());
}

TEST_F(Ibm5250KeysTest, DeleteRemovesCharactersAndWholePairs) {
    form({{2, 10, 8, INPUT}, {4, 10, 5, INPUT}});
    fill(0, text("ABCDEFGH"));
    // Deleting at cell 1 takes out the "B", moves the rest one cell left and leaves the last cell
    // empty.
    cursor_at(0, 1);
    key(KEY_5250_DELETE);
    EXPECT_EQ(cells(0), "ACDEFGH.");
    fill(0, {'A', 0x0E, 0x44, 0x41, 0x44, 0x42, 0x0F, 'B'});
    // At the first byte of a pair, both of its bytes go at once, so the text after it moves two
    // cells. Taking out one byte would leave the rest of the run out of step.
    cursor_at(0, 2);
    key(KEY_5250_DELETE);
    EXPECT_EQ(cells(0), "A<DB>B..");
    cursor_at(0, 2);
    key(KEY_5250_DELETE);
    EXPECT_EQ(cells(0), "A  B....");  // the empty run became two spaces
    EXPECT_TRUE(guards_intact());
}

TEST_F(Ibm5250KeysTest, EraseInputEmptiesModifiedFieldsAndGoesHome) {
    form({{2, 10, 5, INPUT}, {4, 10, 5, INPUT}, {6, 10, 5, INPUT}});
    keys("AAA");
    // Two advances pass over the middle field without typing, so it stays unmodified.
    key(KEY_5250_FIELD_ADVANCE);
    key(KEY_5250_FIELD_ADVANCE);
    keys("CC");
    fill(1, text("BB"));  // written by the host: not modified
    key(KEY_5250_ERASE_INPUT);
    EXPECT_EQ(cells(0), ".....");
    EXPECT_EQ(cells(1), "BB...");
    EXPECT_EQ(cells(2), ".....");
    EXPECT_EQ(screen().current_field, 0);
    EXPECT_EQ(screen().position_in_field, 0);
    // Erasing empties the cells but keeps the modified mark, so the field still counts as changed
    // by the operator.
    EXPECT_EQ(screen().fields[0].ffw & FFW_MDT, FFW_MDT);
}

// ---- Key acceptance

struct AcceptCase {
    const char* name;
    int state;  // 0 locked by the host, 1 error state, 2 help shown, 3 operator error, 4 host message
    WORD key;
    bool accepted;
};

TEST_F(Ibm5250KeysTest, KeysAcceptedWhileLockedOrInError) {
    const AcceptCase cases[] = {
        {"locked: a character is refused", 0, 'A', false},
        {"locked: Attention is sent", 0, KEY_5250_ATTENTION, true},
        {"locked: System Request opens its line", 0, KEY_5250_SYSTEM_REQUEST, true},
        {"locked: Reset is refused", 0, KEY_5250_RESET, false},
        {"error state: a character is refused", 1, 'A', false},
        {"error state: Help is taken", 1, KEY_5250_HELP, true},
        {"error state: Reset is taken", 1, KEY_5250_RESET, true},
        {"error state: Attention is taken", 1, KEY_5250_ATTENTION, true},
        {"help shown: Reset is refused", 2, KEY_5250_RESET, false},
        {"help shown: Attention is taken", 2, KEY_5250_ATTENTION, true},
        {"operator error: a character is refused", 3, 'A', false},
        {"operator error: Help is refused", 3, KEY_5250_HELP, false},
        {"operator error: Reset is taken", 3, KEY_5250_RESET, true},
        {"host message: Enter is refused", 4, KEY_5250_ENTER, false},
        {"host message: Help is taken", 4, KEY_5250_HELP, true},
    };
    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(c.name);
        form({{2, 10, 5, INPUT}});
        // All the conditions are set in each pass, the chosen one on and the others off, so a
        // refusal can be traced to a single cause. State 3 uses code 9 as an example of a pending
        // error.
        Dspt_sessions[0]->response_expected = c.state == 0 ? 0 : 1;
        screen().error_state = c.state == 1;
        screen().help_shown = c.state == 2;
        screen().operator_error_code = c.state == 3 ? 9 : NO_OPERATOR_ERROR;
        Session_table[0]->message_ack_required = c.state == 4;
        beeps = 0;
        replies.clear();
        key(c.key);
        EXPECT_EQ(beeps == 0, c.accepted);
        // A refused key must have no effect at all: no cell written and nothing sent.
        if (!c.accepted) {
            EXPECT_EQ(cells(0), ".....");
            EXPECT_TRUE(replies.empty());
        }
        // Both are put back by hand. The message flag lives in the session table rather than in
        // the form, and the System Request case leaves its input line open.
        Session_table[0]->message_ack_required = 0;
        screen().system_request_state = 0;
    }
}

// ---- Attention keys, Home, Help, System Request, auto-enter

TEST_F(Ibm5250KeysTest, AttentionKeyTableHasThirtyAids) {
    EXPECT_EQ(Attention_key_aid_5250(1), 0xF1);
    EXPECT_EQ(Attention_key_aid_5250(4), 0x31);
    EXPECT_EQ(Attention_key_aid_5250(15), 0x3C);
    EXPECT_EQ(Attention_key_aid_5250(16), 0xB1);
    EXPECT_EQ(Attention_key_aid_5250(27), 0xBC);
    EXPECT_EQ(Attention_key_aid_5250(192), 0xBD);
    EXPECT_EQ(Attention_key_aid_5250(203), 0xF8);
    EXPECT_EQ(Attention_key_aid_5250(204), 0xF6);
    EXPECT_EQ(Attention_key_aid_5250(208), 0);
}

TEST_F(Ibm5250KeysTest, EnterSendsCursorAidAndModifiedFieldsThenLocks) {
    form({{2, 10, 5, INPUT}, {4, 10, 5, INPUT}});
    keys("AB");
    key(KEY_5250_ENTER);
    // Cursor row 3 column 13 (1-based), AID F1, then SBA 3,11 and the field.
    EXPECT_EQ(sent(), "0 eor 00 12 12 A0 00 00 04 00 00 00 03 0D F1 11 03 0B 41 42");
    // The host has not invited input again: typing is refused.
    replies.clear();
    keys("C");
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(cells(0), "AB...");
}

// Each attention key sent is one transaction in the session's statistics;
// Enter also tells the reformatter a new host screen is coming.
int transactions = 0;
// Counts the notes for session 0. Like the counter above it is reset for each case.
int screen_notes = 0;

TEST_F(Ibm5250KeysTest, AttentionKeysCountATransactionAndEnterNotesTheReformatter) {
    struct Case {
        const char* name;
        WORD key;
        bool connected;
        int transactions;
        int notes;
    };
    const Case cases[] = {
        {"Enter", KEY_5250_ENTER, true, 1, 1},
        {"F3", 6, true, 1, 0},
        {"a typed character sends nothing", 'A', true, 0, 0},
        {"Enter while not connected sends nothing", KEY_5250_ENTER, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        transactions = screen_notes = 0;
        // The comparison adds 1 for session 0 and 0 for another, so a call for the wrong session
        // is not counted. Both entries are set after SetUp, which puts the session and its ports
        // in place anew.
        Host_link().StatsCountTransaction = [](int session) { transactions += session == 0; };
        Reformatter().Note_reformatted_screen_change = [](int session) {
            screen_notes += session == 0;
            return session;
        };
        form({{2, 10, 5, INPUT}});
        // Any key after this finds the session not connected, so Enter may neither count a
        // transaction nor give a note.
        if (!c.connected) Session_table[0]->host_state = 2;
        key(c.key);
        EXPECT_EQ(transactions, c.transactions);
        EXPECT_EQ(screen_notes, c.notes);
    }
}

TEST_F(Ibm5250KeysTest, HomeAtHomeSendsRecordBackspace) {
    form({{2, 10, 5, INPUT}});
    // The cursor already stands at the first input field after form, so Home has nowhere to move
    // and is sent as an aid instead. The record holds the cursor, row 3 and column 11 counted from
    // 1, and aid F8, with no field data.
    key(KEY_5250_HOME);
    EXPECT_EQ(sent(), "0 eor 00 0D 12 A0 00 00 04 00 00 00 03 0B F8");
}

// Where the operator's cursor moves were reported, as "row,column".
std::vector<std::string> user_moves;

TEST_F(Ibm5250KeysTest, FieldBackspaceIntoAnEarlierFieldIsReportedAsTheOperatorsMove) {
    user_moves.clear();
    Screen().Move_cursor_by_user = [](int row, int column) { user_moves.push_back(FormatString("%d,%d", row, column)); };
    form({{2, 10, 5, INPUT}, {4, 20, 3, INPUT}});
    // Starting at cell 2 separates the two steps of the key. The first press goes to the start of
    // this field, the second leaves it for the last cell of the previous one, column 10 + 5 - 1 =
    // 14.
    cursor_at(1, 2);
    key(KEY_5250_FIELD_BACKSPACE);  // to the start of the same field: no field changes
    EXPECT_EQ(user_moves, std::vector<std::string>{});
    key(KEY_5250_FIELD_BACKSPACE);  // back to the last cell of the field before
    EXPECT_EQ(user_moves, std::vector<std::string>{"2,14"});
    EXPECT_EQ(0, screen().current_field);
    EXPECT_EQ(2, screen().cursor_row);
    EXPECT_EQ(14, screen().cursor_column);
    // A session in the background moves without telling anyone.
    cursor_at(1, 0);
    // The key still goes to session 0, which is now in the background. The cursor moves as before,
    // but the list must keep its single entry.
    Current_session = 1;
    key(KEY_5250_FIELD_BACKSPACE);
    EXPECT_EQ(user_moves.size(), 1u);
    EXPECT_EQ(0, screen().current_field);
}

TEST_F(Ibm5250KeysTest, HelpInErrorStateSendsTheErrorDigitsPacked) {
    form({{2, 10, 5, INPUT}});
    const int row = Error_row_5250(screen());
    // The saved line is copied before the digits are written, so bringing it back can be seen as
    // an empty cell in column 1.
    std::memcpy(screen().saved_line, screen().presentation_space + row * 80, 80);
    const BYTE digits[] = {0xF0, 0xF0, 0xF1, 0xF2};  // "0012" in host bytes
    std::memcpy(screen().presentation_space + row * 80 + 1, digits, 4);
    screen().error_state = 1;
    key(KEY_5250_HELP);
    // The four digit bytes lose their zones and are packed two to a byte: F0 F0 F1 F2 becomes 00
    // 12. The flag byte 01 marks the record as Help, and 00 0C counts 12 bytes.
    EXPECT_EQ(sent(), "0 eor 00 0C 12 A0 00 00 04 01 00 00 00 12");
    EXPECT_EQ(screen().error_state, 0);
    EXPECT_EQ(screen().presentation_space[row * 80 + 1], 0);  // the saved line is back
    replies.clear();
    key(KEY_5250_ATTENTION);
    // Attention has no data, so the record is just the ten header bytes with flag 40.
    EXPECT_EQ(sent(), "0 eor 00 0A 12 A0 00 00 04 40 00 00");
}

TEST_F(Ibm5250KeysTest, SystemRequestLineSendsItsTextAndRestoresTheRow) {
    form({{2, 10, 5, INPUT}});
    const int last = Rows_5250(screen()) - 1;
    // Filling the last row with one letter makes it visible later that the borrowed line was given
    // back.
    std::memset(screen().presentation_space + last * 80, 'Q', 80);
    key(KEY_5250_SYSTEM_REQUEST);
    EXPECT_EQ(screen().system_request_state, 1);
    EXPECT_EQ(screen().cursor_row, last);
    EXPECT_EQ(screen().cursor_column, 1);
    keys("3");
    // The cursor starts in column 1, so "3" goes there, column 2 is skipped without typing, and
    // "X" lands in column 3. The gap shows how an untouched cell between characters is sent.
    key(KEY_5250_CURSOR_RIGHT);
    keys("X");
    key(KEY_5250_ENTER);
    // "3", an empty cell as the host space, "X"; flags 0x04.
    EXPECT_EQ(sent(), "0 eor 00 0D 12 A0 00 00 04 04 00 00 33 40 58");
    EXPECT_EQ(screen().system_request_state, 0);
    EXPECT_EQ(row_text(0, last), "QQQQQQQQQQQQQQQQQQQQ");
    // The cursor goes back to the field it left when the line was opened.
    EXPECT_EQ(screen().cursor_row, 2);
}

TEST_F(Ibm5250KeysTest, FullFieldAdvancesOrAutoEnters) {
    form({{2, 10, 3, INPUT}, {4, 10, 3, INPUT | FFW_AUTO_ENTER}});
    // The third letter fills the first field, which only moves the cursor on. Nothing may be sent
    // until the second field, with the auto-enter flag, is full as well.
    keys("ABC");
    EXPECT_EQ(screen().current_field, 1);
    EXPECT_TRUE(replies.empty());
    keys("XYZ");
    // 00 19 is 25 bytes: ten of header, three for cursor and aid, and six for each field. The
    // cursor is reported as row 5, column 13 counted from 1, the last cell of the second field, so
    // it did not move on before the send.
    EXPECT_EQ(sent(), "0 eor 00 19 12 A0 00 00 04 00 00 00 05 0D F1 11 03 0B 41 42 43 11 05 0B 58 59 5A");
}

TEST_F(Ibm5250KeysTest, TheAutoEnterOnFullSettingSendsWhenAFieldFills) {
    struct Case {
        const char* name;
        int setting;
        int field;  // filled
        bool sends;
    } cases[] = {
        {"3: any field", 3, 0, true},
        {"4: not the first of two", 4, 0, false},
        {"4: the last input field", 4, 1, true},
        {"off", 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replies.clear();
        // A case that sent its record has used up the host's invitation, and the next one could
        // not type without this.
        unlock();
        pConfig->AutoEnterMode3270 = static_cast<std::int16_t>(c.setting);
        form({{2, 10, 2, INPUT}, {4, 10, 2, INPUT}});
        cursor_at(c.field, 0);
        keys("12");
        // The aid F1 between spaces shows that an Enter record went out. Without a send the string
        // is empty.
        EXPECT_EQ(c.sends, sent().find(" F1 ") != std::string::npos) << sent();
        EXPECT_TRUE(guards_intact());
    }
}

// ---- Typeahead

TEST_F(Ibm5250KeysTest, TypeaheadOutsideAFieldIsReplayedOnceInside) {
    // With this setting keys that cannot be used yet are stored, where typing outside a field
    // would otherwise give error 5.
    pConfig->HoldInputWhileInhibited = 1;
    form({{2, 10, 5, INPUT}});
    screen().cursor_row = 0;
    screen().cursor_column = 0;
    Locate_5250_cursor_field(0);
    keys("AB");
    Handle_5250_key(0, 0xC041, 1);  // an extended character keeps its whole code
    // Counted in keys, not bytes: the extended code 0xC041 takes one place like the two letters
    // before it.
    EXPECT_EQ(screen().typeahead_count, 3u);
    EXPECT_EQ(cells(0), ".....");
    Process_5250_typeahead();  // still outside: nothing
    EXPECT_EQ(cells(0), ".....");
    cursor_at(0, 0);
    // The cursor is inside the field now, so only the missing invitation can hold the keys back.
    // Both conditions are needed before a replay.
    Dspt_sessions[0]->response_expected = 0;  // locked: kept
    Process_5250_typeahead();
    EXPECT_EQ(cells(0), ".....");
    unlock();
    Process_5250_typeahead();
    EXPECT_EQ(cells(0), "ABA..");
    // An empty store means that a further call cannot type the same keys again.
    EXPECT_EQ(screen().typeahead_count, 0u);
}

TEST_F(Ibm5250KeysTest, TypeaheadIsCappedAndLogsOnce) {
    pConfig->HoldInputWhileInhibited = 1;
    form({{2, 10, 5, INPUT}});
    screen().cursor_row = 0;
    screen().cursor_column = 0;
    Locate_5250_cursor_field(0);
    // Goes five keys over the limit. Keys that are stored make no sound, so exactly five beeps
    // show where the limit lies.
    for (DWORD i = 0; i < TYPEAHEAD_LIMIT_5250 + 5; ++i) key('A');
    EXPECT_EQ(beeps, 5);
    EXPECT_GE(screen().typeahead_capacity, TYPEAHEAD_LIMIT_5250);
    // The store grows in steps and may end a little above the limit, but the refused keys must not
    // make it grow further.
    EXPECT_LT(screen().typeahead_capacity, TYPEAHEAD_LIMIT_5250 + 100);
}

// ---- Non-display fields

TEST_F(Ibm5250KeysTest, NonDisplayFieldIsPaintedBlank) {
    form({{2, 10, 5, INPUT}});
    // The attribute stands in column 9, the cell before the field. Only this byte makes the field
    // non-display; its flags are those of an ordinary input field.
    screen().presentation_space[2 * 80 + 9] = NORMAL + 7;  // attribute 0x27
    keys("pw");
    Screen().Cell_area = [](int* rows, int* columns) {
        *rows = 24;
        *columns = 80;
        return true;
    };
    // The lambda below captures nothing, so it reaches the local vector through this static
    // pointer. It has to be set before the copy starts painting.
    static std::vector<std::pair<int, char16_t>>* sink = nullptr;
    std::vector<std::pair<int, char16_t>> cells_painted;
    sink = &cells_painted;
    Screen().Put_cell = [](int row, int column, char16_t c, DWORD) { sink->push_back({row * 80 + column, c}); };
    Copy_5250_screen(0);
    // Painted cells are recorded as row * 80 + column, so 170 and 171 are the two that hold "p"
    // and "w".
    for (const auto& [cell, c] : cells_painted)
        if (cell == 2 * 80 + 10 || cell == 2 * 80 + 11) {
            EXPECT_EQ(c, Ibm_blank());
        }
    EXPECT_EQ(cells(0), "pw...");  // the field holds what was typed
}

}  // namespace

namespace {

// Double-byte typing with the Japanese host code page (CCSID 939) and a
// Shift-JIS display: a pair becomes shift-out, two host bytes, shift-in, and
// every shift stays inside the field's usable cells.
TEST_F(Ibm5250KeysTest, DoubleByteTypingWithCodePage939StaysInsideTheField) {
    SessionSetHostCodePage(0, 41932);
    SessionSetDisplayCodePage(0, 932);
    // If 0x93 were not a lead byte here, the two keys below would count as separate characters and
    // the cases would test something else, so the test stops at once.
    ASSERT_TRUE(SessionIsDisplayLeadByte(0, 0x93));
    struct Case {
        const char* name;
        Bytes before;
        int position;
        bool insert;
        int error;
        int used;  // cells holding the new run, -1 when refused
    };
    // One pair needs four cells: shift-out, two host bytes and shift-in. Overwriting at cell 3 of
    // 6 leaves three cells, and inserting into "ABC" finds three empty ones, so both give error
    // 12. With "AB" exactly four are empty and the insert fits.
    const Case cases[] = {
        {"a new run in an empty field", {}, 0, false, -1, 4},
        {"overwrite without room for the closing shift-in", text("ABCDEF"), 3, false, 12, -1},
        {"insert needs four empty cells", text("ABC"), 0, true, 12, -1},
        {"insert with four empty cells", text("AB"), 0, true, -1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form({{2, 10, 6, INPUT | FFW_FIELD_EXIT_REQUIRED}, {4, 10, 5, INPUT}});
        unlock();
        fill(0, c.before);
        cursor_at(0, c.position);
        if (c.insert) key(KEY_5250_INSERT);
        // Taken after the fill and before the first byte, so a refused pair can be shown to leave
        // no half of itself behind.
        const std::string before = cells(0);
        key(0xC093);  // bytes above 0x7E come as extended character codes
        key(0xC0FA);  // U+65E5 in Shift-JIS
        EXPECT_EQ(screen().operator_error_code, c.error);
        EXPECT_TRUE(guards_intact());
        const std::string after = cells(0);
        if (c.used < 0) {
            EXPECT_EQ(after, before);
        } else {
            const int at = c.position;
            // String positions match cell numbers here only because each of the two host bytes
            // between the shifts is shown as a single character; a byte outside the printable
            // range would take four.
            EXPECT_EQ(after[at], '<');
            EXPECT_EQ(after[at + 3], '>');
            EXPECT_EQ(screen().presentation_space[2 * 80 + 10 + at + 1] != 0, true);
        }
    }
}

}  // namespace
