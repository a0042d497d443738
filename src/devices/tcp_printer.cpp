/*
 * Prints queued jobs on a network printer as a state machine that moves on a little with each call
 * of TCPPrinterStep. TCPPrintBarcode copies a job into the queue, and an idle step that finds one
 * connects, wakes the printer, asks some models for their status, sends the bytes in pieces and
 * then drops the job. Further jobs reuse the open connection, and the last one closes it. Failures
 * go through one error state that tells the user and mostly waits for an outside call to move on.
 * The state is shared without a lock, so the calls must come from one thread.
 */
#include "devices/tcp_printer.h"

#include "devices/device_config_services.h"
#include "devices/serial_printer_settings.h"
#include "foundation/log.h"
#include "foundation/message_catalogue.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr DWORD TCP_PRN_LOG = 0x400;
constexpr std::uint64_t CONNECT_LIMIT_MS = 15000;
constexpr DWORD WAKE_SETTLE_MS = 500;
constexpr std::uint64_t STATUS_LIMIT_MS = 5000;
// Retries after the first wake, so one connection sees at most three wakes before error 908.
constexpr int WAKE_RETRIES = 2;
constexpr int ERROR_GROUP_DEFAULT = 16;
// The printer type that is asked for a status byte; others go from the settle wait straight to
// printing.
constexpr int MODEL_WITH_STATUS = 5;
// A catalogue line before the screen cuts it to its 20 characters.
constexpr std::size_t MESSAGE_LINE_SIZE = 64;

// A slot is in use exactly when data is set, so an empty job still needs a buffer; length alone
// says nothing.
struct Job {
    std::unique_ptr<BYTE[]> data;
    std::size_t length = 0;
};

struct Link {
    int state = TCP_PRN_IDLE;
    Job queue[TCP_PRN_QUEUE_SLOTS];
    SOCKET socket = INVALID_SOCKET;
    std::uint32_t address = 0;  // where the current socket connects
    // The connect (and status wait) clock: the monotonic clock, so a step of
    // the wall clock cannot stretch or cut the limits.
    std::uint64_t connect_started_ms = 0;
    // The connect clock runs for the whole try at a connection, over every
    // fresh socket a refusal leads to: a printer that refuses each socket
    // must still end in an error the user sees, not in connecting for ever.
    bool connect_clock_running = false;
    // Winsock code of the newest failed connect of this try (0 none): the
    // error screen says why the printer could not be reached.
    int connect_failure = 0;
    // Start of the current wait, 0 for none: the settle time after a wake, then the gap between
    // pieces. step_verify also reads it to tell its two phases apart.
    DWORD tick_stamp = 0;
    int error = 0;
    // Bytes of queue[0] already handed to the socket; it must return to 0 whenever another job, or
    // the same one again, starts.
    std::size_t send_offset = 0;
    int wake_retries = 0;
    int error_group = ERROR_GROUP_DEFAULT;
    // False while a step runs, so a nested TCPPrinterStep call, for instance out of the address
    // box, returns without doing anything.
    bool step_free = true;
};
Link g;

// One start time serves two waits in turn, the connect and the later status answer, which never
// overlap.
void start_connect_clock() { g.connect_started_ms = GetTickCount64(); }
bool connect_clock_past(std::uint64_t limit) { return GetTickCount64() - g.connect_started_ms > limit; }

// Milliseconds since the stamp; a tick count lower than the stamp ends a
// wait at once (the counter wrapped).
bool waited_past(DWORD stamp, DWORD milliseconds) {
    // With stamp 1000 and a wait of 500, tick 1500 is still waiting and 1501 is past.
    const DWORD now = GetTickCount();
    return now < stamp || now - stamp > milliseconds;
}

// Why a connect failed, in a user's words (a line of 20 characters at most).
const char* connect_failure_reason(int error) {
    // Code 0 means no failure was recorded, which reads as a time-out; null leaves the wording to
    // the caller.
    switch (error) {
    case 0:
    case WSAETIMEDOUT: return "Connect timed out";
    case WSAECONNREFUSED: return "Connection refused";
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH: return "No route to host";
    default: return nullptr;
    }
}

// Codes without a phrase show their number: 10054 gives "Socket error 10054", 18 characters, which
// still fits a screen line.
std::string connect_failure_text(int error) {
    if (const char* reason = connect_failure_reason(error)) return reason;
    return "Socket error " + std::to_string(error);
}

std::string printer_address_text() { return Tcp_printer().address + ":" + std::to_string(Tcp_printer().port); }

// Only records the error and switches state: the socket and the queue stay as they are, and
// step_error reports on a later pass. A null text means that the caller has logged the cause or
// that the code is enough.
void fail(int code, const char* text, DWORD level) {
    if (text) LogLine(level, TCP_PRN_LOG, "%s", text);
    g.error = code;
    g.state = TCP_PRN_ERROR;
}

// A connect that cannot succeed: error 906 (905 for the time limit) with
// the address, the port and the reason in the log as on the error screen.
void fail_connect(int code, int error) {
    g.connect_failure = error;
    LogLine(2, TCP_PRN_LOG, "  Cannot connect to %s: %s", printer_address_text().c_str(),
            connect_failure_text(error).c_str());
    // Only the time limit has its own message group here; 906 keeps the group already set.
    if (code == 905) g.error_group = 19;
    fail(code, nullptr, 2);
}

void connect_time_out() {
    LogLine(2, TCP_PRN_LOG, "  TCP_PRN_CONNECT_TIMEOUT exceeded");
    // A try that was refused every time says so; one that never got an
    // answer timed out.
    fail_connect(905, g.connect_failure == WSAECONNREFUSED ? WSAECONNREFUSED : WSAETIMEDOUT);
}

// Ends the try, so the next connection gets a full time limit and its own count of wake retries.
void connected() {
    g.connect_clock_running = false;
    g.connect_failure = 0;
    g.wake_retries = 0;
    g.state = TCP_PRN_WAKE;
}

void activity() { Terminal().CheckActivityTimeouts(1); }

// Harmless without a socket. Marking the handle invalid is what makes step_connect create a fresh
// one.
void close_socket() {
    if (g.socket != INVALID_SOCKET) {
        LogLine(0, TCP_PRN_LOG, "  Closing the socket");
        SocketClose(g.socket);
        g.socket = INVALID_SOCKET;
    }
}

// Runs again on each pass while the state stays TCP_PRN_CONNECT. The address is looked up and the
// socket set up only when there is none; otherwise the connect call is repeated on the existing
// socket to learn how it stands.
void step_connect() {
    LogLine(0, TCP_PRN_LOG, "TCPPrinterConnect()");
    if (Tcp_printer().address.empty()) return fail(901, "  No Address", 2);
    if (g.socket == INVALID_SOCKET) {
        LogLine(0, TCP_PRN_LOG, "  Initialize Socket");
        std::uint32_t address = 0;
        int error = 0;
        // A dotted address is used as it is; the name lookup runs only when parsing fails.
        if (!ParseIPv4Address(Tcp_printer().address, &address) && !ResolveIPv4(Tcp_printer().address, &address, &error))
            return fail(902, "  DNS Error", 2);
        g.socket = SocketCreateStream();
        if (g.socket == INVALID_SOCKET) return fail(903, "  Socket Creation Error", 3);
        if (!SocketSetNonBlocking(g.socket, true)) return fail(904, "  Socket Blocking Error", 3);
        // A socket made after a refusal finds the clock running and leaves it alone, so refusals
        // cannot extend the limit. The first lookup comes before the start and does not count.
        if (!g.connect_clock_running) {
            start_connect_clock();
            g.connect_clock_running = true;
        }
        g.address = address;
    }
    if (connect_clock_past(CONNECT_LIMIT_MS)) return connect_time_out();
    activity();
    const int result = SocketConnect(g.socket, g.address, Tcp_printer().port);
    const int error = result == 0 ? 0 : SocketLastError();
    // A repeated connect on a socket that has meanwhile connected reports WSAEISCONN, which is
    // success here.
    if (result == 0 || error == WSAEISCONN) {
        LogLine(0, TCP_PRN_LOG, "  Waking...");
        connected();
    } else if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) {
        LogLine(0, TCP_PRN_LOG, "  Connecting...");
        Terminal().Display_popup_message(49);
        g.state = TCP_PRN_CONNECT_PENDING;
    } else if (error == WSAECONNREFUSED) {
        // A fresh socket on the next pass, within the same 15 seconds.
        LogLine(2, TCP_PRN_LOG, "  Try Again!");
        g.connect_failure = error;
        close_socket();
    } else if (error == WSAEALREADY) {
        LogLine(0, TCP_PRN_LOG, "  Waiting...");
    } else {
        LogLine(2, TCP_PRN_LOG, "  Connection Error (errno = %d)", error);
        fail_connect(906, error);
    }
}

void step_connect_pending() {
    LogLine(0, TCP_PRN_LOG, "TCPPrintConnectPending()");
    // A zero wait makes this a mere look, so the pass returns at once while the connect is still
    // under way.
    const int ready = SocketPoll(g.socket, SOCKET_WRITABLE, 0);
    if (ready > 0 && (ready & (SOCKET_FAILED | SOCKET_WRITABLE))) {
        // Writable alone does not prove success: the socket's pending error tells a finished
        // connect from a failed one.
        const int error = SocketPendingError(g.socket);
        if (error == WSAECONNREFUSED) {
            // Refused after the connect began: tried again as a refusal at
            // once is, on a fresh socket within the same 15 seconds.
            LogLine(2, TCP_PRN_LOG, "  Try Again!");
            g.connect_failure = error;
            close_socket();
            g.state = TCP_PRN_CONNECT;
            return;
        }
        if (error != 0 || (ready & SOCKET_FAILED)) {
            LogLine(2, TCP_PRN_LOG, "  Connection Error (errno = %d)", error);
            return fail_connect(906, error);
        }
        connected();
        return;
    }
    if (connect_clock_past(CONNECT_LIMIT_MS)) connect_time_out();
}

// Sends the whole block or answers false. A partial send continues at the first unsent byte: if 4
// of 10 are taken, the next call offers the remaining 6. A full send buffer is waited on for up to
// a second at a time, which holds up the caller, so it serves short commands and not jobs.
bool send_all(const BYTE* data, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        const int n = SocketSend(g.socket, data + sent, length - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && SocketLastError() == WSAEWOULDBLOCK && SocketPoll(g.socket, SOCKET_WRITABLE, 1000) > 0) continue;
        return false;
    }
    return true;
}

void step_wake() {
    LogLine(0, TCP_PRN_LOG, "TCPPrinterWake()");
    Terminal().Display_popup_message(44);
    const SerialPrinterSettingsRecord& line = SerialPrinterSettings;
    // The configured length is capped so that a larger value cannot read beyond the limit. With
    // length 0 nothing is sent, but the settle wait still follows.
    const std::size_t wake_length = std::min<std::size_t>(line.wake_up_length, SERIAL_WAKE_UP_LIMIT);
    if (wake_length > 0 && !send_all(line.wake_up, wake_length)) return fail(907, nullptr, 2);
    g.tick_stamp = GetTickCount();
    g.state = TCP_PRN_VERIFY;
    activity();
}

std::uint32_t printer_model() { return pConfig ? pConfig->PrinterType : 0; }

// Works in two phases told apart by tick_stamp: while it is set the printer gets its settle time,
// and once it is 0 each pass looks for the status byte.
void step_verify() {
    LogLine(0, TCP_PRN_LOG, "TCPPrinterVerify()");
    if (g.tick_stamp != 0) {
        if (!waited_past(g.tick_stamp, WAKE_SETTLE_MS)) return;
        // Restarts the shared clock, which from here measures the wait for the status answer.
        start_connect_clock();
        g.tick_stamp = 0;
        if (printer_model() != MODEL_WITH_STATUS) {
            g.send_offset = 0;
            g.state = TCP_PRN_PRINT;
            return;
        }
        static const BYTE STATUS_QUERY[] = {0x1B, 0x68};
        if (!send_all(STATUS_QUERY, sizeof STATUS_QUERY)) fail(908, nullptr, 2);
        return;
    }
    BYTE status = 0;
    const int n = SocketRecv(g.socket, &status, 1);
    // WSAEWOULDBLOCK only means that no answer has come yet; it falls through to the time limit
    // below.
    if (n < 0 && SocketLastError() != WSAEWOULDBLOCK) return fail(908, nullptr, 2);
    if (n == 0) return fail(908, nullptr, 2);  // the printer closed the connection
    if (n == 1) {
        // These two bits are tested before bit 0, so status 0x03 reports group 15 and not 18.
        // Other bits do not stop printing: 0x08 goes on to the job.
        if (status & 0x06) {
            g.error_group = 15;
            return fail(909, nullptr, 2);
        }
        if (status & 0x01) {
            g.error_group = 18;
            return fail(909, nullptr, 2);
        }
        g.send_offset = 0;
        g.state = TCP_PRN_PRINT;
        return;
    }
    if (connect_clock_past(STATUS_LIMIT_MS)) {
        // Each silent wait leads back to the wake step: the counter goes from 0 to 1 to 2, and the
        // third silence is the error.
        if (g.wake_retries < WAKE_RETRIES) {
            ++g.wake_retries;
            g.state = TCP_PRN_WAKE;
        } else {
            fail(908, nullptr, 2);
        }
    }
}

// Sends the first queued job from send_offset. With an interval set, a pass sends at most one
// piece and later passes wait out the gap; with interval 0 it keeps sending until the job is done
// or the socket takes no more.
void step_print() {
    LogLine(0, TCP_PRN_LOG, "TCPPrinterPrint()");
    const DWORD delay = pConfig ? pConfig->TcpPrinterSendIntervalMs : 100;
    // step_verify leaves the stamp at 0, so the first piece after a wake goes out without delay.
    if (delay != 0 && g.tick_stamp != 0 && !waited_past(g.tick_stamp, delay)) return;
    const Job& job = g.queue[0];
    for (;;) {
        // Tested before sending, so an empty job counts as sent at once, and a paced job is
        // finished on the pass after its last piece.
        if (g.send_offset >= job.length) {
            g.state = TCP_PRN_JOB_SENT;
            break;
        }
        const std::size_t piece = std::min(TCP_PRN_PIECE, job.length - g.send_offset);
        int n = SocketSend(g.socket, job.data.get() + g.send_offset, piece);
        if (n < 0) {
            if (SocketLastError() != WSAEWOULDBLOCK) {
                fail(910, nullptr, 2);
                break;
            }
            // A full send buffer is no error: the offset stays, the loop ends and a later pass
            // offers the same bytes again.
            n = 0;
        }
        g.send_offset += static_cast<std::size_t>(n);
        g.tick_stamp = GetTickCount();
        if (delay != 0 || n == 0) break;
    }
    activity();
}

void step_job_sent() {
    LogLine(0, TCP_PRN_LOG, "TCPPrinterReprint()");
    if (Terminal().Message_screen_busy()) return;
    // In this mode the job stays in queue[0] while the user decides, so it can still be sent
    // again; web sessions skip the question.
    if (pConfig && pConfig->PrintMode == 1 && !Is_web_session(Current_session)) {
        Terminal().Display_popup_message(46);
        g.state = TCP_PRN_WAIT_USER;
        return;
    }
    // The closing message appears only after the last job; with another one waiting, printing
    // simply goes on.
    if (!g.queue[1].data) Terminal().Display_popup_message(47);
    TCPEndPrintJob();
}

void ask_for_address() {
    std::u16string text = u"0.0.0.0:515";
    const int answer = Main_window().Input_box(
        u"Enter the address for the TCP/IP printer.\nUse the format address:port, for example: 10.1.3.1:515",
        u"Printer Address Required", &text, 0, 44, false);
    if (answer != 0) {
        const std::string bytes = Utf16ToUtf8(text);
        Select_tcp_printer(bytes.data(), static_cast<int>(bytes.size()));
        // Closing keeps the queue, so the idle step finds the job again and connects to the newly
        // chosen address.
        g.state = TCP_PRN_CLOSE;
        return;
    }
    // The state stays TCP_PRN_ERROR for a web session, so a later pass with a free message screen
    // asks again.
    if (Is_web_session(Current_session)) {
        Screen().Display_zoq_message("Printer not linked. ", "  Scan printer ID.  ", nullptr, nullptr, 3);
        Terminal().Display_popup_message(48);
        return;
    }
    Screen().SignalErrorBeep();
    Screen().Display_zoq_message("Printer not linked. ", "  Scan printer ID.  ", "  <CLEAR> = Abort   ", nullptr, 0);
    Terminal().Display_popup_message(48);
    g.state = TCP_PRN_WAIT_USER;
}

// The error group's first two lines, then where the link tried to connect
// and why it could not.
void show_connect_failure() {
    char title[MESSAGE_LINE_SIZE] = {};
    char what[MESSAGE_LINE_SIZE] = {};
    GetMessageText(g.error_group, 0, title, 20, 0, sizeof title);
    GetMessageText(g.error_group, 1, what, 20, 0, sizeof what);
    const std::string where = printer_address_text();
    const std::string why = connect_failure_text(g.connect_failure);
    Screen().Display_zoq_message(title, what, where.c_str(), why.c_str(), 0);
}

void step_error() {
    LogLine(2, TCP_PRN_LOG, "TCPPrinterError() error: %d", g.error);
    // Waits for the message on screen to go, so that the error does not replace it; the state is
    // kept for the next pass.
    if (Terminal().Message_screen_busy()) return;
    if (g.error == 901 || g.error == 902) return ask_for_address();
    if (g.error >= 903 && g.error <= 910) {
        if (Is_web_session(Current_session)) {
            Screen().Display_catalog_message(g.error_group, 2, 20, 0);
            Terminal().Display_popup_message(48);
        } else {
            Screen().SignalErrorBeep();
            if (g.error == 905 || g.error == 906) {
                show_connect_failure();
            } else {
                Screen().Display_catalog_message(g.error_group, 4, 20, 0);
            }
            Terminal().Display_popup_message(48);
            g.state = TCP_PRN_WAIT_USER;
        }
        return;
    }
    // Reached by codes without a message, such as 900 for an unknown state: the jobs are dropped
    // and the link starts afresh.
    g.error_group = ERROR_GROUP_DEFAULT;
    TCPPrintFreeAllJobs();
    g.state = TCP_PRN_CLOSE;
}

}  // namespace

// Copies the bytes, so the caller keeps its own buffer. Jobs move down as they finish, so the
// first free slot keeps them in order. False means that the job was not queued, either for lack of
// memory or because each slot is taken.
bool TCPPrintBarcode(const BYTE* data, std::size_t length, int) {
    for (Job& slot : g.queue) {
        if (slot.data) continue;
        // At least one byte is allocated, because a null pointer would mark the slot as free.
        std::unique_ptr<BYTE[]> copy(new (std::nothrow) BYTE[length ? length : 1]);
        if (!copy) {
            LogLine(3, TCP_PRN_LOG, "Out of memory");
            return false;
        }
        if (length) std::memcpy(copy.get(), data, length);
        slot.data = std::move(copy);
        slot.length = length;
        return true;
    }
    LogLine(3, TCP_PRN_LOG, "Printer data discarded");
    return false;
}

void TCPPrinterStep() {
    if (!g.step_free) return;
    g.step_free = false;
    switch (g.state) {
    case TCP_PRN_IDLE:
        // The only way a queued job starts a connection; adding one does not change the state.
        if (g.queue[0].data) g.state = TCP_PRN_CONNECT;
        break;
    case TCP_PRN_CONNECT:
        step_connect();
        break;
    case TCP_PRN_CONNECT_PENDING:
        step_connect_pending();
        break;
    case TCP_PRN_WAKE:
        step_wake();
        break;
    case TCP_PRN_VERIFY:
        step_verify();
        break;
    case TCP_PRN_PRINT:
        step_print();
        break;
    case TCP_PRN_JOB_SENT:
        step_job_sent();
        break;
    case TCP_PRN_CLOSE:
        TCPPrinterClose();
        break;
    case TCP_PRN_ERROR:
        step_error();
        break;
    case TCP_PRN_WAIT_USER:
        // No step leaves this state; it ends when TCPPrinterSetState, TCPEndPrintJob,
        // TCPPrinterClose or a reset is called.
        break;
    default:
        g.error = 900;
        g.state = TCP_PRN_ERROR;
        break;
    }
    g.step_free = true;
}

// Drops the first job and moves the others down: A, B becomes B, empty. If one is left, it prints
// from its first byte on the same connection, without another wake, and the answer is false; true
// means that the queue is empty and the link will close.
bool TCPEndPrintJob() {
    for (int i = 0; i + 1 < TCP_PRN_QUEUE_SLOTS; ++i) g.queue[i] = std::move(g.queue[i + 1]);
    // Moving a job out empties its pointer but leaves its length, so the last slot is cleared as a
    // whole.
    g.queue[TCP_PRN_QUEUE_SLOTS - 1] = Job{};
    if (g.queue[0].data) {
        g.state = TCP_PRN_PRINT;
        g.send_offset = 0;
        return false;
    }
    g.state = TCP_PRN_CLOSE;
    return true;
}

// Leaves state and socket alone; the caller must also move the link out of any state that sends
// from queue[0].
void TCPPrintFreeAllJobs() {
    for (Job& slot : g.queue) slot = Job{};
}

// Ends the connection but keeps the queue and the last error code; jobs still waiting start a new
// connection on the next step.
void TCPPrinterClose() {
    close_socket();
    g.connect_clock_running = false;
    g.connect_failure = 0;
    g.tick_stamp = 0;
    g.state = TCP_PRN_IDLE;
}

void TCPPrinterSetState(int state) {
    g.state = state;
    // A reprint starts the job again from its first byte.
    if (state == TCP_PRN_WAKE) g.send_offset = 0;
}

// The key is set to 0 first, so the caller reads a defined value even when no reader is installed,
// which answers false.
bool TCPPrinterGetPromptKey(BYTE* given) {
    if (given) *given = 0;
    return Terminal().Read_printer_prompt_key && Terminal().Read_printer_prompt_key(given);
}

int TCPPrinterState() { return g.state; }
int TCPPrinterErrorCode() { return g.error; }
int TCPPrinterErrorGroup() { return g.error_group; }
// Includes the job being sent, which stays in its slot until TCPEndPrintJob.
int TCPPrinterQueuedJobs() {
    int n = 0;
    for (const Job& slot : g.queue) n += slot.data ? 1 : 0;
    return n;
}

void Reset_tcp_printer() {
    // Must come first: the assignment below overwrites the handle, and the socket could then no
    // longer be closed.
    close_socket();
    g = Link{};
}
