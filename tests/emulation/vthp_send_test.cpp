// Sends of VT/HP sessions: the script capture, line-edit mode, HP block mode,
// VT edit mode, local echo (never of the layer's own replies), pieces of
// 1024 bytes and the network-down queue.

#include "vthp_test_support.h"

#include "foundation/config_command.h"
#include "session/emulation_port.h"
#include "session/terminal_port.h"

#include <cstring>

namespace {

using vthp_test::calls;
using vthp_test::sends;
using vthp_test::VthpTest;

// Line-edit mode on, as the configuration's command 4/37 sets it.
void line_edit_on() {
    const BYTE on = 1;
    ApplyConfigCommand(pConfig, 4, 37, &on, 1);
}

TEST_F(VthpTest, RepliesAreCapturedForAScriptInsteadOfSent) {
    VtScreen* screen = session(0);
    char capture[VT_REPLY_CAPTURE_SIZE];
    std::memset(capture, 'x', sizeof capture);
    Reply_capture_buffer = capture;
    send(screen, std::string(150, 'r'));
    EXPECT_EQ(std::string(99, 'r'), std::string(capture)) << "99 bytes and the NUL";
    send(screen, std::string("ab\0cd", 5));
    EXPECT_STREQ("ab", capture);
    Reply_capture_buffer = nullptr;
    EXPECT_EQ(std::vector<std::string>{}, sends());
}

TEST_F(VthpTest, LineEditSendsTheEditedLineInOnePieceAndErasesItsEcho) {
    VtScreen* screen = session(0);
    line_edit_on();
    for (const char* key : {"a", "b", "\b", "c"}) send(screen, key);
    EXPECT_EQ(std::vector<std::string>{}, sends());
    EXPECT_EQ("ac", row(screen, 0, 2));
    EXPECT_EQ(2, screen->cursor_column);
    send(screen, "\r");
    EXPECT_EQ(std::vector<std::string>{"send 0 ac<0D>"}, sends());
    EXPECT_EQ(0, screen->cursor_column) << "the two echoed characters were backed over";
    EXPECT_EQ(0, screen->line_edit_count);
}

TEST_F(VthpTest, LineEditSendsALongSendAtOnce) {
    VtScreen* screen = session(0);
    line_edit_on();
    send(screen, "abc");
    send(screen, std::string(37, 'x'));
    EXPECT_EQ((std::vector<std::string>{"send 0 abc", "send 0 " + std::string(37, 'x')}), sends());
    EXPECT_EQ(0, screen->line_edit_count);
}

TEST_F(VthpTest, LineEditKeepsEachSessionsLine) {
    VtScreen* first = session(0);
    VtScreen* second = session(1);
    line_edit_on();
    send(first, "ab");
    send(second, "xy\r");
    send(first, "\r");
    EXPECT_EQ((std::vector<std::string>{"send 1 xy<0D>", "send 0 ab<0D>"}), sends());
}

TEST_F(VthpTest, LocalEchoShowsKeysAndSendsThem) {
    VtScreen* screen = session(0);
    screen->settings.local_echo = 1;
    send(screen, "hi");
    EXPECT_EQ(std::vector<std::string>{"send 0 hi"}, sends());
    EXPECT_EQ("hi", row(screen, 0, 2));
}

TEST_F(VthpTest, LocalEchoOfAReplyThatWouldTriggerAnotherReplyTerminates) {
    VtScreen* screen = session(0, 2);
    screen->settings.local_echo = 1;
    // The host asks for the secondary device attributes: one reply, not echoed.
    feed(0, "\x1b[>c");
    EXPECT_EQ(std::vector<std::string>{"send 0 <1B>[>1;21;0c"}, sends());
    calls.clear();
    // A typed request is sent and echoed; its echo is parsed and answered
    // once, and that answer is not echoed again.
    send(screen, "\x1b[>c");
    EXPECT_EQ((std::vector<std::string>{"send 0 <1B>[>c", "send 0 <1B>[>1;21;0c"}), sends());
    EXPECT_EQ(0, screen->parse_depth);
    EXPECT_EQ(0, screen->deferred_echo_count);
}

TEST_F(VthpTest, LocalEchoDuringAParseWaitsForItsEnd) {
    VtScreen* screen = session(0);
    // An echo asked for while the session's parse runs is not parsed inside it.
    screen->parse_depth = 1;
    Vt_local_echo(screen, reinterpret_cast<const BYTE*>("zz"), 2);
    EXPECT_EQ("  ", row(screen, 0, 2));
    screen->parse_depth = 0;
    feed(0, "a");
    EXPECT_EQ("azz", row(screen, 0, 3));
}

TEST_F(VthpTest, HpBlockModeShowsTypedDataUnlessForced) {
    VtScreen* screen = session(0, 0);
    screen->block_mode = 1;
    send(screen, "ab");
    EXPECT_EQ(std::vector<std::string>{}, sends());
    EXPECT_EQ("ab", row(screen, 0, 2));
    send(screen, "cd", true);
    EXPECT_EQ(std::vector<std::string>{"send 0 cd"}, sends());
}

TEST_F(VthpTest, VtEditModeCountsFieldsOnceAndSendsOnlyForcedData) {
    VtScreen* screen = session(0);
    screen->edit_mode = 1;
    screen->settings.field_delims_on = 1;
    send(screen, "ab");
    EXPECT_EQ(1, screen->transfer_started);
    EXPECT_EQ(std::vector<std::string>{}, sends());
    EXPECT_EQ("ab", row(screen, 0, 2));
    send(screen, "cd", true);
    EXPECT_EQ(std::vector<std::string>{"send 0 cd"}, sends());
}

// A key macro goes to the host in one piece through the emulation port; in
// block mode (HP block mode, VT edit mode) one that ends in CR is transmitted
// as Enter would be, and one that starts with ESC goes to the host as it is.
TEST_F(VthpTest, KeyMacrosInBlockModeAreTransmitted) {
    const struct {
        const char* name;
        int level;
        bool block;
        std::string macro;
        std::vector<std::string> sent;
        std::string shown;  // row 0, first 6 cells (NUL as '.')
    } cases[] = {
        {"VT edit mode, line ending in CR: the field is transmitted", 2, true, "ab\r", {"send 0 ab   <0D>"}, "ab    "},
        {"VT edit mode, no CR: only shown", 2, true, "ab", {}, "ab    "},
        {"VT edit mode, ESC sequence: to the host", 2, true, "\x1bOP", {"send 0 <1B>OP"}, "      "},
        {"VT character mode: sent as typed", 2, false, "ab\r", {"send 0 ab<0D>"}, "      "},
        {"HP block mode, ESC sequence: to the host", 0, true, "\x1bp", {"send 0 <1B>p"}, "......"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case on a fresh layer and configuration.
        TearDown();
        SetUp();
        VtScreen* screen = session(0, k.level);
        if (k.level == 0) {
            screen->block_mode = k.block ? 1 : 0;
        } else if (k.block) {
            // Edit mode with one selected field of five cells at the top left,
            // sent by itself (GATM on, SATM off, MATM on).
            feed(0, "\x1b[?10h\x1b[17l\x1b[2o\x1b[5C\x1b[0o\x1b[H");
        }
        calls.clear();
        Session_emulation(0).Send_macro(0, reinterpret_cast<const BYTE*>(k.macro.data()), static_cast<int>(k.macro.size()));
        EXPECT_EQ(k.sent, sends());
        EXPECT_EQ(k.shown, row(screen, 0, 6));
    }
}

// A cursor moved on the terminal is reported to a connected host, 1-based.
TEST_F(VthpTest, PrivateCursorReportOnlyWhileConnected) {
    VtScreen* screen = session(0);
    Current_session = 0;
    const struct {
        const char* name;
        int host_state;
        int row, column;
        std::vector<std::string> expected;
    } cases[] = {
        {"connected", 3, 3, 7, {"send 0 <1B>%4;8R"}},
        {"connected, far corner", 3, 23, 79, {"send 0 <1B>%24;80R"}},
        {"not connected", 0, 3, 7, {}},
        {"still connecting", 2, 3, 7, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        calls.clear();
        Session_record(0)->host_state = k.host_state;
        Report_cursor_private(screen, k.row, k.column);
        EXPECT_EQ(k.expected, sends());
    }
}

TEST_F(VthpTest, LongSendsGoInPiecesOf1024) {
    VtScreen* screen = session(0);
    Vt_send_raw(screen, reinterpret_cast<const BYTE*>(std::string(2049, 'p').data()), 2049);
    const std::vector<std::string> sent = sends();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("send 0 " + std::string(1024, 'p'), sent[0]);
    EXPECT_EQ("send 0 " + std::string(1024, 'p'), sent[1]);
    EXPECT_EQ("send 0 p", sent[2]);
}

TEST_F(VthpTest, NetworkDownQueueKeeps49BytesAndDropsThe50th) {
    VtScreen* screen = session(0);
    Current_session = 0;
    vthp_test::network_up = false;
    for (int i = 0; i < 49; ++i) send(screen, std::string(1, static_cast<char>('0' + i % 10)));
    EXPECT_EQ(49, Vt_pending_block_count);
    send(screen, "X");
    EXPECT_EQ(49, Vt_pending_block_count) << "the 50th byte is dropped";
    EXPECT_EQ(std::vector<std::string>{}, sends());
    vthp_test::network_up = true;
    Send_vt_pending_block();
    std::string expected;
    for (int i = 0; i < 49; ++i) expected += static_cast<char>('0' + i % 10);
    EXPECT_EQ(std::vector<std::string>{"send 0 " + expected}, sends());
    EXPECT_EQ(0, Vt_pending_block_count);
}

TEST_F(VthpTest, NetworkDownQueueIsOnlyForTheSessionOnTheScreenAndGoesToItsOwnSession) {
    VtScreen* first = session(0);
    VtScreen* second = session(1);
    Current_session = 1;
    vthp_test::network_up = false;
    send(first, "lost");
    send(second, "kept");
    Current_session = 0;
    vthp_test::network_up = true;
    send(first, "now");
    EXPECT_EQ((std::vector<std::string>{"send 1 kept", "send 0 now"}), sends());
}

TEST_F(VthpTest, QueueThatCannotBeSentIsDiscarded) {
    VtScreen* screen = session(0);
    Current_session = 0;
    vthp_test::network_up = false;
    send(screen, "abc");
    Send_vt_pending_block();
    EXPECT_EQ(0, Vt_pending_block_count);
    vthp_test::network_up = true;
    Send_vt_pending_block();
    EXPECT_EQ(std::vector<std::string>{}, sends());
}

TEST_F(VthpTest, CharacterKeysAreSentThroughTheLayer) {
    session(0);
    Handle_vthp_key(0, 'k');
    Handle_vthp_key(0, 0x3B00);
    EXPECT_EQ((std::vector<std::string>{"send 0 k", "send 0 <1B>OP"}), sends());
}

}  // namespace

TEST_F(VthpTest, HeldOutputWaitsForTheNetworkAndForTypedKeys) {
    VtScreen* screen = session(0);
    Current_session = 0;
    vthp_test::network_up = false;
    send(screen, "held");
    ASSERT_GT(Vt_pending_block_count, 0);
    EmulationPort& port = Emulation_port(EMULATION_VTHP);
    port.Send_held_output();
    EXPECT_TRUE(sends().empty()) << "the network is still down";
    vthp_test::network_up = true;
    Terminal().Key_available = [] { return true; };
    port.Send_held_output();
    EXPECT_TRUE(sends().empty()) << "a typed key goes first";
    Terminal().Key_available = [] { return false; };
    port.Send_held_output();
    EXPECT_EQ(std::vector<std::string>{"send 0 held"}, sends());
}
