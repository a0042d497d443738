#pragma once
// Write-only record files that the program rewrites in place (the screen
// capture): a new file is created mode 0600 because it may hold host screens;
// a link planted at the name is never followed. Unlike the trace files these
// can move back over their last record and be cut to a length.

#include <cstddef>
#include <cstdint>
#include <string_view>

// A file descriptor, or -1 (the reason in errno). With `truncate` the file
// starts empty; else its contents stay. Either way writes start at offset 0;
// callers that append seek to the end first.
int OpenRecordFile(std::string_view path, bool truncate);
// Bytes written (fewer than `length` when the disk refused the rest), or -1.
long WriteRecordFile(int fd, const void* data, std::size_t length);
// Moves to `offset`, or to the end with -1. The new position, or -1.
std::int64_t SeekRecordFile(int fd, std::int64_t offset);
// Cuts the file to `length` bytes (the position is not moved).
bool TruncateRecordFile(int fd, std::int64_t length);
void CloseRecordFile(int fd);
