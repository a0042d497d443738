#pragma once
// The machine's memory load: the percentage of memory in use, from
// /proc/meminfo (MemAvailable against MemTotal). Tests point the reader at a
// file of their own.

#include <string>

// 0-100, or -1 when the figures cannot be read.
int GetMemoryLoadPercent();
// Empty: /proc/meminfo again.
void SetMeminfoPathForTesting(const std::string& path);
