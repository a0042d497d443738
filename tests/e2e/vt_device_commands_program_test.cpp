// The kelvara program on a VT session to the loopback host (run_host serving
// a small program of the test's own), for host sequences that reach beyond
// the screen: ESC % X ends the whole program through its ordinary terminate
// sequence with the host's exit code, and a printer-controller run goes to
// the print-job service and never onto the screen.
//
// Each test has its own install folder (program files linked, a log at
// level 0 in the test's folder, one VT profile) and its own KELVARA_HOME.
// Waits are bounded polling of the child and of files.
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

const std::string BIN_DIR = KELVARA_BIN_DIR;
const char* const PROGRAM_FILES[] = {"kelvara",     "Ostravin.kvc", "emulate.msg", "EBCDIC.BIN",
                                     "CHARSET.BIN", "VTUni.asc",    "KeyMap.asc"};
const char* const TELNETD = "/usr/sbin/telnetd";
constexpr auto RUN_LIMIT = std::chrono::seconds(180);
constexpr auto SHORT_LIMIT = std::chrono::seconds(30);
const char* const PROFILE = "DeviceCommands";

void link_or_copy(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return;
    WriteFileBytes(to, ReadFileBytes(from));
    ::chmod(to.c_str(), 0755);
}

// A background run_host serving `program`; its process group ended (SIGTERM)
// by the destructor, so its telnetd processes go with it.
struct Host {
    pid_t pid = -1;
    int port = 0;
    ~Host() {
        if (pid <= 0) return;
        ::kill(-pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

bool start_host(Host& host, const TempDir& dir, const std::string& program) {
    const std::string port_file = dir.file("port");
    host.pid = ::fork();
    if (host.pid == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string run_host = BIN_DIR + "/run_host";
        ::execl(run_host.c_str(), run_host.c_str(), "--port-file", port_file.c_str(), program.c_str(), nullptr);
        ::_exit(127);
    }
    ::setpgid(host.pid, host.pid);
    const auto deadline = std::chrono::steady_clock::now() + SHORT_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = ReadFileBytes(port_file);
        if (!text.empty() && text.back() == '\n') {
            host.port = std::stoi(text);
            return host.port > 0;
        }
        if (::waitpid(host.pid, nullptr, WNOHANG) == host.pid) {
            host.pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The host program: prints `text` (printf format); with `then`, reads a line
// and prints `then`; then waits to be hung up on.
std::string write_program(const TempDir& dir, const std::string& text, const std::string& then = "") {
    const std::string path = dir.file("host.sh");
    std::string program = "#!/bin/sh\nprintf '" + text + "'\n";
    if (!then.empty()) program += "read line\nprintf '" + then + "'\n";
    WriteFileBytes(path, program + "exec sleep 300\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

struct Install {
    std::string folder;
    std::string log;
};

Install make_install(const TempDir& dir, int port) {
    Install out;
    out.folder = dir.file("install");
    ::mkdir(out.folder.c_str(), 0755);
    ::mkdir((out.folder + "/Config").c_str(), 0755);
    for (const char* file : PROGRAM_FILES) link_or_copy(BIN_DIR + "/" + file, out.folder + "/" + file);
    out.log = dir.file("kelvara.log");
    WriteFileBytes(out.folder + "/qvlogcfg.txt", "file=" + out.log + "\nlevel=0\nfilter=0xFFFFFFFF\nmax=4194304\n");
    WriteFileBytes(out.folder + "/Config/profiles.dat",
                   std::string("[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=") + PROFILE +
                       "\nport_number=" + std::to_string(port) + "\ntelnet_terminal_type=VT220\n");
    return out;
}

// Runs kelvara on the profile with extra environment; the exit code, or -1
// when it had to be killed after `limit`.
int run_program(const Install& install, const TempDir& dir, const std::vector<std::string>& env,
                std::chrono::seconds limit) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(dir.file("kelvara.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (null >= 0) ::dup2(null, 0);
        ::setenv("KELVARA_HOME", dir.file("home").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        const std::string program = install.folder + "/kelvara";
        ::execl(program.c_str(), program.c_str(), "/profile", PROFILE, nullptr);
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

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
    const Install install = make_install(dir_, host.port);
    EXPECT_EQ(run_program(install, dir_, {}, RUN_LIMIT), 25) << ReadFileBytes(dir_.file("kelvara.out"));
    const std::vector<std::string> messages = log_messages(install.log);
    EXPECT_TRUE(has_message(messages, "Shutdown ESC Sequence detected.")) << ReadFileBytes(install.log);
    // The ordinary end: the emulations stopped, and the log closed last.
    EXPECT_TRUE(has_message(messages, "Emulations stopped.")) << ReadFileBytes(install.log);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Log closed.");
}

TEST_F(VtDeviceCommandsProgramTest, PrinterControllerRunGoesToThePrintJobAndNotTheScreen) {
    Host host;
    ASSERT_TRUE(start_host(
        host, dir_,
        write_program(dir_, "BEFORE\\r\\n\\033[?5iHELLO PRINTER\\033[?4iAFTER\\r\\n", "\\033%%21X")));
    const Install install = make_install(dir_, host.port);
    // The key script shows the screen once AFTER is on it; then a line typed
    // to the host makes it send the shutdown sequence that ends the program.
    const std::string script = dir_.file("keys.txt");
    WriteFileBytes(script, "wait-connected\nwait-text AFTER\nwait-quiet 500\nscreen\ntext go\nkey Return\n");
    const std::string variable = "KELVARA_KEY_SCRIPT=" + script;
    EXPECT_EQ(run_program(install, dir_, {variable}, RUN_LIMIT), 21) << ReadFileBytes(dir_.file("kelvara.out"));

    const std::string log = ReadFileBytes(install.log);
    const std::vector<std::string> messages = log_messages(install.log);
    EXPECT_TRUE(has_message(messages, "Print job started for session 1")) << log;
    EXPECT_TRUE(has_message(messages, "Print job data for session 1:")) << log;
    EXPECT_TRUE(has_message(messages, "Print job ended for session 1: 13 bytes")) << log;
    std::string upper = log;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(upper.find("48 45 4C 4C 4F 20 50 52"), std::string::npos) << "the job's bytes in the dump";

    const std::string transcript = ReadFileBytes(script + ".out");
    EXPECT_NE(transcript.find("AFTER"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("BEFORE"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("HELLO"), std::string::npos) << transcript;
}

}  // namespace
