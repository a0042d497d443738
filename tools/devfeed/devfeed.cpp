// devfeed: one request to a stand-in extension module loaded by a running
// program, through the module's control socket in the KELVARA_HOME folder.
//
//   devfeed [--folder DIR] [--timeout MS] MODULE REQUEST...
//
// MODULE is kvdev, kvnet, kvscan, kvmsr or kvrfid. REQUEST is sent as its
// words joined by spaces: "set NAME VALUE", "text DESCRIPTIONS", "calls" (the
// calls recorded since the last "calls", one per line), "reset", kvscan's
// "push INDEX CODE HEXDATA" and "state INDEX", kvmsr's "swipe HEXDATA" and
// "event N", kvrfid's "tag IDHEX [USERHEX]" and "status CODE COUNT". Prints the module's reply; exit status 0
// answered, 1 no module listening or no answer, 2 bad usage.
#include "platform/local_channel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: devfeed [--folder DIR] [--timeout MS] MODULE REQUEST...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    if (const char* home = std::getenv("KELVARA_HOME")) folder = home;
    int timeout_ms = 5000;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) folder = argv[++i];
        else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) timeout_ms = std::atoi(argv[++i]);
        else return usage();
    }
    if (folder.empty() || argc - i < 2 || timeout_ms <= 0) return usage();
    const std::string module = argv[i++];
    std::string request;
    for (; i < argc; ++i) {
        if (!request.empty()) request += ' ';
        request += argv[i];
    }
    const int fd = LocalChannelConnect(folder, module + "-control.sock");
    if (fd < 0) {
        std::fprintf(stderr, "devfeed: no %s listening in %s\n", module.c_str(), folder.c_str());
        return 1;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(request.size());
    const unsigned char head[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                   static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    unsigned char size[4];
    std::string reply;
    bool ok = LocalChannelSend(fd, head, 4, timeout_ms) && LocalChannelSend(fd, request.data(), n, timeout_ms) &&
              LocalChannelRead(fd, size, 4, timeout_ms);
    if (ok) {
        const std::uint32_t r = size[0] | (size[1] << 8) | (size[2] << 16) | (std::uint32_t{size[3]} << 24);
        // The stand-ins answer a few kilobytes at most.
        ok = r <= (1u << 20);
        if (ok) {
            reply.resize(r);
            ok = r == 0 || LocalChannelRead(fd, reply.data(), r, timeout_ms);
        }
    }
    LocalChannelCloseConnection(fd);
    if (!ok) {
        std::fprintf(stderr, "devfeed: no answer from %s\n", module.c_str());
        return 1;
    }
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    if (!reply.empty() && reply.back() != '\n') std::fputc('\n', stdout);
    return 0;
}
