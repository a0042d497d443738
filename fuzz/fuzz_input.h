#pragma once
// Helpers shared by the fuzz targets: most readers of outside input take a
// file path, so an input is written to a private scratch file first.
//
// Every target defines LLVMFuzzerTestOneInput. Built with clang and
// -fsanitize=fuzzer it is a libFuzzer program; built with the normal
// compiler it links replay_main.cpp and replays corpus files (CTest).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

// The process's scratch folder, made at the first use and kept for the
// run: in /dev/shm when there is one (TMPDIR when set, else /tmp).
// Making and removing a folder and its file on a disk for every input cost
// more than the readers themselves (ext4 discards freed blocks, so every
// run waited for the disk: about 500 runs a second); in memory both are
// cheap.
inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : "/tmp";
        struct stat st {};
        if (!(tmp && *tmp) && ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
            base = "/dev/shm";
        std::string path = base + "/kelvara-fuzz-" + std::to_string(::getpid());
        ::mkdir(path.c_str(), 0700);
        static const std::string removed_at_exit = path;
        std::atexit([] { ::rmdir(removed_at_exit.c_str()); });
        return path;
    }();
    return folder;
}

// A file in the scratch folder holding the input; removed when the object
// goes.
class ScratchFile {
public:
    ScratchFile(const std::uint8_t* data, std::size_t size, const char* name) : folder_(ScratchFolder()) {
        path_ = folder_ + "/" + name;
        if (std::FILE* f = std::fopen(path_.c_str(), "wb")) {
            if (size) std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::string path_;
};

}  // namespace fuzz
