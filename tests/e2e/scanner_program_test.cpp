// The real program with the stand-in scanner module (kvscan.so, a module
// without a thread of its own) in its folder, on a VT session to the
// key-echo host, with a 1,000 ms scan interval: scans pushed into the module
// through tools/devfeed reach the host once each and in order, also when the
// module has the program unload and load it again while scans wait in the
// interval queue.
#include "extctl_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace program_run;

const std::string DEVFEED = BIN_DIR + "/devfeed";
using Program = program_run::BackgroundProgram;


scripts_run::Result feed(const TempDir& dir, const std::string& home, std::vector<std::string> request) {
    std::vector<std::string> argv = {DEVFEED, "--folder", home, "kvscan"};
    argv.insert(argv.end(), request.begin(), request.end());
    return run_tool(dir, argv, "devfeed.out");
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The host's echo of a scan: its bytes in hex after the line number.
std::string echo_of(const std::string& data) {
    std::string out = "[";
    char hex[4];
    for (unsigned char c : data) {
        std::snprintf(hex, sizeof hex, "%s%02X", out.size() > 1 ? " " : "", c);
        out += hex;
    }
    return out;
}

std::string hex_of(const std::string& data) {
    std::string out;
    char hex[3];
    for (unsigned char c : data) {
        std::snprintf(hex, sizeof hex, "%02X", c);
        out += hex;
    }
    return out;
}

TEST(ScannerProgramTest, PushedScansArriveOnceInOrderAcrossARestart) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    const std::string wrapper = dir.file("key_echo.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                "/tools/hosts/key_echo.py\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, wrapper));
    Install install = make_install(dir, host.port, "KEYECHO");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvscan.so", install.folder + "/kvscan.so");
    // The scan interval on (group 9 command 40) at 1,000 ms (command 59).
    const std::string interval = std::string("\xE8\x03\x00\x00", 4);
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(9, 40, std::string(1, '\x01')),
                                                      scripts_run::config_command(9, 59, interval)}));
    const std::string home = dir.file("home");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_HOME=" + home, "KVSTANDIN_VALUES=nothread=1"}));
    ASSERT_TRUE(wait_until(program, [&] {
        return feed(dir, home, {"state", "0"}).status == 0 &&
               screen_rows(dir, home, 24).find("KEY ECHO READY") != std::string::npos;
    })) << ReadFileBytes(dir.file("kelvara.out")) << ReadFileBytes(dir.file("devfeed.out"));

    const std::vector<std::string> first = {"A1", "B2", "C3"};
    for (const std::string& data : first)
        ASSERT_EQ(feed(dir, home, {"push", "0", "55", hex_of(data)}).status, 0);
    // All three fetched from the module (the later ones wait in the queue),
    // then the module has the program unload and load it again.
    std::string calls;
    ASSERT_TRUE(wait_until(program, [&] {
        calls += feed(dir, home, {"calls"}).output;
        return count_of(calls, "GetDecodedData 1") >= 3;
    })) << calls;
    ASSERT_EQ(feed(dir, home, {"restart"}).status, 0);
    std::string rows;
    EXPECT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home, 24);
        return rows.find(echo_of("C3")) != std::string::npos;
    })) << rows;

    // The reloaded module takes scans as the first did.
    const std::vector<std::string> second = {"D4", "E5"};
    ASSERT_TRUE(wait_until(program, [&] { return feed(dir, home, {"push", "0", "55", hex_of("D4")}).status == 0; }));
    ASSERT_EQ(feed(dir, home, {"push", "0", "55", hex_of("E5")}).status, 0);
    EXPECT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home, 24);
        return rows.find(echo_of("E5")) != std::string::npos;
    })) << rows;

    std::size_t last = 0;
    for (const std::vector<std::string>* group : {&first, &second}) {
        for (const std::string& data : *group) {
            SCOPED_TRACE(data);
            EXPECT_EQ(count_of(rows, echo_of(data)), 1u) << rows;
            const std::size_t at = rows.find(echo_of(data));
            EXPECT_GT(at, last) << "in the order pushed:\n" << rows;
            last = at;
        }
    }
    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("Restart Scanner message received"), std::string::npos);
    EXPECT_NE(log.find("Scanner Support Reloaded."), std::string::npos);
    EXPECT_TRUE(program.Running());
}

// An HP host drives the scanner and the cursor with device sequences: ESC %
// 6 ; 1 S turns the stand-in scanner's beam on, ESC % 0 S turns it off and
// ESC % 6 S makes it ready to scan again; ESC % 13 C is a carriage return
// on the HP screen, so the X after it overwrites the A of ABC. The host's
// lines end there: the terminal's DC1 at connect, echoed when the host's
// pty is already raw, goes to the next line.
TEST(ScannerProgramTest, AnHpHostArmsTheScannerAndRunsAControlCode) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    const std::string wrapper = dir.file("key_echo.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                "/tools/hosts/key_echo.py --first " + hex_of("ABC\x1b%13CX\x1b%6;1S\x1b%0S\x1b%6S\r\n") +
                                "\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, wrapper));
    Install install = make_install(dir, host.port, "HPECHO");
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=HPECHO\nport_number=" +
                       std::to_string(host.port) + "\ntelnet_terminal_type=HP\n");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvscan.so", install.folder + "/kvscan.so");
    const std::string home = dir.file("home");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_HOME=" + home, "KVSTANDIN_VALUES=nothread=1"}));
    std::string rows;
    ASSERT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home, 3);
        return rows.find("XBC") != std::string::npos;
    })) << rows << ReadFileBytes(dir.file("kelvara.out")) << "\n--- log ---\n" << ReadFileBytes(install.log);
    EXPECT_EQ(rows.find("ABCX"), std::string::npos) << rows;
    // The three scanner states in the order the host asked for them.
    std::string calls;
    EXPECT_TRUE(wait_until(program, [&] {
        calls += feed(dir, home, {"calls"}).output;
        const std::size_t beam = calls.find("SetScannerState 0 3");
        const std::size_t off = beam == std::string::npos ? beam : calls.find("SetScannerState 0 1", beam);
        return off != std::string::npos && calls.find("SetScannerState 0 2", off) != std::string::npos;
    })) << calls;
}

// A good read plays the scanner module's own sound: the wave file it names
// (kvscan_good_read.wav, from the program's folder) reaches the sound
// device, here ALSA's file plugin writing the raw samples.
TEST(ScannerProgramTest, AScanPlaysTheModulesGoodReadSound) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    const std::string wrapper = dir.file("key_echo.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                "/tools/hosts/key_echo.py\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, wrapper));
    Install install = make_install(dir, host.port, "KEYECHO");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvscan.so", install.folder + "/kvscan.so");
    // 441 samples of 0x1357 at 44.1 kHz, mono: nothing a tone would make.
    const std::uint32_t samples = 441;
    auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string data;
    for (std::uint32_t i = 0; i < samples; ++i) data += u16(0x1357);
    WriteFileBytes(install.folder + "/kvscan_good_read.wav",
                   "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) +
                       u16(1) + u32(44100) + u32(88200) + u16(2) + u16(16) + "data" +
                       u32(static_cast<std::uint32_t>(data.size())) + data);
    // The scan sound on (255).
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 255, std::string(1, '\x01'))}));
    const std::string sound = dir.file("sound.raw");
    const std::string home = dir.file("home");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir,
                              {"KELVARA_HOME=" + home, "KVSTANDIN_VALUES=nothread=1;good_read_sound=1",
                               "KELVARA_SOUND_DEVICE=file:FILE=\"|cat >>" + sound + "\",FORMAT=raw"}));
    ASSERT_TRUE(wait_until(program, [&] {
        return feed(dir, home, {"state", "0"}).status == 0 &&
               screen_rows(dir, home, 24).find("KEY ECHO READY") != std::string::npos;
    })) << ReadFileBytes(dir.file("kelvara.out")) << ReadFileBytes(dir.file("devfeed.out"));
    ASSERT_EQ(feed(dir, home, {"push", "0", "55", hex_of("S1")}).status, 0);
    std::string rows;
    EXPECT_TRUE(wait_until(program, [&] {
        rows = screen_rows(dir, home, 24);
        return rows.find(echo_of("S1")) != std::string::npos;
    })) << rows;
    const std::string ours = data.substr(0, 64);
    EXPECT_TRUE(wait_until(program, [&] { return ReadFileBytes(sound).find(ours) != std::string::npos; }))
        << "the module's sound never reached the sound device\n" << ReadFileBytes(install.log).substr(0, 6000);
    const std::string calls = feed(dir, home, {"calls"}).output;
    EXPECT_NE(calls.find("GetScanEventSound 0"), std::string::npos) << calls;
    EXPECT_TRUE(program.Running());
}

// The program ends from its menu while a scan waits in the interval queue:
// a clean exit (status 0, nothing from the sanitizers) that frees the queue
// and logs what was still in it.
TEST(ScannerProgramTest, ExitWithAScanStillQueuedIsClean) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    const std::string wrapper = dir.file("key_echo.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                "/tools/hosts/key_echo.py\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, wrapper));
    Install install = make_install(dir, host.port, "KEYECHO");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvscan.so", install.folder + "/kvscan.so");
    // A 60 s interval: the second scan is still queued when the program ends.
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(9, 40, std::string(1, '\x01')),
                                                      scripts_run::config_command(9, 59, std::string("\x60\xEA\x00\x00", 4))}));
    const std::string keys = dir.file("keys.txt");
    const std::string queued = dir.file("second-scan-queued");
    // Exit (menu command 40027) once the first scan came back from the host
    // and the second is in the interval queue (the test makes the file when
    // the log says so).
    WriteFileBytes(keys, "wait-connected\nwait-text KEY ECHO READY\nwait-text [41 31\nwait-file " + queued +
                             "\ncommand 40027\n");
    const std::string home = dir.file("home");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir,
                              {"KELVARA_HOME=" + home, "KVSTANDIN_VALUES=nothread=1", "KELVARA_KEY_SCRIPT=" + keys}));
    ASSERT_TRUE(wait_until(program, [&] {
        return feed(dir, home, {"state", "0"}).status == 0 &&
               screen_rows(dir, home, 24).find("KEY ECHO READY") != std::string::npos;
    })) << ReadFileBytes(dir.file("kelvara.out"));
    ASSERT_EQ(feed(dir, home, {"push", "0", "55", hex_of("A1")}).status, 0);
    ASSERT_EQ(feed(dir, home, {"push", "0", "55", hex_of("B2")}).status, 0);
    ASSERT_TRUE(wait_for_file_text(install.log, "Scan interval queue: a scan is queued, 1 waiting.", SHORT_LIMIT,
                                   program.pid))
        << ReadFileBytes(install.log);
    WriteFileBytes(queued, "");
    EXPECT_EQ(program.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(RUN_LIMIT)), 0)
        << ReadFileBytes(dir.file("kelvara.out")) << ReadFileBytes(keys + ".out");
    const std::string out = ReadFileBytes(dir.file("kelvara.out"));
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    EXPECT_NE(ReadFileBytes(install.log).find("Scan interval queue: 1 scans still queued at the end."),
              std::string::npos);
}

// The core's end sets the scanner as the configuration's enable option says
// (here on: ready to scan) once the sessions are closed, while the scanner
// module is still there.
TEST(ScannerProgramTest, TheEndOfTheCoreSetsTheScannersEnableState) {
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "scanner ready\\r\\n")));
    Install install = make_install(dir, host.port, "SCANEND");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvscan.so", install.folder + "/kvscan.so");
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 211, std::string(1, '\x01'))}));
    const std::string keys = dir.file("keys.txt");
    WriteFileBytes(keys, "wait-connected\nwait-text scanner ready\ncommand 40027\n");
    const int status = run_program(install, dir,
                                   {"KELVARA_HOME=" + dir.file("home"), "KVSTANDIN_VALUES=nothread=1",
                                    "KELVARA_KEY_SCRIPT=" + keys},
                                   RUN_LIMIT);
    EXPECT_EQ(status, 0) << ReadFileBytes(dir.file("kelvara.out")).substr(0, 4000) << ReadFileBytes(keys + ".out");
    const std::string log = ReadFileBytes(install.log);
    const std::size_t ending = log.find("--Shutting down--");
    ASSERT_NE(ending, std::string::npos) << log;
    const std::size_t enabled = log.find("Extension Turn_scanner_on() setting SCNS_READY_TO_SCAN", ending);
    const std::size_t freed = log.find("Application object freed.", ending);
    ASSERT_NE(enabled, std::string::npos) << log.substr(ending);
    ASSERT_NE(freed, std::string::npos) << log.substr(ending);
    EXPECT_LT(enabled, freed);
}

}  // namespace
