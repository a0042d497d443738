// The network module's radio report into a page, through the real program:
// a web session whose page asks for the signal level with its
// SignalNavigate META, the stand-in network module (kvnet.so) in the
// program's folder reporting an associated adapter at 64 %. The page is
// sent to the address the META names, with the module's level, the ESSID
// (none known here) and the device's MAC address filled in; the web host
// records that request. The network module's address and MAC address are
// the device's on the Client Information page, and the log says where the
// address came from.
#include "web_program_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace web_program_run;

TEST(NetworkSignalProgram, TheModulesSignalLevelReachesThePage) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const std::string page = dir.file("signal.htm");
    WriteFileBytes(page, "<html><head><title>Signal Page</title>"
                         "<meta http-equiv=SignalNavigate content=\"" +
                             host.Url("/signal?level=%s&essid=%s&mac=%s") +
                             "\"></head><body><p>signal</p></body></html>");
    Install install = web_install(dir, "file://" + page);
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvnet.so", install.folder + "/kvnet.so");
    const std::string script = dir.file("keys.txt");
    BackgroundProgram program;
    WriteFileBytes(script, "wait-connected\nwait-title Signal Page\nwait-title never shown\n");
    std::vector<std::string> env = engine_environment(dir);
    env.push_back("KELVARA_KEY_SCRIPT=" + script);
    env.push_back("KELVARA_HOME=" + dir.file("home"));
    env.push_back("KVSTANDIN_VALUES=GetAdapterSignalQuality=64");
    ASSERT_TRUE(start_program(program, install, dir, env));
    EXPECT_TRUE(wait_for_text(program, host.requests, "GET /signal?level=64&essid="))
        << host.Seen() << ReadFileBytes(install.log).substr(0, 8000);
    EXPECT_NE(host.Seen().find("essid=%3Cunknown%3E"), std::string::npos) << host.Seen();
    program.Stop();
}

TEST(NetworkSignalProgram, TheClientInformationPageShowsTheModulesAddressAndMac) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    Install install = web_install(dir, host.Url("/"));
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvnet.so", install.folder + "/kvnet.so");
    const std::string picture = picture_path("client_information_network_module.png");
    ::unlink(picture.c_str());
    const std::string script = dir.file("keys.txt");
    BackgroundProgram program;
    WriteFileBytes(script, "wait-connected\nwait-title Kelvara Start\nwait-painted\nkey F2\n"
                           "wait-title Client Information\nwait-painted\npicture " + picture +
                               "\nwait-title never shown\n");
    std::vector<std::string> env = engine_environment(dir);
    env.push_back("KELVARA_KEY_SCRIPT=" + script);
    env.push_back("KELVARA_HOME=" + dir.file("home"));
    // 127.77.0.9 in network order, and a locally administered MAC address.
    env.push_back("KVSTANDIN_VALUES=GetIPAddr=0x09004D7F;GetMACAddr=0x024B56000007");
    ASSERT_TRUE(start_program(program, install, dir, env));
    ASSERT_TRUE(wait_for_text(program, script + ".out", "picture: " + picture))
        << ReadFileBytes(script + ".out") << ReadFileBytes(install.log).substr(0, 8000);
    const std::string html = ReadFileBytes(dir.file("runtime") + "/kelvara/XKP_BIE_TMP_0.htm");
    EXPECT_NE(html.find("<b>MAC:</b> 024B56000007"), std::string::npos) << html;
    EXPECT_NE(html.find("<b>IP:</b> 127.77.0.9"), std::string::npos) << html;
    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("IP from EXT: 7f4d0009"), std::string::npos);
    EXPECT_EQ(log.find("IP from IPH"), std::string::npos);
    program.Stop();
}

}  // namespace
