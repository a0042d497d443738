// The scan channel's listener thread, its client, and the window's side of
// the registered scan-data message.
#include "shell/app/scan_channel.h"

#include "devices/scanner_extension.h"
#include "foundation/log.h"
#include "platform/local_channel.h"
#include "platform/ui/message_queue.h"
#include "session/device_port.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/scan_channel_protocol.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// A frame is read whole within this time; a slow or silent peer is cut off
// so it cannot hold the channel.
constexpr int FRAME_READ_TIMEOUT_MS = 2000;
// The window answers within this time or the scan counts as not taken.
constexpr UINT FORWARD_TIMEOUT_MS = 5000;
constexpr DWORD SCAN_CHANNEL_LOG_MASK = SHELL_LOG_MASK;

}  // namespace

struct CScanChannelServer::State {
    std::string folder;
    HWND window = nullptr;
    int listen_fd = -1;
    int wake_fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::thread thread;
};

namespace {

// The frame's bytes, or nothing (logged) when it is refused. The announced
// length is checked before its data are read, so a claim past the limit
// never makes us wait for or keep more.
std::optional<ScanFrame> read_frame(int fd) {
    unsigned char frame[SCAN_FRAME_LIMIT];
    if (!LocalChannelRead(fd, frame, SCAN_FRAME_HEADER_SIZE, FRAME_READ_TIMEOUT_MS)) {
        LogLine(3, SCAN_CHANNEL_LOG_MASK, "Scan channel: frame refused (%s).",
                ScanFrameErrorText(ScanFrameError::cut_short));
        return std::nullopt;
    }
    const ScanFrameHeader header = DecodeScanFrameHeader(frame, SCAN_FRAME_HEADER_SIZE);
    if (header.error != ScanFrameError::none) {
        LogLine(3, SCAN_CHANNEL_LOG_MASK, "Scan channel: frame refused (%s, length %lu).",
                ScanFrameErrorText(header.error), static_cast<DWORD>(header.length));
        return std::nullopt;
    }
    if (!LocalChannelRead(fd, frame + SCAN_FRAME_HEADER_SIZE, header.length, FRAME_READ_TIMEOUT_MS)) {
        LogLine(3, SCAN_CHANNEL_LOG_MASK, "Scan channel: frame refused (%s).",
                ScanFrameErrorText(ScanFrameError::cut_short));
        return std::nullopt;
    }
    return DecodeScanFrame(frame, SCAN_FRAME_HEADER_SIZE + header.length);
}

std::uint32_t forward(const ScanFrame& frame, HWND window) {
    const UINT message = g_RegisteredAppMessages[REGISTERED_SCAN_DATA];
    if (message == 0) return 0;
    ScanDataRecord record;
    record.code = frame.code;
    record.length = static_cast<std::uint32_t>(frame.data.size());
    record.data = frame.data.data();
    // The record lives here until the window has answered: a message that
    // timed out is never handled later.
    LRESULT result = 0;
    if (!SendMessageTimeout(window, message, frame.wparam ? 1 : 0, reinterpret_cast<LPARAM>(&record),
                            FORWARD_TIMEOUT_MS, &result))
        return 0;
    return result ? 1 : 0;
}

void serve(const std::shared_ptr<CScanChannelServer::State>& state) {
    while (!state->stop.load()) {
        const int fd = LocalChannelAcceptOrWake(state->listen_fd, state->wake_fd);
        if (fd < 0) continue;
        std::uint32_t result = 0;
        if (const auto frame = read_frame(fd)) result = forward(*frame, state->window);
        const std::string reply = EncodeScanReply(result);
        LocalChannelSend(fd, reply.data(), reply.size(), FRAME_READ_TIMEOUT_MS);
        LocalChannelCloseConnection(fd);
    }
    state->finished.store(true);
}

}  // namespace

LRESULT ReadSharedScanData(WPARAM wparam, LPARAM lparam) {
    if (g_bScannerPausedInBackground && wparam == 0) return 0;
    const auto* record = reinterpret_cast<const ScanDataRecord*>(lparam);
    if (!record || !record->data || record->length == 0 || record->length > SCAN_FRAME_DATA_LIMIT) return 0;
    Devices().ProcessScanData(record->data, static_cast<int>(record->length), static_cast<int>(record->code & 0xFF));
    return 1;
}

CScanChannelServer::CScanChannelServer() = default;

CScanChannelServer::~CScanChannelServer() { Stop(); }

bool CScanChannelServer::Start(const std::string& folder, HWND window) {
    if (state_) return true;
    auto state = std::make_shared<State>();
    state->folder = folder;
    state->window = window;
    state->listen_fd = LocalChannelListen(folder, SCAN_CHANNEL_NAME);
    if (state->listen_fd < 0) return false;
    state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake_fd < 0) {
        LocalChannelClose(state->listen_fd, folder, SCAN_CHANNEL_NAME);
        return false;
    }
    state->thread = std::thread([state] { serve(state); });
    state_ = std::move(state);
    return true;
}

void CScanChannelServer::Stop() {
    if (!state_) return;
    state_->stop.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state_->wake_fd, &one, sizeof one);
    // The listener may be waiting for this thread to answer the message it
    // sent: answer sent messages while it ends (peeking takes nothing else).
    MSG msg;
    while (!state_->finished.load()) {
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    state_->thread.join();
    ::close(state_->wake_fd);
    LocalChannelClose(state_->listen_fd, state_->folder, SCAN_CHANNEL_NAME);
    state_.reset();
}
