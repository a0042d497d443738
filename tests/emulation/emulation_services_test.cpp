// What the terminal core relies on of the emulations before their own code
// exists: set-up stores the session's type in the session table and creates
// the records the core reads, tear-down frees them, and the 3270 field tests
// read the screen buffer.

#include "emulation/ibm3270/ibm3270_services.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/vthp/vthp_services.h"
#include "terminal/session_table.h"

#include <gtest/gtest.h>

namespace {

class EmulationServicesTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        Reset_ibm5250_services();
        Reset_ibm3270_services();
        Reset_vthp_services();
        Reset_session_table();
    }
};

TEST_F(EmulationServicesTest, SetUpStoresTheTypeAndCreatesTheRecord) {
    Session_count = 2;
    Create_session_records();
    EXPECT_TRUE(Setup_5250_session(0, EMULATION_5250));
    EXPECT_EQ(EMULATION_5250, Session_table[0]->emulation_type);
    EXPECT_NE(nullptr, Screen5250_table[0]);
    EXPECT_EQ(-1, Screen5250_table[0]->operator_error_code);
    EXPECT_TRUE(Setup_3270_session(1));
    EXPECT_EQ(EMULATION_3270, Session_table[1]->emulation_type);
    EXPECT_NE(0, Session_table[1]->record_mode);
    EXPECT_TRUE(Setup_vthp_session(0, EMULATION_VTHP));
    EXPECT_EQ(EMULATION_VTHP, Session_table[0]->emulation_type);
    // No record in the session table (a session start-up could not allocate),
    // or an index outside 0-3: nothing is set up.
    EXPECT_FALSE(Setup_5250_session(2, EMULATION_5250));
    EXPECT_FALSE(Setup_3270_session(-1));
    EXPECT_FALSE(Setup_vthp_session(4, EMULATION_VTHP));
    Free_5250_screen(0);
    Shutdown_3270_session(1);
    Shutdown_vthp_session(0);
    EXPECT_EQ(nullptr, Screen5250_table[0]);
    EXPECT_EQ(nullptr, Sessions_3270[1]);
    EXPECT_EQ(nullptr, Vt_screens[0]);
}

TEST_F(EmulationServicesTest, AttributeRangeCoversThirtyTwoBytes) {
    Set_5250_attribute_range(0xE0);
    EXPECT_EQ(0xFF, Last_5250_attribute);
    Set_5250_attribute_range(0xF0);
    EXPECT_EQ(0x0F, Last_5250_attribute) << "kept as 8 bits";
}

TEST_F(EmulationServicesTest, The3270AttributeSearchWrapsBackwards) {
    Create_session_records();
    ASSERT_TRUE(Setup_3270_session(0));
    Session3270* session = Sessions_3270[0];
    const int last = 24 * 80 - 1;
    WORD position = 5;
    EXPECT_EQ(0, Find_3270_attribute_before(0, &position)) << "unformatted";
    EXPECT_FALSE(Has_3270_input_field(0));

    session->attributes[last - 1] = 0x80;
    session->characters[last - 1] = 0xA0;  // protected
    position = 5;
    EXPECT_EQ(0xA0, Find_3270_attribute_before(0, &position));
    EXPECT_EQ(last - 1, position);
    EXPECT_FALSE(Has_3270_input_field(0));

    session->attributes[3] = 0x80;
    session->characters[3] = 0x80;  // unprotected
    session->cursor = 4;
    EXPECT_TRUE(Has_3270_input_field(0));
    EXPECT_TRUE(Is_3270_cursor_in_input_field(0)) << "the only input field is the last one";

    Set_3270_cursor(0, 2, 5);
    EXPECT_EQ(165, session->cursor);
    Set_3270_cursor(0, 100, 0);  // past the buffer: refused
    EXPECT_EQ(165, session->cursor);
    Set_3270_cursor(0, 0, 80);  // past the row: refused
    EXPECT_EQ(165, session->cursor);
    EXPECT_EQ(0, Find_3270_attribute_before(3, &position)) << "no record";
}

}  // namespace
