// The statistics list and its reports: the datagram image, a pass received
// by a loopback agent, no network without the agent's property file, refused
// agent addresses, clamped property values, and the value texts.
#include "connection/statistics.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connection/connection_folders.h"
#include "connection/network_services.h"
#include "foundation/property_file.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net_device.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "session/host_link_port.h"
#include "session/session_modules.h"
#include "support/core_ports.h"
#include "support/temp_dir.h"

namespace {

using test_support::ReadFileBytes;
using test_support::ScopedKelvaraHome;
using test_support::TempDir;
using test_support::WriteFileBytes;

// Fills the image with AA, builds a datagram over it and compares it byte by byte with one laid
// out by hand, so a byte the builder skips shows up as AA. The second build uses over-long texts
// to check that no field runs into the next.
TEST(StatisticsTest, VersionDatagramGoldenBytes) {
    const BYTE mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    BYTE image[STATS_DATAGRAM_SIZE];
    std::memset(image, 0xAA, sizeof image);  // every byte must be written
    Build_stats_datagram(image, mac, 0, "Telnet.Version", "7.3.299", "DEV1");
    // Written by hand from the layout: both checksums start from 1.
    BYTE expected[STATS_DATAGRAM_SIZE] = {};
    // Numbers are stored low byte first. The payload sum is 2048, or 0x0800, so bytes 16 and 17
    // hold 00 08. The header sum covers those two bytes as well and comes to 550, or 0x0226, so
    // the payload checksum has to be known before the header's. The length 482 is 0x01E2 and spans
    // bytes 18 to 499.
    const BYTE header[18] = {0x26, 0x02,                          // 1 + bytes 2-17
                             13,   1,    0,                       // fixed
                             0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E,  // MAC
                             0x00, 0x00,                          // sequence 0
                             0,    0xE2, 0x01,                    // payload length 482
                             0x00, 0x08};                         // 1 + bytes 18-499
    std::memcpy(expected, header, sizeof header);
    expected[18] = 4;
    std::memcpy(expected + 19, "Telnet.Version", 14);
    std::memcpy(expected + 83, "7.3.299", 7);
    expected[467] = 1;
    std::memcpy(expected + 468, "DEV1", 4);
    // ASSERT stops at the first wrong byte, and the trace gives its offset, which leads straight
    // to the field concerned.
    for (int i = 0; i < STATS_DATAGRAM_SIZE; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(image[i], expected[i]);
    }
    // Long texts are cut and stay terminated inside their fields.
    Build_stats_datagram(image, mac, 0x1234, std::string(100, 'n').c_str(), std::string(500, 'v').c_str(),
                         std::string(40, 'd').c_str());
    // The sequence 0x1234 must be split low byte first, 34 then 12, as receive() puts it together
    // again.
    EXPECT_EQ(image[11], 0x34);
    EXPECT_EQ(image[12], 0x12);
    // The name field is 64 bytes from offset 19, so 63 characters fit and byte 82 is the
    // terminator, just before the value at 83. In the same way the value ends at 466, before the
    // flag at 467, and the device name ends at 500.
    EXPECT_EQ(image[19 + 63], 0);
    EXPECT_EQ(image[83 + 383], 0);
    EXPECT_EQ(image[468 + 32], 0);
    // A device name of 40 characters copied whole would reach byte 507, so the zeros after 500
    // show that it was cut.
    for (int i = 501; i < STATS_DATAGRAM_SIZE; ++i) EXPECT_EQ(image[i], 0) << i;
}

TEST(StatisticsTest, AgentAddressesThatAreNotOneUnicastHostAreRefused) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"127.0.0.1", true},        {"10.20.30.40", true},   {"255.255.255.255", false},
        {"agent.example", false},   {"0.0.0.0", false},      {"224.0.0.1", false},
        {"10.1", false},            {"127.0.0.1 ", false},   {"", false},
        {"1.2.3.4.5", false},       {"300.1.1.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t address = 0;
        EXPECT_EQ(Parse_agent_address(c.text, &address), c.accepted);
    }
}

// A loopback agent: a UDP socket on 127.0.0.1 and the agent's property
// file in a private registry and folder.
class StatisticsAgentTest : public ::testing::Test {
protected:
    // Gives each test an empty statistics list, its own configuration record and folder, and a
    // listening socket. The old pConfig is kept so that TearDown can put it back.
    void SetUp() override {
        Reset_statistics();
        ResetTerminalConfig(record.get());
        saved_config = pConfig;
        pConfig = record.get();
        Set_connection_config_folder(config.path());
        listener = SocketCreateDatagram();
        ASSERT_NE(listener, INVALID_SOCKET);
        // Port 0 lets the kernel pick a free port, so a busy port on the machine cannot fail the
        // test. The number is known only after the bind, which is why it is read back below.
        ASSERT_TRUE(SocketBind(listener, htonl(INADDR_LOOPBACK), 0));
        // receive() reads until nothing is left; on a blocking socket its last read would hang.
        ASSERT_TRUE(SocketSetNonBlocking(listener, true));
        port = SocketLocalPort(listener);
        fake.clock.now_ms = 1000000;
    }
    // Runs before the members are destroyed, so pConfig no longer points at record when that is
    // freed.
    void TearDown() override {
        Reset_statistics();
        SocketClose(listener);
        Set_connection_config_folder("");
        pConfig = saved_config;
    }
    // Sets up both things a pass needs to find its agent: the registry value naming the folder and
    // the property file inside it. Tests that want no agent leave this call out. In the lines
    // passed here, a blank inside a key is written with a backslash before it.
    void write_properties(const std::string& lines) {
        RegistryWriteString(HKEY_LOCAL_MACHINE, VANTRELL_KEY, VANTRELL_FOLDER_VALUE, Utf8ToUtf16(agent_folder.path()));
        WriteFileBytes(agent_folder.file("_DEVPROP.PRF"), "# Tarnwick property file.\n\n" + lines);
    }
    // Stores the list in the global pointer, because free functions such as
    // Stats_session_connected and StatsCountTransaction take no list argument. The port is
    // replaced before the first pass so that datagrams reach this fixture's listener. The pointer
    // is overwritten without a check, so a test that makes a second list calls Reset_statistics
    // first.
    CStatistics* make_list(int sessions) {
        g_pStatistics = new CStatistics(sessions);
        g_pStatistics->m_nAgentPort = port;
        return g_pStatistics;
    }
    struct Received {
        std::string name;
        std::string value;
        int sequence;
    };
    // Empties the socket and returns the datagrams in order of arrival. Each call therefore yields
    // only what was sent since the last one, which lets a test tell one pass from the next.
    std::vector<Received> receive() {
        std::vector<Received> out;
        BYTE d[600];
        for (int n; (n = SocketRecv(listener, d, sizeof d)) > 0;) {
            EXPECT_EQ(n, STATS_DATAGRAM_SIZE);
            // The texts at 19 and 83 can be read as C strings because the builder terminates them
            // inside their fields.
            out.push_back({reinterpret_cast<const char*>(d + 19), reinterpret_cast<const char*>(d + 83), d[11] | d[12] << 8});
        }
        return out;
    }
    // A pass needs a hardware address, which some build machines and containers lack; tests that
    // expect datagrams skip themselves there.
    bool have_mac() {
        BYTE mac[6];
        return Get_mac_address(mac, 6) == 0;
    }

    // Members are built in this order and destroyed in reverse, so the home folder is there before
    // the temporary folders and the clock, and outlives them.
    ScopedKelvaraHome home;
    TempDir config;
    TempDir agent_folder;
    ScopedFakeClock fake;
    std::unique_ptr<TerminalConfig> record = std::make_unique<TerminalConfig>();
    TerminalConfig* saved_config = nullptr;
    SOCKET listener = INVALID_SOCKET;
    std::uint16_t port = 0;
};

// Follows three passes: the first, one forced by a connecting session, and one that falls due by
// time. The sequence number belongs to the pass, not to the datagram, so all five items of the
// first pass carry 0.
TEST_F(StatisticsAgentTest, APassReachesTheAgentInListOrderWithRisingSequenceNumbers) {
    if (!have_mac()) GTEST_SKIP() << "no interface with a hardware address: a pass stops at \"cannot get MAC\"";
    write_properties("AgentAddress=127.0.0.1\nDeviceID=DEV1\nRealTimeStatsInterval=120\n");
    CStatistics* stats = make_list(1);
    ASSERT_EQ(stats->SendRealTimeStats(), 1);
    const std::vector<Received> first = receive();
    const std::vector<std::string> program_items = {"Telnet.Time Running", "Telnet.Version", "Telnet.SSL Supported",
                                                    "Telnet.SSH Supported", "Telnet.Battery Power"};
    ASSERT_EQ(first.size(), program_items.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].name, program_items[i]);
        EXPECT_EQ(first[i].sequence, 0);
    }
    EXPECT_EQ(first[1].value, "7.3.299");
    // The property is in seconds and the member in milliseconds: 120 becomes 120000.
    EXPECT_EQ(stats->m_nSendInterval, 120000u);
    // Not due yet: nothing more goes out.
    fake.clock.Advance(60000);
    EXPECT_EQ(stats->SendRealTimeStats(), 1);
    EXPECT_TRUE(receive().empty());
    // Connecting forces a pass at once (a closed-session pass first), and the
    // session's items follow the program's.
    Stats_session_connected(0, 2, true, false, true);
    // Connecting has already sent its own pass; a full interval must go by before the next call
    // sends another.
    fake.clock.Advance(120000);
    ASSERT_EQ(stats->SendRealTimeStats(), 1);
    const std::vector<Received> later = receive();
    // Entries 0 to 4 are the forced pass with the program's items only. Entries 5 to 9 are the
    // same items in the timed pass, and 10 to 15 are the session's six.
    ASSERT_EQ(later.size(), 5u + 11u);
    const std::vector<std::string> session_items = {"Telnet.Session 1.Connect Time",  "Telnet.Session 1.SSL In Use",
                                                    "Telnet.Session 1.SSH In Use",
                                                    "Telnet.Session 1.Emulation Screen Size",
                                                    "Telnet.Session 1.Device Visible Area",
                                                    "Telnet.Session 1.Transactions"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(later[i].sequence, 1);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(later[5 + i].name, program_items[i]);
    for (std::size_t i = 0; i < session_items.size(); ++i) {
        EXPECT_EQ(later[10 + i].name, session_items[i]);
        EXPECT_EQ(later[10 + i].sequence, 2);
    }
    // Entry 11 is the second session item. The call names the session 0, while the item texts
    // count from 1.
    EXPECT_EQ(later[11].value, "Yes (With Verification)");
    EXPECT_EQ(later[12].value, "Yes (Tunnel)");
    EXPECT_EQ(later[15].value, "0.0 per Minute");
    // The first pass wrote the averages' settings back for the agent.
    const std::string properties = ReadFileBytes(agent_folder.file("_DEVPROP.PRF"));
    // write_properties left both keys out, so 600 and 60 are the program's own defaults, and the
    // blanks in the keys must come back escaped.
    EXPECT_NE(properties.find("Telnet.Average\\ Time\\ Total=600"), std::string::npos) << properties;
    EXPECT_NE(properties.find("Telnet.Average\\ Time\\ Display=60"), std::string::npos);
}

TEST_F(StatisticsAgentTest, TheDatagramsCarryTheNetworkModulesMacAddress) {
    // A network module that knows the device's MAC address: the agent hears
    // that one, whatever the machine's adapters are.
    NetworkModuleHooks hooks;
    // Returns 0 for success, the result have_mac() also tests for, and copies no more than the
    // caller's buffer holds.
    hooks.mac_address = [](BYTE* buffer, int length) {
        static constexpr BYTE mac[6] = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x07};
        std::memcpy(buffer, mac, static_cast<std::size_t>(length < 6 ? length : 6));
        return 0;
    };
    Network_module_hooks() = hooks;
    write_properties("AgentAddress=127.0.0.1\nDeviceID=DEV1\nRealTimeStatsInterval=120\n");
    CStatistics* stats = make_list(1);
    const int sent = stats->SendRealTimeStats();
    // The hooks are global. They are cleared before the first ASSERT, because a failing ASSERT
    // leaves the function at once and the next test would inherit this address.
    Network_module_hooks() = {};
    ASSERT_EQ(sent, 1);
    BYTE d[600];
    int datagrams = 0;
    // Reads the socket directly because receive() does not keep the address, which sits in bytes 5
    // to 10.
    for (int n; (n = SocketRecv(listener, d, sizeof d)) > 0; ++datagrams) {
        ASSERT_EQ(n, STATS_DATAGRAM_SIZE);
        const BYTE expected[6] = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x07};
        EXPECT_EQ(std::memcmp(d + 5, expected, 6), 0) << reinterpret_cast<const char*>(d + 19);
    }
    // Guards against a loop that never ran: with no session connected, a pass is the five program
    // items.
    EXPECT_EQ(datagrams, 5);
}

// A pass has two outputs, the agent's datagrams and a local file in the configuration folder.
// Without an agent the call returns 0 and the file must still appear.
TEST_F(StatisticsAgentTest, WithoutAPropertyFileNoSocketIsOpenedButTheFileIsWritten) {
    CStatistics* stats = make_list(1);
    EXPECT_EQ(stats->SendRealTimeStats(), 0);
    EXPECT_EQ(stats->m_nSocketsOpened, 0);
    EXPECT_EQ(stats->m_nSendInterval, 60000u);  // retried every minute
    EXPECT_TRUE(receive().empty());
    const std::string file = ReadFileBytes(config.file(REAL_TIME_STATS_FILE));
    EXPECT_NE(file.find("Telnet.Version=7.3.299\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("Telnet.Session 1."), std::string::npos);
    // An agent's folder without the file is the same.
    RegistryWriteString(HKEY_LOCAL_MACHINE, VANTRELL_KEY, VANTRELL_FOLDER_VALUE, Utf8ToUtf16(agent_folder.path()));
    // Moves on by the retry interval, so the second call really looks for the agent again instead
    // of returning because nothing is due.
    fake.clock.Advance(60000);
    EXPECT_EQ(stats->SendRealTimeStats(), 0);
    EXPECT_EQ(stats->m_nSocketsOpened, 0);
}

TEST_F(StatisticsAgentTest, BroadcastAndNamedAgentsAreRefused) {
    for (const char* agent : {"255.255.255.255", "agent.example", "10.1"}) {
        SCOPED_TRACE(agent);
        // The previous round's list has to go before make_list overwrites the pointer.
        Reset_statistics();
        write_properties(std::string("AgentAddress=") + agent + "\nDeviceID=DEV1\nRealTimeStatsInterval=60\n");
        CStatistics* stats = make_list(1);
        EXPECT_EQ(stats->SendRealTimeStats(), 0);
        // A count of zero shows that the address was turned down before a socket existed, not that
        // a send failed.
        EXPECT_EQ(stats->m_nSocketsOpened, 0);
        // The local file is written all the same.
        EXPECT_TRUE(FileExists(config.file(REAL_TIME_STATS_FILE)));
    }
}

TEST_F(StatisticsAgentTest, AWindowOfZeroAndHugeSecondsAreClamped) {
    if (!have_mac()) GTEST_SKIP() << "no interface with a hardware address: the first pass never gets this far";
    write_properties(
        "AgentAddress=127.0.0.1\nDeviceID=DEV1\nRealTimeStatsInterval=99999999999\n"
        "Telnet.Average\\ Time\\ Total=0\nTelnet.Average\\ Time\\ Display=0\n");
    CStatistics* stats = make_list(1);
    ASSERT_EQ(stats->SendRealTimeStats(), 1);
    // In 32 bits of milliseconds, 4294967 is the largest whole number of seconds that fits, since
    // the limit is 4294967295. The huge interval is cut to that instead of wrapping round to a
    // short one.
    EXPECT_EQ(stats->m_nSendInterval, 4294967000u);
    // A zero window or display unit would put a zero into the rate calculation, so both are raised
    // to one second.
    EXPECT_EQ(stats->m_nAverageWindow, 1000u);
    EXPECT_EQ(stats->m_nAverageDisplay, 1000u);
    Stats_session_connected(0, 0, false, false, false);
    StatsCountTransaction(0);
    // FindItem numbers sessions from 1 and uses 0 for the program's items, while the counting
    // functions start at 0, so session 0 is looked up as 1.
    auto* average = stats->FindItem(1, "Transactions", 3);
    ASSERT_NE(average, nullptr);
    char text[64];
    average->FormatValue(text, sizeof text);
    // One transaction in a window of 1000 ms, shown per 1000 ms, gives 1.0.
    EXPECT_STREQ(text, "1.0 per Second");
}

TEST(StatisticsValuesTest, ElapsedTimesAndRates) {
    struct Case {
        const char* name;
        // A function rather than a text, so that a row creates its items and moves the shared
        // clock only when the loop reaches it.
        std::function<std::string()> value;
        const char* expected;
    };
    auto elapsed = [](std::uint64_t seconds, bool unit) {
        return [=] {
            char text[64];
            FormatElapsed(text, sizeof text, seconds, unit);
            return std::string(text);
        };
    };
    ScopedFakeClock fake;
    // Counts scans spread evenly from time 0, then reads the rate at a chosen moment. With 60
    // scans over 30000 ms they fall every 500 ms, the last at 29500.
    auto scans = [&fake](int count, std::uint64_t spread_ms, std::uint64_t read_at_ms) {
        return [=, &fake] {
            // All rows share one clock, so it goes back to 0 before the item is created.
            fake.clock.now_ms = 0;
            CStatisticsItem_Average average(1, "Barcode Scans", "Scans", 600000, 60000, 200, true);
            for (int i = 0; i < count; ++i) {
                fake.clock.now_ms = spread_ms * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(count);
                average.Count();
            }
            fake.clock.now_ms = read_at_ms;
            char text[64];
            average.FormatValue(text, sizeof text);
            return std::string(text);
        };
    };
    // The timer's start then lies in the future. A plain unsigned subtraction would give an
    // enormous span; the expected text is "0 Seconds". The calendar is put back for the rows that
    // follow.
    auto timer_after_clock_change = [&fake] {
        CStatisticsItem_Timer timer(0, "Time Running", true, "Not Running");
        fake.clock.epoch_ms -= 3600000;  // the calendar clock set back an hour
        char text[64];
        timer.FormatValue(text, sizeof text);
        fake.clock.epoch_ms += 3600000;
        return std::string(text);
    };
    auto timer_running = [&fake](std::uint64_t seconds) {
        return [=, &fake] {
            CStatisticsItem_Timer timer(0, "Connect Time", true, "Not Connected");
            fake.clock.Advance(seconds * 1000);
            char text[64];
            timer.FormatValue(text, sizeof text);
            return std::string(text);
        };
    };
    // Values are cut, not rounded: 3599 s is 59.98 minutes and shows as 59.9. The bare unit word
    // needs an exact unit, so 61 s gives "1.0 Minutes". Before the window has filled, the rate
    // uses the time elapsed: 60 scans in 30 s make 120.0 a minute. At 600000 ms the scan made at 0
    // has dropped out, leaving 59 over ten minutes, or 5.9.
    const Case cases[] = {
        {"one day, one hour and 61 seconds", elapsed(90061, false), "1.0 Days"},
        {"3599 seconds", elapsed(3599, false), "59.9 Minutes"},
        {"59 seconds", elapsed(59, false), "59 Seconds"},
        {"an hour and a half", elapsed(5400, false), "1.5 Hours"},
        {"60 seconds as a unit", elapsed(60, true), "Minute"},
        {"60 seconds as a span", elapsed(60, false), "1.0 Minutes"},
        {"a day as a unit", elapsed(86400, true), "Day"},
        {"61 seconds as a unit", elapsed(61, true), "1.0 Minutes"},
        {"60 scans in the first 30 s, extrapolated", scans(60, 30000, 30000), "120.0 Scans per Minute"},
        {"60 scans over the window, read just before it is full", scans(60, 600000, 599999), "6.0 Scans per Minute"},
        {"a full window: the oldest bucket has fallen off", scans(60, 600000, 600000), "5.9 Scans per Minute"},
        {"scans older than the window fall off", scans(10, 1000, 700000), "0.0 Scans per Minute"},
        {"a running timer", timer_running(3599), "59.9 Minutes"},
        {"a timer whose start lies ahead after a clock change", timer_after_clock_change, "0 Seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value(), c.expected);
    }
}

TEST(StatisticsValuesTest, TheHostLinkPortCountsIntoTheSessionsAverages) {
    test_support::Bind_core_ports();
    ScopedFakeClock fake;
    StatisticsFeatures features;
    features.msr = true;
    g_pStatistics = new CStatistics(2, features);
    // The port counts sessions from 0, so these calls for session 1 must show up in the items of
    // session 2.
    Host_link().StatsCountMsrScan(1);
    Host_link().StatsCountTransaction(1);
    Host_link().StatsCountTransaction(1);
    Host_link().StatsCountBarcodeScan(1);  // no scanner loaded: no item, nothing counted
    fake.clock.Advance(3000);
    char text[64];
    g_pStatistics->FindItem(2, "Transactions", 3)->FormatValue(text, sizeof text);
    EXPECT_STREQ(text, "40.0 per Minute");  // 2 in the first 3 s of the window
    g_pStatistics->FindItem(2, "MSR Scans", 3)->FormatValue(text, sizeof text);
    // One scan in 3 s is 20 a minute, by the same calculation.
    EXPECT_STREQ(text, "20.0 Scans per Minute");
    // The first session's item stays at zero, so the sessions do not share a counter.
    g_pStatistics->FindItem(1, "Transactions", 3)->FormatValue(text, sizeof text);
    EXPECT_STREQ(text, "0.0 per Minute");
    Reset_core_state();  // deletes the list too
    EXPECT_EQ(g_pStatistics, nullptr);
}

TEST(StatisticsValuesTest, ItemsFollowTheLoadedExtensions) {
    Reset_statistics();
    g_pStatistics = new CStatistics(2);
    EXPECT_EQ(g_pStatistics->FindItem(1, "Barcode Scans", 3), nullptr);
    StatsCountBarcodeScan(0);  // no item: nothing happens
    EXPECT_NE(g_pStatistics->FindItem(2, "transactions", 3), nullptr);  // names ignore case
    // The list was made for two sessions, so a third finds nothing instead of reading past the
    // end.
    EXPECT_EQ(g_pStatistics->FindItem(3, "Transactions", 3), nullptr);
    Reset_statistics();
    StatisticsFeatures features;
    features.scanner = features.ssl = true;
    // A local list that is never put into g_pStatistics; it ends with the test and needs no reset.
    CStatistics with(1, features);
    EXPECT_NE(with.FindItem(1, "Barcode Scans", 3), nullptr);
    char text[16];
    with.FindItem(0, "SSL Supported", 0)->FormatValue(text, sizeof text);
    EXPECT_STREQ(text, "Yes");
}

}  // namespace
