// The cached web items of the real program: kelvara offscreen on a WEB
// profile served by web_host.py on 127.0.0.1, with a second web_host.py on
// 127.0.0.2 and the session monitor configured. A frame of the other origin
// has its page read from the item the request handler kept (its META is
// scanned although the page cannot read the frame); with an access list of
// 127.0.0.1 only, a link and a redirect to the other host get the Access
// Error page. The sm_console tool fetches the items with requests of type 152.
#include "program_run.h"
#include "scripts_run.h"
#include "web_program_run.h"

#include "support/tls_peers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace web_program_run;
using scripts_run::config_command;
using scripts_run::terminal_config_file;

constexpr char PASSWORD[] = "e2e web monitor password 7c19a2, long enough";
constexpr std::uint32_t SM_WEB_CACHED_ITEM = 152;

// The body of the first frame of `type` the console printed ("< type session length hex").
std::string frame_body(const std::string& output, std::uint32_t type) {
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string mark, frame_type, session, length, body;
        words >> mark >> frame_type >> session >> length >> body;
        if (mark == "<" && frame_type == std::to_string(type)) return body;
    }
    return {};
}

// The session monitor on a port of the kernel's choice, in the install's TERMCFG.BIN.
int configure_monitor(const Install& install) {
    const int port = test_support::FreeLoopbackPort();
    const std::string port_bytes = {char(port & 0xFF), char(port >> 8)};
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   terminal_config_file({config_command(0, 227, PASSWORD), config_command(0, 229, port_bytes)}));
    return port;
}

// sm_console logs in and asks for the items of session 0 at these URLs, one after the other.
scripts_run::Result fetch_items(const TempDir& dir, int port, const std::vector<std::string>& urls) {
    std::vector<std::string> argv = {SM_CONSOLE_PATH, "--port", std::to_string(port), "login"};
    for (const std::string& url : urls) {
        for (const std::string& word : {std::string("send"), std::string("152"), std::string("0"),
                                        hex_of(url + std::string(1, '\0')), std::string("expect"), std::string("152")})
            argv.push_back(word);
    }
    return scripts_run::run(argv, {{"KELVARA_MONITOR_PASSWORD", PASSWORD}}, dir.file("console.out"), SHORT_LIMIT);
}

// The hex head of an item's answer: its URL and its content type, each with its NUL.
std::string item_head(const std::string& url, const std::string& content_type) {
    return hex_of(url + std::string(1, '\0') + content_type + std::string(1, '\0'));
}

TEST(WebCachedItemsProgram, AnotherOriginsFramePageIsReadFromTheCacheAndTheConsoleFetchesIt) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost start_host;
    ASSERT_TRUE(start_host.Start(dir));
    WebHost other_host;
    ASSERT_TRUE(other_host.Start(dir, "127.0.0.2"));
    const std::string frame_url = other_host.Url("/meta");
    const Install install = web_install(dir, start_host.Url("/framed?src=" + frame_url));
    const int port = configure_monitor(install);
    ASSERT_GT(port, 0);
    const std::string picture = picture_path("web_cross_origin_frame.png");
    ::unlink(picture.c_str());
    const std::string script = dir.file("keys.txt");
    const std::string meta_seen = dir.file("meta-seen");
    BackgroundProgram program;
    // The picture is taken once the frame's page is in (the test says so by a file).
    ASSERT_TRUE(start_with_script(program, dir, install, script,
                                  "wait-connected\n"
                                  "wait-title Framed\n"
                                  "wait-file " + meta_seen + "\n"
                                  "wait-painted\n"
                                  "picture " + picture + "\n"
                                  "wait-title never shown\n"));
    // The frame's page came through the handler, and its META was read from the kept item.
    EXPECT_TRUE(wait_for_file_text(install.log, "\"OnKey0x71\", \"javascript:marker('meta frame')\"", WEB_LIMIT,
                                   program.pid))
        << ReadFileBytes(script + ".out") << ReadFileBytes(dir.file("kelvara.out"));
    WriteFileBytes(meta_seen, "seen");
    EXPECT_TRUE(wait_for_file_text(script + ".out", "picture: " + picture, WEB_LIMIT, program.pid));
    EXPECT_NE(other_host.Seen().find("GET /meta"), std::string::npos) << other_host.Seen();
    ASSERT_TRUE(wait_for_file_text(install.log, "Session monitor: listening on", WEB_LIMIT, program.pid));

    // The console asks for the item by its URL, and for one never loaded.
    const scripts_run::Result console = fetch_items(dir, port, {frame_url, other_host.Url("/never")});
    EXPECT_EQ(console.status, 0) << console.output;
    const std::string body = frame_body(console.output, SM_WEB_CACHED_ITEM);
    const std::string expected_head = item_head(frame_url, "text/html; charset=utf-8");
    EXPECT_EQ(body.compare(0, expected_head.size(), expected_head), 0) << console.output;
    EXPECT_NE(body.find(hex_of("<title>Meta Page</title>")), std::string::npos) << console.output;
    // An item the session never received: "text/plain" and one blank.
    const std::string missing = hex_of(other_host.Url("/never") + std::string(1, '\0') + "text/plain" +
                                    std::string(1, '\0') + " ");
    EXPECT_NE(console.output.find(" " + missing + "\n"), std::string::npos) << console.output;
    program.Stop();
    EXPECT_EQ(other_host.Seen().find("GET /never"), std::string::npos);
}

// A link to the host off the list and a redirect into it both show the
// Access Error page, which stays as the session's item for that URL.
TEST(WebCachedItemsProgram, AHostOffTheAccessListAndARedirectIntoItGetTheAccessErrorPage) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost start_host;
    ASSERT_TRUE(start_host.Start(dir));
    WebHost other_host;
    ASSERT_TRUE(other_host.Start(dir, "127.0.0.2"));
    const std::string linked = other_host.Url("/second");
    const std::string redirected = other_host.Url("/third");
    const Install install = web_install(dir, start_host.Url("/hop?to=" + linked + "&to=/redirect?to=" + redirected),
                                        "szWebFilters=127.0.0.1\n");
    const int port = configure_monitor(install);
    ASSERT_GT(port, 0);
    const std::string picture = picture_path("web_access_error.png");
    ::unlink(picture.c_str());
    const std::string script = dir.file("keys.txt");
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, script,
                                  "wait-connected\n" +
                                  click_first_link_of("Hop Page", dir.file("hop.png")) +
                                  "wait-title Access Error\n"
                                  "wait-painted\n"
                                  "picture " + picture + "\n"
                                  "command 40186\n"
                                  "wait-title Hop Page\n"
                                  "wait-painted\n"
                                  "click px 20 118\n"
                                  "wait-title Access Error\n"
                                  "screen\n"
                                  "wait-title never shown\n"));
    ASSERT_TRUE(wait_for_file_text(script + ".out", "screen:", WEB_LIMIT, program.pid))
        << ReadFileBytes(script + ".out") << ReadFileBytes(dir.file("kelvara.out"));
    ASSERT_TRUE(wait_for_file_text(install.log, "Session monitor: listening on", WEB_LIMIT, program.pid));
    // The redirect came from the allowed host; its target was refused.
    EXPECT_NE(start_host.Seen().find("GET /redirect?to="), std::string::npos) << start_host.Seen();
    EXPECT_NE(ReadFileBytes(install.log).find("Invalid Access Detected!"), std::string::npos);

    const scripts_run::Result console = fetch_items(dir, port, {linked, redirected});
    EXPECT_EQ(console.status, 0) << console.output;
    for (const std::string& url : {linked, redirected}) {
        const std::string head = item_head(url, "text/html; charset=UTF-8");
        const std::size_t at = console.output.find(" " + head);
        ASSERT_NE(at, std::string::npos) << url << "\n" << console.output;
        const std::string line = console.output.substr(at, console.output.find('\n', at) - at);
        EXPECT_NE(line.find(hex_of("<title>Access Error</title>")), std::string::npos) << line;
        EXPECT_NE(line.find(hex_of("The URL <b>" + url + "</b> is in violation of the Access List.")), std::string::npos)
            << line;
    }
    program.Stop();
    // Nothing reached the host off the list.
    EXPECT_EQ(other_host.Seen().find("GET"), std::string::npos) << other_host.Seen();
}

}  // namespace
