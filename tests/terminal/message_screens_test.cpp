// Message screens: the overlay as pictures of 20-column rows (lock and wait
// lines, cut lines, a full table, control characters from outside, 5250
// double-byte text with a pair carried over a line end), and the end rules
// by type on the fake clock, with the printer, the TCP printer and the web
// page as recording fakes and the beeps heard in the recording sink.

#include "host_test_support.h"

#include "foundation/code_page_session.h"
#include "foundation/message_catalogue.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/web_port.h"
#include "support/recording_sound_sink.h"
#include "terminal/display_update.h"
#include "terminal/emulator.h"
#include "terminal/keyboard_state.h"
#include "terminal/notices.h"

#include <cstring>
#include <random>

using core_test::calls;
using core_test::record;
using host_test::HostTest;

namespace {

// These four stand in for what the link, the emulation and the printer would report. The port
// lambdas capture nothing and read them at call time, so a test may change a value at any point
// after SetUp and the next call sees it. SetUp puts all four back, so no value leaks into the next
// test.
bool remote_control = false;
bool inhibited = false;
int printer_code = 0;
const char* printer_text = nullptr;

// A text padded with blanks to 20 columns.
std::string pad(const std::string& text) { return text + std::string(MESSAGE_SCREEN_WIDTH - text.size(), ' '); }

// Rows of 20 of an overlay text; placeholder cells (1) as "~".
std::vector<std::string> picture(const std::u16string& text) {
    // The text is cut by index, not by any row mark in it, so a last row that is not full comes
    // out shorter than 20. A missing trailing blank therefore fails a comparison with a padded
    // row.
    std::vector<std::string> rows;
    for (std::size_t at = 0; at < text.size(); at += MESSAGE_SCREEN_WIDTH) {
        std::string row;
        for (std::size_t i = at; i < std::min(text.size(), at + MESSAGE_SCREEN_WIDTH); ++i) {
            const char16_t c = text[i];
            // Anything outside printable ASCII turns into "?", so a full-width character followed
            // by its placeholder reads "?~", one mark for each column it takes.
            row.push_back(c == 1 ? '~' : c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
        }
        rows.push_back(row);
    }
    return rows;
}

// The fixture swaps single functions in the ports for fakes that write a line into the shared call
// list. Tests compare that list as a whole, so both the order of the calls and their arguments
// count.
class MessageScreenTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        remote_control = false;
        inhibited = false;
        printer_code = 0;
        printer_text = nullptr;
        set_type(0, EMULATION_VTHP);
        // The port is copied, changed in one function and bound again, so its other functions stay
        // as they were bound before. The ports below are handled the same way.
        EmulationPort vt = Emulation_port(EMULATION_VTHP);
        vt.Input_inhibited = [](int) { return inhibited; };
        Bind_emulation_port(EMULATION_VTHP, vt);
        HostLinkPort link = Host_link();
        link.SM_is_remote_control_active = [] { return remote_control; };
        Bind_host_link_port(link);
        DevicePort devices = Devices();
        devices.PrinterLastErrorText = [] { return printer_text; };
        devices.PrinterStatusCode = [] { return printer_code; };
        devices.PrinterCloseForSession = [] { record("close printer"); };
        devices.PrintJobReprint = [] { record("reprint"); };
        // The answer true is part of the fake: the code under test sees an ended job, besides the
        // recorded line.
        devices.TCPEndPrintJob = [] {
            record("end tcp job");
            return true;
        };
        // The state number goes into the recorded line, which lets the tests tell a retry from the
        // error screen ("tcp state 3") from one at the prompt ("tcp state 7").
        devices.TCPPrinterSetState = [](int state) { record("tcp state %d", state); };
        devices.TCPPrintFreeAllJobs = [] { record("free tcp jobs"); };
        // The terminal's own prompt-key reader, as the printer link calls it.
        devices.TCPPrinterGetPromptKey = [](BYTE* given) { return Read_printer_prompt_key(given); };
        Bind_device_port(devices);
        WebPort web = Web();
        web.WebConnectionReportPrintResult = [](int session, int success) { record("web %d print %d", session, success); };
        Bind_web_port(web);
        Core().CheckActivityTimeouts = [](int reset) { record("activity %d", reset); };
        // This one is set in place and has to come after the bind above: binding the copy later
        // would put the older function back over it.
        Host_link().Close_telnet_session = [](int index, int user, int keep) {
            record("close %d %d %d", index, user, keep);
        };
        // 0 is the success answer. A failed load stops here, before a test could compare notice
        // texts with nothing loaded.
        ASSERT_EQ(0, LoadMessageFile());
        // Drops whatever the set-up itself recorded, so each test starts from an empty list.
        calls.clear();
    }
    // No status text gives no rows at all, which differs from a screen of blank rows. Code that
    // takes a row with at() throws in that case, so check first that the screen shows.
    std::vector<std::string> shown() {
        const char16_t* text = screen_->GetStatusText();
        return text ? picture(text) : std::vector<std::string>{};
    }
};

// One overlay call with its surroundings: remote and inhibited feed the fakes, x_wait is the
// call's last argument, and busy is the wait cursor expected on the window afterwards.
struct OverlayCase {
    const char* name;
    bool remote;
    bool inhibited;
    bool x_wait;
    // The test indexes entries 0 to 5 without a check, so every case has to list all six, with
    // nullptr for an unused place. A null takes no row: "one", null, "two" gives two rows, one
    // under the other.
    std::vector<const char*> texts;  // six, nulls allowed
    bool result;
    // Full padded rows as shown, with the lock line or X-WAIT in front when due. The lock line
    // counts as a row: with it, six texts make seven, and "6" falls off the end.
    std::vector<std::string> rows;
    bool busy;
};

// X-WAIT needs three things at once: it is asked for, input is inhibited, and no remote control is
// active. The cases take away one of them at a time. The wait cursor follows the X-WAIT row, so
// busy is true in that one case.
TEST_F(MessageScreenTest, OverlayPictures) {
    const char* long_line = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    const OverlayCase cases[] = {
        {"a 25-character line shows its first 20", false, false, false,
         {long_line, nullptr, nullptr, nullptr, nullptr, nullptr}, true, {"ABCDEFGHIJKLMNOPQRST"}, false},
        {"the lock line and two texts; no X-WAIT under remote control", true, true, true,
         {"one", nullptr, "two", nullptr, nullptr, nullptr}, true,
         {"-- Session Locked --", pad("one"), pad("two")}, false},
        {"the lock line and six texts: the sixth is dropped", true, false, false,
         {"1", "2", "3", "4", "5", "6"}, true,
         {"-- Session Locked --", pad("1"), pad("2"), pad("3"),
          pad("4"), pad("5")},
         false},
        {"X-WAIT while input is inhibited, with the wait cursor", false, true, true,
         {"Busy", nullptr, nullptr, nullptr, nullptr, nullptr}, true,
         {pad("       X-WAIT"), pad("Busy")}, true},
        {"no X-WAIT while input is taken", false, false, true,
         {"Busy", nullptr, nullptr, nullptr, nullptr, nullptr}, true, {pad("Busy")}, false},
        {"no X-WAIT unless asked for", false, true, false,
         {"Busy", nullptr, nullptr, nullptr, nullptr, nullptr}, true, {pad("Busy")}, false},
        {"control characters from outside show as blanks", false, false, false,
         {"host\x03name\x01\x02\x04", "\x1b[2J", nullptr, nullptr, nullptr, nullptr}, true,
         {pad("host name"), pad(" [2J")}, false},
    };
    for (const OverlayCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the message state and the text on the screen are cleared, so rows left by the case
        // before cannot make this one pass.
        Reset_message_screens();
        screen_->SetStatusText(nullptr);
        remote_control = c.remote;
        inhibited = c.inhibited;
        const auto& t = c.texts;
        EXPECT_EQ(c.result, Display_overlay_lines(t[0], t[1], t[2], t[3], t[4], t[5], c.x_wait));
        EXPECT_TRUE(Message_screen().Message_screen_showing);
        EXPECT_LE(Message_screen().Message_screen_lines.size(), std::size_t{MESSAGE_SCREEN_LINES});
        EXPECT_EQ(c.rows, shown());
        EXPECT_EQ(c.busy, window_.busy);
    }
}

// Six nulls act as a close: the answer is false, and type, time-out and status text all go. The
// wait flag is true in that call, yet with input not inhibited it adds no row that would keep the
// screen up.
TEST_F(MessageScreenTest, SixNullsShowNothingButCloseAShowingScreen) {
    ASSERT_TRUE(Display_overlay_lines("first", nullptr, nullptr, nullptr, nullptr, nullptr, false));
    // A type and a time-out other than the defaults are set first; otherwise the checks for NONE
    // and 0 below would hold even if closing reset nothing.
    Set_message_screen_type(MESSAGE_TYPE_PLAIN);
    Set_message_screen_timeout(5, 0);
    EXPECT_FALSE(Display_overlay_lines(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true));
    EXPECT_FALSE(Message_screen().Message_screen_showing);
    EXPECT_EQ(MESSAGE_TYPE_NONE, Message_screen().Message_screen_type);
    EXPECT_EQ(0u, Message_screen().Message_screen_timeout);
    EXPECT_EQ(nullptr, screen_->GetStatusText());
    // No new host screen was pending: the host's message line stays dismissed.
    EXPECT_EQ(1, Session_table[0]->message_dismissed);
}

TEST_F(MessageScreenTest, WideLinesArePaddedAndKeepTheirPlaceholders) {
    // The first text has five cells: the wide character, its placeholder, "ok" and a control
    // character, so 15 blanks fill it to 20. The null in between takes no row, and the 22 digits
    // of the third text are cut to 20.
    ASSERT_TRUE(Display_overlay_lines_w(u"\u4E2D\u0001ok\u0003", nullptr, u"0123456789012345678901", nullptr,
                                        nullptr, nullptr, false));
    EXPECT_TRUE(Message_screen().Message_screen_showing);
    // The status text shows the placeholder as a blank; the control
    // character from outside is a blank before it gets there.
    EXPECT_EQ(std::u16string(u"\u4E2D ok ") + std::u16string(15, u' ') + u"01234567890123456789",
              std::u16string(screen_->GetStatusText()));
}

// A 5250 session on host code page 930 (Windows number 40932): a pair whose lead byte stands in a
// line's 20th column is completed by the next line's first byte.
TEST_F(MessageScreenTest, DoubleBytePairCarriedAcrossColumnTwenty) {
    set_type(0, EMULATION_5250);
    ASSERT_TRUE(g_SessionTranslators[0].SetServerCodePage(40932));
    // Checks the code page table first. If the pair 42 C1 did not give the full-width A, the
    // pictures below would fail for a reason that has nothing to do with the line end.
    const char16_t fullwidth_a = g_SessionTranslators[0].ServerCharToWide(0x42, 0xC1);
    ASSERT_EQ(u'\uFF21', fullwidth_a);
    // Counting columns: the shift byte 0E takes column 1 and shows as a blank, nine pairs take
    // columns 2 to 19, and the lone 42 lands in column 20.
    std::string first = "\x0E";
    for (int i = 0; i < 9; ++i) first += "\x42\xC1";
    first += "\x42";  // the 20th column: a lead byte
    // The literal is split because "A" and "B" are hex digits and would be read as part of the
    // \x0F escape. C1 completes the carried pair, and 0F ends the double-byte run and shows as a
    // blank.
    const std::string second = "\xC1\x0F" "AB";
    ASSERT_TRUE(Display_overlay_lines(first.c_str(), second.c_str(), nullptr, nullptr, nullptr, nullptr, false));
    const std::u16string text = Message_lines_overlay_text();
    // The joined character stands at the end of row one and its placeholder at the start of row
    // two, so the pair is spread over the line end: index 19 holds the character and index 20 the
    // 1.
    std::vector<std::string> expected = {" ?~?~?~?~?~?~?~?~?~?", pad("~ AB")};
    EXPECT_EQ(expected, picture(text));
    EXPECT_EQ(fullwidth_a, text[19]);
    EXPECT_EQ(u'\u0001', text[20]);

    // A line that starts inside a double-byte run over a blank starts one
    // cell earlier.
    const std::string open = "\x0E\x42\xC1";  // blanks follow, still in the run
    const std::string next = "\x42\xC1\x0F" "Z";
    // The open line fills 3 cells and is padded with 17 blanks. The next line's pair starts on the
    // last of them, at index 19, and pulls its whole row one cell forward. The text is thus 39
    // cells long, and the second row of the picture has 19 characters, not 20.
    ASSERT_TRUE(Display_overlay_lines(open.c_str(), next.c_str(), nullptr, nullptr, nullptr, nullptr, false));
    EXPECT_EQ((std::vector<std::string>{" ?~" + std::string(16, ' ') + "?", "~ Z" + std::string(16, ' ')}),
              picture(Message_lines_overlay_text()));
    // The translators are global and outlive the test, so the session is set to code page 37 again
    // before the next test uses them.
    g_SessionTranslators[0].SetServerCodePage(37);
}

// A 3270 session shows a byte marked for the host code page as its host
// byte's character.
TEST_F(MessageScreenTest, ThreeTwoSeventyBytesThroughTheHostCodePage) {
    set_type(0, EMULATION_3270);
    ASSERT_TRUE(g_SessionTranslators[0].SetServerCodePage(37));
    // The flag marks the byte and the table gives its host byte; both are needed. Of the text "PAY
    // Q5" only Q is marked here, so the other characters come through as they are.
    Sessions_3270[0]->display_to_host_flags[static_cast<BYTE>('Q')] = 1;
    Sessions_3270[0]->display_to_host[static_cast<BYTE>('Q')] = 0x5B;  // '$' in code page 37
    ASSERT_TRUE(Display_overlay_lines("PAY Q5", nullptr, nullptr, nullptr, nullptr, nullptr, false));
    EXPECT_EQ((std::vector<std::string>{pad("PAY $5")}), picture(Message_lines_overlay_text()));
}

// Random 5250 lines (shift bytes, pairs, controls) never write past the
// overlay text's room and never leave a cell marker other than the
// placeholder.
TEST_F(MessageScreenTest, RandomDoubleByteLinesStayInsideTheOverlay) {
    set_type(0, EMULATION_5250);
    ASSERT_TRUE(g_SessionTranslators[0].SetServerCodePage(40932));
    // A fixed seed gives the same 300 rounds in every run, so a failure can be repeated.
    std::mt19937 random(38);
    // Shift bytes, lead and trail bytes of pairs, blanks and control characters are mixed so that
    // runs open, break off and cross line ends in odd places. There is no zero among them, as it
    // would end the C string early.
    const BYTE alphabet[] = {0x0E, 0x0F, 0x42, 0xC1, 0x40, 0x44, 0x5A, 0x01, 0x03, 0x41, 0xFF, 0x20};
    for (int round = 0; round < 300; ++round) {
        std::string lines[6];
        for (std::string& line : lines) {
            // Lengths run from 0 to 25, so empty lines and lines past column 20 both occur.
            const int length = static_cast<int>(random() % 26);
            for (int i = 0; i < length; ++i) {
                char byte = static_cast<char>(alphabet[random() % sizeof alphabet]);
                if (byte == 0) byte = 'x';
                line.push_back(byte);
            }
        }
        Display_overlay_lines(lines[0].c_str(), lines[1].c_str(), lines[2].c_str(), lines[3].c_str(),
                              lines[4].c_str(), lines[5].c_str(), false);
        const std::u16string text = Message_lines_overlay_text();
        // The room is counted per stored line, so the limit follows the number of lines this round
        // really kept.
        ASSERT_LE(text.size(), Message_screen().Message_screen_lines.size() * MESSAGE_SCREEN_ROOM);
        // Allowed are the placeholder 1 and everything from 0x20 up. A zero or another low value
        // would be an unfilled cell or an inner marker that reached the screen.
        for (char16_t c : text) ASSERT_FALSE(c == 0 || (c >= 2 && c < 0x20)) << static_cast<int>(c);
    }
    g_SessionTranslators[0].SetServerCodePage(37);
}

// ---- End rules

struct Step {
    // The order within a step is fixed: the key is queued, the clock moves, then one tick runs. A
    // key and the end of a time-out in the same step are therefore both seen by that one tick.
    WORD key;          // queued before the pass; 0 none
    DWORD advance_ms;  // fake time before the pass
    bool showing;      // after the pass
};

// One notice from its display to its end. The printer's code and error text are set before the
// notice is shown, since its lines and its beep depend on them.
struct EndCase {
    const char* name;
    int notice;
    int code;
    const char* error_text;
    bool web;
    std::vector<Step> steps;
    // Expected calls in order, with those made while showing the notice first. Inside the tests
    // the plain name calls means the shared recorded list, and c.calls means this one.
    std::vector<std::string> calls;
    std::size_t beeps;
    std::string first_line;  // empty: not checked
};

// Timed notices are tested on both sides of their limit: at 2999 ms a 3-second notice still shows,
// and 1 ms more makes 3000 and closes it. Notice 47 closes with no time passed, because its end is
// already requested when it is shown. An empty list of steps checks the display alone.
TEST_F(MessageScreenTest, EndRulesOnTheFakeClock) {
    const EndCase cases[] = {
        {"printer error: X swallowed, R reprints, Enter closes", 13, 1, nullptr, false,
         {{'X', 0, true}, {'R', 0, true}, {13, 0, false}},
         {"reprint", "activity 1", "close printer"}, 1, pad("   CONNECT ERROR")},
        {"printer error in a web session ends without a key", 13, 0, "Paper out", true,
         {{'X', 0, false}}, {"close printer"}, 1, pad("Paper out")},
        {"exit question: Enter asks the program to exit and the screen stays", 2, 0, nullptr, false,
         {{13, 0, true}}, {"post 40027"}, 0, "                    "},
        {"exit question: another key closes", 2, 0, nullptr, false, {{'n', 0, false}}, {}, 0, ""},
        {"disconnect question: Y closes the connection", 1, 0, nullptr, false, {{'y', 0, false}}, {"close 0 0 0"}, 0,
         pad("Disconnect session?")},
        {"a timed 3-second notice ends without a key", 17, 0, nullptr, false,
         {{0, 2999, true}, {0, 1, false}}, {}, 0, pad("     Mag Stripe")},
        {"notice 64 ends after 2 seconds", 64, 0, nullptr, false, {{0, 1999, true}, {0, 1, false}}, {}, 0,
         pad("    RFID reader")},
        {"notice 62 ends after 3 seconds", 62, 0, nullptr, false, {{0, 2999, true}, {0, 1, false}}, {}, 0,
         pad("    RFID reader")},
        {"printer status 3, a code without a status line, is named and beeps", 13, 3, nullptr, false, {}, {}, 1,
         pad(" PRINTER ERROR 3")},
        {"printer status 0 without an error text says the job finished, silently", 13, 0, nullptr, false, {}, {}, 0,
         pad("   PRINT FINISHED")},
        {"TCP job sent: finished, with the reprint offer", 46, 0, nullptr, false, {}, {}, 0,
         pad("   PRINT FINISHED")},
        {"printer status 0 with an error text beeps", 13, 0, "Head open", false, {}, {}, 1, pad("Head open")},
        {"printer status 3 with an error text shows the text", 13, 3, "Head open", false, {}, {}, 1,
         pad("Head open")},
        {"an error text from outside shows control characters as blanks", 13, 9, "Jam\x02\x04!", false, {}, {}, 1,
         pad("Jam  !")},
        {"print result: timed 3 s, the printer closed at its end", 37, 0, nullptr, false,
         {{0, 2999, true}, {0, 1, false}}, {"web 0 print 1", "close printer"}, 0, "                    "},
        {"TCP print complete: ends at the next tick", 47, 0, nullptr, false, {{0, 0, false}},
         {"end tcp job", "close printer"}, 0, "                    "},
        {"TCP printer error: R retries, Enter ends the job", 46, 2, nullptr, false, {{'r', 0, true}, {10, 0, false}},
         {"tcp state 3", "end tcp job", "close printer"}, 1, pad("    OUTPUT ERROR")},
        {"TCP connecting: a letter is swallowed, Escape stops the job", 49, 0, nullptr, false,
         {{'x', 0, true}, {0, 60000, true}, {27, 0, false}}, {"free tcp jobs", "end tcp job", "close printer"}, 0,
         "                    "},
        {"TCP connecting: Enter stops the job", 49, 0, nullptr, false, {{13, 0, false}},
         {"free tcp jobs", "end tcp job", "close printer"}, 0, ""},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_message_screens();
        // A key left over from the case before would be taken by this case's first tick and could
        // close the screen too early.
        Reset_pending_input();
        Posted_main_window_commands.clear();
        Session_table[0]->emulation_type = c.web ? EMULATION_WEB : EMULATION_VTHP;
        printer_code = c.code;
        printer_text = c.error_text;
        calls.clear();
        Reset_sounds();
        // The sink lives for one turn of the loop and has to exist before the notice is shown,
        // because an error beep sounds during the display call.
        RecordingSoundSink sounds;
        Display_popup_message(c.notice);
        ASSERT_TRUE(Message_screen().Message_screen_showing);
        // An error beep holds the thread and says so to the activity time-outs.
        std::erase(calls, std::string("activity 1"));
        // Rows of 20 blanks are checked like any other; an empty string means no check, and at(0)
        // is then not called.
        if (!c.first_line.empty()) {
            EXPECT_EQ(c.first_line, shown().at(0));
        }
        // The "activity 1" lines were removed before the steps, so one that appears during them
        // stays in the list. That is why the reprint case expects it between "reprint" and "close
        // printer".
        for (const Step& step : c.steps) {
            if (step.key) {
                ASSERT_TRUE(Append_key(step.key, INPUT_KEY, 0));
            }
            // The fake clock moves before the tick, so the tick judges the time-out by the new
            // time. No real time passes.
            clock_.clock.Advance(step.advance_ms);
            Message_screen_tick();
            EXPECT_EQ(step.showing, Message_screen().Message_screen_showing) << "after key " << step.key;
        }
        // Posted commands sit in a list of their own and are added after the last step, so "post"
        // lines come at the end of the calls, whenever they were posted.
        for (const PostedCommand& command : Posted_main_window_commands) record("post %u", command.command);
        EXPECT_EQ(c.calls, calls);
        EXPECT_EQ(c.beeps, sounds.ErrorBeeps());
    }
    Session_table[0]->emulation_type = EMULATION_VTHP;
}

// The two keys must lead to different ends although both are answers and both close the screen:
// Enter sets the printer state and keeps the job, while Escape frees the jobs, ends the current
// one and closes the printer.
TEST_F(MessageScreenTest, ThePrinterPromptTriesAgainOnEnterAndGivesTheJobUpOnEscape) {
    // Escape once counted as a yes (an answer was read) and the refused job
    // was tried again for ever.
    const struct {
        WORD key;
        std::vector<std::string> calls;
    } rows[] = {{13, {"tcp state 7"}}, {27, {"free tcp jobs", "end tcp job", "close printer"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        Reset_message_screens();
        Reset_pending_input();
        // The connecting notice goes up first and the prompt replaces it, so the test also covers
        // the change of type from one open TCP screen to the next.
        Display_popup_message(49);
        Display_popup_message(48);
        ASSERT_EQ(MESSAGE_TYPE_TCP_PRINTER_PROMPT, Message_screen().Message_screen_type);
        // Clears what the two display calls recorded, so the list holds the effects of the key
        // alone.
        calls.clear();
        ASSERT_TRUE(Append_key(row.key, INPUT_KEY, 0));
        Message_screen_tick();
        EXPECT_FALSE(Message_screen().Message_screen_showing);
        EXPECT_EQ(row.calls, calls);
    }
}

TEST_F(MessageScreenTest, NoticeFiveShowsNothingAndChangesNoState) {
    Display_popup_message(5);
    EXPECT_FALSE(Message_screen().Message_screen_showing);
    EXPECT_TRUE(Message_screen().Message_screen_lines.empty());
    EXPECT_EQ(MESSAGE_TYPE_NONE, Message_screen().Message_screen_type);
    EXPECT_EQ(nullptr, screen_->GetStatusText());
    // Numbers outside the notices are ignored. 65 is one of them here although it is a valid
    // device notice: it needs a value and shows through Display_device_message.
    for (int number : {0, 65, -1}) Display_popup_message(number);
    EXPECT_FALSE(Message_screen().Message_screen_showing);
}

// The lines are those stored in the message state, without the padding to 20 columns that the
// overlay adds. The sleeps are the waits asked for during the display, in ms, while timeout is the
// value kept in the state.
struct DeviceCase {
    int number;
    long value;
    std::vector<std::string> lines;
    DWORD timeout;
    std::vector<DWORD> sleeps;
};

TEST_F(MessageScreenTest, DeviceNoticesCarryTheirNumber) {
    // The vector is static so that the lambda below can use it without a capture.
    static std::vector<DWORD> sleeps;
    // The sleep is recorded and not carried out. Notice 27 asks for 3000 ms, which would otherwise
    // hold up the test.
    Core().SleepMilliseconds = [](DWORD ms) { sleeps.push_back(ms); };
    const DeviceCase cases[] = {
        {7, 3, {"Invalid Keyboard", "Index 3.", "Unable to load", "the keyboard."}, 0, {}},
        {9, 42, {"Scanning Error", "Battery Level", "42"}, 0, {}},
        {18, -5, {"   The Mag Stripe", "   Reader failed", "   initialization.", "     (Error: -5)"}, 5, {}},
        {19, 7, {"   The Mag Stripe", "  read failed with", "Error 7."}, 0, {}},
        {27, 200, {"The selected type, ", "Printer 200, ", "is invalid. ", "Printing is ", "disabled."}, 5, {3000}},
        {65, 3, {"    RFID reader", "  queue has 3 tags"}, 3, {}},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.number);
        Reset_message_screens();
        sleeps.clear();
        Display_device_message(c.number, c.value);
        EXPECT_TRUE(Message_screen().Message_screen_showing);
        EXPECT_EQ(c.lines, Message_screen().Message_screen_lines);
        EXPECT_EQ(MESSAGE_TYPE_PLAIN, Message_screen().Message_screen_type);
        EXPECT_EQ(c.timeout, Message_screen().Message_screen_timeout);
        EXPECT_EQ(c.sleeps, sleeps);
    }
    Reset_message_screens();
    // A number with no device text shows nothing, even with a value given. The reset before it
    // makes sure the flag checked is not left over from notice 65.
    Display_device_message(8, 1);
    EXPECT_FALSE(Message_screen().Message_screen_showing);
}

// The field stays tells whether the notice is still up after a new host screen. The calls cover
// the whole case, from the display to that point, so a printer that is closed by the host screen
// shows up here.
struct HostScreenCase {
    const char* name;
    int notice;
    bool stays;
    std::vector<std::string> calls;
};

// A new host screen arrives while the notice shows (the display update asks
// Message_screen_keep); a timed notice stays until its time.
TEST_F(MessageScreenTest, ANewHostScreenUnderTheTypes) {
    // Notices 26 and 13 give way to the host, and 13 closes its printer as it goes. Notice 37 has
    // reported its print result but keeps the printer open, since its own time-out has not ended
    // it yet.
    const HostScreenCase cases[] = {
        {"26 stays until a new host screen", 26, false, {}},
        {"44 always stays", 44, true, {}},
        {"37 is timed: it stays", 37, true, {"web 0 print 1"}},
        {"13 closes its printer and goes", 13, false, {"close printer"}},
        {"49 always stays", 49, true, {}},
    };
    for (const HostScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_message_screens();
        Host_screen_changed = 0;
        calls.clear();
        Display_popup_message(c.notice);
        ASSERT_TRUE(Message_screen().Message_screen_showing);
        // An error beep holds the thread and says so to the activity time-outs.
        std::erase(calls, std::string("activity 1"));
        // Without a new host screen every one of them stays.
        Update_terminal_display(0, 0, false);
        EXPECT_TRUE(Message_screen().Message_screen_showing);
        // The same update call runs twice with only this flag changed, so a screen that goes now
        // went because of the new host screen and not because of the update itself.
        Host_screen_changed = 1;
        Update_terminal_display(0, 0, false);
        EXPECT_EQ(c.stays, Message_screen().Message_screen_showing);
        EXPECT_EQ(c.calls, calls);
        // A closed screen with a new host screen pending leaves the host's
        // message line as it was.
        Host_screen_changed = 0;
    }
}

// The tick neither takes the key nor closes the screen while no new host screen is there. The key
// stays queued through the close as well, so what the user typed ahead still reaches the session.
TEST_F(MessageScreenTest, AKeyUnderATypedScreenWaitsForANewHostScreen) {
    Display_popup_message(26);
    ASSERT_TRUE(Append_key('k', INPUT_KEY, 0));
    Message_screen_tick();
    EXPECT_TRUE(Message_screen().Message_screen_showing);
    EXPECT_TRUE(Key_available());
    Host_screen_changed = 1;
    Message_screen_tick();
    EXPECT_FALSE(Message_screen().Message_screen_showing);
    EXPECT_TRUE(Key_available());  // the key is the session's
}

TEST_F(MessageScreenTest, AnEndRequestedForAScreenAKeyClosedDoesNotEndTheNext) {
    Display_popup_message(47);
    // The request is set as soon as notice 47 is shown, before any tick. Closing by hand must drop
    // it: otherwise the tick below would end notice 14, which asked for no end.
    ASSERT_TRUE(Message_screen().Message_screen_end_requested);
    Close_message_screen();
    Display_popup_message(14);
    Message_screen_tick();
    EXPECT_TRUE(Message_screen().Message_screen_showing);
}

TEST_F(MessageScreenTest, ClosingRestoresTheHostMessageLineWhenAsked) {
    EmulationPort vt = Emulation_port(EMULATION_VTHP);
    vt.Restore_message_line = [](int index) { record("restore %d", index); };
    Bind_emulation_port(EMULATION_VTHP, vt);
    ASSERT_TRUE(Display_overlay_lines("x", nullptr, nullptr, nullptr, nullptr, nullptr, false));
    // The argument true asks for the host's message line to be brought back at the close. Closing
    // then calls the restore function once, for session 0, and clears the request so that a later
    // close does not repeat it.
    Show_message_lines(true);
    Close_message_screen();
    EXPECT_EQ((std::vector<std::string>{"restore 0"}), calls);
    EXPECT_FALSE(Message_screen().Message_screen_redisplay_after_close);
}

// ---- Information screens

TEST_F(MessageScreenTest, ProgramInformationAsAPicture) {
    TelnetSession* first = Get_telnet_session(0);
    ASSERT_NE(nullptr, first);
    const BYTE mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
    std::memcpy(first->mac_address, mac, sizeof mac);
    HostLinkPort link = Host_link();
    link.Get_ip_address = []() -> DWORD {
        const BYTE bytes[4] = {10, 1, 2, 3};
        DWORD address = 0;
        std::memcpy(&address, bytes, sizeof bytes);
        return address;
    };
    Bind_host_link_port(link);
    DevicePort devices = Devices();
    // The name is too long on purpose and holds a control character. "ESSID: " takes 7 columns and
    // leaves 13, so the row ends after "Dock West-Win", with the 0x03 shown as a blank.
    devices.NetworkGetEssid = []() -> const char* { return "Dock\x03West-Wing-Aisle-12"; };
    Bind_device_port(devices);
    LastSessionIndex = 1;
    // Sessions are counted from 0 inside and from 1 on the screen, so this one shows as "Local
    // Session: 1".
    Current_session = 0;
    // Seven rows are shown here, one more than the overlay lines reach with the lock line on.
    Show_program_information();
    EXPECT_TRUE(Message_screen().Message_screen_showing);
    EXPECT_EQ(MESSAGE_TYPE_PROGRAM_INFO, Message_screen().Message_screen_type);
    EXPECT_EQ((std::vector<std::string>{"  Tarnwick Telnet   ", pad(" Version 7.3.299"), pad("MAC: 0011223344AA"),
                                        pad("IP: 10.1.2.3"), "ESSID: Dock West-Win", pad(""), pad("Local Session: 1")}),
              shown());
    // Showing the information also stores the link's current address in the session; the call does
    // more than draw.
    EXPECT_EQ(first->ip_address, Host_link().Get_ip_address());

    // A key turns it into the server information of the session.
    ASSERT_TRUE(Append_key('x', INPUT_KEY, 0));
    // Each tick takes one key and goes one screen on: program information, server information,
    // closed. The key is used up by the change, so it does not run through to the next screen or
    // to the session.
    Message_screen_tick();
    EXPECT_EQ(MESSAGE_TYPE_SERVER_INFO, Message_screen().Message_screen_type);
    EXPECT_FALSE(Key_available());
    ASSERT_TRUE(Append_key('x', INPUT_KEY, 0));
    Message_screen_tick();
    EXPECT_FALSE(Message_screen().Message_screen_showing);
}

struct ServerCase {
    const char* name;
    const char* display_name;
    int term_type;
    std::vector<std::string> rows;
};

// The label " Host: " takes 7 of the 20 columns, so 13 characters of a host name fit. Terminal
// types with no name, above the known ones or below zero, must give "*error*" and not read outside
// the names.
TEST_F(MessageScreenTest, ServerInformationAsPictures) {
    const ServerCase cases[] = {
        {"a long host name is cut at its row's end", "warehouse-gateway-01.example", 20,
         {pad("Server Information"), " Host: warehouse-gat", pad(" IP: 192.0.2.10"), pad(" Type: VT220"), pad(""),
          pad("Local Session: 1")}},
        {"a host name holding 0x03", "as\x03" "400", 0,
         {pad("Server Information"), pad(" Host: as 400"), pad(" IP: 192.0.2.10"), pad(" Type: 5250"), pad(""),
          pad("Local Session: 1")}},
        {"an unknown terminal type", "h", 27,
         {pad("Server Information"), pad(" Host: h"), pad(" IP: 192.0.2.10"), pad(" Type: *error*"), pad(""),
          pad("Local Session: 1")}},
        {"a negative terminal type", "h", -4,
         {pad("Server Information"), pad(" Host: h"), pad(" IP: 192.0.2.10"), pad(" Type: *error*"), pad(""),
          pad("Local Session: 1")}},
    };
    TelnetSession* session = Get_telnet_session(0);
    ASSERT_NE(nullptr, session);
    session->host_index = 0;
    std::snprintf(session->hosts[0].host_address, sizeof session->hosts[0].host_address, "192.0.2.10");
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(session->display_name, 0, sizeof session->display_name);
        std::strncpy(session->display_name, c.display_name, sizeof session->display_name);  // may fill it whole
        session->term_type = c.term_type;
        // There is no reset between the cases: each call replaces the screen of the one before.
        Show_server_information();
        EXPECT_EQ(MESSAGE_TYPE_SERVER_INFO, Message_screen().Message_screen_type);
        EXPECT_EQ(c.rows, shown());
    }
}

// For a web session the call closes what was showing and puts nothing in its place, so a notice is
// opened first to prove the close.
TEST_F(MessageScreenTest, ServerInformationOfAWebSessionShowsNothing) {
    Display_popup_message(14);
    ASSERT_TRUE(Message_screen().Message_screen_showing);
    Session_table[0]->emulation_type = EMULATION_WEB;
    Show_server_information();
    EXPECT_FALSE(Message_screen().Message_screen_showing);
    EXPECT_EQ(nullptr, screen_->GetStatusText());
    Session_table[0]->emulation_type = EMULATION_VTHP;
}

// The type is read when the notice is shown, so each turn sets it first. A type without a name,
// 106 here, leaves just the six blanks of the indent, and the third row is then blank.
TEST_F(MessageScreenTest, PrintingNoticeNamesThePrinterType) {
    const std::pair<DWORD, const char*> cases[] = {{100, "      Comtec"}, {105, "      Postscript"}, {106, "      "}};
    for (const auto& [type, line] : cases) {
        SCOPED_TRACE(type);
        pConfig->PrinterType = type;
        Display_popup_message(26);
        EXPECT_EQ(pad(line), shown().at(2));
        EXPECT_EQ(MESSAGE_TYPE_PRINTING, Message_screen().Message_screen_type);
    }
}

}  // namespace

namespace {

TEST(WrapMessageText, BreaksBetweenWordsSplitsLongWordsAndMarksWhatDoesNotFit) {
    const struct {
        const char* name;
        std::string text;
        std::size_t max_lines;
        std::vector<std::string> lines;
    } cases[] = {
        {"a short text stays one line", "no print scheduler", 4, {"no print scheduler"}},
        {"outer and repeated blanks go", "  paper   out  ", 4, {"paper out"}},
        {"exactly twenty characters", "ABCDEFGHIJ KLMNOPQRS", 4, {"ABCDEFGHIJ KLMNOPQRS"}},
        {"a word that would pass column 20 goes to the next line", "No default destination.", 4,
         {"No default", "destination."}},
        {"the scheduler's longest reason fills four lines",
         "PRINTER environment variable names default destination that does not exist.", 4,
         {"PRINTER environment", "variable names", "default destination", "that does not exist."}},
        {"a word longer than a line is split", "ABCDEFGHIJKLMNOPQRSTUVWXY end", 4, {"ABCDEFGHIJKLMNOPQRST", "UVWXY end"}},
        {"a text past the lines ends in dots", "one two three four five six seven eight nine ten", 2,
         {"one two three four", "five six seven ei..."}},
        {"a long word on the last line ends in dots", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1, {"ABCDEFGHIJKLMNOPQ..."}},
        {"nothing to show", "   ", 4, {}},
        {"no lines allowed", "text", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = Wrap_message_text(c.text, c.max_lines);
        EXPECT_EQ(c.lines, lines);
        for (const std::string& line : lines) EXPECT_LE(line.size(), MESSAGE_SCREEN_WIDTH);
    }
}

}  // namespace

// The printer's reason is not cut to one line: it wraps over the lines above
// the key lines (message 13) or below the title (message 37).
TEST_F(MessageScreenTest, APrintersLongReasonIsShownWholeOverSeveralLines) {
    const char* reason = "PRINTER environment variable names default destination that does not exist.";
    const struct {
        DWORD notice;
        std::vector<std::string> rows;
    } cases[] = {
        {13,
         {pad("PRINTER environment"), pad("variable names"), pad("default destination"), pad("that does not exist."),
          pad("ENTER: continue"), pad("R: print again")}},
        {37,
         {pad(""), pad("  Printing:"), pad("PRINTER environment"), pad("variable names"), pad("default destination"),
          pad("that does not exist.")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        Reset_message_screens();
        // Code 1 by itself would show "CONNECT ERROR". With a text from the printer the text takes
        // its place.
        printer_code = 1;
        printer_text = reason;
        Display_popup_message(c.notice);
        EXPECT_EQ(c.rows, shown());
    }
    // A short reason keeps the blank line before the keys.
    Reset_message_screens();
    // The printer code is still 1 from the loop. Two rows of reason, the blank row and two key
    // rows make five, so here the blank fits.
    printer_text = "No default destination.";
    Display_popup_message(13);
    EXPECT_EQ((std::vector<std::string>{pad("No default"), pad("destination."), pad(""), pad("ENTER: continue"),
                                        pad("R: print again")}),
              shown());
}
