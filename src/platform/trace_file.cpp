#include "platform/trace_file.h"

#include "platform/files.h"
#include "platform/format.h"
#include "platform/win_types.h"
#include "platform/write_behind.h"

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

namespace {

std::string dropped_records_line(unsigned long dropped) {
    return FormatString("\r\n%lu lines dropped\r\n", static_cast<DWORD>(dropped));
}

}  // namespace

// Through the write-behind thread when it runs: with O_DSYNC each write waits
// for the disk, which the thread that traces must not.
long WriteTraceFile(int fd, const void* data, std::size_t length) {
    return WriteBehind(fd, data, length, dropped_records_line);
}

void CloseTraceFile(int fd) { CloseBehind(fd); }

bool TracePathExists(std::string_view path) {
    struct stat st {};
    return ::lstat(NormalizePath(path).c_str(), &st) == 0;
}
