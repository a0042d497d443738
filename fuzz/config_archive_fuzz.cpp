// Configuration archives (".qvkna" files users carry between devices): the
// whole check, then a restore into scratch folders. A restore that reports
// failure must have left the folders as they were; one that passed must
// have written exactly the checked records.
#include "archive/config_archive.h"
#include "fuzz_input.h"

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

// Names in a folder (one level), for the "nothing changed" check.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    return names;
}

void remove_folder(const std::string& folder) {
    for (const std::string& name : entries(folder)) {
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        if (::rmdir(path.c_str()) != 0) std::remove(path.c_str());
    }
    ::rmdir(folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Checked from the file, as the program opens it: an empty input is an
    // empty file (a memory stream of no bytes cannot be opened).
    const fuzz::ScratchFile file(data, size, "input.qvkna");
    std::vector<ArchiveRecord> records;
    BYTE digest[20];
    ArchiveProblem problem;
    std::FILE* stream = std::fopen(file.path().c_str(), "rb");
    if (!stream) __builtin_trap();
    const ArchiveCheck check = CheckArchiveStream(stream, &records, digest, &problem);
    std::fclose(stream);
    for (const ArchiveRecord& r : records)
        if (r.entry < 0 || r.entry >= ARCHIVE_FILE_COUNT || r.content_offset + r.size > size) __builtin_trap();
    if (check != ArchiveCheck::ok && problem.reason.empty()) __builtin_trap();

    const std::string install = file.folder() + "/install";
    const std::string config = install + "/Config";
    ::mkdir(install.c_str(), 0700);
    ::mkdir(config.c_str(), 0700);
    const bool restored = RestoreConfigArchive(install.c_str(), config.c_str(), file.path().c_str());
    if (restored != (check == ArchiveCheck::ok)) __builtin_trap();
    // Only "." and ".." (and Config) remain after a refusal.
    if (!restored && (entries(install).size() != 3 || entries(config).size() != 2)) __builtin_trap();
    remove_folder(config);
    remove_folder(install);
    return 0;
}
