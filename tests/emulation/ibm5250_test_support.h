#pragma once
// Set-up shared by the 5250 tests: two 5250 sessions with identity host
// tables (host byte = display byte, so screens read as the bytes the test
// wrote), the replies to the host recorded as hex lines, and records built
// from a header description.

#include "emulation/ibm5250/ds5250_commands.h"
#include "emulation/ibm5250/ds5250_wire.h"
#include "emulation/ibm5250/dspt_record.h"
#include "emulation/ibm5250/field_checks.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/ibm5250/ibm5250_session.h"
#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/format.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/session_modules.h"
#include "support/core_ports.h"
#include "terminal/session_table.h"
#include "terminal/terminal_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ibm5250_test {

inline std::vector<std::string> replies;

inline std::string hex(const BYTE* data, int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += FormatString(i ? " %02X" : "%02X", data[i]);
    return text;
}

using Bytes = std::vector<BYTE>;

// A record: header with the given opcode, flags, variable-header length and
// stated length (-1: the true length), then the data.
inline Bytes record(BYTE opcode, const Bytes& data, WORD flags = 0, BYTE vhl = 4, int stated = -1) {
    const int header = 10 + (vhl > 4 ? vhl - 4 : 0);
    const int length = stated >= 0 ? stated : static_cast<int>(data.size()) + header;
    Bytes out = {static_cast<BYTE>(length >> 8), static_cast<BYTE>(length), 0x12, 0xA0, 0, 0, vhl,
                 static_cast<BYTE>(flags), static_cast<BYTE>(flags >> 8), opcode};
    for (int i = 4; i < vhl; ++i) out.push_back(0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A row of the session's screen as text: empty cells '.', others as bytes.
inline std::string row_text(int index, int row, int columns = 20) {
    const Screen5250* screen = Screen5250_table[index];
    std::string out;
    const int width = Columns_5250(*screen);
    for (int c = 0; c < columns; ++c) {
        const BYTE b = screen->presentation_space[row * width + c];
        out += b == 0 ? '.' : (b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?');
    }
    return out;
}

class Ibm5250Test : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        Session_count = 4;
        Create_session_records();
        ResetTerminalConfig(EnsureCurrentTerminalConfig());
        Host_link().Send_to_host = [](int session, bool eor, const void* data, int length) {
            replies.push_back(FormatString("%d%s %s", session, eor ? " eor" : "",
                                           hex(static_cast<const BYTE*>(data), length).c_str()));
            return length;
        };
        Init_dspt_layer(0, nullptr);
        Init_5250_data_stream(0, nullptr);
        for (int i = 0; i < 2; ++i) {
            Telnet_sessions[i] = new TelnetSession();
            Telnet_sessions[i]->term_type = 3;  // IBM-3179-2
            setup(i);
        }
    }
    void TearDown() override {
        for (TelnetSession*& t : Telnet_sessions) {
            delete t;
            t = nullptr;
        }
        reset();
        ResetLogForTesting();
    }
    static void reset() {
        Bind_terminal_ports();
        Bind_ibm5250_emulation();
        Reset_core_state();
        replies.clear();
    }
    // A fresh 5250 screen with identity tables, connected, 24 x 80.
    static void setup(int index) {
        ASSERT_TRUE(Setup_5250_session(index, EMULATION_5250));
        DataStream5250& stream = *Data_streams_5250[index];
        for (int i = 0; i < 256; ++i) stream.host_to_display[i] = stream.display_to_host[i] = static_cast<BYTE>(i);
        stream.table_code_page = SessionGetServerCodePage(index);
        // A cleared screen: no format table, the write position at the first cell.
        Clear_5250_unit(*Screen5250_table[index], 0);
        Session_table[index]->host_state = 3;
        Session_table[index]->setup_word = 4096;
    }
    static void feed(int index, const Bytes& bytes, bool eor) {
        Handle_dspt_parcel(index, bytes.data(), static_cast<WORD>(bytes.size()), eor);
    }
};

}  // namespace ibm5250_test
