// The terminal window's key entrance on the real program: kelvara on an X
// server of the test's own (Xvfb), keys and the wheel through the X server
// (xdotool), a VT220 session to the key-echo host (tools/hosts/key_echo.py),
// which records every byte it reads.
// - A turn of the wheel leaves the view to the user only until the next key:
//   Down reaches the host as ESC [ B before the wheel and after it.
// - A script that disables the keyboard (Keyboard_Disable), sticky keys off:
//   typed letters, Up and F1 reach the host not at all, each refused with
//   the log line; the script enables it again and the letters reach it.
// - The second hot key given as a key code ("[3B00]", F1): F1 shows the
//   on-screen keyboard and never reaches the host; a second F1 hides it.
// The screens are left in the build's screenshots folder.
#include "script/script_store.h"
#include "script_screen_waits.h"
#include "scripts_run.h"
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace program_run;
using x_server_run::Child;
using x_server_run::count_of;

const std::string EXTCTL = BIN_DIR + "/extctl";
const std::string SENDSCAN = BIN_DIR + "/sendscan";
const char* const REFUSED = "Keyboard disabled by the scripts";

class TerminalKeyEntranceProgramTest : public x_server_run::XServerTest {
protected:
    // The key-echo host recording into `record_`, and an install on it.
    void start_host_and_install(const std::vector<std::string>& config_commands) {
        record_ = dir_.file("received.bin");
        const std::string wrapper = dir_.file("key_echo.sh");
        WriteFileBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(KELVARA_SOURCE_DIR) +
                                    "/tools/hosts/key_echo.py " + record_ + "\n");
        ::chmod(wrapper.c_str(), 0755);
        ASSERT_TRUE(start_host(host_, dir_, wrapper)) << "the loopback host did not start";
        install_ = make_install(dir_, host_.port, "Keys");
        if (!config_commands.empty())
            WriteFileBytes(install_.folder + "/Config/TERMCFG.BIN", scripts_run::terminal_config_file(config_commands));
    }
    // The first rows of the screen, read through the external-control tool.
    std::string rows() {
        std::vector<std::string> argv = {EXTCTL, "--folder", dir_.file("home"), "--timeout", "20000"};
        for (int row = 0; row < 12; ++row) {
            if (row) argv.push_back("--");
            argv.push_back("13");
            argv.push_back(std::to_string(row));
        }
        return scripts_run::run(argv, {}, dir_.file("extctl.out"), SHORT_LIMIT).output;
    }
    // Until the screen holds `text`: each read waits for the program's answer.
    bool wait_for_screen(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
        while (std::chrono::steady_clock::now() < deadline && ::kill(program_.pid, 0) == 0)
            if (rows().find(text) != std::string::npos) return true;
        return false;
    }
    bool wait_for_record(const std::string& bytes) { return wait_for_file_text(record_, bytes, SHORT_LIMIT); }
    std::string received() { return ReadFileBytes(record_); }
    // xdotool on the program's (first) window.
    bool on_window(const std::vector<std::string>& steps) {
        std::vector<std::string> args{"search", "--all", "--onlyvisible", "--pid", std::to_string(program_.pid), ".*"};
        args.insert(args.end(), steps.begin(), steps.end());
        return xdotool(args);
    }

    // The key path's lines of the program's log, for a failure's message.
    std::string key_trace() {
        std::string out;
        for (const std::string& line : lines_of(ReadFileBytes(install_.log)))
            if (line.find("Key") != std::string::npos || line.find("KEY") != std::string::npos ||
                line.find("eyboard") != std::string::npos)
                out += line + "\n";
        return out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    }
    // The program's windows on the screen now.
    std::size_t visible_windows() {
        const std::string out = dir_.file("windows.out");
        ::unlink(out.c_str());
        Child tool;
        tool.pid = x_server_run::spawn({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                        std::to_string(program_.pid), ".*"},
                                       {"DISPLAY=" + display_}, out);
        tool.wait(SHORT_LIMIT);
        return lines_of(ReadFileBytes(out)).size();
    }

    Host host_;
    Install install_;
    Child program_;
    std::string record_;
};

TEST_F(TerminalKeyEntranceProgramTest, DownReachesTheHostAfterAWheelTurn) {
    start_host_and_install({});
    start_program(program_, install_, {"/profile", install_.profile});
    ASSERT_TRUE(wait_for_screen("KEY ECHO READY")) << ReadFileBytes(dir_.file("kelvara.out"));
    ASSERT_TRUE(focus(program_));
    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(wait_for_record("\x1b[B")) << hex_of(received());

    // One notch of the wheel over the terminal window, then Down three times.
    ASSERT_TRUE(on_window({"mousemove", "--window", "%1", "200", "200", "click", "5"}))
        << ReadFileBytes(dir_.file("tools.out"));
    ASSERT_TRUE(wait_for_file_text(install_.log, "Wheel moved the view", SHORT_LIMIT))
        << "the wheel did not reach the terminal window";
    for (int i = 2; i <= 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(key("Down"));
        std::string expected;
        for (int k = 0; k < i; ++k) expected += "\x1b[B";
        ASSERT_TRUE(wait_for_record(expected)) << hex_of(received());
    }
    EXPECT_EQ(received(), "\x1b[B\x1b[B\x1b[B\x1b[B") << hex_of(received());
    screenshot("terminal_keys_after_wheel.png");
}

TEST_F(TerminalKeyEntranceProgramTest, AScriptsDisabledKeyboardLetsNoTypedKeyThroughWithStickyKeysOff) {
    // Sticky keys off (0/198 = 0), as two device types have it by default.
    start_host_and_install({scripts_run::config_command(0, 198, std::string(1, '\0'))});
    // On connection: disable the keyboard and say so to the host (the cue
    // "n"); wait for a scan's bytes to come back from the host; enable the
    // keyboard and say so ("k").
    {
        using namespace script_test;
        enum : std::uint32_t { RETURN = 4, KEYPRESS_STRING = 19, KEYBOARD_DISABLE = 164 };
        OwnedScript script = Make_script("Lock");
        script->connection = 1;
        script_screen_waits::wait_for_text(script.get(), "KEY ECHO READY", 120000, 3);
        Set_boolean(Add_action(script.get(), KEYBOARD_DISABLE)->values[0], true);
        Set_text(Add_action(script.get(), KEYPRESS_STRING)->values[0], "n");
        script_screen_waits::wait_for_text(script.get(), "[5A 5A", 120000, 4);
        Set_boolean(Add_action(script.get(), KEYBOARD_DISABLE)->values[0], false);
        Set_text(Add_action(script.get(), KEYPRESS_STRING)->values[0], "k");
        Add_action(script.get(), RETURN);  // else the script starts over
        std::string image;
        ASSERT_TRUE(Build_scripts_image(script.get(), nullptr, &image));
        const std::string path = install_.folder + "/Config/SCRIPTS.BIN";
        WriteFileBytes(path, image);
        ::chmod(path.c_str(), 0600);
    }
    start_program(program_, install_, {"/profile", install_.profile});
    ASSERT_TRUE(wait_for_record("n")) << ReadFileBytes(dir_.file("kelvara.out"));
    ASSERT_TRUE(focus(program_));

    // Five keys pressed and let go while the keyboard is disabled: each
    // release is refused with the log line at the latest.
    ASSERT_TRUE(type("abc"));
    ASSERT_TRUE(key("Up"));
    ASSERT_TRUE(key("F1"));
    ASSERT_TRUE(x_server_run::wait_for_after(install_.log, "WM_KEYUP", 5, REFUSED)) << "the keys were not refused";
    const std::string log = ReadFileBytes(install_.log);
    EXPECT_GE(count_of(log, REFUSED), 5u);
    screenshot("terminal_keys_disabled_by_script.png");
    EXPECT_EQ(received(), "n") << hex_of(received());

    // A scan is not a typed key: its bytes reach the host, and the script
    // enables the keyboard.
    const auto sent = scripts_run::run({SENDSCAN, "--folder", dir_.file("home"), "ZZ"}, {}, dir_.file("sendscan.out"),
                                       SHORT_LIMIT);
    ASSERT_EQ(sent.status, 0) << sent.output;
    ASSERT_TRUE(wait_for_file(record_, SHORT_LIMIT, program_.pid, [](const std::string& bytes) -> std::optional<bool> {
        if (bytes.find("ZZ") != std::string::npos && bytes.back() == 'k') return true;
        return std::nullopt;
    })) << hex_of(received());
    const std::string before = received();
    ASSERT_TRUE(type("abc"));
    ASSERT_TRUE(wait_for_record(before + "abc")) << hex_of(received());
    screenshot("terminal_keys_enabled_again.png");
}

TEST_F(TerminalKeyEntranceProgramTest, TheSecondHotKeysCodeShowsTheOnScreenKeyboardOnF1) {
    const std::string hot_key = "[3B00]";
    start_host_and_install({scripts_run::config_command(0, 176, hot_key + std::string(1, '\0'))});
    // The keyboard files beside the program, and the working copies the
    // sessions choose their layouts from.
    for (const char* file : {"EMNONE.KBB", "EMNUM.KBB", "EMVT.KBB"}) {
        link_or_copy(BIN_DIR + "/" + file, install_.folder + "/" + file);
        link_or_copy(BIN_DIR + "/" + file, install_.folder + "/Config/" + file);
    }
    start_program(program_, install_, {"/profile", install_.profile});
    ASSERT_TRUE(wait_for_screen("KEY ECHO READY")) << ReadFileBytes(dir_.file("kelvara.out"));
    ASSERT_TRUE(focus(program_));
    const std::size_t windows = visible_windows();
    ASSERT_GT(windows, 0u);
    screenshot("terminal_hot_key_before_f1.png");
    // The keyboard is a window of its own over the terminal window.
    x_server_run::WindowEvents events(display_);
    ASSERT_TRUE(key("F1"));
    ASSERT_TRUE(events.wait_until([&] { return visible_windows() == windows + 1; }, SHORT_LIMIT))
        << "no keyboard window was shown\n" << key_trace();
    screenshot("terminal_hot_key_keyboard_shown.png");
    ASSERT_TRUE(key("F1"));
    ASSERT_TRUE(events.wait_until([&] { return visible_windows() == windows; }, SHORT_LIMIT))
        << "the keyboard window stayed";
    screenshot("terminal_hot_key_keyboard_hidden.png");
    // F1 never reached the host; the next letter does, and alone.
    ASSERT_TRUE(type("q"));
    ASSERT_TRUE(wait_for_record("q")) << hex_of(received());
    EXPECT_EQ(received(), "q") << hex_of(received());
}

}  // namespace
