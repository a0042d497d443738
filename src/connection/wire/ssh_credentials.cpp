// The reader of the SSH credential file ("SSHAUTH.DAT"): little-endian
// 16-bit counts and lengths, each value escaped with backslashes. Kept free
// of the program's libraries (header-only pieces aside) so that the SSH
// module can read the file with the same code. Values are secrets: nothing here logs them, and buffers
// that held them are cleared.
#include "connection/wire/ssh_credentials.h"

#include "platform/byte_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// The file open for reading when it is a regular file: a FIFO in its place
// is never waited on (O_NONBLOCK) and a device never read. The SSH module
// builds this file without the platform library, hence its own check.
FILE* open_regular(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "rb");
    if (!f) ::close(fd);
    return f;
}

bool read_exact(FILE* f, void* data, std::size_t size) { return std::fread(data, 1, size, f) == size; }

// Not a copy of the kit's: it reads a stream; the bytes decode with the
// kit's header-only Get_u16le.
int read16(FILE* f, bool* ok) {
    std::uint8_t b[2];
    if (!read_exact(f, b, 2)) {
        *ok = false;
        return 0;
    }
    return Get_u16le(b);
}

}  // namespace

int Read_ssh_credential_file(const std::string& path, int id, std::string* value) {
    if (value) value->clear();
    if (id <= 0) return 0;
    FILE* f = open_regular(path);
    if (!f) return 0;
    bool ok = true;
    int result = 0;
    if (read16(f, &ok) == 1 && ok) {
        const int skipped = read16(f, &ok);
        for (int i = 0; ok && i < skipped; ++i) {
            const int length = read16(f, &ok);
            if (!ok || length == 0 || std::fseek(f, length, SEEK_CUR) != 0) ok = false;
        }
        const int count = ok ? read16(f, &ok) : 0;
        for (int i = 0; ok && i < count; ++i) {
            const int item = read16(f, &ok);
            const int length = read16(f, &ok);
            if (!ok || item == 0 || length == 0) break;
            if (item != id) {
                if (std::fseek(f, length, SEEK_CUR) != 0) break;
                continue;
            }
            // Read exactly `length` bytes: a short file ends the search.
            std::string raw(static_cast<std::size_t>(length), '\0');
            if (!read_exact(f, raw.data(), raw.size())) break;
            std::string out;
            for (std::size_t k = 0; k < raw.size(); ++k) {
                if (raw[k] == '\\' && k + 1 < raw.size()) {
                    ++k;
                    out += raw[k] == '0' ? '\0' : raw[k];
                } else if (raw[k] != '\\') {
                    out += raw[k];
                }  // a trailing backslash escapes nothing
            }
            std::fill(raw.begin(), raw.end(), '\0');
            result = static_cast<int>(out.size());
            if (value) value->swap(out);
            std::fill(out.begin(), out.end(), '\0');
            break;
        }
    }
    std::fclose(f);
    return result;
}
