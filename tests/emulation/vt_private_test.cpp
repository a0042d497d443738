// The device sequences ESC % from the host: each reply and device call with
// its exact bytes, every stream also fed split at each byte boundary, and the
// refusals of values a host must not be able to push through (tone runs,
// control codes, terminator bytes, a view larger than the session).

#include "vthp_test_support.h"

#include "emulation/vt/vt_services.h"
#include "session/device_port.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "terminal/session_table.h"

#include <cstring>

// The device-view size the VT emulation read at the last column switch.
extern BYTE Vt_device_view_rows;
// Both externs must stay outside the unnamed namespace below: declared inside it they would name
// separate variables with internal linkage, not the ones the emulation uses.
extern BYTE Vt_device_view_columns;

using vthp_test::record;
using vthp_test::VthpTest;

namespace {

// The fakes installed in SetUp capture nothing, so what a button was created with is kept here for
// a test to press it later. SetUp clears it, so a test that creates no button finds a null
// callback.
void* pressed_user_data = nullptr;
void (*pressed_callback)(int, void*) = nullptr;
std::string button_caption;

// The expected calls are compared with what run returns, so they leave out the show, hide and
// report calls that run drops. An empty list means the stream must cause no send and no device
// call.
struct PrivateCase {
    const char* name;
    std::string stream;
    std::vector<std::string> calls;  // sends and device calls, in order
};

class VtPrivateTest : public VthpTest {
protected:
    void SetUp() override {
        VthpTest::SetUp();
        Current_session = 0;
        Vt_extended_private_sequences = 0;
        Host_set_config_byte = 0;
        Program_exit_code = 0;
        Posted_main_window_messages.clear();
        pressed_callback = nullptr;
        pressed_user_data = nullptr;
        button_caption.clear();
        DevicePort& d = Devices();
        d.Device_ip_address = []() -> DWORD {
            // The octets are copied in memory order, so the first byte of the DWORD in memory is
            // 192 whatever the machine's byte order, and the reply must read 192.168.1.20.
            const BYTE octets[4] = {192, 168, 1, 20};
            DWORD address;
            std::memcpy(&address, octets, 4);
            return address;
        };
        d.Device_mac_address = [](BYTE mac[6]) {
            // The leading zero byte and the hex letters let the reply show that each byte takes
            // two digits and that the letters are upper case: 00:1A:2B:C3:D4:E5.
            const BYTE value[6] = {0x00, 0x1A, 0x2B, 0xC3, 0xD4, 0xE5};
            std::memcpy(mac, value, 6);
            return true;
        };
        d.Flash_scan_led = [](int colour, int on, int off, int count) {
            record("led %d %d %d %d", colour, on, off, count);
        };
        d.Turn_scanner_on = [](int sticky) { record("scanner on %d", sticky); };
        d.Turn_scanner_off = [](int sticky) { record("scanner off %d", sticky); };
        d.Turn_scanner_off_forward_trigger = [](int) { record("scanner off forward trigger"); };
        d.SetScannerState = [](int state, int sticky) { record("scanner state %d sticky %d", state, sticky); };
        d.Open_com_pass_through = [] {
            record("com open");
            return true;
        };
        d.Com_port_close = [] { record("com close"); };
        d.Save_symbology_info = [](TerminalConfig*) { record("save symbologies"); };
        ScreenPort& s = Screen();
        s.Queue_tones = [](DWORD f, DWORD d, int n, DWORD pause) { record("tones %u %u x%d pause %u", f, d, n, pause); };
        s.CreateScreenButton = [](int session, BYTE origin, BYTE placement, const char* caption, int row, int column,
                                  int width, void (*callback)(int, void*), void* user_data) {
            record("button %d origin %d placement %d '%s' at %d,%d width %d", session, origin, placement, caption, row,
                   column, width);
            button_caption = caption;
            pressed_callback = callback;
            pressed_user_data = user_data;
            // This id comes back in the "monitor button 43000" lines of the expected calls. The
            // removal fake returns the same number, so change both and the tables together.
            return 43000;
        };
        // Answers with the last caption created, whatever id is asked for, so a test can rely on
        // one button at a time. snprintf cuts the text to the caller's buffer and ends it with a
        // zero.
        s.GetScreenButtonText = [](int, char* buffer, int length) {
            std::snprintf(buffer, length, "%s", button_caption.c_str());
            return true;
        };
        s.RemoveScreenButtonByText = [](const char* caption, int session, BYTE origin) {
            record("remove button '%s' %d origin %d", caption, session, origin);
            return 43000;
        };
        s.RemoveScreenButtons = [](int session, int origin) { record("remove buttons %d origin %d", session, origin); };
        HostLinkPort& link = Host_link();
        link.SM_send_button_created = [](int id, int session, BYTE origin, BYTE placement, const char* caption,
                                         int row, int column, int width) {
            record("monitor button %d created %d origin %d placement %d '%s' at %d,%d width %d", id, session, origin,
                   placement, caption, row, column, width);
        };
        link.SM_send_button_removed = [](int id) { record("monitor button %d removed", id); };
        Session_record(0)->host_state = 3;
    }
    void TearDown() override {
        // These globals outlive the fixture, and with the extended switch left on, later tests
        // would run under other sequence rules.
        Vt_extended_private_sequences = 0;
        Program_exit_code = 0;
        VthpTest::TearDown();
    }

    // The calls of one stream on a fresh session, the stream fed whole.
    std::vector<std::string> run(const std::string& stream, const std::vector<size_t>& cuts = {}) {
        // A stream can leave modes, a terminator or half a sequence behind, so the old session is
        // closed before a new one is opened. BeepsOff is in the configuration, not the session,
        // and is put back by hand: otherwise a stream with ESC %1Q would silence the tones of the
        // next run.
        Shutdown_vthp_session(0);
        Com_port_in_use = 0;
        EnsureCurrentTerminalConfig()->BeepsOff = 0;
        session(0, level);
        // Cleared after the session is opened, so that calls made while opening it do not count as
        // the stream's.
        vthp_test::calls.clear();
        size_t from = 0;
        // The cuts are byte offsets, in ascending order and not past the end of the stream, or
        // substr would throw or take too much. With ESC %4A and a cut at 2, the parser gets ESC %
        // first and 4A in a second block.
        for (size_t cut : cuts) {
            feed(0, stream.substr(from, cut - from));
            from = cut;
        }
        feed(0, stream.substr(from));
        std::vector<std::string> out;
        for (const std::string& call : vthp_test::calls) {
            // rfind with position 0 is a prefix test. Screen showing, hiding and reporting depend
            // on how the stream is cut into blocks, so they could not be compared between runs.
            if (call.rfind("show", 0) == 0 || call.rfind("hide", 0) == 0 || call.rfind("report", 0) == 0) continue;
            out.push_back(call);
        }
        return out;
    }

    // run opens its session with this level, so a test sets it before calling run or check.
    // GoogleTest builds a new fixture object for each test, so the change does not reach the next
    // one.
    int level = 2;  // VT220; 0 for an HP 700/92 screen

    // Whole, then cut at every byte boundary: the same calls each time.
    void check(const std::vector<PrivateCase>& cases) {
        for (const PrivateCase& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(run(c.stream), c.calls);
            // Starts at 1 and stops before the size, so neither piece is empty. A stream of four
            // bytes such as ESC %4A runs four times: once whole and cut at 1, 2 and 3.
            for (size_t cut = 1; cut < c.stream.size(); ++cut) {
                SCOPED_TRACE(FormatString("cut at %zu", cut));
                EXPECT_EQ(run(c.stream, {cut}), c.calls);
            }
        }
    }
};

// Numbers are scaled or moved on the way to the device: tones 10;5;3 become 1000, 500 and 3
// repeats, and a button at 5;10 is created at the zero-based 4,9. The LED's fourth number, 2, is
// passed first. The caption is hex, 4F4B for OK, so its F and B must not end the sequence before
// the N. The size row reads the view globals while the table is built, before the first stream
// runs.
TEST_F(VtPrivateTest, RepliesAndDeviceCallsSplitAtEveryByte) {
    check({
        {"scanner mode after reset", "\x1b%4A", {"send 0 <1B>%?0;0A"}},
        {"scanner mode both", "\x1b%1;1A\x1b%4A", {"send 0 <1B>%?1;1A"}},
        {"first then second gives both, first off gives second only",
         "\x1b%2;1A\x1b%3;1A\x1b%4A\x1b%2;0A\x1b%4A",
         {"send 0 <1B>%?1;1A", "send 0 <1B>%?3;1A"}},
        {"query form does nothing", "\x1b%?A", {}},
        {"IP address", "\x1b%1I", {"send 0 <1B>%?192.168.1.20I"}},
        {"IP with another value", "\x1b%2I", {}},
        {"MAC address", "\x1b%1M", {"send 0 <1B>%?00:1A:2B:C3:D4:E5M"}},
        {"MAC with another value", "\x1b%2M", {}},
        {"beeps on then query", "\x1b%0Q\x1b%2Q", {"send 0 <1B>%?0Q"}},
        {"beeps off then query", "\x1b%1Q\x1b%2Q", {"send 0 <1B>%?1Q"}},
        {"tones", "\x1b%10;5;3T", {"tones 1000 500 x3 pause 50"}},
        {"tones need both separators", "\x1b%10;5T", {}},
        {"LED", "\x1b%100;200;3;2L", {"led 2 100 200 3"}},
        {"button created", "\x1b%1;5;10;8;4F4BN",
         {"button 0 origin 0 placement 0 'OK' at 4,9 width 8",
          "monitor button 43000 created 0 origin 0 placement 0 'OK' at 4,9 width 8"}},
        {"view button, lower-case caption", "\x1b%2;1;1;4;6f6bN",
         {"button 0 origin 0 placement 1 'ok' at 0,0 width 4",
          "monitor button 43000 created 0 origin 0 placement 1 'ok' at 0,0 width 4"}},
        {"button with missing fields", "\x1b%1;5;10N", {}},
        {"button removed by caption", "\x1b%3;3132N", {"remove button '12' 0 origin 0", "monitor button 43000 removed"}},
        {"all buttons removed", "\x1b%3N", {"remove buttons 0 origin 0"}},
        {"scanner on, off, forward trigger", "\x1b%1S\x1b%0S\x1b%7S",
         {"scanner on 0", "scanner off 0", "scanner off forward trigger"}},
        {"scanner made ready to scan, then its beam on", "\x1b%6S\x1b%6;1S",
         {"scanner state 2 sticky 0", "scanner state 3 sticky 0"}},
        {"scanner state with a value other than 0 or 1 does nothing", "\x1b%6;2S", {}},
        {"COM pass-through on and off", "\x1b%5P\x1b%4P", {"com open", "com close"}},
        {"symbology enabled", "\x1b%3E", {"save symbologies"}},
        {"unknown final", "\x1b%1G", {}},
        {"screen size reported", "\x1b%1Z", {FormatString("send 0 <1B>%%%d;%dZ", Vt_device_view_rows, Vt_device_view_columns)}},
        {"size report with a separator does nothing", "\x1b%1;Z", {}},
    });
}

// An HP screen runs the same device sequences; a button caption's letters
// A-F are not taken for its final there either.
TEST_F(VtPrivateTest, HpScreensRunTheDeviceSequencesToo) {
    level = 0;
    check({
        {"IP address", "\x1b%1I", {"send 0 <1B>%?192.168.1.20I"}},
        {"button created", "\x1b%1;5;10;8;4F4BN",
         {"button 0 origin 0 placement 0 'OK' at 4,9 width 8",
          "monitor button 43000 created 0 origin 0 placement 0 'OK' at 4,9 width 8"}},
        {"tones between text", "a\x1b%10;5;3Tb", {"tones 1000 500 x3 pause 50"}},
    });
}

TEST_F(VtPrivateTest, ButtonPressSendsItsCaptionInLowerCaseHex) {
    run("\x1b%1;5;10;8;4F4BN");
    // Stops the test here if no button was created, since the next step calls through this
    // pointer.
    ASSERT_NE(pressed_callback, nullptr);
    vthp_test::calls.clear();
    pressed_callback(43000, pressed_user_data);
    // The caption OK is the bytes 4F and 4B. The reply spells them in lower case although the host
    // sent them in upper case.
    EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{"send 0 <1B>%?4f4bN"});
}

TEST_F(VtPrivateTest, ButtonCaptionIsCutAtOneHundredBytes) {
    std::string hex;
    // Makes 300 hex digits, which decode to 150 letters A, of which the first 100 must remain.
    for (int i = 0; i < 150; ++i) hex += "41";
    run("\x1b%1;1;1;10;" + hex + "N");
    EXPECT_EQ(button_caption, std::string(100, 'A'));
}

TEST_F(VtPrivateTest, ExtendedSequencesSendThePlainMacAndFlashTheLed) {
    // Set before run, which leaves this switch alone; TearDown turns it off again.
    Vt_extended_private_sequences = 1;
    // The first two LED numbers are multiplied by ten here, 5;6 giving 50 and 60, while the plain
    // L form passes its numbers unscaled. The MAC goes out with dots and without the ESC % frame.
    // The last sequence makes no call, so its effect is checked in the global below.
    EXPECT_EQ(run("\x1b%7M\x1b%5;6;2D\x1b%1;42b"),
              (std::vector<std::string>{"send 0 00.1A.2B.C3.D4.E5", "led 0 50 60 2"}));
    EXPECT_EQ(Host_set_config_byte, 42);
}

TEST_F(VtPrivateTest, HugeToneRunIsQueuedCappedInOneRequest) {
    // The numbers are limited before they are scaled: 9999 gives 999900, and 99999999 gives the
    // same. The second number stops at 100, so 99 gives 9900 but 999 gives 10000. The repeats stop
    // at 20.
    EXPECT_EQ(run("\x1b%9999;99;9999T"), std::vector<std::string>{"tones 999900 9900 x20 pause 50"});
    EXPECT_EQ(run("\x1b%99999999;999;99999999T"), std::vector<std::string>{"tones 999900 10000 x20 pause 50"});
    EXPECT_EQ(run("\x1b%1Q\x1b%10;5;3T"), std::vector<std::string>{}) << "beeps off: no tones";
}

TEST_F(VtPrivateTest, ControlCodeRunsOnlyC0ControlsOtherThanEscape) {
    struct Row {
        const char* name;
        std::string stream;
        int column;
        std::string text;
    };
    // The cursor column tells a refused code from one that ran. 269 cut to a byte is 13, a
    // carriage return, which would leave column 0 instead of 3. Were the ESC let through, [2J
    // would erase the screen; refused, its three characters are written and the cursor stands at
    // 6.
    for (const Row& r : std::vector<Row>{{"carriage return", "abc\x1b%13C", 0, "abc   "},
                                         {"ESC refused: what follows is text", "abc\x1b%27C[2J", 6, "abc[2J"},
                                         {"a byte above 0x1F refused, not cut", "abc\x1b%269C", 3, "abc   "},
                                         {"saturated number refused", "abc\x1b%99999999999C", 3, "abc   "}}) {
        SCOPED_TRACE(r.name);
        run(r.stream);
        EXPECT_EQ(Vt_screens[0]->cursor_column, r.column);
        EXPECT_EQ(row(Vt_screens[0], 0, 6), r.text);
    }
}

// On an HP screen the control code runs as the HP parser runs it: a
// carriage return takes the cursor to the left margin and the next text
// writes over the row.
TEST_F(VtPrivateTest, ControlCodeOnAnHpScreenRunsTheHpControl) {
    level = 0;
    run("ABC\x1b%13CX");
    // The carriage return puts the cursor on the A, so X replaces it and the cursor ends at column
    // 1. The fourth cell is not written by the stream and reads as a dot.
    EXPECT_EQ(row(Vt_screens[0], 0, 4), "XBC.");
    EXPECT_EQ(Vt_screens[0]->cursor_column, 1);
    run("ABC\x1b%27CX");
    EXPECT_EQ(row(Vt_screens[0], 0, 4), "ABCX") << "ESC is refused on an HP screen too";
}

TEST_F(VtPrivateTest, KeyboardLockScanModesAndTerminator) {
    run("\x1b%0K\x1b%4S\x1b%13;10;255V");
    VtScreen* screen = Vt_screens[0];
    EXPECT_EQ(screen->keyboard_disabled, 1);
    EXPECT_EQ(screen->settings.scanner_mode, 2);
    // An assertion that ends the test, because the next line reads three bytes of the terminator.
    ASSERT_EQ(screen->scan_terminator_len, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(screen->scan_terminator), 3), "\r\n\xff");
    // feed continues on the session that run left locked and with a terminator set. Calling run
    // here would open a fresh session, and the checks could pass without the unlock and the
    // clearing having worked.
    feed(0, "\x1b%1K\x1b%V");
    EXPECT_EQ(screen->keyboard_disabled, 0);
    EXPECT_EQ(screen->scan_terminator_len, 0);

    // Values past a byte refuse the terminator; more than 19 are cut.
    feed(0, "\x1b%13;256V");
    EXPECT_EQ(screen->scan_terminator_len, 0);
    // Sends the values 1 to 31. The first 19 are kept, so the last one, at index 18, is 19.
    std::string many = "\x1b%";
    for (int i = 1; i <= 30; ++i) many += FormatString("%d;", i);
    feed(0, many + "31V");
    EXPECT_EQ(screen->scan_terminator_len, 19);
    EXPECT_EQ(screen->scan_terminator[18], 19);
}

TEST_F(VtPrivateTest, FixedViewClampsToTheSessionAndToZero) {
    TerminalConfig* config = EnsureCurrentTerminalConfig();
    Vt_device_view_rows = 16;
    Vt_device_view_columns = 20;
    // Row 3 fits and is kept. Column 200 is lowered to the last one at which a 20-column view
    // still fits, 60 on an 80-column session.
    run("\x1b%3;200F");
    EXPECT_EQ(config->ViewFixed, 1);
    EXPECT_EQ(config->ViewFixedRow, 3);
    EXPECT_EQ(config->ViewFixedColumn, Vt_screens[0]->columns - 20);
    // A device view larger than the session: 0, not a wrapped byte.
    Vt_device_view_rows = 200;
    Vt_device_view_columns = 250;
    run("\x1b%3;5F");
    EXPECT_EQ(config->ViewFixedRow, 0);
    EXPECT_EQ(config->ViewFixedColumn, 0);
    run("\x1b%0;5F");
    EXPECT_EQ(config->ViewFixed, 0);
    // The fixture's SetUp and TearDown do not touch these two, so the test puts them back itself.
    Vt_device_view_rows = 0;
    Vt_device_view_columns = 0;
}

TEST_F(VtPrivateTest, ShutdownPostsTheTerminateMessageWithTheExitCode) {
    ResetLogForTesting();
    run("\x1b%25X");
    EXPECT_EQ(Program_exit_code, 25);
    // Checked before the second run, which may post again: run does not empty this list, only
    // SetUp does.
    EXPECT_EQ(Posted_main_window_messages, std::vector<unsigned>{WM_KELVARACE_TERMINATE});
    run("\x1b%5X");
    EXPECT_EQ(Program_exit_code, 20) << "20 at least";
}

TEST_F(VtPrivateTest, RandomPrivateSequencesStayInRange) {
    // A fixed seed and a hand-written generator give the same streams on each run, so a failing
    // round can be repeated.
    unsigned seed = 41;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    const std::string alphabet = "0123456789;?ABCDEFIKLMNPQRSTVXZb\x1b%";
    // One session serves the 300 rounds, so modes pile up and a sequence left open at the end of a
    // round meets the next one's ESC. The limits are asserted after each round, close to the
    // stream that broke them.
    session(0, 2);
    for (int round = 0; round < 300; ++round) {
        std::string stream = "\x1b%";
        const int n = static_cast<int>(next() % 40);
        for (int i = 0; i < n; ++i) stream += alphabet[next() % alphabet.size()];
        feed(0, stream);
        VtScreen* screen = Vt_screens[0];
        ASSERT_LE(screen->settings.scanner_mode, 3);
        ASSERT_LE(screen->scan_terminator_len, 19);
    }
}

}  // namespace
