#pragma once
// Test helpers: a private temporary folder per test, and a scoped KELVARA_HOME
// so that every test sees a clean registry and configuration tree.

#include <string>

namespace test_support {

// Creates a fresh folder under the system temp folder; removes it with all its
// contents when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Leaves the folder in place when destroyed: whoever called it removes it.
    void Keep() { keep_ = true; }

private:
    std::string path_;
    bool keep_ = false;
};

// Points KELVARA_HOME at a fresh temporary folder for the lifetime of the
// object and restores the previous value afterwards.
class ScopedKelvaraHome {
public:
    ScopedKelvaraHome();
    ~ScopedKelvaraHome();
    const std::string& path() const { return dir_.path(); }
    // Leaves the folder in place when destroyed (see TempDir::Keep).
    void KeepFolder() { dir_.Keep(); }

private:
    TempDir dir_;
    bool had_old_ = false;
    std::string old_;
};

std::string ReadFileBytes(const std::string& path);
// A file linked from elsewhere (a test install's link to the build's file)
// gets a copy of its own instead of being written through.
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace test_support
