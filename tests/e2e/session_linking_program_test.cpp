// Session linking in the real program (offscreen), one session configured,
// the access code set to one of the installation's own in the registry
// (the program key's "LinkAccessCode"). Played as a user types: Alt+L, the
// built-in default "JX" refused, the installation's code taken; the dialogue
// offers session 1 only and links nothing for 4-4; later "JX" twice ends the
// dialogue without a range.
#include "program_run.h"

#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace program_run;

// The screens the transcript shows, each as its rows joined by newlines.
std::vector<std::string> transcript_screens(const std::string& transcript) {
    std::vector<std::string> screens;
    bool in_screen = false;
    for (const std::string& line : lines_of(transcript)) {
        if (line == "screen:") {
            screens.emplace_back();
            in_screen = true;
        } else if (in_screen && line.rfind("| ", 0) == 0) {
            screens.back() += line.substr(2) + "\n";
        } else {
            in_screen = false;
        }
    }
    return screens;
}

TEST(SessionLinkingProgramTest, TheInstallationsCodeOpensLinkingOfTheConfiguredSessionsOnly) {
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "host ready\\r\\n")));
    Install install = make_install(dir, host.port, "LINKING");
    const std::string home = dir.file("home");
    ::mkdir(home.c_str(), 0700);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    ResetRegistryCache();
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, u"Software\\Tarnwick\\Telnet", u"LinkAccessCode", u"Qv7Lk"));
    ::unsetenv("KELVARA_HOME");
    ResetRegistryCache();

    const std::string keys = dir.file("keys.txt");
    const std::string picture = picture_path("session_linking_configured_sessions.png");
    WriteFileBytes(keys, "wait-connected\nwait-text host ready\n"
                         "key Alt+L\nwait-text Enter Password\ntext JX\nkey Return\n"
                         "wait-text Invalid access code.\ntext qv7lk\nkey Return\n"
                         "wait-text First Session\nscreen\npicture " + picture + "\n"
                         "text 4\nkey Return\nwait-text Last Session\ntext 4\nkey Return\n"
                         "wait-text host ready\n"
                         // Not linked: the dialogue asks for the code again
                         // rather than offering to end a link.
                         "key Alt+L\nwait-text Enter Password\nscreen\n"
                         "text JX\nkey Return\nwait-text Invalid access code.\ntext JX\nkey Return\n"
                         "settle\nscreen\ncommand 40027\n");
    const int status = run_program(install, dir, {"KELVARA_HOME=" + home, "KELVARA_KEY_SCRIPT=" + keys}, RUN_LIMIT);
    const std::string transcript = ReadFileBytes(keys + ".out");
    ASSERT_EQ(0, status) << ReadFileBytes(dir.file("kelvara.out")).substr(0, 4000) << transcript;
    EXPECT_EQ(std::string::npos, transcript.find("timeout")) << transcript;
    const std::vector<std::string> screens = transcript_screens(transcript);
    ASSERT_EQ(3u, screens.size()) << transcript;
    EXPECT_NE(std::string::npos, screens[0].find("Sessions (1-1)")) << screens[0];
    EXPECT_NE(std::string::npos, screens[1].find("Link sessions:")) << screens[1];
    EXPECT_EQ(std::string::npos, screens[1].find("End linking")) << screens[1];
    EXPECT_EQ(std::string::npos, screens[2].find("First Session")) << screens[2];
    // The codes typed are nowhere in the log.
    const std::string log = ReadFileBytes(install.log);
    for (const char* code : {"Qv7Lk", "qv7lk"}) EXPECT_EQ(std::string::npos, log.find(code)) << code;
}

}  // namespace
