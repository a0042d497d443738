// A page that writes its console without pause does not grow the program:
// kelvara on a WEB profile served by tools/hosts/web_host.py, driven by a key
// script. The program's resident memory is read once a page that wrote no
// console line is shown, and again once a page that wrote 100,000 lines at
// once has had its count of unsent lines reported (the page's messages are
// bounded where they start, so the program never holds them); the two stay
// close. The host's output, the key script's transcript and the program's
// log are the events waited for.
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

TEST(WebConsoleFloodProgram, APageFloodingItsConsoleLeavesTheProgramsMemoryFlat) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    // Two quiet pages (the second is measured: the program has shown a page
    // of the kind before), then the flood.
    const Install install =
        web_install(dir, host.Url("/console-storm?n=0&then=0&then=" + std::to_string(STORM_LINES)));
    const std::string script = dir.file("keys.txt");
    const std::string go = dir.file("go");
    const std::string quiet_picture = dir.file("quiet.png");
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, script,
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
    ASSERT_TRUE(wait_for_file(quiet_picture, WEB_LIMIT, program.pid, [](const std::string& bytes) -> std::optional<bool> {
        if (!bytes.empty()) return true;
        return std::nullopt;
    })) << ReadFileBytes(script + ".out") << ReadFileBytes(install.log).substr(0, 4000);
    const long quiet = resident_kb(program.pid);
    ASSERT_GT(quiet, 0);
    WriteFileBytes(go, "go\n");
    ASSERT_TRUE(wait_for_text(program, host.requests, "GET /storm-done?" + std::to_string(STORM_LINES)))
        << host.Seen();
    // Reported once the page's second of messages is over.
    ASSERT_TRUE(wait_for_text(program, install.log, "Console messages of a page not sent to the program"))
        << ReadFileBytes(install.log).substr(0, 4000);
    const long flooded = resident_kb(program.pid);
    program.Stop();
    std::fprintf(stderr, "resident: %ld kB after the quiet page, %ld kB after %d console lines\n", quiet, flooded,
                 STORM_LINES);
    EXPECT_LT(flooded - quiet, GROWTH_LIMIT_KB) << quiet << " kB, then " << flooded << " kB";
    // The page's own count of what it did not send, never more than it wrote.
    unsigned long long unsent = 0;
    const std::string reported = "Console messages of a page not sent to the program (over 100 a second): ";
    for (const std::string& line : lines_of(ReadFileBytes(install.log))) {
        const std::size_t at = line.find(reported);
        if (at != std::string::npos) unsent += std::stoull(line.substr(at + reported.size()));
    }
    EXPECT_GT(unsent, 0u);
    EXPECT_LE(unsent, static_cast<unsigned long long>(STORM_LINES));
}

}  // namespace
