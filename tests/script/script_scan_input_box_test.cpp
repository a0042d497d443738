// Scanned text put into a script's open input box: which box takes it, in
// what form, and that the box ends answered with OK.
#include "script/script_engine.h"

#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how scanned text is shaped for an input box and which open box then receives it. The
// table calls Prepare_input_box_text alone, while the fixture puts prompt records straight into
// the shared Script_instance_table and lets Fill_script_input_box choose among them. A box that
// took the text shows it in done, answer and entered.
TEST(ScanInputBox, TextAsTheBoxTakesIt) {
    struct Row {
        const char* name;
        std::u16string scanned;
        DWORD kind;
        bool taken;
        std::u16string entered;
    };
    const Row rows[] = {
        {"plain box keeps the case", u"Ab1", 0, true, u"Ab1"},
        {"upper-case box", u"Ab1", 2, true, u"AB1"},
        {"lower-case box", u"Ab1", 4, true, u"ab1"},
        {"digits box takes digits", u"0123", 8, true, u"0123"},
        {"digits box refuses a letter", u"01A3", 8, false, u""},
        {"digits box refuses nothing", u"\r12", 8, false, u""},
        {"cut at the carriage return", u"12\r34", 0, true, u"12"},
        {"cut at the line feed", u"12\n34", 8, true, u"12"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::u16string text = row.scanned;
        ASSERT_EQ(Prepare_input_box_text(&text, row.kind), row.taken);
        // A refused text is not compared, so the table makes no promise about what is left in the
        // string after a refusal.
        if (row.taken) {
            EXPECT_EQ(text, row.entered);
        }
    }
}

class ScanInputBoxFill : public ::testing::Test {
protected:
    // The table is global and holds raw pointers, so each record is freed and its slot cleared;
    // otherwise the next test would find a box already open.
    void TearDown() override {
        for (PendingPromptRecord*& box : Script_instance_table[1].input_box) {
            delete box;
            box = nullptr;
        }
    }
    PendingPromptRecord* open_box(int slot, DWORD kind) {
        auto* box = new PendingPromptRecord();
        box->input = true;
        box->kind = kind;
        Script_instance_table[1].input_box[slot] = box;
        return box;
    }
};

TEST_F(ScanInputBoxFill, FirstBoxThatTakesTheTextIsAnswered) {
    EXPECT_FALSE(Script_input_box_open(1));
    PendingPromptRecord* digits = open_box(0, 8);
    PendingPromptRecord* plain = open_box(3, 0);
    EXPECT_TRUE(Script_input_box_open(1));
    EXPECT_FALSE(Script_input_box_open(0));

    ASSERT_TRUE(Fill_script_input_box(1, u"AB12"));
    EXPECT_FALSE(digits->done);
    EXPECT_TRUE(plain->done);
    EXPECT_EQ(plain->answer, IDOK);
    EXPECT_EQ(plain->entered, u"AB12");

    // The plain box in slot 3 is already done, so 42 goes to the digits box in slot 0 that passed
    // over AB12.
    ASSERT_TRUE(Fill_script_input_box(1, u"42"));
    EXPECT_TRUE(digits->done);
    EXPECT_EQ(digits->answer, IDOK);
    EXPECT_EQ(digits->entered, u"42");
    EXPECT_FALSE(Script_input_box_open(1));
    EXPECT_FALSE(Fill_script_input_box(1, u"42"));
}

TEST_F(ScanInputBoxFill, NoBoxTakesALetterForDigits) {
    PendingPromptRecord* digits = open_box(2, 8);
    EXPECT_FALSE(Fill_script_input_box(1, u"4A"));
    EXPECT_FALSE(digits->done);
    EXPECT_FALSE(Fill_script_input_box(7, u"4"));
}

}  // namespace
