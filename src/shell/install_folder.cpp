// The install folder and the resource module's search order.
#include "shell/install_folder.h"

#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// Finds the folder the program runs from and picks the resource module to load, nearest place
// first. Names are compared without regard to ASCII case only. A depth-first walk of the directory
// tree stands behind the case where the executable's folder is unknown.
bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Depth limit: a deep or looping tree must not exhaust the stack.
constexpr int SEARCH_DEPTH_LIMIT = 32;

// The folder is read to its end and closed before any subfolder is entered, so one directory
// handle is open at a time however deep the walk goes. A folder that cannot be opened counts as
// holding no match.
bool search(const std::string& folder, const std::string& file_name, int depth, std::string& found) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    std::vector<std::string> subfolders;
    bool hit = false;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = JoinPath(folder, name);
        struct stat st{};
        // lstat reports a link as a link, so a link to a folder is never queued and cannot cause a
        // loop, while a link to a file can still match.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (name[0] != '.') subfolders.push_back(path);
        } else if (!hit && same_name(name, file_name) && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
                   FileExists(path)) {
            hit = true;
        }
    }
    ::closedir(dir);
    if (hit) {
        found = folder;
        return true;
    }
    // The starting folder has depth 0, so files at depth 32 are still looked at but not the
    // folders below.
    if (depth >= SEARCH_DEPTH_LIMIT) return false;
    // readdir gives no fixed order; sorting makes the same tree yield the same first hit.
    std::sort(subfolders.begin(), subfolders.end());
    for (const std::string& sub : subfolders)
        if (search(sub, file_name, depth + 1, found)) return true;
    return false;
}

}  // namespace

bool SearchFolderForFile(std::string& folder, const std::string& file_name) {
    std::string found;
    // The hit goes to a separate string, so the caller's folder is unchanged on failure.
    if (folder.empty() || file_name.empty() || !search(folder, file_name, 0, found)) return false;
    folder = found;
    return true;
}

bool FindInstallFolder(std::string& folder) {
    folder.clear();
    const std::string& exe_folder = GetExecutableFolder();
    if (!exe_folder.empty()) {
        folder = exe_folder;
        return true;
    }
    // This may walk the whole file system, so it can be slow.
    std::string root = "/";
    if (!SearchFolderForFile(root, "kelvara")) return false;
    folder = root;
    return true;
}

std::string LocateResourceModule(const std::string& module_name, const std::function<std::string()>& install_dir,
                                 const std::function<bool(const std::string& path)>& load) {
    // By plain name: modules are looked up in the program's own folder only.
    const auto beside = FindFileNoCase(GetExecutableFolder(), module_name);
    if (beside && load(*beside)) return *beside;
    std::string folder = install_dir ? install_dir() : std::string();
    // Clearing a missing folder sends it down the same fallback as an unset one.
    if (!folder.empty() && !DirectoryExists(folder)) folder.clear();
    if (folder.empty() && !FindInstallFolder(folder)) return {};
    // If the module beside the executable failed to load and this lookup gives the same path, it
    // is not retried. When nothing was found beside it, any path found here differs and is tried.
    const auto found = FindFileNoCase(folder, module_name);
    // The same file as the plain name is not loaded twice.
    if (found && found != beside && load(*found)) return *found;
    return {};
}
