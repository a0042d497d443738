#pragma once
// The message catalogue "emulate.msg": its byte image (reader and writer) and
// the readable text source the build compiles into it.
//
// Image layout (little-endian):
//   0   15  signature "ZOQ MSG file -" with its terminating 0
//   15  52  not read (written as zeros)
//   67  1   version, 2
//   68  4   base offset added to every record address
//   72  2   not read
//   74  2   check value, 1191
//   76  600 group table: 100 entries of {u32 offset, u8 width, u8 count}
//   ... records: record i of group g is `width` blank-padded bytes (no 0) at
//       offset + base + width * i from the start of the image.
//
// Everything here is pure: no files, no globals, no logging. Every record
// address is checked against the image's length before it is used.

#include "platform/win_types.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char MSG_SIGNATURE[] = "ZOQ MSG file -";
constexpr std::size_t MSG_SIGNATURE_LENGTH = 15;  // compared including the terminating 0
constexpr std::size_t MSG_VERSION_OFFSET = 67;
constexpr BYTE MSG_VERSION = 2;
constexpr std::size_t MSG_BASE_OFFSET = 68;
constexpr std::size_t MSG_CHECK_OFFSET = 74;
constexpr WORD MSG_CHECK_VALUE = 1191;
constexpr std::size_t MSG_HEADER_LENGTH = 76;
constexpr int MSG_GROUP_COUNT = 100;
constexpr std::size_t MSG_GROUP_ENTRY_LENGTH = 6;
constexpr std::size_t MSG_GROUP_TABLE_END = MSG_HEADER_LENGTH + MSG_GROUP_COUNT * MSG_GROUP_ENTRY_LENGTH;  // 676
static_assert(sizeof(MSG_SIGNATURE) == MSG_SIGNATURE_LENGTH);

// Statuses of LoadMessageFile and of the image checks.
enum MessageFileStatus : int {
    MSG_STATUS_LOADED = 0,
    MSG_STATUS_NO_FILE = 1,
    MSG_STATUS_READ_ERROR = 2,  // short read, no memory, too large, or no room for the group table
    MSG_STATUS_BAD_SIGNATURE = 3,
    MSG_STATUS_BAD_VERSION = 4,
    MSG_STATUS_BAD_CHECK = 5,
};

// Checks the 76-byte header in the order signature, version, check value.
// An image shorter than the header gives MSG_STATUS_READ_ERROR.
int CheckMessageImageHeader(std::string_view image);
// The header check, then room for the whole group table (else
// MSG_STATUS_READ_ERROR).
int CheckMessageImage(std::string_view image);

struct MessageGroupEntry {
    DWORD offset = 0;
    BYTE width = 0;  // bytes per record
    BYTE count = 0;  // records in the group
};

// Entry g of the group table; all zeros when g is out of range or the image
// has no room for the table.
MessageGroupEntry ReadMessageGroupEntry(std::string_view image, int group);
// The `width` bytes of record `index` of `group`; nothing when the group or
// index is out of range or any byte of the record lies past the image's end.
std::optional<std::string_view> FindMessageRecord(std::string_view image, int group, int index);

// One group as the writer takes it: texts are the records in index order,
// each at most `width` bytes (padded with blanks when written).
struct MessageCatalogueGroup {
    int width = 0;
    std::vector<std::string> texts;
    bool defined = false;  // appeared in the source
};
using MessageCatalogueGroups = std::array<MessageCatalogueGroup, MSG_GROUP_COUNT>;

// Builds the image; false with a reason when a group breaks a limit (width
// 1-255, at most 255 records, text longer than its width).
bool WriteMessageCatalogueImage(const MessageCatalogueGroups& groups, std::string* image, std::string* error);

// Readable source, one item a line ('#' starts a comment line; blank lines
// are ignored):
//   group <0-99> width <1-255>      starts a group
//   "text"                          the next record of the current group; the
//                                   text runs to the last double quote of the
//                                   line, printable ASCII only
// False with "line N: reason" on the first error.
bool ParseMessageCatalogueSource(std::string_view source, MessageCatalogueGroups* groups, std::string* error);
