// The session-monitor server's frame reader and message handlers over
// arbitrary bytes from a console on 127.0.0.1. The first byte chooses
// whether the console logs in first (bit 0) and the piece size the rest is
// sent in (bits 1-6), so frames arrive split across reads. Boxes the
// console asks for come up and are answered at once with their prompt, so
// the answers' cutting runs over the console's texts too.
#include "connection/session_monitor.h"
#include "foundation/terminal_config.h"
#include "session/main_window_port.h"
#include "sm_console/monitor_client.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class AnsweredBox final : public ModelessBox {
public:
    AnsweredBox(int answer, std::u16string text) : answer_(answer), text_(std::move(text)) {}
    bool Answered(int* answer, std::u16string* text) override {
        *answer = answer_;
        *text = text_;
        return true;
    }

private:
    int answer_;
    std::u16string text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const bool started = [] {
        TerminalConfig* config = EnsureCurrentTerminalConfig();
        ResetTerminalConfig(config);
        std::strcpy(config->MonitorPassword, "fuzz password");
        SM_set_listen_port_override(0);
        Main_window().Show_modeless_message_box = [](const std::u16string& text, const std::u16string&,
                                                     UINT style) -> std::unique_ptr<ModelessBox> {
            return std::make_unique<AnsweredBox>(int(style & 7), text);
        };
        Main_window().Show_modeless_input_box = [](const std::u16string& prompt, const std::u16string&,
                                                   const std::u16string& initial, int, int, DWORD,
                                                   int, int) -> std::unique_ptr<ModelessBox> {
            return std::make_unique<AnsweredBox>(initial.empty() ? 0 : 1, prompt + initial);
        };
        return SM_start_server() == 1;
    }();
    if (!started) return 0;
    const bool log_in = data[0] & 1;
    const std::size_t piece = 1 + ((data[0] >> 1) & 0x3F);
    ++data;
    --size;
    MonitorClient client;
    if (!client.Connect("127.0.0.1", SM_listen_port())) return 0;
    // The server runs on this thread, so waiting on the socket for its
    // answer only sleeps: the step polls it until something is in. A few
    // polls come first, so the answer is not left behind the keep-alive the
    // server sends on its first poll.
    auto step = [&client] {
        for (int i = 0; i < 16; ++i) {
            SM_poll();
            if (i >= 3 && client.Wait(0)) return;
        }
    };
    if (log_in && client.Login("fuzz password", step) != 1) return 0;
    for (std::size_t at = 0; at < size && !client.peer_closed(); at += piece) {
        const std::size_t n = size - at < piece ? size - at : piece;
        if (!client.SendRaw(std::vector<std::uint8_t>(data + at, data + at + n))) break;
        for (int i = 0; i < 4; ++i) SM_poll();
        MonitorFrame f;
        while (client.Receive(&f)) {
        }
    }
    for (int i = 0; i < 8; ++i) SM_poll();
    client.Close();
    // Every connection goes before the next input; no failed-login delay
    // carries over.
    for (int i = 0; i < 10000 && SM_connection_count() > 0; ++i) SM_poll();
    Reset_session_monitor();
    SM_start_server();
    return 0;
}
