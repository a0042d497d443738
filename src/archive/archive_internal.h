#pragma once
// Helpers the archive's writer, checker and restore share; not for other
// libraries.

#include "archive/config_archive.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace archive_detail {

constexpr std::size_t CONFIG_PREFIX_LENGTH = 7;  // "Config\"

bool equal_no_case(std::string_view a, std::string_view b);
// A table name without its "Config\" prefix.
std::string_view entry_file_name(std::string_view name);
void put_u32le(BYTE* out, DWORD value);
DWORD get_u32le(const BYTE* in);
// False on a short read.
bool read_exact(std::FILE* file, void* buffer, std::size_t length);
void fail(ArchiveProblem* problem, int record, std::uint64_t offset, std::string reason);

}  // namespace archive_detail
