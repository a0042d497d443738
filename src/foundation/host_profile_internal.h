#pragma once
// Helpers shared by the host-profile readers and writer.

#include "foundation/host_profile.h"

#include <cstring>
#include <string_view>

namespace host_profile_internal {

// A text field up to its terminator, never past its size (fields that share
// bytes in the web/SSH union may lose their terminator).
inline std::string_view FieldText(const char* field, std::size_t size) {
    return std::string_view(field, strnlen(field, size));
}

// Copies at most size-1 bytes and terminates; the rest of the field is zeroed.
inline void SetFieldText(char* field, std::size_t size, std::string_view text) {
    const std::size_t length = text.size() < size ? text.size() : size - 1;
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), length);
}

bool IsWebTerminalType(const HostProfileData& data);

// Splits a comma-separated list into WebFilters items (at most 500 bytes,
// empty items dropped, the list ended by an empty item).
void SetWebFilters(HostProfileData& data, std::string_view list);

// Terminates every text of the node and brings counts and lengths into their
// ranges, so a node from a damaged file is safe for every reader.
void SanitizeNode(HostProfile& node);

}  // namespace host_profile_internal
