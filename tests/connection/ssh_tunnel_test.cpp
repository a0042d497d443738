// Sessions through the SSH extension module against a real sshd on
// 127.0.0.1 (started by the test with its own configuration, host key and
// port, stopped by its process group): the login form running the test's
// own program, host keys asked, stored, recognised and refused, keys with
// and without a passphrase from a test credential file, the tunnel form
// forwarding to a loopback host; and the marker watch of the tunnel wait.
#include "connection/connection_folders.h"
#include "connection/ssh_extension.h"
#include "connection/wire/resume_store.h"
#include "foundation/log.h"
#include "platform/dynamic_library.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "platform/clock.h"
#include "session/terminal_port.h"
#include "support/command_output.h"
#include "support/temp_dir.h"
#include "support/ssh_test_server.h"
#include "support/tls_peers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using test_support::RunCommand;

const char* const PASSPHRASE = "correct horse 44";
const char* const WRONG_PASSPHRASE = "wrong horse";

void write_file(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

using test_support::ReadFileBytes;
using test_support::SshServer;

// The test proxy of tools/hosts for one method.
class ProxyHost : public test_support::TlsPeerProcess {
public:
    ProxyHost(const char* method, std::uint16_t port) {
        const std::string script = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/ssh_proxy_host.py";
        const std::string port_text = std::to_string(port);
        const char* const argv[] = {"python3", script.c_str(), method, port_text.c_str(), "puser", "p-secret-44",
                                    nullptr};
        Start(argv, port);
    }
};

// A loopback host that greets and echoes, for the tunnel form.
class EchoHost {
public:
    EchoHost() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t length = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    ~EchoHost() {
        if (client_ >= 0) ::close(client_);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // Accepts when a connection is waiting, greets it, echoes what came.
    void Serve() {
        if (client_ < 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return;
            client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client_ >= 0) ::send(client_, "HOST READY\r\n", 12, MSG_NOSIGNAL);
            return;
        }
        char buffer[1024];
        const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
        if (n > 0) {
            std::string reply = "echo:" + std::string(buffer, static_cast<std::size_t>(n));
            ::send(client_, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }

private:
    int fd_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
};

struct BoxAnswers {
    std::vector<PlatformMessageBox> boxes;
    int answer = IDYES;
    int questions() const {
        int n = 0;
        for (const auto& b : boxes) n += (b.flags & 0xF) == MB_YESNO;
        return n;
    }
};

std::string g_passphrase_answer;
int g_passphrase_asks = 0;

class SshTunnel : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "sshd is not installed";
        // sshd insists on its privilege-separation folder.
        ::mkdir("/run/sshd", 0755);
        const passwd* pw = ::getpwuid(::getuid());
        ASSERT_NE(pw, nullptr);
        user = pw->pw_name;
        Set_connection_config_folder(folder.path());
        Resume_set_folder(folder.path());
        log_file = work.file("program.log");
        SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1 << 20, 0);

        ASSERT_EQ(RunCommand("ssh-keygen -q -t ed25519 -N '' -C plain -f " + work.file("user_plain")).status, 0);
        ASSERT_EQ(RunCommand("ssh-keygen -q -t ed25519 -a 64 -N '" + std::string(PASSPHRASE) + "' -C locked -f " +
                             work.file("user_locked"))
                      .status,
                  0);
        write_file(work.file("authorized_keys"),
                   ReadFileBytes(work.file("user_plain.pub")) + ReadFileBytes(work.file("user_locked.pub")));
        write_file(folder.file("SSHAUTH.DAT"), test_support::SshCredentialFile({{1, ReadFileBytes(work.file("user_plain"))},
                                                                 {2, ReadFileBytes(work.file("user_locked"))}}));
        // The program sshd runs for every session instead of a shell.
        write_file(work.file("program.sh"),
                   "#!/bin/sh\necho \"size=$(stty size) PROGRAM READY term=$TERM\"\n"
                   "while IFS= read -r line; do echo \"got:$line\"; done\n",
                   0755);
        MakeHostKey("host_a");
        MakeHostKey("host_b");

        saved_pump = Terminal().ProcessPendingMessages;
        Terminal().ProcessPendingMessages = [] { return 0; };
        saved_input = Main_window().Input_box;
        Main_window().Input_box = [](const std::u16string&, const std::u16string&, std::u16string* text, int, int,
                                     bool) {
            ++g_passphrase_asks;
            *text = Utf8ToUtf16(g_passphrase_answer);
            return 1;
        };
        g_passphrase_answer = PASSPHRASE;
        g_passphrase_asks = 0;
        AnswerBoxes();

        module.reset(static_cast<CSshExtensionInterface*>(CSshExtensionInterface::Create()));
        ASSERT_TRUE(module->Load(u"tunvex.so"));
        ASSERT_TRUE(Is_ssh_extension_loaded());
    }

    void TearDown() override {
        if (!module) return;
        module.reset();
        server.reset();
        Terminal().ProcessPendingMessages = saved_pump;
        Main_window().Input_box = saved_input;
        SetMessageBoxHandler({});
        ClearQueuedMessageBoxes();
        Set_connection_config_folder("");
        Resume_set_folder("");
        SetLogSettings(LOG_LEVEL_OFF, 0xFFFFFFFF, "", 1 << 20, 0);
        Set_ssh_extension_calls(nullptr);
    }

    void MakeHostKey(const std::string& name) {
        ASSERT_EQ(RunCommand("ssh-keygen -q -t ed25519 -N '' -f " + work.file(name)).status, 0);
    }

    void AnswerBoxes() {
        SetMessageBoxHandler([this](const PlatformMessageBox& box) {
            boxes.boxes.push_back(box);
            return (box.flags & 0xF) == MB_YESNO ? boxes.answer : IDOK;
        });
    }

    // Starts (or restarts) sshd with the named host key.
    void StartServer(const std::string& host_key, std::uint16_t forward_port = 0) {
        server.reset();
        if (port == 0) port = test_support::FreeLoopbackPort();
        std::string text = "Port " + std::to_string(port) +
                           "\nListenAddress 127.0.0.1\nHostKey " + work.file(host_key) +
                           "\nPidFile none\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " +
                           work.file("authorized_keys") +
                           "\nPubkeyAuthentication yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no"
                           "\nPermitRootLogin prohibit-password\nForceCommand " + work.file("program.sh") +
                           "\nX11Forwarding no\nPermitTTY yes\nLogLevel DEBUG1\nSyslogFacility AUTH\n";
        if (forward_port) {
            text += "AllowTcpForwarding local\nPermitOpen 127.0.0.1:" + std::to_string(forward_port) + "\n";
        } else {
            text += "AllowTcpForwarding no\n";
        }
        write_file(work.file("sshd_config"), text);
        server = std::make_unique<SshServer>(work.file("sshd_config"), work.file("sshd.log"), port);
        ASSERT_TRUE(server->ready()) << "sshd did not start";
    }

    std::unique_ptr<TelnetSession> Session(int key_id, bool tunnel, std::uint16_t target_port = 0) {
        auto t = std::make_unique<TelnetSession>();
        t->host_count = 1;
        t->host_index = 0;
        t->ssh_enable = 1;
        t->ssh_private_key_id = static_cast<WORD>(key_id);
        t->ssh2_private_key = 1;
        std::snprintf(t->ssh_login_name, sizeof t->ssh_login_name, "%s", user.c_str());
        t->term_type = 0;
        if (tunnel) {
            t->ssh_tunnel = 1;
            std::snprintf(t->ssh_tunnel_address, sizeof t->ssh_tunnel_address, "127.0.0.1");
            t->ssh_tunnel_port = port;
            std::snprintf(t->hosts[0].host_address, sizeof t->hosts[0].host_address, "127.0.0.1");
            t->hosts[0].port = target_port;
        } else {
            std::snprintf(t->hosts[0].host_address, sizeof t->hosts[0].host_address, "127.0.0.1");
            t->hosts[0].port = port;
        }
        return t;
    }

    // Reads the login form's output until `wanted` appears or the module
    // reports an error: what was read, or "error N" at its end.
    std::string ReadUntil(void* handle, const std::string& wanted) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            char buffer[512];
            int got = 0;
            const int r = module->ReceiveData(handle, buffer, sizeof buffer, &got);
            if (r != 0) return out + "error " + std::to_string(r);
            if (got > 0) out.append(buffer, static_cast<std::size_t>(got));
            if (out.find(wanted) != std::string::npos) return out;
            if (got == 0) std::this_thread::yield();
        }
        return out + "(time-out)";
    }

    std::string KnownHosts() { return ReadFileBytes(folder.file("known_hosts")); }

    test_support::TempDir work;
    test_support::TempDir folder;  // the configuration folder
    std::string user;
    std::string log_file;
    std::uint16_t port = 0;
    std::unique_ptr<SshServer> server;
    std::unique_ptr<CSshExtensionInterface> module;
    BoxAnswers boxes;
    int (*saved_pump)() = nullptr;
    decltype(MainWindowPort::Input_box) saved_input = nullptr;
};

}  // namespace

TEST(SshConsoleWatch, MarkersInOneReadSplitAcrossReadsAndAfterNoise) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        CSshConsoleWatch::Result expected;
    } cases[] = {
        {"whole", {"Connecting\r\n*** Connected ***\r\n"}, CSshConsoleWatch::CONNECTED},
        {"split in the marker", {"Connecting\r\n*** Conn", "ected ***\r\n"}, CSshConsoleWatch::CONNECTED},
        {"byte by byte", {"*", "*", "*", " ", "A", "b", "o", "r", "t", "e", "d", " ", "*", "*", "*"},
         CSshConsoleWatch::ABORTED},
        {"aborted first", {"*** Aborted ***\r\n*** Connected ***"}, CSshConsoleWatch::ABORTED},
        {"no marker", {"Connecting\r\n", "Authenticating\r\n"}, CSshConsoleWatch::WAITING},
        {"marker cut short", {"*** Connected **"}, CSshConsoleWatch::WAITING},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CSshConsoleWatch watch;
        CSshConsoleWatch::Result result = CSshConsoleWatch::WAITING;
        for (const std::string& read : k.reads) {
            result = watch.Feed(read.data(), static_cast<int>(read.size()));
            if (result != CSshConsoleWatch::WAITING) break;
        }
        EXPECT_EQ(result, k.expected);
    }
}

TEST(SshConsoleWatch, LongReadsKeepOnlyATail) {
    CSshConsoleWatch watch;
    const std::string noise(SSH_CONSOLE_BUFFER - 1, 'x');
    for (int i = 0; i < 50; ++i) ASSERT_EQ(watch.Feed(noise.data(), static_cast<int>(noise.size())), CSshConsoleWatch::WAITING);
    const std::string end = noise.substr(0, noise.size() - 5) + "*** C";
    EXPECT_EQ(watch.Feed(end.data(), static_cast<int>(end.size())), CSshConsoleWatch::WAITING);
    EXPECT_EQ(watch.Feed("onnected ***", 12), CSshConsoleWatch::CONNECTED);
}

TEST_F(SshTunnel, LoginFormRunsTheServersProgramAndAsksOnceForTheHostKey) {
    StartServer("host_a");
    auto t = Session(1, false);
    TerminalConfig config;
    unsigned local_port = 12345;
    // The pty takes the session's screen size.
    const auto saved_rows = Screen().GetSessionRows;
    const auto saved_columns = Screen().GetSessionColumns;
    Screen().GetSessionRows = [](int) -> BYTE { return 27; };
    Screen().GetSessionColumns = [](int) -> BYTE { return 132; };
    TunnelConnection* tunnel = module->ConnectSession(0, t.get(), &config, &local_port);
    Screen().GetSessionRows = saved_rows;
    Screen().GetSessionColumns = saved_columns;
    ASSERT_NE(tunnel, nullptr);
    EXPECT_EQ(local_port, 12345u) << "the login form leaves the local port alone";
    const std::string greeting = ReadUntil(tunnel->pSshConnection, "PROGRAM READY");
    EXPECT_NE(greeting.find("size=27 132 PROGRAM READY term=IBM-3477-FC"), std::string::npos) << greeting;
    ASSERT_EQ(module->SendData(tunnel->pSshConnection, "hello there\r", 12), 0);
    EXPECT_NE(ReadUntil(tunnel->pSshConnection, "got:hello there").find("got:hello there"), std::string::npos);
    module->CloseConnection(tunnel->pSshConnection);
    delete tunnel;

    // The question named the server, its key type and SHA-256 fingerprint.
    ASSERT_EQ(boxes.questions(), 1);
    const std::string question = Utf16ToUtf8(boxes.boxes[0].text);
    EXPECT_NE(question.find("127.0.0.1 port " + std::to_string(port)), std::string::npos) << question;
    EXPECT_NE(question.find("ssh-ed25519"), std::string::npos) << question;
    EXPECT_NE(question.find("SHA256:"), std::string::npos) << question;
    const std::string fingerprint =
        RunCommand("ssh-keygen -l -E sha256 -f " + work.file("host_a.pub") + " | cut -d' ' -f2").out;
    EXPECT_NE(question.find(fingerprint.substr(0, fingerprint.find('\n'))), std::string::npos) << question;

    // Stored, private, and not asked again.
    struct stat st{};
    ASSERT_EQ(::stat(folder.file("known_hosts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(KnownHosts().find("[127.0.0.1]:" + std::to_string(port)), std::string::npos) << KnownHosts();
    tunnel = module->ConnectSession(0, t.get(), &config, &local_port);
    ASSERT_NE(tunnel, nullptr);
    EXPECT_NE(ReadUntil(tunnel->pSshConnection, "PROGRAM READY").find("PROGRAM READY"), std::string::npos);
    module->CloseConnection(tunnel->pSshConnection);
    delete tunnel;
    EXPECT_EQ(boxes.questions(), 1);
}

TEST_F(SshTunnel, ServerNamesAreLookedUpWhileTheOpenHasReturned) {
    // A name is looked up on a thread of the module's own: the open returns
    // at once, the lookup's outcome arrives through the reads.
    StartServer("host_a");
    struct Case {
        const char* name;
        const char* host;
        const char* expected;
    };
    const Case cases[] = {
        {"a name that is found", "localhost", "PROGRAM READY"},
        {"a name that is not", "no-such-host.invalid", "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        auto t = Session(1, false);
        std::snprintf(t->hosts[0].host_address, sizeof t->hosts[0].host_address, "%s", c.host);
        TerminalConfig config;
        unsigned local_port = 0;
        TunnelConnection* tunnel = module->ConnectSession(0, t.get(), &config, &local_port);
        ASSERT_NE(tunnel, nullptr) << "an unknown name fails later, not in the open";
        const std::string out = ReadUntil(tunnel->pSshConnection, c.expected);
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        module->CloseConnection(tunnel->pSshConnection);
        delete tunnel;
        if (std::string(c.expected) == "error") {
            ASSERT_FALSE(boxes.boxes.empty());
            EXPECT_EQ(Utf16ToUtf8(boxes.boxes.back().text), "The SSH server no-such-host.invalid was not found.");
        }
    }
}

TEST_F(SshTunnel, AChangedHostKeyIsRefusedWithoutAChoice) {
    StartServer("host_a");
    auto t = Session(1, false);
    TerminalConfig config;
    TunnelConnection* tunnel = module->ConnectSession(0, t.get(), &config, nullptr);
    ASSERT_NE(tunnel, nullptr);
    EXPECT_NE(ReadUntil(tunnel->pSshConnection, "PROGRAM READY").find("PROGRAM READY"), std::string::npos);
    module->CloseConnection(tunnel->pSshConnection);
    delete tunnel;
    const std::string stored = KnownHosts();

    StartServer("host_b");
    boxes.boxes.clear();
    tunnel = module->ConnectSession(0, t.get(), &config, nullptr);
    ASSERT_NE(tunnel, nullptr);
    const std::string out = ReadUntil(tunnel->pSshConnection, "PROGRAM READY");
    EXPECT_EQ(out.find("PROGRAM READY"), std::string::npos) << out;
    EXPECT_NE(out.find("error"), std::string::npos) << out;
    module->CloseConnection(tunnel->pSshConnection);
    delete tunnel;
    EXPECT_EQ(boxes.questions(), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].flags & 0xF, MB_OK);
    EXPECT_NE(Utf16ToUtf8(boxes.boxes[0].text).find(folder.file("known_hosts")), std::string::npos);
    EXPECT_EQ(KnownHosts(), stored) << "the refused key is not stored";
}

TEST_F(SshTunnel, HeadlessStoresNothing) {
    SetMessageBoxHandler({});  // nobody to answer: the question's answer is No
    StartServer("host_a");
    auto t = Session(1, false);
    TerminalConfig config;
    TunnelConnection* tunnel = module->ConnectSession(0, t.get(), &config, nullptr);
    ASSERT_NE(tunnel, nullptr);
    const std::string out = ReadUntil(tunnel->pSshConnection, "PROGRAM READY");
    EXPECT_EQ(out.find("PROGRAM READY"), std::string::npos) << out;
    module->CloseConnection(tunnel->pSshConnection);
    delete tunnel;
    EXPECT_EQ(KnownHosts(), "");
}

namespace {

// Whether a thread of this process has the name.
bool ThreadNamed(const std::string& name) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return false;
    bool found = false;
    while (const dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::string comm = ReadFileBytes(std::string("/proc/self/task/") + e->d_name + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        found = found || comm == name;
    }
    ::closedir(tasks);
    return found;
}

bool g_key_read_while_answering = false;

}  // namespace

TEST_F(SshTunnel, TunnelFormForwardsOneConnectionToTheHost) {
    EchoHost host;
    StartServer("host_a", host.port());
    auto t = Session(2, true, host.port());
    TerminalConfig config;
    unsigned local_port = 0;
    // The passphrase's key derivation runs beside the program, which keeps
    // handling its messages meanwhile (the key was made slow to derive).
    g_key_read_while_answering = false;
    Terminal().ProcessPendingMessages = [] {
        g_key_read_while_answering = g_key_read_while_answering || ThreadNamed("ssh key");
        return 0;
    };
    TunnelConnection* tunnel = module->ConnectSession(1, t.get(), &config, &local_port);
    ASSERT_NE(tunnel, nullptr);
    ASSERT_NE(local_port, 0u);
    EXPECT_NE(local_port, 29182u) << "a fixed port another user can take first";
    EXPECT_EQ(g_passphrase_asks, 1);
    EXPECT_TRUE(g_key_read_while_answering);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(local_port));

    // Regression: the first local connection got the tunnel, whoever made
    // it. Another process connects first: it is refused (closed), and the
    // program's own connection after it still gets the tunnel.
    int to_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    const pid_t stranger = ::fork();
    if (stranger == 0) {
        const int x = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        char verdict = ::connect(x, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 'c' : 'n';
        if (verdict == 'c') {
            // Closed by the module: recv sees the end (or a reset).
            pollfd p{x, POLLIN, 20000};
            char b;
            verdict = ::poll(&p, 1, 20000) > 0 && ::recv(x, &b, 1, 0) <= 0 ? 'r' : 'k';
        }
        (void)!::write(to_child[1], &verdict, 1);
        ::_exit(0);
    }
    ASSERT_GT(stranger, 0);
    ::close(to_child[1]);
    char verdict = 0;
    for (int i = 0; i < 20000 && verdict == 0; ++i) {
        int n = 0;
        char buffer[64];
        module->ReceiveData(tunnel->pSshConnection, buffer, sizeof buffer, &n);
        pollfd p{to_child[0], POLLIN, 0};
        if (::poll(&p, 1, 1) > 0 && ::read(to_child[0], &verdict, 1) != 1) break;
    }
    ::close(to_child[0]);
    int status = 0;
    ::waitpid(stranger, &status, 0);
    EXPECT_EQ('r', verdict) << "another process's connection was not refused";
    EXPECT_NE(ReadFileBytes(log_file).find("not this program's own"), std::string::npos);

    // The program connects to the local port; the module moves the bytes.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::send(s, "ping", 4, MSG_NOSIGNAL);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.find("echo:ping") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        char buffer[256];
        int n = 0;
        ASSERT_EQ(module->ReceiveData(tunnel->pSshConnection, buffer, sizeof buffer, &n), 0);
        EXPECT_EQ(n, 0) << "the console is empty once the tunnel is ready";
        host.Serve();
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 2) > 0) {
            const ssize_t r = ::recv(s, buffer, sizeof buffer, 0);
            if (r > 0) got.append(buffer, static_cast<std::size_t>(r));
        }
    }
    EXPECT_NE(got.find("HOST READY"), std::string::npos) << got;
    EXPECT_NE(got.find("echo:ping"), std::string::npos) << got;

    // One connection only: the listener is gone.
    const int second = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_NE(::connect(second, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(second);
    ::close(s);
    module->CloseConnection(tunnel->pSshConnection);
    delete tunnel;
}

namespace {
// The port the blocker below holds: the chooser is a plain function.
unsigned blocked_port = 0;
}  // namespace

TEST_F(SshTunnel, BusyLocalPortAndWrongPassphraseEndTheAttempt) {
    EchoHost host;
    StartServer("host_a", host.port());
    TerminalConfig config;
    {
        // Something else holds the session's port (one the kernel gave it,
        // so that no other test or program holds it first).
        const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(blocker, 1), 0);
        socklen_t length = sizeof a;
        ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &length), 0);
        blocked_port = ntohs(a.sin_port);
        // Taken between the program's choice and the module's bind.
        Ssh_extension_hooks().Choose_tunnel_port = [](int) { return blocked_port; };
        auto t = Session(1, true, host.port());
        unsigned local_port = 0;
        EXPECT_EQ(module->ConnectSession(3, t.get(), &config, &local_port), nullptr);
        Ssh_extension_hooks().Choose_tunnel_port = nullptr;
        EXPECT_EQ(local_port, 0u);
        ::close(blocker);
        ASSERT_FALSE(boxes.boxes.empty());
        EXPECT_NE(Utf16ToUtf8(boxes.boxes.back().text).find(std::to_string(blocked_port)), std::string::npos);
    }
    g_passphrase_answer = WRONG_PASSPHRASE;
    auto t = Session(2, true, host.port());
    unsigned local_port = 0;
    EXPECT_EQ(module->ConnectSession(0, t.get(), &config, &local_port), nullptr);
    EXPECT_EQ(local_port, 0u);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(Utf16ToUtf8(boxes.boxes.back().text), "The passphrase of the SSH private key is wrong.");

    // Neither log holds a passphrase or key bytes.
    const std::string program_log = ReadFileBytes(log_file);
    EXPECT_FALSE(ReadFileBytes(work.file("sshd.log")).empty());
    const std::string key_line = ReadFileBytes(work.file("user_plain")).substr(36, 40);
    EXPECT_FALSE(program_log.empty());
    for (const std::string& secret : {std::string(PASSPHRASE), std::string(WRONG_PASSPHRASE), key_line}) {
        EXPECT_EQ(program_log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(ReadFileBytes(work.file("sshd.log")).find(secret), std::string::npos) << secret;
    }
}

TEST_F(SshTunnel, LoginFormThroughEachProxyMethod) {
    StartServer("host_a");
    const std::string target = "127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* method;
        BYTE type;
        BYTE dns;
        std::vector<std::string> proxy_saw;
    } cases[] = {
        {"socks4", 1, 1, {"socks4 user=puser target=" + target}},
        {"socks5", 2, 1, {"socks5 login user=puser accepted", "socks5 target=" + target}},
        {"http", 3, 0, {"http CONNECT " + target + " HTTP/1.1", "http Host: " + target,
                        "http Proxy-Authorization: Basic cHVzZXI6cC1zZWNyZXQtNDQ="}},
        {"telnet", 4, 0, {"telnet connect 127.0.0.1 " + std::to_string(port)}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.method);
        const std::uint16_t proxy_port = test_support::FreeLoopbackPort();
        ProxyHost proxy(k.method, proxy_port);
        ASSERT_TRUE(proxy.ready());
        auto t = Session(1, false);
        t->proxy_type = k.type;
        t->proxy_dns = k.dns;
        std::snprintf(t->proxy_host, sizeof t->proxy_host, "127.0.0.1");
        t->proxy_port = proxy_port;
        std::snprintf(t->proxy_username, sizeof t->proxy_username, "puser");
        std::snprintf(t->proxy_password, sizeof t->proxy_password, "p-secret-44");
        std::snprintf(t->proxy_telnet_command, sizeof t->proxy_telnet_command, "connect %%host %%port\\n");
        TerminalConfig config;
        TunnelConnection* tunnel = module->ConnectSession(0, t.get(), &config, nullptr);
        ASSERT_NE(tunnel, nullptr);
        const std::string out = ReadUntil(tunnel->pSshConnection, "PROGRAM READY");
        EXPECT_NE(out.find("PROGRAM READY"), std::string::npos) << out;
        module->CloseConnection(tunnel->pSshConnection);
        delete tunnel;
        std::vector<std::string> lines;
        std::istringstream saw(proxy.Received(100));
        for (std::string line; std::getline(saw, line);) lines.push_back(line);
        EXPECT_EQ(lines, k.proxy_saw);
    }
    EXPECT_EQ(ReadFileBytes(log_file).find("p-secret-44"), std::string::npos) << "no proxy password in the log";
}

namespace {
FakeClock* g_wait_clock = nullptr;
int g_pumps = 0;
}  // namespace

TEST_F(SshTunnel, TheTunnelWaitEndsAfterItsLimitOrWhenTheProgramQuits) {
    // A server that accepts and never speaks: the module never reports.
    EchoHost silent;
    ScopedFakeClock fake;
    g_wait_clock = &fake.clock;
    struct Case {
        const char* name;
        int (*pump)();
        int expected_pumps_at_least;
    } cases[] = {
        {"time limit",
         [] {
             ++g_pumps;
             g_wait_clock->Advance(1000);
             return 0;
         },
         120},
        {"program quits",
         [] {
             if (++g_pumps == 5) Shutting_down = 1;
             return 1;
         },
         5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_pumps = 0;
        Shutting_down = 0;
        Terminal().ProcessPendingMessages = k.pump;
        auto t = Session(1, true, 23);
        t->ssh_tunnel_port = silent.port();
        TerminalConfig config;
        unsigned local_port = 0;
        EXPECT_EQ(module->ConnectSession(0, t.get(), &config, &local_port), nullptr);
        EXPECT_EQ(local_port, 0u);
        EXPECT_GE(g_pumps, k.expected_pumps_at_least);
        EXPECT_LE(g_pumps, k.expected_pumps_at_least + 2) << "the wait ended as soon as it was due";
    }
    Shutting_down = 0;
}
