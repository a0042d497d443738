// Finding the configuration utilities and reading their command lines.
#include "shell/utility_programs.h"

#include "platform/files.h"

#include <sys/stat.h>

namespace {

// Locates a utility's program file without regard to case and splits command lines into arguments.
// FindUtilityProgram walks the name's folder parts through FindFileNoCase, each match becoming the
// folder for the next search, and accepts the last part only when stat reports a regular file.
// SplitUtilityCommandLine works on its own, in one pass over the line.
bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Setting bit 0x20 turns an ASCII capital into its small letter, so ".EXE" and ".Exe" match too.
bool ends_with_exe(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'x' && (tail[3] | 0x20) == 'e';
}

}  // namespace

std::optional<std::string> FindUtilityProgram(std::string_view folder, std::string_view name) {
    std::string dir(folder);
    std::string_view rest = name;
    for (;;) {
        const std::size_t cut = rest.find_first_of("\\/");
        if (cut == std::string_view::npos) break;
        const std::string_view part = rest.substr(0, cut);
        rest = rest.substr(cut + 1);
        // A leading or doubled separator yields an empty part, which names no folder to search
        // for.
        if (part.empty()) continue;
        const auto sub = FindFileNoCase(dir, part);
        if (!sub) return std::nullopt;
        dir = *sub;
    }
    if (rest.empty()) return std::nullopt;
    if (const auto found = FindFileNoCase(dir, rest); found && is_regular_file(*found)) return found;
    // The name as given has precedence; only when it finds no regular file is "Ostrelle.exe" tried
    // as "Ostrelle".
    if (ends_with_exe(rest)) {
        const auto bare = FindFileNoCase(dir, rest.substr(0, rest.size() - 4));
        if (bare && is_regular_file(*bare)) return bare;
    }
    return std::nullopt;
}

std::vector<std::string> SplitUtilityCommandLine(std::string_view line) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    bool have = false;  // "" is an argument of its own
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            have = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (have) out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next
            // argument is collected.
            current.clear();
            have = false;
        } else {
            current.push_back(c);
            have = true;
        }
    }
    if (have) out.push_back(std::move(current));
    return out;
}
