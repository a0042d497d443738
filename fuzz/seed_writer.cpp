// Writes fuzz seeds that are real files of this program's own writers, for
// make_seeds.py: `seed_writer <folder>` leaves in <folder>
//   TERMCFG.BIN            a configuration file as the local-settings editor
//                          records one host's changes (HostDffs.bin's record)
//   HKEY_CURRENT_USER.reg  a registry store with every value type, names
//                          that need escaping and nested and empty keys
//   HKEY_LOCAL_MACHINE.reg the store naming the configuration folder
#include "foundation/host_diff_recorder.h"
#include "foundation/utilities.h"
#include "platform/files.h"
#include "platform/registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool record(std::uint8_t group, std::uint8_t command, const std::string& data) {
    return AppendHostDiffRecord(group, command, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

bool write_registry() {
    const std::u16string key = u"Software\\Tarnwick\\Telnet";
    bool ok = RegistryWriteString(HKEY_CURRENT_USER, key + u"\\Resume", u"Session 1", u"MakeRun") &&
              RegistryWriteDword(HKEY_CURRENT_USER, key, u"WindowLeft", 120) &&
              RegistryWriteString(HKEY_CURRENT_USER, key, u"Pfad mit Umlaut \u00e4 und % und \\", u"Wert \u20ac");
    HKEY handle = nullptr;
    ok = ok && RegCreateKeyEx(HKEY_CURRENT_USER, (key + u"\\Empty\\Leaf").c_str(), KEY_ALL_ACCESS, &handle,
                              nullptr) == ERROR_SUCCESS;
    if (handle) RegCloseKey(handle);
    ok = ok && RegCreateKeyEx(HKEY_CURRENT_USER, (key + u"\\Window").c_str(), KEY_ALL_ACCESS, &handle, nullptr) ==
                   ERROR_SUCCESS;
    if (ok) {
        const BYTE placement[8] = {0x2c, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
        ok = RegSetValueEx(handle, u"Placement", REG_BINARY, placement, sizeof placement) == ERROR_SUCCESS &&
             RegSetValueEx(handle, u"", REG_SZ, reinterpret_cast<const BYTE*>(u"default"), 16) == ERROR_SUCCESS &&
             RegSetValueEx(handle, u"Gone", REG_DWORD, placement, 4) == ERROR_SUCCESS &&
             RegDeleteValue(handle, u"Gone") == ERROR_SUCCESS;
        RegCloseKey(handle);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: seed_writer <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string config = folder + "/Config";
    CreateOneDirectory(folder);
    CreateOneDirectory(config);
    ::setenv("KELVARA_HOME", folder.c_str(), 1);
    g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
    if (!RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath, u"ConfigDir",
                             std::u16string(config.begin(), config.end())) ||
        !write_registry()) {
        std::fprintf(stderr, "seed_writer: the registry could not be written\n");
        return 1;
    }

    // One host's local settings: font face, size and weight, the screen
    // values, the two-colour display, a sound name, the keyboard's row height.
    BeginHostDiffRecording(0);
    const bool recorded = record(0, 177, std::string("Courier New") + '\0') && record(0, 178, "\x0e") &&
                          record(0, 179, std::string("\xbc\x02\x00\x00", 4)) && record(0, 205, "\x01") &&
                          record(0, 207, std::string(1, '\0')) && record(0, 171, "\x01") &&
                          record(0, 169, std::string("chime") + '\0') && record(9, 175, "\x02") &&
                          record(1, 1, "\x01");
    if (!recorded || !EndHostDiffRecording(config.c_str(), HOST_DIFFS_FILE_NAME, 1)) {
        std::fprintf(stderr, "seed_writer: the local settings could not be recorded\n");
        return 1;
    }
    // The chain's first record (16-bit little-endian length, then the bytes)
    // is the host's configuration file.
    const auto chain = ReadFileToString(config + "/" + HOST_DIFFS_FILE_NAME);
    if (!chain || chain->size() < 2) return 1;
    const std::size_t length = static_cast<unsigned char>((*chain)[0]) | static_cast<unsigned char>((*chain)[1]) << 8;
    if (chain->size() < 2 + length) return 1;
    return WriteFileAtomic(folder + "/TERMCFG.BIN", chain->substr(2, length)) ? 0 : 1;
}
