#pragma once
// sshd for the SSH tests: the daemon run in the foreground on a loopback
// port with the test's own configuration, stopped by its process group, and
// the SSHAUTH.DAT credential file the module reads keys from.

#include "support/tls_peers.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class SshServer : public TlsPeerProcess {
public:
    SshServer(const std::string& config, const std::string& log, std::uint16_t port) {
        const char* const argv[] = {"/usr/sbin/sshd", "-D", "-f", config.c_str(), "-E", log.c_str(), nullptr};
        Start(argv, port);
    }
};

// A credential file holding each (id, value), values escaped as the file
// keeps them.
inline std::string SshCredentialFile(const std::vector<std::pair<int, std::string>>& items) {
    std::string out;
    const auto put16 = [&out](unsigned v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    put16(1);
    put16(0);
    put16(static_cast<unsigned>(items.size()));
    for (const auto& [id, value] : items) {
        std::string escaped;
        for (char ch : value) {
            if (ch == '\\') escaped += "\\\\";
            else if (ch == '\0') escaped += "\\0";
            else escaped += ch;
        }
        put16(static_cast<unsigned>(id));
        put16(static_cast<unsigned>(escaped.size()));
        out += escaped;
    }
    return out;
}

}  // namespace test_support
