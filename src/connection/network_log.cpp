// The network trace log: lazy open, time-stamped records, size-limit
// rotation to a ".bak" file, hex dumps. See network_log.h for where the file
// lives and why.
#include "connection/network_log.h"

#include "connection/connection_folders.h"
#include "foundation/code_page_builtin_ebcdic.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "platform/trace_file.h"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* PROGRAM_VERSION = "7.3.299";
constexpr const char* NETLOG_FOLDER = "NetLog";
constexpr std::size_t NAME_LIMIT = 260;  // characters of a configured name
constexpr DWORD NETLOG_MASK = 0x20;
// The size check leaves room for the switch line written into the old file.
constexpr std::uint64_t SWITCH_RESERVE = 100;

std::recursive_mutex g_lock;  // never destroyed before the process ends
// The log's state, guarded by g_lock; Reset_network_log puts it back whole.
struct NetworkLogState {
    std::string name;  // configured text; empty: logging off
    std::string path;  // the file `name` maps to
    int fd = -1;
    std::uint32_t append = 0;
    std::uint64_t bytes_written = 0;
    bool error_shown = false;
    bool clock_has_ms = false;
    bool final_close = false;
};
NetworkLogState log_state;

// The configured name's last component (either separator), or empty when it
// names no file.
std::string last_component(const std::string& name) {
    const std::size_t cut = name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (base == "." || base == "..") base.clear();
    return base;
}

std::uint64_t size_limit_bytes() {
    const std::uint64_t kb = pConfig ? pConfig->NetworkLogMaxKb : 1024;
    return kb * 1024;  // 64 bits: a limit of 4 GB or more overflows 32
}

void write_raw(const char* data, std::size_t length, bool count) {
    if (log_state.fd < 0 || length == 0) return;
    const long written = WriteTraceFile(log_state.fd, data, length);
    // Only what was written (or queued to be) counts toward the limit.
    if (written > 0 && count) log_state.bytes_written += static_cast<std::uint64_t>(written);
}

void write_time_stamp() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    if (now.wMilliseconds != 0) log_state.clock_has_ms = true;
    // A clock that only ever reports whole seconds gets tick-based
    // milliseconds, so records within one second stay apart.
    const unsigned ms = log_state.clock_has_ms ? now.wMilliseconds : GetTickCount() % 1000;
    const std::string stamp = FormatString("\r\n%04u-%02u-%02u %02u:%02u:%02u.%03u: ", now.wYear, now.wMonth,
                                           now.wDay, now.wHour, now.wMinute, now.wSecond, ms);
    write_raw(stamp.data(), stamp.size(), false);
}

void close_file() {
    if (log_state.fd < 0) return;
    static constexpr char done[] = "Telnet Done\r\n";
    write_raw(done, sizeof done - 1, true);
    CloseTraceFile(log_state.fd);
    log_state.fd = -1;
}

void report_open_error(const std::string& path) {
    if (log_state.error_shown) return;
    log_state.error_shown = true;
    LogLine(3, NETLOG_MASK, "Network log %s could not be opened (errno %d).", path.c_str(), errno);
    log_state.name.clear();
    log_state.path.clear();
    ShowPlatformMessageBox(Utf8ToUtf16(FormatString("Unable to open the log file:\n%s", path.c_str())),
                           u"Log File Error", MB_OK | MB_ICONERROR);
}

char dump_char(BYTE b, bool ebcdic) {
    if (ebcdic) {
        // Code page 037 to Latin-1 for the printable range only.
        if (b < 0x40 || b == 0xBC || b == 0xFF) return '.';
        const BuiltinEbcdicTable* table = GetBuiltinEbcdicTable(37);
        const char16_t wide = table ? table->to_wide[b] : u'.';
        if (wide > 0xFF) return '.';
        b = static_cast<BYTE>(wide);
    }
    return (b < 0x20 || b == 0x7F) ? '.' : static_cast<char>(b);
}

std::string dump_line(const BYTE* bytes, int offset, int count, bool ebcdic) {
    std::string line = FormatString("%4X: ", static_cast<unsigned>(offset));
    for (int i = 0; i < 16; ++i) {
        if (i == 8) line += count > 8 ? " :" : "  ";
        line += i < count ? FormatString(" %02X", bytes[i]) : std::string("   ");
    }
    line += "  ";
    for (int i = 0; i < count; ++i) line += dump_char(bytes[i], ebcdic);
    line += "\r\n";
    return line;
}

}  // namespace

bool Netlog_is_enabled() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return !log_state.final_close && !log_state.name.empty();
}

void Netlog_set_file_name(const char* name) {
    if (!name || !*name) return;
    const std::string text(name, strnlen(name, NAME_LIMIT));
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (log_state.final_close || text == log_state.name) return;
    const std::string base = last_component(text);
    if (base.empty()) {
        LogLine(3, NETLOG_MASK, "Network log name \"%s\" names no file; the setting is ignored.", text.c_str());
        return;
    }
    close_file();
    log_state.name = text;
    log_state.path = JoinPath(JoinPath(Connection_config_folder(), NETLOG_FOLDER), base);
}

void Netlog_set_append(std::uint32_t value) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    log_state.append = value;
}

int Netlog_open(bool switching) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (log_state.fd >= 0) return 1;
    if (log_state.final_close || log_state.name.empty()) return 0;
    const std::string path = log_state.path;
    CreateOneDirectory(PathFolder(path));
    MakeFolderPrivate(PathFolder(path));  // the traces show what went to the host
    const bool append = log_state.append != 0 && !switching;
    if (!append && TracePathExists(path)) {
        // The name is always inside NetLog, so this renames only an old log
        // (or a link planted there, which is moved, never followed).
        const std::string backup = path + ".bak";
        DeleteFilePath(backup);
        MoveFilePath(path, backup, true);
    }
    log_state.fd = OpenTraceFile(path, append);
    if (log_state.fd < 0) {
        report_open_error(path);
        return 0;
    }
    if (!switching) Netlog_write(FormatString("Telnet Started - Version %s\r\n", PROGRAM_VERSION).c_str(), true);
    return 1;
}

int Netlog_write(const char* text, bool time_stamp) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!Netlog_open(false)) return 0;
    if (time_stamp) {
        const std::uint64_t limit = size_limit_bytes();
        if (limit != 0 && log_state.bytes_written >= limit - SWITCH_RESERVE) {
            log_state.bytes_written = 0;
            write_time_stamp();
            static constexpr char line[] = "Logging file maximum size reached.  Switching to a new file.\r\n";
            write_raw(line, sizeof line - 1, true);
            CloseTraceFile(log_state.fd);
            log_state.fd = -1;
            log_state.bytes_written = 0;
            if (!Netlog_open(true)) return 0;  // the record is dropped
        }
        write_time_stamp();
    }
    if (text) write_raw(text, std::strlen(text), true);
    if (text && g_nNetworkLogging && LogLevelEnabled(2))
        LogLine(2, NETLOG_MASK, "Network Logging Data:\r\n%s", text);
    return 1;
}

std::string Netlog_format_hex_dump(const void* buffer, int length, bool ebcdic) {
    std::string out;
    const BYTE* bytes = static_cast<const BYTE*>(buffer);
    for (int offset = 0; bytes && offset < length; offset += 16)
        out += dump_line(bytes + offset, offset, length - offset < 16 ? length - offset : 16, ebcdic);
    return out;
}

void Netlog_hex_dump(const void* buffer, int length, bool ebcdic) {
    if (!buffer || length <= 0) return;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!Netlog_open(false)) return;
    const BYTE* bytes = static_cast<const BYTE*>(buffer);
    std::string chunk;
    for (int offset = 0; offset < length; offset += 16) {
        chunk += dump_line(bytes + offset, offset, length - offset < 16 ? length - offset : 16, ebcdic);
        // Eight lines at a time.
        if (offset % 128 == 112 || offset + 16 >= length) {
            Netlog_write(chunk.c_str(), false);
            chunk.clear();
        }
    }
}

void Netlog_close(bool final_close) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    close_file();
    if (final_close) log_state.final_close = true;
}

std::string Netlog_file_path() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return log_state.name.empty() ? std::string() : log_state.path;
}

void Reset_network_log() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (log_state.fd >= 0) CloseTraceFile(log_state.fd);
    log_state = {};
}
