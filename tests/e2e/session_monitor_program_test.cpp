// The real program (offscreen) with a session to the Telnet host and the
// session monitor configured, driven by the sm_console tool over 127.0.0.1:
// the console logs in, enciphers, takes remote control, watches the session,
// sees the host's data and types a line that reaches the host; a newcomer
// that logs in replaces it. The listener is on 127.0.0.1 only. Cursor moves
// go both ways (a click played by the key script, the console's 41), and an
// SSH passphrase prompt is answered from the console through a real sshd.
#include "program_run.h"
#include "support/tls_peers.h"
#include "scripts_run.h"
#include "support/command_output.h"
#include "support/ssh_test_server.h"
#include "support/test_certificates.h"
#include "sm_console/monitor_client.h"
#include "platform/local_channel.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "shell/external_control_protocol.h"
#include "script/script_store.h"
#include "script_screen_waits.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <filesystem>
#include <vector>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

namespace {

using namespace program_run;
using scripts_run::config_command;
using scripts_run::terminal_config_file;

constexpr char PASSWORD[] = "e2e monitor password, long and random 5d81c0";

// The bodies of the host-data frames (100) a console printed, joined in
// order (hex), so a text split across frames is still found.
std::string host_data(const std::string& output) {
    std::istringstream in(output);
    std::string joined;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string mark, type, session, length, body;
        words >> mark >> type >> session >> length >> body;
        if (mark == "<" && type == "100") joined += body;
    }
    return joined;
}

// The listening sockets on `port` from /proc/net/tcp, as the kernel prints
// their local addresses (hex, host byte order of the machine).
std::vector<std::string> listeners(int port) {
    std::vector<std::string> out;
    std::ifstream file("/proc/net/tcp");
    std::string line;
    std::getline(file, line);
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, "%04X", port);
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        const std::size_t colon = local.find(':');
        if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == port_hex)
            out.push_back(local.substr(0, colon));
    }
    return out;
}

using Program = program_run::BackgroundProgram;

// Waits until the log holds `text` or the program ends.
bool wait_for_log(const Program& program, const std::string& log, const std::string& text) {
    return wait_for_file_text(log, text, RUN_LIMIT, program.pid);
}

scripts_run::Result console(const TempDir& dir, int port, const std::vector<std::string>& steps,
                            const std::string& name, std::chrono::seconds limit = SHORT_LIMIT) {
    std::vector<std::string> argv = {SM_CONSOLE_PATH, "--port", std::to_string(port)};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return scripts_run::run(argv, {{"KELVARA_MONITOR_PASSWORD", PASSWORD}}, dir.file(name), limit);
}

class SessionMonitorProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string program = write_program(dir_, "hello from the host\\r\\n", "the host got it\\r\\n");
        ASSERT_TRUE(start_host(host_, dir_, program));
        install_ = make_install(dir_, host_.port, "monitored");
        port_ = test_support::FreeLoopbackPort();
        ASSERT_GT(port_, 0);
        const std::string port_bytes = {char(port_ & 0xFF), char(port_ >> 8)};
        std::vector<std::string> commands = {config_command(0, 227, PASSWORD), config_command(0, 229, port_bytes)};
        for (const std::string& peer : allowed_) commands.push_back(config_command(0, 228, peer));
        commands.insert(commands.end(), extra_commands_.begin(), extra_commands_.end());
        WriteFileBytes(install_.folder + "/Config/TERMCFG.BIN", terminal_config_file(commands));
        PrepareInstall();
        if (HasFatalFailure() || IsSkipped()) return;
        std::vector<std::string> env = extra_env_;
        if (!key_script_.empty()) env.push_back("KELVARA_KEY_SCRIPT=" + key_script_);
        ASSERT_TRUE(start_program(program_, install_, dir_, env));
        // A port it cannot bind ends the wait at once, with the reason in the log.
        ASSERT_TRUE(wait_for_file_text(install_.log, "Session monitor: listening on", RUN_LIMIT, program_.pid,
                                       "Session monitor: cannot listen"))
            << ReadFileBytes(dir_.file("kelvara.out")) << "\n--- log ---\n" << ReadFileBytes(install_.log);
    }
    TempDir dir_;
    Host host_;
    Install install_;
    Program program_;
    int port_ = 0;
    std::vector<std::string> allowed_;  // the allow-list; empty: any address
    std::vector<std::string> extra_commands_;  // more TERMCFG.BIN commands
    std::string key_script_;                   // keys the program plays, when set
    std::vector<std::string> extra_env_;       // more environment for the program
    virtual void PrepareInstall() {}
};

// The SSL module beside the program and the monitor's certificate and key
// (by a CA the test makes) in its configuration folder.
class MonitorSslProgramTest : public SessionMonitorProgramTest {
protected:
    void PrepareInstall() override {
        pki_ = test_support::MakeTestPki(dir_.path());
        const test_support::TestCertificate made = test_support::MakeLeafCertificate(pki_, dir_.path(), "monitor");
        link_or_copy(BIN_DIR + "/corvex.so", install_.folder + "/corvex.so");
        WriteFileBytes(install_.folder + "/Config/MonitorCert.pem", ReadFileBytes(made.cert));
        const std::string key = install_.folder + "/Config/MonitorKey.pem";
        WriteFileBytes(key, ReadFileBytes(made.key));
        ::chmod(key.c_str(), 0600);
    }
    test_support::TestPki pki_;
};

// The program started with core files allowed by its environment (limit
// unlimited; the sanitizer told to leave the limit alone), so only the
// program's own choice can switch them off.
class CoreFileProgramTest : public SessionMonitorProgramTest {
protected:
    void SetUp() override {
        ::getrlimit(RLIMIT_CORE, &saved_);
        rlimit open = saved_;
        open.rlim_cur = open.rlim_max;
        ::setrlimit(RLIMIT_CORE, &open);
        extra_env_ = {"ASAN_OPTIONS=disable_coredump=0:detect_leaks=0"};
        if (allow_) {
            ::setenv("KELVARA_HOME", dir_.file("home").c_str(), 1);
            ResetRegistryCache();
            ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, u"Software\\Tarnwick\\Telnet", u"AllowCoreDumps", u"1"));
            ResetRegistryCache();
            ::unsetenv("KELVARA_HOME");
        }
        SessionMonitorProgramTest::SetUp();
    }
    void TearDown() override { ::setrlimit(RLIMIT_CORE, &saved_); }

    // The program's soft core-file limit as /proc shows it ("0", "unlimited").
    std::string core_limit() const {
        std::ifstream file("/proc/" + std::to_string(program_.pid) + "/limits");
        for (std::string line; std::getline(file, line);) {
            if (line.rfind("Max core file size", 0) != 0) continue;
            std::istringstream words(line.substr(18));
            std::string soft;
            words >> soft;
            return soft;
        }
        return "?";
    }
    rlimit saved_{};
    bool allow_ = false;
};

class AllowedCoreFileProgramTest : public CoreFileProgramTest {
protected:
    void SetUp() override {
        allow_ = true;
        CoreFileProgramTest::SetUp();
    }
};

class AllowListProgramTest : public SessionMonitorProgramTest {
protected:
    void SetUp() override {
        allowed_ = {"10.9.8.7"};
        SessionMonitorProgramTest::SetUp();
    }
};

// VT host cursor reports on (group 4, 25), and a key script that answers
// the console's input box and then clicks a blank cell.
class CursorProgramTest : public SessionMonitorProgramTest {
protected:
    void SetUp() override {
        extra_commands_ = {config_command(4, 25, std::string(1, '\x01'))};
        key_script_ = dir_.file("keys.txt");
        WriteFileBytes(key_script_,
                       "answer no\n"  // lets input boxes show instead of the headless answer
                       "wait-text hello from the host\n"
                       "wait-dialog 3005\n"
                       "press 3005 OK\n"
                       "wait-no-dialog 3005\n"
                       "click 10 20\n");
        SessionMonitorProgramTest::SetUp();
    }
};

// A second profile, "over ssh", to the same Telnet host through an SSH tunnel
// (sshd on 127.0.0.1 started by the test, forwarding only to the host,
// stopped by its process group). The user's key is locked by a passphrase,
// so connecting asks for it; the server's key is known already.
class MonitorSshProgramTest : public SessionMonitorProgramTest {
protected:
    static constexpr char PASSPHRASE[] = "passphrase typed on the console 7c2e";
    void SetUp() override {
        if (::access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "sshd is not installed";
        SessionMonitorProgramTest::SetUp();
    }
    void PrepareInstall() override {
        ::mkdir("/run/sshd", 0755);  // sshd insists on its privilege-separation folder
        const passwd* pw = ::getpwuid(::getuid());
        ASSERT_NE(pw, nullptr);
        const std::string keygen = "ssh-keygen -q -t ed25519 -f ";
        ASSERT_EQ(0, test_support::RunCommand(keygen + dir_.file("host_key") + " -N ''").status);
        ASSERT_EQ(0, test_support::RunCommand(keygen + dir_.file("user_key") + " -N '" + PASSPHRASE + "'").status);
        WriteFileBytes(dir_.file("authorized_keys"), ReadFileBytes(dir_.file("user_key.pub")));
        ssh_port_ = test_support::FreeLoopbackPort();
        WriteFileBytes(dir_.file("sshd_config"),
                       "Port " + std::to_string(ssh_port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                           dir_.file("host_key") + "\nPidFile none\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " +
                           dir_.file("authorized_keys") +
                           "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                           "PermitRootLogin prohibit-password\nForceCommand /bin/false\nPermitTTY no\n"
                           "AllowTcpForwarding local\nPermitOpen 127.0.0.1:" + std::to_string(host_.port) + "\n");
        server_ = std::make_unique<test_support::SshServer>(dir_.file("sshd_config"), dir_.file("sshd.log"), ssh_port_);
        ASSERT_TRUE(server_->ready()) << ReadFileBytes(dir_.file("sshd.log"));

        link_or_copy(BIN_DIR + "/tunvex.so", install_.folder + "/tunvex.so");
        const std::string config = install_.folder + "/Config/";
        WriteFileBytes(config + "SSHAUTH.DAT",
                       test_support::SshCredentialFile({{1, ReadFileBytes(dir_.file("user_key"))}}));
        ::chmod((config + "SSHAUTH.DAT").c_str(), 0600);
        WriteFileBytes(config + "known_hosts",
                       "[127.0.0.1]:" + std::to_string(ssh_port_) + " " + ReadFileBytes(dir_.file("host_key.pub")));
        ::chmod((config + "known_hosts").c_str(), 0600);
        WriteFileBytes(config + "profiles.dat",
                       ReadFileBytes(config + "profiles.dat") +
                           "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=over ssh\nport_number=" +
                           std::to_string(host_.port) +
                           "\ntelnet_terminal_type=VT220\nbSshEnable=1\nbSshTunnel=1\n"
                           "szSshTunnelAddress=127.0.0.1\nnSshTunnelPort=" + std::to_string(ssh_port_) +
                           "\nszSshLoginName=" + pw->pw_name + "\nnSshPrivateKeyID=1\nbSsh2PrivateKey=1\n");
    }
    std::uint16_t ssh_port_ = 0;
    std::unique_ptr<test_support::SshServer> server_;
};

// A connection script that waits for the host's answer to the console's
// line, asks Yes or No and ends the program with 6 for Yes, 7 for No (the
// headless program answers a box on its own screen with its default, Yes).
// The host records the line it reads after that answer, so keys that got
// past the lock would reach it. The program's key script types on its own
// keyboard while the console holds the box.
class ScriptPromptProgramTest : public SessionMonitorProgramTest {
protected:
    void SetUp() override {
        key_script_ = dir_.file("keys.txt");
        WriteFileBytes(key_script_, "wait-file " + dir_.file("box.seen") +
                                        "\ntext local keys\nkey Return\nsettle\nscreen\npicture " +
                                        picture_path("script_prompt_local_keys_refused.png") + "\npicture " +
                                        dir_.file("keys.done.png") + "\n");
        SessionMonitorProgramTest::SetUp();
    }
    void PrepareInstall() override {
        // The host's program is started for each connection, so it can still change.
        const std::string host_program = dir_.file("host.sh");
        WriteFileBytes(host_program, "#!/bin/sh\nprintf 'hello from the host\\r\\n'\nread line\n"
                                     "printf 'the host got it\\r\\n'\nread second\nprintf '%s\\n' \"$second\" > " +
                                         dir_.file("second.txt") + "\nexec sleep 300\n");
        ::chmod(host_program.c_str(), 0755);
        using namespace script_test;
        enum : std::uint32_t { ASK_YES_NO = 55 };
        OwnedScript script = Make_script("Asks");
        script->connection = 1;
        script_screen_waits::wait_for_text(script.get(), "the host got it", 60000, 3);
        ScriptAction* ask = New_action(ASK_YES_NO);
        Set_text(ask->values[0], "Go on?");
        Set_text(ask->values[1], "Console question");
        Set_boolean(ask->values[2], false);
        Set_action(Add_action(script.get(), script_screen_waits::IF_NOT)->values[0], ask, 4);
        Set_number(Add_action(script.get(), script_screen_waits::EXIT_APPLICATION)->values[0], 7);
        Add_action(script.get(), script_screen_waits::END_IF);
        Set_number(Add_action(script.get(), script_screen_waits::EXIT_APPLICATION)->values[0], 6);
        std::string image;
        ASSERT_TRUE(Build_scripts_image(script.get(), nullptr, &image));
        const std::string scripts = install_.folder + "/Config/SCRIPTS.BIN";
        WriteFileBytes(scripts, image);
        ::chmod(scripts.c_str(), 0600);
    }
};

// A script that asks for a password (Ask_String_Password, answered from the
// console under remote control) and types it to the host with
// Keypress_String, with the log at level 0 and every filter on. The host
// reads the line without echoing it, so only our own files could hold it.
constexpr char SCRIPT_PASSWORD[] = "Zq7script-password-0042";

class ScriptPasswordProgramTest : public SessionMonitorProgramTest {
protected:
    static constexpr char TRACE_NAME[] = "script_password.trace";
    const std::string released_ = dir_.file("released.fifo");
    // Tells the host the console has given remote control up. Opened for
    // reading and writing, so neither the open nor the write waits for the
    // host; the line stays in the pipe while the descriptor is held.
    void tell_host_released() {
        released_fd_ = ::open(released_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(released_fd_, 0) << released_;
        ASSERT_EQ(9, ::write(released_fd_, "released\n", 9));
    }
    void TearDown() override {
        SessionMonitorProgramTest::TearDown();
        if (released_fd_ >= 0) ::close(released_fd_);
    }
    int released_fd_ = -1;
    // The network trace on: the script's keys go out one a write.
    void SetUp() override {
        extra_commands_ = {config_command(9, 13, TRACE_NAME)};
        SessionMonitorProgramTest::SetUp();
    }
    void PrepareInstall() override {
        const std::string host_program = dir_.file("host.sh");
        // The console's first line says its remote control is on: only then
        // is the script's box sure to go to it. After the console's second
        // line the host asks for the password only when the test says the
        // console has given remote control up (which refuses the script's
        // keys): the order is the test's, not the scheduler's.
        if (::mkfifo(released_.c_str(), 0600) != 0) FAIL() << "mkfifo " << released_;
        WriteFileBytes(host_program, "#!/bin/sh\nprintf 'hello from the host\\r\\n'\nread first\n"
                                     "printf 'ready for the password\\r\\n'\nread go\n"
                                     "read released < '" + released_ + "'\n"
                                     "stty -echo\nprintf 'type it now\\r\\n'\nread line\n"
                                     "[ \"$line\" = '" + std::string(SCRIPT_PASSWORD) + "' ] && printf 'the host got it\\r\\n'\n"
                                     "exec sleep 300\n");
        ::chmod(host_program.c_str(), 0755);
        using namespace script_test;
        enum : std::uint32_t { KEYPRESS_STRING = 19, ASK_STRING_PASSWORD = 83 };
        OwnedScript script = Make_script("Password");
        script->connection = 1;
        script_screen_waits::wait_for_text(script.get(), "ready for the password", 60000, 3);
        ScriptAction* ask = New_action(ASK_STRING_PASSWORD);
        Set_text(ask->values[0], "Password?");
        Set_text(ask->values[1], "Console password");
        Set_number(ask->values[2], 0);
        Set_number(ask->values[3], 40);
        Set_text(ask->values[4], "");
        // Kept until the console has given up remote control (which
        // refuses every key of the device's own, a script's too).
        ScriptVariable* password = Add_variable(script.get(), 1, "PW");
        ask->assigned = password;
        append_node(&script->actions, ask);
        script_screen_waits::wait_for_text(script.get(), "type it now", 60000, 5);
        Set_variable(Add_action(script.get(), KEYPRESS_STRING)->values[0], password);
        Set_text(Add_action(script.get(), KEYPRESS_STRING)->values[0], "\r");
        script_screen_waits::wait_for_text(script.get(), "the host got it", 60000, 4);
        Set_number(Add_action(script.get(), script_screen_waits::EXIT_APPLICATION)->values[0], 6);
        std::string image;
        ASSERT_TRUE(Build_scripts_image(script.get(), nullptr, &image));
        const std::string scripts = install_.folder + "/Config/SCRIPTS.BIN";
        WriteFileBytes(scripts, image);
        ::chmod(scripts.c_str(), 0600);
    }
};

// Every regular file under `folder` that holds `text`.
std::vector<std::string> files_holding(const std::string& folder, const std::string& text) {
    std::vector<std::string> out;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        if (it->is_regular_file(error) && ReadFileBytes(it->path().string()).find(text) != std::string::npos)
            out.push_back(it->path().string());
    }
    return out;
}

// Peers that hold connections to the monitor, all served by one thread over
// non-blocking sockets: each connects again as soon as the device closes
// it. Silent peers say nothing; the others send the password flag and then
// stall. With `rotate` each connection comes from a new 127/8 address, else
// all from 127.0.0.1, the console's own.
class MonitorCrowd {
public:
    enum Way { SILENT, FLAG_THEN_STALL };
    MonitorCrowd(int port, int peers, Way way, bool rotate)
        : port_(port), peers_(peers), way_(way), rotate_(rotate), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        thread_ = std::thread([this] { run(); });
    }
    ~MonitorCrowd() {
        const std::uint64_t one = 1;
        if (::write(stop_, &one, sizeof one) != sizeof one) std::abort();
        thread_.join();
        ::close(stop_);
    }
    // Connections the device closed so far (each was opened again).
    int closed() const { return closed_.load(); }

private:
    struct Peer {
        int fd = -1;
        bool connecting = false;
    };
    void open(Peer& p) {
        p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (p.fd < 0) return;
        if (rotate_) {
            ++next_address_;
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | ((next_address_ / 250 % 250) << 8) |
                                         (1 + next_address_ % 250));
            ::bind(p.fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(std::uint16_t(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int r = ::connect(p.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        p.connecting = r != 0 && errno == EINPROGRESS;
        if (r != 0 && !p.connecting) {
            ::close(p.fd);
            p.fd = -1;
            return;
        }
        if (!p.connecting) connected(p);
    }
    void connected(Peer& p) {
        p.connecting = false;
        if (way_ != FLAG_THEN_STALL) return;
        std::uint8_t flag[20] = {16};
        flag[4] = SM_PASSWORD_FLAG;
        flag[12] = 4;
        flag[16] = 1;
        if (::send(p.fd, flag, sizeof flag, MSG_NOSIGNAL) != sizeof flag) close_peer(p);
    }
    void close_peer(Peer& p) {
        ::close(p.fd);
        p.fd = -1;
        p.connecting = false;
        ++closed_;
    }
    void run() {
        std::vector<Peer> peers(static_cast<std::size_t>(peers_));
        for (Peer& p : peers) open(p);
        for (;;) {
            std::vector<pollfd> fds;
            std::vector<Peer*> owners;
            fds.push_back(pollfd{stop_, POLLIN, 0});
            owners.push_back(nullptr);
            for (Peer& p : peers) {
                if (p.fd < 0) continue;
                fds.push_back(pollfd{p.fd, short(p.connecting ? POLLOUT : POLLIN), 0});
                owners.push_back(&p);
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            if (fds[0].revents) return;
            for (std::size_t i = 1; i < fds.size(); ++i) {
                Peer& p = *owners[i];
                if (!fds[i].revents) continue;
                if (p.connecting) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    if (error) close_peer(p);
                    else connected(p);
                    continue;
                }
                char buffer[4096];
                const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) close_peer(p);
            }
            // Closed peers connect again at once.
            for (Peer& p : peers)
                if (p.fd < 0) open(p);
        }
    }
    const int port_;
    const int peers_;
    const Way way_;
    const bool rotate_;
    const int stop_;
    unsigned next_address_ = 0;
    std::atomic<int> closed_{0};
    std::thread thread_;
};

// A worker that sends a wrong password every second, each time from a new
// 127/8 address, until it is stopped.
class Guesser {
public:
    explicit Guesser(int port) : port_(port), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Guesser() {
        const std::uint64_t one = 1;
        if (::write(stop_, &one, sizeof one) != sizeof one) std::abort();
        thread_.join();
        ::close(stop_);
    }
    int told_wrong() const { return wrong_.load(); }

private:
    void run() {
        for (unsigned n = 1;; ++n) {
            const auto started = std::chrono::steady_clock::now();
            MonitorClient c;
            const std::string source = "127.2." + std::to_string(n / 250 % 250) + "." + std::to_string(1 + n % 250);
            if (c.Connect("127.0.0.1", std::uint16_t(port_), source) &&
                c.Login("a wrong guess " + std::to_string(n), {}, 1500) == SM_AUTH_WRONG)
                ++wrong_;
            c.Close();
            // The guesser's own pace: the next guess a second after this one began.
            const auto next = started + std::chrono::seconds(1);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
            pollfd p{stop_, POLLIN, 0};
            if (::poll(&p, 1, int(std::max<long long>(0, left.count()))) > 0) return;
        }
    }
    const int port_;
    const int stop_;
    std::atomic<int> wrong_{0};
    std::thread thread_;
};

// How many times the file holds `text`.
std::size_t count_of(const std::string& bytes, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + text.size())) ++n;
    return n;
}

// The bytes the hex-dump rows of a trace show, joined in the file's order,
// so a text cut by a row's end or written a byte a record is whole again. A
// row is "%4X: ", sixteen cells " %02X" (blank when short) with two
// characters between the eighth and ninth, then the text column: the cells
// are read by their place, never from the text column.
std::string dumped_bytes(const std::string& file_bytes) {
    static const std::regex start(R"(^ *[0-9A-F]{1,4}: )");
    std::string out;
    std::istringstream lines(file_bytes);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 6 || !std::regex_search(line.substr(0, 6), start)) continue;
        for (int i = 0; i < 16; ++i) {
            const std::size_t at = std::size_t(i < 8 ? 6 + 3 * i : 32 + 3 * (i - 8));
            if (line.size() < at + 3 || line[at] != ' ' || !std::isxdigit(static_cast<unsigned char>(line[at + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(line[at + 2])))
                break;
            out += static_cast<char>(std::stoi(line.substr(at + 1, 2), nullptr, 16));
        }
    }
    return out;
}

// A console's input box (92): prompt, caption, default text, minimum 0,
// maximum 20, plain style, answer identifier 7.
std::string input_box_body(const std::string& prompt, const std::string& caption, const std::string& initial) {
    std::string body;
    const auto put = [&body](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) body.push_back(char(v >> (8 * k)));
    };
    for (const std::string* t : {&prompt, &caption, &initial}) put(std::uint32_t(t->size() + 1));
    for (std::uint32_t v : {0u, 20u, 0u, 0u, 0u, 7u}) put(v);
    for (const std::string* t : {&prompt, &caption, &initial}) body += *t + '\0';
    return hex_of(body);
}

}  // namespace

TEST_F(SessionMonitorProgramTest, ConsoleWatchesTheSessionAndTypesToTheHost) {
    EXPECT_EQ((std::vector<std::string>{"0100007F"}), listeners(port_)) << "127.0.0.1 only";
    // 84: a 32-bit count, then the bytes, typed into the session under
    // remote control.
    const std::string line = "typed by the console\r";
    std::string text_body = hex_of(std::string{char(line.size()), 0, 0, 0}) + hex_of(line);
    const scripts_run::Result r =
        console(dir_, port_,
                {"send", "1", "0", "-", "expect", "1", "login", "encrypt", "u32", "20", "0", "1", "send", "45", "0",
                 "-", "expect", "45", "send", "84", "0", text_body, "read", "4000", "send", "50", "0", "-", "expect",
                 "50", "send", "55", "0", "-", "expect", "55", "send", "11", "0", "-", "expect", "11"},
                "console.out");
    EXPECT_EQ(0, r.status) << r.output << ReadFileBytes(install_.log);
    EXPECT_NE(std::string::npos, r.output.find("< 1 0 8 312e32302d303600")) << r.output;  // "1.20-06"
    EXPECT_NE(std::string::npos, r.output.find("login 1")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("encrypted")) << r.output;
    // The host's answer to the typed line comes back as host data (type 100).
    EXPECT_NE(std::string::npos, r.output.find(hex_of("the host got it"))) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("< 100 0 ")) << r.output;
    // The configuration dump came, without the monitor password.
    EXPECT_NE(std::string::npos, r.output.find("< 50 0 9544 ")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("< 55 0 ")) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find(hex_of(PASSWORD))) << "the monitor password in a dump";
}

// The program is set up for one session: the session range says so, and a
// dump asked for session 3 is not answered. Requests are answered in the
// order they came, so the first dump to arrive is session 0's.
TEST_F(SessionMonitorProgramTest, TheConsoleHearsOfTheConfiguredSessionOnly) {
    const scripts_run::Result r =
        console(dir_, port_,
                {"login", "send", "40", "0", "-", "expect", "40", "send", "42", "3", "-", "send", "42", "0", "-",
                 "expect", "42"},
                "console.out");
    EXPECT_EQ(0, r.status) << r.output << ReadFileBytes(install_.log);
    // First session 0, highest configured 0, active 0, and a 0.
    EXPECT_NE(std::string::npos, r.output.find("< 40 0 16 " + std::string(32, '0'))) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("< 42 0 ")) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("< 42 3 ")) << r.output;
}

// Regression: a core file of the program held the monitor password and typed
// passwords in the clear. Core files are off unless the setting asks.
TEST_F(CoreFileProgramTest, CoreFilesAreOffWithoutTheSetting) {
    ASSERT_EQ("unlimited", [] {
        rlimit r{};
        ::getrlimit(RLIMIT_CORE, &r);
        return r.rlim_cur == RLIM_INFINITY ? std::string("unlimited") : std::to_string(r.rlim_cur);
    }()) << "the test did not open the limit";
    EXPECT_EQ("0", core_limit());
}

TEST_F(AllowedCoreFileProgramTest, TheSettingTurnsCoreFilesOn) {
    EXPECT_TRUE(wait_for_log(program_, install_.log, "Core files allowed by the AllowCoreDumps setting."))
        << ReadFileBytes(install_.log);
    EXPECT_EQ("unlimited", core_limit());
}

// With an allow-list that does not hold 127.0.0.1, the console is closed at
// accept, before any login.
TEST_F(AllowListProgramTest, AddressOutsideTheAllowListIsClosedAtAccept) {
    const scripts_run::Result r = console(dir_, port_, {"send", "1", "0", "-", "expect-close"}, "console.out");
    EXPECT_NE(std::string::npos, r.output.find("closed")) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("< 1 ")) << "no answer before the close";
    EXPECT_TRUE(wait_for_log(program_, install_.log, "address not in the allow-list")) << ReadFileBytes(install_.log);
}

// A console that does not log in cannot throw out one that works; one that
// logs in replaces it.
TEST_F(SessionMonitorProgramTest, NewcomerReplacesTheConsoleOnlyOnceLoggedIn) {
    // The first console logs in and waits; the others come while it does.
    std::vector<std::string> argv = {SM_CONSOLE_PATH, "--port", std::to_string(port_), "login", "expect-close",
                                     "60000"};
    const pid_t first = ::fork();
    if (first == 0) {
        const int fd = ::open(dir_.file("first.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::setenv("KELVARA_MONITOR_PASSWORD", PASSWORD, 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ASSERT_GT(first, 0);
    wait_for_file_text(dir_.file("first.out"), "login 1", SHORT_LIMIT, first);
    ASSERT_NE(std::string::npos, ReadFileBytes(dir_.file("first.out")).find("login 1"));
    // A wrong password: refused and dropped, the first stays.
    const scripts_run::Result stranger = scripts_run::run(
        {SM_CONSOLE_PATH, "--port", std::to_string(port_), "login"},
        {{"KELVARA_MONITOR_PASSWORD", "not the password"}}, dir_.file("stranger.out"), SHORT_LIMIT);
    EXPECT_NE(0, stranger.status) << stranger.output;
    int status = 0;
    EXPECT_EQ(0, ::waitpid(first, &status, WNOHANG)) << "the first console is still connected";
    // The newcomer with the password takes over; the first is closed. The
    // failed login makes 127.0.0.1 wait a second first.
    scripts_run::Result newcomer;
    for (int attempt = 0; attempt < 20; ++attempt) {
        newcomer = console(dir_, port_, {"login", "send", "11", "0", "-", "expect", "11"}, "newcomer.out");
        if (newcomer.status == 0) break;
        // Sleeps on purpose: after a failed login the server delays this
        // address's next answer, which is what is under test.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(0, newcomer.status) << newcomer.output << ReadFileBytes(install_.log);
    if (wait_for_exit(first, SHORT_LIMIT) < 0) {
        ::kill(first, SIGKILL);
        ::waitpid(first, &status, 0);
        FAIL() << "the first console was not closed";
    }
    EXPECT_NE(std::string::npos, ReadFileBytes(dir_.file("first.out")).find("closed"));
}

// Regression: on one connection the attacker read the device's challenge, on
// a second sent it as the console's nonce and got the device's answer to it,
// and replayed that on the first: logged in without the password.
TEST_F(SessionMonitorProgramTest, ReflectedChallengeFromASecondConnectionDoesNotLogIn) {
    const std::function<void()> none;
    MonitorClient a;
    ASSERT_TRUE(a.Connect("127.0.0.1", std::uint16_t(port_), "127.0.0.2")) << a.error();
    MonitorFrame f;
    ASSERT_TRUE(a.SendU32(SM_PASSWORD_FLAG, 0, 1));
    ASSERT_TRUE(a.Expect(SM_PASSWORD_FLAG, &f, none));
    std::vector<std::uint8_t> start = {1, 0, 22, 0, 0, 0};
    for (int i = 0; i < 16; ++i) start.push_back(std::uint8_t(0x40 + i));
    ASSERT_TRUE(a.Send(SM_LOGIN_STEP, 0, start));
    ASSERT_TRUE(a.Expect(SM_LOGIN_STEP, &f, none));
    ASSERT_EQ(42u, f.body.size());
    const std::vector<std::uint8_t> challenge(f.body.begin() + 6, f.body.begin() + 22);

    // The second connection, with the challenge as its nonce.
    MonitorClient b;
    ASSERT_TRUE(b.Connect("127.0.0.1", std::uint16_t(port_), "127.0.0.3")) << b.error();
    std::vector<std::uint8_t> reflect = {1, 0, 22, 0, 0, 0};
    reflect.insert(reflect.end(), challenge.begin(), challenge.end());
    std::vector<std::uint8_t> device_answer;
    if (b.SendU32(SM_PASSWORD_FLAG, 0, 1) && b.Expect(SM_PASSWORD_FLAG, &f, none, 50) &&
        b.Send(SM_LOGIN_STEP, 0, reflect) && b.Expect(SM_LOGIN_STEP, &f, none, 50) && f.body.size() == 42)
        device_answer.assign(f.body.begin() + 22, f.body.end());
    EXPECT_TRUE(device_answer.empty()) << "the device answered its own challenge";
    for (int i = 0; i < 250 && !b.peer_closed(); ++i) b.Wait(20), b.Receive(&f);
    EXPECT_TRUE(b.peer_closed());
    // It has a login place of its own, and loses it over the reflected nonce.
    EXPECT_TRUE(wait_for_log(program_, install_.log, "Session monitor: connection from 127.0.0.3 closed ("))
        << ReadFileBytes(install_.log);

    // Whatever the attacker answers on the first connection, no login.
    if (device_answer.empty()) device_answer.assign(20, 0);
    std::vector<std::uint8_t> answer = {1, 0, 42, 0, 0, 0};
    answer.insert(answer.end(), challenge.begin(), challenge.end());
    answer.insert(answer.end(), device_answer.begin(), device_answer.end());
    ASSERT_TRUE(a.Send(SM_LOGIN_STEP, 0, answer));
    ASSERT_TRUE(a.Expect(SM_LOGIN_STEP, &f, none));
    EXPECT_EQ((std::vector<std::uint8_t>{1, 0, 6, 0, 2, 0}), f.body);
    a.SendU32(SM_REMOTE_CONTROL, 0, 1);
    for (int i = 0; i < 500 && !a.peer_closed(); ++i) a.Wait(20), a.Receive(&f);
    EXPECT_TRUE(a.peer_closed());
    EXPECT_EQ(std::string::npos, ReadFileBytes(install_.log).find("console 127.0.0.2 logged in"));
    EXPECT_EQ(std::string::npos, ReadFileBytes(install_.log).find("console 127.0.0.3 logged in"));

    // The console tool with the password still logs in and works.
    scripts_run::Result r;
    for (int attempt = 0; attempt < 20; ++attempt) {
        r = console(dir_, port_, {"login", "send", "11", "0", "-", "expect", "11"}, "console.out");
        if (r.status == 0) break;
        // Sleeps on purpose: the server answers logins at a limited rate
        // (slower after failed ones), which is what is under test.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(0, r.status) << r.output << ReadFileBytes(install_.log);
    EXPECT_NE(std::string::npos, r.output.find("login 1")) << r.output;
}

// The log's time of day of the first line holding `text`, in milliseconds;
// -1 when there is none. Lines read "XX YYYY-MM-DD HH:MM:SS.mmm | text".
long long log_time_of(const std::string& log, const std::string& text) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) == std::string::npos) continue;
        int h = 0, m = 0, sec = 0, ms = 0;
        if (line.size() > 26 && std::sscanf(line.c_str() + 14, "%d:%d:%d.%d", &h, &m, &sec, &ms) == 4)
            return ((h * 60LL + m) * 60 + sec) * 1000 + ms;
    }
    return -1;
}

// Regression: guesses from rotating 127.x.y.z addresses were all answered at
// once, and later a listener-wide hold made every console wait for each
// guesser. Against the real program: wrong passwords from one address make
// its next logins wait 1 s, then 2 s; guesses from new addresses are paced
// overall, five at once and then one a second, so eight of them span at
// least three seconds of answers; the right password from yet another
// address logs in. The waits are read from the program's own log times,
// which a busy machine can only stretch (but for the first guess's own
// round trip, given a second).
TEST_F(SessionMonitorProgramTest, GuessesAreSlowedPerAddressAndOverallAndTheRightPasswordStillWorks) {
    auto guess = [&](const std::string& source, int n) {
        const std::string password = "guess " + std::to_string(n);
        const std::size_t before = count_of(ReadFileBytes(install_.log), "login from " + source + " failed");
        const scripts_run::Result r = scripts_run::run(
            {SM_CONSOLE_PATH, "--source", source, "--port", std::to_string(port_), "login"},
            {{"KELVARA_MONITOR_PASSWORD", password.c_str()}}, dir_.file("guess.out"), SHORT_LIMIT);
        EXPECT_NE(0, r.status) << r.output;
        EXPECT_EQ(std::string::npos, r.output.find("login 1")) << r.output;
        // The next guess once this one is counted.
        ASSERT_TRUE(wait_for_file(install_.log, RUN_LIMIT, program_.pid, [&](const std::string& bytes) -> std::optional<bool> {
            if (count_of(bytes, "login from " + source + " failed") > before) return true;
            return std::nullopt;
        })) << ReadFileBytes(install_.log);
    };
    // All times of the lines holding `text`, in order.
    auto times_of = [&](const std::string& text) {
        std::vector<long long> out;
        std::istringstream lines(ReadFileBytes(install_.log));
        for (std::string line; std::getline(lines, line);) {
            if (line.find(text) == std::string::npos) continue;
            int h = 0, m = 0, sec = 0, ms = 0;
            if (line.size() > 26 && std::sscanf(line.c_str() + 14, "%d:%d:%d.%d", &h, &m, &sec, &ms) == 4)
                out.push_back(((h * 60LL + m) * 60 + sec) * 1000 + ms);
        }
        return out;
    };
    for (int n = 1; n <= 3; ++n) guess("127.0.2.50", n);
    const std::vector<long long> same = times_of("login from 127.0.2.50 failed");
    ASSERT_EQ(3u, same.size()) << ReadFileBytes(install_.log);
    EXPECT_GE(same[1] - same[0], 1000) << "the address's second login was not held 1 s";
    EXPECT_GE(same[2] - same[1], 2000) << "the address's third login was not held 2 s";
    for (int n = 1; n <= 8; ++n) guess("127.0.3." + std::to_string(n), n);
    const long long first = log_time_of(ReadFileBytes(install_.log), "login from 127.0.3.1 failed");
    const long long eighth = log_time_of(ReadFileBytes(install_.log), "login from 127.0.3.8 failed");
    ASSERT_TRUE(first >= 0 && eighth >= 0) << ReadFileBytes(install_.log);
    EXPECT_GE(eighth - first, 2000) << "eight guesses answered faster than five and one a second";
    const scripts_run::Result right =
        scripts_run::run({SM_CONSOLE_PATH, "--source", "127.0.2.99", "--port", std::to_string(port_), "login", "send",
                          "11", "0", "-", "expect", "11"},
                         {{"KELVARA_MONITOR_PASSWORD", PASSWORD}}, dir_.file("right.out"), RUN_LIMIT);
    EXPECT_EQ(0, right.status) << right.output << ReadFileBytes(install_.log);
    EXPECT_NE(std::string::npos, right.output.find("login 1")) << right.output;
}

// The last lines of a log, where a run that went wrong ends.
std::string tail_of(const std::string& log) { return log.size() > 20000 ? log.substr(log.size() - 20000) : log; }

// Regression: the program took 8 connections a second (2 a pass, a pass
// every 250 ms), so 64 or 128 peers that each connected again at once kept
// the real console out 10 times of 10; and a listener-wide hold renewed by
// each wrong password from a new 127/8 address kept it out for as long as
// the guessing went on. The real sm_console logs in 10 times of 10 while 128
// peers hold connections in each way, and while a guesser sends a wrong
// password every second.
TEST_F(SessionMonitorProgramTest, ConsoleLogsInWhileManyPeersHoldConnectionsOrAGuesserGoesOn) {
    constexpr int PEERS = 128;
    const struct {
        const char* name;
        bool guesser;
        MonitorCrowd::Way way;
        bool rotate;
    } cases[] = {
        {"silent peers from 127.0.0.1", false, MonitorCrowd::SILENT, false},
        {"silent peers from rotating 127/8 addresses", false, MonitorCrowd::SILENT, true},
        {"password flag then stall, from rotating 127/8 addresses", false, MonitorCrowd::FLAG_THEN_STALL, true},
        {"password flag then stall, from 127.0.0.1", false, MonitorCrowd::FLAG_THEN_STALL, false},
        {"a wrong password every second from a new 127/8 address", true, MonitorCrowd::SILENT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<MonitorCrowd> crowd;
        std::unique_ptr<Guesser> guesser;
        // The attack is under way: places given up for the line, or wrong
        // passwords counted.
        const std::string sign = c.guesser ? "failed (" : "its login place went to the next in line";
        const std::size_t before = count_of(ReadFileBytes(install_.log), sign);
        if (c.guesser) guesser = std::make_unique<Guesser>(port_);
        else crowd = std::make_unique<MonitorCrowd>(port_, PEERS, c.way, c.rotate);
        ASSERT_TRUE(wait_for_file(install_.log, RUN_LIMIT, program_.pid, [&](const std::string& bytes) -> std::optional<bool> {
            if (count_of(bytes, sign) >= before + 2) return true;
            return std::nullopt;
        })) << ReadFileBytes(dir_.file("kelvara.out")) << tail_of(ReadFileBytes(install_.log));
        int logins = 0;
        std::string failures;
        for (int run = 0; run < 10; ++run) {
            const scripts_run::Result r =
                console(dir_, port_, {"login", "send", "11", "0", "-", "expect", "11"}, "crowd_console.out", RUN_LIMIT);
            if (r.status == 0 && r.output.find("login 1") != std::string::npos) ++logins;
            else failures += r.output + "\n";
        }
        EXPECT_EQ(10, logins) << failures << ReadFileBytes(dir_.file("kelvara.out"))
                              << tail_of(ReadFileBytes(install_.log));
        if (crowd) EXPECT_GT(crowd->closed(), PEERS) << "the peers did not loop";
        if (guesser) EXPECT_GE(guesser->told_wrong(), 5) << "the guesser did not go on";
        crowd.reset();
        guesser.reset();
    }
    EXPECT_TRUE(program_.Running());
}

// The real program with the SSL module and the monitor's certificate: the
// console checks the certificate against the test's CA, keys RC4 inside the
// TLS layer, watches the session and types to the host through both.
TEST_F(MonitorSslProgramTest, ConsoleTalksThroughSslAndTheCipher) {
    const std::string line = "typed through ssl\r";
    const std::string text_body = hex_of(std::string{char(line.size()), 0, 0, 0}) + hex_of(line);
    const scripts_run::Result r =
        console(dir_, port_,
                {"login", "ssl", pki_.ca, "encrypt", "u32", "20", "0", "1", "send", "45", "0", "-", "expect", "45",
                 "send", "84", "0", text_body, "read", "4000", "send", "50", "0", "-", "expect", "50", "send", "11",
                 "0", "-", "expect", "11"},
                "console.out");
    EXPECT_EQ(0, r.status) << r.output << ReadFileBytes(install_.log);
    EXPECT_NE(std::string::npos, r.output.find("ssl up")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("encrypted")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(hex_of("the host got it"))) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("< 50 0 9544 ")) << r.output;
}

// Regression: a console that set up SSL and never logged in was dropped at
// its 15 s deadline by a close that waited up to 5 s for it on the
// user-interface thread: the program froze. Round trips over the external
// control socket, from before the deadline to well after it, stay well
// under that wait, those around the close too.
TEST_F(MonitorSslProgramTest, ConsoleIdleInSslDoesNotStallTheProgram) {
    const std::string home = dir_.file("home");
    const int control = LocalChannelConnect(home, EXTERNAL_CONTROL_CHANNEL_NAME);
    ASSERT_GE(control, 0);
    ExtctlReader reader = MakeExtctlReader(EXTCTL_ACCEPT_ANSWERS);
    const auto round_trip = [&](std::uint32_t channel, std::uint32_t argument, std::uint32_t command,
                                const std::u16string& text) -> std::optional<ExtctlFrame> {
        const auto bytes = EncodeExtctlFrame({EXTCTL_REQUEST, channel, argument, command, text});
        if (!bytes || !LocalChannelSend(control, bytes->data(), bytes->size(), 10000)) return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            while (auto frame = ExtctlReaderNext(reader))
                if (frame->kind == EXTCTL_REPLY) return frame;
            if (reader.failed || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            pollfd p{control, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            unsigned char buffer[4096];
            const long n = LocalChannelReadSome(control, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            ExtctlReaderFeed(reader, buffer, static_cast<std::size_t>(n));
        }
    };
    const auto opened = round_trip(0, 1, 0, u"");
    ASSERT_TRUE(opened && opened->first >= 1001);
    std::u16string row0;
    AppendExtctlText(row0, u"0");

    // The console: SSL up, then silence, its side held open.
    MonitorClient idle;
    ASSERT_TRUE(idle.Connect("127.0.0.1", std::uint16_t(port_))) << idle.error();
    MonitorFrame f;
    ASSERT_TRUE(idle.Send(SM_ECHO, 0, {}));
    ASSERT_TRUE(idle.Expect(SM_ECHO, &f, {}));
    ASSERT_EQ(1, idle.StartTls(pki_.ca, {})) << idle.error();
    // Each round trip's time, and whether the console's close was in the log
    // when it ended.
    std::vector<std::pair<std::chrono::milliseconds, bool>> trips;
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(19)) {
        const auto before = std::chrono::steady_clock::now();
        const auto reply = round_trip(opened->first, 0, 13, row0);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
        ASSERT_TRUE(reply) << "no reply from the program";
        trips.emplace_back(took, ReadFileBytes(install_.log).find("login not completed in time") != std::string::npos);
        pollfd p{control, 0, 0};
        ::poll(&p, 1, 20);  // paces the round trips
    }
    const auto seen = std::find_if(trips.begin(), trips.end(), [](const auto& t) { return t.second; });
    ASSERT_NE(seen, trips.end()) << ReadFileBytes(install_.log);
    // The close falls in the first round trip that ends with it logged, or
    // in the pause before the next one: neither of those waits for it.
    std::chrono::milliseconds at_close = seen->first;
    if (seen + 1 != trips.end()) at_close = std::max(at_close, (seen + 1)->first);
    // The fault held the thread 5 s for the console; a busy machine slows a
    // round trip by a fraction of that.
    constexpr std::chrono::milliseconds STALL{2500};
    EXPECT_LT(at_close, STALL) << "the close stalled the user-interface thread";
    std::chrono::milliseconds longest{0};
    for (const auto& trip : trips) longest = std::max(longest, trip.first);
    EXPECT_LT(longest, STALL) << "the user-interface thread stalled";
    LocalChannelCloseConnection(control);
}

// The Enter key sent as a key (80) under remote control ends the line the
// host waits for: its answer comes only after the key.
TEST_F(SessionMonitorProgramTest, ConsoleKeyReachesTheHost) {
    const scripts_run::Result r =
        console(dir_, port_,
                {"login", "encrypt", "u32", "20", "0", "1", "send", "45", "0", "-", "expect", "45", "read", "2000",
                 "send", "11", "0", "-", "expect", "11", "send", "80", "0", "0d00", "read", "4000", "send", "11", "0",
                 "-", "expect", "11"},
                "console.out");
    EXPECT_EQ(0, r.status) << r.output << ReadFileBytes(install_.log);
    const std::size_t marker = r.output.find("< 11 0 0 ");
    const std::size_t answer = r.output.find(hex_of("the host got it"));
    ASSERT_NE(std::string::npos, marker) << r.output;
    ASSERT_NE(std::string::npos, answer) << "the key did not reach the host\n" << r.output;
    EXPECT_GT(answer, marker) << "the host answered before the key\n" << r.output;
}

// Type 41 both ways. The user's click on a blank cell reaches the watching
// console as the clicked cell (it used to carry the old cursor) and the host
// as ESC % row;column R; under remote control the console's 41 moves the
// host cursor, which the host hears the same way. The host's terminal
// echoes what it gets, so both reports come back as host data (type 100).
TEST_F(CursorProgramTest, CursorMovesReachTheConsoleAndTheHost) {
    const scripts_run::Result r = console(dir_, port_,
                                          {"login", "send", "45", "0", "-", "expect", "45", "send", "92", "0",
                                           input_box_body("Ready to click?", "Console", "ok"), "expect", "93",
                                           "expect", "41", "read", "2000", "u32", "20", "0", "1", "send", "41", "0",
                                           "0307", "read", "3000", "send", "11", "0", "-", "expect", "11"},
                                          "console.out");
    EXPECT_EQ(0, r.status) << r.output << ReadFileBytes(install_.log);
    // The box was answered on the device with its default text: the click
    // came after it.
    EXPECT_NE(std::string::npos, r.output.find("< 93 0 19 00000000" "07000000" "14000000" "01000000" + hex_of("ok") + "00"))
        << r.output << ReadFileBytes(key_script_ + ".out");
    EXPECT_NE(std::string::npos, r.output.find("< 41 0 2 0a14\n")) << "row 10, column 20\n"
                                                                 << r.output << ReadFileBytes(key_script_ + ".out");
    const std::string data = host_data(r.output);
    const std::size_t click_report = data.find(hex_of("%11;21R"));
    const std::size_t console_report = data.find(hex_of("%4;8R"));
    EXPECT_NE(std::string::npos, click_report) << "the click's report did not reach the host\n" << r.output;
    EXPECT_NE(std::string::npos, console_report) << "the console's move did not reach the host\n" << r.output;
    EXPECT_LT(click_report, console_report) << r.output;
}

// Under remote control the SSH module's passphrase prompt goes to the
// console (92) instead of a local box; the console's answer (93) unlocks the
// key and the session reaches the host through the tunnel. The same answer
// sent again after the prompt has returned finds no box and is ignored.
TEST_F(MonitorSshProgramTest, PassphrasePromptIsAnsweredFromTheConsole) {
    const scripts_run::Result r =
        console(dir_, port_,
                {"login", "u32", "20", "0", "1", "send", "45", "0", "-", "expect", "45", "send", "88", "0", "-",
                 "read", "1000", "u32", "87", "0", "1", "answer-input", PASSPHRASE, "expect-data",
                 "hello from the host", "resend-answer", "read", "1000", "send", "11", "0", "-", "expect", "11"},
                "console.out", RUN_LIMIT);
    const std::string log = ReadFileBytes(install_.log);
    EXPECT_EQ(0, r.status) << r.output << log << ReadFileBytes(dir_.file("sshd.log"));
    EXPECT_NE(std::string::npos, r.output.find("< 92 0 ")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(hex_of("Passphrase for SSH key 1:"))) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("data seen")) << r.output;
    // The host's text came through the tunnel: sshd took the unlocked key.
    EXPECT_NE(std::string::npos, ReadFileBytes(dir_.file("sshd.log")).find("Accepted publickey for "))
        << ReadFileBytes(dir_.file("sshd.log"));
    EXPECT_NE(std::string::npos, r.output.find("answered again")) << r.output;
    EXPECT_TRUE(wait_for_log(program_, install_.log, "answer to a box no one waits for; ignored")) << log;
    EXPECT_TRUE(program_.Running()) << "the program survived the late answer";
    EXPECT_EQ(std::string::npos, log.find(PASSPHRASE)) << "the passphrase in the log";
}

// A console that cancels the prompt and then sends the passphrase after all:
// the prompt is over, so the late answer finds no box and the key stays
// locked; the program goes on serving the console.
TEST_F(MonitorSshProgramTest, AnswerAfterTheCancelledPromptIsIgnored) {
    const scripts_run::Result r =
        console(dir_, port_,
                {"login", "u32", "20", "0", "1", "send", "45", "0", "-", "expect", "45", "send", "88", "0", "-",
                 "read", "1000", "u32", "87", "0", "1", "cancel-input", "read", "2000", "answer-again", PASSPHRASE,
                 "read", "2000", "send", "11", "0", "-", "expect", "11"},
                "console.out", RUN_LIMIT);
    const std::string log = ReadFileBytes(install_.log);
    EXPECT_EQ(0, r.status) << r.output << log;
    EXPECT_NE(std::string::npos, r.output.find(hex_of("Passphrase for SSH key 1:"))) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("answered again")) << r.output;
    EXPECT_TRUE(wait_for_log(program_, install_.log, "answer to a box no one waits for; ignored")) << log;
    // The direct session the program starts with says hello too, and a console
    // logged in before it did sees that: only what came after the prompt counts.
    const std::size_t prompt = r.output.find("< 92 ");
    ASSERT_NE(std::string::npos, prompt) << r.output;
    EXPECT_EQ(std::string::npos, host_data(r.output.substr(prompt)).find(hex_of("hello from the host"))) << r.output;
    EXPECT_EQ(std::string::npos, ReadFileBytes(dir_.file("sshd.log")).find("Accepted publickey for "))
        << "the late passphrase unlocked the key\n" << ReadFileBytes(dir_.file("sshd.log"));
    EXPECT_TRUE(program_.Running());
    EXPECT_EQ(std::string::npos, log.find(PASSPHRASE)) << "the passphrase in the log";
}

// Under remote control a script's Ask_Yes_No goes to the console (90) and
// waits for its answer (91); the console's No ends the program with 7. The
// keys typed on the device meanwhile are refused: the host never reads them
// (the picture left in the screenshots folder shows the lock line).
TEST_F(ScriptPromptProgramTest, AskBoxIsAnsweredFromTheConsoleWhileLocalKeysAreRefused) {
    const std::string line = "typed by the console\r";
    const std::string text_body = hex_of(std::string{char(line.size()), 0, 0, 0}) + hex_of(line);
    const scripts_run::Result r =
        console(dir_, port_,
                {"login", "u32", "20", "0", "1", "send", "45", "0", "-", "expect", "45", "send", "84", "0", text_body,
                 "hold-box", "touch", dir_.file("box.seen"), "wait-file", dir_.file("keys.done.png"), "answer-box",
                 "7", "expect-close"},
                "console.out", RUN_LIMIT);
    const int status = program_.Wait(RUN_LIMIT);
    const std::string log = ReadFileBytes(install_.log);
    const std::string transcript = ReadFileBytes(key_script_ + ".out");
    EXPECT_EQ(0, r.status) << r.output << log;
    EXPECT_NE(std::string::npos, r.output.find("< 90 0 ")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(hex_of("Go on?"))) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(hex_of("Console question"))) << r.output;
    EXPECT_EQ(7, status) << "the console's No decides\n" << transcript << log;
    EXPECT_EQ(std::string::npos, log.find("Box \"Console question\"")) << "shown on the device's screen\n" << log;
    EXPECT_EQ(std::string::npos, transcript.find("timeout")) << transcript;
    // Nothing typed on the device reached the screen either (the host's
    // terminal echoes what it gets).
    bool echoed = false;
    for (const std::string& row : scripts_run::lines_of(transcript))
        if (row.rfind("| ", 0) == 0 && row.find("local") != std::string::npos) echoed = true;
    EXPECT_FALSE(echoed) << transcript;
    EXPECT_EQ(std::string::npos, ReadFileBytes(dir_.file("second.txt")).find("local keys"))
        << "a local key reached the host";
}

// Regression: at log level 0 every key typed into a VT session was traced
// as its character code, so a password a script asked for and typed to the
// host stood whole in the log. The host gets it; no file of ours holds it.
TEST_F(ScriptPasswordProgramTest, PasswordAScriptTypesIsWrittenNowhere) {
    // The console types a line (the host then asks), answers the box, types
    // another and gives up remote control; once it has, the host asks for
    // the password, which the script types. A console's text goes to a VT
    // session as a line: the device adds its Enter.
    auto typed = [](const std::string& line) {
        return hex_of(std::string{char(line.size()), 0, 0, 0}) + hex_of(line);
    };
    const scripts_run::Result r =
        console(dir_, port_,
                {"login", "u32", "20", "0", "1", "send", "45", "0", "-", "expect", "45", "send", "84", "0",
                 typed("console here"), "answer-input", SCRIPT_PASSWORD, "send", "84", "0", typed("go"), "u32",
                 "20", "0", "0", "send", "11", "0", "-", "expect", "11"},
                "console.out", RUN_LIMIT);
    // The console's last exchange came after its release: the device has
    // taken it.
    tell_host_released();
    const int status = program_.Wait(RUN_LIMIT);
    const std::string log = ReadFileBytes(install_.log);
    EXPECT_EQ(0, r.status) << r.output << log;
    ASSERT_EQ(6, status) << "the host did not get the password\n" << r.output << log;
    EXPECT_NE(std::string::npos, log.find("Key hit: <**>")) << "the keys are traced, by kind";
    // Nor spelt as codes: the password's characters that the console's own
    // lines do not hold.
    for (char c : std::string("Zq7-42wdpt")) {
        char code[24];
        std::snprintf(code, sizeof code, "Key hit: <%04X>", unsigned(static_cast<unsigned char>(c)));
        EXPECT_EQ(std::string::npos, log.find(code)) << code;
    }
    for (const std::string& folder : {dir_.file("home"), install_.folder})
        EXPECT_EQ(std::vector<std::string>{}, files_holding(folder, SCRIPT_PASSWORD)) << folder;
    // The network trace shows the keys the script typed, one record a key,
    // with the password's bytes masked: its hex rows, joined, never spell it,
    // while the console's own line is there as typed.
    const std::string trace = ReadFileBytes(install_.folder + "/Config/NetLog/" + TRACE_NAME);
    ASSERT_NE(std::string::npos, trace.find("Wrote 1 Byte(s)")) << trace;
    const std::string sent = dumped_bytes(trace);
    EXPECT_NE(std::string::npos, sent.find("console here")) << "the trace did not record the typed lines";
    EXPECT_EQ(std::string::npos, sent.find(SCRIPT_PASSWORD)) << trace;
    EXPECT_EQ(std::string::npos, sent.find("Zq7script")) << trace;
    EXPECT_NE(std::string::npos, sent.find(std::string(std::strlen(SCRIPT_PASSWORD), '*'))) << "no masked run";
    EXPECT_EQ(std::string::npos, log.find(SCRIPT_PASSWORD)) << log;
    EXPECT_EQ(std::string::npos, ReadFileBytes(dir_.file("kelvara.out")).find(SCRIPT_PASSWORD));
}
