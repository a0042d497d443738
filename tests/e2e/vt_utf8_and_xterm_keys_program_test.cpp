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

#include <QImage>

#include <cstdio>
#include <map>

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
    // The first rows of the screen, read through the external-control tool
    // (each read waits for the program's answer, so a wait that reads again
    // follows the program's own pace).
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

    // The key host recording into `record`, and the program on an XTERM
    // profile `name` to it, its window focused once the host's banner shows.
    ::testing::AssertionResult start_key_echo_session(const std::string& record, const std::string& name, Host& host,
                                                      Child& program) {
        const std::string wrapper = dir_.file("key_echo.sh");
        WriteFileBytes(wrapper, "#!/bin/sh\nexec python3 " + std::string(KELVARA_SOURCE_DIR) +
                                    "/tools/hosts/key_echo.py " + record + "\n");
        ::chmod(wrapper.c_str(), 0755);
        if (!start_host(host, dir_, wrapper)) return ::testing::AssertionFailure() << "the key host did not start";
        Install install = make_install(dir_, host.port, name);
        write_profile(install, host.port, "XTERM", "");
        start_program(program, install, {"/profile", name});
        std::vector<std::string> screen;
        if (!wait_for_row(0, "KEY ECHO READY", screen)) return ::testing::AssertionFailure() << joined(screen);
        if (!focus(program)) return ::testing::AssertionFailure() << "the window did not take the focus";
        return ::testing::AssertionSuccess();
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
    Host host;
    Child program;
    ASSERT_TRUE(start_key_echo_session(record, "Keys", host, program));
    std::vector<std::string> screen;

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

// xterm's key capabilities from its terminfo (infocmp -x), unescaped.
std::map<std::string, std::string> xterm_caps() {
    std::map<std::string, std::string> caps;
    FILE* pipe = ::popen("infocmp -1 -x xterm 2>/dev/null", "r");
    if (!pipe) return caps;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        const std::size_t first = text.find_first_not_of(" \t");
        const std::size_t eq = text.find('=');
        const std::size_t end = text.rfind(',');
        if (first == std::string::npos || eq == std::string::npos || end == std::string::npos || end < eq) continue;
        std::string value;
        const std::string raw = text.substr(eq + 1, end - eq - 1);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == 'E' || raw[i + 1] == 'e')) {
                value += '\x1b';
                ++i;
            } else if (raw[i] == '^' && i + 1 < raw.size()) {
                value += raw[i + 1] == '?' ? '\x7f' : static_cast<char>(raw[i + 1] & 0x1F);
                ++i;
            } else {
                value += raw[i];
            }
        }
        caps[text.substr(first, eq - first)] = value;
    }
    ::pclose(pipe);
    return caps;
}

// Keys with one modifier, Shift+F1 and F2, Backspace and Alt with a letter
// reach the host as xterm's terminfo says (infocmp -x xterm); Alt with a
// letter, which terminfo does not describe, as ESC and the letter.
TEST_F(VtUtf8AndXtermKeysProgramTest, ModifiedKeysAndBackspaceReachTheHostAsXtermsTerminfoSays) {
    const auto caps = xterm_caps();
    ASSERT_FALSE(caps.empty()) << "infocmp -x xterm gave nothing (package ncurses-bin)";
    const std::string record = dir_.file("modified.bin");
    Host host;
    Child program;
    ASSERT_TRUE(start_key_echo_session(record, "Modified", host, program));

    const struct {
        const char* key;  // as xdotool names it
        const char* cap;  // xterm's capability, or null
        const char* bytes;  // without a capability
    } steps[] = {
        {"ctrl+Left", "kLFT5", nullptr},   {"ctrl+Right", "kRIT5", nullptr}, {"shift+Up", "kri", nullptr},
        {"alt+Down", "kDN3", nullptr},     {"shift+Home", "kHOM", nullptr},  {"ctrl+End", "kEND5", nullptr},
        {"shift+Delete", "kDC", nullptr},  {"ctrl+Prior", "kPRV5", nullptr}, {"shift+F1", "kf13", nullptr},
        {"shift+F2", "kf14", nullptr},     {"F11", "kf11", nullptr},         {"F12", "kf12", nullptr},
        {"ctrl+F5", "kf29", nullptr},      {"alt+F3", "kf51", nullptr},      {"BackSpace", "kbs", nullptr},
        {"alt+b", nullptr, "\x1b" "b"},    {"alt+x", nullptr, "\x1b" "x"},
    };
    std::string expected;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        if (step.cap) {
            ASSERT_TRUE(caps.count(step.cap)) << step.cap;
            expected += caps.at(step.cap);
        } else {
            expected += step.bytes;
        }
        ASSERT_TRUE(key(step.key));
        ASSERT_TRUE(wait_for_bytes(record, expected)) << hex_of(ReadFileBytes(record)) << "\nwanted " << hex_of(expected);
    }
    EXPECT_EQ(ReadFileBytes(record), expected) << hex_of(ReadFileBytes(record));
    screenshot("vt_xterm_modified_keys.png");
}

// Ctrl with a letter or punctuation key sends the control character xterm
// sends: Ctrl+H is BS while Backspace stays DEL, Ctrl+_ is US, and so on.
TEST_F(VtUtf8AndXtermKeysProgramTest, CtrlKeysReachTheHostAsXtermSendsThem) {
    const std::string record = dir_.file("ctrl.bin");
    Host host;
    Child program;
    ASSERT_TRUE(start_key_echo_session(record, "Ctrl", host, program));

    const struct {
        const char* key;  // as xdotool names it
        std::string bytes;
    } steps[] = {
        {"ctrl+h", "\x08"},           {"BackSpace", "\x7f"},         {"ctrl+underscore", "\x1f"},
        {"ctrl+question", "\x7f"},    {"ctrl+slash", "\x1f"},        {"ctrl+bracketright", "\x1d"},
        {"ctrl+backslash", "\x1c"},   {"ctrl+asciicircum", "\x1e"},  {"ctrl+a", "\x01"},
        {"ctrl+bracketleft", "\x1b"}, {"ctrl+at", std::string(1, '\0')}, {"ctrl+space", std::string(1, '\0')},
    };
    std::string expected;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        expected += step.bytes;
        ASSERT_TRUE(key(step.key));
        ASSERT_TRUE(wait_for_bytes(record, expected)) << hex_of(ReadFileBytes(record)) << "\nwanted " << hex_of(expected);
    }
    EXPECT_EQ(ReadFileBytes(record), expected) << hex_of(ReadFileBytes(record));
    screenshot("vt_xterm_ctrl_keys.png");
}

// An XTERM session starts with autowrap on, as xterm's terminfo (am) has it:
// a 100-character line goes on into the next row, and REP repeats the
// character just written.
TEST_F(VtUtf8AndXtermKeysProgramTest, LongLinesWrapAndRepeatRepeats) {
    const std::string wrapper = dir_.file("wrap.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nstty raw -echo\nprintf '%0100d' 0 | tr 0 A\n"
                            "printf '\\r\\nB\\033[3b\\r\\nWRAP DONE\\r\\n'\nexec cat >/dev/null\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir_, wrapper));
    Install install = make_install(dir_, host.port, "Wrap");
    write_profile(install, host.port, "XTERM", "");
    Child program;
    start_program(program, install, {"/profile", "Wrap"});
    std::vector<std::string> screen;
    ASSERT_TRUE(wait_for_row(3, "WRAP DONE", screen)) << joined(screen);
    EXPECT_EQ(screen[0].substr(0, 80), std::string(80, 'A')) << joined(screen);
    EXPECT_EQ(screen[1].substr(0, 21), std::string(20, 'A') + " ") << joined(screen);
    EXPECT_EQ(screen[2].substr(0, 5), "BBBB ") << joined(screen);
    screenshot("vt_xterm_wrap.png");
}

// Backspace at a line-editing prompt (cat on the host's terminal, whose erase
// character is DEL as on every Linux terminal) rubs out what was typed.
TEST_F(VtUtf8AndXtermKeysProgramTest, BackspaceErasesAtACatPrompt) {
    const std::string wrapper = dir_.file("cat.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nstty sane erase '^?'\nprintf 'CAT READY\\r\\n'\nexec cat\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir_, wrapper));
    Install install = make_install(dir_, host.port, "Cat");
    write_profile(install, host.port, "XTERM", "");
    Child program;
    start_program(program, install, {"/profile", "Cat"});
    std::vector<std::string> screen;
    ASSERT_TRUE(wait_for_row(0, "CAT READY", screen)) << joined(screen);
    ASSERT_TRUE(focus(program));
    for (const char* k : {"a", "b", "c", "d", "BackSpace", "BackSpace", "X", "Return"}) ASSERT_TRUE(key(k));
    // The terminal's echo of the edited line, then cat's copy of it.
    ASSERT_TRUE(wait_for_row(2, "abX", screen)) << joined(screen);
    EXPECT_EQ(screen[1].substr(0, 4), "abX ") << joined(screen);
    EXPECT_EQ(screen[1].find('^'), std::string::npos) << joined(screen);
    screenshot("vt_xterm_cat_backspace.png");
}

// dialog --msgbox on an XTERM host (TERM=xterm): the screen dialog clears in
// blue by erasing (xterm's bce) is blue, not black, and the box's bold white
// top and left border (bold white on white) shows bright on the grey face.
TEST_F(VtUtf8AndXtermKeysProgramTest, DialogMsgboxIsDrawnWithItsColoursAndBorders) {
    if (::access("/usr/bin/dialog", X_OK) != 0) GTEST_SKIP() << "dialog is not installed (package dialog)";
    const std::string wrapper = dir_.file("msgbox.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nHOST_TERM=xterm exec python3 " + std::string(KELVARA_SOURCE_DIR) +
                                "/tools/hosts/dialog_msgbox.py\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir_, wrapper));
    Install install = make_install(dir_, host.port, "Msgbox");
    write_profile(install, host.port, "XTERM", "");
    Child program;
    start_program(program, install, {"/profile", "Msgbox"});
    std::vector<std::string> screen;
    ASSERT_TRUE(wait_for_text(screen, "A message from the host")) << joined(screen);
    ASSERT_TRUE(wait_for_text(screen, "OK")) << joined(screen);
    const std::string picture = BIN_DIR + "/../screenshots/vt_xterm_dialog_msgbox.png";
    screenshot("vt_xterm_dialog_msgbox.png");
    QImage image(QString::fromStdString(picture));
    ASSERT_FALSE(image.isNull()) << picture;
    // Every pixel of the picture that is not black is the program's window
    // (the root window of a bare X server is black): most of the screen area
    // is dialog's blue, and there is bright white (the bold border).
    long lit = 0, blue = 0, white = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() == 0 && c.green() == 0 && c.blue() == 0) continue;
            ++lit;
            if (c.blue() >= 100 && c.red() < 60 && c.green() < 60) ++blue;
            if (c.red() == 255 && c.green() == 255 && c.blue() == 255) ++white;
        }
    }
    EXPECT_GT(blue * 3, lit) << "blue " << blue << " of " << lit << " lit pixels";
    EXPECT_GT(white, 200) << "bright white pixels";
    ASSERT_TRUE(key("Return"));
    program.stop();
}

// A 132-column screen in a window too narrow for it: a horizontal scroll bar
// shows, and a few clicks on its right arrow bring the last column into view.
TEST_F(VtUtf8AndXtermKeysProgramTest, ScrollBarBringsTheLastOf132ColumnsIntoView) {
    // DECCOLM to 132 columns, the edges marked, the cursor left at column 1.
    const std::string wrapper = dir_.file("wide.sh");
    WriteFileBytes(wrapper, "#!/bin/sh\nstty raw -echo\nprintf '\\033[?3h\\033[1;1HLEFTEDGE\\033[2;124HRIGHTEDGE"
                            "\\033[3;1HWIDE READY\\r\\n'\nexec cat >/dev/null\n");
    ::chmod(wrapper.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir_, wrapper));
    Install install = make_install(dir_, host.port, "Wide");
    write_profile(install, host.port, "VT220", "");
    Child program;
    start_program(program, install, {"/profile", "Wide"});
    std::vector<std::string> screen;
    ASSERT_TRUE(wait_for_row(2, "WIDE READY", screen)) << joined(screen);
    ASSERT_TRUE(wait_for_row(1, std::string(123, ' ') + "RIGHTEDGE", screen)) << joined(screen);

    // The bar's place, as the program logs it when it shows.
    int left = 0, top = 0, right = 0, bottom = 0, visible = 0, columns = 0;
    ASSERT_TRUE(wait_for_file(install.log, SHORT_LIMIT, program.pid, [&](const std::string& log) -> std::optional<bool> {
        const std::size_t at = log.rfind("Horizontal scroll bar shown at ");
        if (at == std::string::npos) return std::nullopt;
        return std::sscanf(log.c_str() + at, "Horizontal scroll bar shown at %d,%d to %d,%d (%d of %d in view)", &left,
                           &top, &right, &bottom, &visible, &columns) == 6;
    })) << "no horizontal scroll bar";
    EXPECT_EQ(columns, 132);
    EXPECT_LT(visible, 132);
    screenshot("vt_132_columns_before_scroll.png");

    // The right arrow, once for each hidden column and once more.
    const std::string x = std::to_string(right - 6);
    const std::string y = std::to_string((top + bottom) / 2);
    ASSERT_TRUE(xdotool({"mousemove", x, y, "click", "--repeat", std::to_string(132 - visible + 1), "--delay", "100",
                         "1"}));
    int view_row = -1, view_column = -1, rows_in_view = 0, columns_in_view = 0;
    ASSERT_TRUE(wait_for_file(install.log, SHORT_LIMIT, program.pid, [&](const std::string& log) -> std::optional<bool> {
        const std::size_t at = log.rfind("Scroll bar moved the view to ");
        if (at == std::string::npos) return std::nullopt;
        if (std::sscanf(log.c_str() + at, "Scroll bar moved the view to row %d column %d (%d x %d in view)", &view_row,
                        &view_column, &rows_in_view, &columns_in_view) != 4)
            return std::nullopt;
        return view_column + columns_in_view == 132 ? std::optional<bool>(true) : std::nullopt;
    })) << "the view did not reach the last column: first column " << view_column << ", " << columns_in_view
        << " in view";
    screenshot("vt_132_columns_after_scroll.png");
    program.stop();
}

}  // namespace
