// The terminal display: the not-connected screen with the configured prompt,
// centred word-wrapping, message screens with their recursion notice, and
// the collection of an incoming host message line with its wait.

#include "host_test_support.h"

#include "foundation/message_catalogue.h"
#include "platform/deadlines.h"
#include "session/emulation_port.h"
#include "terminal/display_update.h"
#include "support/recording_sound_sink.h"
#include "session/device_port.h"
#include "session/host_link_port.h"

#include <cstring>

using host_test::HostTest;

namespace {

// Sleeps of the core services advance the fake clock and are recorded, so
// waits run at once and can be checked.
std::vector<DWORD> sleeps;
FakeClock* fake_clock = nullptr;

class TerminalDisplayTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        sleeps.clear();
        fake_clock = &clock_.clock;
        Core().SleepMilliseconds = [](DWORD ms) {
            sleeps.push_back(ms);
            fake_clock->Advance(ms);
        };
    }
    void TearDown() override {
        fake_clock = nullptr;
        HostTest::TearDown();
    }
    // A screen of `columns` visible columns (the 8-pixel font).
    void visible_columns(int columns) {
        window_.client = ScreenRect{0, 0, 8 * columns, 400};
        screen_->SetFontSize(screen_->GetFontSize());
        ASSERT_EQ(columns, screen_->GetVisibleColumns());
    }
    // Screen rows from the top, trailing blanks removed, until the first
    // empty row after text.
    std::vector<std::string> text_rows(int count) {
        std::vector<std::string> out;
        for (int r = 0; r < count; ++r) {
            std::string line = row(r);
            line.erase(line.find_last_not_of(' ') + 1);
            out.push_back(line);
        }
        return out;
    }
    void put_5250(int row, int column, const std::string& text) {
        std::memcpy(Screen5250_table[0]->presentation_space + row * 80 + column, text.data(), text.size());
    }
};

struct WrapCase {
    const char* name;
    const char* text;
    std::vector<std::string> rows;
};

TEST_F(TerminalDisplayTest, CentredTextWrapsAtTheLastBlankWithinTheWidth) {
    visible_columns(20);
    const WrapCase cases[] = {
        {"short line centred", "Hello", {"       Hello", ""}},
        {"exactly the width, not centred", "ABCDEFGHIJKLMNOPQRST", {"ABCDEFGHIJKLMNOPQRST", ""}},
        {"width minus one, not centred", "ABCDEFGHIJKLMNOPQRS", {"ABCDEFGHIJKLMNOPQRS", ""}},
        {"break at the last blank", "The quick brown fox jumps over", {"The quick brown fox", "     jumps over", ""}},
        {"blank right after the width", "ABCDEFGHIJKLMNOPQRST UVW", {"ABCDEFGHIJKLMNOPQRST", "        UVW", ""}},
        {"no blank: cut at the width", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", {"ABCDEFGHIJKLMNOPQRST", "       UVWXYZ", ""}},
        {"blanks after the break are skipped", "Session one     closed", {"  Session one", "       closed", ""}},
        {"leading blank is not a break", " ABCDEFGHIJKLMNOPQRSTUV", {" ABCDEFGHIJKLMNOPQRS", "        TUV", ""}},
        {"empty text writes nothing", "", {""}},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        Clear_screen_and_home();
        Display_centered_text(c.text);
        EXPECT_EQ(c.rows, text_rows(static_cast<int>(c.rows.size())));
    }
}

TEST_F(TerminalDisplayTest, NotConnectedScreenShowsStatusAndConfiguredPrompt) {
    visible_columns(20);
    std::strcpy(Get_telnet_session(0)->status_text, "Not connected");
    std::strcpy(pConfig->ConnectPromptText, "Press\\nENTER\\N\\nto go \\\\ now");
    Display_not_connected_screen();
    const std::vector<std::string> expected = {
        "   Not connected", "",  // the status line as a centred message
        "",                      // then an empty line
        "       Press",          // "\n" ends a line
        "       ENTER",          // "\N" too
        "",                      // an empty line shows as one blank
        "    to go \\ now",      // "\\" is one backslash
        "",
    };
    EXPECT_EQ(expected, text_rows(static_cast<int>(expected.size())));
    EXPECT_TRUE(screen_->IsCursorVisible());
}

TEST_F(TerminalDisplayTest, NotConnectedScreenWithoutPromptAsksForEnter) {
    visible_columns(20);
    pConfig->ConnectPromptText[0] = 0;
    std::strcpy(Get_telnet_session(0)->status_text, "Idle\nline two");
    Display_not_connected_screen();
    const std::vector<std::string> expected = {"        Idle", "      line two", "", "", " [Enter] to Connect", ""};
    EXPECT_EQ(expected, text_rows(static_cast<int>(expected.size())));
}

TEST_F(TerminalDisplayTest, ConnectingSessionShowsNoPrompt) {
    visible_columns(20);
    Get_telnet_session(0)->state = 1;
    std::strcpy(Get_telnet_session(0)->status_text, "Connecting");
    Display_not_connected_screen();
    EXPECT_EQ((std::vector<std::string>{"     Connecting", "", "", ""}), text_rows(4));
}

TEST_F(TerminalDisplayTest, DisplayScreenOfAnUnconnectedSessionShowsTheStatusScreen) {
    visible_columns(20);
    Terminal_display_active = 1;
    pConfig->ConnectPromptText[0] = 0;
    // Not the start-up status of the connection record (a catalogue text,
    // and no catalogue is loaded here): a text of the test's own.
    std::strcpy(Get_telnet_session(0)->status_text, "Idle");
    Redisplay_needed = 1;
    Process_idle_routines();
    EXPECT_EQ((std::vector<std::string>{"        Idle", "", "", " [Enter] to Connect"}), text_rows(4));
    EXPECT_EQ(0, Last_displayed_session);
}

// A host that accepted the connection but never negotiated left a blank
// host screen, as if the session were ready for input. Until the host has
// said something the screen says the session is still connecting; its
// first data bring the host screen.
TEST_F(TerminalDisplayTest, AConnectedSessionWhoseHostHasSentNothingShowsConnecting) {
    MessageCatalogueGroups groups;
    groups[43].width = 60;
    groups[43].texts = {"Connecting to %%1..."};
    std::string image, error;
    ASSERT_TRUE(WriteMessageCatalogueImage(groups, &image, &error)) << error;
    test_support::WriteFileBytes(home_.path() + "/emulate.msg", image);
    ASSERT_EQ(0, LoadMessageFileFromPath(home_.path() + "/emulate.msg"));
    static bool host_spoke;
    host_spoke = false;
    Host_link().Tcp_has_received_data = [](int) { return host_spoke; };
    visible_columns(40);
    Terminal_display_active = 1;
    Last_displayed_session = 0;
    connect(0, GetEpochSeconds());
    std::strcpy(Get_telnet_session(0)->display_name, "Quiet");
    static int copies;
    for (const EmulationType type : {EMULATION_3270, EMULATION_VTHP}) {
        SCOPED_TRACE(Emulation_type_number(type));
        Session_table[0]->emulation_type = type;
        EmulationPort port = Emulation_port(type);
        port.Copy_to_screen = [](int) { ++copies; };
        Bind_emulation_port(type, port);
        copies = 0;
        host_spoke = false;
        Redisplay_needed = 1;
        Process_idle_routines();
        EXPECT_EQ(text_rows(1)[0], "         Connecting to Quiet...");
        EXPECT_EQ(copies, 0) << "the empty host screen was drawn";
        host_spoke = true;
        Redisplay_needed = 1;
        Process_idle_routines();
        EXPECT_EQ(copies, 1) << "the host screen was not drawn once the host spoke";
    }
    FreeMessageFile();
}

TEST_F(TerminalDisplayTest, MessageWhileAnotherIsBuiltShowsTheRecursionNotice) {
    Reset_deadlines();
    clock_.clock.Advance(250);  // a quarter into a calendar second
    Display_zoq_message("FIRST", "LINE TWO", nullptr, nullptr, 4);
    ASSERT_TRUE(Message_screen().Message_screen_showing);
    // The screen goes at the fourth calendar second after it came; the idle
    // pacing knows when.
    EXPECT_EQ(Milliseconds_to_next_deadline(), 4000 - GetEpochMs() % 1000);
    Reset_deadlines();
    EXPECT_EQ((std::vector<std::string>{"FIRST", "LINE TWO"}), Message_screen().Message_screen_lines);
    EXPECT_EQ(4u, Message_screen().Message_screen_timeout);

    RecordingSoundSink sounds;
    pConfig->BeepsOff = 0;
    pConfig->ErrorBeepSound[0] = 0;
    pConfig->BeepFrequencyHz = 1000;
    pConfig->BeepDurationMs = 100;
    pConfig->BeepVolume = 1;
    Displaying_message = 1;  // a message screen is being built
    const DWORD start = GetTickCount();
    Display_zoq_message("SECOND", nullptr, nullptr, nullptr, 0);
    EXPECT_EQ((std::vector<DWORD>{300, 3000}), sleeps);
    EXPECT_EQ(3300u, GetTickCount() - start);
    // Two error beeps of two tones each.
    EXPECT_EQ((std::vector<std::string>{"tone 1400 200 255", "tone 1000 200 255", "tone 1400 200 255", "tone 1000 200 255"}),
              sounds.Lines());
    EXPECT_EQ((std::vector<std::string>{"Trying to display", "message: (Recursion)", "SECOND"}), text_rows(3));
    Displaying_message = 0;
}

TEST_F(TerminalDisplayTest, MessageDuringReceivedDataShowsNothing) {
    Handling_tcp_data = 1;
    Display_zoq_message("LATER", nullptr, nullptr, nullptr, 0);
    EXPECT_FALSE(Message_screen().Message_screen_showing);
    Handling_tcp_data = 0;
}

TEST_F(TerminalDisplayTest, IncomingFiveTwoFiftyMessageRowIsCollectedIntoLines) {
    visible_columns(20);
    set_type(0, EMULATION_5250);
    pConfig->MessageLineRow = 23;   // the last row: the screen's own message row
    pConfig->MessageStatusRow = 0;
    pConfig->BeepsOff = 1;
    Screen5250_table[0]->error_row = 22;
    // A field attribute followed by blanks, then the text; a non-display
    // field hides what it holds; NULs inside become blanks.
    const char text[] = "\xE0     CPF0001 Field\0value is not valid \xE7SECRET\xE0 end";
    put_5250(22, 0, std::string(text, sizeof text - 1));
    EXPECT_TRUE(Display_incoming_message(0, false));
    EXPECT_EQ((std::vector<std::string>{"CPF0001 Field value ", "is not valid    end "}),
              Message_screen().Message_screen_lines);
}

// A message cut into 20-column lines at a blank: on a 20-column view the
// lines stand one under the other and the blank goes; a wider view shows
// them side by side in one box row, where the blank between the words stays.
TEST_F(TerminalDisplayTest, IncomingMessageCutAtABlankKeepsItsWordsApartSideBySide) {
    const struct {
        int columns;
        std::vector<std::string> lines;
    } cases[] = {
        {20, {"CPF1394 User profile", "TEST cannot sign on."}},
        {80, {"CPF1394 User profile", " TEST cannot sign on", ".                   "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        visible_columns(static_cast<BYTE>(c.columns));
        set_type(0, EMULATION_5250);
        pConfig->MessageLineRow = 23;
        pConfig->MessageStatusRow = 0;
        pConfig->BeepsOff = 1;
        Screen5250_table[0]->error_row = 22;
        Session_table[0]->message_dismissed = 0;  // the box of the last case was closed
        put_5250(22, 0, "\xE0" "CPF1394 User profile TEST cannot sign on.");
        EXPECT_TRUE(Display_incoming_message(0, false));
        EXPECT_EQ(c.lines, Message_screen().Message_screen_lines);
        std::string joined;
        for (const std::string& line : Message_screen().Message_screen_lines)
            joined += line + std::string(20 - line.size(), ' ');
        if (c.columns == 80) {
            EXPECT_EQ(0u, joined.find("CPF1394 User profile TEST cannot sign on."));
        }
        Close_message_screen();
    }
}

TEST_F(TerminalDisplayTest, IncomingMessageQuietOnlyTellsWhetherALineWasFound) {
    set_type(0, EMULATION_5250);
    RecordingSoundSink sounds;
    pConfig->MessageLineRow = 10;
    pConfig->MessageStatusRow = 0;
    put_5250(10, 0, "\xE0       ");
    EXPECT_FALSE(Display_incoming_message(0, true));
    put_5250(10, 30, "X");
    EXPECT_TRUE(Display_incoming_message(0, true));
    // With a status position, nothing is collected past it when nothing was
    // collected before.
    pConfig->MessageStatusRow = 20;
    EXPECT_FALSE(Display_incoming_message(0, true));
    EXPECT_FALSE(Message_screen().Message_screen_showing);
    EXPECT_TRUE(sounds.Lines().empty());
}

TEST_F(TerminalDisplayTest, IncomingMessageSoundsItsTones) {
    RecordingSoundSink sounds;
    set_type(0, EMULATION_5250);
    pConfig->MessageLineRow = 10;
    pConfig->BeepsOff = 0;
    pConfig->BeepVolume = 3;
    pConfig->MessageBeepCount = 2;
    pConfig->BeepFrequencyHz = 1000;
    pConfig->BeepDurationMs = 50;
    pConfig->MessagePauseMs = 20;
    pConfig->SlowMessagePause = 1;
    put_5250(10, 0, "Error");
    EXPECT_TRUE(Display_incoming_message(0, false));
    EXPECT_EQ((std::vector<std::string>{"tone 1075 100 50", "tone 1150 100 50"}), sounds.Lines());
    EXPECT_EQ((std::vector<DWORD>{80, 80}), sleeps);

    // A dismissed message is neither sounded nor shown.
    sounds.Clear();
    Close_message_screen();
    Session_table[0]->message_dismissed = 1;
    EXPECT_TRUE(Display_incoming_message(0, false));
    EXPECT_TRUE(sounds.Lines().empty());
    EXPECT_FALSE(Message_screen().Message_screen_showing);
}

TEST_F(TerminalDisplayTest, IncomingThreeTwoSeventyMessageSkipsAttributePositions) {
    visible_columns(20);
    set_type(0, EMULATION_3270);
    pConfig->MessageLineRow = 5;
    pConfig->BeepsOff = 1;
    std::memcpy(Sessions_3270[0]->characters + 5 * 80, "\x60  INPUT\x0C" "HIDE\x60" "OK", 16);
    Sessions_3270[0]->attributes[5 * 80] = 0x80;
    Sessions_3270[0]->attributes[5 * 80 + 8] = 0x80;   // 0x0C: a non-display field
    Sessions_3270[0]->attributes[5 * 80 + 13] = 0x80;  // a displayed field again
    EXPECT_TRUE(Display_incoming_message(0, false));
    EXPECT_EQ((std::vector<std::string>{"INPUT  OK           "}), Message_screen().Message_screen_lines);
}

TEST_F(TerminalDisplayTest, QuietCallWaitsForTheMessageTimeUnlessEscIsTyped) {
    set_type(0, EMULATION_5250);
    connect(0, 0);
    pConfig->MessageLineRow = 10;
    pConfig->MessageDisplayMode = 1;
    pConfig->MessageLines = 2;
    pConfig->BeepsOff = 1;
    Screen5250_table[0]->error_state = 1;  // input inhibited
    Emulation_port(EMULATION_5250).Key = [](int index, WORD key) { core_test::record("key %d %04X", index, key); };
    // The host has sent its screen, so the session's start-up time-out does
    // not close it during the wait's idle passes.
    Host_link().Tcp_has_received_data = [](int) { return true; };
    put_5250(10, 0, "Wait");

    In_incoming_message = 1;  // showing is off: only the wait
    const DWORD start = GetTickCount();
    Display_incoming_message(0, false);
    EXPECT_EQ(3000u, GetTickCount() - start);

    Append_key(27, INPUT_KEY, 0);
    const DWORD second = GetTickCount();
    Display_incoming_message(0, false);
    EXPECT_LT(GetTickCount() - second, 100u);
    EXPECT_FALSE(Key_available());
    // The session was in error: each call ends with the 5250 Reset.
    EXPECT_EQ((std::vector<std::string>{"key 0 00DE", "key 0 00DE"}), core_test::calls);
    In_incoming_message = 0;
}

// The printer-error messages name the printer's own connect, output or
// IR-name error in their first line; other codes keep the catalogue's line.
TEST_F(TerminalDisplayTest, PrinterErrorMessageNamesThePrintersLastError) {
    MessageCatalogueGroups groups;
    groups[36].width = 20;
    groups[36].texts = {"   PRINTER ERROR", "  Press Enter"};
    std::string image, error;
    ASSERT_TRUE(WriteMessageCatalogueImage(groups, &image, &error)) << error;
    test_support::WriteFileBytes(home_.path() + "/emulate.msg", image);
    ASSERT_EQ(0, LoadMessageFileFromPath(home_.path() + "/emulate.msg"));
    const auto kept = Devices().PrinterStatusCode;
    static int status = 0;
    Devices().PrinterStatusCode = [] { return status; };
    const struct {
        int status;
        const char* first_line;
    } cases[] = {{0, "   PRINTER ERROR"}, {1, "   CONNECT ERROR"}, {2, "    OUTPUT ERROR"},
                 {4, "   IR NAME ERROR"}, {8, "   PRINTER ERROR"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        status = c.status;
        Display_catalog_message(36, 2, 20, 0);
        ASSERT_EQ(2u, Message_screen().Message_screen_lines.size());
        std::string first = Message_screen().Message_screen_lines[0];
        first.erase(first.find_last_not_of(' ') + 1);
        EXPECT_EQ(c.first_line, first);
        std::string second = Message_screen().Message_screen_lines[1];
        second.erase(second.find_last_not_of(' ') + 1);
        EXPECT_EQ("  Press Enter", second);
    }
    Devices().PrinterStatusCode = kept;
    FreeMessageFile();
}

TEST_F(TerminalDisplayTest, SessionSwitchShowsTheSessionNotice) {
    static int requested_scanner_state = 0;
    Devices().Turn_scanner_on = [](int) { requested_scanner_state = 2; };
    MessageCatalogueGroups groups;
    groups[30].width = 20;
    groups[30].texts = {"    Session %%1"};
    std::string image, error;
    ASSERT_TRUE(WriteMessageCatalogueImage(groups, &image, &error)) << error;
    test_support::WriteFileBytes(home_.path() + "/emulate.msg", image);
    ASSERT_EQ(0, LoadMessageFileFromPath(home_.path() + "/emulate.msg"));
    Terminal_display_active = 1;
    Last_displayed_session = 0;
    Current_session = 1;
    Redisplay_needed = 1;
    Process_idle_routines();
    EXPECT_EQ(1, Last_displayed_session);
    EXPECT_EQ((std::vector<std::string>{"    Session 2       "}), Message_screen().Message_screen_lines);
    EXPECT_EQ(3u, Message_screen().Message_screen_timeout);
    EXPECT_EQ(2, requested_scanner_state);
    Current_session = 0;
    FreeMessageFile();
}

}  // namespace
