#pragma once
// The configuration archive (".qvkna"): copies of the client's configuration
// files from the install and configuration folders in one file, carried to
// another device and restored there.
//
//   offset 0   8 bytes  "QVKNARC" and a NUL
//          8   u32 LE   version, 1
//         12   20 bytes exclusive-or of the SHA-1 digests of every stored
//                       file's content (zero when none is stored)
//         32   records: name length L (1-255), L name bytes exactly as in the
//                       file table, size N (u32 LE), N content bytes
//              one 0 byte: the end mark, last in the file
//
// The writer and the checks here are plain code over files; nothing shows a
// window. A restore reads the whole archive and checks it (every record, the
// end mark, the digest) before it writes anything; it then writes every new
// file as a temporary beside its target and renames them only once all are
// written (putting back what was renamed when a later rename fails), so a
// damaged archive or a failed write changes nothing. Targets
// come from the file table alone, never from the archive's bytes, and a
// target that is a link or not a regular file is refused.
//
// Files are streamed in pieces of ARCHIVE_PIECE_LENGTH bytes; nothing is
// held in memory beyond one piece and the list of records.

#include "platform/win_types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char ARCHIVE_MAGIC[8] = {'Q', 'V', 'K', 'N', 'A', 'R', 'C', '\0'};
constexpr DWORD ARCHIVE_VERSION = 1;
constexpr std::size_t ARCHIVE_DIGEST_OFFSET = 12;
constexpr std::size_t ARCHIVE_HEADER_LENGTH = 32;  // magic, version, digest
constexpr std::size_t ARCHIVE_PIECE_LENGTH = 2000;
// A record's size is 32 bits: a file of 4 GiB or more cannot be stored.
constexpr std::uint64_t ARCHIVE_FILE_LIMIT = 0xFFFFFFFFull;
inline constexpr const char* ARCHIVE_EXTENSION = "qvkna";

// Categories of the selection dialog; a selection is a list of them ended
// by ARCHIVE_SELECTION_END.
enum ArchiveCategory : DWORD {
    ARCHIVE_HOST_PROFILES = 0,
    ARCHIVE_EMULATION_PARAMETERS = 1,
    ARCHIVE_SCRIPTS = 2,
    ARCHIVE_SCREEN_REFORMATTER = 3,
    ARCHIVE_KEYBOARDS = 4,
    ARCHIVE_CUSTOM_KEYBOARD = 5,
    ARCHIVE_RESOURCES = 6,
    ARCHIVE_LOCALIZATION = 7,
};
constexpr DWORD ARCHIVE_SELECTION_END = 8;
constexpr int ARCHIVE_CATEGORY_COUNT = 8;

struct ArchiveFileEntry {
    const char* name;  // "Config\" names a file of the configuration folder
    DWORD category;
};
constexpr int ARCHIVE_FILE_COUNT = 50;
extern const std::array<ArchiveFileEntry, ARCHIVE_FILE_COUNT> ArchiveFileTable;

// The row of `name` (compared without case), -1 when the table has none.
int FindArchiveFileEntry(std::string_view name);
// True for a name with the "Config\" prefix (compared without case).
bool IsConfigFolderEntry(std::string_view name);
// The category appears in the selection before its end number.
bool ArchiveCategoryInSelection(DWORD category, const DWORD* selection);

// Why an archive was refused: the record (0 for the first; -1 for the
// header), the offset in the file where the fault lies, and a reason.
struct ArchiveProblem {
    int record = -1;
    std::uint64_t offset = 0;
    std::string reason;
    // "record 3 at offset 1234: <reason>", or "offset 0: <reason>" for the header.
    std::string Describe() const;
};

// One record of a checked archive.
struct ArchiveRecord {
    int entry = -1;                   // row of ArchiveFileTable
    std::uint64_t content_offset = 0;  // of the first content byte
    DWORD size = 0;
    BYTE digest[20] = {};              // SHA-1 of the content
};

enum class ArchiveCheck {
    ok,
    not_an_archive,  // the magic is missing, or no version follows it
    other_version,   // the magic is there, the version is newer than 1
    damaged,         // anything else wrong (version 0 too): see the problem
};

// Reads the archive from `file`'s current position to its end and checks
// all of it: the magic, the version, each name in the file table and present
// once, each size within what remains, the end mark last, and the stored
// digest. Fills `records` in file order. Pure over the stream: the fuzz
// target feeds it memory.
ArchiveCheck CheckArchiveStream(std::FILE* file, std::vector<ArchiveRecord>* records, BYTE stored_digest[20],
                                ArchiveProblem* problem);

// True when the file begins with the magic and, unless `magic_only`, the
// version 1 follows. The file is opened as every archive input is: never a
// FIFO, a device or a folder.
bool CheckArchiveFile(const char* path, bool magic_only);
// Why a file is not an archive this program reads: its header alone (magic
// and version), as a check whose other_version means a newer version only;
// `problem` names the reason (a file that cannot be opened too).
ArchiveCheck ExamineArchiveHeader(const char* path, ArchiveProblem* problem);

// Writes the archive of the table's files that exist (every row, or only
// the selection's categories). A table file that exists but is not a
// regular file (a FIFO, a device, a folder) refuses the export, with the
// file named in `problem`; one that cannot be opened is left out. The archive is written as a temporary beside
// `path` (mode 0600: it carries the profile and SSH files) and renamed over
// it only when complete, so an older archive survives a failure. `digest`
// (20 bytes) receives the archive's digest. The folder of `path` is created
// when missing (one level). False, with `problem` filled, on any failure.
bool WriteConfigArchive(const char* install_folder, const char* config_folder, const char* path, BYTE* digest,
                        const DWORD* selection, ArchiveProblem* problem = nullptr);

// Restores the archive's files (see above). On success the install and
// configuration folders hold the new files, install-folder entries are
// copied into the configuration folder, their CONFIG.TIM slots hold the new
// digests, and the host-profile companion files the archive did not carry
// are emptied. False, with nothing changed and `problem` filled, otherwise.
// `check` (optional) tells the caller which kind of refusal it was.
bool RestoreConfigArchive(const char* install_folder, const char* config_folder, const char* path,
                          ArchiveProblem* problem = nullptr, ArchiveCheck* check = nullptr);

using ArchiveWriteFault = std::function<bool(int file_number, const std::string& target)>;
struct ArchiveRestoreHooks {
    // Tests: called before each new file of a restore is written (its number
    // from 0 and its target); returning false makes that write fail as a
    // full disk would. Empty: none.
    ArchiveWriteFault Write_fault;
    // The same for the renames that put the written files in place: a
    // rename that fails after others were done puts the replaced files back.
    ArchiveWriteFault Rename_fault;
};
ArchiveRestoreHooks& Archive_restore_hooks();
