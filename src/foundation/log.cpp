// The process-wide text log: settings, the line writer, rotation, the
// configuration file "qvlogcfg.txt" and the four entry points.
//
// Level and filter are read without the lock (callers pre-test them through
// LogSettingsTable); every other piece of state is touched only under the
// log lock, which is re-entrant so that the rotation inside a write and the
// header written after a reopen can take it again on the same thread.
//
// After CloseLog the entry points return -1 without touching the file and
// SetLogSettings / LoadLogConfig are ignored: the program closes the log as its
// very last step, and a late caller (a static destructor, a thread still
// winding down) must neither crash nor reopen the file. Only
// ResetLogForTesting brings the log back to its initial state.
#include "foundation/log.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/lock.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "platform/write_behind.h"

#include <atomic>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr DWORD INITIAL_MAX_SIZE = 102400;
constexpr DWORD MIN_MAX_SIZE = 1024;
constexpr WORD MAX_BACKUP_COUNT = 1024;
constexpr const char* DEFAULT_FILE_NAME = "qvlog.log";
constexpr const char* CONFIG_FILE_NAME = "qvlogcfg.txt";

// A formatted line lives in a 5000-byte buffer; the text (with its prefix) is
// cut at 4995 bytes so that CR LF and the terminating 0 always fit.
constexpr std::size_t LINE_BUFFER_SIZE = 5000;
constexpr std::size_t LINE_LIMIT = 4995;
// One entry's text (a dump of many lines) is read up to this many bytes;
// the rest is cut, its last line ending in "...".
constexpr std::size_t MAX_ENTRY_TEXT = 256 * 1024;

// The configuration file is small; anything past this is ignored.
constexpr std::size_t CONFIG_READ_LIMIT = 2048;
// The file name is built in a buffer of this size (room for the 0).
constexpr std::size_t NAME_BUFFER_SIZE = 260;

const char* const LEVEL_TAGS[] = {"VE", "CO", "IN", "WA", "AS", "CR"};

struct LogState {
    DWORD level = LOG_LEVEL_OFF;
    DWORD filter = 0xFFFFFFFF;
    DWORD max_size = INITIAL_MAX_SIZE;
    WORD backup_count = 1;
    // Heap copy made with malloc, or DEFAULT_FILE_NAME, or null.
    char* file_name = nullptr;

    int fd = -1;
    DWORD bytes_written = 0;
    bool clock_gave_milliseconds = false;
    // Set by the first SetLogSettings ("the lock exists").
    bool started = false;
    std::atomic<bool> closed{false};
};

LogState log_state;

// Never destroyed: a thread that logs while the process exits, or after
// CloseLog, must still find a valid lock.
CriticalSection& log_lock() {
    static CriticalSection* lock = new CriticalSection;
    return *lock;
}

DWORD load_relaxed(DWORD& value) { return std::atomic_ref<DWORD>(value).load(std::memory_order_relaxed); }
void store_relaxed(DWORD& value, DWORD v) { std::atomic_ref<DWORD>(value).store(v, std::memory_order_relaxed); }

// A message box raised while the lock is held is shown only after the lock is
// left: the box may wait for the user-interface thread, which may be waiting
// for the lock to log.
thread_local std::optional<PlatformMessageBox> t_pending_box;

void show_pending_box() {
    if (!t_pending_box) return;
    const PlatformMessageBox box = std::move(*t_pending_box);
    t_pending_box.reset();
    ShowPlatformMessageBox(box.text, box.caption, box.flags);
}

// Holds the log lock; on leaving, shows a box that was raised under it.
class LockedScope {
public:
    LockedScope() { log_lock().Enter(); }
    ~LockedScope() {
        log_lock().Leave();
        show_pending_box();
    }
    LockedScope(const LockedScope&) = delete;
    LockedScope& operator=(const LockedScope&) = delete;
};

bool has_separator(std::string_view path) { return path.find_first_of("\\/") != std::string_view::npos; }

void free_file_name() {
    if (log_state.file_name && log_state.file_name != DEFAULT_FILE_NAME) std::free(log_state.file_name);
    log_state.file_name = nullptr;
    LogFileName = nullptr;
}

// Lines already queued for the file are written before it is closed.
void close_file() {
    if (log_state.fd >= 0) CloseBehind(log_state.fd);
    log_state.fd = -1;
}

std::size_t format_prefix(char* buffer, std::size_t size, DWORD level);

// Stands in the file where lines were refused because the disk fell behind:
// called while the line that fits is queued (under the log lock), and by the
// exit's bounded drain for what it left out (which takes the lock here).
std::string dropped_lines_line(unsigned long dropped) {
    log_lock().Enter();
    struct Leave {
        ~Leave() { log_lock().Leave(); }
    } leave;
    char buffer[LINE_BUFFER_SIZE];
    const std::size_t used = format_prefix(buffer, sizeof buffer, 3);
    std::string line(buffer, used);
    line += FormatString("%lu lines dropped\r\n", static_cast<DWORD>(dropped));
    log_state.bytes_written += static_cast<DWORD>(line.size());
    return line;
}

// The write itself happens on the write-behind thread when it runs (the
// file is opened O_DSYNC, and a disk flush per line must not hold up the
// thread that logs); write errors are ignored.
void write_bytes(const char* data, std::size_t length) { WriteBehind(log_state.fd, data, length, dropped_lines_line); }

int format_line(bool time_stamped, bool line_end, DWORD level, const char* format, va_list* args);
void open_log_file();

// Time-stamped level-0 line that bypasses the level and mask tests, so even a
// log that is off holds it.
void write_log_header() {
    const DWORD level = load_relaxed(log_state.level);
    const DWORD filter = load_relaxed(log_state.filter);
    const std::string text = FormatString("Tarnwick log file, level %lu, filter 0x%08X", level, filter);
    format_line(true, true, 0, text.c_str(), nullptr);
}

void open_log_file() {
    close_file();
    log_state.bytes_written = 0;
    if (!log_state.file_name || !*log_state.file_name) return;

    // A name with a folder part (either separator) is used as given; a bare
    // name lives beside the executable.
    const std::string path = has_separator(log_state.file_name)
                                 ? NormalizePath(log_state.file_name)
                                 : JoinPath(GetExecutableFolder(), log_state.file_name);

    const WORD backups = log_state.backup_count;
    for (int d = backups; d >= 1; --d) {
        const std::string source = d == 1 ? path : FormatString("%s.%d", path.c_str(), d - 1);
        const std::string target = FormatString("%s.%d", path.c_str(), d);
        if (d == backups) DeleteFilePath(target);
        MoveFilePath(source, target, false);  // failures are ignored
        // Older logs were created readable by all; they may hold typed text.
        ::chmod(target.c_str(), 0600);
    }

    // One write per line and O_DSYNC: each line is on disk when the call
    // returns, as a log read after a crash or a power loss needs.
    // Private to the user: a trace may hold what was typed and sent.
    log_state.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_DSYNC, 0600);
    if (log_state.fd >= 0) ::fchmod(log_state.fd, 0600);  // a file that was there keeps its mode otherwise
    if (log_state.fd < 0) {
        const int error = errno;
        const std::string text = FormatString("Error %d opening \"%s\"", error, path.c_str());
        t_pending_box = PlatformMessageBox{Utf8ToUtf16(text), Utf8ToUtf16(GetExecutablePath()),
                                           MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND};
    }
    write_log_header();
}

// The level's tag and the local time, "VE 2026-01-01 00:00:00.000 | ".
std::size_t format_prefix(char* buffer, std::size_t size, DWORD level) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Some clocks give whole seconds only; until the clock has once shown
    // milliseconds, the tick count stands in so lines can still be ordered.
    DWORD ms = now.wMilliseconds;
    if (ms != 0)
        log_state.clock_gave_milliseconds = true;
    else if (!log_state.clock_gave_milliseconds)
        ms = GetTickCount() % 1000;
    const char* tag = level < 6 ? LEVEL_TAGS[level] : "??";
    const int n = Format(buffer, size, "%s %04u-%02u-%02u %02u:%02u:%02u.%03u | ", tag, unsigned{now.wYear},
                         unsigned{now.wMonth}, unsigned{now.wDay}, unsigned{now.wHour}, unsigned{now.wMinute},
                         unsigned{now.wSecond}, unsigned{ms});
    return n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), LINE_LIMIT) : 0;
}

// Length of the UTF-8 sequence that starts at `at` (2-4), or 0 when the
// bytes there are not one; `code` gets its code point.
std::size_t utf8_sequence(std::string_view s, std::size_t at, unsigned* code) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(at);
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return 0;
    unsigned c = lead & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(at + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code = c;
    return n;
}

// One line of a log entry: the prefix (may be empty), then the text with
// every control character written as "\xHH" (C0, DEL, and a byte 0x80-0x9F
// that is no part of a UTF-8 sequence) or "\u00HH" (a C1 control in UTF-8),
// so that a terminal or viewer showing the log obeys none of them; cut at
// LINE_LIMIT bytes, the last three being "...", as any long line is.
// Returns the bytes placed in `line`.
std::size_t compose_line(char* line, std::string_view prefix, std::string_view text, bool cut) {
    std::size_t used = prefix.size();
    std::memcpy(line, prefix.data(), used);
    // One byte past the limit marks a line that was too long.
    const auto append = [&](const char* bytes, std::size_t count) {
        const std::size_t n = std::min(count, LINE_LIMIT + 1 - used);
        std::memcpy(line + used, bytes, n);
        used += n;
    };
    char escape[8];
    for (std::size_t i = 0; i < text.size() && used <= LINE_LIMIT;) {
        std::size_t run = i;
        while (run < text.size() && static_cast<unsigned char>(text[run]) >= 0x20 &&
               static_cast<unsigned char>(text[run]) < 0x7F)
            ++run;
        if (run > i) {
            append(text.data() + i, run - i);
            i = run;
            continue;
        }
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        unsigned code = 0;
        const std::size_t sequence = byte >= 0x80 ? utf8_sequence(text, i, &code) : 0;
        if (sequence > 0 && !(code >= 0x80 && code <= 0x9F)) {
            append(text.data() + i, sequence);
        } else if (sequence > 0) {
            append(escape, static_cast<std::size_t>(std::snprintf(escape, sizeof escape, "\\u%04X", code)));
        } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
            append(escape, static_cast<std::size_t>(std::snprintf(escape, sizeof escape, "\\x%02X", byte)));
        } else {
            // A byte of another code page (0xA0-0xFF) stays as it is.
            append(text.data() + i, 1);
        }
        i += sequence > 0 ? sequence : 1;
    }
    if (used > LINE_LIMIT) {
        used = LINE_LIMIT;
        std::memcpy(line + used - 3, "...", 3);
    } else if (cut) {
        used = std::min(used + 3, LINE_LIMIT);
        std::memcpy(line + used - 3, "...", 3);
    }
    return used;
}

// Shared writer of all entry points; runs under the log lock. With args null
// the text is taken verbatim (no % processing).
//
// This is the one place every caller's text passes, outside text among it
// (a page's META content, a server's header lines, a cookie's name): a
// line break in a time-stamped entry starts a new line with the entry's own
// prefix, so no text can pass for a line the log wrote itself; in an entry
// without time stamp it is escaped like any other control character.
int format_line(bool time_stamped, bool line_end, DWORD level, const char* format, va_list* args) {
    CriticalSectionLock hold(log_lock());
    if (time_stamped && log_state.bytes_written >= log_state.max_size) open_log_file();

    char prefix[LINE_BUFFER_SIZE];
    const std::size_t prefix_length = time_stamped ? format_prefix(prefix, sizeof prefix, level) : 0;

    // The caller's text: in the line buffer when it fits one line, else on
    // the heap up to MAX_ENTRY_TEXT bytes (a dump of many lines).
    const char* raw = format ? format : "";
    char small[LINE_BUFFER_SIZE];
    std::string large;
    std::string_view text;
    bool cut = false;
    if (args) {
        va_list copy;
        va_copy(copy, *args);
        const int n = FormatV(small, sizeof small, raw, copy);
        va_end(copy);
        if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
            text = std::string_view(small, static_cast<std::size_t>(n));
        } else if (n >= 0) {
            const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(n), MAX_ENTRY_TEXT);
            large.resize(kept + 1);
            va_copy(copy, *args);
            FormatV(large.data(), large.size(), raw, copy);
            va_end(copy);
            large.resize(kept);
            text = large;
            cut = kept < static_cast<std::size_t>(n);
        } else {
            // A format the formatter refuses: keep the caller's text as it
            // stands rather than losing the line.
            args = nullptr;
        }
    }
    if (!args) {
        text = raw;
        if (text.size() > MAX_ENTRY_TEXT) {
            text = text.substr(0, MAX_ENTRY_TEXT);
            cut = true;
        }
    }

    char line[LINE_BUFFER_SIZE];
    std::size_t total = 0;
    const auto emit = [&](std::string_view piece, bool last) {
        std::size_t used = compose_line(line, std::string_view(prefix, prefix_length), piece, last && cut);
        if (line_end || !last) {
            line[used++] = '\r';
            line[used++] = '\n';
        }
        if (log_state.fd >= 0) write_bytes(line, used);
        total += used;
    };
    if (!time_stamped) {
        emit(text, true);
    } else {
        // Each line of the text (LF or CR LF ends one) is a line of its own;
        // a line break at the very end adds no empty line.
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find('\n', start);
            std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (!piece.empty() && piece.back() == '\r' && end != std::string_view::npos) piece.remove_suffix(1);
            const bool last = end == std::string_view::npos || end + 1 == text.size();
            emit(piece, last);
            if (last) break;
            start = end + 1;
        }
    }
    log_state.bytes_written += static_cast<DWORD>(total);  // counted also without a file
    return static_cast<int>(total);
}

// -1 level too low (or the log closed), -2 mask not enabled, 0 to write.
int entry_test(DWORD level, DWORD mask) {
    if (level < load_relaxed(log_state.level)) return -1;
    if ((mask & load_relaxed(log_state.filter)) != mask) return -2;
    if (log_state.closed.load(std::memory_order_acquire)) return -1;
    return 0;
}

// LogTrace and LogHexDump write only at configured level 0 and need their
// own filter bit as well as the caller's mask.
int level0_test(DWORD mask, DWORD own_bit) {
    if (load_relaxed(log_state.level) != 0) return -1;
    if ((mask & load_relaxed(log_state.filter)) != mask) return -2;
    if ((load_relaxed(log_state.filter) & own_bit) == 0) return -3;
    if (log_state.closed.load(std::memory_order_acquire)) return -1;
    return 0;
}

void write_dump_rows(const BYTE* bytes, DWORD length, std::uint64_t secret_begin, std::uint64_t secret_end) {
    for (std::uint64_t offset = 0; offset < length; offset += 16) {
        std::string row = FormatString("%4X: ", static_cast<unsigned>(offset));
        std::string chars;
        for (std::uint64_t column = 0; column < 16; ++column) {
            const std::uint64_t at = offset + column;
            const bool present = at < length;
            if (column == 8) row += present ? " :" : "  ";
            if (!present) {
                row += "   ";
                continue;
            }
            if (at >= secret_begin && at < secret_end) {
                row += " **";
                chars += '*';
                continue;
            }
            const BYTE b = bytes[at];
            row += FormatString(" %02X", unsigned{b});
            chars += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
        }
        row += "  ";
        row += chars;
        format_line(false, true, 0, row.c_str(), nullptr);
    }
    format_line(false, true, 0, "", nullptr);
}

int hex_dump(DWORD mask, const void* data, DWORD length, std::uint64_t secret_begin, std::uint64_t secret_end,
             const char* heading, va_list* args) {
    if (const int refused = level0_test(mask, LOG_HEXDUMP)) return refused;
    LockedScope hold;
    if (log_state.closed.load(std::memory_order_acquire)) return -1;
    // Heading and rows stay together: the lock is held for the whole dump.
    if (heading) format_line(true, true, 0, heading, args);
    if (!data) length = 0;
    write_dump_rows(static_cast<const BYTE*>(data), length, secret_begin, secret_end);
    return 1;
}

// Numbers as the 32-bit C library's strtoul with base 0 reads them: leading
// blanks, a sign, "0x" for hexadecimal, a leading 0 for octal; a value past
// 32 bits becomes 0xFFFFFFFF; a minus sign negates modulo 2^32.
DWORD parse_number(const char* p) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (;; ++p) {
        // Past 'f' no letter is a digit of the bases read here (8, 10, 16).
        const int digit = Hex_value(static_cast<unsigned char>(*p));
        if (digit < 0 || static_cast<unsigned>(digit) >= base) break;
        value = value * base + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFu) overflow = true, value = 0xFFFFFFFFu;
    }
    if (overflow) return 0xFFFFFFFFu;
    const DWORD result = static_cast<DWORD>(value);
    return negative ? static_cast<DWORD>(0u - result) : result;
}

// Base name of a module (from after its last separator up to its last dot);
// empty when the name cannot be read or holds no separator. A handle is one
// that dlopen returned; null names the executable.
std::string module_base_name(void* module_handle) {
    std::string path;
    if (!module_handle) {
        path = GetExecutablePath();
    } else {
        link_map* map = nullptr;
        if (dlinfo(module_handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = map->l_name;
    }
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return {};
    std::string name = path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

// Appends to the fixed-size name buffer, cutting what does not fit.
void append_bounded(std::string& buffer, std::string_view text) {
    const std::size_t room = NAME_BUFFER_SIZE - 1 - std::min(buffer.size(), NAME_BUFFER_SIZE - 1);
    buffer.append(text.substr(0, room));
}

bool key_at(const char* p, const char* key, const char*& value) {
    const std::size_t n = std::strlen(key);
    if (std::strncmp(p, key, n) != 0) return false;
    value = p + n;
    return true;
}

}  // namespace

const LogEntryPointTable LogEntryPoints = {LogWrite, LogLine, LogTrace, LogHexDump};
void* const LogSettingsTable[4] = {&log_state.level, &log_state.filter, &log_state.max_size, &log_state.backup_count};
const char* LogFileName = nullptr;
const char* const LogAssertFormat = "Failed assert: %s, %05d";

WORD g_nNetworkLogging = 0;
WORD g_nScreenReformatterLogging = 0;

int LogWrite(DWORD level, DWORD mask, const char* format, ...) {
    if (const int refused = entry_test(level, mask)) return refused;
    va_list args;
    va_start(args, format);
    int result;
    {
        LockedScope hold;
        result = log_state.closed.load() ? -1 : format_line(false, false, level, format, &args);
    }
    va_end(args);
    return result;
}

int LogLine(DWORD level, DWORD mask, const char* format, ...) {
    if (const int refused = entry_test(level, mask)) return refused;
    va_list args;
    va_start(args, format);
    int result;
    {
        LockedScope hold;
        result = log_state.closed.load() ? -1 : format_line(true, true, level, format, &args);
    }
    va_end(args);
    return result;
}

int LogTrace(int entering, DWORD mask, const void* code_address, int line, const char* format, ...) {
    if (const int refused = level0_test(mask, LOG_TRACE)) return refused;
    // The address is printed as passed: reading code at a caller-given
    // address to follow a jump stub is not safe here.
    const std::string trace = FormatString("%s %p (%d): ", entering ? "-->" : "<--", code_address, line) +
                              std::string(format ? format : "");
    va_list args;
    va_start(args, format);
    int result;
    {
        LockedScope hold;
        result = log_state.closed.load() ? -1 : format_line(true, true, 0, trace.c_str(), &args);
    }
    va_end(args);
    return result;
}

int LogHexDump(DWORD mask, const void* data, DWORD length, const char* heading, ...) {
    va_list args;
    va_start(args, heading);
    const int result = hex_dump(mask, data, length, 0, 0, heading, &args);
    va_end(args);
    return result;
}

int LogHexDumpMasked(DWORD mask, const void* data, DWORD length, DWORD secret_offset, DWORD secret_length,
                     const char* heading, ...) {
    va_list args;
    va_start(args, heading);
    const std::uint64_t begin = secret_offset;
    const int result = hex_dump(mask, data, length, begin, begin + secret_length, heading, &args);
    va_end(args);
    return result;
}

int LogScanData(DWORD level, DWORD mask, const char* heading, int code, std::size_t length) {
    return LogLine(level, mask, "%s code %d, %lu bytes, masked", heading ? heading : "Scan data:", code,
                   static_cast<DWORD>(length));
}

void SetLogSettings(DWORD level, DWORD filter, const char* file_name, DWORD max_size, WORD backup_count) {
    if (log_state.closed.load(std::memory_order_acquire)) return;
    LockedScope hold;
    if (log_state.closed.load()) return;

    bool reopen = !log_state.started;
    log_state.started = true;

    if (!file_name) {
        free_file_name();
        reopen = true;
    } else if (!log_state.file_name || std::strcmp(file_name, log_state.file_name) != 0) {
        // Copy before freeing: the caller may pass LogFileName itself.
        char* copy = strdup(file_name);
        free_file_name();
        log_state.file_name = copy ? copy : const_cast<char*>(DEFAULT_FILE_NAME);
        reopen = true;
    }
    LogFileName = log_state.file_name;

    store_relaxed(log_state.level, level);
    store_relaxed(log_state.filter, filter);
    log_state.max_size = std::max(max_size, MIN_MAX_SIZE);
    log_state.backup_count = std::min(backup_count, MAX_BACKUP_COUNT);

    if (reopen) open_log_file();
}

LogSettings ReadLogConfig(const char* module_path, void* module_handle, LogSettings settings) {
    const std::string module = module_path ? module_path : "";
    const std::size_t slash = module.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string(".") : module.substr(0, slash);
    const std::string config_path = ResolveFileNoCase(folder, CONFIG_FILE_NAME);

    std::string name_buffer;
    bool name_set = false;
    if (std::optional<std::string> contents = ReadFileToString(config_path, CONFIG_READ_LIMIT)) {
        std::string text = std::move(*contents);
        if (text.size() > CONFIG_READ_LIMIT) text.resize(CONFIG_READ_LIMIT);
        const char* const begin = text.c_str();  // terminated by the string
        const std::size_t size = text.size();
        for (std::size_t i = 0; i < size; ++i) {
            const auto here = static_cast<unsigned char>(begin[i]);
            // A key begins its line: at the start of the text, or after a
            // control byte when the byte itself is not a blank.
            if (i > 0 && !(static_cast<unsigned char>(begin[i - 1]) < 0x20 && here > 0x20)) continue;
            const char* p = begin + i;
            const char* value = nullptr;
            if (key_at(p, "file=", value)) {
                std::size_t n = 0;
                while (value[n] && static_cast<unsigned char>(value[n]) >= 0x20 &&
                       static_cast<unsigned char>(value[n]) < 0x80)
                    ++n;
                if (n >= 1 && n < NAME_BUFFER_SIZE) {
                    append_bounded(name_buffer, std::string_view(value, n));
                    name_set = true;
                }
            } else if (key_at(p, "level=", value)) {
                settings.level = parse_number(value);
            } else if (key_at(p, "filter=", value)) {
                settings.filter = parse_number(value);
            } else if (key_at(p, "max=", value)) {
                settings.max_size = parse_number(value);
            } else if (key_at(p, "backup=", value)) {
                settings.backup_count = static_cast<WORD>(parse_number(value));
            } else if (key_at(p, "screenreformatter=", value)) {
                g_nScreenReformatterLogging = static_cast<WORD>(parse_number(value));
            } else if (key_at(p, "networklogging=", value)) {
                g_nNetworkLogging = static_cast<WORD>(parse_number(value));
            } else if (key_at(p, "prepend_module=", value)) {
                if (parse_number(value) != 0) {
                    const std::string base = module_base_name(module_handle);
                    if (!base.empty()) {
                        // Either order of "file=" and this line gives
                        // module, underscore, file name.
                        std::string prefixed;
                        append_bounded(prefixed, base);
                        append_bounded(prefixed, "_");
                        append_bounded(prefixed, name_buffer);
                        name_buffer = std::move(prefixed);
                    }
                }
            }
        }
    }
    if (name_set) settings.file_name = name_buffer;
    return settings;
}

void LoadLogConfig(const char* module_path, void* module_handle) {
    if (log_state.closed.load(std::memory_order_acquire)) return;
    LogSettings current = GetLogSettings();
    if (current.file_name.empty()) current.file_name = DEFAULT_FILE_NAME;
    const LogSettings read = ReadLogConfig(module_path, module_handle, current);
    SetLogSettings(read.level, read.filter, read.file_name.c_str(), read.max_size, read.backup_count);
}

void CloseLog() {
    LockedScope hold;
    log_state.closed.store(true, std::memory_order_release);
    store_relaxed(log_state.level, LOG_LEVEL_OFF);
    close_file();
    free_file_name();
    // The last line is on disk before the program goes on to exit.
    StopWriteBehind();
}

LogSettings GetLogSettings() {
    LockedScope hold;
    LogSettings settings;
    settings.level = log_state.level;
    settings.filter = log_state.filter;
    settings.max_size = log_state.max_size;
    settings.backup_count = log_state.backup_count;
    if (log_state.file_name) settings.file_name = log_state.file_name;
    return settings;
}

bool LogLevelEnabled(DWORD level) { return level >= load_relaxed(log_state.level); }

void ResetLogForTesting() {
    LockedScope hold;
    close_file();
    free_file_name();
    store_relaxed(log_state.level, LOG_LEVEL_OFF);
    store_relaxed(log_state.filter, 0xFFFFFFFF);
    log_state.max_size = INITIAL_MAX_SIZE;
    log_state.backup_count = 1;
    log_state.bytes_written = 0;
    log_state.clock_gave_milliseconds = false;
    log_state.started = false;
    log_state.closed.store(false);
    g_nNetworkLogging = 0;
    g_nScreenReformatterLogging = 0;
}
