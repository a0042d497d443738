// sendscan: hands the running program one scan through its scan channel.
//
//   sendscan [--folder DIR] [--code N] [--background] [--timeout MS] DATA
//   sendscan ... --hex HEXDIGITS
//
// DATA is sent as its bytes; --hex gives them as hex digits instead (for
// zero bytes and binary data). --code is the symbology code (0-255, default
// 242, unknown); --background sets wParam so the scan is taken even while
// the program is in the background with its scanner paused. The channel is
// found in the KELVARA_HOME folder unless --folder names another. Prints the
// program's answer ("taken" or "ignored"); exit status 0 taken, 1 ignored or
// no program, 2 bad usage.
#include "platform/registry.h"
#include "shell/scan_channel_protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: sendscan [--folder DIR] [--code N] [--background] [--timeout MS] (DATA | --hex HEX)\n");
    return 2;
}

std::optional<long> number(const char* text, long low, long high) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 0);
    if (!end || *end || end == text || v < low || v > high) return std::nullopt;
    return v;
}

std::optional<std::string> from_hex(const char* text) {
    const std::size_t n = std::strlen(text);
    if (n == 0 || n % 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < n; i += 2) {
        const char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        const long v = std::strtol(pair, &end, 16);
        if (*end) return std::nullopt;
        out.push_back(static_cast<char>(v));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    long code = 242;
    long timeout = 10000;
    std::uint32_t wparam = 0;
    std::optional<std::string> data;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--folder" && has_value) folder = argv[++i];
        else if (a == "--code" && has_value) {
            const auto v = number(argv[++i], 0, 255);
            if (!v) return usage();
            code = *v;
        } else if (a == "--timeout" && has_value) {
            const auto v = number(argv[++i], 1, 600000);
            if (!v) return usage();
            timeout = *v;
        } else if (a == "--background") wparam = 1;
        else if (a == "--hex" && has_value) {
            data = from_hex(argv[++i]);
            if (!data) return usage();
        } else if (!data && a.rfind("--", 0) != 0) data = a;
        else return usage();
    }
    if (!data || data->empty()) return usage();
    if (data->size() > SCAN_FRAME_DATA_LIMIT) {
        std::fprintf(stderr, "sendscan: at most %u bytes\n", static_cast<unsigned>(SCAN_FRAME_DATA_LIMIT));
        return 2;
    }
    if (folder.empty()) folder = KelvaraHomeFolder();
    const auto answer =
        SendScanToProgram(folder, static_cast<std::uint32_t>(code), wparam, *data, static_cast<int>(timeout));
    if (!answer) {
        std::fprintf(stderr, "sendscan: no program answered in %s\n", folder.c_str());
        return 1;
    }
    std::printf("%s\n", *answer ? "taken" : "ignored");
    return *answer ? 0 : 1;
}
