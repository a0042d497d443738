// What a session-monitor console is told of the input a session takes: each
// key a connected session is given (80), each scan with its source (83, the
// data after any identifier is stripped) and the text typed into a 5250 or
// 3270 field (84, with its NUL), what goes into a field not shown masked. A
// scanned configuration command on a 5250 session is confirmed with the
// scan beep unless scans are held.

#include "core_test_support.h"

#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "support/recording_sound_sink.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "terminal/sounds.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each message as "type session hex-body"; a two-part body is joined with
// a "+" between its parts.
std::vector<std::string> messages;

std::string hex(const void* bytes, int length) {
    std::string out;
    char two[3];
    for (int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", static_cast<const BYTE*>(bytes)[i]);
        out += two;
    }
    return out;
}

class ConsoleInputReportsTest : public core_test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        make_sessions(1);
        Current_session = 0;
        messages.clear();
        HostLinkPort port = Host_link();
        port.SM_send_message = [](DWORD type, int session, const void* body, int length) {
            messages.push_back(std::to_string(type) + " " + std::to_string(session) + " " + hex(body, length));
            return length;
        };
        port.SM_send_message_with_data = [](DWORD type, int session, const void* record, int record_length,
                                            const void* data, int data_length) {
            messages.push_back(std::to_string(type) + " " + std::to_string(session) + " " +
                               hex(record, record_length) + "+" + hex(data, data_length));
            return record_length + data_length;
        };
        // Return on a session not connected asks for a connection: none here.
        port.ConnectSessionOnDemand = [](int) {};
        Bind_host_link_port(port);
    }
    static void queue(BYTE type, const std::string& bytes, BYTE source = 0) {
        ASSERT_TRUE(Append_key_sequence(static_cast<WORD>(bytes.size()), reinterpret_cast<const BYTE*>(bytes.data()),
                                        type, source));
    }
    static std::vector<std::string> reports_of(DWORD type) {
        std::vector<std::string> out;
        const std::string mark = std::to_string(type) + " ";
        for (const std::string& m : messages)
            if (m.rfind(mark, 0) == 0) out.push_back(m);
        return out;
    }
};

TEST_F(ConsoleInputReportsTest, KeysOfAConnectedSessionAreReportedWithTheirCode) {
    set_type(0, EMULATION_VTHP);
    struct Row {
        const char* name;
        bool connected;
        WORD key;
        std::vector<std::string> expected;
    } rows[] = {
        {"a character", true, 'a', {"80 0 6100"}},
        {"a function key", true, 0x3B00, {"80 0 003b"}},
        {"Return", true, 0x0D, {"80 0 0d00"}},
        // Not connected: Return starts the connection and no key is taken.
        {"not connected", false, 0x0D, {}},
        {"not connected, a character", false, 'a', {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        Get_telnet_session(0)->state = row.connected ? 3 : 0;
        Reset_pending_input();
        Append_key(row.key, INPUT_KEY, 0);
        Process_pending_input();
        EXPECT_EQ(reports_of(80), row.expected);
    }
}

TEST_F(ConsoleInputReportsTest, ScansAreReportedWithTheirSourceAfterIdentifiersAreStripped) {
    set_type(0, EMULATION_VTHP);
    connect(0, 0);
    pConfig->StripDataIdentifiers = 1;
    struct Row {
        const char* name;
        std::string scan;
        BYTE source;
        std::vector<std::string> expected;
    } rows[] = {
        {"plain data", "ABC", 7, {"83 0 07000000+414243"}},
        {"identifier stripped", "1PXY", 0x21, {"83 0 21000000+5859"}},
        {"nothing left after the identifier", "1P", 7, {}},
        // A scanned command is the device's, not the session's.
        {"a scanned command", "%$.RF", 7, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        Reset_pending_input();
        queue(INPUT_SCAN, row.scan, row.source);
        Process_pending_input();
        EXPECT_EQ(reports_of(83), row.expected);
    }
}

TEST_F(ConsoleInputReportsTest, TextTypedIntoAFieldIsReportedWithItsNul) {
    struct Row {
        const char* name;
        EmulationType type;
        std::vector<std::string> texts;  // 84
        std::vector<std::string> keys;   // 80
    } rows[] = {
        {"5250", EMULATION_5250, {"84 0 6f6b00"}, {}},
        {"3270", EMULATION_3270, {"84 0 6f6b00"}, {}},
        // VT/HP types the text as keys, each reported as a key, then Return.
        {"VT", EMULATION_VTHP, {}, {"80 0 6f00", "80 0 6b00", "80 0 0d00"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_type(0, row.type);
        connect(0, 0);
        messages.clear();
        Reset_pending_input();
        queue(INPUT_TEXT, "ok");
        Process_pending_input();
        EXPECT_EQ(reports_of(84), row.texts);
        EXPECT_EQ(reports_of(80), row.keys);
    }
}

// A field that is not shown takes a password: the console hears a "*" for
// each character typed or scanned into it; other keys pass as they are.
TEST_F(ConsoleInputReportsTest, InputIntoAFieldThatIsNotShownIsReportedMasked) {
    set_type(0, EMULATION_VTHP);
    connect(0, 0);
    EmulationPort port = Emulation_port(EMULATION_VTHP);
    port.Cursor_in_hidden_field = [](int) { return true; };
    port.Scan_data = [](int, const BYTE*, DWORD, WORD) {};
    Bind_emulation_port(EMULATION_VTHP, port);
    Reset_pending_input();
    for (WORD key : {WORD('s'), WORD(0xE9), WORD(0x0D), WORD(0x3B00)}) Append_key(key, INPUT_KEY, 0);
    queue(INPUT_SCAN, "PW", 7);
    while (Key_available()) Process_pending_input();
    EXPECT_EQ(messages, (std::vector<std::string>{"80 0 2a00", "80 0 2a00", "80 0 0d00", "80 0 003b",
                                                  "83 0 07000000+2a2a"}));

    set_type(0, EMULATION_5250);
    connect(0, 0);
    EmulationPort ibm = Emulation_port(EMULATION_5250);
    ibm.Cursor_in_hidden_field = [](int) { return true; };
    Bind_emulation_port(EMULATION_5250, ibm);
    messages.clear();
    Reset_pending_input();
    queue(INPUT_TEXT, "pw1");
    Process_pending_input();
    EXPECT_EQ(reports_of(84), (std::vector<std::string>{"84 0 2a2a2a00"}));
}

TEST_F(ConsoleInputReportsTest, AScannedCommandOnA5250SessionPlaysTheScanBeepUnlessScansAreHeld) {
    struct Row {
        const char* name;
        EmulationType type;
        BYTE hold_scans;
        std::size_t beeps;
    } rows[] = {
        {"5250", EMULATION_5250, 0, 1},
        {"5250 holding scans", EMULATION_5250, 1, 0},
        {"VT", EMULATION_VTHP, 0, 0},
        {"3270", EMULATION_3270, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_type(0, row.type);
        connect(0, 0);
        beeps_as_tones();
        pConfig->ScanSound = 1;
        pConfig->ScannerBeep = 0;
        pConfig->HoldScansWhileInhibited = row.hold_scans;
        RecordingSoundSink sounds;
        // What the session's set-up sounded plays out before the scan.
        sounds.Clear();
        Reset_pending_input();
        queue(INPUT_SCAN, "%$.RF");
        Process_pending_input();
        EXPECT_FALSE(Key_available()) << "the command was taken";
        EXPECT_EQ(sounds.Tones(), row.beeps) << ::testing::PrintToString(sounds.Lines());
    }
}

}  // namespace
