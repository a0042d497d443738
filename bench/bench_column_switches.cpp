// The program's receive rate on a stream of 80/132-column switches: one VT
// session of the real main window (offscreen), its timers, socket wakes and
// message loop, connected to a host on 127.0.0.1 that sends the stream as
// fast as the session takes it. Each switch resizes the screen object and
// the window around it, so this is the layout path's cost per byte. Reports
// bytes per second of the whole program.
#include "connection/network_services.h"
#include "connection/wire/tcp_session.h"
#include "foundation/host_profile.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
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
#include "vt_streams.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// Enough for many passes and switches; small enough for a quick run.
constexpr std::size_t STREAM_BYTES = 2u << 20;

// A host that accepts the session and, when asked, sends a stream from a
// thread of its own; what the session sends is left unread (a few Telnet
// answers fit the socket's buffer).
class FloodHost {
public:
    FloodHost() {
        listener_ = SocketCreateStream();
        if (!SocketBind(listener_, htonl(INADDR_LOOPBACK), 0) || !SocketListen(listener_, 1)) return;
        port_ = SocketLocalPort(listener_);
    }
    ~FloodHost() {
        Drop();
        SocketClose(listener_);
    }
    std::uint16_t port() const { return port_; }
    // Takes the session's connection once it is waiting.
    bool Accept() {
        if (peer_ != INVALID_SOCKET) return true;
        if (SocketPoll(listener_, SOCKET_READABLE, 0) <= 0) return false;
        peer_ = SocketAccept(listener_, nullptr, nullptr);
        return peer_ != INVALID_SOCKET;
    }
    // Ends the connection of an earlier repetition, so that Accept waits
    // for the next one.
    void Drop() {
        if (sender_.joinable()) sender_.join();
        if (peer_ != INVALID_SOCKET) SocketClose(peer_);
        peer_ = INVALID_SOCKET;
    }
    void Send(const std::string& stream) {
        if (sender_.joinable()) sender_.join();
        sender_ = std::thread([this, &stream] {
            std::size_t sent = 0;
            while (sent < stream.size()) {
                const int n = SocketSend(peer_, stream.data() + sent, stream.size() - sent);
                if (n > 0) sent += static_cast<std::size_t>(n);
                else if (SocketPoll(peer_, SOCKET_WRITABLE, 1000) < 0) return;
            }
        });
    }

private:
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET peer_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::thread sender_;
};

bool g_profile_given = false;

void handle_one() {
    MSG msg;
    if (GetMessage(&msg, nullptr, 0, 0) <= 0) return;
    PreTranslateAppMessage(msg, 0);
}

void BM_ReceiveColumnSwitches(benchmark::State& state) {
    // One host for every repetition: the profiles the program loaded first
    // keep naming its port. Each repetition connects afresh and is handed
    // the start-up profile again.
    static FloodHost host;
    static const std::string stream = vt_streams::column_switches(STREAM_BYTES);
    if (host.port() == 0) {
        state.SkipWithError("no host");
        return;
    }
    host.Drop();
    g_profile_given = false;
    Bind_program_ports();
    if (!program_bench::Start_emulations_for(state, host.port(), 1, "Flood")) return;
    Main_window().Startup_host_profile = [](int session) {
        if (session != 0 || g_profile_given) return -1;
        g_profile_given = true;
        return 0;
    };
    auto app = program_bench::Open_main_window(state);
    if (!app) return;
    // The size entries the program binds when it runs.
    Main_window().Apply_screen_size = [](int session, int force) {
        return g_pApplication->Window().ApplyScreenSize(session, force != 0) ? 1 : 0;
    };
    Main_window().Request_screen_size = [](int session) { return g_pApplication->Window().RequestScreenSize(session); };
    app->SetActiveEmulator(0);
    PostMessage(app->GetMainWindow(), WM_KELVARACE_START_TIMERS, 0, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((Get_telnet_session(0)->state != TELNET_CONNECTED || !host.Accept()) &&
           std::chrono::steady_clock::now() < deadline)
        handle_one();
    if (Get_telnet_session(0)->state != TELNET_CONNECTED || !host.Accept()) {
        state.SkipWithError("the session did not connect");
    } else {
        std::uint64_t switches = 0;
        for (std::size_t at = stream.find("\x1b[?3"); at != std::string::npos; at = stream.find("\x1b[?3", at + 1))
            ++switches;
        for (auto _ : state) {
            const DWORD target = Get_telnet_session(0)->bytes_received + static_cast<DWORD>(stream.size());
            host.Send(stream);
            while (static_cast<std::int32_t>(Get_telnet_session(0)->bytes_received - target) < 0 &&
                   Get_telnet_session(0)->state == TELNET_CONNECTED)
                handle_one();
        }
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
        state.counters["switches"] = static_cast<double>(switches);
    }
    program_bench::Close_main_window(app);
}
BENCHMARK(BM_ReceiveColumnSwitches)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return program_bench::Run_benchmarks(argc, argv); }
