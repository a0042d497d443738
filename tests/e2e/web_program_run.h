#pragma once
// The real program on a WEB profile for the end-to-end tests of web
// sessions: tools/hosts/web_host.py in the background (plain or TLS), the
// install folder with the profile, the web engine's environment for a test
// run, and a run driven by a key script.
#include "program_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace web_program_run {

using namespace program_run;

using namespace program_run;

const std::string SOURCE_DIR = KELVARA_SOURCE_DIR;
constexpr auto WEB_LIMIT = std::chrono::seconds(120);

// The web engine's settings for these runs only: as root under a test runner
// its sandbox cannot start (it needs an unprivileged user namespace), and
// the machines that run the suite have no GPU. Its own code frees some
// objects with a size that differs from their allocation's, which the
// sanitizer would stop the program for; that check is off for these runs.
inline std::vector<std::string> engine_environment(const TempDir& dir) {
    return {"QTWEBENGINE_DISABLE_SANDBOX=1", "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu",
            "ASAN_OPTIONS=new_delete_type_mismatch=0", "XDG_RUNTIME_DIR=" + dir.file("runtime")};
}

// The build's screenshots folder (or KELVARA_SCREENSHOT_DIR): pictures to be looked at.
inline std::string picture_path(const char* name) {
    const char* folder = std::getenv("KELVARA_SCREENSHOT_DIR");
    const std::string path = folder && *folder ? folder : BIN_DIR + "/../screenshots";
    ::mkdir(path.c_str(), 0755);
    return path + "/" + name;
}

// web_host.py in the background: its requests in a file, one per line; its
// process ended by id when the test ends.
struct WebHost {
    pid_t pid = -1;
    int port = 0;
    std::string address = "127.0.0.1";
    std::string scheme = "http";
    std::string requests;
    int input = -1;  // the host's standard input: "release" lets a held page go
    ~WebHost() {
        if (input >= 0) ::close(input);
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    bool Send(const std::string& line) {
        const std::string text = line + "\n";
        return input >= 0 && ::write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // With `cert` and `key` (PEM files) the host speaks https.
    bool Start(const TempDir& dir, const std::string& on = "127.0.0.1", const std::string& cert = {},
               const std::string& key = {}) {
        scheme = cert.empty() ? "http" : "https";
        address = on;
        requests = dir.file("web_host_" + on + (cert.empty() ? "" : "_tls") + ".out");
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            const int out = ::open(requests.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(pipe_fds[0], 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close(pipe_fds[1]);
            const std::string script = SOURCE_DIR + "/tools/hosts/web_host.py";
            if (cert.empty())
                ::execl("/usr/bin/python3", "python3", script.c_str(), "--address", address.c_str(), nullptr);
            else
                ::execl("/usr/bin/python3", "python3", script.c_str(), "--address", address.c_str(), "--cert",
                        cert.c_str(), "--key", key.c_str(), nullptr);
            ::_exit(127);
        }
        // The write end stays open in this process: the host runs until the test ends it.
        ::close(pipe_fds[0]);
        input = pipe_fds[1];
        // Not handed on to the processes started later (the program, a second host).
        ::fcntl(input, F_SETFD, FD_CLOEXEC);
        // Its first line names the port it listens on.
        // The file also takes the host's errors: only a whole line "port N" counts.
        const bool listening = wait_for_file(requests, SHORT_LIMIT, pid, [&](const std::string& text) -> std::optional<bool> {
            for (std::size_t line = 0; line < text.size();) {
                const std::size_t end = text.find('\n', line);
                if (end == std::string::npos) break;
                if (text.compare(line, 5, "port ") == 0) {
                    port = std::atoi(text.c_str() + line + 5);
                    return port > 0;
                }
                line = end + 1;
            }
            return std::nullopt;
        });
        if (listening) return true;
        if (::waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
        return false;
        return false;
    }
    std::string Seen() const { return ReadFileBytes(requests); }
    std::string Url(const std::string& path) const {
        return scheme + "://" + address + ":" + std::to_string(port) + path;
    }
};

// The install folder with one WEB profile on the start address (and the
// profile's further lines, "key=value\n" each).
inline Install web_install(const TempDir& dir, const std::string& start, const std::string& more_lines = "") {
    Install install = make_install(dir, 80, "Web");
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Web\nport_number=80\n"
                   "telnet_terminal_type=WEB\nszWebAddress=" + start + "\n" + more_lines);
    // F2 is the Program Information key of web sessions here.
    WriteFileBytes(install.folder + "/KeyMap.asc", ReadFileBytes(BIN_DIR + "/KeyMap.asc") + "\n[DEFAULT]\n{WEB}\n71=1900\n");
    ::mkdir(dir.file("runtime").c_str(), 0700);
    return install;
}

struct WebRun {
    int status = -1;
    std::string transcript;
    std::string log;
};

// A run that ended with `status`: the key script's transcript, and the log
// followed by the program's output.
inline WebRun run_result(int status, const TempDir& dir, const Install& install, const std::string& script) {
    WebRun r;
    r.status = status;
    r.transcript = ReadFileBytes(script + ".out");
    r.log = ReadFileBytes(install.log) + ReadFileBytes(dir.file("kelvara.out"));
    return r;
}

inline WebRun run_script(const TempDir& dir, const Install& install, const std::string& steps) {
    const std::string script = dir.file("keys.txt");
    WriteFileBytes(script, steps);
    std::vector<std::string> env = engine_environment(dir);
    env.push_back("KELVARA_KEY_SCRIPT=" + script);
    return run_result(run_program(install, dir, env, WEB_LIMIT), dir, install, script);
}

// Starts the program on the key script's steps; it stays up until the test stops it.
inline bool start_with_script(BackgroundProgram& program, const TempDir& dir, const Install& install,
                       const std::string& script, const std::string& steps) {
    WriteFileBytes(script, steps);
    std::vector<std::string> env = engine_environment(dir);
    env.push_back("KELVARA_KEY_SCRIPT=" + script);
    return start_program(program, install, dir, env);
}

// Waits (bounded) until the file holds `text`, while the program runs.
inline bool wait_for_text(BackgroundProgram& program, const std::string& path, const std::string& text) {
    return program.pid > 0 && wait_for_file_text(path, text, WEB_LIMIT, program.pid);
}

// Key-script lines that click a page's first link once the page is drawn.
// Its picture is taken first: a page's title comes before its picture, and
// the next wait-painted then waits for a picture other than this one.
inline std::string click_first_link_of(const std::string& title, const std::string& picture) {
    return "wait-title " + title + "\nwait-painted\npicture " + picture + "\nclick px 20 18\n";
}

inline bool tools_missing() { return ::access("/usr/bin/python3", X_OK) != 0; }

}  // namespace web_program_run
