// The archive's file table, the check of an archive and the writer (see
// config_archive.h). The restore is in config_archive_restore.cpp.
#include "archive/config_archive.h"

#include "archive/archive_internal.h"
#include "foundation/sha1.h"
#include "platform/byte_io.h"
#include "platform/files.h"
#include "platform/text_kit.h"

#include <cerrno>
#include <cstring>
#include <memory>

// Defines which files an archive may hold, checks an archive and writes one. An archive is a
// header with magic, version and digest, then records of name length, name, size and content, then
// a zero byte as end mark. The writer walks this table in order, so the table decides both the
// names and their sequence, and the checker refuses a name outside it. Both sides XOR the SHA-1 of
// every content into one digest, which the writer puts into the header last. The number beside a
// name is the category that a selection is matched against.
const std::array<ArchiveFileEntry, ARCHIVE_FILE_COUNT> ArchiveFileTable = {{
    {"S24CFG.DAT", 0},           {"PROFILES.DAT", 0},         {"TERMCFG.BIN", 1},          {"HOSTCFGS.BIN", 0},
    {"CHARSET.BIN", 7},          {"EBCDIC.BIN", 7},           {"EMULATE.MSG", 7},          {"IBMUNI.ASC", 7},
    {"LOCAL.TXT", 7},            {"VTUNI.ASC", 7},            {"CERTLIST.PEM", 0},         {"SCRIPTS.BIN", 2},
    {"SSHAUTH.DAT", 0},          {"CUSTOM.KMT", 5},           {"RESOURCE.BIN", 6},         {"REFORMAT.BIN", 3},
    {"WEBDATA.BIN", 0},          {"EMNONE.KBB", 4},           {"EMNUM.KBB", 4},            {"EM5250.KBB", 4},
    {"EM3270.KBB", 4},           {"EMVT.KBB", 4},             {"EMHP.KBB", 4},             {"EMWEB.KBB", 4},
    {"EMNONE.KB", 4},            {"EMNUM.KB", 4},             {"EM5250.KB", 4},            {"EM3270.KB", 4},
    {"EMVT.KB", 4},              {"EMHP.KB", 4},              {"EMWEB.KB", 4},             {"REFORMAT.ALL", 3},
    {"Config\\CERTLIST.PEM", 0}, {"Config\\HOSTCFGS.BIN", 0}, {"Config\\PROFILES.DAT", 0}, {"Config\\REFORMAT.BIN", 3},
    {"Config\\RESOURCE.BIN", 6}, {"Config\\S24CFG.DAT", 0},   {"Config\\SCRIPTS.BIN", 2},  {"Config\\SSHAUTH.DAT", 0},
    {"Config\\TERMCFG.BIN", 1},  {"Config\\WEBDATA.BIN", 0},  {"Config\\EMNONE.KB", 4},    {"Config\\EMNUM.KB", 4},
    {"Config\\EM5250.KB", 4},    {"Config\\EM3270.KB", 4},    {"Config\\EMVT.KB", 4},      {"Config\\EMHP.KB", 4},
    {"Config\\EMWEB.KB", 4},     {"Config\\REFORMAT.ALL", 3},
}};

namespace archive_detail {

// "Config\TERMCFG.BIN" gives "TERMCFG.BIN"; a name without the prefix comes back whole. The result
// is a view into the caller's text and must not outlive it.
std::string_view entry_file_name(std::string_view name) {
    return IsConfigFolderEntry(name) ? name.substr(CONFIG_PREFIX_LENGTH) : name;
}

bool read_exact(std::FILE* file, void* buffer, std::size_t length) {
    // A length of 0 succeeds without touching the file. End of file and a read error both show as
    // a short count and give false.
    return length == 0 || std::fread(buffer, 1, length, file) == length;
}

void fail(ArchiveProblem* problem, int record, std::uint64_t offset, std::string reason) {
    // Callers that want no details pass null, so this test spares each of them its own. A record
    // of -1 marks a problem outside the records.
    if (!problem) return;
    problem->record = record;
    problem->offset = offset;
    problem->reason = std::move(reason);
}

}  // namespace archive_detail

using namespace archive_detail;

// Returns the row's index, or -1. Case is ignored, but the prefix counts: "TERMCFG.BIN" and
// "Config\TERMCFG.BIN" are two different rows.
int FindArchiveFileEntry(std::string_view name) {
    for (int i = 0; i < ARCHIVE_FILE_COUNT; ++i)
        if (Equal_no_case(name, ArchiveFileTable[static_cast<std::size_t>(i)].name)) return i;
    return -1;
}

bool IsConfigFolderEntry(std::string_view name) {
    // The size must be greater than the prefix, not equal to it, so a bare "Config\" is no entry
    // and the name left after cutting is never empty.
    return name.size() > CONFIG_PREFIX_LENGTH && Equal_no_case(name.substr(0, CONFIG_PREFIX_LENGTH), "Config\\");
}

bool ArchiveCategoryInSelection(DWORD category, const DWORD* selection) {
    // Null selects nothing here, while WriteConfigArchive takes null as everything; the writer
    // therefore tests for null before it calls this.
    if (!selection) return false;
    // A selection holds each category at most once; the bound stops a list
    // whose end number is missing.
    for (int i = 0; i <= ARCHIVE_CATEGORY_COUNT * 4 && selection[i] != ARCHIVE_SELECTION_END; ++i)
        if (selection[i] == category) return true;
    return false;
}

std::string ArchiveProblem::Describe() const {
    // Records are counted from 0 but shown from 1: record 2 at offset 57 reads "record 3 at offset
    // 57: ...". With record -1 only the offset is shown.
    std::string text = record >= 0 ? "record " + std::to_string(record + 1) + " at offset " : "offset ";
    return text + std::to_string(offset) + ": " + reason;
}

// Reads the stream once, from its current position to its end, and stops at the first problem. All
// offsets, content_offset included, count from that starting position. The records are to be used
// only when the result is ok: after a failure the vector may hold those read before it. On success
// the stream stands at its end, so a caller that wants the contents must seek.
ArchiveCheck CheckArchiveStream(std::FILE* file, std::vector<ArchiveRecord>* records, BYTE stored_digest[20],
                                ArchiveProblem* problem) {
    records->clear();
    const long start = std::ftell(file);
    std::uint64_t total = 0;
    if (start < 0 || std::fseek(file, 0, SEEK_END) != 0) {
        fail(problem, -1, 0, "the file cannot be read");
        return ArchiveCheck::damaged;
    }
    const long end = std::ftell(file);
    // A failed ftell gives -1, which is below start and is caught by the same comparison.
    if (end < start || std::fseek(file, start, SEEK_SET) != 0) {
        fail(problem, -1, 0, "the file cannot be read");
        return ArchiveCheck::damaged;
    }
    // The length is needed up front to judge the sizes that the records claim.
    total = static_cast<std::uint64_t>(end - start);

    BYTE header[ARCHIVE_HEADER_LENGTH];
    if (total < sizeof ARCHIVE_MAGIC || !read_exact(file, header, sizeof ARCHIVE_MAGIC) ||
        std::memcmp(header, ARCHIVE_MAGIC, sizeof ARCHIVE_MAGIC) != 0) {
        fail(problem, -1, 0, "not an archive: the magic is missing");
        return ArchiveCheck::not_an_archive;
    }
    // A file that ends inside the version is still called no archive; from the digest on, a cut
    // file counts as damaged.
    if (!read_exact(file, header + 8, 4)) {
        fail(problem, -1, 8, "the version is cut short");
        return ArchiveCheck::not_an_archive;
    }
    if (const DWORD version = Get_u32le(header + 8); version != ARCHIVE_VERSION) {
        fail(problem, -1, 8, "version " + std::to_string(version) + " is not 1");
        // Only a higher number means another version. Version 0 is damaged here, whereas
        // ExamineArchiveHeader calls it no archive.
        return version > ARCHIVE_VERSION ? ArchiveCheck::other_version : ArchiveCheck::damaged;
    }
    if (!read_exact(file, header + ARCHIVE_DIGEST_OFFSET, 20)) {
        fail(problem, -1, ARCHIVE_DIGEST_OFFSET, "the digest is cut short");
        return ArchiveCheck::damaged;
    }
    std::memcpy(stored_digest, header + ARCHIVE_DIGEST_OFFSET, 20);

    // Must start as zeros, since each record's digest is XORed into it. XOR makes the result
    // independent of the order of the records.
    BYTE combined[20] = {};
    // One flag for each table row. It is set by index, so the same name in another case still
    // counts as stored twice.
    std::array<bool, ARCHIVE_FILE_COUNT> seen{};
    std::uint64_t offset = ARCHIVE_HEADER_LENGTH;
    // One buffer serves every record, so memory use doesn't grow with the size a record claims.
    auto piece = std::make_unique<BYTE[]>(ARCHIVE_PIECE_LENGTH);
    // Left only through the end mark or a return. It can't run on for ever, because each further
    // record needs a table row not seen before.
    for (int record = 0;; ++record) {
        BYTE length = 0;
        if (!read_exact(file, &length, 1)) {
            fail(problem, record, offset, "the end mark is missing");
            return ArchiveCheck::damaged;
        }
        if (length == 0) {
            // The end mark must be the last byte of the file; the offset reported is that of the
            // byte after it.
            if (std::fgetc(file) != EOF) {
                fail(problem, record, offset + 1, "data follows the end mark");
                return ArchiveCheck::damaged;
            }
            break;
        }
        const std::uint64_t record_offset = offset;
        // The length is a single byte, at most 255, so the name fits without a test. No 0 is
        // added, which is why the view below carries the length.
        char name[256];
        if (!read_exact(file, name, length)) {
            fail(problem, record, record_offset, "the name is cut short");
            return ArchiveCheck::damaged;
        }
        const std::string_view name_view(name, length);
        if (name_view.find('\0') != std::string_view::npos) {
            fail(problem, record, record_offset, "the name holds a NUL");
            return ArchiveCheck::damaged;
        }
        // From here the index stands for the name, so a record refers to the table's spelling and
        // not to the one in the archive.
        const int entry = FindArchiveFileEntry(name_view);
        if (entry < 0) {
            fail(problem, record, record_offset, "the name \"" + std::string(name_view) + "\" is not in the file table");
            return ArchiveCheck::damaged;
        }
        if (seen[static_cast<std::size_t>(entry)]) {
            fail(problem, record, record_offset, "\"" + std::string(name_view) + "\" is stored twice");
            return ArchiveCheck::damaged;
        }
        seen[static_cast<std::size_t>(entry)] = true;
        // Length byte and name together: a name of 10 characters moves the offset by 11.
        offset += 1 + length;
        BYTE size_bytes[4];
        if (!read_exact(file, size_bytes, 4)) {
            fail(problem, record, offset, "the size is cut short");
            return ArchiveCheck::damaged;
        }
        offset += 4;
        // The size is widened to 64 bits before 1 is added, so the largest DWORD doesn't wrap to
        // 0, and std::min keeps the subtraction from going below zero. With a total of 100 and the
        // content at offset 60, 40 bytes are left: a size of 39 passes with room for the end mark,
        // 40 is refused.
        const DWORD size = Get_u32le(size_bytes);
        // The end mark must still follow the content.
        if (static_cast<std::uint64_t>(size) + 1 > total - std::min(total, offset)) {
            fail(problem, record, offset - 4,
                 "the size " + std::to_string(size) + " runs past the end of the file");
            return ArchiveCheck::damaged;
        }
        ArchiveRecord r;
        r.entry = entry;
        r.content_offset = offset;
        r.size = size;
        Sha1Context sha;
        Sha1Init(&sha);
        // An empty file skips the loop, and its digest is the SHA-1 of no bytes, which still goes
        // into the combined one.
        for (DWORD left = size; left > 0;) {
            const std::size_t n = std::min<std::size_t>(left, ARCHIVE_PIECE_LENGTH);
            if (!read_exact(file, piece.get(), n)) {
                // size - left is what was already read, so the offset is the start of the piece
                // that failed.
                fail(problem, record, offset + (size - left), "the content is cut short");
                return ArchiveCheck::damaged;
            }
            Sha1Update(&sha, piece.get(), n);
            left -= static_cast<DWORD>(n);
        }
        Sha1Final(r.digest, &sha);
        for (int i = 0; i < 20; ++i) combined[i] ^= r.digest[i];
        // Moved only now, because the messages inside the loop and content_offset both need the
        // start of the content.
        offset += size;
        records->push_back(r);
    }
    // Compared only after the last record, so a single changed content byte is found here and not
    // at its own record.
    if (std::memcmp(combined, stored_digest, 20) != 0) {
        fail(problem, -1, ARCHIVE_DIGEST_OFFSET, "the stored digest does not match the contents");
        return ArchiveCheck::damaged;
    }
    return ArchiveCheck::ok;
}

// A quick look at the first 12 bytes, without a reason for a no. It says nothing about the records
// or the digest; CheckArchiveStream tests those.
bool CheckArchiveFile(const char* path, bool magic_only) {
    if (!path) return false;
    std::FILE* file = OpenRegularFile(path, 0);
    if (!file) return false;
    BYTE head[12];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    // Closed before any test, so no return below can leave the file open.
    std::fclose(file);
    if (got < sizeof ARCHIVE_MAGIC || std::memcmp(head, ARCHIVE_MAGIC, sizeof ARCHIVE_MAGIC) != 0) return false;
    if (magic_only) return true;
    // The count is tested first, because a file that ends inside the version leaves the last bytes
    // of head unset. Such a file passes with magic_only and fails without it.
    return got == sizeof head && Get_u32le(head + 8) == ARCHIVE_VERSION;
}

// Looks at the same 12 bytes as CheckArchiveFile but tells the cases apart and fills in a reason.
// Version 1 gives ok, 2 gives other_version and 0 gives not_an_archive. On ok the problem is left
// as it was.
ArchiveCheck ExamineArchiveHeader(const char* path, ArchiveProblem* problem) {
    if (!path) {
        fail(problem, -1, 0, "no file");
        return ArchiveCheck::not_an_archive;
    }
    std::string reason;
    std::FILE* file = OpenRegularFile(path, 0, &reason);
    if (!file) {
        fail(problem, -1, 0, std::string(path) + ": " + reason);
        return ArchiveCheck::not_an_archive;
    }
    BYTE head[12];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (got < sizeof ARCHIVE_MAGIC || std::memcmp(head, ARCHIVE_MAGIC, sizeof ARCHIVE_MAGIC) != 0) {
        fail(problem, -1, 0, "not an archive: the magic is missing");
        return ArchiveCheck::not_an_archive;
    }
    if (got < sizeof head) {
        fail(problem, -1, 8, "the version is cut short");
        return ArchiveCheck::not_an_archive;
    }
    const DWORD version = Get_u32le(head + 8);
    if (version == ARCHIVE_VERSION) return ArchiveCheck::ok;
    fail(problem, -1, 8, "version " + std::to_string(version) + " is not 1");
    return version > ARCHIVE_VERSION ? ArchiveCheck::other_version : ArchiveCheck::not_an_archive;
}

namespace {

// Closes the file on every early return or continue in the writer. The result of fclose is lost
// here, which is why the finished archive is closed by hand.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool write_all(std::FILE* file, const void* data, std::size_t length) {
    // Success means only that stdio took the bytes. A full disk may show up later, so the writer
    // also checks SyncFile and fclose.
    return length == 0 || std::fwrite(data, 1, length, file) == length;
}

// The path of a table row's file, when it exists as a regular file (a link
// is followed: the user's own setup may link a file there; reading it
// writes nothing).
std::string source_path(const char* install, const char* config, const ArchiveFileEntry& row) {
    const std::string_view name = row.name;
    // The prefix only chooses the folder; the file is then looked up by its bare name in any case.
    // An empty result means there is no such file.
    const std::string folder = IsConfigFolderEntry(name) ? std::string(config) : std::string(install);
    const auto found = FindFileNoCase(folder, entry_file_name(name));
    return found ? *found : std::string();
}

}  // namespace

// Writes to a temporary file beside the target and renames it at the end, so an archive already at
// the path stays whole if anything fails. The digest is also the running total: after a failure it
// may hold the XOR of only some files, and only a true result makes it valid.
bool WriteConfigArchive(const char* install_folder, const char* config_folder, const char* path, BYTE* digest,
                        const DWORD* selection, ArchiveProblem* problem) {
    if (!install_folder || !config_folder || !path || !digest) {
        fail(problem, -1, 0, "missing folder or path");
        return false;
    }
    std::memset(digest, 0, 20);
    const std::string target = NormalizePath(path);
    const std::string folder = PathFolder(target);
    if (!folder.empty() && !DirectoryExists(folder) && !CreateOneDirectory(folder)) {
        fail(problem, -1, 0, "the folder " + folder + " cannot be created");
        return false;
    }
    // A link at the path is replaced by the rename, never written through.
    const PathKind kind = GetPathKind(target);
    // Tested before anything is created, so a refusal here leaves no temporary file behind.
    if (kind == PathKind::folder || kind == PathKind::other) {
        fail(problem, -1, 0, target + " is not a regular file");
        return false;
    }
    std::string temporary;
    // The temporary file sits in the target's own folder, because a rename can replace a file in
    // one step only within one file system. An empty folder means the path was a bare name, so the
    // current folder is used.
    FilePtr out(CreateUniqueFile(folder.empty() ? "." : folder, "." + PathFileName(target) + ".", ".tmp", 0600,
                                 temporary));
    if (!out) {
        fail(problem, -1, 0, "the archive cannot be created beside " + target);
        return false;
    }
    SetFilePermissions(out.get(), 0600);
    // Closes the file before deleting it, then reports. It returns false so that a failing step
    // can leave the function in one statement. The offset is the position in the new archive, not
    // in the source file.
    auto give_up = [&](std::uint64_t offset, std::string reason) {
        out.reset();
        DeleteFilePath(temporary);
        fail(problem, -1, offset, std::move(reason));
        return false;
    };

    // The digest field goes out as zeros for now, because its value is known only after the last
    // file.
    BYTE header[ARCHIVE_HEADER_LENGTH] = {};
    std::memcpy(header, ARCHIVE_MAGIC, sizeof ARCHIVE_MAGIC);
    Put_u32le(header + 8, ARCHIVE_VERSION);
    if (!write_all(out.get(), header, sizeof header)) return give_up(0, "the header cannot be written");
    std::uint64_t offset = sizeof header;
    auto piece = std::make_unique<BYTE[]>(ARCHIVE_PIECE_LENGTH);
    for (const ArchiveFileEntry& row : ArchiveFileTable) {
        // Without a selection every row is taken.
        if (selection && !ArchiveCategoryInSelection(row.category, selection)) continue;
        const std::string source = source_path(install_folder, config_folder, row);
        // A file the user doesn't have is left out without a message. An export that finds no
        // files at all still succeeds, with just the header and the end mark.
        if (source.empty()) continue;
        std::string reason;
        FilePtr in(OpenRegularFile(source, 0, &reason));
        if (!in) {
            // A FIFO would hold the export for ever, a device never end: what
            // is there but is no file refuses the export, so the user learns
            // which file and why. A file that cannot be opened is not carried.
            const int error = LastFileError();
            if (error == EISDIR || error == EINVAL) return give_up(offset, source + ": " + reason);
            continue;
        }
        // The size is taken from the open file, so a file replaced meanwhile
        // cannot mismatch its own record.
        if (std::fseek(in.get(), 0, SEEK_END) != 0) continue;
        const long end = std::ftell(in.get());
        if (end < 0 || std::fseek(in.get(), 0, SEEK_SET) != 0) continue;
        // The size field of a record has 32 bits, so the limit is tested on the 64-bit value
        // before the cast below.
        if (static_cast<std::uint64_t>(end) > ARCHIVE_FILE_LIMIT)
            return give_up(offset, source + " is larger than an archive can hold (4 GiB)");
        const DWORD size = static_cast<DWORD>(end);
        const std::size_t name_length = std::strlen(row.name);
        // Room for the longest case: the length byte, 255 characters of name and 4 bytes of size.
        // "S24CFG.DAT" has 10 characters, so its size starts at index 11 and 15 bytes are written.
        BYTE head[1 + 255 + 4];
        head[0] = static_cast<BYTE>(name_length);
        std::memcpy(head + 1, row.name, name_length);
        Put_u32le(head + 1 + name_length, size);
        if (!write_all(out.get(), head, 1 + name_length + 4)) return give_up(offset, "a record cannot be written");
        offset += 1 + name_length + 4;
        Sha1Context sha;
        Sha1Init(&sha);
        DWORD copied = 0;
        for (;;) {
            const std::size_t n = std::fread(piece.get(), 1, ARCHIVE_PIECE_LENGTH, in.get());
            // No bytes can mean the end or a read error; ferror after the loop tells them apart.
            if (n == 0) break;
            // Added in 64 bits and tested before the write, so a record never gets more content
            // than its size says.
            if (static_cast<std::uint64_t>(copied) + n > size)
                return give_up(offset, source + " grew while it was read");
            if (!write_all(out.get(), piece.get(), n)) return give_up(offset, "the content cannot be written");
            Sha1Update(&sha, piece.get(), n);
            copied += static_cast<DWORD>(n);
            offset += n;
        }
        // The size is already in the archive, so a file that shrank can't be put right by going
        // on; its record would swallow the start of the next one.
        if (std::ferror(in.get()) || copied != size)
            return give_up(offset, source + " changed size while it was read");
        BYTE file_digest[20];
        Sha1Final(file_digest, &sha);
        // The same XOR as in CheckArchiveStream; the two must stay alike or no archive would pass
        // the check.
        for (int i = 0; i < 20; ++i) digest[i] ^= file_digest[i];
    }
    // A name length of 0, which no table name has, so the checker can't take it for a record.
    const BYTE end_mark = 0;
    if (!write_all(out.get(), &end_mark, 1)) return give_up(offset, "the end mark cannot be written");
    // Goes back to fill the field left as zeros. The end mark is written before this, so nothing
    // has to be appended afterwards.
    if (std::fseek(out.get(), ARCHIVE_DIGEST_OFFSET, SEEK_SET) != 0 || !write_all(out.get(), digest, 20))
        return give_up(ARCHIVE_DIGEST_OFFSET, "the digest cannot be written");
    // Must come before the rename; otherwise a crash could leave the final name on contents that
    // never reached the disk.
    if (!SyncFile(out.get())) return give_up(offset, "the archive cannot be written to the disk");
    // release takes the file from the pointer, so it isn't closed a second time and the result of
    // the close can be checked.
    if (std::fclose(out.release()) != 0) {
        DeleteFilePath(temporary);
        fail(problem, -1, offset, "the archive cannot be closed");
        return false;
    }
    if (!MoveFilePath(temporary, target, true)) {
        DeleteFilePath(temporary);
        fail(problem, -1, 0, "the archive cannot be renamed to " + target);
        return false;
    }
    // Asks for the new name in the folder to be kept on disk too. The result isn't looked at,
    // since the archive is already in place.
    SyncFolder(folder.empty() ? "." : folder);
    return true;
}
