// Scan data editing (see scan_data_editing.h).
#include "terminal/scan_data_editing.h"

#include "foundation/data_edit_rules.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Edits a scanned byte buffer in place, carrying its length separately so that NUL bytes count as
// data. Apply_scan_handlers runs a linked list of rules through Apply_scan_replace_rule, where a
// later rule sees what an earlier one left, and then strips bytes from both ends. Data without a
// symbology get a prefix and suffix last; other data may first be turned from a Bookland number
// into an ISBN, so the rules work on the converted text. Growing steps are checked against the
// capacity, which leaves the byte after the data free for the terminator.
constexpr DWORD CORE_LOG = 0x10000;
constexpr int SYMBOLOGY_COUNT = 59;  // per-symbology arrays of the configuration
constexpr int BOOKLAND_SYMBOLOGY = 5;

// The bounds are tested before memcmp reads anything: with 5 bytes of data, a 3-byte text at
// position 3 would end at 6 and does not match. An empty text matches at any position inside the
// data or at its end.
bool holds_at(const BYTE* data, int length, int position, const void* text, int text_length) {
    if (position < 0 || text_length < 0 || position + text_length > length) return false;
    return std::memcmp(data + position, text, static_cast<std::size_t>(text_length)) == 0;
}

// Removes `count` bytes from the start; all of them when the count reaches
// the length.
void strip_start(BYTE* data, int& length, int count) {
    if (count <= 0) return;
    if (count >= length) {
        length = 0;
    } else {
        // The two ranges overlap whenever fewer bytes go than stay, hence memmove.
        std::memmove(data, data + count, static_cast<std::size_t>(length - count));
        length -= count;
    }
    LogLine(0, CORE_LOG, "    Removed %d chars from the start", count);
}

// Only the length changes here; the caller writes the new terminator.
void strip_end(int& length, int count) {
    if (count <= 0) return;
    length = count >= length ? 0 : length - count;
    LogLine(0, CORE_LOG, "    Removed %d chars from the end", count);
}

// Puts `text` in front of or behind the data when the result fits within the
// capacity; an affix that does not fit is refused, so no byte of the scan is
// pushed out.
void add_affix(BYTE* data, int& length, const char* text, int text_length, bool in_front, int capacity,
               const char* what) {
    if (text_length <= 0) return;
    if (length + text_length > capacity) {
        LogLine(3, CORE_LOG, "Scan %s of %d bytes refused: %d bytes of data leave no room", what, text_length, length);
        return;
    }
    if (in_front) {
        // The data must move up before the text is copied in, or the text would overwrite its
        // first bytes.
        std::memmove(data + text_length, data, static_cast<std::size_t>(length));
        std::memcpy(data, text, static_cast<std::size_t>(text_length));
    } else {
        std::memcpy(data + length, text, static_cast<std::size_t>(text_length));
    }
    length += text_length;
}

// The tests are combined with "and". Key 0 accepts any symbology; other keys are stored one higher
// than the code, so Key 6 selects symbology 5.
bool rule_matches(int symbology, const DataEditRule& rule, const BYTE* data, int length, int arrival_length) {
    if (rule.Key != 0 && rule.Key != symbology + 1) return false;
    // Both bounds at 0 mean no length test. Once either is set, both apply, inclusively.
    if (rule.MinLength != 0 || rule.MaxLength != 0) {
        const int tested = rule.UseOriginalLength ? arrival_length : length;
        if (tested < rule.MinLength || tested > rule.MaxLength) return false;
    }
    // strnlen stops at the array size, so a text filling the whole field needs no terminator.
    const int test_length = static_cast<int>(strnlen(rule.TestText, sizeof rule.TestText));
    // The condition text is compared within the data only.
    if (test_length > 0 && !holds_at(data, length, rule.TestPosition, rule.TestText, test_length)) return false;
    return true;
}

// Builds the result in a separate buffer in one pass from left to right, so inserted text is never
// searched again: replacing "A" with "XY" turns "ABA" into "XYBXY".
void replace_text(const DataEditRule& rule, BYTE* data, int& length, int capacity) {
    const int from_length = rule.FromTextLength;
    const int to_length = rule.ToTextLength;
    // An empty search text would match everywhere without moving i forward.
    if (from_length == 0) return;
    std::vector<BYTE> work;
    work.reserve(static_cast<std::size_t>(capacity) + 1);
    int i = 0;
    while (i < length) {
        // A match whose replacement no longer fits falls through to the next branch and is copied
        // as ordinary data while there is room.
        if (holds_at(data, length, i, rule.FromText, from_length) &&
            static_cast<int>(work.size()) + to_length <= capacity) {
            work.insert(work.end(), rule.ToText, rule.ToText + to_length);
            i += from_length;
        } else if (static_cast<int>(work.size()) < capacity) {
            work.push_back(data[i++]);
        } else {
            // The result is full: the rest of the data is left off rather
            // than written past the buffer. A replacement that only grows
            // the data can get here.
            LogLine(3, CORE_LOG, "    Replacement cut at %d bytes", capacity);
            break;
        }
    }
    std::memcpy(data, work.data(), work.size());
    length = static_cast<int>(work.size());
}

}  // namespace

// Applies one rule in place. A rule that does not match returns early, leaving data, length and
// terminator as they were; after a match both length and terminator are written, even if the
// operation changed nothing.
void Apply_scan_replace_rule(int symbology, const DataEditRule& rule, BYTE* data, WORD* length_io,
                             WORD arrival_length, int capacity) {
    LogLine(0, CORE_LOG, "  Checking Handler %d(%s%d-%d)[%c]", rule.Key, rule.UseOriginalLength ? "!" : "",
            rule.MinLength, rule.MaxLength, rule.Op ? rule.Op : ' ');
    int length = std::min<int>(*length_io, capacity);
    if (!rule_matches(symbology, rule, data, length, arrival_length)) return;
    LogLine(0, CORE_LOG, "    Matched");
    const int text_length = rule.TextLength;
    switch (rule.Op) {
    case 'A':
        if (length + text_length <= capacity) {
            std::memcpy(data + length, rule.Text, static_cast<std::size_t>(text_length));
            length += text_length;
        }
        break;
    case 'P':
        if (length + text_length <= capacity) {
            std::memmove(data + text_length, data, static_cast<std::size_t>(length));
            std::memcpy(data, rule.Text, static_cast<std::size_t>(text_length));
            length += text_length;
        }
        break;
    case 'C': {
        // 32-bit sum: Start and Count are 16-bit each and must not wrap.
        const long end = static_cast<long>(rule.Start) + rule.Count;
        // The data must begin with the rule's text and reach the end of the cut. Start 3 and Count
        // 4 need at least 7 bytes and turn "ABC12345" into "1234".
        if (length >= end && holds_at(data, length, 0, rule.Text, text_length)) {
            std::memmove(data, data + rule.Start, rule.Count);
            length = rule.Count;
        }
        break;
    }
    case 'I':
        if (length + text_length <= capacity) {
            int position = 0;
            // Anchor 'E' counts back from the end: inserting "-" at Position 2 into "ABCDEF" gives
            // position 4 and "ABCD-EF". Positions beyond the data are clamped to its ends, and any
            // other anchor inserts at the front.
            if (rule.Anchor == 'E') position = std::max(0, length - rule.Position);
            else if (rule.Anchor == 'S') position = std::min<int>(rule.Position, length);
            std::memmove(data + position + text_length, data + position, static_cast<std::size_t>(length - position));
            std::memcpy(data + position, rule.Text, static_cast<std::size_t>(text_length));
            length += text_length;
        }
        break;
    case 'R': {
        int count = 0;
        for (int i = 0; i < length; ++i)
            if (data[i] == rule.From) {
                data[i] = rule.To;
                ++count;
            }
        LogLine(0, CORE_LOG, "    Replaced %d instances of %02Xh with %02Xh", count, rule.From, rule.To);
        break;
    }
    case 'S': {
        // Keep bytes at the anchored end are spared, so data no longer than Keep have nothing to
        // remove.
        if (rule.Remove == 0 || rule.Keep >= length) break;
        // Bytes left on the far side of the removed part. For "ABCDEFGH" with Keep 2 and Remove 3
        // it is 3: anchor 'E' gives "ABCGH", anchor 'S' gives "ABFGH". At zero or below, only the
        // kept bytes survive.
        const int rest = length - rule.Keep - rule.Remove;
        if (rule.Anchor == 'E') {
            if (rest <= 0) {
                std::memmove(data, data + length - rule.Keep, rule.Keep);
                length = rule.Keep;
            } else {
                std::memmove(data + rest, data + length - rule.Keep, rule.Keep);
                length -= rule.Remove;
            }
        } else if (rule.Anchor == 'S') {
            if (rest <= 0) {
                length = rule.Keep;
            } else {
                std::memmove(data + rule.Keep, data + rule.Keep + rule.Remove, static_cast<std::size_t>(rest));
                length -= rule.Remove;
            }
        }
        break;
    }
    case 'X':
        replace_text(rule, data, length, capacity);
        break;
    default:
        break;
    }
    // length is at most capacity here, so this index stays within the capacity + 1 bytes.
    data[length] = 0;
    *length_io = static_cast<WORD>(length);
}

void Apply_scan_handlers(BYTE* data, int symbology, WORD* length_io, int capacity) {
    LogLine(0, CORE_LOG, "Checking bc type %d for ScanHanders", symbology);
    if (symbology == SCAN_SYMBOLOGY_UNTOUCHED || !pConfig) return;
    const TerminalConfig& config = *pConfig;
    int length = std::min<int>(*length_io, capacity);
    WORD current = static_cast<WORD>(length);
    if (symbology == SCAN_SYMBOLOGY_NONE) {
        // Taken before the first rule, so rules with UseOriginalLength test the same length
        // whatever earlier rules did.
        const WORD arrival = current;
        for (const DataEditRule* rule = config.Code100DataRules; rule; rule = rule->Next)
            Apply_scan_replace_rule(symbology, *rule, data, &current, arrival, capacity);
        length = current;
        // Stripping comes before the affixes, so the counts never eat into the configured prefix
        // or suffix.
        strip_start(data, length, config.Code100StripStart);
        strip_end(length, config.Code100StripEnd);
        // The prefix goes first and takes its room first; the suffix must fit in what remains.
        add_affix(data, length, config.Code100Prefix,
                  std::min<int>(config.Code100PrefixLength, sizeof config.Code100Prefix), true, capacity, "prefix");
        add_affix(data, length, config.Code100Suffix,
                  std::min<int>(config.Code100SuffixLength, sizeof config.Code100Suffix), false, capacity, "suffix");
    } else {
        if (config.BooklandToIsbn && symbology == BOOKLAND_SYMBOLOGY) {
            char isbn[ISBN_RESULT_SIZE] = {};
            Bookland_to_isbn(data, length, isbn, config.BooklandOption != 0);
            const int isbn_length = static_cast<int>(std::strlen(isbn));
            // An empty result means the data were no Bookland number, and they go on unconverted.
            if (isbn_length > 0 && isbn_length <= capacity) {
                std::memcpy(data, isbn, static_cast<std::size_t>(isbn_length));
                length = isbn_length;
                current = static_cast<WORD>(length);
            }
        }
        int start = 0;
        int end = 0;
        if (symbology >= 0 && symbology < SYMBOLOGY_COUNT) {
            start = config.ScanStripStart[symbology];
            end = config.ScanStripEnd[symbology];
        }
        const WORD arrival = current;
        for (const DataEditRule* rule = config.ScanDataRules; rule; rule = rule->Next)
            Apply_scan_replace_rule(symbology, *rule, data, &current, arrival, capacity);
        length = current;
        // A per-symbology count of 0 counts as not set and falls back to the general one,
        // separately for start and end. Symbologies outside the arrays arrive here with 0 too.
        if (start == 0) start = config.ScanStripStartAll;
        if (end == 0) end = config.ScanStripEndAll;
        strip_start(data, length, start);
        strip_end(length, end);
    }
    data[length] = 0;
    *length_io = static_cast<WORD>(length);
}

// Drops the "978" and the old check digit, then computes a new check character over the nine
// digits between.
void Bookland_to_isbn(const BYTE* data, int length, char* result, bool hyphenate) {
    if (length != 13 || std::memcmp(data, "978", 3) != 0) return;
    for (int i = 3; i < 13; ++i)
        if (data[i] < '0' || data[i] > '9') return;
    const BYTE* d = data + 3;
    int sum = 0;
    // Weights run from 10 down to 2. For 9780306406157 the digits 030640615 sum to 130, 130 % 11
    // is 9, and c = 2 gives the check character '2'.
    for (int i = 0; i < 9; ++i) sum += (d[i] - '0') * (10 - i);
    const int c = 11 - sum % 11;
    const char check = c == 10 ? 'X' : c == 11 ? '0' : static_cast<char>('0' + c);
    if (!hyphenate) {
        std::memcpy(result, d, 9);
        result[9] = check;
        result[10] = 0;
        return;
    }
    auto number = [&](int first, int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) value = value * 10 + (d[first + i] - '0');
        return value;
    };
    // Hyphen positions after the group and after the publisher, counted in
    // digits from the start; 0 when there is none.
    int group = 0;
    int publisher_end = 0;
    if (d[0] == '0') {
        group = 1;
        // The two digits after the group select the publisher's length: in 030640615 they are 30,
        // so three digits follow and the result is 0-306-40615-2.
        const int p = number(1, 2);
        const int publisher = p <= 19 ? 2 : p <= 69 ? 3 : p <= 84 ? 4 : p <= 89 ? 5 : p <= 94 ? 6 : 7;
        publisher_end = 1 + publisher;
    } else if (d[0] == '1') {
        group = 1;
        // Below 5500 publisher_end stays 0, so no hyphen is set after the publisher.
        const int q = number(1, 4);
        if (q >= 9990) publisher_end = 1 + 7;
        else if (q >= 8698) publisher_end = 1 + 6;
        else if (q >= 5500) publisher_end = 1 + 5;
    } else {
        // The first five digits give only the group's length; 95000, for example, means three
        // digits. No publisher hyphen is set in this branch.
        const int g = number(0, 5);
        group = g <= 79999 ? 1 : g <= 94999 ? 2 : g <= 99599 ? 3 : g <= 99899 ? 4 : 5;
    }
    int out = 0;
    for (int i = 0; i < 9; ++i) {
        if (i > 0 && (i == group || i == publisher_end)) result[out++] = '-';
        result[out++] = static_cast<char>(d[i]);
    }
    result[out++] = '-';
    result[out++] = check;
    result[out] = 0;
}
