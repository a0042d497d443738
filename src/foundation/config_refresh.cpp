// The CONFIG.TIM refresh: digest every install-folder file of the list,
// compare with the recorded digest, copy what changed and record the new
// digest only once the copy is in place.
#include "foundation/config_refresh.h"

#include "foundation/log.h"
#include "foundation/utilities.h"
#include "platform/files.h"
#include "platform/seam_table.h"
#include "platform/text.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

const std::array<const char*, CONFIG_FILE_COUNT> g_ConfigFileSet = {
    "TERMCFG.BIN", "PROFILES.DAT", "s24cfg.dat",  "HostCfgs.bin", "CERTLIST.PEM", "SCRIPTS.BIN", "SSHAUTH.DAT",
    "RESOURCE.BIN", "REFORMAT.BIN", "WEBDATA.BIN", "EMNONE.KBB",  "EMNUM.KBB",    "EM5250.KBB",  "EM3270.KBB",
    "EMVT.KBB",    "EMHP.KBB",     "EMWEB.KBB",   "EMNONE.KB",    "EMNUM.KB",     "EM5250.KB",   "EM3270.KB",
    "EMVT.KB",     "EMHP.KB",      "EMWEB.KB",    "REFORMAT.ALL",
};

namespace {

using Digest = std::array<BYTE, SHA1_DIGEST_LENGTH>;

// Largest CONFIG.TIM read back: 25 slots are 500 bytes; anything beyond
// them is kept as it is when the file is rewritten.
constexpr std::size_t CONFIG_TIM_MAX_BYTES = 64 * 1024;
// Largest install copy taken: the resource file, the largest of the set, is
// refused above this by its own reader too.
constexpr std::size_t CONFIG_COPY_MAX_BYTES = 64 * 1024 * 1024;

// Read-only on Linux is a missing owner write bit. Folders are left alone;
// failures (a read-only install folder owned by someone else) are ignored.
void clear_read_only(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return;
    if ((status.permissions() & std::filesystem::perms::owner_write) != std::filesystem::perms::none) return;
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
}

// SHA-1 of the content; 20 zero bytes for an empty file (and for none).
// CONFIG.TIM written whole beside itself and renamed over the old one. It
// waits for the disk only when it records a copy made now: a lost record of
// a copy would have that copy made again over the user's later changes,
// while a record that only notes install files gone (zero slots) is made
// again, the same, by the next refresh.
bool write_tim(const std::string& path, const std::string& bytes, bool durable) {
    if (durable) return WriteFileAtomic(path, bytes);
    std::string temp;
    std::FILE* file = CreateUniqueFile(PathFolder(path), ".Config.tim.tmp-", "", 0644, temp);
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (written && closed && MoveFilePath(temp, path, true)) return true;
    DeleteFilePath(temp);
    return false;
}

Digest digest_of(const std::optional<std::string>& content) {
    Digest digest{};
    if (content && !content->empty()) {
        Sha1Context context;
        Sha1Init(&context);
        Sha1Update(&context, content->data(), content->size());
        Sha1Final(digest.data(), &context);
    }
    return digest;
}

// Working copies of files that hold credentials (host-profile passwords, SSH
// keys and passwords) are created readable by the owner only.
// The terminal configuration and the per-host records carry the configuration
// and exit passwords in clear, so they are the owner's only as the profiles are.
bool holds_secrets(int slot) {
    return slot == CONFIG_SLOT_PROFILES || slot == CONFIG_SLOT_OLD_PROFILES || slot == CONFIG_SLOT_SSHAUTH ||
           slot == CONFIG_SLOT_TERMCFG || slot == CONFIG_SLOT_HOSTCFGS;
}

// An install copy that can hold passwords and that other users may read is
// named in the log, once per file for the life of the process: its working
// copy is private, but the original is left as it is for its owner to mend.
void note_readable_original(const std::string& path, int slot) {
    if (!holds_secrets(slot)) return;
    const std::optional<unsigned> mode = GetFilePermissions(path);
    if (!mode || (*mode & 0044) == 0) return;
    static std::mutex lock;
    static std::set<std::string> noted;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!noted.insert(path).second) return;
    }
    LogLine(3, LOG_CORE, "Configuration file %s can hold passwords and is readable by other users (mode %03o)",
            path.c_str(), *mode & 0777);
}

bool same_folder(const std::string& a, const std::string& b) {
    std::string x = NormalizePath(a), y = NormalizePath(b);
    while (x.size() > 1 && x.back() == '/') x.pop_back();
    while (y.size() > 1 && y.back() == '/') y.pop_back();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        char p = x[i], q = y[i];
        if (p >= 'A' && p <= 'Z') p = char(p - 'A' + 'a');
        if (q >= 'A' && q <= 'Z') q = char(q - 'A' + 'a');
        if (p != q) return false;
    }
    return true;
}

std::optional<std::string> program_folder_setting(const char16_t* value_name) {
    std::u16string value;
    if (!ReadProgramRegistryString(nullptr, value_name, value)) return std::nullopt;
    return Utf16ToUtf8(value);
}

std::optional<std::string> existing_folder(const std::optional<std::string>& value) {
    if (!value || value->empty() || !DirectoryExists(*value)) return std::nullopt;
    return value;
}

}  // namespace

ConfigRefreshHooks& Config_refresh_hooks() { return Seam_table<ConfigRefreshHooks>(); }

void ResetConfigRefreshForTesting() {
    Config_refresh_hooks() = {};
}

ConfigRefreshFolders ChooseConfigRefreshFolders(const std::optional<std::string>& install_dir,
                                                const std::optional<std::string>& config_dir,
                                                const std::optional<std::string>& flash_dir,
                                                const std::string& program_folder) {
    const std::optional<std::string> install = existing_folder(install_dir);
    const std::optional<std::string> flash = existing_folder(flash_dir);
    const std::string install_or_program = install ? *install : program_folder;

    ConfigRefreshFolders folders;
    folders.source = install ? *install : flash ? *flash : program_folder;
    if (config_dir && !config_dir->empty() && !same_folder(*config_dir, install_or_program))
        folders.config = NormalizePath(*config_dir);
    else
        folders.config = JoinPath(install_or_program, "Config");
    folders.source = NormalizePath(folders.source);
    return folders;
}

ConfigRefreshFolders ReadConfigRefreshFolders() {
    return ChooseConfigRefreshFolders(program_folder_setting(u"InstallDir"), program_folder_setting(u"ConfigDir"),
                                      program_folder_setting(u"FlashDir"), GetExecutableFolder());
}

std::string GetConfigurationFolder() { return ReadConfigRefreshFolders().config; }

void RefreshConfigFileSet() {
    const ConfigRefreshFolders folders = ReadConfigRefreshFolders();
    LogLine(1, LOG_CORE, "Refreshing configuration files from %s into %s", folders.source.c_str(),
            folders.config.c_str());
    RefreshConfigFileSetIn(folders.source, folders.config);
}

void RefreshConfigFileSetIn(const std::string& source_folder, const std::string& config_folder) {
    // "Open" CONFIG.TIM: read what it holds; a missing one reads as empty and
    // is created by the write at the end (an empty file written through to
    // the disk first would only cost the first start two disk waits). One
    // that exists but cannot be read: files are still copied but digests are
    // neither compared nor recorded.
    const std::string tim_path = ResolveFileNoCase(config_folder, CONFIG_TIM_NAME);
    std::optional<std::string> tim = ReadFileToString(tim_path, CONFIG_TIM_MAX_BYTES);
    if (!tim && !FileExists(tim_path)) tim = std::string();
    if (!tim) LogLine(3, LOG_CORE, "Unable to open %s, errno %d", tim_path.c_str(), LastFileError());
    const std::string tim_before = tim ? *tim : std::string();
    bool copied_any = false;

    for (int slot = 0; slot < CONFIG_FILE_COUNT; ++slot) {
        const char* name = g_ConfigFileSet[std::size_t(slot)];

        const std::optional<std::string> source = FindFileNoCase(source_folder, name);
        // A folder of that name counts as no file at all.
        const bool source_present = source && !DirectoryExists(*source);
        // The content is read once: the digest recorded is the digest of
        // exactly the bytes written to the working copy.
        std::string refused;
        const std::optional<std::string> content =
            source_present ? ReadRegularFile(*source, CONFIG_COPY_MAX_BYTES, &refused) : std::optional<std::string>();
        if (source_present && !content)
            LogLine(3, LOG_CORE, "Configuration file %s not read: %s", source->c_str(), refused.c_str());
        const Digest digest = digest_of(content);
        if (content) {
            clear_read_only(*source);
            note_readable_original(*source, slot);
        }

        const std::optional<std::string> working = FindFileNoCase(config_folder, name);
        if (working) {
            clear_read_only(*working);
            const std::size_t at = std::size_t(slot) * CONFIG_TIM_SLOT_LENGTH;
            // A slot beyond the end of a shorter file cannot be read back and
            // so counts as differing.
            if (tim && tim->size() >= at + CONFIG_TIM_SLOT_LENGTH &&
                std::memcmp(tim->data() + at, digest.data(), CONFIG_TIM_SLOT_LENGTH) == 0) {
                continue;
            }
        }

        const std::string target = working ? *working : JoinPath(config_folder, name);
        // Written whole beside the target and renamed over it, so a failed
        // copy leaves the old working copy in place; the new file is writable
        // by its owner whatever the install copy's permissions.
        const bool copied = content && WriteFileAtomic(target, *content, holds_secrets(slot) ? 0600 : 0644);
        if (copied) {
            LogLine(1, LOG_CORE, "Configuration file %s copied to %s", source->c_str(), target.c_str());
        } else if (source_present) {
            LogLine(3, LOG_CORE, "Unable to copy %s to %s, errno %d", source->c_str(), target.c_str(), LastFileError());
        }

        // Record the digest only when the working copy now matches it (or the
        // install copy is gone), so a failed copy is tried again next time.
        if (tim && (copied || !source_present)) {
            const std::size_t at = std::size_t(slot) * CONFIG_TIM_SLOT_LENGTH;
            if (tim->size() < at + CONFIG_TIM_SLOT_LENGTH) tim->resize(at + CONFIG_TIM_SLOT_LENGTH, '\0');
            std::memcpy(tim->data() + at, digest.data(), CONFIG_TIM_SLOT_LENGTH);
        }

        if (!copied) continue;
        copied_any = true;
        if (slot == CONFIG_SLOT_HOSTCFGS) {
            // The per-host records changed, so the extracted record and the
            // local differences that refer to them are stale.
            if (const std::optional<std::string> extracted = FindFileNoCase(config_folder, "HostCfg.bin"))
                DeleteFilePath(*extracted);
            if (Config_refresh_hooks().reset_host_dffs) Config_refresh_hooks().reset_host_dffs(config_folder.c_str());
        } else if (slot == CONFIG_SLOT_RESOURCE) {
            if (Config_refresh_hooks().patch_pe_machine) Config_refresh_hooks().patch_pe_machine(target.c_str());
        }
    }

    if (tim && *tim != tim_before && !write_tim(tim_path, *tim, copied_any))
        LogLine(3, LOG_CORE, "Unable to write %s, errno %d", tim_path.c_str(), LastFileError());
}
