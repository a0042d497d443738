// 5250 end to end: the replay tool on the scripted host's traces (whole and
// in small reads, a wrong expected record failing with a diff), the host's
// own Sign On conversation and the recorded Sign On screen (where the
// recorded conversations lie beside the project) through the replay tool,
// and the real terminal core (session table, idle loop, connection manager
// with Telnet, the 5250 emulation) connected to the scripted TN5250 host on
// 127.0.0.1: it answers the query, the saved screen, Restore and both reads
// as the traces expect and shows its own Sign On screen row for row. A packet dissector then reads every
// record that went either way.
//
// The host runs in its own process group, started and stopped by the test.
#include "connection/tcp_test_support.h"
#include "connection/wire/wire_services.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "loopback_core_fixture.h"
#include "platform/format.h"
#include "session/emulation_port.h"
#include "emulation/ibm5250/field_checks.h"
#include "emulation/ibm5250/field_settings.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"
#include "support/command_output.h"
#include "support/recorded_testdata.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Only ends a hung run: a loaded machine may take long to start a host.
constexpr auto HOST_LIMIT = std::chrono::seconds(120);
constexpr int HOST_LIMIT_MS = std::chrono::milliseconds(HOST_LIMIT).count();
constexpr int QUIET_POLL_MS = 100;

const std::string SOURCE = KELVARA_SOURCE_DIR;
const std::string TRACES = SOURCE + "/tools/hosts/traces5250/";
// The scripted host's own Sign On conversation and the two screens it shows.
const std::string DEMO_FLOW = TRACES + "signon_demo.flow";
const std::string REPLAY = std::string(KELVARA_BIN_DIR) + "/replay";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> rows;
    std::istringstream in(text);
    std::string row;
    while (std::getline(in, row)) rows.push_back(row);
    return rows;
}

std::string trimmed(std::string row) {
    row.erase(row.find_last_not_of(" \r") + 1);
    return row;
}

// A screen picture (24 rows of text), each row without its trailing blanks.
std::vector<std::string> picture(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> rows;
    std::string row;
    while (std::getline(in, row)) rows.push_back(trimmed(row));
    rows.resize(24);
    return rows;
}

// A screen of the recorded conversation as it showed, when that lies beside
// the project; the scripted host's traces carry its screens, so a test that
// plays them compares with the pictures only where they are there.
std::optional<std::vector<std::string>> recorded_picture(const char* name) {
    const std::string file = std::string("5250/") + name;
    if (!test_support::MissingRecorded(SOURCE, {file.c_str()}).empty()) return std::nullopt;
    return picture(test_support::RecordedTestdata(SOURCE) + "/" + file);
}

std::vector<std::string> first_rows(const std::string& output, std::size_t count) {
    std::vector<std::string> rows = lines_of(output);
    rows.resize(count);
    for (std::string& row : rows) row = trimmed(row);
    return rows;
}

// ---- The replay tool

TEST(Ibm5250ReplayTool, TracesReplayCleanWholeAndInSmallReads) {
    for (const char* name : {"query", "save_restore", "password", "signoff"}) {
        std::string whole;
        for (const char* reads : {"", " --read-size 1", " --read-size 7"}) {
            SCOPED_TRACE(std::string(name) + reads);
            const test_support::CommandOutput out =
                test_support::RunCommand(REPLAY + " --emulation 5250" + reads + " " + TRACES + name + ".trace 2>&1");
            EXPECT_EQ(0, out.status) << out.out;
            if (whole.empty()) whole = out.out;
            EXPECT_EQ(whole, out.out) << "the screen does not depend on the reads";
        }
    }
}

TEST(Ibm5250ReplayTool, APasswordTravelsButIsNotShown) {
    const test_support::CommandOutput out = test_support::RunCommand(REPLAY + " --emulation 5250 " + TRACES + "password.trace");
    ASSERT_EQ(0, out.status) << out.out;
    const std::vector<std::string> rows = first_rows(out.out, 24);
    EXPECT_EQ("                Password", rows[6]);
    EXPECT_EQ("                User                                QUSER", rows[5]);
    EXPECT_EQ(std::string::npos, out.out.find("SECRET"));
    EXPECT_NE(std::string::npos, out.out.find("field   2 row  6 col  52 len   10 ffw 4800 mdt 1 reseq 0")) << out.out;
}

TEST(Ibm5250ReplayTool, ARecordThatDiffersGivesADiffAndFails) {
    test_support::TempDir dir;
    std::ifstream in(TRACES + "signoff.trace");
    std::ofstream out(dir.path() + "/wrong.trace");
    std::string line;
    while (std::getline(in, line)) {
        // The record Enter sends: its last byte ("F" of SIGNOFF) made wrong.
        if (line.rfind("> ", 0) == 0) line = line.substr(0, line.size() - 2) + "c7";
        out << line << "\n";
    }
    out.close();
    const test_support::CommandOutput result =
        test_support::RunCommand(REPLAY + " --emulation 5250 " + dir.path() + "/wrong.trace 2>&1 >/dev/null");
    EXPECT_NE(0, result.status);
    EXPECT_NE(std::string::npos, result.out.find("the client's record differs")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("first difference at byte 22")) << result.out;
}

TEST(Ibm5250ReplayTool, TheRecordedSignOnScreenRowForRow) {
    if (const std::string missing = test_support::MissingRecorded(SOURCE, {"5250/signon.flow", "5250/signon.screen.txt"});
        !missing.empty())
        GTEST_SKIP() << missing;
    const std::string flow = test_support::RecordedTestdata(SOURCE) + "/5250/signon.flow";
    for (const char* reads : {"", " --read-size 3"}) {
        SCOPED_TRACE(reads);
        const test_support::CommandOutput out =
            test_support::RunCommand(REPLAY + " --emulation 5250 --records 1" + reads + " " + flow);
        ASSERT_EQ(0, out.status) << out.out;
        EXPECT_EQ(*recorded_picture("signon.screen.txt"), first_rows(out.out, 24)) << out.out;
    }
}

TEST(Ibm5250ReplayTool, TheScriptedHostsOwnSignOnAndMenuRowForRow) {
    for (const char* reads : {"", " --read-size 3"}) {
        SCOPED_TRACE(reads);
        const test_support::CommandOutput sign_on =
            test_support::RunCommand(REPLAY + " --emulation 5250 --records 1" + reads + " " + DEMO_FLOW);
        ASSERT_EQ(0, sign_on.status) << sign_on.out;
        EXPECT_EQ(picture(TRACES + "signon_demo.screen.txt"), first_rows(sign_on.out, 24)) << sign_on.out;
        const test_support::CommandOutput menu =
            test_support::RunCommand(REPLAY + " --emulation 5250" + reads + " " + DEMO_FLOW);
        ASSERT_EQ(0, menu.status) << menu.out;
        EXPECT_EQ(picture(TRACES + "menu_demo.screen.txt"), first_rows(menu.out, 24)) << menu.out;
    }
}

// ---- The scripted host and the real core

struct ScriptedHost {
    pid_t pid = -1;
    int port = 0;
    int output = -1;
    std::string text;

    bool start(const std::vector<std::string>& arguments, std::string* error) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            std::vector<std::string> args{"python3", SOURCE + "/tools/hosts/tn5250_host.py"};
            args.insert(args.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        output = fds[0];
        if (pid < 0) return false;
        ::setpgid(pid, pid);
        if (!read_until("\n", HOST_LIMIT_MS) || std::sscanf(text.c_str(), "port %d", &port) != 1) {
            *error = "the scripted host did not start: " + text;
            return false;
        }
        return true;
    }

    // Reads the host's output until it holds `marker`; false after wait_ms.
    bool read_until(const std::string& marker, int wait_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (text.find(marker) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[512];
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n <= 0) return false;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    ~ScriptedHost() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (output >= 0) ::close(output);
    }
};

// What the core sent and received, record by record.
std::vector<std::string> sent_records;
std::string sending;
std::vector<std::string> received_records;
std::string receiving;
// Catalogue groups the session showed.
std::vector<int> catalogue_groups;
void (*real_catalog_message)(int, int, int, int) = nullptr;
// Both directions in the order they happened: 'I' host to us, 'O' us to the host.
std::vector<std::pair<char, std::string>> conversation;
int (*real_send)(int, bool, const void*, int) = nullptr;
void (*real_host_data)(int, const BYTE*, WORD, bool, bool) = nullptr;

std::string run(const std::string& command) { return test_support::RunCommand(command).out; }

class Ibm5250ScriptedHostTest : public loopback_core::LoopbackCoreTest {
protected:
    void SetUp() override {
        start_core(24, 80);
        sent_records.clear();
        sending.clear();
        received_records.clear();
        receiving.clear();
        conversation.clear();
        catalogue_groups.clear();
        real_catalog_message = Screen().Display_catalog_message;
        Screen().Display_catalog_message = [](int group, int count, int width, int timeout) {
            catalogue_groups.push_back(group);
            real_catalog_message(group, count, width, timeout);
        };
        HostLinkPort link = Host_link();
        real_send = link.Send_to_host;
        link.Send_to_host = [](int session, bool eor, const void* data, int length) {
            sending.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
            if (eor) {
                sent_records.push_back(sending);
                conversation.emplace_back('O', sending);
                sending.clear();
            }
            return real_send(session, eor, data, length);
        };
        Bind_host_link_port(link);
        EmulationPort& port = Emulation_port(EMULATION_5250);
        real_host_data = port.Host_data;
        port.Host_data = [](int index, const BYTE* data, WORD length, bool end_of_record, bool more) {
            receiving.append(reinterpret_cast<const char*>(data), length);
            if (end_of_record) {
                received_records.push_back(receiving);
                conversation.emplace_back('I', receiving);
                receiving.clear();
            }
            real_host_data(index, data, length, end_of_record, more);
        };
    }

    std::vector<std::string> shown() const {
        std::vector<std::string> rows;
        for (const std::string& row : ScreenText(*screen_)) rows.push_back(trimmed(row));
        rows.resize(24);
        return rows;
    }
};

TEST_F(Ibm5250ScriptedHostTest, QuerySaveRestoreReadsAndTheSignOnScreen) {
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "host records cut in 3-byte pieces" : "whole records");
        if (cut) {
            TearDown();
            SetUp();
        }
        ScriptedHost host;
        std::string error;
        // The host's own Sign On screen last, so that it stays shown.
        std::vector<std::string> arguments{TRACES + "query.trace", TRACES + "save_restore.trace", DEMO_FLOW,
                                           "--flow-records", "1"};
        if (cut) arguments.push_back("--cut");
        ASSERT_TRUE(host.start(arguments, &error)) << error;
        ASSERT_TRUE(LoopbackCoreTest::connect(static_cast<std::uint16_t>(host.port), "midrange", "IBM-3179-2", HOST_LIMIT))
            << Get_telnet_session(0)->status_text << host.text;
        ASSERT_EQ(Session_table[0]->emulation_type, EMULATION_5250);
        // Query reply, saved screen, two Read Screens, Read Immediate; then
        // the Sign On screen, the last record.
        ASSERT_TRUE(pass_until([] { return sent_records.size() >= 5 && received_records.size() >= 9; }, HOST_LIMIT,
                               QUIET_POLL_MS))
            << "sent " << sent_records.size() << " received " << received_records.size() << "\n" << host.text;
        while (pass(QUIET_POLL_MS) || Redisplay_needed) {
        }
        ASSERT_TRUE(host.read_until("played", HOST_LIMIT_MS)) << host.text;
        EXPECT_NE(std::string::npos, host.text.find(" 0 differences")) << host.text;
        EXPECT_EQ(picture(TRACES + "signon_demo.screen.txt"), shown());
        if (::testing::Test::HasFailure()) return;
        if (cut) break;

        // A dissector reads every record of the conversation.
        if (std::system("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1") != 0)
            continue;
        std::size_t records_written = sent_records.size() + received_records.size();
        const std::string dump = dir_.path() + "/records.txt";
        const std::string pcap = dir_.path() + "/records.pcap";
        {
            std::ofstream out(dump);
            auto write = [&](char direction, const std::string& bytes) {
                out << direction << " 000000";
                for (unsigned char x : bytes) {
                    out << FormatString(" %02x", x);
                    if (x == 0xFF) out << " ff";  // IAC doubled on the wire
                }
                out << " ff ef\n";
            };
            // TERMINAL-TYPE IBM-3179-2, then EOR and BINARY both ways, as the host negotiates.
            out << "I 000000 ff fd 18 ff fa 18 01 ff f0\n";
            out << "O 000000 ff fb 18 ff fa 18 00 49 42 4d 2d 33 31 37 39 2d 32 ff f0\n";
            out << "I 000000 ff fd 19 ff fb 19 ff fd 00 ff fb 00\n";
            out << "O 000000 ff fb 19 ff fd 19 ff fb 00 ff fd 00\n";
            // Host and client records in the order the traces play them.
            const int order[][2] = {{'I', 0}, {'O', 0}, {'I', 1}, {'I', 2}, {'O', 1}, {'I', 3}, {'I', 4}, {'O', 2},
                                    {'I', 5}, {'I', 6}, {'O', 3}, {'I', 7}, {'O', 4}};
            for (const auto& step : order) {
                const auto& records = step[0] == 'I' ? received_records : sent_records;
                if (static_cast<std::size_t>(step[1]) < records.size()) write(static_cast<char>(step[0]), records[step[1]]);
            }
            for (std::size_t n = 8; n < received_records.size(); ++n) write('I', received_records[n]);
            // The other traces' records as they are written there.
            for (const char* name : {"password", "signoff"}) {
                std::ifstream trace(TRACES + name + ".trace");
                std::string line;
                while (std::getline(trace, line)) {
                    if (line.size() < 3 || (line[0] != '<' && line[0] != '>')) continue;
                    std::string bytes;
                    for (std::size_t i = 2; i + 1 < line.size(); i += 2)
                        bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
                    write(line[0] == '<' ? 'I' : 'O', bytes);
                    ++records_written;
                }
            }
        }
        const std::string make = "text2pcap -q -D -T 23,40000 -4 127.0.0.1,127.0.0.1 '" + dump + "' '" + pcap + "' 2>&1";
        ASSERT_EQ(0, std::system(make.c_str())) << run(make);
        const std::string all = run("tshark -r '" + pcap + "' -V 2>&1");
        // The dissector reads the data after a Restore Screen command as a
        // stream of further commands; a saved screen (state block, cells,
        // field entries) is not one, so those two frames (our saved screen,
        // 9, and the host's Restore Screen carrying it, 13) are the only ones
        // it may find malformed. Every other record must read cleanly.
        const std::string malformed =
            run("tshark -r '" + pcap + "' -Y _ws.malformed -T fields -e frame.number 2>/dev/null");
        std::printf("frames the dissector found malformed: %s\n", malformed.empty() ? "none" : malformed.c_str());
        for (const std::string& frame : lines_of(malformed))
            EXPECT_TRUE(frame == "9" || frame == "13") << "frame " << frame << " malformed:\n" << all;
        EXPECT_NE(std::string::npos, all.find("Save Screen Operation (0x04)")) << all;
        const std::string codes = run("tshark -r '" + pcap + "' -Y tn5250 -T fields -e tn5250.operation_code 2>/dev/null");
        // Every record was taken as a 5250 record.
        EXPECT_EQ(records_written, lines_of(codes).size()) << codes;
    }
}

// Keys through the core's pending-input queue, taken from it as the
// terminal window's idle step takes them.
void take_input() {
    while (Key_available()) Process_one_input();
}
void queue_keys(std::initializer_list<WORD> keys) {
    for (const WORD key : keys) Append_key(key, INPUT_KEY, 0);
    take_input();
}
void queue_text(const char* text) {
    for (const char* c = text; *c; ++c) Append_key(static_cast<BYTE>(*c), INPUT_KEY, 0);
    take_input();
}

std::string field_cells(int row, int column, int length) {
    const Screen5250* screen = Screen5250_table[0];
    std::string out;
    for (int i = 0; i < length; ++i) {
        const BYTE b = screen->presentation_space[(row - 1) * Columns_5250(*screen) + column - 1 + i];
        out += b == 0 ? '.' : static_cast<char>(b);
    }
    return out;
}

// The keys as the keyboard queues them (the terminal core's key codes), which
// the 5250 key translation turns into the 5250 keys: New Line is Enter, F3,
// Ctrl+A Attention, Esc Reset, Ctrl+G Help, Ctrl+S System Request, Enter
// (CR) Field Exit.
constexpr WORD KEY_ENTER = 0x0A, KEY_F3 = 0x3D00, KEY_ATTENTION = 0x01, KEY_RESET = 0x1B, KEY_HELP = 0x07,
               KEY_SYSTEM_REQUEST = 0x13, KEY_FIELD_EXIT = 0x0D;

TEST_F(Ibm5250ScriptedHostTest, SignOnWithKeysThroughTheQueueToSignOff) {
    ScriptedHost host;
    std::string error;
    ASSERT_TRUE(host.start({TRACES + "signon_keys.trace"}, &error)) << error;
    ASSERT_TRUE(LoopbackCoreTest::connect(static_cast<std::uint16_t>(host.port), "midrange", "IBM-3179-2", HOST_LIMIT))
        << Get_telnet_session(0)->status_text << host.text;
    // Each record is painted as it ends (no delayed repaint), so each check
    // reads the screen the last record left, the host's error line included.
    pConfig->DsptParcelOption25 = 0;
    auto settle = [] {
        while (pass(QUIET_POLL_MS) || Redisplay_needed || Key_available()) {
        }
    };
    auto until_received = [&](std::size_t count) {
        const bool got = pass_until([count] { return received_records.size() >= count; }, HOST_LIMIT, QUIET_POLL_MS);
        settle();
        return got;
    };
    auto until_sent = [&](std::size_t count) {
        return pass_until([count] { return sent_records.size() >= count; }, HOST_LIMIT, QUIET_POLL_MS);
    };

    // Sign On: user, Field Exit, password (made up), Enter.
    ASSERT_TRUE(until_received(1)) << host.text;
    EXPECT_EQ(picture(TRACES + "signon_trace.screen.txt"), shown());
    EXPECT_NE(std::string::npos, shown()[0].find("Sign On")) << shown()[0];
    queue_text("DEMOUSR");
    queue_keys({KEY_FIELD_EXIT});
    queue_text("DEMOPWD");
    queue_keys({KEY_ENTER});
    ASSERT_TRUE(until_sent(1)) << host.text;
    EXPECT_EQ(std::string::npos, shown()[6].find("DEMOPWD")) << "the password is not shown";

    // The Main Menu, shown as the trace writes it; then 1 and Enter.
    ASSERT_TRUE(until_received(2)) << host.text;
    EXPECT_EQ(picture(TRACES + "menu_trace.screen.txt"), shown());
    EXPECT_NE(std::string::npos, shown()[0].find("Main Menu")) << shown()[0];
    queue_text("1");
    queue_keys({KEY_ENTER});
    ASSERT_TRUE(until_sent(2)) << host.text;

    // A letter in the numeric-only field: operator error 9 on a message
    // screen, nothing typed; Reset clears it, then 5 goes in.
    ASSERT_TRUE(until_received(3)) << host.text;
    queue_text("A");
    settle();
    EXPECT_EQ(std::vector<int>{Operator_error_group_5250(9)}, catalogue_groups);
    EXPECT_EQ(".....", field_cells(5, 13, 5));
    queue_keys({KEY_RESET});
    settle();
    queue_text("5");
    queue_keys({KEY_ENTER});
    ASSERT_TRUE(until_sent(3)) << host.text;

    // The host's error line: error state, a typed key is refused until Reset;
    // Attention and Help are taken and send their flag records.
    ASSERT_TRUE(until_received(4)) << host.text;
    EXPECT_EQ("0009 Enter numbers only", shown()[23].substr(1)) << shown()[23];
    queue_text("7");
    settle();
    EXPECT_EQ("5....", field_cells(5, 13, 5)) << "refused in error state";
    EXPECT_EQ(3u, sent_records.size());
    queue_keys({KEY_ATTENTION});
    ASSERT_TRUE(until_sent(4)) << host.text;
    queue_keys({KEY_HELP});
    ASSERT_TRUE(until_sent(5)) << host.text;

    // The request line: an option and Enter.
    ASSERT_TRUE(until_received(5)) << host.text;
    queue_keys({KEY_SYSTEM_REQUEST});
    queue_text("ENDRQS");
    queue_keys({KEY_ENTER});
    ASSERT_TRUE(until_sent(6)) << host.text;

    // F3 on the User Tasks menu signs off.
    ASSERT_TRUE(until_received(6)) << host.text;
    queue_keys({KEY_F3});
    ASSERT_TRUE(until_sent(7)) << host.text;
    ASSERT_TRUE(until_received(7)) << host.text;
    EXPECT_EQ(" SIGNED OFF", shown()[0]);

    ASSERT_TRUE(host.read_until("played", HOST_LIMIT_MS)) << host.text;
    EXPECT_NE(std::string::npos, host.text.find(" 0 differences")) << host.text;

    // The dissector reads every record both ways.
    if (std::system("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed";
    const std::string dump = dir_.path() + "/signon.txt";
    const std::string pcap = dir_.path() + "/signon.pcap";
    {
        std::ofstream out(dump);
        out << "I 000000 ff fd 18 ff fa 18 01 ff f0\n";
        out << "O 000000 ff fb 18 ff fa 18 00 49 42 4d 2d 33 31 37 39 2d 32 ff f0\n";
        out << "I 000000 ff fd 19 ff fb 19 ff fd 00 ff fb 00\n";
        out << "O 000000 ff fb 19 ff fd 19 ff fb 00 ff fd 00\n";
        for (const auto& [direction, bytes] : conversation) {
            out << direction << " 000000";
            for (unsigned char x : bytes) {
                out << FormatString(" %02x", x);
                if (x == 0xFF) out << " ff";
            }
            out << " ff ef\n";
        }
    }
    const std::string make = "text2pcap -q -D -T 23,40000 -4 127.0.0.1,127.0.0.1 '" + dump + "' '" + pcap + "' 2>&1";
    ASSERT_EQ(0, std::system(make.c_str())) << run(make);
    const std::string malformed = run("tshark -r '" + pcap + "' -Y _ws.malformed -T fields -e frame.number 2>/dev/null");
    EXPECT_EQ("", malformed) << run("tshark -r '" + pcap + "' -V 2>&1");
    // What the dissector read from our records: SNA flags, opcode, AID, and the
    // rows and columns of the cursor and of each field's data.
    const std::string ours =
        run("tshark -r '" + pcap + "' -Y 'tn5250 && tcp.srcport == 40000' -T fields -E separator=';' "
            "-e tn5250.header_flags -e tn5250.operation_code -e tn5250.aid -e tn5250.buffer_x -e tn5250.buffer_y "
            "2>/dev/null");
    std::printf("our records as the dissector reads them:\n%s", ours.c_str());
    const std::vector<std::string> expected = {
        "0x00;0x03;0xf1;7,6,7;60,53,53", "0x00;0x03;0xf1;20,20;8,7", "0x00;0x03;0xf1;5,5;14,13",
        "0x40;0x00;;;", "0x01;0x00;;;", "0x04;0x00;;;", "0x00;0x03;0x33;20;7",
    };
    EXPECT_EQ(expected, lines_of(ours)) << ours;
}

namespace {
std::string traced;    // what the console's traffic trace was sent
std::string net_log;   // the network log's hex dumps, as the bytes they show
}  // namespace

// Regression: at log level 0 the key trace spelt every key ("Key hit:
// <0055>"), and the dumps of sent data (the log, the network log, the
// console's traffic trace) showed the password typed into the non-display
// field of the sign-on screen.
TEST_F(Ibm5250ScriptedHostTest, PasswordTypedIntoANonDisplayFieldReachesNoLogOrTrace) {
    const std::string log = dir_.path() + "/kelvara.log";
    SetLogSettings(0, 0xFFFFFFFF, log.c_str(), 1 << 22, 0);
    traced.clear();
    net_log.clear();
    WireServices services = Wire_services();
    services.SM_get_traffic_trace = [] { return DWORD{1}; };
    services.SM_send_message = [](DWORD, int, const void* body, int length) {
        traced.append(static_cast<const char*>(body), static_cast<std::size_t>(length));
        return length;
    };
    services.Netlog_is_enabled = [] { return true; };
    services.Netlog_write = [](const char*, bool) { return 1; };
    services.Netlog_hex_dump = [](const void* buffer, int length, bool) {
        net_log.append(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
    };
    Set_wire_services(services);

    ScriptedHost host;
    std::string error;
    ASSERT_TRUE(host.start({TRACES + "signon_keys.trace"}, &error)) << error;
    ASSERT_TRUE(LoopbackCoreTest::connect(static_cast<std::uint16_t>(host.port), "midrange", "IBM-3179-2", HOST_LIMIT))
        << Get_telnet_session(0)->status_text << host.text;
    ASSERT_TRUE(pass_until([] { return received_records.size() >= 1; }, HOST_LIMIT, QUIET_POLL_MS)) << host.text;
    while (pass(QUIET_POLL_MS) || Redisplay_needed || Key_available()) {
    }
    queue_text("DEMOUSR");
    queue_keys({KEY_FIELD_EXIT});
    queue_text("DEMOPWD");
    queue_keys({KEY_ENTER});
    ASSERT_TRUE(pass_until([] { return sent_records.size() >= 1; }, HOST_LIMIT, QUIET_POLL_MS)) << host.text;
    ASSERT_TRUE(pass_until([] { return received_records.size() >= 2; }, HOST_LIMIT, QUIET_POLL_MS)) << host.text;

    // The password did go to the host, in EBCDIC.
    const std::string ebcdic = "\xC4\xC5\xD4\xD6\xD7\xE6\xC4";  // DEMOPWD
    ASSERT_NE(std::string::npos, sent_records[0].find(ebcdic));
    ASSERT_NE(std::string::npos, sent_records[0].find("\xC4\xC5\xD4\xD6\xE4\xE2\xD9"));  // DEMOUSR
    CloseLog();
    const std::string written = test_support::ReadFileBytes(log);
    ASSERT_FALSE(written.empty());
    EXPECT_NE(std::string::npos, written.find("Key hit: <**>")) << "the password's keys are traced masked";
    EXPECT_EQ(std::string::npos, written.find("Key hit: <0055>")) << "typed text is traced by kind only";
    ASSERT_FALSE(traced.empty());
    ASSERT_FALSE(net_log.empty());
    // The log's hex dump shows the bytes as hex pairs.
    std::string ebcdic_hex;
    for (unsigned char c : ebcdic) ebcdic_hex += FormatString("%02X ", c);
    ebcdic_hex.pop_back();
    for (const auto& [name, text] : {std::pair{"log", written}, {"traffic trace", traced}, {"network log", net_log}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::string::npos, text.find(ebcdic));
        EXPECT_EQ(std::string::npos, text.find("DEMOPWD"));
        EXPECT_EQ(std::string::npos, text.find(ebcdic_hex));
    }
    EXPECT_EQ(std::string::npos, written.find("<0050>")) << "a password key (P) was spelt";
    struct stat st {};
    ASSERT_EQ(0, ::stat(log.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << "the log is private";
}

TEST_F(Ibm5250ScriptedHostTest, AScanLandsInTheAnnotatedFieldAndAutoEnterSendsIt) {
    ScriptedHost host;
    std::string error;
    ASSERT_TRUE(host.start({TRACES + "scan_annotated.trace"}, &error)) << error;
    // Field scan settings on, Enter after every scan.
    pConfig->FieldScanAttributes5250 = 1;
    pConfig->AutoEnterMode = 1;
    ASSERT_TRUE(LoopbackCoreTest::connect(static_cast<std::uint16_t>(host.port), "midrange", "IBM-3179-2", HOST_LIMIT))
        << Get_telnet_session(0)->status_text << host.text;
    // Set again: the host's own configuration is loaded on connecting.
    pConfig->FieldScanAttributes5250 = 1;
    pConfig->AutoEnterMode = 1;
    ASSERT_TRUE(pass_until([] { return received_records.size() >= 1; }, HOST_LIMIT, QUIET_POLL_MS)) << host.text;
    while (pass(QUIET_POLL_MS) || Redisplay_needed) {
    }
    ASSERT_EQ("ITM", std::string(Field_settings_5250().fields[1].data_ids)) << "the annotation was read";
    // The scan as the scanner's data reach the core: queued, then routed.
    const std::string data = "ITM4711";
    ASSERT_TRUE(Append_key_sequence(static_cast<WORD>(data.size()), reinterpret_cast<const BYTE*>(data.data()),
                                    INPUT_SCAN, 7));
    take_input();
    ASSERT_TRUE(pass_until([] { return sent_records.size() >= 1; }, HOST_LIMIT, QUIET_POLL_MS)) << host.text;
    ASSERT_TRUE(pass_until([] { return received_records.size() >= 2; }, HOST_LIMIT, QUIET_POLL_MS)) << host.text;
    ASSERT_TRUE(host.read_until("played", HOST_LIMIT_MS)) << host.text;
    EXPECT_NE(std::string::npos, host.text.find(" 0 differences")) << host.text;

    if (std::system("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed";
    const std::string dump = dir_.path() + "/scan.txt";
    const std::string pcap = dir_.path() + "/scan.pcap";
    {
        std::ofstream out(dump);
        out << "I 000000 ff fd 18 ff fa 18 01 ff f0\n";
        out << "O 000000 ff fb 18 ff fa 18 00 49 42 4d 2d 33 31 37 39 2d 32 ff f0\n";
        out << "I 000000 ff fd 19 ff fb 19 ff fd 00 ff fb 00\n";
        out << "O 000000 ff fb 19 ff fd 19 ff fb 00 ff fd 00\n";
        for (const auto& [direction, bytes] : conversation) {
            out << direction << " 000000";
            for (unsigned char x : bytes) {
                out << FormatString(" %02x", x);
                if (x == 0xFF) out << " ff";
            }
            out << " ff ef\n";
        }
    }
    const std::string make = "text2pcap -q -D -T 23,40000 -4 127.0.0.1,127.0.0.1 '" + dump + "' '" + pcap + "' 2>&1";
    ASSERT_EQ(0, std::system(make.c_str())) << run(make);
    EXPECT_EQ("", run("tshark -r '" + pcap + "' -Y _ws.malformed -T fields -e frame.number 2>/dev/null"));
    const std::string ours =
        run("tshark -r '" + pcap + "' -Y 'tn5250 && tcp.srcport == 40000' -T fields -E separator=';' "
            "-e tn5250.header_flags -e tn5250.operation_code -e tn5250.aid -e tn5250.buffer_x -e tn5250.buffer_y "
            "2>/dev/null");
    std::printf("our scan record as the dissector reads it: %s", ours.c_str());
    // Field Exit left Item for Name (the next input field, wrapping): the cursor
    // is there when Enter goes; Item's data follow.
    EXPECT_EQ(std::vector<std::string>{"0x00;0x03;0xf1;3,5;26,26"}, lines_of(ours)) << ours;
}

TEST_F(Ibm5250ScriptedHostTest, AClientThatRefusesBinaryIsTurnedAway) {
    // The host's own refusal, checked with a raw client that answers WONT.
    ScriptedHost host;
    std::string error;
    ASSERT_TRUE(host.start({TRACES + "query.trace"}, &error)) << error;
    const std::string answer = run("python3 -c \"import socket\n"
                                   "s=socket.create_connection(('127.0.0.1'," +
                                   std::to_string(host.port) +
                                   "), timeout=10)\n"
                                   "def take(n):\n"
                                   "    b=b''\n"
                                   "    while len(b)<n: b+=s.recv(n-len(b))\n"
                                   "take(3); s.sendall(bytes([255,251,24])); take(6)\n"
                                   "s.sendall(bytes([255,250,24,0])+b'IBM-3179-2'+bytes([255,240])); take(12)\n"
                                   "s.sendall(bytes([255,251,25,255,253,25,255,252,0]))\n"
                                   "print('closed' if s.recv(100)==b'' else 'open')\"");
    EXPECT_NE(std::string::npos, answer.find("closed")) << answer;
    ASSERT_TRUE(host.read_until("refused", HOST_LIMIT_MS)) << host.text;
}

}  // namespace
