// Key latency: a Qt key press at the terminal window's widget to the key's
// bytes handed to send(), on a connected VT220 session to a peer on 127.0.0.1
// (the benchmark itself, which only reads). The key crosses what a user's key
// crosses: the platform's translation, the message loop's pre-translation, the
// window procedure, the key tables, the pending-input queue, the emulator's
// idle pass and the VT key routines. The clock stops when the host link's send
// (which hands the bytes to send()) returns; the key's release follows
// untimed, and each iteration checks at the peer that the bytes arrived.
//
// Reported per key: the mean and the 99th percentile of the iterations, in
// microseconds (counters "mean_us" and "p99_us"), and the same two for the
// whole press and release with the repaint the key causes ("press_release_mean_us",
// "press_release_p99_us"). "copies_before_send" counts the screen redisplays
// that ran between the press and the send, per key: the key's bytes should
// not wait for a copy of the screen.
//
// Two floors of the machine itself, measured the same way beside the keys: a
// bare 1-byte send() on a loopback connection with nothing else in the
// process, and a fixed run of register arithmetic (no memory, no system
// call) about as long as a key. Neither involves the program; a key's p99
// cannot be lower than what they show for a window of its length.
#include "connection/network_services.h"
#include "connection/wire/tcp_session.h"
#include "foundation/host_profile.h"
#include "foundation/terminal_config.h"
#include "platform/files.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/ui/window_widget_access.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/session_values.h"
#include "shell/app/app_globals.h"
#include "shell/app/kelvara_app.h"
#include "shell/ports/port_bindings.h"
#include "terminal/core_services.h"
#include "terminal/emulator.h"
#include "terminal/idle_loop.h"
#include "terminal/key_tables.h"
#include "terminal/session_table.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr auto CONNECT_LIMIT = std::chrono::seconds(10);
constexpr int PEER_READ_LIMIT_MS = 1000;

// The window, the core and the peer's end of the one connection.
struct Rig {
    std::string error;
    std::unique_ptr<CKelvaraCE> app;
    QWidget* widget = nullptr;
    int listener = -1;
    int peer = -1;
};

Rig* g_rig = nullptr;

// The host link's send, wrapped: when it returned, the bytes were handed to send().
int (*g_link_send)(int, bool, const void*, int) = nullptr;
bool g_sent = false;
std::chrono::steady_clock::time_point g_sent_at;

// The redisplay, wrapped: counted when it runs before the key was sent.
void (*g_display_screen)(bool) = nullptr;
bool g_timing = false;
long g_copies_before_send = 0;

void counted_display_screen(bool full) {
    if (g_timing && !g_sent) ++g_copies_before_send;
    g_display_screen(full);
}

int timed_send(int session, bool append_eor, const void* data, int length) {
    const int result = g_link_send(session, append_eor, data, length);
    if (!g_sent) {
        g_sent = true;
        g_sent_at = std::chrono::steady_clock::now();
    }
    return result;
}

void pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) PreTranslateAppMessage(msg, 0);
}

int listen_loopback(std::uint16_t* port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (s >= 0) ::close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

// Everything the peer has received within `wait_ms` of the first byte.
std::string peer_read(int peer, std::size_t wanted) {
    std::string got;
    pollfd fd{peer, POLLIN, 0};
    while (got.size() < wanted && ::poll(&fd, 1, PEER_READ_LIMIT_MS) == 1) {
        char buffer[256];
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Idle passes (with the app's pump) until `done`, at most CONNECT_LIMIT.
template <typename Done>
bool run_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + CONNECT_LIMIT;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pump();
        Process_idle_routines();
        ::usleep(2000);
    }
    return true;
}

std::unique_ptr<Rig> make_rig(const std::string& folder) {
    auto rig = std::make_unique<Rig>();
    std::uint16_t port = 0;
    rig->listener = listen_loopback(&port);
    if (rig->listener < 0) {
        rig->error = "cannot listen on 127.0.0.1";
        return rig;
    }
    Bind_program_ports();
    Install_folder = GetExecutableFolder();
    Winsock_startup();
    Tcp_set_program_folder(folder);
    {
        std::ofstream profiles(folder + "/profiles.dat");
        profiles << "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Bench\nport_number=" << port
                 << "\ntelnet_terminal_type=VT220\n";
    }
    SetHostProfileFolder(folder);
    const int status = Start_emulations(0, nullptr);
    if (status != START_SUCCESS) {
        rig->error = std::string("the emulations did not start: ") + Start_emulations_status_name(status);
        return rig;
    }
    if (LoadHostProfiles() != 1) {
        rig->error = "the profile was not read";
        return rig;
    }
    GlobalValues.main_class = u"BenchMain";
    GlobalValues.main_title = u"Kelvara";
    GlobalValues.terminal_class = u"BenchTerminal";
    GlobalValues.terminal_title = u"Kelvara Terminal";
    rig->app = std::make_unique<CKelvaraCE>(nullptr, nullptr, u"", SW_SHOW);
    g_pApplication = rig->app.get();
    if (!rig->app->Window().RegisterWindowClasses(nullptr) || !rig->app->Window().CreateMainWindow(nullptr, SW_SHOW)) {
        rig->error = "windows not created";
        return rig;
    }
    for (int i = 0; i < Session_count; ++i) rig->app->AdoptEmulator(i, new CEmulator(rig->app->GetMainWindow(), i));
    rig->app->SetActiveEmulator(0);
    // As the program's start-up: the key-table sets from their defaults.
    Set_default_key_tables();
    rig->widget = WindowWidgetForInput(rig->app->GetTerminalWindow());
    // The session connects to the one profile at its first idle pass.
    static bool asked = false;
    Main_window().Startup_host_profile = [](int) { return asked ? -1 : (asked = true, 0); };
    Tcp_wait_limits().connect_wait_ms = 2000;
    const int listener = rig->listener;
    int peer = -1;
    const bool connected = run_until([&] {
        if (peer < 0) {
            pollfd fd{listener, POLLIN, 0};
            if (::poll(&fd, 1, 0) == 1) peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        const TelnetSession* session = Get_telnet_session(0);
        return peer >= 0 && session && session->state == TELNET_CONNECTED;
    });
    rig->peer = peer;
    if (!connected) {
        rig->error = "the VT220 session did not connect";
        return rig;
    }
    // Cursor keys in application mode (DECCKM), then whatever the client
    // sent so far (its Telnet options) is read away.
    const char decckm[] = "\x1b[?1h";
    ::send(peer, decckm, sizeof decckm - 1, MSG_NOSIGNAL);
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    run_until([&] { return std::chrono::steady_clock::now() >= settle; });
    char buffer[4096];
    while (::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    g_link_send = Host_link().Send_to_host;
    Host_link().Send_to_host = timed_send;
    g_display_screen = Core().Display_screen;
    Core().Display_screen = counted_display_screen;
    return rig;
}

void end_rig(Rig& rig) {
    if (g_link_send) Host_link().Send_to_host = g_link_send;
    if (g_display_screen) Core().Display_screen = g_display_screen;
    if (rig.app) {
        SendMessage(rig.app->GetMainWindow(), WM_KELVARACE_TERMINATE, 0, 0);
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        rig.app.reset();
        Stop_emulations();
    }
    if (rig.peer >= 0) ::close(rig.peer);
    if (rig.listener >= 0) ::close(rig.listener);
    Winsock_cleanup();
    g_pApplication = nullptr;
    UnregisterClass(u"BenchMain");
    UnregisterClass(u"BenchTerminal");
}

void send_key(QWidget* widget, QEvent::Type type, int key, const QString& text) {
    QKeyEvent event(type, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &event);
}

// The mean, median and 99th percentile of `values` (sorted in place) as the
// counters "mean_us", "median_us" and "p99_us", each name after `prefix`.
void report_micros(benchmark::State& state, std::vector<double>& values, const std::string& prefix) {
    double mean = 0, median = 0, p99 = 0;
    if (!values.empty()) {
        std::sort(values.begin(), values.end());
        double sum = 0;
        for (double v : values) sum += v;
        mean = sum / static_cast<double>(values.size());
        median = values[values.size() / 2];
        p99 = values[std::min(values.size() - 1, static_cast<std::size_t>(static_cast<double>(values.size()) * 0.99))];
    }
    state.counters[prefix + "mean_us"] = mean;
    state.counters[prefix + "median_us"] = median;
    state.counters[prefix + "p99_us"] = p99;
}

void run_key(benchmark::State& state, int key, const QString& text, const std::string& bytes) {
    if (!g_rig || !g_rig->error.empty()) {
        state.SkipWithError(g_rig ? g_rig->error.c_str() : "no session");
        return;
    }
    std::vector<double> micros;
    std::vector<double> whole;
    g_copies_before_send = 0;
    for (auto _ : state) {
        g_sent = false;
        g_timing = true;
        const auto start = std::chrono::steady_clock::now();
        send_key(g_rig->widget, QEvent::KeyPress, key, text);
        pump();
        g_timing = false;
        send_key(g_rig->widget, QEvent::KeyRelease, key, text);
        pump();
        const auto end = std::chrono::steady_clock::now();
        if (!g_sent) {
            state.SkipWithError("the key was not sent within its own press and release");
            return;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(g_sent_at - start).count());
        whole.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        state.SetIterationTime(std::chrono::duration<double>(g_sent_at - start).count());
        state.PauseTiming();
        const std::string got = peer_read(g_rig->peer, bytes.size());
        state.ResumeTiming();
        if (got != bytes) {
            std::string shown;
            for (unsigned char c : got) shown += (c >= 0x20 && c < 0x7F) ? std::string(1, static_cast<char>(c)) : "<" + std::to_string(c) + ">";
            state.SkipWithError(("the peer received \"" + shown + "\", not the key's bytes").c_str());
            return;
        }
    }
    const double keys = static_cast<double>(micros.size());
    report_micros(state, micros, "");
    report_micros(state, whole, "press_release_");
    state.counters["copies_before_send"] = keys == 0 ? 0.0 : static_cast<double>(g_copies_before_send) / keys;
}

void BM_KeyLatencyLetter(benchmark::State& state) { run_key(state, Qt::Key_A, QStringLiteral("a"), "a"); }
void BM_KeyLatencyUpUnderDecckm(benchmark::State& state) { run_key(state, Qt::Key_Up, QString(), "\x1bOA"); }
void BM_KeyLatencyF6(benchmark::State& state) { run_key(state, Qt::Key_F6, QString(), "\x1b[17~"); }

// The machine's floor for a send: one byte on a loopback connection of its
// own, read back at the peer after each timed send as the keys' are.
void BM_FloorLoopbackSend(benchmark::State& state) {
    std::uint16_t port = 0;
    const int listener = listen_loopback(&port);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Options as the program's own session socket has them (none that
    // matter here: the peer's read acknowledges each byte before the next).
    int peer = -1;
    if (listener >= 0 && client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<double> micros;
    if (peer < 0) {
        state.SkipWithError("no loopback connection");
    } else {
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            const ssize_t sent = ::send(client, "a", 1, MSG_NOSIGNAL);
            const auto end = std::chrono::steady_clock::now();
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
            state.PauseTiming();
            const bool back = sent == 1 && peer_read(peer, 1) == "a";
            state.ResumeTiming();
            if (!back) {
                state.SkipWithError("the peer did not receive the byte");
                break;
            }
        }
    }
    report_micros(state, micros, "");
    for (const int fd : {peer, client, listener})
        if (fd >= 0) ::close(fd);
}

// The machine's floor for a window of a key's length: register arithmetic
// only, so whatever exceeds its median was taken from the process by the
// machine (interrupts, the hypervisor, other cores' load).
volatile std::uint64_t g_arithmetic_sink = 0;
void BM_FloorFixedWork(benchmark::State& state) {
    const auto steps = static_cast<std::int64_t>(state.range(0));
    std::vector<double> micros;
    std::uint64_t x = 1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i < steps; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        g_arithmetic_sink = x;
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // A pause between windows, as between keys.
        state.PauseTiming();
        ::usleep(50);
        state.ResumeTiming();
    }
    report_micros(state, micros, "");
}

BENCHMARK(BM_KeyLatencyLetter)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_KeyLatencyUpUnderDecckm)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_KeyLatencyF6)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
// 6000 and 10000 steps: about 10 and 17 us on a 2 GHz core.
BENCHMARK(BM_FloorLoopbackSend)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_FloorFixedWork)->Arg(6000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
    // Headless, and a configuration store and program folder of its own.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char home[] = "/tmp/kelvara-bench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("KELVARA_HOME", home, 1);
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<Rig> rig = make_rig(home);
    g_rig = rig.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    end_rig(*rig);
    g_rig = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
