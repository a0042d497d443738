// Scans into web pages through the real program: kelvara on a WEB profile
// whose start page (tools/hosts/web_host.py, /scan) has a ScannerRawData
// META; tools/sendscan hands it scans through the scan channel, where the
// scanner module's scans enter too. One run goes through the cases in
// turn: the raw scan to a trusted page's function (quotes, CR LF, 2,500
// bytes), the program's own dialog in front of the page, address and action
// barcodes (a script address refused), a scan while a page loads, a page of
// another host (typed keys, no script call), and a focused button (the scan
// lands in the next text field). The host's output and the program's log
// are the events waited for.
#include "scripts_run.h"
#include "tool_runs.h"
#include "web_program_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace program_run;
using namespace web_program_run;
using tool_runs::count_of;
using tool_runs::hex_of;

const std::string SENDSCAN = BIN_DIR + "/sendscan";
constexpr int CODE_UNKNOWN = 242;
constexpr int CODE_MSR = 245;
// The exit password (group 0 command 139) and its prompt, dialog 3004.
constexpr int EXIT_PASSWORD_COMMAND = 139;
constexpr int PASSWORD_DIALOG = 3004;
constexpr int PROMPT_TEXT = 1140;

// The character codes the page's got() posts, as web_host prints them.
std::string codes_of(const std::string& data) {
    std::string out;
    for (unsigned char c : data) out += (out.empty() ? "" : ".") + std::to_string(c);
    return out;
}

class ScanRun {
public:
    ScanRun(const TempDir& dir, BackgroundProgram& program, const Install& install)
        : dir_(dir), program_(program), install_(install) {}

    bool Send(const std::string& data, int code = CODE_UNKNOWN) {
        const auto r = tool_runs::run_tool(dir_, {SENDSCAN, "--folder", dir_.file("home"), "--code",
                                                  std::to_string(code), "--background", "--hex", hex_of(data)},
                                           "sendscan.out");
        return r.status == 0;
    }
    // Waits (bounded, while the program runs) until the file holds `text`
    // at or after `from`; its position, npos when it never came.
    std::size_t WaitFor(const std::string& path, const std::string& text, std::size_t from = 0) {
        std::size_t at = std::string::npos;
        if (program_.pid <= 0) return at;
        wait_for_file(path, WEB_LIMIT, program_.pid, [&](const std::string& now) -> std::optional<bool> {
            at = now.find(text, from);
            if (at != std::string::npos) return true;
            return std::nullopt;
        });
        return at;
    }
    std::size_t LogSize() const { return ReadFileBytes(install_.log).size(); }
    // The page at `url` was loaded after `from`, its source and frames read:
    // scans from now on reach it directly, not held back by its load.
    bool WaitSettled(const std::string& url, std::size_t from) {
        const std::size_t at = WaitFor(install_.log, "Url: " + url + "\r\n", from);
        return at != std::string::npos && WaitFor(install_.log, "Page and frames read", at) != std::string::npos;
    }

private:
    const TempDir& dir_;
    BackgroundProgram& program_;
    const Install& install_;
};

TEST(WebScanProgram, ScansReachThePageItsDialogOrItsFieldsByTheRules) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    WebHost other;
    ASSERT_TRUE(other.Start(dir, "127.0.0.2"));
    const Install install = web_install(dir, host.Url("/scan"));
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file(
                       {scripts_run::config_command(0, EXIT_PASSWORD_COMMAND, "ScanPass1")}));
    const std::string shot = picture_path("web_scan_raw_data.png");
    ::unlink(shot.c_str());
    const std::string dialog = std::to_string(PASSWORD_DIALOG);
    const std::string keys = dir.file("keys.txt");
    const std::string transcript = keys + ".out";
    BackgroundProgram program;
    // The page, then the picture after the first scan; then the exit
    // password's dialog, which the test's scan fills (a wrong password: the
    // program refuses it with its box and runs on).
    ASSERT_TRUE(start_with_script(program, dir, install, keys,
                                  "wait-connected\n"
                                  "wait-title Scan\n"
                                  "wait-painted\n"
                                  "wait-title Got 2500\n"
                                  "wait-painted\n"
                                  "picture " + shot + "\n"
                                  "answer yes\n"
                                  "close-window\n"
                                  "wait-dialog " + dialog + "\n"
                                  "dialog-text " + dialog + " " + std::to_string(PROMPT_TEXT) + "\n"
                                  "wait-no-dialog " + dialog + "\n"));
    ScanRun run(dir, program, install);
    ASSERT_NE(run.WaitFor(transcript, "title: Scan"), std::string::npos)
        << ReadFileBytes(transcript) << ReadFileBytes(dir.file("kelvara.out"));

    // 2,500 bytes with quotes, a backslash and CR LF reach ScannerRawData's
    // function exactly.
    std::string big;
    const std::string unit = "A'B\"C\\D\r\n0123456789";
    while (big.size() < 2500) big += unit;
    big.resize(2500);
    ASSERT_TRUE(run.Send(big));
    EXPECT_NE(run.WaitFor(host.requests, "got " + codes_of(big) + "\n"), std::string::npos)
        << host.Seen().substr(0, 2000);
    EXPECT_NE(run.WaitFor(transcript, "picture: " + shot), std::string::npos) << ReadFileBytes(transcript);

    // The dialog in front takes the scan in its edit field and is confirmed.
    ASSERT_NE(run.WaitFor(transcript, "text " + dialog + " " + std::to_string(PROMPT_TEXT) + ":"), std::string::npos)
        << ReadFileBytes(transcript);
    ASSERT_TRUE(run.Send("WrongPass"));
    EXPECT_NE(run.WaitFor(transcript, "box: Invalid Password: The password is not correct."), std::string::npos)
        << ReadFileBytes(transcript);
    EXPECT_NE(run.WaitFor(install.log, "Directing scan to dialog"), std::string::npos);
    EXPECT_NE(run.WaitFor(transcript, "done"), std::string::npos) << ReadFileBytes(transcript);

    // A script address is refused; the scans after it go on as usual.
    ASSERT_TRUE(run.Send("%$.WBjavascript:fetch('/js-ran')"));
    struct Case {
        const char* name;
        std::string barcode;  // the address or action scanned first (empty: none)
        std::string settled;  // the page it leads to, loaded before the scan
        std::string data;
        int code;
        const WebHost* seen_by;
        std::string expected;  // in that host's output
    } cases[] = {
        {"a relative address", "%$.WBpage.htm", host.Url("/page.htm"), "P1", CODE_UNKNOWN, &host, "got2 80.49\n"},
        {"an action goes back", "%$.zum:ZUM_BACK", host.Url("/scan"), "B1", CODE_UNKNOWN, &host, "got 66.49\n"},
        {"another host's page: typed keys", "%$.WB" + other.Url("/scan"), other.Url("/scan"), "U1", CODE_UNKNOWN,
         &other, "GET /typed?U1\n"},
        {"magnetic-stripe data there: typed too", "", "", "M9", CODE_MSR, &other, "GET /typed?U1M9\n"},
        {"a focused button: the next text field", "%$.WB" + host.Url("/button"), host.Url("/button"), "34",
         CODE_UNKNOWN, &host, "GET /typed?y=34\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.barcode.empty()) {
            const std::size_t from = run.LogSize();
            ASSERT_TRUE(run.Send(c.barcode));
            ASSERT_TRUE(run.WaitSettled(c.settled, from)) << ReadFileBytes(install.log).substr(from, 20000);
        }
        ASSERT_TRUE(run.Send(c.data, c.code));
        EXPECT_NE(run.WaitFor(c.seen_by->requests, c.expected), std::string::npos) << c.seen_by->Seen();
    }
    // The other host's page called no function of its own with a scan.
    EXPECT_EQ(other.Seen().find("POST /got"), std::string::npos) << other.Seen();
    EXPECT_NE(ReadFileBytes(install.log).find("Untrusted page " + other.Url("/scan") + ": the scan is typed as keys"),
              std::string::npos);

    // A scan while a page loads arrives after the load, once.
    ASSERT_TRUE(run.Send("%$.WB/held"));
    const std::size_t held = run.WaitFor(host.requests, "GET /held\n");
    ASSERT_NE(held, std::string::npos) << host.Seen();
    ASSERT_TRUE(run.Send("L1"));
    ASSERT_TRUE(host.Send("release"));
    const std::size_t arrived = run.WaitFor(host.requests, "got 76.49\n");
    EXPECT_NE(arrived, std::string::npos) << host.Seen();
    EXPECT_GT(arrived, held);
    // One more scan after it: by then a second delivery would have come.
    ASSERT_TRUE(run.Send("L2"));
    EXPECT_NE(run.WaitFor(host.requests, "got 76.50\n"), std::string::npos);
    EXPECT_EQ(count_of(host.Seen(), "got 76.49\n"), 1u) << host.Seen();

    EXPECT_EQ(host.Seen().find("/js-ran"), std::string::npos) << host.Seen();
    EXPECT_NE(ReadFileBytes(install.log).find("A scanned address of scheme \"javascript\" refused"),
              std::string::npos);
    EXPECT_TRUE(program.Running());
    program.Stop();
    struct stat st {};
    EXPECT_EQ(::stat(shot.c_str(), &st), 0);
    // The scans' bytes are masked in the log.
    EXPECT_EQ(ReadFileBytes(install.log).find("WrongPass"), std::string::npos);
}

// ScanFieldMode (0/209) = 1 in TERMCFG.BIN: a scan into the page's field
// goes behind the text the field holds (field y holds "12"); the picture
// shows the page after the scan.
TEST(WebScanProgram, WithScanFieldModeOneAScanIsAppendedToTheFieldsText) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/button"));
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 209, std::string(1, '\x01'))}));
    const std::string shot = picture_path("web_scan_append.png");
    ::unlink(shot.c_str());
    const std::string keys = dir.file("keys.txt");
    const std::string transcript = keys + ".out";
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, keys,
                                  "wait-connected\nwait-title Button\nwait-painted\n"
                                  "wait-title Typed y=1234\nwait-painted\npicture " + shot + "\n"));
    ScanRun run(dir, program, install);
    ASSERT_TRUE(run.WaitSettled(host.Url("/button"), 0)) << ReadFileBytes(install.log);
    ASSERT_TRUE(run.Send("34"));
    EXPECT_NE(run.WaitFor(host.requests, "GET /typed?y=1234\n"), std::string::npos) << host.Seen();
    EXPECT_NE(run.WaitFor(transcript, "picture: " + shot), std::string::npos) << ReadFileBytes(transcript);
    EXPECT_EQ(host.Seen().find("GET /typed?y=34\n"), std::string::npos) << host.Seen();
    program.Stop();
    struct stat st {};
    EXPECT_EQ(::stat(shot.c_str(), &st), 0);
}

}  // namespace
