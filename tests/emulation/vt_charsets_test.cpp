// VT character sets: designation, locking and single shifts, the national
// sets and the tables of the character-set file.

#include "emulation/vt/vt_services.h"
#include "vthp_test_support.h"

using vthp_test::VthpTest;

namespace {

class VtCharsetsTest : public VthpTest {
protected:
    void SetUp() override {
        VthpTest::SetUp();
        // Recognisable tables: table t maps every byte to 'A' + t, apart from
        // the line characters and the pound sign used below.
        for (int t = 0; t < 4; ++t) {
            for (int b = 0; b < 128; ++b) Vt_charset_tables[t][b] = static_cast<BYTE>('A' + t);
        }
        Vt_charset_tables[0]['l'] = 0xDA;
        Vt_charset_tables[0]['q'] = 0xC4;
        Vt_charset_tables[0]['k'] = 0xBF;
        Vt_charset_tables[1][0x23] = 0xA3;
    }
};

TEST_F(VtCharsetsTest, SpecialGraphicsDrawsLineCharactersUntilAsciiReturns) {
    VtScreen* screen = session(0);
    feed(0, "\x1b(0lqk\x1b(Blqk");
    EXPECT_EQ("\xDA\xC4\xBFlqk", row(screen, 0, 6));
}

TEST_F(VtCharsetsTest, ShiftOutInvokesTheNationalSetOfG1AndShiftInReturns) {
    VtScreen* screen = session(0);
    feed(0, "\x1b)K\x0e[\x0f[");
    EXPECT_EQ("\xC4[", row(screen, 0, 2));
}

TEST_F(VtCharsetsTest, SingleShiftAffectsOneCharacterOnly) {
    VtScreen* screen = session(0);
    feed(0, "\x1b*0\x1bNqq");
    EXPECT_EQ("\xC4q", row(screen, 0, 2));
    feed(0, "\x8eqq");
    EXPECT_EQ("\xC4q\xC4q", row(screen, 0, 4));
    EXPECT_EQ(&screen->g_sets[0], screen->gl);
}

TEST_F(VtCharsetsTest, VT100LevelRefusesTheVt200Designations) {
    VtScreen* screen = session(0, 1);
    feed(0, "\x1b*0x\x1b(<y");
    EXPECT_EQ("0xy", row(screen, 0, 3));
    EXPECT_EQ(0, screen->g_sets[0]);
}

TEST_F(VtCharsetsTest, LineFeedReturnsFromTheResetG1Set) {
    VtScreen* screen = session(0);
    feed(0, "\x0e" "a");
    EXPECT_EQ("D", row(screen, 0, 1));
    feed(0, "\na");
    EXPECT_EQ(" a", row(screen, 1, 2));
    EXPECT_EQ(&screen->g_sets[0], screen->gl_locked);
}

TEST_F(VtCharsetsTest, RightHalfGoesThroughTheSetInvokedIntoGr) {
    VtScreen* screen = session(0);
    feed(0, "\xa3");  // GR is G2, the supplemental set
    EXPECT_EQ("\xA3", row(screen, 0, 1));
    feed(0, "\x1b*A\x1b}\xa3");  // G2 now the United Kingdom set
    EXPECT_EQ("\xA3#", row(screen, 0, 2));
    feed(0, "\x1b~\xf1");  // G1, the reset set: fourth table
    EXPECT_EQ("\xA3#D", row(screen, 0, 3));
}

TEST_F(VtCharsetsTest, EveryNationalSetReplacesOnlyItsPositions) {
    VtScreen* screen = session(0);
    feed(0, "\x1b(Z#@[\\]{|}~a");
    EXPECT_EQ("#@\xA1\xD1\xBF\xB4\xF1\xC7\xA8" "a", row(screen, 0, 10));
    feed(0, "\r\n\x1b(=#'_`");
    EXPECT_EQ("\xF9'\xE8\xF4", row(screen, 1, 4));
    feed(0, "\r\n\x1b(X#");  // not a set: G0 keeps the Swiss set
    EXPECT_EQ("\xF9", row(screen, 2, 1));
}

// The national line of the character-set screen: each set designated into
// G0 and the text "#'@[\\]^_`{|}~" written. Only the positions each set's
// table replaces change; the apostrophe is an apostrophe in every set (it
// used to become an acute accent in all of them).
TEST_F(VtCharsetsTest, NationalSetsLeaveTheApostropheAlone) {
    struct NationalCase {
        const char* name;
        char final;
        const char* expected;
    };
    const std::vector<NationalCase> cases = {
        {"United Kingdom", 'A', "\xA3'@[\\]^_`{|}~"},
        {"Dutch", '4', "\xA3'\xBE\xD7\xBD|^_`\xA8\xB8\xBC\xB4"},
        {"Finnish", 'C', "#'@\xC4\xD6\xC5\xDC_\xE9\xE4\xF6\xE5\xFC"},
        {"French", 'R', "\xA3'\xE0\xB0\xC7\xA7^_`\xE9\xF9\xE8\xA8"},
        {"French Canadian", 'Q', "#'\xE0\xE2\xC7\xEA\xEE_`\xE9\xF9\xE8\xFB"},
        {"German", 'K', "#'\xA7\xC4\xD6\xDC^_`\xE4\xF6\xFC\xDF"},
        {"Italian", 'Y', "\xA3'\xA7\xB0\xC7\xE9^_\xF9\xE0\xF2\xE8\xEC"},
        {"Norwegian and Danish", 'E', "#'\xC4\xC6\xD8\xC5\xDC_\xE4\xE6\xF8\xE5\xFC"},
        {"Spanish", 'Z', "#'@\xA1\xD1\xBF^_`\xB4\xF1\xC7\xA8"},
        {"Swedish", 'H', "#'\xC9\xC4\xD6\xC5\xDC_\xE9\xE4\xF6\xE5\xFC"},
        {"Swiss", '=', "\xF9'\xE0\xE9\xC7\xEA\xEE\xE8\xF4\xE4\xF6\xFC\xFB"},
    };
    for (const NationalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Shutdown_vthp_session(0);
        VtScreen* screen = session(0);
        feed(0, std::string("\x1b(") + c.final + "#'@[\\]^_`{|}~\x1b(B'");
        EXPECT_EQ(std::string(c.expected) + "'", row(screen, 0, 14));
    }
}

}  // namespace

namespace {

TEST_F(VtCharsetsTest, CursorSaveKeepsTheSetsAndSoftResetRestoresTheirStart) {
    VtScreen* screen = session(0);
    feed(0, "\x1b(0\x1b" "7\x1b(Bq\x1b" "8q");
    // The restore also brings the cursor back over the "q".
    EXPECT_EQ("\xC4 ", row(screen, 0, 2));
    feed(0, "\x1b)K\x1b}\x1b[!p");
    EXPECT_EQ(0, screen->g_sets[0]);
    EXPECT_EQ(15, screen->g_sets[1]);
    EXPECT_EQ(&screen->g_sets[2], screen->gr);
}

}  // namespace
