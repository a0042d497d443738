// The kelvara program on a VT session to the loopback host (run_host serving
// a small program of the test's own), for host sequences that reach beyond
// the screen: ESC % X ends the whole program through its ordinary terminate
// sequence with the host's exit code, and a printer-controller run goes to
// the print-job service and never onto the screen.
//
// Each test has its own install folder (program files linked, a log at
// level 0 in the test's folder, one VT profile) and its own KELVARA_HOME.
// Waits are bounded polling of the child and of files.
#include "program_run.h"
#include "scripts_run.h"
#include "platform/socket.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

using namespace program_run;

const char* const PROFILE = "DeviceCommands";

// The messages of the log's lines ("TAG date time | message").
std::vector<std::string> log_messages(const std::string& log) {
    std::vector<std::string> out;
    std::stringstream in(ReadFileBytes(log));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t bar = line.find(" | ");
        out.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
    }
    return out;
}

bool has_message(const std::vector<std::string>& messages, const std::string& text) {
    for (const std::string& m : messages)
        if (m.rfind(text, 0) == 0) return true;
    return false;
}

class VtDeviceCommandsProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    }
    TempDir dir_;
};

TEST_F(VtDeviceCommandsProgramTest, ShutdownSequenceEndsTheProgramWithTheHostsExitCode) {
    Host host;
    ASSERT_TRUE(start_host(host, dir_, write_program(dir_, "READY\\r\\n\\033%%25X")));
    const Install install = make_install(dir_, host.port, PROFILE);
    EXPECT_EQ(run_program(install, dir_, {}, RUN_LIMIT), 25) << ReadFileBytes(dir_.file("kelvara.out"));
    const std::vector<std::string> messages = log_messages(install.log);
    EXPECT_TRUE(has_message(messages, "Shutdown ESC Sequence detected.")) << ReadFileBytes(install.log);
    // The ordinary end: the emulations stopped, and the log closed last.
    EXPECT_TRUE(has_message(messages, "Emulations stopped.")) << ReadFileBytes(install.log);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Log closed.");
}

// A loopback TCP/IP printer: accepts one connection and keeps what arrives
// until the link closes it; then it makes the file `done`.
struct PrinterRecorder {
    SOCKET listener = SocketCreateStream();
    std::uint16_t port = 0;
    std::string received;
    std::thread reader;
    // `done` gets what arrived once the connection ends; then a line goes to
    // the pipe `tell`, when one is given (tell_pipe).
    explicit PrinterRecorder(const std::string& done, const std::string& tell = std::string()) {
        std::uint32_t loopback = 0;
        ParseIPv4Address("127.0.0.1", &loopback);
        EXPECT_TRUE(SocketBind(listener, loopback, 0));
        EXPECT_TRUE(SocketListen(listener, 1));
        port = SocketLocalPort(listener);
        reader = std::thread([this, done, tell] {
            if (SocketPoll(listener, SOCKET_READABLE, 120000) <= 0) return;
            const SOCKET peer = SocketAccept(listener, nullptr, nullptr);
            if (peer == INVALID_SOCKET) return;
            char buffer[4096];
            for (int n; (n = SocketRecv(peer, buffer, sizeof buffer)) > 0;)
                received.append(buffer, static_cast<std::size_t>(n));
            SocketClose(peer);
            WriteFileBytes(done, received);
            if (!tell.empty()) tell_pipe(tell);
        });
    }
    ~PrinterRecorder() {
        Received();
        SocketClose(listener);
    }
    // What arrived, once the connection has ended (a reader still waiting
    // for one is woken and finds none).
    std::string Received() {
        if (reader.joinable()) {
            ::shutdown(listener, SHUT_RDWR);
            reader.join();
        }
        return received;
    }
};

std::string le32(std::uint32_t value) {
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 24)};
}

TEST_F(VtDeviceCommandsProgramTest, PrinterControllerRunGoesToTheTcpPrinterAndNotTheScreen) {
    const std::string printed = dir_.file("printed");
    // The host waits on this pipe for the printer's news (tell_pipe).
    const std::string news = dir_.file("printed-news");
    ASSERT_EQ(::mkfifo(news.c_str(), 0600), 0);
    PrinterRecorder printer(printed, news);
    // The host program prints, and once the printer has its job says so on
    // the screen.
    const std::string program = dir_.file("host.sh");
    WriteFileBytes(program, "#!/bin/sh\nexec 3<>" + news +
                                "\nprintf 'BEFORE\\r\\n\\033[?5iHELLO PRINTER\\033[?4iAFTER\\r\\n'\n"
                                "read news <&3\n"
                                "printf 'PRINTED\\r\\n'\nread line\nprintf '\\033%%21X'\nexec sleep 300\n");
    ::chmod(program.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir_, program));
    const Install install = make_install(dir_, host.port, PROFILE);
    // The TCP/IP printer (connection 1) at the recorder, a plain result
    // (mode 0) and no delay between pieces.
    const std::string address = "127.0.0.1:" + std::to_string(printer.port);
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 163, std::string(1, '\x01')),
                                                      scripts_run::config_command(0, 13, std::string(1, '\x00')),
                                                      scripts_run::config_command(9, 76, le32(0)),
                                                      scripts_run::config_command(9, 32, address)}));
    // Once the printer has the job the screen is kept (with the "Complete"
    // notice) and Enter closes the notice; then a line typed to the host
    // makes it send the shutdown sequence that ends the program.
    const std::string script = dir_.file("keys.txt");
    const std::string picture = picture_path("tcp_printer_complete.png");
    WriteFileBytes(script, "wait-connected\nwait-text AFTER\nwait-text PRINTED\nscreen\npicture " + picture +
                               "\nkey Return\ntext go\nkey Return\n");
    const std::string variable = "KELVARA_KEY_SCRIPT=" + script;
    const int status = run_program(install, dir_, {variable}, RUN_LIMIT);
    const std::string log = ReadFileBytes(install.log);
    EXPECT_EQ(status, 21) << ReadFileBytes(dir_.file("kelvara.out")) << ReadFileBytes(script + ".out")
                          << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);

    const std::vector<std::string> messages = log_messages(install.log);
    EXPECT_TRUE(has_message(messages, "Start of print job")) << log;
    EXPECT_TRUE(has_message(messages, "End of print job")) << log;
    // The link confirmed the job with "Printing: Complete" (it ends on the
    // next idle pass, so the log, not the picture, keeps it).
    EXPECT_TRUE(has_message(messages, "Popup message 47")) << log;
    std::string upper = log;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(upper.find("48 45 4C 4C 4F 20 50 52"), std::string::npos) << "the job's bytes in the dump";

    const std::string transcript = ReadFileBytes(script + ".out");
    EXPECT_NE(transcript.find("AFTER"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("BEFORE"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("HELLO"), std::string::npos) << transcript;
    // The program has ended, and with it the printer link.
    EXPECT_EQ(printer.Received(), "HELLO PRINTER");
}

// A printer that is down: the link tries for its 15 seconds, then says where
// it could not connect and why; Escape gives the job up, and the next job
// goes to the printer once it listens (on the same port).
TEST_F(VtDeviceCommandsProgramTest, APrinterThatIsDownSaysWhyEscapeEndsItAndTheNextJobPrints) {
    std::uint16_t port = 0;
    {
        PrinterRecorder gone(dir_.file("unused"));
        port = gone.port;
    }
    const std::string listen_now = dir_.file("listen-now");
    // The host waits on these two pipes for the printer's news (tell_pipe).
    const std::string listening = dir_.file("listening");
    const std::string printed = dir_.file("printed");
    ASSERT_EQ(::mkfifo(listening.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(printed.c_str(), 0600), 0);
    // Listens on the printer's port only once the host asks for it (after
    // the user has given the first job up): the file's creation wakes it.
    std::string received;
    std::thread printer([&] {
        wait_for_file(listen_now, RUN_LIMIT, -1, [&](const std::string&) -> std::optional<bool> {
            if (::access(listen_now.c_str(), F_OK) == 0) return true;
            return std::nullopt;
        });
        std::uint32_t loopback = 0;
        ParseIPv4Address("127.0.0.1", &loopback);
        const SOCKET listener = SocketCreateStream();
        SocketSetReuseAddress(listener, true);
        if (!SocketBind(listener, loopback, port) || !SocketListen(listener, 1)) return;
        tell_pipe(listening);
        if (SocketPoll(listener, SOCKET_READABLE, 120000) > 0) {
            const SOCKET peer = SocketAccept(listener, nullptr, nullptr);
            char buffer[4096];
            for (int n; peer != INVALID_SOCKET && (n = SocketRecv(peer, buffer, sizeof buffer)) > 0;)
                received.append(buffer, static_cast<std::size_t>(n));
            if (peer != INVALID_SOCKET) SocketClose(peer);
        }
        SocketClose(listener);
        tell_pipe(printed);
    });
    const std::string program = dir_.file("host.sh");
    WriteFileBytes(program, "#!/bin/sh\nexec 3<>" + listening + " 4<>" + printed +
                                "\nprintf 'BEFORE\\r\\n\\033[?5iJOB ONE\\033[?4iAFTER\\r\\n'\nread line\n"
                                "touch " + listen_now + "\nread news <&3\n"
                                "printf '\\033[?5iJOB TWO\\033[?4iSECOND\\r\\n'\n"
                                "read news <&4\n"
                                "printf 'PRINTED\\r\\n'\nread line\nprintf '\\033%%21X'\nexec sleep 300\n");
    ::chmod(program.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir_, program));
    const Install install = make_install(dir_, host.port, PROFILE);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 163, std::string(1, '\x01')),
                                                      scripts_run::config_command(0, 13, std::string(1, '\x00')),
                                                      scripts_run::config_command(9, 76, le32(0)),
                                                      scripts_run::config_command(9, 32, address)}));
    const std::string script = dir_.file("keys.txt");
    const std::string refused = picture_path("tcp_printer_refused.png");
    const std::string second = picture_path("tcp_printer_next_job.png");
    WriteFileBytes(script, "wait-connected\nwait-text AFTER\nwait-notice Connection refused\npicture " + refused +
                               "\nkey Escape\ntext go\nkey Return\nwait-text PRINTED\npicture " + second +
                               "\nkey Return\ntext go\nkey Return\n");
    const std::string variable = "KELVARA_KEY_SCRIPT=" + script;
    const int status = run_program(install, dir_, {variable}, RUN_LIMIT);
    WriteFileBytes(listen_now, "");  // frees the printer's thread if the run ended early
    printer.join();
    const std::string log = ReadFileBytes(install.log);
    const std::string transcript = ReadFileBytes(script + ".out");
    EXPECT_EQ(status, 21) << ReadFileBytes(dir_.file("kelvara.out")) << transcript
                          << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    // The notice named the printer's address and port and why.
    EXPECT_NE(transcript.find(address), std::string::npos) << transcript;
    const std::vector<std::string> messages = log_messages(install.log);
    EXPECT_TRUE(has_message(messages, "  Cannot connect to " + address + ": Connection refused")) << log;
    // The first job was given up, never sent; the second printed.
    EXPECT_EQ(received, "JOB TWO");
}

}  // namespace
