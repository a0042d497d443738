// Key-mode tables: the .kmt reader (fixtures written to a temporary folder),
// the number rule, the multi-press machine with its time-out on a fake
// clock, and what a table posts to its window.
#include "app_window_fixture.h"
#include "platform/clock.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"
#include "session/terminal_window_messages.h"
#include "shell/app/key_mode_table.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// What the tables passed to their callback, in order. It is global because the callback is a plain
// function pointer with no context argument; SetUp empties it for each test.
std::vector<int> callback_calls;
void record_callback(int force_off) { callback_calls.push_back(force_off); }

// Keeps nothing itself: the tests read the table's messages from the queue with posted(), before
// they are ever dispatched here.
LRESULT recorder_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// Gives each test a window to post to, a folder for .kmt files and a clock that moves only when
// told. Tests call ProcessKey and OnTimer directly, so no message loop runs and a time-out happens
// only where a test plays it.
class KeyModeTableTest : public AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        callback_calls.clear();
        WNDCLASS wc;
        wc.lpfnWndProc = recorder_proc;
        wc.lpszClassName = u"KeyModeRecorder";
        RegisterClass(&wc);
        window_ = CreateWindowEx(0, u"KeyModeRecorder", u"", 0, 0, 0, 10, 10, nullptr, 0, nullptr);
        ASSERT_NE(window_, nullptr);
        // The g_ tables outlive a test, so they are reset here and again in TearDown; otherwise
        // one test's modes would show up in the next.
        Reset_key_mode_tables();
    }
    void TearDown() override {
        // The window goes before its class, since a class with windows left cannot be
        // unregistered.
        DestroyWindow(window_);
        UnregisterClass(u"KeyModeRecorder");
        Reset_key_mode_tables();
        AppWindowTest::TearDown();
    }
    KeyModeTable load(const std::string& text, const char* name = "Function.kmt") {
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // the table reads it. Binary mode keeps CR LF and LF just as the fixture wrote them. The
        // 500 passed below is the time-out a file without TimeOut gets.
        std::ofstream(dir_.file(name), std::ios::binary) << text;
        return KeyModeTable(dir_.path(), name, record_callback, 500);
    }
    // The characters the table posted, as "down 61" / "up 61".
    std::vector<std::string> posted() {
        std::vector<std::string> out;
        MSG msg;
        // Takes the messages off the queue, so each call reports only what was posted since the
        // last one, and an empty result means nothing new.
        while (PeekMessage(&msg, window_, WM_KELVARACE_INJECT_KEY_DOWN, WM_KELVARACE_INJECT_KEY_UP, PM_REMOVE)) {
            char text[40];
            // An lParam other than 1 adds a suffix to the text, so the plain comparisons with
            // "down 61" check lParam as well.
            std::snprintf(text, sizeof text, "%s %X%s", msg.message == WM_KELVARACE_INJECT_KEY_DOWN ? "down" : "up",
                          static_cast<unsigned>(msg.wParam), msg.lParam == 1 ? "" : " (lParam not 1)");
            out.emplace_back(text);
        }
        return out;
    }
    // Returns 0 when the table used the key up and 1 when the key is to go on to the session's
    // normal path.
    int press(KeyModeTable& table, DWORD key) { return table.ProcessKey(key, window_, window_, nullptr); }
    bool timer_running(const KeyModeTable& table) { return GetTimerInterval(window_, table.TimerId()) != 0; }

    ScopedFakeClock clock_;
    test_support::TempDir dir_;
    HWND window_ = nullptr;
};

TEST_F(KeyModeTableTest, NumbersFollowTheFileRuleAndSaturate) {
    struct Row {
        const char* text;
        int expected;
    };
    // Reading stops at the first character that is not a digit, so "12abc" gives 12, and no digits
    // at all give 0, even after "0x". Decimal values stop at the int limits.
    const Row rows[] = {
        {"42", 42},          {"  -7", -7},      {"+9", 9},
        {"12abc", 12},       {"0x17E", 0x17E},  {"0X1f", 0x1F},
        {"0x", 0},           {"0xg1", 0},       {"zz", 0},
        {"", 0},             {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"0x123456789A", -1},  // hex saturates at 0xFFFFFFFF
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(KeyModeTable::ParseNumber(row.text), row.expected);
    }
    EXPECT_EQ(KeyModeTable::ParseNumber(nullptr), 0);
}

TEST_F(KeyModeTableTest, ReaderFixtures) {
    struct Row {
        const char* name;
        std::string text;
        bool active;
        // Only the low byte of the number is kept: 0x17E becomes 0x7E, and 99999999999 first
        // saturates to 0x7FFFFFFF and then leaves 0xFF.
        BYTE mode_key;
        std::vector<std::vector<DWORD>> entries;  // key, then values
    };
    // Bit 31 marks a value written with U or one above 0xFF: 300 is 0x12C and is stored as
    // 0x8000012C. -5 keeps its low 16 bits, 0xFFFB, and gets the bit too, which makes 0x8000FFFB.
    const Row rows[] = {
        {"mode key without entries", "ModeKey=0x41\n", false, 0, {}},
        {"entries without mode key", "2=0x61\n", false, 0, {}},
        {"mode key 0", "ModeKey=0\n2=0x61\n", false, 0, {}},
        {"mode key 0x17E keeps 0x7E", "ModeKey=0x17E\n2=0x61\n", true, 0x7E, {{2, 0x61}}},
        {"saturated mode key", "ModeKey=99999999999\n2=0x61\n", true, 0xFF, {{2, 0x61}}},
        {"entry with a comment", "ModeKey=0x70\n2 = 0x61, 0x62 0x63 ; a b c\n", true, 0x70, {{2, 0x61, 0x62, 0x63}}},
        {"U and 300 set bit 31", "ModeKey=0x70\n3=U0x41, 300\n", true, 0x70, {{3, 0x80000041, 0x8000012C}}},
        {"a 0 value ends the list", "ModeKey=0x70\n4=0x61, 0, 0x62\n", true, 0x70, {{4, 0x61}}},
        {"slash and semicolon cut", "ModeKey=0x70 / note\n5=0x61 // 0x62\n6=0x63;0x64\n", true, 0x70,
         {{5, 0x61}, {6, 0x63}}},
        {"keys in any case, no equals ignored", "modekey=0x70\njunk line\n7=0x61\n", true, 0x70, {{7, 0x61}}},
        {"key 0 and empty values ignored", "ModeKey=0x70\n0=0x61\n256=0x62\n8=\n9=0x61\n", true, 0x70, {{9, 0x61}}},
        {"more than six values", "ModeKey=0x70\n10=1 2 3 4 5 6 7 8\n", true, 0x70, {{10, 1, 2, 3, 4, 5, 6}}},
        {"a sign does not stop the reader", "ModeKey=0x70\n11=-5, 0x61\n", true, 0x70, {{11, 0x8000FFFB, 0x61}}},
        {"CR LF lines", "ModeKey=0x70\r\n12=0x61\r\n", true, 0x70, {{12, 0x61}}},
        {"duplicate keys kept", "ModeKey=0x70\n13=0x61\n13=0x62\n", true, 0x70, {{13, 0x61}, {13, 0x62}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const KeyModeTable table = load(row.text);
        EXPECT_EQ(table.IsActive(), row.active);
        if (!row.active) {
            // Entry lines that were read do not survive in an inactive table: "2=0x61" without a
            // mode key counts as none.
            EXPECT_EQ(table.EntryCount(), 0);
            continue;
        }
        EXPECT_EQ(table.ModeKey(), row.mode_key);
        ASSERT_EQ(table.EntryCount(), static_cast<int>(row.entries.size()));
        for (int i = 0; i < table.EntryCount(); ++i) {
            EXPECT_EQ(table.EntryKey(i), row.entries[i][0]);
            for (int v = 0; v < KEY_MODE_VALUES_PER_ENTRY; ++v) {
                // Index 0 of a row is the key, so value v sits at v + 1. For {4, 0x61} slot 0 must
                // be 0x61 and the slots after it 0, which also checks that unused slots are
                // cleared.
                const DWORD expected = v + 1 < static_cast<int>(row.entries[i].size()) ? row.entries[i][v + 1] : 0;
                EXPECT_EQ(table.EntryValue(i, v), expected) << "entry " << i << " value " << v;
            }
        }
    }
}

TEST_F(KeyModeTableTest, SettingsAndDefaults) {
    const KeyModeTable defaults = load("ModeKey=0x70\n2=0x61\n");
    EXPECT_FALSE(defaults.ModeKeyCtrl());
    EXPECT_TRUE(defaults.EvaluateWithModifier());
    EXPECT_FALSE(defaults.Wrap());
    EXPECT_FALSE(defaults.ExitMode());
    EXPECT_EQ(defaults.TimeOut(), 500u);
    // Yes, true and 1 switch a setting on in any case, and "1x" counts as well. 0x320 is 800.
    const KeyModeTable set = load(
        "ModeKey=0x70\nModeKeyCtrl=Yes\nModeKeyAlt=true\nModeKeyShift=1x\nEvaluateWithModifier=no\nWrap=TRUE\n"
        "TimeOut=0x320\nExitMode=1\n2=0x61\n");
    EXPECT_TRUE(set.ModeKeyCtrl());
    EXPECT_TRUE(set.ModeKeyAlt());
    EXPECT_TRUE(set.ModeKeyShift());
    EXPECT_FALSE(set.EvaluateWithModifier());
    EXPECT_TRUE(set.Wrap());
    EXPECT_EQ(set.TimeOut(), 800u);
    EXPECT_TRUE(set.ExitMode());
}

TEST_F(KeyModeTableTest, TheFiftyFirstEntryLineAndWhatFollowsAreNotRead) {
    std::string text = "ModeKey=0x70\n";
    // The 51st entry line ends the reading, so the TimeOut line after it has no effect and the 500
    // from load() stays.
    for (int key = 1; key <= 51; ++key) text += std::to_string(key) + "=0x61\n";
    text += "TimeOut=900\n";
    const KeyModeTable table = load(text);
    EXPECT_EQ(table.EntryCount(), KEY_MODE_MAX_ENTRIES);
    EXPECT_EQ(table.EntryKey(49), 50);
    EXPECT_EQ(table.TimeOut(), 500u);
}

TEST_F(KeyModeTableTest, LongLinesContinueAsTheNextLine) {
    // 995 spaces push "2=0x61" past the 999th character: it is read as a
    // line of its own, while the cut-off start has no equals sign.
    const KeyModeTable table = load("ModeKey=0x70\n" + std::string(995, ' ') + "abcd2=0x61\n");
    ASSERT_EQ(table.EntryCount(), 1);
    EXPECT_EQ(table.EntryKey(0), 2);
}

TEST_F(KeyModeTableTest, MissingFileAndTimerIdsInBuildOrder) {
    Create_key_mode_tables_in(dir_.path());
    EXPECT_FALSE(g_FunctionModeTable.IsActive());
    EXPECT_EQ(g_FunctionModeTable.TimerId(), 211u);
    EXPECT_EQ(g_AlphaModeTable.TimerId(), 212u);
    EXPECT_EQ(g_CustomModeTable.TimerId(), 213u);
    // Names are found without regard to case.
    std::ofstream(dir_.file("ALPHA.KMT")) << "ModeKey=0x71\n2=0x61\n";
    // Building again hands out the same ids from 211 on instead of counting further.
    Create_key_mode_tables_in(dir_.path());
    EXPECT_TRUE(g_AlphaModeTable.IsActive());
    EXPECT_EQ(g_AlphaModeTable.TimerId(), 212u);
}

TEST_F(KeyModeTableTest, RandomFilesNeverBreakTheReader) {
    std::mt19937 random(27);
    const char alphabet[] = "0123456789xXuU=,; /\t\r\nabcdefModeKeyTimeOutWrap-+";
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 3000);
        for (int i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
        // Odd rounds get a valid mode key, so that active tables come up regularly and not just by
        // luck.
        if (round % 2) text = "ModeKey=0x70\n" + text;
        const KeyModeTable table = load(text);
        ASSERT_LE(table.EntryCount(), KEY_MODE_MAX_ENTRIES);
        for (int e = 0; e < table.EntryCount(); ++e) {
            ASSERT_NE(table.EntryKey(e), 0);
            // A kept entry has at least one value with a character in its low 16 bits, because a 0
            // ends the list and an entry without values is dropped.
            ASSERT_NE(table.EntryValue(e, 0) & 0xFFFF, 0u);
        }
        EXPECT_EQ(table.IsActive(), table.ModeKey() != 0 && table.EntryCount() > 0);
    }
}

TEST_F(KeyModeTableTest, MultiPressStepsThroughTheValuesAndCancelsWithoutWrap) {
    KeyModeTable table = load("ModeKey=0x70\n2=0x61,0x62,0x63\n");
    const DWORD expected[] = {0x61, 0x62, 0x63};
    // Each press moves one value on and leaves the timer running; nothing is posted while further
    // presses may still change the choice.
    for (DWORD value : expected) {
        EXPECT_EQ(press(table, 2), 0);
        EXPECT_EQ(table.PendingValue(), value);
        EXPECT_TRUE(timer_running(table));
    }
    // A fourth press within the time-out cancels: nothing is delivered.
    EXPECT_EQ(press(table, 2), 0);
    EXPECT_EQ(table.PendingValue(), 0u);
    EXPECT_TRUE(posted().empty());
    // Well past the 500 time-out, so a value that was merely waiting would be delivered by this
    // tick.
    clock_.clock.Advance(1000);
    table.OnTimer(table.TimerId(), window_, window_, nullptr);
    EXPECT_TRUE(posted().empty());

    KeyModeTable wrap = load("ModeKey=0x70\nWrap=Yes\n2=0x61,0x62,0x63\n", "Custom.kmt");
    // Four presses on three values come round to the first one again.
    for (int i = 0; i < 4; ++i) press(wrap, 2);
    EXPECT_EQ(wrap.PendingValue(), 0x61u);
}

TEST_F(KeyModeTableTest, ATickBeforeHalfTheTimeOutIsIgnored) {
    KeyModeTable table = load("ModeKey=0x70\n2=0x61,0x62\n");
    press(table, 2);
    press(table, 2);
    // Half of 500 is 250, so 249 is the last moment at which a tick is still too early.
    clock_.clock.Advance(249);
    table.OnTimer(table.TimerId(), window_, window_, nullptr);
    EXPECT_EQ(table.PendingValue(), 0x62u);
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(timer_running(table));
    // Another table's timer id changes nothing either.
    clock_.clock.Advance(300);
    // 549 have passed by now, so the table's own tick would deliver; only the foreign id holds it
    // back.
    table.OnTimer(table.TimerId() + 1, window_, window_, nullptr);
    EXPECT_TRUE(posted().empty());
    table.OnTimer(table.TimerId(), window_, window_, nullptr);
    EXPECT_EQ(posted(), (std::vector<std::string>{"down 62", "up 62"}));
    EXPECT_FALSE(timer_running(table));
    EXPECT_EQ(table.PendingValue(), 0u);
}

TEST_F(KeyModeTableTest, AnotherKeyDeliversThePendingValue) {
    struct Row {
        const char* name;
        bool exit_mode;
        int second_result;  // what the interrupting key returns
        std::vector<int> callbacks;
        // Without ExitMode the interrupting key 3 starts its own sequence, leaving its first value
        // 0x64 pending. With ExitMode it starts nothing and is handed on.
        DWORD pending_after;
    };
    const Row rows[] = {
        {"stays in the mode", false, 0, {}, 0x64},
        {"ExitMode leaves it; the key goes on", true, 1, {1}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        callback_calls.clear();
        KeyModeTable table = load(std::string("ModeKey=0x70\n") + (row.exit_mode ? "ExitMode=1\n" : "") +
                                  "2=0x61,0x62,0x63\n3=0x64,0x65\n");
        press(table, 2);
        press(table, 2);
        // Two presses of 2 have chosen 0x62. Key 3 settles that choice at once, without a tick,
        // before it is looked at for itself.
        EXPECT_EQ(press(table, 3), row.second_result);
        EXPECT_EQ(posted(), (std::vector<std::string>{"down 62", "up 62"}));
        EXPECT_EQ(callback_calls, row.callbacks);
        // The delivered character comes back once, unmatched.
        EXPECT_EQ(table.PendingValue(), row.pending_after);
    }
}

TEST_F(KeyModeTableTest, ASingleValueIsDeliveredAtOnceAndItsEchoPassesOnce) {
    KeyModeTable table = load("ModeKey=0x70\n0x41=0x41\n");
    // With one value there is no further press to wait for, so the character is posted without
    // going through the timer.
    EXPECT_EQ(press(table, 0x41), 0);
    EXPECT_EQ(posted(), (std::vector<std::string>{"down 41", "up 41"}));
    EXPECT_TRUE(callback_calls.empty());
    // The posted 0x41 comes back through the key path: not matched again.
    EXPECT_EQ(press(table, 0x41), 1);
    EXPECT_TRUE(posted().empty());
    // A real press after it is.
    EXPECT_EQ(press(table, 0x41), 0);
    EXPECT_EQ(posted(), (std::vector<std::string>{"down 41", "up 41"}));
    // With ExitMode the mode is left after the character.
    KeyModeTable exit = load("ModeKey=0x70\nExitMode=1\n0x41=0x41\n", "Custom.kmt");
    // The key itself is used up (0) although the mode ends; a key that interrupts a pending value
    // under ExitMode returns 1 instead.
    EXPECT_EQ(press(exit, 0x41), 0);
    EXPECT_EQ(posted(), (std::vector<std::string>{"down 41", "up 41"}));
    EXPECT_EQ(callback_calls, (std::vector<int>{1}));
}

TEST_F(KeyModeTableTest, AnInactiveTableLeavesKeysAndTicksAlone) {
    KeyModeTable table = load("2=0x61\n");
    // Key 2 is listed in the file, but without a mode key the table must not take it.
    EXPECT_EQ(press(table, 2), 1);
    EXPECT_EQ(press(table, 0x70), 1);
    table.OnTimer(table.TimerId(), window_, window_, nullptr);
    EXPECT_TRUE(posted().empty());
    EXPECT_FALSE(timer_running(table));
}

TEST_F(KeyModeTableTest, KeysNotInTheTableGoOn) {
    KeyModeTable table = load("ModeKey=0x70\n2=0x61,0x62\n");
    EXPECT_EQ(press(table, 9), 1);
    press(table, 2);
    // An unlisted key delivers the pending value and goes on itself.
    EXPECT_EQ(press(table, 9), 1);
    EXPECT_EQ(posted(), (std::vector<std::string>{"down 61", "up 61"}));
}

}  // namespace
