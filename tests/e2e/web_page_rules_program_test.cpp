// What a web page may ask of a session, through the real program on pages
// of tools/hosts/web_host.py, run offscreen and driven by a key script: a
// login its server asks for (the program's login box, one request per
// answer), the scanner at each page load, clicks as user activity, a
// field's scanner attribute, a page that closes its own window, and a
// console's frame navigation. The host's output, the program's log and the
// key script's transcript are the events waited for.
#include "scripts_run.h"
#include "support/tls_peers.h"
#include "tool_runs.h"
#include "web_program_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using namespace web_program_run;
using tool_runs::count_of;
using tool_runs::hex_of;

const std::string SENDSCAN = BIN_DIR + "/sendscan";
constexpr int WEB_GROUP = 8;
constexpr int SCANNER_AT_NAVIGATION = 10;
constexpr int LOGIN_DIALOG = 3006;
constexpr int LOGIN_PROMPT = 1140;
constexpr int LOGIN_USER = 1013;
constexpr int LOGIN_PASSWORD = 1014;

// Waits (bounded, while the program runs) until the file holds `text` at or
// after `from`; its position, npos when it never came.
std::size_t wait_after(const BackgroundProgram& program, const std::string& path, const std::string& text,
                       std::size_t from = 0) {
    std::size_t at = std::string::npos;
    if (program.pid <= 0) return at;
    wait_for_file(path, WEB_LIMIT, program.pid, [&](const std::string& now) -> std::optional<bool> {
        at = now.find(text, from);
        if (at != std::string::npos) return true;
        return std::nullopt;
    });
    return at;
}

// The key script's own wait for the test: the file `name` of the test's folder.
void touch(const TempDir& dir, const std::string& name) { std::ofstream(dir.file(name)) << "go\n"; }

// The lines of the host's output that begin with `head`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& head) {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(text))
        if (line.rfind(head, 0) == 0) out.push_back(line);
    return out;
}

// A login box answered with the entries, as the user types them (its
// prompt written to the transcript).
std::string login_answer(const std::string& user, const std::string& password) {
    const std::string d = std::to_string(LOGIN_DIALOG);
    return "wait-dialog " + d + "\ndialog-text " + d + " " + std::to_string(LOGIN_PROMPT) + "\ndialog-type " + d + " " +
           std::to_string(LOGIN_USER) + " " + user + "\ndialog-type " + d + " " + std::to_string(LOGIN_PASSWORD) + " " +
           password + "\npress " + d + " 1\n";
}

// A server that asks for a login gets one from the program's own box: each
// answer is sent once (a wrong one, then the right one loads the page), and
// no request ever carries an empty login.
TEST(WebPageRulesProgram, ALoginPageAsksWithTheProgramsBoxOnceForEachAnswer) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/login"));
    const std::string shot = picture_path("web_login_loaded.png");
    const std::string box = picture_path("web_login_box.png");
    ::unlink(shot.c_str());
    ::unlink(box.c_str());
    const std::string keys = dir.file("keys.txt");
    const std::string d = std::to_string(LOGIN_DIALOG);
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, keys,
                                  "wait-connected\nwait-dialog " + d + "\ndialog-picture " + d + " " + box + "\n" +
                                      login_answer("kel", "wrong") + "wait-file " + dir.file("second") + "\n" +
                                      login_answer("kel", "s3cr3tPw") +
                                      "wait-title Logged In\nwait-painted\npicture " + shot + "\n"));
    // The box of the second question comes once the wrong answer was sent.
    ASSERT_NE(wait_after(program, host.requests, "AUTH Basic a2VsOndyb25n\n"), std::string::npos)
        << ReadFileBytes(keys + ".out") << host.Seen();
    touch(dir, "second");
    const std::size_t shown = wait_after(program, keys + ".out", "picture: " + shot);
    ASSERT_NE(shown, std::string::npos) << ReadFileBytes(keys + ".out") << host.Seen()
                                        << ReadFileBytes(dir.file("kelvara.out"));
    program.Stop();
    const std::string transcript = ReadFileBytes(keys + ".out");
    EXPECT_NE(transcript.find("asks for a user name and password"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("Kelvara Login"), std::string::npos) << transcript;
    const std::vector<std::string> auth = lines_starting(host.Seen(), "AUTH ");
    const std::vector<std::string> expected = {"AUTH none", "AUTH Basic a2VsOndyb25n", "AUTH Basic a2VsOnMzY3IzdFB3"};
    EXPECT_EQ(auth, expected) << host.Seen();
    // The password is never written to the log.
    EXPECT_EQ(ReadFileBytes(install.log).find("s3cr3tPw"), std::string::npos);
    struct stat st {};
    EXPECT_EQ(::stat(shot.c_str(), &st), 0);
}

// Cancel in the login box: nothing more is sent, and the program's own
// error page takes the page's place.
TEST(WebPageRulesProgram, ACancelledLoginShowsTheProgramsErrorPage) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/login"));
    const std::string shot = picture_path("web_login_cancelled.png");
    ::unlink(shot.c_str());
    const std::string keys = dir.file("keys.txt");
    const std::string d = std::to_string(LOGIN_DIALOG);
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, keys,
                                  "wait-connected\nwait-dialog " + d + "\npress " + d + " 2\n"
                                  "wait-title Incorrect Password\nwait-painted\npicture " + shot + "\n"));
    ASSERT_NE(wait_after(program, keys + ".out", "picture: " + shot), std::string::npos)
        << ReadFileBytes(keys + ".out") << host.Seen() << ReadFileBytes(dir.file("kelvara.out"));
    program.Stop();
    EXPECT_EQ(lines_starting(host.Seen(), "AUTH "), std::vector<std::string>{"AUTH none"}) << host.Seen();
    EXPECT_NE(ReadFileBytes(install.log).find("User Cancelled"), std::string::npos);
}

// Web setting 10 at every page load: 0 (the default) and 1 turn the scanner
// off as a navigation starts and give it the setting's state once the page
// has loaded (0 on, 1 off), so a page that disabled the scanner leaves it
// on for a plain next page; 2 leaves the scanner alone.
TEST(WebPageRulesProgram, EachPageLoadSetsTheScannerAsConfigured) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    struct Case {
        const char* name;
        int setting;  // -1: not configured
        const char* start;
        const char* after_second;  // the action once the plain page has loaded (null: none at all)
    } cases[] = {
        {"the default after a disabling page", -1, "/scanoff", "ZUM_SCAN_ENABLE"},
        {"1 on plain pages", 1, "/hop?to=/second", "ZUM_SCAN_DISABLE"},
        {"2 on plain pages", 2, "/hop?to=/second", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WebHost host;
        ASSERT_TRUE(host.Start(dir));
        const Install install = web_install(dir, host.Url(c.start));
        if (c.setting >= 0)
            WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                           scripts_run::terminal_config_file({scripts_run::config_command(
                               WEB_GROUP, SCANNER_AT_NAVIGATION, std::string(1, char(c.setting)))}));
        const std::string keys = dir.file("keys.txt");
        const std::string first_title = c.setting == -1 ? "Scanner Off" : "Hop Page";
        BackgroundProgram program;
        ASSERT_TRUE(start_with_script(program, dir, install, keys,
                                      "wait-connected\n" + click_first_link_of(first_title, dir.file("first.png")) +
                                          "wait-title Second Page\n"));
        const std::size_t first = wait_after(program, install.log, "Url: " + host.Url(c.start) + "\r\n");
        ASSERT_NE(first, std::string::npos) << ReadFileBytes(install.log);
        const std::size_t second = wait_after(program, install.log, "Url: " + host.Url("/second") + "\r\n", first);
        ASSERT_NE(second, std::string::npos) << ReadFileBytes(keys + ".out") << ReadFileBytes(install.log);
        ASSERT_NE(wait_after(program, install.log, "Page and frames read", second), std::string::npos);
        if (c.after_second) {
            // Turned off as the link's navigation started, before the page came.
            const std::string log = ReadFileBytes(install.log);
            const std::size_t off = log.find("ZUM_SCAN_DISABLE", first);
            EXPECT_LT(off, second) << log.substr(first);
            // From the first page on: where its META action fell against the
            // click's navigation tells a late action from a lost one.
            EXPECT_NE(wait_after(program, install.log, c.after_second, second), std::string::npos)
                << ReadFileBytes(install.log).substr(first);
        }
        program.Stop();
        if (!c.after_second) {
            EXPECT_EQ(ReadFileBytes(install.log).find("ZUM_SCAN"), std::string::npos);
        }
    }
}

// Clicks in the page are the user's activity: with an inactivity shutdown
// of 20 s (room for a slow start of the page), clicks a second or so apart
// keep the program up 8 s past it;
// once they stop, the time-out ends it. The page's own clock (a request
// every 300 ms) paces the clicks.
TEST(WebPageRulesProgram, ClicksInThePageKeepTheInactivityTimeOutAway) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    constexpr std::uint32_t SHUTDOWN_SECONDS = 20;
    constexpr auto CLICKING = std::chrono::seconds(SHUTDOWN_SECONDS + 8);
    constexpr int SYSTEM_GROUP = 9;
    constexpr int INACTIVITY_SHUTDOWN = 64;
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/ticks"));
    std::string seconds(4, '\0');
    for (int i = 0; i < 4; ++i) seconds[std::size_t(i)] = char((SHUTDOWN_SECONDS >> (8 * i)) & 0xFF);
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file(
                       {scripts_run::config_command(SYSTEM_GROUP, INACTIVITY_SHUTDOWN, seconds)}));
    constexpr int CLICKS = 40;
    std::string steps = "wait-connected\nwait-title Ticks\nwait-painted\n";
    for (int i = 1; i <= CLICKS; ++i)
        steps += "wait-file " + dir.file("click" + std::to_string(i)) + "\nclick px 300 300\n";
    const std::string keys = dir.file("keys.txt");
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, keys, steps));
    ASSERT_NE(wait_after(program, host.requests, "GET /tick?1\n"), std::string::npos)
        << host.Seen() << ReadFileBytes(dir.file("kelvara.out"));
    const auto started = std::chrono::steady_clock::now();
    int clicks = 0;
    std::size_t from = 0;
    // Every third tick a click, until the time-out and more has passed.
    while (std::chrono::steady_clock::now() - started < CLICKING && clicks < CLICKS) {
        for (int tick = 0; tick < 3; ++tick) {
            from = wait_after(program, host.requests, "GET /tick?", from);
            ASSERT_NE(from, std::string::npos) << "the program ended after " << clicks << " clicks\n"
                                               << ReadFileBytes(install.log).substr(0, 4000);
            ++from;
        }
        touch(dir, "click" + std::to_string(++clicks));
    }
    ASSERT_GE(std::chrono::steady_clock::now() - started, CLICKING);
    EXPECT_TRUE(program.Running()) << ReadFileBytes(install.log).substr(0, 4000);
    EXPECT_EQ(ReadFileBytes(install.log).find("Inactivity timeout Shutdown initiated"), std::string::npos);
    // No more clicks: the time-out ends the program.
    EXPECT_NE(program.Wait(WEB_LIMIT), BackgroundProgram::STILL_RUNNING);
    EXPECT_NE(ReadFileBytes(install.log).find("Inactivity timeout Shutdown initiated"), std::string::npos);
}

// A field's scanner attribute holds while that field has the focus: field a
// ends its scans with Enter (the form is sent), field b, reached with Tab,
// takes a scan as it is (a scan replaces what a field holds).
TEST(WebPageRulesProgram, AFieldsScannerAttributeStaysWithTheField) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/fields"));
    const std::string keys = dir.file("keys.txt");
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, keys,
                                  "wait-connected\nwait-title Fields\nwait-painted\nkey Tab\ntext x\n"
                                  "wait-file " + dir.file("more") + "\ntext y\n"
                                  "wait-file " + dir.file("back") + "\nkey Shift+Tab\ntext z\n"));
    const auto scan = [&](const std::string& data) {
        return tool_runs::run_tool(dir, {SENDSCAN, "--folder", dir.file("home"), "--code", "242", "--background",
                                         "--hex", hex_of(data)},
                                   "sendscan.out")
                   .status == 0;
    };
    ASSERT_NE(wait_after(program, host.requests, "GET /typed?b=x\n"), std::string::npos)
        << host.Seen() << ReadFileBytes(keys + ".out") << ReadFileBytes(dir.file("kelvara.out"));
    ASSERT_TRUE(scan("123"));
    ASSERT_NE(wait_after(program, host.requests, "GET /typed?b=123\n"), std::string::npos) << host.Seen();
    // Typed after the scan: still in field b, no Enter sent the form.
    touch(dir, "more");
    ASSERT_NE(wait_after(program, host.requests, "GET /typed?b=123y\n"), std::string::npos) << host.Seen();
    EXPECT_EQ(host.Seen().find("/fields-sent"), std::string::npos) << host.Seen();
    // Back in field a, a scan ends with its Enter.
    touch(dir, "back");
    ASSERT_NE(wait_after(program, host.requests, "GET /typed?a=z\n"), std::string::npos) << host.Seen();
    ASSERT_TRUE(scan("9"));
    EXPECT_NE(wait_after(program, host.requests, "GET /fields-sent?a=9&b=123y\n"), std::string::npos)
        << host.Seen() << ReadFileBytes(install.log);
    program.Stop();
}

// A page that closes its own window ends the session's connection.
TEST(WebPageRulesProgram, APageThatClosesItsWindowEndsTheSession) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/closer"));
    const std::string keys = dir.file("keys.txt");
    const std::string shot = picture_path("web_window_closed.png");
    ::unlink(shot.c_str());
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, keys,
                                  "wait-connected\nwait-disconnected\nwait-text Browser window closed\npicture " + shot + "\n"));
    ASSERT_NE(wait_after(program, keys + ".out", "picture: " + shot), std::string::npos)
        << ReadFileBytes(keys + ".out") << ReadFileBytes(dir.file("kelvara.out"));
    EXPECT_TRUE(program.Running());
    program.Stop();
    EXPECT_NE(host.Seen().find("GET /closer"), std::string::npos);
    EXPECT_NE(ReadFileBytes(install.log).find("The page closed its window"), std::string::npos);
    EXPECT_NE(ReadFileBytes(keys + ".out").find("Browser window closed"), std::string::npos)
        << ReadFileBytes(keys + ".out");
}

// A session-monitor console's frame navigation (type 150 with a frame path
// and an address) loads the address in that frame; an address that cannot
// be one is reported in the program's "Navigation Error" box.
TEST(WebPageRulesProgram, AConsolesFrameNavigationFetchesThePage) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/framed?src=/second"));
    const std::string password = "e2e web frame password 7c2e01";
    const int port = test_support::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file(
                       {scripts_run::config_command(0, 227, password),
                        scripts_run::config_command(0, 229, {char(port & 0xFF), char(port >> 8)})}));
    const std::string keys = dir.file("keys.txt");
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, keys,
                                  "answer ok\nwait-connected\nwait-title Framed\nwait-title never shown\n"));
    const std::size_t framed = wait_after(program, install.log, "Url: " + host.Url("/framed?src=/second") + "\r\n");
    ASSERT_NE(framed, std::string::npos) << ReadFileBytes(install.log);
    ASSERT_NE(wait_after(program, install.log, "Page and frames read", framed), std::string::npos);
    const auto body = [](const std::string& frame, const std::string& url) {
        return hex_of(frame + std::string(1, '\0') + url + std::string(1, '\0'));
    };
    const scripts_run::Result r = scripts_run::run(
        {SM_CONSOLE_PATH, "--port", std::to_string(port), "login", "send", "150", "0", body("S0", "/third"), "send",
         "150", "0", body("", "http://[broken")},
        {{"KELVARA_MONITOR_PASSWORD", password.c_str()}}, dir.file("console.out"), SHORT_LIMIT);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(wait_after(program, host.requests, "GET /third\n"), std::string::npos) << host.Seen();
    EXPECT_NE(wait_after(program, keys + ".out",
                         "box: Navigation Error: Error 0x80070057 reported during navigation:\nhttp://[broken"),
              std::string::npos)
        << ReadFileBytes(keys + ".out");
    EXPECT_TRUE(program.Running());
    program.Stop();
    EXPECT_EQ(host.Seen().find("broken"), std::string::npos) << host.Seen();
}

}  // namespace
