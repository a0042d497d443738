#pragma once
// Write-only text files that hold what the user typed or the host sent (the
// network trace log): created mode 0600, never opened through a symbolic
// link planted at their name, written through to the disk.

#include <cstddef>
#include <string_view>

// A file descriptor, or -1 (the reason in errno). With `append` the
// existing contents stay and writes go to the end; else the file starts
// empty. An existing file is set to mode 0600 as well.
int OpenTraceFile(std::string_view path, bool append);
// Bytes written (or queued for the write-behind thread), or -1.
long WriteTraceFile(int fd, const void* data, std::size_t length);
// After the writes queued before it.
void CloseTraceFile(int fd);
// True when anything (file, folder or link, even a dangling one) has this name.
bool TracePathExists(std::string_view path);
