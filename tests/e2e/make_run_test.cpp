// `make run` end to end: scripts/run without a display starts the loopback
// host (tools/hosts/run_host) serving a full-screen program of the test's
// own, starts the program on a VT profile for it, and leaves a screenshot of
// the window once the host's screen has arrived; the host ends with the run.
// Also what the host and the script refuse, and that the host serves only
// this user's connections.
//
// Waiting is bounded: the children are polled, sockets read with time-outs.
#include "hosts/telnet_host.h"
#include "scripts_run.h"
#include "x_window_events.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;
using namespace scripts_run;

const std::string BIN_DIR = KELVARA_BIN_DIR;
const std::string RUN_SCRIPT = std::string(KELVARA_SOURCE_DIR) + "/scripts/run";
const std::string RUN_HOST = BIN_DIR + "/run_host";
const char* const TELNETD = "/usr/sbin/telnetd";
// The whole run: start-up of a sanitizer build, the first screen, the end.
constexpr auto RUN_LIMIT = std::chrono::seconds(240);
constexpr auto SHORT_LIMIT = std::chrono::seconds(30);
constexpr int READ_LIMIT_MS = 10000;
constexpr unsigned char IAC = 0xFF;

// A full-screen text: 24 numbered rows, the last without a line end so
// that nothing scrolls; then it waits to be hung up on.
const char* const SCREEN_PROGRAM =
    "#!/bin/sh\n"
    "printf '\\033[7mROW 01 KELVARA MAKE RUN ##########\\033[m\\r\\n'\n"
    "i=2\n"
    "while [ $i -le 23 ]; do printf 'ROW %02d KELVARA MAKE RUN ##########\\r\\n' $i; i=$((i+1)); done\n"
    "printf 'ROW 24 KELVARA MAKE RUN ##########'\n"
    "exec sleep 300\n";



int connect_loopback(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    if (s >= 0) ::close(s);
    return -1;
}

// What a connection first receives: bytes up to the first pause of the
// peer, or empty when it closes without sending anything.
std::string first_bytes(int s) {
    std::string got;
    pollfd fd{s, POLLIN, 0};
    int wait = READ_LIMIT_MS;
    while (::poll(&fd, 1, wait) == 1) {
        char buffer[512];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
        wait = 200;  // the rest of the first burst
    }
    return got;
}

std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

bool starts_with_telnet_command(const std::string& bytes) {
    return !bytes.empty() && static_cast<unsigned char>(bytes[0]) == IAC;
}

// A background run_host with its port; ended (SIGTERM) by the destructor.
struct Host {
    pid_t pid = -1;
    int port = 0;
    ~Host() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

bool start_host(Host& host, const TempDir& dir, const std::string& program) {
    const std::string port_file = dir.file("port");
    host.pid = ::fork();
    if (host.pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(RUN_HOST.c_str(), RUN_HOST.c_str(), "--port-file", port_file.c_str(), program.c_str(), nullptr);
        ::_exit(127);
    }
    // Woken by the port file's changes, or the host's end.
    const bool said = program_run::wait_for_file(port_file, SHORT_LIMIT, host.pid,
                                                 [](const std::string& text) -> std::optional<bool> {
                                                     if (!text.empty() && text.back() == '\n') return true;
                                                     return std::nullopt;
                                                 });
    if (!said) {
        if (::waitpid(host.pid, nullptr, WNOHANG) == host.pid) host.pid = -1;
        return false;
    }
    host.port = std::stoi(ReadFileBytes(port_file));
    return host.port > 0;
}

std::string missing_tools() {
    if (::access(TELNETD, X_OK) != 0) return "telnetd (package inetutils-telnetd) is not installed";
    return {};
}

std::string write_screen_program(const TempDir& dir) {
    const std::string path = dir.file("screen.sh");
    WriteFileBytes(path, SCREEN_PROGRAM);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Pixels that differ from the image's commonest colour (the background),
// counted in rows [top, bottom).
int foreground_pixels(const QImage& image, int top, int bottom) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (const auto& [colour, count] : counts)
        if (count > most) {
            most = count;
            background = colour;
        }
    int found = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background) ++found;
    return found;
}

// Pixel rows within [top, bottom) lit on more than 85% of the columns
// [0, right): a row of reverse video has many (above, between and below its
// glyphs), a row of plain text none; the window's frame adds at most two.
int lit_scanlines(const QImage& image, int top, int bottom, int right) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (const auto& [colour, count] : counts)
        if (count > most) {
            most = count;
            background = colour;
        }
    int lines = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
        int lit = 0;
        for (int x = 0; x < right; ++x) lit += image.pixel(x, y) != background;
        lines += lit * 100 > right * 85;
    }
    return lines;
}

// The picture is of the whole window (menu bar, screen, status bar); the
// program reports where its client area lies. That part of it, or a null
// image when the report is missing.
QImage client_area(const QImage& image, const std::string& output) {
    std::smatch m;
    if (!std::regex_search(output, m, std::regex(R"(client area (\d+)x(\d+) at (\d+),(\d+)\))"))) return {};
    return image.copy(std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2]));
}

TEST(MakeRun, WithoutADisplayLeavesAScreenshotOfTheHostsFirstScreen) {
    if (const std::string missing = missing_tools(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string program = write_screen_program(dir);
    const std::string screenshot = dir.file("shot.png");
    const Result r = run({"/bin/bash", RUN_SCRIPT, BIN_DIR + "/.."},
                         {{"KELVARA_RUN_STATE", dir.path().c_str()},
                          {"KELVARA_RUN_PROGRAM", program.c_str()},
                          {"KELVARA_SCREENSHOT", screenshot.c_str()},
                          {"KELVARA_RUN_HOST", nullptr},
                          {"DISPLAY", nullptr},
                          {"WAYLAND_DISPLAY", nullptr}},
                         dir.file("run.out"), RUN_LIMIT);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("run: screenshot: " + screenshot), std::string::npos) << r.output;

    // The window's size as the program reported it with the picture.
    std::smatch size;
    ASSERT_TRUE(std::regex_search(r.output, size, std::regex(R"(screenshot of the window \((\d+)x(\d+),)")))
        << r.output;
    const QImage window(QString::fromStdString(screenshot));
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(window.width(), std::stoi(size[1]));
    EXPECT_EQ(window.height(), std::stoi(size[2]));
    // The menu bar above the screen and the status bar below it are in the picture.
    const QImage image = client_area(window, r.output);
    ASSERT_FALSE(image.isNull()) << r.output;
    EXPECT_EQ(image.width(), window.width());
    EXPECT_GT(window.height() - image.height(), 20);

    // Text drawn from the first row to the last: the host's full screen
    // arrived before the picture was taken.
    const int band = image.height() / 12;
    EXPECT_GT(foreground_pixels(image, 0, image.height()), 2000);
    EXPECT_GT(foreground_pixels(image, 0, band), 100);
    EXPECT_GT(foreground_pixels(image, image.height() - band, image.height()), 100);
    // The first row is in reverse video (as top's header is), the last not.
    const int text_width = image.width() * 30 / 80;
    EXPECT_GE(lit_scanlines(image, 0, band, text_width), 6);
    EXPECT_LE(lit_scanlines(image, image.height() - band, image.height(), text_width), 2);

    // The host ended with the run, and the run's own folder is gone.
    std::smatch port;
    ASSERT_TRUE(std::regex_search(r.output, port, std::regex(R"(session to 127\.0\.0\.1:(\d+))"))) << r.output;
    EXPECT_FALSE(hosts::Listening_on_loopback(static_cast<std::uint16_t>(std::stoi(port[1]))));
    EXPECT_EQ(r.output.find("files and log are kept"), std::string::npos) << r.output;
}

// A run of scripts/run with a key script (KELVARA_KEY_SCRIPT) played at the
// terminal window as Qt key events; the transcript the program wrote.
struct KeyRun {
    Result run;
    std::string transcript;
};

// files: a folder whose files join the run's install folder (empty: none).
KeyRun run_with_keys(const TempDir& dir, const std::string& program, const std::string& script,
                     const std::string& files = {}) {
    const std::string script_file = dir.file("keys.txt");
    WriteFileBytes(script_file, script);
    const std::string screenshot = dir.file("keys.png");
    KeyRun out;
    out.run = run({"/bin/bash", RUN_SCRIPT, BIN_DIR + "/.."},
                  {{"KELVARA_RUN_STATE", dir.path().c_str()},
                   {"KELVARA_RUN_PROGRAM", program.c_str()},
                   {"KELVARA_KEY_SCRIPT", script_file.c_str()},
                   {"KELVARA_SCREENSHOT", screenshot.c_str()},
                   {"KELVARA_RUN_FILES", files.empty() ? nullptr : files.c_str()},
                   {"KELVARA_RUN_HOST", nullptr},
                   {"DISPLAY", nullptr},
                   {"WAYLAND_DISPLAY", nullptr}},
                  dir.file("run.out"), RUN_LIMIT);
    out.transcript = ReadFileBytes(script_file + ".out");
    return out;
}


TEST(MakeRun, TypedTextReachesCatAndShowsTwice) {
    if (const std::string missing = missing_tools(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    // The pty echoes the line as it is typed; cat writes it back after Enter.
    const KeyRun r = run_with_keys(dir, "cat",
                                   "wait-connected\n"
                                   "wait-quiet 1500\n"
                                   "text hello\n"
                                   "key Return\n"
                                   "wait-count 2 hello\n"
                                   "wait-quiet 500\n"
                                   "screen\n");
    ASSERT_EQ(r.run.status, 0) << r.run.output;
    const std::vector<std::string> lines = lines_of(r.transcript);
    ASSERT_FALSE(lines.empty()) << r.run.output;
    EXPECT_EQ(lines.back(), "done") << r.transcript;
    // The screen's first rows: the echo, cat's copy, and nothing else typed.
    const auto screen = std::find(lines.begin(), lines.end(), "screen:");
    ASSERT_NE(screen, lines.end()) << r.transcript;
    ASSERT_GE(lines.end() - screen, 4) << r.transcript;
    EXPECT_EQ(screen[1], "| hello") << r.transcript;
    EXPECT_EQ(screen[2], "| hello") << r.transcript;
    EXPECT_EQ(screen[3], "| ") << r.transcript;
}

TEST(MakeRun, KeysReachAVt220HostAsTheKeyTableSends) {
    if (const std::string missing = missing_tools(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    // Cue letters make the key-echo host set the modes (tools/hosts/key_echo.py);
    // every other key's bytes come back as a numbered line of hex.
    const struct {
        const char* key;   // Qt's name of the key, or the cue letter
        const char* echo;  // the host's line after the number
    } steps[] = {
        {"Up", "[1B 5B 41]"},
        {"Down", "[1B 5B 42]"},
        {"Right", "[1B 5B 43]"},
        {"Left", "[1B 5B 44]"},
        {"a", "DECCKM ON"},
        {"Up", "[1B 4F 41]"},
        {"Down", "[1B 4F 42]"},
        {"Right", "[1B 4F 43]"},
        {"Left", "[1B 4F 44]"},
        {"n", "DECCKM OFF"},
        {"Up", "[1B 5B 41]"},
        // The keypad in numeric mode types its characters.
        {"Num+5", "[35]"},
        {"Num+-", "[2D]"},
        {"k", "DECKPAM ON"},
        {"Num+0", "[1B 4F 70]"},
        {"Num+1", "[1B 4F 71]"},
        {"Num+2", "[1B 4F 72]"},
        {"Num+3", "[1B 4F 73]"},
        {"Num+4", "[1B 4F 74]"},
        {"Num+5", "[1B 4F 75]"},
        {"Num+6", "[1B 4F 76]"},
        {"Num+7", "[1B 4F 77]"},
        {"Num+8", "[1B 4F 78]"},
        {"Num+9", "[1B 4F 79]"},
        {"Num+.", "[1B 4F 6E]"},
        {"Num+-", "[1B 4F 6D]"},
        {"Num++", "[1B 4F 6C]"},
        {"Num+Enter", "[1B 4F 4D]"},
        {"m", "DECKPAM OFF"},
        {"F1", "[1B 4F 50]"},
        {"F6", "[1B 5B 31 37 7E]"},
        {"F11", "[1B 5B 32 33 7E]"},
        {"F20", "[1B 5B 33 34 7E]"},
        {"Home", "[1B 5B 31 7E]"},
        {"Del", "[1B 5B 33 7E]"},
    };
    std::string script = "wait-text KEY ECHO READY\n";
    std::vector<std::string> expected;
    int number = 0;
    for (const auto& step : steps) {
        const bool cue = std::strlen(step.key) == 1;
        script += std::string(cue ? "text " : "key ") + step.key + "\n";
        char line[64];
        std::snprintf(line, sizeof line, "%03d %s", ++number, step.echo);
        script += std::string("wait-text ") + line + "\n";
        expected.push_back(std::string("seen: ") + line);
    }
    script += "screen\n";
    const KeyRun r = run_with_keys(dir, std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/key_echo.py", script);
    ASSERT_EQ(r.run.status, 0) << r.run.output;
    std::vector<std::string> seen;
    for (const std::string& line : lines_of(r.transcript))
        if (line.rfind("seen: ", 0) == 0 && line != "seen: KEY ECHO READY") seen.push_back(line);
    EXPECT_EQ(seen, expected) << r.transcript;
    const std::vector<std::string> lines = lines_of(r.transcript);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "done") << r.transcript;
}

// The run ended normally and its key script ran to its end, no wait timed out.
void expect_script_finished(const KeyRun& r) {
    ASSERT_EQ(r.run.status, 0) << r.run.output;
    const std::vector<std::string> lines = lines_of(r.transcript);
    ASSERT_FALSE(lines.empty()) << r.run.output;
    EXPECT_EQ(lines.back(), "done") << r.transcript;
    EXPECT_EQ(r.transcript.find("timeout"), std::string::npos) << r.transcript;
}


TEST(MakeRun, AWedgeScanTypedAsKeysReachesTheHostOnceWithItsAffixes) {
    if (const std::string missing = missing_tools(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string files = dir.file("files");
    ASSERT_EQ(::mkdir(files.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((files + "/Config").c_str(), 0700), 0);
    // Wedge keys '{' and '}' (group 10 items 36 and 37), the global prefix
    // "G:" switched on, and the Code 39 prefix "P:" and suffix ":S"; the
    // session's scan terminator stays the default CR.
    WriteFileBytes(files + "/Config/TERMCFG.BIN",
                   terminal_config_file({config_command(10, 36, std::string("{") + '\x25' + "}"),
                                         config_command(0, 19, std::string(1, '\x01')),
                                         config_command(0, 20, "G:"), config_command(3, 100, "P:"),
                                         config_command(3, 101, ":S")}));
    // The scanner types "]A0" (Code 39) and the data between its keys; the
    // host's numbered lines show one read of the whole scan and then the
    // next key, so nothing of the scan arrived as keys.
    const KeyRun r = run_with_keys(dir, std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/key_echo.py",
                                   "wait-text KEY ECHO READY\n"
                                   "text {]A012345}\n"
                                   "wait-text 001 [47 3A 50 3A 31 32 33 34 35 3A 53 0D]\n"
                                   "text x\n"
                                   "wait-text 002 [78]\n"
                                   "screen\n",
                                   files);
    expect_script_finished(r);
}

TEST(MakeRun, ALoneShiftLatchesForTheNextKeyOnly) {
    if (const std::string missing = missing_tools(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    // Sticky keys are on by default: Shift pressed and released alone shifts
    // the next key, and only that one.
    const KeyRun r = run_with_keys(dir, std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/key_echo.py",
                                   "wait-text KEY ECHO READY\n"
                                   "key Shift\n"
                                   "text b\n"
                                   "wait-text 001 [42]\n"
                                   "text b\n"
                                   "wait-text 002 [62]\n"
                                   "screen\n");
    expect_script_finished(r);
}

TEST(MakeRun, AKeyModeKeyPressedTwiceSendsItsSecondCharacterAfterTheTimeOut) {
    if (const std::string missing = missing_tools(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string files = dir.file("files");
    ASSERT_EQ(::mkdir(files.c_str(), 0700), 0);
    // F1 (virtual key 0x70) switches the function mode; in it the digit 2
    // (0x32) steps through the keys A, B, C (virtual keys, typed unshifted).
    WriteFileBytes(files + "/Function.kmt", "ModeKey=0x70\nTimeOut=400\n0x32=0x41,0x42,0x43\n");
    const KeyRun r = run_with_keys(dir, std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/key_echo.py",
                                   "wait-text KEY ECHO READY\n"
                                   "key F1\n"
                                   "text 22\n"
                                   "wait-text 001 [62]\n"
                                   "key F1\n"
                                   "text 2\n"
                                   "wait-text 002 [32]\n"
                                   "screen\n",
                                   files);
    expect_script_finished(r);
}

TEST(MakeRun, ThePasteKeySendsTheClipboardAsAScan) {
    if (const std::string missing = missing_tools(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string files = dir.file("files");
    ASSERT_EQ(::mkdir(files.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((files + "/Config").c_str(), 0700), 0);
    // F12 (virtual key 0x7B) is mapped to the paste command; the global scan
    // prefix "G:" is switched on and the terminator stays CR.
    WriteFileBytes(files + "/KeyMap.asc", "[DEFAULT]\n7B=B291\n");
    WriteFileBytes(files + "/Config/TERMCFG.BIN",
                   terminal_config_file({config_command(0, 19, std::string(1, '\x01')), config_command(0, 20, "G:")}));
    // The scan (symbology 242, no affixes of its own) reaches the host in
    // one read, with the global prefix and the terminator.
    const KeyRun r = run_with_keys(dir, std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/key_echo.py",
                                   "wait-text KEY ECHO READY\n"
                                   "clipboard abc\n"
                                   "key F12\n"
                                   "wait-text 001 [47 3A 61 62 63 0D]\n"
                                   "screen\n",
                                   files);
    expect_script_finished(r);
}

// The exit question (notice 2) over a VT session's screen, as the running
// program paints it: the picture stays in the build's screenshots folder, to
// be looked at.
TEST(MakeRun, TheExitQuestionShowsOverAVtScreenInTheScreenshot) {
    if (const std::string missing = missing_tools(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string screenshot = BIN_DIR + "/../screenshots/notice_exit_question.png";
    ::unlink(screenshot.c_str());
    // Each step waits for what the host wrote, never for a quiet moment: the
    // typing starts once the host's program shows its prompt, the notice
    // once the host has written all it will (its answer ends in "END", with
    // no line end after it; the pty's echo of the typed line came before).
    const std::string program = dir.file("answer.sh");
    WriteFileBytes(program, "#!/bin/sh\nprintf 'TYPE A LINE\\r\\n'\nIFS= read -r line\n"
                            "printf 'GOT %s END' \"$line\"\nexec sleep 300\n");
    ::chmod(program.c_str(), 0755);
    const std::string script_file = dir.file("keys.txt");
    WriteFileBytes(script_file,
                   "wait-connected\n"
                   "wait-text TYPE A LINE\n"
                   "text hello\n"
                   "key Return\n"
                   "wait-text GOT hello END\n"
                   "notice 2\n"
                   "screen\n");
    const Result r = run({"/bin/bash", RUN_SCRIPT, BIN_DIR + "/.."},
                         {{"KELVARA_RUN_STATE", dir.path().c_str()},
                          {"KELVARA_RUN_PROGRAM", program.c_str()},
                          {"KELVARA_KEY_SCRIPT", script_file.c_str()},
                          {"KELVARA_SCREENSHOT", screenshot.c_str()},
                          {"KELVARA_RUN_HOST", nullptr},
                          {"DISPLAY", nullptr},
                          {"WAYLAND_DISPLAY", nullptr}},
                         dir.file("run.out"), RUN_LIMIT);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> lines = lines_of(ReadFileBytes(script_file + ".out"));
    ASSERT_FALSE(lines.empty()) << r.output;
    EXPECT_EQ(lines.back(), "done");
    const QImage image = client_area(QImage(QString::fromStdString(screenshot)), r.output);
    ASSERT_FALSE(image.isNull()) << screenshot << r.output;
    // The notice's box lies on the last row (the cursor is near the top):
    // text there, where the host left none.
    const int row = image.height() / 24;
    EXPECT_GT(foreground_pixels(image, 23 * row, image.height()), 200);
}

// `make run` against one of its scripted hosts, offscreen: the run ends
// normally and leaves its screenshot (make_run_<host>.png in the build's
// screenshots folder, to be looked at), loaded into *image.
void run_scripted_host(const TempDir& dir, const char* host, Result* r, QImage* image) {
    const std::string name = std::string("make_run_") + host + ".png";
    // The run's default picture, in the run's own folder.
    const std::string screenshot = dir.file("screenshots/" + name);
    *r = run({"/bin/bash", RUN_SCRIPT, BIN_DIR + "/.."},
             {{"KELVARA_RUN_STATE", dir.path().c_str()},
              {"KELVARA_RUN_HOST", host},
              {"KELVARA_SCREENSHOT", nullptr},
              {"DISPLAY", nullptr},
              {"WAYLAND_DISPLAY", nullptr}},
             dir.file("run.out"), RUN_LIMIT);
    ASSERT_EQ(r->status, 0) << r->output;
    EXPECT_NE(r->output.find("run: screenshot: " + screenshot), std::string::npos) << r->output;
    *image = client_area(QImage(QString::fromStdString(screenshot)), r->output);
    ASSERT_FALSE(image->isNull()) << screenshot << r->output;
    // Left with the other tests' pictures, to be looked at.
    const std::string pictures = BIN_DIR + "/../screenshots";
    ::mkdir(pictures.c_str(), 0755);
    WriteFileBytes(pictures + "/" + name, ReadFileBytes(screenshot));
}

// The host the run started is gone once the run ended.
void expect_host_stopped(const std::string& output) {
    std::smatch port;
    ASSERT_TRUE(std::regex_search(output, port, std::regex(R"(session to 127\.0\.0\.1:(\d+))"))) << output;
    EXPECT_FALSE(hosts::Listening_on_loopback(static_cast<std::uint16_t>(std::stoi(port[1]))));
}

TEST(MakeRun, TheHerculesHostGivesA3270SessionAndAScreenshotOfItsScreen) {
    if (::access("/usr/bin/hercules", X_OK) != 0) GTEST_SKIP() << "hercules is not installed (scripts/setup-deps installs it)";
    TempDir dir;
    Result r;
    QImage image;
    ASSERT_NO_FATAL_FAILURE(run_scripted_host(dir, "hercules", &r, &image));
    // The emulator's screen: three lines of text at the top; below them only
    // the window's frame (two columns of pixels a row) down to the last row,
    // where the session notice ("    Session 1", shown for 3 seconds at the
    // start) may still stand when the picture is taken.
    const int row = image.height() / 24;
    const int text = foreground_pixels(image, 0, 6 * row);
    EXPECT_GT(text, 1000);
    const int last_row = 22 * row;
    EXPECT_LE(foreground_pixels(image, 8 * row, last_row), 4 * (last_row - 8 * row));
    expect_host_stopped(r.output);
}

TEST(MakeRun, TheScriptedTn5250HostGivesA5250SessionAndAScreenshotOfItsSignOnScreen) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    Result r;
    QImage image;
    ASSERT_NO_FATAL_FAILURE(run_scripted_host(dir, "tn5250", &r, &image));
    // The host's own Sign On screen: its title and system lines in the first
    // four rows, the user and password prompts in rows 7-8, two lines of
    // text in rows 11-12 and one in row 23; rows 13-22 hold nothing but the
    // window's frame.
    const int row = image.height() / 24;
    EXPECT_GT(foreground_pixels(image, 0, 4 * row), 500);
    EXPECT_GT(foreground_pixels(image, 5 * row, 10 * row), 1000);
    EXPECT_LE(foreground_pixels(image, 12 * row, 22 * row), 4 * 10 * row);
    expect_host_stopped(r.output);
}

TEST(MakeRun, TheScriptedTn5250HostAnswersEnterOnItsSignOnWithItsMenu) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    // A user and a password (any will do), keypad Enter (the 5250 Enter key);
    // the picture of the menu is left to be looked at.
    const std::string screenshot = BIN_DIR + "/../screenshots/make_run_tn5250_menu.png";
    ::unlink(screenshot.c_str());
    const std::string script_file = dir.file("keys.txt");
    WriteFileBytes(script_file,
                   "wait-connected\n"
                   "wait-text Sign On\n"
                   "text DEMO\n"
                   "key Tab\n"
                   "text hidden7\n"
                   "key Num+Enter\n"
                   "wait-text Demo Main Menu\n"
                   "screen\n");
    const Result r = run({"/bin/bash", RUN_SCRIPT, BIN_DIR + "/.."},
                         {{"KELVARA_RUN_STATE", dir.path().c_str()},
                          {"KELVARA_RUN_HOST", "tn5250"},
                          {"KELVARA_KEY_SCRIPT", script_file.c_str()},
                          {"KELVARA_SCREENSHOT", screenshot.c_str()},
                          {"DISPLAY", nullptr},
                          {"WAYLAND_DISPLAY", nullptr}},
                         dir.file("run.out"), RUN_LIMIT);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string transcript = ReadFileBytes(script_file + ".out");
    const std::vector<std::string> lines = lines_of(transcript);
    ASSERT_FALSE(lines.empty()) << r.output;
    EXPECT_EQ(lines.back(), "done") << transcript;
    EXPECT_NE(transcript.find("===>"), std::string::npos) << "the menu's command line\n" << transcript;
    EXPECT_EQ(transcript.find("hidden7"), std::string::npos) << "the password is never shown\n" << transcript;
    EXPECT_FALSE(client_area(QImage(QString::fromStdString(screenshot)), r.output).isNull()) << screenshot;
    expect_host_stopped(r.output);
}

// The pixels of the image that are blue (the reformatted form's background
// 5), as a share of all of them in percent.
int blue_percent(const QImage& image) {
    if (image.isNull()) return 0;
    long blue = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > 160 && c.red() < 64 && c.green() < 64) ++blue;
        }
    return static_cast<int>(blue * 100 / (static_cast<long>(image.width()) * image.height()));
}

// The README's reformat steps against the demo host: reformat_writer makes
// REFORMAT.BIN from the example source, KELVARA_RUN_FILES adds it to the
// run, and the demo's Sign On shows as the small form on its blue ground
// with the host cursor in the form's user field; after the sign-on the menu
// shows as the host sends it. Pictures of both are left to be looked at.
TEST(MakeRun, TheReadmesReformatStepsShowTheDemoSignOnAsItsForm) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    const std::string files = dir.file("signon-demo");
    ::mkdir(files.c_str(), 0755);
    ::mkdir((files + "/Config").c_str(), 0755);
    const Result writer = run({BIN_DIR + "/reformat_writer",
                               std::string(KELVARA_SOURCE_DIR) + "/tests/reformatter/fixtures/signon_demo.rfs",
                               files + "/Config/REFORMAT.BIN"},
                              {}, dir.file("writer.out"), SHORT_LIMIT);
    ASSERT_EQ(writer.status, 0) << writer.output;
    ::mkdir((BIN_DIR + "/../screenshots").c_str(), 0755);
    const std::string form = BIN_DIR + "/../screenshots/make_run_tn5250_reformatted_signon.png";
    const std::string menu = BIN_DIR + "/../screenshots/make_run_tn5250_reformatted_then_menu.png";
    ::unlink(form.c_str());
    ::unlink(menu.c_str());
    const std::string script_file = dir.file("keys.txt");
    WriteFileBytes(script_file,
                   "wait-connected\n"
                   "wait-text Sign On\n"
                   "wait-quiet 500\n"
                   "picture " + form + "\n"
                   "where\n"
                   "text DEMO\n"
                   "key Tab\n"
                   "text hidden7\n"
                   "key Num+Enter\n"
                   "wait-text Demo Main Menu\n"
                   "wait-quiet 500\n"
                   "picture " + menu + "\n"
                   "screen\n");
    const Result r = run({"/bin/bash", RUN_SCRIPT, BIN_DIR + "/.."},
                         {{"KELVARA_RUN_HOST", "tn5250"},
                          {"KELVARA_RUN_FILES", files.c_str()},
                          {"KELVARA_KEY_SCRIPT", script_file.c_str()},
                          {"KELVARA_SCREENSHOT", dir.file("end.png").c_str()},
                          {"DISPLAY", nullptr},
                          {"WAYLAND_DISPLAY", nullptr}},
                         dir.file("run.out"), RUN_LIMIT);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string transcript = ReadFileBytes(script_file + ".out");
    const std::vector<std::string> lines = lines_of(transcript);
    ASSERT_FALSE(lines.empty()) << r.output;
    EXPECT_EQ(lines.back(), "done") << transcript;
    // The host cursor starts in the user field (row 6, column 48), which
    // the form shows.
    EXPECT_NE(transcript.find("cursor 6 48"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("===>"), std::string::npos) << "the menu's command line\n" << transcript;
    // The form lies on its blue ground; the menu, shown as the host sends
    // it, has none.
    EXPECT_GT(blue_percent(QImage(QString::fromStdString(form))), 5) << form;
    EXPECT_LT(blue_percent(QImage(QString::fromStdString(menu))), 1) << menu;
    expect_host_stopped(r.output);
}

// A child of the test in a process group of its own, its output to a file;
// the group is ended by its id.
struct Spawned {
    pid_t pid = -1;
    ~Spawned() { stop(); }
    void stop() {
        if (pid <= 0) return;
        ::kill(-pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // The exit status once it ended within the limit, else -1.
    int wait(std::chrono::seconds limit) {
        if (pid <= 0) return -1;
        const int status = program_run::wait_for_exit(pid, limit);
        if (status < 0) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

pid_t spawn_group(const std::vector<std::string>& argv, const std::map<std::string, const char*>& env,
                  const std::string& output, int keep_fd = -1) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int null = ::open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (null >= 0) ::dup2(null, 0);
        if (keep_fd >= 0) ::dup2(keep_fd, 3);
        for (const auto& [name, value] : env) {
            if (value)
                ::setenv(name.c_str(), value, 1);
            else
                ::unsetenv(name.c_str());
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// The process id of the run's program: the child of the run named kelvara
// (0 until it has started).
pid_t program_of_run(pid_t run) {
    const std::string children = ReadFileBytes("/proc/" + std::to_string(run) + "/task/" + std::to_string(run) +
                                               "/children");
    std::istringstream in(children);
    for (pid_t child; in >> child;)
        if (ReadFileBytes("/proc/" + std::to_string(child) + "/comm") == "kelvara\n") return child;
    return 0;
}

// Runs a tool on the display; true when it exited 0.
bool on_display(const std::string& display, const std::vector<std::string>& argv, const TempDir& dir) {
    Spawned tool;
    tool.pid = spawn_group(argv, {{"DISPLAY", display.c_str()}}, dir.file("tools.out"));
    return tool.wait(SHORT_LIMIT) == 0;
}

// Waits until the file holds the text (the run ends the wait when it ends).
bool wait_for_text(const std::string& path, const std::string& text, Spawned& run) {
    return program_run::wait_for_file_text(path, text, RUN_LIMIT, run.pid);
}

// `make run` on an X server (Xvfb) installs the whole program: Configure
// lists every utility whose program the README describes, and the Term menu
// opened with the pointer and keys through the X server shows them (a screenshot of the
// screen, make_run_configure.png, to be looked at). The run's install
// folder holds the utilities, the debugger and the modules.
TEST(MakeRun, OnAnXServerConfigureListsEveryUtility) {
    if (const std::string missing = missing_tools(); !missing.empty()) GTEST_SKIP() << missing;
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/import"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    Spawned xvfb;
    xvfb.pid = spawn_group({"Xvfb", "-displayfd", "3", "-r", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
                           dir.file("xvfb.out"), pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string number;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe_fds[0]);
    ASSERT_FALSE(number.empty()) << ReadFileBytes(dir.file("xvfb.out"));
    const std::string display = ":" + number;

    const std::string program = write_screen_program(dir);
    const std::string keys = dir.file("keys.txt");
    const std::string opened = dir.file("menu-opened");
    const std::string shot_taken = dir.file("shot-taken");
    // The menu as the program holds it, a line at a time ("where" after it
    // marks its end); then, once the test has opened Term > Configure with
    // the keys, the open popup's items; then Exit.
    WriteFileBytes(keys, "wait-connected\nwait-text ROW 24\nmenu\nwhere\nwait-file " + opened +
                             "\nwait-popup-menu\nwait-file " + shot_taken + "\ncommand 40027\n");
    Spawned run;
    run.pid = spawn_group({"/bin/bash", RUN_SCRIPT, BIN_DIR + "/.."},
                          {{"KELVARA_RUN_STATE", dir.path().c_str()},
                           {"KELVARA_RUN_PROGRAM", program.c_str()},
                           {"KELVARA_KEY_SCRIPT", keys.c_str()},
                           {"KELVARA_RUN_HOST", nullptr},
                           {"KELVARA_SCREENSHOT", nullptr},
                           {"QT_QPA_PLATFORM", "xcb"},
                           // No OpenGL: the system's GL driver, loaded for it and
                           // unloaded at the end, leaves allocations behind that the
                           // sanitizer build's leak check would end the run for.
                           {"QT_XCB_GL_INTEGRATION", "none"},
                           {"DISPLAY", display.c_str()},
                           {"WAYLAND_DISPLAY", nullptr}},
                          dir.file("run.out"));
    const std::string transcript = keys + ".out";
    ASSERT_TRUE(wait_for_text(transcript, "where: ", run)) << ReadFileBytes(dir.file("run.out")) << ReadFileBytes(transcript);
    const std::string menu = ReadFileBytes(transcript);
    for (const char* item : {"40135 &Host Profiles...", "40158 &Emulation Parameters...", "40178 &Script Editor...",
                             "40161 &Import/Export Settings..."})
        EXPECT_NE(menu.find(item), std::string::npos) << item << "\n" << menu;

    // Term > Configure with the keys, through the X server; the popups are
    // windows of the program's own.
    const pid_t kelvara = program_of_run(run.pid);
    ASSERT_GT(kelvara, 0) << ReadFileBytes(dir.file("run.out"));
    const std::string pid = std::to_string(kelvara);
    // The folder the running program was started from is the run's install
    // folder: the README's utilities, debugger and modules are in it.
    {
        std::error_code error;
        const std::string folder = std::filesystem::read_symlink("/proc/" + pid + "/exe", error).parent_path();
        ASSERT_FALSE(error) << error.message();
        for (const char* part : {"Ostrelle", "Pendrass", "archive", "script_debugger", "kvweb.so", "corvex.so",
                                 "tunvex.so", "kvprinter.so", "Sayburn.so", "Harkwell.so"})
            EXPECT_EQ(::access((folder + "/" + part).c_str(), R_OK), 0) << folder << "/" << part;
    }
    ASSERT_TRUE(on_display(display, {"xdotool", "search", "--all", "--sync", "--onlyvisible", "--pid", pid, ".*",
                                     "windowfocus", "--sync"}, dir));
    // The program's visible windows, counted before and after: the two
    // popups (Term and Configure) are two more.
    const auto visible_windows = [&] {
        const std::string listed = dir.file("windows.out");
        ::unlink(listed.c_str());
        Spawned tool;
        tool.pid = spawn_group({"xdotool", "search", "--onlyvisible", "--pid", pid}, {{"DISPLAY", display.c_str()}},
                               listed);
        tool.wait(SHORT_LIMIT);
        return count_lines(ReadFileBytes(listed));
    };
    const std::size_t before = visible_windows();
    // A click on "Term" at the menu bar's left end, then Configure's mnemonic.
    std::string main_window;
    {
        const std::string listed = dir.file("main-window.out");
        Spawned tool;
        tool.pid = spawn_group({"xdotool", "search", "--onlyvisible", "--pid", pid}, {{"DISPLAY", display.c_str()}},
                               listed);
        tool.wait(SHORT_LIMIT);
        std::istringstream(ReadFileBytes(listed)) >> main_window;
    }
    ASSERT_FALSE(main_window.empty());
    ASSERT_TRUE(on_display(display, {"xdotool", "mousemove", "--window", main_window, "20", "8", "click", "1"}, dir));
    ASSERT_TRUE(on_display(display, {"xdotool", "key", "--delay", "100", "o"}, dir));
    // Woken by the server's reports of windows shown.
    x_server_run::WindowEvents events(display);
    const bool both_open = events.wait_until([&] { return visible_windows() >= before + 2; }, SHORT_LIMIT);
    EXPECT_TRUE(both_open) << before;
    WriteFileBytes(opened, "");
    ASSERT_TRUE(wait_for_text(transcript, "popup: ", run)) << ReadFileBytes(transcript);
    const std::string screenshot = BIN_DIR + "/../screenshots/make_run_configure.png";
    ::unlink(screenshot.c_str());
    EXPECT_TRUE(on_display(display, {"import", "-window", "root", screenshot}, dir));
    EXPECT_TRUE(on_display(display, {"xdotool", "key", "--delay", "100", "Escape", "Escape"}, dir));
    WriteFileBytes(shot_taken, "");
    EXPECT_EQ(run.wait(RUN_LIMIT), 0) << ReadFileBytes(dir.file("run.out"));

    const std::string popup = ReadFileBytes(transcript);
    for (const char* item : {"popup: Host Profiles...", "popup: Emulation Parameters...", "popup: Script Editor...",
                             "popup: Import/Export Settings..."})
        EXPECT_NE(popup.find(item), std::string::npos) << item << "\n" << popup;
    EXPECT_FALSE(QImage(QString::fromStdString(screenshot)).isNull()) << screenshot;
}

// The same README steps on an X server (Xvfb), the user's keys pressed
// through it (xdotool): the reformatted Sign On takes the user and the
// password typed at the form, keypad Enter signs on, and the menu comes. A
// picture of the screen with the form and one with the menu are left to be
// looked at. The key script only waits and reports; it presses nothing.
TEST(MakeRun, OnAnXServerTheReformattedDemoSignOnTakesTheTypedKeys) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/import"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    TempDir dir;
    const std::string files = dir.file("signon-demo");
    ::mkdir(files.c_str(), 0755);
    ::mkdir((files + "/Config").c_str(), 0755);
    const Result writer = run({BIN_DIR + "/reformat_writer",
                               std::string(KELVARA_SOURCE_DIR) + "/tests/reformatter/fixtures/signon_demo.rfs",
                               files + "/Config/REFORMAT.BIN"},
                              {}, dir.file("writer.out"), SHORT_LIMIT);
    ASSERT_EQ(writer.status, 0) << writer.output;

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    Spawned xvfb;
    // Without auto-repeat: a key held through a wait on a busy machine is
    // still one press.
    xvfb.pid = spawn_group({"Xvfb", "-displayfd", "3", "-r", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
                           dir.file("xvfb.out"), pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string number;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe_fds[0]);
    ASSERT_FALSE(number.empty()) << ReadFileBytes(dir.file("xvfb.out"));
    const std::string display = ":" + number;

    const std::string keys = dir.file("keys.txt");
    const std::string shot_taken = dir.file("shot-taken");
    const std::string done = dir.file("done");
    const std::string typed_shot = dir.file("typed-shot-taken");
    WriteFileBytes(keys, "wait-connected\nwait-text Sign On\nwait-quiet 500\nwhere\nwait-file " + shot_taken +
                             "\nwait-text ZQUSER\nwait-quiet 300\nwait-file " + typed_shot +
                             "\nwait-text Demo Main Menu\nwait-quiet 500\nscreen\nwait-file " + done +
                             "\ncommand 40027\n");
    Spawned run_group;
    run_group.pid = spawn_group({"/bin/bash", RUN_SCRIPT, BIN_DIR + "/.."},
                                {{"KELVARA_RUN_HOST", "tn5250"},
                                 {"KELVARA_RUN_FILES", files.c_str()},
                                 {"KELVARA_KEY_SCRIPT", keys.c_str()},
                                 {"KELVARA_SCREENSHOT", nullptr},
                                 {"QT_QPA_PLATFORM", "xcb"},
                                 {"QT_XCB_GL_INTEGRATION", "none"},
                                 {"DISPLAY", display.c_str()},
                                 {"WAYLAND_DISPLAY", nullptr}},
                                dir.file("run.out"));
    const std::string transcript = keys + ".out";
    ASSERT_TRUE(wait_for_text(transcript, "cursor ", run_group))
        << ReadFileBytes(dir.file("run.out")) << ReadFileBytes(transcript);
    // The host cursor in the user field, which the form shows.
    EXPECT_NE(ReadFileBytes(transcript).find("cursor 6 48"), std::string::npos) << ReadFileBytes(transcript);
    const pid_t kelvara = program_of_run(run_group.pid);
    ASSERT_GT(kelvara, 0) << ReadFileBytes(dir.file("run.out"));
    ASSERT_TRUE(on_display(display, {"xdotool", "search", "--all", "--sync", "--onlyvisible", "--pid",
                                     std::to_string(kelvara), ".*", "windowfocus", "--sync"},
                           dir));
    ::mkdir((BIN_DIR + "/../screenshots").c_str(), 0755);
    const std::string form = BIN_DIR + "/../screenshots/make_run_x_reformatted_signon.png";
    const std::string typed = BIN_DIR + "/../screenshots/make_run_x_reformatted_signon_typed.png";
    const std::string menu = BIN_DIR + "/../screenshots/make_run_x_reformatted_then_menu.png";
    ::unlink(typed.c_str());
    ::unlink(form.c_str());
    ::unlink(menu.c_str());
    EXPECT_TRUE(on_display(display, {"import", "-window", "root", form}, dir));
    WriteFileBytes(shot_taken, "");
    // The user's keys: a name, Tab to the password, the password, keypad
    // Enter (the 5250 Enter key).
    ASSERT_TRUE(on_display(display, {"xdotool", "type", "--delay", "30", "ZQUSER"}, dir));
    // The name stands in the form's user field.
    ASSERT_TRUE(wait_for_text(transcript, "seen: ZQUSER", run_group)) << ReadFileBytes(transcript);
    EXPECT_TRUE(on_display(display, {"import", "-window", "root", typed}, dir));
    WriteFileBytes(typed_shot, "");
    ASSERT_TRUE(on_display(display, {"xdotool", "key", "--delay", "30", "Tab"}, dir));
    ASSERT_TRUE(on_display(display, {"xdotool", "type", "--delay", "30", "hidden7"}, dir));
    ASSERT_TRUE(on_display(display, {"xdotool", "key", "--delay", "30", "KP_Enter"}, dir));
    ASSERT_TRUE(wait_for_text(transcript, "screen:", run_group)) << ReadFileBytes(transcript);
    EXPECT_TRUE(on_display(display, {"import", "-window", "root", menu}, dir));
    WriteFileBytes(done, "");
    EXPECT_EQ(run_group.wait(RUN_LIMIT), 0) << ReadFileBytes(dir.file("run.out"));
    const std::string seen = ReadFileBytes(transcript);
    // The host answers the record Enter sent with its menu; the password is
    // never shown.
    EXPECT_NE(seen.find("===>"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("hidden7"), std::string::npos) << seen;
    // The window takes a part of the X screen: its form still makes a share
    // of blue that the menu's screen lacks.
    EXPECT_GE(blue_percent(QImage(QString::fromStdString(form))), 1) << form;
    EXPECT_LT(blue_percent(QImage(QString::fromStdString(menu))), 1) << menu;
}

TEST(MakeRun, RefusesAHostThatIsNotHostAndPort) {
    TempDir dir;
    const struct {
        const char* name;
        const char* host;
    } cases[] = {
        {"no port", "example.org"},
        {"port out of range", "127.0.0.1:70000"},
        {"port zero", "127.0.0.1:0"},
        {"characters a profile line cannot hold", "a=b\nport_number=1:23"},
        {"a shell's syntax", "$(id):23"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run({"/bin/bash", RUN_SCRIPT, BIN_DIR + "/.."},
                             {{"KELVARA_RUN_STATE", dir.path().c_str()},
                              {"KELVARA_RUN_HOST", c.host},
                              {"DISPLAY", nullptr},
                              {"WAYLAND_DISPLAY", nullptr}},
                             dir.file("run.out"), SHORT_LIMIT);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("KELVARA_RUN_HOST must be host:port"), std::string::npos) << r.output;
    }
}

TEST(RunHost, RefusesProgramsThatAreNotAPlainExecutableOrAreShells) {
    if (const std::string missing = missing_tools(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string script = write_screen_program(dir);
    const std::string not_executable = dir.file("plain.txt");
    WriteFileBytes(not_executable, "text\n");
    const struct {
        const char* name;
        std::string program;
        const char* reason;
    } cases[] = {
        {"relative path", "bin/top", "give an absolute path or a bare name"},
        {"a login shell by name", "sh", "a shell"},
        {"a shell by path", "/bin/sh", "a shell"},
        {"blank in the name", script + " -x", "only letters, digits"},
        {"shell syntax", "top;id", "only letters, digits"},
        {"nowhere on PATH", "kelvara-no-such-program", "not found on PATH"},
        {"not executable", not_executable, "not an executable file"},
        {"a folder", dir.path(), "not an executable file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run({RUN_HOST, c.program}, {}, dir.file("host.out"), SHORT_LIMIT);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
    }
}

TEST(RunHost, ServesEveryConnectionOfThisUserAndEndsItsTelnetdWithIt) {
    if (const std::string missing = missing_tools(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_screen_program(dir)));
    // Two connections one after the other, and one beside them: each gets a
    // telnetd of its own, which begins by negotiating.
    const int first = connect_loopback(host.port);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(starts_with_telnet_command(first_bytes(first)));
    ::close(first);
    const int second = connect_loopback(host.port);
    const int third = connect_loopback(host.port);
    ASSERT_GE(second, 0);
    ASSERT_GE(third, 0);
    EXPECT_TRUE(starts_with_telnet_command(first_bytes(second)));
    EXPECT_TRUE(starts_with_telnet_command(first_bytes(third)));

    // Ending the host ends the sessions it serves.
    ::kill(host.pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(host.pid, &status, 0), host.pid);
    host.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(hosts::Listening_on_loopback(static_cast<std::uint16_t>(host.port)));
    for (const int s : {second, third}) {
        pollfd fd{s, POLLIN, 0};
        ASSERT_EQ(::poll(&fd, 1, READ_LIMIT_MS), 1);
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0) {
        }
        EXPECT_LE(n, 0);  // closed (or reset), not left waiting
        ::close(s);
    }
}

TEST(RunHost, ClosesConnectionsOfOtherUsersWithoutServingThem) {
    if (const std::string missing = missing_tools(); !missing.empty()) GTEST_SKIP() << missing;
    if (::getuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_screen_program(dir)));
    // A child that becomes "nobody" connects and reports what it received:
    // exit 0 for a close without a byte, 1 for any byte, 2 when it could
    // not connect.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int s = connect_loopback(host.port);
        if (s < 0) ::_exit(2);
        ::_exit(first_bytes(s).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The host still serves this user afterwards.
    const int mine = connect_loopback(host.port);
    ASSERT_GE(mine, 0);
    EXPECT_TRUE(starts_with_telnet_command(first_bytes(mine)));
    ::close(mine);
}

}  // namespace
