// A password typed into the non-display field of a 5250 Sign On screen,
// through the real program (offscreen, its keys played by the key script)
// against the scripted TN5250 host, with everything that could spell it
// switched on: the log at level 0 with every filter, the network log, a
// session-monitor console with the traffic trace on, a screen capture and a
// script capture. The host receives the password; none of the log, the
// network log, the console's trace, the capture file, SCRIPTS.BIN or the
// crash report holds it, and a crash forced afterwards leaves no core file.
// The same run shows the folders that hold these files made private at
// start, though they were made readable by all before it.
#include "program_run.h"
#include "scripts_run.h"
#include "platform/registry.h"
#include "support/tls_peers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using scripts_run::config_command;
using scripts_run::terminal_config_file;

const std::string SOURCE_DIR = KELVARA_SOURCE_DIR;
constexpr char MONITOR_PASSWORD[] = "secrecy test monitor password 7f3a91";
constexpr char TRACE_NAME[] = "signon.trc";

// What the Sign On's password field takes and the user field beside it.
constexpr char PASSWORD[] = "DEMOPWD";
constexpr char USER[] = "DEMOUSR";

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string hex_of(const std::string& bytes, const char* separator) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        if (!out.empty()) out += separator;
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

std::string ebcdic(const std::string& ascii) {
    // Enough of code page 37 for upper-case letters.
    std::string out;
    for (char c : ascii) {
        if (c >= 'A' && c <= 'I') out += static_cast<char>(0xC1 + (c - 'A'));
        else if (c >= 'J' && c <= 'R') out += static_cast<char>(0xD1 + (c - 'J'));
        else if (c >= 'S' && c <= 'Z') out += static_cast<char>(0xE2 + (c - 'S'));
    }
    return out;
}

// The bytes the hex-dump rows of a log show ("  10:  E3 C5 ... : ...  text",
// 16 a row, a masked byte "**"), joined in the file's order, so a text cut by
// a row's end is whole again. Masked bytes become NUL.
std::string dumped_bytes(const std::string& file_bytes) {
    static const std::regex row(R"(([0-9A-F]{1,4}): ((?: (?:[0-9A-F]{2}|\*\*)| :|   )+))");
    static const std::regex cell(R"( ([0-9A-F]{2}|\*\*))");
    std::string out;
    for (const std::string& line : lines_of(file_bytes)) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        const std::string cells = m[2];
        for (std::sregex_iterator it(cells.begin(), cells.end(), cell), end; it != end; ++it) {
            const std::string b = (*it)[1];
            out += b == "**" ? '\0' : static_cast<char>(std::stoi(b, nullptr, 16));
        }
    }
    return out;
}

// Every form in which a file could spell `text`: as typed, in UTF-16, in
// EBCDIC, EBCDIC or ASCII as hex with or without blanks between bytes, and
// either in the rows of a hex dump. The first form found, or empty.
std::string spelt_in(const std::string& file_bytes, const std::string& text) {
    const std::string dumped = dumped_bytes(file_bytes);
    if (dumped.find(ebcdic(text)) != std::string::npos) return "EBCDIC in a hex dump";
    if (dumped.find(text) != std::string::npos) return "hex dump";
    const std::string content = lower(file_bytes);
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"as typed", lower(text)},
        {"UTF-16", lower(utf16le(text))},
        {"EBCDIC", lower(ebcdic(text))},
        {"EBCDIC hex", hex_of(ebcdic(text), "")},
        {"EBCDIC hex pairs", hex_of(ebcdic(text), " ")},
        {"hex", hex_of(text, "")},
        {"hex pairs", hex_of(text, " ")},
    };
    for (const auto& [name, form] : forms)
        if (content.find(form) != std::string::npos) return name;
    return {};
}

// The Sign On screen, the record that user, Tab, password and keypad Enter
// must send, and the Main Menu (the scripted host's signon_typed trace).
std::string signon_trace() {
    const std::string typed = ReadFileBytes(SOURCE_DIR + "/tools/hosts/traces5250/signon_typed.trace");
    std::string out;
    int screens = 0, records = 0;
    for (const std::string& line : lines_of(typed)) {
        if (line.rfind("< ", 0) == 0 && screens < 2 && records == screens) {
            out += line + "\n";
            ++screens;
        } else if (line.rfind("> ", 0) == 0 && records < 1 && screens == 1) {
            out += line + "\n";
            ++records;
        }
    }
    return screens == 2 && records == 1 ? out : std::string();
}

// The first line of the log's key trace (a line that speaks of a key, past
// its time stamp) holding one of `codes` as a number of its own ("50",
// "0x50", "0050", "<0050>"), or a scan code ("0xC0190001" holds 19); empty
// when none.
std::string key_trace_naming(const std::string& log, const std::vector<std::string>& codes) {
    for (const std::string& line : lines_of(log)) {
        const std::size_t bar = line.find(" | ");
        const std::string text = bar == std::string::npos ? line : line.substr(bar + 3);
        if (lower(text).find("key") == std::string::npos || text.rfind("Key script", 0) == 0) continue;
        for (const std::string& code : codes) {
            const std::regex number("(^|[^0-9A-Fa-f])(0x)?0{0,2}" + code + "([^0-9A-Fa-f]|$)");
            const std::regex scan("0x[0-9A-Fa-f]{2}" + code + "[0-9A-Fa-f]{4}");
            if (std::regex_search(text, number) || std::regex_search(text, scan)) return text;
        }
    }
    return {};
}

class PasswordSecrecyProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
        const std::string trace = signon_trace();
        ASSERT_FALSE(trace.empty());
        WriteFileBytes(dir_.file("signon.trace"), trace);
        std::string error;
        ASSERT_TRUE(host_.start({"python3", SOURCE_DIR + "/tools/hosts/tn5250_host.py", dir_.file("signon.trace")},
                                dir_.file("host.log"), &error))
            << error;
        install_ = make_install(dir_, host_.port, "Sign On host");
        WriteFileBytes(install_.folder + "/Config/profiles.dat",
                       "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Sign On host\nport_number=" +
                           std::to_string(host_.port) + "\ntelnet_terminal_type=IBM-3179-2\n");
        // The monitor's port is a setting: one that was free a moment ago.
        monitor_port_ = test_support::FreeLoopbackPort();
        ASSERT_GT(monitor_port_, 0);
        const std::string port_bytes = {char(monitor_port_ & 0xFF), char(monitor_port_ >> 8)};
        WriteFileBytes(install_.folder + "/Config/TERMCFG.BIN",
                       terminal_config_file({config_command(0, 227, MONITOR_PASSWORD),
                                             config_command(0, 229, port_bytes),
                                             config_command(9, 13, TRACE_NAME)}));
        // Folders and a log left readable by all, as older versions made them.
        home_ = dir_.file("home");
        ::mkdir(home_.c_str(), 0755);
        ::mkdir((install_.folder + "/Config/NetLog").c_str(), 0755);
        ::chmod((install_.folder + "/Config").c_str(), 0755);
        WriteFileBytes(install_.log, "an older log\n");
        ::chmod(install_.log.c_str(), 0644);
        // Core files allowed by the environment (limit open, the sanitizer
        // told to leave it alone), so only the program's choice decides.
        ::getrlimit(RLIMIT_CORE, &saved_limit_);
        rlimit open = saved_limit_;
        open.rlim_cur = open.rlim_max;
        ::setrlimit(RLIMIT_CORE, &open);
    }
    void TearDown() override { ::setrlimit(RLIMIT_CORE, &saved_limit_); }

    // The program with its working folder (where a core file goes) in the
    // test's folder and the key script `keys`.
    void start(const std::string& keys) {
        keys_ = dir_.file("keys.txt");
        WriteFileBytes(keys_, keys);
        program_.pid = ::fork();
        if (program_.pid == 0) {
            if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
            exec_program(install_, dir_,
                         {"KELVARA_KEY_SCRIPT=" + keys_, "ASAN_OPTIONS=disable_coredump=0:detect_leaks=0"});
        }
        ASSERT_GT(program_.pid, 0);
    }

    // Waits until `file` holds `text` (or `failure`, which ends the wait
    // at once), the program ends or `limit` passes.
    bool wait_for(const std::string& file, const std::string& text, std::chrono::seconds limit = SHORT_LIMIT,
                  const std::string& failure = std::string()) {
        return wait_for_file_text(file, text, limit, program_.pid, failure);
    }

    // SIGABRT as a crash would raise it; the wait status of the program.
    int crash() {
        ::kill(program_.pid, SIGABRT);
        int status = wait_for_exit(program_.pid, SHORT_LIMIT);
        if (status < 0) {
            ::kill(program_.pid, SIGKILL);
            ::waitpid(program_.pid, &status, 0);
        }
        program_.pid = -1;
        return status;
    }

    // Core files in the program's working folder (core_pattern "core" or
    // "core.PID"); none where the system hands cores to a collector.
    std::vector<std::string> core_files() const {
        std::vector<std::string> out;
        for (const std::string& name : {std::string("core"), "core." + std::to_string(crashed_pid_)})
            if (::access(dir_.file(name).c_str(), F_OK) == 0) out.push_back(dir_.file(name));
        return out;
    }

    unsigned mode_of(const std::string& path) const {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
    }

    TempDir dir_;
    FlowHost host_;
    Install install_;
    BackgroundProgram program_;
    std::string home_;
    std::string keys_;
    int monitor_port_ = 0;
    pid_t crashed_pid_ = -1;
    rlimit saved_limit_{};
};

// A console that logs in, switches the traffic trace on, watches the 5250
// session (its stream dump asked for), makes sure the device took all that
// (an echo after it comes back after it) and then prints whatever comes
// until the device closes.
struct Console {
    pid_t pid = -1;
    std::string output;
    bool start(int port, const std::string& output_file) {
        output = output_file;
        pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setenv("KELVARA_MONITOR_PASSWORD", MONITOR_PASSWORD, 1);
            const std::string p = std::to_string(port);
            ::execl(SM_CONSOLE_PATH, SM_CONSOLE_PATH, "--port", p.c_str(), "login", "u32", "21", "0", "1", "send",
                    "48", "0", "-", "expect", "48", "send", "11", "0", "-", "expect", "11", "expect-close", "120000",
                    nullptr);
            ::_exit(127);
        }
        return pid > 0;
    }
    ~Console() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

TEST_F(PasswordSecrecyProgramTest, SignOnPasswordReachesNoLogTraceCaptureScriptOrCore) {
    const std::string ready = dir_.file("console-ready");
    const std::string screens = dir_.file("screens.cap");
    const std::string keys =
        "wait-connected\n"
        "wait-text Sign On\n"
        "wait-file " + ready + "\n"
        // Script capture, without verifying the screen at its start.
        "answer no\n"
        "command 40181\n"
        "settle\n"
        // Screen capture into the test's file.
        "answer-file " + screens + "\n"
        "command 40200\n"
        "settle\n"
        "text " + USER + "\n"
        "key Tab\n"
        "text " + PASSWORD + "\n"
        "key Num+Enter\n"
        "wait-text Main Menu\n"
        "wait-quiet 500\n"
        // Both captures stopped: the screen capture after its question, the
        // script named "SIGNON" on the naming sheet and saved without an
        // activation method.
        "answer yes\n"
        "command 40200\n"
        "settle\n"
        "answer no\n"
        "command 40182\n"
        "wait-dialog 228\n"
        "dialog-type 228 1208 SIGNON\n"
        "settle\n"
        "press 0 OK\n"
        "wait-no-dialog 228\n"
        "settle\n";
    start(keys);
    ASSERT_TRUE(wait_for(install_.log, "Session monitor: listening on")) << ReadFileBytes(dir_.file("kelvara.out"));
    Console console;
    ASSERT_TRUE(console.start(monitor_port_, dir_.file("console.out")));
    ASSERT_TRUE(wait_for(console.output, "< 11 ")) << ReadFileBytes(console.output) << ReadFileBytes(install_.log);
    WriteFileBytes(ready, "");
    const std::string transcript_file = keys_ + ".out";
    ASSERT_TRUE(wait_for(transcript_file, "done", RUN_LIMIT, "failed"))
        << ReadFileBytes(transcript_file) << ReadFileBytes(dir_.file("kelvara.out")).substr(0, 4000);
    const std::string transcript = ReadFileBytes(transcript_file);
    EXPECT_EQ(transcript.find("failed"), std::string::npos) << transcript;
    const std::string scripts_file = install_.folder + "/Config/SCRIPTS.BIN";
    ASSERT_TRUE(wait_for(scripts_file, "SIGNON")) << transcript;

    // A crash now, with the password typed, sent and still in the screen's
    // field buffer.
    crashed_pid_ = program_.pid;
    const int status = crash();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_FALSE(WCOREDUMP(status)) << "the crash dumped core";
    EXPECT_TRUE(core_files().empty()) << core_files().front();
    ASSERT_TRUE(wait_for(console.output, "closed"));

    // The host got the password: the record it compared holds it.
    EXPECT_EQ(host_.read_line(SHORT_LIMIT), "played 3 steps, 0 differences") << ReadFileBytes(dir_.file("host.log"));

    // Each file shows what was typed beside the password (so it did record
    // the sign-on), never the password.
    const std::string log = ReadFileBytes(install_.log);
    const std::string net_log = ReadFileBytes(install_.folder + "/Config/NetLog/" + TRACE_NAME);
    const std::string console_trace = ReadFileBytes(console.output);
    const std::string capture = ReadFileBytes(screens);
    const std::string scripts = ReadFileBytes(scripts_file);
    const std::string crash_report = ReadFileBytes(install_.folder + "/CrashInfo.dbg");
    EXPECT_NE(log.find("Key hit: <**>"), std::string::npos) << "the password's keys are traced masked";
    // P and W are typed only in the password: no line of the key trace
    // names them by character, key code or scan code.
    EXPECT_EQ(key_trace_naming(log, {"50", "57", "70", "77", "19", "11"}), "");
    EXPECT_NE(console_trace.find("< 101 "), std::string::npos) << console_trace;
    // The keys the watching console was told of (80, one a frame): the
    // user's as typed (the key script types lower case), the password's as
    // "*"s.
    std::string console_keys;
    for (const std::string& line : lines_of(console_trace)) {
        if (line.rfind("< 80 ", 0) != 0 || line.size() < 4) continue;
        const std::string body = line.substr(line.size() - 4);
        console_keys += static_cast<char>(std::stoi(body.substr(0, 2), nullptr, 16));
    }
    EXPECT_NE(lower(console_keys).find(lower(USER)), std::string::npos) << console_keys;
    EXPECT_NE(console_keys.find("*******"), std::string::npos) << console_keys;
    EXPECT_FALSE(crash_report.empty()) << "the crash report is written with core files off";
    const struct {
        const char* name;
        const std::string& bytes;
    } files[] = {{"log", log},         {"network log", net_log}, {"console's traffic trace", console_trace},
                 {"screen capture", capture}, {"SCRIPTS.BIN", scripts}, {"crash report", crash_report}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.bytes.empty());
        if (std::string(f.name) != "crash report") {
            EXPECT_FALSE(spelt_in(f.bytes, USER).empty()) << "the user is missing";
        }
        EXPECT_EQ(spelt_in(f.bytes, PASSWORD), "") << "the password is spelt";
    }

    // The folders holding settings, passwords and traces, and the log, are
    // the user's alone now.
    EXPECT_EQ(mode_of(home_), 0700u);
    EXPECT_EQ(mode_of(install_.folder + "/Config"), 0700u);
    EXPECT_EQ(mode_of(install_.folder + "/Config/NetLog"), 0700u);
    EXPECT_EQ(mode_of(install_.log), 0600u);
    EXPECT_EQ(mode_of(install_.folder + "/Config/NetLog/" + TRACE_NAME), 0600u);
}

// The check above means something only where a crash can leave a core file:
// with the setting that asks for them, the same forced crash does.
TEST_F(PasswordSecrecyProgramTest, TheSettingThatAllowsCoreFilesGetsOneFromTheSameCrash) {
    if (saved_limit_.rlim_max == 0) GTEST_SKIP() << "core files are barred for this user";
    ::setenv("KELVARA_HOME", home_.c_str(), 1);
    ResetRegistryCache();
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, u"Software\\Tarnwick\\Telnet", u"AllowCoreDumps", u"1"));
    ResetRegistryCache();
    ::unsetenv("KELVARA_HOME");
    start("wait-connected\nwait-text Sign On\n");
    ASSERT_TRUE(wait_for(install_.log, "Core files allowed by the AllowCoreDumps setting."))
        << ReadFileBytes(install_.log);
    ASSERT_TRUE(wait_for(keys_ + ".out", "done", SHORT_LIMIT, "failed")) << ReadFileBytes(keys_ + ".out");
    crashed_pid_ = program_.pid;
    const int status = crash();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_TRUE(WCOREDUMP(status)) << "no core although the setting asks for one";
    const std::string pattern = ReadFileBytes("/proc/sys/kernel/core_pattern");
    if (!pattern.empty() && pattern[0] != '|') {
        EXPECT_FALSE(core_files().empty()) << pattern;
    }
    for (const std::string& core : core_files()) ::unlink(core.c_str());
}

}  // namespace
