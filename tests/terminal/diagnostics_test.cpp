// The diagnostics menu and its keyboard, scan and Windows keyboard tests,
// driven one idle step at a time and compared as screen pictures; and the
// logo bitmap helpers.

#include "host_test_support.h"

#include "foundation/log.h"
#include "platform/native_key.h"
#include "session/main_window_port.h"
#include "session/session_values.h"
#include "support/temp_dir.h"
#include "terminal/diagnostics.h"
#include "terminal/diagnostics_files.h"
#include "terminal/pending_input.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using host_test::HostTest;

namespace {

// Drives diagnostics without a real wait: a test queues input, calls Process_diagnostics_state
// once for each step and reads the screen back with picture(). Time moves when a test advances the
// fake clock.
class DiagnosticsTest : public HostTest {
protected:
    // The base set-up comes first, so the port functions replaced below are the ones in force
    // while the test runs.
    void SetUp() override {
        HostTest::SetUp();
        Reset_native_key();
        Current_session = 0;
        // An empty queue ends a read instead of waiting for a user.
        Main_window().Pump = [](int) { return 1; };
        // A sleep becomes a line in core_test::calls instead of a delay, so a test can prove that
        // nothing slept by finding that list empty.
        Core().SleepMilliseconds = [](DWORD ms) { core_test::record("sleep %u", static_cast<unsigned>(ms)); };
        clock_.clock.Advance(10000);
    }
    // Leftover keys and the noted native key are cleared so that the next test does not start with
    // them.
    void TearDown() override {
        Reset_pending_input();
        Reset_native_key();
        HostTest::TearDown();
    }
    // Only queues the key. Nothing reacts to it until the next Process_diagnostics_state.
    void key(WORD code) { Append_key(code, INPUT_KEY, 0); }
    // Queues the data as one sequence. The source decides the heading of the scan test: 12 is
    // shown as CODE 128, 100 as MSR, 101 as RFID. The length is narrowed to a WORD, so data must
    // stay under 65536 bytes.
    void scan(const std::string& data, BYTE source) {
        Append_key_sequence(static_cast<WORD>(data.size()), reinterpret_cast<const BYTE*>(data.data()), INPUT_SCAN,
                            source);
    }
    // The menu on the screen, then `choice` taken from it.
    void choose(WORD choice) {
        // The choice goes behind whatever is already queued, so the queue has to be empty here.
        // Tests that loop over rows call Reset_pending_input first for that reason.
        Enter_diagnostics();
        key(choice);
        Process_diagnostics_state();
    }
    // The screen as a picture: rows without trailing blanks down to the last
    // written one, then the cursor.
    std::vector<std::string> picture() {
        std::vector<std::string> all = ScreenText(*screen_);
        // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row
        // is erased. That leaves the empty strings which the next loop drops from the end.
        for (std::string& r : all) r.erase(r.find_last_not_of(' ') + 1);
        while (!all.empty() && all.back().empty()) all.pop_back();
        BYTE cursor_row = 0;
        BYTE cursor_column = 0;
        GetScreenCursor(&cursor_row, &cursor_column);
        // The cursor is always the last entry, even on a blank screen. Tests that want rows alone
        // therefore stop at end() - 1.
        all.push_back("cursor " + std::to_string(cursor_row) + "," + std::to_string(cursor_column));
        return all;
    }
};

TEST_F(DiagnosticsTest, MenuPicture) {
    Enter_diagnostics();
    EXPECT_EQ(DIAGNOSTICS_MENU, Diagnostics_state);
    EXPECT_EQ(0, Terminal_display_active);  // the session no longer paints over it
    EXPECT_EQ((std::vector<std::string>{"PROGRAM DIAGNOSTICS", "K) Keyboard Test", "S) Scan/MSR Test",
                                        "W) Windows Keyboard Test", "Q) Quit Diagnostics", "cursor 5,0"}),
              picture());
}

TEST_F(DiagnosticsTest, MenuChoices) {
    struct Case {
        const char* name;
        WORD key;
        EmulationType type;
        DWORD state;
        std::string first_row;
    };
    const Case cases[] = {
        {"K", 'K', EMULATION_VTHP, DIAGNOSTICS_KEYBOARD_TEST, "KEYBOARD TEST"},
        {"k in lower case", 'k', EMULATION_VTHP, DIAGNOSTICS_KEYBOARD_TEST, "KEYBOARD TEST"},
        {"S", 's', EMULATION_VTHP, DIAGNOSTICS_SCAN_TEST, "SCAN/MSR TEST"},
        {"W", 'w', EMULATION_VTHP, DIAGNOSTICS_WINDOWS_KEY_TEST, "WINDOWS KEYBOARD TEST"},
        {"Q quits", 'q', EMULATION_VTHP, DIAGNOSTICS_OFF, ""},
        {"Escape quits", 27, EMULATION_VTHP, DIAGNOSTICS_OFF, ""},
        {"the diagnostics key quits", 0x2000, EMULATION_VTHP, DIAGNOSTICS_OFF, ""},
        {"another key beeps and shows the menu", 'x', EMULATION_VTHP, DIAGNOSTICS_MENU, "PROGRAM DIAGNOSTICS"},
        {"T on a web session is any other key", 'T', EMULATION_WEB, DIAGNOSTICS_MENU, "PROGRAM DIAGNOSTICS"},
    };
    // The type is stored straight into the session record, with no emulation set-up. The rows
    // share one session, so the queue, type and display flag are set anew each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_pending_input();
        Session_table[0]->emulation_type = c.type;
        // A row that stays in diagnostics leaves this at 0. Entering clears it again, so the 1
        // expected after quitting has to come from leaving diagnostics.
        Terminal_display_active = 1;
        choose(c.key);
        EXPECT_EQ(c.state, Diagnostics_state);
        // Compared as a prefix as long as the expected text, so the rows that quit, with an empty
        // text, accept whatever the screen shows.
        EXPECT_EQ(c.first_row, picture()[0].substr(0, c.first_row.size()));
        if (c.state == DIAGNOSTICS_OFF) {
            EXPECT_EQ(1, Terminal_display_active);
        }
        // The call stands left of the &&, so one more step runs for every row. Its result counts
        // only after quitting, when it must be false because diagnostics no longer takes the idle
        // step.
        EXPECT_FALSE(Process_diagnostics_state() && c.state == DIAGNOSTICS_OFF);
    }
}

TEST_F(DiagnosticsTest, TInTheMenuAsksForTestMode) {
    // Static so that the lambda can count without a capture. The separate assignment zeroes it
    // again if the test is repeated in one process, as the initialiser runs once.
    static int asked = 0;
    asked = 0;
    Main_window().Prompt_test_mode = [] { ++asked; };
    Session_table[0]->emulation_type = EMULATION_VTHP;
    choose('t');
    EXPECT_EQ(1, asked);
    EXPECT_EQ(DIAGNOSTICS_MENU, Diagnostics_state);  // the diagnostics state is left as it is
}

TEST_F(DiagnosticsTest, KeyboardTestPicture) {
    choose('K');
    key('a');
    Process_diagnostics_state();
    EXPECT_EQ((std::vector<std::string>{"KEYBOARD TEST", "--Press Q to return--", "", "Key Pressed: a",
                                        "Scan Code:   0061", "cursor 5,0"}),
              picture());
    // A function key has no character, so the "Key Pressed" line is absent, the code moves up to
    // row 3 and the cursor ends on row 4 instead of 5.
    key(0x3B00);
    clock_.clock.Advance(200);
    Process_diagnostics_state();
    EXPECT_EQ((std::vector<std::string>{"KEYBOARD TEST", "--Press Q to return--", "", "Scan Code:   3B00", "cursor 4,0"}),
              picture());
    key('q');
    Process_diagnostics_state();
    // Going back takes two steps: the one that takes Q leaves DIAGNOSTICS_SHOW_MENU, and the next
    // one draws the menu.
    EXPECT_EQ(DIAGNOSTICS_SHOW_MENU, Diagnostics_state);
    Process_diagnostics_state();
    EXPECT_EQ("PROGRAM DIAGNOSTICS", picture()[0]);
}

// Three keys are queued at once and shown at 0, 200 and 400 ms. The pace comes from comparing
// clock times and not from sleeping, so a step that comes too early returns with the key still
// queued.
TEST_F(DiagnosticsTest, FastKeysWaitInTheQueueUntilTheir200MsHavePassed) {
    choose('K');
    key('a');
    key('b');
    key('c');
    Process_diagnostics_state();
    EXPECT_EQ("Key Pressed: a", picture()[3]);
    clock_.clock.Advance(199);
    // Repeated steps at 199 ms must change nothing, yet return true because diagnostics is still
    // active.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Process_diagnostics_state());
    EXPECT_EQ("Key Pressed: a", picture()[3]);  // still paced: b waits
    // Peeking leaves b at the head of the queue for the step after the last millisecond.
    EXPECT_EQ('b', Peek_key());
    clock_.clock.Advance(1);
    Process_diagnostics_state();
    EXPECT_EQ("Key Pressed: b", picture()[3]);
    clock_.clock.Advance(200);
    Process_diagnostics_state();
    EXPECT_EQ("Key Pressed: c", picture()[3]);
    EXPECT_FALSE(Key_available());
    EXPECT_TRUE(core_test::calls.empty());  // nothing slept
    // Q is never paced.
    key('a');
    key('Q');
    // These 200 ms are for the a. The second step then takes Q with no more time gone by.
    clock_.clock.Advance(200);
    Process_diagnostics_state();
    Process_diagnostics_state();
    EXPECT_EQ(DIAGNOSTICS_SHOW_MENU, Diagnostics_state);
}

TEST_F(DiagnosticsTest, MacroListing) {
    struct Case {
        const char* name;
        int columns;
        std::string bytes;
        int length;  // the macro's own length
        std::vector<std::string> lines;
    };
    // A 0 with two more bytes inside the length is listed as one word, low byte first: 00 0D 00
    // becomes 000D. In the third row the length is 2, so the bytes after the 0 do not count and it
    // stays 00. On 24 columns "Macro: 01 02 03 04 05" takes 21 characters; " 06" would fill the
    // row to 24, so it moves to the next line, which is indented by two.
    const Case cases[] = {
        {"41 00 0D 00 shows 41 and 000D", 80, std::string("\x41\x00\x0D\x00", 4), 4, {"Macro: 41 000D"}},
        {"a 0 without two bytes after it is a byte", 80, std::string("\x41\x00\x0D", 3), 3, {"Macro: 41 00 0D"}},
        {"the listing stays inside the macro's length", 80, std::string("\x41\x00\x0D\x00\x07", 5), 2,
         {"Macro: 41 00"}},
        {"long macros wrap at the screen width", 24, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), 8,
         {"Macro: 01 02 03 04 05", "  06 07 08"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The width is set before the test screen is drawn, since the listing wraps by it.
        screen_->Resize(24, c.columns);
        // Frees the previous row's macro before the list head is overwritten below, where it would
        // otherwise be lost.
        FreeKeyMacros(pConfig);
        auto* macro = new KeyMacro;
        macro->KeyCode = 0x3C00;
        macro->Length = static_cast<std::uint8_t>(c.length);
        macro->Bytes = c.bytes;
        // The configuration holds the macro from here on, and FreeKeyMacros releases it.
        pConfig->KeyMacros = macro;
        Reset_pending_input();
        choose('K');
        key(0x3C00);
        Process_diagnostics_state();
        std::vector<std::string> shown = picture();
        // Rows 0 to 3 are the title, the hint, a blank row and the scan code, as 0x3C00 has no
        // "Key Pressed" line. The last entry is the cursor.
        std::vector<std::string> macro_lines(shown.begin() + 4, shown.end() - 1);
        EXPECT_EQ(c.lines, macro_lines);
    }
    FreeKeyMacros(pConfig);
}

TEST_F(DiagnosticsTest, WindowsKeyTestShowsTheVirtualKeyAndTheNativeKey) {
    choose('W');
    // Noted before the key is processed, because the step shows the native key last noted beside
    // the virtual key: 0xFFBE as the keysym and 67 as the scan.
    Note_native_key("F1", 0xFFBE, 67);
    key(0x70);
    Process_diagnostics_state();
    EXPECT_EQ((std::vector<std::string>{"WINDOWS KEYBOARD TEST", "--Press Q to return--", "", "Windows Virtual",
                                        "  Key Code:   0070", "Native: F1  keysym FFBE  scan 67", "cursor 6,0"}),
              picture());
    // 0x71 is F2 here, not a lower-case q.
    clock_.clock.Advance(200);
    key(0x71);
    Process_diagnostics_state();
    EXPECT_EQ(DIAGNOSTICS_WINDOWS_KEY_TEST, Diagnostics_state);
    EXPECT_EQ("  Key Code:   0071", picture()[4]);
    // Upper-case Q, 0x51, is the way out of this test. It is taken although no time has passed
    // since 0x71.
    key('Q');
    Process_diagnostics_state();
    EXPECT_EQ(DIAGNOSTICS_SHOW_MENU, Diagnostics_state);
}

TEST_F(DiagnosticsTest, ScanTestPictures) {
    struct Case {
        const char* name;
        int rows;
        int columns;
        std::string data;
        BYTE source;
        std::vector<std::string> picture;
    };
    // On 20 columns the headings fill rows 0 to 5, and the data takes row 6 with 20 characters and
    // row 7 with 10. With 8 rows in all, row 7 is the last and is kept for the cursor, so the
    // final 10 characters are not shown.
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    // On 20 columns the header's second line (21 characters) goes on to the next row.
    const Case cases[] = {
        {"30 bytes on 20 columns: 20 and 10",
         24,
         20,
         thirty,
         12,
         {"SCAN/MSR TEST", "--Press Q to return-", "-", "Barcode #1:", "CODE 128", "Length 30",
          "ABCDEFGHIJKLMNOPQRST", "UVWXYZ0123", "cursor 8,0"}},
        {"stops at the last row",
         8,
         20,
         thirty,
         12,
         {"SCAN/MSR TEST", "--Press Q to return-", "-", "Barcode #1:", "CODE 128", "Length 30",
          "ABCDEFGHIJKLMNOPQRST", "cursor 7,0"}},
        {"symbology 60 is unknown",
         24,
         80,
         "123",
         60,
         {"SCAN/MSR TEST", "--Press Q to return--", "Barcode #1:", "Unknown Type", "Length 3", "123", "cursor 6,0"}},
        {"COM-port data are named as such",
         24,
         80,
         "5150",
         247,
         {"SCAN/MSR TEST", "--Press Q to return--", "Barcode #1:", "COM PORT SCAN", "Length 4", "5150", "cursor 6,0"}},
        {"MSR data has no symbology",
         24,
         80,
         "%B123",
         100,
         {"SCAN/MSR TEST", "--Press Q to return--", "MSR #1:", "Length 5", "%B123", "cursor 5,0"}},
        {"RFID", 24, 80, "E200", 101, {"SCAN/MSR TEST", "--Press Q to return--", "RFID #1:", "Length 4", "E200", "cursor 5,0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen_->Resize(c.rows, c.columns);
        Reset_pending_input();
        // Each row expects "#1", so choosing the scan test again has to restart the count.
        choose('S');
        scan(c.data, c.source);
        Process_diagnostics_state();
        EXPECT_EQ(c.picture, picture());
        EXPECT_FALSE(Key_available());  // what did not fit is discarded
    }
}

TEST_F(DiagnosticsTest, ReadsAreNumberedTogether) {
    choose('S');
    scan("%B4111", 100);
    Process_diagnostics_state();
    EXPECT_EQ("MSR #1:", picture()[2]);
    // The clock is not advanced between the two reads: the second scan is taken at once, unlike a
    // second key in the keyboard test. It also replaces the first on the same rows, which is why
    // row 2 is read both times.
    scan("12345", 5);
    Process_diagnostics_state();
    EXPECT_EQ("Barcode #2:", picture()[2]);
    EXPECT_EQ("EAN13", picture()[3]);
    EXPECT_EQ(2, Scan_test_count);
}

TEST_F(DiagnosticsTest, ScanPrefixIsCutToItsTextAndWrapsPastTheRow) {
    struct Case {
        const char* name;
        int columns;
        std::string prefix;
        int length;
        int first_data_row;
        std::vector<std::string> data_rows;
        std::string cursor;
    };
    // The first data row depends on the width. On 80 columns the headings end at row 4 and data
    // starts at row 5; on 20 columns the hint wraps, which moves it to row 6. In the last case the
    // prefix fills row 6, "123" goes to row 7 and the cursor to row 8.
    const Case cases[] = {
        {"length larger than the text: the text only", 80, "PRE", 15, 5, {"PRE123"}, "cursor 6,0"},
        {"shorter length", 80, "PREFIX", 3, 5, {"PRE123"}, "cursor 6,0"},
        {"a prefix filling its field and the row: the data starts on the next row", 20, "ABCDEFGHIJKLMNOPQRST", 20, 6,
         {"ABCDEFGHIJKLMNOPQRST", "123"}, "cursor 8,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen_->Resize(24, c.columns);
        pConfig->ScanPrefixOn = 1;
        // The zero fill ends a short prefix with a NUL, so with "PRE" and a length of 15 the text
        // stops after three characters. It also removes what the previous row left behind.
        std::memset(pConfig->ScanPrefix, 0, sizeof pConfig->ScanPrefix);
        // Copies no NUL, so a prefix that fills the field is bounded by ScanPrefixLength alone.
        // The prefix must not be longer than the field.
        std::memcpy(pConfig->ScanPrefix, c.prefix.data(), c.prefix.size());
        pConfig->ScanPrefixLength = static_cast<std::uint8_t>(c.length);
        Reset_pending_input();
        choose('S');
        scan("123", 2);
        Process_diagnostics_state();
        std::vector<std::string> shown = picture();
        EXPECT_EQ(c.data_rows, std::vector<std::string>(shown.begin() + c.first_data_row, shown.end() - 1));
        EXPECT_EQ(c.cursor, shown.back());
    }
    pConfig->ScanPrefixOn = 0;
}

TEST_F(DiagnosticsTest, KeysInTheScanTest) {
    choose('S');
    // A key other than Q leaves the scan test running, while q in lower case ends it just as Q
    // does.
    key('x');
    Process_diagnostics_state();
    EXPECT_EQ(DIAGNOSTICS_SCAN_TEST, Diagnostics_state);
    key('q');
    Process_diagnostics_state();
    EXPECT_EQ(DIAGNOSTICS_SHOW_MENU, Diagnostics_state);
}

TEST_F(DiagnosticsTest, TheLogOfAScanTestHoldsNoScanData) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("core.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    choose('S');
    scan("4111111111111111", 7);
    Process_diagnostics_state();
    scan("%B5500005555555559^CARD", 100);
    Process_diagnostics_state();
    // The log is closed before it is read back, so that the file holds all that was written.
    CloseLog();
    const std::string log = test_support::ReadFileBytes(log_file);
    ResetLogForTesting();
    // The headings must be in the log. Without these checks an empty log would satisfy the
    // searches for scan data below.
    EXPECT_NE(std::string::npos, log.find("Barcode #1:"));
    EXPECT_NE(std::string::npos, log.find("CODE 39"));
    EXPECT_NE(std::string::npos, log.find("Length 16"));
    EXPECT_NE(std::string::npos, log.find("MSR #2:"));
    EXPECT_EQ(std::string::npos, log.find("4111111111111111"));
    // The first eight digits of the second number, so a track logged only in part is caught too.
    EXPECT_EQ(std::string::npos, log.find("55000055"));
    EXPECT_EQ(std::string::npos, log.find("CARD"));
}

TEST_F(DiagnosticsTest, KeyboardTestLinesAreLogged) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("core.log");
    SetLogSettings(2, 0x100080, log_file.c_str(), 1024 * 1024, 1);
    choose('K');
    key('z');
    Process_diagnostics_state();
    CloseLog();
    const std::string log = test_support::ReadFileBytes(log_file);
    ResetLogForTesting();
    // The key is logged by its code: 'z' is 0x7A.
    EXPECT_NE(std::string::npos, log.find("Scan Code:   007A"));
}

TEST_F(DiagnosticsTest, ExitRestoresTheSessionDisplay) {
    Enter_diagnostics();
    // Leaves from the menu by a direct call, with no key queued, and must restore the same state
    // as quitting by key.
    Exit_diagnostics();
    EXPECT_EQ(DIAGNOSTICS_OFF, Diagnostics_state);
    EXPECT_EQ(1, Terminal_display_active);
    EXPECT_FALSE(Process_diagnostics_state());
}

// ---- The logo bitmap

std::string u16(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Low word first, and u16 puts the low byte first, so 0x00FF0000 is stored as 00 00 FF 00, the
// little-endian order of bitmap files.
std::string u32(std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }

// A bitmap file: file header, info header, `colours` table entries, pixels.
std::string bitmap(int width, int height, int bits, std::uint32_t image_size, int colours, const std::string& pixels) {
    // The fields follow the 40-byte info header: size, width, height, planes, bits, compression,
    // image size, two resolutions and two colour counts. Their order fixes the offsets that tests
    // patch.
    std::string info = u32(40) + u32(static_cast<std::uint32_t>(width)) + u32(static_cast<std::uint32_t>(height)) +
                       u16(1) + u16(static_cast<unsigned>(bits)) + u32(0) + u32(image_size) + u32(2835) + u32(2835) +
                       u32(0) + u32(0);
    std::string table;
    // Entries repeat red, green, blue. A shift by 0, 8 or 16 bits moves the FF down, so index 1 is
    // 0x0000FF00, green.
    for (int i = 0; i < colours; ++i) table += u32(0x00FF0000u >> (8 * (i % 3)));
    const std::string body = info + table + pixels;
    // The file header is 14 bytes: "BM", the file size, a reserved field and the offset of the
    // pixels, which start after both headers and the table.
    return "BM" + u32(static_cast<std::uint32_t>(14 + body.size())) + u32(0) + u32(static_cast<std::uint32_t>(14 + 40 + table.size())) +
           body;
}

TEST(DiagnosticsFiles, BitmapFiles) {
    test_support::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
        int width;
        int height;
        std::uint32_t first_pixel;
    };
    // 2 x 2 at 16 bits: rows of 4 bytes, 8 bytes in all; the 24-bit rule
    // would ask for 2 x 8 = 16.
    const std::string pixels16 = u16(0x7C00) + u16(0x7C00) + u16(0x001F) + u16(0x001F);
    // 2 x 2 at 24 bits: rows of 6 bytes padded to 8.
    const std::string pixels24 = std::string("\x00\x00\xFF\x00\x00\xFF\x00\x00", 8) + std::string("\xFF\x00\x00\xFF\x00\x00\x00\x00", 8);
    const std::string two_colours(8, '\0');
    // First pixels are written as alpha, red, green, blue. Both 2 x 2 pictures store a red row and
    // then a blue one, so the first pixel is blue, 0xFF0000FF. The 8-bit picture is filled with
    // index 1, which the table makes green. An image size of 0 or one beyond the file does not
    // stop a load, but 10 pixel bytes where 16 are needed do.
    const Case cases[] = {
        {"16-bit pixels with image size 0 take their own size", bitmap(2, 2, 16, 0, 0, pixels16), true, 2, 2,
         0xFF0000FFu},
        {"24-bit pixels", bitmap(2, 2, 24, 0, 0, pixels24), true, 2, 2, 0xFF0000FFu},
        {"an image size larger than the file", bitmap(2, 2, 24, 4096, 0, pixels24), true, 2, 2, 0xFF0000FFu},
        {"8-bit with a table", bitmap(4, 2, 8, 0, 256, std::string(8, '\x01')), true, 4, 2, 0xFF00FF00u},
        {"short pixel data", bitmap(2, 2, 24, 0, 0, pixels24.substr(0, 10)), false, 0, 0, 0},
        {"not BM", "XY" + bitmap(2, 2, 16, 0, 0, pixels16).substr(2), false, 0, 0, 0},
        {"53 bytes are not read", bitmap(2, 2, 16, 0, 0, pixels16).substr(0, 53), false, 0, 0, 0},
        {"compressed", [&] {
             std::string b = bitmap(2, 2, 24, 0, 0, pixels24);
             // Byte 30 is the low byte of the compression field: 14 bytes of file header and 16 of
             // info header come before it.
             b[30] = 1;
             return b;
         }(), false, 0, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("logo" + std::to_string(n++) + ".kvc");
        ASSERT_TRUE(WriteFileAtomic(path, c.bytes));
        DibImage image;
        EXPECT_EQ(c.loads, Load_bitmap_file(path, &image));
        // A refused file has no picture to compare, so its row ends here.
        if (!c.loads) continue;
        EXPECT_EQ(c.width, image.width);
        EXPECT_EQ(c.height, image.height);
        ASSERT_FALSE(image.pixels.empty());
        EXPECT_EQ(c.first_pixel, image.pixels[0]);  // the top row is the file's last
    }
}

TEST(DiagnosticsFiles, WholeFileSizes) {
    test_support::TempDir dir;
    struct Case {
        const char* name;
        std::size_t size;
        bool read;
    };
    // The lower limit of 54 is the 14-byte file header plus the 40-byte info header. Both limits
    // are tested on each side.
    const Case cases[] = {
        {"53 bytes", 53, false},
        {"54 bytes", 54, true},
        {"16 MiB", WHOLE_FILE_MAXIMUM, true},
        {"one byte over 16 MiB", WHOLE_FILE_MAXIMUM + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("file.bin");
        // Every row uses the same name. Opening with "wb" empties the file, so an earlier size
        // does not carry over.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        // Seeking to size - 1 and writing one byte gives a file of exactly that size without
        // writing 16 MiB. The size must be at least 1.
        std::fseek(f, static_cast<long>(c.size) - 1, SEEK_SET);
        std::fputc('x', f);
        std::fclose(f);
        std::vector<unsigned char> bytes;
        EXPECT_EQ(c.read, Read_whole_file(path, &bytes));
        // A refused file must leave the vector empty as well as return false.
        EXPECT_EQ(c.read ? c.size : 0u, bytes.size());
    }
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(Read_whole_file(dir.file("missing.bin"), &bytes));
}

TEST(DiagnosticsFiles, DamagedBitmapsNeverCrash) {
    test_support::TempDir dir;
    const std::string path = dir.file("logo.kvc");
    // Rows of 3 bytes are padded to 4, so 3 x 3 pixels at 8 bits need 12 bytes.
    const std::string good = bitmap(3, 3, 8, 0, 4, std::string(12, '\x02'));
    // The fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 random(58);
    int loaded = 0;
    for (int i = 0; i < 300; ++i) {
        std::string bytes = good;
        const int flips = 1 + static_cast<int>(random() % 6);
        // Changes one to six bytes anywhere in the file, headers included. A position may be hit
        // twice or receive the value it had.
        for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = static_cast<char>(random());
        // About one file in four is also cut short, possibly to nothing.
        if (random() % 4 == 0) bytes.resize(random() % bytes.size());
        ASSERT_TRUE(WriteFileAtomic(path, bytes));
        DibImage image;
        if (Load_bitmap_file(path, &image)) {
            ++loaded;
            // A damaged file may still load, but its size and its pixel count must agree, or code
            // walking width by height would run past the pixels. The factors are widened first so
            // that the product is not computed in int.
            EXPECT_EQ(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height), image.pixels.size());
        }
    }
    EXPECT_GT(loaded, 0);  // flips in the pixels still load
}

}  // namespace
