// The web session's page settings and duplicate guards through the real
// program: kelvara on a WEB profile served by tools/hosts/web_host.py,
// driven by a key script and by scans through the scan channel
// (tools/sendscan). A page load's progress bar shown and taken down; a
// double Enter, a double click on its button and a double scan on a form
// posted once (the host holds the post, so the second arrives while the
// first still loads); the cookie, background-sound, progress-bar and
// device-type settings; an action string's data: address refused like a web
// barcode's. The host's output and the program's log are the events waited
// for; the pictures stay in the screenshots folder.
#include "scripts_run.h"
#include "tool_runs.h"
#include "web_program_run.h"

#include "web/browser/navigation_guard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using namespace web_program_run;
using tool_runs::count_of;
using tool_runs::hex_of;

const std::string SENDSCAN = BIN_DIR + "/sendscan";
constexpr int CODE_UNKNOWN = 242;
constexpr int WEB_GROUP = 8;
constexpr int SCAN_TERMINATOR = 11;  // 2: Enter after every scan
constexpr int BACKGROUND_SOUNDS = 6;
constexpr int USE_COOKIES = 15;
constexpr int SHOW_PROGRESS = 19;

// Waits (bounded, while the program runs) for the first text of `texts` in
// the file after `from`; its index, -1 when none came.
int wait_for_any(const BackgroundProgram& program, const std::string& path, const std::vector<std::string>& texts,
                 std::size_t from = 0) {
    int found = -1;
    if (program.pid <= 0) return found;
    wait_for_file(path, WEB_LIMIT, program.pid, [&](const std::string& now) -> std::optional<bool> {
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (now.find(texts[i], from) != std::string::npos) {
                found = int(i);
                return true;
            }
        return std::nullopt;
    });
    return found;
}

// Waits (bounded) for `text` in the file at or after `from`: its position,
// npos when it never came.
std::size_t wait_at(const BackgroundProgram& program, const std::string& path, const std::string& text,
                    std::size_t from) {
    std::size_t at = std::string::npos;
    if (program.pid <= 0) return at;
    wait_for_file(path, WEB_LIMIT, program.pid, [&](const std::string& now) -> std::optional<bool> {
        at = now.find(text, from);
        if (at != std::string::npos) return true;
        return std::nullopt;
    });
    return at;
}

// Waits until the file holds `text` at least `count` times.
bool wait_for_count(const BackgroundProgram& program, const std::string& path, const std::string& text,
                    std::size_t count) {
    return program.pid > 0 && wait_for_file(path, WEB_LIMIT, program.pid, [&](const std::string& now) -> std::optional<bool> {
               if (count_of(now, text) >= count) return true;
               return std::nullopt;
           });
}

// The lines of a log that hold one of the words: what a failure shows.
std::string lines_with(const std::string& log, const std::vector<std::string>& words) {
    std::string out;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        for (const std::string& w : words)
            if (line.find(w) != std::string::npos) {
                out += line + "\n";
                break;
            }
        start = end + 1;
    }
    return out;
}
const std::vector<std::string> NAVIGATION_WORDS = {"Canceling", "Url:", "post", "Enter", "Scan", "scan",
                                                   "HandleDocumentComplete", "CHttpHandler::Start"};

bool send_scan(const TempDir& dir, const std::string& data) {
    return tool_runs::run_tool(dir, {SENDSCAN, "--folder", dir.file("home"), "--code", std::to_string(CODE_UNKNOWN),
                                     "--background", "--hex", hex_of(data)},
                               "sendscan.out")
               .status == 0;
}

// The milliseconds between the first two log lines holding `mark` (by their
// time stamps, "XX yyyy-mm-dd hh:mm:ss.mmm | ..."); -1 without two.
long gap_between(const std::string& log, const std::string& mark) {
    std::vector<long> at;
    for (std::size_t found = log.find(mark); found != std::string::npos && at.size() < 2;
         found = log.find(mark, found + 1)) {
        const std::size_t line = log.rfind('\n', found) == std::string::npos ? 0 : log.rfind('\n', found) + 1;
        int h = 0, m = 0, sec = 0, ms = 0;
        if (std::sscanf(log.c_str() + line, "%*s %*s %d:%d:%d.%d", &h, &m, &sec, &ms) != 4) return -1;
        at.push_back(((h * 60L + m) * 60L + sec) * 1000L + ms);
    }
    return at.size() == 2 ? at[1] - at[0] : -1;
}

const char* const DOUBLE_CANCELLED = "Canceling navigation to avoid double navigation.";
const char* const SAME_CANCELLED = "Canceling navigation to avoid unnecessary navigation.";
const char* const REPEATED_POST = "The same post again within 300 ms: not sent";

TEST(WebPageGuardsProgram, APageLoadShowsItsProgressAndTakesItDown) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/hop?to=/hang"));
    const std::string shot = picture_path("web_page_progress.png");
    ::unlink(shot.c_str());
    const std::string script = dir.file("keys.txt");
    BackgroundProgram program;
    // The hop page loads whole; its link leads to a page whose load never
    // ends (the host holds the rest of it), under the bar.
    ASSERT_TRUE(start_with_script(program, dir, install, script,
                                  "wait-connected\n"
                                  "wait-title Hop Page\n" +
                                      click_first_link_of("Hop Page", dir.file("hop.png")) +
                                      // Taken under the bar: a page still
                                      // loading never counts as painted.
                                      "wait-title Hanging Page\n"
                                      "picture " + shot + "\n"
                                      "wait-title never shown\n"));
    ASSERT_TRUE(wait_for_text(program, script + ".out", "picture: " + shot))
        << ReadFileBytes(script + ".out") << ReadFileBytes(dir.file("kelvara.out"));
    // The hop page's bar went with its completion; the hanging page's bar
    // goes once its load has been quiet for a while.
    ASSERT_TRUE(wait_for_count(program, install.log, "Progress bar hidden", 2)) << ReadFileBytes(install.log);
    const std::string log = ReadFileBytes(install.log);
    const std::size_t first_shown = log.find("Progress bar shown");
    const std::size_t first_hidden = log.find("Progress bar hidden");
    const std::size_t second_shown = log.find("Progress bar shown", first_hidden);
    const std::size_t second_hidden = log.find("Progress bar hidden", second_shown);
    ASSERT_NE(first_shown, std::string::npos);
    EXPECT_LT(first_shown, first_hidden);
    ASSERT_NE(second_shown, std::string::npos) << log;
    EXPECT_NE(second_hidden, std::string::npos);
    EXPECT_NE(host.Seen().find("GET /hang"), std::string::npos) << host.Seen();
    // The hanging page never completed: its bar went by the quiet rule.
    EXPECT_EQ(count_of(log.substr(second_shown), "HandleDocumentComplete - Starting Processing"), 0u);
    program.Stop();
}

// The program opens `path` (a form whose page is titled `title`) and plays
// `actions` on it; the host holds the first post while the form is submitted
// again: the second submission is cancelled (one of `cancel_lines` in the
// log), or (the fault) a second post reaches the host. Then the held post is
// answered, its page is pictured as `shot_name`, and the host saw that one
// post with `body`. With `paired_mark`, the second submission is a double
// one only when the program logged that mark twice within the 300 ms the
// rule allows; a machine so busy that it took them further apart leaves
// the test without its premise, and it is skipped.
void expect_one_post(const char* path, const char* title, const char* shot_name, const std::string& actions,
                     std::initializer_list<const char*> cancel_lines, const std::string& body,
                     const char* paired_mark = nullptr) {
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url(path));
    const std::string shot = picture_path(shot_name);
    ::unlink(shot.c_str());
    const std::string script = dir.file("keys.txt");
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, script,
                                  "wait-connected\n"
                                  "wait-title " + std::string(title) + "\n"
                                  "wait-painted\n" +
                                  actions +
                                  "wait-title Posted\n"
                                  "wait-painted\n"
                                  "picture " + shot + "\n"
                                  "wait-title never shown\n"));
    ASSERT_NE(wait_for_any(program, host.requests, {"POST /post-held"}), -1) << host.Seen();
    bool cancelled = false;
    wait_for_file(install.log, WEB_LIMIT, program.pid, [&](const std::string& now) -> std::optional<bool> {
        for (const char* line : cancel_lines) cancelled = cancelled || now.find(line) != std::string::npos;
        if (cancelled) return true;
        if (count_of(host.Seen(), "POST /post-held") >= 2) return false;
        return std::nullopt;
    });
    if (!cancelled && paired_mark) {
        const long gap = gap_between(ReadFileBytes(install.log), paired_mark);
        if (gap > long(DUPLICATE_NAVIGATION_MS)) {
            program.Stop();
            GTEST_SKIP() << "the program took the two keys " << gap << " ms apart, past the "
                         << DUPLICATE_NAVIGATION_MS << " ms of a double one: the machine is too busy for this test";
        }
    }
    EXPECT_TRUE(cancelled) << lines_with(ReadFileBytes(install.log), NAVIGATION_WORDS) << host.Seen();
    ASSERT_TRUE(host.Send("release-post"));
    ASSERT_TRUE(wait_for_text(program, script + ".out", "picture: " + shot))
        << ReadFileBytes(script + ".out") << lines_with(ReadFileBytes(install.log), NAVIGATION_WORDS);
    const std::string seen = host.Seen();
    EXPECT_EQ(count_of(seen, "POST /post-held"), 1u) << seen;
    EXPECT_NE(seen.find("BODY " + body + "\n"), std::string::npos) << seen;
    program.Stop();
}

// The first Enter's post is held by the host: its page still loads when the
// second Enter submits the form again, which is cancelled. When the machine
// holds the first Enter's submission until the second has come, the page
// submits the same form twice before either post starts, and the second is
// refused there as the same post again.
TEST(WebPageGuardsProgram, ADoubleEnterOnAFormPostsItOnce) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    expect_one_post("/enterform", "Enter Form", "web_double_enter_posted.png",
                    "text A1\n"
                    "key Return\n"
                    "key Return\n",
                    {DOUBLE_CANCELLED, SAME_CANCELLED, REPEATED_POST}, "f=A1", "delaying after Enter key");
}

// A double click on a form's submit button (two clicks as fast as the key
// player gives them): the second submission with the same data is cancelled
// in the page while the first post is held at the host, and the first one's
// page comes once the host answers it.
TEST(WebPageGuardsProgram, ADoubleClickOnASubmitButtonPostsTheFormOnce) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    expect_one_post("/buttonform", "Button Form", "web_double_click_posted.png",
                    "click px 100 100\n"
                    "click px 100 100\n",
                    {REPEATED_POST}, "f=B1");
}

// Cookies, background sounds, the progress bar and the Client Information
// page's device type as the configuration and the device module give them;
// then scans: a double scan on a form (Enter after each) posts it once, and
// an action string's data: address is refused and logged as a web barcode's is.
TEST(WebPageGuardsProgram, SettingsCookiesOffNoProgressTheDeviceTypeAndScans) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/fill-jar"));
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvdev.so", install.folder + "/kvdev.so");
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(WEB_GROUP, BACKGROUND_SOUNDS, std::string(1, '\0')),
                                                      scripts_run::config_command(WEB_GROUP, USE_COOKIES, std::string(1, '\0')),
                                                      scripts_run::config_command(WEB_GROUP, SHOW_PROGRESS, std::string(1, '\0')),
                                                      scripts_run::config_command(WEB_GROUP, SCAN_TERMINATOR, "\x02")}));
    const std::string info_shot = picture_path("web_client_information_device_type.png");
    ::unlink(info_shot.c_str());
    const std::string script = dir.file("keys.txt");
    WriteFileBytes(script,
                   "wait-connected\n"
                   "wait-title Jar\n"
                   "wait-painted\n"
                   "key F2\n"
                   "wait-title Client Information\n"
                   "wait-painted\n"
                   "picture " + info_shot + "\n"
                   "wait-title never shown\n");
    std::vector<std::string> env = engine_environment(dir);
    env.push_back("KELVARA_KEY_SCRIPT=" + script);
    env.push_back("KVSTANDIN_TEXT=Rugged handheld");
    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir, env));
    ASSERT_TRUE(wait_for_text(program, script + ".out", "picture: " + info_shot))
        << ReadFileBytes(script + ".out") << ReadFileBytes(dir.file("kelvara.out"));
    // The page set its cookies; the next request carried none.
    EXPECT_NE(ReadFileBytes(script + ".out").find("title: Jar none\n"), std::string::npos)
        << ReadFileBytes(script + ".out");
    EXPECT_NE(host.Seen().find("COOKIE none\n"), std::string::npos) << host.Seen();
    EXPECT_EQ(host.Seen().find("COOKIE SID"), std::string::npos) << host.Seen();
    const std::string page = ReadFileBytes(dir.file("runtime") + "/kelvara/XKP_BIE_TMP_0.htm");
    EXPECT_NE(page.find("<p><b>Tarnwick Telnet Rugged handheld\r\n<br>"), std::string::npos) << page;

    // A double scan on a form: its post is held, the second scan waits for
    // the page or its Enter is cancelled; one post reaches the host.
    const std::size_t from = ReadFileBytes(install.log).size();
    ASSERT_TRUE(send_scan(dir, "%$.WB" + host.Url("/enterform")));
    // Settled: loaded, its source and frames read, so the scans reach it.
    const std::size_t loaded = wait_at(program, install.log, "Url: " + host.Url("/enterform") + "\r\n", from);
    ASSERT_NE(loaded, std::string::npos) << ReadFileBytes(install.log).substr(from);
    ASSERT_NE(wait_at(program, install.log, "Page and frames read", loaded), std::string::npos);
    ASSERT_TRUE(send_scan(dir, "S7"));
    ASSERT_TRUE(send_scan(dir, "S7"));
    ASSERT_NE(wait_for_any(program, host.requests, {"POST /post-held"}), -1) << host.Seen();
    // The second scan dealt with: held back for the next page, its Enter
    // held back, or typed into the page being left while the engine had not
    // started its post yet (the engine then sends the one post).
    const std::string held_back = "Scan held back until the page can take it";
    const std::string enter = "Browser_IE::HandleKey() delaying after Enter key";
    bool dealt_with = false;
    bool was_held_back = false;
    wait_for_file(install.log, WEB_LIMIT, program.pid, [&](const std::string& now) -> std::optional<bool> {
        const std::string since = now.substr(std::min(loaded, now.size()));
        was_held_back = since.find(held_back) != std::string::npos;
        dealt_with = was_held_back || since.find(DOUBLE_CANCELLED) != std::string::npos ||
                     since.find(SAME_CANCELLED) != std::string::npos || count_of(since, enter) >= 2;
        if (dealt_with) return true;
        return std::nullopt;
    });
    ASSERT_TRUE(dealt_with) << lines_with(ReadFileBytes(install.log).substr(from), NAVIGATION_WORDS) << host.Seen();
    ASSERT_TRUE(host.Send("release-post"));
    ASSERT_TRUE(wait_for_count(program, install.log, "Url: " + host.Url("/post-held") + "\r\n", 1));
    // A held-back scan is delivered to the posted page, which has no form.
    if (was_held_back) {
        EXPECT_TRUE(wait_for_count(program, install.log, "WebConnectionHandleScanData(0,?,2,", 3))
            << ReadFileBytes(install.log).substr(from);
    }
    EXPECT_EQ(count_of(host.Seen(), "POST /post-held"), 1u) << host.Seen();
    EXPECT_NE(host.Seen().find("BODY f=S7\n"), std::string::npos) << host.Seen();

    // An action string's address of a data: page, scanned: refused and
    // logged, as a web barcode's is; the page stays.
    const std::size_t before = ReadFileBytes(install.log).size();
    ASSERT_TRUE(send_scan(dir, "%$.url:data:text/html,<title>Injected</title>"));
    EXPECT_NE(wait_for_any(program, install.log, {"A scanned address of scheme \"data\" refused"}, before), -1)
        << ReadFileBytes(install.log).substr(before);
    ASSERT_TRUE(send_scan(dir, "%$.WCdata:text/html,<title>Injected</title>"));
    EXPECT_TRUE(wait_for_count(program, install.log, "A scanned address of scheme \"data\" refused", 2));
    const std::string log = ReadFileBytes(install.log);
    EXPECT_EQ(log.find("Url: data:"), std::string::npos);
    // The progress setting off: no bar for any of these pages.
    EXPECT_EQ(log.find("Progress bar shown"), std::string::npos);
    // The configuration's web settings as the page got them.
    const std::size_t applied = log.find("Browser settings applied: cookies 0,");
    ASSERT_NE(applied, std::string::npos) << lines_with(log, {"Browser settings applied"});
    const std::string applied_line = log.substr(applied, log.find('\n', applied) - applied);
    EXPECT_NE(applied_line.find(", sounds 0,"), std::string::npos) << applied_line;
    EXPECT_NE(applied_line.find(", progress 0"), std::string::npos) << applied_line;
    EXPECT_TRUE(program.Running());
    program.Stop();
}

}  // namespace

// Regression: a page's console.error with CR LF put a forged line of its own
// in the log, console.info with the submit guard's text forged the guard's
// line, and a page repeating a console line wrote 153,061 lines in 25 s and
// rotated the program's earlier lines out of the log. Now each call is one
// line, escaped and marked as the page's, the guard's text from a page is
// only a page's line, and a flood is cut to a few lines a second with a
// count of the rest.
TEST(WebPageGuardsProgram, APagesConsoleCannotForgeOrFloodTheLog) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/console-flood"));
    const std::string script = dir.file("keys.txt");
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, script,
                                  "wait-connected\n"
                                  "wait-title Flooded\n"
                                  "wait-title never shown\n"));
    // The page's line written each second after its flood gets through once
    // the flood has spent the allowance, after the count of what was dropped.
    ASSERT_NE(wait_at(program, install.log, "after the flood", 0), std::string::npos)
        << ReadFileBytes(script + ".out") << ReadFileBytes(install.log).substr(0, 4000);
    program.Stop();
    const std::string log = ReadFileBytes(install.log);
    EXPECT_EQ(log.rfind("VE ", 0), 0u) << "the log's first line was rotated away";
    EXPECT_NE(log.find("Tarnwick log file"), std::string::npos);
    EXPECT_NE(log.find("Page script error from " + host.Url("") +
                       ": evil\\r\\nINFO 2026-01-01 10:00:00.000 | FORGED LINE"),
              std::string::npos)
        << lines_with(log, {"FORGED"});
    for (const std::string& line : lines_of(log)) {
        EXPECT_NE(line.rfind("INFO 2026-01-01", 0), 0u) << "a line of the page's own: " << line;
        const std::size_t bar = line.find(" | ");
        EXPECT_FALSE(bar != std::string::npos && line.substr(bar + 3) == REPEATED_POST)
            << "the guard's line forged: " << line;
    }
    EXPECT_NE(log.find("wrote too many log lines: "), std::string::npos);
    EXPECT_LT(count_of(log, "Page console message from"), 1000u);
}
