// The emulation type: its numbers (the session record's, which leave the
// program in the monitor's record image and the capture file), the checked
// turn of a number into a type, the groupings callers ask about, and the
// shared web-session question.

#include "session/emulation_port.h"
#include "session/emulation_types.h"
#include "session/session_modules.h"
#include "session/session_state.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct TypeRow {
    const char* name;
    EmulationType type;
    std::uint32_t number;
    bool ibm;
    bool host;
};

constexpr TypeRow TYPES[] = {
    {"none", EMULATION_NONE, 0, false, false}, {"5250", EMULATION_5250, 1, true, true},
    {"3270", EMULATION_3270, 2, true, true},   {"VT/HP", EMULATION_VTHP, 4, false, true},
    {"web", EMULATION_WEB, 5, false, false},
};

TEST(EmulationTypes, EachTypeKeepsTheRecordsNumberAndComesBackFromIt) {
    for (const TypeRow& row : TYPES) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.number, Emulation_type_number(row.type));
        EmulationType back = static_cast<EmulationType>(99);
        ASSERT_TRUE(Emulation_type_from_number(row.number, &back));
        EXPECT_EQ(row.type, back);
        EXPECT_TRUE(Is_known_emulation(row.type));
        EXPECT_EQ(row.ibm, Is_ibm_emulation(row.type));
        EXPECT_EQ(row.host, Is_host_emulation(row.type));
        EXPECT_LT(row.number, EMULATION_TYPE_COUNT) << "inside the tables indexed by number";
    }
}

TEST(EmulationTypes, NumberNamingNoTypeIsRefusedAndLeavesTheTypeAlone) {
    // 3 is the unused number inside the range; the others lie past it.
    for (const std::uint32_t number : {3u, 6u, 7u, 0x100u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(number);
        EmulationType type = EMULATION_VTHP;
        EXPECT_FALSE(Emulation_type_from_number(number, &type));
        EXPECT_EQ(EMULATION_VTHP, type);
        const auto held = static_cast<EmulationType>(number);
        EXPECT_FALSE(Is_known_emulation(held));
        EXPECT_FALSE(Is_ibm_emulation(held));
        EXPECT_FALSE(Is_host_emulation(held));
    }
}

TEST(EmulationTypes, TypeNoEmulationServesGetsTheDefaultTable) {
    Reset_ports();
    EmulationPort own{};
    own.Columns = [](int) -> BYTE { return 77; };
    Bind_emulation_port(EMULATION_VTHP, own);
    EXPECT_EQ(77, Emulation_port(EMULATION_VTHP).Columns(0));
    // A record holding a number no type names (written by hand, never by the
    // program) reaches the working defaults, for any number.
    for (const std::uint32_t number : {3u, 6u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(0, Emulation_port(static_cast<EmulationType>(number)).Columns(0));
    }
    // Binding under such a number changes no table.
    Bind_emulation_port(static_cast<EmulationType>(6), own);
    EXPECT_EQ(0, Emulation_port(static_cast<EmulationType>(6)).Columns(0));
    Reset_ports();
}

TEST(EmulationTypes, WebSessionIsAskedOfTheSessionsRecord) {
    SessionRecord records[2] = {};
    SessionRecord* saved[SESSION_TABLE_SIZE];
    for (int i = 0; i < SESSION_TABLE_SIZE; ++i) saved[i] = Session_table[i];
    Session_table[0] = &records[0];
    Session_table[1] = &records[1];
    Session_table[2] = nullptr;
    records[0].emulation_type = EMULATION_WEB;
    records[1].emulation_type = EMULATION_VTHP;
    EXPECT_TRUE(Is_web_session(0));
    EXPECT_FALSE(Is_web_session(1));
    EXPECT_FALSE(Is_web_session(2)) << "no record";
    EXPECT_FALSE(Is_web_session(-1));
    EXPECT_FALSE(Is_web_session(SESSION_TABLE_SIZE));
    EXPECT_EQ(EMULATION_NONE, Session_emulation_type(2));
    for (int i = 0; i < SESSION_TABLE_SIZE; ++i) Session_table[i] = saved[i];
}

}  // namespace
