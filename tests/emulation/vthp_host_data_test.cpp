// Received host data of VT/HP sessions: sequences split across blocks, the
// holding limit, UTF-8, cursor-only blocks, the marked row, automatic answers
// and the cell-copy rule; set-up and shut-down; random blocks.

#include "vthp_test_support.h"

#include "foundation/code_page_session.h"
#include "foundation/config_command.h"
#include "session/config_port.h"
#include "session/device_port.h"

#include <cstring>
#include <random>

namespace {

using vthp_test::calls;
using vthp_test::VthpTest;

TEST_F(VthpTest, SetUpGivesACleanScreenAndShutDownFreesIt) {
    VtScreen* screen = session(1);
    ASSERT_NE(nullptr, screen);
    EXPECT_EQ(EMULATION_VTHP, Session_table[1]->emulation_type);
    EXPECT_EQ(80, screen->columns);
    // 27 is ESC itself, so by default no other byte acts as a substitute.
    EXPECT_EQ(27, screen->settings.escape_substitute);
    // -1 means that no row is marked.
    EXPECT_EQ(-1, screen->mark_row);
    EXPECT_EQ("                    ", row(screen, 0));
    Shutdown_vthp_session(1);
    // The screen was freed by the shut-down, so the old pointer must not be used from here on.
    EXPECT_EQ(nullptr, Vt_screens[1]);
    EXPECT_EQ(EMULATION_NONE, Session_table[1]->emulation_type);
}

TEST_F(VthpTest, SetUpCopiesTheConfiguredSettingsBlock) {
    pConfig->VtHpOption2 = 1;    // local echo
    pConfig->VtHpOption3 = 1;    // 8-bit replies, cleared below level 2
    pConfig->VtHpOption23 = '~';  // escape substitute
    pConfig->VtHpOption26 = 1;   // screen size reported on connect
    std::strcpy(pConfig->VtAnswerback, "ANSWER");
    pConfig->VtColumns = 132;
    VtCapsLockSetting = 1;
    // The configuration is filled in before this call because set-up copies it into the session;
    // later changes would not reach these settings.
    VtScreen* vt100 = session(0, 1);
    EXPECT_EQ(1, vt100->settings.vt_level);
    EXPECT_EQ(1, vt100->settings.local_echo);
    EXPECT_EQ(0, vt100->settings.c1_8bit);
    EXPECT_EQ('~', vt100->settings.escape_substitute);
    EXPECT_STREQ("ANSWER", vt100->settings.answerback);
    EXPECT_EQ(132, vt100->columns);
    EXPECT_EQ(1, vt100->caps_lock_default);
    EXPECT_EQ(1, vt100->screen_size_report_pending);
    // The same configuration at level 2 keeps the 8-bit replies that level 1 had cleared.
    EXPECT_EQ(1, session(1, 2)->settings.c1_8bit);
    // This global is put back by hand for the tests that follow.
    VtCapsLockSetting = 0;
}

TEST_F(VthpTest, InvalidSessionsAreRefusedWithLogLines) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("vthp.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    EXPECT_FALSE(Setup_vthp_session(4, EMULATION_VTHP));
    Shutdown_vthp_session(4);
    // Takes entry 0, so that the next set-up of the same number meets an entry in use.
    session(0);
    EXPECT_FALSE(Setup_vthp_session(0, EMULATION_VTHP)) << "an entry in use";
    // Closed before it is read, so that the lines are in the file.
    CloseLog();
    const std::string log = test_support::ReadFileBytes(log_file);
    EXPECT_NE(std::string::npos, log.find("VT: Invalid request, Unable to setup session 4"));
    EXPECT_NE(std::string::npos, log.find("VT: Invalid request, Unable to shutdown session 4"));
    EXPECT_NE(std::string::npos, log.find("VT: Invalid request, Unable to setup session 0"));
}

TEST_F(VthpTest, HpSetUpClearsToNulCellsAndAnswersDc1) {
    VtScreen* screen = nullptr;
    pConfig->VtTerminalLevel = 0;
    ASSERT_TRUE(Setup_vthp_session(2, EMULATION_VTHP));
    screen = Vt_screens[2];
    EXPECT_EQ(std::vector<std::string>{"send 2 <11>"}, vthp_test::sends());
    // row() shows NUL cells as dots. A VT session starts with spaces instead.
    EXPECT_EQ("....................", row(screen, 0));
    // The last of 80 columns, counted from 0.
    EXPECT_EQ(79, screen->right_margin);
}

// A stream with a cursor move, a relative move, an OSC string and text: fed
// whole, and split in two at every byte boundary, and byte by byte.
TEST_F(VthpTest, SequenceSplitAtEveryBoundaryIsNeverShownHalfAndActsOnce) {
    // The cursor goes to row 2, column 4 for "cd", then up two rows, so "e" lands at row 0, column
    // 6. The title and the device string write nothing, and "f" and "g" follow directly, which
    // leaves the cursor at 0,9.
    const std::string stream = "ab\x1b[3;5Hcd\x1b[2Ae\x1b]2;title\x07" "f\x1bP1;2|xyz\x1b\\g";
    VtScreen* whole = session(0);
    feed(0, stream);
    const std::vector<std::string> expected = picture(whole);
    EXPECT_EQ((std::vector<std::string>{"ab    efg           ", "                    ", "    cd              ",
                                        "                    ", "cursor 0,9"}),
              expected);
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(FormatString("cut after %zu bytes", cut));
        // Starts from fresh services for each cut, so bytes held from the last round can't
        // complete this one.
        Reset_vthp_services();
        vthp_test::install_fakes();
        VtScreen* screen = session(0);
        feed(0, stream.substr(0, cut));
        // Nothing of a sequence is ever written as text.
        for (const std::string& line : picture(screen)) {
            if (line.rfind("cursor", 0) == 0) continue;
            // These characters occur only inside sequences of the stream, while the visible text
            // is a to g. The e of "title" is therefore left out of the set. The cursor line is
            // skipped above because it contains digits.
            EXPECT_EQ(std::string::npos, line.find_first_of("[;]|\\xyz0123456789HPtil")) << line;
        }
        feed(0, stream.substr(cut));
        EXPECT_EQ(expected, picture(screen));
        // A complete stream must leave no bytes waiting for the next block.
        EXPECT_EQ(0, screen->held_length);
    }
    Reset_vthp_services();
    vthp_test::install_fakes();
    VtScreen* screen = session(0);
    // The hardest split: a sequence is spread over as many blocks as it has bytes.
    for (char byte : stream) feed(0, std::string(1, byte));
    EXPECT_EQ(expected, picture(screen));
}

TEST_F(VthpTest, TwoSessionsFedInterleavedPartialSequencesKeepTheirOwnHeldBytes) {
    VtScreen* first = session(0);
    VtScreen* second = session(1);
    // Both sequences are open at the same time. Joined with their own rest they are 2;3 and 4;6,
    // which put x at row 1, column 2 and y at row 3, column 5. A shared buffer would mix the
    // numbers.
    feed(0, "\x1b[2");
    feed(1, "\x1b[4;");
    feed(0, ";3Hx");
    feed(1, "6Hy");
    EXPECT_EQ("  x", row(first, 1, 3));
    EXPECT_EQ("     y", row(second, 3, 6));
}

TEST_F(VthpTest, UnterminatedStringIsCappedAndDroppedWithALogLine) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("vthp.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    VtScreen* screen = session(0);
    feed(0, "\x1bP");
    // 40 blocks of 2000 bytes would hold 80,000 bytes: past a 16-bit length.
    const std::string body(2000, 'q');
    int largest = 0;
    for (int i = 0; i < 40; ++i) {
        feed(0, body);
        // Sampled after each block, because the length falls back to 0 when the string is dropped
        // and the last value alone would hide the peak.
        largest = std::max<int>(largest, screen->held_length);
    }
    EXPECT_LE(largest, 4096);
    EXPECT_EQ(0, screen->held_length) << "dropped, not held";
    CloseLog();
    EXPECT_NE(std::string::npos, test_support::ReadFileBytes(log_file).find("unterminated sequence of"));
    // The session goes on: the next text shows.
    feed(0, "\x1b[1;1Hok");
    // The cursor was sent home first, so the place of this text does not depend on what the
    // dropped blocks left behind.
    EXPECT_EQ("ok", row(screen, 0, 2));
}

TEST_F(VthpTest, KeptSequenceAndAFullBlockAreParsedWithoutWrappingTheLength) {
    VtScreen* screen = session(0);
    // A control sequence with intermediate bytes is kept as the parser's
    // state, its own bytes only, not held to be joined with the next block.
    feed(0, std::string("\x1b[") + std::string(3000, ' '));
    EXPECT_EQ(VT_ESC_SEQUENCE, screen->esc_state);
    // ESC, [ and 3000 spaces.
    EXPECT_EQ(3002, screen->sequence_length);
    EXPECT_EQ(0, screen->held_length);
    // The largest length that 16 bits can hold. Added to the 3002 bytes already kept it makes
    // 68537, which would wrap to 3001 in a 16-bit sum.
    std::string block(65535, 'z');
    block[0] = 'p';  // ends the kept sequence
    feed(0, block);
    EXPECT_EQ(VT_ESC_NONE, screen->esc_state);
    EXPECT_EQ(0, screen->held_length);
    EXPECT_EQ("zzzz", row(screen, 0, 4)) << "the block's text, written from the top after wrapping";
}

TEST_F(VthpTest, LongHpAmpersandSequenceIsCappedToo) {
    VtScreen* screen = session(0, 0);
    // Level 0 is the HP emulation, where the digits are parameters of a sequence that has not
    // ended yet.
    feed(0, "\x1b&j");
    for (int i = 0; i < 40; ++i) feed(0, std::string(2000, '1'));
    EXPECT_LE(screen->held_length, 4096);
}

TEST_F(VthpTest, Utf8HostDataIsConvertedOnceEvenWhenHeld) {
    VtScreen* screen = session(0);
    // Bytes from 0x80 go through the supplemental set: give it the display
    // code page's own characters, as the installed character-set file does.
    for (int i = 0; i < 128; ++i) Vt_charset_tables[1][i] = static_cast<BYTE>(0x80 + i);
    // The translators are global, so both pages are saved here and put back at the end.
    const DWORD server = g_SessionTranslators[0].GetServerCodePage();
    const DWORD display = g_SessionTranslators[0].GetDisplayCodePage();
    ASSERT_TRUE(SessionSetServerCodePage(0, 65001));
    ASSERT_TRUE(SessionSetDisplayCodePage(0, 1252));
    // "é" split between its two UTF-8 bytes, and a held sequence around it.
    feed(0, "caf\xC3");
    feed(0, "\xA9\x1b[");
    feed(0, "2;1H\xC3\xA9");
    // The first block ends in half a character, and the second brings the other half and opens a
    // sequence that is held. The converter has to keep the lone 0xC3 until 0xA9 arrives.
    EXPECT_EQ("caf\xE9", row(screen, 0, 4));
    // The held bytes are joined with text that comes later. Converting twice would fail here,
    // because a lone 0xE9 is not valid UTF-8.
    EXPECT_EQ("\xE9", row(screen, 1, 1));
    SessionSetServerCodePage(0, server ? server : 37);
    SessionSetDisplayCodePage(0, display ? display : 1252);
}

TEST_F(VthpTest, CursorOnlyBlockThatDoesNotMoveAsksForNoRepaint) {
    VtScreen* screen = session(0);
    Current_session = 0;
    // Puts the cursor at 5;5 first, so that the next block repeats a position instead of moving to
    // it.
    feed(0, "\x1b[5;5H");
    // Both records are cleared after that move, so what follows is caused by the repeated block
    // alone.
    Redisplay_needed = 0;
    calls.clear();
    feed(0, "\x1b[5;5H");
    EXPECT_EQ(0, Redisplay_needed);
    EXPECT_EQ(std::vector<std::string>{"report cursor 0"}, calls);
    feed(0, "\x1b[6;5H");
    EXPECT_EQ(1, Redisplay_needed) << "the cursor moved";
    // The host's row 6 is index 5.
    EXPECT_EQ(5, screen->cursor_row);
    EXPECT_EQ(1, Input_allowed);
}

TEST_F(VthpTest, MarkedRowFlagsItsCellsAsInput) {
    VtScreen* screen = session(0);
    screen->mark_row = 2;
    // The flags are worked out when a block is handled, so some data has to arrive after the row
    // is marked.
    feed(0, "x");
    const int columns = screen->columns;
    // Unmarked rows have 0x01 in their cells and 0x02 added in the first column. The marked row
    // uses 0x04 and 0x08 in the same way. There is one flag byte for each cell.
    EXPECT_EQ(0x01 | 0x02, screen->cell_flags[0]);
    EXPECT_EQ(0x01, screen->cell_flags[1 * columns + 5]);
    EXPECT_EQ(0x04 | 0x08, screen->cell_flags[2 * columns]);
    EXPECT_EQ(0x04, screen->cell_flags[2 * columns + 79]);
    EXPECT_EQ(0x01 | 0x02, screen->cell_flags[3 * columns]);
}

// One row of the table below: the answer and prompt set for the session, the data the host sends,
// and the sends expected. An empty list means that no answer may go out.
struct AnswerCase {
    const char* name;
    const char* answer;
    const char* prompt;
    const char* host;
    std::vector<std::string> sent;
};

TEST_F(VthpTest, AutomaticAnswersFireOnceWhenTheirPromptEndsAtTheCursor) {
    // The "*term*" marker is replaced by the session's login record in any mix of case, while the
    // prompt must match in case. In the fourth row the text is on the screen, but the cursor has
    // gone home, so the prompt no longer ends at it.
    const AnswerCase cases[] = {
        {"plain answer", "alice\r", "login:", "login:", {"send 0 alice<0D>"}},
        {"marker in lower case", "*term*", "login:", "login:", {"send 0 bob<0D>"}},
        {"marker in mixed case", "*TeRm*", "login:", "\r\nlogin:", {"send 0 bob<0D>"}},
        {"prompt right of the cursor", "alice\r", "login:", "login:\x1b[1;1H", {}},
        {"prompt differs in case", "alice\r", "Login:", "login:", {}},
        {"empty answer never armed", "", "login:", "login:", {}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_vthp_services();
        vthp_test::install_fakes();
        session(0);
        std::strcpy(Login_record[0], "bob\r");
        std::strcpy(Auto_login_answers[0][AUTO_LOGIN_NAME].answer, c.answer);
        std::strcpy(Auto_login_answers[0][AUTO_LOGIN_NAME].prompt, c.prompt);
        // An empty answer is left unarmed, so its prompt must stay without a reply.
        Auto_login_answers[0][AUTO_LOGIN_NAME].armed = c.answer[0] != 0;
        feed(0, c.host);
        EXPECT_EQ(c.sent, vthp_test::sends());
        // The second prompt only makes sense after an answer that was sent.
        if (c.sent.empty()) continue;
        calls.clear();
        // A new line and the same prompt again: the first answer must have disarmed the entry.
        feed(0, std::string("\r\n") + c.prompt);
        EXPECT_EQ(std::vector<std::string>{}, vthp_test::sends()) << "answered at most once";
    }
}

// Each session answers only with its own profile's login texts: a password
// armed for session 0 is never typed into session 1's host.
TEST_F(VthpTest, AutomaticAnswersBelongToTheirSession) {
    session(0);
    session(1);
    std::strcpy(Auto_login_answers[0][AUTO_LOGIN_PASSWORD].answer, "secret\r");
    std::strcpy(Auto_login_answers[0][AUTO_LOGIN_PASSWORD].prompt, "Password:");
    Auto_login_answers[0][AUTO_LOGIN_PASSWORD].armed = true;
    feed(1, "Password:");
    EXPECT_EQ(std::vector<std::string>{}, vthp_test::sends());
    // Session 0 still answers, so the prompt in session 1 neither sent the password nor used it
    // up.
    feed(0, "Password:");
    EXPECT_EQ(std::vector<std::string>{"send 0 secret<0D>"}, vthp_test::sends());
}

TEST_F(VthpTest, CellCopyRuleMovesCellsUnlessItReachesOffTheScreen) {
    VtScreen* screen = session(0);
    // Source row 0, column 0, target row 1, column 2, and 3 cells: "abc" is copied to columns 2 to
    // 4 of row 1.
    const BYTE rule[5] = {0, 0, 1, 2, 3};
    ApplyConfigCommand(pConfig, 4, 35, rule, 5);
    feed(0, "abcdef");
    EXPECT_EQ("  abc", row(screen, 1, 5));
    // The first 4/35 holds: a new one counts only after the values' reset.
    const BYTE past_end[5] = {23, 78, 0, 0, 10};
    ResetConfigCommandGlobals();
    ApplyConfigCommand(pConfig, 4, 35, past_end, 5);
    feed(0, "z");
    EXPECT_EQ("ab", row(screen, 0, 2)) << "a source run past the last cell is not applied";
}

TEST_F(VthpTest, EscapeSubstituteIsTakenAsEsc) {
    VtScreen* screen = session(0);
    // Changed on the live session after set-up, and it counts from the next block.
    screen->settings.escape_substitute = '~';
    feed(0, "~[2;3Hx");
    // The tilde was not written as text: the cursor moved to row 1, column 2.
    EXPECT_EQ("  x", row(screen, 1, 3));
}

TEST_F(VthpTest, RandomBlocksNeverCrash) {
    std::mt19937 random(20261214);
    // HP, VT100 and VT220 levels. One session takes all 300 blocks of its level, so unfinished
    // sequences run on into later blocks.
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        Reset_vthp_services();
        vthp_test::install_fakes();
        VtScreen* screen = session(0, level);
        for (int block = 0; block < 300; ++block) {
            std::string bytes(random() % 300, '\0');
            for (char& b : bytes) {
                const unsigned r = random() % 8;
                // One byte in eight is ESC and one in eight comes from characters that open or
                // continue sequences. Evenly spread bytes would seldom reach the deeper states of
                // the parser.
                b = r == 0 ? '\x1b' : r == 1 ? "[&P]X;0c"[random() % 8] : static_cast<char>(random());
            }
            feed(0, bytes);
            ASSERT_LT(screen->cursor_row, VTHP_MAX_ROWS);
            // The column may equal the column count, one past the last cell, while the row must
            // stay below its limit.
            ASSERT_LE(screen->cursor_column, screen->columns);
            ASSERT_LE(screen->held_length, 4096);
        }
    }
}

TEST_F(VthpTest, ResetClosesOnlyThePassThroughPortItsSessionOpened) {
    // Static because the lambda captures nothing and can still reach it. It is set again on the
    // next line, since a static is initialised only once even when the test is repeated.
    static int closed = 0;
    closed = 0;
    Devices().Com_port_close = [] { ++closed; };
    VtScreen* first = session(0);
    VtScreen* second = session(1);
    // Marks the first session as the one that opened the port. The global flag says only that some
    // session has it.
    first->com_port_open = 1;
    Com_port_in_use = 1;
    // The second session does not own the port, so its reset must leave the port and the global
    // flag alone.
    Reset_vthp_layer_state(second);
    EXPECT_EQ(0, closed);
    EXPECT_EQ(1, Com_port_in_use);
    Reset_vthp_layer_state(first);
    EXPECT_EQ(1, closed);
    EXPECT_EQ(0, Com_port_in_use);
    // Cleared along with the global flag, so another reset of this session would not close the
    // port a second time.
    EXPECT_EQ(0, first->com_port_open);
}

}  // namespace
