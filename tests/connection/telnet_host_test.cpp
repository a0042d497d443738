// The Telnet layer against a real host: the system's telnetd on 127.0.0.1,
// serving a small program of the test's own through a pty, driven by the
// TCP library itself. A relay records what each side sent, so every request
// of the host is checked against the answer the client gave.
#include "connection/wire/tcp_session.h"
#include "hosts/telnet_host.h"
#include "support/temp_dir.h"
#include "tcp_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace {

// What a Telnet stream holds, parsed on its own terms (RFC 854/855).
struct TelnetStream {
    std::vector<std::pair<int, int>> verbs;  // (verb, option)
    std::vector<std::string> subnegotiations;  // bodies between IAC SB and IAC SE
    std::string data;
};

TelnetStream parse(const std::string& bytes) {
    TelnetStream out;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (at(i) != 0xFF || i + 1 >= bytes.size()) {
            out.data += bytes[i++];
            continue;
        }
        const int command = at(i + 1);
        if (command == 0xFF) {
            out.data += '\xFF';
            i += 2;
        } else if (command >= 0xFB && command <= 0xFE && i + 2 < bytes.size()) {
            out.verbs.emplace_back(command, at(i + 2));
            i += 3;
        } else if (command == 0xFA) {
            std::string body;
            std::size_t k = i + 2;
            while (k + 1 < bytes.size() && !(at(k) == 0xFF && at(k + 1) == 0xF0)) {
                if (at(k) == 0xFF && at(k + 1) == 0xFF) ++k;
                body += bytes[k++];
            }
            out.subnegotiations.push_back(body);
            i = k + 2;
        } else {
            i += 2;
        }
    }
    return out;
}

// The answer a VT100 session owes each request, from the option rules:
// BINARY, ECHO, SUPPRESS-GO-AHEAD and TERMINAL-TYPE accepted, NEW-ENVIRON
// when the session has variables to send, everything else refused; the
// host's own timing-mark answers need none.
std::vector<std::pair<int, int>> expected_answers(const std::vector<std::pair<int, int>>& requests, bool environ) {
    std::set<int> accepted{0, 1, 3, 24};
    if (environ) accepted.insert(39);
    std::vector<std::pair<int, int>> answers;
    for (auto [verb, option] : requests) {
        if (option == 6 && verb != 0xFD) continue;
        const bool ok = accepted.count(option) && (verb == 0xFD || verb == 0xFB);
        int answer;
        if (ok)
            answer = verb == 0xFD ? 0xFB : 0xFD;
        else
            answer = verb == 0xFD || verb == 0xFE ? 0xFC : 0xFE;
        answers.emplace_back(answer, option);
    }
    return answers;
}

std::string verbs_text(const std::vector<std::pair<int, int>>& verbs) {
    static const char* const NAMES[] = {"WILL", "WONT", "DO", "DONT"};
    std::string out;
    for (auto [verb, option] : verbs) out += std::string(NAMES[verb - 0xFB]) + " " + std::to_string(option) + "; ";
    return out;
}

// The host's program: NVT output with a bare CR and a byte 255, the
// terminal type telnetd took from the client, then one line read back. It
// ends only when the client says so: telnetd may drop output that is still
// in the pty when the program exits.
const char* const PROGRAM =
    "#!/bin/sh\n"
    "printf 'hello\\377from host\\n'\n"
    "printf 'bare\\rcr\\n'\n"
    "printf 'term=%s\\n' \"$TERM\"\n"
    "read line\n"
    "printf 'got:%s\\n' \"$line\"\n"
    "while read done && [ \"$done\" != bye ]; do :; done\n";

class TelnetdHost : public tcp_test::TcpFixture {};

TEST_F(TelnetdHost, NegotiatesAndDeliversTheProgramsOutput) {
    const std::string missing = hosts::Missing_telnet_host_tools();
    if (!missing.empty()) GTEST_SKIP() << "Telnet host tools " << missing << " (scripts/setup-deps installs them)";
    const std::string program = dir.path() + "/host-program.sh";
    test_support::WriteFileBytes(program, PROGRAM);
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);

    struct Case {
        const char* name;
        const char* user;  // a sign-on user enables NEW-ENVIRON
    };
    const Case cases[] = {{"plain VT100", ""}, {"VT100 with a sign-on user", "kelvtest"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hosts::TelnetHost host;
        std::string error;
        ASSERT_TRUE(host.Start(program, &error)) << error;
        events.clear();
        data[0].clear();
        TcpOpenRequest r;
        r.host = "127.0.0.1";
        r.port = host.port();
        r.term_type = 21;  // VT100
        r.signon_user = c.user;
        Tcp_open_session(0, r);
        ASSERT_TRUE(PollUntilState(0, TCP_STATE_CONNECTED));

        // Poll the library until the program has ended (bounded).
        bool sent = false;
        bool said_bye = false;
        bool closed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!closed && std::chrono::steady_clock::now() < deadline) {
            if (const TcpSession* s = Tcp_get_session(0); s && s->socket != INVALID_SOCKET)
                SocketPoll(s->socket, SOCKET_READABLE, 50);
            Tcp_poll_sessions();
            if (!sent && data[0].find("term=") != std::string::npos) {
                const std::string line = "abc\xFF\r\n";  // the 255 leaves doubled
                ASSERT_EQ(Tcp_send(0, line.data(), static_cast<int>(line.size()), false),
                          static_cast<int>(line.size()) + 1);
                sent = true;
            }
            if (sent && !said_bye && data[0].find("got:") != std::string::npos) {
                ASSERT_EQ(Tcp_send(0, "bye\r\n", 5, false), 5);  // a second line end in binary mode is skipped
                said_bye = true;
            }
            for (const std::string& e : events) closed = closed || e == tcp_test::event_line(0, TCP_EVENT_HOST_CLOSED);
        }
        ASSERT_TRUE(closed) << "the program did not end; data so far: " << data[0];
        const TelnetStream from_host = parse(host.Host_bytes());
        const TelnetStream from_client = parse(host.Client_bytes());

        // Every request answered by the rules, in order, nothing else sent.
        ASSERT_FALSE(from_host.verbs.empty());
        const bool environ = c.user[0] != 0;
        EXPECT_EQ(verbs_text(from_client.verbs), verbs_text(expected_answers(from_host.verbs, environ)));
        // The terminal type asked for and told, and the variables when offered.
        EXPECT_NE(std::find(from_host.subnegotiations.begin(), from_host.subnegotiations.end(), "\x18\x01"),
                  from_host.subnegotiations.end());
        std::vector<std::string> expected_subnegotiations{std::string("\x18\x00VT100", 7)};
        if (environ)
            expected_subnegotiations.insert(expected_subnegotiations.begin(),
                                            std::string("\x27\x00\x03IBMRSEED\x01\x00USER\x01kelvtest", 26));
        EXPECT_EQ(from_client.subnegotiations, expected_subnegotiations);
        // The 255 went out doubled and reached the program as one byte.
        EXPECT_NE(host.Client_bytes().find("abc\xFF\xFF\r\n"), std::string::npos);

        // The output arrives as the program wrote it: commands removed, line
        // ends CR LF, the bare CR that crossed as CR NUL a CR again, a
        // doubled IAC one 255.
        const std::string expected_start = std::string("hello\xFF" "from host\r\nbare\r", 22) + "cr\r\nterm=vt100\r\n";
        EXPECT_EQ(tcp_test::hex(data[0].data(), static_cast<int>(std::min(data[0].size(), expected_start.size()))),
                  tcp_test::hex(expected_start.data(), static_cast<int>(expected_start.size())));
        EXPECT_NE(data[0].find("got:abc\xFF\r\n"), std::string::npos)
            << "data " << tcp_test::hex(data[0].data(), static_cast<int>(data[0].size())) << "\nhost "
            << tcp_test::hex(host.Host_bytes().data(), static_cast<int>(host.Host_bytes().size())) << "\nclient "
            << tcp_test::hex(host.Client_bytes().data(), static_cast<int>(host.Client_bytes().size()));
        // The host's stream without its commands, each CR NUL a CR.
        std::string host_data;
        for (std::size_t i = 0; i < from_host.data.size(); ++i)
            if (!(from_host.data[i] == '\0' && i > 0 && from_host.data[i - 1] == '\r')) host_data += from_host.data[i];
        EXPECT_NE(host_data, from_host.data) << "the host sent a bare CR as CR NUL";
        EXPECT_EQ(data[0], host_data) << "the client's data are the host's stream without its commands";
        host.Stop();
    }
}

}  // namespace
