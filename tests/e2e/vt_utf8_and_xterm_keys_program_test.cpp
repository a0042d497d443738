// A VT host that speaks UTF-8, and the keys of an XTERM session, through the
// real program on an X server of the test's own with real key events.
//
// The UTF-8 host is a shell on the loopback Telnet host's pty in raw mode: it
// writes a line of UTF-8 text, then echoes whatever it receives back to the
// program and into a file. The screen must show the text in the display page
// (a character outside it as "?"), and what the user types must reach the
// host as UTF-8, byte for byte, and come back on the screen.
//
// The key host (tools/hosts/key_echo.py) records every byte it reads, so the
// XTERM keys are checked as they reached the host.
#include "scripts_run.h"
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace program_run;
using x_server_run::Child;

const std::string EXTCTL = BIN_DIR + "/extctl";

class VtUtf8AndXtermKeysProgramTest : public x_server_run::XServerTest {
protected:
    // The first rows of the screen, read through the external-control tool.
    std::vector<std::string> rows(int count) {
        std::vector<std::string> argv = {EXTCTL, "--folder", dir_.file("home"), "--timeout", "20000"};
        for (int row = 0; row < count; ++row) {
            if (row) argv.push_back("--");
            argv.push_back("13");
            argv.push_back(std::to_string(row));
        }
        // Each reply line is followed by its row as a text line; the text
        // lines before the first reply are the tool's greeting.
        std::vector<std::string> out;
        bool replied = false;
        for (const std::string& line : lines_of(scripts_run::run(argv, {}, dir_.file("extctl.out"), SHORT_LIMIT).output)) {
            if (line.rfind("reply ", 0) == 0) replied = true;
            else if (replied && line.rfind("text ", 0) == 0) out.push_back(line.substr(5));
        }
        return out;
    }

    // Waits until row `row` begins with `text`; the rows last read.
    bool wait_for_row(int row, const std::string& text, std::vector<std::string>& screen) {
        const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
        while (std::chrono::steady_clock::now() < deadline) {
            screen = rows(row + 1);
            if (static_cast<int>(screen.size()) > row && screen[row].rfind(text, 0) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Waits until some row holds `text`.
    bool wait_for_text(std::vector<std::string>& screen, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
        while (std::chrono::steady_clock::now() < deadline) {
            screen = rows(24);
            for (const std::string& row : screen)
                if (row.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    static std::string joined(const std::vector<std::string>& screen) {
        std::string text;
        for (const std::string& row : screen) text += "[" + row + "] " + hex_of(row.substr(0, 24)) + "\n";
        return text;
    }

    void write_profile(const Install& install, int port, const std::string& type, const std::string& pages) {
        WriteFileBytes(install.folder + "/Config/profiles.dat",
                       "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=" + install.profile +
                           "\nport_number=" + std::to_string(port) + "\ntelnet_terminal_type=" + type + "\n" + pages);
    }

    // Waits until the file holds `bytes`.
    static bool wait_for_bytes(const std::string& path, const std::string& bytes) {
        return wait_for_file_text(path, bytes, SHORT_LIMIT);
    }
};

struct Utf8Case {
    const char* name;
    const char* pages;     // profile lines choosing the code pages
    const char* shown;     // the host's line as the screen shows it
    const char* typed;     // what the test types (and the host echoes)
    const char* screenshot;
};

const Utf8Case UTF8_CASES[] = {
    // The display page 858 holds all three characters.
    {"display page 858, host page UTF-8", "nCodePage=858\nnConversionType=65001\n",
     "READY A\xC3\xA9\xE2\x82\xAC\xE2\x94\x80" "B", "\xC3\xA9\xE2\x82\xAC\xE2\x94\x80", "vt_utf8_host_858.png"},
    // UTF-8 as the profile's only page: the system's display page (1252 in
    // the C locale), which has no box drawing.
    {"UTF-8 as the only page", "nCodePage=65001\n", "READY A\xC3\xA9\xE2\x82\xAC?B", "\xC3\xA9\xE2\x82\xAC",
     "vt_utf8_host_1252.png"},
};

TEST_F(VtUtf8AndXtermKeysProgramTest, Utf8HostTextIsShownAndTypedTextReachesItAsUtf8) {
    for (const Utf8Case& c : UTF8_CASES) {
        SCOPED_TRACE(c.name);
        const std::string record = dir_.file(std::string("received-") + c.screenshot + ".bin");
        const std::string wrapper = dir_.file("utf8_echo.sh");
        // Raw mode both ways, so the pty passes every byte as it is.
        WriteFileBytes(wrapper, "#!/bin/sh\nstty raw -echo\nprintf 'READY A\\303\\251\\342\\202\\254\\342\\224\\200B\\r\\n'\n"
                                "exec tee -a " + record + "\n");
        ::chmod(wrapper.c_str(), 0755);
        ::unlink(dir_.file("port").c_str());
        Host host;
        ASSERT_TRUE(start_host(host, dir_, wrapper));
        Install install = make_install(dir_, host.port, "Utf8");
        write_profile(install, host.port, "XTERM", c.pages);
        Child program;
        start_program(program, install, {"/profile", "Utf8"});

        std::vector<std::string> screen;
        ASSERT_TRUE(wait_for_row(0, c.shown, screen)) << joined(screen);
        // Every character on a key of its own before the typing starts
        // (map_characters says why), then pressed one at a time.
        std::vector<std::string> characters;
        for (std::size_t at = 0; c.typed[at] != 0;) {
            std::size_t length = 1;
            while ((static_cast<unsigned char>(c.typed[at + length]) & 0xC0) == 0x80) ++length;
            characters.emplace_back(c.typed + at, length);
            at += length;
        }
        const std::vector<std::string> keys = map_characters(characters);
        ASSERT_EQ(keys.size(), characters.size()) << ReadFileBytes(dir_.file("tools.out"));
        ASSERT_TRUE(focus(program));
        std::string sent;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            SCOPED_TRACE(keys[i]);
            sent += characters[i];
            // The program is held while the key goes down and up, as a
            // loaded machine may hold it: it reads the press only after the
            // typing tool has ended.
            ASSERT_EQ(::kill(program.pid, SIGSTOP), 0);
            const bool pressed = key(keys[i]);
            ASSERT_EQ(::kill(program.pid, SIGCONT), 0);
            ASSERT_TRUE(pressed);
            // Byte for byte at the host.
            ASSERT_TRUE(wait_for_bytes(record, sent)) << hex_of(ReadFileBytes(record));
        }
        EXPECT_EQ(ReadFileBytes(record), c.typed) << hex_of(ReadFileBytes(record));
        // And back on the screen through the host's echo.
        EXPECT_TRUE(wait_for_row(1, c.typed, screen)) << joined(screen);
        screenshot(c.screenshot);
        program.stop();
    }
}

TEST_F(VtUtf8AndXtermKeysProgramTest, XtermKeysReachTheHostAsXtermSendsThem) {
    const std::string record = dir_.file("keys.bin");
    const std::string wrapper = dir_.file("key_echo.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nexec python3 " + std::string(KELVARA_SOURCE_DIR) +
                                "/tools/hosts/key_echo.py " + record + "\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir_, wrapper));
    Install install = make_install(dir_, host.port, "Keys");
    write_profile(install, host.port, "XTERM", "");
    Child program;
    start_program(program, install, {"/profile", "Keys"});
    std::vector<std::string> screen;
    ASSERT_TRUE(wait_for_row(0, "KEY ECHO READY", screen)) << joined(screen);
    ASSERT_TRUE(focus(program));

    // Normal cursor-key mode, then application mode set by the host (cue a).
    const struct {
        const char* key;
        std::string bytes;
    } steps[] = {
        {"Home", "\x1b[H"}, {"End", "\x1b[F"}, {"F5", "\x1b[15~"}, {"F12", "\x1b[24~"}, {"Up", "\x1b[A"},
        {"a", "a"},         {"Home", "\x1bOH"}, {"Up", "\x1bOA"},
    };
    std::string expected;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        expected += step.bytes;
        ASSERT_TRUE(key(step.key));
        ASSERT_TRUE(wait_for_bytes(record, expected)) << hex_of(ReadFileBytes(record));
        if (std::string(step.key) == "a") {
            ASSERT_TRUE(wait_for_text(screen, "DECCKM ON")) << joined(screen);
        }
    }
    EXPECT_EQ(ReadFileBytes(record), expected) << hex_of(ReadFileBytes(record));
    screenshot("vt_xterm_keys.png");
}

}  // namespace
