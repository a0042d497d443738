// The per-instance script log: one line per call, indented two spaces per
// depth, control bytes written as "\XX", cut at SCRIPT_LOG_LINE_MAX
// characters, ended by CR LF. The path a script gives is used as it stands
// (UTF-8, either separator); the file is created 0600 because scripts log
// what users type.

#include "script/script_engine.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/format.h"

#include <cstdarg>
#include <fcntl.h>
#include <unistd.h>

namespace {

void write_line(std::FILE* file, int depth, const char* format, va_list args) {
    const std::string text = FormatStringV(format, args);
    std::string line;
    line.reserve(text.size() + 16);
    for (int i = 0; i < depth && line.size() < SCRIPT_LOG_LINE_MAX; ++i) line += "  ";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (line.size() >= SCRIPT_LOG_LINE_MAX) break;
        if (c < 32) {
            line += '\\';
            line += hex[c >> 4];
            line += hex[c & 15];
        } else {
            line += static_cast<char>(c);
        }
    }
    if (line.size() > SCRIPT_LOG_LINE_MAX) line.resize(SCRIPT_LOG_LINE_MAX);
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}

}  // namespace

void Write_script_log(std::FILE* file, int depth, const char* format, ...) {
    if (!file) return;
    va_list args;
    va_start(args, format);
    write_line(file, depth, format, args);
    va_end(args);
}

void Log_instance(ScriptInstance* instance, int depth, const char* format, ...) {
    if (!instance || !instance->log_file || instance->log_muted) return;
    va_list args;
    va_start(args, format);
    write_line(instance->log_file, depth, format, args);
    va_end(args);
}

std::FILE* Open_script_log_file(const std::string& path, bool overwrite) {
    const std::string native = NormalizePath(path);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_APPEND);
    const int fd = ::open(native.c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, overwrite ? "wb" : "ab");
    if (!file) ::close(fd);
    return file;
}

std::string Script_log_time() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return FormatString("%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

void Close_instance_log(ScriptInstance* instance, const char* verb) {
    if (!instance->log_file) return;
    Write_script_log(instance->log_file, 0, "%s", "");
    Write_script_log(instance->log_file, 0, "Logging %s for script \"%s\" at %s", verb, instance->script->name,
                     Script_log_time().c_str());
    std::fclose(instance->log_file);
    instance->log_file = nullptr;
}
