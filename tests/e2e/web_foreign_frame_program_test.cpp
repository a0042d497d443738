// A hostile frame never holds the window: the real program on an X server
// of the test's own opens a page of tools/hosts/web_host.py whose first
// frame comes from another origin (the host again on 127.0.0.2) and holds
// 8,000 META tags without their '>' (about 64 KB). The program's answer to
// an external-control probe (tools/extctl, "sessions in use") is the event
// watched: from the frame's request until the program's log holds the
// frame's META scan summary, every probe is answered within ten seconds; then
// a second program's /shutdown ends it. The picture stays in the
// screenshots folder.
#include "scripts_run.h"
#include "web_program_run.h"
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using namespace web_program_run;
using x_server_run::Child;
using x_server_run::spawn;

const std::string EXTCTL = BIN_DIR + "/extctl";
// The answer bound of one probe while the frame loads and is scanned. The
// fault held the window for about a minute; a free window answers in
// milliseconds, and in a few seconds on a machine far past its cores, so
// the bound tells the two apart without timing the machine.
constexpr const char* PROBE_ANSWER_MS = "10000";

class WebForeignFrameProgramTest : public x_server_run::XServerTest {
protected:
    // One probe: true when the program answered "sessions in use" within
    // the answer bound (extctl measures it from its request).
    bool probe() {
        const scripts_run::Result r = scripts_run::run(
            {EXTCTL, "--folder", dir_.file("home"), "--timeout", PROBE_ANSWER_MS, "10"}, {}, dir_.file("extctl.out"),
            SHORT_LIMIT);
        return r.status == 0 && r.output.find("reply 10 ") != std::string::npos;
    }
    std::string log() const { return ReadFileBytes(install_.log); }
    static std::string tail(const std::string& text, std::size_t size) {
        return text.size() > size ? text.substr(text.size() - size) : text;
    }

    WebHost host_;
    WebHost other_;
    Install install_;
    BackgroundProgram program_;
};

// Regression: a frame from another host whose page holds 8,000 unclosed
// META tags held the window for a minute, external control unanswered and
// /shutdown not honoured: its META scan read every tag on to the page's end,
// and then each tag wrote its verbose log lines (about 100,000 a load).
TEST_F(WebForeignFrameProgramTest, AFrameOfEightThousandUnclosedMetasFromAnotherOriginNeverHoldsTheWindow) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    ASSERT_TRUE(host_.Start(dir_));
    ASSERT_TRUE(other_.Start(dir_, "127.0.0.2"));
    install_ = web_install(dir_, host_.Url("/foreign-frame?port=" + std::to_string(other_.port)));
    std::vector<std::string> env = engine_environment(dir_);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("DISPLAY=" + display_);
    // On an X server the web engine leaves two blocks allocated by a system
    // module it has unloaded by the exit, which no suppression can name; the
    // leak check of our code on these paths is the offscreen web tests'.
    env.push_back("ASAN_OPTIONS=new_delete_type_mismatch=0:detect_leaks=0");
    ASSERT_TRUE(program_run::start_program(program_, install_, dir_, env));

    // The frame's page is asked for: the load that held the window begins.
    ASSERT_TRUE(wait_for_file_text(other_.requests, "GET /unclosed-metas", WEB_LIMIT, program_.pid))
        << other_.Seen() << log();
    // Probes follow one another until the frame's scan has ended and logged
    // its summary (bounded, while the program runs).
    const std::string summary =
        "META scan of frame S0 (" + other_.Url("/unclosed-metas") + "): 8000 metas, 0 read, 8000 ignored";
    const auto deadline = std::chrono::steady_clock::now() + WEB_LIMIT;
    int probes = 0;
    bool scanned = false;
    while (!scanned && program_.Running() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(probe()) << "probe " << probes << " not answered within " << PROBE_ANSWER_MS << " ms\n"
                             << ReadFileBytes(dir_.file("extctl.out")) << "the log's end:\n"
                             << tail(log(), 6000);
        ++probes;
        scanned = log().find(summary) != std::string::npos;
    }
    ASSERT_TRUE(scanned) << "no line \"" << summary << "\" after " << probes << " probes\n" << log();
    // The scans wrote their summaries, not lines for each tag: the whole log
    // so far has fewer lines than the frame has tags.
    const std::size_t lines = x_server_run::count_of(log(), "\n");
    std::cout << probes << " probes answered; " << lines << " log lines by the frame's scan\n";
    EXPECT_LT(lines, 8000u);
    ASSERT_TRUE(wait_for_file_text(install_.log, "Page and frames read", WEB_LIMIT, program_.pid)) << log();
    EXPECT_TRUE(probe()) << ReadFileBytes(dir_.file("extctl.out"));
    screenshot("web_foreign_frame_unclosed_metas.png");

    // A second program asks this one to end; the asking program ends with
    // 1 once it has handed the request on, and this one ends cleanly.
    Child stopper;
    stopper.pid = spawn({install_.folder + "/kelvara", "/shutdown"},
                        {"KELVARA_HOME=" + dir_.file("home"), "QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0"},
                        dir_.file("stopper.out"));
    ASSERT_EQ(stopper.wait(SHORT_LIMIT), 0) << ReadFileBytes(dir_.file("stopper.out"));
    EXPECT_EQ(program_.Wait(SHORT_LIMIT), 0) << "the program did not end after /shutdown\n"
                                             << ReadFileBytes(dir_.file("kelvara.out"));
}

}  // namespace
