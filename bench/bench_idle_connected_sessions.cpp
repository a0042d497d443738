// The program's idle cost with four VT sessions connected to a quiet host on
// 127.0.0.1: the real main window and its timers, the real clock and the
// real message loop (Qt's event loop waits between wakes), for ten seconds
// of wall time per iteration. Reports the process's CPU time as a percentage
// of one core and the main-window messages handled per second (each one a
// wake of the loop). The second case has a script on the shown session that
// waits for a screen update the quiet host never sends.
#include "connection/network_services.h"
#include "connection/wire/tcp_session.h"
#include "foundation/host_profile.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"
#include "script/script_engine.h"
#include "script/script_store.h"
#include "script_builders.h"
#include "session/host_link_record.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/kelvara_app.h"
#include "shell/ports/port_bindings.h"
#include "terminal/core_services.h"
#include "terminal/emulator.h"
#include "terminal/session_table.h"

#include "program_window_bench.h"

#include <benchmark/benchmark.h>

#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int SESSIONS = 4;
constexpr int MEASURE_MS = 10000;
constexpr int STOP_CHECK_MS = 1000;  // how long the host may take to notice the end

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A quiet host: accepts the sessions and keeps them open, reading and
// dropping whatever they send, answering nothing but a Telnet no-operation
// at the start (a session that never receives a byte is closed by its
// initialisation time-out, half a minute in).
class QuietHost {
public:
    QuietHost() {
        listener_ = SocketCreateStream();
        if (!SocketBind(listener_, htonl(INADDR_LOOPBACK), 0) || !SocketListen(listener_, SESSIONS)) return;
        port_ = SocketLocalPort(listener_);
        thread_ = std::thread([this] { serve(); });
    }
    ~QuietHost() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (SOCKET s : peers_) SocketClose(s);
        SocketClose(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    // One poll over the listener and every peer, so the host itself only
    // wakes when there is something to take: its wakes count in the figure.
    void serve() {
        char buffer[4096];
        while (!stop_) {
            std::vector<pollfd> fds;
            fds.push_back({listener_, POLLIN, 0});
            for (SOCKET s : peers_) fds.push_back({s, POLLIN, 0});
            if (poll(fds.data(), fds.size(), STOP_CHECK_MS) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const SOCKET s = SocketAccept(listener_, nullptr, nullptr);
                if (s != INVALID_SOCKET) {
                    static const char nop[] = {'\xFF', '\xF1'};  // IAC NOP
                    SocketSend(s, nop, sizeof nop);
                    peers_.push_back(s);
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                if (SocketRecv(fds[i].fd, buffer, sizeof buffer) > 0) continue;
                // Gone: dropped, so a closed peer cannot keep the poll busy.
                SocketClose(fds[i].fd);
                peers_.erase(std::find(peers_.begin(), peers_.end(), fds[i].fd));
            }
        }
    }
    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<SOCKET> peers_;
};

int g_profile_for[SESSIONS] = {0, 1, 2, 3};

// Action code of the script's one action: wait for a screen update.
constexpr std::uint32_t ACTION_WAIT_SCREEN = 26;

void start_waiting_script() {
    ScriptRecord* script = script_test::Make_script("Watcher").release();
    script_test::append_node(&script->actions, script_test::New_action(ACTION_WAIT_SCREEN));
    Append_script_to_list(script);
    Start_script_in_slot(script, 0, false);
}

// Takes and handles one message, waiting for it as the program's loop does.
void handle_one(std::uint64_t& handled) {
    MSG msg;
    if (GetMessage(&msg, nullptr, 0, 0) <= 0) return;
    ++handled;
    PreTranslateAppMessage(msg, 0);
}

void BM_IdleFourConnectedSessions(benchmark::State& state) {
    const bool waiting_script = state.range(0) != 0;
    // One host for every repetition: the profiles the program loaded first
    // keep naming its port.
    static QuietHost host;
    if (host.port() == 0) {
        state.SkipWithError("no host");
        return;
    }
    Bind_program_ports();
    if (!program_bench::Start_emulations_for(state, host.port(), SESSIONS, "Quiet")) return;
    // Each session's start-up profile once, as the shell hands them out
    // (again in each repetition).
    for (int i = 0; i < SESSIONS; ++i) g_profile_for[i] = i;
    Main_window().Startup_host_profile = [](int session) {
        if (session < 0 || session >= SESSIONS) return -1;
        const int profile = g_profile_for[session];
        g_profile_for[session] = -1;
        return profile;
    };
    auto app = program_bench::Open_main_window(state);
    if (!app) return;
    PostMessage(app->GetMainWindow(), WM_KELVARACE_START_TIMERS, 0, 0);
    std::uint64_t handled = 0;
    // Each session in turn is shown until its connection is up, as a user
    // switching through them would.
    bool all_connected = true;
    for (int i = 0; i < SESSIONS && i < Session_count; ++i) {
        app->SetActiveEmulator(i);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Get_telnet_session(i)->state != TELNET_CONNECTED && std::chrono::steady_clock::now() < deadline)
            handle_one(handled);
        all_connected = all_connected && Get_telnet_session(i)->state == TELNET_CONNECTED;
    }
    app->SetActiveEmulator(0);
    if (all_connected && waiting_script) start_waiting_script();
    if (!all_connected) {
        std::string states;
        for (int i = 0; i < SESSIONS; ++i) states += " " + std::to_string(Get_telnet_session(i)->state);
        state.SkipWithError(("the sessions did not all connect:" + states).c_str());
    } else {
        // Settle: whatever the connections started is over.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < settle) handle_one(handled);
        double cpu = 0;
        double wall = 0;
        std::uint64_t wakes = 0;
        for (auto _ : state) {
            bool done = false;
            QTimer::singleShot(MEASURE_MS, [&done] { done = true; });
            const double cpu_start = cpu_seconds();
            const auto wall_start = std::chrono::steady_clock::now();
            handled = 0;
            while (!done) handle_one(handled);
            cpu += cpu_seconds() - cpu_start;
            wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
            wakes += handled;
        }
        if (waiting_script && !Script_instance_table[0].instances[0]) state.SkipWithError("the script ended");
        state.counters["cpu_percent_of_a_core"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
        state.counters["messages_per_second"] = wall > 0 ? static_cast<double>(wakes) / wall : 0.0;
    }
    if (waiting_script) Free_all_scripts();
    program_bench::Close_main_window(app);
}
BENCHMARK(BM_IdleFourConnectedSessions)
    ->ArgName("waiting_script")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return program_bench::Run_benchmarks(argc, argv); }
