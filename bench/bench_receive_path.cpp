// The whole receive path of a VT session: a sender thread writes a
// fixed-seed host stream to a TCP socket on 127.0.0.1; the real terminal
// core (connection manager, TCP library with its Telnet filter, the VT/HP
// layer and VT parser, the display update into a screen object that draws
// its runs) takes it in idle passes, each entered as soon as the socket has
// bytes, as the program's socket wake does. Reports bytes per second of the
// whole path and the bytes taken per pass (one 2000-byte buffer a pass was
// the old limit). The clock is real: the per-pass read budget applies.
#include "connection/connection_manager.h"
#include "connection/network_services.h"
#include "connection/wire/tcp_session.h"
#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "foundation/message_catalogue.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "shell/ports/port_bindings.h"
#include "terminal/core_services.h"
#include "terminal/host_services.h"
#include "terminal/idle_loop.h"
#include "terminal/session_table.h"
#include "terminal/terminal_screen.h"
#include "vt_streams.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

// Bytes of host stream per iteration: enough for many passes, small enough
// for a few iterations in seconds.
constexpr std::size_t STREAM_BYTES = 8u << 20;

// The screen object's surroundings: a window that is always visible and
// forgets what it is asked to repaint, a fixed font, a canvas that takes the
// runs and draws nothing (the pixels are Qt's part, outside this path).
struct QuietWindow : ScreenWindow {
    bool IsVisible() override { return true; }
    ScreenRect ClientRect() override { return ScreenRect{0, 0, 640, 400}; }
    void Invalidate(const ScreenRect*, bool) override {}
    void Update() override {}
    void SetScrollBar(bool, int, int, int, int) override {}
    void SetScrollPosition(bool, int) override {}
    void SetBusyMouseCursor(bool) override {}
    void RestartBlinkTimer() override {}
    void InvertRect(const ScreenRect&) override {}
};

struct FixedFont : ScreenFontMetrics {
    int VerticalDpi() override { return 96; }
    bool SelectScreenFont(const ScreenFontDescription&, ScreenTextMetrics* out) override {
        *out = ScreenTextMetrics{16, 13, 3, 8, 8, true};
        return true;
    }
    int CharWidth(char16_t) override { return 8; }
};

struct CountingCanvas : ScreenCanvas {
    std::uint64_t runs = 0;
    bool PrepareBackBuffer(int, int) override { return true; }
    void FillBackBuffer(COLORREF) override {}
    void DrawRun(const CellRun&, const GlyphCache&, const RunStyle&) override { ++runs; }
    void SelectBackBuffer(bool) override {}
    void ReleaseBackBuffers() override {}
};

void fill(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

int g_startup_profile = -1;

// The core started as the program starts it, with a private configuration
// folder, connected to a listener on 127.0.0.1.
class ReceivePath {
public:
    ReceivePath() {
        char home_template[] = "/tmp/kelvara_bench_XXXXXX";
        if (!::mkdtemp(home_template)) {
            error_ = "no temporary folder";
            return;
        }
        home_ = home_template;
        ::setenv("KELVARA_HOME", home_.c_str(), 1);
        Bind_program_ports();
        Reset_core_state();
        screen_ = std::make_unique<CTerminalScreen>(&window_, &font_, &canvas_);
        screen_->Resize(24, 80);
        SetTerminalScreen(screen_.get());
        Winsock_startup();
        Tcp_set_program_folder(home_);
        SetHostProfileFolder(home_);
        std::string program = GetExecutableFolder() + "/kelvara";
        char* arguments[1] = {program.data()};
        if (Start_emulations(1, arguments) != START_SUCCESS) {
            error_ = "the emulations did not start (the program's data files beside the bench?)";
            return;
        }
        started_ = true;
        Main_window().Startup_host_profile = [](int) {
            const int profile = g_startup_profile;
            g_startup_profile = -1;
            return profile;
        };
        listener_ = SocketCreateStream();
        const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
        if (!SocketBind(listener_, loopback, 0) || !SocketListen(listener_, 1)) {
            error_ = "no listener";
            return;
        }
        if (!connect(SocketLocalPort(listener_))) error_ = "the session did not connect";
    }

    ~ReceivePath() {
        if (peer_ != INVALID_SOCKET) SocketClose(peer_);
        if (listener_ != INVALID_SOCKET) SocketClose(listener_);
        if (started_) Stop_emulations();
        Reset_core_state();
        SetTerminalScreen(nullptr);
        screen_.reset();
        FreeMessageFile();
        std::error_code ignored;
        if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
    }

    const char* error() const { return error_; }

    // Sends `stream` from a thread and runs passes until the session has
    // read all of it; the number of passes.
    std::uint64_t Receive(const std::string& stream) {
        const TelnetSession* session = Get_telnet_session(0);
        const std::uint64_t target = session->bytes_received + stream.size();
        std::thread sender([&] {
            std::size_t sent = 0;
            while (sent < stream.size()) {
                const int n = SocketSend(peer_, stream.data() + sent, stream.size() - sent);
                if (n > 0) sent += static_cast<std::size_t>(n);
                else if (SocketLastError() == WSAEWOULDBLOCK) SocketPoll(peer_, SOCKET_WRITABLE, 1000);
                else break;
            }
        });
        std::uint64_t passes = 0;
        while (Get_telnet_session(0)->bytes_received < target && Get_telnet_session(0)->state == TELNET_CONNECTED) {
            if (const TcpSession* s = Tcp_get_session(0); s && s->socket != INVALID_SOCKET)
                SocketPoll(s->socket, SOCKET_READABLE, 50);
            Process_idle_routines();
            ++passes;
        }
        sender.join();
        // The last bytes shown, as the next pass of the program would.
        Redisplay_needed = 1;
        Process_idle_routines();
        return passes;
    }

    std::uint64_t runs() const { return canvas_.runs; }

private:
    bool connect(std::uint16_t port) {
        auto node = NewHostProfileNode();
        HostProfileData& p = node->data;
        fill(p.AliasName, sizeof p.AliasName, "Bench");
        fill(p.TerminalType, sizeof p.TerminalType, "VT220");
        fill(p.ServerAddress, sizeof p.ServerAddress, "127.0.0.1");
        p.Port = port;
        HostProfileList list;
        list.push_back(std::move(node));
        const std::string text = WriteProfilesText(list);
        if (!WriteFileAtomic(home_ + "/profiles.dat", text)) return false;
        if (LoadHostProfiles() != 1) return false;
        g_startup_profile = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            Process_idle_routines();
            if (peer_ == INVALID_SOCKET && SocketPoll(listener_, SOCKET_READABLE, 10) > 0) {
                peer_ = SocketAccept(listener_, nullptr, nullptr);
                if (peer_ != INVALID_SOCKET) SocketSetNonBlocking(peer_, true);
            }
            if (peer_ != INVALID_SOCKET && Get_telnet_session(0)->state == TELNET_CONNECTED) return true;
        }
        return false;
    }

    const char* error_ = nullptr;
    std::string home_;
    QuietWindow window_;
    FixedFont font_;
    CountingCanvas canvas_;
    std::unique_ptr<CTerminalScreen> screen_;
    bool started_ = false;
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET peer_ = INVALID_SOCKET;
};

// One core and one connection for all the streams, as one session of the
// program would receive them one after another. Made on first use and ended
// by main before it returns: as a function-local static it was ended after
// the libraries' own teardown (closing the session reached a torn-down ICU).
std::unique_ptr<ReceivePath> g_path;

void run(benchmark::State& state, const std::string& stream) {
    if (!g_path) g_path = std::make_unique<ReceivePath>();
    ReceivePath& path = *g_path;
    if (path.error()) {
        state.SkipWithError(path.error());
        return;
    }
    std::uint64_t passes = 0;
    for (auto _ : state) passes += path.Receive(stream);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
    state.counters["bytes_per_pass"] =
        passes ? static_cast<double>(stream.size()) * static_cast<double>(state.iterations()) / static_cast<double>(passes)
               : 0.0;
    state.counters["passes"] = static_cast<double>(passes) / static_cast<double>(state.iterations());
}

void BM_ReceiveScrollingText(benchmark::State& state) {
    static const std::string stream = vt_streams::scrolling_text(STREAM_BYTES);
    run(state, stream);
}
void BM_ReceiveColourChanges(benchmark::State& state) {
    static const std::string stream = vt_streams::colour_changes(STREAM_BYTES);
    run(state, stream);
}
void BM_ReceiveCursorAddressing(benchmark::State& state) {
    static const std::string stream = vt_streams::cursor_addressing(STREAM_BYTES);
    run(state, stream);
}
BENCHMARK(BM_ReceiveScrollingText)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReceiveColourChanges)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReceiveCursorAddressing)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_path.reset();
    benchmark::Shutdown();
    return 0;
}
