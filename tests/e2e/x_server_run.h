#pragma once
// The real program on an X server of the test's own (Xvfb) with keys pressed
// through the server (xdotool): a child process ended by its id, the X server
// started on a free display, xdotool and screenshots against it. Each test
// has its own folder (program_run.h).
#include "program_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace x_server_run {

using namespace program_run;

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

inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out,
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

inline std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Waits until the file holds `text` at least `times` times.
inline bool wait_for_count(const std::string& path, const std::string& text, std::size_t times) {
    const auto deadline = std::chrono::steady_clock::now() + SHORT_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        if (count_of(ReadFileBytes(path), text) >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until the file holds `text` `times` times and `then` after the last
// of them (the screen drawn after a key, say).
inline bool wait_for_after(const std::string& path, const std::string& text, std::size_t times, const std::string& then) {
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

// A fixture with its own X server.
class XServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        // Without auto-repeat ("-r"): a key is held as long as the test's
        // waits last, which on a busy machine can pass the repeat delay, and
        // a repeat would be a second press the test never made (the toolkit
        // cannot always tell a repeat's release from the user's).
        xvfb_.pid = spawn({"Xvfb", "-displayfd", "3", "-r", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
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
    // Waits until the window holding the keyboard focus has this title: a
    // window just shown takes the focus a moment after it is mapped.
    bool wait_for_focus(const std::string& title) {
        const std::string out = dir_.file("focus.out");
        const auto deadline = std::chrono::steady_clock::now() + SHORT_LIMIT;
        while (std::chrono::steady_clock::now() < deadline) {
            ::unlink(out.c_str());
            Child tool;
            tool.pid = spawn({"xdotool", "getwindowfocus", "getwindowname"}, {"DISPLAY=" + display_}, out);
            if (tool.wait(SHORT_LIMIT) == 0 && ReadFileBytes(out) == title + "\n") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool type(const std::string& text) { return xdotool({"type", "--delay", "30", text}); }
    bool key(const std::string& name) { return xdotool({"key", "--delay", "30", name}); }

    // kelvara of the install on the profile, on this X server.
    void start_program(Child& program, const Install& install, const std::vector<std::string>& arguments) {
        std::vector<std::string> command{install.folder + "/kelvara"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        program.pid = spawn(command, {"KELVARA_HOME=" + dir_.file("home"), "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display_},
                            dir_.file("kelvara.out"));
    }
    // The keys go to the program's window from now on. "--all": by default a
    // search takes a window that meets any one condition, and every window
    // (the root window first) has a name that ".*" matches, so the focus went
    // to the root window and the program saw itself in the background.
    bool focus(const Child& program) {
        return xdotool({"search", "--all", "--sync", "--onlyvisible", "--pid", std::to_string(program.pid), ".*",
                        "windowfocus", "--sync"});
    }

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

}  // namespace x_server_run
