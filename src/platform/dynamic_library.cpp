// Shared-library loading restricted to the program's module folder.
#include "platform/dynamic_library.h"

#include "platform/files.h"
#include "platform/text.h"
#include "platform/text_kit.h"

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

// Opens `folder` by walking it from the root one component at a time,
// never following a link, and checks every folder met: owned by root or this
// user and writable by nobody else. One exception, for the folders above
// `folder` only: a root-owned folder with the sticky bit (such as /tmp) may
// be writable by all, because there nobody may rename or replace an entry
// that another user owns, and the entry below it is checked in turn. The
// descriptor of `folder` (its absolute path in `*absolute`), or -1 with the
// error set.
int open_trusted_folder(const std::string& folder, std::string* absolute = nullptr) {
    std::string path = NormalizePath(folder);
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) {
            set_error(ERROR_MOD_NOT_FOUND, "no such folder: " + path);
            return -1;
        }
        path = JoinPath(cwd, path);
    }
    std::vector<std::string> parts;
    std::string part;
    for (char c : path + "/") {
        if (c == '/') {
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    Descriptor current{::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    struct stat info {};
    std::string shown = "/";
    if (current.fd < 0 || ::fstat(current.fd, &info) != 0) {
        set_error(ERROR_MOD_NOT_FOUND, "no such folder: /");
        return -1;
    }
    for (std::size_t i = 0;; ++i) {
        const bool target = i == parts.size();
        const bool sticky_root_folder = info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0;
        if (!trusted_owner_and_mode(info) && (target || !sticky_root_folder)) {
            set_error(ERROR_MODULE_OUTSIDE_FOLDER,
                      (target ? "folder not owned by root or the user, or writable by others: "
                              : "a folder on the way is not owned by root or the user, or is writable by others: ") +
                          shown);
            return -1;
        }
        if (target) break;
        if (parts[i] == "..") {
            set_error(ERROR_MODULE_OUTSIDE_FOLDER, "a folder on the way is \"..\": " + path);
            return -1;
        }
        shown = JoinPath(shown, parts[i]);
        Descriptor next{::openat(current.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (next.fd < 0) {
            const bool link = errno == ELOOP || errno == ENOTDIR;
            set_error(link ? ERROR_MODULE_OUTSIDE_FOLDER : ERROR_MOD_NOT_FOUND,
                      (link ? "a link or not a folder on the way: " : "no such folder: ") + shown);
            return -1;
        }
        if (::fstat(next.fd, &info) != 0) {
            set_error(ERROR_MOD_NOT_FOUND, "no such folder: " + shown);
            return -1;
        }
        std::swap(current.fd, next.fd);
    }
    const int fd = current.fd;
    current.fd = -1;
    if (absolute) *absolute = shown;
    return fd;
}

}  // namespace

bool IsTrustedLibraryFolder(const std::string& folder) {
    Descriptor dir{open_trusted_folder(folder)};
    return dir.fd >= 0;
}

HMODULE LoadLibraryFromTrustedFolder(const std::string& folder, const std::string& relative) {
    std::string root;
    Descriptor current{open_trusted_folder(folder, &root)};
    struct stat info {};
    if (current.fd < 0) return nullptr;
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
    // Every folder on the path is writable by root and this user only and
    // none is a link, so nobody else can swap the file between the checks and
    // the load. The path, not the descriptor, is what is loaded: the loader
    // knows a module by its name, and "/proc/self/fd/N" names a different
    // file each time N is reused.
    return open_library(shown);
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
    if (Ends_no_case(name, ".dll")) return std::string(name.substr(0, name.size() - 4)) + ".so";
    return std::string(name);
}

std::vector<std::string> ListModuleFiles(std::string_view folder) {
    std::vector<std::string> names;
    const std::string path = NormalizePath(folder);
    DIR* dir = opendir(path.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!Ends_no_case(name, ".so")) continue;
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
    // The folder from the root down and the file itself pass the trusted-folder
    // rules before anything is opened: a module planted by another user, one
    // that others may rewrite, or a link is refused with its reason.
    return LoadLibraryFromTrustedFolder(folder, PathFileName(*found));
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
