#pragma once
// The real program on an X server of the test's own (Xvfb) with keys pressed
// through the server (xdotool): a child process ended by its id, the X server
// started on a free display, xdotool and screenshots against it. Each test
// has its own folder (program_run.h).
#include "program_run.h"
#include "x_window_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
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
        if (wait_for_exit(pid, SHORT_LIMIT) < 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    // The exit status once the process ended within the limit, else -1.
    int wait(std::chrono::seconds limit) {
        if (pid <= 0) return -1;
        const int status = wait_for_exit(pid, limit);
        if (status < 0) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

// Waits until the file holds `text` at least `times` times (woken by the
// file's changes, bounded by the short limit).
inline bool wait_for_count(const std::string& path, const std::string& text, std::size_t times) {
    return wait_for_file(path, SHORT_LIMIT, -1, [&](const std::string& content) -> std::optional<bool> {
        if (count_of(content, text) >= times) return true;
        return std::nullopt;
    });
}

// Waits until the file holds `text` `times` times and `then` after the last
// of them (the screen drawn after a key, say).
inline bool wait_for_after(const std::string& path, const std::string& text, std::size_t times, const std::string& then) {
    return wait_for_file(path, SHORT_LIMIT, -1, [&](const std::string& content) -> std::optional<bool> {
        std::size_t at = std::string::npos;
        std::size_t n = 0;
        for (std::size_t p = content.find(text); p != std::string::npos && n < times; p = content.find(text, p + 1)) {
            at = p;
            ++n;
        }
        if (n >= times && content.find(then, at) != std::string::npos) return true;
        return std::nullopt;
    });
}

// A fixture with its own X server.
class XServerTest : public ::testing::Test {
protected:
    // The server's one screen; a fixture may set a smaller one before SetUp.
    std::string screen_ = "1280x1024x24";
    void SetUp() override {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        // Without auto-repeat ("-r"): a key is held as long as the test's
        // waits last, which on a busy machine can pass the repeat delay, and
        // a repeat would be a second press the test never made (the toolkit
        // cannot always tell a repeat's release from the user's).
        xvfb_.pid = spawn({"Xvfb", "-displayfd", "3", "-r", "-screen", "0", screen_, "-nolisten", "tcp"}, {},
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
    // window just shown takes the focus a moment after it is mapped. Woken by
    // the server's reports of windows shown and of the focus moving.
    bool wait_for_focus(const std::string& title) {
        const std::string out = dir_.file("focus.out");
        WindowEvents events(display_);
        return events.wait_until(
            [&] {
                ::unlink(out.c_str());
                Child tool;
                tool.pid = spawn({"xdotool", "getwindowfocus", "getwindowname"}, {"DISPLAY=" + display_}, out);
                return tool.wait(SHORT_LIMIT) == 0 && ReadFileBytes(out) == title + "\n";
            },
            SHORT_LIMIT);
    }
    bool type(const std::string& text) { return xdotool({"type", "--delay", "30", text}); }
    // Puts each of `characters` (UTF-8, one character each) on a spare key of
    // the keyboard map for the rest of the test; the keysym names to press
    // them by with key(), or none when the map could not be changed. A
    // character that `type` finds missing from the map goes onto a key that
    // xdotool maps just before the press and unmaps right after it: a program
    // that fetches the changed map only after the unmapping reads a press of
    // nothing, and a loaded machine makes that likely. A map changed here and
    // left alone has no such window: the X server sends the change to the
    // program before any later press, and whenever the program fetches the
    // map it finds these keys. (xmodmap has the server apply the change
    // before it exits.)
    std::vector<std::string> map_characters(const std::vector<std::string>& characters) {
        const std::string table = dir_.file("keymap.out");
        ::unlink(table.c_str());
        Child listing;
        listing.pid = spawn({"xmodmap", "-pke"}, {"DISPLAY=" + display_}, table);
        if (const int status = listing.wait(SHORT_LIMIT); status != 0) {
            // Said where the caller looks for the tools' output.
            WriteFileBytes(dir_.file("tools.out"), "xmodmap -pke ended with status " + std::to_string(status) +
                                                       " (xmodmap is in package x11-xserver-utils, which "
                                                       "scripts/setup-deps installs)\n" + ReadFileBytes(table));
            return {};
        }
        // Key codes with no keysym ("keycode 200 =" and nothing after it),
        // highest first.
        std::vector<int> spare;
        for (const std::string& line : lines_of(ReadFileBytes(table))) {
            const std::size_t equals = line.find('=');
            if (line.rfind("keycode", 0) != 0 || equals == std::string::npos ||
                line.find_first_not_of(' ', equals + 1) != std::string::npos)
                continue;
            spare.insert(spare.begin(), std::atoi(line.c_str() + 7));
        }
        if (spare.size() < characters.size()) return {};
        std::vector<std::string> names;
        std::vector<std::string> command{"xmodmap"};
        for (std::size_t i = 0; i < characters.size(); ++i) {
            const std::string& c = characters[i];
            if (c.empty()) return {};
            const unsigned char lead = static_cast<unsigned char>(c[0]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            if (c.size() != length) return {};
            unsigned long code = length == 1 ? lead : lead & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(c[k]) & 0x3F);
            char name[16];
            std::snprintf(name, sizeof name, "U%04lX", code);
            names.push_back(name);
            command.push_back("-e");
            command.push_back("keycode " + std::to_string(spare[i]) + " = " + name);
        }
        Child change;
        change.pid = spawn(command, {"DISPLAY=" + display_}, dir_.file("tools.out"));
        if (change.wait(SHORT_LIMIT) != 0) return {};
        return names;
    }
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
