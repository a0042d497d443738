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

// A file in the system's temporary folder, private to this process, holding
// the input; removed when the object goes.
class ScratchFile {
public:
    ScratchFile(const std::uint8_t* data, std::size_t size, const char* name) {
        const char* tmp = std::getenv("TMPDIR");
        folder_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvara-fuzz-" + std::to_string(::getpid());
        ::mkdir(folder_.c_str(), 0700);
        path_ = folder_ + "/" + name;
        if (std::FILE* f = std::fopen(path_.c_str(), "wb")) {
            if (size) std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    }
    ~ScratchFile() {
        std::remove(path_.c_str());
        ::rmdir(folder_.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::string path_;
};

}  // namespace fuzz
