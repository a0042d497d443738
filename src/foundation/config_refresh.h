#pragma once
// Refresh of the configuration file set through CONFIG.TIM.
//
// Configuration files exist twice: the copies deployment and the
// configuration utilities place in the install folder, and the working copies
// in the configuration folder that the program reads and its editors change.
// A working copy is replaced only when its install-folder copy changed since
// it was last copied (or the working copy is gone), so local edits survive
// restarts while a newly deployed file wins. "Config.tim" in the
// configuration folder keeps, per file of the fixed list, the SHA-1 digest of
// the install-folder copy as it was last copied (20 zero bytes: missing or
// empty). The Archive program writes the same file. A working copy is
// written whole and renamed into place; copies of the files that hold
// credentials are readable by their owner only.
//
// Runs on the user-interface thread at start-up, before the terminal
// configuration is loaded, and again when a configuration utility has ended.
// Every file failure is silent to the user: it only changes what is copied
// or recorded for that file.

#include "foundation/host_diff_recorder.h"
#include "foundation/sha1.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

constexpr int CONFIG_FILE_COUNT = 25;
constexpr std::size_t CONFIG_TIM_SLOT_LENGTH = SHA1_DIGEST_LENGTH;  // slot i at offset 20 * i
constexpr const char* CONFIG_TIM_NAME = "Config.tim";

// The fixed file list in slot order (names in their stored spelling; found
// without regard to case).
extern const std::array<const char*, CONFIG_FILE_COUNT> g_ConfigFileSet;
constexpr int CONFIG_SLOT_TERMCFG = 0;       // "TERMCFG.BIN"
constexpr int CONFIG_SLOT_PROFILES = 1;      // "PROFILES.DAT"
constexpr int CONFIG_SLOT_OLD_PROFILES = 2;  // "s24cfg.dat"
constexpr int CONFIG_SLOT_HOSTCFGS = 3;      // "HostCfgs.bin"
constexpr int CONFIG_SLOT_SSHAUTH = 6;       // "SSHAUTH.DAT"
constexpr int CONFIG_SLOT_RESOURCE = 7;      // "RESOURCE.BIN"

// Work that belongs to other modules, run after a new copy of a file:
// after "HostCfgs.bin", HostCfg.bin is deleted here and reset_host_dffs empties
// every host's local differences in the configuration folder it is given
// (they refer to the replaced records); after "RESOURCE.BIN",
// patch_pe_machine gets the working copy's path. A null hook is skipped.
struct ConfigRefreshHooks {
    bool (*reset_host_dffs)(const char* config_folder) = ResetHostDffsIn;
    void (*patch_pe_machine)(const char* path) = nullptr;
};
// The table in force; bound by assigning it or an entry.
ConfigRefreshHooks& Config_refresh_hooks();

// The folders the refresh works on.
struct ConfigRefreshFolders {
    std::string source;  // install folder, else flash folder, else the program's folder
    std::string config;  // configuration folder
};
// From the registry's "InstallDir", "ConfigDir" and "FlashDir" (each may be
// missing): a folder value that names no existing folder is discarded; the
// configuration folder defaults to the install folder (the program's folder
// when there is none) followed by "Config" when it is missing or names the
// install folder itself.
ConfigRefreshFolders ChooseConfigRefreshFolders(const std::optional<std::string>& install_dir,
                                                const std::optional<std::string>& config_dir,
                                                const std::optional<std::string>& flash_dir,
                                                const std::string& program_folder);

// The folders as the registry's values choose them (see above).
ConfigRefreshFolders ReadConfigRefreshFolders();
// The configuration folder of ReadConfigRefreshFolders: where the working
// copies, the per-host records and their temporary files live.
std::string GetConfigurationFolder();

// Reads the folders from the program's registry key and refreshes.
void RefreshConfigFileSet();
// The refresh itself over the given folders.
void RefreshConfigFileSetIn(const std::string& source_folder, const std::string& config_folder);

// Tests: hooks back to their defaults.
void ResetConfigRefreshForTesting();
