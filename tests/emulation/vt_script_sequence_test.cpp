// Device sequences a script runs outside the data stream: a VT session runs
// them on its own screen record; any other session on a scratch record that
// refuses what would act on the record or leave something open (C0
// controls, buttons, the COM pass-through); replies are collected, never
// sent, and never longer than the capture.

#include "vthp_test_support.h"

#include "emulation/vthp/vthp_services.h"
#include "session/device_port.h"
#include "session/host_link_record.h"
#include "session/script_host_port.h"
#include "session/session_state.h"

#include <cstring>

using vthp_test::record;
using vthp_test::VthpTest;

namespace {

class VtScriptSequence : public VthpTest {
protected:
    void SetUp() override {
        VthpTest::SetUp();
        saved_telnet_ = Telnet_sessions[0];
        Telnet_sessions[0] = &telnet_;
        Current_session = 0;
        Com_port_in_use = 0;
        DevicePort& d = Devices();
        d.Device_mac_address = [](BYTE mac[6]) {
            const BYTE value[6] = {0x00, 0x1A, 0x2B, 0xC3, 0xD4, 0xE5};
            std::memcpy(mac, value, 6);
            return true;
        };
        d.Open_com_pass_through = [] {
            record("com open");
            return true;
        };
        d.Com_port_close = [] { record("com close"); };
    }
    void TearDown() override {
        Telnet_sessions[0] = saved_telnet_;
        Com_port_in_use = 0;
        VthpTest::TearDown();
    }
    TelnetSession telnet_;
    TelnetSession* saved_telnet_ = nullptr;
    struct Ran {
        bool valid;
        std::string reply;
        std::vector<std::string> calls;
    };
    Ran Run(const std::string& text) {
        vthp_test::calls.clear();
        char reply[SCRIPT_ESCAPE_REPLY_SIZE];
        std::memset(reply, 'Z', sizeof reply);
        Ran r;
        r.valid = Script_host().Run_escape_sequence(0, reinterpret_cast<const BYTE*>(text.data()),
                                                    static_cast<int>(text.size()), reply);
        r.reply.assign(reply, strnlen(reply, sizeof reply));
        r.calls = vthp_test::calls;
        return r;
    }
};

TEST_F(VtScriptSequence, ScratchRecordOfANonVtSession) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        std::string reply;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"the MAC address is collected, not sent", "%1M", true, "\x1b%?00:1A:2B:C3:D4:E5M", {}},
        {"the COM pass-through would stay open: refused", "%5P", false, "", {}},
        {"a C0 control: refused", "%7C", false, "", {}},
        {"a button: refused", "%1;1;5Nabc", false, "", {}},
        {"no final letter", "%12;3", false, "", {}},
        {"not a device sequence", "[2J", false, "", {}},
    };
    telnet_.term_type = 2;  // an IBM type
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran r = Run(c.text);
        EXPECT_EQ(r.valid, c.valid);
        EXPECT_EQ(r.reply, c.reply);
        EXPECT_EQ(r.calls, c.calls);
        EXPECT_EQ(Com_port_in_use, 0);
    }
}

TEST_F(VtScriptSequence, VtSessionUsesItsOwnRecord) {
    session(0);
    telnet_.term_type = 20;  // VT220
    const Ran r = Run("%5P");
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.calls, std::vector<std::string>{"com open"});
    EXPECT_EQ(Com_port_in_use, 1);
    // Nothing was sent to the host meanwhile, and the parser's block is back.
    const Ran mac = Run("%1M");
    EXPECT_EQ(mac.reply, "\x1b%?00:1A:2B:C3:D4:E5M");
    EXPECT_EQ(mac.calls, std::vector<std::string>{});
}

}  // namespace
