// Restoring a configuration archive (see config_archive.h).
//
// Three stages, so that nothing changes unless everything can: the archive
// is checked whole; every file to be replaced (the records' targets, the
// configuration-folder copies of install-folder entries, the emptied
// host-profile companions and CONFIG.TIM) is written as a temporary beside
// its target; only then are the temporaries renamed over their targets.
// A failure before the renames removes the temporaries and leaves both
// folders as they were.
#include "archive/archive_internal.h"
#include "archive/config_archive.h"
#include "platform/seam_table.h"

#include "foundation/config_refresh.h"
#include "foundation/sha1.h"
#include "platform/files.h"
#include "platform/text_kit.h"

#include <cstring>
#include <memory>

using namespace archive_detail;

namespace {

// A test's planted fault for one file's write or rename: false stops it.
bool may_go_on(const ArchiveWriteFault& fault, int number, const std::string& target) {
    return !fault || fault(number, target);
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Where a new file's bytes come from.
struct PlannedFile {
    enum Source { record, empty, bytes };
    std::string target;
    Source source = empty;
    const ArchiveRecord* from = nullptr;  // record
    std::string content;                  // bytes
    std::string temporary;                // once written
};

class RestorePlan {
public:
    // A later plan for the same target replaces the earlier one, as a later
    // record of the archive overwrote an earlier one's copy.
    void add(const std::string& target, PlannedFile::Source source, const ArchiveRecord* from = nullptr,
             std::string content = {}) {
        for (PlannedFile& f : m_Files) {
            if (f.target != target) continue;
            f.source = source;
            f.from = from;
            f.content = std::move(content);
            return;
        }
        PlannedFile f;
        f.target = target;
        f.source = source;
        f.from = from;
        f.content = std::move(content);
        m_Files.push_back(std::move(f));
    }
    std::vector<PlannedFile>& files() { return m_Files; }
    void remove_temporaries() {
        for (PlannedFile& f : m_Files) {
            if (!f.temporary.empty()) DeleteFilePath(f.temporary);
            f.temporary.clear();
        }
    }

private:
    std::vector<PlannedFile> m_Files;
};

// The slot of a file name in CONFIG.TIM's list, -1 when it has none.
int config_slot(std::string_view name) {
    for (int j = 0; j < CONFIG_FILE_COUNT; ++j)
        if (Equal_no_case(name, g_ConfigFileSet[static_cast<std::size_t>(j)])) return j;
    return -1;
}

// Copies the record's content from the archive into `out`, checking it
// against the digest taken when the archive was checked (the file must not
// have changed in between).
bool copy_record(std::FILE* archive, const ArchiveRecord& r, std::FILE* out, BYTE* piece) {
    if (std::fseek(archive, static_cast<long>(r.content_offset), SEEK_SET) != 0) return false;
    Sha1Context sha;
    Sha1Init(&sha);
    for (DWORD left = r.size; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, ARCHIVE_PIECE_LENGTH);
        if (!read_exact(archive, piece, n)) return false;
        if (std::fwrite(piece, 1, n, out) != n) return false;
        Sha1Update(&sha, piece, n);
        left -= static_cast<DWORD>(n);
    }
    BYTE digest[20];
    Sha1Final(digest, &sha);
    return std::memcmp(digest, r.digest, 20) == 0;
}

// The host-profile files that travel together: restoring the profiles
// without the others empties the others.
constexpr const char* OLD_PROFILES = "S24CFG.DAT";
constexpr const char* PROFILES = "PROFILES.DAT";
constexpr const char* COMPANIONS[] = {"CERTLIST.PEM", "SSHAUTH.DAT", "WEBDATA.BIN"};

}  // namespace

ArchiveRestoreHooks& Archive_restore_hooks() { return Seam_table<ArchiveRestoreHooks>(); }

bool RestoreConfigArchive(const char* install_folder, const char* config_folder, const char* path,
                          ArchiveProblem* problem, ArchiveCheck* check) {
    ArchiveCheck ignored = ArchiveCheck::ok;
    if (!check) check = &ignored;
    *check = ArchiveCheck::damaged;
    if (!install_folder || !config_folder || !path) {
        fail(problem, -1, 0, "missing folder or path");
        return false;
    }
    const std::string install = NormalizePath(install_folder);
    const std::string config = NormalizePath(config_folder);
    std::string reason;
    FilePtr archive(OpenRegularFile(path, 0, &reason));
    if (!archive) {
        fail(problem, -1, 0, "the archive cannot be opened: " + reason);
        *check = ArchiveCheck::not_an_archive;
        return false;
    }

    // 1. The whole archive is checked before anything is written.
    std::vector<ArchiveRecord> records;
    BYTE stored_digest[20];
    *check = CheckArchiveStream(archive.get(), &records, stored_digest, problem);
    if (*check != ArchiveCheck::ok) return false;
    *check = ArchiveCheck::damaged;

    // 2. What changes: targets from the file table only.
    if (!DirectoryExists(install)) {
        fail(problem, -1, 0, "the install folder " + install + " does not exist");
        return false;
    }
    RestorePlan plan;
    std::array<BYTE, CONFIG_FILE_COUNT * CONFIG_TIM_SLOT_LENGTH> slots{};
    std::array<bool, CONFIG_FILE_COUNT> slot_set{};
    bool carried_old_profiles = false, carried_profiles = false;
    bool carried_companion[std::size(COMPANIONS)] = {};
    bool needs_config_folder = false;
    for (const ArchiveRecord& r : records) {
        const std::string_view name = ArchiveFileTable[static_cast<std::size_t>(r.entry)].name;
        const std::string file_name(entry_file_name(name));
        needs_config_folder = true;
        if (IsConfigFolderEntry(name)) {
            plan.add(ResolveFileNoCase(config, file_name), PlannedFile::record, &r);
            continue;
        }
        plan.add(ResolveFileNoCase(install, file_name), PlannedFile::record, &r);
        plan.add(ResolveFileNoCase(config, file_name), PlannedFile::record, &r);
        if (Equal_no_case(file_name, OLD_PROFILES)) carried_old_profiles = true;
        if (Equal_no_case(file_name, PROFILES)) carried_profiles = true;
        for (std::size_t c = 0; c < std::size(COMPANIONS); ++c)
            if (Equal_no_case(file_name, COMPANIONS[c])) carried_companion[c] = true;
        const int slot = config_slot(file_name);
        if (slot >= 0) {
            // An empty file has a zero slot, as the refresh records it.
            BYTE* at = slots.data() + static_cast<std::size_t>(slot) * CONFIG_TIM_SLOT_LENGTH;
            if (r.size > 0) std::memcpy(at, r.digest, CONFIG_TIM_SLOT_LENGTH);
            else std::memset(at, 0, CONFIG_TIM_SLOT_LENGTH);
            slot_set[static_cast<std::size_t>(slot)] = true;
        }
    }
    if (carried_old_profiles || carried_profiles) {
        if (!carried_profiles) plan.add(ResolveFileNoCase(install, PROFILES), PlannedFile::empty);
        for (std::size_t c = 0; c < std::size(COMPANIONS); ++c)
            if (!carried_companion[c]) plan.add(ResolveFileNoCase(install, COMPANIONS[c]), PlannedFile::empty);
    }
    // A configuration folder made here goes again when the restore fails.
    struct MadeFolder {
        std::string path;
        bool keep = false;
        ~MadeFolder() {
            if (!path.empty() && !keep) RemoveEmptyDirectory(path);
        }
    } made_config;
    if (needs_config_folder && !DirectoryExists(config)) {
        if (!CreateOneDirectory(config)) {
            fail(problem, -1, 0, "the configuration folder " + config + " cannot be created");
            return false;
        }
        made_config.path = config;
    }
    bool any_slot = false;
    for (bool s : slot_set) any_slot = any_slot || s;
    if (any_slot) {
        const std::string tim = ResolveFileNoCase(config, CONFIG_TIM_NAME);
        std::string content;
        if (GetPathKind(tim) == PathKind::regular) content = ReadRegularFile(tim, 1 << 20).value_or(std::string());
        if (content.size() < slots.size()) content.resize(slots.size(), '\0');
        for (int j = 0; j < CONFIG_FILE_COUNT; ++j)
            if (slot_set[static_cast<std::size_t>(j)])
                std::memcpy(content.data() + j * CONFIG_TIM_SLOT_LENGTH, slots.data() + j * CONFIG_TIM_SLOT_LENGTH,
                            CONFIG_TIM_SLOT_LENGTH);
        plan.add(tim, PlannedFile::bytes, nullptr, std::move(content));
    }

    // Nothing is written through a link or over something that is not a file.
    for (const PlannedFile& f : plan.files()) {
        const PathKind kind = GetPathKind(f.target);
        if (kind == PathKind::missing || kind == PathKind::regular) continue;
        fail(problem, -1, 0,
             f.target + (kind == PathKind::link ? " is a link: it is not replaced" : " is not a regular file"));
        return false;
    }

    // 3. Every new file as a temporary beside its target.
    auto piece = std::make_unique<BYTE[]>(ARCHIVE_PIECE_LENGTH);
    int number = 0;
    for (PlannedFile& f : plan.files()) {
        const std::string folder = PathFolder(f.target);
        const unsigned mode = GetPathKind(f.target) == PathKind::regular
                                  ? GetFilePermissions(f.target).value_or(0600)
                                  : 0600;
        bool written = may_go_on(Archive_restore_hooks().Write_fault, number, f.target);
        ++number;
        FilePtr out;
        if (written) {
            out.reset(CreateUniqueFile(folder, "." + PathFileName(f.target) + ".", ".tmp", mode, f.temporary));
            written = out && SetFilePermissions(out.get(), mode);
        }
        if (written && f.source == PlannedFile::record) written = copy_record(archive.get(), *f.from, out.get(), piece.get());
        if (written && f.source == PlannedFile::bytes)
            written = std::fwrite(f.content.data(), 1, f.content.size(), out.get()) == f.content.size();
        if (written) written = SyncFile(out.get());
        if (out) written = std::fclose(out.release()) == 0 && written;
        if (!written) {
            plan.remove_temporaries();
            fail(problem, -1, 0, f.target + " cannot be written");
            return false;
        }
    }

    // 4. All written: each takes its target's place. A second name kept for
    // each replaced file lets a rename that fails midway put back the ones
    // already done.
    std::vector<std::string> kept(plan.files().size());
    auto drop_kept = [&kept] {
        for (const std::string& k : kept)
            if (!k.empty()) DeleteFilePath(k);
    };
    for (std::size_t i = 0; i < plan.files().size(); ++i) {
        const PlannedFile& f = plan.files()[i];
        if (GetPathKind(f.target) == PathKind::regular &&
            !LinkUniqueName(f.target, "." + PathFileName(f.target) + ".", ".old", kept[i])) {
            drop_kept();
            plan.remove_temporaries();
            fail(problem, -1, 0, f.target + " cannot be kept aside while it is replaced");
            return false;
        }
    }
    for (std::size_t i = 0; i < plan.files().size(); ++i) {
        PlannedFile& f = plan.files()[i];
        const bool renamed = may_go_on(Archive_restore_hooks().Rename_fault, static_cast<int>(i), f.target) &&
                             MoveFilePath(f.temporary, f.target, true);
        if (!renamed) {
            for (std::size_t j = 0; j < i; ++j) {
                const PlannedFile& done = plan.files()[j];
                if (kept[j].empty()) DeleteFilePath(done.target);
                else if (MoveFilePath(kept[j], done.target, true)) kept[j].clear();
            }
            drop_kept();
            plan.remove_temporaries();
            fail(problem, -1, 0, f.target + " cannot be replaced");
            return false;
        }
        f.temporary.clear();
    }
    drop_kept();
    made_config.keep = true;
    SyncFolder(install);
    if (DirectoryExists(config)) SyncFolder(config);
    *check = ArchiveCheck::ok;
    return true;
}
