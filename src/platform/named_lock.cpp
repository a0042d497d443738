// Named locks as flocks on files of a per-user folder.
#include "platform/named_lock.h"

#include "platform/files.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string NamedLockFileName(std::u16string_view name) {
    std::string out;
    for (char16_t c : name) {
        if (out.size() >= 100) break;
        const bool keep = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                          c == u'.' || c == u'-' || c == u'_';
        out.push_back(keep ? static_cast<char>(c) : '_');
    }
    if (out.empty()) out = "_";
    return out + ".lock";
}

namespace {

// Makes the folder and any missing parents, owner-only.
bool make_folders(const std::string& folder) {
    if (folder.empty() || DirectoryExists(folder)) return !folder.empty();
    const std::string parent = PathFolder(folder);
    if (!parent.empty() && parent != folder && !make_folders(parent)) return false;
    ::mkdir(folder.c_str(), 0700);
    return DirectoryExists(folder);
}

}  // namespace

bool CNamedLock::Open(const std::string& folder, std::u16string_view name) {
    Close();
    if (!make_folders(NormalizePath(folder))) return false;
    path_ = JoinPath(folder, NamedLockFileName(name));
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd_ >= 0;
}

bool CNamedLock::Acquire(DWORD timeout_ms) {
    if (fd_ < 0) return false;
    if (held_) return true;
    // flock has no timed form: try, then look again every 20 ms until the
    // deadline. Start-up is the only waiter, so the polling costs nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void CNamedLock::Release() {
    if (fd_ >= 0 && held_) ::flock(fd_, LOCK_UN);
    held_ = false;
}

void CNamedLock::Close() {
    Release();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}
