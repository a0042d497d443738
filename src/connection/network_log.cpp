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
std::string g_name;           // configured text; empty: logging off
std::string g_path;           // the file g_name maps to
int g_fd = -1;
std::uint32_t g_append = 0;
std::uint64_t g_bytes_written = 0;
bool g_error_shown = false;
bool g_clock_has_ms = false;
bool g_final = false;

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
    if (g_fd < 0 || length == 0) return;
    const long written = WriteTraceFile(g_fd, data, length);
    // Only what was written (or queued to be) counts toward the limit.
    if (written > 0 && count) g_bytes_written += static_cast<std::uint64_t>(written);
}

void write_time_stamp() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    if (now.wMilliseconds != 0) g_clock_has_ms = true;
    // A clock that only ever reports whole seconds gets tick-based
    // milliseconds, so records within one second stay apart.
    const unsigned ms = g_clock_has_ms ? now.wMilliseconds : GetTickCount() % 1000;
    const std::string stamp = FormatString("\r\n%04u-%02u-%02u %02u:%02u:%02u.%03u: ", now.wYear, now.wMonth,
                                           now.wDay, now.wHour, now.wMinute, now.wSecond, ms);
    write_raw(stamp.data(), stamp.size(), false);
}

void close_file() {
    if (g_fd < 0) return;
    static constexpr char done[] = "Telnet Done\r\n";
    write_raw(done, sizeof done - 1, true);
    CloseTraceFile(g_fd);
    g_fd = -1;
}

void report_open_error(const std::string& path) {
    if (g_error_shown) return;
    g_error_shown = true;
    LogLine(3, NETLOG_MASK, "Network log %s could not be opened (errno %d).", path.c_str(), errno);
    g_name.clear();
    g_path.clear();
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
    return !g_final && !g_name.empty();
}

void Netlog_set_file_name(const char* name) {
    if (!name || !*name) return;
    const std::string text(name, strnlen(name, NAME_LIMIT));
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_final || text == g_name) return;
    const std::string base = last_component(text);
    if (base.empty()) {
        LogLine(3, NETLOG_MASK, "Network log name \"%s\" names no file; the setting is ignored.", text.c_str());
        return;
    }
    close_file();
    g_name = text;
    g_path = JoinPath(JoinPath(Connection_config_folder(), NETLOG_FOLDER), base);
}

void Netlog_set_append(std::uint32_t value) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_append = value;
}

int Netlog_open(bool switching) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_fd >= 0) return 1;
    if (g_final || g_name.empty()) return 0;
    const std::string path = g_path;
    CreateOneDirectory(PathFolder(path));
    MakeFolderPrivate(PathFolder(path));  // the traces show what went to the host
    const bool append = g_append != 0 && !switching;
    if (!append && TracePathExists(path)) {
        // The name is always inside NetLog, so this renames only an old log
        // (or a link planted there, which is moved, never followed).
        const std::string backup = path + ".bak";
        DeleteFilePath(backup);
        MoveFilePath(path, backup, true);
    }
    g_fd = OpenTraceFile(path, append);
    if (g_fd < 0) {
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
        if (limit != 0 && g_bytes_written >= limit - SWITCH_RESERVE) {
            g_bytes_written = 0;
            write_time_stamp();
            static constexpr char line[] = "Logging file maximum size reached.  Switching to a new file.\r\n";
            write_raw(line, sizeof line - 1, true);
            CloseTraceFile(g_fd);
            g_fd = -1;
            g_bytes_written = 0;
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
    if (final_close) g_final = true;
}

std::string Netlog_file_path() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return g_name.empty() ? std::string() : g_path;
}

void Reset_network_log() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_fd >= 0) CloseTraceFile(g_fd);
    g_fd = -1;
    g_name.clear();
    g_path.clear();
    g_append = 0;
    g_bytes_written = 0;
    g_error_shown = false;
    g_clock_has_ms = false;
    g_final = false;
}
