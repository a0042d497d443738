// Verification tests on a fake host screen: the list's rules (alternatives,
// the host-profile-only case, resets) and each kind's edge cases, with the
// report lines they write.
#include "platform/text_kit.h"
#include "reformatter/verify_tests.h"

#include "reformat_test_support.h"
#include "session/script_port.h"

#include <gtest/gtest.h>

#include <functional>

using reformat_test::FakeScreen;

namespace {

// One row of the fake persistent-variable table. The kind doubles as the lookup's return value and
// decides which member is read: text for kind 1, number for the other kinds. A row leaves the
// unused member at "" or 0.
struct Variable {
    const char* name;
    int kind;  // 1 text, 2 integer, 3 boolean
    const char* text;
    std::int32_t number;
};
// At namespace scope because the lookup installed in SetUp captures nothing. SetUp empties it, so
// a test fills in its rows in its own body.
std::vector<Variable> g_variables;

class VerifyTestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset_ports();
        g_variables.clear();
        // Searches the rows in order, and the first name that matches wins. An unknown name
        // returns 0 and leaves both outputs untouched; the "missing variable is empty" case
        // expects that to read as "".
        Scripts().Persistent_variable = [](const char* name, bool, std::string* text, std::int32_t* number) {
            for (const Variable& v : g_variables) {
                // Case is ignored here, so "count" and "COUNT" both find the row "Count".
                if (!Equal_no_case(v.name, name)) continue;
                // Booleans share the number output with integers, so the row "Flag" with number 1
                // stands for true.
                if (v.kind == 1) *text = v.text;
                else *number = v.number;
                return v.kind;
            }
            return 0;
        };
    }
    void TearDown() override { Reset_ports(); }

public:
    // Public because the case tables' lambdas call the helpers through a plain VerifyTestsTest
    // reference. The list takes ownership, so the returned pointer is good only while the list
    // keeps the test. The cast relies on Append handing back the test it was just given.
    template <typename T>
    T* add(CVerifyScreenTestList& list) {
        return static_cast<T*>(list.Append(std::make_unique<T>(&list)));
    }
    // Positions count from 0, and the default size is a single cell. Both ends of the range are
    // inclusive: column 50 with width 10 covers 50 to 59.
    CVerifyScreenTestCursor* cursor(CVerifyScreenTestList& list, int row, int column, int height = 1, int width = 1) {
        auto* t = add<CVerifyScreenTestCursor>(list);
        t->row = row;
        t->column = column;
        t->height = height;
        t->width = width;
        return t;
    }
    // Takes the expected text from the screen as it is now, so the test passes until the screen or
    // the expected copy is changed. A failed capture is recorded with EXPECT, as ASSERT cannot be
    // used in a function that returns a value.
    CVerifyScreenTestTextMatches* matches(CVerifyScreenTestList& list, const FakeScreen& screen, int row, int column,
                                          int length) {
        auto* t = add<CVerifyScreenTestTextMatches>(list);
        const ScreenCellView v = screen.view();
        EXPECT_TRUE(t->SetFromScreen(v, row, column, length));
        return t;
    }
};

}  // namespace

// Cursor tests are alternatives to each other, and so are host profile tests: one match in the
// kind is enough. A failing text test ends the list at once, and a matching profile does not carry
// a list by itself.
TEST_F(VerifyTestsTest, ListRules) {
    FakeScreen screen(24, 80);
    screen.put(0, 30, "Sign On");
    // Row 5, column 53 lies inside the range 50 to 59 used below and misses the tests on rows 20
    // and 6.
    screen.cursor_row = 5;
    screen.cursor_column = 53;
    // The texts in report_lacks show that a test was never evaluated, which the result alone could
    // not tell.
    struct Case {
        const char* name;
        std::function<void(VerifyTestsTest&, CVerifyScreenTestList&)> build;
        const char* profile;
        bool expected;
        std::vector<std::string> report_has;
        std::vector<std::string> report_lacks;
    };
    const Case cases[] = {
        {"an empty list passes", [](auto&, auto&) {}, nullptr, true, {"\tVerification test succeeded.\r\n"}, {}},
        {"host profile alone is insufficient",
         [](auto& t, auto& l) { t.template add<CVerifyScreenTestHostProfile>(l)->SetName("PROD"); }, "PROD", false,
         {"Host Profile \"PROD\" matches.  Test succeeded.",
          "\tOnly Host Profile matched, so verification test is insufficient.\r\n\tVerification test failed.\r\n"},
         {}},
        {"two cursor tests: the first passes, the second is not evaluated",
         [](auto& t, auto& l) {
             // The cursor's column 53 is within 50 to 59, so the second test has nothing left to
             // decide and "row 20" must not appear in the report.
             t.cursor(l, 5, 50, 1, 10);
             t.cursor(l, 20, 0);
         },
         nullptr, true, {"inside range row 5 to 5, column 50 to 59"}, {"row 20"}},
        {"two cursor tests: the second passes",
         [](auto& t, auto& l) {
             // The same idea in reverse order: a failed alternative does not end the list, so the
             // report holds the lines of both tests.
             t.cursor(l, 20, 0);
             t.cursor(l, 5, 53);
         },
         nullptr, true, {"outside range row 20 to 20", "inside range row 5 to 5, column 53 to 53"}, {}},
        {"two cursor tests: neither passes",
         [](auto& t, auto& l) {
             // The second range misses the cursor by one row, leaving no alternative that passes.
             t.cursor(l, 20, 0);
             t.cursor(l, 6, 53);
         },
         nullptr, false, {"\tVerification test failed.\r\n"}, {}},
        {"two host profiles: one matches, with a cursor test",
         [](auto& t, auto& l) {
             // TEST fails and PROD matches, which satisfies the profile kind. The cursor test is
             // needed as well, since profiles alone are insufficient.
             t.template add<CVerifyScreenTestHostProfile>(l)->SetName("TEST");
             t.template add<CVerifyScreenTestHostProfile>(l)->SetName("PROD");
             t.cursor(l, 5, 53);
         },
         "PROD", true, {"does not match the expected Host Profile of \"TEST\"", "\"PROD\" matches"}, {}},
        {"no profile: the profile test fails",
         [](auto& t, auto& l) {
             // With a null profile name the profile test fails with an access error, and the
             // passing cursor test does not make up for it.
             t.template add<CVerifyScreenTestHostProfile>(l)->SetName("PROD");
             t.cursor(l, 5, 53);
         },
         nullptr, false, {"Host Profile:  Error accessing Host Profile.  Test failed."}, {}},
        {"a failing text test ends the list",
         [&screen](auto& t, auto& l) {
             // Only the expected copy is altered; the screen still shows "Sign On", which is what
             // the report quotes. The cursor test would pass, so the absence of "Cursor:" shows
             // the list stopped before it.
             t.matches(l, screen, 0, 30, 7)->characters[0] = u'X';
             t.cursor(l, 5, 53);
         },
         nullptr, false, {"Text Match:  Screen text \"Sign On\" (Row 0, Column 30, Length 7) doesn't match", "\tVerification test failed.\r\n"},
         {"Cursor:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVerifyScreenTestList list;
        c.build(*this, list);
        // The context keeps a pointer to this view, so the view has to live until Evaluate
        // returns.
        const ScreenCellView view = screen.view();
        VerifyContext context;
        context.screen = &view;
        context.profile_name = c.profile;
        std::string report;
        EXPECT_EQ(list.Evaluate(context, &report), c.expected) << report;
        for (const std::string& text : c.report_has) EXPECT_NE(report.find(text), std::string::npos) << report;
        for (const std::string& text : c.report_lacks) EXPECT_EQ(report.find(text), std::string::npos) << report;
    }
}

// A text-unchanged test saves its region on the first evaluation and compares with it afterwards.
// Any failure by a text test in the list drops the saved text, whether the failure is its own or
// another test's.
TEST_F(VerifyTestsTest, AFailingTextTestResetsTheTextUnchangedTests) {
    FakeScreen screen(24, 80);
    screen.put(3, 0, "ORDER 1");
    screen.put(0, 0, "MENU");
    CVerifyScreenTestList list;
    auto* unchanged = add<CVerifyScreenTestTextNoChange>(list);
    unchanged->row = 3;
    unchanged->length = 7;
    // A second text test on another region, so that the list can later fail while the
    // text-unchanged test itself passes.
    matches(list, screen, 0, 0, 4);
    ScreenCellView view = screen.view();
    VerifyContext context;
    // The context points at the variable, so assigning a new view to it below is enough for the
    // next evaluation to use it.
    context.screen = &view;
    std::string report;
    EXPECT_TRUE(list.Evaluate(context, &report));
    EXPECT_NE(report.find("Saving text \"ORDER 1\" (Row 3, Column 0, Length 7) for later tests."), std::string::npos);
    EXPECT_TRUE(unchanged->saved);

    // One character differs from the saved "ORDER 1", while "MENU" still matches, so the
    // text-unchanged test alone causes the failure.
    screen.put(3, 0, "ORDER 2");
    view = screen.view();
    report.clear();
    EXPECT_FALSE(list.Evaluate(context, &report));
    EXPECT_NE(report.find("Text \"ORDER 2\" (Row 3, Column 0, Length 7) differs from saved text \"ORDER 1\".  Test failed."),
              std::string::npos)
        << report;
    EXPECT_FALSE(unchanged->saved) << "the failed list forgets the saved text";
    // The next evaluation saves anew and passes.
    EXPECT_TRUE(list.Evaluate(context, nullptr));

    // A failing text test later in the list resets it too.
    screen.put(0, 0, "HELP");
    // Row 3 still holds "ORDER 2", as saved by the evaluation before. The failure comes from
    // "HELP" in place of "MENU", and it clears the saved text all the same.
    view = screen.view();
    EXPECT_FALSE(list.Evaluate(context, nullptr));
    EXPECT_FALSE(unchanged->saved);
}

// Evaluates each test by itself, built with a null list, so no list rule affects the result.
TEST_F(VerifyTestsTest, EachKind) {
    FakeScreen screen(24, 80);
    screen.put(0, 0, "MAIN MENU", 0x00A10007);
    screen.put(23, 70, "   ");
    // Fills columns 76 to 79, the last four of the row, so that longer regions starting here run
    // past its end.
    screen.put(10, 76, "ABCD");
    screen.cursor_row = 2;
    screen.cursor_column = 3;
    // The field cases ask for length 8 at row 5, which is there, and for length 5 at row 6, where
    // the entry has 4.
    const ScreenFieldEntry fields[] = {{5, 10, 8, 0, 1}, {6, 10, 4, 0, 2}};
    // The integer 255 is expected once as "255" and once as "0xff"; both spellings must match the
    // same stored number.
    g_variables = {{"Count", 2, "", 255}, {"Mode", 1, "Entry", 0}, {"Flag", 3, "", 1}};
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CVerifyScreenTestBase>()> make;
        bool expected;
        const char* report;  // a part of the report line
    };
    // An empty expected text turns the test into "the region isn't blank": it passes over "MAIN"
    // and fails over three spaces.
    const auto text_different = [](int row, int column, int length, const char16_t* text) {
        auto t = std::make_unique<CVerifyScreenTestTextDifferent>(nullptr);
        t->row = row;
        t->column = column;
        t->length = length;
        t->SetText(text);
        return t;
    };
    const auto variable = [](const char* name, const char* value) {
        auto t = std::make_unique<CVerifyScreenTestPersistentVariable>(nullptr);
        t->Set(name, value);
        return t;
    };
    // Arguments are cast to the members' types, so row and column must fit a BYTE and length a
    // WORD.
    const auto field = [](int row, int column, int length) {
        auto t = std::make_unique<CVerifyScreenTestField>(nullptr);
        t->row = static_cast<BYTE>(row);
        t->column = static_cast<BYTE>(column);
        t->length = static_cast<WORD>(length);
        return t;
    };
    // The kinds differ at the right edge. Text matches and text unchanged fail with an access
    // error, while text different compares the cells that exist: column 76 with length 10 leaves
    // 76 to 79, "ABCD". On row 30 of 24 it reads "", which differs from "X", so it passes.
    const Case cases[] = {
        {"text matches with its attributes",
         [&] {
             auto t = std::make_unique<CVerifyScreenTestTextMatches>(nullptr);
             const ScreenCellView v = screen.view();
             t->SetFromScreen(v, 0, 0, 9);
             return t;
         },
         true, "Screen text \"MAIN MENU\" (Row 0, Column 0, Length 9) matches verification text."},
        {"text matches: attribute upper half differs",
         [&] {
             auto t = std::make_unique<CVerifyScreenTestTextMatches>(nullptr);
             const ScreenCellView v = screen.view();
             t->SetFromScreen(v, 0, 0, 9);
             // The expected attribute of one cell out of nine is cleared while the text stays
             // equal, so the attributes decide the failure.
             t->attributes[4] = 0;
             return t;
         },
         false, "Attributes (Row 0, Column 0, Length 9) don't match."},
        {"text matches past the row's end fails",
         [&] {
             // Set by hand rather than captured: six cells from column 76 reach column 81, two
             // beyond the last.
             auto t = std::make_unique<CVerifyScreenTestTextMatches>(nullptr);
             t->row = 10;
             t->column = 76;
             t->length = 6;
             return t;
         },
         false, "Text Match:  Error accessing screen buffer.  Test failed."},
        {"text unchanged past the row's end fails",
         [&] {
             // Three cells from column 78 reach column 80, just one beyond the last.
             auto t = std::make_unique<CVerifyScreenTestTextNoChange>(nullptr);
             t->row = 10;
             t->column = 78;
             t->length = 3;
             return t;
         },
         false, "Text Hasn't Changed:  Error accessing screen buffer."},
        {"text different, empty text, visible text there", [&] { return text_different(0, 0, 4, u""); }, true,
         "Screen text \"MAIN\" (Row 0, Column 0, Length 4) doesn't match verification text \"\".  Test succeeded."},
        {"text different, empty text, blank region", [&] { return text_different(23, 70, 3, u""); }, false,
         "matches verification text \"\".  Test failed."},
        {"text different past the row's end reads only the cells inside",
         [&] { return text_different(10, 76, 10, u"ABCD"); }, false, "Screen text \"ABCD\" (Row 10, Column 76, Length 10) matches"},
        {"text different on a row off the screen", [&] { return text_different(30, 0, 5, u"X"); }, true,
         "Screen text \"\" (Row 30"},
        {"field of kind 1 matches", [&] { return field(5, 10, 8); }, true,
         "Screen field match found at row 5, column 10 (length 8)."},
        {"field with another length", [&] { return field(6, 10, 5); }, false,
         "No screen fields match field at row 6, column 10 (Length 5)."},
        {"integer 255 as decimal", [&] { return variable("count", "255"); }, true,
         "Persistent variable count has the expected value of \"255\"."},
        {"integer 255 as 0xff", [&] { return variable("COUNT", "0xff"); }, true, "expected value of \"0xff\""},
        {"text variable ignores case", [&] { return variable("mode", "ENTRY"); }, true, "expected value"},
        {"boolean variable", [&] { return variable("flag", "true"); }, true, "expected value of \"true\""},
        {"missing variable is empty", [&] { return variable("none", "x"); }, false,
         "has a value of \"\" instead of the expected value of \"x\""},
        {"no new data", [&] { return std::make_unique<CVerifyScreenTestNoNewData>(nullptr); }, true,
         "No Server Updates:  Test succeeded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto test = c.make();
        const ScreenCellView view = screen.view();
        VerifyContext context;
        context.screen = &view;
        context.fields = fields;
        context.field_count = 2;
        std::string report;
        EXPECT_EQ(test->Evaluate(context, &report), c.expected) << report;
        EXPECT_NE(report.find(c.report), std::string::npos) << report;
        // Whatever the outcome, a test's report ends with a line break.
        EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
    }
}

TEST_F(VerifyTestsTest, RangesAndDescriptions) {
    CVerifyScreenTestField field(nullptr);
    field.row = 3;
    field.column = 70;
    // The field starts in column 70 and wraps: 10 cells on row 3, 80 on row 4 and 10 on row 5. Its
    // range therefore spans full rows, columns 0 to 79.
    field.length = 100;
    const ScreenRange wrapped = field.GetRange(80);
    EXPECT_EQ(wrapped.left, 0);
    EXPECT_EQ(wrapped.right, 79);
    // Counted from the start of row 3, the last cell is 70 + 100 - 1 = 169. This gives 3 + 1 + 89
    // / 80 = 5 in integer division.
    EXPECT_EQ(wrapped.bottom, 3 + 1 + (169 - 80) / 80);
    CVerifyScreenTestCursor cursor(nullptr);
    cursor.row = 1;
    cursor.column = 2;
    // Descriptions count rows and columns from 1, unlike the members and the report lines.
    EXPECT_EQ(cursor.Describe(), u"Cursor at Row 2, Column 3");
    CVerifyScreenTestTextDifferent blank(nullptr);
    blank.length = 4;
    EXPECT_EQ(blank.Describe(), u"Row 1, Column 1:  Text isn't blank (Length 4)");
    CVerifyScreenTestNoNewData none(nullptr);
    // A test without a screen region answers with left at -1.
    EXPECT_EQ(none.GetRange(80).left, -1);
    // Copies compare equal; a text-unchanged test compares its region only.
    CVerifyScreenTestTextNoChange unchanged(nullptr);
    unchanged.length = 3;
    auto copy = unchanged.Clone(nullptr);
    // Set after the copy was made, so the two differ in their saved state and must still compare
    // equal.
    unchanged.saved = true;
    EXPECT_TRUE(copy->IsEqual(unchanged));
    EXPECT_FALSE(copy->IsEqual(cursor));
}
