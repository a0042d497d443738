// inotify without a reader thread: the descriptor is non-blocking and only
// drained when asked.
#include "platform/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr unsigned WATCHED_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                    IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FolderChangeWatch::FolderChangeWatch(const std::string& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    if (::inotify_add_watch(fd_, folder.c_str(), WATCHED_EVENTS | IN_ONLYDIR) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FolderChangeWatch::~FolderChangeWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool FolderChangeWatch::TakeChanged() {
    if (fd_ < 0) return true;
    bool changed = false;
    // Any event counts; their contents are not needed, so a buffer that
    // holds several is drained until the kernel has none left.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            changed = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return changed;
}
