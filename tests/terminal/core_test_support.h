#pragma once
// Shared set-up of the terminal-core tests: a clean registry and clock, every
// module of the core and of its neighbours back to its start-up state, and a
// recorder for the neighbours' calls (each fake writes one line of text, so a
// failure reads as a diff of two lists).

#include "connection/core_connection_services.h"
#include "connection/network_services.h"
#include "devices/core_device_services.h"
#include "emulation/ibm3270/ibm3270_services.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/code_page_translator.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/format.h"
#include "session/session_state.h"
#include "support/core_ports.h"
#include "support/temp_dir.h"
#include "terminal/core_services.h"
#include "emulation/ibm_common/ebcdic_tables.h"
#include "terminal/idle_loop.h"
#include "terminal/local_key_commands.h"
#include "terminal/pending_input.h"
#include "terminal/session_linking.h"
#include "terminal/session_table.h"
#include "terminal/terminal_config_services.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace core_test {

// A type value inside the known range that no emulation serves (3 is unused):
// a session of it gets the default port, like any unknown type.
constexpr EmulationType UNSERVED_EMULATION_TYPE = static_cast<EmulationType>(3);

inline std::vector<std::string> calls;

inline void record(const char* format, ...) {
    va_list args;
    va_start(args, format);
    calls.push_back(FormatStringV(format, args));
    va_end(args);
}

// Every port bound as the program binds it, every module back to its
// start-up state.
inline void reset_all() {
    test_support::Bind_core_ports();
    Reset_core_state();
    calls.clear();
}

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_all();
        Winsock_startup();  // the connection layer starts only on a started network
    }
    void TearDown() override {
        reset_all();
        ResetLogForTesting();
    }

    // Session records, connection records and a default configuration, as
    // start-up leaves them, without the files start-up reads.
    void make_sessions(int count = SESSION_TABLE_SIZE) {
        Session_count = count;
        Create_session_records();
        Telnet_layer_init(0, nullptr);
        ResetTerminalConfig(EnsureCurrentTerminalConfig());
    }

    // A session with the given emulation set up through the emulation's own
    // set-up (records created), or the type stored alone.
    void set_type(int index, EmulationType type) {
        switch (type) {
        case EMULATION_5250:
            ASSERT_TRUE(Setup_5250_session(index, type));
            break;
        case EMULATION_3270:
            ASSERT_TRUE(Setup_3270_session(index));
            break;
        case EMULATION_VTHP:
            ASSERT_TRUE(Setup_vthp_session(index, EMULATION_VTHP));
            break;
        default:
            Session_table[index]->emulation_type = type;
        }
    }

    void connect(int index, std::int64_t connect_time) {
        TelnetSession* session = Get_telnet_session(index);
        session->state = 3;
        session->connect_time = connect_time;
    }

    test_support::ScopedKelvaraHome home_;
    ScopedFakeClock clock_;
};

}  // namespace core_test
