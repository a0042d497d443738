// The configuration's bar-code settings reaching the scanner module through
// the real program: TERMCFG.BIN with a group 1 record that sets UPC-A's
// decoder parameter (command 64, value 3: slots 0 and 2), the stand-in
// scanner module (kvscan.so, which supports UPC-A and one more code) in the
// program's folder. Once the program has the scanner, the module is handed
// UPC-A's parameters with both slots at 3; what it was asked is read back
// with tools/devfeed.
#include "extctl_screen.h"
#include "scripts_run.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace program_run;

const std::string DEVFEED = BIN_DIR + "/devfeed";
using Program = program_run::BackgroundProgram;

// The numbers of the module's "SetDecoderParameters CODE LEN1 LEN2 SLOT0..7"
// lines for one code.
std::vector<std::vector<long>> parameter_lines(const std::string& calls, int code) {
    std::vector<std::vector<long>> out;
    std::istringstream in(calls);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        if (name != "SetDecoderParameters") continue;
        std::vector<long> numbers;
        for (long n; words >> n;) numbers.push_back(n);
        if (numbers.size() == 11 && numbers[0] == code) out.push_back(numbers);
    }
    return out;
}

TEST(ScannerSymbologyProgramTest, TheConfigurationsUpcAParametersReachTheModule) {
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "scanner\\r\\n")));
    Install install = make_install(dir, host.port, "SCANNER");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvscan.so", install.folder + "/kvscan.so");
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(1, 64, std::string(1, '\x03'))}));
    const std::string home = dir.file("home");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_HOME=" + home}));
    constexpr int UPC_A = 0x32;
    std::string calls;
    EXPECT_TRUE(wait_until(program, [&] {
        calls += run_tool(dir, {DEVFEED, "--folder", home, "kvscan", "calls"}, "devfeed.out").output;
        for (const std::vector<long>& n : parameter_lines(calls, UPC_A))
            if (n[3] == 3 && n[5] == 3) return true;
        return false;
    })) << calls << ReadFileBytes(install.log).substr(0, 8000);
    EXPECT_TRUE(program.Running());
}

}  // namespace
