/*
 * Thin wrappers over the POSIX file calls; the descriptor's kernel offset is the only state they
 * share, so each write lands where the last write or seek left it.
 */
#include "platform/record_file.h"

#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int OpenRecordFile(std::string_view path, bool truncate) {
    const std::string name = NormalizePath(path);
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    const int fd = ::open(name.c_str(), flags, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    // Checked on the open descriptor, not the name, so the file judged is the one written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close, which may itself change errno.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

long WriteRecordFile(int fd, const void* data, std::size_t length) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A failure after 60 of 100 bytes returns 60, so callers must compare the count with
            // length.
            return done ? static_cast<long>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

std::int64_t SeekRecordFile(int fd, std::int64_t offset) {
    // Any negative offset means the end, not just -1.
    const off_t at = offset < 0 ? ::lseek(fd, 0, SEEK_END) : ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

bool TruncateRecordFile(int fd, std::int64_t length) {
    while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void CloseRecordFile(int fd) {
    if (fd >= 0) ::close(fd);
}
