// A typed key to a web page beside the same key to a VT host, in the whole
// program as a user meets it: `kelvara` from an install folder of its own on
// a private Xvfb display, its window given the X focus, and real key events
// made at the X server (the XTEST extension, as xdotool makes them). The
// program runs as it is installed, with its log off.
//
// Web: the session's page (tools/hosts/web_host.py's /stamp) stamps every
// key-down its own listener sees with the page's clock (milliseconds since
// 1970) and reports the stamps to the host once the keys stop; a key's time
// runs from its press at the X server to that stamp. VT: a VT220 session to
// a host that is this benchmark (a loopback listener); a key's time runs from
// its press to its byte read by the host.
//
// Bare view: the same page in a page view of the same engine and nothing
// else (a child run of this benchmark), the same keys: what the engine alone
// takes, the floor under the web case. Each key costs the page's process its
// key-down, key-press, the field's edit and key-up, one key after another,
// so the keys typed behind others wait for them there too.
//
// The argument is how many keys are typed at once (back to back, each
// press and release sent before the next): every key of a burst counts, so
// a key typed behind others pays for their wait. Reported per case: the
// median and the 99th percentile in milliseconds ("median_ms", "p99_ms").
// The goal for a web page: a median within a frame (16 ms) and a p99 under
// 50 ms, however many keys are typed ahead.
#include "support/script_host.h"

#include "whole_program_bench.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QQuickWindow>
#include <QUrl>
#include <QWebEngineView>

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using bench_display::Bin_folder;
using bench_display::End_process_group;
using bench_display::Read_file;
using bench_display::Xvfb;

const char* const PROGRAM_FILES[] = {"kelvara",    "Ostravin.kvc", "emulate.msg", "EBCDIC.BIN", "CHARSET.BIN",
                                     "VTUni.asc",  "KeyMap.asc",   "kvweb.so",    "corvex.so",  "tunvex.so"};
// Guards against a run that never gets ready, not measures.
constexpr auto RUN_LIMIT = std::chrono::seconds(120);
constexpr int KEY_LIMIT_MS = 30000;  // one key's answer, at most
constexpr int KEYS_PER_CASE = 400;
// The child run that is the bare page view: this, then the page's address.
constexpr const char* BARE_VIEW_ARGUMENT = "--bare-page-view";
const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz";

void write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

double now_ms_since_1970() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct TempFolder {
    std::string path;
    TempFolder() {
        char pattern[] = "/tmp/kelvara-webkeys-XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// The program from an install folder of its own, on the display, in a
// process group of its own; or, for the bare view, this benchmark's own
// page view.
struct Program {
    pid_t pid = -1;
    ~Program() { End_process_group(pid); }
    // The profile `name` of `profiles` (the file's text) is the one run; with
    // `bare_url`, the page view shows that page instead.
    bool Start(const TempFolder& dir, const std::string& display, const std::string& name, const std::string& profiles,
               const std::string& bare_url = {}) {
        const std::string folder = dir.file("install");
        const std::string home = dir.file("home");
        ::mkdir(home.c_str(), 0700);
        // The bare view needs no install folder.
        if (bare_url.empty()) {
            ::mkdir(folder.c_str(), 0755);
            ::mkdir((folder + "/Config").c_str(), 0755);
            for (const char* file : PROGRAM_FILES) {
                const std::string from = Bin_folder() + "/" + file;
                const std::string to = folder + "/" + file;
                if (::link(from.c_str(), to.c_str()) != 0) {
                    std::error_code ignored;
                    std::filesystem::copy_file(from, to, ignored);
                }
            }
            write_file(folder + "/Config/profiles.dat", profiles);
        }
        pid = ::fork();
        if (pid != 0) return pid > 0;
        ::setpgid(0, 0);
        const int fd = ::open(dir.file("kelvara.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::setenv("KELVARA_HOME", home.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("DISPLAY", display.c_str(), 1);
        // As root under a runner the engine's sandbox cannot start; no GPU.
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
        if (!bare_url.empty()) {
            const std::string self = Bin_folder() + "/bench_web_key_latency";
            ::execl(self.c_str(), self.c_str(), BARE_VIEW_ARGUMENT, bare_url.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string program = folder + "/kelvara";
        ::execl(program.c_str(), program.c_str(), "/profile", name.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
};

// Real key events at the X server: XTEST from the system's library (loaded
// at run time, so the build needs no development package of it).
struct XKeys {
    Display* display = nullptr;
    void* xtst = nullptr;
    int (*fake_key)(Display*, unsigned int, Bool, unsigned long) = nullptr;
    explicit XKeys(const std::string& name) {
        display = XOpenDisplay(name.c_str());
        xtst = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (xtst)
            fake_key = reinterpret_cast<int (*)(Display*, unsigned int, Bool, unsigned long)>(
                ::dlsym(xtst, "XTestFakeKeyEvent"));
    }
    ~XKeys() {
        if (display) XCloseDisplay(display);
        if (xtst) ::dlclose(xtst);
    }
    bool ready() const { return display && fake_key; }
    // Press and release of the letter's key, sent to the server at once.
    void type(char letter) {
        const char name[2] = {letter, 0};
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
        fake_key(display, code, True, 0);
        fake_key(display, code, False, 0);
        XFlush(display);
    }
};

// Gives the program's window the X focus (as the tests do, with xdotool).
bool focus_program(const std::string& display, pid_t pid) {
    const std::string command = "DISPLAY=" + display + " xdotool search --all --sync --onlyvisible --pid " +
                                std::to_string(pid) + " '.*' windowfocus --sync >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void report(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    const double median = ms.empty() ? 0 : ms[ms.size() / 2];
    const double p99 =
        ms.empty() ? 0 : ms[std::min(ms.size() - 1, static_cast<std::size_t>(static_cast<double>(ms.size()) * 0.99))];
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["keys"] = static_cast<double>(ms.size());
}

Xvfb& display() {
    static Xvfb server;
    return server;
}

// The page's stamps in the host's output: "STAMP KEY&T", in the order the
// page reported them.
std::vector<double> stamps(const std::string& text) {
    std::vector<double> out;
    const std::string marker = "STAMP ";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const std::size_t end = text.find('\n', at);
        const std::size_t amp = text.find('&', at);
        if (end == std::string::npos || amp == std::string::npos || amp > end) break;
        out.push_back(std::strtod(text.c_str() + amp + 1, nullptr));
    }
    return out;
}

// Keys typed into the /stamp page, shown by the program's web session or,
// with `bare`, by the bare page view.
void key_to_page_keydown(benchmark::State& state, bool bare) {
    const int burst = static_cast<int>(state.range(0));
    if (display().display.empty()) return state.SkipWithError("Xvfb did not start");
    test_support::ScriptHost host;
    if (!host.Start(std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/web_host.py"))
        return state.SkipWithError("web_host did not start");
    TempFolder dir;
    Program program;
    const std::string page = host.Url("/stamp");
    if (!program.Start(dir, display().display, "Web",
                       "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Web\nport_number=80\n"
                       "telnet_terminal_type=WEB\nszWebAddress=" + page + "\n",
                       bare ? page : std::string()) ||
        !host.WaitForCount("GET /stamp", 1, int(std::chrono::milliseconds(RUN_LIMIT).count())) ||
        !focus_program(display().display, program.pid))
        return state.SkipWithError(("the page was not shown: " + Read_file(dir.file("kelvara.out"))).c_str());
    XKeys keys(display().display);
    if (!keys.ready()) return state.SkipWithError("no XTEST");
    // The page answers once it is read and its window has the focus through
    // to the page: a key is tried until one is stamped (one made in the
    // moment the window becomes active may go to no element).
    bool through = false;
    for (int i = 0; i < 100 && !through; ++i) {
        keys.type('z');
        through = host.WaitForCount("STAMP ", 1, 1000);
    }
    if (!through) return state.SkipWithError("the page saw no key");
    // Late answers of the tries made before the first one came.
    host.WaitForCount("STAMP ", 1000, 1000);
    std::vector<double> ms;
    std::size_t seen = stamps(host.Text()).size();
    int letter = 0;
    for (auto _ : state) {
        std::vector<double> sent;
        for (int i = 0; i < burst; ++i) {
            sent.push_back(now_ms_since_1970());
            keys.type(LETTERS[letter++ % 26]);
        }
        if (!host.WaitForCount("STAMP ", seen + std::size_t(burst), KEY_LIMIT_MS))
            return state.SkipWithError("a key did not reach the page");
        seen += std::size_t(burst);
        // The page's listener ran in typing order; its reports may overtake
        // each other on their way to the host.
        std::vector<double> stamped = stamps(host.Text());
        stamped.erase(stamped.begin(), stamped.end() - burst);
        std::sort(stamped.begin(), stamped.end());
        for (int i = 0; i < burst; ++i) ms.push_back(stamped[std::size_t(i)] - sent[std::size_t(i)]);
        state.SetIterationTime((stamped.back() - sent.front()) / 1000.0);
    }
    report(state, ms);
}

void BM_KeyToWebPageKeydown(benchmark::State& state) { key_to_page_keydown(state, false); }
void BM_KeyToBarePageView(benchmark::State& state) { key_to_page_keydown(state, true); }

void BM_KeyToVtHost(benchmark::State& state) {
    const int burst = static_cast<int>(state.range(0));
    if (display().display.empty()) return state.SkipWithError("Xvfb did not start");
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return state.SkipWithError("cannot listen on 127.0.0.1");
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } close_listener{listener};
    TempFolder dir;
    Program program;
    if (!program.Start(dir, display().display, "Vt",
                       "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Vt\nport_number=" +
                           std::to_string(ntohs(a.sin_port)) + "\ntelnet_terminal_type=VT220\n"))
        return state.SkipWithError("the program did not start");
    pollfd accept_poll{listener, POLLIN, 0};
    if (::poll(&accept_poll, 1, int(std::chrono::milliseconds(RUN_LIMIT).count())) != 1)
        return state.SkipWithError("the session did not connect");
    Closer peer{::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)};
    if (peer.fd < 0 || !focus_program(display().display, program.pid)) return state.SkipWithError("no session");
    XKeys keys(display().display);
    if (!keys.ready()) return state.SkipWithError("no XTEST");
    // Reads until `letter` arrived (the session's Telnet options are read
    // away); the time of the read that brought each expected byte.
    std::string pending;
    auto read_letters = [&](const std::string& wanted, std::vector<double>& at) {
        std::size_t got = 0;
        while (got < wanted.size()) {
            pollfd p{peer.fd, POLLIN, 0};
            if (::poll(&p, 1, KEY_LIMIT_MS) != 1) return false;
            char buffer[256];
            const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            const double when = now_ms_since_1970();
            for (ssize_t i = 0; i < n && got < wanted.size(); ++i)
                if (buffer[i] == wanted[got]) {
                    at.push_back(when);
                    ++got;
                }
        }
        return true;
    };
    std::vector<double> warm;
    // The session is up once a key comes through.
    bool through = false;
    for (int i = 0; i < 50 && !through; ++i) {
        keys.type('z');
        pollfd p{peer.fd, POLLIN, 0};
        while (::poll(&p, 1, 200) == 1) {
            char buffer[256];
            const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, 0);
            if (n <= 0) return state.SkipWithError("the session ended");
            if (std::string(buffer, std::size_t(n)).find('z') != std::string::npos) through = true;
        }
    }
    if (!through) return state.SkipWithError("no key reached the host");
    std::vector<double> ms;
    int letter = 0;
    for (auto _ : state) {
        std::vector<double> sent;
        std::string wanted;
        for (int i = 0; i < burst; ++i) {
            const char c = LETTERS[letter++ % 26];
            // 'z' was the warm-up's: left out, so a late one cannot count.
            wanted += c == 'z' ? 'y' : c;
            sent.push_back(now_ms_since_1970());
            keys.type(wanted.back());
        }
        std::vector<double> at;
        if (!read_letters(wanted, at)) return state.SkipWithError("a key did not reach the host");
        for (int i = 0; i < burst; ++i) ms.push_back(at[std::size_t(i)] - sent[std::size_t(i)]);
        state.SetIterationTime((at.back() - sent.front()) / 1000.0);
    }
    report(state, ms);
}

// One key at a time, and bursts of ten and of forty: the same number of keys
// each.
BENCHMARK(BM_KeyToVtHost)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(KEYS_PER_CASE);
BENCHMARK(BM_KeyToVtHost)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(KEYS_PER_CASE / 10);
BENCHMARK(BM_KeyToVtHost)->Arg(40)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(KEYS_PER_CASE / 40);
BENCHMARK(BM_KeyToWebPageKeydown)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(KEYS_PER_CASE);
BENCHMARK(BM_KeyToWebPageKeydown)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(KEYS_PER_CASE / 10);
BENCHMARK(BM_KeyToWebPageKeydown)->Arg(40)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(KEYS_PER_CASE / 40);
BENCHMARK(BM_KeyToBarePageView)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(KEYS_PER_CASE);
BENCHMARK(BM_KeyToBarePageView)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(KEYS_PER_CASE / 10);
BENCHMARK(BM_KeyToBarePageView)->Arg(40)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(KEYS_PER_CASE / 40);

// The bare page view: the page, focused, in a view of its own, drawn by the
// same painter the program's web session uses without a GPU.
int run_bare_page_view(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(800, 600);
    view.show();
    view.load(QUrl(QString::fromLocal8Bit(argv[2])));
    view.setFocus();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], BARE_VIEW_ARGUMENT) == 0) return run_bare_page_view(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
