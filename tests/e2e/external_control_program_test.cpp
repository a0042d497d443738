// The real program controlled over its external-control socket: tools/extctl
// reads the screen the loopback host drew, switches sessions and connects
// the second session by profile name; socat, as an outside sender, delivers
// malformed frames that are all refused while the program runs on; clients
// of another user are refused on the socket file and under the abstract name.
#include "program_run.h"
#include "scripts_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace program_run;
using scripts_run::config_command;
using scripts_run::lines_of;
using scripts_run::terminal_config_file;

const std::string EXTCTL = BIN_DIR + "/extctl";
const char* const SOCAT = "/usr/bin/socat";
const char* const SETPRIV = "/usr/bin/setpriv";
const char* const SOCKET_NAME = "kelvara-control.sock";

using Program = program_run::BackgroundProgram;

scripts_run::Result extctl(const TempDir& dir, const std::string& home, const std::vector<std::string>& steps) {
    std::vector<std::string> argv = {EXTCTL, "--folder", home, "--timeout", "20000"};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return scripts_run::run(argv, {}, dir.file("extctl.out"), SHORT_LIMIT);
}

// Repeats `check` (bounded) while the program runs. The check asks the
// program and waits for its answer, so the program's pace sets the rounds.
bool wait_until(Program& program, const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (std::chrono::steady_clock::now() < deadline && program.Running())
        if (check()) return true;
    return false;
}

bool has_line(const std::string& output, const std::string& line) {
    for (const std::string& l : lines_of(output))
        if (l == line) return true;
    return false;
}

std::string frame(std::uint8_t kind, std::uint32_t a, std::uint32_t b, std::uint32_t c, const std::string& text,
                  std::uint32_t length) {
    std::string out = "KXC1";
    out.push_back(static_cast<char>(kind));
    for (std::uint32_t v : {a, b, c, length})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out + text;
}
std::string open_frame() { return frame(1, 0, 1, 0, "", 0); }

// socat sends `bytes` to `address` (a socat address) and prints what comes
// back; run through `prefix` (setpriv ...) when given.
std::string socat_exchange(const TempDir& dir, const std::string& address, const std::string& bytes,
                           const std::string& prefix = "") {
    const std::string in = dir.file("socat.in"), out = dir.file("socat.reply");
    WriteFileBytes(in, bytes);
    WriteFileBytes(out, "");
    const std::string command = prefix + std::string(SOCAT) + " -t 3 - " + address + " < " + in + " > " + out;
    const scripts_run::Result r = scripts_run::run({"/bin/sh", "-c", command}, {}, dir.file("socat.out"), SHORT_LIMIT);
    // socat reached the socket: a refusal below is the program's, not the
    // file system's or a missing name's.
    EXPECT_EQ(r.output.find("Permission denied"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Connection refused"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("No such file"), std::string::npos) << r.output;
    return ReadFileBytes(out);
}

const std::string NOBODY = std::string(SETPRIV) + " --reuid=65534 --regid=65534 --clear-groups ";

class ExternalControlProgramTest : public ::testing::Test {
protected:
    void start(const std::string& home) {
        if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
        home_ = home;
        // Row 0 and the cursor (row 5, column 10 on the wire) drawn by the host.
        const std::string program = write_program(dir_, "\\033[2J\\033[HROW ZERO FROM THE HOST\\033[5;10H");
        ASSERT_TRUE(start_host(host_, dir_, program));
        install_ = make_install(dir_, host_.port, "FIRSTHOST");
        // A second profile on the same host, and two sessions.
        const std::string profiles = ReadFileBytes(install_.folder + "/Config/profiles.dat");
        WriteFileBytes(install_.folder + "/Config/profiles.dat",
                       profiles + "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=SecondHost\nport_number=" +
                           std::to_string(host_.port) + "\ntelnet_terminal_type=VT220\n");
        WriteFileBytes(install_.folder + "/Config/TERMCFG.BIN",
                       terminal_config_file({config_command(0, 83, std::string(1, '\x02'))}));
        ASSERT_TRUE(start_program(program_, install_, dir_, {"KELVARA_HOME=" + home_}));
        // Connected to the host, with its screen drawn.
        ASSERT_TRUE(wait_until(program_, [&] {
            const auto r = extctl(dir_, home_, {"13", "0"});
            return r.output.find("text ROW ZERO FROM THE HOST") != std::string::npos;
        })) << ReadFileBytes(dir_.file("kelvara.out")) << ReadFileBytes(dir_.file("extctl.out"));
    }
    std::string socket_path() const { return home_ + "/" + SOCKET_NAME; }

    TempDir dir_;
    Host host_;
    Install install_;
    Program program_;
    std::string home_;
};

TEST_F(ExternalControlProgramTest, ReadsTheScreenSwitchesSessionsAndConnectsByProfileName) {
    start(dir_.file("home"));
    const auto screen = extctl(dir_, home_, {"6", "--", "12", "--", "13", "0", "--", "14", "--", "2", "--", "3"});
    ASSERT_EQ(screen.status, 0) << screen.output;
    const std::vector<std::string> lines = lines_of(screen.output);
    const std::vector<std::string> expected = {
        "reply 6 0",  "text 1",  "reply 12 0", "text 23", "text 79", "reply 13 0",
        "text ROW ZERO FROM THE HOST" + std::string(80 - 22, ' '),
        "reply 14 0", "text 4",  "text 9",     "reply 2 0", "text 0", "reply 3 0", "text 1"};
    ASSERT_GE(lines.size(), expected.size() + 2) << screen.output;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 2 + expected.size()), expected)
        << screen.output;
    // Switch to the second session and connect it by its profile name (any
    // case): the connection notification names it.
    const auto second = extctl(dir_, home_,
                               {"7", "1", "--", "4", "1", "--", "2", "--", "8", "secondhost", "--", "wait", "7"});
    EXPECT_EQ(second.status, 0) << second.output << ReadFileBytes(dir_.file("kelvara.out"));
    EXPECT_TRUE(has_line(second.output, "reply 4 0")) << second.output;
    EXPECT_NE(second.output.find("reply 2 0\ntext 1\n"), std::string::npos) << second.output;
    EXPECT_TRUE(has_line(second.output, "reply 8 0")) << second.output;
    EXPECT_NE(second.output.find("notify 7\ntext 1\ntext 1\ntext SecondHost\n"), std::string::npos) << second.output;
    // Bad numbers are refused, not taken as 0.
    const auto bad = extctl(dir_, home_, {"4", "abc", "--", "13", "-1", "--", "13", "24", "--", "2"});
    EXPECT_NE(bad.output.find("reply 4 2\nreply 13 2\nreply 13 2\nreply 2 0\ntext 1\n"), std::string::npos)
        << bad.output;
    EXPECT_TRUE(program_.Running());
}

TEST_F(ExternalControlProgramTest, MalformedFramesFromSocatAreRefusedAndTheProgramRunsOn) {
    if (::access(SOCAT, X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    start(dir_.file("home"));
    const std::string address = "UNIX-CONNECT:" + socket_path();
    // The same sender with a good frame is answered, so an empty answer below
    // means a refusal.
    EXPECT_EQ(socat_exchange(dir_, address, open_frame()).substr(0, 5), std::string("KXC1\x02", 5));
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"oversized length", frame(1, 0, 1, 0, std::string(20002, 'a'), 20002)},
        {"huge length", frame(1, 0, 1, 0, "", 0xFFFFFFF0)},
        {"odd byte count", frame(1, 0, 1, 0, "abc", 3)},
        {"no terminator", open_frame() + frame(1, 1001, 0, 13, std::string("1\0" "2\0", 4), 4)},
        {"cut short", open_frame().substr(0, 11)},
        {"cut inside the text", frame(1, 0, 1, 0, std::string("1\0", 2), 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = socat_exchange(dir_, address, c.bytes);
        // Nothing but the reply to a good opening frame before the bad one.
        if (c.bytes.compare(0, 21, open_frame()) == 0)
            EXPECT_EQ(reply.size(), 21u + 16u) << reply.size();
        else
            EXPECT_EQ(reply, "");
        EXPECT_TRUE(program_.Running()) << ReadFileBytes(dir_.file("kelvara.out"));
    }
    const auto r = extctl(dir_, home_, {"2"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has_line(r.output, "reply 2 0")) << r.output;
    EXPECT_NE(ReadFileBytes(install_.log).find("External control: malformed frame refused"), std::string::npos);
}

// Another user's client, with the socket file opened up to everyone so that
// only the peer check stands in the way; the same request as this user is
// answered.
TEST_F(ExternalControlProgramTest, AnotherUsersClientIsRefusedOnTheSocketFile) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    if (::access(SOCAT, X_OK) != 0 || ::access(SETPRIV, X_OK) != 0) GTEST_SKIP() << "socat or setpriv missing";
    start(dir_.file("home"));
    ::chmod(dir_.path().c_str(), 0711);
    ::chmod(home_.c_str(), 0711);
    ::chmod(socket_path().c_str(), 0666);
    const std::string address = "UNIX-CONNECT:" + socket_path();
    EXPECT_EQ(socat_exchange(dir_, address, open_frame(), NOBODY), "");
    EXPECT_EQ(socat_exchange(dir_, address, open_frame()).substr(0, 5), std::string("KXC1\x02", 5));
    EXPECT_TRUE(program_.Running());
}

// A KELVARA_HOME too long for a socket file: the socket is a file in the
// user's private runtime folder (never an abstract name, which any user may
// bind first); this user reaches it, another user does not get an answer.
TEST_F(ExternalControlProgramTest, AnotherUsersClientIsRefusedAtTheRuntimeFolderSocket) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    if (::access(SOCAT, X_OK) != 0 || ::access(SETPRIV, X_OK) != 0) GTEST_SKIP() << "socat or setpriv missing";
    const std::string home = dir_.file("home-" + std::string(110, 'h'));
    start(home);
    EXPECT_NE(::access(socket_path().c_str(), F_OK), 0) << "no socket file for a long folder";
    // The program's name for it: the FNV-1a digest of the long path.
    std::uint64_t digest = 14695981039346656037ull;
    for (unsigned char c : socket_path()) {
        digest ^= c;
        digest *= 1099511628211ull;
    }
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime = xdg && std::strlen(xdg) < 64 ? std::string(xdg)
                                                              : "/tmp/kelvara-" + std::to_string(::getuid());
    char name[40];
    std::snprintf(name, sizeof name, "kelvara-%016llx.sock", static_cast<unsigned long long>(digest));
    const std::string file = runtime + "/" + name;
    struct stat folder {};
    ASSERT_EQ(::stat(runtime.c_str(), &folder), 0) << runtime;
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << runtime;
    const std::string address = "UNIX-CONNECT:" + file;
    EXPECT_EQ(socat_exchange(dir_, address, open_frame()).substr(0, 5), std::string("KXC1\x02", 5));
    // The other user: refused by the folder's mode (or, past it, by the peer
    // check); either way no answer.
    const std::string in = dir_.file("nobody.in"), out = dir_.file("nobody.reply");
    WriteFileBytes(in, open_frame());
    WriteFileBytes(out, "");
    scripts_run::run({"/bin/sh", "-c", NOBODY + SOCAT + " -t 3 - " + address + " < " + in + " > " + out}, {},
                     dir_.file("nobody.out"), SHORT_LIMIT);
    EXPECT_EQ(ReadFileBytes(out), "");
    EXPECT_TRUE(program_.Running());
}

}  // namespace
