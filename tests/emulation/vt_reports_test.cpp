// VT replies: device attributes, status and cursor-position reports and the
// DEC device reports, each with its exact bytes, in 7-bit and 8-bit form.

#include "vthp_test_support.h"

#include "emulation/vt/vt_services.h"
#include "terminal/session_table.h"

using vthp_test::VthpTest;

namespace {

// The replies are the whole expected list in order, so an extra reply fails the case and an empty
// list asserts silence.
struct ReplyCase {
    const char* name;
    int level;
    std::string stream;
    std::vector<std::string> replies;
};

class VtReportsTest : public VthpTest {
protected:
    void SetUp() override {
        VthpTest::SetUp();
        // The keyboard report depends on this: it ends in 0 for the session on the screen and in 8
        // for another.
        Current_session = 0;
    }
    void TearDown() override {
        VthpTest::TearDown();
    }
    void check(const std::vector<ReplyCase>& cases) {
        for (const ReplyCase& c : cases) {
            SCOPED_TRACE(c.name);
            // Closes the previous case's session, so that its level, its 8-bit reply mode or its
            // scrolling region does not carry into this case.
            Shutdown_vthp_session(0);
            session(0, c.level);
            feed(0, c.stream);
            EXPECT_EQ(vthp_test::sends(), c.replies);
        }
    }
};

// ESC SP G makes later replies start with the single byte 9B in place of ESC [, and ESC SP F
// undoes it. The rest of the reply stays the same.
TEST_F(VtReportsTest, DeviceAttributesByLevelAndIntroducer) {
    check({
        {"VT220 primary, any parameter", 2, "\x1b[c\x1b[0c\x1b[5c",
         {"send 0 <1B>[?62;1;2;6;8;9c", "send 0 <1B>[?62;1;2;6;8;9c", "send 0 <1B>[?62;1;2;6;8;9c"}},
        {"VT100 primary and DECID", 1, "\x1b[c\x1bZ", {"send 0 <1B>[?1;2c", "send 0 <1B>[?1;2c"}},
        {"secondary on VT220", 2, "\x1b[>c\x1b[>0c", {"send 0 <1B>[>1;21;0c", "send 0 <1B>[>1;21;0c"}},
        {"secondary ignored on VT100", 1, "\x1b[>c", {}},
        {"8-bit replies after ESC SP G", 2, "\x1b G\x1b[c\x1b[6n",
         {"send 0 <9B>?62;1;2;6;8;9c", "send 0 <9B>1;1R"}},
        {"ESC SP F back to 7-bit", 2, "\x1b G\x1b F\x1b[5n", {"send 0 <1B>[0n"}},
    });
}

TEST_F(VtReportsTest, StatusAndDeviceReports) {
    check({
        {"operating status", 2, "\x1b[5n", {"send 0 <1B>[0n"}},
        {"printer", 2, "\x1b[?15n", {"send 0 <1B>[?10n"}},
        {"user-defined keys", 2, "\x1b[?25n", {"send 0 <1B>[?20n"}},
        {"keyboard of the session on the screen", 2, "\x1b[?26n", {"send 0 <1B>[?27;1;0n"}},
        {"locator status", 2, "\x1b[?55n", {"send 0 <1B>[?53n"}},
        {"locator type", 2, "\x1b[?56n", {"send 0 <1B>[?57;0n"}},
        {"unknown requests have no reply", 2, "\x1b[7n\x1b[?30n\x1b[n\x1b[?n", {}},
        {"a foreign byte cancels the request", 2, "\x1b[5$n", {}},
    });
}

// With the region at rows 3 to 20 and origin mode on, row 3 of the region is screen row 3 + 3 - 1
// = 5, and 5 is reported. In the wrap case, a goes to column 79 and b to 80; the cursor waits
// there, so the report says 80 and still row 1.
TEST_F(VtReportsTest, CursorPositionIsOneBasedAndNotRelativeToTheRegion) {
    check({
        {"home", 2, "\x1b[6n", {"send 0 <1B>[1;1R"}},
        {"ANSI form", 2, "\x1b[5;10H\x1b[6n", {"send 0 <1B>[5;10R"}},
        {"DEC form adds the page", 2, "\x1b[24;80H\x1b[?6n", {"send 0 <1B>[24;80;1R"}},
        {"origin mode does not make it relative", 2, "\x1b[3;20r\x1b[?6h\x1b[3;10H\x1b[6n", {"send 0 <1B>[5;10R"}},
        {"a pending wrap reports the last column", 2, "\x1b[?7h\x1b[1;79Hab\x1b[6n", {"send 0 <1B>[1;80R"}},
    });
}

TEST_F(VtReportsTest, KeyboardReportOfASessionNotOnTheScreenSaysSo) {
    // Set before the session opens, so session 0 is in the background throughout.
    Current_session = 1;
    session(0, 2);
    feed(0, "\x1b[?26n");
    EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{"send 0 <1B>[?27;1;8n"});
}

TEST_F(VtReportsTest, RepliesAreSentWhileEditModeHoldsTypedData) {
    VtScreen* screen = session(0, 2);
    screen->edit_mode = 1;
    feed(0, "\x1b[6n");
    EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{"send 0 <1B>[1;1R"});
}

TEST_F(VtReportsTest, SplitRequestIsAnsweredOnce) {
    session(0, 2);
    // Each byte is a block of its own, so the parser must keep the introducer, the ? and the
    // number 15 between calls, and answer when the n arrives.
    for (const char* piece : {"\x1b", "[", "?", "1", "5", "n"}) feed(0, piece);
    EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{"send 0 <1B>[?10n"});
}

}  // namespace
