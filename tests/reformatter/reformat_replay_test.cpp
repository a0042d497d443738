// replay --reformat over conversations of our own (a VT trace, the scripted
// TN5250 host's Sign On trace, the scripted TN3270 host's login) and the recorded ones (skipped where those are
// absent): the first screen of each is recognised and reformatted and a
// later one turns reformatting off. The REFORMAT.BIN fixtures are made from
// their sources beside them (checked here), and the output is compared with
// golden files; UPDATE_GOLDEN=1 rewrites them for review. The recorded
// conversations are held to the same fixtures' recognising and leaving only:
// their screens' text stays out of the project.
#include "reformat_source.h"
#include "support/recorded_testdata.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A unified-style listing of the lines that differ, for the failure message.
std::string difference(const std::string& expected, const std::string& actual) {
    const auto a = lines_of(expected);
    const auto b = lines_of(actual);
    std::string out = "--- golden\n+++ replay\n";
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string* x = i < a.size() ? &a[i] : nullptr;
        const std::string* y = i < b.size() ? &b[i] : nullptr;
        if (x && y && *x == *y) continue;
        out += "@@ line " + std::to_string(i + 1) + "\n";
        if (x) out += "-" + *x + "\n";
        if (y) out += "+" + *y + "\n";
    }
    return out;
}

const std::string FIXTURES = std::string(KELVARA_SOURCE_DIR) + "/tests/reformatter/fixtures";

struct Case {
    const char* name;
    const char* emulation;  // empty: VT
    std::string trace;
    bool golden = true;  // compare the whole output with <name>.golden
};

// The case's conversation replayed with its fixture: the first screen
// recognised, a later one ending the reformatting, the output as golden.
void expect_recognised_and_left(const Case& c) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(std::ifstream(c.trace).good()) << "missing " << c.trace;
    const std::string bin = FIXTURES + "/" + c.name + ".bin";
    std::string built, error;
    ASSERT_TRUE(Build_reformat_file(read_file(FIXTURES + "/" + c.name + ".rfs"), &built, &error)) << error;
    EXPECT_EQ(read_file(bin), built) << "the fixture's bytes are not those of its source: run reformat_writer";

    std::string command = std::string("'") + REPLAY_PATH + "'";
    if (*c.emulation) command += std::string(" --emulation ") + c.emulation;
    command += " --reformat '" + bin + "' '" + c.trace + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

    const auto screens = lines_of(output);
    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(screens.front().rfind("reformat screen 1: group", 0), 0u) << screens.front();
    bool turned_off = false;
    for (const std::string& line : screens)
        if (line.find("no group (changed)") != std::string::npos) turned_off = true;
    EXPECT_TRUE(turned_off) << "a later screen ends the reformatting";

    if (!c.golden) return;
    const std::string golden = FIXTURES + "/" + c.name + ".golden";
    if (std::getenv("UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << output;
        return;
    }
    const std::string expected = read_file(golden);
    EXPECT_TRUE(expected == output) << difference(expected, output);
}

}  // namespace

TEST(ReformatReplay, VtScreensAreRecognisedAndLeft) {
    expect_recognised_and_left({"vt_menu", "", FIXTURES + "/vt_menu.trace"});
}

TEST(ReformatReplay, OwnSignOnAndLoginScreensAreRecognisedAndLeft) {
    const std::string hosts = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts";
    // The Sign On trace's host records alone: the replay sends no keys, so
    // the records the trace expects from the client would never come.
    const std::string screens = ::testing::TempDir() + "signon_keys_host_records.trace";
    {
        std::ofstream out(screens, std::ios::binary);
        for (const std::string& line : lines_of(read_file(hosts + "/traces5250/signon_keys.trace")))
            if (line.rfind("< ", 0) == 0) out << line << "\n";
    }
    expect_recognised_and_left({"signon_5250", "5250", screens});
    expect_recognised_and_left({"login_3270", "3270", hosts + "/traces3270/login.trace"});
}

// The example file the README shows against the demo host of `make run`
// (KELVARA_RUN_HOST=tn5250): its Sign On, not the tests' trace's, is
// recognised, and the menu after it ends the reformatting.
TEST(ReformatReplay, TheDemoHostsSignOnIsRecognisedAndLeft) {
    const std::string flow = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/traces5250/signon_demo.flow";
    const std::string screens = ::testing::TempDir() + "signon_demo_host_records.trace";
    {
        // The host's records ("S hex", with Telnet framing: IAC doubled,
        // IAC EOR at the end) as a trace's ("< hex", the record alone); the
        // replay sends no keys.
        std::ofstream out(screens, std::ios::binary);
        for (const std::string& line : lines_of(read_file(flow))) {
            if (line.rfind("S ", 0) != 0) continue;
            std::string record;
            const std::string hex = line.substr(2);
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
                const std::string byte = hex.substr(i, 2);
                if (byte == "ff" && hex.compare(i + 2, 2, "ef") == 0) break;
                record += byte;
                if (byte == "ff") i += 2;  // the doubled IAC
            }
            out << "< " << record << "\n";
        }
    }
    expect_recognised_and_left({"signon_demo", "5250", screens});
}

TEST(ReformatReplay, RecordedScreensAreRecognisedAndLeft) {
    if (const std::string missing =
            test_support::MissingRecorded(KELVARA_SOURCE_DIR, {"5250/signon.flow", "3270/login.flow"});
        !missing.empty())
        GTEST_SKIP() << missing;
    const std::string testdata = test_support::RecordedTestdata(KELVARA_SOURCE_DIR);
    expect_recognised_and_left({"signon_5250", "5250", testdata + "/5250/signon.flow", false});
    expect_recognised_and_left({"login_3270", "3270", testdata + "/3270/login.flow", false});
}
