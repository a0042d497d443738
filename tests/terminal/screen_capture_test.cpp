// The screen capture file: golden bytes of new, closed and appended files,
// skipped and replaced screens, field lists, combining characters, the host
// name padding, blanked password cells and a write error that leaves only
// whole records; a small reader decodes files back into screens.

#include "host_test_support.h"

#include "foundation/code_page_session.h"
#include "platform/message_box.h"
#include "platform/record_file.h"
#include "session/emulation_port.h"
#include "terminal/display_update.h"
#include "terminal/screen_capture.h"
#include "support/capture_reader.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>

using host_test::HostTest;
using capture_reader::CaptureReader;
using capture_reader::CapturedSession;

namespace {

// ---- Expected bytes, written from the record's description.
struct Bytes {
    std::vector<BYTE> b;
    // Words go out low byte first: 0xFFF1 becomes F1 FF. Returning *this lets a case chain a
    // record in file order.
    Bytes& w(std::uint32_t v) {
        b.push_back(static_cast<BYTE>(v));
        b.push_back(static_cast<BYTE>(v >> 8));
        return *this;
    }
    // The low word comes first, so 0x40001 gives 01 00 04 00.
    Bytes& d(std::uint32_t v) { return w(v & 0xFFFF).w(v >> 16); }
    Bytes& raw(std::initializer_list<BYTE> bytes) {
        b.insert(b.end(), bytes);
        return *this;
    }
    // Adds the bare characters; a length word or padding zero has to be written by the caller, as
    // header() does for the host name.
    Bytes& text(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& add(const Bytes& other) {
        b.insert(b.end(), other.b.begin(), other.b.end());
        return *this;
    }
};

// A file that cannot be read and an empty file both come back as an empty vector, so this alone
// cannot tell them apart.
std::vector<BYTE> read_file(const std::string& path) {
    std::optional<std::string> s = ReadFileToString(path);
    return s ? std::vector<BYTE>(s->begin(), s->end()) : std::vector<BYTE>();
}

// Takes `limit_left` more bytes, then refuses the rest of the write that
// crosses it, as a full disk does; the cut that follows frees the space, so
// later writes go through.
long limit_left = 0;
// With 30 bytes left, a write of 50 hands on only 30 and returns what that shorter write returned;
// with nothing left it stores nothing and returns -1.
long limited_write(int fd, const void* data, std::size_t length) {
    const long n = std::min<long>(limit_left, static_cast<long>(length));
    if (n == static_cast<long>(length)) {
        limit_left -= n;
        return WriteRecordFile(fd, data, length);
    }
    // The limit is lifted before either failing return, so one setting of limit_left gives one
    // error and a test has to set it again for the next.
    limit_left = std::numeric_limits<long>::max();
    if (n <= 0) return -1;
    return WriteRecordFile(fd, data, static_cast<std::size_t>(n));
}

// Breaks the text after every 32 bytes, so a failed comparison of two files can be read line by
// line.
std::string hex(const std::vector<BYTE>& bytes) {
    std::string out;
    char word[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(word, sizeof word, "%02X%s", bytes[i], i % 32 == 31 ? "\n" : " ");
        out += word;
    }
    return out;
}

// Fields at (0,1) length 2, (1,0) length 3 and (1,2) length 1, attributes
// 0xC1-0xC3; the first fake_field_count of them exist.
int fake_field_count = 0;
// A number outside the count returns false and leaves the outputs untouched. With a count of 2, n
// = 1 gives row 1, column 0, length 3, attribute 0xC2.
bool fake_field(int, int n, BYTE* row, BYTE* column, WORD* length, WORD* attribute) {
    static constexpr BYTE rows[] = {0, 1, 1}, columns[] = {1, 0, 2};
    static constexpr WORD lengths[] = {2, 3, 1};
    if (n < 0 || n >= fake_field_count) return false;
    *row = rows[n], *column = columns[n], *length = lengths[n], *attribute = static_cast<WORD>(0xC1 + n);
    return true;
}

// ---- The screen used by most cases: 2 rows of 4 columns.
constexpr DWORD A = 7;
// Both halves are non-zero, so a writer that swaps the two words of an attribute or loses the
// upper one fails the comparison.
constexpr DWORD B = 0x40001;

class ScreenCaptureTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned.
        old_tz_ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
        // The record holds the time as separate date and time words, so the zone is fixed to keep
        // them independent of the machine.
        setenv("TZ", "UTC", 1);
        tzset();
        Session_table[0]->emulation_type = EMULATION_VTHP;
        Current_session = 0;
        std::strcpy(Get_telnet_session(0)->host_address, "host1");  // 5 bytes: written as 6
        Get_telnet_session(0)->term_type = 3;
        // header() expects 1252 as a literal; with another code page the byte comparisons would
        // fail for a reason unrelated to the case.
        ASSERT_TRUE(g_GlobalTranslator.SetDisplayCodePage(1252));
        screen_->SetFaceNameWide(u"Mono");
        screen_->Resize(2, 4);
        // Gives the eight cells a known blank and the attribute A, which row() expects for cells
        // that a case leaves alone.
        put(0, u"    ");
        put(1, u"    ");
        // The handler captures the fixture, so TearDown has to take it out again. The default
        // answer IDNO appends to an existing file, IDYES overwrites it and IDCANCEL makes Open
        // fail.
        SetMessageBoxHandler([this](const PlatformMessageBox& box) {
            boxes_.push_back(std::string(box.text.begin(), box.text.end()));
            return answer_;
        });
        path_ = dir_.file("screens.qvksc");
    }
    void TearDown() override {
        SetMessageBoxHandler({});
        // Also covers a case that stops at a failed ASSERT while limited_write is still installed.
        Screen_capture_hooks() = {};
        if (old_tz_) setenv("TZ", old_tz_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
        HostTest::TearDown();
    }
    // Fills from column 0 and leaves the cells past the text as they were. One UTF-16 unit goes
    // into one cell, so the text must not be longer than the row.
    void put(int row, const std::u16string& text, DWORD attribute = A) {
        for (std::size_t c = 0; c < text.size(); ++c) {
            *screen_->CellCharAt(row, static_cast<int>(c)) = text[c];
            *screen_->CellAttrAt(row, static_cast<int>(c)) = attribute;
        }
    }
    void cursor(int row, int column) { screen_->MoveCursor(row, column); }

    // The header of a record of the 2 x 4 screen with the cursor at (r, c),
    // up to and including the field count; `ms` is the clock's milliseconds.
    Bytes header(WORD r, WORD c, int ms = 0) {
        // The bytes built here stop after the face name, 56 in all; a case appends the words of
        // the field list itself, two zero words when there are no fields.
        Bytes b;
        // The fourth word is the emulation type, 4 for the fixture's session;
        // FieldListsByEmulation patches it for its other types.
        b.w(0xFFF1).w(2).w(0).w(4).w(3);
        // Only the seconds and milliseconds follow from ms, so it has to stay below a minute: 4000
        // gives 4 and 0, 200 gives 0 and 200.
        const int seconds = ms / 1000;
        b.w(2026).w(1).w(4).w(1).w(0).w(0).w(static_cast<WORD>(seconds)).w(static_cast<WORD>(ms % 1000));
        b.w(2).w(4).w(static_cast<WORD>(screen_->GetVisibleRows())).w(static_cast<WORD>(screen_->GetVisibleColumns()));
        b.w(r).w(c).w(1252).w(static_cast<WORD>(g_GlobalTranslator.GetServerCodePage()));
        // The length counts the padding: five letters and one zero make 6. "Mono" has an even
        // length already and gets no zero.
        b.w(6).text("host1").raw({0});
        b.w(4).text("Mono");
        return b;
    }
    // The row number, then the characters of the row, then its attributes, then the word for
    // combining characters, 0 when there are none. Four cells take 2 + 8 + 16 + 2 = 28 bytes.
    static Bytes row(WORD r, const std::u16string& text, DWORD attribute = A) {
        Bytes b;
        b.w(r);
        for (char16_t c : text) b.w(c);
        for (std::size_t i = 0; i < text.size(); ++i) b.d(attribute);
        b.w(0);
        return b;
    }

    test_support::TempDir dir_;
    std::string path_;
    std::vector<std::string> boxes_;
    int answer_ = IDNO;
    // Empty when TZ was not set; TearDown then removes the variable instead of leaving it set to
    // nothing.
    std::optional<std::string> old_tz_;
};

TEST_F(ScreenCaptureTest, NewFileHoldsTheSessionMarkerAndOneFullRecordAndClosingEndsIt) {
    put(0, u"MENU");
    put(1, u"  >_", B);
    cursor(1, 3);
    CScreenCapture capture;
    // Open itself takes the first screen, so the record expected below needs no WriteScreen call.
    ASSERT_TRUE(capture.Open(path_));
    EXPECT_TRUE(boxes_.empty());
    capture.Close();

    Bytes expected;
    // 0xFFFA opens the session and 0xFFF1, inside header(), the record; 0xFFF2 ends the record and
    // 0xFFFB the session. Both rows are there because a first record has no earlier one to differ
    // from.
    expected.w(0xFFFA).add(header(1, 3)).w(0).w(0).add(row(0, u"MENU")).add(row(1, u"  >_", B)).w(0xFFF2).w(0xFFFB);
    EXPECT_EQ(hex(expected.b), hex(read_file(path_)));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path_.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << "the file holds host screens";
}

TEST_F(ScreenCaptureTest, AppendingAddsASecondSessionAfterTheFirst) {
    put(0, u"ONE ");
    cursor(1, 0);
    {
        CScreenCapture capture;
        ASSERT_TRUE(capture.Open(path_));
    }  // the destructor closes it
    // These bytes have to come back unchanged at the front of the file once the second session is
    // appended.
    const std::vector<BYTE> first = read_file(path_);
    put(0, u"TWO ");
    answer_ = IDNO;
    CScreenCapture capture;
    ASSERT_TRUE(capture.Open(path_));
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_NE(std::string::npos, boxes_[0].find("The capture file already exists."));
    capture.Close();

    Bytes second;
    second.w(0xFFFA).add(header(1, 0)).w(0).w(0).add(row(0, u"TWO ")).add(row(1, u"    ")).w(0xFFF2).w(0xFFFB);
    Bytes expected;
    expected.b = first;
    expected.add(second);
    EXPECT_EQ(hex(expected.b), hex(read_file(path_)));

    // Yes overwrites; Cancel leaves the file alone and starts nothing.
    answer_ = IDCANCEL;
    EXPECT_FALSE(capture.Open(path_));
    EXPECT_FALSE(capture.IsOpen());
    EXPECT_EQ(hex(expected.b), hex(read_file(path_)));
    // Screen and clock have not changed since the append, so overwriting must leave exactly the
    // bytes of the second session.
    answer_ = IDYES;
    ASSERT_TRUE(capture.Open(path_));
    capture.Close();
    EXPECT_EQ(hex(second.b), hex(read_file(path_)));
}

TEST_F(ScreenCaptureTest, ATypedCharacterGivesNoRecordAndTheNextRecordCarriesItsRow) {
    put(0, u"NAME");
    put(1, u"    ");
    cursor(1, 0);
    CScreenCapture capture;
    ASSERT_TRUE(capture.Open(path_));
    clock_.clock.Advance(2000);

    // Stands for the key press behind the next change: one new character and the cursor one column
    // further on.
    Stamp_activity(3);
    put(1, u"x   ");
    cursor(1, 1);
    EXPECT_FALSE(capture.WriteScreen(screen_.get())) << "one typed character";

    clock_.clock.Advance(2000);
    put(0, u"DONE");
    cursor(1, 1);
    // Row 1 has not changed since the refused call, yet it is expected in this record: rows are
    // compared with the last screen recorded, not with the last one offered.
    EXPECT_TRUE(capture.WriteScreen(screen_.get()));
    capture.Close();

    Bytes expected;
    expected.w(0xFFFA).add(header(1, 0)).w(0).w(0).add(row(0, u"NAME")).add(row(1, u"    ")).w(0xFFF2);
    expected.add(header(1, 1, 4000)).w(0).w(0).add(row(0, u"DONE")).add(row(1, u"x   ")).w(0xFFF2).w(0xFFFB);
    EXPECT_EQ(hex(expected.b), hex(read_file(path_)));
}

TEST_F(ScreenCaptureTest, TwoHostUpdatesWithoutAKeyPressLeaveOneFullRecord) {
    put(0, u"WAIT");
    CScreenCapture capture;
    ASSERT_TRUE(capture.Open(path_));
    clock_.clock.Advance(200);
    put(1, u"DONE");
    EXPECT_TRUE(capture.WriteScreen(screen_.get()));
    capture.Close();

    Bytes expected;
    // The replacement has to be a full record again, with the unchanged WAIT row, because the
    // record it could build on is gone. Its time is that of the later screen.
    expected.w(0xFFFA).add(header(0, 0, 200)).w(0).w(0).add(row(0, u"WAIT")).add(row(1, u"DONE")).w(0xFFF2).w(0xFFFB);
    EXPECT_EQ(hex(expected.b), hex(read_file(path_)));
}

TEST_F(ScreenCaptureTest, AKeyPressOrASecondBetweenUpdatesKeepsBothRecords) {
    struct Case {
        const char* name;
        std::uint64_t gap_ms;
        bool key;
    } cases[] = {{"a second later", 1000, false}, {"a key 300 ms later, in the same second", 300, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(0, u"WAIT");
        put(1, u"    ");
        CScreenCapture capture;
        // The second round finds the file of the first, and IDYES replaces it so that one session
        // is read back.
        answer_ = IDYES;
        ASSERT_TRUE(capture.Open(path_));
        // The clock runs on between the cases: the second opens at 1000 ms and updates at 1300,
        // within the same second, so only the key press keeps its two records apart.
        clock_.clock.Advance(c.gap_ms);
        if (c.key) Stamp_activity(3);
        put(1, u"DONE");
        EXPECT_TRUE(capture.WriteScreen(screen_.get()));
        capture.Close();
        std::optional<std::vector<CapturedSession>> sessions = CaptureReader(read_file(path_)).read();
        ASSERT_TRUE(sessions);
        ASSERT_EQ(1u, sessions->size());
        ASSERT_EQ(2u, (*sessions)[0].size());
        EXPECT_EQ(std::vector<int>{1}, (*sessions)[0][1].row_numbers) << "only the changed row";
    }
}

// A character and Enter typed before the screen is redrawn (one redraw shows
// the character), the host's answer within the second: the answer is a new
// record, the answered screen stays in the file.
TEST_F(ScreenCaptureTest, KeysTypedBeforeARedrawKeepTheAnsweredScreenWhenTheAnswerComesWithinASecond) {
    put(0, u"NAME");
    put(1, u"    ");
    cursor(1, 0);
    CScreenCapture capture;
    answer_ = IDYES;
    ASSERT_TRUE(capture.Open(path_));
    clock_.clock.Advance(200);
    Stamp_activity(3);  // x
    Stamp_activity(3);  // Enter
    put(1, u"x   ");
    cursor(1, 1);
    EXPECT_FALSE(capture.WriteScreen(screen_.get())) << "one typed character";
    clock_.clock.Advance(200);
    put(0, u"MENU");
    put(1, u"    ");
    cursor(1, 0);
    // No key is stamped after the refused redraw, and only 400 ms have passed since Open. The two
    // earlier key presses must still count here, or this screen would replace the NAME screen.
    EXPECT_TRUE(capture.WriteScreen(screen_.get()));
    capture.Close();
    std::optional<std::vector<CapturedSession>> sessions = CaptureReader(read_file(path_)).read();
    ASSERT_TRUE(sessions);
    ASSERT_EQ(1u, sessions->size());
    ASSERT_EQ(2u, (*sessions)[0].size()) << "the answered screen is kept";
}

TEST_F(ScreenCaptureTest, FieldListsByEmulation) {
    struct Case {
        const char* name;
        EmulationType type;
        int fields;
        Bytes list;
    };
    std::vector<Case> cases;
    cases.push_back({"3270 with three unprotected fields", EMULATION_3270, 3, Bytes()});
    // Count, bytes per entry, the entries and a closing zero word. An entry is row and column as
    // bytes, then length and attribute as words: 1 + 1 + 2 + 2 = 6.
    cases.back().list.w(3).w(6).raw({0, 1}).w(2).w(0xC1).raw({1, 0}).w(3).w(0xC2).raw({1, 2}).w(1).w(0xC3).w(0);
    cases.push_back({"3270 without fields", EMULATION_3270, 0, Bytes()});
    cases.back().list.w(0).w(0);
    cases.push_back({"VT with two fields", EMULATION_VTHP, 2, Bytes()});
    // Without the attribute word an entry takes 4 bytes.
    cases.back().list.w(2).w(4).raw({0, 1}).w(2).raw({1, 0}).w(3).w(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_field_count = c.fields;
        EmulationPort port{};
        port.Capture_field = fake_field;
        // Serves the same table through the callback that has no attribute parameter, so both
        // kinds of list rest on one set of positions.
        port.Input_field = [](int index, int n, BYTE* r, BYTE* col, WORD* length) {
            WORD attribute = 0;
            return fake_field(index, n, r, col, length, &attribute);
        };
        Bind_emulation_port(c.type, port);
        Session_table[0]->emulation_type = c.type;
        // One visible character is needed, since a blank screen is not recorded.
        put(0, u"A   ");
        put(1, u"    ");
        CScreenCapture capture;
        answer_ = IDYES;
        ASSERT_TRUE(capture.Open(path_));
        capture.Close();
        Bytes expected;
        expected.w(0xFFFA).add(header(0, 0));
        // Steps over the two bytes of 0xFFFA and three header words. Only the low byte is
        // replaced, which is enough for type values below 256.
        expected.b[2 + 6] = static_cast<BYTE>(c.type);  // the emulation type word
        expected.add(c.list).add(row(0, u"A   ")).add(row(1, u"    ")).w(0xFFF2).w(0xFFFB);
        EXPECT_EQ(hex(expected.b), hex(read_file(path_)));
    }
}

TEST_F(ScreenCaptureTest, ARowWithAThaiCombiningCharacterCarriesItsCombiningArray) {
    put(0, u"\u0e01\u0e32  ");
    screen_->CellExtraAt(0, 0)[0] = u'\u0e48';
    CScreenCapture capture;
    ASSERT_TRUE(capture.Open(path_));
    capture.Close();
    Bytes expected;
    expected.w(0xFFFA).add(header(0, 0)).w(0).w(0);
    expected.w(0).w(0x0e01).w(0x0e32).w(' ').w(' ').d(A).d(A).d(A).d(A);
    // Two words for each of the four cells: the mark is in the first slot of cell 0 and the other
    // seven are zero. Row 1 has no marks and keeps its single 0.
    expected.w(2).w(0x0e48).w(0).w(0).w(0).w(0).w(0).w(0).w(0);
    expected.add(row(1, u"    ")).w(0xFFF2).w(0xFFFB);
    EXPECT_EQ(hex(expected.b), hex(read_file(path_)));
}

TEST_F(ScreenCaptureTest, PasswordCellsAreWrittenBlankWithTheirAttributes) {
    constexpr DWORD hidden = A | SCREEN_ATTR_INVISIBLE;
    constexpr DWORD masked = A | SCREEN_ATTR_MASKED;
    put(0, u"PW: ");
    put(1, u"se", hidden);
    *screen_->CellCharAt(1, 2) = u'c';
    *screen_->CellAttrAt(1, 2) = masked;
    screen_->CellExtraAt(1, 2)[0] = u'\u0301';
    CScreenCapture capture;
    ASSERT_TRUE(capture.Open(path_));
    capture.Close();
    Bytes expected;
    expected.w(0xFFFA).add(header(0, 0)).w(0).w(0).add(row(0, u"PW: "));
    // The hidden letters become blanks while their attributes stay, and the closing 0 shows that
    // the accent on the masked cell is left out as well.
    expected.w(1).w(' ').w(' ').w(' ').w(' ').d(hidden).d(hidden).d(masked).d(A).w(0);
    expected.w(0xFFF2).w(0xFFFB);
    EXPECT_EQ(hex(expected.b), hex(read_file(path_)));
}

TEST_F(ScreenCaptureTest, AnEmptyScreenIsNotRecordedAndTheLargestScreenIsWhole) {
    CScreenCapture capture;
    ASSERT_TRUE(capture.Open(path_));
    EXPECT_TRUE(read_file(path_).empty()) << "an empty screen";
    // The size changes while the capture is open. Nothing has been recorded so far, so the next
    // record has to hold all 28 rows.
    screen_->Resize(28, 132);
    ASSERT_EQ(132, screen_->GetColumns());
    put(27, u"LAST");
    EXPECT_TRUE(capture.WriteScreen(screen_.get()));
    capture.Close();
    std::optional<std::vector<CapturedSession>> sessions = CaptureReader(read_file(path_)).read();
    ASSERT_TRUE(sessions);
    ASSERT_EQ(1u, sessions->at(0).size());
    EXPECT_EQ(28u, sessions->at(0)[0].row_numbers.size());
    EXPECT_EQ("LAST", sessions->at(0)[0].screen[27].substr(0, 4));
}

// A full disk in the middle of a record: the file is cut back to its last
// whole record and closed with the end marker; earlier sessions stay.
TEST_F(ScreenCaptureTest, AWriteErrorMidRecordLeavesOnlyWholeRecords) {
    put(0, u"OLD ");
    {
        CScreenCapture capture;
        ASSERT_TRUE(capture.Open(path_));
    }
    const std::vector<BYTE> first_session = read_file(path_);

    // The session marker takes 2 bytes and the first record 56 + 4 + 2 * 28 + 2 = 118, so it is
    // complete after 120. A limit of 30 falls inside it, and 150 falls 30 bytes into the second
    // record.
    struct Case {
        const char* name;
        long allowed;  // bytes the disk takes of the second session
        int records;   // whole records of the second session left
    } cases[] = {{"the first record cut", 30, 0}, {"the second record cut", 150, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the file back to the one old session, since the round before may have appended to
        // it.
        ASSERT_TRUE(WriteFileAtomic(path_, std::string(first_session.begin(), first_session.end())));
        put(0, u"NEW ");
        put(1, u"    ");
        answer_ = IDNO;
        boxes_.clear();
        limit_left = c.allowed;
        Screen_capture_hooks().Write = limited_write;
        CScreenCapture capture;
        // The result is left unchecked because the two cases reach the limit at different points;
        // what counts is the state after WriteScreen.
        capture.Open(path_);
        clock_.clock.Advance(2000);
        put(1, u"ROW2");
        capture.WriteScreen(screen_.get());
        EXPECT_FALSE(capture.IsOpen());
        ASSERT_FALSE(boxes_.empty());
        // The last box is the one to look at: the first was the question about the existing file.
        EXPECT_EQ("An error occurred while saving the screens to the capture file.", boxes_.back());
        Screen_capture_hooks() = {};

        std::optional<std::vector<CapturedSession>> sessions = CaptureReader(read_file(path_)).read();
        ASSERT_TRUE(sessions) << "the file holds whole records only";
        // With no whole record left the marker of the second session has to be cut off too, so one
        // session remains and not a second, empty one.
        ASSERT_EQ(c.records ? 2u : 1u, sessions->size());
        EXPECT_EQ("OLD ", sessions->at(0)[0].screen[0]);
        if (c.records) {
            ASSERT_EQ(1u, sessions->at(1).size());
            EXPECT_EQ("NEW ", sessions->at(1)[0].screen[0]);
        }
    }
}

TEST_F(ScreenCaptureTest, TheDisplayUpdateFeedsTheInstalledCapture) {
    set_type(0, EMULATION_VTHP);
    connect(0, 0);
    screen_->Resize(24, 80);
    VtScreen& vt = *Vt_screens[0];
    const char* text = "READY";
    // A cell's character is at its even byte, so the letters go to offsets 0, 2, 4, 6 and 8.
    for (int i = 0; text[i]; ++i) vt.cells[2 * i] = static_cast<BYTE>(text[i]);
    CScreenCapture capture;
    ASSERT_TRUE(capture.Open(path_));
    SetScreenCapture(&capture);
    Update_terminal_display(0, 0, true);
    // Taken out before capture is closed and leaves its scope, since only its address was
    // installed.
    SetScreenCapture(nullptr);
    capture.Close();
    std::optional<std::vector<CapturedSession>> sessions = CaptureReader(read_file(path_)).read();
    ASSERT_TRUE(sessions);
    ASSERT_EQ(1u, sessions->size());
    ASSERT_EQ(1u, sessions->at(0).size());
    EXPECT_EQ("READY", sessions->at(0)[0].screen[0].substr(0, 5));
}

// The test reader is fed random and cut files: it never reads past the end.
TEST_F(ScreenCaptureTest, ReaderRefusesCutAndRandomFiles) {
    put(0, u"MENU");
    CScreenCapture capture;
    ASSERT_TRUE(capture.Open(path_));
    capture.Close();
    const std::vector<BYTE> whole = read_file(path_);
    ASSERT_TRUE(CaptureReader(whole).read());
    // Each shorter prefix must be refused, up to the one that lacks just the last byte of the end
    // marker.
    for (std::size_t n = 1; n < whole.size(); ++n) {
        std::vector<BYTE> cut(whole.begin(), whole.begin() + static_cast<long>(n));
        EXPECT_FALSE(CaptureReader(cut).read()) << n;
    }
    std::mt19937 random(48);
    for (int i = 0; i < 200; ++i) {
        std::vector<BYTE> noise(random() % 400);
        for (BYTE& b : noise) b = static_cast<BYTE>(random());
        // FA FF is the session marker 0xFFFA, so the noise starts like a real file; a single byte
        // gets only the first half of it.
        if (!noise.empty()) noise[0] = 0xFA, noise.size() > 1 ? noise[1] = 0xFF : 0;
        // The result is ignored, as noise may or may not parse; what matters is that the read
        // stays inside the buffer.
        CaptureReader(noise).read();
    }
}

}  // namespace
