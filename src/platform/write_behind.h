#pragma once
// Write-behind for the program's own logs: one writer thread takes the file
// writes off the threads that log, so a write-through (O_DSYNC) file never
// stalls the user-interface thread. It also replaces whole files the program
// rewrites as it runs, so their syncs leave that thread too.
//
// Until StartWriteBehind, and again after StopWriteBehind (or in a forked
// child), every call writes at once on the caller's thread. While the thread
// runs, writes are queued and written in the order they were queued; a close
// queued after them happens after them. The queue is bounded: past the cap a
// write is refused and counted, and the next write to the same file that fits
// is preceded by one line saying how many were dropped.
//
// A crash handler calls DrainWriteBehindAfterCrash, which writes the log bytes
// still queued on the crashing thread with no allocation (files waiting to be
// replaced keep their old text).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// Makes the "N lines dropped" line for a file (called on the logging thread,
// with the count of writes refused since the last one that fitted).
using WriteBehindDroppedLine = std::string (*)(unsigned long dropped);

// Starts the writer thread (once; later calls do nothing). Stopped and joined
// at a normal exit, after writing what was queued.
void StartWriteBehind();
// Writes what was queued, then ends the thread; later writes are direct. The
// drain is bounded (about a second spent writing, lines of a file joined into
// large writes): what the disk cannot take by then is left out, and each file
// it was meant for ends with one line saying how many lines it lost.
void StopWriteBehind();
bool WriteBehindRunning();

// Writes `length` bytes to `fd`, or queues them. Returns the bytes written or
// queued, or -1 (a refused write, or a write error when written at once).
long WriteBehind(int fd, const void* data, std::size_t length, WriteBehindDroppedLine dropped_line);
// Whole files that the program rewrites as it runs (a status file read by
// other programs) are replaced by the same thread: `bytes` becomes the file
// at `path` as WriteFileAtomic makes it (written, synced, renamed into
// place), after the writes queued before it. A newer text for a path still
// waiting takes its place. A failure is told to `failed` (when given) with
// the path and LastFileError, on the writer's thread while it runs. Without
// the thread the file is replaced at once; false then on failure.
using WriteBehindFailed = void (*)(const std::string& path, int error);
bool ReplaceFileBehind(const std::string& path, std::string bytes, WriteBehindFailed failed);
// The text queued for `path` that is not yet known to be on the disk (the
// file may still hold an older one), or nothing: a reader of a file this
// program replaces takes this first.
std::optional<std::string> ReplacementWaiting(const std::string& path);
// Closes `fd` after the writes queued for it.
void CloseBehind(int fd);
// Waits until everything queued so far is written.
void FlushWriteBehind();

// From a fatal-signal handler: writes the queued bytes in order (the write the
// thread has in hand is left to it) and keeps the thread from writing again.
// Gives up after about a second when another thread holds the queue.
void DrainWriteBehindAfterCrash();

// Tests: the cap in queued bytes (0 puts back the default), and a writer that
// holds still as a stalled disk would.
void SetWriteBehindCapForTesting(std::size_t bytes);
void PauseWriteBehindForTesting(bool paused);
// Tests: a disk of known speed, each exit write counting this long against
// the exit's bound in place of the time it took (0: the time it took), so
// what the bound keeps does not hang on the machine's load.
void SetWriteBehindSlowDiskForTesting(std::chrono::milliseconds per_write);
// Tests: at the exit the writer waits this long before each write, as on a
// machine whose processors are busy with other work (0: none).
void SetWriteBehindBusyMachineForTesting(std::chrono::milliseconds before_each_exit_write);
