#pragma once
// Set-up shared by the 3270 tests: a set-up session 0 with code pages 37/1252,
// host streams written in a symbolic form, the screen read back as rows of
// text, and recording fakes for the beeps and the TN3270E state.

#include "emulation/ibm3270/ibm3270_services.h"
#include "foundation/code_page_session.h"
#include "foundation/terminal_config.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/session_modules.h"
#include "terminal/session_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ibm3270_test {

inline int beeps = 0;
inline bool tn3270e = false;

using Bytes = std::vector<BYTE>;

class Session3270Test : public ::testing::Test {
protected:
    void SetUp() override {
        Reset_core_state();
        beeps = 0;
        tn3270e = false;
        ScreenPort screen = Screen();
        screen.SignalErrorBeep = [] { ++beeps; };
        Bind_screen_port(screen);
        HostLinkPort link = Host_link();
        link.Tn3270e_negotiated = [](int) { return tn3270e; };
        Bind_host_link_port(link);
        Session_count = 1;
        Create_session_records();
        ResetTerminalConfig(EnsureCurrentTerminalConfig());
        ASSERT_TRUE(SessionSetDisplayCodePage(0, 1252));
        ASSERT_TRUE(SessionSetServerCodePage(0, 37));
        ASSERT_TRUE(Setup_3270_session(0));
        s = Sessions_3270[0];
        Current_session = 0;
    }
    void TearDown() override {
        Reset_ibm3270_services();
        Reset_session_table();
        FreeCurrentTerminalConfig();
        Reset_core_state();
    }

    // Text in the host code page.
    Bytes ebcdic(const std::string& text) const {
        Bytes out;
        for (char c : text) out.push_back(s->display_to_host[static_cast<BYTE>(c)]);
        return out;
    }

    void feed(const Bytes& record, bool end_of_record = true) {
        Parse_3270_data_stream(0, record.data(), static_cast<WORD>(record.size()), end_of_record, false, true);
    }

    Session3270* s = nullptr;
};

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The 12-bit address code of a position.
inline Bytes address(int position) {
    BYTE code[2];
    Encode_3270_address(0, code, static_cast<WORD>(position));
    return {code[0], code[1]};
}
inline Bytes sba(int position) { return Bytes{0x11} + address(position); }
inline Bytes sf(BYTE attribute) { return {0x1D, attribute}; }

// The screen as it shows: attribute positions and nulls as blanks, the
// contents of non-display fields as blanks.
inline std::vector<std::string> rows(const Session3270& s) {
    std::vector<std::string> out;
    const int columns = Columns_3270(s);
    bool hidden = false;
    // The field in force at position 0 is the last attribute of the buffer.
    for (int at = Total_3270(s) - 1; at >= 0; --at) {
        if (s.attributes[at] & AP_FIELD) {
            hidden = (s.characters[at] & FA_DISPLAY) == FA_NON_DISPLAY;
            break;
        }
    }
    std::string row;
    for (int at = 0; at < Total_3270(s); ++at) {
        char shown = ' ';
        if (s.attributes[at] & AP_FIELD) hidden = (s.characters[at] & FA_DISPLAY) == FA_NON_DISPLAY;
        else if (s.characters[at] >= 0x20 && !hidden) shown = static_cast<char>(s.characters[at]);
        row += shown;
        if (static_cast<int>(row.size()) == columns) {
            while (!row.empty() && row.back() == ' ') row.pop_back();
            out.push_back(row);
            row.clear();
        }
    }
    return out;
}

}  // namespace ibm3270_test
