// Shared-library loading restricted to the program's module folder.
#include "platform/dynamic_library.h"

#include "platform/files.h"
#include "platform/text.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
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

}  // namespace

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

    dlerror();
    void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        set_error(ERROR_BAD_EXE_FORMAT, text ? text : "dlopen failed");
        return nullptr;
    }
    set_error(0, {});
    return handle;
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
