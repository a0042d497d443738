#pragma once
// A wait on files another process writes: `ready` is asked again each time
// one of the watched folders changes (a file made, written, closed or moved
// in) and once when the process ends, never on a timer.
#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// True once `ready` holds; false when the process (when one is given) ended
// without it, or `limit` passed.
inline bool wait_for_folder_change(const std::vector<std::string>& folders, pid_t process,
                                   std::chrono::milliseconds limit, const std::function<bool()>& ready) {
    const int changes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    for (const std::string& folder : folders)
        if (changes >= 0) ::inotify_add_watch(changes, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
    const int ended = process > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, process, 0)) : -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool found = false;
    for (;;) {
        // Asked before each wait, so a change made before the watch began counts.
        if ((found = ready())) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (changes < 0 && ended < 0)) break;
        pollfd fds[2] = {{changes, POLLIN, 0}, {ended, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            found = ready();
            break;
        }
        char drain[4096];
        while (changes >= 0 && ::read(changes, drain, sizeof drain) > 0) {
        }
    }
    if (ended >= 0) ::close(ended);
    if (changes >= 0) ::close(changes);
    return found;
}

}  // namespace test_support
