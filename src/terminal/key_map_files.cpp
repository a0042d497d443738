// Key maps, character data and the Unicode tables: the loaders the shell runs
// at start-up and the key-map writer of the editor. Every file here is
// outside input: lengths are checked before anything is allocated or
// applied, and a line that does not parse is skipped.
#include "terminal/key_map_files.h"

#include "foundation/config_refresh.h"
#include "foundation/log.h"
#include "platform/byte_io.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "session/session_values.h"
#include "session/unicode_tables.h"
#include "terminal/key_names.h"
#include "terminal/terminal_log.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

char Keymap_description[KEYMAP_DESCRIPTION_SIZE] = {};
std::u16string Keymap_file_path;
DWORD Sticky_key_mask = 0;
KeyTableSet Keymap_edit_sets[6];
DWORD Keymap_edit_sticky = 0;

namespace {

constexpr DWORD KEYMAP_LOG_MASK = 0x10080;  // terminal core, keyboard

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The file read whole when it is no larger than the limit.
std::optional<std::string> read_limited(const std::string& path, std::size_t limit) {
    const std::int64_t size = FileSize(path);
    if (size < 0) return std::nullopt;
    if (static_cast<std::uint64_t>(size) > limit) {
        LogLine(3, KEYMAP_LOG_MASK, "%s is %lld bytes, more than %zu; not read.", path.c_str(),
                static_cast<long long>(size), limit);
        return std::nullopt;
    }
    std::string reason;
    auto text = ReadRegularFile(path, limit, &reason);
    if (!text) LogLine(3, KEYMAP_LOG_MASK, "%s not read: %s", path.c_str(), reason.c_str());
    return text;
}

// A name looked for in the configuration folder, then the install folder.
std::optional<std::string> find_key_map(const std::string& name, std::string* tried) {
    for (const std::string& folder : {GetConfigurationFolder(), GetInstallFolder()}) {
        if (folder.empty()) continue;
        if (auto found = FindFileNoCase(folder, name)) {
            *tried = *found;
            return found;
        }
        *tried = JoinPath(folder, name);
    }
    return std::nullopt;
}

struct ParseState {
    std::uint32_t* (*table)(KeyTableSet&) = nullptr;  // current modifier section
    bool sticky = false;
    KeyTableSet* only = nullptr;  // current emulation tag
};

std::uint32_t* default_table(KeyTableSet& set) { return set._translateKey; }
std::uint32_t* shift_table(KeyTableSet& set) { return set.ShiftKeys; }
std::uint32_t* ctrl_table(KeyTableSet& set) { return set.CtrlKeys; }
std::uint32_t* alt_table(KeyTableSet& set) { return set.AltKeys; }

// A section or emulation tag at the start of the line; false when it is none.
bool read_tag(const char* line, ParseState& state) {
    static const struct {
        const char* tag;
        std::uint32_t* (*table)(KeyTableSet&);
    } SECTIONS[] = {{"[DEFAULT]", default_table}, {"[SHIFT]", shift_table}, {"[CONTROL]", ctrl_table},
                    {"[CTRL]", ctrl_table},       {"[ALT]", alt_table}};
    for (const auto& section : SECTIONS) {
        if (Starts_no_case(line, section.tag)) {
            state.table = section.table;
            state.sticky = false;
            return true;
        }
    }
    if (Starts_no_case(line, "[STICKY]")) {
        state.table = nullptr;
        state.sticky = true;
        return true;
    }
    static const struct {
        const char* tag;
        KeyTableSet* set;
    } TAGS[] = {{"{VT}", &Key_tables_vt},     {"{VTHP}", &Key_tables_hp},     {"{HP}", &Key_tables_hp},
                {"{5250}", &Key_tables_5250}, {"{3270}", &Key_tables_3270}, {"{WEB}", &Key_tables_web}};
    for (const auto& tag : TAGS) {
        if (Starts_no_case(line, tag.tag)) {
            state.only = tag.set;
            return true;
        }
    }
    return false;
}

void read_sticky_line(const char* line) {
    DWORD bit = 0;
    if (Starts_no_case(line, "CONTROL") || Starts_no_case(line, "CTRL")) bit = STICKY_CTRL;
    else if (Starts_no_case(line, "ALT")) bit = STICKY_ALT;
    else if (Starts_no_case(line, "SHIFT")) bit = STICKY_SHIFT;
    else if (Starts_no_case(line, "FUNC")) bit = STICKY_FUNCTION;
    if (bit == 0) return;
    const char* value = Skip_blanks(std::strchr(line, '=') + 1);
    if (*value == 'T' || *value == 't') Sticky_key_mask |= bit;
}

// key = [U[+]]value; false when either number does not parse.
bool read_mapping(const char* line, WORD* key, std::uint32_t* entry, bool allow_unicode) {
    if (!Parse_hex_number(line, key, 2)) return false;
    const char* p = Skip_blanks(std::strchr(line, '=') + 1);
    bool unicode = false;
    if (allow_unicode && (*p == 'U' || *p == 'u')) {
        unicode = true;
        ++p;
        if (*p == '+') ++p;
    }
    WORD value = 0;
    if (!Parse_hex_number(p, &value, 4)) return false;
    *entry = value | (unicode ? KEY_ENTRY_UNICODE : 0u);
    return true;
}

void apply_line(const char* line, ParseState& state) {
    if (read_tag(line, state)) return;
    if (!Is_assignment_line(line)) return;
    if (state.sticky) {
        read_sticky_line(line);
        return;
    }
    if (!state.table) return;
    WORD key = 0;
    std::uint32_t entry = 0;
    if (!read_mapping(line, &key, &entry, true)) return;
    if (state.only) {
        state.table(*state.only)[key] = entry;
        return;
    }
    for (KeyTableSet* const* set = Key_table_sets; *set; ++set) state.table(**set)[key] = entry;
}

// Calls apply for every line of the text, stripped of leading white space.
template <typename Apply>
void for_each_line(const std::string& text, Apply apply) {
    // The helpers read up to a NUL; text past an embedded NUL is not read.
    const char* p = text.c_str();
    while (*p) {
        while (*p == ' ' || *p == '\t') ++p;
        // One line at a time in its own NUL-ended copy, so no helper reads
        // into the next line.
        const char* end = std::strchr(p, '\n');
        const std::string line(p, end ? static_cast<std::size_t>(end - p) : std::strlen(p));
        apply(line.c_str());
        if (!end) break;
        p = end + 1;
    }
}

void read_description(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p != '/' && *p != ';') return;
    while (*p == '/' || *p == ';' || *p == ' ' || *p == '\t') ++p;
    std::size_t n = 0;
    while (p[n] && p[n] != '\n' && p[n] != '\r' && n < KEYMAP_DESCRIPTION_SIZE - 1) ++n;
    std::memcpy(Keymap_description, p, n);
    Keymap_description[n] = 0;
}

// Character data of the install folder: the device-numbered names first.
std::optional<std::string> find_char_data(int device_keys) {
    const std::string folder = GetInstallFolder();
    std::vector<std::string> names;
    if (device_keys > 0) {
        names.push_back(FormatString("CharData%d.bin", device_keys));
        names.push_back(FormatString("%dCharData.bin", device_keys));
    }
    names.push_back("CharData.bin");
    for (const std::string& name : names) {
        if (auto found = FindFileNoCase(folder, name)) return found;
    }
    return std::nullopt;
}

}  // namespace

int Parse_hex_number(const char* text, WORD* result, int max_digits) {
    const char* p = text;
    // One leading zero is skipped, and an x after it: 0x41, 041 and 41 are
    // the same number, and a lone 0 is none.
    if (*p == '0') {
        ++p;
        if (*p == 'x' || *p == 'X') ++p;
    }
    std::uint32_t value = 0;
    int digits = 0;
    while (Hex_value(*p) >= 0) {
        // More digits than the field holds: not a number of this field.
        if (++digits > max_digits) return 0;
        value = value * 16 + static_cast<std::uint32_t>(Hex_value(*p));
        ++p;
    }
    if (digits == 0) return 0;
    *result = static_cast<WORD>(value);
    return 1;
}

const char* Skip_token(const char* text) {
    if (is_alnum(*text)) {
        while (is_alnum(*text)) ++text;
    } else if (*text) {
        ++text;
    }
    return Skip_blanks(text);
}

const char* Skip_line(const char* text) {
    const char* end = std::strchr(text, '\n');
    return end ? end + 1 : text + std::strlen(text);
}

const char* Skip_blanks(const char* text) {
    while (is_blank(*text)) ++text;
    return text;
}

bool Is_assignment_line(const char* text) {
    if (!is_alnum(*text)) return false;
    const char* p = Skip_token(text);
    if (*p != '=') return false;
    p = Skip_blanks(p + 1);
    return is_alnum(*p);
}

void Apply_key_map_text(const std::string& text) {
    read_description(text);
    ParseState state;
    for_each_line(text, [&](const char* line) { apply_line(line, state); });
}

int Apply_char_data(const std::string& image) {
    if (image.size() < 4) return -1;
    ByteReader in(image);
    const std::uint32_t count = in.u32le();
    if (count == 0) return -1;
    // 12 x count in 64 bits: in 32 bits a count such as 0x15555556 wraps to a
    // few bytes and would apply hundreds of millions of entries.
    const std::uint64_t needed = 12ull * count;
    if (needed > image.size() - 4) {
        LogLine(3, KEYMAP_LOG_MASK, "Character data: %u entries need %llu bytes, the file has %zu; not applied.",
                static_cast<unsigned>(count), static_cast<unsigned long long>(needed), image.size() - 4);
        return -1;
    }
    int stored = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t selector = in.u32le();
        const std::uint32_t key = in.u32le();
        const std::uint32_t entry = in.u32le();
        if (key >= KEY_TABLE_SIZE) {
            LogLine(3, KEYMAP_LOG_MASK, "Character data entry %u: key %u is outside the tables; skipped.",
                    static_cast<unsigned>(i), static_cast<unsigned>(key));
            continue;
        }
        for (KeyTableSet* const* set = Key_table_sets; *set; ++set) {
            ((selector == 0) ? (*set)->_translateKey : (*set)->ShiftKeys)[key] = entry;
        }
        ++stored;
    }
    return stored;
}

void Apply_unicode_table_text(const std::string& text, WORD* table) {
    for_each_line(text, [&](const char* line) {
        if (!Is_assignment_line(line)) return;
        WORD character = 0;
        std::uint32_t value = 0;
        if (read_mapping(line, &character, &value, false)) table[character] = static_cast<WORD>(value);
    });
}

bool Load_unicode_table_file(const std::string& path, WORD* table) {
    const auto text = read_limited(path, KEY_MAP_FILE_LIMIT);
    if (!text) return false;
    Apply_unicode_table_text(*text, table);
    // A table that turns the printable bytes into control characters leaves
    // the screen blank without any other sign of why.
    int controls = 0;
    for (int b = 0x20; b < 0x7F; ++b)
        if (table[b] < 0x20 || (table[b] >= 0x7F && table[b] < 0xA0)) ++controls;
    if (controls > 0)
        LogLine(3, KEYMAP_LOG_MASK, "%s maps %d of the 95 printable bytes to control characters; they show as nothing.",
                path.c_str(), controls);
    return true;
}

void LoadKeyMaps(const KeyMapDevice& device) {
    Set_default_key_tables();
    const int device_keys = device.loaded ? device.key_count : 0;
    if (auto path = find_char_data(device_keys)) {
        if (auto image = read_limited(*path, CHAR_DATA_FILE_LIMIT)) Apply_char_data(*image);
    }

    std::string tried;
    std::optional<std::string> found;
    if (device.loaded && !device.layout_id.empty()) {
        found = find_key_map(device.layout_id + ".kmp", &tried);
        if (!found) {
            ShowPlatformMessageBox(
                Utf8ToUtf16(FormatString("Keymap file %s.kmp not found, the default keymap will be used.",
                                         device.layout_id.c_str())),
                u"Keymap Error", MB_OK);
        }
    }
    if (!found && device_keys > 0) {
        found = find_key_map(FormatString("KeyMap%d.asc", device_keys), &tried);
        if (!found) found = find_key_map(FormatString("%dKeyMap.asc", device_keys), &tried);
    }
    if (!found) found = find_key_map("KeyMap.asc", &tried);
    Keymap_file_path = Utf8ToUtf16(found ? *found : tried);
    if (!found) {
        ShowPlatformMessageBox(u"Keymap file KeyMap.asc not found.\nNo keymap file loaded.", u"Keymap Error", MB_OK);
        return;
    }
    LogLine(0, KEYMAP_LOG_MASK, "Key map file: %s", found->c_str());
    const auto text = read_limited(*found, KEY_MAP_FILE_LIMIT);
    if (!text) return;
    Apply_key_map_text(*text);
    if (Keymap_description[0] == 0) std::snprintf(Keymap_description, sizeof Keymap_description, "Device Keymap File");
}

void LoadUnicodeTables() {
    Reset_unicode_tables();
    const std::string folder = GetInstallFolder();
    if (auto path = FindFileNoCase(folder, "IBMUni.asc")) Load_unicode_table_file(*path, Ibm_unicode_table);
    if (auto path = FindFileNoCase(folder, "VTUni.asc")) Load_unicode_table_file(*path, Vt_unicode_table);
}

void Fresh_key_table_sets(KeyTableSet (&sets)[6]) {
    for (KeyTableSet& set : sets) set.SetDefaults();
    sets[KEY_KIND_WEB].SetWebDefaults();
    sets[KEY_KIND_VT].SetVtSessionDefaults();
    sets[KEY_KIND_HP].SetVtDefaults();
    sets[KEY_KIND_5250].Set5250Defaults();
    sets[KEY_KIND_3270].Set3270Defaults();
}

namespace {

// One part of a saved key map: the lines needed to turn what loading gives
// before the part (the fresh set, or the edited default set where that
// differs from the fresh default set) into the edited set.
void write_part(std::string& out, const char* tag, int kind, const KeyTableSet& edited, const KeyTableSet& fresh,
                const KeyTableSet* edited_default, const KeyTableSet* fresh_default) {
    static constexpr const char* HEADERS[4] = {"\r\n[DEFAULT]\r\n", "\r\n[SHIFT]\r\n", "\r\n[CONTROL]\r\n",
                                               "\r\n[ALT]\r\n"};
    static constexpr const char* MODIFIERS[4] = {nullptr, "Shift", "Ctrl", "Alt"};
    const std::uint32_t* (*const tables[4])(const KeyTableSet&) = {
        [](const KeyTableSet& s) -> const std::uint32_t* { return s._translateKey; },
        [](const KeyTableSet& s) -> const std::uint32_t* { return s.ShiftKeys; },
        [](const KeyTableSet& s) -> const std::uint32_t* { return s.CtrlKeys; },
        [](const KeyTableSet& s) -> const std::uint32_t* { return s.AltKeys; }};
    bool tag_written = false;
    for (int t = 0; t < 4; ++t) {
        const std::uint32_t* e = tables[t](edited);
        const std::uint32_t* f = tables[t](fresh);
        const std::uint32_t* d = edited_default ? tables[t](*edited_default) : nullptr;
        const std::uint32_t* g = fresh_default ? tables[t](*fresh_default) : nullptr;
        bool header_written = false;
        for (int k = 0; k < KEY_TABLE_SIZE; ++k) {
            const bool needed = (!d || d[k] == g[k]) ? e[k] != f[k] : e[k] != d[k];
            if (!needed) continue;
            if (!tag_written && tag) out += std::string("\r\n") + tag;
            tag_written = true;
            if (!header_written) out += HEADERS[t];
            header_written = true;
            const std::string key_name =
                Virtual_key_names[k][0] ? Virtual_key_names[k] : FormatString("Key 0x%02X", k);
            const std::string value_name = Find_key_value_name(e[k], kind);
            const std::string shown_key = MODIFIERS[t] ? std::string(MODIFIERS[t]) + " + " + key_name : key_name;
            const char* mark = (e[k] & KEY_ENTRY_UNICODE) ? "U+" : "";
            out += FormatString("0x%02X = %s0x%04X // %s -> %s\r\n", k, mark, static_cast<unsigned>(e[k] & 0xFFFF),
                                shown_key.c_str(), value_name.c_str());
        }
    }
}

std::string key_map_text() {
    KeyTableSet fresh[6];
    Fresh_key_table_sets(fresh);
    std::string out = FormatString("// %s\r\n\r\n", Keymap_description);
    auto flag = [](DWORD bit) { return (Keymap_edit_sticky & bit) ? "TRUE" : "FALSE"; };
    out += FormatString(
        "// Does the keyboard have built-in sticky key support?\r\n[STICKY]\r\nCONTROL = %s\r\nALT = %s\r\nSHIFT = %s\r\n",
        flag(STICKY_CTRL), flag(STICKY_ALT), flag(STICKY_SHIFT));
    if (Keymap_edit_sticky & STICKY_FUNCTION) out += "FUNCTION = TRUE\r\n";
    write_part(out, nullptr, KEY_KIND_DEFAULT, Keymap_edit_sets[0], fresh[0], nullptr, nullptr);
    // A part is written whenever it has lines: also for a VT or HP set that
    // equals the edited default set, which loading would otherwise leave with
    // its own keypad defaults.
    static const struct {
        const char* tag;
        int kind;
    } PARTS[] = {{"{5250}", KEY_KIND_5250}, {"{3270}", KEY_KIND_3270}, {"{VT}", KEY_KIND_VT},
                 {"{VTHP}", KEY_KIND_HP},   {"{WEB}", KEY_KIND_WEB}};
    for (const auto& part : PARTS) {
        write_part(out, part.tag, part.kind, Keymap_edit_sets[part.kind], fresh[part.kind], &Keymap_edit_sets[0],
                   &fresh[0]);
    }
    return out;
}

void save_error() {
    ShowPlatformMessageBox(u"An error occurred while saving the updated keymap file.", u"Keymap Editor",
                           MB_OK | MB_ICONERROR);
}

}  // namespace

int SaveKeyMap(const std::u16string& path) {
    const std::string folder = GetConfigurationFolder();
    const std::string target_path = Utf16ToUtf8(path.empty() ? Utf8ToUtf16(JoinPath(folder, "KeyMap.asc")) : path);
    // The temporary file is made beside the target with a unique name, no
    // older file or planted link opened (O_EXCL), readable by its owner only.
    std::string temporary;
    std::FILE* file = CreateUniqueFile(folder, ".KeyMap", ".tmp", 0600, temporary);
    if (!file) return 0;
    const std::string text = key_map_text();
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        save_error();
        DeleteFilePath(temporary);
        return 0;
    }
    const std::size_t slash = target_path.find_last_of("\\/");
    const std::string target = JoinPath(folder, slash == std::string::npos ? target_path : target_path.substr(slash + 1));
    if (FileExists(target)) {
        std::string backup = target + ".bak";
        for (unsigned n = 1; FileExists(backup); ++n) {
            if (n > KEYMAP_BACKUP_LIMIT) {
                LogLine(3, KEYMAP_LOG_MASK, "No free backup name for %s after %u tries.", target.c_str(),
                        KEYMAP_BACKUP_LIMIT);
                save_error();
                DeleteFilePath(temporary);
                return 0;
            }
            backup = FormatString("%s.bak%u", target.c_str(), n);
        }
        // The old file is copied, not moved, so the target exists until the
        // new one replaces it in one rename.
        if (!CopyFilePath(target, backup, false)) {
            save_error();
            DeleteFilePath(temporary);
            return 0;
        }
    }
    if (!MoveFilePath(temporary, target, true)) {
        save_error();
        DeleteFilePath(temporary);
        return 0;
    }
    return 1;
}

void Reset_key_map_files() {
    Keymap_description[0] = 0;
    Keymap_file_path.clear();
    Sticky_key_mask = 0;
    for (KeyTableSet& set : Keymap_edit_sets) set = KeyTableSet{};
    Keymap_edit_sticky = 0;
}
