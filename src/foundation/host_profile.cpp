// The program-wide host profile list: loading, lookups, classification and
// SaveWebProfile.
#include "foundation/host_profile.h"

#include "foundation/host_profile_internal.h"
#include "foundation/log.h"
#include "platform/files.h"
#include "platform/text.h"

#include <algorithm>
#include <new>
#include <optional>

using namespace host_profile_internal;

// Follows the list's size, capped at MAX_HOST_PROFILES. The lookup loops use it as their bound and
// index the list directly, so it must never exceed the list's size; update_count runs only once
// the list is complete.
int HostProfileCount = 0;
// Profile number per session, -1 for none. ConnectSessionToProfile fills it in, and
// FreeHostProfiles leaves it alone.
int SessionProfileIndex[PROFILE_SESSION_COUNT] = {-1, -1, -1, -1};

namespace {

constexpr const char* PROFILES_FILE = "profiles.dat";
constexpr const char* LEGACY_FILE = "s24cfg.dat";
// Neither file is anywhere near this; a larger one is not read.
constexpr std::size_t MAX_PROFILE_FILE_BYTES = 16 * 1024 * 1024;
// A name looked up is cut to this many bytes.
constexpr std::size_t MAX_LOOKUP_NAME = 100;

// Terminal-type indices of the terminal-type table.
constexpr int IBM_TYPES_LAST = 17;
// Both ends of each range are inclusive. The numbers are compared with what find_terminal_type
// returns, so they must follow the order of its table; indices 24 and 25 fall in none of the three
// classes.
constexpr int VTHP_TYPES_FIRST = 18;
constexpr int VTHP_TYPES_LAST = 23;
constexpr int WEB_TYPE = 26;

// Ports of a new profile.
constexpr WORD ZOQ_PORT = 8892;
constexpr WORD TELNET_PORT = 23;

// Owns the profiles. A profile's position here is the number callers pass around, so reordering or
// removing entries would redirect the indices kept in SessionProfileIndex.
HostProfileList profiles;
// profiles.dat was not read whole (more profiles than are kept, unreadable or
// too large): writing the list back would lose the rest, so SaveWebProfile
// refuses.
bool profiles_truncated = false;
// The profiles of profiles.dat that were left out, with the reason.
std::vector<RefusedProfile> refused_profiles;
std::string profile_folder;
HostProfileServices services;

void update_count() {
    HostProfileCount = static_cast<int>(std::min<std::size_t>(profiles.size(), MAX_HOST_PROFILES));
}

std::optional<std::string> read_config_file(const char* name) {
    const auto path = FindFileNoCase(profile_folder, name);
    if (!path) return std::nullopt;
    // An outsized file is refused by its size, not after reading the limit's
    // worth of it; the read stays bounded for a file that grows meanwhile.
    if (FileSize(*path) > static_cast<std::int64_t>(MAX_PROFILE_FILE_BYTES)) return std::nullopt;
    // The one byte beyond the limit lets callers recognise a file that outgrew it after the size
    // check: a result longer than MAX_PROFILE_FILE_BYTES is rejected instead of being parsed as a
    // cut-off file.
    return ReadFileToString(*path, MAX_PROFILE_FILE_BYTES + 1);
}

std::string utf8_cut(const char16_t* text, std::size_t max_bytes) {
    std::string bytes = text ? Utf16ToUtf8(text) : std::string();
    if (bytes.size() > max_bytes) {
        // bytes[cut] is the first byte to be dropped; while it is a UTF-8 continuation byte, the
        // cut moves back to the start of that character. With a limit of 100 and a two-byte C3 A9
        // at offsets 99 and 100, the A9 moves the cut to 99 and both bytes go.
        std::size_t cut = max_bytes;
        // Never leave half a character at the end.
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
        bytes.resize(cut);
    }
    return bytes;
}

// Gives -1 for a number without a profile, which the three classifying functions below must treat
// as no match.
int terminal_type_index(int n) {
    if (n < 0 || n >= MAX_HOST_PROFILES) return -1;
    const HostProfileData* data = GetHostProfile(n);
    if (!data) return -1;
    const std::string type(FieldText(data->TerminalType, sizeof(data->TerminalType)));
    return services.find_terminal_type(type.c_str());
}

// A new profile of the given terminal type.
std::unique_ptr<HostProfile> new_profile(std::string_view type) {
    auto node = NewHostProfileNode();
    HostProfileData& data = node->data;
    SetFieldText(data.TerminalType, sizeof(data.TerminalType), type);
    data.Port = (type == "ZOQ-BLOCK" || type == "ZOQ-CHAR") ? ZOQ_PORT : TELNET_PORT;
    data.WanAutoDisconnect = 1;
    data.WanUseWlanIfAvailable = 1;
    data.WanSwCompression = 1;
    return node;
}

bool write_profiles_file() {
    // The whole list replaces the file, so anything missing from memory would vanish from disk.
    const std::string text = WriteProfilesText(profiles);
    // The file holds login and proxy passwords (enciphered): owner only.
    return WriteFileAtomic(GetProfilesFilePath(), text, 0600);
}

}  // namespace

void SetHostProfileFolder(std::string_view folder) { profile_folder = NormalizePath(folder); }

std::string GetProfilesFilePath() { return ResolveFileNoCase(profile_folder, PROFILES_FILE); }

int LoadHostProfiles() {
    // A filled list is never read again; FreeHostProfiles must come first to pick up changed files
    // or another folder. An empty list makes each call try the files anew.
    if (!profiles.empty()) return HostProfileCount;
    profiles_truncated = false;
    refused_profiles.clear();
    // Existence is tested separately so that a missing profiles.dat, which may be created later,
    // is not confused with one that is there but cannot be read, which must block saving.
    if (FindFileNoCase(profile_folder, PROFILES_FILE)) {
        const auto text = read_config_file(PROFILES_FILE);
        if (!text || text->size() > MAX_PROFILE_FILE_BYTES) {
            // Kept from being overwritten: SaveWebProfile would replace it
            // with whatever else was read.
            LogLine(3, LOG_CORE, "profiles.dat cannot be read (or is larger than %u bytes)",
                    static_cast<unsigned>(MAX_PROFILE_FILE_BYTES));
            profiles_truncated = true;
        } else {
            ProfileReadResult read = ReadProfilesText(*text);
            profiles = std::move(read.profiles);
            profiles_truncated = read.truncated;
            refused_profiles = std::move(read.refused);
        }
    }
    // The older file also serves when profiles.dat exists but gave no profile.
    if (profiles.empty()) {
        if (const auto bytes = read_config_file(LEGACY_FILE); bytes && bytes->size() <= MAX_PROFILE_FILE_BYTES) {
            ProfileReadResult read = ReadLegacyProfiles(*bytes);
            profiles = std::move(read.profiles);
            // Combined with the earlier value, since a good read of the older file must not lift
            // the block set by an unreadable profiles.dat.
            profiles_truncated = profiles_truncated || read.truncated;
        }
    }
    update_count();
    return HostProfileCount;
}

// Pointers obtained from GetHostProfile dangle after this.
void FreeHostProfiles() {
    profiles.clear();
    refused_profiles.clear();
    profiles_truncated = false;
    HostProfileCount = 0;
}

// The pointer stays valid while the list grows, because the list holds pointers to separately
// allocated profiles.
HostProfileData* GetHostProfile(int n) {
    if (n < 0 || static_cast<std::size_t>(n) >= profiles.size()) return nullptr;
    return &profiles[static_cast<std::size_t>(n)]->data;
}

int GetSessionProfileIndex(int session) {
    if (session < 0 || session >= PROFILE_SESSION_COUNT) return -1;
    return SessionProfileIndex[session];
}

int ConnectSessionToProfile(int session, int n) {
    HostProfileData* data = GetHostProfile(n);
    if (!data || session < 0 || session >= PROFILE_SESSION_COUNT) return 0;
    // Stored before the service is called, so code running inside that call already sees the
    // session's new profile.
    SessionProfileIndex[session] = n;
    return services.use_host_profile(session, n, data, 0);
}

int FindHostProfile(const char16_t* name) {
    const std::string wanted = utf8_cut(name, MAX_LOOKUP_NAME);
    // An empty name would match every profile without an address.
    if (wanted.empty()) return -1;
    // Addresses are searched through the whole list before any alias, so an address match in
    // profile 3 beats an alias match in profile 0. Both comparisons are case-sensitive.
    for (int n = 0; n < HostProfileCount; ++n) {
        const HostProfileData& data = profiles[static_cast<std::size_t>(n)]->data;
        if (FieldText(data.ServerAddress, sizeof(data.ServerAddress)) == wanted) return n;
    }
    for (int n = 0; n < HostProfileCount; ++n) {
        const HostProfileData& data = profiles[static_cast<std::size_t>(n)]->data;
        if (FieldText(data.AliasName, sizeof(data.AliasName)) == wanted) return n;
    }
    return -1;
}

const std::vector<RefusedProfile>& GetRefusedHostProfiles() { return refused_profiles; }

std::string HostProfileNotFoundReason(const char16_t* name) {
    const std::string wanted = utf8_cut(name, MAX_LOOKUP_NAME);
    if (wanted.empty()) return {};
    for (const RefusedProfile& r : refused_profiles)
        if (r.alias == wanted) return "The profile \"" + r.alias + "\" in profiles.dat was left out: " + r.reason + ".";
    // Folds ASCII letters only; the bytes of other UTF-8 characters pass unchanged, so names
    // differing in the case of an accented letter are not reported as similar.
    auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    for (int n = 0; n < HostProfileCount; ++n) {
        const HostProfileData& data = profiles[static_cast<std::size_t>(n)]->data;
        const std::string alias(FieldText(data.AliasName, sizeof(data.AliasName)));
        if (lower(alias) == lower(wanted)) return "A profile is named \"" + alias + "\".";
    }
    // No list to find it in: say which file or folder is missing.
    if (HostProfileCount == 0) {
        // Tested from the outside in: folder, files, readability, then content, so the message
        // names the first thing that is wrong.
        if (profile_folder.empty() || !DirectoryExists(profile_folder))
            return "The configuration folder \"" + profile_folder + "\" does not exist.";
        if (!FindFileNoCase(profile_folder, PROFILES_FILE) && !FindFileNoCase(profile_folder, LEGACY_FILE))
            return "There is no profiles.dat in \"" + profile_folder + "\".";
        if (profiles_truncated) return "profiles.dat in \"" + profile_folder + "\" cannot be read.";
        return "profiles.dat in \"" + profile_folder + "\" holds no profile.";
    }
    return {};
}

std::u16string GetHostProfileDisplayName(int n) {
    if (n < 0 || n >= MAX_HOST_PROFILES) return {};
    const HostProfileData* data = GetHostProfile(n);
    if (!data) return {};
    std::string_view text = FieldText(data->AliasName, sizeof(data->AliasName));
    if (text.empty()) text = FieldText(data->ServerAddress, sizeof(data->ServerAddress));
    return Utf8ToUtf16(text);
}

bool HostProfileIsIbm(int n) {
    const int index = terminal_type_index(n);
    // The lower bound is needed here because -1 would otherwise pass as an IBM type.
    return index >= 0 && index <= IBM_TYPES_LAST;
}

bool HostProfileIsVtHp(int n) {
    const int index = terminal_type_index(n);
    return index >= VTHP_TYPES_FIRST && index <= VTHP_TYPES_LAST;
}

bool HostProfileIsWeb(int n) { return terminal_type_index(n) == WEB_TYPE; }

bool HostProfileAutoLaunches(int n, int session) {
    const HostProfileData* data = GetHostProfile(n);
    // The stored session number counts from 1: session 0 matches a stored 1, and a stored 0
    // matches no valid session.
    return data && data->AutoLaunchSession == session + 1;
}

int SaveWebProfile(const char16_t* name, const char16_t* address) {
    // The existing profiles must be in memory before the list is written back.
    LoadHostProfiles();
    if (profiles_truncated) {
        LogLine(3, LOG_CORE, "SaveWebProfile: profiles.dat was only read in part and is not rewritten");
        return 0;
    }
    // The name may also match a server address, in which case that profile becomes the web
    // profile.
    const int found = FindHostProfile(name);
    HostProfileData* data = nullptr;
    if (found < 0) {
        std::unique_ptr<HostProfile> node;
        try {
            node = new_profile("WEB");
            // Growing the list can throw, so an empty slot is reserved inside the try; moving the
            // node into it later cannot fail. The count is raised only after the slot is filled,
            // which keeps lookups away from a null entry.
            profiles.push_back(nullptr);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        // Remains valid after the move below, which transfers ownership without relocating the
        // profile.
        data = &node->data;
        SetFieldText(data->AliasName, sizeof(data->AliasName), utf8_cut(name, sizeof(data->AliasName) - 1));
        profiles.back() = std::move(node);
        update_count();
    } else {
        data = GetHostProfile(found);
        // Only the SSH switch, type and web address of an existing profile change; its alias, port
        // and other fields are kept.
        data->SshEnable = 0;
        SetFieldText(data->TerminalType, sizeof(data->TerminalType), "WEB");
    }
    SetFieldText(data->WebAddress, sizeof(data->WebAddress), utf8_cut(address, sizeof(data->WebAddress) - 1));
    if (!write_profiles_file()) {
        LogLine(3, LOG_CORE, "SaveWebProfile: %s could not be written", GetProfilesFilePath().c_str());
        return 0;
    }
    return 1;
}

void SetHostProfileServices(const HostProfileServices& new_services) { services = new_services; }

void ResetHostProfilesForTesting() {
    FreeHostProfiles();
    for (int& index : SessionProfileIndex) index = -1;
    profile_folder.clear();
    services = HostProfileServices{};
}
