/*
 * Gives tests a private folder and an environment variable pointing at one, both undone by
 * destructors, plus whole-file byte reads and writes. ScopedKelvaraHome owns a TempDir as a
 * member, so the folder exists before the variable is set and is removed after the variable is
 * restored.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kelvara-test-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so templ holds the real name
    // afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    if (keep_) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

ScopedKelvaraHome::ScopedKelvaraHome() {
    if (const char* old = std::getenv("KELVARA_HOME")) {
        // Tells a variable that was set but empty from one that was not set.
        had_old_ = true;
        old_ = old;
    }
    setenv("KELVARA_HOME", dir_.path().c_str(), 1);
}

ScopedKelvaraHome::~ScopedKelvaraHome() {
    if (had_old_)
        setenv("KELVARA_HOME", old_.c_str(), 1);
    else
        unsetenv("KELVARA_HOME");
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    // Test installs link the build's own files in; writing through such a
    // link would change the build's copy under every other test.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) ::unlink(path.c_str());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace test_support
