// Files and folders over POSIX calls. Every path is normalised first, so
// stored settings written with backslashes work unchanged. Failures leave
// their errno in a per-thread slot for LastFileError; nothing here logs
// (the log is built on this module).
#include "platform/files.h"

#include "platform/text_kit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <dirent.h>

namespace {

// Written only through fail(), which never stores 0, and no success resets it, so the value means
// something only right after a call that reported failure in the same thread.
thread_local int t_last_error = 0;

bool fail(int error) {
    // A zero errno becomes EIO, so a reported failure can never read back as "no error".
    t_last_error = error != 0 ? error : EIO;
    return false;
}

// Must run before any other call that may change errno; where cleanup such as close or unlink
// comes first, callers save errno and pass it to fail() instead. The constant false lets a caller
// write "return fail_errno()".
bool fail_errno() { return fail(errno); }

// One entry of `folder` named like `name`: the exact spelling when present,
// else the first case-insensitive match in byte order (so the answer does not
// depend on directory order).
std::optional<std::string> find_entry(const std::string& folder, std::string_view name) {
    // An empty folder stands for the current one, which is what PathFolder yields for a bare file
    // name.
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) {
        fail_errno();
        return std::nullopt;
    }
    std::optional<std::string> best;
    while (const dirent* entry = readdir(dir)) {
        // The view points into the directory entry, which the next readdir may overwrite, so a
        // match is copied into a string before the loop goes on.
        const std::string_view entry_name(entry->d_name);
        if (entry_name == "." || entry_name == "..") continue;
        if (entry_name == name) {
            best = std::string(entry_name);
            break;
        }
        // When "a.txt" is wanted and the folder holds "a.TXT" and "A.txt", the latter wins because
        // 'A' (0x41) sorts before 'a' (0x61). The scan cannot stop here, since an exact spelling
        // may still follow.
        if (Equal_no_case(entry_name, name) && (!best || entry_name < *best)) best = std::string(entry_name);
    }
    closedir(dir);
    if (!best) fail(ENOENT);
    return best;
}

// Loops because write may accept only part of the bytes. On false, errno still holds the write's
// error and the file may contain a part of the data, so callers discard the file.
bool write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Creates a new file folder/prefix<unique>suffix with O_EXCL and `mode` (less
// the umask, as for any new file). Returns the descriptor and fills `path`.
int create_unique(const std::string& folder, std::string_view prefix, std::string_view suffix, int flags,
                  unsigned mode, std::string& path) {
    // The process id separates running processes, the counter separates calls and threads within
    // one, and the random part avoids names left behind by an earlier process with the same id.
    // The generator is per thread because the engine has no locking of its own.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Exactly enough for the longest case: 11 characters for the id with a sign, 10 for the
        // counter, 8 hex digits, two dashes and the terminator make 32.
        char unique[32];
        std::snprintf(unique, sizeof unique, "%d-%u-%08x", static_cast<int>(getpid()), counter++,
                      static_cast<unsigned>(rng()));
        path = JoinPath(folder, std::string(prefix) + unique + std::string(suffix));
        const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
        if (fd >= 0) return fd;
        // Only a name collision is worth another try; any other error would come back for every
        // name. The caller finds the reason in errno, not in the error slot.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Creates a new, uniquely named file beside `target` with `mode` (less the
// umask, as for any new file). Returns the descriptor and fills `temp_path`.
int create_temp_beside(const std::string& target, unsigned mode, std::string& temp_path) {
    // Sharing the target's folder keeps both names on one file system, which the later rename
    // requires. For "/a/set.ini" the result looks like "/a/.set.ini.tmp-12-0-0000beef"; for a bare
    // name it lands in the current folder.
    return create_unique(PathFolder(target), "." + PathFileName(target) + ".tmp-", "", O_WRONLY, mode, temp_path);
}

// Makes the rename durable; failure here does not undo a completed write.
void sync_folder(const std::string& path) {
    const std::string folder = PathFolder(path);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Puts a finished temporary file in place of `target`. Without `replace` an
// existing target is left alone and the call fails with EEXIST.
bool place_file(const std::string& temp, const std::string& target, bool replace) {
    // The temporary name is used up either way: it is renamed on success and unlinked on failure,
    // so callers must not remove it themselves.
    if (replace) {
        if (::rename(temp.c_str(), target.c_str()) == 0) return true;
    } else {
        // The kernel tests for an existing target and renames in one step; a separate check
        // beforehand would leave a gap in which another process could create the target.
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EINVAL || errno == ENOSYS) {
            // The file system cannot rename without replacing; a hard link
            // fails on an existing target just as atomically.
            if (::link(temp.c_str(), target.c_str()) == 0) {
                ::unlink(temp.c_str());
                return true;
            }
        }
    }
    // Saved first because the unlink may overwrite errno. After the hard-link attempt this is the
    // link's error, for example EEXIST for a target that already exists.
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(error);
}

// Copies from the current offsets of both descriptors until end of file. False leaves the errno of
// the failing read or write for the caller to pick up.
bool copy_contents(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!write_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
    }
}

// Follows links and leaves the error slot alone, so the caller decides which error to report.
bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Only turns backslashes into slashes. Doubled slashes, "." and ".." stay as they are, and a file
// whose real name contains a backslash cannot be reached through this module.
std::string NormalizePath(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// Gives "" for "a.txt", "/" for "/a.txt" and "/a" for "/a/b". A trailing slash counts as a
// separator, so "a/b/" gives "a/b" here and an empty name in PathFileName.
std::string PathFolder(std::string_view path) {
    const std::string p = NormalizePath(path);
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string PathFileName(std::string_view path) {
    const std::string p = NormalizePath(path);
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string f = NormalizePath(folder);
    const std::string n = NormalizePath(name);
    if (f.empty()) return n;
    if (n.empty()) return f;
    if (f.back() != '/') f += '/';
    // One leading slash of the name is dropped, so "a/" and "/b" give "a/b": an absolute name is
    // placed below a non-empty folder and does not replace it.
    return f + (n.front() == '/' ? n.substr(1) : n);
}

const std::string& GetExecutablePath() {
    // Computed once, on first use; the language makes initialisation of a local static
    // thread-safe, so the returned reference can be shared between threads.
    static const std::string path = [] {
        std::vector<char> buffer(256);
        for (;;) {
            const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (n < 0) return std::string();
            // readlink neither terminates the text nor reports truncation, so a result that fills
            // the buffer may have been cut. With 256 bytes, a 255-byte path is accepted while a
            // 256-byte one is read again with 512.
            if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
            if (buffer.size() >= 65536) return std::string();  // no real path is this long
            buffer.resize(buffer.size() * 2);
        }
    }();
    return path;
}

const std::string& GetExecutableFolder() {
    static const std::string folder = [] {
        const std::string& exe = GetExecutablePath();
        // Falls back to the current folder when the executable's path could not be read.
        return exe.empty() ? std::string(".") : PathFolder(exe);
    }();
    return folder;
}

std::optional<std::string> FindFileNoCase(std::string_view folder, std::string_view name) {
    // A name may itself hold folders ("Keyboards\\Host.kbd"); each level is
    // matched without regard to case.
    std::string current = NormalizePath(folder);
    const std::string rest = NormalizePath(name);
    // An absolute name with no folder starts its search at the root; otherwise the empty parts
    // around slashes are skipped below and the search would start in the current folder.
    if (current.empty() && !rest.empty() && rest.front() == '/') current = "/";
    std::size_t start = 0;
    bool found_any = false;
    // The bound includes rest.size(), so an empty name makes one pass with an empty part and ends
    // as ENOENT. For "a/b" the parts start at 0 and 2, and start becomes 4, past the size of 3,
    // which ends the loop.
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        const std::string_view part(rest.data() + start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        // Appended as it stands, for the system to resolve, and not counted as a match: a name
        // made only of ".." and "." parts ends as ENOENT.
        if (part == "..") {
            current = JoinPath(current, "..");
            continue;
        }
        const std::optional<std::string> entry = find_entry(current, part);
        if (!entry) return std::nullopt;
        current = JoinPath(current, *entry);
        found_any = true;
        // end is below the size when a slash follows the part, so "a/" also demands that "a" be a
        // folder.
        if (end < rest.size() && !is_directory(current)) {
            fail(ENOTDIR);
            return std::nullopt;
        }
    }
    if (!found_any) {
        fail(ENOENT);
        return std::nullopt;
    }
    return current;
}

std::string ResolveFileNoCase(std::string_view folder, std::string_view name) {
    if (std::optional<std::string> found = FindFileNoCase(folder, name)) return *found;
    // The file may be about to be created, so its folder is still matched without regard to case.
    // With "Keyboards" on disk, "keyboards/new.kbd" resolves into "Keyboards" instead of leading
    // to a second folder of another spelling.
    const std::string inner_folder = PathFolder(name);
    if (!inner_folder.empty() && inner_folder != "/")
        if (std::optional<std::string> found = FindFileNoCase(folder, inner_folder))
            return JoinPath(*found, PathFileName(name));
    return JoinPath(folder, name);
}

// Anything that is not a folder counts, devices and FIFOs included. Links are followed, so a
// dangling one does not exist here.
bool FileExists(std::string_view path) {
    struct stat st {};
    if (::stat(NormalizePath(path).c_str(), &st) != 0) return fail_errno();
    return !S_ISDIR(st.st_mode);
}

bool DirectoryExists(std::string_view path) {
    struct stat st {};
    if (::stat(NormalizePath(path).c_str(), &st) != 0) return fail_errno();
    return S_ISDIR(st.st_mode);
}

// Failure is -1, because 0 is the valid size of an empty file.
std::int64_t FileSize(std::string_view path) {
    struct stat st {};
    if (::stat(NormalizePath(path).c_str(), &st) != 0) {
        fail_errno();
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        fail(EISDIR);
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool CreateOneDirectory(std::string_view path) {
    const std::string p = NormalizePath(path);
    if (::mkdir(p.c_str(), 0755) == 0) return true;
    // Kept before is_directory, whose stat may replace errno. An existing folder, or a link to
    // one, counts as success, which makes repeated calls harmless.
    const int error = errno;
    if (error == EEXIST && is_directory(p)) return true;
    return fail(error);
}

bool MakeFolderPrivate(std::string_view path) {
    const std::string p = NormalizePath(path);
    struct stat st{};
    // lstat does not follow a link, so a link to a folder is refused rather than having its
    // destination changed.
    if (p.empty() || ::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 077) == 0) return true;
    // Removes permissions and never adds any: the mask keeps only the owner's bits, so 02755
    // becomes 0700 and 0555 becomes 0500.
    return ::chmod(p.c_str(), st.st_mode & 0700) == 0;
}

// An empty result means the folder is accepted; any other text is the reason for refusal, worded
// for display.
std::string SettingsFolderRefusal(std::string_view folder) {
    std::string path = NormalizePath(folder);
    if (path.empty()) return "no settings folder";
    if (path[0] != '/') path = JoinPath(GetCurrentFolder(), path);
    // The deepest folder on the way that exists, with links resolved; what
    // lies below it does not exist yet.
    std::string existing = path;
    bool is_target = true;
    char resolved[PATH_MAX];
    // Each round drops the last component until the rest resolves. If "/home/u/new/cfg" lacks its
    // last two parts, the loop stops at "/home/u" with is_target false, and that folder is then
    // judged by the rule for folders on the way.
    while (!::realpath(existing.c_str(), resolved)) {
        if (errno != ENOENT && errno != ENOTDIR) return path + " cannot be examined: " + std::strerror(errno);
        const std::string parent = PathFolder(existing);
        // Ends the climb when there is nothing left to strip: the folder of "/" is "/" itself, and
        // that of a bare relative name is empty.
        if (parent.empty() || parent == existing) return path + " cannot be examined";
        existing = parent;
        is_target = false;
    }
    const std::string real = resolved;
    const uid_t user = ::geteuid();
    // From the root down to the deepest existing folder.
    std::string at;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = real.find('/', from + 1);
        at = slash == std::string::npos ? real : real.substr(0, slash);
        if (at.empty()) at = "/";
        const bool last = slash == std::string::npos;
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0) return at + " cannot be examined: " + std::strerror(errno);
        if (!S_ISDIR(st.st_mode)) return at + " is not a folder";
        const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // The settings folder itself must belong to the user; root ownership and the sticky
        // exception are accepted only for folders above it or when it does not exist yet.
        if (last && is_target) {
            const std::string shown = at == path ? path : path + " (" + at + ")";
            if (st.st_uid != user)
                return shown + " is not the user's own folder (its owner is uid " + std::to_string(st.st_uid) + ")";
            if (others_write) return shown + " may be written by other users";
        } else {
            const std::string shown = at + " (on the way to " + path + ")";
            // In a sticky folder only the owner of an entry, the folder's owner or root may rename
            // or delete it, so a shared folder such as /tmp may lie on the way although others can
            // write there.
            const bool sticky_root = st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
            if (st.st_uid != 0 && st.st_uid != user)
                return shown + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
            if (others_write && !sticky_root) return shown + " may be written by other users";
        }
        if (last) break;
        from = slash;
    }
    return {};
}

bool DeleteFilePath(std::string_view path) {
    if (::unlink(NormalizePath(path).c_str()) == 0) return true;
    return fail_errno();
}

bool RemoveEmptyDirectory(std::string_view path) {
    if (::rmdir(NormalizePath(path).c_str()) == 0) return true;
    return fail_errno();
}

bool MoveFilePath(std::string_view from, std::string_view to, bool replace) {
    const std::string source = NormalizePath(from);
    const std::string target = NormalizePath(to);
    if (replace) {
        if (::rename(source.c_str(), target.c_str()) == 0) return true;
    } else {
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
        // Where renaming without replacing is unsupported, the hard link fails on an existing
        // target, so nothing is overwritten here either.
        if ((errno == EINVAL || errno == ENOSYS) && ::link(source.c_str(), target.c_str()) == 0) {
            ::unlink(source.c_str());
            return true;
        }
    }
    // errno comes from the last call that failed, rename or link. Only EXDEV goes on to copying,
    // and since CopyFilePath takes regular files only, a folder cannot be moved to another file
    // system.
    if (errno != EXDEV) return fail_errno();
    // Across file systems a move is a copy and a delete.
    if (!CopyFilePath(source, target, replace)) return false;
    // If the source cannot be removed, the call reports failure although the complete copy is
    // already in place.
    if (::unlink(source.c_str()) != 0) return fail_errno();
    return true;
}

bool CopyFilePath(std::string_view from, std::string_view to, bool replace) {
    const std::string source = NormalizePath(from);
    const std::string target = NormalizePath(to);
    // Only a regular file is copied: the open does not wait for a FIFO's
    // writer, and a FIFO or a device (whose reading might never end) is
    // refused, as every reader of a file from outside refuses them.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return fail_errno();
    struct stat st {};
    const bool examined = ::fstat(in, &st) == 0;
    if (!examined || !S_ISREG(st.st_mode)) {
        // The reason is worked out before close, which may change errno.
        const int error = !examined ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(in);
        return fail(error);
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    // Spares a useless copy when the target already exists. The binding decision is made by
    // place_file, as the target may appear while the copy runs.
    if (!replace && ::access(target.c_str(), F_OK) == 0) {
        ::close(in);
        return fail(EEXIST);
    }
    // The copy is made beside the target and put in place whole, so a failed
    // copy never leaves a partial target.
    std::string temp;
    // Takes over the source's permission bits without setuid, setgid and sticky, and the umask may
    // remove more.
    const int out = create_temp_beside(target, st.st_mode & 0777, temp);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return fail(error);
    }
    // The data is flushed to disk before the rename, so a crash cannot leave the target's name on
    // contents that were never stored.
    const bool copied = copy_contents(in, out) && ::fsync(out) == 0;
    const int error = errno;
    ::close(in);
    ::close(out);
    if (!copied) {
        ::unlink(temp.c_str());
        return fail(error);
    }
    return place_file(temp, target, replace);
}

namespace {

// An open descriptor of a regular file of at most `limit` bytes (0: any
// size), or -1 with the reason and the module's error set.
int open_regular(std::string_view path, std::size_t limit, std::string* reason, bool follow_links) {
    // Fills both channels at once, the optional text and the error slot, and returns the -1 that
    // each refusal passes on.
    auto refuse = [reason](int error, const std::string& why) {
        if (reason) *reason = why;
        fail(error);
        return -1;
    };
    // O_NOFOLLOW covers only the last component; links among the folders above it are still
    // followed.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
    const int fd = ::open(NormalizePath(path).c_str(), flags);
    if (fd < 0) {
        const int error = errno;
        return refuse(error, error == ELOOP && !follow_links ? "a symbolic link" : std::strerror(error));
    }
    struct stat st {};
    // Examines the opened descriptor and not the path, so the checks apply to the very file that
    // will be read, even if the name is given to another one meanwhile.
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(error, std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                      S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file");
    }
    if (limit != 0 && static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return refuse(EFBIG, "larger than " + std::to_string(limit) + " bytes");
    }
    // Reads of a regular file never would block; the flag only kept the
    // open from waiting for a FIFO's writer.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

std::optional<std::string> ReadRegularFile(std::string_view path, std::size_t limit, std::string* reason,
                                           bool follow_links) {
    const int fd = open_regular(path, limit, reason, follow_links);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        // One byte past the limit tells a file that grew after the check.
        const std::size_t want = std::min(sizeof buffer, limit + 1 - std::min(out.size(), limit));
        // With a limit of 10 the first read asks for 11 bytes. A 10-byte file returns 10, then one
        // more byte is asked for and 0 comes back as the end; an eleventh byte makes the size
        // exceed the limit and the call fails with EFBIG.
        const ssize_t n = ::read(fd, buffer, want);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            if (reason) *reason = std::strerror(error);
            fail(error);
            return std::nullopt;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > limit) {
            ::close(fd);
            if (reason) *reason = "larger than " + std::to_string(limit) + " bytes";
            fail(EFBIG);
            return std::nullopt;
        }
    }
    ::close(fd);
    return out;
}

std::FILE* OpenRegularFile(std::string_view path, std::size_t limit, std::string* reason, bool follow_links) {
    const int fd = open_regular(path, limit, reason, follow_links);
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor and the caller's fclose releases both. On failure
    // the descriptor still belongs to this function, which closes it and returns the null stream.
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        if (reason) *reason = std::strerror(error);
        fail(error);
    }
    return file;
}

std::optional<std::string> ReadFileToString(std::string_view path, std::size_t max_bytes) {
    // Passes 0 so that size is no ground for refusal: max_bytes cuts the result instead. A
    // 100-byte file read with 10 succeeds with its first 10 bytes, and max_bytes of 0 reads
    // everything.
    const int fd = open_regular(path, 0, nullptr, true);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        std::size_t want = sizeof buffer;
        if (max_bytes != 0) {
            if (out.size() >= max_bytes) break;
            want = std::min(want, max_bytes - out.size());
        }
        const ssize_t n = ::read(fd, buffer, want);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;  // EISDIR for a folder
            ::close(fd);
            fail(error);
            return std::nullopt;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool WriteFileAtomic(std::string_view path, std::string_view bytes, unsigned mode) {
    const std::string target = NormalizePath(path);
    // Such a path names no file, and the temporary name could not be derived from it.
    if (target.empty() || target.back() == '/') return fail(EINVAL);
    std::string temp;
    const int fd = create_temp_beside(target, mode, temp);
    if (fd < 0) return fail_errno();
    // The file was created with `mode` (less the umask), so a secret is
    // never readable by others, not even before the rename.
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    const int error = errno;
    // close may report a delayed write error, which counts only if all went well so far; otherwise
    // the earlier error is the one to report.
    if (::close(fd) != 0 && written) {
        const int close_error = errno;
        ::unlink(temp.c_str());
        return fail(close_error);
    }
    if (!written) {
        ::unlink(temp.c_str());
        return fail(error);
    }
    // The rename replaces the directory entry, so the old file's permissions are not kept, and if
    // the target was a link, the link itself is replaced. place_file has removed the temporary
    // file when it fails.
    if (!place_file(temp, target, true)) return false;
    sync_folder(target);
    return true;
}

std::FILE* CreateUniqueFile(std::string_view folder, std::string_view prefix, std::string_view suffix,
                            unsigned mode, std::string& path) {
    // Cleared first and set only at the end, so a non-empty path always belongs to a file that was
    // created.
    path.clear();
    // A separator would move the file out of the given folder; the backslash counts too, because
    // JoinPath turns it into a slash.
    if (prefix.find('/') != std::string_view::npos || prefix.find('\\') != std::string_view::npos ||
        suffix.find('/') != std::string_view::npos || suffix.find('\\') != std::string_view::npos) {
        fail(EINVAL);
        return nullptr;
    }
    std::string created;
    const int fd = create_unique(NormalizePath(folder), prefix, suffix, O_RDWR, mode, created);
    if (fd < 0) {
        fail_errno();
        return nullptr;
    }
    // "w+b" matches the O_RDWR descriptor; fdopen does not create or truncate anything.
    std::FILE* file = ::fdopen(fd, "w+b");
    if (!file) {
        const int error = errno;
        ::close(fd);
        ::unlink(created.c_str());
        fail(error);
        return nullptr;
    }
    path = created;
    return file;
}

std::string GetCurrentFolder() {
    std::vector<char> buffer(4096);
    // A path that does not fit in 4096 bytes with its terminator fails with ERANGE and gives an
    // empty string.
    if (!::getcwd(buffer.data(), buffer.size())) {
        fail_errno();
        return {};
    }
    return std::string(buffer.data());
}

PathKind GetPathKind(std::string_view path) {
    struct stat st {};
    if (::lstat(NormalizePath(path).c_str(), &st) != 0) {
        fail_errno();
        // errno is still lstat's, since fail_errno only copies it. Only a path known to be absent
        // is "missing"; one that cannot be examined, for instance for lack of permission, is
        // "other", so callers do not take it for a free name.
        return errno == ENOENT || errno == ENOTDIR ? PathKind::missing : PathKind::other;
    }
    if (S_ISLNK(st.st_mode)) return PathKind::link;
    if (S_ISREG(st.st_mode)) return PathKind::regular;
    if (S_ISDIR(st.st_mode)) return PathKind::folder;
    return PathKind::other;
}

std::optional<unsigned> GetFilePermissions(std::string_view path) {
    struct stat st {};
    if (::stat(NormalizePath(path).c_str(), &st) != 0) {
        fail_errno();
        return std::nullopt;
    }
    // The mask strips the file type and keeps setuid, setgid and sticky along with the nine
    // permission bits.
    return static_cast<unsigned>(st.st_mode & 07777);
}

bool SetFilePermissions(std::FILE* file, unsigned mode) {
    if (!file) return fail(EINVAL);
    // Unlike a mode given at creation, this one is not reduced by the umask, and it applies to the
    // open file whatever its name is by now.
    if (::fchmod(::fileno(file), static_cast<mode_t>(mode & 07777)) != 0) return fail_errno();
    return true;
}

bool SyncFile(std::FILE* file) {
    if (!file) return fail(EINVAL);
    // The stream's own buffer must reach the kernel first, because fsync stores only what the
    // kernel already holds.
    if (std::fflush(file) != 0) return fail_errno();
    if (::fsync(::fileno(file)) != 0) return fail_errno();
    return true;
}

void SyncFolder(std::string_view folder) {
    const std::string path = NormalizePath(folder);
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: neither a folder that cannot be opened nor a failed sync is reported.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool LinkUniqueName(std::string_view path, std::string_view prefix, std::string_view suffix, std::string& link_path) {
    link_path.clear();
    const std::string source = NormalizePath(path);
    // Separate from the counter in create_unique; should both produce the same name, linkat fails
    // with EEXIST and the next attempt uses another.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, "%d-%u-%08x", static_cast<int>(getpid()), counter++,
                      static_cast<unsigned>(rng()));
        const std::string candidate =
            JoinPath(PathFolder(source), std::string(prefix) + unique + std::string(suffix));
        // linkat without AT_SYMLINK_FOLLOW names the link itself, never its target.
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), 0) == 0) {
            link_path = candidate;
            return true;
        }
        // Any error but a taken name ends the search at once; after 100 taken names the call gives
        // up with EEXIST and link_path stays empty.
        if (errno != EEXIST) return fail_errno();
    }
    return fail(EEXIST);
}

int LastFileError() { return t_last_error; }
