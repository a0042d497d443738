// The real program with serial capture on: COM1 is one end of a socat
// pseudo-terminal pair (the registry's "COM1" value), capture delivers
// STX ... ETX messages as scan data, and the VT session's key-echo host
// receives the digits written at the other end once; the log holds the
// scan's code and length but none of its digits.
#include "extctl_screen.h"
#include "support/pty_pair.h"

#include "platform/registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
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

TEST(ComCaptureProgramTest, BytesWrittenAtThePortReachTheHostAsAScanOnce) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    TempDir dir;
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.Start());
    const std::string wrapper = dir.file("key_echo.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                "/tools/hosts/key_echo.py\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, wrapper));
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
        rows = screen_rows(dir, home);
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
        rows = screen_rows(dir, home);
        return rows.find(echoed) != std::string::npos;
    })) << rows << ReadFileBytes(install.log).substr(0, 4000);
    std::size_t count = 0;
    for (std::size_t at = rows.find(echoed); at != std::string::npos; at = rows.find(echoed, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << rows;
    EXPECT_EQ(rows.find("7A"), std::string::npos) << "the noise reached the host: " << rows;
    ::close(device);
    EXPECT_TRUE(program.Running());

    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("COM1 opened on " + pair.a()), std::string::npos) << log.substr(0, 4000);
    EXPECT_NE(log.find("code 247, 6 bytes, masked"), std::string::npos);
    EXPECT_EQ(log.find(digits), std::string::npos) << "the digits reached the log";
}

}  // namespace
