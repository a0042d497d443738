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
// Each server runs in its own process group, started and stopped by the test.
#include "ibm3270_peer_hosts.h"
#include "platform/format.h"

#include <map>

namespace {

using namespace ibm3270_peers;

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
    if (const std::string missing = missing_login_flow(); !missing.empty()) GTEST_SKIP() << missing;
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

// The recorded conversation with its host side cut into lines of 7 bytes,
// as a capture's segments may be: negotiation and a record share lines and
// records run over several. The host takes each direction as one Telnet
// stream: every record reaches the client, none with option bytes in it.
TEST_F(Ibm3270HerculesTest, AFlowWhoseSegmentsCutRecordsAndNegotiationPlaysEveryRecord) {
    if (const std::string missing = missing_login_flow(); !missing.empty()) GTEST_SKIP() << missing;
    const std::string text = test_support::ReadFileBytes(LOGIN_FLOW);
    std::string regrouped = "# login.flow, host bytes in 7-byte lines\n";
    std::string host_bytes;
    const auto flush = [&] {
        for (std::size_t at = 0; at < host_bytes.size(); at += 14) regrouped += "S " + host_bytes.substr(at, 14) + "\n";
        host_bytes.clear();
    };
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("S ", 0) == 0) {
            host_bytes += line.substr(2);
        } else if (line.rfind("C ", 0) == 0) {
            flush();
            regrouped += line + "\n";
        }
    }
    flush();
    const std::string flow = dir_.path() + "/regrouped.flow";
    test_support::WriteFileBytes(flow, regrouped);

    std::string error;
    ScriptedHost host;
    ASSERT_TRUE(host.start(flow, {}, &error)) << error;
    ASSERT_TRUE(connect(static_cast<std::uint16_t>(host.port))) << Get_telnet_session(0)->status_text;
    ASSERT_TRUE(pass_until([] { return records_received >= 21; })) << "records so far: " << hex(received);
    while (pass(QUIET_POLL_MS) || Redisplay_needed) {
    }
    EXPECT_EQ(21, records_received);
    EXPECT_EQ(screen_file("success.screen.txt"), shown());
}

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

// SSCP-LU data, BIND and UNBIND (traces3270/sscp_lu.trace, each record with
// its TN3270E header): the SSCP's banner and answers before a BIND, the
// application's screen after it, the SSCP again after UNBIND. After each
// record, s3270 reading the scripted host and our replay tool reading the
// same records show the same screen and cursor.
TEST_F(Ibm3270HerculesTest, SscpLuScreensOfTheReplayToolEqualS3270sAfterEachRecord) {
    const std::string path = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/traces3270/sscp_lu.trace";
    const std::string trace = test_support::ReadFileBytes(path);
    std::vector<std::string> records;
    std::size_t at = 0;
    while (at < trace.size()) {
        std::size_t end = trace.find('\n', at);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(at, end - at);
        if (line.rfind("S ", 0) == 0) records.push_back(line);
        at = end + 1;
    }
    ASSERT_EQ(6u, records.size()) << path;
    const std::string replay = std::string(KELVARA_BIN_DIR) + "/replay";
    for (std::size_t count = 1; count <= records.size(); ++count) {
        SCOPED_TRACE(FormatString("after %zu records", count));
        std::string error;
        ScriptedHost host;
        ASSERT_TRUE(host.start(path, {"--tn3270e", "--headers", "--records", std::to_string(count), "--close"}, &error))
            << error;
        const std::string script = "Connect(127.0.0.1:" + std::to_string(host.port) +
                                   ")\\nWait(10,Disconnect)\\nAscii()\\nQuery(Cursor)\\nQuit()\\n";
        const test_support::CommandOutput oracle =
            test_support::RunCommand("printf '" + script + "' | timeout 40 " + std::string(S3270) + " -model 3279-2 2>&1");
        // One block of data lines an action, each closed by "ok" or "error"
        // (the Wait may end in error once the host has gone); the screen and
        // the cursor are the third and fourth.
        std::vector<std::vector<std::string>> blocks(1);
        at = 0;
        while (at < oracle.out.size()) {
            std::size_t end = oracle.out.find('\n', at);
            if (end == std::string::npos) end = oracle.out.size();
            const std::string line = oracle.out.substr(at, end - at);
            at = end + 1;
            if (line.rfind("data: ", 0) == 0) blocks.back().push_back(trimmed(line.substr(6)));
            else if (line == "ok" || line == "error") blocks.emplace_back();
        }
        ASSERT_GE(blocks.size(), 4u) << oracle.out;
        std::vector<std::string> theirs = blocks[2];
        ASSERT_EQ(24u, theirs.size()) << oracle.out;
        ASSERT_EQ(1u, blocks[3].size()) << oracle.out;
        theirs.push_back(blocks[3][0]);
        int row = -1, column = -1;
        ASSERT_EQ(2, std::sscanf(theirs.back().c_str(), "%d %d", &row, &column)) << oracle.out;
        theirs.back() = FormatString("cursor %d,%d", row, column);

        std::string prefix;
        for (std::size_t r = 0; r < count; ++r) prefix += records[r] + "\n";
        const std::string file = dir_.path() + "/sscp_lu_prefix.trace";
        test_support::WriteFileBytes(file, prefix);
        const test_support::CommandOutput ours_output =
            test_support::RunCommand(replay + " --emulation 3270 --tn3270e " + file + " 2>&1");
        ASSERT_EQ(0, ours_output.status) << ours_output.out;
        std::vector<std::string> ours;
        at = 0;
        while (at < ours_output.out.size() && ours.size() < 25) {
            std::size_t end = ours_output.out.find('\n', at);
            if (end == std::string::npos) end = ours_output.out.size();
            ours.push_back(trimmed(ours_output.out.substr(at, end - at)));
            at = end + 1;
        }
        EXPECT_EQ(theirs, ours);
    }
}

}  // namespace
