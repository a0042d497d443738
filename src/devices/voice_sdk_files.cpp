/*
 * Unpacks an archive of project and grammar files into a folder private to the user. ExtractFiles
 * reads the whole archive, secures the folder, then lets Read_sdk_files walk the entries and hand
 * each complete one to a callback. The callback filters the name, rewrites projects through
 * Rewrite_sdk_project, and replaces a file only when its bytes differ. Write_sdk_files builds the
 * same layout in memory, so reader and writer must change together.
 */
#include "devices/voice_sdk_files.h"

#include "foundation/log.h"
#include "platform/byte_io.h"
#include "platform/files.h"
#include "platform/local_channel.h"
#include "platform/registry.h"
#include "platform/text_kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr DWORD VOICE_LOG_MASK = LOG_EXTENSIONS;
// The literal is shorter than the array, so the language fills the rest with zeros; the reader's
// memcmp covers those zeros too.
constexpr char SDK_FILES_TAG[SDK_FILES_TAG_SIZE] = "Tarnwick Data Collection";
// The largest sdkfiles.bin read: far above a set of projects and grammars.
constexpr std::size_t SDK_FILES_SIZE_LIMIT = 256u << 20;

// Works one character at a time, so the ampersands it inserts are not escaped again. Apostrophes
// pass unchanged, which is valid because the result stands between double quotes.
std::string xml_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Whether the file at `path` is a regular file (not a link) holding exactly `bytes`.
bool same_file_there(const std::string& path, std::string_view bytes) {
    // The limit is one byte above the wanted size, so a longer file need not be read whole to be
    // found different.
    const auto existing = ReadRegularFile(path, bytes.size() + 1, nullptr, false);
    return existing && *existing == bytes;
}

// Creates the file anew: whatever is at the name (a file, a planted link) is
// removed first, and the new one is made exclusively without following links.
bool write_new_file(const std::string& path, std::string_view bytes) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    // O_EXCL makes the open fail if something takes the name again after the unlink, so an
    // existing file is never written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write interrupted by a signal is repeated from the same offset; a short write just
        // advances the offset.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // close comes first in the test so that the descriptor is released after a failed write too. A
    // partial file stays in place, but the next extraction finds it different and replaces it.
    return ::close(fd) == 0 && done == bytes.size();
}

// The SDK folder made (and an existing one checked) private to the user.
bool private_folder(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return LocalChannelPrivateFolder(path);
}

}  // namespace

SdkFilesResult Read_sdk_files(const std::uint8_t* data, std::size_t size,
                              const std::function<void(const SdkFileEntry&)>& entry) {
    ByteReader in(data, size);
    const std::string_view tag = in.bytes(SDK_FILES_TAG_SIZE);
    const std::uint32_t version = in.u32le();
    const std::uint32_t count = in.u32le();
    // The failure test must come first: memcmp reads the full tag size, which a shorter input does
    // not supply.
    if (in.failed() || std::memcmp(tag.data(), SDK_FILES_TAG, SDK_FILES_TAG_SIZE) != 0 || version != SDK_FILES_VERSION)
        return SdkFilesResult::bad_header;
    // The count comes from the file, but a too large one does no harm: the first read past the end
    // returns cut.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t name_length = in.u32le();
        if (in.failed() || name_length >= SDK_FILES_NAME_LIMIT) return SdkFilesResult::cut;
        const std::string_view name = in.bytes(name_length);
        const std::uint32_t skip = in.u32le();
        in.bytes(skip);
        const std::uint32_t data_length = in.u32le();
        const std::string_view bytes = in.bytes(data_length);
        // One test covers the name, skip block and data, so the callback never sees a partly read
        // entry.
        if (in.failed()) return SdkFilesResult::cut;
        entry(SdkFileEntry{name, bytes});
    }
    return SdkFilesResult::complete;
}

std::string Write_sdk_files(const std::vector<std::pair<std::string, std::string>>& entries, std::uint32_t skip) {
    std::string out(SDK_FILES_TAG, SDK_FILES_TAG_SIZE);
    const auto u32le = [&out](std::uint32_t v) {
        // Lowest byte first: 1000 (0x3E8) is stored as E8 03 00 00.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    u32le(SDK_FILES_VERSION);
    u32le(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [name, data] : entries) {
        u32le(static_cast<std::uint32_t>(name.size()));
        out += name;
        u32le(skip);
        out.append(skip, '\0');
        u32le(static_cast<std::uint32_t>(data.size()));
        out += data;
    }
    return out;
}

bool Is_sdk_file_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (char c : name) {
        // The slash is not in the set, so a name cannot lead out of the folder it is joined to:
        // "a/b.xml" is refused, "menu.XML" passes.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return Ends_no_case(name, ".xml") || Ends_no_case(name, ".vbin");
}

bool Rewrite_sdk_project(std::string_view text, std::string_view name, const std::string& sdk_folder,
                         std::string* out) {
    const std::size_t close = text.find('>');
    if (close == std::string_view::npos) return false;
    const std::size_t dot = name.rfind('.');
    // Without a dot, rfind gives npos and substr keeps the whole name.
    const std::string_view base = name.substr(0, dot);
    std::string header = "<Project Name=\"";
    header += base;
    header += "\" GrammarPath=\"";
    header += xml_escaped(sdk_folder);
    // The folder must end in '/', as nothing is put between: "/run/sdk/" and "stock.xml" give
    // "/run/sdk/stock.vbin". The base goes in unescaped, relying on Is_sdk_file_name having
    // refused quotes and markup characters.
    header += base;
    header += ".vbin\"";
    out->assign(header);
    // The kept part starts at the '>' itself, which closes the new header. The output must not be
    // the string that text views, since assign has already overwritten it.
    out->append(text.substr(close));
    return true;
}

int ExtractFiles(const std::string& path, const std::string& sdk_folder) {
    LogLine(2, VOICE_LOG_MASK, "Merovan:ExtractFiles() - Extracting SDK files from \"%s\"", path.c_str());
    std::string reason;
    const auto file = ReadRegularFile(path, SDK_FILES_SIZE_LIMIT, &reason);
    if (!file) {
        LogLine(3, VOICE_LOG_MASK, "Merovan:ExtractFiles() - \"%s\" refused: %s", path.c_str(), reason.c_str());
        return 0;
    }
    if (!private_folder(sdk_folder)) {
        LogLine(3, VOICE_LOG_MASK, "Merovan:ExtractFiles() - The SDK folder \"%s\" cannot be made private",
                sdk_folder.c_str());
        return 0;
    }
    // Declared outside the callback because bytes may view it until the write is done; each
    // project overwrites the last.
    std::string project;
    const SdkFilesResult result = Read_sdk_files(
        reinterpret_cast<const std::uint8_t*>(file->data()), file->size(), [&](const SdkFileEntry& entry) {
            if (!Is_sdk_file_name(entry.name)) return;
            const std::string target = JoinPath(sdk_folder, entry.name);
            std::string_view bytes = entry.data;
            if (Ends_no_case(entry.name, ".xml")) {
                if (!Rewrite_sdk_project(entry.data, entry.name, sdk_folder, &project)) return;
                bytes = project;
            }
            // Compared after the rewrite, so a changed SDK folder also makes a project differ and
            // be written again.
            if (same_file_there(target, bytes)) return;
            // A failed write is logged and the remaining entries still run; the return value stays
            // 1.
            if (!write_new_file(target, bytes))
                LogLine(3, VOICE_LOG_MASK, "Merovan:ExtractFiles() - Cannot write \"%s\"", target.c_str());
        });
    if (result == SdkFilesResult::bad_header) {
        LogLine(3, VOICE_LOG_MASK, "Merovan:ExtractFiles() - \"%s\" refused: not an SDK files archive", path.c_str());
        return 0;
    }
    if (result == SdkFilesResult::cut)
        LogLine(3, VOICE_LOG_MASK, "Merovan:ExtractFiles() - \"%s\" ends inside an entry", path.c_str());
    return 1;
}

std::string Voice_sdk_folder() { return JoinPath(KelvaraRuntimeFolder(), SDK_FOLDER_NAME) + "/"; }
