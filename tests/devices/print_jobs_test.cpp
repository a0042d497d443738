// Print jobs with a recording printer, the serial printer on pseudo-terminals,
// and the TCP/IP printer link on a fake clock against a loopback recorder.
#include "devices/print_jobs.h"

#include "devices/com_capture.h"
#include "devices/device_config_services.h"
#include "devices/serial_printer_settings.h"
#include "devices/tcp_printer.h"
#include "foundation/terminal_config.h"
#include "foundation/utilities.h"
#include "hosts/print_recorder.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

using test_support::PtyPair;
using test_support::ReadExactly;
using test_support::ScopedKelvaraHome;
using test_support::TempDir;

namespace {

// Three fixtures test the print job functions and the printers below them. The base fixture makes
// a recording printer through the Make_printer hook and logs printer calls, notices and host data
// in shared variables, so that a test can check their exact order. The serial fixture takes the
// hook away to get the real serial printer. The TCP/IP fixture steps the link's state machine by
// hand: its time-outs follow a fake clock, while its sockets are real and need real waiting. Jobs
// reach that link through a queue, not through a printer object.
std::vector<std::string> calls;
std::string host_bytes;

// What the recording printer answers.
struct Answers {
    // The defaults describe a printer that works. The test rows fill these fields by position
    // (open, wake, write, flush, error), so a change of order changes what they mean.
    bool open = true;
    bool wake = true;
    bool write = true;
    bool flush = true;
    // With 0 the printer names no error of its own, and the code follows from the step that
    // failed, such as a false flush giving an output error.
    BYTE generic_error = 0;
};
// Read at the moment of each call, so a test can repair or break a printer that already exists.
Answers answers;
int printers_made = 0;

class RecordingPrinter : public Printer {
public:
    // The kind is Serial in every test. Tests of another connection change
    // pConfig->PrinterConnection instead, and the job functions go by that.
    RecordingPrinter() : Printer(Serial) { ++printers_made; }
    // Logged from the destructor, so the entry marks when the printer object itself is gone, not
    // just closed.
    ~RecordingPrinter() override { calls.push_back("released"); }
    bool Open() override {
        calls.push_back("open");
        open_ = answers.open;
        return open_;
    }
    bool IsOpen() override { return open_; }
    // Leaves no entry in calls, so the expected lists do not mention closing.
    void Close() override { open_ = false; }
    bool Wake() override {
        calls.push_back("wake");
        return answers.wake;
    }
    // Logs the size and not the bytes, which is enough to tell one large write from several
    // blocks.
    bool Write(const BYTE*, std::size_t length) override {
        calls.push_back("write " + std::to_string(length));
        return answers.write;
    }
    bool Flush() override {
        calls.push_back("flush");
        return answers.flush;
    }
    BYTE GetGenericError() override { return answers.generic_error; }
    // The text lives inside the printer object, so whoever needs it after the release must have
    // copied it.
    const char* GetDeviceSpecificErrorString() override {
        std::snprintf(text_, sizeof text_, "paper out");
        return text_;
    }

private:
    bool open_ = false;
    char text_[23] = {};
};

class PrintJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset_ports();
        Reset_print_jobs();
        Reset_device_config_services();
        ResetSerialPrinterSettings();
        calls.clear();
        host_bytes.clear();
        answers = Answers{};
        printers_made = 0;
        config_ = std::make_unique<TerminalConfig>();
        ResetTerminalConfig(config_.get());
        saved_config_ = pConfig;
        pConfig = config_.get();
        pConfig->PrinterConnection = 0;
        pConfig->PrintMode = 0;
        // Four sessions, so that a test can print from one that is not on display; session 0 is
        // the current one.
        for (int i = 0; i < 4; ++i) {
            records_[i] = SessionRecord{};
            records_[i].emulation_type = EMULATION_5250;
            Session_table[i] = &records_[i];
        }
        Current_session = 0;
        Print_job_hooks().Make_printer = [](int) -> std::unique_ptr<Printer> { return std::make_unique<RecordingPrinter>(); };
        TerminalPort& t = Terminal();
        t.Display_popup_message = [](int n) { calls.push_back("message " + std::to_string(n)); };
        t.CheckActivityTimeouts = [](int) {};
        t.Send_enter_key = [](int session) { calls.push_back("enter " + std::to_string(session)); };
        // Reports the full length, as if the host link had taken everything.
        Host_link().Send_to_host = [](int, bool, const void* data, int length) {
            host_bytes.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
            return length;
        };
    }
    void TearDown() override {
        Reset_print_jobs();
        // The session table and pConfig point into this fixture, so both are changed back before
        // its members are destroyed.
        for (auto& entry : Session_table) entry = nullptr;
        pConfig = saved_config_;
        Reset_ports();
    }
    static bool data(int session, const std::string& bytes) {
        return PrintJobData(session, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
    }
    // The scheduled notice shows on the third idle pass.
    static void idle(int passes = 3) {
        // Fewer passes let a test check that the notice has not come yet.
        for (int i = 0; i < passes; ++i) PrinterIdleTick();
    }
    std::unique_ptr<TerminalConfig> config_;
    TerminalConfig* saved_config_ = nullptr;
    SessionRecord records_[4]{};
};

TEST_F(PrintJobTest, ASecondSessionFindsThePrinterInUseAndTheFirstJobGoesOn) {
    ASSERT_TRUE(PrintJobStart(0));
    // The order of a fresh start: the connecting notice, open, wake, then the printing notice. A
    // printer that is still open skips the first two.
    EXPECT_EQ(calls, (std::vector<std::string>{"message 36", "open", "wake", "message 26"}));
    // The refusal sets the error code but leaves the owner alone, so session 0 can go on.
    EXPECT_FALSE(PrintJobStart(1));
    EXPECT_EQ(PrintErrorCodeNow(), PRINT_IN_USE);
    EXPECT_EQ(PrinterOwner(), 0);
    // The first session's own job restarts clean and prints.
    ASSERT_TRUE(PrintJobStart(0));
    EXPECT_TRUE(data(0, "abc"));
    PrintJobEnd(0);
    // Two passes are one short of the three that the notice needs; the single pass below completes
    // them.
    idle(2);
    EXPECT_NE(calls.back(), "message 37");
    idle(1);
    EXPECT_EQ(calls.back(), "message 37");
}

TEST_F(PrintJobTest, ALargeJobIsKeptWholeAndReprintedAfterCodes0And1And8ButNot2) {
    // Mode 1 keeps a copy of the job for a reprint, and a good job then ends with message 13
    // instead of 37.
    pConfig->PrintMode = 1;
    const std::string block(4000, 'x');
    ASSERT_TRUE(PrintJobStart(0));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(data(0, block));  // 12,000 bytes
    PrintJobEnd(0);
    idle();
    EXPECT_EQ(calls.back(), "message 13");
    calls.clear();
    PrintJobReprint();
    // The printer is still open, so there is no open here, and the three blocks of 4,000 go out as
    // one write of 12,000.
    EXPECT_EQ(calls, (std::vector<std::string>{"wake", "message 26", "write 12000", "flush"}));

    struct Row {
        const char* name;
        Answers answers;
        // The code decides about the reprint. After not ready nothing of the job was printed, so
        // it is written again; after an output error it is not.
        BYTE code;
        bool writes_again;
    };
    const Row rows[] = {
        {"not ready (8)", {true, false, true, true, 0}, PRINT_NOT_READY, true},
        {"output error (2)", {true, true, false, true, 0}, PRINT_OUTPUT_ERROR, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the printer left by the row before, so each start makes a new one.
        ClosePrinter(false);
        answers = row.answers;
        ASSERT_TRUE(PrintJobStart(0));
        // The result is not checked, because both rows make the printer fail.
        data(0, "job");
        PrintJobEnd(0);
        EXPECT_EQ(PrintErrorCodeNow(), row.code);
        // The printer works again before the reprint, so whether the job is written depends on the
        // earlier code alone.
        answers = Answers{};
        calls.clear();
        PrintJobReprint();
        bool wrote = false;
        for (const std::string& c : calls) wrote = wrote || c == "write 3";
        EXPECT_EQ(wrote, row.writes_again);
    }
    // Connect error (1): the reprint opens again.
    ClosePrinter(false);
    answers.open = false;
    // A failed open still returns true from the start; the session owns the printer and the code
    // tells what went wrong.
    ASSERT_TRUE(PrintJobStart(0));
    EXPECT_EQ(PrintErrorCodeNow(), PRINT_CONNECT_ERROR);
    data(0, "job");
    PrintJobEnd(0);
    answers = Answers{};
    calls.clear();
    PrintJobReprint();
    // Nothing was open after the connect error, so the reprint runs the whole start before it
    // writes the 3 kept bytes.
    EXPECT_EQ(calls, (std::vector<std::string>{"message 36", "open", "wake", "message 26", "write 3", "flush"}));
}

TEST_F(PrintJobTest, ABlockAfterThePrinterWasReleasedStartsTheJobAgain) {
    ASSERT_TRUE(PrintJobStart(0));
    ClosePrinter(false);
    calls.clear();
    // No start is called here. The data call finds no printer, runs the start sequence itself and
    // then writes its 4 bytes, which makes session 0 the owner again.
    EXPECT_TRUE(data(0, "late"));
    EXPECT_EQ(calls, (std::vector<std::string>{"message 36", "open", "wake", "message 26", "write 4"}));
    EXPECT_EQ(PrinterOwner(), 0);
}

TEST_F(PrintJobTest, SuccessDataGoesToTheHostAsThePrinterKindSays) {
    std::memcpy(pConfig->PrintJobEndText, "DONE", 4);
    pConfig->PrintJobEndTextLength = 200;  // a length past the field is cut to it
    // Serial: whatever the outcome.
    answers.write = false;
    ASSERT_TRUE(PrintJobStart(0));
    data(0, "x");
    PrintJobEnd(0);
    EXPECT_EQ(host_bytes.substr(0, 4), "DONE");
    // The count is the size of the field, not the 200 that was configured, so nothing beyond the
    // field is sent.
    EXPECT_EQ(host_bytes.size(), sizeof pConfig->PrintJobEndText);
    // Never with a web session on display.
    ClosePrinter(false);
    host_bytes.clear();
    // Session 0 is the current session, and its type alone stops the text although the job itself
    // goes well.
    records_[0].emulation_type = EMULATION_WEB;
    pConfig->PrintJobEndTextLength = 4;
    ASSERT_TRUE(PrintJobStart(0));
    PrintJobEnd(0);
    EXPECT_EQ(host_bytes, "");
    // Integrated: only after a successful flush.
    records_[0].emulation_type = EMULATION_5250;
    pConfig->PrinterConnection = 4;
    // Print mode is 0 here, and a false flush still changes the outcome, so an integrated job is
    // flushed at its end in that mode too.
    for (bool flushed : {false, true}) {
        ClosePrinter(false);
        host_bytes.clear();
        answers = Answers{};
        answers.flush = flushed;
        answers.generic_error = 0;
        ASSERT_TRUE(PrintJobStart(0));
        data(0, "x");
        PrintJobEnd(0);
        EXPECT_EQ(host_bytes, flushed ? "DONE" : "");
        // A failed flush with no code of its own is an output error, and its
        // text stays readable after the printer is gone.
        EXPECT_EQ(PrintErrorCodeNow(), flushed ? PRINT_OK : PRINT_OUTPUT_ERROR);
        if (!flushed) {
            // The printer and its text buffer are destroyed before the text is read.
            ClosePrinter(false);
            ASSERT_NE(PrintErrorTextNow(), nullptr);
            EXPECT_STREQ(PrintErrorTextNow(), "paper out");
        }
    }
}

TEST_F(PrintJobTest, AnInfraredPrinterEndsEveryJobWithAConnectError) {
    // Without the hook the printer is made from PrinterConnection, where 2 is the infrared one.
    Print_job_hooks().Make_printer = nullptr;
    pConfig->PrinterConnection = 2;
    ASSERT_TRUE(PrintJobStart(0));
    // Message 35 stands where open and wake would be, and the start still goes on to message 26
    // and returns true.
    EXPECT_EQ(calls, (std::vector<std::string>{"message 36", "message 35", "message 26"}));
    EXPECT_EQ(PrintErrorCodeNow(), PRINT_CONNECT_ERROR);
    EXPECT_FALSE(data(0, "x"));
    PrintJobEnd(0);
    idle();
    EXPECT_EQ(calls.back(), "message 13");
}

TEST_F(PrintJobTest, ClosingForTheSessionSendsEnterUnlessTheHostStillPrints) {
    // Session 2 prints while session 0 is on display, so the Enter key must go to the owner of the
    // printer. The printer is released before the key is sent.
    ASSERT_TRUE(PrintJobStart(2));
    calls.clear();
    PrinterCloseForSession();
    EXPECT_EQ(calls, (std::vector<std::string>{"released", "enter 2"}));
    EXPECT_EQ(PrinterOwner(), -1);
    // A VT session still in printer-controller mode keeps the printer.
    records_[1].emulation_type = EMULATION_VTHP;
    EmulationPort vt{};
    // Answers that the host's print job is still open, which is what makes the close leave the
    // printer with its owner.
    vt.Print_job_open = [](int) { return true; };
    Bind_emulation_port(EMULATION_VTHP, vt);
    ASSERT_TRUE(PrintJobStart(1));
    PrinterCloseForSession();
    EXPECT_EQ(PrinterOwner(), 1);
}

TEST_F(PrintJobTest, TcpJobsQueueWholeAndAFullQueueIsAnOutputError) {
    pConfig->PrinterConnection = 1;
    // A normal job: nothing goes before its end, then one queued job.
    ASSERT_TRUE(PrintJobStart(0));
    // False does not mean lost here: the block is kept, and the end of the job queues the whole
    // copy.
    EXPECT_FALSE(data(0, "abc"));
    EXPECT_EQ(TCPPrinterQueuedJobs(), 0);
    PrintJobEnd(0);
    EXPECT_EQ(TCPPrinterQueuedJobs(), 1);
    // A script's job goes block by block; with the queue full the block is
    // refused and the end shows the error.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(TCPPrintBarcode(reinterpret_cast<const BYTE*>("j"), 1, 0));
    // A job started this way keeps no copy, so its block must find a place in the queue at once.
    ASSERT_TRUE(PrintJobStartNoReprint(0));
    EXPECT_FALSE(data(0, "fifth"));
    EXPECT_EQ(TCPPrinterQueuedJobs(), 4);
    calls.clear();
    PrintJobEnd(0);
    idle();
    EXPECT_EQ(calls.back(), "message 37");
    EXPECT_EQ(PrintErrorCodeNow(), PRINT_OUTPUT_ERROR);
}

TEST_F(PrintJobTest, AJobPastTheLimitIsNotKeptForAReprint) {
    pConfig->PrintMode = 1;
    ASSERT_TRUE(PrintJobStart(0));
    // Either block fits alone, but two do not: with a limit of 100 each would be 51 bytes, 102
    // together.
    const std::string big(PRINT_JOB_LIMIT / 2 + 1, 'b');
    EXPECT_TRUE(data(0, big));
    // The printer gets each block directly, so losing the copy does not harm the printout.
    EXPECT_TRUE(data(0, big));  // printed, but no longer kept
    PrintJobEnd(0);
    idle();
    EXPECT_EQ(calls.back(), "message 37");  // no reprint offered
    calls.clear();
    PrintJobReprint();
    // With no copy kept, the reprint does not even wake the printer.
    EXPECT_TRUE(calls.empty());
}

TEST_F(PrintJobTest, ATcpJobPastTheLimitIsNotQueuedAndSaysPrintingFailed) {
    pConfig->PrinterConnection = 1;
    ASSERT_TRUE(PrintJobStart(0));
    const std::string big(PRINT_JOB_LIMIT / 2 + 1, 'b');
    EXPECT_FALSE(data(0, big));
    // The link prints from the kept copy alone, so losing it loses the job, unlike with a printer
    // that gets its blocks directly.
    EXPECT_FALSE(data(0, big));  // past the limit: the copy, and with it the job, is gone
    calls.clear();
    PrintJobEnd(0);
    // This notice comes straight from the end of the job, without idle passes.
    EXPECT_EQ(calls, std::vector<std::string>{"message 45"});
    EXPECT_EQ(TCPPrinterQueuedJobs(), 0);
    EXPECT_EQ(PrintErrorCodeNow(), PRINT_OUTPUT_ERROR);
}

// ---- The serial printer on pseudo-terminals.

class SerialPrinterTest : public PrintJobTest {
protected:
    void SetUp() override {
        // The base goes first, since it installs the recording printer that the next line removes.
        // PrinterConnection stays 0, which gives the real serial printer.
        PrintJobTest::SetUp();
        Print_job_hooks().Make_printer = nullptr;
        g_ProgramKeyPath = u"Software\\Test\\Printer";
    }
    void TearDown() override {
        g_ProgramKeyPath.clear();
        PrintJobTest::TearDown();
    }
    void use_port(const std::string& device) {
        // The registry maps the port name COM2 to the pseudo-terminal's path. The index below
        // counts from 0, so 1 is COM2.
        ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath + u"\\Serial", u"COM2",
                                        Utf8ToUtf16(device)));
        SerialPrinterSettings.port_index = 1;
        SerialPrinterSettings.wake_up_delay_ms = 0;
    }
    ScopedKelvaraHome home_;
};

TEST_F(SerialPrinterTest, TheFarEndReadsTheWakeStringThenTheJob) {
    TempDir dir;
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.Start());
    use_port(pair.a());
    const std::string wake = "\x1b@W";
    std::memcpy(SerialPrinterSettings.wake_up, wake.data(), wake.size());
    SerialPrinterSettings.wake_up_length = static_cast<std::uint32_t>(wake.size());
    // Opened before the job starts, so the far end is there for the first byte. O_NOCTTY keeps it
    // from becoming the test's controlling terminal, and O_NONBLOCK keeps an empty line from
    // blocking a read.
    const int far = ::open(pair.b().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    ASSERT_TRUE(PrintJobStart(0));
    EXPECT_EQ(PrintErrorCodeNow(), PRINT_OK);
    // Six characters, CR, LF and the three bytes 0, 0xff and 0x1b make 11; the length is explicit
    // because of the zero.
    const std::string job = std::string("LINE 1\r\n\0\xff\x1b", 11);
    EXPECT_TRUE(data(0, job));
    PrintJobEnd(0);
    EXPECT_EQ(ReadExactly(far, wake.size() + job.size()), wake + job);
    ::close(far);
}

TEST_F(SerialPrinterTest, AWakeLengthPastTheFieldSendsTheFieldAndNoMore) {
    TempDir dir;
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.Start());
    use_port(pair.a());
    std::string field;
    // The letters run in a cycle, so a shifted or shortened wake string shows in the comparison.
    for (std::uint32_t i = 0; i < SERIAL_WAKE_UP_LIMIT; ++i) field.push_back(static_cast<char>('A' + i % 26));
    std::memcpy(SerialPrinterSettings.wake_up, field.data(), field.size());
    SerialPrinterSettings.wake_up_length = 500;
    const int far = ::open(pair.b().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    ASSERT_TRUE(PrintJobStart(0));
    EXPECT_TRUE(data(0, "#JOB"));
    PrintJobEnd(0);
    // The job follows the field directly. Bytes sent from beyond the field would stand where #JOB
    // is expected.
    EXPECT_EQ(ReadExactly(far, field.size() + 4), field + "#JOB");
    ::close(far);
}

TEST_F(SerialPrinterTest, APrinterThatStopsTheLineEndsTheJobAsAnOutputError) {
    TempDir dir;
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.Start());
    use_port(pair.a());
    // The driver obeys XOFF only with this on; without it the far end could not stop the output.
    SerialPrinterSettings.xon_xoff = 1;
    SerialPrinterSettings.baud_rate = 115200;
    pConfig->SerialPrinterTimeoutSeconds = 1;
    pConfig->PrintMode = 1;  // the end of the job flushes the port
    const int far = ::open(pair.b().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    ASSERT_TRUE(PrintJobStart(0));
    ASSERT_EQ(PrintErrorCodeNow(), PRINT_OK);
    // The printer stops the line (XOFF) and never reads again. Once the byte
    // sent behind the XOFF is readable at our end, the stop has taken effect.
    const int near = ::open(pair.a().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    // A second descriptor on the printer's own side of the line, used to see when the far end's
    // bytes have come through.
    ASSERT_GE(near, 0);
    // 0x13 is XOFF. The M behind it arrives in order, so reading the M shows that the XOFF was
    // handled before it.
    ASSERT_EQ(::write(far, "\x13M", 2), 2);
    ASSERT_EQ(ReadExactly(near, 1), "M");
    // The write and the flush give up at the write time-out instead of
    // holding the program.
    EXPECT_FALSE(data(0, std::string(64, 'x')));
    EXPECT_EQ(PrintErrorCodeNow(), PRINT_OUTPUT_ERROR);
    PrintJobEnd(0);
    idle();
    EXPECT_EQ(calls.back(), "message 13");
    ::close(near);
    ::close(far);
}

// A pseudo-terminal has no CTS line, so the signal that the check waits for cannot appear. The
// start returns true and the code says not ready.
TEST_F(SerialPrinterTest, WithTheCtsHandshakeAPseudoTerminalIsNotReady) {
    TempDir dir;
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.Start());
    use_port(pair.a());
    SerialPrinterSettings.check_cts = 1;
    ASSERT_TRUE(PrintJobStart(0));
    EXPECT_EQ(PrintErrorCodeNow(), PRINT_NOT_READY);
}

// ---- The TCP/IP printer link.

// The loopback printer of tools/hosts, read in the link's pieces.
struct Recorder {
    hosts::PrintRecorder printer;
    // Initialised from the member above it, so the two must stay in this order.
    std::uint16_t port = printer.port();
    // The link has connected (each test takes one connection).
    bool Accept() { return printer.Wait_for_connections(1, 20000); }
    // Exactly n bytes (what arrived, when not all did in time).
    std::string Read(std::size_t n) {
        // Waits up to 20 seconds of real time. A short read gives the text below and not the bytes
        // that came, so the comparison fails and names the number wanted.
        if (auto bytes = printer.Take(n, 20000)) return *bytes;
        return "(fewer than " + std::to_string(n) + " bytes)";
    }
};

class TcpPrinterTest : public PrintJobTest {
protected:
    void SetUp() override {
        PrintJobTest::SetUp();
        pConfig->PrinterConnection = 1;
        // With 0 the link does not wait between pieces; tests of the pacing set their own
        // interval.
        pConfig->TcpPrinterSendIntervalMs = 0;
        pConfig->PrinterType = 1;
        time_.clock.Advance(1000);
        Terminal().Message_screen_busy = [] { return false; };
        Screen().Display_catalog_message = [](int group, int count, int, int) {
            calls.push_back("group " + std::to_string(group) + " x" + std::to_string(count));
        };
        Screen().SignalErrorBeep = [] { calls.push_back("beep"); };
    }
    void queue(const std::string& job) {
        // The assertion makes sure that the queue had room. Tests of a full queue call
        // TCPPrintBarcode directly.
        ASSERT_TRUE(TCPPrintBarcode(reinterpret_cast<const BYTE*>(job.data()), job.size(), 0));
    }
    void select(const Recorder& r) {
        const std::string text = "127.0.0.1:" + std::to_string(r.port);
        Select_tcp_printer(text.data(), static_cast<int>(text.size()));
    }
    // Steps until the state is `state` (bounded; each pass advances the fake
    // clock a little, and a connect in progress is waited for in poll).
    bool step_until(int state, int passes = 400) {
        // The default 400 passes move the fake clock by at most 400 x 20 = 8,000 ms, which stays
        // under the 15-second connect limit. Real time passes only while a connect is pending, 5
        // ms a pass.
        for (int i = 0; i < passes && TCPPrinterState() != state; ++i) {
            TCPPrinterStep();
            time_.clock.Advance(20);
            ::poll(nullptr, 0, TCPPrinterState() == TCP_PRN_CONNECT_PENDING ? 5 : 0);
        }
        return TCPPrinterState() == state;
    }
    ScopedFakeClock time_;
};

TEST_F(TcpPrinterTest, AJobIsWokenSentInPiecesConfirmedAndTheLinkRestsIdle) {
    Recorder r;
    select(r);
    const std::string wake = "WAKE";
    std::memcpy(SerialPrinterSettings.wake_up, wake.data(), wake.size());
    SerialPrinterSettings.wake_up_length = static_cast<std::uint32_t>(wake.size());
    std::string job(1000, 'q');
    // A zero byte first and 0xff last, so that a job treated as text would arrive short.
    job[0] = '\0';
    job[999] = '\xff';
    queue(job);
    ASSERT_TRUE(step_until(TCP_PRN_VERIFY));
    ASSERT_TRUE(r.Accept());
    EXPECT_EQ(r.Read(wake.size()), wake);
    // The wake string goes first, and the job is not started until the verify state is over.
    ASSERT_TRUE(step_until(TCP_PRN_PRINT));
    // Delay 0: the whole job within one pass (the socket takes 1,000 bytes).
    TCPPrinterStep();
    EXPECT_EQ(TCPPrinterState(), TCP_PRN_JOB_SENT);
    EXPECT_EQ(r.Read(job.size()), job);
    TCPPrinterStep();
    // Message 47 is the confirmation without a reprint offer (print mode 0). The link then closes,
    // and with no job left it rests in idle.
    EXPECT_EQ(calls.back(), "message 47");
    EXPECT_EQ(TCPPrinterState(), TCP_PRN_CLOSE);
    TCPPrinterStep();
    EXPECT_EQ(TCPPrinterState(), TCP_PRN_IDLE);
    EXPECT_EQ(TCPPrinterQueuedJobs(), 0);
}

TEST_F(TcpPrinterTest, WithADelayOnePieceGoesPerIntervalAndReprintOffersMessage46) {
    Recorder r;
    select(r);
    pConfig->TcpPrinterSendIntervalMs = 100;
    pConfig->PrintMode = 1;
    // 600 bytes go in pieces of 256, 256 and 88, one for each interval of 100 ms.
    queue(std::string(600, 'd'));
    ASSERT_TRUE(step_until(TCP_PRN_PRINT));
    ASSERT_TRUE(r.Accept());
    TCPPrinterStep();  // first piece at once
    EXPECT_EQ(r.Read(256), std::string(256, 'd'));
    TCPPrinterStep();  // too early for the next
    time_.clock.Advance(101);
    TCPPrinterStep();
    EXPECT_EQ(r.Read(256), std::string(256, 'd'));
    time_.clock.Advance(101);
    TCPPrinterStep();
    EXPECT_EQ(r.Read(88), std::string(88, 'd'));
    // One more interval passes after the last piece before the job counts as sent.
    time_.clock.Advance(101);
    TCPPrinterStep();
    EXPECT_EQ(TCPPrinterState(), TCP_PRN_JOB_SENT);
    TCPPrinterStep();
    EXPECT_EQ(calls.back(), "message 46");
    // In print mode 1 the link waits for the user here instead of closing, and keeps the job.
    EXPECT_EQ(TCPPrinterState(), TCP_PRN_WAIT_USER);
    // R: the same job again from its first byte.
    TCPPrinterSetState(TCP_PRN_WAKE);
    ASSERT_TRUE(step_until(TCP_PRN_PRINT));
    TCPPrinterStep();
    EXPECT_EQ(r.Read(256), std::string(256, 'd'));
}

TEST_F(TcpPrinterTest, AModel5PrinterIsAskedItsStatus) {
    pConfig->PrinterType = 5;
    struct Row {
        BYTE status;
        int state;
        int group;
    };
    // Status 0x02 and 0x04 stop the link with group 15 and 0x01 with group 18. With 0x00 printing
    // goes on, and group 16 is set although there is no error.
    const Row rows[] = {{0x02, TCP_PRN_ERROR, 15}, {0x04, TCP_PRN_ERROR, 15}, {0x01, TCP_PRN_ERROR, 18},
                        {0x00, TCP_PRN_PRINT, 16}};
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.status));
        // Drops the job and state of the row before, since each row uses a recorder on a new port.
        Reset_tcp_printer();
        Recorder r;
        select(r);
        queue("job");
        ASSERT_TRUE(step_until(TCP_PRN_VERIFY));
        ASSERT_TRUE(r.Accept());
        // The query is sent by the step after this wait, not on entering the verify state.
        time_.clock.Advance(501);
        TCPPrinterStep();  // the query
        EXPECT_EQ(r.Read(2), "\x1bh");
        const char status = static_cast<char>(row.status);
        // Built with a count, so that the status 0x00 goes out as a byte and not as an empty
        // string.
        ASSERT_TRUE(r.printer.Send(std::string(1, status)));
        // More passes than usual, as the answer comes over a real socket while passes outside a
        // pending connect take almost no time.
        ASSERT_TRUE(step_until(row.state, 2000)) << TCPPrinterState();
        if (row.state == TCP_PRN_ERROR) {
            EXPECT_EQ(TCPPrinterErrorCode(), 909);
        }
        EXPECT_EQ(TCPPrinterErrorGroup(), row.group);
    }
}

TEST_F(TcpPrinterTest, ARefusedConnectIsTriedAgainOnAFreshSocket) {
    std::uint16_t closed_port = 0;
    {
        // The recorder frees its port at the end of this block. Nothing listens there afterwards,
        // so connects are refused.
        Recorder gone;
        closed_port = gone.port;
    }
    const std::string text = "127.0.0.1:" + std::to_string(closed_port);
    Select_tcp_printer(text.data(), static_cast<int>(text.size()));
    queue("job");
    // The fake clock is not moved in this loop, so the 15-second limit cannot end the tries,
    // however many there are.
    for (int i = 0; i < 50; ++i) {
        TCPPrinterStep();
        ::poll(nullptr, 0, TCPPrinterState() == TCP_PRN_CONNECT_PENDING ? 5 : 0);
    }
    // Refused every time: never an error, never past connecting.
    EXPECT_TRUE(TCPPrinterState() == TCP_PRN_CONNECT || TCPPrinterState() == TCP_PRN_CONNECT_PENDING)
        << TCPPrinterState() << " error " << TCPPrinterErrorCode();
}

TEST_F(TcpPrinterTest, APrinterThatRefusesEverySocketEndsIn905SayingWhereAndWhyAndAHungConnectTimesOut) {
    // Refused on every fresh socket: the 15 seconds count from the try's
    // first socket (they once restarted with each, so the link tried for
    // ever), then error 905 with group 19 and the reason on screen.
    std::uint16_t closed_port = 0;
    {
        Recorder gone;
        closed_port = gone.port;
    }
    std::vector<std::string> shown;
    // The lambda captures nothing, so it reaches the local vector through this static pointer.
    static std::vector<std::string>* screen = nullptr;
    screen = &shown;
    Screen().Display_zoq_message = [](const char* a, const char* b, const char* c, const char* d, int) {
        for (const char* line : {a, b, c, d}) screen->push_back(line ? line : "");
    };
    std::string text = "127.0.0.1:" + std::to_string(closed_port);
    Select_tcp_printer(text.data(), static_cast<int>(text.size()));
    queue("job");
    int passes = 0;
    for (; passes < 200 && TCPPrinterState() != TCP_PRN_ERROR; ++passes) {
        TCPPrinterStep();
        // Each pass is worth 500 ms, so the limit of 15,000 ms takes 30 passes; the checks below
        // accept 31 to 35.
        time_.clock.Advance(500);
        ::poll(nullptr, 0, TCPPrinterState() == TCP_PRN_CONNECT_PENDING ? 5 : 0);
    }
    ASSERT_EQ(TCPPrinterState(), TCP_PRN_ERROR);
    EXPECT_GT(passes, 15000 / 500);  // not before the limit
    EXPECT_LE(passes, 15000 / 500 + 5);  // the idle pass and the socket's own
    EXPECT_EQ(TCPPrinterErrorCode(), 905);
    EXPECT_EQ(TCPPrinterErrorGroup(), 19);
    // The error state was only entered so far; this step shows the four lines and the notice, then
    // waits for the user.
    TCPPrinterStep();
    // Under the error group's first two lines: where, and why.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[2], text);
    EXPECT_EQ(shown[3], "Connection refused");
    EXPECT_EQ(calls.back(), "message 48");
    EXPECT_EQ(TCPPrinterState(), TCP_PRN_WAIT_USER);
    // The user's yes is a new try, with 15 seconds of its own.
    TCPPrinterSetState(TCP_PRN_CLOSE);
    shown.clear();
    TCPPrinterStep();
    for (passes = 0; passes < 200 && TCPPrinterState() != TCP_PRN_ERROR; ++passes) {
        TCPPrinterStep();
        time_.clock.Advance(500);
        ::poll(nullptr, 0, TCPPrinterState() == TCP_PRN_CONNECT_PENDING ? 5 : 0);
    }
    // If the old start time were kept, the second try would fail almost at once. More than 30
    // passes show that it was taken anew.
    EXPECT_GT(passes, 15000 / 500);
    EXPECT_EQ(TCPPrinterErrorCode(), 905);
    // Drops the failed job and the error, so the second half starts with an empty queue.
    Reset_tcp_printer();
    shown.clear();

    // A printer whose backlog is full leaves the connect pending: past 15
    // seconds it is error 905 with group 19.
    std::uint32_t loopback = 0;
    ParseIPv4Address("127.0.0.1", &loopback);
    const SOCKET full = SocketCreateStream();
    ASSERT_TRUE(SocketBind(full, loopback, 0));
    // Nothing accepts on this socket. Once the connects below have filled its backlog of 0, Linux
    // leaves a further connect unanswered instead of refusing it.
    ASSERT_TRUE(SocketListen(full, 0));
    const std::uint16_t port = SocketLocalPort(full);
    std::vector<SOCKET> fillers;
    for (int i = 0; i < 4; ++i) {
        const SOCKET s = SocketCreateStream();
        // Set before the connect, as a blocking one would hang the test once the backlog is full.
        SocketSetNonBlocking(s, true);
        SocketConnect(s, loopback, port);
        fillers.push_back(s);
    }
    text = "127.0.0.1:" + std::to_string(port);
    Select_tcp_printer(text.data(), static_cast<int>(text.size()));
    queue("job");
    ASSERT_TRUE(step_until(TCP_PRN_CONNECT_PENDING, 5));
    TCPPrinterStep();
    EXPECT_EQ(TCPPrinterState(), TCP_PRN_CONNECT_PENDING);
    // One millisecond past the limit, in a single jump; the step before showed that the link was
    // still waiting.
    time_.clock.Advance(15001);
    TCPPrinterStep();
    EXPECT_EQ(TCPPrinterState(), TCP_PRN_ERROR);
    EXPECT_EQ(TCPPrinterErrorCode(), 905);
    EXPECT_EQ(TCPPrinterErrorGroup(), 19);
    TCPPrinterStep();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[2], text);
    // A connect that got no answer has no socket error to report, so the link gives this reason
    // itself.
    EXPECT_EQ(shown[3], "Connect timed out");
    // The fillers stay open until the checks are done, because they are what keeps the backlog
    // full.
    for (SOCKET s : fillers) SocketClose(s);
    SocketClose(full);
}

TEST_F(TcpPrinterTest, NoAddressAsksForOneAndAFifthJobIsDropped) {
    static Recorder* recorder = nullptr;
    Recorder r;
    recorder = &r;
    // Stands in for the user: it logs what was offered, types the recorder's address and returns 1
    // for OK. The static pointer is there because the lambda captures nothing.
    Main_window().Input_box = [](const std::u16string& prompt, const std::u16string& caption, std::u16string* text,
                                 int, int max_length, bool) {
        calls.push_back("ask " + Utf16ToUtf8(caption) + " " + Utf16ToUtf8(*text) + " " + std::to_string(max_length));
        EXPECT_NE(prompt.find(u"address:port"), std::u16string::npos);
        *text = Utf8ToUtf16("127.0.0.1:" + std::to_string(recorder->port));
        return 1;
    };
    for (int i = 0; i < 4; ++i) queue("job" + std::to_string(i));
    // The fifth job is refused at once, and the four already waiting are untouched.
    EXPECT_FALSE(TCPPrintBarcode(reinterpret_cast<const BYTE*>("5"), 1, 0));
    EXPECT_EQ(TCPPrinterQueuedJobs(), 4);
    // No printer was selected, so the link stops with error 901 before it makes a connection.
    ASSERT_TRUE(step_until(TCP_PRN_ERROR));
    EXPECT_EQ(TCPPrinterErrorCode(), 901);
    TCPPrinterStep();
    EXPECT_EQ(calls.back(), "ask Printer Address Required 0.0.0.0:515 44");
    EXPECT_EQ(TCPPrinterState(), TCP_PRN_CLOSE);
    ASSERT_TRUE(step_until(TCP_PRN_PRINT));
    ASSERT_TRUE(r.Accept());
    // Every job in order over the one connection.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(step_until(TCP_PRN_JOB_SENT));
        EXPECT_EQ(r.Read(4), "job" + std::to_string(i));
        // Confirms the job and takes it off the queue; the link goes on with the next one instead
        // of closing.
        TCPPrinterStep();
    }
    EXPECT_EQ(TCPPrinterQueuedJobs(), 0);
}

TEST_F(TcpPrinterTest, AStateOutOfRangeDropsTheJobsAndCloses) {
    queue("job");
    TCPPrinterSetState(42);
    // The first step turns the unknown state into error 900; the second handles that error by
    // emptying the queue and going to close, without asking the user.
    TCPPrinterStep();
    EXPECT_EQ(TCPPrinterErrorCode(), 900);
    TCPPrinterStep();
    EXPECT_EQ(TCPPrinterQueuedJobs(), 0);
    EXPECT_EQ(TCPPrinterState(), TCP_PRN_CLOSE);
}

}  // namespace
