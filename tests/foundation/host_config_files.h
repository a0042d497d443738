#pragma once
// Test helpers for the per-host configuration: configuration files and
// chains built from the format's description, and a configuration folder
// that the registry names, in a private KELVARA_HOME.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/config_command.h"
#include "foundation/utilities.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

namespace host_config_test {

// One command: group, data length, command, data.
inline std::string Command(int group, int command, const std::string& data) {
    return std::string{static_cast<char>(group), static_cast<char>(data.size()), static_cast<char>(command)} + data;
}

// A whole configuration file around a command area.
inline std::string ConfigFile(const std::string& area) { return TerminalConfigFileHeader(area.size()) + area; }

inline std::string ChainBytes(const std::vector<std::string>& records) {
    std::string bytes;
    for (const std::string& r : records) {
        bytes.push_back(static_cast<char>(r.size() & 0xFF));
        bytes.push_back(static_cast<char>(r.size() >> 8));
        bytes += r;
    }
    return bytes;
}

// The files under the configuration folder, by name.
inline std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A private registry whose program key names `Config` under a temporary
// folder as the configuration folder.
class ConfigFolder {
public:
    ConfigFolder() {
        std::filesystem::create_directory(path());
        g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
        const std::string folder = path();
        RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath, u"ConfigDir",
                            std::u16string(folder.begin(), folder.end()));
    }
    ~ConfigFolder() { ResetUtilitiesForTesting(); }

    std::string path() const { return root_.file("Config"); }
    std::string file(const std::string& name) const { return path() + "/" + name; }

private:
    test_support::ScopedKelvaraHome home_;
    test_support::TempDir root_;
};

}  // namespace host_config_test
