// A page that writes its console without pause does not grow the program:
// kelvara on a WEB profile served by tools/hosts/web_host.py, driven by a key
// script. The program's resident memory is read once a page that wrote no
// console line is shown, and again once 100,000 lines written at once (by
// the page, by a frame its script made, by a worker) have had their count
// of unsent lines reported (the messages are bounded where they start, or
// counted where they reach the program, so the program never holds them);
// the two stay close. The host's output, the key script's transcript and
// the program's log are the events waited for.
#include "tool_runs.h"
#include "web_program_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using namespace program_run;
using namespace web_program_run;

constexpr int STORM_LINES = 100000;
// What the program may grow by between the two pages (the second page's own
// share included); a page's messages held in the program took hundreds.
constexpr long GROWTH_LIMIT_KB = 20 * 1024;

// The process's resident set in kB (VmRSS), -1 when it cannot be read.
long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The program's resident memory after a quiet page and after a page whose
// writer (by=... of /console-storm) wrote STORM_LINES console lines at
// once, and the log of the run. `reported` is the line that tells the
// flood was bounded, waited for before the second reading.
struct FloodRun {
    long quiet = -1;
    long flooded = -1;
    std::string log;
};

FloodRun flood_through_program(const std::string& writer, const std::string& reported) {
    FloodRun run;
    TempDir dir;
    WebHost host;
    EXPECT_TRUE(host.Start(dir));
    if (::testing::Test::HasFailure()) return run;
    // Two quiet pages (the second is measured: the program has shown a page
    // of the kind before), then the flood.
    const Install install = web_install(
        dir, host.Url("/console-storm?n=0&then=0&then=" + std::to_string(STORM_LINES) + "&by=" + writer));
    const std::string script = dir.file("keys.txt");
    const std::string go = dir.file("go");
    // The quiet page's picture stays in the screenshots folder.
    const std::string quiet_picture = picture_path("web_console_flood_" + writer + "_quiet.png");
    ::unlink(quiet_picture.c_str());
    BackgroundProgram program;
    EXPECT_TRUE(start_with_script(program, dir, install, script,
                                  "wait-connected\n"
                                  "wait-title Storm 0 left 2\n"
                                  "wait-painted\n"
                                  "click px 20 18\n"
                                  "wait-title Storm 0 left 1\n"
                                  "wait-painted\n"
                                  "picture " + quiet_picture + "\n"
                                  "wait-file " + go + "\n"
                                  "click px 20 18\n"
                                  "wait-title Storm " + std::to_string(STORM_LINES) + " left 0\n"
                                  "wait-title never shown\n"));
    if (::testing::Test::HasFailure()) return run;
    EXPECT_TRUE(wait_for_file(quiet_picture, WEB_LIMIT, program.pid, [](const std::string& bytes) -> std::optional<bool> {
        if (!bytes.empty()) return true;
        return std::nullopt;
    })) << ReadFileBytes(script + ".out") << ReadFileBytes(install.log).substr(0, 4000);
    if (::testing::Test::HasFailure()) return run;
    run.quiet = resident_kb(program.pid);
    WriteFileBytes(go, "go\n");
    EXPECT_TRUE(wait_for_text(program, host.requests, "GET /storm-done?" + std::to_string(STORM_LINES)))
        << host.Seen();
    // Reported once the page's second of messages is over.
    EXPECT_TRUE(wait_for_text(program, install.log, reported)) << ReadFileBytes(install.log).substr(0, 4000);
    run.flooded = resident_kb(program.pid);
    program.Stop();
    run.log = ReadFileBytes(install.log);
    std::fprintf(stderr, "%s: resident %ld kB after the quiet page, %ld kB after %d console lines\n", writer.c_str(),
                 run.quiet, run.flooded, STORM_LINES);
    EXPECT_GT(run.quiet, 0);
    EXPECT_LT(run.flooded - run.quiet, GROWTH_LIMIT_KB) << run.quiet << " kB, then " << run.flooded << " kB";
    return run;
}

// The sum of the counts the log's lines starting with `reported` give.
unsigned long long counted(const std::string& log, const std::string& reported) {
    unsigned long long sum = 0;
    for (const std::string& line : lines_of(log)) {
        const std::size_t at = line.find(reported);
        if (at != std::string::npos) sum += std::stoull(line.substr(at + reported.size()));
    }
    return sum;
}

const std::string IN_PAGE = "Console messages of a page not sent to the program (over 100 a second): ";

TEST(WebConsoleFloodProgram, APageFloodingItsConsoleLeavesTheProgramsMemoryFlat) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    const FloodRun run = flood_through_program("page", IN_PAGE);
    // The page's own count of what it did not send, never more than it wrote.
    const unsigned long long unsent = counted(run.log, IN_PAGE);
    EXPECT_GT(unsent, 0u);
    EXPECT_LE(unsent, static_cast<unsigned long long>(STORM_LINES));
}

// A writer besides the page whose lines are bounded before they reach the
// program (in `bounded_in`), so that nearly all of them are counted where
// they start.
void expect_flood_bounded(const std::string& writer, const std::string& bounded_in) {
    const FloodRun run = flood_through_program(writer, IN_PAGE);
    const unsigned long long unsent = counted(run.log, IN_PAGE);
    EXPECT_GE(unsent, static_cast<unsigned long long>(STORM_LINES - 2 * 100))
        << "bounded in the " << bounded_in << ", not later";
    EXPECT_LE(unsent, static_cast<unsigned long long>(STORM_LINES));
}

// A frame the page's script makes and writes into, reached only through
// window.frames: its console is bounded in the page like the page's own.
TEST(WebConsoleFloodProgram, AFrameTheScriptMadeFloodingItsConsoleLeavesTheProgramsMemoryFlat) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    expect_flood_bounded("frame", "page");
}

// A dedicated worker's console reaches the program through its page, past
// the page's own bound: its script is started behind a bound of its own, so
// that its lines are counted in the worker.
TEST(WebConsoleFloodProgram, AWorkerFloodingItsConsoleLeavesTheProgramsMemoryFlat) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    expect_flood_bounded("worker", "worker");
}

}  // namespace
