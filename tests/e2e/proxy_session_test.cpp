// Sessions through the proxy, end to end: the real terminal core (session
// table, idle loop, connection manager, TCP library with framing and the
// session cipher, the VT emulation) connected to the scripted proxy
// (tools/hosts/proxy_host.py), which opens the real Telnet host behind it.
// The host's relay records every byte the client's data became, so "every
// byte once, in order" is read off what the host actually got.
//
// The proxy and the host run as child processes in their own process
// groups, started and stopped by the test.
#include "connection/connection_folders.h"
#include "connection/network_log.h"
#include "connection/wire/proxy_framing.h"
#include "connection/wire/tcp_session.h"
#include "foundation/log.h"
#include "platform/message_box.h"
#include "hosts/telnet_host.h"
#include "loopback_core_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string SOURCE = KELVARA_SOURCE_DIR;
constexpr auto LIMIT = 120s;  // a hang limit: every wait ends on its event
constexpr int LIMIT_MS = std::chrono::milliseconds(LIMIT).count();
constexpr const char* KEY_HEX = "0102030405060708090a0b0c0d0e0f1011121314";

// The host's program: a ready line, then every line it reads comes back as
// "got:<line>". It ends only when its input does.
const char* const PROGRAM =
    "#!/bin/sh\n"
    "stty -echo 2>/dev/null\n"
    "echo PROXY HOST READY\n"
    "while IFS= read -r line; do printf 'got:%s\\n' \"$line\"; done\n";

// The scripted proxy: commands on its input, reports on its output.
struct ProxyHost {
    pid_t pid = -1;
    int port = 0;
    int input = -1;
    int output = -1;
    std::string text;

    bool start(const std::vector<std::string>& arguments, std::string* error) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<std::string> args{"python3", SOURCE + "/tools/hosts/proxy_host.py", "--constants",
                                          SOURCE + "/src/foundation/proxy_check_constants.h"};
            args.insert(args.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = out[0];
        if (pid < 0) return false;
        ::setpgid(pid, pid);
        if (!read_until("\n", LIMIT_MS) || std::sscanf(text.c_str(), "port %d", &port) != 1) {
            *error = "the proxy did not start: " + text;
            return false;
        }
        return true;
    }

    // Sends one command and waits for its "ok" line.
    bool command(const std::string& line) {
        const std::string with_newline = line + "\n";
        if (::write(input, with_newline.data(), with_newline.size()) != static_cast<ssize_t>(with_newline.size()))
            return false;
        return read_until("ok " + line + "\n", 5000);
    }

    // Collects what the proxy reported so far, without waiting.
    void collect() { read_until("\x01never", 0); }

    bool read_until(const std::string& marker, int wait_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (text.find(marker) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return false;
            char buffer[512];
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n <= 0) return false;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    bool reported(const std::string& line) {
        collect();
        return text.find(line) != std::string::npos;
    }

    ~ProxyHost() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
    }
};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The bytes of every hex dump in a network trace log, in order, one line per
// dump: a value that a dump's text column splits over two lines is whole
// again here.
std::string dumped_bytes(const std::string& trace) {
    std::string out;
    std::size_t at = 0;
    while (at < trace.size()) {
        std::size_t end = trace.find('\n', at);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos || colon > 6 || line.find_first_not_of(" 0123456789ABCDEF") < colon) continue;
        // Each dump starts at offset 0; a line break keeps dumps apart.
        if (line.find_first_not_of(' ') == line.find("0:")) out += '\n';
        // Sixteen " XX" columns with " :" (or two spaces) after the eighth.
        const std::string columns = line.substr(colon + 1, 51);
        for (std::size_t i = 0; i + 2 < columns.size();) {
            if (columns[i] == ' ' && std::isxdigit(static_cast<unsigned char>(columns[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(columns[i + 2]))) {
                out += static_cast<char>(std::stoi(columns.substr(i + 1, 2), nullptr, 16));
                i += 3;
            } else {
                ++i;
            }
        }
    }
    return out;
}

// Every value of `key` in a handshake text seen in `bytes` is asterisks.
::testing::AssertionResult masked_everywhere(const std::string& bytes, const std::string& key, std::size_t* seen) {
    const std::string marker = ";" + key + ";";
    *seen = 0;
    for (std::size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1)) {
        ++*seen;
        const std::size_t start = at + marker.size();
        const std::size_t stop = bytes.find_first_of(";\r\n", start);
        const std::string value = bytes.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        if (value.empty() || value.find_first_not_of('*') != std::string::npos)
            return ::testing::AssertionFailure() << key << " shown as \"" << value << "\"";
    }
    return ::testing::AssertionSuccess();
}

struct ProfileOptions {
    bool encryption = false;
    bool ssh = false;
    WORD key_id = 0;  // SSHAUTH.DAT entry of the SSH key
    WORD first_port = 0;  // a proxy entry on this port is listed before the real one
};

class ProxySessionTest : public loopback_core::LoopbackCoreTest {
protected:
    void SetUp() override {
        const std::string missing = hosts::Missing_telnet_host_tools();
        if (!missing.empty()) GTEST_SKIP() << "Telnet host tools " << missing << " (scripts/setup-deps installs them)";
        // sessions.dat and the network trace log stay in the test's folder.
        Set_connection_config_folder(dir_.path());
        program_ = dir_.path() + "/proxy-host-program.sh";
        test_support::WriteFileBytes(program_, PROGRAM);
        ASSERT_EQ(::chmod(program_.c_str(), 0700), 0);
        std::string error;
        ASSERT_TRUE(host_->Start(program_, &error)) << error;
    }

    void TearDown() override {
        LoopbackCoreTest::TearDown();
        Reset_network_log();
        Set_connection_config_folder("");
    }

    void start_proxy(const std::vector<std::string>& arguments) {
        std::string error;
        ASSERT_TRUE(proxy_->start(arguments, &error)) << error;
    }

    // A VT100 profile "Plant" for the Telnet host, reached only through the
    // proxy; the idle loop connects it at start-up.
    void write_profile(const ProfileOptions& options) {
        auto node = NewHostProfileNode();
        HostProfileData& p = node->data;
        loopback_core::fill(p.AliasName, sizeof p.AliasName, "Plant");
        loopback_core::fill(p.TerminalType, sizeof p.TerminalType, "VT100");
        loopback_core::fill(p.ServerAddress, sizeof p.ServerAddress, "127.0.0.1");
        p.Port = host_->port();
        p.UseHollantOnly = 1;
        if (options.first_port != 0) {
            HollantEntry& first = p.HollantEntries[0];
            first.Type = HOST_TYPE_PROXY;
            first.Disconnect = 1;
            loopback_core::fill(first.Address, sizeof first.Address, "127.0.0.1");
            first.Port = options.first_port;
        }
        HollantEntry& e = p.HollantEntries[options.first_port != 0 ? 1 : 0];
        e.Type = HOST_TYPE_PROXY;
        e.Disconnect = 1;
        loopback_core::fill(e.Address, sizeof e.Address, "127.0.0.1");
        e.Port = static_cast<WORD>(proxy_->port);
        if (options.encryption) {
            e.EncryptionType = 1;
            for (int i = 0; i < 20; ++i) e.EncryptionKey[i] = static_cast<BYTE>(i + 1);  // KEY_HEX
            e.EncryptionKeyLength = 20;
        }
        if (options.ssh) {
            p.SshEnable = 1;
            loopback_core::fill(p.SshLoginName, sizeof p.SshLoginName, "alice");
            loopback_core::fill(p.SshPassword, sizeof p.SshPassword, "SSHPW-7731");
            p.SshPrivateKeyId = options.key_id;
        }
        HostProfileList list;
        list.push_back(std::move(node));
        test_support::WriteFileBytes(dir_.path() + "/profiles.dat", WriteProfilesText(list));
        ASSERT_EQ(LoadHostProfiles(), 1);
        loopback_core::startup_profile = 0;
    }

    bool connected() const { return Get_telnet_session(0)->state == TELNET_CONNECTED; }

    bool screen_shows(const std::string& text, int times = 1) const {
        std::string all;
        for (const std::string& row : ScreenText(*screen_)) all += row + "\n";
        return count_of(all, text) >= static_cast<std::size_t>(times);
    }

    std::string screen() const {
        std::string all;
        for (const std::string& row : ScreenText(*screen_)) all += row + "\n";
        return all;
    }

    // Connects and waits for the host program's ready line on the screen.
    void connect_and_wait_ready(const ProfileOptions& options) {
        start_core(24, 80);
        wait_ready(options);
    }

    // The same with the core already started.
    void wait_ready(const ProfileOptions& options) {
        write_profile(options);
        ASSERT_TRUE(pass_until([&] { return connected(); }, LIMIT)) << Get_telnet_session(0)->status_text
                                                                    << "\nproxy: " << proxy_->text;
        ASSERT_TRUE(pass_until([&] { return screen_shows("PROXY HOST READY"); }, LIMIT)) << screen();
    }

    // A fresh host and proxy (the core starts again with the next connect).
    void restart_hosts() {
        Stop_emulations();
        started_ = false;
        host_ = std::make_unique<hosts::TelnetHost>();
        proxy_ = std::make_unique<ProxyHost>();
        std::string error;
        ASSERT_TRUE(host_->Start(program_, &error)) << error;
    }

    static void send_text(const std::string& text) {
        ASSERT_EQ(Tcp_send(0, text.data(), static_cast<int>(text.size()), false), static_cast<int>(text.size()));
    }

    std::string program_;
    std::unique_ptr<hosts::TelnetHost> host_ = std::make_unique<hosts::TelnetHost>();
    std::unique_ptr<ProxyHost> proxy_ = std::make_unique<ProxyHost>();
};

// ---- Plain, without CRC, compressed, encrypted

TEST_F(ProxySessionTest, LinesGoBothWaysThroughEveryFrameForm) {
    struct Case {
        const char* name;
        std::vector<std::string> proxy;
        bool encryption;
    };
    const Case cases[] = {
        {"CRC on", {}, false},
        {"CRC off", {"--no-crc"}, false},
        {"zlib", {"--compress"}, false},
        {"encrypted, zlib", {"--key", KEY_HEX, "--compress"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) restart_hosts();
        start_proxy(c.proxy);
        ProfileOptions options;
        options.encryption = c.encryption;
        connect_and_wait_ready(options);
        EXPECT_TRUE(proxy_->reported("attached new"));
        send_text("hello proxy\r");
        EXPECT_TRUE(pass_until([&] { return screen_shows("got:hello proxy"); }, LIMIT)) << screen();
        EXPECT_TRUE(proxy_->reported("frame-from-client 12\n"));
        EXPECT_EQ(Tcp_get_session(0)->framing, 1);
        EXPECT_EQ(Tcp_get_session(0)->rc4_send != nullptr, c.encryption);
    }
}

TEST_F(ProxySessionTest, TwoThousandBytesGoAsThreeFrames) {
    start_proxy({});
    connect_and_wait_ready({});
    const std::string line = std::string(1999, 'x') + "\r";
    send_text(line);
    ASSERT_TRUE(pass_until([&] { return proxy_->reported("frame-from-client 24\n"); }, LIMIT)) << proxy_->text;
    EXPECT_NE(proxy_->text.find("frame-from-client 988\nframe-from-client 988\nframe-from-client 24\n"),
              std::string::npos)
        << proxy_->text;
    EXPECT_TRUE(host_->Wait_for([&](const std::string& client, const std::string&) { return client.find(line) != std::string::npos; },
                               LIMIT));
}

// A send that the socket takes only in part (a small send buffer, a proxy
// that stops reading) leaves the rest of a frame held; all of it still
// reaches the host, whole and in order.
TEST_F(ProxySessionTest, SendTheSocketTakesInPartArrivesWhole) {
    start_proxy({"--rcvbuf", "4096"});
    connect_and_wait_ready({});
    const int small = 4096;
    ASSERT_EQ(::setsockopt(Tcp_get_session(0)->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_TRUE(proxy_->command("deaf"));
    std::string data;
    for (int i = 0; i < 120; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "L%04d:", i);
        data += line + std::string(400, static_cast<char>('a' + i % 26)) + "\r";
    }
    send_text(data);
    const TcpSession* s = Tcp_get_session(0);
    EXPECT_TRUE(!s->frame_tail.empty() || Tcp_send_list_count() > 0) << "the socket took it all at once";
    ASSERT_TRUE(proxy_->command("hear"));
    EXPECT_TRUE(pass_until([&] { return host_->Client_bytes().find(data) != std::string::npos; }, LIMIT))
        << "host got " << host_->Client_bytes().size() << " bytes";
    EXPECT_EQ(count_of(host_->Client_bytes(), "L0119:"), 1u);
}

// ---- Refusals

TEST_F(ProxySessionTest, ErrorStatusTextsNameTheSession) {
    struct Case {
        int status;
        const char* text;
    };
    const Case cases[] = {
        {13, "Plant Hollant Error: Host service did not respond"},
        {15, "Plant Error: A newer version of Hollant is required"},
        {17, "Plant Hollant Error: Encryption password is incorrect"},
    };
    start_proxy({});
    start_core(24, 80);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_TRUE(proxy_->command("refuse " + std::to_string(c.status)));
        write_profile({});
        ASSERT_TRUE(pass_until([&] { return proxy_->reported("refused " + std::to_string(c.status)); }, LIMIT));
        ASSERT_TRUE(pass_until([] { return Get_telnet_session(0)->state == TELNET_NOT_CONNECTED; }, LIMIT));
        EXPECT_STREQ(Get_telnet_session(0)->status_text, c.text);
    }
}

TEST_F(ProxySessionTest, SshCredentialsWithoutEncryptionNeverLeaveTheClient) {
    start_proxy({});
    start_core(24, 80);
    ProfileOptions options;
    options.ssh = true;
    write_profile(options);
    ASSERT_TRUE(pass_until([] { return std::string(Get_telnet_session(0)->status_text).find("SSH") != std::string::npos; },
                           LIMIT));
    EXPECT_STREQ(Get_telnet_session(0)->status_text, "Plant Hollant Error: SSH requires encryption or SSL");
    pass_until([] { return false; }, 300ms);
    EXPECT_FALSE(proxy_->reported("accepted")) << proxy_->text;
    EXPECT_FALSE(proxy_->reported("ssh-credentials"));
}

// ---- Resume

TEST_F(ProxySessionTest, DroppedConnectionResumesAndResendsWhatTheProxyMissed) {
    const std::string log_path = dir_.path() + "/kelvara.log";
    SetLogSettings(0, 0xFFFFFFFF, log_path.c_str(), 1 << 22, 1);
    start_proxy({"--key", KEY_HEX});
    start_core(24, 80);
    Netlog_set_file_name("proxy.trc");
    ProfileOptions options;
    options.encryption = true;
    wait_ready(options);
    ASSERT_TRUE(proxy_->read_until("attached new ", LIMIT_MS));
    proxy_->read_until("\n", LIMIT_MS);
    const std::size_t at = proxy_->text.find("attached new ") + 13;
    const std::string id = proxy_->text.substr(at, proxy_->text.find(' ', at) - at);
    ASSERT_EQ(id.size(), 16u);

    send_text("alpha\r");
    ASSERT_TRUE(pass_until([&] { return screen_shows("got:alpha"); }, LIMIT)) << screen();
    // The proxy stops reading: "bravo" goes out but is lost with the connection.
    ASSERT_TRUE(proxy_->command("deaf"));
    send_text("bravo\r");
    ASSERT_TRUE(proxy_->command("drop"));
    ASSERT_TRUE(pass_until([&] { return proxy_->reported("attached resumed " + id); }, LIMIT)) << proxy_->text;
    ASSERT_TRUE(pass_until([&] { return screen_shows("got:bravo"); }, LIMIT)) << screen();
    ASSERT_TRUE(pass_until([] { return Get_telnet_session(0)->state == TELNET_CONNECTED; }, LIMIT));
    send_text("charlie\r");
    ASSERT_TRUE(pass_until([&] { return screen_shows("got:charlie"); }, LIMIT)) << screen();

    const std::string got = host_->Client_bytes();
    EXPECT_EQ(count_of(got, "alpha\r"), 1u) << got;
    EXPECT_EQ(count_of(got, "bravo\r"), 1u) << got;
    EXPECT_EQ(count_of(got, "charlie\r"), 1u) << got;
    EXPECT_LT(got.find("alpha"), got.find("bravo"));
    EXPECT_LT(got.find("bravo"), got.find("charlie"));
    EXPECT_TRUE(screen_shows("got:alpha") && !screen_shows("got:alpha", 2)) << screen();
    EXPECT_TRUE(screen_shows("got:bravo") && !screen_shows("got:bravo", 2)) << screen();
    EXPECT_EQ(Get_telnet_session(0)->resume_state, RESUME_NONE);

    // Neither log holds the resume token, in text or as the digits it
    // crossed the wire as.
    Close_telnet_session(0, 1, 0);
    const std::string trace_path = Netlog_file_path();
    ResetLogForTesting();
    Netlog_close(false);
    const std::string log = test_support::ReadFileBytes(log_path);
    const std::string trace = test_support::ReadFileBytes(trace_path);
    EXPECT_NE(log.find("Handshake string to send"), std::string::npos) << "the log was written";
    EXPECT_NE(trace.find("Read"), std::string::npos) << "the trace log was written";
    std::string id_hex;
    for (char ch : id) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(ch));
        id_hex += digits;
    }
    for (const std::string& secret : {id, id_hex}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    }
}

// The Close Session key, answered Yes, keeps the proxy session for the next
// start as the user's own disconnect: its entry in sessions.dat, first in
// the file, holds its id and is no longer marked as stored by the handshake.
TEST_F(ProxySessionTest, TheCloseSessionKeyKeepsTheProxySessionAsTheUsersDisconnect) {
    start_proxy({});
    connect_and_wait_ready({});
    ASSERT_TRUE(proxy_->read_until("attached new ", LIMIT_MS));
    proxy_->read_until("\n", LIMIT_MS);
    const std::size_t at = proxy_->text.find("attached new ") + 13;
    const std::string id = proxy_->text.substr(at, proxy_->text.find(' ', at) - at);
    ASSERT_EQ(id.size(), 16u);
    // The first entry after the file's 12-byte head: its id at byte 124,
    // its stored-by-the-handshake flag at byte 382.
    constexpr std::size_t HEAD = 12, ID_AT = 124, FLAG_AT = 382;
    const std::string path = dir_.path() + "/sessions.dat";
    const std::string before = test_support::ReadFileBytes(path);
    ASSERT_GT(before.size(), HEAD + FLAG_AT);
    EXPECT_EQ(before[HEAD + FLAG_AT], 1) << "stored by the handshake";
    SetMessageBoxHandler([](const PlatformMessageBox& box) {
        return box.caption == u"Confirm Disconnect" ? IDYES : IDNO;
    });
    EXPECT_TRUE(Process_keystroke(0x1400));
    SetMessageBoxHandler({});
    ASSERT_TRUE(pass_until([] { return Get_telnet_session(0)->state == 0; }, LIMIT));
    const std::string after = test_support::ReadFileBytes(path);
    ASSERT_GT(after.size(), HEAD + FLAG_AT);
    EXPECT_EQ(after.compare(HEAD + ID_AT, id.size(), id), 0);
    EXPECT_EQ(after[HEAD + FLAG_AT], 0) << "stored by the user's disconnect";
}

// The proxy held back host data when the connection dropped: the resumed
// request says how much arrived ("datareceived"), and the proxy sends only
// the rest, so nothing is shown twice or lost.
TEST_F(ProxySessionTest, ResumeGetsTheHostDataTheClientMissedOnce) {
    start_proxy({});
    connect_and_wait_ready({});
    ASSERT_TRUE(proxy_->command("mute"));
    send_text("echo\r");
    ASSERT_TRUE(host_->Wait_for([](const std::string&, const std::string& host) { return host.find("got:echo") != std::string::npos; },
                                LIMIT));
    pass_until([] { return false; }, 300ms);
    EXPECT_FALSE(screen_shows("got:echo")) << "the proxy held it back";
    const DWORD received = Get_telnet_session(0)->bytes_received;
    EXPECT_GT(received, 0u);
    ASSERT_TRUE(proxy_->command("drop"));
    ASSERT_TRUE(pass_until([&] { return screen_shows("got:echo"); }, LIMIT)) << screen();
    EXPECT_TRUE(proxy_->reported("attached resumed"));
    EXPECT_TRUE(screen_shows("PROXY HOST READY") && !screen_shows("PROXY HOST READY", 2)) << screen();
    EXPECT_FALSE(screen_shows("got:echo", 2)) << screen();
}

// The resume entry remembers which host entry carried the proxy session:
// the next connection tries that one first, not the list's first entry.
TEST_F(ProxySessionTest, ResumeEntryNamesTheHostEntryTriedFirst) {
    std::uint16_t first_port = 0;
    {
        tcp_test::Listener probe;  // a port with nothing listening once it closes
        first_port = probe.port;
    }
    start_proxy({});
    start_core(24, 80);
    ProfileOptions options;
    options.first_port = first_port;
    wait_ready(options);  // the first entry refuses; the second carries the session
    EXPECT_EQ(Get_telnet_session(0)->host_index, 1);
    Close_telnet_session(0, 1, 0);

    // Now something listens on the first entry's port: it must not be asked.
    const SOCKET first = SocketCreateStream();
    ASSERT_TRUE(SocketBind(first, tcp_test::LOOPBACK, first_port));
    ASSERT_TRUE(SocketListen(first, 4));
    loopback_core::startup_profile = 0;
    const bool again = pass_until([&] { return connected(); }, LIMIT);
    const int polled = SocketPoll(first, SOCKET_READABLE, 0);
    SocketClose(first);
    ASSERT_TRUE(again) << Get_telnet_session(0)->status_text;
    EXPECT_EQ(polled, 0) << "the first entry was tried";
    EXPECT_EQ(Get_telnet_session(0)->host_index, 1);
    EXPECT_TRUE(pass_until(
        [&] {
            proxy_->collect();
            return count_of(proxy_->text, "attached new") == 2;
        },
        LIMIT))
        << proxy_->text;
}

// More than the send history holds went missing: the host session would
// lose bytes, so the resumed connection ends instead (no failover, no
// second resume).
TEST_F(ProxySessionTest, ResumeThatCannotResendWhatWasMissedEndsTheSession) {
    start_proxy({});
    connect_and_wait_ready({});
    ASSERT_TRUE(proxy_->command("deaf"));
    send_text(std::string(1500, 'm') + "\r");
    ASSERT_TRUE(proxy_->command("drop"));
    ASSERT_TRUE(pass_until([&] { return proxy_->reported("attached resumed"); }, LIMIT)) << proxy_->text;
    ASSERT_TRUE(pass_until([] { return Get_telnet_session(0)->state == TELNET_NOT_CONNECTED; }, LIMIT));
    EXPECT_NE(std::string(Get_telnet_session(0)->status_text).find("Plant"), std::string::npos)
        << Get_telnet_session(0)->status_text;
    EXPECT_EQ(Get_telnet_session(0)->resume_state, RESUME_NONE);
    EXPECT_EQ(host_->Client_bytes().find("mmmm"), std::string::npos) << "no part of the lost line reached the host";
    EXPECT_EQ(count_of(proxy_->text, "attached resumed"), 1u) << proxy_->text;
}

TEST_F(ProxySessionTest, DisconnectFrameEndsTheSessionWithoutResumeOrAnswer) {
    start_proxy({});
    connect_and_wait_ready({});
    ASSERT_TRUE(proxy_->command("disconnect"));
    ASSERT_TRUE(pass_until([] { return Get_telnet_session(0)->state == TELNET_NOT_CONNECTED; }, LIMIT));
    ASSERT_TRUE(pass_until([&] { return proxy_->reported("client-closed"); }, LIMIT)) << proxy_->text;
    EXPECT_TRUE(Tcp_get_session(0)->proxy_disconnected);
    EXPECT_FALSE(proxy_->reported("client-disconnect")) << "the client answered with a disconnect frame";
    EXPECT_FALSE(proxy_->reported("attached resumed"));
    EXPECT_EQ(count_of(proxy_->text, "accepted"), 1u) << proxy_->text;
}

// ---- Damaged frames from the proxy end the connection; the proxy session is
// resumed and the data arrive after all.

TEST_F(ProxySessionTest, DamagedFramesEndTheConnectionAndTheSessionResumes) {
    for (const char* damage : {"spoil-crc", "short-zlib"}) {
        SCOPED_TRACE(damage);
        if (started_) restart_hosts();
        start_proxy({});
        connect_and_wait_ready({});
        ASSERT_TRUE(proxy_->command(damage));
        send_text("delta\r");
        ASSERT_TRUE(pass_until([&] { return proxy_->reported("attached resumed"); }, LIMIT)) << proxy_->text;
        ASSERT_TRUE(pass_until([&] { return screen_shows("got:delta"); }, LIMIT)) << screen();
        EXPECT_FALSE(screen_shows("got:delta", 2)) << screen();
        EXPECT_EQ(count_of(host_->Client_bytes(), "delta\r"), 1u);
    }
}

// With encryption the proxy gets the SSH credentials (enciphered); neither
// log shows the password, the key or the session id, in the log lines or in
// the dumps of the request and the reply.
TEST_F(ProxySessionTest, SshCredentialsAndTokenStayOutOfBothLogs) {
    const std::string key = "KEY-MATERIAL-9931";
    std::string file;
    auto put16 = [&](int v) {
        file += static_cast<char>(v & 255);
        file += static_cast<char>(v >> 8);
    };
    put16(1);  // version
    put16(0);  // first section: no items
    put16(1);  // second section: one item
    put16(5);
    put16(static_cast<int>(key.size()));
    file += key;
    test_support::WriteFileBytes(dir_.path() + "/SSHAUTH.DAT", file);
    const std::string log_path = dir_.path() + "/kelvara.log";
    SetLogSettings(0, 0xFFFFFFFF, log_path.c_str(), 1 << 22, 1);
    start_proxy({"--key", KEY_HEX});
    start_core(24, 80);
    Netlog_set_file_name("proxy.trc");
    ProfileOptions options;
    options.encryption = true;
    options.ssh = true;
    options.key_id = 5;
    write_profile(options);
    ASSERT_TRUE(pass_until([&] { return connected(); }, LIMIT)) << Get_telnet_session(0)->status_text << "\nproxy: "
                                                                << proxy_->text;
    EXPECT_TRUE(proxy_->reported("ssh-credentials"));
    EXPECT_TRUE(proxy_->reported("sshusername,sshpassword,sshkey")) << proxy_->text;
    Close_telnet_session(0, 1, 0);
    const std::string trace_path = Netlog_file_path();
    ResetLogForTesting();
    Netlog_close(false);
    const std::string log = test_support::ReadFileBytes(log_path);
    const std::string dumped = dumped_bytes(test_support::ReadFileBytes(trace_path));
    ASSERT_NE(dumped.find("*HSP"), std::string::npos) << "the handshake was dumped";
    for (const char* name : {"sshpassword", "sshkey", "sessionid"}) {
        SCOPED_TRACE(name);
        std::size_t in_trace = 0;
        std::size_t in_log = 0;
        EXPECT_TRUE(masked_everywhere(dumped, name, &in_trace));
        EXPECT_TRUE(masked_everywhere(log, name, &in_log));
        EXPECT_GE(in_trace, 1u);
        EXPECT_GE(in_log, 1u);
    }
    for (const std::string& secret : {std::string("SSHPW-7731"), key}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(dumped.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
