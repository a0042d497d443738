#pragma once
// Named mutexes between the processes of one user: an exclusive flock on a
// lock file. The folder scopes the name (the program passes its KELVARA_HOME
// folder, so two stores never see each other's locks); the file is created
// readable and writable by its owner only. The kernel drops the lock when its
// holder ends, however it ends, so a crashed holder never blocks a later
// start. Any thread; one object per holder.

#include "platform/win_types.h"

#include <string>
#include <string_view>

class CNamedLock {
public:
    CNamedLock() = default;
    ~CNamedLock() { Close(); }
    CNamedLock(const CNamedLock&) = delete;
    CNamedLock& operator=(const CNamedLock&) = delete;

    // Opens (creating when missing) the lock file of `name` in `folder`; the
    // folder is created (0700) when missing. False when it cannot be made.
    bool Open(const std::string& folder, std::u16string_view name);
    // Waits up to timeout_ms for the lock; false on time-out or error.
    bool Acquire(DWORD timeout_ms);
    void Release();
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    bool IsHeld() const { return held_; }
    const std::string& Path() const { return path_; }

private:
    int fd_ = -1;
    bool held_ = false;
    std::string path_;
};

// The file name a lock name maps to: characters other than letters, digits,
// '.', '-' and '_' become '_', at most 100 of them, ".lock" appended.
std::string NamedLockFileName(std::u16string_view name);
