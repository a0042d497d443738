// The log writer's entrances with outside text as their argument: the
// input's first byte chooses the entrance (a line, a continuation without
// time stamp, a hex dump's heading, a trace line), the rest up to its first
// 0 is the text. Whatever the text holds, the file holds only whole lines
// ending in CR LF, no other control character, no C1 control (in UTF-8 or as
// a stray byte), no line over 4995 bytes, and every line of a time-stamped
// entry begins with the log's own prefix.
#include "foundation/log.h"
#include "fuzz_input.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// "VE 2026-01-01 00:00:00.000 | ": a tag, a date and time, the separator.
bool has_prefix(std::string_view line) {
    if (line.size() < 29 || line[2] != ' ' || line.substr(26, 3) != " | ") return false;
    static const char* const tags[] = {"VE", "CO", "IN", "WA", "AS", "CR"};
    for (const char* tag : tags)
        if (line.substr(0, 2) == tag) return true;
    return false;
}

std::size_t utf8_length(std::string_view s, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(s[at]);
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[at + k]) & 0xC0) != 0x80) return 0;
    return n;
}

void check_line(std::string_view line) {
    if (line.size() > 4995) std::abort();
    for (std::size_t i = 0; i < line.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(line[i]);
        if (b < 0x20 || b == 0x7F) std::abort();
        if (b < 0x80) continue;
        const std::size_t n = utf8_length(line, i);
        if (n == 0) {
            if (b <= 0x9F) std::abort();  // a stray C1 byte
            continue;
        }
        if (n == 2 && b == 0xC2 && static_cast<unsigned char>(line[i + 1]) <= 0x9F) std::abort();
        i += n - 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int entrance = data[0] % 4;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

    const std::string path = fuzz::ScratchFolder() + "/fuzz.log";
    ResetLogForTesting();
    SetLogSettings(0, 0xFFFFFFFF, path.c_str(), 0x7FFFFFFF, 0);
    switch (entrance) {
    case 0: LogLine(2, LOG_HTTP, "HTTP Headers Received:\r\n%s", text.c_str()); break;
    case 1: LogWrite(0, LOG_HTTP, "%s", text.c_str()); break;
    case 2: LogHexDump(LOG_HTTP, text.data(), static_cast<DWORD>(text.size()), "Heading %s", text.c_str()); break;
    default: LogTrace(1, LOG_HTTP, nullptr, 7, "%s", text.c_str()); break;
    }
    ResetLogForTesting();

    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    // Lines ending in CR LF; a continuation (no time stamp) ends the file
    // without one.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = file.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.emplace_back(file.data() + start, at - start);
    const std::string_view rest(file.data() + start, file.size() - start);
    if (lines.empty() || !has_prefix(lines[0])) std::abort();  // the header
    for (std::string_view line : lines) check_line(line);
    check_line(rest);
    if (entrance == 1) {
        if (lines.size() != 1) std::abort();  // the text stays on one line
    } else {
        if (!rest.empty()) std::abort();
        if (entrance == 0 || entrance == 3) {
            for (std::string_view line : lines)
                if (!has_prefix(line)) std::abort();
        }
    }
    return 0;
}
