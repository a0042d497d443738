// The voice engine's project-file collection (sdkfiles.bin, installed with
// the engine): every entry handed out lies inside the input, names that
// would be written pass the name rule, and a rewritten project is the
// input's text after its first '>' behind the fixed header.
#include "devices/voice_sdk_files.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    const std::string folder = "/run/user/1000/kelvara/Parlwise_SDK/";
    std::size_t total = 0;
    Read_sdk_files(data, size, [&](const SdkFileEntry& entry) {
        for (const std::string_view part : {entry.name, entry.data}) {
            if (part.size() > size || (!part.empty() && (part.data() < begin || part.data() + part.size() > begin + size)))
                __builtin_trap();
        }
        total += entry.name.size() + entry.data.size();
        if (total > size) __builtin_trap();
        if (!Is_sdk_file_name(entry.name)) return;
        if (entry.name.front() == '.') __builtin_trap();
        std::string project;
        if (Rewrite_sdk_project(entry.data, entry.name, folder, &project)) {
            const std::size_t close = entry.data.find('>');
            if (project.compare(project.size() - (entry.data.size() - close), std::string::npos,
                                entry.data.substr(close)) != 0)
                __builtin_trap();
            if (project.rfind("<Project Name=\"", 0) != 0) __builtin_trap();
        }
    });
    return 0;
}
