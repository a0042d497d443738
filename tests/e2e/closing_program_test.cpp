// Closing the real program on a host that never closes its side of the
// connection (tools/hosts/never_closing_host.py), on an X server of the
// test's own: asked to end by Alt+F4 (a real key through the X server,
// turned into the close request by the test as a window manager does) or by
// a second "kelvara /shutdown", the window is off the screen before the host
// even sees the connection close, and the program ends although the host
// never closes.
#include "held_keyboard.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using namespace held_keyboard;

using XServerTest = x_server_run::XServerTest;

// What a window manager does with Alt+F4: it takes the key (a grab on the
// root window, so the program never sees it) and asks the focused window to
// close (WM_DELETE_WINDOW).
class WindowManagerKeys {
public:
    explicit WindowManagerKeys(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (!display_) return;
        const Window root = DefaultRootWindow(display_);
        const KeyCode f4 = XKeysymToKeycode(display_, XK_F4);
        // With Num Lock on or off.
        for (const unsigned int modifiers : {Mod1Mask, Mod1Mask | Mod2Mask})
            XGrabKey(display_, f4, modifiers, root, False, GrabModeAsync, GrabModeAsync);
        // The grab is in place before any key is pressed.
        XSync(display_, False);
    }
    ~WindowManagerKeys() {
        if (display_) XCloseDisplay(display_);
    }
    WindowManagerKeys(const WindowManagerKeys&) = delete;
    WindowManagerKeys& operator=(const WindowManagerKeys&) = delete;

    bool ready() const { return display_ != nullptr; }

    // Waits for Alt+F4 to be pressed, then asks `window` to close; false when
    // the key did not come within the limit.
    bool close_on_alt_f4(unsigned long window, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event{};
                XNextEvent(display_, &event);
                if (event.type != KeyPress) continue;
                XEvent close{};
                close.xclient.type = ClientMessage;
                close.xclient.window = window;
                close.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
                close.xclient.format = 32;
                close.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
                close.xclient.data.l[1] = static_cast<long>(event.xkey.time);
                const Status sent = XSendEvent(display_, window, False, NoEventMask, &close);
                XFlush(display_);
                return sent != 0;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) < 0) return false;
        }
    }

private:
    Display* display_;
};

enum class CloseBy { AltF4, Shutdown };

class ClosingProgramTest : public XServerTest, public ::testing::WithParamInterface<CloseBy> {
protected:
    // The ids of the program's top-level windows on the screen.
    std::vector<std::string> visible_windows(const Child& program) {
        const std::string out = dir_.file("windows.out");
        ::unlink(out.c_str());
        Child tool;
        tool.pid = spawn({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(program.pid), ".*"},
                         {"DISPLAY=" + display_}, out);
        tool.wait(SHORT_LIMIT);
        // Only the ids: xdotool says on the same output how it searches.
        std::vector<std::string> ids;
        for (const std::string& line : lines_of(ReadFileBytes(out)))
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(line);
        return ids;
    }
};

TEST_P(ClosingProgramTest, TheWindowGoesBeforeTheHostSeesTheCloseAndTheProgramEndsThoughTheHostNeverCloses) {
    const std::string host_out = dir_.file("host.out");
    Child host;
    const int port = start_held_host(host, {"never_closing_host.py"}, host_out);
    ASSERT_NE(port, 0) << ReadFileBytes(host_out);
    const Install install = make_install(dir_, port, "Never");
    const std::string home = dir_.file("home");
    Child program;
    start_held_program(program, install, home, display_, dir_.file("kelvara.out"));
    // Connected (the connection layer's event 0) and shown.
    ASSERT_TRUE(wait_for_count(install.log, "Received TCP EVENT: 0", 1)) << ReadFileBytes(install.log);
    ASSERT_TRUE(wait_for_count(host_out, "accepted 1", 1)) << ReadFileBytes(host_out);
    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));
    const std::vector<std::string> windows = visible_windows(program);
    ASSERT_FALSE(windows.empty());
    screenshot(GetParam() == CloseBy::AltF4 ? "closing_before_alt_f4.png" : "closing_before_shutdown.png");

    const auto asked = std::chrono::steady_clock::now();
    if (GetParam() == CloseBy::AltF4) {
        WindowManagerKeys manager(display_);
        ASSERT_TRUE(manager.ready());
        ASSERT_TRUE(key("alt+F4"));
        ASSERT_TRUE(manager.close_on_alt_f4(std::stoul(windows.front()), SHORT_LIMIT)) << "Alt+F4 never came";
    } else {
        // From a folder of its own: from the install folder its log would
        // replace the running program's.
        const std::string folder = dir_.file("stopper");
        ::mkdir(folder.c_str(), 0755);
        ::mkdir((folder + "/Config").c_str(), 0755);
        for (const char* file : PROGRAM_FILES) link_or_copy(BIN_DIR + "/" + file, folder + "/" + file);
        Child stopper;
        stopper.pid = spawn({folder + "/kelvara", "/shutdown"},
                            {"KELVARA_HOME=" + home, "QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0"},
                            dir_.file("stopper.out"));
        ASSERT_EQ(stopper.wait(SHORT_LIMIT), 0) << ReadFileBytes(dir_.file("stopper.out"));
    }

    // The host sees the connection close; by then the window is off the
    // screen (the program hid it, and the X server had done so, before it
    // closed the connection).
    ASSERT_TRUE(wait_for_count(host_out, "client closed 1", 1)) << ReadFileBytes(host_out) << ReadFileBytes(install.log);
    EXPECT_TRUE(visible_windows(program).empty()) << "the window was still shown when the host saw the close";
    screenshot(GetParam() == CloseBy::AltF4 ? "closing_after_alt_f4.png" : "closing_after_shutdown.png");

    // The program ends while the host still holds its side open.
    EXPECT_EQ(program.wait(SHORT_LIMIT), 0) << ReadFileBytes(install.log);
    std::cout << "ended " << std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count()
              << " s after the request\n";
    EXPECT_EQ(ReadFileBytes(host_out).find("client reset"), std::string::npos) << ReadFileBytes(host_out);
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosingProgramTest, ::testing::Values(CloseBy::AltF4, CloseBy::Shutdown),
                         [](const ::testing::TestParamInfo<CloseBy>& info) {
                             return info.param == CloseBy::AltF4 ? "AltF4" : "Shutdown";
                         });

}  // namespace
