// Scans of VT/HP sessions: the strip text, the scan handlers, the prefixes
// and suffixes by symbology and terminal mode, the scanner switched off as
// scanner_mode asks, scanner status codes, a two-dimensional scan read in
// pieces, and a scan at the size limit with every affix set.

#include "vthp_test_support.h"

#include "emulation/vthp/vthp_parsers.h"
#include "emulation/vthp/vthp_scan.h"
#include "session/device_port.h"
#include "session/terminal_port.h"
#include "terminal/pending_input.h"
#include "terminal/terminal_config_services.h"

#include <cstring>
#include <memory>
#include <random>

namespace {

using vthp_test::calls;
using vthp_test::record;
using vthp_test::sends;
using vthp_test::VthpTest;

constexpr int CODE39 = 55;   // a one-dimensional symbology with affixes
constexpr int PDF417 = 17;   // two-dimensional
// A scan with this symbology carries a scanner status code such as "NR" instead of bar code data.
constexpr int STATUS = 128;

// The recorders append to the shared calls list in the order things happen, so a test can compare
// sends, echoes, beeps and messages as one sequence. The helpers write straight into pConfig and
// the screen, so the base SetUp has to run first.
class VthpScanTest : public VthpTest {
protected:
    void SetUp() override {
        VthpTest::SetUp();
        Devices().Turn_scanner_off = [](int) { record("scanner off"); };
    }
    // The text must fit the 20-byte field, since nothing here checks it. The length is kept beside
    // the field and no NUL is counted, so a text of exactly 20 characters fills the field with no
    // terminator.
    static void set_affix(char* field, std::uint8_t* length, const char* text) {
        std::memset(field, 0, 20);
        *length = static_cast<std::uint8_t>(std::strlen(text));
        std::memcpy(field, text, *length);
    }
    // This turns the global prefix on even when its text is empty; a test that wants it off has to
    // clear ScanPrefixOn afterwards.
    static void set_affixes(int symbology, const char* prefix, const char* suffix, const char* global) {
        set_affix(pConfig->ScanSymbologyPrefix[symbology], &pConfig->ScanSymbologyPrefixLength[symbology], prefix);
        set_affix(pConfig->ScanSymbologySuffix[symbology], &pConfig->ScanSymbologySuffixLength[symbology], suffix);
        set_affix(pConfig->ScanPrefix, &pConfig->ScanPrefixLength, global);
        pConfig->ScanPrefixOn = 1;
    }
    // Takes a std::string and its size rather than strlen, so the length stored is the exact byte
    // count. The text must fit scan_terminator.
    static void set_terminator(VtScreen* screen, const std::string& text) {
        std::memset(screen->scan_terminator, 0, sizeof screen->scan_terminator);
        std::memcpy(screen->scan_terminator, text.data(), text.size());
        screen->scan_terminator_len = static_cast<BYTE>(text.size());
    }
    // Typed data that a block-mode screen keeps (edit mode, HP block mode)
    // are echoed onto the screen through the parser: recorded as "echo ...".
    static void record_echo() {
        Vthp_parsers().Parse_vt = [](VtScreen*, BYTE* data, int length) {
            record("echo %s", vthp_test::shown(data, length).c_str());
        };
        // Copies the pointer just installed, so this line has to stay below the Parse_vt
        // assignment; otherwise HP echoes would go to the former parser.
        Vthp_parsers().Parse_hp = Vthp_parsers().Parse_vt;
    }
    // The echoed bytes, joined.
    static std::string echoed() {
        std::string all;
        // rfind with position 0 is a "starts with" test; the 5 cut off next is the length of "echo
        // ".
        for (const std::string& c : calls)
            if (c.rfind("echo ", 0) == 0) all += c.substr(5);
        return all;
    }
    static void scan(const std::string& data, int symbology, int index = 0) {
        Handle_vthp_scan_port_data(index, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(symbology),
                                   static_cast<WORD>(data.size()));
    }
    // Everything sent, joined (the layer sends in pieces of 1024 bytes).
    static std::string sent() {
        // Cuts the seven characters of "send 0 " from each record, so the result is right just for
        // tests that scan on session 0.
        std::string all;
        for (const std::string& s : sends()) all += s.substr(std::strlen("send 0 "));
        return all;
    }
};

// The first row shows the full order: global prefix, symbology prefix, data, symbology suffix,
// terminator. Matching strip text costs a scan both prefixes but leaves its suffix and terminator,
// so "ZZ123" goes out as "123<s><0D>". Data that begins with "%." loses those two characters and
// gets no affix and no terminator.
TEST_F(VthpScanTest, StripTextOrHandlersThenPrefixesThenSuffixes) {
    VtScreen* screen = session(0, 2);
    set_affixes(CODE39, "<p>", "<s>", "<g>");
    set_terminator(screen, "\r");
    set_affix(pConfig->ScanStripText, &pConfig->ScanStripTextLength, "ZZ");
    const struct {
        const char* name;
        const char* data;
        int symbology;
        const char* expected;
    } rows[] = {
        {"affixes in their order", "123", CODE39, "<g><p>123<s><0D>"},
        {"strip text removed: no prefix", "ZZ123", CODE39, "123<s><0D>"},
        {"strip text alone: nothing sent", "ZZ", CODE39, ""},
        {"'%.' data as they stand", "%.abc", CODE39, "abc"},
        {"symbology 100: no strip text, no global prefix", "ZZ1", 100, "ZZ1<0D>"},
        {"symbology without affixes", "9", 58, "<g>9<0D>"},
        {"symbology past the affix table", "9", 60, "<g>9<0D>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one session and configuration, so the record of the row before has to go
        // first.
        calls.clear();
        scan(row.data, row.symbology);
        EXPECT_EQ(sent(), row.expected);
    }
}

TEST_F(VthpScanTest, HandlersThatEmptyAScanDropIt) {
    session(0, 2);
    // The handler reports its result through the length pointer; zero there means nothing is left
    // to send.
    Terminal().Apply_scan_handlers = [](BYTE* data, int, WORD* length, int) {
        record("handlers %.*s", static_cast<int>(*length), reinterpret_cast<const char*>(data));
        *length = 0;
    };
    scan("123", CODE39);
    // Comparing the whole list proves that no send, beep or message follows the handler.
    EXPECT_EQ(calls, std::vector<std::string>{"handlers 123"});
}

// The rows give scanner_mode as follows: 0 leaves the scanner on, 1 turns it off after either kind
// of scan, 2 after a one-dimensional one and 3 after a two-dimensional one. In block mode a
// one-dimensional scan loses its suffix and terminator but keeps its prefix.
TEST_F(VthpScanTest, SuffixesFollowTheTerminalModeAndTheScannerItsMode) {
    const struct {
        const char* name;
        int level;
        BYTE edit_or_format;  // edit_mode for VT220, format_mode (with block mode) for HP
        BYTE scanner_mode;
        int symbology;
        const char* sent;
        const char* echoed;  // kept on the screen by a block-mode screen
        bool scanner_off;
    } rows[] = {
        {"VT100, mode 0", 1, 0, 0, CODE39, "<p>1<s>T", "", false},
        {"VT220, mode 1", 2, 0, 1, CODE39, "<p>1<s>T", "", true},
        {"VT220 edit mode: no suffix", 2, 1, 2, CODE39, "", "<p>1<09>", true},
        {"HP, mode 3: 1D leaves it on", 0, 0, 3, CODE39, "<p>1<s>T", "", false},
        {"HP format mode: no suffix", 0, 1, 0, CODE39, "", "<p>1", false},
        {"2D, mode 2 leaves it on", 2, 0, 2, PDF417, "<p>1<s>T", "", false},
        {"2D, mode 3", 2, 0, 3, PDF417, "<p>1<s>T", "", true},
        {"2D in edit mode keeps its suffix", 2, 1, 1, PDF417, "", "<p>1<s>T<09>", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row on a fresh layer and configuration.
        TearDown();
        // Pairs with the TearDown of the next row or, after the last row, with the one the test
        // framework runs. It also installs the scanner recorder again.
        SetUp();
        VtScreen* screen = session(0, row.level);
        record_echo();
        set_affixes(CODE39, "<p>", "<s>", "");
        set_affixes(PDF417, "<p>", "<s>", "");
        pConfig->ScanPrefixOn = 0;
        set_terminator(screen, "T");
        screen->settings.scanner_mode = row.scanner_mode;
        if (row.level == 0) {
            screen->format_mode = row.edit_or_format;
            screen->block_mode = row.edit_or_format;
            // The cursor at a field start: no tab after the scan.
            Vthp_parsers().Hp_cursor_at_field_start = [](VtScreen*) { return true; };
        } else {
            screen->edit_mode = row.edit_or_format;
        }
        calls.clear();
        scan("1", row.symbology);
        EXPECT_EQ(sent(), row.sent);
        EXPECT_EQ(echoed(), row.echoed);
        // An exact count, so turning the scanner off twice for one scan fails as well.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "scanner off"), row.scanner_off ? 1 : 0);
    }
}

// The two known codes beep and show a message, while the unknown "XX" just beeps. A send would
// show up as an extra entry in the list.
TEST_F(VthpScanTest, StatusCodesShowTheirTextAndSendNothing) {
    session(0, 2);
    scan("NR", STATUS);
    scan("NG", STATUS);
    scan("XX", STATUS);
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "error beep", "message [    NO DATA READ    |     SCAN AGAIN     |-|-] mode 2",
                         "error beep", "message [    DATA DAMAGED    |   CHECK BAR CODE   |-|-] mode 2",
                         "error beep"}));
}

TEST_F(VthpScanTest, ALockedKeyboardRefusesTheScan) {
    VtScreen* screen = session(0, 0);
    screen->hp_keyboard_locked = 1;
    // Makes sure the field set above really counts as a lock for the layer, so that the refusal
    // below is tested for the right reason.
    ASSERT_TRUE(Vthp_keyboard_locked(screen));
    scan("123", CODE39);
    EXPECT_EQ(calls, (std::vector<std::string>{"error beep", "message [  Keyboard Locked|-|-|-] mode 2"}));
}

TEST_F(VthpScanTest, EditModeSendsABlockAtEachCrAndTabsOutOfAField) {
    VtScreen* screen = session(0, 2);
    screen->edit_mode = 1;
    record_echo();
    Vthp_parsers().Vt_block_transfer = [](VtScreen*) { record("block transfer"); };
    screen->cell_flags[0] = 0x02;  // the cursor (0,0) is at a field start: no tab
    scan("ab\rcd\r", CODE39);
    // Each CR ends a piece and triggers the transfer; the CR itself is not echoed.
    EXPECT_EQ(calls, (std::vector<std::string>{"echo ab", "block transfer", "echo cd", "block transfer"}));
    calls.clear();
    // The cursor is no longer at a field start, so a tab follows the scan. The leading CR has no
    // data before it: it transfers the block without an echo, then "x" is echoed and tabbed.
    screen->cell_flags[0] = 0;
    scan("\rx", CODE39);
    EXPECT_EQ(calls, (std::vector<std::string>{"block transfer", "echo x", "echo <09>"}));
}

TEST_F(VthpScanTest, HpFormatModeScanMovesToTheNextField) {
    const struct {
        const char* name;
        bool at_field_start;
        BYTE host_lock;
        const char* echoed;
    } rows[] = {
        {"inside a field: tab", false, 0, "1<09>"},
        {"at a field start: no tab", true, 0, "1"},
        {"host lock: no tab", false, 1, "1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        VtScreen* screen = session(0, 0);
        ASSERT_NE(screen->HP_buffers, nullptr);
        record_echo();
        screen->block_mode = 1;
        screen->format_mode = 1;
        screen->host_keyboard_lock = row.host_lock;
        // The unary plus turns each lambda into a plain function pointer; two different lambda
        // types would have no common type for the conditional.
        Vthp_parsers().Hp_cursor_at_field_start =
            row.at_field_start ? +[](VtScreen*) { return true; } : +[](VtScreen*) { return false; };
        calls.clear();
        scan("1", CODE39);
        EXPECT_EQ(echoed(), row.echoed);
        EXPECT_TRUE(sends().empty());
    }
}

TEST_F(VthpScanTest, TwoDimensionalScanReadInPiecesIsSentPieceByPiece) {
    VtScreen* screen = session(0, 2);
    set_affixes(PDF417, "<p>", "<s>", "<g>");
    set_terminator(screen, "T");
    // With the first ten bytes taken, VTHP_SCAN_DATA_LIMIT + 2 remain, so the rest cannot fit in
    // one piece of the limit's size.
    const std::string whole = std::string(10, 'a') + std::string(VTHP_SCAN_DATA_LIMIT, 'b') + "cc";
    Reset_pending_input();
    ASSERT_TRUE(Append_key_sequence(static_cast<WORD>(whole.size()), reinterpret_cast<const BYTE*>(whole.data()),
                                    INPUT_SCAN, PDF417));
    BYTE first[10];
    // Plays the part of the caller, which takes the first piece from the queue; the handler has to
    // fetch the rest itself.
    ASSERT_EQ(Read_pending_input(first, sizeof first), 10);
    scan(std::string(reinterpret_cast<const char*>(first), sizeof first), PDF417);
    // The prefixes appear once before the first piece and the suffix and terminator once after the
    // last, not around each piece.
    EXPECT_EQ(sent(), "<g><p>" + whole + "<s>T");
    EXPECT_FALSE(Key_available());
    // The first piece went before the second was read over it.
    ASSERT_GE(sends().size(), 3u);
    EXPECT_EQ(sends()[0], "send 0 <g><p>" + std::string(10, 'a'));
}

// A two-dimensional scan is followed by a Telnet timing mark while the
// session's keep-alive setting is on; a one-dimensional one never is.
TEST_F(VthpScanTest, ATwoDimensionalScanAsksTheHostForATimingMarkWhenKeepAliveIsOn) {
    Host_link().Tcp_send_timing_mark = [](int index) { record("timing mark %d", index); };
    struct Row {
        const char* name;
        int symbology;
        std::uint8_t keep_alive;
        // Hides the recorder list of the same name inside Row, hence r.calls for the expected
        // records and plain calls for the recorded ones.
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {"2D, keep-alive on", PDF417, 1, {"send 0 1<0D>", "timing mark 0"}},
        {"2D, keep-alive off", PDF417, 0, {"send 0 1<0D>"}},
        {"1D", CODE39, 1, {"send 0 1<0D>"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        session(0, 2);
        Session_flush_flags[0] = r.keep_alive;
        calls.clear();
        scan("1", r.symbology);
        std::vector<std::string> seen;
        // Other records are left out but the order is kept, so the timing mark has to come after
        // the data.
        for (const std::string& c : calls)
            if (c.rfind("send ", 0) == 0 || c.rfind("timing ", 0) == 0) seen.push_back(c);
        EXPECT_EQ(r.calls, seen);
        Shutdown_vthp_session(0);
    }
    // The last row already leaves the flag at 1; setting it here keeps that true for later tests
    // if the rows are reordered.
    Session_flush_flags[0] = 1;
}

TEST_F(VthpScanTest, ScanAtTheLimitWithEveryAffixIsSentWholeAndOnePastIsRefused) {
    VtScreen* screen = session(0, 2);
    const std::string twenty = "01234567890123456789";
    set_affixes(CODE39, twenty.c_str(), twenty.c_str(), twenty.c_str());
    // The strip text is set but does not match data made of 'x', so both prefixes stay and the
    // output reaches its greatest length, the limit plus 80 bytes.
    set_affix(pConfig->ScanStripText, &pConfig->ScanStripTextLength, twenty.c_str());
    set_terminator(screen, twenty);
    for (int length : {VTHP_SCAN_DATA_LIMIT - 1, VTHP_SCAN_DATA_LIMIT, VTHP_SCAN_DATA_LIMIT + 1}) {
        SCOPED_TRACE(length);
        calls.clear();
        // An exact-size heap copy, so an over-read is seen by the sanitizer.
        std::unique_ptr<BYTE[]> data(new BYTE[static_cast<std::size_t>(length)]);
        std::memset(data.get(), 'x', static_cast<std::size_t>(length));
        Handle_vthp_scan_port_data(0, data.get(), CODE39, static_cast<WORD>(length));
        if (length <= VTHP_SCAN_DATA_LIMIT) {
            EXPECT_EQ(sent(), twenty + twenty + std::string(static_cast<std::size_t>(length), 'x') + twenty + twenty);
        } else {
            // A scan one byte too long is refused whole rather than cut: the list holds no send.
            EXPECT_EQ(calls, (std::vector<std::string>{"error beep", "message [   Scan TOO Long    |-|-|-] mode 2"}));
        }
    }
}

TEST_F(VthpScanTest, DamagedAffixLengthsAndRandomScansStayInBounds) {
    VtScreen* screen = session(0, 2);
    // A damaged configuration: lengths past their 20-byte fields.
    pConfig->ScanSymbologyPrefixLength[CODE39] = 255;
    pConfig->ScanSymbologySuffixLength[CODE39] = 255;
    pConfig->ScanPrefixLength = 255;
    pConfig->ScanPrefixOn = 1;
    pConfig->ScanStripTextLength = 255;
    screen->scan_terminator_len = 255;
    // A fixed seed gives the same scans on each run, so a failure can be repeated.
    std::mt19937 random(27);
    for (int i = 0; i < 200; ++i) {
        // Gives 0 to VTHP_SCAN_DATA_LIMIT + 1, which takes in the empty scan and the one that is
        // too long.
        const int length = static_cast<int>(random() % (VTHP_SCAN_DATA_LIMIT + 2));
        std::unique_ptr<BYTE[]> data(new BYTE[static_cast<std::size_t>(length) + 1]);
        for (int j = 0; j < length; ++j) data[j] = static_cast<BYTE>(random());
        calls.clear();
        // Symbologies 0 to 129 cover both affixed ones, the status code 128 and values past the
        // affix table.
        Handle_vthp_scan_port_data(0, data.get(), random() % 130, static_cast<WORD>(length));
        // A byte may be recorded as four characters, as CR is in "<0D>", hence the factor 4. The
        // 80 stands for four affixes of 20 bytes: global prefix, symbology prefix, suffix and
        // terminator.
        EXPECT_LE(sent().size(), 4 * (static_cast<std::size_t>(VTHP_SCAN_DATA_LIMIT) + 80));
    }
}

}  // namespace
