// The network services: the ping monitor's reachability machine on the fake
// clock, a real echo from 127.0.0.1, name resolution, the device's address
// and MAC against the kernel's own view, and the DHCP lease reader.
#include "connection/network_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net_device.h"
#include "platform/socket.h"
#include "session/session_state.h"

namespace {

// One recorded ping: the fake time it was made, the time-out it was given, and the monitor's state
// once that round was over. The state stays at -1 until run_pings fills it in.
struct PingCall {
    std::uint64_t at;
    DWORD timeout;
    int state_after;
};

std::vector<int> g_answers;  // what the fake host does, ping by ping
std::size_t g_next_answer = 0;
std::vector<PingCall> g_calls;
FakeClock* g_clock = nullptr;

// Plays the scripted answers in order, above 0 for a reply, 0 for no reply and -1 for an error,
// and replies with 1 once the script has run out. It takes no fake time, so the recorded times
// show the monitor's waits alone.
int fake_ping(int, const void*, DWORD* round_trip, DWORD address, DWORD timeout) {
    EXPECT_EQ(address, htonl(0xC0000201));  // 192.0.2.1
    const int answer = g_next_answer < g_answers.size() ? g_answers[g_next_answer++] : 1;
    if (answer > 0 && round_trip) *round_trip = 3;
    // The monitor has not yet judged this answer while the ping is still running, so the state
    // cannot be read here.
    g_calls.push_back({g_clock->now_ms, timeout, -1});
    return answer;
}

class PingMonitorTest : public ::testing::Test {
protected:
    // Swaps in a private configuration and session, then scripts the ping. The reset comes first
    // so that each test starts from a fresh monitor.
    void SetUp() override {
        Reset_network_services();
        ResetTerminalConfig(record.get());
        saved_config = pConfig;
        pConfig = record.get();
        std::strcpy(pConfig->PingHost, "192.0.2.1");
        pConfig->PingIntervalUp = 10;
        pConfig->PingIntervalDown = 5;
        pConfig->PingOkThreshold = 2;
        pConfig->PingFailThreshold = 2;
        session.emulation_type = EMULATION_VTHP;
        saved_session = Session_table[0];
        Session_table[0] = &session;
        Current_session = 0;
        g_clock = &fake.clock;
        g_answers.clear();
        g_next_answer = 0;
        g_calls.clear();
        Network_probe_hooks().Ping = fake_ping;
        // Publishing comes last, once host, intervals, thresholds and session are in place. The
        // tests likewise publish again after every later change to them.
        Publish_ping_settings();
    }
    // The session and the record are members of the fixture, so the global pointers to them are
    // put back before the fixture is destroyed.
    void TearDown() override {
        Session_table[0] = saved_session;
        pConfig = saved_config;
        Reset_network_services();
        g_clock = nullptr;
    }
    // Runs the monitor's rounds until `pings` pings were made, sleeping on
    // the fake clock for as long as each round asks.
    void run_pings(std::size_t pings) {
        // The target is the total since SetUp, not a number of further pings. The cap of 1000
        // rounds ends the loop if the monitor stops pinging, and the caller's checks then fail
        // instead of hanging.
        for (int rounds = 0; g_calls.size() < pings && rounds < 1000; ++rounds) {
            const std::size_t before = g_calls.size();
            const DWORD wait = Ping_monitor_step();
            // A round may only wait without pinging, so the state is stored just when this round
            // added a call.
            if (g_calls.size() > before) g_calls.back().state_after = Ping_state();
            EXPECT_LE(wait, 5000u);  // never sleeps past a re-check
            // A round asks for 5 s at most, so a 10 s interval passes in more than one round.
            fake.clock.Advance(wait);
        }
    }
    std::unique_ptr<TerminalConfig> record = std::make_unique<TerminalConfig>();
    TerminalConfig* saved_config = nullptr;
    SessionRecord session{};
    SessionRecord* saved_session = nullptr;
    ScopedFakeClock fake;
};

TEST_F(PingMonitorTest, TwoFailuresFlipToNotReachableAndTwoAnswersFlipBack) {
    fake.clock.now_ms = 100000;
    // With thresholds of 2 the second failure, at 110000, flips the state to 0 and the second
    // answer, at 125000, flips it back to 1.
    g_answers = {0, 0, 0, 1, 1, 1};
    run_pings(6);
    // Intervals 10 s while reachable, 5 s while not; the time-out is the
    // interval.
    const std::vector<std::vector<std::uint64_t>> expected = {
        {100000, 10000, 1}, {110000, 10000, 0}, {115000, 5000, 0},
        {120000, 5000, 0},  {125000, 5000, 1},  {135000, 10000, 1},
    };
    ASSERT_EQ(g_calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_calls[i].at, expected[i][0]);
        // The time-out follows the state before the ping: the one at 110000 still gets 10000
        // although it ends in state 0, and the one at 125000 still gets 5000 although it ends in
        // state 1.
        EXPECT_EQ(g_calls[i].timeout, expected[i][1]);
        EXPECT_EQ(g_calls[i].state_after, static_cast<int>(expected[i][2]));
    }
}

TEST_F(PingMonitorTest, AnErrorChangesNothingAndNoHostMeansReachable) {
    g_answers = {0, -1, -1, 0};
    run_pings(4);
    ASSERT_EQ(g_calls.size(), 4u);
    // The errors between the two failures neither count nor reset.
    EXPECT_EQ(g_calls[2].state_after, 1);
    // Had an error cleared the count of failures, the last 0 would be a first failure again and
    // the state would still be 1.
    EXPECT_EQ(g_calls[3].state_after, 0);
    pConfig->PingHost[0] = 0;
    Publish_ping_settings();
    // Clearing the host lifts the state from 0 straight to 1 without any answer, and the monitor
    // looks again after 5 s.
    EXPECT_EQ(Ping_monitor_step(), 5000u);
    EXPECT_EQ(Ping_state(), 1);
}

TEST_F(PingMonitorTest, NoPingWhileTheActiveSessionHasNoEmulation) {
    session.emulation_type = EMULATION_NONE;
    Publish_ping_settings();
    // Without an emulation the monitor returns after a shorter wait of 1 s and leaves the ping
    // alone.
    EXPECT_EQ(Ping_monitor_step(), 1000u);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(PingMonitorTest, TheAssociationMonitorFollowsThePingState) {
    // No module is installed in this test, so the association is taken from the ping state, which
    // starts as reachable.
    EXPECT_EQ(Monitor_wireless_association(0), 1);
    g_answers = {0, 0};
    run_pings(2);
    EXPECT_EQ(Monitor_wireless_association(0), 0);
    g_answers = {1, 1};
    g_next_answer = 0;
    // Two pings are already on record, so asking for 4 runs two more, enough to meet the threshold
    // for reachable.
    run_pings(4);
    EXPECT_EQ(Monitor_wireless_association(0), 1);
}

// A network module stands behind both monitors: its ping answers for the
// system's, and its adapter status and signal quality decide the association.
struct ModuleAnswers {
    bool present = true;
    int ping = 1;
    int status = 0;
    int quality = 50;
    int pings = 0;
};
// The hooks read this object when they are called, so a test can change an answer after installing
// them. It outlives each test, so the tests that use it assign it whole first.
ModuleAnswers module_answers;

// Builds hooks that report whatever module_answers holds at the time of the call; the ping also
// counts its calls.
NetworkModuleHooks module_hooks() {
    NetworkModuleHooks hooks;
    hooks.present = [] { return module_answers.present; };
    hooks.ping = [](DWORD, DWORD, const void*, int) {
        ++module_answers.pings;
        return module_answers.ping;
    };
    hooks.adapter_status = [] { return module_answers.status; };
    hooks.signal_quality = [] { return module_answers.quality; };
    hooks.essid = []() -> const char* { return "warehouse"; };
    return hooks;
}

TEST_F(PingMonitorTest, TheNetworkModuleAnswersForTheSystemsPing) {
    module_answers = ModuleAnswers{};
    Network_module_hooks() = module_hooks();
    // Begins at 99 so that the 0 expected below must have been written by the call: a ping
    // answered by the module reports no travel time.
    DWORD round_trip = 99;
    EXPECT_EQ(Ping_host(0, nullptr, &round_trip, 0x0100007F, 1000), 1);
    EXPECT_EQ(round_trip, 0u);
    module_answers.ping = 0;
    EXPECT_EQ(Ping_host(0, nullptr, &round_trip, 0x0100007F, 1000), 0);
    // The count shows that both pings went through the module, not the system's loopback.
    EXPECT_EQ(module_answers.pings, 2);
}

// With a module present the adapter status must be 0, and the quality must clear the threshold
// unless that is 0. In the last row the status 3 and quality 0 would both fail, yet they go unread
// because no module is present.
TEST_F(PingMonitorTest, TheAssociationFollowsTheModulesStatusAndQuality) {
    struct Row {
        const char* name;
        bool present;
        int status, quality, threshold;
        int expected;
    } rows[] = {
        {"associated, quality above the threshold", true, 0, 50, 40, 1},
        {"quality below the threshold", true, 0, 30, 40, 0},
        {"threshold 0 needs no quality", true, 0, 5, 0, 1},
        {"adapter status not usable", true, 3, 90, 0, 0},
        {"no module: the adapter counts as associated", false, 3, 0, 40, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fields are filled by position: present, ping, status, quality, pings. The ping
        // answer and the count play no part in this table.
        module_answers = ModuleAnswers{row.present, 1, row.status, row.quality, 0};
        Network_module_hooks() = module_hooks();
        EXPECT_EQ(Monitor_wireless_association(row.threshold), row.expected);
    }
}

TEST(NetworkServicesTest, RealEchoFromLoopback) {
    Reset_network_services();
    // Starts above the 2000 ms bound checked below, so a round trip that was not written fails the
    // test.
    DWORD round_trip = 12345;
    const int result = Ping_host(0, nullptr, &round_trip, htonl(INADDR_LOOPBACK), 2000);
    if (IcmpEchoAvailable() == IcmpEchoPath::kNone) {
        // Not allowed here is an error, never "not reachable".
        EXPECT_EQ(result, -1);
        GTEST_SKIP() << "no ICMP socket allowed: neither net.ipv4.ping_group_range covers this group nor may "
                        "the process open a raw socket";
    }
    std::fprintf(stderr, "ICMP echo path: %s\n",
                 IcmpEchoAvailable() == IcmpEchoPath::kDatagram ? "ICMP datagram socket" : "raw ICMP socket");
    EXPECT_EQ(result, 1);
    EXPECT_LT(round_trip, 2000u);
    const char payload[] = "Kelvara echo payload";
    // sizeof counts the terminating null, so 21 bytes are sent. The round trip may be null when
    // the caller does not want it.
    EXPECT_EQ(Ping_host(sizeof payload, payload, nullptr, htonl(INADDR_LOOPBACK), 2000), 1);
}

int g_lookups = 0;
int g_lookup_error = 0;
// Fails each lookup with the error the current case sets and counts the calls, so a test can tell
// a numeric address from one that went to the name service.
bool fake_lookup(const std::string&, std::uint32_t*, int* error) {
    ++g_lookups;
    *error = g_lookup_error;
    return false;
}

// A failed lookup gives 0xFFFFFFFF, which is also the value of 255.255.255.255. The number of
// lookups tells the two apart: 0 for the numeric text, 1 for a name that failed.
TEST(NetworkServicesTest, NamesAndNumbers) {
    struct Case {
        const char* text;
        int lookup_error;  // what the name service answers
        DWORD expected;    // network order
        int lookups;
    };
    const Case cases[] = {
        {"127.0.0.1", 0, htonl(0x7F000001), 0},
        {"127.1", 0, htonl(0x7F000001), 0},  // the short numeric forms inet_aton reads
        {"255.255.255.255", 0, 0xFFFFFFFF, 0},  // numeric, not a failed lookup
        {"", 0, 0xFFFFFFFF, 0},
        // A name the service does not know ends at once, without the 3 s retry.
        {"no-such-host.invalid", WSAHOST_NOT_FOUND, 0xFFFFFFFF, 1},
        {"no-address.example", WSANO_DATA, 0xFFFFFFFF, 1},
    };
    ScopedFakeClock fake;
    Network_probe_hooks().Lookup = fake_lookup;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        g_lookups = 0;
        g_lookup_error = c.lookup_error;
        EXPECT_EQ(Resolve_host_address(c.text), c.expected);
        // Exactly one lookup for a failing name also shows that it was not tried again.
        EXPECT_EQ(g_lookups, c.lookups);
        if (c.lookups) {
            EXPECT_EQ(SocketLastError(), c.lookup_error);
        }
    }
    // The fake is removed first, so localhost goes through the real name service.
    Network_probe_hooks() = {};
    EXPECT_EQ(Resolve_host_address("localhost"), htonl(0x7F000001));
}

TEST(NetworkServicesTest, AddressAndMacAgreeWithTheKernel) {
    NetInterface primary;
    bool found = false;
    // Picks the first interface that is up, is not loopback, has an IPv4 address and has a name
    // that does not begin with "ppp". The module under test is expected to settle on the same one.
    for (const NetInterface& i : ListNetInterfaces())
        if (!found && i.up && !i.loopback && i.has_ipv4 && i.name.rfind("ppp", 0) != 0) {
            primary = i;
            found = true;
        }
    if (!found) GTEST_SKIP() << "no up, non-loopback IPv4 interface on this machine";
    EXPECT_EQ(Get_ip_address(), primary.address);
    EXPECT_EQ(Get_subnet_mask(), primary.netmask);
    BYTE mac[6] = {};
    if (Get_mac_address(mac, 6) != 0) GTEST_SKIP() << "no interface with a hardware address";
    // The kernel's text for the same interface: find it by its address.
    bool matched = false;
    for (const NetInterface& i : ListNetInterfaces()) {
        // The interface is matched by its hardware address, which need not belong to the primary
        // one found above.
        if (!i.up || i.loopback || !i.has_mac || std::memcmp(i.mac, mac, 6) != 0) continue;
        auto text = ReadFileToString("/sys/class/net/" + i.name + "/address", 64);
        ASSERT_TRUE(text.has_value()) << i.name;
        std::string expected;
        for (int b = 0; b < 6; ++b) {
            char part[4];
            std::snprintf(part, sizeof part, b ? ":%02x" : "%02x", mac[b]);
            expected += part;
        }
        // Six pairs of digits and five colons make 17 characters; the cut drops the line end that
        // the kernel's file adds.
        EXPECT_EQ(text->substr(0, 17), expected);
        matched = true;
        break;
    }
    EXPECT_TRUE(matched);
    BYTE two[2] = {};
    // A buffer shorter than an address is no error: it receives the leading bytes.
    EXPECT_EQ(Get_mac_address(two, 2), 0);
    EXPECT_EQ(std::memcmp(two, mac, 2), 0);
}

// What the network module says of the device's addresses comes first; a
// module that does not know one leaves the system's answer.
struct AddressModule {
    DWORD ip = 0;
    int mac_result = -1;
    DWORD mask = 0;
    bool mask_buffer_zeroed = false;
    int mask_buffer_size = 0;
};
AddressModule address_module;

NetworkModuleHooks address_hooks() {
    NetworkModuleHooks hooks;
    hooks.ip_address = []() -> DWORD { return address_module.ip; };
    hooks.mac_address = [](BYTE* buffer, int length) {
        if (address_module.mac_result != 0) return address_module.mac_result;
        static constexpr BYTE mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
        // Copies no more than the caller's buffer holds, and no more than the six bytes there are.
        std::memcpy(buffer, mac, static_cast<std::size_t>(std::min(length, 6)));
        return 0;
    };
    hooks.subnet_mask = [](BYTE* buffer, int size) -> DWORD {
        address_module.mask_buffer_size = size;
        address_module.mask_buffer_zeroed = true;
        // One nonzero byte turns the flag false for good, so the whole buffer must arrive cleared.
        for (int i = 0; i < size; ++i) address_module.mask_buffer_zeroed &= buffer[i] == 0;
        return address_module.mask;
    };
    return hooks;
}

TEST(NetworkServicesTest, TheNetworkModulesAddressesComeBeforeTheSystems) {
    Reset_network_services();
    // The system's answers, for the rows where the module knows nothing.
    const DWORD system_ip = Get_ip_address();
    const DWORD system_mask = Get_subnet_mask();
    BYTE system_mac[6] = {};
    const int system_mac_result = Get_mac_address(system_mac, 6);
    struct Row {
        const char* name;
        AddressModule module;
        DWORD ip, mask;
        bool module_mac;
    } rows[] = {
        {"the module knows all three", {htonl(0x7F4D0009), 0, htonl(0xFFFFFF00)}, htonl(0x7F4D0009), htonl(0xFFFFFF00),
         true},
        {"the module knows none", {0, -1, 0}, system_ip, system_mask, false},
        {"only the MAC address", {0, 0, 0}, system_ip, system_mask, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        address_module = row.module;
        Network_module_hooks() = address_hooks();
        EXPECT_EQ(Get_ip_address(), row.ip);
        EXPECT_EQ(Get_subnet_mask(), row.mask);
        EXPECT_EQ(address_module.mask_buffer_size, 400);
        EXPECT_TRUE(address_module.mask_buffer_zeroed);
        // The filler differs from the module's address, so a call that reports success without
        // writing shows up.
        BYTE mac[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        if (row.module_mac) {
            ASSERT_EQ(Get_mac_address(mac, 6), 0);
            EXPECT_STREQ(Format_mac_address(mac), "001A2B3C4D5E");
        } else {
            // When the module has no address the system's result is expected as it is, including
            // its failure on a machine without a hardware address.
            ASSERT_EQ(Get_mac_address(mac, 6), system_mac_result);
            if (system_mac_result == 0) EXPECT_EQ(std::memcmp(mac, system_mac, 6), 0);
        }
    }
    Reset_network_services();
}

// A device whose interfaces report no IPv4 address takes the one its own
// name resolves to. The child runs in network and host-name namespaces of
// its own: only a loopback interface, which is down, and a name of the
// test's choosing.
std::string g_asked_name;
// Resolves one name only, and keeps the name it was asked for so that the child can check it.
bool own_name_lookup(const std::string& host, std::uint32_t* address, int* error) {
    g_asked_name = host;
    if (host != "kelvara-test-device") {
        *error = WSAHOST_NOT_FOUND;
        return false;
    }
    *address = htonl(0xC000024D);  // 192.0.2.77
    return true;
}

TEST(NetworkServicesTest, WithoutAnInterfaceAddressTheDevicesNameGivesIt) {
    struct Row {
        const char* host_name;
        DWORD expected;
    } rows[] = {
        {"kelvara-test-device", htonl(0xC000024D)},
        {"unknown-test-device", 0},  // the name does not resolve: not found
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host_name);
        // The work is done in a child because new namespaces and a new host name would otherwise
        // stay with the test process for all later tests.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Status 77 tells the parent that the set-up was refused, which skips the test; 0
            // means the right answer and 1 a wrong one.
            if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0) _exit(77);
            if (sethostname(row.host_name, std::strlen(row.host_name)) != 0) _exit(77);
            Reset_network_services();
            Network_probe_hooks().Lookup = own_name_lookup;
            const DWORD got = Get_ip_address();
            // The name is checked as well as the address, since the second row expects 0, which
            // would also come back if no lookup were made. _exit leaves without running the exit
            // handlers or flushing the buffers copied from the parent.
            _exit(got == row.expected && g_asked_name == row.host_name ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace may be made here (needs CAP_SYS_ADMIN)";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// The text is upper-case hex without separators, unlike the lower-case form with colons that the
// kernel gives.
TEST(NetworkServicesTest, FormatMacAddress) {
    const BYTE mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_STREQ(Format_mac_address(mac), "001A2B3C4D5E");
}

// The server address comes back in network order, and 0xFFFFFFFF stands for none found. In the
// first row the device's own ADDRESS line must not be taken for SERVER_ADDRESS. The short form
// 10.1 is refused here, although host names accept 127.1.
TEST(NetworkServicesTest, DhcpLeaseFiles) {
    struct Case {
        const char* name;
        std::string text;
        DWORD expected;
    };
    const Case cases[] = {
        {"networkd", "ADDRESS=192.168.1.20\nSERVER_ADDRESS=192.168.1.1\nT1=1800\n", htonl(0xC0A80101)},
        {"dhclient, the latest lease wins",
         "lease {\n  option dhcp-server-identifier 10.0.0.1;\n}\nlease {\n  option dhcp-server-identifier 10.0.0.2;\n}\n",
         htonl(0x0A000002)},
        {"CR LF line ends", "SERVER_ADDRESS=10.9.8.7\r\n", htonl(0x0A090807)},
        {"a server beginning with 0 names none", "SERVER_ADDRESS=0.0.0.0\n", 0xFFFFFFFF},
        {"malformed addresses", "SERVER_ADDRESS=300.1.1.1\nSERVER_ADDRESS=10.1\nSERVER_ADDRESS=\n", 0xFFFFFFFF},
        {"dhclient without its semicolon", "  option dhcp-server-identifier 10.0.0.9\n", 0xFFFFFFFF},
        {"no line end at the end", "SERVER_ADDRESS=172.16.0.1", htonl(0xAC100001)},
        {"empty", "", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parse_dhcp_lease_server(c.text), c.expected);
    }
}

TEST(NetworkServicesTest, RandomLeaseBytesAreHarmless) {
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(36);
    // Three characters in four come from the letters of the real keywords and from digits and line
    // ends, the rest from all byte values. Lengths run from 0 to 199.
    const std::string alphabet = "SERVER_ADDRESS=option dhcp-server-identifier 0123456789.;\n\r \t";
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 200, ' ');
        for (char& ch : text)
            ch = random() % 4 ? alphabet[random() % alphabet.size()] : static_cast<char>(random() % 256);
        // Zero would be an address beginning with 0, which the parser reports as 0xFFFFFFFF, so no
        // text at all may produce it.
        EXPECT_NE(Parse_dhcp_lease_server(text), 0u);
    }
}

TEST(NetworkServicesTest, StartAndCleanupWakeAndJoinTheMonitor) {
    Reset_network_services();
    EXPECT_EQ(Winsock_startup(), 1);
    EXPECT_TRUE(Is_network_started());
    EXPECT_EQ(Winsock_startup(), 1);  // a second start keeps the one monitor
    // One clean-up ends the network after two starts, so the starts are not counted.
    Winsock_cleanup();                // returns once the monitor has ended
    EXPECT_FALSE(Is_network_started());
}

}  // namespace
