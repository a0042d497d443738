// The screen reformatter end to end: kelvara connects its VT profile to a
// loopback Telnet host serving a menu, REFORMAT.BIN in the configuration
// folder (made from the reformatter's vt_menu fixture source) recognises
// the menu, and the program shows the reformatted screen in its place. The
// log names the group in effect; the window's picture stays in the build's
// screenshots folder to be looked at.
#include "program_run.h"
#include "reformat_source.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>

namespace {

using namespace program_run;

const std::string SOURCE_DIR = KELVARA_SOURCE_DIR;

// The menu, as the host program prints it (printf escapes).
const char* const MENU = "\\033[2J\\033[H   MAIN MENU\\r\\n\\r\\n 1. Orders\\r\\n 2. Stock\\r\\n\\r\\n Choice: ";

}  // namespace

TEST(ReformatterProgram, AVtMenuIsShownReformatted) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (inetutils-telnetd) is not installed";
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, MENU)));
    const Install install = make_install(dir, host.port, "Menu host");
    std::string bytes, error;
    ASSERT_TRUE(Build_reformat_file(ReadFileBytes(SOURCE_DIR + "/tests/reformatter/fixtures/vt_menu.rfs"), &bytes,
                                    &error))
        << error;
    WriteFileBytes(install.folder + "/Config/REFORMAT.BIN", bytes);

    const std::string screenshot = BIN_DIR + "/../screenshots/reformatter_vt_menu.png";
    ::mkdir((BIN_DIR + "/../screenshots").c_str(), 0755);
    ::unlink(screenshot.c_str());
    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir, {"KELVARA_SCREENSHOT=" + screenshot}));
    // Woken by the picture's arrival in its folder, or the program's end.
    wait_for_file(screenshot, RUN_LIMIT, program.pid, [&](const std::string&) -> std::optional<bool> {
        if (::access(screenshot.c_str(), R_OK) == 0) return true;
        return std::nullopt;
    });
    ASSERT_EQ(::access(screenshot.c_str(), R_OK), 0) << ReadFileBytes(dir.file("kelvara.out"));
    program.Stop();

    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("Reformatting is enabled for screen \"Menu\"."), std::string::npos);
    const QImage image(QString::fromStdString(screenshot));
    EXPECT_FALSE(image.isNull());
}
