#pragma once
// Changes to the entries of one folder, from the kernel's file-change
// notification (inotify). Nothing waits on it: a caller that would list the
// folder on a timer asks first whether anything changed, so an unchanged
// folder costs one system call instead of a listing and a stat per entry.
// One thread at a time.

#include <string>

class FolderChangeWatch {
public:
    explicit FolderChangeWatch(const std::string& folder);
    ~FolderChangeWatch();
    FolderChangeWatch(const FolderChangeWatch&) = delete;
    FolderChangeWatch& operator=(const FolderChangeWatch&) = delete;

    // Whether the kernel watches the folder; without a watch every
    // TakeChanged answers true, so callers list the folder as before.
    bool Watching() const { return fd_ >= 0; }
    // True when an entry was created, deleted, moved in or out, written or
    // had its attributes changed since the last call (or the watch began),
    // and when the folder itself went away or events were lost.
    bool TakeChanged();

private:
    int fd_ = -1;
};
