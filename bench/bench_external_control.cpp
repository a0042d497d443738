// External control: command 13 over all 24 rows of a screen, each a round
// trip from a client over the control socket through the listener and the
// hand-over to the user-interface thread (SendMessageTimeout to a window of
// this thread, which handles it while it waits for the reply) and back.
// items_per_second counts round trips: microseconds per round trip are
// 1e6 / items_per_second.
#include "platform/local_channel.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "shell/app/app_globals.h"
#include "shell/app/external_control_server.h"
#include "shell/external_control.h"
#include "shell/external_control_protocol.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr int ROWS = 24;
constexpr int COLUMNS = 80;

LRESULT proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The message number is looked up at run time, so it is compared through the lookup and not in
    // a switch. The return value of the handler goes back to the sender as the result of its
    // SendMessageTimeout.
    if (FindRegisteredAppMessage(message) == REGISTERED_EXTERNAL_CONTROL) return OnExternalControlMessage(wparam, lparam);
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// Waits for the next frame, handling the messages sent to this thread.
std::optional<ExtctlFrame> reply(int fd, ExtctlReader& reader) {
    for (;;) {
        // Bytes already fed may hold a complete frame, so the reader is asked before the socket is
        // read. A frame split over several reads just takes more turns of the loop.
        if (auto frame = ExtctlReaderNext(reader)) return frame;
        if (reader.failed) return std::nullopt;
        MSG msg;
        // Peeking is what dispatches messages sent from other threads; PM_NOREMOVE leaves posted
        // ones queued. Without this call the request would never reach proc and no reply would
        // come.
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
        pollfd p{fd, POLLIN, 0};
        // A zero timeout keeps the thread from sleeping here, since it must return to PeekMessage
        // to serve the request it is waiting on. The price is a busy loop.
        if (::poll(&p, 1, 0) <= 0) continue;
        char buffer[4096];
        const long n = LocalChannelReadSome(fd, buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        ExtctlReaderFeed(reader, buffer, static_cast<std::size_t>(n));
    }
}

void BM_ExternalControlScreenRows(benchmark::State& state) {
    char folder[] = "/tmp/kelvara-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    RegisterAppMessages();
    WNDCLASS c;
    c.lpfnWndProc = proc;
    c.lpszClassName = u"ExternalControlBenchWindow";
    RegisterClass(&c);
    HWND window = CreateWindowEx(0, u"ExternalControlBenchWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr);
    if (!window || !StartExternalControl(folder, window)) {
        state.SkipWithError("no control socket");
        return;
    }
    // Starts from the services already bound and replaces only those below, so that command 13
    // reads a made-up 24 by 80 screen of a connected session 0.
    ExternalControlServices s = External_control_services();
    s.current_session = [] { return 0; };
    s.session_connected = [](int) { return true; };
    s.has_terminal_emulation = [](int) { return true; };
    s.screen_size = [](int* rows, int* columns) {
        *rows = ROWS;
        *columns = COLUMNS;
        return true;
    };
    // Letters run diagonally: row 0, column 0 is A, and row 1, column 25 gives 26 % 26 = 0, again
    // A.
    s.cell_char = [](int row, int column) { return static_cast<char16_t>(u'A' + (row + column) % 26); };
    Bind_external_control_services(s);
    const int fd = LocalChannelConnect(folder, EXTERNAL_CONTROL_CHANNEL_NAME);
    ExtctlReader reader = MakeExtctlReader(EXTCTL_ACCEPT_ANSWERS);
    auto send = [&](std::uint32_t channel, std::uint32_t argument, std::uint32_t command, const std::u16string& text) {
        const auto bytes = EncodeExtctlFrame({EXTCTL_REQUEST, channel, argument, command, text});
        return LocalChannelSend(fd, bytes->data(), bytes->size(), 5000);
    };
    std::optional<ExtctlFrame> opened;
    // The opening request goes out on channel 0. The first value of its answer is the channel
    // number that every later request must carry.
    if (fd >= 0 && send(0, 1, 0, u"")) opened = reply(fd, reader);
    if (!opened || opened->first < EXTCTL_FIRST_CHANNEL_ID) {
        state.SkipWithError("no channel");
    } else {
        // The row numbers are built before the timed loop, as digits with a closing zero: row 13
        // becomes '1', '3', 0.
        std::u16string row_texts[ROWS];
        for (int row = 0; row < ROWS; ++row) {
            for (char ch : std::to_string(row)) row_texts[row].push_back(static_cast<char16_t>(ch));
            row_texts[row].push_back(0);
        }
        for (auto _ : state) {
            for (int row = 0; row < ROWS; ++row) {
                send(opened->first, 0, 13, row_texts[row]);
                const auto r = reply(fd, reader);
                // A good answer has 0 as its first value and 81 characters, one more than the 80
                // columns.
                if (!r || r->first != 0 || r->text.size() != COLUMNS + 1) {
                    state.SkipWithError("bad reply");
                    // Leaves only the row loop; SkipWithError then ends the outer one.
                    break;
                }
                benchmark::DoNotOptimize(r->text.data());
            }
        }
        state.SetItemsProcessed(state.iterations() * ROWS);
    }
    LocalChannelCloseConnection(fd);
    // The server was given the window as its target, so it stops before the window is destroyed.
    StopExternalControl();
    DestroyWindow(window);
    UnregisterClass(u"ExternalControlBenchWindow");
    ::rmdir(folder);
}
BENCHMARK(BM_ExternalControlScreenRows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
