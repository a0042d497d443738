// A 5250 session of the real program typed on as a user types: kelvara on an
// X server of the test's own (Xvfb), keys pressed through the X server
// (xdotool) into its window, against the scripted TN5250 host playing the
// recorded Sign On screen. The host compares every record the program sends
// with the one the trace expects (signon_typed.trace: the recorded client's
// sign-on record, a command line typed in mixed case with caps lock and the
// arrow keys, an operator error reset with Escape). Screenshots of the
// screens are left in the build's screenshots folder.
#include "program_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace program_run;

const std::string TRACE = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/traces5250/signon_typed.trace";
const std::string HOST = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/tn5250_host.py";

// A child process of the test, ended by its process id.
struct Child {
    pid_t pid = -1;
    ~Child() { stop(); }
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + SHORT_LIMIT;
        while (::waitpid(pid, nullptr, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid = -1;
    }
    // The exit status once the process ended within the limit, else -1.
    int wait(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid > 0) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
};

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out,
            int keep_fd = -1) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int null = ::open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (null >= 0) ::dup2(null, 0);
        if (keep_fd >= 0) ::dup2(keep_fd, 3);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Waits until the file holds `text` at least `times` times.
bool wait_for_count(const std::string& path, const std::string& text, std::size_t times) {
    const auto deadline = std::chrono::steady_clock::now() + SHORT_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        if (count_of(ReadFileBytes(path), text) >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until the file holds `text` `times` times and `then` after the last
// of them (the screen drawn after a key, say).
bool wait_for_after(const std::string& path, const std::string& text, std::size_t times, const std::string& then) {
    const auto deadline = std::chrono::steady_clock::now() + SHORT_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string content = ReadFileBytes(path);
        std::size_t at = std::string::npos;
        std::size_t n = 0;
        for (std::size_t p = content.find(text); p != std::string::npos && n < times; p = content.find(text, p + 1)) {
            at = p;
            ++n;
        }
        if (n >= times && content.find(then, at) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class Ibm5250KeyboardProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        xvfb_.pid = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
                          dir_.file("xvfb.out"), pipe_fds[1]);
        ::close(pipe_fds[1]);
        std::string number;
        char c = 0;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(pipe_fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start (package xvfb)";
        display_ = ":" + number;
    }

    // xdotool against the test's X server; true when it succeeded.
    bool xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> command{"xdotool"};
        command.insert(command.end(), args.begin(), args.end());
        Child tool;
        tool.pid = spawn(command, {"DISPLAY=" + display_}, dir_.file("tools.out"));
        return tool.wait(SHORT_LIMIT) == 0;
    }
    bool type(const std::string& text) { return xdotool({"type", "--delay", "30", text}); }
    bool key(const std::string& name) { return xdotool({"key", "--delay", "30", name}); }

    void screenshot(const std::string& name) {
        const std::string folder = BIN_DIR + "/../screenshots";
        ::mkdir(folder.c_str(), 0755);
        Child tool;
        tool.pid = spawn({"import", "-window", "root", folder + "/" + name}, {"DISPLAY=" + display_},
                         dir_.file("tools.out"));
        tool.wait(SHORT_LIMIT);
    }

    TempDir dir_;
    Child xvfb_;
    std::string display_;
};

TEST_F(Ibm5250KeyboardProgramTest, SignOnTypedOnTheWindowSendsTheRecordedRecords) {
    // The host: the trace, with a bound on its waits so that a wrong key ends it.
    const std::string host_out = dir_.file("host.out");
    Child host;
    host.pid = spawn({"python3", HOST, TRACE, "--limit", "120"}, {}, host_out);
    ASSERT_TRUE(wait_for_count(host_out, "port ", 1)) << ReadFileBytes(host_out);
    int port = 0;
    ASSERT_EQ(std::sscanf(ReadFileBytes(host_out).c_str(), "port %d", &port), 1);

    Install install = make_install(dir_, port, "Midrange");
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Midrange\nport_number=" +
                       std::to_string(port) + "\ntelnet_terminal_type=IBM-3179-2\n");
    Child program;
    program.pid = spawn({install.folder + "/kelvara", "/profile", install.profile},
                        {"KELVARA_HOME=" + dir_.file("home"), "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display_},
                        dir_.file("kelvara.out"));
    const std::string record_end = "End of the dspt packet";
    ASSERT_TRUE(wait_for_count(install.log, record_end, 1)) << ReadFileBytes(install.log) << ReadFileBytes(host_out);
    // The keys go to the program's window.
    ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(program.pid), ".*",
                         "windowfocus", "--sync"}))
        << ReadFileBytes(dir_.file("tools.out"));

    // Sign On: user, Tab, password, keypad Enter.
    ASSERT_TRUE(type("TESTUSR"));
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(type("TESTPSW"));
    ASSERT_TRUE(key("KP_Enter"));
    ASSERT_TRUE(wait_for_count(install.log, record_end, 2)) << ReadFileBytes(host_out) << ReadFileBytes(install.log);

    // Main Menu: mixed case, caps lock for one word, arrows inside the field.
    ASSERT_TRUE(type("Call "));
    ASSERT_TRUE(key("Caps_Lock"));
    ASSERT_TRUE(type("qcmd"));
    // Every key so far has reached the session (16 on the Sign On, 9 here)
    // before the picture is taken.
    ASSERT_TRUE(wait_for_after(install.log, "5250 key ", 25, "Display_screen()")) << ReadFileBytes(install.log);
    screenshot("ibm5250_keyboard_caps_lock.png");
    ASSERT_TRUE(key("Caps_Lock"));
    ASSERT_TRUE(xdotool({"key", "--delay", "30", "Left", "Left", "Left", "Right"}));
    ASSERT_TRUE(key("KP_Enter"));
    ASSERT_TRUE(wait_for_count(install.log, record_end, 3)) << ReadFileBytes(host_out) << ReadFileBytes(install.log);

    // A letter in a numeric-only field is an operator error; Escape resets it.
    ASSERT_TRUE(type("A"));
    ASSERT_TRUE(wait_for_after(install.log, "User error 0009h", 1, "Display_screen()")) << ReadFileBytes(install.log);
    screenshot("ibm5250_keyboard_operator_error.png");
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(type("5"));
    ASSERT_TRUE(key("KP_Enter"));
    ASSERT_TRUE(wait_for_count(install.log, record_end, 4)) << ReadFileBytes(host_out) << ReadFileBytes(install.log);

    // The program leaves; the host has compared every record by then.
    program.stop();
    EXPECT_EQ(host.wait(SHORT_LIMIT), 0) << ReadFileBytes(host_out);
    EXPECT_NE(ReadFileBytes(host_out).find(", 0 differences"), std::string::npos) << ReadFileBytes(host_out);
    // What was typed at the password prompt never reached the log.
    EXPECT_EQ(ReadFileBytes(install.log).find("TESTPSW"), std::string::npos);
}

}  // namespace
