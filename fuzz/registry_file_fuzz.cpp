// The registry store file (HKEY_CURRENT_USER.reg): read through the store
// as the program reads it, every key and value walked with the calls the
// program makes; then one change makes the store rewrite the file, which
// read back gives the same keys and values (what the writer writes, the
// reader reads).
#include "fuzz_input.h"
#include "platform/registry.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Value = std::tuple<std::u16string, DWORD, std::string>;
// Values by key path; keys compared as the store compares them are walked
// in its order, so the paths come out the same both times.
using Tree = std::map<std::u16string, std::vector<Value>>;

constexpr const char16_t* WRITTEN_KEY = u"Fuzz written key";

// `name` is a buffer for the longest value name.
void walk(HKEY key, const std::u16string& path, Tree& tree, std::u16string& name) {
    std::vector<Value>& values = tree[path];
    for (DWORD index = 0;; ++index) {
        DWORD name_size = static_cast<DWORD>(name.size());
        DWORD type = 0, data_size = 0;
        if (RegEnumValue(key, index, name.data(), &name_size, &type, nullptr, &data_size) != ERROR_SUCCESS) break;
        const std::u16string value_name = name.substr(0, name_size);
        std::string data(data_size, '\0');
        DWORD read_size = data_size;
        if (RegQueryValueEx(key, value_name.c_str(), &type, reinterpret_cast<BYTE*>(data.data()), &read_size) !=
                ERROR_SUCCESS ||
            read_size != data_size)
            __builtin_trap();
        values.emplace_back(value_name, type, data);
    }
    for (DWORD index = 0;; ++index) {
        char16_t level[256];
        DWORD level_size = 256;
        if (RegEnumKeyEx(key, index, level, &level_size) != ERROR_SUCCESS) break;
        const std::u16string child_name(level, level_size);
        HKEY child = nullptr;
        if (RegOpenKeyEx(key, child_name.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) __builtin_trap();
        walk(child, path + u"\\" + child_name, tree, name);
        RegCloseKey(child);
    }
}

Tree read_store() {
    Tree tree;
    HKEY root = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, u"", 0, KEY_READ, &root) != ERROR_SUCCESS) return tree;
    std::u16string name(16384, u'\0');
    walk(root, u"", tree, name);
    RegCloseKey(root);
    return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::ScratchFile file(data, size, "HKEY_CURRENT_USER.reg");
    ::setenv("KELVARA_HOME", file.folder().c_str(), 1);
    ResetRegistryCache();
    const Tree before = read_store();
    // Key names are compared without regard to ASCII case.
    const auto lower = [](std::u16string text) {
        for (char16_t& c : text) if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        return text;
    };
    bool had_written_key = false;
    for (const auto& entry : before) {
        if (lower(entry.first) == lower(std::u16string(u"\\") + WRITTEN_KEY)) had_written_key = true;
    }

    HKEY written = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, WRITTEN_KEY, KEY_WRITE, &written, nullptr) == ERROR_SUCCESS) {
        const BYTE one[4] = {1, 0, 0, 0};
        RegSetValueEx(written, u"v", REG_DWORD, one, 4);
        RegCloseKey(written);
        ResetRegistryCache();
        Tree after = read_store();
        if (!had_written_key) {
            after.erase(std::u16string(u"\\") + WRITTEN_KEY);
            if (after != before) __builtin_trap();
        }
    }
    ResetRegistryCache();
    // The store's own files beside the input.
    for (const char* extra : {"/HKEY_CURRENT_USER.reg.lock", "/HKEY_CURRENT_USER.reg.corrupt"})
        std::remove((file.folder() + extra).c_str());
    return 0;
}
