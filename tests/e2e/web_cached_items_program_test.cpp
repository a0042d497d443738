// The cached web items of the real program: kelvara offscreen on a WEB
// profile whose start page (web_host.py on 127.0.0.1) holds a frame of
// another origin (web_host.py on 127.0.0.2), with the session monitor
// configured. The frame's page is read from the item the request handler
// kept (its META is scanned although the page cannot read the frame), and
// the sm_console tool fetches that item with a request of type 152.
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

std::string hex(const std::string& bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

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

TEST(WebCachedItemsProgram, AnotherOriginsFramePageIsReadFromTheCacheAndTheConsoleFetchesIt) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost start_host;
    ASSERT_TRUE(start_host.Start(dir));
    WebHost other_host;
    ASSERT_TRUE(other_host.Start(dir, "127.0.0.2"));
    const std::string frame_url = other_host.Url("/meta");
    const Install install = web_install(dir, start_host.Url("/framed?src=" + frame_url));
    const int port = test_support::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const std::string port_bytes = {char(port & 0xFF), char(port >> 8)};
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   terminal_config_file({config_command(0, 227, PASSWORD), config_command(0, 229, port_bytes)}));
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
    const std::vector<std::string> argv = {SM_CONSOLE_PATH, "--port", std::to_string(port), "login",
                                           "send", "152", "0", hex(frame_url + std::string(1, '\0')),
                                           "expect", "152",
                                           "send", "152", "0", hex(other_host.Url("/never") + std::string(1, '\0')),
                                           "expect", "152"};
    const scripts_run::Result console =
        scripts_run::run(argv, {{"KELVARA_MONITOR_PASSWORD", PASSWORD}}, dir.file("console.out"), SHORT_LIMIT);
    EXPECT_EQ(console.status, 0) << console.output;
    const std::string body = frame_body(console.output, SM_WEB_CACHED_ITEM);
    const std::string expected_head = hex(frame_url + std::string(1, '\0') + "text/html; charset=utf-8" +
                                          std::string(1, '\0'));
    EXPECT_EQ(body.compare(0, expected_head.size(), expected_head), 0) << console.output;
    EXPECT_NE(body.find(hex("<title>Meta Page</title>")), std::string::npos) << console.output;
    // An item the session never received: "text/plain" and one blank.
    const std::string missing = hex(other_host.Url("/never") + std::string(1, '\0') + "text/plain" +
                                    std::string(1, '\0') + " ");
    EXPECT_NE(console.output.find(" " + missing + "\n"), std::string::npos) << console.output;
    program.Stop();
    EXPECT_EQ(other_host.Seen().find("GET /never"), std::string::npos);
}

}  // namespace
