// The device module's tones through the real program: kelvara with the
// stand-in device module (kvdev.so) in its folder, on a VT session to a host
// that rings the bell. The bell reaches the module's tone entry (with the
// configured frequency, duration and volume), as the calls the module
// recorded show (tools/devfeed).
#include "extctl_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace program_run;

const std::string DEVFEED = BIN_DIR + "/devfeed";
using Program = program_run::BackgroundProgram;

TEST(DeviceToneProgramTest, TheHostsBellSoundsThroughTheDeviceModule) {
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "ring\\a\\r\\n")));
    Install install = make_install(dir, host.port, "BELLHOST");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvdev.so", install.folder + "/kvdev.so");
    const std::string home = dir.file("home");
    Program program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_HOME=" + home}));
    // The module hands out what it recorded once: the calls are gathered.
    std::string calls;
    EXPECT_TRUE(wait_until(program, [&] {
        calls += run_tool(dir, {DEVFEED, "--folder", home, "kvdev", "calls"}, "devfeed.out").output;
        return calls.find("GenerateToneVolume ") != std::string::npos;
    })) << calls << ReadFileBytes(install.log).substr(0, 6000);
    EXPECT_EQ(calls.find("GenerateToneAlt"), std::string::npos) << "the volume entry is preferred\n" << calls;
    EXPECT_TRUE(program.Running());
}

}  // namespace
