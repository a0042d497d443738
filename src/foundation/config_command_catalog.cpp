/*
 * Builds a sorted list of the configuration commands that store a plain value in one field, and
 * converts whole configuration files to and from ordered command records. The list is filtered
 * once from the dispatcher's field tables and then shared, and lookups binary-search it, so its
 * sort order matters to them. An entry's width and offset drive the conversion between data bytes
 * and numbers and the reading of default values. Parsing and formatting never consult the list, so
 * a command without an entry still passes through with its bytes unchanged.
 */
#include "foundation/config_command_catalog.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "foundation/config_command.h"
#include "foundation/config_command_internal.h"
#include "foundation/terminal_config.h"

namespace {

using config_command_internal::FieldEntry;
using config_command_internal::FieldTable;
using config_command_internal::FindField;

// Ids the dispatcher handles before the field tables (their values are
// texts, lists or stored changed): a table entry with such an id is never
// reached and is left out.
constexpr std::initializer_list<int> GROUP0_SPECIAL = {0,   5,   20,  27,  83,  99,  100, 101, 102, 115, 116,
                                                       124, 125, 126, 128, 130, 131, 132, 133, 139, 168, 185,
                                                       186, 187, 188, 189, 219, 220, 227, 228, 248};
// Ids inside the group 0 fallback range 31-233 that must not be taken from the fallback table. Id
// 41, for example, is no special and has no group 0 entry, so only this list keeps it out.
constexpr std::initializer_list<int> GROUP0_GENERAL = {41,  143, 144, 145, 146, 153, 154, 155, 169, 170,
                                                       173, 174, 175, 176, 177, 179, 198, 199, 212};
constexpr std::initializer_list<int> GROUP4_SPECIAL = {0, 6, 9, 20, 24, 35, 36, 37, 38, 71};
constexpr std::initializer_list<int> GROUP5_SPECIAL = {14};
constexpr std::initializer_list<int> GROUP6_SPECIAL = {14, 15, 16};
constexpr std::initializer_list<int> GROUP7_SPECIAL = {4};
constexpr std::initializer_list<int> GROUP8_SPECIAL = {9, 12, 14, 22, 24, 28, 29, 32, 33, 35, 36, 37};
constexpr std::initializer_list<int> GROUP9_SPECIAL = {10, 13, 30, 32, 36, 37, 49, 57, 70, 151, 157, 160, 166};
// Excluded from the group 9 fallback by name. Id 61 shows why: it lies within 10-177 but is
// neither special nor in the group 9 table, so the range test alone would let it through.
constexpr std::initializer_list<int> GROUP9_PARAMETER = {1, 2, 5, 6, 61};

bool among(std::initializer_list<int> ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

std::vector<ConfigCommandInfo> build_catalog() {
    std::vector<ConfigCommandInfo> catalog;
    // Appends the entries of one table whose id passes the group's predicate, which has to mirror
    // the order in which the dispatcher tries its tables. The name pointer is shared, not copied;
    // it points at a string literal made by the table macros, so it outlives the catalog.
    auto add = [&](int group, const FieldTable& table, auto reached) {
        for (std::size_t i = 0; i < table.count; ++i) {
            const FieldEntry& entry = table.entries[i];
            if (!reached(entry.id)) continue;
            catalog.push_back({static_cast<std::uint8_t>(group), entry.id, entry.name,
                               static_cast<std::uint8_t>(entry.size), entry.offset});
        }
    };
    using namespace config_command_internal;
    add(0, GROUP0_TABLE, [](int id) { return !among(GROUP0_SPECIAL, id); });
    // The general parameters take ids 31-233 that neither the specials nor
    // the group table took, and end in their own table.
    add(0, GROUP0_FALLBACK_TABLE, [](int id) {
        return id > 30 && id < 234 && !among(GROUP0_SPECIAL, id) && !FindField(GROUP0_TABLE, id) &&
               !among(GROUP0_GENERAL, id);
    });
    add(4, GROUP4_TABLE, [](int id) { return !among(GROUP4_SPECIAL, id); });
    add(5, GROUP5_TABLE, [](int id) { return !among(GROUP5_SPECIAL, id); });
    add(6, GROUP6_TABLE, [](int id) { return !among(GROUP6_SPECIAL, id); });
    add(7, GROUP7_TABLE, [](int id) { return !among(GROUP7_SPECIAL, id); });
    add(8, GROUP8_TABLE, [](int id) { return !among(GROUP8_SPECIAL, id); });
    // The group 9 table counts only for ids 10-177; an entry outside that range would be dropped
    // here and has to sit in the fallback table instead.
    add(9, GROUP9_TABLE, [](int id) { return id >= 10 && id <= 177 && !among(GROUP9_SPECIAL, id); });
    add(9, GROUP9_FALLBACK_TABLE, [](int id) {
        // An id is taken before the fallback only if it is special or has its own entry. Id 60 is
        // within 10-177 but is neither, so in_table is false and its fallback entry is listed.
        const bool in_table = id >= 10 && id <= 177 && (among(GROUP9_SPECIAL, id) || FindField(GROUP9_TABLE, id));
        return id != DIGIT_HOLD_TIME_COMMAND && !in_table && !among(GROUP9_PARAMETER, id);
    });
    // Added by hand with no offset, which therefore stays 0 and must not be used;
    // ConfigCommandDefaultValue answers this command before it looks at offsets.
    catalog.push_back({9, DIGIT_HOLD_TIME_COMMAND, "DigitHoldTimeMs", 4});
    // One entry per command: the group 5 table names two ids for one field,
    // but never one id twice; keep the first should that change.
    std::stable_sort(catalog.begin(), catalog.end(), [](const ConfigCommandInfo& a, const ConfigCommandInfo& b) {
        return a.group != b.group ? a.group < b.group : a.command < b.command;
    });
    // Equal commands are neighbours after the sort, and the stable sort leaves the one added first
    // in front, so a group's main table wins over its fallback.
    catalog.erase(std::unique(catalog.begin(), catalog.end(),
                              [](const ConfigCommandInfo& a, const ConfigCommandInfo& b) {
                                  return a.group == b.group && a.command == b.command;
                              }),
                  catalog.end());
    return catalog;
}

std::string at_offset(std::size_t offset, const char* reason) {
    char text[96];
    std::snprintf(text, sizeof text, "%s at byte %zu", reason, offset);
    return text;
}

}  // namespace

const std::vector<ConfigCommandInfo>& ConfigCommandCatalog() {
    // Built on the first call and never changed afterwards, so the entry pointers that
    // FindConfigCommandInfo hands out stay valid.
    static const std::vector<ConfigCommandInfo> catalog = build_catalog();
    return catalog;
}

const ConfigCommandInfo* FindConfigCommandInfo(std::uint8_t group, std::uint8_t command) {
    const auto& catalog = ConfigCommandCatalog();
    // The comparison must order by group and then command exactly as build_catalog sorts, or the
    // search misses entries.
    auto it = std::lower_bound(catalog.begin(), catalog.end(), std::pair{group, command},
                               [](const ConfigCommandInfo& info, std::pair<std::uint8_t, std::uint8_t> key) {
                                   return info.group != key.first ? info.group < key.first
                                                                  : info.command < key.second;
                               });
    // The search yields the first entry not below the key, which may be the next command or the
    // end, so both ids are compared before it is returned.
    return it != catalog.end() && it->group == group && it->command == command ? &*it : nullptr;
}

std::uint32_t ConfigCommandDefaultValue(const ConfigCommandInfo& info) {
    struct Defaults {
        std::string record, com;
        std::uint32_t digit_hold = 0;
    };
    // Taken once from the record's own default step; the program-wide COM
    // settings it also sets are put back as they were.
    static const Defaults defaults = [] {
        Defaults d;
        const ComCaptureSettingsRecord saved = ComCaptureSettings;
        TerminalConfig record;
        SetTerminalConfigDefaults(&record);
        // Raw bytes are kept because table offsets count from the start of the image, or of
        // ComCaptureSettings for group 5.
        d.record.assign(reinterpret_cast<const char*>(&record.Image()), sizeof(TerminalConfigImage));
        d.com.assign(reinterpret_cast<const char*>(&ComCaptureSettings), sizeof ComCaptureSettings);
        d.digit_hold = record.DigitHoldTimeMs;
        ComCaptureSettings = saved;
        return d;
    }();
    if (info.group == 9 && info.command == DIGIT_HOLD_TIME_COMMAND) return defaults.digit_hold;
    const std::string& bytes = info.group == 5 ? defaults.com : defaults.record;
    // Keeps the read inside the copied bytes when a caller passes an entry it made itself; the
    // answer is then 0.
    if (info.offset + info.width > bytes.size()) return 0;
    return ConfigCommandValue(info, std::string_view(bytes).substr(info.offset, info.width));
}

std::uint32_t ConfigCommandValueLimit(std::uint8_t width) {
    // Width 1 gives 255 and width 2 gives 65535. Width 4 is answered apart because shifting a
    // 32-bit value by 32 is undefined.
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

std::uint32_t ConfigCommandValue(const ConfigCommandInfo& info, std::string_view data) {
    std::uint32_t value = 0;
    // Bytes beyond the width are ignored. Data 34 12 (hex) with width 2 gives 0x1234; going
    // through unsigned char keeps a byte such as 0xD0 from being sign-extended.
    for (std::size_t i = 0; i < info.width && i < data.size(); ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return value;
}

std::string ConfigCommandData(const ConfigCommandInfo& info, std::uint32_t value) {
    std::string data;
    // Emits exactly width bytes, low byte first, and drops higher bits: 300 at width 1 becomes 44.
    // Check against ConfigCommandValueLimit beforehand if that matters.
    for (std::size_t i = 0; i < info.width; ++i) data.push_back(static_cast<char>(value >> (8 * i)));
    return data;
}

bool ParseTerminalConfigFile(std::string_view file, std::vector<ConfigCommandRecord>* commands, std::string* error) {
    commands->clear();
    // Every failure goes through here so that no partly read list reaches the caller. On success
    // the error text is left as it was.
    auto fail = [&](std::string reason) {
        commands->clear();
        *error = std::move(reason);
        return false;
    };
    if (file.empty()) return true;  // an empty file sets nothing
    if (file.size() < TERMINAL_CONFIG_PREAMBLE_SIZE ||
        file.compare(0, TERMINAL_CONFIG_HEADER_TEXT_SIZE, TERMINAL_CONFIG_HEADER_TEXT) != 0)
        return fail("the file is not a terminal configuration file (its header is missing or damaged)");
    std::size_t digits = 0;
    if (file.compare(31, 4, "1.00") == 0) {
        digits = 3;
    } else if (file.compare(31, 4, "1.01") == 0) {
        digits = 5;
    } else {
        return fail("the file's version is neither 1.00 nor 1.01");
    }
    if (file.size() < TERMINAL_CONFIG_PREAMBLE_SIZE + digits) return fail("the file ends inside its length field");
    // Five digits reach 99999, more than the 16 bits that count: a declared 70000 is taken below
    // as 4464.
    std::size_t declared = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const char c = file[TERMINAL_CONFIG_PREAMBLE_SIZE + i];
        if (c < '0' || c > '9') return fail("the file's length field is not a number");
        declared = declared * 10 + static_cast<std::size_t>(c - '0');
    }
    // As the program reads it: the declared length modulo 65536.
    const std::size_t length = declared % 65536;
    const std::size_t start = TERMINAL_CONFIG_PREAMBLE_SIZE + digits;
    // Only a shortfall is an error; bytes after the declared area are left out of the commands.
    if (file.size() - start < length) return fail("the file is shorter than its length field says");
    const std::string_view area = file.substr(start, length);
    std::size_t position = 0;
    // Each command is a group byte, a data count, a command id and then the data. The bytes 00 02
    // 07 D0 07 are group 0, command 7 with data D0 07, and move the position on by 5.
    while (position < area.size()) {
        if (area.size() - position < 3) return fail(at_offset(start + position, "a command is cut short"));
        const std::size_t n = static_cast<unsigned char>(area[position + 1]);
        // The check above ensures at least 3 bytes remain, so this subtraction cannot wrap. A
        // count of 0 is valid and gives empty data.
        if (n > area.size() - position - 3)
            return fail(at_offset(start + position, "a command's data run past the end of the commands"));
        ConfigCommandRecord record;
        record.group = static_cast<std::uint8_t>(area[position]);
        record.command = static_cast<std::uint8_t>(area[position + 2]);
        record.data.assign(area.substr(position + 3, n));
        commands->push_back(std::move(record));
        position += n + 3;
    }
    return true;
}

bool FormatTerminalConfigFile(const std::vector<ConfigCommandRecord>& commands, std::string* file, std::string* error) {
    std::string area;
    for (const ConfigCommandRecord& record : commands) {
        // The count is stored in a single byte, so longer data could not be described. The output
        // file is left untouched on failure.
        if (record.data.size() > 255) {
            char text[96];
            std::snprintf(text, sizeof text, "command %u of group %u carries %zu bytes; at most 255 fit",
                          static_cast<unsigned>(record.command), static_cast<unsigned>(record.group),
                          record.data.size());
            *error = text;
            return false;
        }
        // The count goes between group and command id, the order ParseTerminalConfigFile expects.
        area.push_back(static_cast<char>(record.group));
        area.push_back(static_cast<char>(record.data.size()));
        area.push_back(static_cast<char>(record.command));
        area += record.data;
    }
    if (area.size() > TERMINAL_CONFIG_AREA_LIMIT) {
        *error = "the commands take " + std::to_string(area.size()) + " bytes; a configuration file holds at most " +
                 std::to_string(TERMINAL_CONFIG_AREA_LIMIT);
        return false;
    }
    *file = TerminalConfigFileHeader(area.size()) + area;
    return true;
}
