#pragma once
// Set-up shared by the VT/HP layer tests: the core's sessions and a default
// configuration, the layer's outward calls replaced by recording fakes (each
// call one line of text), and helpers that read a session's screen as rows of
// text.

#include "connection/core_connection_services.h"
#include "devices/core_device_services.h"
#include "devices/device_ports.h"
#include "emulation/hp/hp_services.h"
#include "emulation/vt/vt_services.h"
#include "emulation/vthp/vthp_services.h"
#include "emulation/vthp/vthp_session.h"
#include "foundation/config_command.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/format.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"
#include "session/session_modules.h"
#include "support/temp_dir.h"
#include "terminal/idle_loop.h"
#include "terminal/login_options.h"
#include "terminal/session_table.h"
#include "terminal/terminal_config_services.h"
#include "terminal/terminal_ports.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace vthp_test {

inline std::vector<std::string> calls;
inline bool network_up = true;
inline bool cursor_in_view = true;

inline void record(const char* format, ...) {
    va_list args;
    va_start(args, format);
    calls.push_back(FormatStringV(format, args));
    va_end(args);
}

// Bytes as text: printable as they are, others as <hex>.
inline std::string shown(const void* data, int length) {
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; i < length; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F) text += static_cast<char>(bytes[i]);
        else text += FormatString("<%02X>", bytes[i]);
    }
    return text;
}

// The calls that sent bytes to the host.
inline std::vector<std::string> sends() {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        if (call.rfind("send ", 0) == 0) out.push_back(call);
    }
    return out;
}

// The layer's neighbours: the core's real screen services (bound by the
// fixture) with the calls a test watches replaced by recording fakes.
inline void install_fakes() {
    HostLinkPort& link = Host_link();
    link.Send_to_host = [](int session, bool eor, const void* data, int length) {
        record("send %d%s %s", session, eor ? " eor" : "", shown(data, length).c_str());
        return length;
    };
    link.Network_is_available = [] { return network_up; };
    ScreenPort& s = Screen();
    s.Clear_screen_and_home = [] { record("clear screen"); };
    s.PutScreenLine = [](const char* text) { record("line %s", text); };
    s.ShowScreenCursor = [] { record("show cursor"); };
    s.HideScreenCursor = [] { record("hide cursor"); };
    s.Report_session_cursor = [](int session) { record("report cursor %d", session); };
    s.Cursor_in_view = [] { return cursor_in_view; };
    s.Cursor_needs_pan = [] { return false; };
    s.SignalErrorBeep = [] { record("error beep"); };
    s.Display_zoq_message = [](const char* l1, const char* l2, const char* l3, const char* l4, int mode) {
        record("message [%s|%s|%s|%s] mode %d", l1 ? l1 : "-", l2 ? l2 : "-", l3 ? l3 : "-", l4 ? l4 : "-", mode);
    };
    s.SignalMessageBeep = [] { record("message beep"); };
    s.SetCapsLockState = [](bool on) { record("caps lock %s", on ? "on" : "off"); };
    Devices().Com_port_close = [] {};
}

class VthpTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        Session_count = 4;
        Create_session_records();
        ResetTerminalConfig(EnsureCurrentTerminalConfig());
        install_fakes();
    }
    void TearDown() override {
        reset();
        ResetLogForTesting();
    }
    static void reset() {
        // The layer with the core's screen services and the device layer
        // (the scanner's state is watched there); every port and module back
        // to its start-up state.
        Bind_device_ports();
        Bind_terminal_ports();
        Bind_vthp_emulation();
        Bind_vt_parser();
        Bind_vt_keys();
        Bind_hp_parser();
        Reset_core_state();
        ResetConfigCommandGlobals();
        calls.clear();
        network_up = true;
        cursor_in_view = true;
    }

    // A VT session (level 1 VT100, 2 VT220, 0 HP) with the fakes' calls of the
    // set-up cleared.
    VtScreen* session(int index, int level = 2) {
        pConfig->VtTerminalLevel = static_cast<std::uint16_t>(level);
        EXPECT_TRUE(Setup_vthp_session(index, EMULATION_VTHP));
        calls.clear();
        return Vt_screens[index];
    }

    static void feed(int index, const std::string& bytes) {
        Handle_vthp_host_data(index, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<WORD>(bytes.size()));
    }
    static void send(VtScreen* screen, const std::string& bytes, bool force = false) {
        Vt_send_to_host(screen, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<WORD>(bytes.size()), force);
    }

    // Row r of the screen, cut after `width` cells; NUL cells as '.'.
    static std::string row(const VtScreen* screen, int r, int width = 20) {
        std::string text;
        for (int c = 0; c < width; ++c) {
            const BYTE ch = screen->cells[2 * (r * screen->columns + c)];
            text += ch == 0 ? '.' : static_cast<char>(ch);
        }
        return text;
    }
    // The first rows as a picture, then the cursor.
    static std::vector<std::string> picture(const VtScreen* screen, int rows = 4, int width = 20) {
        std::vector<std::string> lines;
        for (int r = 0; r < rows; ++r) lines.push_back(row(screen, r, width));
        lines.push_back(FormatString("cursor %d,%d", screen->cursor_row, screen->cursor_column));
        return lines;
    }
};

}  // namespace vthp_test
