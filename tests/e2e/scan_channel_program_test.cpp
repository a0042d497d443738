// The real program with the stand-in device and network modules in its
// folder, on a VT session to the key-echo host: tools/sendscan hands it a
// UPC-A scan through the scan channel, the host receives the digits once,
// and the log holds the scan's code and length but none of its digits.
#include "extctl_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace program_run;

const std::string EXTCTL = BIN_DIR + "/extctl";
const std::string SENDSCAN = BIN_DIR + "/sendscan";
using Program = program_run::BackgroundProgram;


std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ScanChannelProgramTest, SendscanScanReachesTheHostOnceAndNeverTheLog) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    const std::string wrapper = dir.file("key_echo.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                "/tools/hosts/key_echo.py\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, wrapper));
    Install install = make_install(dir, host.port, "KEYECHO");
    for (const char* module : {"kvdev.so", "kvnet.so"})
        link_or_copy(std::string(TEST_EXTENSION_DIR) + "/" + module, install.folder + "/" + module);
    const std::string home = dir.file("home");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_HOME=" + home}));
    // The session is up and the host reads once a scan comes back as its bytes.
    const std::string digits = "036000291452";
    const std::string echoed = "[30 33 36 30 30 30 32 39 31 34 35 32";
    ASSERT_TRUE(wait_until(program, [&] {
        return run_tool(dir, {SENDSCAN, "--folder", home, "--code", "50", "--background", "1"}, "sendscan.out")
                   .status == 0 &&
               screen_rows(dir, home).find("[31") != std::string::npos;
    })) << ReadFileBytes(dir.file("kelvara.out")) << ReadFileBytes(dir.file("extctl.out"));

    const auto sent = run_tool(dir, {SENDSCAN, "--folder", home, "--code", "50", "--background", digits}, "sendscan.out");
    ASSERT_EQ(sent.status, 0) << sent.output;
    EXPECT_NE(sent.output.find("taken"), std::string::npos);
    std::string rows;
    EXPECT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home);
        return rows.find(echoed) != std::string::npos;
    })) << rows;
    EXPECT_EQ(count_of(rows, echoed), 1u) << rows;
    // An external-control client that asked for scans is told of each one
    // (notification 19). Scans go on until the client has heard one, as
    // its request may still be on its way when the first is sent.
    auto client = std::async(std::launch::async, [&] {
        return scripts_run::run({EXTCTL, "--folder", home, "--timeout", "20000", "19", "1", "--", "wait", "19"}, {},
                                dir.file("extctl-notify.out"), SHORT_LIMIT);
    });
    const auto deadline = std::chrono::steady_clock::now() + SHORT_LIMIT;
    while (client.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        run_tool(dir, {SENDSCAN, "--folder", home, "--code", "55", "--background", "9"}, "sendscan.out");
    const scripts_run::Result notified = client.get();
    EXPECT_EQ(notified.status, 0) << notified.output;
    EXPECT_NE(notified.output.find("notify 19"), std::string::npos) << notified.output;
    EXPECT_TRUE(program.Running());
    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("Raw Scan Data: code 50, 12 bytes, masked"), std::string::npos);
    const std::size_t leak = log.find(digits);
    EXPECT_EQ(leak, std::string::npos) << "the scan's digits reached the log: "
                                       << log.substr(leak > 300 ? leak - 300 : 0, 400);
}

}  // namespace
