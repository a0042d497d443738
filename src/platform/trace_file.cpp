#include "platform/trace_file.h"

#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int OpenTraceFile(std::string_view path, bool append) {
    const std::string name = NormalizePath(path);
    // O_NOFOLLOW: a link at the name fails the open instead of redirecting
    // the writes; O_DSYNC is the write-through the log was designed with.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_DSYNC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(name.c_str(), flags, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    return fd;
}

long WriteTraceFile(int fd, const void* data, std::size_t length) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done ? static_cast<long>(done) : -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

void CloseTraceFile(int fd) {
    if (fd >= 0) ::close(fd);
}

bool TracePathExists(std::string_view path) {
    struct stat st {};
    return ::lstat(NormalizePath(path).c_str(), &st) == 0;
}
