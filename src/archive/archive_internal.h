#pragma once
// Helpers the archive's writer, checker and restore share; not for other
// libraries.

#include "archive/config_archive.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace archive_detail {

constexpr std::size_t CONFIG_PREFIX_LENGTH = 7;  // "Config\"

// A table name without its "Config\" prefix.
std::string_view entry_file_name(std::string_view name);
// False on a short read.
bool read_exact(std::FILE* file, void* buffer, std::size_t length);
void fail(ArchiveProblem* problem, int record, std::uint64_t offset, std::string reason);

}  // namespace archive_detail
