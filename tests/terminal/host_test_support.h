#pragma once
// Set-up shared by the host-services, display-update and terminal-display
// tests: the core's sessions (core_test_support.h) plus one screen object
// made with the fake window, font and canvas, installed as the screen the
// host services write to, and every module of the display side back to its
// start-up state.

#include "core_test_support.h"
#include "screen_test_support.h"

#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "terminal/display_mapping.h"
#include "terminal/host_services.h"
#include "terminal/host_session_services.h"
#include "terminal/message_screens.h"
#include "terminal/sounds.h"
#include "terminal/terminal_display.h"
#include "terminal/view_panning.h"

#include <memory>
#include <string>
#include <vector>

namespace host_test {

inline void reset_display_side() {
    Reset_host_services();
    Reset_host_session_services();
    Reset_message_screens();
    Reset_sounds();
    Reset_view_panning();
    Reset_display_mapping();
    Reset_terminal_display();
    Bind_main_window_port(MainWindowPort{});
}

class HostTest : public core_test::CoreTest {
protected:
    void SetUp() override {
        core_test::CoreTest::SetUp();
        reset_display_side();
        make_sessions();
        // The hosts of these sessions have spoken: their screens are shown
        // (a connected host that has sent nothing shows "Connecting...").
        Host_link().Tcp_has_received_data = [](int) { return true; };
        screen_ = std::make_unique<CTerminalScreen>(&window_, &metrics_, &canvas_);
        screen_->Resize(24, 80);
        SetTerminalScreen(screen_.get());
    }
    void TearDown() override {
        reset_display_side();
        screen_.reset();
        core_test::CoreTest::TearDown();
    }

    // Rows of the screen object as text, markers as "~".
    std::vector<std::string> rows(int first, int count) {
        std::vector<std::string> all = ScreenText(*screen_);
        return std::vector<std::string>(all.begin() + first, all.begin() + first + count);
    }
    std::string row(int r) { return ScreenText(*screen_)[static_cast<std::size_t>(r)]; }
    // The first `n` characters of a row.
    std::string row(int r, int n) { return row(r).substr(0, static_cast<std::size_t>(n)); }

    FakeScreenWindow window_;
    FakeFontMetrics metrics_;
    RecordingCanvas canvas_;
    std::unique_ptr<CTerminalScreen> screen_;
};

}  // namespace host_test
