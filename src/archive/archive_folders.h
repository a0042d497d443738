#pragma once
// The folders the Archive program reads and restores: "InstallDir" and
// "ConfigDir" of the program's registry key (under KELVARA_HOME), chosen as
// the configuration refresh chooses them, except that the current folder
// stands in for a missing install folder (the program is started there).

#include <optional>
#include <string>

// The client's key under HKEY_LOCAL_MACHINE.
inline constexpr const char16_t* ARCHIVE_PROGRAM_KEY = u"SOFTWARE\\Tarnwick\\Telnet";

struct ArchiveFolders {
    std::string install;
    std::string config;
};

ArchiveFolders ChooseArchiveFolders(const std::optional<std::string>& install_dir,
                                    const std::optional<std::string>& config_dir, const std::string& current_folder);
ArchiveFolders ReadArchiveFolders();
