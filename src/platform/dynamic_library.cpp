// Shared-library loading restricted to the program's module folder.
#include "platform/dynamic_library.h"

#include "platform/files.h"
#include "platform/text.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

std::mutex folder_mutex;
std::string module_folder_override;

thread_local DWORD last_error = 0;
thread_local std::string last_error_text;

void set_error(DWORD code, std::string text) {
    last_error = code;
    last_error_text = std::move(text);
}

bool ends_with_no_case(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    text.remove_prefix(text.size() - ending.size());
    for (std::size_t i = 0; i < ending.size(); ++i) {
        char a = text[i], b = ending[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Canonical absolute form of an existing path; empty when it cannot be resolved.
std::string canonical(const std::string& path) {
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) return {};
    return buffer;
}

// dlopen with the module's rules; the loader's reason on failure.
HMODULE open_library(const std::string& path) {
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        set_error(ERROR_BAD_EXE_FORMAT, text ? text : "dlopen failed");
        return nullptr;
    }
    set_error(0, {});
    return handle;
}

// Owned by root or this user, and writable by nobody else.
bool trusted_owner_and_mode(const struct stat& info) {
    return (info.st_uid == 0 || info.st_uid == geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// An open descriptor closed when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool IsTrustedLibraryFolder(const std::string& folder) {
    Descriptor dir{::open(NormalizePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    struct stat info {};
    return dir.fd >= 0 && ::fstat(dir.fd, &info) == 0 && S_ISDIR(info.st_mode) && trusted_owner_and_mode(info);
}

HMODULE LoadLibraryFromTrustedFolder(const std::string& folder, const std::string& relative) {
    const std::string root = NormalizePath(folder);
    Descriptor current{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    struct stat info {};
    if (current.fd < 0 || ::fstat(current.fd, &info) != 0) {
        set_error(ERROR_MOD_NOT_FOUND, "no such folder: " + root);
        return nullptr;
    }
    if (!trusted_owner_and_mode(info)) {
        set_error(ERROR_MODULE_OUTSIDE_FOLDER, "folder not owned by root or the user, or writable by others: " + root);
        return nullptr;
    }
    std::vector<std::string> parts;
    std::string part;
    for (char c : relative + "/") {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (parts.empty()) {
        set_error(ERROR_MOD_NOT_FOUND, "empty module name");
        return nullptr;
    }
    parts.back() = ModuleFileName(parts.back());
    std::string shown = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        shown = JoinPath(shown, parts[i]);
        if (parts[i] == "." || parts[i] == "..") {
            set_error(ERROR_MODULE_OUTSIDE_FOLDER, "path leads out of its folder: " + shown);
            return nullptr;
        }
        Descriptor next{::openat(current.fd, parts[i].c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY))};
        if (next.fd < 0) {
            const bool link = errno == ELOOP || errno == ENOTDIR;
            set_error(link ? ERROR_MODULE_OUTSIDE_FOLDER : ERROR_MOD_NOT_FOUND,
                      (link ? "a link or not a folder: " : "no such file: ") + shown);
            return nullptr;
        }
        if (::fstat(next.fd, &info) != 0 || (last && !S_ISREG(info.st_mode)) || !trusted_owner_and_mode(info)) {
            set_error(ERROR_MODULE_OUTSIDE_FOLDER, "not owned by root or the user, or writable by others: " + shown);
            return nullptr;
        }
        std::swap(current.fd, next.fd);
    }
    // The file already opened is what is loaded: a swap of the path after
    // the checks changes nothing.
    return open_library("/proc/self/fd/" + std::to_string(current.fd));
}

std::string GetModuleFolder() {
    std::lock_guard<std::mutex> lock(folder_mutex);
    if (!module_folder_override.empty()) return module_folder_override;
    return GetExecutableFolder();
}

void SetModuleFolder(std::string_view folder) {
    std::lock_guard<std::mutex> lock(folder_mutex);
    module_folder_override = NormalizePath(folder);
}

std::string ModuleFileName(std::string_view name) {
    if (ends_with_no_case(name, ".dll")) return std::string(name.substr(0, name.size() - 4)) + ".so";
    return std::string(name);
}

std::vector<std::string> ListModuleFiles(std::string_view folder) {
    std::vector<std::string> names;
    const std::string path = NormalizePath(folder);
    DIR* dir = opendir(path.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!ends_with_no_case(name, ".so")) continue;
        struct stat info {};
        if (stat(JoinPath(path, name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        names.push_back(std::move(name));
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

HMODULE LoadLibrary(const char16_t* path) {
    if (!path || !*path) {
        set_error(ERROR_MOD_NOT_FOUND, "empty module name");
        return nullptr;
    }
    const std::string wanted = NormalizePath(Utf16ToUtf8(path));
    const std::string folder = GetModuleFolder();
    const std::string canonical_folder = canonical(folder);
    if (canonical_folder.empty()) {
        set_error(ERROR_MOD_NOT_FOUND, "module folder does not exist: " + folder);
        return nullptr;
    }

    // A bare name lives in the module folder; a path must lead into it.
    std::string given_folder = PathFolder(wanted);
    const std::string name = ModuleFileName(PathFileName(wanted));
    if (given_folder.empty()) given_folder = folder;
    const std::string canonical_given = canonical(given_folder);
    if (canonical_given.empty() || canonical_given != canonical_folder) {
        set_error(ERROR_MODULE_OUTSIDE_FOLDER, "not in the module folder: " + wanted);
        return nullptr;
    }
    const auto found = FindFileNoCase(canonical_folder, name);
    if (!found) {
        set_error(ERROR_MOD_NOT_FOUND, "no such module: " + name);
        return nullptr;
    }
    // The entry itself may be a link to elsewhere: what is loaded must lie in
    // the folder too.
    const std::string target = canonical(JoinPath(canonical_folder, PathFileName(*found)));
    if (target.empty() || PathFolder(target) != canonical_folder) {
        set_error(ERROR_MODULE_OUTSIDE_FOLDER, "module leads outside the module folder: " + *found);
        return nullptr;
    }

    return open_library(target);
}

void* GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) return nullptr;
    dlerror();
    return dlsym(module, name);
}

bool FreeLibrary(HMODULE module) {
    if (!module) return false;
    return dlclose(module) == 0;
}

bool PinLibrary(HMODULE module) {
    if (!module) return false;
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return false;
    // Opening a loaded library again with RTLD_NODELETE keeps it mapped
    // after its last reference is released.
    return dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

DWORD GetLastLibraryError() { return last_error; }

std::string GetLastLibraryErrorText() { return last_error_text; }
