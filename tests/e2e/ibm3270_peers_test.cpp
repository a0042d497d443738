// A 3270 session end to end against a real TN3270 server: the terminal
// core's session table and idle loop, the connection manager with Telnet and
// the 3270 emulation, all real, connected to a mainframe emulator's console
// port on 127.0.0.1 that shows a screen of the test's own (its logo file).
// Then s3270 reads the same device, and its rows are compared with ours row
// for row (one client after the other: the device serves one at a time).
//
// The same for the scripted TN3270 host of tools/hosts, playing a recorded
// mainframe conversation plainly and over TN3270E: s3270 and our core each
// show the screens the recording saw.
//
// And the scripted host's own traces (unprotected fields, SFE colours, RA,
// EUA, PT, GE, a structured-field query), plain, over TN3270E and cut inside
// the TN3270E header: s3270 and our core show the same rows and field map.
//
// Then what we send: Enter, PF3 and PA1 to the mainframe emulator, and the
// answers to the scripted host's form, reads and queries, each record read
// back by tshark's TN3270 dissector from a loopback capture, and the AID
// records compared with those s3270 sends for the same keys.
//
// Each server runs in its own process group, started and stopped by the test.
#include "connection/tcp_test_support.h"
#include "emulation/ibm3270/ibm3270_services.h"
#include "session/host_link_port.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "hosts/telnet_host.h"
#include "loopback_core_fixture.h"
#include "support/command_output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr const char* HERCULES = "/usr/bin/hercules";
constexpr const char* S3270 = "/usr/bin/s3270";
constexpr auto HOST_LIMIT = std::chrono::seconds(15);
constexpr int QUIET_POLL_MS = 100;

// The server's screen: a protected title, an intensified line, an
// unprotected field and the device number the server fills in.
constexpr const char* LOGO =
    "@SBA 0,0\n@SF P\nKELVARA 3270 PEER SCREEN\n"
    "@SBA 2,10\n@SF HP\nINTENSIFIED TEXT\n"
    "@SBA 4,0\n@SF P\nDevice $(CCUU) on $(HOSTNAME)\n"
    "@SBA 6,5\n@SF P\nLAST ROW COLUMN TEST\n"
    "@SBA 23,60\n@SF P\nBOTTOM RIGHT\n";

struct Hercules {
    pid_t pid = -1;
    int output = -1;  // the server's standard output, read to wait on it

    bool start(const std::string& folder, int port, std::string* error) {
        const std::string config = folder + "/hercules.cnf";
        const std::string logo = folder + "/logo.txt";
        test_support::WriteFileBytes(config, "CPUSERIAL 000001\nCPUMODEL 3090\nMAINSIZE 16\nNUMCPU 1\nCNSLPORT 127.0.0.1:" +
                                                 std::to_string(port) + "\n0010 3270\n");
        test_support::WriteFileBytes(logo, LOGO);
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::chdir(folder.c_str());
            ::execl(HERCULES, HERCULES, "-d", "-f", config.c_str(), "-b", logo.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        output = fds[0];
        if (pid < 0) return false;
        ::setpgid(pid, pid);
        const auto deadline = std::chrono::steady_clock::now() + HOST_LIMIT;
        std::string log;
        while (!hosts::Listening_on_loopback(static_cast<std::uint16_t>(port))) {
            if (std::chrono::steady_clock::now() >= deadline) {
                *error = "the server did not listen; it wrote: " + log;
                return false;
            }
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, QUIET_POLL_MS) > 0) {
                char buffer[512];
                const ssize_t n = ::read(output, buffer, sizeof buffer);
                if (n > 0) log.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return true;
    }

    ~Hercules() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (output >= 0) ::close(output);
    }
};

// The scripted host, started with its flow and options; its first output
// line names its port.
struct ScriptedHost {
    pid_t pid = -1;
    int port = 0;

    bool start(const std::string& flow, const std::vector<std::string>& options, std::string* error) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            std::vector<std::string> args{"python3", std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/tn3270_host.py", flow};
            args.insert(args.end(), options.begin(), options.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid < 0) return false;
        ::setpgid(pid, pid);
        std::string line;
        char c = 0;
        pollfd p{fds[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 15000) > 0 && ::read(fds[0], &c, 1) == 1) line += c;
        ::close(fds[0]);
        if (std::sscanf(line.c_str(), "port %d", &port) != 1) {
            *error = "the scripted host did not start: " + line;
            return false;
        }
        return true;
    }

    ~ScriptedHost() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

const std::string LOGIN_FLOW = std::string(KELVARA_SOURCE_DIR) + "/../shared/testdata/3270/login.flow";

std::vector<std::string> screen_file(const char* name) {
    const std::string path = std::string(KELVARA_SOURCE_DIR) + "/../shared/testdata/3270/" + name;
    const test_support::CommandOutput text = test_support::RunCommand("cat '" + path + "'");
    std::vector<std::string> rows;
    std::size_t at = 0;
    while (at < text.out.size()) {
        std::size_t end = text.out.find('\n', at);
        if (end == std::string::npos) end = text.out.size();
        std::string row = text.out.substr(at, end - at);
        row.erase(row.find_last_not_of(" \r") + 1);
        rows.push_back(row);
        at = end + 1;
    }
    rows.resize(24);
    return rows;
}

// s3270's screen of a host on the port, after the host has sent its records.
std::vector<std::string> s3270_rows(int port, int wait_seconds) {
    const std::string script = "Connect(127.0.0.1:" + std::to_string(port) + ")\\nWait(10,Output)\\nWait(" +
                               std::to_string(wait_seconds) + ",Seconds)\\nAscii()\\nQuit()\\n";
    const test_support::CommandOutput oracle =
        test_support::RunCommand("printf '" + script + "' | timeout 40 " + std::string(S3270) + " -model 3278-2 2>&1");
    std::vector<std::string> rows;
    std::size_t at = 0;
    while ((at = oracle.out.find("data: ", at)) != std::string::npos) {
        const std::size_t end = oracle.out.find('\n', at);
        std::string row = oracle.out.substr(at + 6, end - at - 6);
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
        at = end;
    }
    return rows;
}

std::string hex(const std::string& bytes) { return tcp_test::hex(bytes.data(), static_cast<int>(bytes.size())); }

// The host data the emulation was given, recorded on the way in.
std::string received;
int records_received = 0;
void (*real_host_data)(int, const BYTE*, WORD, bool, bool) = nullptr;

std::string trimmed(std::string row) {
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

class Ibm3270HerculesTest : public loopback_core::LoopbackCoreTest {
protected:
    void SetUp() override {
        if (::access(HERCULES, X_OK) != 0 || ::access(S3270, X_OK) != 0)
            GTEST_SKIP() << "hercules or s3270 not installed (scripts/setup-deps installs them)";
        start_core(24, 80);
        received.clear();
        records_received = 0;
        EmulationPort& port = Emulation_port(EMULATION_3270);
        real_host_data = port.Host_data;
        port.Host_data = [](int index, const BYTE* data, WORD length, bool end_of_record, bool more_data) {
            received.append(reinterpret_cast<const char*>(data), length);
            if (end_of_record) {
                received += "|";
                ++records_received;
            }
            real_host_data(index, data, length, end_of_record, more_data);
        };
    }

    bool connect(std::uint16_t port, const char* terminal_type = "IBM-3278-2-E") {
        return LoopbackCoreTest::connect(port, "mainframe", terminal_type, HOST_LIMIT);
    }

    template <typename Done>
    static bool pass_until(Done done) {
        return LoopbackCoreTest::pass_until(done, HOST_LIMIT, QUIET_POLL_MS);
    }

    std::vector<std::string> shown() const {
        std::vector<std::string> rows;
        for (const std::string& row : ScreenText(*screen_)) rows.push_back(trimmed(row));
        return rows;
    }
};

TEST_F(Ibm3270HerculesTest, ServerScreenIsShownAsS3270ReadsIt) {
    const int port = tcp_test::free_local_ports(1, 77);
    ASSERT_NE(port, 0);
    Hercules server;
    std::string error;
    ASSERT_TRUE(server.start(dir_.path(), port, &error)) << error;

    ASSERT_TRUE(connect(static_cast<std::uint16_t>(port))) << Get_telnet_session(0)->status_text;
    ASSERT_EQ(Session_table[0]->emulation_type, EMULATION_3270);
    ASSERT_TRUE(pass_until([] { return records_received > 0; })) << "no record came";
    while (pass(QUIET_POLL_MS) || Redisplay_needed) {
    }
    const std::vector<std::string> ours = shown();
    const TcpSession* tcp = Tcp_get_session(0);
    ASSERT_NE(nullptr, tcp);
    std::cout << "records the server sent (| marks a record end): " << hex(received) << "\n";

    Close_telnet_session(0, 1, 0);
    ASSERT_TRUE(pass_until([] { return Get_telnet_session(0)->state == TELNET_NOT_CONNECTED; }));
    ASSERT_TRUE(pass_until([&] { return hosts::Listening_on_loopback(static_cast<std::uint16_t>(port)); }));

    const std::string script = "Connect(127.0.0.1:" + std::to_string(port) + ")\\nWait(10,Output)\\nAscii()\\nQuit()\\n";
    const test_support::CommandOutput oracle =
        test_support::RunCommand("printf '" + script + "' | timeout 30 " + S3270 + " -model 3278-2 2>&1");
    std::vector<std::string> theirs;
    std::size_t at = 0;
    while ((at = oracle.out.find("data: ", at)) != std::string::npos) {
        const std::size_t end = oracle.out.find('\n', at);
        theirs.push_back(trimmed(oracle.out.substr(at + 6, end - at - 6)));
        at = end;
    }
    ASSERT_EQ(24u, theirs.size()) << oracle.out;
    ASSERT_EQ(24u, ours.size());
    EXPECT_NE(std::string::npos, ours[0].find("KELVARA 3270 PEER SCREEN"));
    for (std::size_t r = 0; r < 24; ++r) EXPECT_EQ(theirs[r], ours[r]) << "row " << r;
}

struct Flow {
    const char* name;
    std::vector<std::string> options;
    int records;             // host records played
    const char* screen;      // the screen the recording saw after them
};

const Flow FLOWS[] = {
    {"Plain", {}, 21, "success.screen.txt"},
    {"Tn3270e", {"--tn3270e"}, 21, "success.screen.txt"},
    {"Tn3270eCutInsideHeaders", {"--tn3270e", "--cut", "--records", "2"}, 2, "welcome.screen.txt"},
};

class Ibm3270ScriptedHostTest : public Ibm3270HerculesTest, public ::testing::WithParamInterface<Flow> {};

TEST_P(Ibm3270ScriptedHostTest, S3270AndOurCoreShowTheRecordedScreens) {
    const Flow& flow = GetParam();
    const std::vector<std::string> expected = screen_file(flow.screen);
    std::string error;
    {
        ScriptedHost host;
        ASSERT_TRUE(host.start(LOGIN_FLOW, flow.options, &error)) << error;
        EXPECT_EQ(expected, s3270_rows(host.port, 3)) << "the script against a real client";
    }
    ScriptedHost host;
    ASSERT_TRUE(host.start(LOGIN_FLOW, flow.options, &error)) << error;
    ASSERT_TRUE(connect(static_cast<std::uint16_t>(host.port))) << Get_telnet_session(0)->status_text;
    ASSERT_EQ(Session_table[0]->emulation_type, EMULATION_3270);
    ASSERT_TRUE(pass_until([&] { return records_received >= flow.records; })) << "records so far: " << hex(received);
    while (pass(QUIET_POLL_MS) || Redisplay_needed) {
    }
    EXPECT_EQ(expected, shown());
    const TcpSession* tcp = Tcp_get_session(0);
    ASSERT_NE(nullptr, tcp);
    EXPECT_EQ(flow.options.empty() ? 0 : 1, tcp->tn3270e);
}

INSTANTIATE_TEST_SUITE_P(Flows, Ibm3270ScriptedHostTest, ::testing::ValuesIn(FLOWS),
                         [](const ::testing::TestParamInfo<Flow>& info) { return std::string(info.param.name); });

// The scripted host's own traces (tools/hosts/traces3270): what the recorded
// conversation and the mainframe emulator never send. s3270 reads each first,
// the host ending the connection once its records are out, so that the
// oracle's screen is complete when it reads it; then our core, and the two
// screens and field maps must agree.
struct Screen3270 {
    std::vector<std::string> rows;
    std::vector<std::string> fields;  // one line a field attribute position
};

// A field map line: address, the attribute's protected, numeric, display
// and MDT bits, colour (0 default) and highlighting (0 none).
std::string field_line(int address, int fa, int colour, int highlight) {
    static const char* const DISPLAY[] = {"normal", "normal", "intensified", "hidden"};
    char line[128];
    std::snprintf(line, sizeof line, "field %4d protected %d numeric %d display %s mdt %d colour %X highlight %X",
                  address, (fa & 0x20) ? 1 : 0, (fa & 0x10) ? 1 : 0, DISPLAY[(fa & 0x0C) >> 2], fa & 0x01,
                  colour & 0x0F, highlight & 0x0F);
    return line;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// s3270's screen and field map of the host on the port, read once the host
// has left. Its buffer read names each attribute position "SF(c0=..,42=..)".
Screen3270 s3270_screen(int port, std::string* transcript) {
    const std::string script = "Connect(127.0.0.1:" + std::to_string(port) +
                               ")\\nWait(10,Disconnect)\\nAscii()\\nReadBuffer(Ascii)\\nQuit()\\n";
    const test_support::CommandOutput oracle =
        test_support::RunCommand("printf '" + script + "' | timeout 40 " + std::string(S3270) + " -model 3279-2 2>&1");
    *transcript = oracle.out;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = oracle.out.find("data: ", at)) != std::string::npos) {
        const std::size_t end = std::min(oracle.out.find('\n', at), oracle.out.size());
        lines.push_back(oracle.out.substr(at + 6, end - at - 6));
        at = end;
    }
    Screen3270 screen;
    if (lines.size() != 48) return screen;
    for (int r = 0; r < 24; ++r) screen.rows.push_back(trimmed(lines[static_cast<std::size_t>(r)]));
    for (int r = 0; r < 24; ++r) {
        const std::vector<std::string> cells = words(lines[static_cast<std::size_t>(24 + r)]);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const std::string& cell = cells[c];
            if (cell.rfind("SF(", 0) != 0) continue;
            int fa = 0, colour = 0, highlight = 0;
            std::size_t item = 3;
            while (item < cell.size() && cell[item] != ')') {
                const int kind = std::stoi(cell.substr(item, 2), nullptr, 16);
                const int value = std::stoi(cell.substr(item + 3, 2), nullptr, 16);
                if (kind == 0xC0) fa = value;
                if (kind == 0x42) colour = value;
                if (kind == 0x41) highlight = value;
                item += 6;
            }
            screen.fields.push_back(field_line(r * 80 + static_cast<int>(c), fa, colour, highlight));
        }
    }
    return screen;
}

// Our session's field map in the same form.
std::vector<std::string> our_fields() {
    std::vector<std::string> fields;
    const Session3270* s = Sessions_3270[0];
    if (!s) return fields;
    for (int at = 0; at < 24 * 80; ++at) {
        if (!(s->attributes[at] & AP_FIELD)) continue;
        const BYTE attribute = s->attributes[at];
        const int highlight = (attribute & AP_BLINK) ? 1 : (attribute & AP_REVERSE) ? 2 : (attribute & AP_UNDERSCORE) ? 4 : 0;
        fields.push_back(field_line(at, s->characters[at], attribute & AP_COLOUR, highlight));
    }
    return fields;
}

int records_in(const std::string& trace) {
    const test_support::CommandOutput text = test_support::RunCommand("grep -c '^S ' '" + trace + "'");
    return std::atoi(text.out.c_str());
}

struct TraceCase {
    const char* trace;  // file name under tools/hosts/traces3270, without .trace
    const char* shows;  // text the screen must hold, so that an empty screen on both sides fails
    // The rows are compared only where our display copy can agree yet: it
    // has no glyphs for the GE alternate set. The field maps are compared for
    // every trace.
    bool rows_agree;
};

const TraceCase TRACES[] = {
    {"unprotected_fields", "NAME BOB", true},
    {"sfe_colours", "UNDERSCORED INPUT", true},
    {"repeat_to_address", "REPEAT TO ADDRESS", true},
    {"erase_unprotected", "KEPT TOO", true},
    {"program_tab", "THREE ZZZZZZZZZZ", true},
    {"graphic_escape", "PLAIN AFTER GE", false},
    {"wsf_query", "AFTER THE QUERY", true},
};

struct Framing {
    const char* name;
    std::vector<std::string> options;
};

const Framing FRAMINGS[] = {
    {"Plain", {}},
    {"Tn3270e", {"--tn3270e"}},
    {"Tn3270eCutInsideHeaders", {"--tn3270e", "--cut"}},
};

class Ibm3270HostTraceTest : public Ibm3270HerculesTest,
                             public ::testing::WithParamInterface<std::tuple<TraceCase, Framing>> {};

TEST_P(Ibm3270HostTraceTest, S3270AndOurCoreShowTheSameScreenAndFields) {
    const TraceCase& trace = std::get<0>(GetParam());
    const Framing& framing = std::get<1>(GetParam());
    const std::string path = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/traces3270/" + trace.trace + ".trace";
    const int records = records_in(path);
    ASSERT_GT(records, 0) << path;
    std::string error;
    // One s3270 run a trace, shared by its framings: the screen does not
    // depend on how the records were framed.
    static std::map<std::string, Screen3270> oracle_screens;
    if (!oracle_screens.count(trace.trace)) {
        std::vector<std::string> options = framing.options;
        options.push_back("--close");
        ScriptedHost host;
        ASSERT_TRUE(host.start(path, options, &error)) << error;
        std::string transcript;
        const Screen3270 screen = s3270_screen(host.port, &transcript);
        ASSERT_EQ(24u, screen.rows.size()) << transcript;
        oracle_screens[trace.trace] = screen;
    }
    const Screen3270& theirs = oracle_screens[trace.trace];
    const auto holds = [&](const std::vector<std::string>& rows) {
        return std::any_of(rows.begin(), rows.end(),
                           [&](const std::string& row) { return row.find(trace.shows) != std::string::npos; });
    };
    EXPECT_TRUE(holds(theirs.rows)) << "the trace against a real client";

    ScriptedHost host;
    ASSERT_TRUE(host.start(path, framing.options, &error)) << error;
    ASSERT_TRUE(connect(static_cast<std::uint16_t>(host.port), "IBM-3279-2-E")) << Get_telnet_session(0)->status_text;
    ASSERT_EQ(Session_table[0]->emulation_type, EMULATION_3270);
    ASSERT_TRUE(pass_until([&] { return records_received >= records; })) << "records so far: " << hex(received);
    while (pass(QUIET_POLL_MS) || Redisplay_needed) {
    }
    const std::vector<std::string> ours = shown();
    ASSERT_EQ(24u, ours.size());
    EXPECT_TRUE(holds(ours));
    if (trace.rows_agree) {
        for (std::size_t r = 0; r < 24; ++r) EXPECT_EQ(theirs.rows[r], ours[r]) << "row " << r;
    }
    EXPECT_EQ(theirs.fields, our_fields());
    const TcpSession* tcp = Tcp_get_session(0);
    ASSERT_NE(nullptr, tcp);
    EXPECT_EQ(framing.options.empty() ? 0 : 1, tcp->tn3270e);
}

INSTANTIATE_TEST_SUITE_P(Traces, Ibm3270HostTraceTest,
                         ::testing::Combine(::testing::ValuesIn(TRACES), ::testing::ValuesIn(FRAMINGS)),
                         [](const ::testing::TestParamInfo<std::tuple<TraceCase, Framing>>& info) {
                             std::string name;
                             for (const char* c = std::get<0>(info.param).trace; *c; ++c)
                                 if (*c != '_') name += *c;
                             return name + "_" + std::get<1>(info.param).name;
                         });

// ---- What we send

constexpr const char* DUMPCAP = "/usr/bin/dumpcap";
constexpr const char* TSHARK = "/usr/bin/tshark";

// A loopback capture of one TCP port, by dumpcap in its own process group.
struct Capture {
    pid_t pid = -1;
    std::string file;

    bool start(const std::string& folder, int port) {
        file = folder + "/capture-" + std::to_string(port) + ".pcapng";
        const std::string filter = "tcp port " + std::to_string(port);
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(DUMPCAP, DUMPCAP, "-q", "-i", "lo", "-f", filter.c_str(), "-w", file.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid < 0) return false;
        ::setpgid(pid, pid);
        // dumpcap writes the file's header once it captures.
        const auto deadline = std::chrono::steady_clock::now() + HOST_LIMIT;
        struct stat st {};
        while (::stat(file.c_str(), &st) != 0 || st.st_size == 0) {
            if (std::chrono::steady_clock::now() >= deadline || ::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            ::poll(nullptr, 0, 50);
        }
        return true;
    }

    // Ends the capture; the file then holds every frame.
    void stop() {
        if (pid <= 0) return;
        ::kill(-pid, SIGINT);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    ~Capture() { stop(); }
};

struct Dissected {
    std::vector<std::string> aids;  // tshark's AID names of the inbound records, in order
    int query_replies = 0;          // structured fields of the query replies
    int malformed = 0;              // frames the dissector refuses
    // Of those, frames whose last structured field is a Color query reply:
    // tshark 4.0's Color dissector reads past a Color reply that ends the
    // record, s3270's as well as ours (seen with s3270 on the same trace).
    int malformed_after_color = 0;
    std::string text;               // the malformed frames' dissection, for messages
};

// tshark's reading of the capture, the port decoded as Telnet (whose
// negotiation hands the records to the TN3270 dissector).
Dissected dissect(const Capture& capture, int port) {
    Dissected d;
    const std::string base = std::string(TSHARK) + " -r '" + capture.file + "' -d tcp.port==" + std::to_string(port) +
                             ",telnet 2>/dev/null";
    // The malformed frames' TN3270 layer, else a summary of the whole capture.
    d.text = test_support::RunCommand(base + " -Y _ws.malformed -O tn3270,_ws.malformed -V").out;
    if (d.text.empty()) d.text = test_support::RunCommand(base + " -O tn3270").out;
    const std::string aids = test_support::RunCommand(base + " -Y tn3270.aid -T fields -e tn3270.aid").out;
    std::size_t at = 0;
    while (at < aids.size()) {
        std::size_t end = aids.find('\n', at);
        if (end == std::string::npos) end = aids.size();
        if (end > at) d.aids.push_back(aids.substr(at, end - at));
        at = end + 1;
    }
    const std::string replies = test_support::RunCommand(base + " -Y 'tn3270.aid == 0x88' -T fields -e tn3270.sf_id").out;
    for (char c : replies) d.query_replies += c == ',' || c == '\n';
    const std::string refused = test_support::RunCommand(base + " -Y _ws.malformed -T fields -e tn3270.sf_id").out;
    std::size_t at_line = 0;
    while (at_line < refused.size()) {
        std::size_t end = refused.find('\n', at_line);
        if (end == std::string::npos) end = refused.size();
        const std::string codes = refused.substr(at_line, end - at_line);
        ++d.malformed;
        if (codes.size() >= 6 && codes.compare(codes.size() - 6, 6, "0x8186") == 0) ++d.malformed_after_color;
        at_line = end + 1;
    }
    return d;
}

// Waits (bounded) until the capture file holds `count` inbound AIDs, so that
// the capture is not ended before dumpcap has written the last frames.
void wait_for_aids(const Capture& capture, int port, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + HOST_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string base = std::string(TSHARK) + " -r '" + capture.file + "' -d tcp.port==" + std::to_string(port) +
                                 ",telnet -Y tn3270.aid 2>/dev/null | wc -l";
        if (static_cast<std::size_t>(std::atoi(test_support::RunCommand(base).out.c_str())) >= count) return;
        ::poll(nullptr, 0, QUIET_POLL_MS);
    }
}

// The records our emulation handed to the connection layer (| marks a record end).
std::vector<std::string> sent_records;
std::string sent_piece;
int (*real_send_to_host)(int, bool, const void*, int) = nullptr;

class Ibm3270SendTest : public Ibm3270HerculesTest {
protected:
    void SetUp() override {
        Ibm3270HerculesTest::SetUp();
        if (IsSkipped()) return;
        if (::access(DUMPCAP, X_OK) != 0 || ::access(TSHARK, X_OK) != 0)
            GTEST_SKIP() << "dumpcap or tshark not installed (scripts/setup-deps installs them)";
        sent_records.clear();
        sent_piece.clear();
        HostLinkPort& link = Host_link();
        real_send_to_host = link.Send_to_host;
        link.Send_to_host = [](int session, bool eor, const void* data, int length) {
            sent_piece.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
            if (eor) {
                sent_records.push_back(sent_piece);
                sent_piece.clear();
            }
            return real_send_to_host(session, eor, data, length);
        };
    }

    // A key as the keyboard gives it, through the core's pending-input queue,
    // taken from it as the terminal window's idle step takes it.
    static void press(WORD key) {
        ASSERT_TRUE(Append_key(key, INPUT_KEY, 0));
        while (Key_available()) Process_one_input();
    }

    static bool screen_holds(const std::vector<std::string>& rows, const std::string& text) {
        return std::any_of(rows.begin(), rows.end(), [&](const std::string& r) { return r.find(text) != std::string::npos; });
    }
};

std::string address_bytes(int position) {
    BYTE code[2];
    Encode_3270_address(0, code, static_cast<WORD>(position));
    return std::string(reinterpret_cast<const char*>(code), 2);
}

TEST_F(Ibm3270SendTest, EnterPf3AndPa1LeaveForTheMainframeEmulatorWithItsCursorAddress) {
    const int port = tcp_test::free_local_ports(1, 78);
    ASSERT_NE(port, 0);
    Capture capture;
    if (!capture.start(dir_.path(), port)) GTEST_SKIP() << "no loopback capture (dumpcap needs capture rights)";
    Hercules server;
    std::string error;
    ASSERT_TRUE(server.start(dir_.path(), port, &error)) << error;

    struct KeyCase {
        const char* name;
        WORD pc_key;
        BYTE aid;
        bool short_read;
    };
    const KeyCase keys[] = {{"Enter", 13, 0x7D, false}, {"PF3", 0x3D00, 0xF3, false}, {"PA1", 0xCE31, 0x6C, true}};
    // One key a connection: the server has no program to answer, so the
    // keyboard stays locked after the AID, as a user would see it.
    bool first = true;
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.name);
        records_received = 0;
        if (!first) {
            // A fresh core for each connection, as a program started again.
            TearDown();
            SetUp();
        }
        ASSERT_TRUE(connect(static_cast<std::uint16_t>(port))) << Get_telnet_session(0)->status_text;
        first = false;
        ASSERT_TRUE(pass_until([] { return records_received > 0; })) << "no screen came";
        while (pass(QUIET_POLL_MS) || Redisplay_needed) {
        }
        ASSERT_TRUE(screen_holds(shown(), "KELVARA 3270 PEER SCREEN"));
        ASSERT_FALSE(Is_3270_input_inhibited(0));
        const int cursor = Sessions_3270[0]->cursor;
        const std::size_t before = sent_records.size();
        press(k.pc_key);
        ASSERT_TRUE(pass_until([&] { return sent_records.size() > before; }));
        const std::string expected =
            k.short_read ? std::string(1, static_cast<char>(k.aid)) : std::string(1, static_cast<char>(k.aid)) + address_bytes(cursor);
        EXPECT_EQ(hex(expected), hex(sent_records.back()));
        EXPECT_TRUE(Is_3270_input_inhibited(0)) << "the keyboard waits for the host";
        Close_telnet_session(0, 1, 0);
        ASSERT_TRUE(pass_until([] { return Get_telnet_session(0)->state == TELNET_NOT_CONNECTED; }));
        ASSERT_TRUE(pass_until([&] { return hosts::Listening_on_loopback(static_cast<std::uint16_t>(port)); }));
    }
    wait_for_aids(capture, port, 3);
    capture.stop();
    const Dissected d = dissect(capture, port);
    EXPECT_EQ((std::vector<std::string>{"0x7d", "0xf3", "0x6c"}), d.aids) << d.text;
    EXPECT_EQ(0, d.malformed) << d.text;
    // The Telnet options we agreed to, as the capture shows our side of them.
    const std::string negotiation =
        test_support::RunCommand(std::string(TSHARK) + " -r '" + capture.file + "' -d tcp.port==" + std::to_string(port) +
                                 ",telnet -Y 'telnet && tcp.dstport == " + std::to_string(port) + "' -V 2>/dev/null")
            .out;
    for (const char* option : {"Will Terminal Type", "Value: IBM-3278-2-E", "Will End of Record", "Do End of Record",
                               "Will Binary Transmission", "Do Binary Transmission"})
        EXPECT_NE(std::string::npos, negotiation.find(option)) << option;
    std::cout << "tshark read our records to the mainframe emulator as AIDs:";
    for (const std::string& a : d.aids) std::cout << " " << a;
    std::cout << "\n";
}

// The answers trace: a form, reads, queries and AIDs; the host waits for each
// client record and writes them to a file.
const std::string ANSWERS_TRACE = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/traces3270/answers.trace";

std::vector<std::string> recorded(const std::string& path) {
    const std::string text = test_support::RunCommand("cat '" + path + "' 2>/dev/null").out;
    std::vector<std::string> records;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        records.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return records;
}

// Record positions in the answers trace.
constexpr std::size_t ANSWER_ENTER = 0, ANSWER_READ_MODIFIED = 1, ANSWER_READ_BUFFER = 2, ANSWER_QUERY = 3,
                      ANSWER_QUERY_LIST = 4, ANSWER_PA1 = 5, ANSWER_PF3 = 6, ANSWER_COUNT = 7;

std::string hex_text(const std::string& text) {
    std::string out;
    char two[3];
    for (unsigned char c : text) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

std::string ebcdic_hex(const std::string& text) {
    std::string bytes;
    for (char c : text) bytes += static_cast<char>(Sessions_3270[0]->display_to_host[static_cast<BYTE>(c)]);
    return hex_text(bytes);
}

class Ibm3270AnswersTest : public Ibm3270SendTest, public ::testing::WithParamInterface<Framing> {};

TEST_P(Ibm3270AnswersTest, TsharkReadsOurAnswersAndS3270SendsTheSameAidRecords) {
    const Framing& framing = GetParam();
    const bool e = !framing.options.empty();
    std::string error;
    // s3270 first, typing the keys below into the same form.
    const std::string theirs_file = dir_.path() + "/s3270.records";
    {
        std::vector<std::string> options = framing.options;
        options.insert(options.end(), {"--wait-client", "--record", theirs_file});
        ScriptedHost host;
        ASSERT_TRUE(host.start(ANSWERS_TRACE, options, &error)) << error;
        const std::string script = "Connect(127.0.0.1:" + std::to_string(host.port) +
                                   ")\\nWait(10,InputField)\\nString(JOHN)\\nTab()\\nString(SECRET)\\nTab()\\n"
                                   "String(A)\\nRight()\\nRight()\\nString(B)\\nEnter()\\nWait(3,Seconds)\\n"
                                   "PA(1)\\nWait(2,Seconds)\\nPF(3)\\nWait(2,Seconds)\\nQuit()\\n";
        const test_support::CommandOutput oracle = test_support::RunCommand(
            "printf '" + script + "' | timeout 40 " + std::string(S3270) + " -model 3278-2 2>&1");
        ASSERT_EQ(ANSWER_COUNT, recorded(theirs_file).size()) << oracle.out << "\nrecords: "
                                                               << test_support::RunCommand("cat '" + theirs_file + "'").out;
    }

    const std::string ours_file = dir_.path() + "/ours.records";
    std::vector<std::string> options = framing.options;
    options.insert(options.end(), {"--wait-client", "--record", ours_file});
    ScriptedHost host;
    ASSERT_TRUE(host.start(ANSWERS_TRACE, options, &error)) << error;
    Capture capture;
    const bool captured = capture.start(dir_.path(), host.port);
    ASSERT_TRUE(connect(static_cast<std::uint16_t>(host.port))) << Get_telnet_session(0)->status_text;
    ASSERT_TRUE(pass_until([] { return records_received > 0 && !Is_3270_input_inhibited(0); }));
    for (char c : std::string("JOHN")) press(static_cast<BYTE>(c));
    press(9);
    for (char c : std::string("SECRET")) press(static_cast<BYTE>(c));
    press(9);
    for (WORD k : {WORD{'A'}, WORD{0x4D00}, WORD{0x4D00}, WORD{'B'}, WORD{13}}) press(k);
    ASSERT_TRUE(pass_until([&] { return screen_holds(shown(), "PA1 NEXT") && !Is_3270_input_inhibited(0); }))
        << hex(received);
    press(0xCE31);
    ASSERT_TRUE(pass_until([&] { return screen_holds(shown(), "PF3 NEXT") && !Is_3270_input_inhibited(0); }));
    press(0x3D00);
    ASSERT_TRUE(pass_until([&] { return screen_holds(shown(), "ANSWERED"); }));
    while (pass(QUIET_POLL_MS) || Redisplay_needed) {
    }
    EXPECT_TRUE(Get_telnet_session(0)->state == TELNET_CONNECTED);
    EXPECT_EQ(e ? 1 : 0, Tcp_get_session(0)->tn3270e);
    // Our AID records, byte for byte: the name, the hidden password and the
    // note with its two nulls between A and B sent as spaces; the cursor
    // stands after the B at row 4, column 10.
    const std::string enter = "7d" + hex_text(address_bytes(4 * 80 + 10)) + "11" + hex_text(address_bytes(2 * 80 + 6)) +
                              ebcdic_hex("JOHN") + "11" + hex_text(address_bytes(3 * 80 + 10)) + ebcdic_hex("SECRET") +
                              "11" + hex_text(address_bytes(4 * 80 + 6)) + ebcdic_hex("A  B");
    Close_telnet_session(0, 1, 0);
    pass_until([] { return Get_telnet_session(0)->state == TELNET_NOT_CONNECTED; });

    const std::vector<std::string> ours = recorded(ours_file);
    const std::vector<std::string> theirs = recorded(theirs_file);
    ASSERT_EQ(ANSWER_COUNT, ours.size());
    const std::string header = e ? "0000000000" : "";
    EXPECT_EQ(header + enter, ours[ANSWER_ENTER]);
    EXPECT_EQ(header + "6c", ours[ANSWER_PA1]);
    // PF3 sends the fields again: the host's writes kept their modified tags.
    EXPECT_EQ(header + "f3" + enter.substr(2), ours[ANSWER_PF3]);
    EXPECT_EQ(header + "88", ours[ANSWER_QUERY].substr(0, header.size() + 2));
    EXPECT_EQ(header + "60", ours[ANSWER_READ_MODIFIED].substr(0, header.size() + 2));
    EXPECT_EQ(header + "60", ours[ANSWER_READ_BUFFER].substr(0, header.size() + 2));

    // s3270's AID records for the same keys (its TN3270E header carries its
    // own sequence numbers: compared after it). s3270 too sends the nulls
    // between A and B as spaces: the records are the same.
    const auto body = [&](const std::string& r) { return r.substr(std::min(r.size(), header.size())); };
    ASSERT_EQ(ANSWER_COUNT, theirs.size());
    EXPECT_EQ(body(ours[ANSWER_ENTER]), body(theirs[ANSWER_ENTER]));
    EXPECT_EQ(body(ours[ANSWER_PA1]), body(theirs[ANSWER_PA1]));
    EXPECT_EQ(body(ours[ANSWER_PF3]), body(theirs[ANSWER_PF3]));
    std::cout << "s3270 records: ";
    for (const std::string& r : theirs) std::cout << r << " | ";
    std::cout << "\nour records:   ";
    for (const std::string& r : ours) std::cout << r << " | ";
    std::cout << "\n";

    if (!captured) GTEST_SKIP() << "no loopback capture (dumpcap needs capture rights)";
    wait_for_aids(capture, host.port, ANSWER_COUNT);
    capture.stop();
    const Dissected d = dissect(capture, host.port);
    // The listed replies end with Color (the list's order): the one frame the
    // dissector refuses, as it refuses s3270's answer to the same list.
    EXPECT_EQ(1, d.malformed_after_color) << d.text;
    EXPECT_EQ(d.malformed_after_color, d.malformed) << d.text;
    EXPECT_EQ((std::vector<std::string>{"0x7d", "0x60", "0x60", "0x88", "0x88", "0x6c", "0xf3"}), d.aids) << d.text;
    EXPECT_GE(d.query_replies, 9) << "seven replies and the two listed";
    std::cout << "tshark read our records as AIDs:";
    for (const std::string& a : d.aids) std::cout << " " << a;
    std::cout << "; query replies " << d.query_replies << "\n";
}

const Framing ANSWER_FRAMINGS[] = {{"Plain", {}}, {"Tn3270e", {"--tn3270e"}}};

INSTANTIATE_TEST_SUITE_P(Framings, Ibm3270AnswersTest, ::testing::ValuesIn(ANSWER_FRAMINGS),
                         [](const ::testing::TestParamInfo<Framing>& info) { return std::string(info.param.name); });

}  // namespace
