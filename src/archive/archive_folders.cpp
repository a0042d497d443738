// The Archive program's folders (see archive_folders.h).
#include "archive/archive_folders.h"

#include "foundation/config_refresh.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// Folder texts are at most 999 characters; a longer value is not a folder.
constexpr std::size_t FOLDER_TEXT_LIMIT = 999;

// Only string values count.
std::optional<std::string> program_setting(const char16_t* name) {
    const auto value = RegistryReadString(HKEY_LOCAL_MACHINE, ARCHIVE_PROGRAM_KEY, name);
    if (!value || value->size() > FOLDER_TEXT_LIMIT) return std::nullopt;
    return Utf16ToUtf8(*value);
}

}  // namespace

ArchiveFolders ChooseArchiveFolders(const std::optional<std::string>& install_dir,
                                    const std::optional<std::string>& config_dir, const std::string& current_folder) {
    const ConfigRefreshFolders chosen = ChooseConfigRefreshFolders(install_dir, config_dir, std::nullopt, current_folder);
    return {chosen.source, chosen.config};
}

ArchiveFolders ReadArchiveFolders() {
    return ChooseArchiveFolders(program_setting(u"InstallDir"), program_setting(u"ConfigDir"), GetCurrentFolder());
}
