#pragma once
// The recorded host conversations lie beside the project, not in it: in
// ../shared/testdata of the source folder, or in the folder KELVARA_TESTDATA
// names. A clone of the repository alone has none, so a test that reads them
// asks here first and skips, naming the file and why, when they are absent.

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <sys/stat.h>

namespace test_support {

// The folder of the recorded conversations for a source folder.
inline std::string RecordedTestdata(const std::string& source_dir) {
    const char* overridden = std::getenv("KELVARA_TESTDATA");
    return overridden && *overridden ? overridden : source_dir + "/../shared/testdata";
}

// Empty when every one of `files` (paths under that folder) is a readable
// file; otherwise the reason a test that reads them cannot run.
inline std::string MissingRecorded(const std::string& source_dir, std::initializer_list<const char*> files) {
    const std::string folder = RecordedTestdata(source_dir);
    for (const char* name : files) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return "the recorded conversation " + path +
                   " is absent: recorded host conversations lie beside the project (../shared/testdata, or the "
                   "folder KELVARA_TESTDATA names), not in it";
    }
    return {};
}

}  // namespace test_support
