#pragma once
// The real terminal core run inside a test against a host on 127.0.0.1: the
// program's start-up (message file, EBCDIC.BIN and CHARSET.BIN from the
// program's folder, the session table, the emulations and the Telnet layer),
// a screen object of the session's size, a one-profile profiles.dat chosen
// at start-up, and idle passes driven until the host's data are shown.
// Every module is put back afterwards.

#include "connection/connection_manager.h"
#include "connection/tcp_test_support.h"
#include "connection/wire/tcp_session.h"
#include "connection/wire/telnet.h"
#include "foundation/host_profile.h"
#include "foundation/message_catalogue.h"
#include "session/main_window_port.h"
#include "terminal/host_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace loopback_core {

inline int startup_profile = -1;

inline void fill(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

class LoopbackCoreTest : public ::testing::Test {
protected:
    // Starts the core with a screen object of rows x columns.
    void start_core(int rows, int columns) {
        reset_all();
        screen_ = std::make_unique<CTerminalScreen>(&window_, &metrics_, &canvas_);
        screen_->Resize(rows, columns);
        SetTerminalScreen(screen_.get());
        Winsock_startup();
        Tcp_set_program_folder(dir_.path());  // "lastport.inf" stays private
        const int first = tcp_test::free_local_ports(4);
        ASSERT_NE(first, 0);
        tcp_test::write_last_port(dir_.path(), first - 1);
        SetHostProfileFolder(dir_.path());
        std::string argument = dir_.path() + "/KelvaraCE";
        char* arguments[1] = {argument.data()};
        const int status = Start_emulations(1, arguments);
        ASSERT_EQ(status, START_SUCCESS) << Start_emulations_status_name(status);
        started_ = true;
        Tcp_wait_limits().connect_wait_ms = 2000;  // returns at once when the socket is ready
        // The shell's start-up profile, asked once per session.
        Main_window().Startup_host_profile = [](int) {
            const int profile = startup_profile;
            startup_profile = -1;
            return profile;
        };
    }

    void TearDown() override {
        if (started_) Stop_emulations();
        reset_all();
        screen_.reset();
        ResetLogForTesting();
    }

    static void reset_all() {
        core_test::reset_all();
        host_test::reset_display_side();
        Tcp_reset_for_testing();
        Reset_connection_manager();
        Reset_telnet_for_testing();
        Reset_main_window_values();
        ResetHostProfilesForTesting();
        FreeMessageFile();
        startup_profile = -1;
    }

    // One profile for the host on 127.0.0.1 with the terminal type, chosen at
    // start-up; the idle loop connects it within `limit`.
    bool connect(std::uint16_t port, const char* alias, const char* terminal_type, std::chrono::milliseconds limit) {
        auto node = NewHostProfileNode();
        HostProfileData& p = node->data;
        fill(p.AliasName, sizeof p.AliasName, alias);
        fill(p.TerminalType, sizeof p.TerminalType, terminal_type);
        fill(p.ServerAddress, sizeof p.ServerAddress, "127.0.0.1");
        p.Port = port;
        HostProfileList list;
        list.push_back(std::move(node));
        test_support::WriteFileBytes(dir_.path() + "/profiles.dat", WriteProfilesText(list));
        if (LoadHostProfiles() != 1) return false;
        startup_profile = 0;
        return pass_until([] { return Get_telnet_session(0)->state == TELNET_CONNECTED; }, limit);
    }

    // One idle pass, entered once the session's socket has something to read
    // or after `wait_ms`; true when it had.
    static bool pass(int wait_ms) {
        bool readable = false;
        if (const TcpSession* s = Tcp_get_session(0); s && s->socket != INVALID_SOCKET)
            readable = SocketPoll(s->socket, SOCKET_READABLE, wait_ms) > 0;
        Process_idle_routines();
        return readable;
    }

    // Passes of `poll_ms` until `done`; false after `limit`.
    template <typename Done>
    static bool pass_until(Done done, std::chrono::milliseconds limit, int poll_ms = 100) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pass(poll_ms);
        }
        return true;
    }

    test_support::ScopedKelvaraHome home_;
    test_support::TempDir dir_;
    ScopedFakeClock fake_clock_;
    FakeScreenWindow window_;
    FakeFontMetrics metrics_;
    RecordingCanvas canvas_;
    std::unique_ptr<CTerminalScreen> screen_;
    bool started_ = false;
};

}  // namespace loopback_core
