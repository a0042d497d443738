#pragma once
// What the 3270 peer tests share: the mainframe emulator and the scripted
// TN3270 host, each in its own process group started and stopped by the
// test, s3270 as the oracle of a screen, and the fixture that runs the real
// terminal core against them with the host data recorded on the way in.

#include "connection/tcp_test_support.h"
#include "emulation/ibm3270/ibm3270_services.h"
#include "hosts/telnet_host.h"
#include "loopback_core_fixture.h"
#include "session/emulation_port.h"
#include "support/command_output.h"
#include "support/recorded_testdata.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace ibm3270_peers {

constexpr const char* HERCULES = "/usr/bin/hercules";
constexpr const char* S3270 = "/usr/bin/s3270";
// Only ends a hung run: a loaded machine may take long to start a host.
constexpr auto HOST_LIMIT = std::chrono::seconds(120);
constexpr int QUIET_POLL_MS = 100;

// The server's screen: a protected title, an intensified line, an
// unprotected field and the device number the server fills in.
constexpr const char* LOGO =
    "@SBA 0,0\n@SF P\nKELVARA 3270 PEER SCREEN\n"
    "@SBA 2,10\n@SF HP\nINTENSIFIED TEXT\n"
    "@SBA 4,0\n@SF P\nDevice $(CCUU) on $(HOSTNAME)\n"
    "@SBA 6,5\n@SF P\nLAST ROW COLUMN TEST\n"
    "@SBA 23,60\n@SF P\nBOTTOM RIGHT\n";

struct Hercules {
    pid_t pid = -1;
    int output = -1;  // the server's standard output, read to wait on it

    bool start(const std::string& folder, int port, std::string* error) {
        const std::string config = folder + "/hercules.cnf";
        const std::string logo = folder + "/logo.txt";
        test_support::WriteFileBytes(config, "CPUSERIAL 000001\nCPUMODEL 3090\nMAINSIZE 16\nNUMCPU 1\nCNSLPORT 127.0.0.1:" +
                                                 std::to_string(port) + "\n0010 3270\n");
        test_support::WriteFileBytes(logo, LOGO);
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::chdir(folder.c_str());
            ::execl(HERCULES, HERCULES, "-d", "-f", config.c_str(), "-b", logo.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        output = fds[0];
        if (pid < 0) return false;
        ::setpgid(pid, pid);
        const auto deadline = std::chrono::steady_clock::now() + HOST_LIMIT;
        std::string log;
        while (!hosts::Listening_on_loopback(static_cast<std::uint16_t>(port))) {
            if (std::chrono::steady_clock::now() >= deadline) {
                *error = "the server did not listen; it wrote: " + log;
                return false;
            }
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, QUIET_POLL_MS) > 0) {
                char buffer[512];
                const ssize_t n = ::read(output, buffer, sizeof buffer);
                if (n > 0) log.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return true;
    }

    ~Hercules() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (output >= 0) ::close(output);
    }
};

// The scripted host, started with its flow and options; its first output
// line names its port.
struct ScriptedHost {
    pid_t pid = -1;
    int port = 0;

    bool start(const std::string& flow, const std::vector<std::string>& options, std::string* error) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            std::vector<std::string> args{"python3", std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/tn3270_host.py", flow};
            args.insert(args.end(), options.begin(), options.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid < 0) return false;
        ::setpgid(pid, pid);
        std::string line;
        char c = 0;
        pollfd p{fds[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, int(std::chrono::milliseconds(HOST_LIMIT).count())) > 0 && ::read(fds[0], &c, 1) == 1) line += c;
        ::close(fds[0]);
        if (std::sscanf(line.c_str(), "port %d", &port) != 1) {
            *error = "the scripted host did not start: " + line;
            return false;
        }
        return true;
    }

    ~ScriptedHost() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The recorded login conversation and its screens, where they lie beside the
// project; a test that plays them first asks missing_login_flow().
const std::string LOGIN_FLOW = test_support::RecordedTestdata(KELVARA_SOURCE_DIR) + "/3270/login.flow";

inline std::string missing_login_flow() {
    return test_support::MissingRecorded(KELVARA_SOURCE_DIR,
                                         {"3270/login.flow", "3270/welcome.screen.txt", "3270/success.screen.txt"});
}

inline std::vector<std::string> screen_file(const char* name) {
    const std::string path = test_support::RecordedTestdata(KELVARA_SOURCE_DIR) + "/3270/" + name;
    const test_support::CommandOutput text = test_support::RunCommand("cat '" + path + "'");
    std::vector<std::string> rows;
    std::size_t at = 0;
    while (at < text.out.size()) {
        std::size_t end = text.out.find('\n', at);
        if (end == std::string::npos) end = text.out.size();
        std::string row = text.out.substr(at, end - at);
        row.erase(row.find_last_not_of(" \r") + 1);
        rows.push_back(row);
        at = end + 1;
    }
    rows.resize(24);
    return rows;
}

// s3270's screen of a host on the port, after the host has sent its records.
inline std::vector<std::string> s3270_rows(int port, int wait_seconds) {
    const std::string script = "Connect(127.0.0.1:" + std::to_string(port) + ")\\nWait(10,Output)\\nWait(" +
                               std::to_string(wait_seconds) + ",Seconds)\\nAscii()\\nQuit()\\n";
    const test_support::CommandOutput oracle =
        test_support::RunCommand("printf '" + script + "' | timeout 40 " + std::string(S3270) + " -model 3278-2 2>&1");
    std::vector<std::string> rows;
    std::size_t at = 0;
    while ((at = oracle.out.find("data: ", at)) != std::string::npos) {
        const std::size_t end = oracle.out.find('\n', at);
        std::string row = oracle.out.substr(at + 6, end - at - 6);
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
        at = end;
    }
    return rows;
}

inline std::string hex(const std::string& bytes) { return tcp_test::hex(bytes.data(), static_cast<int>(bytes.size())); }

// The host data the emulation was given, recorded on the way in.
inline std::string received;
inline int records_received = 0;
inline void (*real_host_data)(int, const BYTE*, WORD, bool, bool) = nullptr;

inline std::string trimmed(std::string row) {
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

class Ibm3270HerculesTest : public loopback_core::LoopbackCoreTest {
protected:
    void SetUp() override {
        if (::access(HERCULES, X_OK) != 0 || ::access(S3270, X_OK) != 0)
            GTEST_SKIP() << "hercules or s3270 not installed (scripts/setup-deps installs them)";
        start_core(24, 80);
        received.clear();
        records_received = 0;
        EmulationPort& port = Emulation_port(EMULATION_3270);
        real_host_data = port.Host_data;
        port.Host_data = [](int index, const BYTE* data, WORD length, bool end_of_record, bool more_data) {
            received.append(reinterpret_cast<const char*>(data), length);
            if (end_of_record) {
                received += "|";
                ++records_received;
            }
            real_host_data(index, data, length, end_of_record, more_data);
        };
    }

    bool connect(std::uint16_t port, const char* terminal_type = "IBM-3278-2-E") {
        return LoopbackCoreTest::connect(port, "mainframe", terminal_type, HOST_LIMIT);
    }

    template <typename Done>
    static bool pass_until(Done done) {
        return LoopbackCoreTest::pass_until(done, HOST_LIMIT, QUIET_POLL_MS);
    }

    std::vector<std::string> shown() const {
        std::vector<std::string> rows;
        for (const std::string& row : ScreenText(*screen_)) rows.push_back(trimmed(row));
        return rows;
    }
};

// How the scripted host frames its records.
struct Framing {
    const char* name;
    std::vector<std::string> options;
};

}  // namespace ibm3270_peers
