// The serial capture port: the serial layer on real pseudo-terminal pairs
// made by socat, and the capture (framing, mask, hexadecimal, delivery,
// trigger reply) with every neighbour a recording port and a fake clock.
#include "devices/com_capture.h"

#include "devices/scan_entry.h"
#include "foundation/terminal_config.h"
#include "foundation/utilities.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/serial_port.h"
#include "platform/text.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/device_port.h"
#include "session/screen_port.h"
#include "session/session_modules.h"
#include "session/script_host_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using test_support::PtyPair;
using test_support::ReadExactly;
using test_support::ScopedKelvaraHome;
using test_support::TempDir;

namespace {

std::vector<std::string> calls;

std::string text_of(const BYTE* data, int length) {
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

TEST(SerialPortTest, OpensAnyRateAndParityReadsBackAndRefusesASecondOpen) {
    TempDir dir;
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.Start()) << "socat did not start";

    struct Row {
        DWORD baud;
        SerialParity parity;
        int byte_size;
        bool two_stop_bits;
    };
    // 1,350 has no rate constant of its own; mark and space need the
    // kernel's stick parity.
    const Row rows[] = {{1350, SerialParity::Mark, 7, true},
                        {38400, SerialParity::Space, 8, false},
                        {150, SerialParity::Odd, 7, false},
                        {115200, SerialParity::None, 8, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.baud);
        SerialPort port;
        SerialLineSettings wanted;
        wanted.baud = row.baud;
        wanted.parity = row.parity;
        wanted.byte_size = row.byte_size;
        wanted.two_stop_bits = row.two_stop_bits;
        std::string why;
        ASSERT_TRUE(port.Open(pair.a(), wanted, &why)) << why;
        SerialLineSettings got;
        ASSERT_TRUE(port.ReadLine(&got));
        // A pseudo-terminal keeps the rate and the stop bits; its driver
        // always makes the line 8 bits without parity, so those two are
        // only sent to it here.
        EXPECT_EQ(got.baud, row.baud);
        EXPECT_EQ(got.two_stop_bits, row.two_stop_bits);

        SerialPort second;
        EXPECT_FALSE(second.Open(pair.a(), wanted, &why));
        EXPECT_EQ(second.LastError(), EBUSY) << why;
    }
    // Closed, the port opens again.
    SerialPort again;
    std::string why;
    EXPECT_TRUE(again.Open(pair.a(), SerialLineSettings{}, &why)) << why;
    EXPECT_FALSE(SerialPort().Open(dir.path() + "/none", SerialLineSettings{}, &why));
}

TEST(SerialPortTest, BytesCrossThePairBothWaysAndReadsNeverWait) {
    TempDir dir;
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.Start());
    SerialPort port;
    std::string why;
    ASSERT_TRUE(port.Open(pair.a(), SerialLineSettings{}, &why)) << why;
    BYTE buffer[64];
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);  // nothing yet, at once
    EXPECT_EQ(port.LastError(), 0);

    const int other = ::open(pair.b().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    // Raw: carriage returns and control bytes pass unchanged.
    const std::string out = std::string("A\r\n\x03\x11\x13\xff", 7);
    EXPECT_EQ(port.Write(reinterpret_cast<const BYTE*>(out.data()), static_cast<int>(out.size()), 2000),
              static_cast<int>(out.size()));
    EXPECT_EQ(ReadExactly(other, out.size()), out);

    const std::string in = "\x02" "123\x03";
    ASSERT_EQ(::write(other, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    std::string got;
    while (got.size() < in.size()) {
        struct pollfd p {
            port.Descriptor(), POLLIN, 0
        };
        ASSERT_GT(::poll(&p, 1, 20000), 0);
        const int n = port.Read(buffer, sizeof buffer);
        got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, in);
    ::close(other);
}

// ---- Capture with recording neighbours.

class ComCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset_ports();
        Reset_com_capture();
        Reset_scan_dispatch();
        SetComCaptureDefaults();
        Shutting_down = 0;
        calls.clear();
        record_ = SessionRecord{};
        record_.emulation_type = EMULATION_VTHP;
        Session_table[0] = &record_;
        Current_session = 0;
        Com_capture_hooks().Pause = [](DWORD ms) { calls.push_back("pause " + std::to_string(ms)); };

        TerminalPort& t = Terminal();
        t.Queue_serial_mark = [] { calls.push_back("mark"); };
        t.Key_available = [] { return false; };
        t.Input_is_inhibited = [](int) { return inhibited; };
        t.Handle_session_key = [](int, WORD key) { calls.push_back("local key " + std::to_string(key)); };
        t.Queue_scan_data = [](const BYTE* data, WORD length, BYTE code) {
            calls.push_back("scan " + std::to_string(code) + " " + text_of(data, length));
            return true;
        };
        t.Stamp_activity = [](int) {};
        ScreenPort& s = Screen();
        s.SignalErrorBeep = [] { calls.push_back("error beep"); };
        s.PutScreenLine = [](const char* text) { calls.push_back(std::string("line ") + text); };
        s.PlayScanBeep = [] {};
        HostLinkPort& h = Host_link();
        h.SM_send_message = [](DWORD type, int, const void* body, int length) {
            calls.push_back("monitor " + std::to_string(type) + " " + std::to_string(length));
            (void)body;
            return length;
        };
        h.StatsCountBarcodeScan = [](int) {};
        h.SM_is_remote_control_active = [] { return false; };
        h.Note_sent_secret = [](int, const BYTE*, int) {};
        Scan_entry_hooks().Voice_notify_scan_data = [](const char*, int, int) { return VoiceScanResult::declined; };

        for (EmulationType type : {EMULATION_VTHP, EMULATION_5250, EMULATION_3270}) {
            EmulationPort port{};
            port.Send_macro = [](int, const BYTE* data, int length) { calls.push_back("host " + text_of(data, length)); };
            port.Key = [](int, WORD key) {
                calls.push_back(key < 128 ? std::string("key ") + static_cast<char>(key)
                                          : "key " + std::to_string(key));
                if (inhibit_after_keys > 0 && --inhibit_after_keys == 0) inhibited = true;
            };
            port.Input_inhibited = [](int) { return inhibited; };
            port.Input_field = [](int, int n, BYTE* row, BYTE* column, WORD* length) {
                if (n != 2) return false;
                *row = 4;
                *column = 10;
                *length = 6;
                return true;
            };
            port.Set_cursor = [](int, BYTE row, BYTE column) {
                calls.push_back("cursor " + std::to_string(row) + "," + std::to_string(column));
            };
            Bind_emulation_port(type, port);
        }
        inhibited = false;
        inhibit_after_keys = 0;
        com_field = -1;
        Script_host().fields.Field_com_data_field = [](int) { return com_field; };
    }
    void TearDown() override {
        Session_table[0] = nullptr;
        Reset_com_capture();
        Reset_ports();
    }

    // Bytes as they arrive from the port, then the marker's processing.
    void receive(const std::string& bytes) {
        Com_receive(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
    }
    std::string buffered() const {
        return std::string(reinterpret_cast<const char*>(Com_capture().buffer + Com_capture().consumed),
                           static_cast<std::size_t>(Com_capture().count - Com_capture().consumed));
    }

    static inline bool inhibited = false;
    static inline int inhibit_after_keys = 0;
    static inline int com_field = -1;
    SessionRecord record_{};
    ScopedFakeClock time_;
};

TEST_F(ComCaptureTest, StartAndEndCharactersCutMessagesAndDropWhatLiesOutside) {
    ComCaptureSettings.ComFraming = 1;  // STX ... ETX, the defaults
    receive("xx\x02" "123\x03yy\x02" "45");
    Com_data_process();
    EXPECT_EQ(calls, (std::vector<std::string>{"mark", "monitor 82 11", "host 123"}));
    EXPECT_EQ(buffered(), "yy\x02" "45");
    calls.clear();
    // The next marker: y y go, STX 4 5 waits for its end.
    Com_data_process();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(buffered(), "\x02" "45");
    receive("6\x03");
    Com_data_process();
    EXPECT_EQ(calls, (std::vector<std::string>{"monitor 82 11", "host 456"}));
    EXPECT_EQ(buffered(), "");

    // Another start character before the end begins the message again.
    calls.clear();
    receive("\x02" "ab\x02" "cd\x03");
    Com_data_process();
    EXPECT_EQ(calls, (std::vector<std::string>{"monitor 82 10", "host cd"}));
    // No start character at all: everything goes.
    calls.clear();
    receive("lost");
    Com_data_process();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(buffered(), "");
}

TEST_F(ComCaptureTest, EndCharacterFramingNeverTakesTheFirstByteAsTheEnd) {
    ComCaptureSettings.ComFraming = 2;
    ComCaptureSettings.ComEndChar = '\r';
    receive("\r");
    Com_data_process();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(buffered(), "\r");
    Reset_com_capture();
    receive("12\r");
    Com_data_process();
    EXPECT_EQ(calls, (std::vector<std::string>{"monitor 82 10", "host 12"}));
}

TEST_F(ComCaptureTest, PauseFramingWaitsForTheTimeOutOnTheFakeClock) {
    ComCaptureSettings.ComFraming = 0;
    ComCaptureSettings.ComTimeoutFlag = 1;
    ComCaptureSettings.ComCharTimeout = 200;
    time_.clock.Advance(1000);
    receive("ab");
    time_.clock.Advance(100);
    Com_data_process();
    receive("cd");
    time_.clock.Advance(100);
    Com_data_process();
    EXPECT_TRUE(calls.empty()) << "bytes 100 ms apart stay together";
    time_.clock.Advance(200);
    Com_data_process();
    EXPECT_EQ(calls, (std::vector<std::string>{"monitor 82 12", "host abcd"}));

    // Time-out 0: any later pass delivers.
    calls.clear();
    ComCaptureSettings.ComCharTimeout = 0;
    receive("e");
    time_.clock.Advance(2);
    Com_data_process();
    EXPECT_EQ(calls, (std::vector<std::string>{"monitor 82 9", "host e"}));
}

TEST_F(ComCaptureTest, MaskHexadecimalAndLeadingZerosShapeTheMessage) {
    struct Row {
        const char* name;
        BYTE mask;
        BYTE hex;
        BYTE discard_zero;
        std::string in;
        std::string delivered;
    };
    const Row rows[] = {
        {"mask 0x7F", 0x7F, 0, 0, "\xC1\x03", "A"},
        {"hexadecimal", 0xFF, 1, 0, std::string("\x01\xAB\x03", 3), "01AB"},
        {"mask then hexadecimal", 0x0F, 1, 0, "\xF5\x03", "05"},
        {"leading zeros dropped", 0xFF, 0, 1, std::string("\0\0xy\x03", 5), "xy"},
        {"inner zeros kept", 0xFF, 1, 1, std::string("\0a\0\x03", 4), "6100"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset_com_capture();
        Com_capture_hooks().Pause = [](DWORD) {};
        calls.clear();
        ComCaptureSettings.ComFraming = 2;
        ComCaptureSettings.ComEndChar = 0x03;
        ComCaptureSettings.ComMask = row.mask;
        ComCaptureSettings.ComHexFlag = row.hex;
        ComCaptureSettings.ComDiscardNul = row.discard_zero;
        receive(row.in);
        Com_data_process();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1], "host " + row.delivered);
    }
    // Zero bytes alone are nothing at all.
    Reset_com_capture();
    receive(std::string("\0\0", 2));
    EXPECT_EQ(Com_capture().count, 0);
}

TEST_F(ComCaptureTest, AFullBufferKeepsWhatFitsWithAnErrorBeepAndStaleBytesGo) {
    ComCaptureSettings.ComFraming = 2;
    ComCaptureSettings.ComEndChar = '\r';
    // A 600-byte burst: 512 fit.
    receive(std::string(600, 'z'));
    EXPECT_EQ(Com_capture().count, COM_BUFFER_SIZE);
    EXPECT_EQ(calls, (std::vector<std::string>{"error beep"}));
    // With the pause rule on, more than 256 unframed bytes that went stale
    // are dropped when more arrive.
    Reset_com_capture();
    calls.clear();
    ComCaptureSettings.ComTimeoutFlag = 1;
    ComCaptureSettings.ComCharTimeout = 50;
    time_.clock.Advance(10);
    receive(std::string(300, 'z'));
    time_.clock.Advance(100);
    receive("1\r");
    EXPECT_EQ(buffered(), "1\r");
    // A framed remainder is kept however old.
    Reset_com_capture();
    time_.clock.Advance(10);
    receive(std::string(299, 'z') + "\r");
    time_.clock.Advance(100);
    receive("2");
    EXPECT_EQ(Com_capture().count, 301);
}

TEST_F(ComCaptureTest, DeliveryAsKeysScanAndIntoTheComDataField) {
    ComCaptureSettings.ComFraming = 2;
    ComCaptureSettings.ComEndChar = '\r';
    // Keys in a 5250 session, then the configured key; typing stops when
    // the host holds the keyboard.
    record_.emulation_type = EMULATION_5250;
    ComCaptureSettings.ComKeyCode = 1;
    inhibit_after_keys = 2;
    receive("abc\r");
    Com_data_process();
    EXPECT_EQ(calls, (std::vector<std::string>{"monitor 82 11", "key a", "key b", "local key 1"}));

    // Scan data with the port's symbology code.
    calls.clear();
    inhibited = false;
    ComCaptureSettings.ComDeliveryType = 1;
    receive("123\r");
    Com_data_process();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "scan 247 123");

    // Into the 5250 COM data field: waits until a field is one, then types
    // at its start and ends a short message with Field Exit.
    calls.clear();
    ComCaptureSettings.ComDeliveryType = 2;
    receive("xy\r");
    Com_data_process();
    EXPECT_TRUE(calls.empty());
    com_field = 2;
    Com_data_process();
    EXPECT_EQ(calls, (std::vector<std::string>{"monitor 82 10", "cursor 4,10", "key x", "key y", "key 234"}));
    // A longer message is cut to the field.
    calls.clear();
    receive("1234567\r");
    Com_data_process();
    EXPECT_EQ(calls, (std::vector<std::string>{"monitor 82 15", "cursor 4,10", "key 1", "key 2", "key 3", "key 4",
                                               "key 5", "key 6"}));
    // While the 5250 host holds the keyboard the data wait.
    calls.clear();
    inhibited = true;
    receive("9\r");
    Com_data_process();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(buffered(), "9\r");
}

TEST_F(ComCaptureTest, ThePollQueuesTheMarkerOnlyWhenNoInputWaits) {
    receive("q");
    EXPECT_EQ(Com_port_poll(), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"mark"}));
    Terminal().Key_available = [] { return true; };
    calls.clear();
    EXPECT_EQ(Com_port_poll(), 1);
    EXPECT_TRUE(calls.empty());
}

TEST(ComTriggerReplyTest, EscapesAndHexadecimalPairs) {
    struct Row {
        const char* text;
        bool hex;
        std::string bytes;
    };
    const Row rows[] = {
        {"A\\#0dB", false, "A\rB"},
        {"\\\\", false, "\\"},
        {"\\a\\Z", false, "\x01\x1a"},
        {"\\@x", false, std::string("\0x", 2)},
        {"\\&[", false, "\x1b["},
        {"\\#4", false, "\x04"},
        {"\\#4g", false, "\x04g"},  // a non-digit ends the code and stays
        {"\\#g", false, "g"},
        {"\\!", false, "!"},
        {"end\\", false, "end"},  // a lone backslash at the end stops there
        {"end\\#", false, "end"},
        {"41424x", true, "AB@"},   // a non-digit counts as 0
        {"414", true, "A"},        // an odd last character is dropped
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::vector<BYTE> got = Com_trigger_reply_bytes(row.text, row.hex);
        EXPECT_EQ(std::string(got.begin(), got.end()), row.bytes);
    }
}

// The trigger reply through a real port: the screen text after the trigger
// goes out of the pty pair.
TEST_F(ComCaptureTest, TheTextAfterTheTriggerGoesOutOfThePort) {
    TempDir dir;
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.Start());
    ScopedKelvaraHome home;
    g_ProgramKeyPath = u"Software\\Test\\Serial";
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath + u"\\Serial", u"COM3",
                                    Utf8ToUtf16(pair.a())));
    EXPECT_EQ(Com_device_path(3), pair.a());
    EXPECT_EQ(Com_device_path(4), "/dev/ttyS3");

    ComCaptureSettings.ComMode = 1;
    ComCaptureSettings.ComPort = '3';
    ComCaptureSettings.ComBaudIndex = 4;
    Com_port_init();
    ASSERT_TRUE(SerialIsOpen()) << (calls.empty() ? "" : calls.front());
    EXPECT_TRUE(Serial_input_enabled);
    const int other = ::open(pair.b().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);

    // An 80 x 3 screen: "OUTCOM" at row 2 column 0 (the defaults) would be
    // off this screen; put the trigger on row 1.
    ComCaptureSettings.ComTriggerRow = 1;
    ComCaptureSettings.ComTriggerColumn = 2;
    // The text runs to the trigger's next occurrence, less the character
    // before it.
    std::string cells(80 * 3, '\0');
    const std::string line = "OUTCOM AQ\\#0dB OUTCOM";
    cells.replace(80 + 2, line.size(), line);
    std::vector<BYTE> marks(cells.size(), 0);
    const PrintScreen screen{reinterpret_cast<const BYTE*>(cells.data()), marks.data(), 3, 80};
    EXPECT_TRUE(Com_screen_trigger_found(0, screen));
    EXPECT_TRUE(Com_screen_trigger_send(0, screen));
    EXPECT_EQ(ReadExactly(other, 4), "AQ\rB");

    // A field-attribute cell is skipped; a trigger off the screen sends nothing.
    marks[80 + 2 + 8] = 1;
    EXPECT_TRUE(Com_screen_trigger_send(0, screen));
    EXPECT_EQ(ReadExactly(other, 3), "A\rB");
    ComCaptureSettings.ComTriggerRow = 3;
    EXPECT_FALSE(Com_screen_trigger_found(0, screen));
    EXPECT_FALSE(Com_screen_trigger_send(0, screen));

    // The port's bytes become a message on the next poll.
    ComCaptureSettings.ComFraming = 1;
    ASSERT_EQ(::write(other, "\x02" "77\x03", 4), 4);
    // The bytes cross socat when they cross; poll until they have.
    for (int tries = 0; Com_capture().count < 4 && tries < 20000; ++tries) {
        Com_port_poll();
        ::poll(nullptr, 0, 1);
    }
    Com_data_process();
    EXPECT_EQ(calls.back(), "host 77");

    // A second program cannot take the open port.
    SerialPort second;
    std::string why;
    EXPECT_FALSE(second.Open(pair.a(), SerialLineSettings{}, &why));
    Com_port_close();
    EXPECT_FALSE(SerialIsOpen());
    ::close(other);
    g_ProgramKeyPath.clear();
}

// A 600-byte burst of sixty messages at the port: each read takes only
// what the 512-byte buffer has room for, the rest waits in the line, and
// every message is delivered once, in order, without an error beep.
TEST_F(ComCaptureTest, ABurstLargerThanTheBufferLosesNothing) {
    TempDir dir;
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.Start());
    ScopedKelvaraHome home;
    g_ProgramKeyPath = u"Software\\Test\\Serial";
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath + u"\\Serial", u"COM2",
                                    Utf8ToUtf16(pair.a())));
    ComCaptureSettings.ComMode = 1;
    ComCaptureSettings.ComPort = '2';
    ComCaptureSettings.ComFraming = 2;
    ComCaptureSettings.ComEndChar = '\r';
    ComCaptureSettings.ComDeliveryType = 1;
    Com_port_init();
    ASSERT_TRUE(SerialIsOpen());
    const int other = ::open(pair.b().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    std::string burst;
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        const std::string message = FormatString("m%08d", i);
        burst += message + "\r";
        expected.push_back("scan 247 " + message);
    }
    ASSERT_EQ(burst.size(), 600u);
    ASSERT_EQ(::write(other, burst.data(), burst.size()), 600);
    std::vector<std::string> scans;
    for (int tries = 0; scans.size() < expected.size() && tries < 20000; ++tries) {
        Com_port_poll();
        while (Com_capture().count > 0) {
            const WORD before = Com_capture().count;
            Com_data_process();
            if (Com_capture().count == before) break;
        }
        for (const std::string& call : calls)
            if (call.rfind("scan ", 0) == 0) scans.push_back(call);
        for (const std::string& call : calls) EXPECT_NE(call, "error beep");
        calls.clear();
        if (scans.size() < expected.size()) ::poll(nullptr, 0, 1);
    }
    EXPECT_EQ(scans, expected);
    ::close(other);
    Com_port_close();
    g_ProgramKeyPath.clear();
}

// The port's device goes away (an adapter pulled, the far end of the line
// gone) and comes back under the same name: the idle check opens it again.
TEST_F(ComCaptureTest, APortWhoseDeviceHungUpIsOpenedAgain) {
    TempDir dir;
    auto pair = std::make_unique<PtyPair>(dir.path());
    ASSERT_TRUE(pair->Start());
    ScopedKelvaraHome home;
    g_ProgramKeyPath = u"Software\\Test\\Serial";
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath + u"\\Serial", u"COM1",
                                    Utf8ToUtf16(pair->a())));
    ComCaptureSettings.ComMode = 1;
    ComCaptureSettings.ComPort = '1';
    ComCaptureSettings.ComFraming = 1;
    Com_port_init();
    ASSERT_TRUE(SerialIsOpen());
    Com_port_keep_open();
    EXPECT_TRUE(calls.empty()) << "a port that answers is left alone";

    pair.reset();
    pair = std::make_unique<PtyPair>(dir.path());
    ASSERT_TRUE(pair->Start());
    Com_port_keep_open();
    ASSERT_TRUE(SerialIsOpen());
    EXPECT_TRUE(calls.empty()) << calls.front();
    const int other = ::open(pair->b().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::write(other, "\x02" "42\x03", 4), 4);
    for (int tries = 0; Com_capture().count < 4 && tries < 20000; ++tries) {
        Com_port_poll();
        ::poll(nullptr, 0, 1);
    }
    Com_data_process();
    EXPECT_EQ(calls.back(), "host 42");
    ::close(other);
    Com_port_close();
    g_ProgramKeyPath.clear();
}

TEST_F(ComCaptureTest, AFailedOpenIsReportedOnTheScreenAndNotRetried) {
    ComCaptureSettings.ComMode = 2;
    ComCaptureSettings.ComPort = 200;  // a port index with no device
    Com_port_init();
    EXPECT_FALSE(SerialIsOpen());
    EXPECT_FALSE(Serial_input_enabled);
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[0].rfind("line SerialOpen ERR ", 0), 0u) << calls[0];
    EXPECT_EQ(calls[1], "pause 3000");
    EXPECT_EQ(calls[2], "line ERROR:  Unable");
    EXPECT_EQ(calls[3], "line to set up the");
    EXPECT_EQ(calls[4], "line serial port!!!");
    EXPECT_EQ(calls[5], "pause 2000");
    calls.clear();
    Com_port_open_checked();
    EXPECT_TRUE(calls.empty());
}

}  // namespace
