// The termination signals' self-pipe (see termination_signals.h).
#include "platform/termination_signals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int SIGNAL_COUNT = sizeof SIGNALS / sizeof SIGNALS[0];

// Read by the handler on whatever thread the kernel picks: a plain int set
// before the handlers go in and cleared after they are gone.
volatile sig_atomic_t g_write_end = -1;
int g_read_end = -1;
struct sigaction g_previous[SIGNAL_COUNT] = {};

void on_signal(int signal) {
    // Only async-signal-safe calls here; errno belongs to the code interrupted.
    const int saved = errno;
    const int fd = g_write_end;
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        // A full pipe drops the byte: the requests already in it end the program.
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = saved;
}

}  // namespace

int InstallTerminationSignals() {
    if (g_read_end >= 0) return g_read_end;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    g_read_end = fds[0];
    g_write_end = fds[1];
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the request is handled by the reader.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < SIGNAL_COUNT; ++i) ::sigaction(SIGNALS[i], &action, &g_previous[i]);
    return g_read_end;
}

int TakeTerminationSignal() {
    if (g_read_end < 0) return 0;
    unsigned char number = 0;
    return ::read(g_read_end, &number, 1) == 1 ? number : 0;
}

void RemoveTerminationSignals() {
    if (g_read_end < 0) return;
    for (int i = 0; i < SIGNAL_COUNT; ++i) ::sigaction(SIGNALS[i], &g_previous[i], nullptr);
    const int write_end = g_write_end;
    g_write_end = -1;
    ::close(write_end);
    ::close(g_read_end);
    g_read_end = -1;
}

const char* TerminationSignalName(int signal) {
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "signal";
    }
}
