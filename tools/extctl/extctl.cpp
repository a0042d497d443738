// extctl: a client of the running program's external-control socket.
//
//   extctl [--folder DIR] [--timeout MS] STEP [-- STEP]...
//   STEP: COMMAND [TEXT...]   a command number and its request texts
//         wait TYPE           wait for a notification of that type (7, 19)
//
// Opens one channel (in the KELVARA_HOME folder unless --folder names
// another), runs the steps in order and closes it. Prints "channel ID", then
// per command "reply COMMAND RESULT" and per notification "notify TYPE",
// each followed by its texts as "text ..." lines (UTF-8). Exit status 0, 1
// when the program cannot be reached or a wait timed out, 2 for bad usage.
#include "platform/local_channel.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "shell/external_control_protocol.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Client {
    int fd = -1;
    // Types of notifications printed and not yet taken by a wait step.
    std::vector<std::uint32_t> unclaimed;
    ExtctlReader reader = MakeExtctlReader(EXTCTL_ACCEPT_ANSWERS);
    int timeout_ms = 10000;
    std::uint32_t channel = 0;
};

void print_texts(const std::u16string& area) {
    for (std::size_t i = 0;; ++i) {
        const auto text = ExtctlTextAt(area, i);
        if (!text) break;
        std::printf("text %s\n", Utf16ToUtf8(*text).c_str());
    }
}

void print_notification(Client& c, const ExtctlFrame& frame) {
    c.unclaimed.push_back(frame.second);
    std::printf("notify %u\n", frame.second);
    print_texts(frame.text);
    std::fflush(stdout);
}

// The next frame from the program, or nothing at the time-out or its end.
std::optional<ExtctlFrame> next_frame(Client& c, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (auto frame = ExtctlReaderNext(c.reader)) return frame;
        if (c.reader.failed) {
            std::fprintf(stderr, "extctl: bad frame from the program: %s\n", c.reader.error.c_str());
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{c.fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        unsigned char buffer[4096];
        const long n = LocalChannelReadSome(c.fd, buffer, sizeof(buffer));
        if (n < 0) return std::nullopt;
        ExtctlReaderFeed(c.reader, buffer, static_cast<std::size_t>(n));
    }
}

// Sends a request and waits for its reply; notifications that come first
// are printed.
std::optional<ExtctlFrame> request(Client& c, std::uint32_t channel, std::uint32_t argument, std::uint32_t command,
                                   const std::u16string& text) {
    const auto bytes = EncodeExtctlFrame({EXTCTL_REQUEST, channel, argument, command, text});
    if (!bytes || !LocalChannelSend(c.fd, bytes->data(), bytes->size(), c.timeout_ms)) return std::nullopt;
    for (;;) {
        auto frame = next_frame(c, c.timeout_ms);
        if (!frame) return std::nullopt;
        if (frame->kind == EXTCTL_REPLY) return frame;
        print_notification(c, *frame);
    }
}

bool is_number(const std::string& s) {
    return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
}

int usage() {
    std::fprintf(stderr,
                 "usage: extctl [--folder DIR] [--timeout MS] STEP [-- STEP]...\n"
                 "  STEP: COMMAND [TEXT...] | wait TYPE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Client c;
    std::string folder;
    std::vector<std::vector<std::string>> steps(1);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (steps.size() == 1 && steps[0].empty() && arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else if (steps.size() == 1 && steps[0].empty() && arg == "--timeout" && i + 1 < argc && is_number(argv[i + 1])) {
            c.timeout_ms = std::atoi(argv[++i]);
        } else if (arg == "--") {
            steps.emplace_back();
        } else {
            steps.back().push_back(arg);
        }
    }
    for (const auto& step : steps)
        if (step.empty() || !(is_number(step[0]) || (step[0] == "wait" && step.size() == 2 && is_number(step[1]))))
            return usage();
    if (folder.empty()) folder = KelvaraHomeFolder();
    c.fd = LocalChannelConnect(folder, EXTERNAL_CONTROL_CHANNEL_NAME);
    if (c.fd < 0) {
        std::fprintf(stderr, "extctl: no program listens in %s\n", folder.c_str());
        return 1;
    }
    const auto opened = request(c, 0, 1, 0, u"");
    if (!opened || opened->first < 1001) {
        std::fprintf(stderr, "extctl: no channel (%u)\n", opened ? opened->first : 0u);
        LocalChannelCloseConnection(c.fd);
        return 1;
    }
    c.channel = opened->first;
    std::printf("channel %u\n", c.channel);
    print_texts(opened->text);
    int status = 0;
    for (const auto& step : steps) {
        if (step[0] == "wait") {
            const auto type = static_cast<std::uint32_t>(std::atoi(step[1].c_str()));
            // A notification that came while an earlier command waited for
            // its reply counts.
            bool seen = false;
            for (;;) {
                for (auto it = c.unclaimed.begin(); it != c.unclaimed.end(); ++it)
                    if (*it == type) {
                        c.unclaimed.erase(it);
                        seen = true;
                        break;
                    }
                if (seen) break;
                const auto frame = next_frame(c, c.timeout_ms);
                if (!frame) break;
                if (frame->kind == EXTCTL_NOTIFICATION) print_notification(c, *frame);
            }
            if (!seen) {
                std::printf("timeout %u\n", type);
                status = 1;
                break;
            }
            continue;
        }
        std::u16string text;
        for (std::size_t i = 1; i < step.size(); ++i) AppendExtctlText(text, Utf8ToUtf16(step[i]));
        const auto command = static_cast<std::uint32_t>(std::atoi(step[0].c_str()));
        const auto reply = request(c, c.channel, 0, command, text);
        if (!reply) {
            std::fprintf(stderr, "extctl: no reply to command %u\n", command);
            status = 1;
            break;
        }
        std::printf("reply %u %u\n", command, reply->first);
        print_texts(reply->text);
        std::fflush(stdout);
    }
    if (status == 0) request(c, c.channel, 0, 1, u"");
    LocalChannelCloseConnection(c.fd);
    return status;
}
