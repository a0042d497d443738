// The scripts file over the session-monitor channel: the console downloads
// it in chunks (type 70) and replaces it (type 71).
//
// An upload is written to a file of its own, in a folder only this user can
// enter, next to the scripts file; the scripts file is replaced by a rename
// only when the last chunk has arrived. A console that leaves mid-upload, or
// sends a chunk out of order, leaves the scripts file as it was. No name
// comes from the wire.
#include "connection/monitor_internal.h"

#include "connection/monitor_protocol.h"
#include "connection/session_monitor.h"
#include "foundation/log.h"
#include "platform/byte_io.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "session/script_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD LOG_MONITOR = 0x10000 | 0x20;
constexpr std::size_t DOWNLOAD_CHUNK = 8000;
// Larger than any scripts file the engine loads; an upload past it is
// abandoned.
constexpr std::uint64_t UPLOAD_LIMIT = 8u << 20;

// Lives across consoles until the upload ends or is abandoned.
struct Upload {
    int fd = -1;
    std::string folder;  // the private folder
    std::string temp;    // the file in it
    std::string target;  // the scripts file
    DWORD transfer = 0;
    DWORD expected = 0;
    std::uint64_t size = 0;
};

Upload upload;

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The scripts file name with its extension replaced by ".BAK".
std::string backup_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".BAK";
    return path.substr(0, dot) + ".BAK";
}

void remove_temp() {
    if (upload.fd >= 0) ::close(upload.fd);
    if (!upload.temp.empty()) ::unlink(upload.temp.c_str());
    if (!upload.folder.empty()) ::rmdir(upload.folder.c_str());
    upload = Upload{};
}

void abandon(const char* why) {
    if (upload.fd < 0) return;
    LogLine(2, LOG_MONITOR, "Session monitor: scripts-file upload abandoned (%s); the scripts file is unchanged", why);
    remove_temp();
}

bool start(const std::string& target, DWORD transfer) {
    std::string pattern = folder_of(target) + "/.monitor-upload-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        LogLine(3, LOG_MONITOR, "Session monitor: no folder for the scripts-file upload (error %d)", errno);
        return false;
    }
    upload.folder = name.data();
    upload.temp = upload.folder + "/upload";
    upload.fd = ::open(upload.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (upload.fd < 0) {
        LogLine(3, LOG_MONITOR, "Session monitor: the scripts-file upload cannot be written (error %d)", errno);
        remove_temp();
        return false;
    }
    upload.target = target;
    upload.transfer = transfer;
    upload.expected = 1;
    return true;
}

bool write_chunk(const BYTE* data, std::uint32_t count) {
    if (upload.size + count > UPLOAD_LIMIT) {
        abandon("larger than a scripts file may be");
        return false;
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(upload.fd, data + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            abandon("short write");
            return false;
        }
        done += std::size_t(n);
    }
    upload.size += count;
    return true;
}

// The last chunk: the old file becomes the backup and the upload takes its
// name.
void finish() {
    const bool flushed = ::fsync(upload.fd) == 0;
    const bool closed = ::close(upload.fd) == 0;
    upload.fd = -1;
    if (!flushed || !closed) {
        upload.fd = -1;
        LogLine(3, LOG_MONITOR, "Session monitor: the scripts-file upload could not be completed");
        remove_temp();
        return;
    }
    const std::string backup = backup_name(upload.target);
    struct stat st {};
    if (::lstat(upload.target.c_str(), &st) == 0) {
        ::unlink(backup.c_str());
        ::rename(upload.target.c_str(), backup.c_str());
    }
    if (::rename(upload.temp.c_str(), upload.target.c_str()) != 0) {
        LogLine(3, LOG_MONITOR, "Session monitor: the uploaded scripts file could not be put in place (error %d)",
                errno);
        ::rename(backup.c_str(), upload.target.c_str());
        remove_temp();
        return;
    }
    upload.temp.clear();
    LogLine(1, LOG_MONITOR, "Session monitor: scripts file replaced from the console (%llu bytes)",
            static_cast<unsigned long long>(upload.size));
    remove_temp();
    Scripts().Scripts_file_replaced();
}

}  // namespace

void SM_receive_scripts_chunk(const SmReceived& m) {
    // transfer identifier, chunk number, byte count, then exactly that many
    // bytes.
    if (m.length < 12) return;
    const DWORD transfer = Get_u32le(m.body.data());
    const DWORD chunk = Get_u32le(m.body.data() + 4);
    const std::uint32_t count = Get_u32le(m.body.data() + 8);
    if (std::uint64_t(12) + count != m.length) return;
    const std::string target = Scripts().Scripts_file_name();
    if (target.empty()) return;
    const BYTE* data = m.body.data() + 12;
    if (chunk == 0) {
        abandon("a new upload started");
        if (count == 0) {
            ::unlink(target.c_str());
            LogLine(1, LOG_MONITOR, "Session monitor: scripts file deleted by the console");
            Scripts().Scripts_file_replaced();
            return;
        }
        if (start(target, transfer)) write_chunk(data, count);
        return;
    }
    if (upload.fd < 0) return;
    if (transfer != upload.transfer || chunk != upload.expected) return abandon("a chunk out of order");
    if (target != upload.target) return abandon("the scripts file changed");
    if (count == 0) return finish();
    if (write_chunk(data, count)) ++upload.expected;
}

void SM_abandon_scripts_upload() { abandon("the monitor was reset"); }

void SM_send_scripts_file() {
    if (!SM_is_attached()) return;
    const DWORD transfer = GetTickCount();
    DWORD chunk = 0;
    const std::string path = Scripts().Scripts_file_name();
    // Opened as every configuration input is: a FIFO or a device in the
    // file's place would hold this thread for ever, so only a regular file
    // is sent; anything else there is logged and sent as an empty file.
    std::string reason;
    std::FILE* file = path.empty() ? nullptr : OpenRegularFile(path, UPLOAD_LIMIT, &reason);
    if (!file && !path.empty() && LastFileError() != ENOENT)
        LogLine(3, LOG_MONITOR, "Session monitor: scripts file %s not sent: %s", path.c_str(), reason.c_str());
    std::vector<BYTE> body(12 + DOWNLOAD_CHUNK);
    Put_u32le(&body[0], transfer);
    if (file) {
        for (;;) {
            const std::size_t n = std::fread(body.data() + 12, 1, DOWNLOAD_CHUNK, file);
            if (n == 0) break;
            Put_u32le(&body[4], chunk++);
            Put_u32le(&body[8], std::uint32_t(n));
            if (!SM_send_message(SM_SCRIPTS_DOWNLOAD, 0, body.data(), int(12 + n))) break;
        }
        std::fclose(file);
    }
    // The closing chunk, also when the file could not be opened.
    Put_u32le(&body[4], chunk);
    Put_u32le(&body[8], 0);
    SM_send_message(SM_SCRIPTS_DOWNLOAD, 0, body.data(), 12);
}
