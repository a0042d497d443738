// HP 700/92 softkeys, keys and local modes through the layer's key entry:
// softkey defaults and runs (local, transmit, normal), softkeys that run
// themselves, the function keys by display-functions/strap-A/remote mode,
// the keyboard lock and the keys dropped at the unlock, the local-modes and
// softkey screens as drawn through the screen services, and the message row.

#include "emulation/hp/hp_buffers.h"
#include "emulation/hp/hp_keyboard.h"
#include "emulation/hp/hp_transmit.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "session/terminal_port.h"
#include "vthp_test_support.h"

#include <algorithm>
#include <random>

namespace {

using vthp_test::calls;
using vthp_test::VthpTest;

// The port hooks installed in SetUp are lambdas without captures, so what they count and answer
// lives at namespace scope. SetUp restores the start values, or keys left over from one test would
// show up in the next.
int dropped_keys = 0;
int waiting_keys = 0;
// Width that the faked view reports, separate from the screen's own columns. A test sets 40 here
// to get a view half as wide as the 80-column screen, and must do so before the drawing it checks.
BYTE view_columns = 80;

// Puts recording hooks under the screen and terminal services, so that a test can press a key or
// feed host bytes and then compare the log in calls with the drawing and sending it expects.
class HpKeyboardTest : public VthpTest {
protected:
    void SetUp() override {
        VthpTest::SetUp();
        dropped_keys = 0;
        waiting_keys = 0;
        view_columns = 80;
        ScreenPort& s = Screen();
        // A caller may pass null for a value it does not want, so each pointer is tested before it
        // is written through.
        s.GetScreenView = [](BYTE* origin_column, BYTE* origin_row, BYTE* columns, BYTE* rows) {
            if (origin_column) *origin_column = 0;
            if (origin_row) *origin_row = 0;
            if (columns) *columns = view_columns;
            if (rows) *rows = 24;
        };
        // The entry prefixes are relied on elsewhere: writes() pairs an "at" entry with the "text"
        // entry after it, and the softkey screen test cuts the letter out of "char" entries.
        // Change them together.
        s.SetScreenCursor = [](int row, int column) { vthp_test::record("at %d,%d", row, column); };
        s.PutScreenString = [](const char* text) {
            vthp_test::record("text %s", text);
            return true;
        };
        s.PutScreenCharAttr = [](BYTE character, DWORD) { vthp_test::record("char %c", character); };
        // Turns false once waiting_keys reaches zero, which is what ends a loop that drains the
        // keys. Read_key does not test for an empty queue itself; it moves one key from waiting to
        // dropped, so dropped_keys counts the reads.
        Terminal().Key_available = [] { return waiting_keys > 0; };
        Terminal().Read_key = []() -> WORD {
            --waiting_keys;
            ++dropped_keys;
            return 'x';
        };
        Current_session = 0;
    }
    // Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns a pointer. A null HP_buffers is reported and the screen is returned
    // all the same.
    VtScreen* hp() {
        VtScreen* screen = session(0, 0);
        EXPECT_NE(nullptr, screen->HP_buffers);
        return screen;
    }
    // Function and editing keys carry their code in the high byte over a zero low byte, such as
    // 0x3B00 for F1; characters such as 'a' are passed as their plain value.
    static void key(WORD code) { Handle_vthp_key(0, code); }
    // The texts written at a screen position (an "at" call followed by text).
    static std::vector<std::string> writes() {
        std::vector<std::string> out;
        // Written as i + 1 < size() because size() - 1 is unsigned and would wrap to a huge number
        // on an empty log.
        for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
            // With position 0, rfind can match at the very start alone, which makes it a prefix
            // test.
            if (calls[i].rfind("at ", 0) == 0 && calls[i + 1].rfind("text ", 0) == 0) {
                out.push_back(calls[i] + " " + calls[i + 1]);
            }
        }
        return out;
    }
};

TEST_F(HpKeyboardTest, HardResetGivesTheDefaultSoftkeysAndF3WaitsForTheHostsDc1) {
    VtScreen* screen = hp();
    // Reads as attribute 1, key 3, a label of 2 bytes and a string of 3; the capital L ends the
    // sequence and the next five bytes divide into "AB" and "xyz".
    feed(0, "\x1b&f1a3k2d3LABxyz");  // key 3 changed, then a hard reset
    // The literal is split because E is a hex digit: written together, the escape would swallow it
    // and no longer be ESC followed by E. The same split appears before other letters from a to f.
    feed(0, "\x1b" "E");
    for (int k = 0; k < HP_SOFTKEYS; ++k) {
        SCOPED_TRACE(k + 1);
        const HpSoftkey& softkey = screen->HP_buffers->softkeys[k];
        EXPECT_EQ(2, softkey.attribute);
        EXPECT_EQ(FormatString("   f%d", k + 1), softkey.label);
        // The default string is ESC and a letter counted from 'p': key 1 gets 'p', key 3 gets 'p'
        // + 2 = 'r', which is the ESC r expected from F3 below.
        EXPECT_EQ(FormatString("\x1b%c", 'p' + k), softkey.string);
        EXPECT_EQ(std::string(softkey.label), screen->HP_buffers->saved_softkeys[k].label);
    }
    calls.clear();
    key(0x3D00);  // F3
    EXPECT_TRUE(vthp_test::sends().empty()) << "strap G off: the reply waits for DC1";
    EXPECT_EQ(1, screen->hp_keyboard_locked);
    EXPECT_EQ(1, screen->pending_op_count);
    key('a');
    EXPECT_TRUE(vthp_test::sends().empty()) << "keys are refused while the reply waits";
    // The DC1 releases the queued softkey string with a CR added, and with the queue empty the
    // lock goes too.
    feed(0, "\x11");
    EXPECT_EQ((std::vector<std::string>{"send 0 <1B>r<0D>"}), vthp_test::sends());
    EXPECT_EQ(0, screen->hp_keyboard_locked);
    EXPECT_EQ(0, screen->pending_op_count);
}

// F1 with its default transmit string queues a reply and locks the keyboard. The key 0x1F00 must
// get through that lock and empty the queue as well; if it cleared the lock alone, the DC1 fed
// afterwards would still release the string.
TEST_F(HpKeyboardTest, SoftResetKeyClearsATransmitSoftkeyThatNeverGotItsDc1) {
    VtScreen* screen = hp();
    key(0x3B00);
    ASSERT_EQ(1, screen->hp_keyboard_locked);
    key(0x1F00);
    EXPECT_EQ(0, screen->hp_keyboard_locked);
    EXPECT_EQ(0, screen->pending_op_count);
    feed(0, "\x11");
    EXPECT_TRUE(vthp_test::sends().empty()) << "nothing is sent late";
}

TEST_F(HpKeyboardTest, SoftkeysRunByAttribute) {
    struct Case {
        const char* name;
        std::string program;  // ESC & f for key 1, string "\x1b" "A" or text
        std::vector<std::string> sends;
        int cursor_row;  // after F1 with the cursor on row 5
    };
    // The number before "a" picks the way a key runs: 0 normal, 1 local, 2 transmit. The number
    // before "L" is the string length, with -1 leaving the string empty. In the first case the
    // string is ESC A, so running it locally takes the cursor from row 5 to row 4.
    const std::vector<Case> cases = {
        {"local key moves the cursor up, even in character mode", "\x1b&f1a1k2L\x1b" "A", {}, 4},
        {"normal key sends its string", "\x1b&f0a1k2Lhi", {"send 0 hi"}, 5},
        {"transmit key answers at once with straps G and H", "\x1b&s1g1H\x1b&f2a1k2Lhi", {"send 0 hi<0D>"}, 5},
        {"an empty local key does nothing", "\x1b&f1a1k-1L", {}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Straps, modes and softkeys set by one case would carry over to the next, so the services
        // and fakes are set up again and the screen pointer is fetched after that.
        Reset_vthp_services();
        vthp_test::install_fakes();
        VtScreen* screen = hp();
        feed(0, c.program);
        // Placed after the program so that the start row is known whatever the program did; the
        // log is then cleared so that it holds the key press alone.
        feed(0, "\x1b&a5r3C");
        calls.clear();
        key(0x3B00);
        EXPECT_EQ(c.sends, vthp_test::sends());
        EXPECT_EQ(c.cursor_row, screen->cursor_row);
    }
}

TEST_F(HpKeyboardTest, SoftkeysThatRunThemselvesOrEachOtherStopAfterOneRound) {
    struct Case {
        const char* name;
        std::string program;
        std::string trigger;  // host bytes, or empty for a press of F1
    };
    // Length 6 covers the letter plus the five bytes of ESC & f 1 E, the sequence that runs key 1.
    // The trigger is thus stored inside the string and does not run while the key is being
    // defined. A shorter length would spill the rest into the host data.
    const std::vector<Case> cases = {
        {"key 1 runs key 1, pressed", "\x1b&f1a1k6Lx\x1b&f1E", ""},
        {"keys 1 and 2 run each other, pressed", "\x1b&f1a1k6Lx\x1b&f2E\x1b&f1a2k6Ly\x1b&f1E", ""},
        {"key 1 runs key 1, from the host", "\x1b&f1a1k6Lx\x1b&f1E", "\x1b&f1E"},
        {"a normal key in block mode runs itself", "\x1b&k1B\x1b&f0a1k6Lx\x1b&f1E", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_vthp_services();
        vthp_test::install_fakes();
        VtScreen* screen = hp();
        feed(0, c.program);
        if (c.trigger.empty()) key(0x3B00);
        else feed(0, c.trigger);
        // One list serves all the cases: a key that runs itself leaves one letter, and two keys
        // that run each other leave at most one letter apiece. A string that ran a second time
        // would show as "xx" or "xyx" and fail.
        const std::string top = row(screen, 0, 4);
        EXPECT_TRUE(top == "x..." || top == "xy.." || top == "y..." || top == "yx..") << top;
        EXPECT_EQ(0, screen->held_length);
    }
}

TEST_F(HpKeyboardTest, CursorKeysByDisplayFunctionsStrapAAndRemoteMode) {
    struct Case {
        const char* name;
        std::string modes;
        std::vector<std::string> sends;
        int cursor_row;
    };
    // Remote mode off outranks the other two settings: the key is then neither sent nor carried
    // out. Row 4 means the key moved the cursor locally; row 5 means it was sent or dropped.
    const std::vector<Case> cases = {
        {"both off: moves locally, sends nothing", "", {}, 4},
        {"display functions on: sent", "\x1bY", {"send 0 <1B>A"}, 5},
        {"strap A on, remote: sent", "\x1b&s1A", {"send 0 <1B>A"}, 5},
        {"strap A on, remote off: nothing", "\x1b&s1A\x1b&k0R", {}, 5},
        {"display functions on, remote off: nothing", "\x1bY\x1b&k0R", {}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_vthp_services();
        vthp_test::install_fakes();
        VtScreen* screen = hp();
        feed(0, c.modes + "\x1b&a5r3C");
        calls.clear();
        key(0x4800);  // cursor up
        EXPECT_EQ(c.sends, vthp_test::sends());
        EXPECT_EQ(c.cursor_row, screen->cursor_row);
    }
}

TEST_F(HpKeyboardTest, EditingKeysRunTheirSequencesLocally) {
    VtScreen* screen = hp();
    // The cursor is left on column 2, the "c", so deleting one character closes the row up to
    // "abdef".
    feed(0, "abcdef\x1b&a2C");
    key(0x4F00);  // delete character
    EXPECT_EQ("abdef.", row(screen, 0, 6));
    key(0x5300);  // insert character mode on
    // The field holds more than on and off: 2 is plain insert, 1 is insert with wrap and 0 is off.
    EXPECT_EQ(2, screen->hp_insert_mode);
    key(0x5300);
    EXPECT_EQ(0, screen->hp_insert_mode) << "the same key turns it off";
    key(0x5800);
    EXPECT_EQ(1, screen->hp_insert_mode) << "shifted: insert with wrap";
    EXPECT_TRUE(vthp_test::sends().empty());
}

TEST_F(HpKeyboardTest, ModesKeyDoesNothingAfterTheHostDisablesIt) {
    VtScreen* screen = hp();
    // ESC & j S disables the key and ESC & j R enables it again. The empty log below shows that a
    // disabled key draws nothing, besides leaving local_screen at 0.
    feed(0, "\x1b&jS");
    calls.clear();
    key(0x5D00);
    EXPECT_EQ(0, screen->local_screen);
    EXPECT_TRUE(calls.empty());
    feed(0, "\x1b&jR");
    key(0x5D00);
    EXPECT_EQ(HP_LOCAL_MODES_SCREEN, screen->local_screen);
    key(0x5D00);
    EXPECT_EQ(0, screen->local_screen) << "the same key leaves the local screen";
}

// With a 40-column view the right half starts at 40 / 2 = 20, so its marks stand at 20 + 9 = 29
// and those of the left half at 9. F1 to F4 mark rows 1, 3, 5 and 7 on the left, and F5 to F8 the
// same rows on the right.
TEST_F(HpKeyboardTest, ModeMarksStandAtHalfTheViewWidthPlusNine) {
    view_columns = 40;
    VtScreen* screen = hp();
    feed(0, "\x1b&k1A");  // auto line feed on
    calls.clear();
    key(0x5D00);
    const std::vector<std::string> drawn = writes();
    EXPECT_NE(drawn.end(), std::find(drawn.begin(), drawn.end(), "at 0,0 text F1"));
    EXPECT_NE(drawn.end(), std::find(drawn.begin(), drawn.end(), "at 0,20 text F5"));
    EXPECT_NE(drawn.end(), std::find(drawn.begin(), drawn.end(), "at 7,9 text *")) << "remote mode is on";
    EXPECT_NE(drawn.end(), std::find(drawn.begin(), drawn.end(), "at 7,29 text *")) << "auto line feed is on";
    // Rows run from 0 to 23 and columns from 0 to 39, so 24,40 is one past the end both ways.
    EXPECT_EQ("at 24,40", calls.back()) << "the cursor is parked outside the view";
    struct Case {
        WORD key;
        const char* mark;
        BYTE VtScreen::*mode;
    };
    // The member pointer lets one loop check a different mode field for each key. Auto line feed
    // was switched on before the screen opened, so its key writes a space over the star, while the
    // others write a star.
    const Case cases[] = {{0x3C00, "at 3,9 text *", &VtScreen::modify_all},
                          {0x3D00, "at 5,9 text *", &VtScreen::block_mode},
                          {0x3F00, "at 1,29 text *", &VtScreen::page_mode},
                          {0x4000, "at 3,29 text *", &VtScreen::memory_lock},
                          {0x4100, "at 5,29 text *", &VtScreen::display_functions},
                          {0x4200, "at 7,29 text  ", &VtScreen::auto_linefeed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mark);
        const BYTE before = screen->*c.mode;
        calls.clear();
        key(c.key);
        // Comparing the whole list shows that a key redraws its own mark and no other text.
        EXPECT_EQ((std::vector<std::string>{c.mark}), writes());
        EXPECT_NE(before, screen->*c.mode);
    }
    EXPECT_EQ(1, screen->block_mode_shown);
    EXPECT_EQ(HP_LOCAL_MODES_SCREEN, screen->local_screen);
}

TEST_F(HpKeyboardTest, SoftkeyScreenShowsEachLabelAsTwoLinesOfEight) {
    VtScreen* screen = hp();
    // The label length 12 takes "SHIFT LABELS" and the string length 1 takes the "z". The label is
    // drawn over 16 cells, "SHIFT LA" and then "BELS" with four blanks.
    feed(0, "\x1b&f0a6k12d1LSHIFT LABELSz");
    calls.clear();
    key(0x4400);
    EXPECT_EQ(HP_LOCAL_SOFTKEY_SCREEN, screen->local_screen);
    std::string text;
    for (const std::string& call : calls) {
        // Skips the five characters of "char ", so a blank cell adds a space and the padding can
        // be compared too.
        if (call.rfind("char ", 0) == 0) text += call.substr(5);
    }
    // Keys 1 and 5, then 2 and 6, ...: each label's two lines of 8.
    EXPECT_EQ(0u, text.find("   f1   " "        " "   f5   " "        " "   f2   " "        " "SHIFT LA" "BELS    "))
        << text;
    key('q');
    EXPECT_EQ(0, screen->local_screen);
}

TEST_F(HpKeyboardTest, UnlockingDropsTheKeysTypedWhileLocked) {
    VtScreen* screen = hp();
    feed(0, "\x1b" "c");
    EXPECT_EQ(1, screen->hp_keyboard_locked);
    // The three keys are made to wait while ESC c holds the lock. ESC b must read them all away,
    // or they would act as if typed after the unlock.
    waiting_keys = 3;
    feed(0, "\x1b" "b");
    EXPECT_EQ(0, screen->hp_keyboard_locked);
    EXPECT_EQ(3, dropped_keys);
}

TEST_F(HpKeyboardTest, MessageRowIsShownOnlyWhenItsFirstViewWidthHoldsText) {
    view_columns = 40;
    // The setting counts rows from 1, so 3 means the row that host addressing calls 2.
    pConfig->HpMessageRow = 3;
    VtScreen* screen = hp();
    screen->settings.beep_enabled = 1;
    feed(0, "\x1b&a2r50Clate text");
    calls.clear();
    Show_hp_message_row();
    EXPECT_TRUE(calls.empty()) << "text past the first 40 columns alone is not shown";
    feed(0, "\x1b&a2r2Cnow");
    calls.clear();
    Show_hp_message_row();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("error beep", calls[0]);
    // The 80-column row is handed over in two parts of 40. "now" at column 2 gives 2 + 3 + 35
    // characters; the late text at column 50 falls at 50 - 40 = 10 of the second part, giving 10 +
    // 9 + 21. Unused parts show as "-".
    EXPECT_EQ("message [  now" + std::string(35, ' ') + "|" + "          late text" + std::string(21, ' ') + "|-|-] mode 1",
              calls[1]);
    pConfig->HpMessageRow = 30;
    calls.clear();
    Show_hp_message_row();
    EXPECT_TRUE(calls.empty()) << "a row beyond the screen shows nothing";
}

TEST_F(HpKeyboardTest, RandomKeysAndHostBytesKeepTheRecordInRange) {
    const WORD keys[] = {9,      13,     0x0F00, 0x1200, 0x1F00, 0x2300, 0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00,
                         0x4000, 0x4100, 0x4200, 0x4400, 0x4700, 0x4800, 0x4900, 0x4B00, 0x4D00, 0x4F00, 0x5000,
                         0x5100, 0x5200, 0x5300, 0x5400, 0x5500, 0x5600, 0x5700, 0x5800, 0x5900, 0x5A00, 0x5B00,
                         0x5D00, 'a',    'Z',    '{',    '`'};
    const char* pieces[] = {"\x1b&f1a1k6Lx\x1b&f1E", "\x1b&f1a2k6Ly\x1b&f2E", "\x1b&f8E", "\x1b&f0a3k4L\x1b" "A\x1b" "B",
                            "\x1b&k1B", "\x1b&k0B", "\x1b&s1D", "\x1b&s1g1H", "\x1b&s0g0H", "\x1b^", "\x1b" "d",
                            "\x11", "\x1bW", "\x1bX", "\x1b[", "\x1b]", "\x1b" "b", "\x1b" "c", "\x1b&w6f132X",
                            "\x1b&w6f80X", "\x1e", "\x1bY", "\x1b&jR"};
    for (int rows : {24, 27}) {
        SCOPED_TRACE(rows);
        Reset_vthp_services();
        vthp_test::install_fakes();
        pConfig->VtRows = static_cast<std::uint8_t>(rows);
        VtScreen* screen = hp();
        // The seed is fixed for each screen height, 64 for 24 rows and 67 for 27, so a failing
        // round can be repeated.
        std::mt19937 random(40u + static_cast<unsigned>(rows));
        for (int round = 0; round < 600; ++round) {
            if (random() % 2) {
                key(keys[random() % (sizeof keys / sizeof *keys)]);
            } else {
                std::string bytes;
                const int count = static_cast<int>(random() % 6);
                for (int i = 0; i < count; ++i) {
                    // Two bytes sequences in three come from the table and the rest are random
                    // single bytes, which lets sequences be cut short, run together or damaged.
                    if (random() % 3) bytes += pieces[random() % (sizeof pieces / sizeof *pieces)];
                    else bytes += static_cast<char>(random() % 256);
                }
                feed(0, bytes);
            }
            // Taken from Vt_screens again after each round, so that the checks read the present
            // record even if the input caused it to be replaced.
            screen = Vt_screens[0];
            ASSERT_NE(nullptr, screen);
            if (screen->settings.vt_level != 0) feed(0, "\x1b&k0\\");
            ASSERT_LT(screen->cursor_row, rows);
            ASSERT_LT(screen->cursor_column, screen->columns);
            // The count may equal HP_OP_QUEUE when the queue is full, hence "at most" here, while
            // cursor and margins must stay below the width or height.
            ASSERT_LE(screen->pending_op_count, HP_OP_QUEUE);
            ASSERT_LE(screen->left_margin, screen->right_margin);
            ASSERT_LT(screen->right_margin, screen->columns);
            for (const HpSoftkey& softkey : screen->HP_buffers->softkeys) {
                // strnlen stops at the array size, so a result below that size proves there is a
                // terminating zero inside the array without reading past it.
                ASSERT_LT(strnlen(softkey.label, sizeof softkey.label), sizeof softkey.label);
                ASSERT_LT(strnlen(softkey.string, sizeof softkey.string), sizeof softkey.string);
            }
        }
    }
}

TEST_F(HpKeyboardTest, HostMessageShowsAtOnceAndItsErrorBeepFollowsOnTheIdlePass) {
    // The fake clock is in place before the deadlines are reset and the message arrives, so the 75
    // ms are measured on time that the test moves by hand.
    ScopedFakeClock clock;
    Reset_deadlines();
    VtScreen* screen = hp();
    screen->settings.beep_enabled = 1;
    waiting_keys = 2;
    feed(0, "\x1b&j5Lhello");
    EXPECT_EQ(Milliseconds_to_next_deadline(), 75) << "the idle pacing knows when the beep is due";
    std::vector<std::string> shown;
    for (const std::string& call : calls) {
        if (call.find("beep") != std::string::npos || call.rfind("message [", 0) == 0) shown.push_back(call);
    }
    EXPECT_EQ((std::vector<std::string>{"message beep", "message [hello" + std::string(75, ' ') + "|-|-|-] mode 1"}),
              shown);
    EXPECT_EQ(1, dropped_keys) << "message mode 1 takes one waiting key";
    calls.clear();
    // Stops 1 ms short of the 75 to show that the beep is not early. After the last millisecond
    // Hp_idle runs twice, and the single beep in the log shows that the deadline is used up by the
    // first call.
    clock.clock.Advance(74);
    Hp_idle();
    EXPECT_TRUE(calls.empty());
    clock.clock.Advance(1);
    Hp_idle();
    Hp_idle();
    EXPECT_EQ((std::vector<std::string>{"error beep"}), calls);
    Reset_deadlines();
}

}  // namespace
