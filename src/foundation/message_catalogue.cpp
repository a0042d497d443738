// Reads "emulate.msg" whole into memory and answers lookups from it. The
// image is checked once when loaded (header and group table) and every
// record against the image's length on each lookup, so a damaged or
// truncated catalogue gives error texts, never a read past its end.
#include "foundation/message_catalogue.h"

#include "foundation/log.h"
#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace {

std::optional<std::string> g_image;  // the loaded catalogue, none when not loaded
char g_message_buffer[MESSAGE_BUFFER_SIZE];

constexpr const char* ERROR_GROUP = "*Error1*";
constexpr const char* ERROR_NOT_LOADED = "*Error2*";
constexpr const char* ERROR_NO_RECORD = "*Error4*";

char* store_error(char* output, std::size_t output_size, const char* text) {
    const std::size_t n = std::min(std::strlen(text), output_size - 1);
    std::memcpy(output, text, n);
    output[n] = '\0';
    return output;
}

}  // namespace

int LoadMessageFileFromPath(const std::string& path) {
    FreeMessageFile();
    // One byte over the limit tells a file that is too large from one that
    // is exactly at it.
    std::optional<std::string> bytes;
    try {
        bytes = ReadFileToString(path, MESSAGE_FILE_MAX_BYTES + 1);
    } catch (const std::bad_alloc&) {
        LogLine(3, LOG_CORE, "Message file %s: out of memory", path.c_str());
        return MSG_STATUS_READ_ERROR;
    }
    if (!bytes) return MSG_STATUS_NO_FILE;
    if (bytes->size() > MESSAGE_FILE_MAX_BYTES) {
        LogLine(3, LOG_CORE, "Message file %s larger than %lu bytes, not loaded", path.c_str(),
                DWORD(MESSAGE_FILE_MAX_BYTES));
        return MSG_STATUS_READ_ERROR;
    }
    const int status = CheckMessageImage(*bytes);
    if (status != MSG_STATUS_LOADED) {
        LogLine(3, LOG_CORE, "Message file %s refused, status %d", path.c_str(), status);
        return status;
    }
    g_image = std::move(bytes);
    return MSG_STATUS_LOADED;
}

int LoadMessageFile() {
    FreeMessageFile();
    int status = MSG_STATUS_NO_FILE;
    for (const std::string& folder : {std::string("."), GetExecutableFolder()}) {
        const std::optional<std::string> path = FindFileNoCase(folder, MESSAGE_FILE_NAME);
        if (!path) continue;
        status = LoadMessageFileFromPath(*path);
        // A file that cannot be opened here may still be found in the next folder.
        if (status != MSG_STATUS_NO_FILE) return status;
    }
    return status;
}

void FreeMessageFile() {
    g_image.reset();
}

bool IsMessageFileLoaded() {
    return g_image.has_value();
}

char* GetMessageText(int group, int index, char* output, int length, int flags, std::size_t output_size) {
    if (output == nullptr || output_size == 0) return output;
    if (output == g_message_buffer) output_size = std::min(output_size, MESSAGE_BUFFER_SIZE);
    if (group < 0 || group >= MSG_GROUP_COUNT) return store_error(output, output_size, ERROR_GROUP);
    if (!g_image) return store_error(output, output_size, ERROR_NOT_LOADED);
    const std::optional<std::string_view> record = FindMessageRecord(*g_image, group, index & 0xFF);
    if (!record) return store_error(output, output_size, ERROR_NO_RECORD);

    // The record goes through the shared buffer, as every lookup does.
    const std::size_t width = std::min(record->size(), MESSAGE_BUFFER_SIZE - 1);
    std::memcpy(g_message_buffer, record->data(), width);
    g_message_buffer[width] = '\0';

    std::size_t n = std::size_t(length & 0xFF);
    if (n == 0) n = width;
    n = std::min(n, output_size - 1);
    if (output != g_message_buffer) std::memcpy(output, g_message_buffer, std::min(n, width));
    if (width < n) std::memset(output + width, ' ', n - width);

    if (flags & MESSAGE_TRIM) {
        std::size_t first = 0;
        while (first < n && output[first] == ' ') ++first;
        if (first > 0) {
            std::memmove(output, output + first, n - first);
            n -= first;
        }
        while (n > 0 && output[n - 1] == ' ') --n;
    }
    output[n] = '\0';
    return output;
}

char* LookupMessage(int group, int index, int length, int flags) {
    if (length >= int(MESSAGE_BUFFER_SIZE)) length = int(MESSAGE_BUFFER_SIZE) - 1;
    return GetMessageText(group, index, g_message_buffer, length, flags, MESSAGE_BUFFER_SIZE);
}

char* InsertMessageArgument(char* message, int digit, const char* argument, int limit) {
    if (message == nullptr) return message;
    if (argument == nullptr) argument = "";
    if (limit < 0) limit = 0;
    const std::size_t argument_length = std::strlen(argument);
    const std::size_t room = std::size_t(limit);

    // Cut first so that the result fits in `limit` characters; an argument
    // longer than the limit leaves no room for any of the message.
    const long long keep = (long long)limit - (long long)argument_length + 3;
    std::string text(message);
    if (keep < 0)
        text.clear();
    else if (text.size() > std::size_t(keep))
        text.resize(std::size_t(keep));

    if (digit < 0 || digit > 9) {
        std::memcpy(message, text.c_str(), text.size() + 1);
        return message;
    }
    const char placeholder[4] = {'%', '%', char('0' + digit), '\0'};
    const std::size_t at = text.find(placeholder);
    if (at == std::string::npos) {
        std::memcpy(message, text.c_str(), text.size() + 1);
        return message;
    }

    std::string result = text.substr(0, std::min(at, room));
    result.append(argument, std::min(argument_length, room - result.size()));
    result.append(text, at + 3, room - result.size());
    std::memcpy(message, result.c_str(), result.size() + 1);
    return message;
}
