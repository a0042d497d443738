// Unix-domain channels of one user, checked with SO_PEERCRED.
#include "platform/local_channel.h"

#include "platform/files.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Turns a folder and a name into a socket file, then listens, connects and moves bytes over it.
// Listening, connecting and closing each work the address out again through channel_address, so
// they meet only when given the same folder and name. A connected descriptor is handed out only
// after same_user has matched the peer's uid with ours. The timed calls fix one deadline at entry
// and loop over wait_for and a non-blocking transfer, while the Some calls leave the polling to
// the caller. LocalChannelListen does not create the folder it is given, so
// LocalChannelPrivateFolder has to run first where the folder may be missing.
struct ChannelAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    std::string file;  // empty: no usable place for the socket
};

// A folder only this user can enter: owned by us, a real folder (not a
// link), no access for group or others.
bool private_folder(const std::string& folder) {
    struct stat st{};
    // lstat judges a link itself and not its target, so a link to a good folder fails. The mask
    // 077 covers all group and other bits: mode 0750 leaves 050 and is refused.
    return !folder.empty() && folder[0] == '/' && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The user's private runtime folder: $XDG_RUNTIME_DIR when it is one (and
// short enough for socket names), else /tmp/kelvara-<uid>, made 0700. Empty
// when neither can be had (a folder of that name owned by someone else).
std::string runtime_folder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && std::strlen(xdg) < 64 && private_folder(xdg)) return xdg;
    const std::string own = "/tmp/kelvara-" + std::to_string(::getuid());
    ::mkdir(own.c_str(), 0700);
    // The result of mkdir is not looked at, because the folder may exist from an earlier run; this
    // check decides in both cases.
    return private_folder(own) ? own : std::string();
}

// FNV-1a: the same name in every process and build.
std::uint64_t name_digest(const std::string& text) {
    // Both ends must compute the same digest to find each other, so the constants and the order,
    // xor before multiply, must stay. The product wraps modulo 2^64.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Fills the address only when the path and its closing 0 fit. With the 108-byte sun_path of Linux,
// 107 bytes pass and 108 do not; on false, `out` is unchanged and its file stays empty.
bool set_file(ChannelAddress& out, const std::string& path) {
    if (path.size() >= sizeof(out.address.sun_path)) return false;
    std::memcpy(out.address.sun_path, path.data(), path.size());
    // The closing 0 comes from the zero-initialised address, and the + 1 counts it in the length.
    out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    out.file = path;
    return true;
}

// Always a socket file: an abstract name can be bound first by any local
// user, which stops the channel. A path too long for a socket address gets a
// file named from its digest in the private runtime folder.
ChannelAddress channel_address(const std::string& folder, std::string_view name) {
    ChannelAddress out;
    out.address.sun_family = AF_UNIX;
    const std::string path = JoinPath(folder, name);
    if (set_file(out, path)) return out;
    const std::string runtime = runtime_folder();
    if (runtime.empty()) return out;
    char text[40];
    // The name is always 29 characters. With a 63-character runtime folder and a separator that
    // makes 93, which still fits a socket address.
    std::snprintf(text, sizeof(text), "kelvara-%016llx.sock", static_cast<unsigned long long>(name_digest(path)));
    set_file(out, JoinPath(runtime, text));
    return out;
}

int new_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool same_user(int fd) { return LocalChannelPeerUid(fd) == static_cast<long>(::getuid()); }

// Returns 1 when ready, 0 on time-out and -1 on error. A hang-up or socket error counts as ready,
// so that the caller's next send or recv reports it.
int wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r;
        return (p.revents & (events | POLLHUP | POLLERR)) ? 1 : 0;
    }
}

// Clamped at 0 because poll takes a negative time-out as no limit. Parts of a millisecond are
// dropped, so 0.9 ms left gives 0.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

long LocalChannelPeerUid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) return -1;
    return static_cast<long>(credentials.uid);
}

int LocalChannelConnect(const std::string& folder, std::string_view name) {
    const ChannelAddress a = channel_address(folder, name);
    if (a.file.empty()) return -1;
    const int fd = new_socket();
    if (fd < 0) return -1;
    // The peer's credentials exist only once the connection is made, so the user check comes after
    // connect and before the descriptor is handed out.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0 || !same_user(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int LocalChannelListen(const std::string& folder, std::string_view name) {
    const ChannelAddress a = channel_address(folder, name);
    if (a.file.empty()) return -1;
    {
        struct stat st{};
        if (::lstat(a.file.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode)) return -1;  // never remove something that is not ours to remove
            // bind fails on an existing file, so an old socket has to be removed first. Connecting
            // tells whether it is still served: an answer from our own user ends the call,
            // otherwise the file counts as left over.
            const int other = LocalChannelConnect(folder, name);
            if (other >= 0) {
                ::close(other);
                return -1;
            }
            ::unlink(a.file.c_str());
        }
    }
    const int fd = new_socket();
    if (fd < 0) return -1;
    // The file is made 0600 from the start: no moment where others may connect.
    const mode_t old_mask = ::umask(0177);
    // bind creates the file, and the mask turns 0777 into 0600. The mask belongs to the whole
    // process, so it is put back directly afterwards.
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length);
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int LocalChannelAccept(int listen_fd, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The socket is polled at least once, so a time-out of 0 still picks up a connection that
        // is already waiting. Refused peers do not extend the deadline.
        if (wait_for(listen_fd, POLLIN, remaining_ms(deadline)) <= 0) return -1;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            if (same_user(fd)) return fd;
            ::close(fd);
        } else if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
            return -1;
        }
        if (remaining_ms(deadline) == 0) return -1;
    }
}

int LocalChannelAcceptOrWake(int listen_fd, int wake_fd) {
    for (;;) {
        pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Looked at first, so a stop request wins over a connection that is ready at the same
        // time. A closed or invalid wake descriptor also ends the wait.
        if (p[1].revents != 0) return -1;
        if (!(p[0].revents & POLLIN)) {
            // Without this return a broken listening socket would make poll return at once, again
            // and again.
            if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
            continue;
        }
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            if (same_user(fd)) return fd;
            ::close(fd);
        } else if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
            return -1;
        }
    }
}

void LocalChannelClose(int listen_fd, const std::string& folder, std::string_view name) {
    // A failed LocalChannelListen gives -1, and stopping here keeps its caller from deleting the
    // socket file of the process that does hold the channel.
    if (listen_fd < 0) return;
    ::close(listen_fd);
    const ChannelAddress a = channel_address(folder, name);
    if (!a.file.empty()) ::unlink(a.file.c_str());
}

void LocalChannelCloseConnection(int fd) {
    if (fd >= 0) ::close(fd);
}

// On false, part of the data may already have gone out, so the stream can stand in the middle of a
// message. A length of 0 succeeds without touching the socket.
bool LocalChannelSend(int fd, const void* data, std::size_t length, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        if (wait_for(fd, POLLOUT, remaining_ms(deadline)) <= 0) return false;
        // MSG_NOSIGNAL turns a vanished reader into an error instead of a SIGPIPE. MSG_DONTWAIT
        // keeps send from blocking past the deadline when the data exceeds the free buffer space.
        const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        // A send may take only a part: of 10 bytes with 4 taken, the next round offers the other
        // 6.
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool LocalChannelRead(int fd, void* buffer, std::size_t length, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char* p = static_cast<char*>(buffer);
    while (length > 0) {
        if (wait_for(fd, POLLIN, remaining_ms(deadline)) <= 0) return false;
        const ssize_t n = ::recv(fd, p, length, MSG_DONTWAIT);
        // The peer closed before `length` bytes came. Bytes read before that are in the buffer and
        // gone from the socket.
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

long LocalChannelReadSome(int fd, void* buffer, std::size_t length) {
    if (fd < 0) return -1;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, length, MSG_DONTWAIT);
        if (n > 0) return static_cast<long>(n);
        // recv returns 0 both at the end of the stream and for an empty buffer; only the first
        // means that the peer has gone.
        if (n == 0) return length == 0 ? 0 : -1;
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

long LocalChannelSendSome(int fd, const void* data, std::size_t length) {
    if (fd < 0) return -1;
    if (length == 0) return 0;
    for (;;) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

bool LocalChannelPrivateFolder(const std::string& folder) {
    if (folder.empty()) return false;
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) {
        const std::string parent = PathFolder(folder);
        // Missing parents are made first, from the top down; parents that exist are neither
        // checked nor changed. The comparison with `folder` stops the recursion at a path that is
        // its own parent.
        if (!parent.empty() && parent != folder && !DirectoryExists(parent) && !LocalChannelPrivateFolder(parent))
            return false;
        // EEXIST means that someone else made the folder after the first lstat. The second lstat
        // then reads what is really there, for the ownership check below.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (::lstat(folder.c_str(), &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    // Reached only for a real folder of our own; a mode of 0755, for example, becomes 0700.
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}
