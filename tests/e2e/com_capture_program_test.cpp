// The real program with serial capture on: COM1 is one end of a socat
// pseudo-terminal pair (the registry's "COM1" value), capture delivers
// STX ... ETX messages as scan data, and the VT session's key-echo host
// receives the digits written at the other end once; the log holds the
// scan's code and length but none of its digits. The other way, a 5250
// host's screen holding the trigger text sends the text after it out of the
// port.
#include "extctl_screen.h"
#include "support/pty_pair.h"

#include "platform/registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using test_support::PtyPair;

using Program = program_run::BackgroundProgram;

std::string le32(std::uint32_t value) {
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 24)};
}

// COM1 in the program's registry in `home`: the pair's first end.
void set_com1(const std::string& home, const std::string& device) {
    ::mkdir(home.c_str(), 0700);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    ResetRegistryCache();
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, u"Software\\Tarnwick\\Telnet\\Serial", u"COM1",
                                    std::u16string(device.begin(), device.end())));
    ::unsetenv("KELVARA_HOME");
    ResetRegistryCache();
}

// What arrives at `fd` until it holds `last` or the time is up.
std::string read_until(int fd, const std::string& last) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    char buffer[512];
    while (got.find(last) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(ComCaptureProgramTest, TheTextAfterTheTriggerOnA5250ScreenGoesOutOfThePort) {
    if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    TempDir dir;
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.Start());
    // The scripted host's own Sign On screen, and the host waits.
    FlowHost host;
    std::string error;
    ASSERT_TRUE(host.start({"python3", std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/tn5250_host.py",
                            std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/traces5250/signon_demo.flow",
                            "--flow-records", "1"},
                           dir.file("host.err"), &error))
        << error;
    Install install = make_install(dir, host.port, "Midrange");
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Midrange\nport_number=" +
                       std::to_string(host.port) + "\ntelnet_terminal_type=IBM-3179-2\n");
    // Capture on COM1; the trigger "Station" at row 3, column 45 (from 0)
    // of the Sign On screen.
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file(
                       {scripts_run::config_command(5, 1, le32(1)), scripts_run::config_command(5, 2, "1"),
                        scripts_run::config_command(5, 22, le32(7)), scripts_run::config_command(5, 14, "Station"),
                        scripts_run::config_command(5, 15, "\x03"), scripts_run::config_command(5, 16, "\x2d")}));
    const std::string home = dir.file("home");
    set_com1(home, pair.a());
    const int device = ::open(pair.b().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(device, 0);

    Program program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_HOME=" + home}));
    // The text after the trigger (and the one character after it) to the
    // screen's end: the rest of the Sign On screen without its attribute
    // cells, none of what precedes it.
    const std::string text = read_until(device, "Kelvara demo host");
    ::close(device);
    EXPECT_EQ(text.rfind(". . . . . :  LOOP01", 0), 0u) << text << ReadFileBytes(install.log).substr(0, 4000);
    for (const char* part : {"User name", "Password", "Any user name and password sign on", "Kelvara demo host"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    for (const char* before : {"Station", "Host name", "KELVDEMO", "Sign On"})
        EXPECT_EQ(text.find(before), std::string::npos) << before << " in " << text;
    EXPECT_TRUE(program.Running());
}

TEST(ComCaptureProgramTest, BytesWrittenAtThePortReachTheHostAsAScanOnce) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    TempDir dir;
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.Start());
    Host host;
    ASSERT_TRUE(start_key_echo(host, dir));
    Install install = make_install(dir, host.port, "KEYECHO");
    // Capture on COM1 at 9600 baud, start and end characters STX and ETX
    // (the defaults), delivered as scan data.
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file(
                       {scripts_run::config_command(5, 1, le32(1)), scripts_run::config_command(5, 2, "1"),
                        scripts_run::config_command(5, 22, le32(7)), scripts_run::config_command(5, 8, "\x01"),
                        scripts_run::config_command(5, 12, le32(1))}));
    // COM1 is the pair's first end, in the program's registry.
    const std::string home = dir.file("home");
    ::mkdir(home.c_str(), 0700);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    ResetRegistryCache();
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, u"Software\\Tarnwick\\Telnet\\Serial", u"COM1",
                                    std::u16string(pair.a().begin(), pair.a().end())));
    ::unsetenv("KELVARA_HOME");
    ResetRegistryCache();

    Program program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_HOME=" + home}));
    std::string rows;
    ASSERT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home, 8);
        return rows.find("KEY ECHO READY") != std::string::npos;
    })) << rows << ReadFileBytes(dir.file("kelvara.out"));

    const int device = ::open(pair.b().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(device, 0);
    // Noise before the start character is dropped; the message is the digits.
    const std::string digits = "428137";
    const std::string sent = "zz\x02" + digits + "\x03";
    ASSERT_EQ(::write(device, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    const std::string echoed = "[34 32 38 31 33 37";
    EXPECT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home, 8);
        return rows.find(echoed) != std::string::npos;
    })) << rows << ReadFileBytes(install.log).substr(0, 4000);
    std::size_t count = 0;
    for (std::size_t at = rows.find(echoed); at != std::string::npos; at = rows.find(echoed, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << rows;
    EXPECT_EQ(rows.find("7A"), std::string::npos) << "the noise reached the host: " << rows;
    ::close(device);
    EXPECT_TRUE(program.Running());

    // The log is written behind the program's back: the scan's line may
    // reach the file after the host's echo reached the screen.
    EXPECT_TRUE(wait_for_file_text(install.log, "code 247, 6 bytes, masked", SHORT_LIMIT, program.pid));
    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("COM1 opened on " + pair.a()), std::string::npos) << log.substr(0, 4000);
    EXPECT_EQ(log.find(digits), std::string::npos) << "the digits reached the log";
}

// The diagnostics' scan test on a port in the first capture mode: the bytes
// written at the port's other end are framed by the capture and shown as a
// scan, keys into the menu typed at the window by the key script.
TEST(ComCaptureProgramTest, ThePortsMessageIsShownByTheDiagnosticsScanTest) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    TempDir dir;
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.Start());
    Host host;
    ASSERT_TRUE(start_key_echo(host, dir));
    Install install = make_install(dir, host.port, "KEYECHO");
    // Capture mode 1 on COM1 at 9600 baud, STX ... ETX, delivered as scan data.
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file(
                       {scripts_run::config_command(5, 1, le32(1)), scripts_run::config_command(5, 2, "1"),
                        scripts_run::config_command(5, 22, le32(7)), scripts_run::config_command(5, 8, "\x01"),
                        scripts_run::config_command(5, 12, le32(1))}));
    const std::string home = dir.file("home");
    set_com1(home, pair.a());
    const std::string keys = dir.file("keys.txt");
    WriteFileBytes(keys, "wait-connected\nwait-text KEY ECHO READY\nkey Alt+D\nwait-text PROGRAM DIAGNOSTICS\n"
                         "text s\nwait-text SCAN/MSR TEST\nscreen\nwait-text Barcode #1\nwait-text 5150\nscreen\n"
                         "picture " + picture_path("diagnostics_com_scan.png") + "\n");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_HOME=" + home, "KELVARA_KEY_SCRIPT=" + keys}));
    // The scan test is on the screen once the transcript shows it.
    const std::string transcript = keys + ".out";
    ASSERT_TRUE(wait_for_file_text(transcript, "SCAN/MSR TEST", RUN_LIMIT, program.pid))
        << ReadFileBytes(transcript) << ReadFileBytes(install.log).substr(0, 4000);
    const int device = ::open(pair.b().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(device, 0);
    const std::string sent = "\x02" "5150\x03";
    ASSERT_EQ(::write(device, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    ::close(device);
    ASSERT_TRUE(wait_for_file_text(transcript, "done", RUN_LIMIT, program.pid, "timeout")) << ReadFileBytes(transcript);
    const std::string seen = ReadFileBytes(transcript);
    EXPECT_NE(seen.find("Barcode #1:"), std::string::npos) << seen;
    EXPECT_NE(seen.find("COM PORT SCAN"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Length 4"), std::string::npos) << seen;
    EXPECT_NE(seen.find("5150"), std::string::npos) << seen;
}

}  // namespace
