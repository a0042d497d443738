// s24cfg.dat, the record file older editors wrote (versions 4 to 14), read
// only when profiles.dat yields no profile.
//
// Every record is first gathered into a working image of the newest record
// layout (entries in 593-byte slots from byte 2068), then converted to a
// node. Sizes and counts come from the file, so each is checked against what
// the file still holds and cut to what the image has room for; a record that
// claims more than the file holds ends the reading, keeping the records
// before it.
#include "foundation/host_profile.h"

#include "foundation/host_profile_internal.h"
#include "foundation/log.h"
#include "platform/byte_io.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace host_profile_internal;

namespace {

constexpr std::size_t HEADER_BYTES = 19;  // the last one is the file version
constexpr int OLDEST_VERSION = 4;
constexpr int NEWEST_VERSION = 14;

constexpr std::size_t RECORD_V4_BYTES = 344;
constexpr std::size_t RECORD_V5_BYTES = 436;
constexpr std::size_t FIXED_PART_BYTES = 437;  // what precedes the variable part from version 9 on
constexpr std::size_t OLD_ENTRY_BYTES = 570;   // entries below version 10 (no encryption fields)
constexpr std::size_t ENTRY_BYTES = 593;
constexpr std::size_t PREFIX_BYTES = 5;        // uint32 size, uint8 record version

// The working image: the record's own bytes up to 2067, then three entry slots.
constexpr std::size_t ENTRIES_AT = 2068;
constexpr std::size_t IMAGE_BYTES = ENTRIES_AT + HOLLANT_ENTRY_SLOTS * ENTRY_BYTES;

// Record offsets of the enciphered fields.
constexpr std::size_t REC_PASSWORD = 292;          // 31 bytes
constexpr std::size_t REC_SSH_PASSWORD = 528;      // 101 bytes
constexpr std::size_t REC_PROXY_PASSWORD = 714;    // 101 bytes
constexpr std::size_t REC_HTTP_PASSWORD = 982;     // 100 bytes
constexpr std::size_t REC_HTTPS_PASSWORD = 1114;   // 100 bytes
constexpr std::size_t REC_ALIAS = 51;              // 21 bytes
constexpr std::size_t REC_ENTRY_SIZE = 122;        // uint16, from version 11
constexpr std::size_t REC_ENTRY_COUNT = 436;
constexpr std::size_t REC_SSH_FLAG = 437;

// Reads `count` entries of `entry_bytes`, keeping the first three in the
// image's slots (cut or zero-padded to a slot).
bool read_entries(ByteReader& in, BYTE* image, std::size_t count, std::size_t entry_bytes) {
    if (entry_bytes != 0 && count > in.remaining() / entry_bytes) return false;
    for (std::size_t k = 0; k < count; ++k) {
        if (k < static_cast<std::size_t>(HOLLANT_ENTRY_SLOTS)) {
            BYTE* slot = image + ENTRIES_AT + k * ENTRY_BYTES;
            const std::size_t kept = std::min(entry_bytes, ENTRY_BYTES);
            if (!in.copy(slot, kept) || !in.skip(entry_bytes - kept)) return false;
        } else if (!in.skip(entry_bytes)) {
            return false;
        }
    }
    return true;
}

// One record into the working image; false when the file cannot hold it.
bool read_record(ByteReader& in, int version, BYTE* image) {
    std::size_t count = 0;
    switch (version) {
    case 4:
    case 5:
    case 6:
        return in.copy(image, version == 4 ? RECORD_V4_BYTES : RECORD_V5_BYTES);
    case 7:
        if (!in.copy(image, RECORD_V5_BYTES)) return false;
        count = HOLLANT_ENTRY_SLOTS;
        if (!read_entries(in, image, count, OLD_ENTRY_BYTES)) return false;
        image[REC_ENTRY_COUNT] = static_cast<BYTE>(count);
        return true;
    case 8: {
        if (!in.copy(image, RECORD_V5_BYTES)) return false;
        BYTE stored = 0;
        if (!in.copy(&stored, 1)) return false;
        if (!read_entries(in, image, stored, OLD_ENTRY_BYTES)) return false;
        image[REC_ENTRY_COUNT] = static_cast<BYTE>(std::min<std::size_t>(stored, HOLLANT_ENTRY_SLOTS));
        return true;
    }
    default: break;
    }

    const std::uint32_t size = in.u32le();
    if (!in.skip(1)) return false;
    if (size > in.remaining()) {
        LogLine(3, LOG_CORE, "s24cfg.dat: a record of %lu bytes is longer than the rest of the file", size);
        return false;
    }
    if (size <= FIXED_PART_BYTES) {
        // A short record has no entries.
        if (!in.copy(image, size)) return false;
        image[REC_ENTRY_COUNT] = 0;
        return true;
    }
    if (!in.copy(image, FIXED_PART_BYTES)) return false;
    count = image[REC_ENTRY_COUNT];
    std::size_t entry_bytes = version < 10 ? OLD_ENTRY_BYTES : ENTRY_BYTES;
    if (version > 10) {
        const std::size_t stored = static_cast<std::size_t>(image[REC_ENTRY_SIZE] | (image[REC_ENTRY_SIZE + 1] << 8));
        if (stored != 0) entry_bytes = stored;
    }
    const std::uint64_t entries_total = static_cast<std::uint64_t>(entry_bytes) * count;
    if (entries_total > size - FIXED_PART_BYTES) {
        LogLine(3, LOG_CORE, "s24cfg.dat: %u entries of %u bytes do not fit a record of %lu bytes",
                static_cast<unsigned>(count), static_cast<unsigned>(entry_bytes), size);
        return false;
    }
    const std::size_t further = size - FIXED_PART_BYTES - static_cast<std::size_t>(entries_total);
    const std::size_t kept = std::min(further, ENTRIES_AT - FIXED_PART_BYTES);
    if (!in.copy(image + FIXED_PART_BYTES, kept) || !in.skip(further - kept)) return false;
    if (!read_entries(in, image, count, entry_bytes)) return false;
    image[REC_ENTRY_COUNT] = static_cast<BYTE>(std::min<std::size_t>(count, HOLLANT_ENTRY_SLOTS));
    return true;
}

void decipher_record(BYTE* image, int version) {
    const std::string alias(FieldText(reinterpret_cast<const char*>(image + REC_ALIAS), 21));
    HostProfileFieldCipher(alias, image + REC_PASSWORD, 31);
    HostProfileFieldCipher(alias, image + REC_SSH_PASSWORD, 101);
    HostProfileFieldCipher(alias, image + REC_PROXY_PASSWORD, 101);
    if (version >= 13) {
        HostProfileFieldCipher(alias, image + REC_HTTP_PASSWORD, 100);
        HostProfileFieldCipher(alias, image + REC_HTTPS_PASSWORD, 100);
    }
    for (std::size_t k = 0; k < image[REC_ENTRY_COUNT]; ++k) {
        BYTE* slot = image + ENTRIES_AT + k * ENTRY_BYTES;
        if (slot[offsetof(HollantEntry, EncryptionType)] != 0)
            HostProfileFieldCipher(alias, slot + offsetof(HollantEntry, EncryptionKey), 21);  // key and its length
    }
}

void copy_span(HostProfile& node, std::size_t node_offset, const BYTE* image, std::size_t from, std::size_t to) {
    std::memcpy(reinterpret_cast<BYTE*>(&node) + node_offset, image + from, to - from + 1);
}

std::unique_ptr<HostProfile> convert(const BYTE* image) {
    auto node = NewHostProfileNode();
    // The record's prompts stand as they are, without the defaults.
    std::memset(node->data.LoginNamePrompt, 0, sizeof(node->data.LoginNamePrompt));
    std::memset(node->data.PasswordPrompt, 0, sizeof(node->data.PasswordPrompt));
    HostProfileData& data = node->data;
    copy_span(*node, 5, image, 0, 71);      // address and the first 21 bytes of the alias
    copy_span(*node, 107, image, 72, 121);  // port, terminal type, LU name
    data.AutoLaunchSession = image[124];
    SetFieldText(data.KeyboardType, sizeof(data.KeyboardType), FieldText(reinterpret_cast<const char*>(image + 125), 14));
    copy_span(*node, 242, image, 139, 435);  // prompts and answers
    // The address and alias must end within their fields whatever the record held.
    data.ServerAddress[sizeof(data.ServerAddress) - 1] = 0;
    if (image[REC_SSH_FLAG] != 0) {
        copy_span(*node, 539, image, 437, 944);  // SSH and Telnet proxy
    } else if (IsWebTerminalType(data)) {
        SetFieldText(data.WebAddress, sizeof(data.WebAddress), FieldText(reinterpret_cast<const char*>(image + 438), 151));
        copy_span(*node, 1041, image, 589, 699);
        SetWebFilters(data, FieldText(reinterpret_cast<const char*>(image + 700), 251));
        copy_span(*node, 1653, image, 951, 1214);
    }
    copy_span(*node, 1918, image, 1216, 2067);
    std::memcpy(data.HollantEntries, image + ENTRIES_AT, sizeof(data.HollantEntries));
    data.HollantEntryCount = image[REC_ENTRY_COUNT];
    SanitizeNode(*node);
    return node;
}

}  // namespace

ProfileReadResult ReadLegacyProfiles(std::string_view bytes) {
    ProfileReadResult result;
    if (bytes.size() < HEADER_BYTES) return result;
    const int version = static_cast<BYTE>(bytes[HEADER_BYTES - 1]);
    if (version < OLDEST_VERSION || version > NEWEST_VERSION) {
        LogLine(3, LOG_CORE, "s24cfg.dat: version %d is not read", version);
        return result;
    }
    ByteReader in(bytes.substr(HEADER_BYTES));
    std::string image(IMAGE_BYTES, '\0');
    while (in.remaining() > 0) {
        if (result.profiles.size() >= MAX_PROFILE_NODES) {
            result.truncated = true;
            break;
        }
        std::fill(image.begin(), image.end(), '\0');
        BYTE* record = reinterpret_cast<BYTE*>(image.data());
        if (!read_record(in, version, record)) {
            LogLine(3, LOG_CORE, "s24cfg.dat: damaged record %u; reading stops",
                    static_cast<unsigned>(result.profiles.size()));
            break;
        }
        if (version >= 10) decipher_record(record, version);
        result.profiles.push_back(convert(record));
    }
    std::fill(image.begin(), image.end(), '\0');
    return result;
}
