// The connection manager driven the way the program drives it: host profiles
// in the store, idle passes of the terminal core, peers listening on
// 127.0.0.1 (and refused connections on other loopback addresses), the
// emulations' entry points replaced by recorders, and one screen object (with
// the fake window, font and canvas of the terminal tests) that the screens of
// the connection layer are written to.
#include "connection/connection_folders.h"
#include "connection/connection_internal.h"
#include "connection/connection_manager.h"
#include "foundation/code_page_session.h"
#include "connection/core_connection_services.h"
#include "connection/network_services.h"
#include "connection/wire/telnet.h"
#include "connection/wire/tcp_session.h"
#include "connection/wire/tunnel.h"
#include "devices/core_device_services.h"
#include "emulation/ibm3270/ibm3270_services.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "foundation/message_catalogue.h"
#include "foundation/terminal_config.h"
#include "platform/message_box.h"
#include "platform/net_device.h"
#include "script/script_services.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "session/terminal_port.h"
#include "tcp_test_support.h"
#include "terminal/core_services.h"
#include "terminal/host_services.h"
#include "terminal/host_session_services.h"
#include "terminal/host_test_support.h"
#include "terminal/activity_timeouts.h"
#include "connection/network_log.h"
#include "terminal/idle_loop.h"
#include "terminal/message_screens.h"
#include "terminal/pending_input.h"
#include "terminal/session_table.h"
#include "terminal/sounds.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tcp_test;

// What reached the emulations' host-data entry points, by session.
std::string emulation_data[4];
// The status text of the session at each connection attempt (taken when the
// attempt resets the inactivity watchdog, right after the TCP library opened).
std::vector<std::string> attempt_status;
// Index of the profile that the start-up hook hands out, or -1 for none. The hook sets it back to
// -1 as it answers, so the next session that asks gets no profile.
int startup_profile = -1;

// One host for profile(). The type and ssl values go into the alternate-host entry; when the host
// becomes the profile's own address there is no place for the type and it is dropped.
struct HostSpec {
    const char* address;
    int port;
    BYTE type = 1;
    BYTE ssl = 0;
};

// Zeroes the whole field first, so nothing of a longer old value stays behind the new one, and
// copies at most size - 1 bytes so that the last byte is a terminator. With a size of 4, "DEV%s"
// is stored as "DEV".
void fill(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

// Gives each test a fresh connection layer on a temporary folder. A test builds nodes with
// profile(), saves and loads them with store(), then connects either through the idle loop or by
// calling StartSessionWithProfile and Connect_telnet_session itself. Results are read from the
// session records, the recorders above and the fake screen. Nearly all of the state is global,
// which is why reset_all() runs on both sides of a test.
class ConnectionManagerTest : public ::testing::Test {
protected:
    // The order matters. The reset comes first because it binds the ports again and would undo
    // hooks set before it. Winsock has to be started before Telnet_layer_init, which fails without
    // it, and the hooks go in last, over the functions bound by then.
    void SetUp() override {
        reset_all();
        screen_ = std::make_unique<CTerminalScreen>(&window_, &metrics_, &canvas_);
        screen_->Resize(24, 80);
        SetTerminalScreen(screen_.get());
        Winsock_startup();
        Tcp_set_program_folder(dir.path());
        // TearDown puts the limit back to 5000, as the setting is global to the process.
        Tunnel_set_drain_limit_ms(0);
        Tcp_wait_limits().connect_wait_ms = 2000;  // returns at once when the socket is ready
        // The first of the free ports; 0 ends the set-up. The number below it is stored as the
        // last port used, so for a first port of 40000 the file would hold 39999.
        const int first = free_local_ports(8);
        ASSERT_NE(first, 0);
        write_last_port(dir.path(), first - 1);
        ASSERT_EQ(LoadMessageFile(), 0);
        // The count is set before the records are created, so that sessions other than 0 exist
        // too; several tests use sessions 1 and 3.
        Session_count = SESSION_TABLE_SIZE;
        Create_session_records();
        ResetTerminalConfig(EnsureCurrentTerminalConfig());
        Set_connection_config_folder(dir.path());  // sessions.dat stays in the test's folder
        // Creates the telnet session records that the tests fetch with Get_telnet_session, so a
        // failure here has to stop the test.
        ASSERT_TRUE(Telnet_layer_init(0, nullptr));
        // The per-host loader would put the configuration back to TERMCFG.BIN
        // whenever a session starts or stops; the tests set it directly.
        Config().Load_host_config = [](int, int, int, bool) {};
        // 5250 and VT/HP data are recorded; 3270 data are not, so a test with a 3270 profile
        // cannot wait on emulation_data. The recorder appends, because one message from the host
        // may arrive over more than one pass.
        for (const EmulationType type : {EMULATION_5250, EMULATION_VTHP}) {
            Emulation_port(type).Host_data = [](int index, const BYTE* data, WORD length, bool, bool) {
                emulation_data[index].append(reinterpret_cast<const char*>(data), length);
            };
        }
        // A nonzero reset marks a connection attempt, and the status of session 0 is copied at
        // that moment because later steps overwrite it. Ordinary checks pass 0 and are ignored.
        // This replaces the port's entry alone; the function of the same name can still be called
        // directly.
        Terminal().CheckActivityTimeouts = [](int reset) {
            if (reset) attempt_status.push_back(Get_telnet_session(0)->status_text);
        };
        // The shell's start-up profile, asked once per session.
        Main_window().Startup_host_profile = [](int) {
            // Read and cleared in one step. Without the clearing, the next session to ask would
            // start on the same profile.
            const int profile = startup_profile;
            startup_profile = -1;
            return profile;
        };
        // Sets the folder without loading anything; the profiles come in when a test calls
        // store().
        SetHostProfileFolder(dir.path());
    }

    // The global screen pointer is taken away by reset_all() before the screen object is
    // destroyed; the other way round it would point to freed memory for a while. The extension
    // calls, the drain limit, the message box handler and the configuration folder are put back
    // here as well.
    void TearDown() override {
        reset_all();
        screen_.reset();
        Set_ssl_extension_calls(nullptr);
        Set_ssh_extension_calls(nullptr);
        Tunnel_set_drain_limit_ms(5000);
        SetMessageBoxHandler(nullptr);
        Set_connection_config_folder("");
        ResetLogForTesting();
    }

    // Brings the global state of the layers back to its start. It runs before a test as well as
    // after it, so a test does not depend on what ran earlier in the same process. A new global
    // that tests change belongs here or in TearDown.
    static void reset_all() {
        test_support::Bind_core_ports();
        Reset_core_state();
        Tcp_reset_for_testing();
        Reset_core_connection_services();
        Reset_connection_manager();
        Reset_telnet_for_testing();
        Reset_pending_input();
        Reset_session_table();
        Reset_core_services();
        Reset_idle_loop();
        Reset_ibm5250_services();
        Reset_ibm3270_services();
        Reset_vthp_services();
        Reset_main_window_values();
        Bind_main_window_port(MainWindowPort{});
        host_test::reset_display_side();  // also takes the screen object away
        Reset_core_device_services();
        ResetHostProfilesForTesting();
        FreeCurrentTerminalConfig();
        FreeMessageFile();
        // The capture test points this at an array on its own stack, which is gone by the time
        // TearDown runs, so the pointer must not survive the test.
        Device_command_capture = nullptr;
        for (std::string& d : emulation_data) d.clear();
        attempt_status.clear();
        startup_profile = -1;
    }

    // A profile node; with more than one host (or `hollant_only`) the hosts
    // are its alternate-host entries, else its own address.
    std::unique_ptr<HostProfile> profile(const char* alias, const char* terminal_type,
                                         std::vector<HostSpec> hosts, bool hollant_only = true) {
        // The node is returned to the caller, who may set further fields before handing it to
        // store(). Fields not filled here keep the values of a new node.
        auto node = NewHostProfileNode();
        HostProfileData& p = node->data;
        fill(p.AliasName, sizeof p.AliasName, alias);
        fill(p.TerminalType, sizeof p.TerminalType, terminal_type);
        // Both conditions are needed for the own address. Several hosts with hollant_only false
        // still become entries, and the own address is then left for the caller to fill, as the
        // profile copy test does with 10.0.0.9.
        if (hosts.size() == 1 && !hollant_only) {
            fill(p.ServerAddress, sizeof p.ServerAddress, hosts[0].address);
            p.Port = static_cast<WORD>(hosts[0].port);
            p.SslSupport = hosts[0].ssl;
            return node;
        }
        p.UseHollantOnly = hollant_only ? 1 : 0;
        // Entries are filled for the first three hosts; further ones are dropped without a
        // message.
        for (std::size_t i = 0; i < hosts.size() && i < 3; ++i) {
            HollantEntry& e = p.HollantEntries[i];
            e.Type = hosts[i].type;
            e.SslSupport = hosts[i].ssl;
            fill(e.Address, sizeof e.Address, hosts[i].address);
            e.Port = static_cast<WORD>(hosts[i].port);
        }
        return node;
    }

    // Writes profiles.dat and loads the store.
    void store(std::vector<std::unique_ptr<HostProfile>> nodes) {
        // The nodes are moved into the list, so a test must finish changing them before this call.
        // Going through the file's text means that the manager sees values that were written and
        // read back, not the objects built by the test.
        HostProfileList list;
        for (auto& n : nodes) list.push_back(std::move(n));
        test_support::WriteFileBytes(dir.path() + "/profiles.dat", WriteProfilesText(list));
        // A failed ASSERT leaves this helper but not the test that called it, so the steps after
        // store() would still run.
        ASSERT_EQ(LoadHostProfiles(), static_cast<int>(list.size()));
    }

    // A port on 127.0.0.1 that nobody listens on.
    static int closed_port() {
        // The listener binds a port and releases it when the function returns. The number is read
        // before that, and a connection to it is refused from then on.
        Listener gone;
        return gone.port;
    }

    // Idle passes until `done` (at most `limit`); each pass waits in poll
    // only until the session's socket is ready.
    template <typename Done>
    bool pass_until(Done done, int limit = 40) {
        // The condition is checked before each pass and once more after the last, so a success in
        // the final pass still counts. A limit of 1 with a condition that is never true runs
        // exactly one pass. With the default limit the polls add up to at most 40 times 200 ms, or
        // 8 seconds.
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            // Polling follows session 0 alone. Before an attempt and after a close there is no
            // socket, and the pass then runs without waiting.
            if (const TcpSession* s = Tcp_get_session(0); s && s->socket != INVALID_SOCKET)
                SocketPoll(s->socket, SOCKET_READABLE | SOCKET_WRITABLE, 200);
            Process_idle_routines();
        }
        return done();
    }

    // Tells what the session record says. Tests that need proof of a real connection also accept
    // it on the listener.
    bool connected(int session = 0) { return Get_telnet_session(session)->state == TELNET_CONNECTED; }

    // The screen's rows from the top, trailing blanks removed, up to the last
    // row that is not blank: everything the screen shows.
    std::vector<std::string> screen_lines() {
        std::vector<std::string> lines = ScreenText(*screen_);
        // For a line of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // line is erased. Such lines are then dropped from the end of the list but kept between
        // lines of text.
        for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    }
    // Row and column count from 0: after one ended line at the top of the screen the result is (1,
    // 0).
    std::pair<int, int> screen_cursor() { return {screen_->GetCursorRow(), screen_->GetCursorColumn()}; }

    // Connects session 0 with profile 0 through the idle loop's start-up path.
    void connect_through_idle_loop() {
        // Runs one pass, which starts the attempt but does not wait for it. Callers go on with
        // pass_until() until the state they need is reached.
        startup_profile = 0;
        Process_idle_routines();
    }

    test_support::ScopedKelvaraHome home;
    test_support::TempDir dir;
    // Time stands still for the code that reads this clock until a test advances it, so limits of
    // 7 or 300 seconds are tested to the millisecond without waiting.
    ScopedFakeClock fake_clock;
    // The screen object is given pointers to these three fakes. Members are destroyed in reverse
    // order, so they have to stay declared before screen_.
    FakeScreenWindow window_;
    FakeFontMetrics metrics_;
    RecordingCanvas canvas_;
    std::unique_ptr<CTerminalScreen> screen_;
};

// The first host refuses, so the session has to move on to the next entry. The third host really
// listens, which makes a wrongly skipped or additional attempt show up as a waiting connection.
TEST_F(ConnectionManagerTest, FirstOfThreeHostsClosedFailsOverToTheSecond) {
    Listener second;
    Listener third;
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Three", "VT100",
                            {{"127.0.0.3", closed_port()}, {"127.0.0.1", second.port}, {"127.0.0.1", third.port}}));
    store(std::move(nodes));

    connect_through_idle_loop();
    ASSERT_TRUE(pass_until([&] { return connected(); }));

    // Accepting the connection proves that the second host was reached, independent of what the
    // session record says.
    const SOCKET peer = second.Accept();
    EXPECT_NE(peer, INVALID_SOCKET);
    // A listening socket becomes readable when a connection waits to be accepted. A poll without
    // waiting that gives 0 therefore means that none has arrived.
    EXPECT_EQ(SocketPoll(third.s, SOCKET_READABLE, 0), 0) << "the third host was not tried";
    // There is one text for each attempt. The first names the profile and its first address; the
    // second names the address that failed and the one tried next.
    ASSERT_EQ(attempt_status.size(), 2u);
    EXPECT_EQ(attempt_status[0], "Trying to connect to Three (127.0.0.3)");
    EXPECT_EQ(attempt_status[1], "Connection to 127.0.0.3 attempted.\nTrying 127.0.0.1...");
    const TelnetSession* t = Get_telnet_session(0);
    // The index counts from 0, so 1 is the second entry.
    EXPECT_EQ(t->host_index, 1);
    EXPECT_STREQ(t->status_text, "Connected to Three.");
    EXPECT_EQ(Session_table[0]->emulation_type, EMULATION_VTHP);
    EXPECT_EQ(Session_table[0]->host_state, 3);
    SocketClose(peer);
}

TEST_F(ConnectionManagerTest, RefusedSingleHostShowsMessage39AndIsNotRetried) {
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Single", "VT100", {{"127.0.0.1", closed_port()}}, false));
    store(std::move(nodes));
    // Automatic connection is on, as in the test of a lost connection, so the missing retry comes
    // from the refusal and not from this setting.
    pConfig->AutoConnect = 1;

    connect_through_idle_loop();
    // A session is also not connected before its first attempt. Waiting for a recorded attempt as
    // well keeps the condition from being met too early.
    ASSERT_TRUE(pass_until([&] { return Get_telnet_session(0)->state == TELNET_NOT_CONNECTED && !attempt_status.empty(); }));
    // Further passes give the idle loop the chance to start a second attempt, which would add an
    // entry to attempt_status.
    for (int i = 0; i < 5; ++i) Process_idle_routines();

    const TelnetSession* t = Get_telnet_session(0);
    // It names the address and port that refused.
    EXPECT_EQ(std::string(t->status_text),
              "Connection to Single (127.0.0.1:" + std::to_string(Get_telnet_session(0)->port) + ") was refused.");
    // A refusal clears the request to connect again; after a lost connection it stays at 1.
    EXPECT_EQ(t->auto_connect_pending, 0);
    ASSERT_EQ(attempt_status.size(), 1u) << "no second attempt";
    EXPECT_EQ(attempt_status[0], "Connecting to Single...");
}

// The start-up profile is used up by the first connection. The second one has to come from
// auto_connect_pending and the profile selection, which is why Host_profile_choice is set as well.
TEST_F(ConnectionManagerTest, LostConnectionIsReconnectedByTheIdleLoop) {
    Listener host;
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Lost", "VT100", {{"127.0.0.1", host.port}}, false));
    store(std::move(nodes));
    pConfig->AutoConnect = 1;
    Host_profile_choice = 0;  // the profile selection picks it again

    connect_through_idle_loop();
    ASSERT_TRUE(pass_until([&] { return connected(); }));
    SOCKET peer = host.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    // Closing the host's end is what the session sees as the loss.
    SocketClose(peer);

    ASSERT_TRUE(pass_until([&] { return !connected(); }));
    EXPECT_STREQ(Get_telnet_session(0)->status_text, "Connection to Lost was lost.");
    // This flag, left at 1 by the loss, is what separates this case from a refused connection,
    // where it is 0.
    EXPECT_EQ(Get_telnet_session(0)->auto_connect_pending, 1);

    // Nothing is called here to reconnect; the idle passes inside pass_until() do it on their own.
    ASSERT_TRUE(pass_until([&] { return connected(); }));
    peer = host.Accept();
    EXPECT_NE(peer, INVALID_SOCKET) << "a second connection reached the host";
    SocketClose(peer);
}

// In telnet the byte FF introduces a command, so an FF in the data travels doubled. The test
// checks both directions: the pair is reduced to one byte on the way in and one byte is doubled on
// the way out.
TEST_F(ConnectionManagerTest, HostDataReachTheEmulationAndSendsAreEscaped) {
    Listener host;
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Vt", "VT100", {{"127.0.0.1", host.port}}, false));
    store(std::move(nodes));
    connect_through_idle_loop();
    ASSERT_TRUE(pass_until([&] { return connected(); }));
    const SOCKET peer = host.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);

    send_all(peer, bytes({'h', 'i', 0xFF, 0xFF, '!'}));
    // Five bytes are sent but four are awaited, because the pair FF FF arrives at the emulation as
    // a single FF.
    ASSERT_TRUE(pass_until([&] { return emulation_data[0].size() >= 4; }));
    EXPECT_EQ(hex(emulation_data[0].data(), static_cast<int>(emulation_data[0].size())), "68 69 FF 21");

    const std::string out = bytes({'a', 0xFF, 'b'});
    // The second argument is false, so no end-of-record mark follows the data: three bytes become
    // four on the wire through the doubled FF alone.
    Send_to_host(0, false, out.data(), static_cast<int>(out.size()));
    const std::string got = receive_n(peer, 4);
    EXPECT_EQ(hex(got.data(), static_cast<int>(got.size())), "61 FF FF 62");
    SocketClose(peer);
}

// Connecting draws the session's speech indicator afresh (as not
// listening, where speech-to-text serves the session).
TEST_F(ConnectionManagerTest, ConnectingRefreshesTheSpeechIndicator) {
    // Static because the hook's lambda captures nothing and could not reach a local variable. It
    // therefore outlives the test and is cleared before use. The other hook recorders in these
    // tests work the same way.
    static std::vector<int> refreshed;
    refreshed.clear();
    Screen().Refresh_speech_indicator = [](int session) { refreshed.push_back(session); };
    Listener host;
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Speech", "VT100", {{"127.0.0.1", host.port}}, false));
    store(std::move(nodes));
    connect_through_idle_loop();
    // The first pass has started the attempt, but the session has not been seen as connected yet.
    EXPECT_TRUE(refreshed.empty()) << "not before the connection";
    ASSERT_TRUE(pass_until([&] { return connected(); }));
    // Comparing the whole list checks that there was one call and that it was for session 0.
    EXPECT_EQ(refreshed, std::vector<int>{0});
    const SOCKET peer = host.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    SocketClose(peer);
}

// A record session marks the end of each message with FF EF, on top of the doubling of FF. The
// terminal type of the profile is what makes this a 5250 session.
TEST_F(ConnectionManagerTest, RecordSendsOfA5250SessionEndWithEor) {
    Listener host;
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Midrange", "IBM-3477-FC", {{"127.0.0.1", host.port}}, false));
    store(std::move(nodes));
    connect_through_idle_loop();
    ASSERT_TRUE(pass_until([&] { return connected(); }));
    EXPECT_EQ(Session_table[0]->emulation_type, EMULATION_5250);
    const SOCKET peer = host.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);

    // A record from the host, ended by IAC EOR, reaches the 5250 entry point.
    send_all(peer, bytes({0x00, 0x05, 0x12, 0xA0, 0xFF, 0xFF, 0xFF, 0xEF}));
    ASSERT_TRUE(pass_until([&] { return !emulation_data[0].empty(); }));
    // After A0 the bytes are read in pairs: FF FF is one data byte FF, and FF EF ends the record.
    // Eight bytes on the wire leave five for the emulation.
    EXPECT_EQ(hex(emulation_data[0].data(), static_cast<int>(emulation_data[0].size())), "00 05 12 A0 FF");

    const std::string out = bytes({0x00, 0xFF, 0x04});
    // With the second argument true the record is closed on the wire: 00 FF 04 becomes 00 FF FF
    // 04, then FF EF, six bytes in all.
    Send_to_host(0, true, out.data(), static_cast<int>(out.size()));
    const std::string got = receive_n(peer, 6);
    EXPECT_EQ(hex(got.data(), static_cast<int>(got.size())), "00 FF FF 04 FF EF");
    SocketClose(peer);
}

// Profiles whose connection needs a piece that is not there, or that would
// send SSH credentials in the clear, are refused with their own message; the
// host never sees a connection.
TEST_F(ConnectionManagerTest, ProfilesNeedingSshSslOrSshCredentialsInTheClearAreRefusedNotConnected) {
    // In these rows host_type 3 is the way through the proxy and 1 the direct one. ssh_module says
    // whether a table of module calls is registered for the row.
    struct Case {
        const char* name;
        BYTE host_type;
        BYTE ssl;
        BYTE ssh;
        bool ssh_module;
        const char* status;
    };
    const Case cases[] = {
        {"ssh without module", 1, 0, 1, false,
         "The profile P requires SSH support.\nPlease contact your administrator for assistance."},
        {"ssl without module", 1, 1, 0, false,
         "The profile P requires SSL/TLS support.\nPlease contact your administrator for assistance."},
        // The proxy would run SSH, but the credentials would cross plain TCP.
        {"ssh through the proxy without encryption", 3, 0, 1, false, "P Hollant Error: SSH requires encryption or SSL"},
        {"ssh with module", 1, 0, 1, true, "Unable to connect to P\nA proxy or SSH error occurred"},
    };
    // The table is present but its calls are null, so the profile gets past the missing-module
    // message and ends in the later error instead. It is static because the registered pointer
    // stays in use until TearDown, when locals of the test are gone.
    static const TunnelModuleCalls module = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener host;
        // The store is emptied in every round so that index 0 means the profile of this row.
        FreeHostProfiles();
        std::vector<std::unique_ptr<HostProfile>> nodes;
        // The host goes into an alternate-host entry, since the profile's own address would lose
        // the host type that the proxy row depends on.
        nodes.push_back(profile("P", "VT100", {{"127.0.0.1", host.port, c.host_type, c.ssl}}));
        nodes[0]->data.SshEnable = c.ssh;
        store(std::move(nodes));
        Set_ssh_extension_calls(c.ssh_module ? &module : nullptr);

        ASSERT_TRUE(StartSessionWithProfile(0, 0));
        Connect_telnet_session(0);
        // The passes give a connection that was started in spite of the refusal time to reach the
        // listener before it is checked.
        for (int i = 0; i < 3; ++i) Process_idle_routines();

        EXPECT_STREQ(Get_telnet_session(0)->status_text, c.status);
        EXPECT_EQ(Get_telnet_session(0)->state, TELNET_NOT_CONNECTED);
        EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CLOSED);
        EXPECT_EQ(SocketPoll(host.s, SOCKET_READABLE, 0), 0) << "nothing connected to the host";
    }
}

// The host listens and the profile is complete, so the network state is the one obstacle. The
// session gets its message at once and no connection reaches the listener.
TEST_F(ConnectionManagerTest, ConnectionIsNotAttemptedWhileTheNetworkIsDown) {
    Listener host;
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Net", "VT100", {{"127.0.0.1", host.port}}, false));
    store(std::move(nodes));
    // Both checks are switched on, the network is marked as down, and the hook below answers 0 for
    // no association.
    pConfig->WirelessCheck = 1;
    pConfig->NetworkCheck = 1;
    Network_down = 1;
    Host_link().Monitor_wireless_association = [](int) { return 0; };
    ASSERT_TRUE(StartSessionWithProfile(0, 0));
    Connect_telnet_session(0);
    EXPECT_STREQ(Get_telnet_session(0)->status_text, "Unable to Connect\nNetwork Out of Range");
    EXPECT_EQ(SocketPoll(host.s, SOCKET_READABLE, 0), 0);

    // The configured text replaces the second line of the message; the first line stays.
    pConfig->NetworkOutOfRangeText = std::string("No radio");
    Connect_telnet_session(0);
    EXPECT_STREQ(Get_telnet_session(0)->status_text, "Unable to Connect\nNo radio");
}

TEST_F(ConnectionManagerTest, DhcpServerAddressWithoutADhcpServer) {
    // An empty folder stands for a machine without a lease.
    char root[] = "/tmp/kelvara-no-lease-XXXXXX";
    // mkdtemp writes the final name over the X characters, so root has to be a writable array and
    // not a pointer to a literal.
    ASSERT_NE(::mkdtemp(root), nullptr);
    // Lease information is now looked up in the empty folder instead of that of the machine
    // running the test, so the result does not depend on its network.
    SetDhcpLeaseRoot(root);
    std::vector<std::unique_ptr<HostProfile>> nodes;
    // The port is a usable one, which leaves the address placeholder as the reason for the
    // failure.
    nodes.push_back(profile("Dhcp", "VT100", {{"%dhcpserver%", 23}}, false));
    store(std::move(nodes));
    ASSERT_TRUE(StartSessionWithProfile(0, 0));
    Connect_telnet_session(0);
    EXPECT_STREQ(Get_telnet_session(0)->status_text, "DHCP Server Not Available");
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CLOSED);
    // The default root is put back before the folder is removed, so it does not keep pointing to a
    // path that no longer exists.
    SetDhcpLeaseRoot("");
    ::rmdir(root);
}

// The address is valid and the port is 0. The session reports the missing number and its TCP state
// stays closed, instead of an attempt being made on port 0.
TEST_F(ConnectionManagerTest, AnEmptyPortNumberIsNotDialled) {
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("NoPort", "VT100", {{"127.0.0.1", 0}}, false));
    store(std::move(nodes));
    ASSERT_TRUE(StartSessionWithProfile(0, 0));
    Connect_telnet_session(0);
    EXPECT_STREQ(Get_telnet_session(0)->status_text, "No port number for 127.0.0.1: the profile gives none");
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CLOSED);
}

TEST_F(ConnectionManagerTest, ProfilePagesChooseTheSessionsCodePages) {
    // Each row gives the profile's two page values and the terminal type, then the display and
    // server pages they must lead to, and last a sample of host bytes with its form on the screen.
    const struct {
        const char* name;
        DWORD code_page, conversion_type;
        int term_type;
        DWORD display, server;
        const char* received;  // host bytes, converted for the screen
        const char* shown;
    } cases[] = {
        {"UTF-8 alone", 65001, 0, 21, 1252, 1252, "A\xC3\xA9\xE2\x82\xAC\xE2\x94\x80", "A\xE9\x80?"},
        {"OEM display page and UTF-8 host", 858, 65001, 19, 858, 858, "A\xC3\xA9\xE2\x82\xAC\xE2\x94\x80",
         "A\x82\xD5\xC4"},
        {"EBCDIC page alone on a 5250 session", 20273, 0, 3, 1252, 20273, "A", "A"},
        {"a Windows page on a VT session", 1250, 0, 21, 1250, 1250, "A\xE9", "A\xE9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Goes back to the system's page first, so a row cannot pass on values left by the one
        // before it.
        SessionSelectSystemCodePage(1);
        // 65001 is the code page number of UTF-8. In the first row it is the code page itself, in
        // the second the conversion type, where page 858 stays the display page.
        Set_session_code_pages(1, c.code_page, c.conversion_type, c.term_type);
        EXPECT_EQ(c.display, SessionGetDisplayCodePage(1));
        EXPECT_EQ(c.server, SessionGetServerCodePage(1));
        std::string bytes = c.received;
        // The string is converted in place and may shrink. In the first row nine bytes become
        // four: A, then E9 and 80 from the two- and three-byte sequences, and a question mark for
        // the line character that page 1252 lacks. Page 858 has that character, so the second row
        // ends in C4.
        const int n = SessionConvertUtf8InPlace(1, bytes);
        EXPECT_EQ(static_cast<int>(bytes.size()), n);
        EXPECT_EQ(std::string(c.shown), bytes);
    }
    // Leaves the session on the system's page and not on that of the last row.
    SessionSelectSystemCodePage(1);
}

TEST_F(ConnectionManagerTest, ModemProfileIsRefusedWithAWarningBox) {
    std::vector<PlatformMessageBox> boxes;
    // Answers the box in place of a user, so the test does not wait for a click, and keeps it for
    // the checks below.
    SetMessageBoxHandler([&](const PlatformMessageBox& box) {
        boxes.push_back(box);
        return IDOK;
    });
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Modem", "VT100", {{"127.0.0.1", 23}}, false));
    // A WAN connection name together with a 0 for using WLAN if available makes this a modem
    // profile. The host address and port stay valid, so they are not the cause of the refusal.
    fill(nodes[0]->data.WanConnectionName, sizeof nodes[0]->data.WanConnectionName, "Dial");
    nodes[0]->data.WanUseWlanIfAvailable = 0;
    store(std::move(nodes));
    ASSERT_TRUE(StartSessionWithProfile(0, 0));
    Connect_telnet_session(0);
    // Exactly one box is expected; the assertion also guards the access to boxes[0].
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Telnet Modem Error");
    EXPECT_EQ(Get_telnet_session(0)->state, TELNET_NOT_CONNECTED);
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CLOSED);
}

TEST_F(ConnectionManagerTest, ShutdownOnDisconnectAndTheDisconnectSound) {
    // Mode 1 shuts the program down when a connected session closes, mode 2 also when the session
    // never got that far, and mode 0 not at all.
    struct Case {
        const char* name;
        int mode;
        bool was_connected;
        bool shuts_down;
    };
    const Case cases[] = {
        {"mode 1, connected", 1, true, true},
        {"mode 1, never connected", 1, false, false},
        {"mode 2, never connected", 2, false, true},
        {"mode 0", 0, true, false},
    };
    static std::string wave_sound;
    Screen().PlayWaveSound = [](const char* name) {
        wave_sound = name;
        return 1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exit code and the posted messages would otherwise remain from the previous row.
        Reset_main_window_values();
        wave_sound.clear();
        pConfig->ShutdownOnDisconnect = static_cast<std::uint8_t>(c.mode);
        fill(pConfig->DisconnectSound, sizeof pConfig->DisconnectSound, "bye");
        // The state is set by hand, without a socket, because the close takes its decision from
        // it.
        Get_telnet_session(0)->state = c.was_connected ? TELNET_CONNECTED : TELNET_CONNECTING;
        Close_telnet_session(0, 1, 0);
        EXPECT_EQ(Program_exit_code, c.shuts_down ? 9 : 0);
        EXPECT_EQ(Posted_main_window_messages,
                  c.shuts_down ? std::vector<unsigned>{WM_KELVARACE_TERMINATE} : std::vector<unsigned>{});
        // The sound depends on whether the session was connected and not on the mode: mode 0 plays
        // it too, while mode 2 without a connection stays silent.
        EXPECT_EQ(wave_sound, c.was_connected ? "bye" : "");
        EXPECT_EQ(Get_telnet_session(0)->state, TELNET_NOT_CONNECTED);
    }
    // The failover's close never shuts the program down.
    Reset_main_window_values();
    // Mode 2 is chosen because it shuts down even for a session that never connected, which makes
    // it the strictest setting for this check.
    pConfig->ShutdownOnDisconnect = 2;
    Close_telnet_session(0, 0, 1);
    EXPECT_TRUE(Posted_main_window_messages.empty());
}

// The first check that finds no association puts up the wait screen and sets Modal_state. From
// then on Leave_network_wait returns true while the wait goes on, and false once it is over and
// the message screen has taken its place.
TEST_F(ConnectionManagerTest, NetworkWaitScreenStaysAtMostSevenSeconds) {
    Host_link().Monitor_wireless_association = [](int) { return 0; };
    pConfig->NetworkCheck = 1;
    Network_down = 1;
    EXPECT_FALSE(Network_is_available());
    EXPECT_EQ(Modal_state, MODAL_NETWORK_WAIT);
    EXPECT_EQ(screen_lines(),
              (std::vector<std::string>{"      Network", "   Out of Range.", "     Trying to", "  reassociate...."}));
    // The last line is "  reassociate....", which is 2 blanks, 11 letters and 4 dots, so the
    // cursor stands in column 17 of row 3.
    EXPECT_EQ(screen_cursor(), std::make_pair(3, 17)) << "the cursor right after the text";
    EXPECT_FALSE(Network_is_available()) << "nothing goes out while the screen is up";

    // The limit is exact: at 6999 ms the wait still holds, and one millisecond later, at 7000, it
    // ends.
    fake_clock.clock.Advance(6999);
    EXPECT_TRUE(Leave_network_wait());
    fake_clock.clock.Advance(1);
    EXPECT_FALSE(Leave_network_wait());
    EXPECT_EQ(Modal_state, MODAL_NONE);
    EXPECT_EQ(Terminal_display_active, 1);
    EXPECT_TRUE(Message_screen().Message_screen_showing);
    EXPECT_EQ(Message_screen().Message_screen_lines,
              (std::vector<std::string>{"                    ", "   Out of Range     ", "Network unavailable.",
                                        "                    "}));

    // An association reported by the hook is enough for the network to count as available again;
    // the test changes nothing else.
    Host_link().Monitor_wireless_association = [](int) { return 1; };
    EXPECT_TRUE(Network_is_available());
}

TEST_F(ConnectionManagerTest, SendTelnetCommandOnlyWhileTheNetworkIsAvailable) {
    Listener host;
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Main", "IBM-3278-2", {{"127.0.0.1", host.port}}, false));
    store(std::move(nodes));
    connect_through_idle_loop();
    ASSERT_TRUE(pass_until([&] { return connected(); }));
    const SOCKET peer = host.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);

    // The command number goes out as one byte after FF: 244 is F4, so two bytes reach the host.
    Send_telnet_command(0, 244);
    std::string got = receive_n(peer, 2);
    EXPECT_EQ(hex(got.data(), static_cast<int>(got.size())), "FF F4");

    // Setting the modal state by hand stands for a network wait in progress. The command is given
    // in this state and then once more after it has ended.
    Modal_state = MODAL_NETWORK_WAIT;
    Send_telnet_command(0, 243);
    Modal_state = MODAL_NONE;
    Send_telnet_command(0, 243);
    got = receive_n(peer, 2);
    EXPECT_EQ(hex(got.data(), static_cast<int>(got.size())), "FF F3") << "the command held back was not sent";
    SocketClose(peer);
}

// While Device_command_capture is set, output goes into that buffer instead of to the host,
// whether or not the record flag is given. No connection is needed for this test.
TEST_F(ConnectionManagerTest, SendToHostDuringADeviceCommandFillsTheCaptureBuffer) {
    char capture[DEVICE_COMMAND_CAPTURE_SIZE];
    // Filled with a visible character so that a missing terminator would show up in the
    // comparison.
    std::memset(capture, 'x', sizeof capture);
    Device_command_capture = capture;
    const std::string long_text(150, 'a');
    // Of 150 bytes 99 are kept, followed by the terminator. The result is the number kept, not the
    // number offered.
    EXPECT_EQ(Send_to_host(0, true, long_text.data(), 150), 99);
    EXPECT_EQ(std::string(capture), std::string(99, 'a'));
    // Seven bytes are offered, but the text ends at the embedded zero, so two are counted. The new
    // text replaces the earlier one and is not added to it.
    EXPECT_EQ(Send_to_host(0, false, "ok\0more", 7), 2);
    EXPECT_STREQ(capture, "ok");
    // An empty send list shows that none of the captured output was also queued for the network.
    EXPECT_EQ(Tcp_send_list_count(), 0);
}

TEST_F(ConnectionManagerTest, ProfileCopyOfHostEntriesAndSignOnValues) {
    struct Case {
        const char* name;
        const char* type;
        bool hollant_only;
        // Both rows have two alternate entries. The profile's own address is added behind them
        // when hollant_only is false, which makes three.
        int host_count;
        // Empty where the terminal type does not take sign-on values. The check of the terminal
        // type override uses it to tell the 3270 rows from the VT row.
        const char* signon_user;
    };
    const Case cases[] = {
        {"3270, proxy hosts only", "IBM-3278-2", true, 2, "operator"},
        {"3270, own host last", "IBM-3278-2", false, 3, "operator"},
        {"VT never signs on", "VT220", false, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeHostProfiles();
        std::vector<std::unique_ptr<HostProfile>> nodes;
        nodes.push_back(profile("Copy", c.type, {{"10.0.0.1", 23}, {"10.0.0.2", 24}}, c.hollant_only));
        HostProfileData& p = nodes[0]->data;
        // The own address is filled in for all rows, so its absence in the first one is the effect
        // of the flag and not of an empty field.
        fill(p.ServerAddress, sizeof p.ServerAddress, "10.0.0.9");
        p.Port = 992;
        fill(p.NameToUse, sizeof p.NameToUse, "operator");
        fill(p.PasswordToUse, sizeof p.PasswordToUse, "secret");
        fill(p.LoginNamePrompt, sizeof p.LoginNamePrompt, "login:");
        fill(p.TelnetNegotiationString, sizeof p.TelnetNegotiationString, "VT320");
        store(std::move(nodes));
        ASSERT_TRUE(StartSessionWithProfile(0, 0));
        const TelnetSession* t = Get_telnet_session(0);
        ASSERT_EQ(t->host_count, c.host_count);
        EXPECT_STREQ(t->hosts[0].host_address, "10.0.0.1");
        const WORD second_port = t->hosts[1].port;
        EXPECT_EQ(second_port, 24);
        if (c.host_count == 3) {
            EXPECT_STREQ(t->hosts[2].host_address, "10.0.0.9");
            const WORD own_port = t->hosts[2].port;
            EXPECT_EQ(own_port, 992);
        }
        // No host has been tried yet; -1 lies before the first entry.
        EXPECT_EQ(t->host_index, -1);
        EXPECT_STREQ(t->signon_user, c.signon_user);
        // An answer is armed when the profile gives a prompt for it. The name has "login:", while
        // nothing was set for the command.
        EXPECT_TRUE(Auto_login_answers[0][AUTO_LOGIN_NAME].armed);
        EXPECT_STREQ(Auto_login_answers[0][AUTO_LOGIN_NAME].prompt, "login:");
        EXPECT_FALSE(Auto_login_answers[0][AUTO_LOGIN_COMMAND].armed);
        // Only VT/HP profiles rename their terminal type to the host.
        EXPECT_STREQ(Terminal_type_override(), c.signon_user[0] ? "" : "VT320");
    }
}

TEST_F(ConnectionManagerTest, WebProfileWithoutTheWebLayer) {
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Portal", "WEB", {{"127.0.0.1", 80}}, false));
    fill(nodes[0]->data.WebAddress, sizeof nodes[0]->data.WebAddress, "http://127.0.0.1/");
    store(std::move(nodes));
    ASSERT_TRUE(StartSessionWithProfile(0, 0));
    EXPECT_STREQ(Get_telnet_session(0)->host_address, "http://127.0.0.1/");
    Connect_telnet_session(0);
    EXPECT_STREQ(Get_telnet_session(0)->status_text, "WEB Emulation Not Available");
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CLOSED);
}

TEST_F(ConnectionManagerTest, UnknownTerminalTypeIsRefusedAndNoneIsAccepted) {
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Bad", "IBM-9999", {{"10.0.0.1", 23}}, false));
    nodes.push_back(profile("None", "NONE", {{"10.0.0.1", 23}}, false));
    store(std::move(nodes));
    const std::string log_path = dir.path() + "/type.log";
    // The log is switched on just for this refusal and reset before its file is read.
    SetLogSettings(0, 0xFFFFFFFF, log_path.c_str(), 1 << 20, 1);
    EXPECT_FALSE(Use_host_profile(0, 0, GetHostProfile(0), false));
    ResetLogForTesting();
    // Without a window showing the screen this line was all there was, and it was missing.
    EXPECT_NE(test_support::ReadFileBytes(log_path).find("host profile \"Bad\" has the terminal type \"IBM-9999\""),
              std::string::npos);
    EXPECT_EQ(screen_lines(), (std::vector<std::string>{" The Chosen Terminal", "  Type is not valid.", "",
                                                         "Update the TCP Host", "   Information", " before attempting",
                                                         "  to connect again."}));
    // "  to connect again." is 19 characters long, and the blank after it brings the cursor to
    // column 20.
    EXPECT_EQ(screen_cursor(), std::make_pair(6, 20)) << "the cursor right after the text (its last blank)";
    // A refused profile leaves the session without one, as it was before the call.
    EXPECT_EQ(Get_telnet_session(0)->profile_index, -1);
    EXPECT_TRUE(Use_host_profile(0, 1, GetHostProfile(1), false));
    // A profile of type NONE gets 22, which is not the 23 that a session has at start.
    EXPECT_EQ(Get_telnet_session(0)->term_type, 22);
    EXPECT_EQ(Get_telnet_session(0)->profile_index, 1);
}

TEST_F(ConnectionManagerTest, AssignEmulationByTerminalType) {
    struct Case {
        int term_type;
        EmulationType emulation;
    };
    // The rows are the edges of the ranges: 0 to 9 is 5250, 10 to 17 is 3270, and from 18 on
    // VT/HP, tested up to 21.
    const Case cases[] = {{0, EMULATION_5250}, {9, EMULATION_5250}, {10, EMULATION_3270},
                          {17, EMULATION_3270}, {18, EMULATION_VTHP}, {21, EMULATION_VTHP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term_type);
        Get_telnet_session(0)->term_type = c.term_type;
        Assign_emulation(0);
        EXPECT_EQ(Session_table[0]->emulation_type, c.emulation);
        // Choosing the emulation must not change the type it was chosen from.
        EXPECT_EQ(Get_telnet_session(0)->term_type, c.term_type);
    }
    Get_telnet_session(0)->term_type = TERM_TYPE_INVALID;
    // The session is marked as connected so that the refusal has something to undo; afterwards it
    // has no emulation and is not connected.
    Get_telnet_session(0)->state = TELNET_CONNECTED;
    Assign_emulation(0);
    EXPECT_STREQ(Get_telnet_session(0)->status_text, "Terminal type not supported (emulation VTHP).");
    EXPECT_EQ(Session_table[0]->emulation_type, EMULATION_NONE);
    EXPECT_EQ(Get_telnet_session(0)->state, TELNET_NOT_CONNECTED);
}

TEST_F(ConnectionManagerTest, AlternateHostOrder) {
    TelnetSession* t = Get_telnet_session(0);
    t->host_count = 4;
    for (HostEntry& e : t->hosts) e.host_type = 1;
    // Follows the chain from the first host as the failover would. Next_alternate_host answers
    // host_count at the end, here 4, which is no valid index. The cap of six entries stops the
    // walk if a faulty chain runs in a circle, and the comparison then fails.
    auto order = [] {
        std::vector<int> entries{First_alternate_host(0)};
        while (static_cast<int>(entries.size()) < 6) {
            const int next = Next_alternate_host(0, entries.back());
            if (next == Get_telnet_session(0)->host_count) break;
            entries.push_back(next);
        }
        return entries;
    };
    Order_alternate_hosts(0, -1, false);
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 3}));
    Order_alternate_hosts(0, 2, false);
    // The preferred host moves to the front and the others keep their order behind it.
    EXPECT_EQ(order(), (std::vector<int>{2, 0, 1, 3}));
    EXPECT_EQ(Previous_alternate_host(0, 0), 2);
    // Host 2 is first in the chain 2, 0, 1, 3, so it has no predecessor and the answer is
    // host_count again.
    EXPECT_EQ(Previous_alternate_host(0, 2), 4);
    for (DWORD tick = 0; tick < 20; ++tick) {
        // Moves the clock so that the shuffles do not all happen at the same time value.
        fake_clock.clock.Advance(17);
        // The second call shuffles a chain that was sometimes plain and sometimes shuffled before,
        // since an earlier order must not leak into the new one.
        Order_alternate_hosts(0, 1, tick % 2 == 0);
        Order_alternate_hosts(0, 1, true);
        const std::vector<int> shuffled = order();
        ASSERT_EQ(shuffled.size(), 4u);
        EXPECT_EQ(shuffled[0], 1) << "the preferred host stays first";
        // Four entries that form a set of four different hosts mean that none was lost or
        // repeated, whatever the order.
        EXPECT_EQ(std::set<int>(shuffled.begin(), shuffled.end()), (std::set<int>{0, 1, 2, 3}));
    }
    // With a single host there is nothing to shuffle, and the preference -1 names no host.
    t->host_count = 1;
    Order_alternate_hosts(0, -1, true);
    EXPECT_EQ(order(), (std::vector<int>{0}));
}

// The image is a fixed layout of bytes made from the session record. The test plants recognizable
// values in the record, then searches the whole image for the secrets and checks other fields at
// their offsets.
TEST_F(ConnectionManagerTest, ConsoleImageHidesThePasswords) {
    TelnetSession* t = Get_telnet_session(0);
    fill(t->ssh_password, sizeof t->ssh_password, "sshpw");
    fill(t->proxy_password, sizeof t->proxy_password, "proxypw");
    fill(t->signon_password, sizeof t->signon_password, "signpw");
    fill(t->display_name, sizeof t->display_name, "Name");
    // Longer than the status field of the image, which has to cut it.
    const std::string long_status(120, 's');
    fill(t->status_text, sizeof t->status_text, long_status.c_str());
    t->proxy_reply = "*HSP000010";
    fill(t->proxy_session_id, sizeof t->proxy_session_id, "resume-token");
    std::memset(t->hosts[2].encryption_key, 0xAB, sizeof t->hosts[2].encryption_key);
    t->profile_index = 0x01020304;
    BYTE image[TELNET_SESSION_IMAGE_SIZE];
    Write_telnet_session_image(*t, image);
    // Built with an explicit length, as the image contains zero bytes and the search has to go
    // past them.
    const std::string text(reinterpret_cast<const char*>(image), sizeof image);
    EXPECT_EQ(text.find("sshpw"), std::string::npos);
    EXPECT_EQ(text.find("proxypw"), std::string::npos);
    EXPECT_EQ(text.find("signpw"), std::string::npos);
    EXPECT_EQ(text.find("resume-token"), std::string::npos);
    // The key was filled with AB, so a run of 20 such bytes would mean that it had been copied.
    EXPECT_EQ(text.find(std::string(20, '\xAB')), std::string::npos);
    // The password field holds five stars and a terminator in place of the value.
    EXPECT_EQ(text.substr(3199, 6), std::string("*****\0", 6));
    EXPECT_EQ(text.substr(589, 5), std::string("Name\0", 5));
    // The field runs from 509 up to the name at 589, which is 80 bytes: 79 characters and the
    // terminator.
    EXPECT_EQ(text.substr(509, 80), std::string(79, 's') + '\0') << "the status line cut to its field";
    // Numbers are stored with the lowest byte first, so 0x01020304 reads 04 03 02 01.
    EXPECT_EQ(hex(image + 656, 4), "04 03 02 01");
    EXPECT_EQ(hex(image + 3044, 4), "00 00 00 00");
    EXPECT_EQ(hex(image + 0, 4), "17 00 00 00") << "terminal type 23 at start";
    EXPECT_STREQ(t->ssh_password, "sshpw") << "the record keeps the value";
}

TEST_F(ConnectionManagerTest, StartUpRecordsAndTcpDown) {
    // A session that the test has not touched, so these are the values given at creation.
    const TelnetSession* t = Get_telnet_session(3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->term_type, TERM_TYPE_NONE);
    EXPECT_EQ(t->auto_connect_pending, 1);
    EXPECT_EQ(t->host_index, -1);
    EXPECT_STREQ(t->status_text, "Disconnected.");
    EXPECT_EQ(Session_table[3]->record_mode, 1);
    EXPECT_EQ(Session_table[3]->setup_word, 1024);

    Telnet_layer_shutdown();
    // The records are gone after the shutdown, so t must not be used from here on.
    EXPECT_EQ(Get_telnet_session(0), nullptr);
    // With the sockets closed down as well, the layer cannot start again: it returns false and
    // writes its message to the screen.
    Winsock_cleanup();
    EXPECT_FALSE(Telnet_layer_init(0, nullptr));
    EXPECT_EQ(screen_lines(), (std::vector<std::string>{"    TCP is down!"}));
    EXPECT_EQ(screen_cursor(), std::make_pair(1, 0)) << "the line was ended";
}


TEST_F(ConnectionManagerTest, SignOnValuesReachTheTcpLibraryFor3270Only) {
    struct Case {
        const char* type;
        const char* user;
    };
    // Both profiles carry the same name and password; the terminal type alone decides whether the
    // TCP session receives them.
    const Case cases[] = {{"IBM-3278-2", "OPER"}, {"VT100", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Listener host;
        FreeHostProfiles();
        std::vector<std::unique_ptr<HostProfile>> nodes;
        nodes.push_back(profile("Sign", c.type, {{"127.0.0.1", host.port}}, false));
        fill(nodes[0]->data.NameToUse, sizeof nodes[0]->data.NameToUse, "OPER");
        fill(nodes[0]->data.PasswordToUse, sizeof nodes[0]->data.PasswordToUse, "PW");
        fill(nodes[0]->data.LuId, sizeof nodes[0]->data.LuId, "DEV%s");
        store(std::move(nodes));
        ASSERT_TRUE(StartSessionWithProfile(0, 0));
        Connect_telnet_session(0);
        const TcpSession* s = Tcp_get_session(0);
        EXPECT_STREQ(s->signon_user, c.user);
        EXPECT_STREQ(s->signon_password, c.user[0] ? "PW" : "");
        // The %s in the profile's device name is replaced for the session: session 0 gives DEV1.
        // Unlike the sign-on values this happens for both terminal types.
        EXPECT_STREQ(s->device_name, "DEV1");
        // Closes the attempt so that the next round starts with a free session.
        Close_telnet_session(0, 1, 1);
    }
}

TEST_F(ConnectionManagerTest, TerminalTypeEventChangesTheEmulation) {
    Get_telnet_session(0)->term_type = 0;
    Assign_emulation(0);
    ASSERT_EQ(Session_table[0]->emulation_type, EMULATION_5250);
    // The new terminal type as four bytes, lowest first: 12, which lies in the 3270 range.
    const BYTE payload[4] = {12, 0, 0, 0};
    Handle_tcp_event(0, TCP_EVENT_TERM_TYPE, payload, 4);
    EXPECT_EQ(Get_telnet_session(0)->term_type, 12);
    EXPECT_EQ(Session_table[0]->emulation_type, EMULATION_3270);
    Handle_tcp_event(0, TCP_EVENT_TERM_TYPE, nullptr, 0);  // no payload: nothing changes
    EXPECT_EQ(Session_table[0]->emulation_type, EMULATION_3270);
}

// A connection event and a close both have the window take the size of the
// session it shows; the close asks after the session's emulation stopped.
TEST_F(ConnectionManagerTest, EventsAndClosesHaveTheWindowFollowTheShownSession) {
    // Each call notes the emulation that session 0 had at that moment, so the list shows the order
    // of the steps as well as the session asked for.
    struct Call {
        int session;
        EmulationType emulation;  // of session 0 when the window was asked
        bool operator==(const Call&) const = default;
    };
    static std::vector<Call> calls;
    calls.clear();
    Main_window().Apply_screen_size = [](int session, int) {
        calls.push_back({session, Session_table[0]->emulation_type});
        return 0;
    };
    Get_telnet_session(0)->term_type = 0;
    Assign_emulation(0);
    ASSERT_EQ(Session_table[0]->emulation_type, EMULATION_5250);
    // Assigning the emulation may have called the hook already; those calls are not part of the
    // check.
    calls.clear();

    Current_session = 1;  // another session is on the screen
    const BYTE payload[4] = {12, 0, 0, 0};
    Handle_tcp_event(0, TCP_EVENT_TERM_TYPE, payload, 4);
    // The window is asked about session 1, which is shown, although the event is for session 0.
    // Session 0 still has its 5250 emulation, so the request comes before the change to 3270.
    EXPECT_EQ(calls, (std::vector<Call>{{1, EMULATION_5250}}));

    Current_session = 0;
    calls.clear();
    Get_telnet_session(0)->state = TELNET_CONNECTED;
    Close_telnet_session(0, 1, 1);
    // The emulation is already gone when the window is asked, so its size is not taken from a
    // screen that is about to disappear.
    EXPECT_EQ(calls, (std::vector<Call>{{0, EMULATION_NONE}}));
}

// The argument -1 saves the title on the first call and brings it back later; a session number
// takes the title that the host has set for that session.
TEST_F(ConnectionManagerTest, MainWindowTitleFollowsTheVtHostTitle) {
    Main_window_present = true;
    Main_window_text = u"Kelvara";
    Set_main_window_title(-1);  // saves the start-up title
    Get_telnet_session(0)->term_type = 21;
    Assign_emulation(0);
    static std::vector<std::u16string> captions;
    captions.clear();
    // Installed after the start-up title was saved, so the list holds the changes made from here
    // on.
    Main_window().Set_title = [](const std::u16string& text) { captions.push_back(text); };
    std::strcpy(Vt_screens[0]->window_title, "host title");
    Set_main_window_title(0);
    EXPECT_EQ(Main_window_text, u"host title");
    Set_main_window_title(0);  // unchanged: the caption is not set again
    Set_main_window_title(-1);
    EXPECT_EQ(Main_window_text, u"Kelvara");
    // The window's caption followed.
    EXPECT_EQ(captions, (std::vector<std::u16string>{u"host title", u"Kelvara"}));
}

TEST_F(ConnectionManagerTest, ConnectOnDemandChoosesAProfileOnlyWhenNotConnected) {
    Listener host;
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Demand", "VT100", {{"127.0.0.1", host.port}}, false));
    store(std::move(nodes));
    ConnectSessionOnDemand(0);  // nothing chosen
    EXPECT_EQ(Get_telnet_session(0)->state, TELNET_NOT_CONNECTED);
    // The flag starts at 1, so the 0 shows that a selection without a result also ends the
    // automatic attempts.
    EXPECT_EQ(Get_telnet_session(0)->auto_connect_pending, 0);

    Host_profile_choice = 0;
    ConnectSessionOnDemand(0);
    EXPECT_EQ(Get_telnet_session(0)->state, TELNET_CONNECTING);
    EXPECT_EQ(Get_telnet_session(0)->profile_index, 0);
    // If the busy session asked for a profile again, it would now get none, and the state below
    // would not stay at connecting.
    Host_profile_choice = -1;
    ConnectSessionOnDemand(0);  // busy: left alone
    EXPECT_EQ(Get_telnet_session(0)->state, TELNET_CONNECTING);
}


// Once the main window installs its hooks, the connection layer's profile
// selection is the main window's (mode 4, nothing preselected, the list style
// of the configuration) and the session menu follows the current session's
// connection state.
TEST_F(ConnectionManagerTest, MainWindowHooksChooseTheProfileAndRefreshTheMenu) {
    static std::vector<std::string> hook_calls;
    hook_calls.clear();
    Listener host;
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Menu", "VT100", {{"127.0.0.1", host.port}}, false));
    store(std::move(nodes));
    pConfig->ProfileSelectionOption = 1;
    Host_profile_choice = -1;  // the stand-in's answer is not asked
    // The hook notes its three arguments and picks profile 0, so the session's profile index shows
    // that its answer was used.
    Main_window().Choose_host_profile = [](int mode, int preselected, int list_view) {
        hook_calls.push_back("choose " + std::to_string(mode) + " " + std::to_string(preselected) + " " +
                             std::to_string(list_view));
        return 0;
    };
    Main_window().Update_menu = [] { hook_calls.push_back("menu"); };

    ConnectSessionOnDemand(0);
    EXPECT_EQ(Get_telnet_session(0)->state, TELNET_CONNECTING);
    EXPECT_EQ(Get_telnet_session(0)->profile_index, 0);
    ASSERT_FALSE(hook_calls.empty());
    EXPECT_EQ(hook_calls[0], "choose 4 -1 1");
    EXPECT_EQ(std::count(hook_calls.begin(), hook_calls.end(), "menu"), 1) << "the menu shows the session connecting";

    // Closing the shown session refreshes it, and so does the session's
    // activation when its emulation stops.
    Close_telnet_session(0, 1, 1);
    // One call from connecting and two from the close give three.
    EXPECT_EQ(std::count(hook_calls.begin(), hook_calls.end(), "menu"), 3) << "and again once it is closed";
    ASSERT_EQ(Current_session, 0);
    // Session 1 is closed while session 0 is shown, so the count has to stay at three.
    Get_telnet_session(1)->state = TELNET_CONNECTING;
    Close_telnet_session(1, 1, 1);
    EXPECT_EQ(std::count(hook_calls.begin(), hook_calls.end(), "menu"), 3) << "a session not shown leaves the menu";
}

// A closed session's voice project is dropped while a voice bridge is
// active, and the bridge is left alone without one.
TEST_F(ConnectionManagerTest, ClosingASessionClearsTheVoiceProject) {
    static std::vector<std::string> voice_calls;
    voice_calls.clear();
    // Static so that the hook can read it; the test switches the bridge on between the two closes.
    static bool active = false;
    Devices().Voice_bridge_active = [] { return active; };
    Devices().Voice_set_xml_file = [](const char16_t* name) {
        // A null name stands for dropping the project, any other for choosing one.
        voice_calls.push_back(name ? "select" : "clear");
        return 0;
    };
    Get_telnet_session(0)->state = TELNET_CONNECTING;
    Close_telnet_session(0, 1, 1);
    EXPECT_TRUE(voice_calls.empty());
    active = true;
    // The first close left the session not connected, so the state is set again to make the second
    // close start from the same point.
    Get_telnet_session(0)->state = TELNET_CONNECTING;
    Close_telnet_session(0, 1, 1);
    EXPECT_EQ(voice_calls, std::vector<std::string>{"clear"});
}

// A backslash with two hex digits gives one byte, so the six characters \1B\07 become two bytes. A
// doubled backslash gives one, and a backslash followed by neither is kept as it is, including at
// the end of the text.
TEST(DisconnectBeepBytes, Decoding) {
    struct Case {
        const char* name;
        const char* text;
        int limit;
        const char* expected;
    };
    const Case cases[] = {
        {"hex pairs", "\\1B\\07", 995, "1B 07"},
        {"doubled backslash", "a\\\\b", 995, "61 5C 62"},
        {"lone backslash stands for itself", "\\x\\4", 995, "5C 78 5C 34"},
        {"hex pair cut off at the end", "\\4", 995, "5C 34"},
        {"limit", "abcdef", 3, "61 62 63"},
        {"empty", "", 995, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As large as the highest limit in the table, so the decoder has room for whatever the
        // limit allows.
        BYTE out[995];
        // The limit counts bytes written: with 3, "abcdef" ends after 61 62 63.
        const int n = Decode_com_bytes(c.text, out, c.limit);
        EXPECT_EQ(hex(out, n), c.expected);
    }
}

TEST_F(ConnectionManagerTest, MalformedEventsChangeNothing) {
    TelnetSession* t = Get_telnet_session(0);
    // Neither the start value nor the result of a close, so an event that acted on the session
    // would show.
    t->state = TELNET_CONNECTING;
    // Too short for the four-byte header that the lying record below has.
    const BYTE short_record[2] = {1, 0};
    // The two FF bytes claim a text of 65535 bytes, while two follow.
    const BYTE lying_record[6] = {5, 0, 0xFF, 0xFF, 'a', 'b'};  // text length beyond the payload
    Handle_tcp_event(0, 12, nullptr, 0);
    Handle_tcp_event(0, 18, nullptr, 0);
    Handle_tcp_event(0, -1, nullptr, 0);
    Handle_tcp_event(0, TCP_EVENT_INTERNAL_ERROR, short_record, 2);
    Handle_tcp_event(0, TCP_EVENT_INTERNAL_ERROR, lying_record, 6);
    Handle_tcp_event(0, TCP_EVENT_DATA, nullptr, 0);
    Handle_tcp_event(0, TCP_EVENT_DATA, short_record, 2);
    Handle_tcp_event(7, TCP_EVENT_REFUSED, nullptr, 0);
    EXPECT_EQ(t->state, TELNET_CONNECTING);
    EXPECT_TRUE(emulation_data[0].empty());
}


// The log is on from the start, the host asks for the sign-on values, and the file is searched
// afterwards. The profile is a 3270 one because a VT profile would not hold a sign-on password to
// send.
TEST_F(ConnectionManagerTest, PasswordsNeverReachTheLog) {
    const std::string log_path = dir.path() + "/trace.log";
    SetLogSettings(0, 0xFFFFFFFF, log_path.c_str(), 1 << 20, 1);
    Listener host;
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Secret", "IBM-3278-2", {{"127.0.0.1", host.port}}, false));
    HostProfileData& p = nodes[0]->data;
    fill(p.NameToUse, sizeof p.NameToUse, "OPER");
    fill(p.PasswordToUse, sizeof p.PasswordToUse, "SIGNPW7");
    fill(p.SshPassword, sizeof p.SshPassword, "SSHPW7");
    fill(p.ProxyPassword, sizeof p.ProxyPassword, "PROXYPW7");
    store(std::move(nodes));
    connect_through_idle_loop();
    ASSERT_TRUE(pass_until([&] { return connected(); }));
    const SOCKET peer = host.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    // The host asks for the environment, which carries the sign-on password.
    send_all(peer, bytes({0xFF, 0xFD, 39, 0xFF, 0xFA, 39, 1, 0xFF, 0xF0}));
    std::string answer;
    // The answer may come in pieces, so each round runs a single idle pass and collects what has
    // arrived, up to 20 times.
    for (int i = 0; i < 20 && answer.find("OPER") == std::string::npos; ++i) {
        pass_until([] { return false; }, 1);
        answer += receive_available(peer, 50);
    }
    // Without this the test could pass although the password was never in use.
    EXPECT_NE(answer.find("OPER"), std::string::npos) << "the host got the sign-on values";
    Close_telnet_session(0, 1, 0);
    SocketClose(peer);
    // The log is reset before its file is read.
    ResetLogForTesting();

    const std::string log = test_support::ReadFileBytes(log_path);
    // An empty or missing file would contain no password either, so a line known to be written is
    // looked for first.
    EXPECT_NE(log.find("Attempt telnet connect for session 0"), std::string::npos) << "the log was written";
    for (const char* secret : {"SIGNPW7", "SSHPW7", "PROXYPW7"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace

namespace {

TEST_F(ConnectionManagerTest, SessionInactivityTimeoutClosesTheConnectedSessionOnly) {
    Listener host;
    std::vector<std::unique_ptr<HostProfile>> nodes;
    nodes.push_back(profile("Quiet", "VT100", {{"127.0.0.1", host.port}}, false));
    store(std::move(nodes));
    Netlog_set_file_name("watchdog.log");
    connect_through_idle_loop();
    ASSERT_TRUE(pass_until([&] { return connected(); }));
    SOCKET peer = host.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    // A second session that is not connected, with a text of its own, shows whether the timeout
    // touches sessions it should leave alone.
    Get_telnet_session(1)->state = TELNET_NOT_CONNECTED;
    std::snprintf(Get_telnet_session(1)->status_text, TELNET_STATUS_TEXT_SIZE, "idle");

    pConfig->InactivityDisconnectSeconds = 300;
    // The 300 seconds count from this stamp on the fake clock.
    Stamp_activity(3);
    fake_clock.clock.Advance(299000);
    // Calls the real check by its name; the fixture replaced the port's entry, not this function.
    // At 299 seconds the session stays open, and the next second reaches the limit.
    CheckActivityTimeouts(0);
    EXPECT_TRUE(connected());
    fake_clock.clock.Advance(1000);
    CheckActivityTimeouts(0);
    EXPECT_FALSE(connected());
    EXPECT_STREQ("Connection closed: Inactivity timeout.", Get_telnet_session(0)->status_text);
    EXPECT_STREQ("idle", Get_telnet_session(1)->status_text);
    EXPECT_TRUE(Posted_main_window_messages.empty()) << "the program keeps running";
    // The network log is closed before its file is read. Its text counts sessions from 1, so
    // session 0 appears as Session 1.
    Netlog_close(false);
    EXPECT_NE(std::string::npos, test_support::ReadFileBytes(Netlog_file_path()).find("Session 1 - Inactivity Timeout Triggered\r\n"));
    // The host saw its connection closed.
    char byte = 0;
    // Waits up to two seconds for the close to arrive, which makes the socket readable.
    SocketPoll(peer, SOCKET_READABLE, 2000);
    // A result of 0 from recv means that the other side closed the connection in an orderly way,
    // with no data before it.
    EXPECT_EQ(0, ::recv(peer, &byte, 1, 0));
    SocketClose(peer);
}

}  // namespace
