// A host that keeps sending terminal queries and never reads our replies
// (tools/hosts/never_reading_host.py), on session 0 until it has been found
// stuck and connected again twice, with a second session working beside it. The replies are sent for every query
// as the VT emulation answers them; what waits for the deaf host must stay
// bounded, the session is closed as a stuck peer and connected again, and
// session 1's bytes keep going both ways all along.
#include "tcp_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace tcp_test;

namespace {

const std::string SOURCE = KELVARA_SOURCE_DIR;

// The resident set of this process in KB, from /proc/self/status.
long resident_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The host in its own process group, ended by its id with its input closed
// and then SIGTERM.
struct NeverReadingHost {
    pid_t pid = -1;
    int input = -1;
    FILE* output = nullptr;
    int port = 0;

    bool start() {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            const std::string script = SOURCE + "/tools/hosts/never_reading_host.py";
            ::execlp("python3", "python3", script.c_str(), nullptr);
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = ::fdopen(out[0], "r");
        char line[64] = {};
        // The first line, "port N", once it listens (a blocking read of a
        // pipe the host writes at once; it ends with the host).
        if (!output || !std::fgets(line, sizeof line, output)) return false;
        return std::sscanf(line, "port %d", &port) == 1 && port > 0;
    }
    ~NeverReadingHost() {
        if (input >= 0) ::close(input);
        if (pid > 0) {
            ::kill(-pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (output) std::fclose(output);
    }
};

class NeverReadingHostTest : public TcpFixture {};

}  // namespace

TEST_F(NeverReadingHostTest, MemoryStaysBoundedOverTwoStuckClosesWhileAnotherSessionWorks) {
    NeverReadingHost host;
    ASSERT_TRUE(host.start()) << "the host did not start";
    Listener other;
    Open(0, static_cast<std::uint16_t>(host.port));
    ASSERT_TRUE(PollUntilState(0, TCP_STATE_CONNECTED));
    SOCKET peer1 = Connect(1, other);
    ASSERT_NE(peer1, INVALID_SOCKET);

    const std::string query = "\x1b[c";
    const std::string reply = "\x1b[?62;1;6c";  // what a VT220 answers
    const long rss_before = resident_kb();
    ASSERT_GT(rss_before, 0);
    long rss_most = rss_before;
    std::size_t replies = 0, reconnects = 0, sent1 = 0, received1 = 0, peer_received = 0;
    std::string carry;  // a query cut by the end of a read
    // Two closes show that what a stuck session held is given back before the
    // next fills; the deadline only stops a broken run (one close takes some
    // 15 s here, much longer on a busy machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(360);
    for (int round = 0; reconnects < 2; ++round) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the deaf host was found stuck " << reconnects << " times; replies " << replies;
        // Wait (bounded) for the deaf host's next data, then one poll.
        if (const TcpSession* s = Tcp_get_session(0); s && s->state == TCP_STATE_CONNECTED)
            SocketPoll(s->socket, SOCKET_READABLE, 20);
        Tcp_poll_sessions();
        carry += data[0];
        data[0].clear();
        events.clear();  // the fixture's record of each read, not the program's memory
        std::size_t from = 0;
        for (std::size_t at; (at = carry.find(query, from)) != std::string::npos; from = at + query.size())
            if (Tcp_write(0, reply.data(), static_cast<int>(reply.size())) > 0) ++replies;
        // Keep what may be the start of a query cut by the read.
        carry.erase(0, std::max(from, carry.size() > query.size() ? carry.size() - query.size() + 1 : 0));
        ASSERT_LE(Tcp_send_list_bytes(0), TCP_SEND_QUEUE_LIMIT);
        // Closed as a stuck peer: connected again, as the idle loop does.
        if (Tcp_get_session(0)->state == TCP_STATE_CLOSED) {
            ++reconnects;
            carry.clear();
            Open(0, static_cast<std::uint16_t>(host.port));
            ASSERT_TRUE(PollUntilState(0, TCP_STATE_CONNECTED));
        }
        // Session 1 both ways: a line out, its echo back.
        if (round % 8 == 0) {
            const std::string line = "line " + std::to_string(round) + "\r\n";
            ASSERT_EQ(Tcp_write(1, line.data(), static_cast<int>(line.size())), static_cast<int>(line.size()));
            sent1 += line.size();
            const std::string got = receive_n(peer1, line.size());
            ASSERT_EQ(got, line) << "session 1 stalled after " << sent1 << " bytes";
            peer_received += got.size();
            send_all(peer1, got);
        }
        received1 += data[1].size();
        data[1].clear();
        if (round % 64 == 0) rss_most = std::max(rss_most, resident_kb());
    }
    rss_most = std::max(rss_most, resident_kb());
    std::printf("replies %zu, reconnects %zu, session 1 sent %zu received %zu, RSS %ld KB -> most %ld KB\n", replies,
                reconnects, sent1, received1, rss_before, rss_most);
    EXPECT_GT(replies, 0u);
    EXPECT_GT(peer_received, 0u);
    EXPECT_GT(received1, 0u);
    // The queue is 16 MB; the rest is socket buffers, and under the
    // sanitizer its quarantine of freed blocks (256 MB at most).
    EXPECT_LT(rss_most - rss_before, 384L * 1024) << "RSS grew from " << rss_before << " KB to " << rss_most << " KB";
    SocketClose(peer1);
}
