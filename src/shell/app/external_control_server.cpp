// The external-control listener, its connections and the shell's bindings of
// the commands' services.
#include "shell/app/external_control_server.h"

#include "foundation/log.h"
#include "platform/local_channel.h"
#include "platform/ui/message_queue.h"
#include "session/main_window_port.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/device_bindings.h"
#include "shell/app/kelvara_app.h"
#include "shell/external_control.h"
#include "shell/external_control_protocol.h"
#include "session/session_state.h"
#include "terminal/terminal_config_services.h"
#include "terminal/terminal_screen.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The user-interface thread takes a request within this time or the client
// is answered "not available" (it is busy with a box, say).
constexpr UINT DISPATCH_TIMEOUT_MS = 5000;
// Without a wake descriptor threads look at their stop flag this often.
constexpr int POLL_SLICE_MS = 200;
// Notifications waiting for a client that does not read, in bytes; more are
// dropped (a reply is always kept: the client waits for it).
constexpr std::size_t NOTIFICATION_QUEUE_LIMIT = 256 * 1024;
// Bytes read from a connection at once.
constexpr std::size_t READ_CHUNK = 4096;

// What the listener hands the user-interface thread (lParam).
struct ExternalControlCall {
    bool close = false;  // the connection ended: close its channel
    std::uint32_t argument = 0;
    ExternalControlRequest request;
};

// Shared between its serving thread and whichever thread calls Deliver. Deliver and QueueReply put
// encoded frames in out_ and wake the serving thread, whose flush does the writing, so a caller
// does not wait for the client to read.
class Connection : public ExternalControlSink {
public:
    explicit Connection(int fd) : fd_(fd) {
        int pipe_fds[2];
        // Both ends are non-blocking: wake must not stall on a full pipe, and drain_wake relies on
        // read failing once the pipe is empty. If the pipe cannot be made, both descriptors stay
        // -1.
        if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wake_read_ = pipe_fds[0];
            wake_write_ = pipe_fds[1];
        }
    }
    // Runs when the last shared_ptr goes. The server's list and the serving thread each hold one,
    // so the descriptors stay valid while serve_connection uses them.
    ~Connection() override {
        LocalChannelCloseConnection(fd_);
        if (wake_read_ >= 0) ::close(wake_read_);
        if (wake_write_ >= 0) ::close(wake_write_);
    }

    // True means queued, not sent. False means the connection has ended, the frame could not be
    // encoded or the notification queue is full.
    bool Deliver(std::uint32_t channel, std::uint32_t type, const std::u16string& text) override {
        if (!open_.load()) return false;
        ExtctlFrame frame;
        frame.kind = EXTCTL_NOTIFICATION;
        frame.first = channel;
        frame.second = type;
        // The limit is in bytes and the text in two-byte units: a 100-byte limit would keep the
        // first 50 units.
        frame.text = text.size() * 2 > EXTCTL_NOTIFICATION_TEXT_LIMIT
                         ? text.substr(0, EXTCTL_NOTIFICATION_TEXT_LIMIT / 2)
                         : text;
        const auto bytes = EncodeExtctlFrame(frame);
        if (!bytes) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The new frame counts before it is queued: with 262,100 bytes waiting, one of 100
            // would make 262,200, over the 262,144 allowed, and is dropped. Reaching the limit
            // exactly is accepted.
            if (queued_notifications_ + bytes->size() > NOTIFICATION_QUEUE_LIMIT) return false;
            queued_notifications_ += bytes->size();
            out_.push_back({*bytes, true});
        }
        wake();
        return true;
    }
    bool Open() const override { return open_.load(); }

    // Queued with notification false, so the reply neither meets the limit nor is subtracted from
    // the count in flush.
    void QueueReply(const std::string& bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            out_.push_back({bytes, false});
        }
        wake();
    }
    void wake() {
        if (wake_write_ >= 0) {
            const char byte = 1;
            // A failed write on a full pipe loses nothing: the bytes already there make the
            // serving thread's poll return.
            [[maybe_unused]] const ssize_t n = ::write(wake_write_, &byte, 1);
        }
    }
    // Writes what it can without waiting; false when the client has gone.
    bool flush() {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!out_.empty()) {
            Pending& first = out_.front();
            // Sending resumes where the last call stopped. If 60 bytes of a 100-byte frame went
            // out, sent_ is 60 and the next call offers the remaining 40, so frames stay whole and
            // in order.
            const long n = LocalChannelSendSome(fd_, first.bytes.data() + sent_, first.bytes.size() - sent_);
            if (n < 0) return false;
            if (n == 0) return true;
            sent_ += static_cast<std::size_t>(n);
            if (sent_ < first.bytes.size()) return true;
            // A notification's bytes are given back once the whole frame is out; a partly sent one
            // still counts in full.
            if (first.notification) queued_notifications_ -= first.bytes.size();
            sent_ = 0;
            out_.pop_front();
        }
        return true;
    }
    // Lets the poll ask for POLLOUT just while something waits. An idle socket is nearly always
    // writable, so asking every time would make the loop spin.
    bool has_output() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !out_.empty();
    }
    void drain_wake() {
        char buffer[64];
        while (wake_read_ >= 0 && ::read(wake_read_, buffer, sizeof(buffer)) > 0) {
        }
    }

    int fd_;
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::atomic<bool> open_{true};
    std::atomic<bool> finished{false};
    // Read and written by the serving thread alone, hence neither atomic nor under mutex_.
    std::uint32_t channel = 0;  // this connection's channel, 0 while none is open

private:
    struct Pending {
        std::string bytes;
        bool notification = false;
    };
    std::mutex mutex_;
    std::deque<Pending> out_;
    // Bytes of the front entry of out_ already written; back to 0 when that entry is removed.
    std::size_t sent_ = 0;
    std::size_t queued_notifications_ = 0;
};

// The accept and connection threads hold plain pointers to this object, so it must outlive them:
// StopExternalControl joins them all before it resets g_server.
struct Server {
    std::string folder;
    HWND main_window = nullptr;
    int listen_fd = -1;
    // Written once on stop and never read: every thread's wait ends on it.
    int wake_fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> accept_finished{false};
    std::thread accept_thread;
    std::mutex mutex;
    std::vector<std::pair<std::shared_ptr<Connection>, std::thread>> connections;
};

std::unique_ptr<Server> g_server;

UINT control_message() { return g_RegisteredAppMessages[REGISTERED_EXTERNAL_CONTROL]; }

// Runs one request on the user-interface thread; EXTCTL_NOT_AVAILABLE when it
// did not take it in time.
std::uint32_t send_call(Server& server, std::uint32_t channel, ExternalControlCall& call) {
    LRESULT result = 0;
    if (!SendMessageTimeout(server.main_window, control_message(), channel, reinterpret_cast<LPARAM>(&call),
                            DISPATCH_TIMEOUT_MS, &result))
        return EXTCTL_NOT_AVAILABLE;
    return static_cast<std::uint32_t>(result);
}

void answer(Connection& connection, std::uint32_t result, const std::u16string& text) {
    ExtctlFrame reply;
    reply.kind = EXTCTL_REPLY;
    reply.first = result;
    reply.text = text;
    if (const auto bytes = EncodeExtctlFrame(reply)) connection.QueueReply(*bytes);
}

void handle_frame(Server& server, const std::shared_ptr<Connection>& connection, const ExtctlFrame& frame) {
    const std::uint32_t channel = frame.first;
    // One connection, one channel: it opens its own and names only that one.
    if (connection->channel == 0 ? channel != 0 : channel != connection->channel) {
        // Refused with result 0 without troubling the user-interface thread. A client whose
        // channel is 7 must name 7, and one without a channel must name 0.
        answer(*connection, 0, u"");
        return;
    }
    ExternalControlCall call;
    call.argument = frame.second;
    call.request.command = frame.third;
    call.request.text = frame.text;
    // A request on channel 0 is the one that can open a channel, so it brings the sink through
    // which notifications for that channel are delivered.
    if (channel == 0) call.request.sink = connection;
    const std::uint32_t result = send_call(server, channel, call);
    // Results below EXTCTL_FIRST_CHANNEL_ID are not channel numbers and leave the connection
    // without one.
    if (channel == 0 && result >= EXTCTL_FIRST_CHANNEL_ID) connection->channel = result;
    // Command 1 done on an open channel ends it. Back at 0, the client may open another, and
    // serve_connection sends no second close at the end.
    if (channel != 0 && frame.third == 1 && result == EXTCTL_DONE) connection->channel = 0;
    answer(*connection, result, call.request.result);
}

void serve_connection(Server* server, std::shared_ptr<Connection> connection) {
    ExtctlReader reader = MakeExtctlReader(EXTCTL_ACCEPT_REQUESTS);
    std::vector<unsigned char> buffer(READ_CHUNK);
    bool alive = true;
    while (alive && !server->stop.load()) {
        // A negative descriptor is left out by poll.
        pollfd p[3] = {{connection->fd_, static_cast<short>(POLLIN | (connection->has_output() ? POLLOUT : 0)), 0},
                       {connection->wake_read_, POLLIN, 0},
                       {server->wake_fd, POLLIN, 0}};
        // Output queued after has_output was asked still ends this wait, because its wake byte is
        // in the pipe. With a wake descriptor there is no timeout; without one the 200 ms slice
        // brings the loop back to the stop flag.
        const int r = ::poll(p, 3, server->wake_fd >= 0 ? -1 : POLL_SLICE_MS);
        if (r < 0 && errno != EINTR) break;
        connection->drain_wake();
        if (!connection->flush()) break;
        // Hang-up and error count as readable so that the read below reports the end. A timeout,
        // an interrupted poll or a mere wake goes round again.
        if (r <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const long n = LocalChannelReadSome(connection->fd_, buffer.data(), buffer.size());
        if (n < 0) break;
        if (n == 0) continue;
        ExtctlReaderFeed(reader, buffer.data(), static_cast<std::size_t>(n));
        // One read may hold several frames or part of one; the reader keeps the rest. Each reply
        // is offered to the socket before the next frame is handled.
        while (const auto frame = ExtctlReaderNext(reader)) {
            handle_frame(*server, connection, *frame);
            if (!connection->flush()) {
                // The break leaves just the inner loop; this flag ends the outer one.
                alive = false;
                break;
            }
        }
        if (reader.failed) {
            LogLine(3, SHELL_LOG_MASK, "External control: malformed frame refused (%s); connection closed.",
                    reader.error.c_str());
            break;
        }
    }
    connection->open_.store(false);
    // Whatever the user-interface thread still holds of this connection goes.
    if (connection->channel != 0) {
        ExternalControlCall call;
        call.close = true;
        send_call(*server, connection->channel, call);
    }
    // Set last, after the close call has returned: StopExternalControl answers sent messages until
    // it sees this flag, and an earlier one could leave this thread waiting in send_call with
    // nobody to answer.
    connection->finished.store(true);
}

void reap_finished(Server& server) {
    std::lock_guard<std::mutex> lock(server.mutex);
    auto& list = server.connections;
    for (auto it = list.begin(); it != list.end();) {
        if (it->first->finished.load()) {
            // The thread is about to end, so the join is short. It must come before the erase,
            // since destroying a joinable std::thread terminates the program.
            it->second.join();
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

void accept_loop(Server* server) {
    while (!server->stop.load()) {
        const int fd = server->wake_fd >= 0 ? LocalChannelAcceptOrWake(server->listen_fd, server->wake_fd)
                                            : LocalChannelAccept(server->listen_fd, POLL_SLICE_MS);
        // Done before the count below, so that connections that have ended free their places for
        // the new one.
        reap_finished(*server);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(server->mutex);
        if (server->connections.size() >= EXTCTL_CHANNEL_LIMIT) {
            LogLine(3, SHELL_LOG_MASK, "External control: %zu connections are open; another one is refused.",
                    EXTCTL_CHANNEL_LIMIT);
            LocalChannelCloseConnection(fd);
            continue;
        }
        auto connection = std::make_shared<Connection>(fd);
        std::thread thread(serve_connection, server, connection);
        server->connections.emplace_back(std::move(connection), std::move(thread));
    }
    // Set after the last connection can have been added, so a stop that sees it true finds the
    // list complete.
    server->accept_finished.store(true);
}

// ---- The shell's side of the commands' services.

CTerminalScreen* screen() { return g_pApplication ? g_pApplication->GetScreen() : nullptr; }

void bind_services() {
    // Starts from the defaults and replaces the entries the shell can serve. The screen entries
    // look the screen up at each call and give false or zeros while there is none.
    ExternalControlServices s = Default_external_control_services();
    // The configured sessions (terminal configuration), not the table size.
    s.session_count = [] { return LastSessionIndex + 1 < Session_count ? LastSessionIndex + 1 : Session_count; };
    s.set_active_session = [](int session) {
        if (g_pApplication) g_pApplication->SetActiveEmulator(session);
    };
    s.screen_size = [](int* rows, int* columns) {
        CTerminalScreen* sc = screen();
        if (!sc) return false;
        *rows = sc->GetRows();
        *columns = sc->GetColumns();
        return true;
    };
    s.cell_char = [](int row, int column) {
        CTerminalScreen* sc = screen();
        const char16_t* cell = sc ? sc->CellCharAt(row, column) : nullptr;
        return cell ? *cell : char16_t(0);
    };
    s.screen_cursor = [](int* row, int* column) {
        CTerminalScreen* sc = screen();
        *row = sc ? sc->GetCursorRow() : 0;
        *column = sc ? sc->GetCursorColumn() : 0;
    };
    Bind_voice_external_control(s);
    Bind_external_control_services(s);
    Main_window().Notify_connection = [](int session, bool connected) {
        ExternalControlNotifyConnection(External_control_list(), session, connected);
    };
    Main_window().Notify_scan_data = [](int session, int symbology, const char* text, int length) {
        ExternalControlNotifyScanData(External_control_list(), session, symbology, text, length);
    };
}

}  // namespace

bool StartExternalControl(const std::string& folder, HWND main_window) {
    if (g_server) return true;
    // Bound before the channel listens, since a client may send a command as soon as it connects.
    bind_services();
    auto server = std::make_unique<Server>();
    server->folder = folder;
    server->main_window = main_window;
    server->listen_fd = LocalChannelListen(folder, EXTERNAL_CONTROL_CHANNEL_NAME);
    if (server->listen_fd < 0) return false;
    server->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Moving the unique_ptr into g_server below does not move the Server itself, so the pointer
    // given to the thread stays valid.
    server->accept_thread = std::thread(accept_loop, server.get());
    g_server = std::move(server);
    return true;
}

// Call it on the thread that owns the main window, as its loop must answer the messages send_call
// sends there. The port entries and services are reset even when no server runs.
void StopExternalControl() {
    if (g_server) {
        Server& server = *g_server;
        // Set before the wakes, so that a woken thread finds it true when it tests its loop
        // condition.
        server.stop.store(true);
        if (server.wake_fd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(server.wake_fd, &one, sizeof one);
        }
        {
            std::lock_guard<std::mutex> lock(server.mutex);
            for (auto& c : server.connections) c.first->wake();
        }
        // Connection threads may wait for this thread to take a request or a
        // close: answer sent messages while they end.
        MSG msg;
        for (;;) {
            // Read before the list is looked at: once it is true no connection can be added, so
            // the check below covers them all.
            bool all = server.accept_finished.load();
            {
                std::lock_guard<std::mutex> lock(server.mutex);
                for (auto& c : server.connections) all = all && c.first->finished.load();
            }
            if (all) break;
            // PeekMessage runs the handlers of messages sent from other threads, which releases
            // the waiting send_call; PM_NOREMOVE leaves posted messages in the queue.
            PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        server.accept_thread.join();
        for (auto& c : server.connections) c.second.join();
        server.connections.clear();
        // The listening and wake descriptors are closed after the joins, when no thread can still
        // be polling them.
        LocalChannelClose(server.listen_fd, server.folder, EXTERNAL_CONTROL_CHANNEL_NAME);
        if (server.wake_fd >= 0) ::close(server.wake_fd);
        g_server.reset();
    }
    // A fresh MainWindowPort supplies the default entries, so later session events no longer reach
    // the external-control list.
    Main_window().Notify_connection = MainWindowPort{}.Notify_connection;
    Main_window().Notify_scan_data = MainWindowPort{}.Notify_scan_data;
    Reset_external_control();
}

LRESULT OnExternalControlMessage(WPARAM channel, LPARAM lparam) {
    // Sent only by this program's connection threads (the instance channel
    // never forwards this message), so lParam is one of their calls.
    auto* call = reinterpret_cast<ExternalControlCall*>(lparam);
    if (!call) return 0;
    const auto id = static_cast<std::uint32_t>(channel);
    if (call->close) {
        ExternalControlCloseChannel(External_control_list(), id);
        return 0;
    }
    // The sender waits in send_call meanwhile. The return value becomes the reply's result, and
    // handle_frame takes the reply's text from call->request.result.
    return static_cast<LRESULT>(ExternalControlDispatch(External_control_list(), id, call->argument, call->request));
}

bool HasExternalControlClients() { return ExternalControlHasClients(External_control_list()); }
