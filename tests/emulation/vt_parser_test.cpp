// The VT data-stream parser: sequences split across blocks, controls inside
// sequences, 8-bit controls by level, the pass-through modes and their
// endings, parameter limits, and random input.

#include "vthp_test_support.h"

#include "emulation/vt/vt_internal.h"
#include "emulation/vt/vt_services.h"
#include "foundation/code_page_session.h"
#include "session/device_port.h"
#include "session/terminal_port.h"
#include "terminal/host_services.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

using vthp_test::VthpTest;

namespace {

std::vector<std::string> printed;
std::vector<std::string> com_sent;

class VtParserTest : public VthpTest {
protected:
    void SetUp() override {
        VthpTest::SetUp();
        printed.clear();
        com_sent.clear();
    }
    static void sinks() {
        DevicePort& devices = Devices();
        devices.Open_print_job = [](int) { return true; };
        devices.Print_job_data = [](int, const BYTE* data, int length) {
            printed.push_back(vthp_test::shown(data, length));
            return true;
        };
        devices.Open_com_pass_through = [] { return true; };
        devices.Com_port_write = [](const BYTE* data, int length) {
            com_sent.push_back(vthp_test::shown(data, length));
            return length;
        };
        Terminal().CheckActivityTimeouts = [](int) {};
    }
    void fresh() {
        Reset_vthp_services();
        vthp_test::install_fakes();
    }
};

struct SplitCase {
    const char* name;
    std::string stream;
    int level;
};

TEST_F(VtParserTest, EverySequenceSplitAtEveryByteGivesTheSameScreen) {
    const std::vector<SplitCase> cases = {
        {"cursor position", "ab\x1b[10;20Hc", 2},
        {"cursor up after text", "\x1b[5;5Hxy\x1b[2Az", 2},
        {"CR inside CSI", "abcdef\x1b[2\rCz", 2},
        {"BS inside CSI", "abcdef\x1b[1\x08" "Cz", 2},
        {"single escapes", "a\x1b" "Db\x1bMc\x1b" "Ed", 2},
        {"designation", "a\x1b(0b\x1b)Bc", 2},
        {"ESC SP G", "a\x1b G\x1b[cb", 2},
        {"DCS skipped", "a\x1bP1;2|xyz\x1b\\b", 2},
        {"8-bit DCS skipped", "a\x90qwe\x9c" "b", 2},
        {"8-bit CSI", "a\x9b" "3Cb", 2},
        {"OSC", "a\x1b]2;title\x07" "b", 2},
        {"private ESC $", "a\x1b$ Bb", 2},
        {"HP ampersand", "a\x1b&dBb", 2},
        {"VT100 stripped CSI", "\x1b[3;3Ha\x1b[\xc1" "b", 1},
        {"VT100 DCS written", "a\x1bPxy", 1},
        {"many parameters", "\x1b[2;3;4;5;6;7;8;9;1;2;3;4;5;6;7;8;9;1;2;3;4;5Hq", 2},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        VtScreen* whole = session(0, c.level);
        feed(0, c.stream);
        const std::vector<std::string> expected = picture(whole, 12, 24);
        EXPECT_EQ(0, whole->held_length);
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            SCOPED_TRACE(FormatString("cut after %zu bytes", cut));
            fresh();
            VtScreen* screen = session(0, c.level);
            feed(0, c.stream.substr(0, cut));
            feed(0, c.stream.substr(cut));
            EXPECT_EQ(expected, picture(screen, 12, 24));
            EXPECT_EQ(0, screen->held_length);
        }
        fresh();
        VtScreen* screen = session(0, c.level);
        for (char byte : c.stream) feed(0, std::string(1, byte));
        EXPECT_EQ(expected, picture(screen, 12, 24));
    }
}

TEST_F(VtParserTest, CursorPositionSplitActsOnlyWhenTheRestArrives) {
    VtScreen* screen = session(0);
    feed(0, "\x1b[10");
    EXPECT_EQ(0, screen->cursor_row);
    feed(0, ";");
    EXPECT_EQ(0, screen->cursor_row);
    feed(0, "20H");
    EXPECT_EQ(9, screen->cursor_row);
    EXPECT_EQ(19, screen->cursor_column);
}

TEST_F(VtParserTest, EscAtTheBlockEndWaitsForTheNextBlock) {
    VtScreen* screen = session(0);
    feed(0, "ab\x1b");
    EXPECT_EQ(VT_ESC_ESCAPE, screen->esc_state);
    EXPECT_EQ(0, screen->held_length) << "kept as a state, not as bytes";
    EXPECT_EQ(2, screen->cursor_column);
    feed(0, "[C");
    EXPECT_EQ(3, screen->cursor_column);
    EXPECT_EQ(VT_ESC_NONE, screen->esc_state);
    EXPECT_EQ(0, screen->held_length);
}

TEST_F(VtParserTest, CarriageReturnInsideACsiActsAtOnceAndTheSequenceStillActs) {
    VtScreen* screen = session(0);
    feed(0, "abcdef\x1b[2\rCz");
    EXPECT_EQ("abzdef    ", row(screen, 0, 10));
    EXPECT_EQ(3, screen->cursor_column);
}

TEST_F(VtParserTest, ControlInsideACsiCutByTheBlockEndActsOnce) {
    VtScreen* screen = session(0);
    feed(0, "abcdef\x1b[2\r");
    EXPECT_EQ(0, screen->cursor_column);
    feed(0, "\rC\nz");
    EXPECT_EQ("  z       ", row(screen, 1, 10));
    EXPECT_EQ(1, screen->cursor_row);
}

TEST_F(VtParserTest, EightBitControlsActOnlyAtVt200Level) {
    VtScreen* vt200 = session(0, 2);
    feed(0, "\x9b" "2Cx\x84y");
    EXPECT_EQ("  x       ", row(vt200, 0, 10));
    EXPECT_EQ("   y      ", row(vt200, 1, 10));

    VtScreen* vt100 = session(1, 1);
    feed(1, "\x9b" "2Cx\x84y");
    EXPECT_EQ("\x9b" "2Cx\x84y    ", row(vt100, 0, 10));
    EXPECT_EQ(0, vt100->cursor_row);
}

TEST_F(VtParserTest, HighBitsAreStrippedInsideSequencesBelowVt200) {
    VtScreen* screen = session(0, 1);
    feed(0, "\x1b[5;5H\x1b[\xc1z");
    EXPECT_EQ(3, screen->cursor_row);
    EXPECT_EQ("    z     ", row(screen, 3, 10));
}

TEST_F(VtParserTest, SevenBitControlsSettingTurnsEightBitControlsOff) {
    VtScreen* screen = session(0, 2);
    screen->settings.no_c1_setting = 1;
    feed(0, "\x9b" "2C");
    EXPECT_EQ("\x9b" "2C       ", row(screen, 0, 10));
}

TEST_F(VtParserTest, DeviceControlStringIsSkippedOnlyAtVt200Level) {
    VtScreen* vt200 = session(0, 2);
    feed(0, "a\x1bPq#0;1\x1b\\b");
    EXPECT_EQ("ab        ", row(vt200, 0, 10));
    VtScreen* vt100 = session(1, 1);
    feed(1, "a\x1bPq#0;1\x1b\\b");
    EXPECT_EQ("aq#0;1b   ", row(vt100, 0, 10));
}

TEST_F(VtParserTest, PrinterControllerPrintsEverythingUpToItsEnding) {
    sinks();
    VtScreen* screen = session(0);
    feed(0, "\x1b[5iab\x1b[4mcd\x1b[4ixy");
    EXPECT_EQ((std::vector<std::string>{"ab", "<1B>[4mcd"}), printed);
    EXPECT_EQ("xy        ", row(screen, 0, 10));
    EXPECT_EQ(0, screen->printer_controller);
}

TEST_F(VtParserTest, PrinterControllerEndingVariants) {
    sinks();
    const std::vector<std::string> endings = {"\x1b[4i", "\x1b[?4i", "\x9b" "4i", "\x9b?4i"};
    for (const std::string& ending : endings) {
        SCOPED_TRACE(vthp_test::shown(ending.data(), static_cast<int>(ending.size())));
        fresh();
        printed.clear();
        VtScreen* screen = session(0);
        feed(0, "\x1b[?5ip" + ending + "s");
        EXPECT_EQ((std::vector<std::string>{"p"}), printed);
        EXPECT_EQ("s    ", row(screen, 0, 5));
        EXPECT_EQ(0, screen->printer_controller);
    }
}

TEST_F(VtParserTest, EightBitEndingInsideAPrintedRunEndsThePrinterController) {
    sinks();
    VtScreen* screen = session(0);
    feed(0, "\x1b[5iab\x9b" "4ixy");
    EXPECT_EQ((std::vector<std::string>{"ab"}), printed);
    EXPECT_EQ("xy        ", row(screen, 0, 10));
}

TEST_F(VtParserTest, PrinterControllerHoldsAnUndecidedEndingAtTheBlockEnd) {
    sinks();
    VtScreen* screen = session(0);
    feed(0, "\x1b[5iab\x1b[?");
    EXPECT_EQ((std::vector<std::string>{"ab"}), printed);
    EXPECT_EQ(VT_ESC_PASSTHROUGH_END, screen->esc_state);
    EXPECT_EQ(3, screen->sequence_length);
    EXPECT_EQ(1, screen->printer_controller);
    feed(0, "4ixy");
    EXPECT_EQ((std::vector<std::string>{"ab"}), printed);
    EXPECT_EQ("xy        ", row(screen, 0, 10));
    EXPECT_EQ(0, screen->printer_controller);
}

TEST_F(VtParserTest, PrinterControllerWithoutAPrintJobDropsItsData) {
    VtScreen* screen = session(0);
    feed(0, "\x1b[5iab\x1b[4icd");
    EXPECT_EQ("cd        ", row(screen, 0, 10));
    EXPECT_TRUE(printed.empty());
}

TEST_F(VtParserTest, ComPassThroughSendsEverythingUpToItsEnding) {
    sinks();
    VtScreen* screen = session(0);
    feed(0, "\x1b%5Pab\x1b[1m\x9b" "c\x1b%4");
    EXPECT_EQ(1, screen->com_passthrough);
    feed(0, "Pz");
    EXPECT_EQ((std::vector<std::string>{"ab", "<1B>[1m<9B>c"}), com_sent);
    EXPECT_EQ("z         ", row(screen, 0, 10));
    EXPECT_EQ(0, screen->com_passthrough);
}

TEST_F(VtParserTest, ParametersAreCountedAndNumbersSaturate) {
    VtScreen* screen = session(0);
    feed(0, "\x1b[99999999999999999999;3Hq");
    EXPECT_EQ(GetSessionRows(0) - 1, screen->cursor_row);
    EXPECT_EQ(3, screen->cursor_column);
    std::string many = "\x1b[";
    for (int i = 0; i < 500; ++i) many += "7;";
    feed(0, many + "H");
    EXPECT_EQ(6, screen->cursor_row);
    EXPECT_EQ(6, screen->cursor_column);
}

TEST_F(VtParserTest, DeviceAttributesAreAnswered) {
    VtScreen* screen = session(0);
    feed(0, "\x1b[c\x1b[>c\x1bZ");
    EXPECT_EQ((std::vector<std::string>{"send 0 <1B>[?62;1;2;6;8;9c", "send 0 <1B>[>1;21;0c", "send 0 <1B>[?62;1;2;6;8;9c"}),
              vthp_test::sends());
    (void)screen;
}

// ---- Control sequences left open at a block's end

// The screen as the cells, colours and field flags of the first rows, the
// cursor and the replies sent: what a sequence can change.
std::string screen_state(const VtScreen* screen) {
    std::string image(reinterpret_cast<const char*>(screen->cells), 2 * 6 * 80);
    image.append(reinterpret_cast<const char*>(screen->colours), 6 * 80);
    image.append(reinterpret_cast<const char*>(screen->cell_flags), 6 * 80);
    image += FormatString("cursor %d,%d origin %d insert %d wrap %d\n", screen->cursor_row, screen->cursor_column,
                          screen->origin_mode, screen->insert_mode, screen->autowrap);
    for (const std::string& sent : vthp_test::sends()) image += sent + "\n";
    return image;
}

TEST_F(VtParserTest, ControlSequencesCutAnywhereActAsWholeOnes) {
    const std::vector<SplitCase> cases = {
        {"DEC private mode and origin", "\x1b[3;10r\x1b[?6h\x1b[2;3Hq", 2},
        {"SGR list", "\x1b[1;2;3;4;5;6;7;8;9;31;44;1;2;3;4;5;6;7;8;9;32mab", 2},
        {"leading zeros and saturated values", "\x1b[0000003;99999999Hz", 2},
        {"many separators", "\x1b[" + std::string(300, ';') + "5Hz", 2},
        {"8-bit CSI with a prefix", "\x9b?6h\x9b" "5;5Hq", 2},
        {"DECSCA intermediate", "\x1b[1\"qab\x1b[0\"qc\x1b[?1J", 2},
        {"CR inside after the parameters", "abcdef\x1b[12\r0Cz", 2},
        {"high bit stripped below VT200", "\x1b[3;3Ha\x1b[1\xc1" "b", 1},
        {"DECSTR", "abc\x1b[1;1H\x1b[4h\x1b[!pX\x1b[4h\x1b[!1pY", 2},
        {"a digit before the question mark", "\x1b[?7l\x1b[0?7h" + std::string(90, 'w'), 2},
        {"device attributes and status", "\x1b[c\x1b[>c\x1b[5;6H\x1b[6n\x1b[?6n", 2},
        {"insert and erase", "abcdef\x1b[1;3H\x1b[2@\x1b[1;1H\x1b[2P\x1b[0K", 2},
        {"controls around an intermediate", "abcdef\x1b[\r1\b\"\bqgh\x1b[0\"q\x1b[4\r\x1b!p", 2},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        VtScreen* whole = session(0, c.level);
        feed(0, c.stream);
        const std::string expected = screen_state(whole);
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            SCOPED_TRACE(FormatString("cut after %zu bytes", cut));
            fresh();
            VtScreen* screen = session(0, c.level);
            feed(0, c.stream.substr(0, cut));
            EXPECT_EQ(0, screen->held_length) << "kept as the parser's state, not held for a join";
            feed(0, c.stream.substr(cut));
            EXPECT_EQ(expected, screen_state(screen));
            EXPECT_EQ(0, screen->held_length);
            EXPECT_EQ(0, screen->csi_open);
        }
        fresh();
        VtScreen* screen = session(0, c.level);
        for (char byte : c.stream) feed(0, std::string(1, byte));
        EXPECT_EQ(expected, screen_state(screen));
    }
}

// Regression: an ESC inside an unfinished sequence was run as a control and
// dropped, so the new sequence's parameters were read into the old one and
// its bytes printed as text ("abc\e[1;\e[2Jxyz" showed "abc2Jxyz"). The ESC
// cancels the old sequence and starts the new one, whole or cut anywhere.
struct CancelCase {
    const char* name;
    std::string stream;
    std::string row0;     // the first 10 columns afterwards
    int cursor_column;
    std::vector<std::string> replies;
};

TEST_F(VtParserTest, EscInsideAnUnfinishedSequenceCancelsItAndStartsTheNext) {
    const std::vector<CancelCase> cases = {
        {"erase after a cut CSI", "abc\x1b[1;\x1b[2Jxyz", "   xyz    ", 6, {}},
        {"status report after a cut CSI", "ab\x1b[12\x1b[6n", "ab        ", 2, {"send 0 <1B>[1;3R"}},
        {"after a prefix", "ab\x1b[?\x1b[1;5Hc", "ab  c     ", 5, {}},
        {"after an intermediate", "ab\x1b[1\"\x1b[Cc", "ab c      ", 4, {}},
        {"controls before the ESC still act", "abcd\x1b[3\r\x1b[Cz", "azcd      ", 2, {}},
        {"escape intermediate", "ab\x1b(\x1b[Cc", "ab c      ", 4, {}},
        {"ESC SP cancelled", "ab\x1b \x1b" "Dc", "ab        ", 3, {}},
        {"line size cancelled", "ab\x1b#\x1b[1;6Hc", "ab   c    ", 6, {}},
        // 0x9B stripped is an ESC: "ESC 2" is an escape of its own, then text.
        {"stripped 8-bit byte below VT200 is an ESC", "ab\x1b[1\x9b" "2Cc", "abCc      ", 4, {}},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int level = std::string(c.name).find("VT200") != std::string::npos ? 1 : 2;
        auto check = [&](VtScreen* screen) {
            EXPECT_EQ(c.row0, row(screen, 0, 10));
            EXPECT_EQ(c.cursor_column, screen->cursor_column);
            EXPECT_EQ(c.replies, vthp_test::sends());
            EXPECT_EQ(VT_ESC_NONE, screen->esc_state);
            EXPECT_EQ(0, screen->csi_open);
        };
        fresh();
        VtScreen* whole = session(0, level);
        feed(0, c.stream);
        check(whole);
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            SCOPED_TRACE(FormatString("cut after %zu bytes", cut));
            fresh();
            VtScreen* screen = session(0, level);
            feed(0, c.stream.substr(0, cut));
            feed(0, c.stream.substr(cut));
            check(screen);
        }
        fresh();
        VtScreen* screen = session(0, level);
        for (char byte : c.stream) feed(0, std::string(1, byte));
        check(screen);
    }
}

// Regression: the whole rest of a sequence cut by a block edge used to be
// kept as bytes and joined in front of the next block. Now its parameters
// are kept and nothing is held.
// Text, carriage returns and cursor addresses whole in a block take the block
// loop's fast path; cut at every byte they go through the per-byte handling
// and the open-sequence state. Both give the same screen, cursor and modes,
// at the edges of the fast path too (addresses of every length and out of
// range, a pending wrap, wide rows, a region, the modes it leaves to the long
// way, a shifted set).
TEST_F(VtParserTest, TextAndCursorAddressesOnTheFastPathActAsWhenCut) {
    const std::vector<SplitCase> cases = {
        {"addresses of every length",
         "\x1b[Ha\x1b[;5Hb\x1b[3Hc\x1b[4;Hd\x1b[05;006He\x1b[100;200Hf\x1b[2;3;4Hg\x1b[6;7fh\x1b[12345;1Hi", 2},
        {"text to the row end, autowrap off then on", "\x1b[1;77Habcdef\x1b[?7h\x1b[2;78Habcdef\r\nxy", 2},
        {"double-width row", "\x1b[3;1H\x1b#6\x1b[3;2Habc\x1b[4;1Hdef", 2},
        {"colours and carriage returns", "\x1b[31;42mab\rc\x1b[1;33md\x1b[me\x1b[44;5mf", 2},
        {"origin mode and a region", "\x1b[2;5r\x1b[?6h\x1b[1;1Hq\x1b[9;3Hs\x1b[?6l\x1b[1;1Hr", 2},
        {"insert mode", "abc\x1b[4h\x1b[1;2Hx\x1b[4ly", 2},
        {"G1 shifted in", "\x0e" "ab\x0f\x1b[2;2Hc\x1b)0\x0e" "d\x0f" "e", 2},
        {"printer controller", "ab\x1b[5icd\x1b[4i\x1b[2;2Hef", 2},
        {"VT100 level", "\x1b[3;3Hab\rc\x1b[1;1Hd", 1},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        VtScreen* whole = session(0, c.level);
        feed(0, c.stream);
        const std::string expected = screen_state(whole);
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            SCOPED_TRACE(FormatString("cut after %zu bytes", cut));
            fresh();
            VtScreen* screen = session(0, c.level);
            feed(0, c.stream.substr(0, cut));
            feed(0, c.stream.substr(cut));
            EXPECT_EQ(expected, screen_state(screen));
        }
        fresh();
        VtScreen* screen = session(0, c.level);
        for (char byte : c.stream) feed(0, std::string(1, byte));
        EXPECT_EQ(expected, screen_state(screen));
    }
    // One picture to anchor the table: the addresses clamp to the screen.
    fresh();
    VtScreen* screen = session(0);
    feed(0, "\x1b[100;200Hf\x1b[05;006He");
    EXPECT_EQ("     e", row(screen, 4, 6));
    EXPECT_EQ("f", row(screen, GetSessionRows(0) - 1, 80).substr(79));
}

TEST_F(VtParserTest, PlainSequenceCutByABlockEdgeIsKeptAsParametersNotBytes) {
    VtScreen* screen = session(0);
    feed(0, "\x1b[?");
    EXPECT_EQ(0, screen->held_length);
    EXPECT_EQ(1, screen->csi_open);
    feed(0, "6");
    feed(0, "h\x1b[12;3");
    EXPECT_EQ(0, screen->held_length);
    EXPECT_EQ(1, screen->origin_mode);
    feed(0, "4Hq");
    EXPECT_EQ(0, screen->csi_open);
    EXPECT_EQ(11, screen->cursor_row);
    EXPECT_EQ(34, screen->cursor_column);
}

TEST_F(VtParserTest, OpenSequencePastTheHoldLimitIsDroppedWithALogLine) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("vt.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    VtScreen* screen = session(0);
    std::string parameters;
    for (int i = 0; i < 2000; ++i) parameters += "1;";
    feed(0, "\x1b[" + parameters);
    EXPECT_EQ(1, screen->csi_open) << "4002 bytes still fit";
    // The limit falls 94 bytes into this block: the "o" after them would be
    // the final, but it is past the limit, and data.
    feed(0, parameters.substr(0, 94) + "ok");
    EXPECT_EQ(0, screen->csi_open);
    EXPECT_EQ(0, screen->held_length);
    EXPECT_EQ("ok", row(screen, 0, 2)) << "the bytes after the dropped sequence are data";
    CloseLog();
    EXPECT_NE(std::string::npos,
              test_support::ReadFileBytes(log_file).find("unterminated sequence of more than 4096 bytes"));
}

// screen_state with what escape sequences change besides: line sizes, the
// designated sets and the 8-bit reply setting.
std::string escape_state(const VtScreen* screen) {
    std::string image = screen_state(screen);
    for (int r = 0; r < 6; ++r) image += FormatString("line %d size %d\n", r, screen->line_attributes[r]);
    image += FormatString("sets %d %d %d %d c1 %d\n", screen->g_sets[0], screen->g_sets[1], screen->g_sets[2],
                          screen->g_sets[3], screen->settings.c1_8bit);
    return image;
}

struct EscapeSplitCase {
    const char* name;
    std::string stream;
    int level;
    bool state_only;  // no cut leaves bytes held: every open sequence is a state
};

// Regression: a lone ESC, an intermediate waiting for its final byte and a
// device control string cut by a block edge used to be held as bytes and
// joined in front of the next block. They are states of the parser now; any
// cut still gives the screen of the whole stream.
TEST_F(VtParserTest, EscapesAndDeviceControlStringsCutAnywhereAreKeptAsStates) {
    const std::vector<EscapeSplitCase> cases = {
        {"single escapes", "a\x1b" "Db\x1bMc\x1b" "Ed\x1b" "7\x1b[5;5H\x1b" "8e", 2, true},
        {"controls after the ESC", "ab\x1b\r\n" "Dz\x1b\x08" "Mq", 2, true},
        {"designations and shifts", "a\x1b(0q\x1b)0\x0eqx\x0f\x1b(Bq", 2, true},
        {"controls before the final", "\x1b(\r0q\x1b#\n6ab\x1b(\x08" "Bq", 2, true},
        {"G2 and G3 at VT200", "\x1b*0\x1bnq\x1b+A\x1boq\x1b(Bq", 2, true},
        {"line sizes and alignment", "ab\x1b#6cd\r\n\x1b#3x\x1b#8", 2, true},
        {"8-bit replies", "a\x1b G\x1b[c\x1b F\x1b[c", 2, true},
        {"DCS skipped", "a\x1bP1;2|xyz\x1b\\b\x1bPq\x1bxc", 2, true},
        {"8-bit DCS and its ST", "a\x90qw\r\ne\x9c" "b\x90\x1b" "Xc", 2, true},
        {"VT100 high bits before the final", "\x1b(\xb0q\x1b#\xb6" "ab\x1b(\x8d" "Bq", 1, true},
        {"VT100 DCS written", "a\x1bPxy\x1bP", 1, true},
        {"an 8-bit byte where the final stands", "a\x1b(\xc1" "Bq\x1b#\xe8" "8z", 2, true},
        {"8-bit bytes after an intermediate are data", "a\x1b(\xc1\xc2\r\xc3" "Bq\x1b#\xe8\xe9\x1b[2C" "8z", 2, true},
        // Ended past the hold limit: dropped at the limit, wherever the reads
        // cut it, and the bytes after the limit are text.
        {"DCS ended past the hold limit", "a\x1bP" + std::string(4200, 'x') + "\x1b\\b", 2, true},
    };
    for (const EscapeSplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        VtScreen* whole = session(0, c.level);
        feed(0, c.stream);
        const std::string expected = escape_state(whole);
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            SCOPED_TRACE(FormatString("cut after %zu bytes", cut));
            fresh();
            VtScreen* screen = session(0, c.level);
            feed(0, c.stream.substr(0, cut));
            if (c.state_only) {
                EXPECT_EQ(0, screen->held_length);
            }
            feed(0, c.stream.substr(cut));
            EXPECT_EQ(expected, escape_state(screen));
        }
        fresh();
        VtScreen* screen = session(0, c.level);
        for (char byte : c.stream) {
            feed(0, std::string(1, byte));
            if (c.state_only) {
                ASSERT_EQ(0, screen->held_length);
            }
        }
        EXPECT_EQ(expected, escape_state(screen));
    }
}

std::vector<std::string> rfid_commands;

// escape_state with what the whole-read sequences and the pass-through modes
// leave: the window title, the keyboard lock, RFID commands, the modes, and
// the bytes printed and sent to the port (joined: how a run is cut into calls
// is no part of what the printer gets).
std::string kept_sequence_state(const VtScreen* screen) {
    std::string image = escape_state(screen);
    image += FormatString("title [%s] keyboard %d printer %d com %d\n", screen->window_title,
                          screen->keyboard_disabled, screen->printer_controller, screen->com_passthrough);
    for (const std::string& command : rfid_commands) image += "rfid " + command + "\n";
    image += "printed ";
    for (const std::string& piece : printed) image += piece;
    image += "\ncom ";
    for (const std::string& piece : com_sent) image += piece;
    return image + "\n";
}

// Regression: operating-system commands, ESC R and ESC X strings, ESC $, ESC %
// and ESC & sequences and the pass-through modes' endings cut by a block edge
// used to be held as bytes and joined in front of the next block. They are
// kept as the sequence's own bytes now, and the next block is parsed where it
// stands; any cut still gives the whole stream's screen, title, replies and
// device output, and no cut leaves bytes held (but where a handler holds what
// follows the sequence itself, as the ampersand handlers do for a softkey).
TEST_F(VtParserTest, StringsDeviceSequencesAndPassThroughEndingsCutAnywhereKeepNoHeldBytes) {
    const std::vector<EscapeSplitCase> cases = {
        {"OSC titles by BEL and ST", "a\x1b]2;first\x07" "b\x1b]0;sec ond\x1b\\c", 2, true},
        {"8-bit OSC", "a\x9d" "2;eight\x9c" "b", 2, true},
        {"VT100 OSC stripped to 7 bits", "a\x1b]2;\xd4itle\x07" "b", 1, true},
        {"VT100 ST with an 8-bit backslash", "a\x1b]2;t\x1b\xdc" "b\x1bRxy\x1b\xdc" "c", 1, true},
        {"ESC R and 8-bit PU2 strings", "a\x1bRxyz\x1b\\b\x92qq\x9c" "c", 2, true},
        {"ESC X and SOS strings", "a\x1bXnothing\x1b\\b\x98q\x9c" "c", 2, true},
        {"ESC $ to the RFID reader", "a\x1b$12;3Bb\x1b$ Cc", 2, true},
        {"ESC % keyboard and control", "ab\x1b%0K\x1b%13Cc\x1b%1K", 2, true},
        {"ESC & on a VT screen", "a\x1b&dBb", 2, true},
        {"ESC & softkey whose label the handler holds", "a\x1b&f1k2Lxyb\x1b&dBc", 2, false},
        {"printer controller and its endings", "\x1b[5iab\x1b[4mcd\x1b[?4ixy\x1b[?5iq\x9b?4iz", 2, true},
        {"printer controller not ended", "\x1b[5iab\x9b" "5xy\x1b[?3i\x1b[4iz", 2, true},
        {"COM pass-through", "\x1b%5Pab\x1b[1m\x1b%4x\x1b%4Pz", 2, true},
        // Ended past the hold limit: dropped at the limit, wherever the reads
        // cut it, and the bytes after the limit are text.
        {"OSC ended past the hold limit", "a\x1b]2;" + std::string(4200, 'x') + "\rb", 2, true},
        {"ESC % ended past the hold limit", "a\x1b%" + std::string(4200, '1') + "Kb", 2, true},
    };
    for (const EscapeSplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = [&] {
            fresh();
            sinks();
            Devices().RfidHostCommand = [](int, const BYTE* parameters, int length, BYTE final) {
                rfid_commands.push_back(vthp_test::shown(parameters, length) + static_cast<char>(final));
            };
            printed.clear();
            com_sent.clear();
            rfid_commands.clear();
            return session(0, c.level);
        };
        VtScreen* whole = start();
        feed(0, c.stream);
        const std::string expected = kept_sequence_state(whole);
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            SCOPED_TRACE(FormatString("cut after %zu bytes", cut));
            VtScreen* screen = start();
            feed(0, c.stream.substr(0, cut));
            if (c.state_only) {
                EXPECT_EQ(0, screen->held_length);
            }
            feed(0, c.stream.substr(cut));
            EXPECT_EQ(expected, kept_sequence_state(screen));
            EXPECT_EQ(VT_ESC_NONE, screen->esc_state);
        }
        VtScreen* screen = start();
        for (char byte : c.stream) {
            feed(0, std::string(1, byte));
            if (c.state_only) {
                ASSERT_EQ(0, screen->held_length);
            }
        }
        EXPECT_EQ(expected, kept_sequence_state(screen));
    }
}

// Regression: an 8-bit CSI that ended a block inside the printer controller
// was held behind an ESC of the holder's own, which was then printed when
// the bytes turned out not to be the ending.
TEST_F(VtParserTest, EightBitCsiCutInsideThePrinterControllerPrintsOnlyTheHostsBytes) {
    sinks();
    VtScreen* screen = session(0);
    feed(0, "\x1b[5iab\x9b");
    EXPECT_EQ(VT_ESC_PASSTHROUGH_END, screen->esc_state);
    feed(0, "5xy");
    std::string all;
    for (const std::string& piece : printed) all += piece;
    EXPECT_EQ("ab<9B>5xy", all);
    EXPECT_EQ(1, screen->printer_controller);
}

TEST_F(VtParserTest, OperatingSystemCommandPastTheHoldLimitIsDroppedWithALogLine) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("vt.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    VtScreen* screen = session(0);
    feed(0, "\x1b]2;" + std::string(1998, 'x'));
    feed(0, std::string(2000, 'x'));
    EXPECT_EQ(VT_ESC_SEQUENCE, screen->esc_state) << "4002 bytes still fit";
    EXPECT_EQ(4002, screen->sequence_length);
    // The limit falls 94 bytes into this block: what follows it is data.
    feed(0, std::string(94, 'x') + "ok\x07");
    EXPECT_EQ(VT_ESC_NONE, screen->esc_state);
    EXPECT_EQ("ok", row(screen, 0, 2)) << "the bytes after the dropped string are data";
    EXPECT_STREQ("", screen->window_title);
    CloseLog();
    EXPECT_NE(std::string::npos,
              test_support::ReadFileBytes(log_file).find("unterminated sequence of more than 4096 bytes"));
}

TEST_F(VtParserTest, DeviceControlStringPastTheHoldLimitIsDroppedWithALogLine) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("vt.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    VtScreen* screen = session(0);
    feed(0, "\x1bP" + std::string(2000, 'x'));
    feed(0, std::string(2000, 'x'));
    EXPECT_EQ(VT_ESC_DCS, screen->esc_state) << "4002 bytes still fit";
    // The limit falls 94 bytes into this block: what follows it is data.
    feed(0, std::string(94, 'x') + "ok");
    EXPECT_EQ(VT_ESC_NONE, screen->esc_state);
    EXPECT_EQ("ok", row(screen, 0, 2)) << "the bytes after the dropped string are data";
    CloseLog();
    EXPECT_NE(std::string::npos,
              test_support::ReadFileBytes(log_file).find("unterminated sequence of more than 4096 bytes"));
}

struct HoldLimitCase {
    const char* name;
    std::string stream;
    bool dropped;  // the sequence does not end within the limit
};

// Regression: a control sequence whose end came past the hold limit acted
// when the end was in the same block as its start, and was dropped at the
// end of the first read that took it past the limit when reads cut it, the
// rest shown as text from there: the screen depended on where TCP cut the
// data. Now one whose end is not within its first 4096 bytes (the ESC and
// any controls run inside it counted) is dropped at exactly that byte with
// one log line, and the bytes after the limit are data, fed whole, cut at
// every byte or byte by byte; one ending on the limit's byte acts. The same
// for the final after an intermediate.
TEST_F(VtParserTest, SequencesPastTheHoldLimitAreDroppedAtTheLimitWhereverTheReadsCutThem) {
    const std::string on = "\x1b[?7h";  // autowrap: how much is printed after the limit shows
    const std::vector<HoldLimitCase> cases = {
        // "a", then ESC is byte 1, "[" 2, the parameters 3 on.
        {"plain parameters ending on the limit's byte", on + "a\x1b[" + std::string(4093, ';') + "Hx", false},
        {"plain parameters ending one byte past it", on + "a\x1b[" + std::string(4094, ';') + "Hx", true},
        {"8-bit CSI past it", on + "a\x9b" + std::string(4200, '1') + "mb", true},
        {"a control inside, ending on the limit's byte", on + "ab\x1b[" + std::string(4091, '0') + "\r2Cx", false},
        {"a control inside, ending one byte past it", on + "ab\x1b[" + std::string(4092, '0') + "\r2Cx", true},
        // Cut before the control, the parameters so far are written out again
        // for the long form's reader: no longer than the host's own bytes.
        {"empty parameters, then a control, ending within the limit",
         on + "ab\x1b[" + std::string(4000, ';') + "\r" + std::string(90, ';') + "Cx", false},
        {"leading zeros, then controls and an intermediate past it",
         on + "ab\x1b[" + std::string(3000, '0') + "1\r" + std::string(600, '\b') + std::string(600, '0') + "\"qx",
         true},
        {"8-bit bytes after an intermediate past it", on + "a\x1b(" + std::string(4200, '\xc1') + "0q", true},
        {"controls after an intermediate past it", on + "ab\x1b(" + std::string(4200, '\r') + "0q", true},
    };
    // The log gets a line or two per run, each written through to the disk
    // (O_DSYNC): on the memory file system, where there is one, that costs
    // little next to the parse.
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string saved_tmpdir = tmpdir ? tmpdir : "";
    if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    test_support::TempDir dir;
    if (tmpdir) {
        setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    const std::string log_file = dir.file("vt.log");
    SetLogSettings(3, 0xFFFFFFFF, log_file.c_str(), 64 * 1024 * 1024, 1);
    // Each run's log lines follow a line of its own.
    auto run = [&](const std::string& label, const std::vector<std::string>& reads) {
        LogLine(3, LOG_VTHP, "run %s", label.c_str());
        fresh();
        VtScreen* screen = session(0);
        for (const std::string& read : reads) feed(0, read);
        return escape_state(screen);
    };
    std::vector<std::string> labels;
    for (const HoldLimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        labels.push_back(std::string(c.name) + " whole");
        const std::string expected = run(labels.back(), {c.stream});
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            SCOPED_TRACE(FormatString("cut after %zu bytes", cut));
            labels.push_back(FormatString("%s cut %zu", c.name, cut));
            ASSERT_EQ(expected, run(labels.back(), {c.stream.substr(0, cut), c.stream.substr(cut)}));
        }
        std::vector<std::string> bytes;
        for (char byte : c.stream) bytes.emplace_back(1, byte);
        labels.push_back(std::string(c.name) + " byte by byte");
        EXPECT_EQ(expected, run(labels.back(), bytes));
    }
    CloseLog();
    // Every run logged the drop once (and nothing else about the sequence),
    // or nothing when it acted.
    const std::string log = test_support::ReadFileBytes(log_file);
    std::size_t at = 0;
    std::size_t next_case = 0;
    std::size_t runs_of_case = 0;
    for (const std::string& label : labels) {
        const std::size_t begin = log.find("| run " + label + "\r\n", at);
        ASSERT_NE(std::string::npos, begin) << label;
        const std::size_t end = log.find("| run ", begin + 1);
        const std::string lines = log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        at = begin + 1;
        const HoldLimitCase& c = cases[next_case];
        std::size_t drops = 0;
        for (std::size_t k = lines.find("unterminated sequence"); k != std::string::npos;
             k = lines.find("unterminated sequence", k + 1))
            ++drops;
        const bool logged = lines.find("VT: unterminated sequence of more than 4096 bytes dropped") != std::string::npos;
        EXPECT_EQ(c.dropped ? 1u : 0u, drops) << label;
        EXPECT_EQ(c.dropped, logged) << label;
        if (++runs_of_case == c.stream.size() + 1) {
            ++next_case;
            runs_of_case = 0;
        }
    }
}

TEST_F(VtParserTest, TwoSessionsKeepTheirOwnOpenSequences) {
    VtScreen* first = session(0);
    VtScreen* second = session(1);
    feed(0, "\x1b[?");
    feed(1, "\x1b[3");
    feed(0, "6h\x1b[3;10r\x1b[2");
    feed(1, ";4");
    feed(0, ";3Hx");
    feed(1, "Hy");
    EXPECT_EQ(1, first->origin_mode);
    EXPECT_EQ(0, second->origin_mode);
    EXPECT_EQ("  x", row(first, 3, 3));
    EXPECT_EQ("   y", row(second, 2, 4));
}

TEST_F(VtParserTest, RandomBytesNeverCrashAndKeepTheStateInRange) {
    sinks();
    std::mt19937 random(20261214);
    for (int level : {1, 2}) {
        fresh();
        VtScreen* screen = session(0, level);
        for (int block = 0; block < 400; ++block) {
            std::string bytes(static_cast<std::size_t>(random() % 300), '\0');
            for (char& byte : bytes) {
                const unsigned pick = random() % 8;
                // Bias towards the bytes that start and shape sequences.
                static const char shaping[] = "\x1b[;?0123456789P\\]\x07\r\n%&$(#";
                byte = pick < 3 ? shaping[random() % (sizeof shaping - 1)] : static_cast<char>(random() % 256);
            }
            feed(0, bytes);
            ASSERT_LT(screen->cursor_row, VTHP_MAX_ROWS);
            ASSERT_LE(screen->cursor_column, screen->columns);
            ASSERT_LT(screen->held_length, 0x2000);
        }
    }
}

}  // namespace

namespace {

TEST_F(VtParserTest, BackspaceBlanksTheCellOnlyWithLocalEcho) {
    VtScreen* screen = session(0);
    feed(0, "abc\x08");
    EXPECT_EQ("abc", row(screen, 0, 3));
    EXPECT_EQ(2, screen->cursor_column);
    screen->settings.local_echo = 1;
    feed(0, "\x08");
    EXPECT_EQ("a c", row(screen, 0, 3));
    EXPECT_EQ(1, screen->cursor_column);
}

TEST_F(VtParserTest, EnquiryAnswersWithTheAnswerbackMessage) {
    VtScreen* screen = session(0);
    feed(0, "\x05");
    EXPECT_TRUE(vthp_test::sends().empty());
    std::strcpy(screen->settings.answerback, "hello");
    feed(0, "\x05");
    ASSERT_EQ(1u, vthp_test::sends().size());
    EXPECT_EQ("send 0 hello", vthp_test::sends()[0]);
}

}  // namespace

namespace {

TEST_F(VtParserTest, EightBitCsiThatLeadsADoubleByteCharacterIsWritten) {
    VtScreen* screen = session(0);
    const DWORD display = g_SessionTranslators[0].GetDisplayCodePage();
    if (!SessionSetDisplayCodePage(0, 932)) GTEST_SKIP() << "no double-byte code page here";
    ASSERT_TRUE(SessionIsDisplayLeadByte(0, 0x9B));
    feed(0, "\x9b" "2C");
    EXPECT_EQ(3, screen->cursor_column);
    SessionSetDisplayCodePage(0, display ? display : 1252);
}

// The reader of parameter bytes, whole and cut at every byte: the values,
// the separators counted, and the byte it stops at. Digit counts change from
// one parameter to the next, values saturate, and the bytes that end a run of
// digits sit just below and above the digits and in the high half.
TEST(VtParameterReader, ReadsValuesAndStopsAtTheFirstOtherByteWholeOrCut) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<int> values;  // the kept ones
        int separators;
        int stop;  // index of the byte it stops at; the text's length for none
    };
    const std::vector<Case> cases = {
        {"direct colours", "38;2;0;128;255;48;2;7;65;9m", {38, 2, 0, 128, 255, 48, 2, 7, 65, 9}, 9, 26},
        {"one to five digits", "1;22;333;4444;55555H", {1, 22, 333, 4444, 9999}, 4, 19},
        {"leading zeros", "0000003;0;00H", {3, 0, 0}, 2, 12},
        {"saturated long value", "123456789012;7x", {9999, 7}, 1, 14},
        {"empty parameters", ";;5q", {0, 0, 5}, 2, 3},
        {"ends with the text", "12;7", {12, 7}, 1, 4},
        {"ends with a separator", "12;", {12, 0}, 1, 3},
        {"an ESC after digits", "12\x1b[3m", {12}, 0, 2},
        {"a byte below the digits", "4/5", {4}, 0, 1},
        {"a byte above the digits", "4:5", {4}, 0, 1},
        {"a high byte after digits", "9\xff" "9;", {9}, 0, 1},
        {"a high byte first", "\xb5" "1", {0}, 0, 0},
        {"a private prefix", "?25h", {0}, 0, 0},
        {"nothing", "", {0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* bytes = reinterpret_cast<const BYTE*>(c.text.data());
        const int length = static_cast<int>(c.text.size());
        // Cut at every byte: the first read stops at the cut, the second goes on.
        for (int cut = 0; cut <= length; ++cut) {
            SCOPED_TRACE(FormatString("cut after %d bytes", cut));
            int values[VT_MAX_PARAMETERS + 1] = {};
            int separators = 0;
            int at = 0;
            // Each piece in a buffer of its own length, as a block would be.
            std::vector<BYTE> first(bytes, bytes + cut);
            Vt_scan_parameter_bytes(first.data(), at, cut, values, separators);
            if (at == cut) {
                std::vector<BYTE> second(bytes + cut, bytes + length);
                int rest = 0;
                Vt_scan_parameter_bytes(second.data(), rest, length - cut, values, separators);
                at = cut + rest;
            }
            EXPECT_EQ(c.stop, at);
            EXPECT_EQ(c.separators, separators);
            for (std::size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(c.values[k], values[k]) << "parameter " << k;
        }
    }
    // Past the kept parameters the values go to the spare slot and the
    // separators are still counted.
    std::string many;
    for (int k = 0; k < 20; ++k) many += std::to_string(k + 1) + ";";
    many += "m";
    int values[VT_MAX_PARAMETERS + 1] = {};
    int separators = 0;
    int at = 0;
    Vt_scan_parameter_bytes(reinterpret_cast<const BYTE*>(many.data()), at, static_cast<int>(many.size()), values,
                            separators);
    EXPECT_EQ(20, separators);
    EXPECT_EQ(static_cast<int>(many.size()) - 1, at);
    for (int k = 0; k < VT_MAX_PARAMETERS; ++k) EXPECT_EQ(k + 1, values[k]);
}

}  // namespace
