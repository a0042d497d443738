#pragma once
// Files and folders.
//
// Paths may use `\` or `/` as separators (configuration texts and stored
// settings were written with backslashes); every function here accepts both.
// Configuration file names are looked up without regard to case, and a file
// that does not exist yet is created in the spelling the caller gives. The
// program never changes its working folder.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// `\` becomes `/`; nothing else changes.
std::string NormalizePath(std::string_view path);
// Folder and name parts after normalising; "" folder for a bare name.
std::string PathFolder(std::string_view path);
std::string PathFileName(std::string_view path);
std::string JoinPath(std::string_view folder, std::string_view name);

// Full path of the running executable (from /proc/self/exe) and its folder.
const std::string& GetExecutablePath();
const std::string& GetExecutableFolder();

// The entry of `folder` whose name equals `name` ignoring ASCII case; an
// exact match wins (among several case variants, the first in byte order).
// Returned as folder/entry in the entry's own spelling. A name holding
// separators ("Keyboards\\Host.kbd") is matched one level at a time.
// Empty when there is none.
std::optional<std::string> FindFileNoCase(std::string_view folder, std::string_view name);
// The existing entry of FindFileNoCase, else folder/name in the caller's
// spelling (for creating it), inside the existing spelling of name's own
// folder levels where those exist.
std::string ResolveFileNoCase(std::string_view folder, std::string_view name);

bool FileExists(std::string_view path);
bool DirectoryExists(std::string_view path);
// Size in bytes, or -1 when the file cannot be examined.
std::int64_t FileSize(std::string_view path);

// One folder level; true when it exists afterwards.
bool CreateOneDirectory(std::string_view path);
// A folder that holds secrets (settings, passwords, traces): when it is the
// user's own real folder (not a link), group and others lose all access.
// True when it is private afterwards.
bool MakeFolderPrivate(std::string_view path);
// Why `folder` may not hold the user's settings; empty when it may. The
// folder must be the user's own and writable by nobody else, and every
// folder above it owned by root or the user and writable by nobody else (a
// root-owned folder with the sticky bit, such as /tmp, excepted: nobody may
// replace another user's entry there), so that no other user can have put a
// file into it or can swap it. Links on the way are followed and the folders
// they lead to are judged. A folder that does not exist yet is judged by the
// folders above it (it is made private when first written).
std::string SettingsFolderRefusal(std::string_view folder);
bool DeleteFilePath(std::string_view path);
// Removes a folder that is empty; false otherwise.
bool RemoveEmptyDirectory(std::string_view path);
// Moves a file, replacing the target when `replace` is set.
bool MoveFilePath(std::string_view from, std::string_view to, bool replace);
// Copies a regular file; a folder, a FIFO or a device is refused at once
// (EISDIR, EINVAL) without being waited on or read.
bool CopyFilePath(std::string_view from, std::string_view to, bool replace);

// Reads at most max_bytes (all when 0); empty optional when it cannot be
// opened or is not a regular file (a FIFO, a device or a folder in place of
// a file is refused, never waited on or read without end).
std::optional<std::string> ReadFileToString(std::string_view path, std::size_t max_bytes = 0);

// Every file the program reads from outside goes through these two.
// The open never blocks (O_NONBLOCK, so a FIFO cannot hold the caller up),
// follows no symbolic link when `follow_links` is false, and refuses what is
// not a regular file or holds more than `limit` bytes. On refusal `reason`
// says why in words for a log line or a box ("not a regular file", "larger
// than 1048576 bytes", the system's error text).
std::optional<std::string> ReadRegularFile(std::string_view path, std::size_t limit, std::string* reason = nullptr,
                                           bool follow_links = true);
// The same checks, for readers that go through a stream (lines, records at
// offsets): the open stream, or null with `reason` set. The size is checked
// when the file is opened, so a file that grows afterwards is read no
// further than the caller reads it.
std::FILE* OpenRegularFile(std::string_view path, std::size_t limit, std::string* reason = nullptr,
                           bool follow_links = true);
// Writes to a temporary file beside the target, flushes it and renames it over
// the target, so readers see either the old or the new contents. `mode` is the
// permission of a newly created file (0600 for files that hold secrets), less
// the umask; the file after the write is always new, so it always gets `mode`.
bool WriteFileAtomic(std::string_view path, std::string_view bytes, unsigned mode = 0644);

// Creates a new file in `folder` named prefix + a unique part + suffix, with
// O_EXCL so an existing file (or a link planted under that name) is never
// opened, and `mode` less the umask. Returns it open for reading and writing
// ("w+b") and fills `path`; null when it cannot be created (`path` empty).
// The caller closes and deletes it.
std::FILE* CreateUniqueFile(std::string_view folder, std::string_view prefix, std::string_view suffix,
                            unsigned mode, std::string& path);

// The process's working folder ("" when it cannot be read).
std::string GetCurrentFolder();

// What a path names, without following a final symbolic link.
enum class PathKind { missing, regular, link, folder, other };
PathKind GetPathKind(std::string_view path);
// The permission bits (07777) of an existing file, following links; empty
// when it cannot be examined.
std::optional<unsigned> GetFilePermissions(std::string_view path);
// Sets an open file's permission bits exactly (the umask does not apply).
bool SetFilePermissions(std::FILE* file, unsigned mode);
// Flushes an open file's buffers and its data to the disk.
bool SyncFile(std::FILE* file);
// Makes the entries of a folder (a rename or a new file in it) durable.
void SyncFolder(std::string_view folder);

// A second name for an existing file (a hard link) in its own folder, named
// prefix + a unique part + suffix; a link at `path` itself is refused, not
// followed. Fills `link_path`; false when none could be made.
bool LinkUniqueName(std::string_view path, std::string_view prefix, std::string_view suffix, std::string& link_path);

// errno of the last failing call of this module in this thread, 0 when none
// (a successful call does not reset it).
int LastFileError();
