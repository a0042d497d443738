// The runtime on a fake screen and a fake 5250 field table: recognition,
// switching, field initial values, the identity case, reloads, the
// supporting-action record and the timed re-check.
#include "reformatter/reformatter_runtime.h"

#include "platform/clock.h"
#include "platform/message_box.h"
#include "reformat_test_support.h"
#include "session/emulation_port.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/session_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

using reformat_test::FakeScreen;

namespace {

// One entry of the fake 5250 field table. Its index in g_fields is the number that Capture_field
// is asked for, and the number that Put_field_text reports back in g_puts.
struct Field {
    BYTE row, column;
    WORD length;
};

// The stubs bound in SetUp capture nothing, so what they read and what they record lives in these
// globals. SetUp sets them afresh before each test, so no count or pointer carries over from the
// test before.
FakeScreen* g_screen = nullptr;
// Written by the SetReformatScreen stub and handed back by GetReformatScreen. It points at a
// group's own modifications without owning them; null means the host screen is what is shown.
CReformattedScreen* g_shown = nullptr;
int g_menu_updates = 0;
std::vector<Field> g_fields;
int g_field_reads = 0;
std::vector<std::pair<int, std::string>> g_puts;
int g_supporting_runs = 0;
// The answer to the runtime's question whether closing actions are still at work. While true,
// queued actions stay in Pending_closing_actions, where a test can count them; while false, the
// stub frees them when asked.
bool g_closing_pending = false;

// Adds a test for the text at a fixed place, making the group's test list on first use, so further
// tests can be added to the same group. The expected attributes are 0 although FakeScreen writes
// 7; the sign-on group below is still recognised.
CVerifyScreenTestTextMatches* add_text_test(CScreenGroup& group, int row, int column, const std::string& text) {
    if (!group.tests) group.tests = std::make_unique<CVerifyScreenTestList>();
    auto test = std::make_unique<CVerifyScreenTestTextMatches>(group.tests.get());
    test->row = row;
    test->column = column;
    test->length = static_cast<int>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        test->characters[i] = static_cast<unsigned char>(text[i]);
        test->attributes[i] = 0;
    }
    // The list takes ownership; the pointer returned is for adjusting the test and is valid as
    // long as the group keeps it. The downcast holds because the object appended was made with
    // this type just above.
    return static_cast<CVerifyScreenTestTextMatches*>(group.tests->Append(std::move(test)));
}

// Gives a group one supporting action. A group with neither a screen nor actions is never a
// candidate, so tests that need no reformatted screen use this to make theirs count.
std::unique_ptr<CReformatItemList> one_script(const char* name) {
    auto list = std::make_unique<CReformatItemList>(ReformatListKind::supporting);
    auto item = std::make_unique<CSupportActionScript>();
    item->script.name = name;
    list->Append(std::move(item));
    return list;
}

// A test steers the runtime through screen, g_fields and g_closing_pending, calls it, then reads
// the outcome from g_shown, g_puts and the counters. Session 0 is the one on display.
class RuntimeTest : public ::testing::Test {
protected:
    SessionRecord record{};
    FakeScreen screen{24, 80};

    void SetUp() override {
        // The resets come before the bindings below, which have to outlive them. Tests that call
        // Reset_reformatter_runtime again midway also bind an action runner again for the same
        // reason.
        Reset_ports();
        Reset_reformatter_runtime();
        ClearQueuedMessageBoxes();
        g_screen = &screen;
        g_shown = nullptr;
        g_menu_updates = 0;
        g_fields.clear();
        g_field_reads = 0;
        g_puts.clear();
        g_supporting_runs = 0;
        g_closing_pending = false;
        record.index = 0;
        record.emulation_type = EMULATION_5250;
        Session_table[0] = &record;
        Current_session = 0;
        // The view is built on each call from the fake's vectors, so a put between two updates is
        // seen by the next one without telling the runtime.
        Screen().Screen_cells = [](ScreenCellView* view) {
            *view = g_screen->view();
            return true;
        };
        Screen().SetReformatScreen = [](CReformattedScreen* s) { g_shown = s; };
        Screen().GetReformatScreen = []() { return g_shown; };
        Screen().GetSessionRows = [](int) -> BYTE { return 24; };
        Screen().GetSessionColumns = [](int) -> BYTE { return 80; };
        Main_window().Update_menu = [] { ++g_menu_updates; };
        EmulationPort port{};
        // Counts the call before checking the range, so even a question about an empty table shows
        // up in g_field_reads. False for a number outside the table marks its end.
        port.Capture_field = [](int, int n, BYTE* row, BYTE* column, WORD* length, WORD* value) {
            ++g_field_reads;
            if (n < 0 || n >= static_cast<int>(g_fields.size())) return false;
            *row = g_fields[static_cast<std::size_t>(n)].row;
            *column = g_fields[static_cast<std::size_t>(n)].column;
            *length = g_fields[static_cast<std::size_t>(n)].length;
            *value = 0;
            return true;
        };
        port.Put_field_text = [](int, int n, const char* text) {
            g_puts.emplace_back(n, text);
            return true;
        };
        Bind_emulation_port(EMULATION_5250, port);
        // The first callback stands in for running supporting actions: it counts the call and
        // leaves current_action alone, so tests set that by hand. The second says whether closing
        // actions are pending, and frees the queue before it answers no.
        Bind_reformat_action_runner({[](CReformatterSessionSupport&) { ++g_supporting_runs; },
                                     [] {
                                         if (!g_closing_pending) FreePendingReformatActions();
                                         return g_closing_pending;
                                     }});
    }
    void TearDown() override {
        Reset_reformatter_runtime();
        // The entry holds the address of a fixture member, so it is cleared before the fixture is
        // destroyed.
        Session_table[0] = nullptr;
        Reset_ports();
        ClearQueuedMessageBoxes();
    }
    // The definitions own the group through a unique_ptr, so the reference stays good when more
    // groups are added. It ends when the runtime is reset or the definitions are reloaded.
    CScreenGroup& add_group(const char16_t* name) {
        auto group = std::make_unique<CScreenGroup>();
        group->name = name;
        Reformatter_definitions().groups.push_back(std::move(group));
        return *Reformatter_definitions().groups.back();
    }
};

}  // namespace

TEST_F(RuntimeTest, RecognisesSwitchesAndFillsFieldValues) {
    screen.put(0, 30, "Sign On");
    g_fields = {{5, 52, 10}, {6, 52, 10}};
    CScreenGroup& tests_only = add_group(u"Tests only");
    add_text_test(tests_only, 0, 30, "Sign On");  // no screen, no actions: never a candidate
    CScreenGroup& sign_on = add_group(u"Sign On");
    add_text_test(sign_on, 0, 30, "Sign On");
    sign_on.modifications = std::make_unique<CScreenModifications>(10, 40);
    sign_on.modifications->AddCopyRegion(0, 30, 0, 0, 1, 7);
    auto value = std::make_unique<CReformatActionFieldValue>(nullptr);
    // Row 6, column 52 is the second entry of g_fields, number 1 counting from zero, which is why
    // the put is expected as {1, "QSECOFR"}.
    value->row = 6;
    value->column = 52;
    value->field_length = 10;
    value->SetValue("QSECOFR");
    sign_on.modifications->Append(std::move(value));
    sign_on.closing = std::make_unique<CReformatItemList>(ReformatListKind::closing);
    sign_on.closing->Append(std::make_unique<CClosingActionScript>());

    // True reports that the group was switched on, off or over again, not that the picture
    // differs: the identity case below also returns true while nothing is shown.
    EXPECT_TRUE(Update_screen_reformatting());
    EXPECT_EQ(Current_screen_group(), &sign_on);
    EXPECT_EQ(g_shown, sign_on.modifications.get());
    EXPECT_EQ(g_puts, (std::vector<std::pair<int, std::string>>{{1, "QSECOFR"}}));
    EXPECT_EQ(g_menu_updates, 1);
    EXPECT_TRUE(Screen_group_is_current());

    // The same screen again: nothing changes, the value is not put again.
    EXPECT_FALSE(Update_screen_reformatting());
    EXPECT_EQ(g_puts.size(), 1u);

    // The screen goes: reformatting ends and the closing actions queue.
    g_closing_pending = true;
    // put overwrites just the cells it is given, so the three blanks are needed: without them the
    // row would read "Main On".
    screen.put(0, 30, "Main   ");
    EXPECT_TRUE(Update_screen_reformatting());
    EXPECT_EQ(Current_screen_group(), nullptr);
    EXPECT_EQ(g_shown, nullptr);
    // The action is still there to count because g_closing_pending was set before the update;
    // otherwise the runner's second callback could have freed it.
    EXPECT_EQ(Pending_closing_actions().size(), 1u);
}

// Each redisplay asks; without any screen group nothing can be recognised,
// and the session's fields are not read.
TEST_F(RuntimeTest, WithoutScreenGroupsTheFieldsAreNotRead) {
    // The table is filled although no group exists, so a count of zero comes from the runtime not
    // asking. The second half adds a group and sees the same table read.
    g_fields = {{5, 52, 10}, {6, 52, 10}};
    EXPECT_FALSE(Update_screen_reformatting());
    EXPECT_FALSE(Update_screen_reformatting());
    EXPECT_EQ(g_field_reads, 0);
    EXPECT_EQ(g_shown, nullptr);

    screen.put(0, 30, "Sign On");
    CScreenGroup& sign_on = add_group(u"Sign On");
    add_text_test(sign_on, 0, 30, "Sign On");
    sign_on.modifications = std::make_unique<CScreenModifications>(10, 40);
    sign_on.modifications->AddCopyRegion(0, 30, 0, 0, 1, 7);
    EXPECT_TRUE(Update_screen_reformatting());
    EXPECT_GT(g_field_reads, 0);
    EXPECT_EQ(Current_screen_group(), &sign_on);
}

// A change from "ORDER 1" to "ORDER 2" fails the no-change test, so the group is left, yet it
// matches again on the new text within the same update. Because it comes straight back, its
// closing actions are not queued.
TEST_F(RuntimeTest, TextUnchangedGroupIsReenabledAtOnceWithoutClosingActions) {
    screen.put(2, 0, "ORDER 1");
    CScreenGroup& group = add_group(u"Order");
    group.tests = std::make_unique<CVerifyScreenTestList>();
    auto unchanged = std::make_unique<CVerifyScreenTestTextNoChange>(group.tests.get());
    unchanged->row = 2;
    unchanged->length = 7;
    group.tests->Append(std::move(unchanged));
    group.supporting = one_script("Speak");
    group.closing = std::make_unique<CReformatItemList>(ReformatListKind::closing);
    group.closing->Append(std::make_unique<CClosingActionScript>());
    g_closing_pending = true;  // keep what is queued visible

    EXPECT_TRUE(Update_screen_reformatting());
    EXPECT_EQ(g_supporting_runs, 0) << "closing actions pending: the supporting ones wait";
    g_closing_pending = false;
    // The record is tied to the group's list at recognition, even though the runs are held back
    // while closing actions are pending.
    EXPECT_EQ(Reformatter_session_record(0).supporting_list, group.supporting.get());

    screen.put(2, 0, "ORDER 2");
    // Set again before the update so that a closing action queued by mistake would stay in the
    // queue; otherwise finding it empty would prove nothing.
    g_closing_pending = true;
    EXPECT_TRUE(Update_screen_reformatting());
    EXPECT_EQ(Current_screen_group(), &group);
    EXPECT_TRUE(Pending_closing_actions().empty());
    // The supporting actions restarted: the record was started again.
    EXPECT_EQ(Reformatter_session_record(0).current_action, 0);
}

TEST_F(RuntimeTest, IdentityCaseKeepsTheGroupButShowsTheHostScreen) {
    struct Case {
        const char* name;
        int height;
        DWORD options;
        int font_size;
        bool shown;
    };
    // The first row is the host screen copied onto itself: all 24 rows and 80 columns, same
    // origin, no options, font size 0. Each further row breaks one of these conditions, and that
    // alone makes the reformatted screen appear.
    const Case cases[] = {{"whole screen from the origin", 24, 0, 0, false},
                          {"one row short", 23, 0, 0, true},
                          {"with options", 24, 1, 0, true},
                          {"another font size", 24, 0, 9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_reformatter_runtime();
        Bind_reformat_action_runner({[](CReformatterSessionSupport&) {}, [] { return false; }});
        g_shown = nullptr;
        CScreenGroup& group = add_group(u"All");
        // An empty test list matches whatever is on the screen, so the group is recognised in each
        // case and the cases differ just in what is shown.
        group.tests = std::make_unique<CVerifyScreenTestList>();
        group.modifications = std::make_unique<CScreenModifications>(24, 80, c.font_size);
        group.modifications->AddCopyRegion(0, 0, 0, 0, c.height, 80, c.options);
        EXPECT_TRUE(Update_screen_reformatting());
        EXPECT_TRUE(Screen_group_is_current());
        EXPECT_EQ(g_shown != nullptr, c.shown);
    }
}

TEST_F(RuntimeTest, OnlyTheFirstHundredFieldsAreTested) {
    // Eight fields to a row, ten columns apart, so no two share a place: field 99 is at row 12,
    // column 30 and field 100 at row 12, column 40. Only the field's number can then decide
    // whether it is found.
    for (int i = 0; i < 120; ++i) g_fields.push_back({static_cast<BYTE>(i / 8), static_cast<BYTE>(i % 8 * 10), 5});
    struct Case {
        int field;
        bool current;
    };
    for (const Case c : {Case{99, true}, Case{100, false}}) {
        SCOPED_TRACE(c.field);
        Reset_reformatter_runtime();
        Bind_reformat_action_runner({[](CReformatterSessionSupport&) {}, [] { return false; }});
        CScreenGroup& group = add_group(u"Fields");
        group.tests = std::make_unique<CVerifyScreenTestList>();
        auto test = std::make_unique<CVerifyScreenTestField>(group.tests.get());
        test->row = g_fields[static_cast<std::size_t>(c.field)].row;
        test->column = g_fields[static_cast<std::size_t>(c.field)].column;
        test->length = 5;
        group.tests->Append(std::move(test));
        group.supporting = one_script("x");
        Update_screen_reformatting();
        EXPECT_EQ(Screen_group_is_current(), c.current);
    }
}

TEST_F(RuntimeTest, HostProfileAloneNeverRecognisesAScreen) {
    CScreenGroup& group = add_group(u"Profile");
    group.tests = std::make_unique<CVerifyScreenTestList>();
    auto test = std::make_unique<CVerifyScreenTestHostProfile>(group.tests.get());
    test->SetName("");
    group.tests->Append(std::move(test));
    // With a supporting action the group is a candidate, so it is the lone profile test that keeps
    // it from being recognised; an empty list would have matched.
    group.supporting = one_script("x");
    EXPECT_FALSE(Update_screen_reformatting());
    EXPECT_FALSE(Screen_group_is_current());
}

TEST_F(RuntimeTest, ReloadsWaitForTheScreenAndForClosingActions) {
    const std::string folder = ::testing::TempDir() + "reformat_reload";
    std::filesystem::create_directories(folder);
    Reformatter_config_folder = folder;
    ReformatDefinitions file;
    auto group = std::make_unique<CScreenGroup>();
    group->name = u"From file";
    group->tests = std::make_unique<CVerifyScreenTestList>();
    group->supporting = one_script("x");
    file.groups.push_back(std::move(group));
    {
        // The file is made by the runtime's own writer from definitions held apart from the live
        // ones, so "From file" can reach the runtime only by being read back.
        const std::string bytes = Save_reformatter_definitions(file);
        FILE* out = std::fopen((folder + "/REFORMAT.BIN").c_str(), "wb");
        ASSERT_TRUE(out);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    CScreenGroup& old_group = add_group(u"Old");
    old_group.tests = std::make_unique<CVerifyScreenTestList>();
    old_group.supporting = one_script("y");
    ASSERT_TRUE(Update_screen_reformatting());
    ASSERT_EQ(Current_screen_group(), &old_group);

    // Another session's record still runs the old group's list.
    Reformatter_session_record(1).supporting_list = old_group.supporting.get();
    Reformatter_session_record(1).current_action = 0;

    // Closing actions pending: the reload waits.
    g_closing_pending = true;
    Request_reformatter_reload();
    EXPECT_FALSE(Update_screen_reformatting());
    EXPECT_TRUE(Reformatter_reload_pending());
    EXPECT_EQ(Current_screen_group(), &old_group);
    g_closing_pending = false;

    // A group is current: it is switched off first, the file read next time.
    EXPECT_TRUE(Update_screen_reformatting());
    EXPECT_FALSE(Screen_group_is_current());
    EXPECT_TRUE(Reformatter_reload_pending());
    EXPECT_EQ(Reformatter_definitions().groups.size(), 1u);

    // One update both reads the file and recognises the new group. The count of 1 shows the
    // definitions were replaced, not added to. old_group refers to a deleted object from here on,
    // so the name is compared instead of the address.
    EXPECT_TRUE(Update_screen_reformatting());
    EXPECT_FALSE(Reformatter_reload_pending());
    ASSERT_EQ(Reformatter_definitions().groups.size(), 1u);
    EXPECT_EQ(Current_screen_group()->name, u"From file");
    EXPECT_EQ(Reformatter_session_record(1).supporting_list, nullptr) << "no record keeps a deleted group's list";
    std::filesystem::remove_all(folder);
    Reformatter_config_folder.clear();
}

TEST_F(RuntimeTest, NoEmulationAndClosedSessionsTurnReformattingOff) {
    CScreenGroup& group = add_group(u"Any");
    group.tests = std::make_unique<CVerifyScreenTestList>();
    group.supporting = one_script("x");
    ASSERT_TRUE(Update_screen_reformatting());
    Disable_screen_reformatting(1);  // not the session on display
    EXPECT_TRUE(Screen_group_is_current());
    Disable_screen_reformatting(0);
    EXPECT_FALSE(Screen_group_is_current());
    EXPECT_EQ(Reformatter_session_record(0).supporting_list, nullptr);

    // Disabling does not last: the next update recognises the group again, which gives the
    // emulation change below something to switch off.
    ASSERT_TRUE(Update_screen_reformatting());
    record.emulation_type = EMULATION_NONE;
    EXPECT_TRUE(Update_screen_reformatting());
    EXPECT_FALSE(Screen_group_is_current());
}

TEST_F(RuntimeTest, ScreenGroupInfoHoldsEveryDescriptionWhole) {
    EXPECT_TRUE(Get_screen_group_info().empty());
    CScreenGroup& group = add_group(u"Menu");
    group.comment = u"Main";
    group.tests = std::make_unique<CVerifyScreenTestList>();
    group.supporting = one_script("x");
    ASSERT_TRUE(Update_screen_reformatting());
    EXPECT_TRUE(Get_screen_group_info().empty()) << "a group without tests has no criteria";

    Scripts().Persistent_variable = [](const char*, bool, std::string* text, std::int32_t*) {
        *text = std::string(4299, 'v');
        return 1;
    };
    // Added while the group is already current and with no update after it, so the information is
    // read from the group's list at the time of the call. The expected text comes to 4470
    // characters and is compared whole, so a cut anywhere would show.
    auto variable = std::make_unique<CVerifyScreenTestPersistentVariable>(group.tests.get());
    variable->Set(std::string(99, 'n').c_str(), std::string(4299, 'v').c_str());
    group.tests->Append(std::move(variable));
    const std::u16string info = Get_screen_group_info();
    const std::u16string expected = u"Screen Name:  Menu\r\nScreen Comment:  Main\r\n\r\nPersistent Variable:  " +
                                    std::u16string(99, u'n') + u" = " + std::u16string(4299, u'v') + u"\r\n";
    EXPECT_EQ(info, expected);
}

TEST_F(RuntimeTest, SupportingActionsRestartAfterTheScreenStaysQuiet) {
    ScopedFakeClock fake;
    fake.clock.now_ms = 0xFFFFFFFFull - 200;  // the tick count wraps during the wait
    CScreenGroup& group = add_group(u"Quiet");
    group.tests = std::make_unique<CVerifyScreenTestList>();
    group.supporting = one_script("x");
    ASSERT_TRUE(Update_screen_reformatting());
    const int runs = g_supporting_runs;
    CReformatterSessionSupport& r = Reformatter_session_record(0);
    // The runner stub does not advance the record, so the end of the list, -1, is set by hand.
    r.current_action = -1;  // the list ran through

    Note_reformatted_screen_change(0);
    Note_display_refresh();
    fake.clock.Advance(300);
    Note_display_refresh();  // still changing: the wait starts again
    // This is 799 ms after the first refresh but 499 after the second. A wait counted from the
    // first would have ended by now; the right one ends with the next millisecond. As a 32-bit
    // count, the second refresh falls at tick 99, past the wrap.
    fake.clock.Advance(499);
    Check_supporting_actions();
    EXPECT_EQ(r.current_action, -1);
    fake.clock.Advance(1);
    Check_supporting_actions();
    EXPECT_EQ(r.current_action, 0) << "restarted from the first action";
    EXPECT_GT(g_supporting_runs, runs);

    // A script's restart from position 1: index 2, taken at the next idle check.
    r.current_action = -1;
    // The call just stores the request in restart_index, where -1 means none. The next check takes
    // it up and clears it without any further wait on the clock.
    EXPECT_TRUE(RestartSupportingActions(0, 0, nullptr));
    EXPECT_EQ(r.restart_index, 1);
    Check_supporting_actions();
    EXPECT_EQ(r.restart_index, -1);
    EXPECT_EQ(r.current_action, 0);
    EXPECT_FALSE(RestartSupportingActions(1, 0, nullptr)) << "no list on session 1";
}

TEST_F(RuntimeTest, NewHostDataIsSeenOnceByTheNoNewDataTest) {
    CScreenGroup& group = add_group(u"Still");
    group.tests = std::make_unique<CVerifyScreenTestList>();
    group.tests->Append(std::make_unique<CVerifyScreenTestNoNewData>(group.tests.get()));
    group.supporting = one_script("x");
    // The first update sees the new data, fails the test and uses the note up, so the second
    // succeeds with nothing else changed. Data noted while the group is current switches it off,
    // and unlike the unchanged-text group it does not come back within the same update.
    Note_session_new_data(0);
    EXPECT_FALSE(Update_screen_reformatting());
    EXPECT_TRUE(Update_screen_reformatting());
    Note_session_new_data(0);
    EXPECT_TRUE(Update_screen_reformatting());
    EXPECT_FALSE(Screen_group_is_current());
}
