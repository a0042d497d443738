/*
 * Drives a tty through one file descriptor: Open locks the device and programs its line, and the
 * other calls then work on fd_, where -1 means closed. The descriptor is non-blocking, so Read
 * returns at once, while Write and Drain do their own waiting against a steady-clock deadline. The
 * input and output calls and the modem-line calls leave their outcome in error_; on a closed port
 * they return 0 or false and leave error_ as it was. LineReadable and ReadLine only look at the
 * device and never touch error_.
 */
#include "platform/serial_port.h"

// The kernel's own termios2 (arbitrary baud rates through BOTHER); the C
// library's <termios.h> declares a different struct termios, so this file
// must not include it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// For example, "open" with ENOENT gives "open: No such file or directory".
std::string errno_text(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// A size outside 5 to 8 is not refused: it falls to the default and gives 8 data bits.
tcflag_t byte_size_flag(int byte_size) {
    switch (byte_size) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

}  // namespace

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& device, const SerialLineSettings& settings, std::string* why) {
    Close();
    // Copies errno before anything else, since building the text and closing the descriptor may
    // both change it. Closing here also releases the lock, so a failed Open leaves nothing held
    // and fd_ at -1.
    auto fail = [&](const char* what) {
        error_ = errno;
        if (why) *why = errno_text(what, error_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return false;
    };
    // No controlling terminal from it, and an open that does not wait for
    // the carrier.
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return fail("open");
    // The kernel's exclusive mode keeps other users out, but root passes it:
    // the lock on the device file keeps a second program (or a second open
    // here) out as well.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // A lock held elsewhere comes back as EWOULDBLOCK, which would read as a passing
        // condition; as EBUSY, both LastError() and the text say that the device is taken.
        if (errno == EWOULDBLOCK) errno = EBUSY;
        return fail("the port is in use");
    }
    if (::ioctl(fd_, TIOCEXCL) != 0) return fail("exclusive mode");

    // Starts from the settings the device has now, so flags not named below keep their values.
    struct termios2 line {};
    if (::ioctl(fd_, TCGETS2, &line) != 0) return fail("reading the line settings");
    // Raw bytes both ways: no translation, no echo, no signals.
    line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                           IXANY | INPCK | IGNPAR);
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Character size and baud are multi-bit fields, not single flags, so their old bits must be
    // cleared before new ones are put in; otherwise the two values would mix.
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD);
    // CREAD turns the receiver on and CLOCAL ignores the carrier line. BOTHER makes the kernel
    // take the rate from the two speed fields as a plain number, so 1350 works like 38400.
    line.c_cflag |= CREAD | CLOCAL | byte_size_flag(settings.byte_size) | BOTHER;
    line.c_ispeed = settings.baud;
    line.c_ospeed = settings.baud;
    if (settings.two_stop_bits) line.c_cflag |= CSTOPB;
    // CMSPAR fixes the parity bit instead of computing it: with PARODD it is always 1 (mark),
    // without it always 0 (space).
    switch (settings.parity) {
    case SerialParity::Even:
        line.c_cflag |= PARENB;
        break;
    case SerialParity::Odd:
        line.c_cflag |= PARENB | PARODD;
        break;
    case SerialParity::Mark:
        line.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case SerialParity::Space:
        line.c_cflag |= PARENB | CMSPAR;
        break;
    case SerialParity::None:
        break;
    }
    // Parity errors are checked when there is parity.
    if (settings.parity != SerialParity::None) line.c_iflag |= INPCK;
    if (settings.flow == SerialFlow::Hardware) line.c_cflag |= CRTSCTS;
    if (settings.flow == SerialFlow::XonXoff) {
        line.c_iflag |= IXON | IXOFF;
        line.c_cc[VSTART] = settings.xon;
        line.c_cc[VSTOP] = settings.xoff;
    }
    // Reads return at once with what is there.
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (::ioctl(fd_, TCSETS2, &line) != 0) return fail("setting the line");
    error_ = 0;
    return true;
}

// May be called repeatedly: the destructor and each Open call it, and a closed port returns at
// once. error_ is kept, so the reason for an earlier failure can still be read.
void SerialPort::Close() {
    if (fd_ < 0) return;
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also drops the lock
    fd_ = -1;
}

int SerialPort::Read(BYTE* buffer, int size) {
    if (fd_ < 0 || !buffer || size <= 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(size));
        if (n >= 0) {
            error_ = 0;
            return static_cast<int>(n);
        }
        if (errno == EINTR) continue;
        // An empty input queue is no failure, so it clears error_; that is how a caller tells a 0
        // for "nothing yet" from a 0 for an error.
        error_ = (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : errno;
        return 0;
    }
}

// Sends in pieces: if the kernel takes 60 of 100 bytes, the next write starts at offset 60 with 40
// left. The deadline is looked at only when no byte could be placed, so even a time-out of 0 sends
// what fits. A count below `size` comes with the reason in error_.
int SerialPort::Write(const BYTE* buffer, int size, DWORD timeout_ms) {
    if (fd_ < 0 || !buffer || size <= 0) return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int written = 0;
    error_ = 0;
    while (written < size) {
        const ssize_t n = ::write(fd_, buffer + written, static_cast<std::size_t>(size - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            error_ = errno;
            break;
        }
        // The output buffer is full: wait for room until the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        // The cast drops fractions, so 0.7 ms left counts as 0 and ends the wait.
        if (left.count() <= 0) {
            error_ = ETIMEDOUT;
            break;
        }
        struct pollfd p {
            fd_, POLLOUT, 0
        };
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        // A time-out or a signal is not handled here: the loop tries the write once more and then
        // works out the time left afresh.
        if (ready < 0 && errno != EINTR) {
            error_ = errno;
            break;
        }
        // Without this exit a hung-up device would make poll return immediately each time, and the
        // loop would spin until the deadline.
        if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            error_ = EIO;
            break;
        }
    }
    return written;
}

// TIOCMBIS and TIOCMBIC change only the bits passed in, so RTS keeps its state.
bool SerialPort::SetDtr(bool on) {
    if (fd_ < 0) return false;
    int bits = TIOCM_DTR;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        error_ = errno;
        return false;
    }
    error_ = 0;
    return true;
}

bool SerialPort::CtsOn() {
    if (fd_ < 0) return false;
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
        error_ = errno;
        return false;
    }
    error_ = 0;
    return (bits & TIOCM_CTS) != 0;
}

// The queue is checked before the clock, so an empty one succeeds even with a time-out of 0. As
// the loop sleeps 5 ms between looks, it may return slightly after the deadline.
bool SerialPort::Drain(DWORD timeout_ms) {
    if (fd_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int waiting = 0;
        if (::ioctl(fd_, TIOCOUTQ, &waiting) != 0) {
            error_ = errno;
            return false;
        }
        if (waiting <= 0) {
            error_ = 0;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error_ = ETIMEDOUT;
            return false;
        }
        // The queue empties at the line's pace; look again shortly.
        ::poll(nullptr, 0, 5);
    }
}

bool SerialPort::LineReadable() const {
    if (fd_ < 0) return false;
    struct termios2 line {};
    if (::ioctl(fd_, TCGETS2, &line) != 0) return false;
    // No events are asked for: poll reports hang-up, error and a bad descriptor regardless, and
    // the zero time-out keeps it from waiting.
    struct pollfd p {fd_, 0, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

// The reverse of the flag setting in Open. The result is built in a local and copied at the end,
// so *settings is unchanged on failure.
bool SerialPort::ReadLine(SerialLineSettings* settings) const {
    if (fd_ < 0 || !settings) return false;
    struct termios2 line {};
    if (::ioctl(fd_, TCGETS2, &line) != 0) return false;
    SerialLineSettings s;
    s.baud = line.c_ospeed;
    switch (line.c_cflag & CSIZE) {
    case CS5:
        s.byte_size = 5;
        break;
    case CS6:
        s.byte_size = 6;
        break;
    case CS7:
        s.byte_size = 7;
        break;
    default:
        s.byte_size = 8;
        break;
    }
    s.two_stop_bits = (line.c_cflag & CSTOPB) != 0;
    // PARENB is tested first because the other two parity flags have a meaning only when it is
    // set.
    if (!(line.c_cflag & PARENB))
        s.parity = SerialParity::None;
    else if (line.c_cflag & CMSPAR)
        s.parity = (line.c_cflag & PARODD) ? SerialParity::Mark : SerialParity::Space;
    else
        s.parity = (line.c_cflag & PARODD) ? SerialParity::Odd : SerialParity::Even;
    // Hardware flow wins if both kinds are set, though Open sets at most one; with neither, the
    // default of None stands.
    if (line.c_cflag & CRTSCTS)
        s.flow = SerialFlow::Hardware;
    else if (line.c_iflag & IXON)
        s.flow = SerialFlow::XonXoff;
    s.xon = line.c_cc[VSTART];
    s.xoff = line.c_cc[VSTOP];
    *settings = s;
    return true;
}
