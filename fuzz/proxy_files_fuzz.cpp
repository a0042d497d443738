// The resume store's "sessions.dat" and the SSH key file "SSHAUTH.DAT", read
// from arbitrary bytes. The first byte picks the file and the key id.
#include "connection/wire/resume_store.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const std::string folder = [] {
        char name[] = "/tmp/proxy_files_fuzz.XXXXXX";
        const char* made = mkdtemp(name);
        return std::string(made ? made : "/tmp");
    }();
    Resume_set_folder(folder);
    const bool key_file = data[0] & 1;
    const std::string path = folder + (key_file ? "/SSHAUTH.DAT" : "/sessions.dat");
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    if (key_file) {
        std::string value;
        const int n = Load_ssh_credentials(data[0] >> 1, &value);
        if (n != static_cast<int>(value.size()) || n > static_cast<int>(size)) __builtin_trap();
    } else {
        // The save time in the seeds is near this fixed clock.
        Resume_store_hooks().Now = []() -> std::int64_t { return 130000000000000000LL; };
        Resume_clear();
        Resume_load();
        std::string id;
        for (int s = 0; s < 4; ++s)
            if (Resume_find(s, 21, &id, nullptr) && id.size() > 256) __builtin_trap();
        Resume_clear();
    }
    std::remove(path.c_str());
    return 0;
}
