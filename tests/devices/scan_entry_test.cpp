// The scan entry and its routing, with every neighbour a recording port:
// each stage writes one line, and a case compares the lines it expects.
#include "devices/scan_entry.h"

#include "foundation/log.h"
#include "platform/clock.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/reformatter_port.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "session/web_port.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The recording lambdas in SetUp capture nothing, so they reach the test through these namespace
// variables. The flags are read when a port is called, which lets a case change an answer after
// SetUp has installed the ports.
std::vector<std::string> calls;
bool script_takes = false;
bool box_open = false;
bool box_takes = false;
bool action_takes = false;
bool remote_control = false;
// An int because the web port answers with a number: 0 lets the scan go on to the queue, 1 keeps
// it from there.
int web_takes = 0;

// Takes the length from the caller instead of looking for a terminator, so a zero byte inside a
// scan stays in the recorded line. The length must not be negative, since the cast would turn it
// into a huge size.
std::string bytes(const char* data, int length) { return std::string(data, static_cast<std::size_t>(length)); }

// Puts a recorder behind the ports a scan passes, with answers that let it travel the whole route.
// A case changes an answer or a setting, sends a scan through ProcessScanData or DispatchScanData,
// and compares the lines left in calls.
class ScanDispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both resets run before the recorders are installed, so what SetUp assigns below is what
        // the test runs with.
        Reset_ports();
        Reset_scan_dispatch();
        Shutting_down = 0;
        // The session number that shows up in the expected lines, as in "count barcode 1" and
        // "notify 1 55 5".
        Current_session = 1;
        calls.clear();
        script_takes = box_open = box_takes = action_takes = remote_control = false;
        web_takes = 0;

        TerminalPort& t = Terminal();
        // The code arrives as a BYTE and to_string widens it to int, so 0x37 is written as the
        // digits 55 and not as the character 7.
        t.Queue_scan_data = [](const BYTE* data, WORD length, BYTE id) {
            calls.push_back("queue " + std::to_string(id) + " " + bytes(reinterpret_cast<const char*>(data), length));
            return true;
        };
        t.Stamp_activity = [](int kind) { calls.push_back("activity " + std::to_string(kind)); };
        ScreenPort& s = Screen();
        s.PlayScanBeep = [] { calls.push_back("good read"); };
        s.SignalErrorBeep = [] { calls.push_back("error beep"); };
        s.Display_catalog_message = [](int group, int count, int width, int) {
            calls.push_back("message " + std::to_string(group) + " " + std::to_string(count) + "x" +
                            std::to_string(width));
        };
        HostLinkPort& h = Host_link();
        h.StatsCountBarcodeScan = [](int session) { calls.push_back("count barcode " + std::to_string(session)); };
        h.StatsCountMsrScan = [](int session) { calls.push_back("count msr " + std::to_string(session)); };
        h.StatsCountRfidScan = [](int session) { calls.push_back("count rfid " + std::to_string(session)); };
        h.SM_is_remote_control_active = [] { return remote_control; };
        h.Note_sent_secret = [](int, const BYTE*, int) {};
        Main_window().Notify_scan_data = [](int session, int code, const char* data, int length) {
            calls.push_back("notify " + std::to_string(session) + " " + std::to_string(code) + " " +
                            std::to_string(length));
            (void)data;
        };
        ScriptPort& sc = Scripts();
        sc.Dispatch_scan_to_script = [](int, const char* data, int length, int code) {
            calls.push_back("script " + std::to_string(code) + " " + bytes(data, length));
            return script_takes;
        };
        sc.Script_input_box_open = [](int) { return box_open; };
        // Records the number of UTF-16 units, not the text: "ACTION:GO" leaves "box 9".
        sc.Fill_script_input_box = [](int, const std::u16string& text) {
            calls.push_back("box " + std::to_string(text.size()));
            return box_takes;
        };
        Reformatter().Run_action_string_a = [](int, const char* text, int length) {
            calls.push_back("action " + bytes(text, length));
            return action_takes;
        };
        Web().WebConnectionHandleScanData = [](int, const char* data, int length, int code, int) {
            calls.push_back("web " + std::to_string(code) + " " + std::to_string(length));
            (void)data;
            return web_takes;
        };
        // Declines by default, because an engine that answers handled ends the routing before the
        // web and queue stages.
        Scan_entry_hooks().Voice_notify_scan_data = [](const char*, int, int) { return VoiceScanResult::declined; };
    }
    void TearDown() override {
        Reset_scan_dispatch();
        Reset_ports();
        Current_session = 0;
    }
    ScopedFakeClock time_;
};

// What a plain scan of the data leaves behind once the scripts declined it.
std::vector<std::string> routed(int code, const std::string& data) {
    // Web and notify lines carry the length, script and queue lines the bytes. For "12345" with
    // code 0x37 the list holds "web 55 5" and "queue 55 12345".
    const std::string n = std::to_string(data.size());
    return {"count barcode 1",
            "script " + std::to_string(code) + " " + data,
            "activity 3",
            "web " + std::to_string(code) + " " + n,
            "queue " + std::to_string(code) + " " + data,
            "notify 1 " + std::to_string(code) + " " + n};
}

TEST_F(ScanDispatchTest, PlainScanReachesEveryStageInOrder) {
    ProcessScanData("12345", 5, 0x37);
    EXPECT_EQ(calls, routed(0x37, "12345"));
}

TEST_F(ScanDispatchTest, AnUnknownSymbologyIsQueuedWithItsCode) {
    ProcessScanData("wedge", 5, 242);
    EXPECT_EQ(calls, routed(242, "wedge"));
}

// Refusal comes ahead of the statistics, so not even a count line may appear. The empty row is
// refused for its length although its pointer holds "abc"; the zero-byte row is refused for its
// first byte although its length is 3.
TEST_F(ScanDispatchTest, RefusedBeforeAnyStage) {
    struct Row {
        const char* name;
        const char* data;
        int length;
        int shutting_down;
    };
    const Row rows[] = {
        {"empty", "abc", 0, 0},
        {"null", nullptr, 3, 0},
        {"first byte zero", "\0bc", 3, 0},
        {"shutdown", "abc", 3, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        Shutting_down = row.shutting_down;
        ProcessScanData(row.data, row.length, 0x37);
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(ScanDispatchTest, DuplicateWindow) {
    struct Step {
        std::uint64_t at_ms;
        const char* data;
        bool accepted;
    };
    struct Row {
        const char* name;
        DWORD window;
        std::vector<Step> steps;
    };
    // In the second row the scan dropped at 400 ms does not restart the window: the one at 550 ms
    // is taken, although it follows the dropped one by 150 ms. In the last row ABC comes back
    // after 20 ms and is taken, because the scan accepted before it was ABD.
    const Row rows[] = {
        {"repeat at 10 ms dropped, at 600 ms taken", 500, {{0, "ABC", true}, {10, "ABC", false}, {600, "ABC", true}}},
        {"window counts from the first of a run", 500, {{0, "ABC", true}, {400, "ABC", false}, {550, "ABC", true}}},
        {"window 0 takes every scan", 0, {{0, "ABC", true}, {10, "ABC", true}}},
        {"a different scan is taken", 500, {{0, "ABC", true}, {10, "ABD", true}, {20, "ABC", true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset_scan_dispatch();
        // Installed again after the reset, so the declining answer holds whatever the reset leaves
        // in its place.
        Scan_entry_hooks().Voice_notify_scan_data = [](const char*, int, int) { return VoiceScanResult::declined; };
        Set_scan_timing(row.window, false, 0);
        // The base moves 1000 ms past the last step of the row before. That is more than the
        // largest window, 500 ms, so the first scan of a row cannot count as a repeat from the
        // previous row.
        const std::uint64_t start = time_.clock.now_ms + 1000;
        for (const Step& step : row.steps) {
            time_.clock.now_ms = start + step.at_ms;
            calls.clear();
            ProcessScanData(step.data, 3, 0x37);
            EXPECT_EQ(!calls.empty(), step.accepted) << "at " << step.at_ms;
        }
    }
}

TEST_F(ScanDispatchTest, DuplicateFilterComparedOnlyUpToAZeroByte) {
    // Two 2D codes of equal length that differ after an embedded NUL.
    Set_scan_timing(500, false, 0);
    // The two arrays differ at index 4 alone, behind the zero at index 2. The second scan must
    // still be taken, so the bytes after a zero have to count in the comparison.
    const char first[] = {'A', 'B', '\0', 'x', 'y'};
    const char second[] = {'A', 'B', '\0', 'x', 'z'};
    ProcessScanData(first, 5, 0x49);
    calls.clear();
    ProcessScanData(second, 5, 0x49);
    ASSERT_FALSE(calls.empty());
    // 73 is 0x49, and 5 is the full length: the bytes behind the zero were not cut off on the way.
    EXPECT_EQ(calls.back(), "notify 1 73 5");
}

TEST_F(ScanDispatchTest, DuplicateFilterComparedOnlyTheFirstHundredBytes) {
    Set_scan_timing(500, false, 0);
    std::string a(150, 'x');
    std::string b = a;
    // The difference lies past the first hundred bytes. The clock stands still in this test, so
    // the later scans fall inside the 500 ms window and get through on their differences alone.
    b[120] = 'y';
    ProcessScanData(a.data(), 150, 0x40);
    calls.clear();
    ProcessScanData(b.data(), 150, 0x40);
    EXPECT_FALSE(calls.empty());
    // Equal first 100 bytes, different lengths: not a duplicate either.
    calls.clear();
    ProcessScanData(b.data(), 149, 0x40);
    EXPECT_FALSE(calls.empty());
}

// A 12-digit code sent as 0x32 comes out as 13 digits under 0x35. With the three-byte "]E0" in
// front the 0 goes in at index 3, behind the prefix. Data that already has 13 bytes keeps both its
// text and code 0x32.
TEST_F(ScanDispatchTest, UpcaToEan13) {
    struct Row {
        const char* name;
        std::string data;
        std::string queued;
        int code;  // queued with the scan
    };
    const Row rows[] = {
        {"12 digits gain a leading 0", "036000291452", "0036000291452", 0x35},
        {"]E0 prefix keeps its place", "]E0036000291452", "]E00036000291452", 0x35},
        {"13 bytes left alone", "0036000291452", "0036000291452", 0x32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset_scan_dispatch();
        Scan_entry_hooks().Voice_notify_scan_data = [](const char*, int, int) { return VoiceScanResult::declined; };
        Set_upca_as_ean13(true);
        calls.clear();
        ProcessScanData(row.data.data(), static_cast<int>(row.data.size()), 0x32);
        bool found = false;
        for (const std::string& line : calls) found = found || line == "queue " + std::to_string(row.code) + " " + row.queued;
        EXPECT_TRUE(found);
    }
}

TEST_F(ScanDispatchTest, GoodReadSoundUnlessTheIntervalQueuePlaysIt) {
    struct Row {
        bool sound;
        bool interval_on;
        DWORD interval;
        bool beep;
    };
    // The columns are sound on, interval queue on, interval in ms, and beep expected. The queue
    // takes over the sound when it is on with an interval above 0; switched on with 0 ms, the beep
    // is still made here.
    const Row rows[] = {{true, false, 0, true}, {true, true, 0, true}, {true, true, 200, false}, {false, false, 0, false}};
    for (const Row& row : rows) {
        Reset_scan_dispatch();
        Set_good_read_sound(row.sound);
        Set_scan_timing(0, row.interval_on, row.interval);
        calls.clear();
        ProcessScanData("1", 1, 0x37);
        // Index 0 holds the count line, so the beep is looked for at index 1. The size test guards
        // that index.
        EXPECT_EQ(calls.size() > 1 && calls[1] == "good read", row.beep);
    }
}

TEST_F(ScanDispatchTest, StatisticsBySource) {
    // Codes 245 and 246 have counters of their own; 247 is counted as a barcode.
    ProcessScanData("m", 1, 245);
    ProcessScanData("r", 1, 246);
    ProcessScanData("c", 1, 247);
    std::vector<std::string> counts;
    for (const std::string& line : calls)
        if (line.rfind("count", 0) == 0) counts.push_back(line);
    EXPECT_EQ(counts, (std::vector<std::string>{"count msr 1", "count rfid 1", "count barcode 1"}));
}

TEST_F(ScanDispatchTest, ActionStrings) {
    struct Row {
        const char* name;
        std::string data;
        bool interpreter_takes;
        std::vector<std::string> expected;
    };
    // The interpreter gets the text without its prefix, three bytes for "%$." and seven for
    // "ACTION:". After a refusal the later stages get the original text, which is why "%$.CLEAR"
    // is reported to the web page with length 8.
    const Row rows[] = {
        {"%$. skips the scripts and is taken", "%$.CLEAR", true,
         {"count barcode 1", "activity 3", "action CLEAR"}},
        {"%$. refused goes on, past the input box", "%$.CLEAR", false,
         {"count barcode 1", "activity 3", "action CLEAR", "web 55 8", "queue 55 %$.CLEAR", "notify 1 55 8"}},
        {"ACTION: after the scripts, taken", "AcTiOn:GO", true,
         {"count barcode 1", "script 55 AcTiOn:GO", "activity 3", "action GO"}},
        {"ACTION: refused goes to the box", "ACTION:GO", false,
         {"count barcode 1", "script 55 ACTION:GO", "activity 3", "action GO", "box 9", "web 55 9",
          "queue 55 ACTION:GO", "notify 1 55 9"}},
        {"action: with nothing after it is plain data", "action:", true,
         {"count barcode 1", "script 55 action:", "activity 3", "box 7", "web 55 7", "queue 55 action:",
          "notify 1 55 7"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        action_takes = row.interpreter_takes;
        // The box is open but box_takes stays false, so a scan that reaches this stage leaves a
        // box line and travels on. A missing box line means that the stage was not reached.
        box_open = true;
        ProcessScanData(row.data.data(), static_cast<int>(row.data.size()), 0x37);
        EXPECT_EQ(calls, row.expected);
    }
}

TEST_F(ScanDispatchTest, ScriptThatTakesTheScanEndsIt) {
    script_takes = true;
    ProcessScanData("123", 3, 0x37);
    EXPECT_EQ(calls, (std::vector<std::string>{"count barcode 1", "script 55 123"}));
}

TEST_F(ScanDispatchTest, FilledInputBoxEndsTheRouting) {
    box_open = true;
    box_takes = true;
    // DispatchScanData begins at the activity stamp. The count and the script stage belong to
    // ProcessScanData, so their lines are absent here.
    DispatchScanData("123", 3, 0x37);
    EXPECT_EQ(calls, (std::vector<std::string>{"activity 3", "box 3"}));
}

TEST_F(ScanDispatchTest, LengthLimit) {
    const std::string longest(SCAN_DATA_LIMIT, '7');
    DispatchScanData(longest.data(), SCAN_DATA_LIMIT, 0x37);
    // The four lines are activity, web, queue and notify. "queue 55 " takes nine characters, so
    // the size check below proves that the longest allowed scan is queued uncut.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].substr(0, 8), "queue 55");
    EXPECT_EQ(calls[2].size(), 9u + SCAN_DATA_LIMIT);

    calls.clear();
    const std::string too_long(SCAN_DATA_LIMIT + 1, '7');
    // One byte over the limit ends the routing after the activity stamp: the web page and the
    // queue see nothing, and the operator gets a beep and a message.
    DispatchScanData(too_long.data(), SCAN_DATA_LIMIT + 1, 0x37);
    EXPECT_EQ(calls, (std::vector<std::string>{"activity 3", "error beep", "message 5 3x20"}));
}

TEST_F(ScanDispatchTest, RemoteControlKeepsScansFromTheEmulationOnly) {
    // Scripts, the action interpreter and the input box still get the scan under remote control.
    // The web, queue and notify lines are the ones that must be missing.
    remote_control = true;
    box_open = true;
    action_takes = false;
    ProcessScanData("ACTION:GO", 9, 0x37);
    EXPECT_EQ(calls, (std::vector<std::string>{"count barcode 1", "script 55 ACTION:GO", "activity 3", "action GO",
                                               "box 9"}));
}

TEST_F(ScanDispatchTest, VoiceEngineThatHandlesTheScanEndsIt) {
    Scan_entry_hooks().Voice_notify_scan_data = [](const char*, int, int) { return VoiceScanResult::handled; };
    DispatchScanData("123", 3, 0x37);
    EXPECT_EQ(calls, (std::vector<std::string>{"activity 3"}));
}

TEST_F(ScanDispatchTest, WebPageThatTakesTheScanKeepsItFromTheQueue) {
    // The answer skips the queue but not the notification, so the main window still hears of a
    // scan that the page took.
    web_takes = 1;
    DispatchScanData("123", 3, 0x37);
    EXPECT_EQ(calls, (std::vector<std::string>{"activity 3", "web 55 3", "notify 1 55 3"}));
}

// The log holds the code and length of a scan, never its bytes.
TEST_F(ScanDispatchTest, ScanDataNeverReachTheLog) {
    // mkstemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/kelvara-scan-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    SetLogSettings(0, 0xFFFFFFFF, path, 1 << 20, 0);
    Set_scan_timing(500, false, 0);
    ProcessScanData("4006381333931", 13, 0x35);
    // The same scan on a clock that stands still falls inside the 500 ms window and produces the
    // discard line checked below.
    ProcessScanData("4006381333931", 13, 0x35);
    ProcessScanData("%$.SECRET99", 11, 0x35);
    // The log is turned off before the file is read and removed, so nothing is written to that
    // path afterwards.
    SetLogSettings(LOG_LEVEL_OFF, 0, nullptr, 1 << 20, 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    EXPECT_NE(text.str().find("Raw Scan Data: code 53, 13 bytes"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Discarding the duplicate scan"), std::string::npos);
    EXPECT_EQ(text.str().find("4006381333931"), std::string::npos);
    EXPECT_EQ(text.str().find("SECRET99"), std::string::npos);
}

}  // namespace
