// The instance channel's listener thread and its client.
#include "shell/app/instance_channel.h"

#include "foundation/log.h"
#include "platform/local_channel.h"
#include "platform/registry.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window.h"
#include "session/main_window_messages.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

// A request is read whole within this time; a slow or silent peer is cut off
// so it cannot hold the channel.
constexpr int REQUEST_READ_TIMEOUT_MS = 2000;
// The main window answers within this time or the request fails (0).
constexpr UINT FORWARD_TIMEOUT_MS = 5000;
// Without a wake descriptor the listener looks at its stop flag this often.
constexpr int ACCEPT_SLICE_MS = 200;

}  // namespace

struct CInstanceServer::State {
    std::string folder;
    HWND main_window = nullptr;
    int listen_fd = -1;
    // Written once by Stop: the listener sleeps until a connection or this.
    int wake_fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::thread thread;
};

namespace {

std::optional<InstanceRequest> read_request(int fd) {
    unsigned char frame[INSTANCE_FRAME_LIMIT];
    std::size_t have = INSTANCE_HEADER_SIZE;
    if (!LocalChannelRead(fd, frame, have, REQUEST_READ_TIMEOUT_MS)) return std::nullopt;
    for (;;) {
        const std::size_t need = InstanceFrameLength(frame, have);
        if (need == 0 || need > sizeof(frame)) return std::nullopt;
        if (need == have) break;
        if (!LocalChannelRead(fd, frame + have, need - have, REQUEST_READ_TIMEOUT_MS)) return std::nullopt;
        have = need;
    }
    return DecodeInstanceRequest(frame, have);
}

LRESULT send_to_main(HWND main_window, UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (!SendMessageTimeout(main_window, message, wparam, lparam, FORWARD_TIMEOUT_MS, &result)) return 0;
    return result;
}

std::uint32_t forward(const InstanceRequest& request, HWND main_window) {
    switch (request.code) {
    case INSTANCE_PROBE:
        return static_cast<std::uint32_t>(send_to_main(main_window, WM_KELVARACE_PROBE, 0, 0));
    case INSTANCE_TERMINATE:
        LogLine(0, SHELL_LOG_MASK, "End requested by another instance.");
        return PostMessage(main_window, WM_KELVARACE_TERMINATE, request.wparam == 1 ? 1 : 0, 0) ? 1 : 0;
    case INSTANCE_BRING_TO_FRONT:
        LogLine(0, SHELL_LOG_MASK, "Brought to the front by another instance.");
        return PostToGuiThread([main_window] {
                   if (!IsWindow(main_window)) return;
                   ShowWindow(main_window, SW_RESTORE);
                   SetForegroundWindow(main_window);
               })
                   ? 1
                   : 0;
    default:
        break;
    }
    const int index = request.code - INSTANCE_REGISTERED_FIRST;
    if (index < 0 || index >= REGISTERED_APP_MESSAGE_COUNT) return 0;
    const UINT message = g_RegisteredAppMessages[index];
    if (message == 0) return 0;
    // External control has a socket of its own, whose requests carry their
    // texts by value; here its message would have no request behind it.
    if (index == REGISTERED_EXTERNAL_CONTROL) {
        LogLine(3, SHELL_LOG_MASK, "Instance channel: external-control request refused; use the control socket.");
        return 0;
    }
    // The scan-data message carries a record in lParam; a number sent from
    // outside is never one. Scans come through the scan channel.
    if (index == REGISTERED_SCAN_DATA) {
        LogLine(3, SHELL_LOG_MASK, "Instance channel: scan-data request refused; use the scan channel.");
        return 0;
    }
    if (index == REGISTERED_DISPLAY_MESSAGE) {
        // The lines live here until the main window has handled the message
        // (SendMessageTimeout never lets it use them later).
        // Control characters are shown as '?': a line is one line of text.
        std::vector<std::string> texts = request.lines;
        for (std::string& text : texts)
            for (char& c : text)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        DisplayMessageLines lines;
        for (std::size_t i = 0; i < texts.size() && i < 4; ++i) lines.line[i] = texts[i].c_str();
        return static_cast<std::uint32_t>(
            send_to_main(main_window, message, request.wparam, reinterpret_cast<LPARAM>(&lines)));
    }
    // Plain numbers only: a value another program sends is never an address here.
    return static_cast<std::uint32_t>(
        send_to_main(main_window, message, request.wparam, static_cast<LPARAM>(request.lparam)));
}

void serve(const std::shared_ptr<CInstanceServer::State>& state) {
    while (!state->stop.load()) {
        const int fd = state->wake_fd >= 0 ? LocalChannelAcceptOrWake(state->listen_fd, state->wake_fd)
                                            : LocalChannelAccept(state->listen_fd, ACCEPT_SLICE_MS);
        if (fd < 0) continue;
        if (const auto request = read_request(fd)) {
            const std::uint32_t result = forward(*request, state->main_window);
            const std::string reply = EncodeInstanceReply(result);
            LocalChannelSend(fd, reply.data(), reply.size(), REQUEST_READ_TIMEOUT_MS);
        } else {
            LogLine(3, SHELL_LOG_MASK, "Instance channel: malformed request refused.");
        }
        LocalChannelCloseConnection(fd);
    }
    state->finished.store(true);
}

}  // namespace

CInstanceServer::CInstanceServer() = default;

CInstanceServer::~CInstanceServer() { Stop(); }

bool CInstanceServer::Start(const std::string& folder, HWND main_window) {
    if (state_) return true;
    auto state = std::make_shared<State>();
    state->folder = folder;
    state->main_window = main_window;
    state->listen_fd = LocalChannelListen(folder, INSTANCE_CHANNEL_NAME);
    if (state->listen_fd < 0) return false;
    state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state->thread = std::thread([state] { serve(state); });
    state_ = std::move(state);
    return true;
}

void CInstanceServer::Stop() {
    if (!state_) return;
    state_->stop.store(true);
    if (state_->wake_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(state_->wake_fd, &one, sizeof one);
    }
    // The listener may be waiting for this thread to answer a request it
    // sent to the main window: answer such messages while waiting for it
    // to end (peeking handles sent messages and takes nothing else).
    MSG msg;
    while (!state_->finished.load()) {
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    state_->thread.join();
    if (state_->wake_fd >= 0) ::close(state_->wake_fd);
    LocalChannelClose(state_->listen_fd, state_->folder, INSTANCE_CHANNEL_NAME);
    state_.reset();
}

bool CInstanceServer::IsRunning() const { return state_ != nullptr; }

std::optional<std::uint32_t> SendInstanceRequest(const std::string& folder, const InstanceRequest& request,
                                                 int timeout_ms) {
    const auto frame = EncodeInstanceRequest(request);
    if (!frame) return std::nullopt;
    const int fd = LocalChannelConnect(folder, INSTANCE_CHANNEL_NAME);
    if (fd < 0) return std::nullopt;
    std::optional<std::uint32_t> result;
    unsigned char reply[4];
    if (LocalChannelSend(fd, frame->data(), frame->size(), timeout_ms) &&
        LocalChannelRead(fd, reply, sizeof(reply), timeout_ms))
        result = DecodeInstanceReply(reply);
    LocalChannelCloseConnection(fd);
    return result;
}

std::string InstanceFolder() { return KelvaraHomeFolder(); }
