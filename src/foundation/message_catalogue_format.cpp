// Reader, writer and source parser of the message catalogue image. Pure
// functions over bytes; callers own files and logging.
#include "foundation/message_catalogue_format.h"

#include "platform/byte_io.h"

#include <charconv>
#include <cstring>

namespace {

// Bounds-checked little-endian reads at a fixed offset; callers check the
// image's length first, and an out-of-range read still yields 0.
BYTE u8_at(std::string_view image, std::size_t offset) {
    // The cast keeps a byte such as 0xFF at 255 where char is signed; the callers combine these
    // values with shifts and ORs, which a negative value would spoil.
    return offset < image.size() ? BYTE(image[offset]) : 0;
}

WORD u16le_at(std::string_view image, std::size_t offset) {
    return WORD(u8_at(image, offset) | (u8_at(image, offset + 1) << 8));
}

DWORD u32le_at(std::string_view image, std::size_t offset) {
    // The high half is widened to DWORD before the shift, because a WORD would be promoted to int
    // and a set top bit would not fit.
    return DWORD(u16le_at(image, offset)) | (DWORD(u16le_at(image, offset + 2)) << 16);
}

// Into slots of an image already sized past them.
void put_u16le(std::string& out, std::size_t offset, WORD value) {
    Put_u16le(reinterpret_cast<BYTE*>(out.data()) + offset, value);
}

void put_u32le(std::string& out, std::size_t offset, DWORD value) {
    Put_u32le(reinterpret_cast<BYTE*>(out.data()) + offset, value);
}

// Drops blanks and tabs at both ends, but a carriage return only at the back, which is how sources
// with CR LF line ends are accepted.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Reads a decimal number word from the front of s; false when there is none.
bool take_number(std::string_view& s, int* value) {
    s = trim(s);
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, *value);
    // A number must end at a blank, a tab or the end of the text, so "80x" is refused. A value too
    // large for int is refused as well, while a minus sign is accepted, so callers check the
    // range.
    if (ec != std::errc() || (ptr != end && *ptr != ' ' && *ptr != '\t')) return false;
    s.remove_prefix(std::size_t(ptr - s.data()));
    return true;
}

bool take_word(std::string_view& s, std::string_view word) {
    s = trim(s);
    if (s.substr(0, word.size()) != word) return false;
    s.remove_prefix(word.size());
    // The word must stand alone: "group 5" passes, "group5" does not. In the second case the word
    // has already been removed from s, so a caller cannot try another reading of the same view
    // after a failure.
    return s.empty() || s.front() == ' ' || s.front() == '\t';
}

}  // namespace

int CheckMessageImageHeader(std::string_view image) {
    // The length test comes first because memcmp below reads the signature without a bounds check.
    if (image.size() < MSG_HEADER_LENGTH) return MSG_STATUS_READ_ERROR;
    if (std::memcmp(image.data(), MSG_SIGNATURE, MSG_SIGNATURE_LENGTH) != 0) return MSG_STATUS_BAD_SIGNATURE;
    if (u8_at(image, MSG_VERSION_OFFSET) != MSG_VERSION) return MSG_STATUS_BAD_VERSION;
    if (u16le_at(image, MSG_CHECK_OFFSET) != MSG_CHECK_VALUE) return MSG_STATUS_BAD_CHECK;
    return MSG_STATUS_LOADED;
}

int CheckMessageImage(std::string_view image) {
    const int status = CheckMessageImageHeader(image);
    if (status != MSG_STATUS_LOADED) return status;
    if (image.size() < MSG_GROUP_TABLE_END) return MSG_STATUS_READ_ERROR;
    // A catalogue cut short (a copy that stopped, a full disk) would answer
    // its last groups with error texts on the screen; it is refused whole,
    // as a damaged one is, so start-up says so.
    const QWORD base = u32le_at(image, MSG_BASE_OFFSET);
    for (int group = 0; group < MSG_GROUP_COUNT; ++group) {
        const MessageGroupEntry entry = ReadMessageGroupEntry(image, group);
        // An unused group is skipped whatever its offset says, since no lookup can reach a record
        // in it.
        if (entry.count == 0) continue;
        // With offset 200, base 1000, width 80 and count 10 the group ends at 2000: an image of
        // 2000 bytes passes, one of 1999 is refused.
        const QWORD end = QWORD(entry.offset) + base + QWORD(entry.width) * QWORD(entry.count);
        if (end > image.size()) return MSG_STATUS_READ_ERROR;
    }
    return MSG_STATUS_LOADED;
}

MessageGroupEntry ReadMessageGroupEntry(std::string_view image, int group) {
    MessageGroupEntry entry;
    // A group out of range or a short image gives the entry as constructed, with nothing read from
    // the image.
    if (group < 0 || group >= MSG_GROUP_COUNT || image.size() < MSG_GROUP_TABLE_END) return entry;
    const std::size_t at = MSG_HEADER_LENGTH + std::size_t(group) * MSG_GROUP_ENTRY_LENGTH;
    entry.offset = u32le_at(image, at);
    entry.width = u8_at(image, at + 4);
    entry.count = u8_at(image, at + 5);
    return entry;
}

std::optional<std::string_view> FindMessageRecord(std::string_view image, int group, int index) {
    if (image.size() < MSG_GROUP_TABLE_END) return std::nullopt;
    const MessageGroupEntry entry = ReadMessageGroupEntry(image, group);
    if (index < 0 || index >= entry.count) return std::nullopt;
    // 64-bit sums: offset and base are each up to 2^32 - 1, so the address
    // cannot wrap, and a record that ends past the image is refused.
    const QWORD base = u32le_at(image, MSG_BASE_OFFSET);
    const QWORD start = QWORD(entry.offset) + base + QWORD(entry.width) * QWORD(index);
    // The start is compared first so that the subtraction cannot wrap below zero. In an image of
    // 2000 bytes a record of width 80 starting at 1960 has only 40 bytes left and is refused.
    if (start > image.size() || image.size() - start < entry.width) return std::nullopt;
    // The result is a view into the caller's image, valid only while those bytes stay in place. It
    // has the full width, filling blanks included, and no terminating 0.
    return image.substr(std::size_t(start), entry.width);
}

// Builds the image in a local string and moves it to the caller only at the end, so a failure
// leaves *image untouched and sets *error.
bool WriteMessageCatalogueImage(const MessageCatalogueGroups& groups, std::string* image, std::string* error) {
    std::string out(MSG_GROUP_TABLE_END, '\0');
    std::memcpy(out.data(), MSG_SIGNATURE, MSG_SIGNATURE_LENGTH);
    out[MSG_VERSION_OFFSET] = char(MSG_VERSION);
    // Records follow the table; offsets are counted from there.
    put_u32le(out, MSG_BASE_OFFSET, DWORD(MSG_GROUP_TABLE_END));
    put_u16le(out, MSG_CHECK_OFFSET, MSG_CHECK_VALUE);

    for (int g = 0; g < MSG_GROUP_COUNT; ++g) {
        const MessageCatalogueGroup& group = groups[std::size_t(g)];
        // A group without texts keeps its zeroed table entry, which CheckMessageImage skips; its
        // width is not examined.
        if (group.texts.empty()) continue;
        // Width and record count each take one byte in the table entry, hence the limit of 255 for
        // both.
        if (group.width < 1 || group.width > 255) {
            *error = "group " + std::to_string(g) + ": width must be 1-255";
            return false;
        }
        if (group.texts.size() > 255) {
            *error = "group " + std::to_string(g) + ": more than 255 records";
            return false;
        }
        const std::size_t at = MSG_HEADER_LENGTH + std::size_t(g) * MSG_GROUP_ENTRY_LENGTH;
        // The offset must be taken before this group's records are appended. If the first group
        // holds 3 records of width 80, it gets offset 0 and the next one gets 240.
        put_u32le(out, at, DWORD(out.size() - MSG_GROUP_TABLE_END));
        out[at + 4] = char(group.width);
        out[at + 5] = char(group.texts.size());
        for (std::size_t i = 0; i < group.texts.size(); ++i) {
            const std::string& text = group.texts[i];
            if (text.size() > std::size_t(group.width)) {
                *error = "group " + std::to_string(g) + " record " + std::to_string(i) + ": text longer than width " +
                         std::to_string(group.width);
                return false;
            }
            out += text;
            // Filling each text to the full width lets FindMessageRecord reach record i by
            // multiplying, with no table of single records.
            out.append(std::size_t(group.width) - text.size(), ' ');
        }
    }
    *image = std::move(out);
    return true;
}

// Works line by line: a group line selects the current group, and the quoted lines after it become
// its records 0, 1, 2 and so on. On failure *groups keeps what was read before the faulty line.
bool ParseMessageCatalogueSource(std::string_view source, MessageCatalogueGroups* groups, std::string* error) {
    *groups = MessageCatalogueGroups{};
    int current = -1;
    int line_number = 0;
    auto fail = [&](const std::string& reason) {
        *error = "line " + std::to_string(line_number) + ": " + reason;
        return false;
    };

    while (!source.empty()) {
        const std::size_t eol = source.find('\n');
        std::string_view line = source.substr(0, eol);
        // A last line without a line feed takes all that is left, which also ends the loop.
        source.remove_prefix(eol == std::string_view::npos ? source.size() : eol + 1);
        ++line_number;

        line = trim(line);
        if (line.empty() || line.front() == '#') continue;

        if (line.front() == '"') {
            // Searching from the back lets a text contain double quotes without any escape. A
            // result of 0 means the opening quote is the only one on the line.
            const std::size_t close = line.rfind('"');
            if (close == 0) return fail("text without its closing double quote");
            if (close != line.size() - 1) return fail("characters after the closing double quote");
            if (current < 0) return fail("text before the first group line");
            const std::string_view text = line.substr(1, close - 1);
            for (char c : text) {
                if (BYTE(c) < 0x20 || BYTE(c) > 0x7E) return fail("only printable ASCII is allowed in a text");
            }
            MessageCatalogueGroup& group = (*groups)[std::size_t(current)];
            if (text.size() > std::size_t(group.width)) {
                return fail("text of " + std::to_string(text.size()) + " bytes is longer than the group's width " +
                            std::to_string(group.width));
            }
            if (group.texts.size() >= 255) return fail("a group holds at most 255 records");
            group.texts.emplace_back(text);
            continue;
        }

        std::string_view rest = line;
        int number = 0;
        int width = 0;
        // The calls run from left to right and each removes what it matched from rest, so "group
        // 12 width 80" leaves nothing for the final trim.
        if (!take_word(rest, "group") || !take_number(rest, &number) || !take_word(rest, "width") ||
            !take_number(rest, &width) || !trim(rest).empty()) {
            return fail("expected 'group <number> width <bytes>' or a quoted text");
        }
        if (number < 0 || number >= MSG_GROUP_COUNT) return fail("group number must be 0-99");
        if (width < 1 || width > 255) return fail("width must be 1-255");
        MessageCatalogueGroup& group = (*groups)[std::size_t(number)];
        // A separate flag is needed because a group may be defined without any texts. Refusing a
        // second definition keeps a group's record numbers equal to the order of its lines in one
        // place.
        if (group.defined) return fail("group " + std::to_string(number) + " is defined twice");
        group.defined = true;
        group.width = width;
        current = number;
    }
    return true;
}
