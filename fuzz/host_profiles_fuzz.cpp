// profiles.dat (text) and s24cfg.dat (records): the same bytes through both
// readers, then the text written back from what was read (the profiles kept
// aside as refused too) must read again.
#include "foundation/host_profile.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ProfileReadResult text = ReadProfilesText(bytes);
    const std::string written = WriteProfilesText(text.profiles);
    const ProfileReadResult again = ReadProfilesText(written);
    if (again.profiles.size() != text.profiles.size()) __builtin_trap();
    // Profiles kept aside as refused are written by the editor once
    // corrected: written as they are, each reads back as one profile again,
    // usable or refused.
    HostProfileList refused;
    for (RefusedProfile& r : text.refused)
        if (r.node) refused.push_back(std::move(r.node));
    const ProfileReadResult refused_again = ReadProfilesText(WriteProfilesText(refused));
    if (refused_again.profiles.size() + refused_again.refused.size() != refused.size()) __builtin_trap();
    const ProfileReadResult legacy = ReadLegacyProfiles(bytes);
    if (legacy.profiles.size() > MAX_PROFILE_NODES || text.profiles.size() > MAX_PROFILE_NODES) __builtin_trap();
    return 0;
}
