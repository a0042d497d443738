// The integrated printer through the printer module and a real print
// scheduler: each test starts cupsd in the foreground on a private folder
// (its configuration, spool and logs inside it, reached through a local
// socket there) with raw queues whose device is a loopback recorder, and
// stops it by its process group.
#include "devices/print_jobs.h"
#include "devices/printer_extension.h"

#include "foundation/terminal_config.h"
#include "hosts/print_recorder.h"
#include "platform/dynamic_library.h"
#include "session/host_link_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "support/print_scheduler.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using test_support::TempDir;

namespace {

using test_support::CUPSD;
using test_support::Scheduler;
// The tests drive the print job functions (start, data blocks, end) and the module's own calls,
// and compare what a recorder received, what the host was sent and which notices appeared. The
// fixture steers the module with CUPS_SERVER and PRINTER, and fills the terminal and host-link
// ports with functions that write to two shared variables, calls and host_bytes. A job's notice
// comes later than its end, so a test runs idle ticks before it looks for one. Error codes are
// read separately, because a start succeeds even when the printer cannot print.
constexpr int JOB_LIMIT_MS = 30000;

// At namespace scope because the lambdas put in the ports capture nothing. They outlive each test,
// so SetUp clears them.
std::vector<std::string> calls;
std::string host_bytes;

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

class IntegratedPrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access(CUPSD, X_OK), 0) << "cupsd is missing (scripts/setup-deps installs it)";
        ASSERT_NE(recorder_.port(), 0);
        scheduler_ = std::make_unique<Scheduler>(dir_.path(), recorder_.port());
        ASSERT_TRUE(scheduler_->ready()) << test_support::ReadFileBytes(dir_.file("log/stdout"));
        // Saved before anything is changed. A variable that was not set gets no entry, so TearDown
        // leaves it unset.
        for (const char* name : {"CUPS_SERVER", "PRINTER", "LPDEST"})
            if (const char* v = std::getenv(name)) saved_env_.emplace_back(name, v);
        ::unsetenv("LPDEST");
        set_env("CUPS_SERVER", scheduler_->socket_path());
        // CUPS lets LPDEST win over PRINTER, so LPDEST has to be gone for this name to choose the
        // queue.
        set_env("PRINTER", "ready");

        Reset_ports();
        Reset_print_jobs();
        calls.clear();
        host_bytes.clear();
        config_ = std::make_unique<TerminalConfig>();
        ResetTerminalConfig(config_.get());
        saved_config_ = pConfig;
        pConfig = config_.get();
        // Connection 4 is the integrated printer. With print mode 0 a good job ends with message
        // 37 and no reprint is offered.
        pConfig->PrinterConnection = 4;
        pConfig->PrintMode = 0;
        // No terminating zero is copied; the length below tells how much of the field counts.
        std::memcpy(pConfig->PrintJobEndText, "DONE", 4);
        pConfig->PrintJobEndTextLength = 4;
        record_ = SessionRecord{};
        record_.emulation_type = EMULATION_5250;
        Session_table[0] = &record_;
        Current_session = 0;
        Terminal().Display_popup_message = [](int n) { calls.push_back("message " + std::to_string(n)); };
        Terminal().CheckActivityTimeouts = [](int) {};
        Host_link().Send_to_host = [](int, bool, const void* data, int length) {
            host_bytes.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
            return length;
        };

        // The folder comes first, as Load is given a bare file name.
        SetModuleFolder(KELVARA_PROGRAM_DIR);
        module_.reset(static_cast<CPrinterExtensionInterface*>(CPrinterExtensionInterface::Create()));
        ASSERT_TRUE(module_->Load(u"kvprinter.so"));
        EXPECT_NE(module_->Initialised(), 0);
        Printer_extension = module_.get();
    }
    void TearDown() override {
        // The printer is closed while the module is still loaded and the scheduler still runs,
        // since closing can hand over an open job. Only then does the global pointer go, then the
        // module, and the scheduler last.
        ClosePrinter(true);
        Printer_extension = nullptr;
        module_.reset();
        SetModuleFolder("");
        Reset_print_jobs();
        Session_table[0] = nullptr;
        pConfig = saved_config_;
        Reset_ports();
        for (const char* name : {"CUPS_SERVER", "PRINTER", "LPDEST"}) ::unsetenv(name);
        for (const auto& [name, value] : saved_env_) set_env(name.c_str(), value);
        scheduler_.reset();
    }
    // The length comes from the string, so zero bytes inside a block are passed on.
    static bool data(const std::string& bytes) {
        return PrintJobData(0, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
    }
    // A scheduled notice needs three passes to appear.
    static void idle() {
        for (int i = 0; i < 3; ++i) PrinterIdleTick();
    }

    TempDir dir_;
    hosts::PrintRecorder recorder_;
    std::unique_ptr<Scheduler> scheduler_;
    std::unique_ptr<CPrinterExtensionInterface> module_;
    std::vector<std::pair<std::string, std::string>> saved_env_;
    std::unique_ptr<TerminalConfig> config_;
    TerminalConfig* saved_config_ = nullptr;
    SessionRecord record_{};
};

// Every byte value, then a long run: the job as the printer must get it.
std::string awkward_job() {
    // The explicit length 8 keeps the zero byte in the middle, which would otherwise end the
    // literal. The whole job is 8 + 256 + 100,000 = 100,264 bytes.
    std::string job = std::string("HEAD\0\x1b@\xff", 8);
    for (int i = 0; i < 256; ++i) job.push_back(static_cast<char>(i));
    // The index cycles through the literal's four bytes, the zero included, and stops short of its
    // terminator.
    for (int i = 0; i < 100000; ++i) job.push_back(static_cast<char>("\x1b\0\xffZ"[i % 4]));
    return job;
}

TEST_F(IntegratedPrinterTest, EachJobArrivesWholeAndTheHostHearsOfIt) {
    const std::string job = awkward_job();
    ASSERT_TRUE(PrintJobStart(0));
    EXPECT_EQ(PrintErrorCodeNow(), PRINT_OK) << scheduler_->log();
    // In blocks, as a printer-controller run hands them over.
    for (std::size_t at = 0; at < job.size(); at += 4000) EXPECT_TRUE(data(job.substr(at, 4000)));
    PrintJobEnd(0);  // waits until the scheduler has finished the job
    EXPECT_EQ(PrintErrorCodeNow(), PRINT_OK) << PrintErrorTextNow();
    const auto printed = recorder_.Job(0, JOB_LIMIT_MS);
    ASSERT_TRUE(printed.has_value()) << scheduler_->log();
    EXPECT_EQ(printed->size(), job.size());
    // Compared as a plain bool, so a mismatch does not print 100,264 bytes of binary.
    EXPECT_TRUE(*printed == job);
    EXPECT_EQ(host_bytes, "DONE");
    idle();
    EXPECT_EQ(calls.back(), "message 37");

    // The printer stays connected: the next job is a job of its own.
    PrinterCloseForSession();
    ASSERT_TRUE(PrintJobStart(0));
    EXPECT_TRUE(data("second"));
    PrintJobEnd(0);
    // A job that does not arrive in time becomes an empty string, so the check fails instead of
    // throwing.
    EXPECT_EQ(recorder_.Job(1, JOB_LIMIT_MS).value_or(""), "second");
}

TEST_F(IntegratedPrinterTest, AStoppedQueueIsNotReadyInMessage13) {
    set_env("PRINTER", "stopped");
    // The start returns true although the queue is stopped: the session has the printer, and the
    // trouble is in the error code. The data is then refused and the host is not sent its success
    // text.
    ASSERT_TRUE(PrintJobStart(0));
    EXPECT_EQ(PrintErrorCodeNow(), PRINT_NOT_READY);
    EXPECT_FALSE(data("never printed"));
    PrintJobEnd(0);
    idle();
    EXPECT_EQ(calls.back(), "message 13");
    EXPECT_EQ(host_bytes, "");
}

TEST_F(IntegratedPrinterTest, TheModuleNamesWhatKeepsTheDestinationFromPrinting) {
    struct Row {
        const char* printer;
        const char* server;  // empty: the test's scheduler
        // Connecting only needs the queue to be found, so stopped and closed queues connect. Their
        // state shows at SendWakeupString, which fails and sets the code.
        bool connects;
        BYTE code;
    };
    const std::string nowhere = dir_.file("no-scheduler.sock");
    const Row rows[] = {
        {"ready", "", true, PRINT_OK},
        {"stopped", "", true, PRINT_NOT_READY},
        {"closed", "", true, PRINT_NOT_AVAILABLE},
        {"no-such-queue", "", false, PRINT_CONNECT_ERROR},
        {"ready", nowhere.c_str(), false, PRINT_CONNECT_ERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.printer + std::string(" ") + row.server);
        set_env("PRINTER", row.printer);
        set_env("CUPS_SERVER", *row.server ? row.server : scheduler_->socket_path());
        ASSERT_EQ(module_->Connect(), row.connects);
        EXPECT_EQ(module_->IsConnected(), row.connects);
        if (row.connects) {
            EXPECT_EQ(module_->SendWakeupString(), row.code == PRINT_OK);
        }
        EXPECT_EQ(module_->GetGenericError(), row.code);
        // Zero-filled and one byte longer than the length passed, which leaves room for a
        // terminator after 22 characters.
        char text[23] = {};
        EXPECT_EQ(module_->GetDeviceSpecificErrorString(text, 22), row.code != PRINT_OK);
        if (row.code != PRINT_OK) {
            EXPECT_GT(std::strlen(text), 0u);
        }
        // Each row starts unconnected, so its Connect looks at the new variables.
        module_->Disconnect();
        EXPECT_FALSE(module_->IsConnected());
    }
}

TEST_F(IntegratedPrinterTest, AJobOpenAtShutdownIsHandedToThePrinter) {
    ASSERT_TRUE(PrintJobStart(0));
    // Ten letters, a zero byte and 0xff make 12, given explicitly because of the zero.
    const std::string job = std::string("unfinished\0\xff", 12);
    EXPECT_TRUE(data(job));
    // What the terminal core does at shutdown, with the job still open.
    ClosePrinter(true);
    EXPECT_EQ(PrinterOwner(), -1);
    // The placeholder text tells a job that did not arrive from one that arrived empty.
    EXPECT_EQ(recorder_.Job(0, JOB_LIMIT_MS).value_or("(none)"), job) << scheduler_->log();
}

// A module without the printer's required exports is refused, so the
// extension manager drops it.
TEST(PrinterExtensionBinding, AModuleWithoutThePrinterExportsIsRefused) {
    // This test has no fixture, so it sets the module folder and clears it again itself.
    SetModuleFolder(KELVARA_TEST_EXTENSION_DIR);
    std::unique_ptr<CPrinterExtensionInterface> wrapper(
        static_cast<CPrinterExtensionInterface*>(CPrinterExtensionInterface::Create()));
    EXPECT_FALSE(wrapper->Load(u"kvnet.so"));
    EXPECT_EQ(wrapper->Initialised(), 0);
    // The wrapper stays callable after a refused load: Connect reports failure and the error code
    // stays 0.
    EXPECT_FALSE(wrapper->Connect());
    EXPECT_EQ(wrapper->GetGenericError(), 0);
    wrapper.reset();
    SetModuleFolder("");
}

}  // namespace
