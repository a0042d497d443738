// A 3270 keyboard the host never unlocks, on the real program: kelvara on an
// X server of the test's own (Xvfb), keys pressed through the X server
// (xdotool), against the scripted TN3270 host playing its "typeahead" trace,
// which after the first Enter holds the answer that unlocks the keyboard
// until the test lets it go (or for good).
// - Without the setting that holds input while the keyboard is inhibited
//   (group 9 command 162, off by default) a key typed while locked is
//   refused with the error beep and dropped; Ctrl+R (Reset) frees the
//   keyboard and the text typed next reaches the field.
// - With the setting a key typed while locked waits, and Ctrl+R still goes
//   ahead of it and frees the keyboard.
// - With the setting, 30,000 keys typed ahead (xdotool type without delay,
//   as fast as the X server takes them): the keys past the limit are refused
//   with the error beep, the external control answers throughout, the held
//   keys reach the field in the order typed once the host lets go, and a
//   second "kelvara /shutdown" ends the program, also while the keys are
//   still held. The second program runs from a folder of its own with a log
//   of its own, so the running program's log still tells how it ended. The
//   end is waited for as an event, with no time bound but the hang limit:
//   in this build the program's own steps from the request to its last log
//   line take a fraction of a second, and most of the time to the process's
//   end is the sanitizer's (its run time's exit and the kernel freeing the
//   instrumented process's memory), which a busy machine stretches.
// The screens are left in the build's screenshots folder.
#include "held_keyboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using namespace held_keyboard;

using XServerTest = x_server_run::XServerTest;
using x_server_run::count_of;

const std::string EXTCTL = BIN_DIR + "/extctl";
const char* const WRITE_MARK = "Write Command, WCC";
// The trace's input field: row 2 (0-based), columns 9-39.
constexpr int FIELD_ROW = 2;
constexpr std::size_t FIELD_COLUMN = 9;
constexpr std::size_t FIELD_LENGTH = 31;

class KeyboardLockProgramTest : public XServerTest {
protected:
    // The host holding the keyboard after the first Enter until `release_`
    // exists, and the program on it, with the hold setting or without.
    // With many keys the trace (several lines a key) is left off: the log
    // is read whole at every wait. The screen then tells the program is up.
    void start(bool hold_input, bool trace = true) {
        home_ = dir_.file("home");
        release_ = dir_.file("release");
        host_out_ = dir_.file("host.out");
        const int port = start_held_host(host_, {"tn3270_host.py", "traces3270/typeahead.trace", "--limit", "300",
                                                 "--hold-until", release_, "--wait-client"},
                                         host_out_);
        ASSERT_NE(port, 0) << ReadFileBytes(host_out_);
        install_ = held_install(dir_, port, "IBM-3278-2", hold_input);
        if (!trace)
            WriteFileBytes(install_.folder + "/qvlogcfg.txt",
                           "file=" + install_.log + "\nlevel=2\nfilter=0xFFFFFFFF\nmax=4194304\n");
        start_held_program(program_, install_, home_, display_, dir_.file("kelvara.out"));
        if (trace) {
            ASSERT_TRUE(wait_for_count(install_.log, WRITE_MARK, 1)) << ReadFileBytes(install_.log) << ReadFileBytes(host_out_);
        } else {
            // The first screen's wait holds the program's start too: the start's limit.
            ASSERT_TRUE(wait_for_row(0, "TYPE AHEAD", RUN_LIMIT)) << ReadFileBytes(install_.log) << ReadFileBytes(host_out_);
        }
        ASSERT_TRUE(focus(program_)) << ReadFileBytes(dir_.file("tools.out"));
        // Enter: the host holds its answer, the keyboard stays locked.
        ASSERT_TRUE(key("Return"));
        ASSERT_TRUE(wait_for_count(host_out_, "held", 1)) << ReadFileBytes(host_out_) << ReadFileBytes(install_.log);
    }

    // One external-control call: the reply lines, or empty when the program
    // did not answer.
    std::vector<std::string> extctl(const std::vector<std::string>& steps) {
        std::vector<std::string> argv = {EXTCTL, "--folder", home_, "--timeout", "20000"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        const scripts_run::Result r = scripts_run::run(argv, {}, dir_.file("extctl.out"), SHORT_LIMIT);
        if (r.status != 0) return {};
        return scripts_run::lines_of(r.output);
    }

    // Repeats `check` until it holds, the program ends or `limit` passes.
    // Each check asks the program for its screen and waits for its answer,
    // so the program's own pace sets the rounds: no sleep between.
    bool wait_for_screen(const std::function<bool()>& check,
                         std::chrono::steady_clock::duration limit = SHORT_LIMIT) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline && running(program_))
            if (check()) return true;
        return false;
    }
    // Whether the process has not ended, without reaping it (the tests look
    // at its exit themselves).
    static bool running(const Child& process) {
        siginfo_t info{};
        return process.pid > 0 && ::waitid(P_PID, process.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    // Waits until a screen row holds `text`.
    bool wait_for_row(int row, const std::string& text, std::chrono::steady_clock::duration limit = SHORT_LIMIT) {
        return wait_for_screen([&] {
            for (const std::string& line : extctl({"13", std::to_string(row)}))
                if (line.rfind("text ", 0) == 0 && line.find(text) != std::string::npos) return true;
            return false;
        }, limit);
    }

    // The input field's cells as the program shows them.
    std::string field_text() {
        const std::vector<std::string> lines = extctl({"13", std::to_string(FIELD_ROW)});
        for (const std::string& line : lines)
            if (line.rfind("text ", 0) == 0 && line.size() >= 5 + FIELD_COLUMN + FIELD_LENGTH)
                return line.substr(5 + FIELD_COLUMN, FIELD_LENGTH);
        return {};
    }

    // Waits until the field starts with `text`.
    bool wait_for_field(const std::string& text) {
        return wait_for_screen([&] { return field_text().rfind(text, 0) == 0; });
    }

    // A second "kelvara /shutdown" asks this one to end; its exit 0 says
    // the request was handed on. From the same install folder its log would
    // replace this program's (the log file is the install folder's).
    void ask_to_end() {
        const std::string folder = dir_.file("stopper");
        ::mkdir(folder.c_str(), 0755);
        ::mkdir((folder + "/Config").c_str(), 0755);
        for (const char* file : PROGRAM_FILES) link_or_copy(BIN_DIR + "/" + file, folder + "/" + file);
        WriteFileBytes(folder + "/qvlogcfg.txt",
                       "file=" + dir_.file("stopper.log") + "\nlevel=2\nfilter=0xFFFFFFFF\nmax=4194304\n");
        Child stopper;
        stopper.pid = spawn({folder + "/kelvara", "/shutdown"},
                            {"KELVARA_HOME=" + home_, "QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0"},
                            dir_.file("stopper.out"));
        ASSERT_EQ(stopper.wait(SHORT_LIMIT), 0) << ReadFileBytes(dir_.file("stopper.out"))
                                                << ReadFileBytes(dir_.file("stopper.log"));
    }

    // The program ends with 0 once asked; how long it took is printed.
    void expect_ended() {
        const auto asked = std::chrono::steady_clock::now();
        const int status = program_.wait(SHORT_LIMIT);
        std::cout << "ended " << std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count()
                  << " s after the request was handed on\n";
        EXPECT_EQ(status, 0) << "the program did not end after /shutdown\n" << log_tail();
    }

    std::string log_tail() {
        const std::string log = ReadFileBytes(install_.log);
        return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    }

    std::string home_;
    std::string release_;
    std::string host_out_;
    Child host_;
    Child program_;
    Install install_;
};

TEST_F(KeyboardLockProgramTest, WithoutTheHoldSettingAKeyWhileLockedIsRefusedAndResetFreesTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    const std::size_t refused_before = count_of(ReadFileBytes(install_.log), "3270 Rejecting key...");
    ASSERT_TRUE(type("q"));
    // Refused with the error beep at once: nothing waits for the host.
    ASSERT_TRUE(wait_for_count(install_.log, "3270 Rejecting key...", refused_before + 1)) << log_tail();
    screenshot("keyboard_lock_refused.png");

    // Ctrl+R is Reset: it frees the keyboard the host left locked, and the
    // text typed next reaches the field (the refused key is not in it).
    ASSERT_TRUE(key("ctrl+r"));
    ASSERT_TRUE(type("ABC"));
    EXPECT_TRUE(wait_for_field("ABC ")) << "field: [" << field_text() << "]\n" << log_tail();
    screenshot("keyboard_lock_reset.png");
    EXPECT_EQ(program_.wait(std::chrono::seconds(0)), -1) << "the program ended";
}

// With the hold setting a key typed while locked waits; Ctrl+R still goes
// ahead of it and frees the keyboard, and the held key then goes on before
// the text typed next.
TEST_F(KeyboardLockProgramTest, WithTheHoldSettingResetGoesAheadOfAHeldKeyAndFreesTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    const std::size_t refused_before = count_of(ReadFileBytes(install_.log), "3270 Rejecting key...");
    ASSERT_TRUE(type("q"));
    ASSERT_TRUE(wait_for_count(install_.log, "PutKey(", 2)) << log_tail();
    ASSERT_TRUE(key("ctrl+r"));
    ASSERT_TRUE(type("ABC"));
    EXPECT_TRUE(wait_for_field("qABC ")) << "field: [" << field_text() << "]\n" << log_tail();
    EXPECT_EQ(count_of(ReadFileBytes(install_.log), "3270 Rejecting key..."), refused_before);
    screenshot("keyboard_lock_held_reset.png");
}

TEST_F(KeyboardLockProgramTest, WithTheHoldSettingThirtyThousandKeysAreBoundedAndGoOnInOrder) {
    ASSERT_NO_FATAL_FAILURE(start(true, false));
    // 30,000 keys: lower-case letters and digits in a pattern whose start
    // shows the order.
    std::string typed;
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (std::size_t i = 0; typed.size() < 30000; ++i) typed += alphabet[i % alphabet.size()];
    Child typist;
    typist.pid = spawn({"xdotool", "type", "--delay", "0", typed}, {"DISPLAY=" + display_}, dir_.file("typist.out"));

    // The external control answers while the keys pour in: asked again as
    // soon as it has answered, until the typist is done.
    int answers = 0;
    while (typist.wait(std::chrono::seconds(0)) == -1) {
        const std::vector<std::string> reply = extctl({"2"});
        ASSERT_FALSE(reply.empty()) << "no answer to the external control while keys were typed\n" << log_tail();
        ++answers;
    }
    std::cout << answers << " external-control answers while typing\n";
    // The keys past the limit were refused with the error beep.
    ASSERT_TRUE(wait_for_count(install_.log, "1000 keys wait for the host; further keys are refused", 1)) << log_tail();
    EXPECT_FALSE(extctl({"2"}).empty());
    EXPECT_EQ(field_text(), std::string(FIELD_LENGTH, ' ')) << "a key reached the field while the keyboard was held";
    screenshot("keyboard_lock_held.png");

    // The host lets go: the held keys fill the field in the order typed.
    WriteFileBytes(release_, "go\n");
    EXPECT_TRUE(wait_for_field(typed.substr(0, FIELD_LENGTH))) << "field: [" << field_text() << "]\n" << log_tail();
    EXPECT_FALSE(extctl({"2"}).empty());
    screenshot("keyboard_lock_drained.png");

    // A second program asks this one to end: it ends.
    ASSERT_NO_FATAL_FAILURE(ask_to_end());
    expect_ended();
}

// Asked to end while the keys typed ahead are still held, it ends as well.
TEST_F(KeyboardLockProgramTest, WithTheHoldSettingShutdownWhileThirtyThousandKeysAreHeldEndsTheProgram) {
    ASSERT_NO_FATAL_FAILURE(start(true, false));
    const std::string typed(30000, 'x');
    Child typist;
    typist.pid = spawn({"xdotool", "type", "--delay", "0", typed}, {"DISPLAY=" + display_}, dir_.file("typist.out"));
    ASSERT_EQ(typist.wait(RUN_LIMIT), 0) << ReadFileBytes(dir_.file("typist.out"));
    ASSERT_TRUE(wait_for_count(install_.log, "1000 keys wait for the host; further keys are refused", 1)) << log_tail();
    ASSERT_NO_FATAL_FAILURE(ask_to_end());
    expect_ended();
}

}  // namespace
