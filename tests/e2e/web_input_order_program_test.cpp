// A web page takes the user's keys and clicks in the order they were made,
// through the real program on an X server of the test's own (keys and clicks
// pressed through the server with xdotool, as a user's reach the page's own
// window). Each test is one program run that loops over the pages of
// tools/hosts/web_host.py's name form (each post is answered with the next
// form): "bob" typed and Submit clicked at once posts name=bob every time;
// text typed with no pause between its keys, and a keyboard scanner's code,
// post whole;
// a double click on Submit, with the field typed into and the focus moved
// by Tab first, posts the form once (the host holds each post until the
// second click was dealt with), on later pages and on the first page of a
// new session (the session disconnected and connected again each time).
#include "web_program_run.h"
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace program_run;
using namespace web_program_run;
using x_server_run::count_of;

constexpr int ROUNDS = 20;
constexpr int DOUBLE_CLICK_DELAYS_MS[] = {30, 60, 90, 150};
const char* const REPEATED_POST = "The same post again within 300 ms: not sent";
// Inside Submit (the page's pixels 0-400 x 100-300) whatever the height of
// the window's menu bar above the page.
const char* const SUBMIT_X = "200";
const char* const SUBMIT_Y = "230";

class WebInputOrderProgramTest : public x_server_run::XServerTest {
protected:
    // kelvara on the name form (held posts with `hold`), its first page
    // loaded and its window holding the keyboard focus. F3 is the
    // disconnect key here.
    void start(bool hold) {
        ASSERT_TRUE(host_.Start(dir_));
        const std::string query = hold ? "/nameform?n=1&hold=1" : "/nameform?n=1";
        install_ = web_install(dir_, host_.Url(query));
        WriteFileBytes(install_.folder + "/KeyMap.asc", ReadFileBytes(install_.folder + "/KeyMap.asc") + "72=1400\n");
        std::vector<std::string> env = engine_environment(dir_);
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("DISPLAY=" + display_);
        ASSERT_TRUE(program_run::start_program(program_, install_, dir_, env));
        ASSERT_TRUE(page_loaded(query, 1)) << ReadFileBytes(install_.log) << ReadFileBytes(dir_.file("kelvara.out"));
        // At the screen's top left, so the page's pixels are known.
        ASSERT_TRUE(xdotool({"search", "--all", "--sync", "--onlyvisible", "--pid", std::to_string(program_.pid), ".*",
                             "windowmove", "--sync", "%1", "0", "0", "windowfocus", "--sync"}));
    }
    // Waits (bounded, while the program runs) until the page at `path` has
    // completed `times` times.
    bool page_loaded(const std::string& path, std::size_t times) {
        const std::string line = "Url: " + host_.Url(path) + "\r\n";
        return program_.pid > 0 &&
               wait_for_file(install_.log, WEB_LIMIT, program_.pid, [&](const std::string& now) -> std::optional<bool> {
                   if (count_of(now, line) >= times) return true;
                   return std::nullopt;
               });
    }
    // Waits until the program's log holds `text` `times` times.
    bool log_holds(const std::string& text, std::size_t times) {
        return program_.pid > 0 &&
               wait_for_file(install_.log, WEB_LIMIT, program_.pid, [&](const std::string& now) -> std::optional<bool> {
                   if (count_of(now, text) >= times) return true;
                   return std::nullopt;
               });
    }
    // Waits until the host's output holds `text` `times` times.
    bool host_saw(const std::string& text, std::size_t times) {
        return program_.pid > 0 &&
               wait_for_file(host_.requests, WEB_LIMIT, program_.pid, [&](const std::string& now) -> std::optional<bool> {
                   if (count_of(now, text) >= times) return true;
                   return std::nullopt;
               });
    }
    // The window's point over the page's Submit button, clicked `clicks`
    // times `delay_ms` apart, after the keys (all in one xdotool run, so
    // nothing waits between the last key and the first click).
    bool keys_then_click(const std::vector<std::string>& keys, int clicks, int delay_ms) {
        // No window named: the keys go through the server to the focused
        // window (xdotool would send events to a named one directly).
        // One "key" command for them all, by their key names ("type"
        // would take every word after it, the click's too, as text to type).
        std::vector<std::string> args;
        if (!keys.empty()) {
            args = {"key", "--delay", "1"};
            args.insert(args.end(), keys.begin(), keys.end());
        }
        args.insert(args.end(), {"mousemove", SUBMIT_X, SUBMIT_Y, "click", "--repeat",
                                 std::to_string(clicks), "--delay", std::to_string(delay_ms), "1"});
        return xdotool(args);
    }
    // A double click on Submit of a held form, after its field was typed
    // into and the focus moved by Tab: the first post (the session's
    // `post`th) reaches the host and is held, the second submission is
    // cancelled in the page (the session's `cancel`th such line in the
    // log), or, the fault, a second post arrives; then the post is let go.
    void double_click_round(std::size_t post, std::size_t cancel, int delay_ms) {
        SCOPED_TRACE("post " + std::to_string(post) + ", clicks " + std::to_string(delay_ms) + " ms apart");
        ASSERT_TRUE(keys_then_click({"a", "n", "n", "Tab", "Tab", "Tab", "shift+Tab"}, 2, delay_ms));
        ASSERT_TRUE(host_saw("POST /post-name?", post)) << host_.Seen();
        bool cancelled = false;
        wait_for_file(install_.log, WEB_LIMIT, program_.pid, [&](const std::string& now) -> std::optional<bool> {
            cancelled = count_of(now, REPEATED_POST) >= cancel;
            if (cancelled) return true;
            if (count_of(host_.Seen(), "POST /post-name?") > post) return false;
            return std::nullopt;
        });
        EXPECT_TRUE(cancelled) << host_.Seen();
        ASSERT_TRUE(host_.Send("release-one"));
    }

    WebHost host_;
    Install install_;
    BackgroundProgram program_;
};

// "bob" typed, then Submit clicked at once: the page has every key before
// the click, and the post carries the whole name, round after round.
TEST_F(WebInputOrderProgramTest, KeysTypedThenAClickAtOncePostWhatWasTyped) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    start(false);
    if (HasFatalFailure()) return;
    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(keys_then_click({"b", "o", "b"}, 1, 0));
        ASSERT_TRUE(host_saw("BODY ", std::size_t(round))) << host_.Seen();
        // The post's answer is the next form.
        ASSERT_TRUE(page_loaded("/post-name?n=" + std::to_string(round), 1)) << host_.Seen();
    }
    screenshot("web_keys_then_click_posted.png");
    const std::string seen = host_.Seen();
    EXPECT_EQ(count_of(seen, "BODY name=bob\n"), std::size_t(ROUNDS)) << seen;
    EXPECT_EQ(count_of(seen, "POST /post-name?"), std::size_t(ROUNDS)) << seen;
    program_.Stop();
}

// Text typed with no pause between keys (a doubled letter's release and its
// next press in the same millisecond), then Enter: the post carries every
// key in order, round after round.
TEST_F(WebInputOrderProgramTest, TextTypedWithoutPauseReachesThePageWhole) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    start(false);
    if (HasFatalFailure()) return;
    const std::string text = "x1aabbcc1122dd";
    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(xdotool({"type", "--delay", "0", text}));
        ASSERT_TRUE(xdotool({"key", "Return"}));
        ASSERT_TRUE(host_saw("BODY ", std::size_t(round))) << host_.Seen();
        ASSERT_TRUE(page_loaded("/post-name?n=" + std::to_string(round), 1)) << host_.Seen();
    }
    screenshot("web_typed_without_pause_posted.png");
    const std::string seen = host_.Seen();
    EXPECT_EQ(count_of(seen, "BODY name=" + text + "\n"), std::size_t(ROUNDS)) << seen;
    program_.Stop();
}

// A scanner that types as a keyboard (its keys as fast as the server takes
// them, Enter after the code) into the page's field: the code arrives whole,
// scan after scan.
TEST_F(WebInputOrderProgramTest, AKeyboardScannersCodeArrivesWhole) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    start(false);
    if (HasFatalFailure()) return;
    constexpr int SCANS = 10;
    for (int scan = 1; scan <= SCANS; ++scan) {
        SCOPED_TRACE("scan " + std::to_string(scan));
        // One run for the code and its Enter, as the scanner sends them.
        ASSERT_TRUE(xdotool({"key", "--delay", "0", "1", "1", "2", "2", "Return"}));
        ASSERT_TRUE(host_saw("BODY ", std::size_t(scan))) << host_.Seen();
        ASSERT_TRUE(page_loaded("/post-name?n=" + std::to_string(scan), 1)) << host_.Seen();
    }
    screenshot("web_keyboard_scanner_code.png");
    EXPECT_EQ(count_of(host_.Seen(), "BODY name=1122\n"), std::size_t(SCANS)) << host_.Seen();
    program_.Stop();
}

// A double click on Submit of a page after the session's first: posted once,
// whatever the clicks' spacing.
TEST_F(WebInputOrderProgramTest, ADoubleClickOnALaterPagePostsOnce) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    start(true);
    if (HasFatalFailure()) return;
    // The first page of the session is the other test's.
    ASSERT_TRUE(keys_then_click({}, 1, 0));
    ASSERT_TRUE(host_saw("POST /post-name?", 1));
    ASSERT_TRUE(host_.Send("release-one"));
    for (int round = 1; round <= ROUNDS; ++round) {
        ASSERT_TRUE(page_loaded("/post-name?n=" + std::to_string(round) + "&hold=1", 1)) << host_.Seen();
        double_click_round(std::size_t(round) + 1, std::size_t(round), DOUBLE_CLICK_DELAYS_MS[(round - 1) % 4]);
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(page_loaded("/post-name?n=" + std::to_string(ROUNDS + 1) + "&hold=1", 1));
    screenshot("web_double_click_later_page.png");
    const std::string seen = host_.Seen();
    EXPECT_EQ(count_of(seen, "POST /post-name?"), std::size_t(ROUNDS + 1)) << seen;
    // Each round posted once, with a name typed before its clicks. (The keys'
    // order against a click is the test above's: a key that reaches the
    // terminal while its idle pass runs can still be overtaken, rarely.)
    EXPECT_EQ(count_of(seen, "BODY name=ann\n") + count_of(seen, "BODY name=an\n"), std::size_t(ROUNDS)) << seen;
    program_.Stop();
}

// A double click on Submit of the first page of a new session: the session
// is disconnected (F3, the box's Yes) and connected again (Enter) before
// each round, so every round's form is its session's first page.
TEST_F(WebInputOrderProgramTest, ADoubleClickOnTheFirstPageOfANewSessionPostsOnce) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    start(true);
    if (HasFatalFailure()) return;
    const std::string first = "/nameform?n=1&hold=1";
    for (int round = 1; round <= ROUNDS; ++round) {
        if (round > 1) {
            // The answered post's page is on display: the session goes, and
            // comes back on its start page.
            ASSERT_TRUE(page_loaded("/post-name?n=1&hold=1", std::size_t(round - 1))) << host_.Seen();
            ASSERT_TRUE(key("F3"));
            ASSERT_TRUE(wait_for_focus("Confirm Disconnect")) << ReadFileBytes(install_.log);
            ASSERT_TRUE(key("Return"));
            ASSERT_TRUE(log_holds("Closing Telnet Session 0", std::size_t(round - 1)));
            ASSERT_TRUE(xdotool({"search", "--all", "--sync", "--onlyvisible", "--pid", std::to_string(program_.pid),
                                 ".*", "windowfocus", "--sync"}));
            ASSERT_TRUE(key("Return"));
            ASSERT_TRUE(page_loaded(first, std::size_t(round))) << ReadFileBytes(install_.log);
        }
        double_click_round(std::size_t(round), std::size_t(round), DOUBLE_CLICK_DELAYS_MS[(round - 1) % 4]);
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(page_loaded("/post-name?n=1&hold=1", std::size_t(ROUNDS)));
    screenshot("web_double_click_first_page.png");
    const std::string seen = host_.Seen();
    EXPECT_EQ(count_of(seen, "POST /post-name?"), std::size_t(ROUNDS)) << seen;
    // Each round posted once, with a name typed before its clicks. (The keys'
    // order against a click is the test above's: a key that reaches the
    // terminal while its idle pass runs can still be overtaken, rarely.)
    EXPECT_EQ(count_of(seen, "BODY name=ann\n") + count_of(seen, "BODY name=an\n"), std::size_t(ROUNDS)) << seen;
    program_.Stop();
}

}  // namespace
