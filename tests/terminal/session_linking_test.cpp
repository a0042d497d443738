// Session linking: the access code, the range typed in the dialogue, the line
// editor the dialogue reads with, and keys reaching every linked session.

#include "host_test_support.h"

#include "foundation/log.h"
#include "session/main_window_port.h"
#include "support/temp_dir.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "terminal/session_linking.h"

#include <string>
#include <vector>

using host_test::HostTest;

namespace {

class SessionLinkingTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        Reset_session_linking();
        Current_session = 0;
        // An empty queue ends a read instead of waiting for a user.
        Main_window().Pump = [](int) { return 1; };
    }
    void TearDown() override {
        Reset_pending_input();
        Reset_session_linking();
        HostTest::TearDown();
    }
    void type(const std::string& text) {
        for (char c : text) Append_key(static_cast<BYTE>(c), INPUT_KEY, 0);
    }
    std::string screen_text() {
        std::string all;
        for (const std::string& line : ScreenText(*screen_)) all += line + "\n";
        return all;
    }
};

TEST_F(SessionLinkingTest, RangeIsStoredOnlyWithinTheConfiguredSessions) {
    struct Case {
        const char* name;
        std::string typed;
        bool linked;
        int first;
        int last;
    };
    const Case cases[] = {
        {"2 to 3", "jx\r2\r3\r", true, 1, 2},
        {"code in lower case, 1 to 4", "jx\r1\r4\r", true, 0, 3},
        {"first above last", "JX\r3\r2\r", false, 0, 0},
        {"first 0", "JX\r0\r2\r", false, 0, 0},
        {"first 5 of 4", "JX\r5\r5\r", false, 0, 0},
        {"last above the count", "JX\r2\r9\r", false, 0, 0},
        {"letters are not digits", "JX\rA\r2\r", false, 0, 0},
        {"two wrong codes", "AB\rXJ\r2\r3\r", false, 0, 0},
        {"wrong, then right", "AB\rJx\r1\r2\r", true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_pending_input();
        Reset_session_linking();
        type(c.typed);
        Link_sessions();
        EXPECT_EQ(c.linked, Sessions_linked);
        if (c.linked) {
            EXPECT_EQ(c.first, Link_first);
            EXPECT_EQ(c.last, Link_last);
        }
    }
}

TEST_F(SessionLinkingTest, TypedCodeIsEchoedMasked) {
    type("jx\r");
    Link_sessions();
    const std::string shown = screen_text();
    EXPECT_EQ(std::string::npos, shown.find("jx"));
    EXPECT_NE(std::string::npos, shown.find("First Session:"));
}

TEST_F(SessionLinkingTest, TypedCodeNeverReachesTheTraceLog) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("core.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    type("qz\rjx\r2\r3\r");
    Link_sessions();
    CloseLog();
    const std::string log = test_support::ReadFileBytes(log_file);
    ResetLogForTesting();
    EXPECT_TRUE(Sessions_linked);
    EXPECT_NE(std::string::npos, log.find("Key hit: <0032>"));  // the session numbers are traced
    for (const char* code : {"<0071>", "<007A>", "<006A>", "<0078>"}) EXPECT_EQ(std::string::npos, log.find(code));
}

TEST_F(SessionLinkingTest, LinkedKeysReachEverySessionOfTheRangeOnce) {
    std::vector<int> delivered;
    static std::vector<int>* sink = nullptr;
    sink = &delivered;
    EmulationPort port = Default_emulation_port();
    port.Typed_key = [](int index, WORD) { sink->push_back(index); };
    Bind_emulation_port(EMULATION_VTHP, port);
    for (int i = 0; i < 4; ++i) {
        Session_table[i]->emulation_type = EMULATION_VTHP;
        connect(i, 0);
    }
    ASSERT_TRUE(Set_link_range(2, 3));
    Handle_session_key(1, 'a');
    EXPECT_EQ((std::vector<int>{1, 2}), delivered);
    delivered.clear();
    Handle_session_key(0, 'b');  // outside the range: its own session only
    EXPECT_EQ((std::vector<int>{0}), delivered);
    sink = nullptr;
}

TEST_F(SessionLinkingTest, LineInputFlags) {
    struct Case {
        const char* name;
        std::string typed;
        int maximum;
        unsigned flags;
        std::string expected;
    };
    const Case cases[] = {
        {"digits only", "1a2b\r", 3, LINE_DIGITS, "12"},
        {"maximum", "12345\r", 3, LINE_DIGITS, "123"},
        {"hex", "1fG2\r", 8, LINE_HEX, "1f2"},
        {"no blanks", "a b\r", 8, LINE_NO_BLANKS, "ab"},
        {"blank ends", "ab cd\r", 8, LINE_BLANK_ENDS, "ab"},
        {"tab refused", "a\tb\r", 8, 0, "ab"},
        {"backspace", "abc\bd\r", 8, 0, "abd"},
        {"escape clears", "abc\x1b" "d\r", 8, 0, "d"},
        {"escape on empty input ends", "\x1b" "abc\r", 8, LINE_ESC_ENDS, ""},
        {"ends at the maximum", "abcd", 2, LINE_END_AT_MAXIMUM, "ab"},
        {"line feed ends", "ab\ncd", 8, 0, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_pending_input();
        type(c.typed);
        char buffer[16] = {};
        EXPECT_EQ(c.expected, std::string(Read_line_input(buffer, c.maximum, c.flags)));
    }
}

TEST_F(SessionLinkingTest, MaskedLineInputEchoesStars) {
    type("ab\r");
    char buffer[8] = {};
    Read_line_input(buffer, 4, LINE_MASKED);
    EXPECT_EQ("ab", std::string(buffer));
    EXPECT_EQ("**", row(0, 2));
}

TEST_F(SessionLinkingTest, EndingTheLinkAsksFirst) {
    ASSERT_TRUE(Set_link_range(1, 2));
    type("n");
    Link_sessions();
    EXPECT_TRUE(Sessions_linked);
    EXPECT_NE(std::string::npos, screen_text().find("End linking of sessions 1-2? "));
    type("y");
    Link_sessions();
    EXPECT_FALSE(Sessions_linked);
}

}  // namespace
