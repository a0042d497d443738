// Host print jobs through the running program: a VT host (run_host serving
// a small program of the test's own) opens the printer controller, prints,
// and closes it; the job goes to the configured printer and the result
// screen (with its reprint offer, the default PrintMode) says how it ended.
//   - the TCP/IP printer: a loopback recorder (tools/hosts/print_recorder)
//   - the integrated printer: the printer module (kvprinter.so) and a print
//     scheduler of the test's own (cupsd on a private folder, stopped by its
//     process group) whose raw queue prints to a loopback recorder
// The host's program turns the tty's newline mapping off, so the bytes it
// writes are the bytes the printer must get; its bare carriage return
// crosses the Telnet connection as CR NUL.
#include "hosts/print_recorder.h"
#include "program_run.h"
#include "scripts_run.h"
#include "support/print_scheduler.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;
using namespace program_run;

const char* const PROFILE = "Printing";
constexpr int JOB_LIMIT_MS = 60000;
// What the host prints: lines ended by CR LF and a bare CR inside one.
const std::string JOB = "LINE ONE\r\nLINE TWO\rOVER\r\n\tTAB\r\n";

std::string le32(std::uint32_t value) {
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 24)};
}

// The host program: a line, the job inside the printer controller, a line.
std::string write_printing_host(const TempDir& dir) {
    const std::string path = dir.file("host.sh");
    WriteFileBytes(path, "#!/bin/sh\nstty -onlcr\n"
                         "printf 'BEFORE\\r\\n\\033[5iLINE ONE\\r\\nLINE TWO\\rOVER\\r\\n\\tTAB\\r\\n\\033[4iAFTER\\r\\n'\n"
                         "exec sleep 300\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// The printer (PrinterConnection), the default result screen with the
// reprint offer (PrintMode 1), and what else the printer needs.
void write_config(const Install& install, int connection, const std::vector<std::string>& more = {}) {
    std::vector<std::string> commands{scripts_run::config_command(0, 163, std::string(1, static_cast<char>(connection))),
                                      scripts_run::config_command(0, 13, std::string(1, '\x01'))};
    commands.insert(commands.end(), more.begin(), more.end());
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN", scripts_run::terminal_config_file(commands));
}

// Waits for the result screen, keeps a picture of it, closes it with Enter
// and ends the program from its menu.
std::string result_screen_script(const TempDir& dir, const std::string& notice, const std::string& picture) {
    const std::string script = dir.file("keys.txt");
    WriteFileBytes(script, "wait-connected\nwait-text AFTER\nwait-notice " + notice + "\nscreen\npicture " +
                               BIN_DIR + "/../screenshots/" + picture + "\nkey Return\nsettle\ncommand 40027\n");
    return script;
}

struct Outcome {
    int status = -1;
    std::string transcript;
    std::string log;
};

Outcome run_printing(const TempDir& dir, const Install& install, const std::string& script,
                     std::vector<std::string> env) {
    env.push_back("KELVARA_KEY_SCRIPT=" + script);
    Outcome out;
    out.status = run_program(install, dir, env, RUN_LIMIT);
    out.transcript = ReadFileBytes(script + ".out");
    out.log = ReadFileBytes(install.log);
    return out;
}

std::string tail_of(const std::string& text) { return text.substr(text.size() > 6000 ? text.size() - 6000 : 0); }

class PrintProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
        ASSERT_NE(recorder_.port(), 0);
        ASSERT_TRUE(start_host(host_, dir_, write_printing_host(dir_)));
        install_ = make_install(dir_, host_.port, PROFILE);
    }
    // The integrated printer: the module beside the program and a scheduler
    // whose queues print to the recorder.
    std::vector<std::string> start_scheduler(const std::string& queue) {
        link_or_copy(BIN_DIR + "/kvprinter.so", install_.folder + "/kvprinter.so");
        write_config(install_, 4);
        scheduler_ = std::make_unique<test_support::Scheduler>(cups_dir_.path(), recorder_.port());
        EXPECT_TRUE(scheduler_->ready()) << ReadFileBytes(cups_dir_.file("log/stdout"));
        return {"CUPS_SERVER=" + scheduler_->socket_path(), "PRINTER=" + queue};
    }

    TempDir dir_;
    TempDir cups_dir_;
    hosts::PrintRecorder recorder_;
    Host host_;
    Install install_;
    std::unique_ptr<test_support::Scheduler> scheduler_;
};

// The job reaches the TCP/IP printer as the host wrote it, and the result
// screen says it finished, with the reprint offer.
TEST_F(PrintProgramTest, ATcpPrinterGetsTheHostsBytesAndTheScreenSaysTheJobFinished) {
    const std::string address = "127.0.0.1:" + std::to_string(recorder_.port());
    write_config(install_, 1, {scripts_run::config_command(9, 76, le32(0)), scripts_run::config_command(9, 32, address)});
    const Outcome r = run_printing(dir_, install_, result_screen_script(dir_, "PRINT FINISHED", "print_tcp_finished.png"), {});
    EXPECT_EQ(r.status, 0) << r.transcript << tail_of(r.log);
    EXPECT_EQ(recorder_.Job(0, JOB_LIMIT_MS).value_or("(no job)"), JOB);
    EXPECT_NE(r.transcript.find("notice:    PRINT FINISHED"), std::string::npos) << r.transcript;
    EXPECT_NE(r.transcript.find("notice: R: print again"), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find("ERROR"), std::string::npos) << r.transcript;
    // The job never reached the screen.
    EXPECT_EQ(r.transcript.find("LINE ONE"), std::string::npos) << r.transcript;
}

// Through the printer module and the scheduler: the queue's printer gets the
// host's bytes, and the screen says the job finished once the scheduler has
// printed it.
TEST_F(PrintProgramTest, TheSchedulersQueueGetsTheHostsBytesAndTheScreenSaysTheJobFinished) {
    if (::access(test_support::CUPSD, X_OK) != 0) GTEST_SKIP() << "cupsd is missing (scripts/setup-deps installs it)";
    const std::vector<std::string> env = start_scheduler("ready");
    ASSERT_TRUE(scheduler_->ready());
    const Outcome r = run_printing(dir_, install_, result_screen_script(dir_, "PRINT FINISHED", "print_cups_finished.png"),
                                   env);
    EXPECT_EQ(r.status, 0) << r.transcript << tail_of(r.log);
    EXPECT_EQ(recorder_.Job(0, JOB_LIMIT_MS).value_or("(no job)"), JOB) << scheduler_->log();
    EXPECT_NE(r.transcript.find("notice:    PRINT FINISHED"), std::string::npos) << r.transcript;
    EXPECT_NE(r.transcript.find("notice: R: print again"), std::string::npos) << r.transcript;
}

// A queue that takes no jobs: nothing is printed and the result screen says
// why, in the module's words.
TEST_F(PrintProgramTest, AQueueThatRefusesJobsShowsTheFailure) {
    if (::access(test_support::CUPSD, X_OK) != 0) GTEST_SKIP() << "cupsd is missing (scripts/setup-deps installs it)";
    const std::vector<std::string> env = start_scheduler("closed");
    ASSERT_TRUE(scheduler_->ready());
    const Outcome r = run_printing(dir_, install_, result_screen_script(dir_, "queue refuses jobs", "print_cups_refused.png"),
                                   env);
    EXPECT_EQ(r.status, 0) << r.transcript << tail_of(r.log);
    EXPECT_EQ(r.transcript.find("PRINT FINISHED"), std::string::npos) << r.transcript;
    EXPECT_NE(r.log.find("Printer not usable: queue refuses jobs"), std::string::npos) << tail_of(r.log);
    EXPECT_EQ(recorder_.Connections(), 0u);
}

// PRINTER naming a queue the scheduler does not have: the screen gives the
// scheduler's reason whole, wrapped over its lines (it once showed only its
// first 20 characters), and the log keeps it too.
TEST_F(PrintProgramTest, AMissingQueueIsExplainedWholeOnTheScreen) {
    if (::access(test_support::CUPSD, X_OK) != 0) GTEST_SKIP() << "cupsd is missing (scripts/setup-deps installs it)";
    const std::vector<std::string> env = start_scheduler("Office");
    ASSERT_TRUE(scheduler_->ready());
    const Outcome r = run_printing(dir_, install_,
                                   result_screen_script(dir_, "that does not exist.", "print_cups_missing_queue.png"), env);
    EXPECT_EQ(r.status, 0) << r.transcript << tail_of(r.log);
    for (const char* line : {"notice: PRINTER environment", "notice: variable names", "notice: default destination",
                             "notice: that does not exist.", "notice: ENTER: continue", "notice: R: print again"})
        EXPECT_NE(r.transcript.find(line), std::string::npos) << line << "\n" << r.transcript;
    EXPECT_NE(r.log.find("Printer not usable: PRINTER environment variable names default destination that does not "
                         "exist."),
              std::string::npos)
        << tail_of(r.log);
    EXPECT_EQ(recorder_.Connections(), 0u);
}

// Without a scheduler the screen says so.
TEST_F(PrintProgramTest, NoSchedulerIsSaidOnTheScreen) {
    link_or_copy(BIN_DIR + "/kvprinter.so", install_.folder + "/kvprinter.so");
    write_config(install_, 4);
    const Outcome r = run_printing(dir_, install_, result_screen_script(dir_, "no print scheduler", "print_no_scheduler.png"),
                                   {"CUPS_SERVER=" + dir_.file("nobody-listens.sock"), "PRINTER=ready"});
    EXPECT_EQ(r.status, 0) << r.transcript << tail_of(r.log);
    EXPECT_NE(r.log.find("no print scheduler answers at " + dir_.file("nobody-listens.sock")), std::string::npos)
        << tail_of(r.log);
}

}  // namespace
