// The external-control commands over fake sessions, screen and profiles:
// the channel life cycle, each command's checks and results, notifications,
// pruning, a command arriving while another runs, and the HostCfgs.bin
// voice item edited in memory.
#include "shell/external_control.h"

#include "foundation/config_command.h"
#include "shell/external_control_protocol.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

// One notification as the sink received it, with the text still in its encoded form, each part
// ended by a zero.
struct Notice {
    std::uint32_t channel;
    std::uint32_t type;
    std::u16string text;
};

// Stands in for a client's connection. The two flags are separate on purpose: with `open` false
// the connection has ended and its channel gets pruned, while with `reading` false the client is
// alive but takes nothing, so a notification is lost and the channel stays.
class RecordingSink : public ExternalControlSink {
public:
    bool Deliver(std::uint32_t channel, std::uint32_t type, const std::u16string& text) override {
        if (!reading) return false;
        notices.push_back({channel, type, text});
        return true;
    }
    bool Open() const override { return open; }
    std::vector<Notice> notices;
    bool open = true;
    bool reading = true;
};

// The world the fake services show.
struct World {
    // Sessions count from 0, so with two of them the valid numbers are 0 and 1.
    int current = 0;
    int count = 2;
    bool connected = true;
    bool terminal = true;
    bool screen = true;
    int rows = 24, columns = 80;
    int cursor_row = 5, cursor_column = 7;
    // A name's index is its profile number, and also the place of its record in HostCfgs.bin. The
    // mixed case lets the tests show that command 8 ignores case.
    std::vector<std::u16string> profiles = {u"ALPHA", u"Bravo"};
    std::vector<int> states;  // connection states set, in order
    // Service calls as short texts in the order they came, so one comparison checks which were
    // made, with what numbers and in what order.
    std::vector<std::string> calls;
    bool select_ok = true;
    // Runs inside select_host_profile, that is, in the middle of command 8. Tests use it to make
    // other requests arrive at that moment.
    std::function<void()> during_select;
    std::string host_configs;
} g_world;

std::u16string z(std::u16string_view text) { return std::u16string(text) + char16_t(0); }

// Builds the expected area with a zero after each item. An empty item becomes a lone zero, which
// is how the empty text at the end of a list is written.
std::u16string texts(std::initializer_list<std::u16string_view> items) {
    std::u16string out;
    for (auto t : items) AppendExtctlText(out, t);
    return out;
}

class ExternalControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops channels and numbering left by an earlier test, which is why the tests can count
        // on 1001 as the first channel.
        Reset_external_control();
        g_world = World{};
        // Just a path: no file is made here, so a test that needs one writes it first.
        g_world.host_configs = dir.file("HostCfgs.bin");
        // Services that aren't replaced below keep their defaults, which is what the voice
        // commands run into.
        ExternalControlServices s = Default_external_control_services();
        // The fakes read g_world when they are called, not when they are bound, so a test can
        // change the world at any point without binding again.
        s.current_session = [] { return g_world.current; };
        s.session_count = [] { return g_world.count; };
        s.session_connected = [](int) { return g_world.connected; };
        s.set_connection_state = [](int, int state) { g_world.states.push_back(state); };
        s.connected_profile_name = [](int) { return std::u16string(u"ALPHA"); };
        s.has_terminal_emulation = [](int) { return g_world.terminal; };
        s.set_active_session = [](int n) { g_world.calls.push_back("switch " + std::to_string(n)); };
        s.profile_names = [] { return g_world.profiles; };
        // The call is logged before during_select runs, so the log shows this selection ahead of
        // anything the nested requests do.
        s.select_host_profile = [](int session, int profile) {
            g_world.calls.push_back("select " + std::to_string(session) + " " + std::to_string(profile));
            if (g_world.during_select) g_world.during_select();
            return g_world.select_ok;
        };
        s.connect_session = [](int session) { g_world.calls.push_back("connect " + std::to_string(session)); };
        s.post_disconnect = [] { g_world.calls.push_back("disconnect"); };
        s.screen_size = [](int* rows, int* columns) {
            *rows = g_world.rows;
            *columns = g_world.columns;
            return g_world.screen;
        };
        s.cell_char = [](int row, int column) {
            // Row r shows "R<r>" then dots; outside the screen: 0.
            if (row < 0 || row >= g_world.rows || column < 0 || column >= g_world.columns) return char16_t(0);
            // Row 23 reads "R23" and then 77 dots, so a reply shows which row it came from and
            // whether its full width was read.
            const std::string label = "R" + std::to_string(row);
            return column < static_cast<int>(label.size()) ? char16_t(label[column]) : u'.';
        };
        s.screen_cursor = [](int* row, int* column) {
            *row = g_world.cursor_row;
            *column = g_world.cursor_column;
        };
        s.session_profile_name = [](int) { return std::u16string(u"ALPHA"); };
        // Compares exactly, case included, and gives -1 for an unknown name.
        s.find_profile = [](const std::u16string& name) {
            for (std::size_t i = 0; i < g_world.profiles.size(); ++i)
                if (g_world.profiles[i] == name) return static_cast<int>(i);
            return -1;
        };
        s.host_configs_path = [] { return g_world.host_configs; };
        Bind_external_control_services(s);
    }
    void TearDown() override { Reset_external_control(); }

    // Channel 0 with argument 1 is the request to open. The result is the new channel's number, 0
    // when the list is full, or 5 while another command is running. Without a sink of its own the
    // channel gets a fresh one that takes everything.
    std::uint32_t open(std::shared_ptr<ExternalControlSink> sink = nullptr) {
        ExternalControlRequest r;
        r.sink = sink ? sink : std::make_shared<RecordingSink>();
        return ExternalControlDispatch(list(), 0, 1, r);
    }
    // Sends one command with argument 0 on a channel. `result` is overwritten after failures too,
    // so a test can check that a refused command left no text behind.
    std::uint32_t run(std::uint32_t channel, std::uint32_t command, const std::u16string& text = u"",
                      std::u16string* result = nullptr) {
        ExternalControlRequest r;
        r.command = command;
        r.text = text;
        const std::uint32_t code = ExternalControlDispatch(list(), channel, 0, r);
        if (result) *result = r.result;
        return code;
    }
    ExternalControlList& list() { return External_control_list(); }

    TempDir dir;
};

TEST_F(ExternalControlTest, ChannelsOpenWithRisingIdsAndCloseByCommandOne) {
    ExternalControlRequest refused;
    // Opening needs argument 1. Any other number here, such as 2, must not leave a channel behind,
    // which the next check confirms.
    EXPECT_EQ(ExternalControlDispatch(list(), 0, 2, refused), 1u);
    EXPECT_TRUE(list().channels.empty());
    ExternalControlRequest first;
    first.sink = std::make_shared<RecordingSink>();
    EXPECT_EQ(ExternalControlDispatch(list(), 0, 1, first), 1001u);
    EXPECT_EQ(first.result, z(u"7.3.299"));
    EXPECT_EQ(open(), 1002u);
    // Command 0 answers with the channel's own number, so it serves below as a test of whether a
    // channel still exists.
    EXPECT_EQ(run(1001, 0), 1001u);
    EXPECT_EQ(run(1001, 1), 0u);
    EXPECT_EQ(run(1001, 0), 0u);  // no such channel any more
    EXPECT_EQ(list().channels.size(), 1u);
    EXPECT_EQ(run(1002, 0), 1002u);
    // A channel that never existed is answered 0, the same code a successful command gives.
    EXPECT_EQ(run(4242, 2), 0u);
}

TEST_F(ExternalControlTest, AtMostSixteenChannels) {
    // Takes the numbers 1001 to 1016.
    for (std::size_t i = 0; i < EXTCTL_CHANNEL_LIMIT; ++i) EXPECT_EQ(open(), 1001u + i);
    EXPECT_EQ(open(), 0u);
    EXPECT_EQ(list().channels.size(), EXTCTL_CHANNEL_LIMIT);
    EXPECT_EQ(run(1001, 1), 0u);
    // The freed place is filled under a new number. It is 1017 and not 1018, so the refused open
    // used none up, and 1001 isn't given out again.
    EXPECT_EQ(open(), 1017u);
}

TEST_F(ExternalControlTest, SessionNumbersAndSwitching) {
    const std::uint32_t id = open();
    std::u16string result;
    g_world.current = 1;
    EXPECT_EQ(run(id, 2, u"", &result), 0u);
    EXPECT_EQ(result, z(u"1"));
    EXPECT_EQ(run(id, 3, u"", &result), 0u);
    // Command 3 reports the highest session number, not the count: two sessions give "1".
    EXPECT_EQ(result, z(u"1"));
    struct Case {
        const char* name;
        std::u16string text;
        std::uint32_t code;
    };
    // The number must be plain digits with a terminator and below the session count. Eleven digits
    // are refused even though their value is 1.
    const Case cases[] = {
        {"first", z(u"0"), 0},
        {"highest", z(u"1"), 0},
        {"highest + 1", z(u"2"), 2},
        {"letters picked session 0", z(u"abc"), 2},
        {"digits then letters", z(u"1x"), 2},
        {"sign", z(u"-1"), 2},
        {"blank", z(u" 1"), 2},
        {"empty", z(u""), 2},
        {"no text", u"", 2},
        {"too many digits", z(u"00000000001"), 2},
        {"unterminated", u"1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_world.calls.clear();
        EXPECT_EQ(run(id, 4, c.text), c.code);
        // A refused number must not reach the switch service at all, and an accepted one reaches
        // it exactly once.
        EXPECT_EQ(g_world.calls.size(), c.code == 0 ? 1u : 0u);
    }
}

TEST_F(ExternalControlTest, ScreenRowsCursorAndSize) {
    const std::uint32_t id = open();
    std::u16string result;
    EXPECT_EQ(run(id, 12, u"", &result), 0u);
    // Again the highest numbers and not the sizes: 24 rows and 80 columns give 23 and 79.
    EXPECT_EQ(result, texts({u"23", u"79"}));
    EXPECT_EQ(run(id, 14, u"", &result), 0u);
    EXPECT_EQ(result, texts({u"5", u"7"}));
    EXPECT_EQ(run(id, 13, z(u"0"), &result), 0u);
    // "R0" and 78 dots make the 80 columns, so trailing cells are not trimmed.
    EXPECT_EQ(result, z(u"R0" + std::u16string(78, u'.')));
    EXPECT_EQ(run(id, 13, z(u"23"), &result), 0u);
    EXPECT_EQ(result.substr(0, 3), u"R23");
    struct Case {
        const char* name;
        std::u16string text;
        std::uint32_t code;
    };
    const Case rows[] = {
        {"row count", z(u"24"), 2},
        {"negative read CellCharAt(-1)", z(u"-1"), 2},
        {"letters", z(u"abc"), 2},
        {"empty", z(u""), 2},
        {"unterminated", u"3", 2},
    };
    for (const Case& c : rows) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(id, 13, c.text, &result), c.code);
        // The earlier good rows left text in `result`, so this also shows that a refused row hands
        // back an empty one.
        EXPECT_TRUE(result.empty());
    }
    struct Condition {
        const char* name;
        std::function<void()> set;
        std::uint32_t code;
    };
    // Two kinds of refusal: 5 when the session has nothing to show at the moment, 1 when it has no
    // terminal emulation and the commands don't apply to it.
    const Condition conditions[] = {
        {"no screen", [] { g_world.screen = false; }, 5},
        {"not connected", [] { g_world.connected = false; }, 5},
        {"web session or no emulation", [] { g_world.terminal = false; }, 1},
    };
    for (const Condition& c : conditions) {
        SCOPED_TRACE(c.name);
        // The world is copied and put back, so each condition is tried alone and doesn't add to
        // the one before.
        const World saved = g_world;
        c.set();
        // One text serves three commands; of these, 13 is the one that takes a row number, and the
        // refusal must come whatever the text.
        for (std::uint32_t command : {12u, 13u, 14u}) EXPECT_EQ(run(id, command, z(u"0")), c.code);
        g_world = saved;
    }
}

TEST_F(ExternalControlTest, ProfileListStopsWhenTheNextNameAndTheEndDoNotFit) {
    const std::uint32_t id = open();
    std::u16string result;
    EXPECT_EQ(run(id, 5, u"", &result), 0u);
    EXPECT_EQ(result, texts({u"ALPHA", u"Bravo", u""}));
    // Names of 199 characters (400 bytes with the 0): 49 of them end at
    // 19,600 bytes; a 200-character name starting just under that, then the
    // empty text, once reached 20,002 bytes.
    g_world.profiles.assign(48, std::u16string(199, u'a'));
    // 48 names at 400 bytes are 19,200; this one adds 199 units with its zero, 398 bytes, which
    // makes 19,598.
    g_world.profiles.push_back(std::u16string(198, u'b'));  // ends at 19,598 bytes
    // 19,598 + 402 is 20,000, and the empty text that ends the list would bring it to 20,002.
    g_world.profiles.push_back(std::u16string(250, u'c'));  // shown as 200: 402 bytes
    g_world.profiles.push_back(u"d");
    EXPECT_EQ(run(id, 5, u"", &result), 0u);
    EXPECT_LE(result.size() * 2, EXTCTL_REQUEST_TEXT_LIMIT);
    // The name "d" would need just 4 bytes, but the list stops at the first name that doesn't fit
    // and doesn't look for shorter ones.
    EXPECT_EQ(result.size() * 2, 19598u + 2u);  // the long name does not fit, nor anything after it
    // Names 0 to 48 are in, so index 49 is the empty text that marks the end.
    EXPECT_EQ(ExtctlTextAt(result, 49), std::u16string());
    // Where it fits, a long name is cut to 200 characters.
    g_world.profiles = {std::u16string(250, u'c')};
    EXPECT_EQ(run(id, 5, u"", &result), 0u);
    EXPECT_EQ(ExtctlTextAt(result, 0)->size(), 200u);
}

TEST_F(ExternalControlTest, ConnectByProfileName) {
    auto sink = std::make_shared<RecordingSink>();
    const std::uint32_t id = open(sink);
    // The name is a known one, yet the answer is 3: a connected session refuses the command.
    EXPECT_EQ(run(id, 8, z(u"alpha")), 3u);  // already connected
    g_world.connected = false;
    EXPECT_EQ(run(id, 8, z(u"CHARLIE")), 2u);
    EXPECT_EQ(run(id, 8, u"bravo"), 2u);  // unterminated
    EXPECT_TRUE(g_world.calls.empty());
    // Matches "Bravo" whatever the case, and the selection gets its index, 1.
    EXPECT_EQ(run(id, 8, z(u"bRAVO")), 0u);
    EXPECT_EQ(g_world.calls, (std::vector<std::string>{"select 0 1", "connect 0"}));
    // The connection state was set to 1 and then to 0, one time each. The refused attempts above
    // added nothing to this list.
    EXPECT_EQ(g_world.states, (std::vector<int>{1, 0}));
    // A failed selection tells this channel, when it asked, that the session
    // is not connected, and nobody else.
    auto other = std::make_shared<RecordingSink>();
    const std::uint32_t other_id = open(other);
    EXPECT_EQ(run(other_id, 7, z(u"1")), 0u);
    // A number other than 1 turns notifications on as well.
    EXPECT_EQ(run(id, 7, z(u"12345")), 0u);
    g_world.select_ok = false;
    g_world.calls.clear();
    // The command still answers 0 when the selection fails; the client learns of it from the
    // notification. No connect follows.
    EXPECT_EQ(run(id, 8, z(u"ALPHA")), 0u);
    EXPECT_EQ(g_world.calls, (std::vector<std::string>{"select 0 0"}));
    ASSERT_EQ(sink->notices.size(), 1u);
    EXPECT_EQ(sink->notices[0].type, EXTCTL_NOTIFY_CONNECTION);
    // Session 0, not connected, and an empty name, since no profile was connected.
    EXPECT_EQ(sink->notices[0].text, texts({u"0", u"0", u""}));
    EXPECT_TRUE(other->notices.empty());
}

TEST_F(ExternalControlTest, DisconnectAndUnknownCommands) {
    const std::uint32_t id = open();
    EXPECT_EQ(run(id, 9), 0u);
    EXPECT_EQ(g_world.calls, std::vector<std::string>{"disconnect"});
    g_world.connected = false;
    // Without a connection there is nothing to end: the answer is 4.
    EXPECT_EQ(run(id, 9), 4u);
    std::u16string result;
    EXPECT_EQ(run(id, 6, u"", &result), 0u);
    // Command 6 reports whether the session is connected, here "0" because of the change above.
    EXPECT_EQ(result, z(u"0"));
    // 20 lies just past the highest command these tests use, and 0xFFFFFFFF would turn negative if
    // the number were read as signed.
    for (std::uint32_t command : {20u, 99u, 0xFFFFFFFFu}) EXPECT_EQ(run(id, command), 1u);
    // The session's profile name can be read while it isn't connected.
    EXPECT_EQ(run(id, 15, u"", &result), 0u);
    EXPECT_EQ(result, z(u"ALPHA"));
}

TEST_F(ExternalControlTest, VoiceCommandsWithoutAVoiceEngine) {
    const std::uint32_t id = open();
    std::u16string result;
    // With a session connected but no engine behind it, the three voice commands answer 5.
    EXPECT_EQ(run(id, 10, u"", &result), 5u);
    EXPECT_EQ(run(id, 11, z(u"app.xml")), 5u);
    EXPECT_EQ(run(id, 16, u"", &result), 5u);
    EXPECT_TRUE(result.empty());
    g_world.connected = false;
    // Unconnected, command 10 succeeds with an empty text, whereas command 11 goes on answering 5.
    EXPECT_EQ(run(id, 10, u"", &result), 0u);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(run(id, 11, z(u"app.xml")), 5u);
}

TEST_F(ExternalControlTest, NotificationsGoToChannelsThatAskedForThem) {
    auto connections = std::make_shared<RecordingSink>();
    auto scans = std::make_shared<RecordingSink>();
    auto none = std::make_shared<RecordingSink>();
    const std::uint32_t a = open(connections), b = open(scans);
    open(none);
    EXPECT_EQ(run(a, 7, z(u"1")), 0u);
    EXPECT_EQ(run(b, 19, z(u"1")), 0u);
    // A setting that isn't a number is refused and changes nothing: the scans below still reach
    // this channel.
    EXPECT_EQ(run(b, 19, z(u"x")), 2u);
    ExternalControlNotifyConnection(list(), 1, true);
    // Longer than a notification carries; the check below finds it cut to 8,999 characters.
    const std::string scan(10000, 'S');
    // A length of -1 means the data ends at its first zero. The next call passes 5, so the zero
    // inside "AB", "CD" is kept as data.
    ExternalControlNotifyScanData(list(), 1, 3, scan.c_str(), -1);
    ExternalControlNotifyScanData(list(), 0, 12, "AB\0CD", 5);
    ASSERT_EQ(connections->notices.size(), 1u);
    EXPECT_EQ(connections->notices[0].channel, a);
    EXPECT_EQ(connections->notices[0].text, texts({u"1", u"1", u"ALPHA"}));
    ASSERT_EQ(scans->notices.size(), 2u);
    EXPECT_EQ(scans->notices[0].type, EXTCTL_NOTIFY_SCAN);
    EXPECT_EQ(scans->notices[0].text, texts({u"1", u"3", std::u16string(8999, u'S'), u""}));
    // The inner zero looks just like a terminator, so reading this area text by text would give
    // "AB" and "CD" as two items.
    EXPECT_EQ(scans->notices[1].text, texts({u"0", u"12", std::u16string(u"AB\0CD", 5), u""}));
    EXPECT_TRUE(none->notices.empty());
    // 0 turns it off again.
    EXPECT_EQ(run(a, 7, z(u"0")), 0u);
    ExternalControlNotifyConnection(list(), 1, false);
    // Still the one from before, so the channel that turned them off got nothing.
    EXPECT_EQ(connections->notices.size(), 1u);
    // A client that does not read loses notifications; its channel stays.
    EXPECT_EQ(run(b, 7, z(u"1")), 0u);
    scans->reading = false;
    ExternalControlNotifyConnection(list(), 0, false);
    ExternalControlNotifyConnection(list(), 0, true);
    // The two refused deliveries aren't kept for later, and the next check shows the channel
    // itself is still there.
    EXPECT_EQ(scans->notices.size(), 2u);
    EXPECT_EQ(run(b, 0), b);
}

TEST_F(ExternalControlTest, PruningClosesChannelsWhoseConnectionEnded) {
    auto gone = std::make_shared<RecordingSink>();
    auto quiet = std::make_shared<RecordingSink>();
    const std::uint32_t a = open(gone), b = open(quiet);
    EXPECT_EQ(run(a, 7, z(u"1")), 0u);
    EXPECT_EQ(run(a, 19, z(u"1")), 0u);
    EXPECT_TRUE(ExternalControlHasClients(list()));
    // From here on the sink reports its connection as ended, though no close command was sent.
    gone->open = false;
    ExternalControlNotifyConnection(list(), 0, true);  // skipped, nothing waits
    EXPECT_TRUE(ExternalControlHasClients(list()));
    // The ended connection's channel is gone without a direct call to ExternalControlPrune; the
    // one left belongs to `quiet`.
    EXPECT_EQ(list().channels.size(), 1u);
    EXPECT_EQ(run(a, 0), 0u);
    // A client without windows is never pruned and still closes itself.
    ExternalControlPrune(list());
    EXPECT_EQ(run(b, 1), 0u);
    EXPECT_FALSE(ExternalControlHasClients(list()));
}

TEST_F(ExternalControlTest, ACommandArrivingWhileAnotherRunsIsAnsweredFive) {
    const std::uint32_t a = open(), b = open();
    g_world.connected = false;
    // 99 is no answer these requests give, so a 5 below proves that the nested calls ran.
    std::uint32_t nested_open = 99, nested_command = 99;
    std::size_t channels_during = 0;
    g_world.during_select = [&] {
        // Command 8 pumps messages while the profile is chosen: another
        // client's request and this client's connection end arrive then.
        nested_open = open();
        // Refused although it is for another channel than the busy one: a running command holds up
        // the whole list, not just its own channel.
        nested_command = run(b, 0);
        // The channel being closed is the one whose command is running. It is only marked for now;
        // the close takes effect once command 8 has returned, so the count goes from 2 during the
        // command to 1 after it.
        ExternalControlCloseChannel(list(), a);
        ExternalControlPrune(list());
        channels_during = list().channels.size();
    };
    // The running command finishes normally even though its own client has left.
    EXPECT_EQ(run(a, 8, z(u"ALPHA")), 0u);
    EXPECT_EQ(nested_open, 5u);
    EXPECT_EQ(nested_command, 5u);
    EXPECT_EQ(channels_during, 2u);  // the running channel was not freed under its command
    EXPECT_EQ(list().channels.size(), 1u);
    EXPECT_EQ(run(b, 0), b);
}

// ---- HostCfgs.bin

std::string record(const std::string& items) { return TerminalConfigFileHeader(items.size()) + items; }

// An item is its group, the data's length, a command letter and the data. item(0, 'A', "xy") gives
// the five bytes 0, 2, 'A', 'x', 'y'. The length has a single byte, so the data can't be longer
// than 255.
std::string item(int group, char command, const std::string& data) {
    return std::string(1, static_cast<char>(group)) + static_cast<char>(data.size()) + command + data;
}

// Puts each record behind its size in two bytes, low byte first. Records carry no host name: the
// place in the chain decides whose they are. An empty record is written as two zero bytes and
// keeps its place.
std::string chain(const std::vector<std::string>& records) {
    std::string out;
    for (const std::string& r : records) {
        out.push_back(static_cast<char>(r.size() & 0xFF));
        out.push_back(static_cast<char>(r.size() >> 8));
        out += r;
    }
    return out;
}

TEST_F(ExternalControlTest, VoiceItemIsSetReplacedAndRemovedInPlace) {
    // An unrelated item in front of the voice item, which each edit has to leave as it is.
    const std::string other = item(0, 'A', "xy");
    const std::string host0 = record(other + item(9, 'F', std::string("old.xml") + '\0'));
    // The second host's record shows whether an edit of the first disturbs what comes after it.
    const std::string host1 = record(item(1, 'B', "k"));
    WriteFileBytes(g_world.host_configs, chain({host0, host1}));
    const std::uint32_t id = open();
    std::u16string result;
    EXPECT_EQ(run(id, 18, z(u"ALPHA"), &result), 0u);
    // The file holds one byte per character; the reply has the name as UTF-16 with its terminator.
    EXPECT_EQ(result, z(u"old.xml"));
    EXPECT_EQ(run(id, 17, texts({u"ALPHA", u"new.xml"})), 0u);
    const std::string replaced = record(other + item(9, 'F', std::string("new.xml") + '\0'));
    EXPECT_EQ(ReadFileBytes(g_world.host_configs), chain({replaced, host1}));
    // An empty second text means remove. Both the record's size in the chain and the item length
    // in its header have to shrink with it.
    EXPECT_EQ(run(id, 17, texts({u"ALPHA", u""})), 0u);
    EXPECT_EQ(ReadFileBytes(g_world.host_configs), chain({record(other), host1}));
    EXPECT_EQ(run(id, 18, z(u"ALPHA"), &result), 0u);
    // A record without the voice item is no error: the command answers 0 with an empty text.
    EXPECT_TRUE(result.empty());
    // The last item of a record removed: the record goes when it is the
    // chain's last; before another host's record it is left empty, so that
    // record stays with its host (unlinking it moved every later record to
    // the host before).
    const std::string voice_only = record(item(9, 'F', std::string("a") + '\0'));
    WriteFileBytes(g_world.host_configs, chain({host1, voice_only}));
    // Bravo is profile 1, so its record is the chain's last and goes along with its two size
    // bytes.
    EXPECT_EQ(run(id, 17, texts({u"Bravo", u""})), 0u);
    EXPECT_EQ(ReadFileBytes(g_world.host_configs), chain({host1}));
    WriteFileBytes(g_world.host_configs, chain({voice_only, host1}));
    EXPECT_EQ(run(id, 17, texts({u"ALPHA", u""})), 0u);
    // ALPHA's record shrinks to size 0 but stays in the chain, so host1 is still second and still
    // belongs to Bravo.
    EXPECT_EQ(ReadFileBytes(g_world.host_configs), chain({"", host1}));
}

TEST_F(ExternalControlTest, VoiceItemRequestsAndRecordsThatAreRefused) {
    const std::string good = record(item(0, 'A', "xy"));
    struct Case {
        const char* name;
        std::string file;  // empty: no file
        std::u16string request;
        std::uint32_t command;
        std::uint32_t code;
    };
    // The header announces 50 bytes of items, but only the 5 of this item follow.
    const std::string body_past_record = TerminalConfigFileHeader(50) + item(0, 'A', "xy");
    // The item takes 6 bytes, 3 in front and 3 of data, while the header allows 4. It lies inside
    // the record yet runs past the body.
    const std::string item_past_body = TerminalConfigFileHeader(4) + item(0, 'A', "xyz");
    // Overwrites five characters of the header, from offset 37, with a length that has a letter in
    // it.
    const std::string bad_digits = std::string(good).replace(37, 5, "12a45");
    // Two kinds of refusal: 2 when the request itself is wrong, such as a missing terminator or an
    // unknown profile, and 99 when the request is fine but the file or the host's record can't be
    // used.
    const Case cases[] = {
        {"second text unterminated", chain({good}), z(u"ALPHA") + u"v", 17, 2},
        {"no second text", chain({good}), z(u"ALPHA"), 17, 2},
        {"name unterminated", chain({good}), u"ALPHA", 18, 2},
        {"empty name", chain({good}), texts({u"", u"v"}), 17, 2},
        {"unknown profile", chain({good}), texts({u"CHARLIE", u"v"}), 17, 2},
        {"no HostCfgs.bin", "", texts({u"ALPHA", u"v"}), 17, 99},
        {"no record for the host", chain({good}), texts({u"Bravo", u"v"}), 17, 99},
        {"body past the record", chain({body_past_record}), texts({u"ALPHA", u"v"}), 17, 99},
        {"item past the body", chain({item_past_body}), texts({u"ALPHA", u"v"}), 17, 99},
        {"length not digits", chain({bad_digits}), texts({u"ALPHA", u"v"}), 17, 99},
        {"read: item past the body", chain({item_past_body}), z(u"ALPHA"), 18, 99},
    };
    const std::uint32_t id = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left a file, and the one for a missing file depends on there
        // being none.
        std::remove(g_world.host_configs.c_str());
        if (!c.file.empty()) WriteFileBytes(g_world.host_configs, c.file);
        EXPECT_EQ(run(id, c.command, c.request), c.code);
        // Compares the whole file, so a refused edit must not have written even part of its
        // change. Where there was no file, the read has to come back empty.
        EXPECT_EQ(ReadFileBytes(g_world.host_configs), c.file);  // left as it was
    }
}

}  // namespace
