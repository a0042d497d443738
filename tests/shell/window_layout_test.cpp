// The layout arithmetic, the resume entries, the background hot key and the
// power-state tracker: pure logic over tables, the tracker on the fake clock.
#include "platform/clock.h"
#include "platform/power_supply.h"
#include "shell/background_hot_key.h"
#include "shell/power_state_tracker.h"
#include "shell/shell_settings.h"
#include "shell/window_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

namespace {

// The expected edges come from fixed widths counted back from the right: 120 pixels for the last
// part, then 50, 90 and 200. At width 800 that gives 800 - 120 = 680, 630, 540 and 340. At 300 the
// fourth step would be 40 - 200, which is held at 0.
TEST(StatusPartsTest, SessionKeyboardAndCapsPartsAreNeverCoveredAndTheCursorHasTheLast120Pixels) {
    struct Case {
        const char* name;
        int width;
        std::array<int, 5> edges;
    } const cases[] = {
        {"wide", 800, {340, 540, 630, 680, 800}},
        {"just room for all", 460, {0, 200, 290, 340, 460}},
        {"no room for the session text", 300, {0, 40, 130, 180, 300}},
        // Narrower than the cursor part: no edge goes negative (-1 would read "to the end").
        {"narrow", 100, {0, 0, 0, 0, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto edges = Status_part_edges(c.width);
        EXPECT_EQ(edges, c.edges);
        // Edge i - 1 is also where part i starts, so a falling pair would mean a part of negative
        // width. Equal edges are allowed: they are parts squeezed to nothing, as in the narrow
        // case.
        for (int i = 1; i < STATUS_PART_COUNT; ++i) EXPECT_LE(edges[i - 1], edges[i]);
        // Each part starts where the one before ends: none overlaps the next.
        EXPECT_GE(edges[STATUS_CURSOR_PART - 1], edges[STATUS_CAPS_PART - 1]);
        EXPECT_GE(edges[STATUS_CAPS_PART - 1], edges[STATUS_KEYBOARD_PART - 1]);
    }
}

TEST(WorkAreaPlacementTest, CentredWhereSmallerElseSpanning) {
    // The area starts at 30, not 0, so a placement that forgets the area's own top gives 225 where
    // 255 is expected.
    const WindowPlace work{0, 30, 1920, 1050};
    struct Case {
        const char* name;
        int width, height;
        WindowPlace expected;
    } const cases[] = {
        {"fits", 800, 600, {560, 255, 800, 600}},
        {"too wide", 2500, 600, {0, 255, 1920, 600}},
        {"too tall", 800, 1200, {560, 30, 800, 1050}},
        {"exactly the area", 1920, 1050, {0, 30, 1920, 1050}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each axis is settled by itself. For 800 x 600, left is (1920 - 800) / 2 = 560 and top is
        // 30 + (1050 - 600) / 2 = 255. A size of 2500 wide takes the area's left and width, while
        // its height is still centred.
        const WindowPlace p = Place_in_work_area(work, c.width, c.height);
        EXPECT_EQ(p.left, c.expected.left);
        EXPECT_EQ(p.top, c.expected.top);
        EXPECT_EQ(p.width, c.expected.width);
        EXPECT_EQ(p.height, c.expected.height);
    }
}

TEST(ResumeValueTest, AValueOverTheLimitNamesNoProfile) {
    std::u16string profile;
    // 50 characters and the zero: 102 bytes.
    const std::u16string longest(50, u'p');
    EXPECT_TRUE(Resume_value_profile(longest, &profile));
    EXPECT_EQ(profile, longest);
    // Emptied so that the check after the next call shows that a refused value leaves the caller's
    // string untouched.
    profile.clear();
    // One more would have been cut to the 50 above: a different profile.
    EXPECT_FALSE(Resume_value_profile(longest + u"q", &profile));
    EXPECT_TRUE(profile.empty());
    EXPECT_FALSE(Resume_value_profile(u"", &profile));
}

// An entry reads session;terminal type;profile, and only the first two semicolons separate, so a
// profile may hold more of them. The session 00000001 is refused although its value is 1: the
// length of a number counts, not just its value.
TEST(ResumeEntryTest, OnlyWholeEntriesAreTaken) {
    struct Case {
        const char* name;
        std::u16string key;
        bool valid;
        int session, term_type;
        std::u16string profile;
    } const cases[] = {
        {"plain", u"1;21;Host A", true, 1, 21, u"Host A"},
        {"profile with semicolons", u"0;26;web;page", true, 0, 26, u"web;page"},
        {"session out of range", u"4;21;Host", false, 0, 0, u""},
        {"terminal type past the table", u"1;27;Host", false, 0, 0, u""},
        {"no profile name", u"1;21;", false, 0, 0, u""},
        {"two fields", u"1;21", false, 0, 0, u""},
        {"not a number", u"x;21;Host", false, 0, 0, u""},
        {"negative", u"-1;21;Host", false, 0, 0, u""},
        {"empty session", u";21;Host", false, 0, 0, u""},
        {"huge number", u"00000001;21;Host", false, 0, 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResumeEntry entry;
        // A mismatch here ends the whole test, since the fields below mean nothing when the
        // verdict itself is wrong.
        ASSERT_EQ(Parse_resume_entry(c.key, &entry), c.valid);
        // For a refused key the zeros in the table are fillers; what the parser leaves in the
        // entry is not checked.
        if (!c.valid) continue;
        EXPECT_EQ(entry.session, c.session);
        EXPECT_EQ(entry.term_type, c.term_type);
        EXPECT_EQ(entry.profile, c.profile);
    }
    // Every proper prefix of a valid entry that ends before the name is refused.
    const std::u16string whole = u"2;18;H";
    // The cuts run from 0 to 4, from the empty string up to "2;18". The form with the second
    // semicolon and no name is the "no profile name" row above.
    for (std::size_t cut = 0; cut + 1 < whole.size(); ++cut) {
        ResumeEntry entry;
        EXPECT_FALSE(Parse_resume_entry(whole.substr(0, cut), &entry)) << cut;
    }
}

// The hot key over a sequence of checks: which keys are down at each check.
struct KeysDown {
    std::set<HotKeyPart> parts;
};
// Matches the callback the hot key functions ask for key states. The cast is unchecked, so `user`
// must be the address of a KeysDown that lives through the call.
bool part_down(HotKeyPart part, void* user) { return static_cast<KeysDown*>(user)->parts.count(part) != 0; }

// The first case walks through a full cycle: the combination fires at the third check, stays
// silent at the fourth because it is still held, and can fire again only after the check with
// nothing down. Modifiers may be gathered over several checks, but the final key must be down at
// the check that fires.
TEST(BackgroundHotKeyTest, ChecksOverTime) {
    using P = HotKeyPart;
    using A = HotKeyAction;
    struct Step {
        std::set<P> down;
        bool in_foreground;
        A action;
    };
    struct Case {
        const char* name;
        std::uint8_t mask;
        std::vector<Step> steps;
    } const cases[] = {
        {"Ctrl+Alt+Tab once, held over several checks",
         HOT_KEY_CTRL | HOT_KEY_ALT | HOT_KEY_TAB,
         {{{P::ctrl}, true, A::none},
          {{P::ctrl, P::alt}, true, A::none},
          {{P::ctrl, P::alt, P::tab}, true, A::to_background},
          {{P::ctrl, P::alt, P::tab}, false, A::none},
          {{}, false, A::none},
          {{P::ctrl, P::alt, P::tab}, false, A::to_foreground}}},
        {"Ctrl seen at an earlier check still counts",
         HOT_KEY_CTRL | HOT_KEY_TAB,
         {{{P::ctrl}, true, A::none}, {{P::tab}, true, A::to_background}}},
        {"Ctrl let go while incomplete no longer counts",
         HOT_KEY_CTRL | HOT_KEY_TAB,
         {{{P::ctrl}, true, A::none}, {{}, true, A::none}, {{P::tab}, true, A::none}}},
        {"Tab is never latched", HOT_KEY_CTRL | HOT_KEY_TAB, {{{P::tab}, true, A::none}, {{P::ctrl}, true, A::none}}},
        {"no mask, no hot key", 0, {{{P::ctrl, P::alt, P::tab, P::shift}, true, A::none}}},
        {"Escape alone", HOT_KEY_ESCAPE, {{{P::escape}, true, A::to_background}, {{P::escape}, true, A::none}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One set of latches lasts for all steps of a case, as it carries what earlier checks saw;
        // a new one for each case keeps a held key from leaking into the next.
        HotKeyLatches latches;
        int index = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(index++);
            KeysDown keys{step.down};
            // The same combination gives either direction: `in_foreground` decides between
            // to_background and to_foreground.
            const HotKeyCheck check = Check_background_hot_key(c.mask, part_down, &keys, step.in_foreground, &latches);
            EXPECT_EQ(check.action, step.action);
        }
    }
}

// A press is taken when it completes the combination, and from then on its repeats and its release
// are taken too, even with the modifiers already up. Otherwise a session would see a release
// without its press. After that release the same key belongs to the session again.
TEST(BackgroundHotKeyTest, KeyMessagesTakenFromTheSessions) {
    using P = HotKeyPart;
    struct Message {
        P part;       // the key of the message
        bool press;   // press (or repeat), else release
        // No row lists the message's own key here, so the function has to count that key from the
        // message and ask the callback just about the others.
        std::set<P> down;  // the other keys down at that moment
        bool taken;
    };
    struct Case {
        const char* name;
        std::uint8_t mask;
        std::vector<Message> messages;
    } const cases[] = {
        {"Tab with Ctrl and Alt down, repeated, released after them",
         HOT_KEY_CTRL | HOT_KEY_ALT | HOT_KEY_TAB,
         {{P::tab, true, {P::ctrl, P::alt}, true},
          {P::tab, true, {P::ctrl, P::alt}, true},
          {P::tab, true, {}, true},
          {P::tab, false, {}, true},
          {P::tab, true, {}, false},
          {P::tab, false, {}, false}}},
        {"Tab with only Ctrl down is the session's", HOT_KEY_CTRL | HOT_KEY_ALT | HOT_KEY_TAB,
         {{P::tab, true, {P::ctrl}, false}, {P::tab, false, {P::ctrl}, false}}},
        {"a key that is not in the combination", HOT_KEY_CTRL | HOT_KEY_TAB,
         {{P::enter, true, {P::ctrl}, false}, {P::escape, true, {P::ctrl}, false}}},
        {"Escape alone", HOT_KEY_ESCAPE, {{P::escape, true, {}, true}, {P::escape, false, {}, true}}},
        {"Shift+Enter; another Enter after the release is the session's", HOT_KEY_SHIFT | HOT_KEY_ENTER,
         {{P::enter, true, {P::shift}, true}, {P::enter, false, {P::shift}, true}, {P::enter, true, {}, false}}},
        {"no mask, no hot key", 0, {{P::tab, true, {P::ctrl, P::alt, P::shift}, false}}},
        {"a release alone is never taken", HOT_KEY_CTRL | HOT_KEY_TAB, {{P::tab, false, {P::ctrl}, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Remembers between messages that a press was taken, so it must outlive the loop over one
        // case and start fresh for the next.
        HotKeySwallow swallow;
        int index = 0;
        for (const Message& m : c.messages) {
            SCOPED_TRACE(index++);
            KeysDown keys{m.down};
            EXPECT_EQ(Swallow_background_hot_key(c.mask, m.part, m.press, part_down, &keys, &swallow), m.taken);
        }
    }
}

class PowerTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock starts away from zero, so the tests measure time from the tracker's
        // construction; the resume test subtracts this same 100000.
        clock_.clock.now_ms = 100000;
        power_.fake.power.ac_line = 1;
        power_.fake.power.percent = 80;
    }
    ScopedFakeClock clock_;
    ScopedFakePowerSupply power_;
};

TEST_F(PowerTrackerTest, AResumeInsideFiveSecondsIsReportedAtTheFirstTickAfter) {
    PowerStateTracker tracker(GetTickCount64());
    // Ticks every 750 ms; the machine resumes 3 s in.
    std::vector<std::uint64_t> reported;
    // Twelve ticks cover 9 s. Tick 6 is at 4500 ms, too early, and tick 7 at 5250 ms is the first
    // past 5 s. The five ticks after it show that the resume is not reported twice.
    for (int tick = 1; tick <= 12; ++tick) {
        clock_.clock.Advance(750);
        // Noted before the question in the same tick, so at 3000 ms the tracker already knows of
        // the resume and holds it back.
        if (tick == 4) tracker.NoteResume();
        if (tracker.TakeResume(GetTickCount64())) reported.push_back(GetTickCount64() - 100000);
    }
    // 5 s after the construction the first tick that may report is at 5250 ms.
    EXPECT_EQ(reported, std::vector<std::uint64_t>{5250});
}

TEST_F(PowerTrackerTest, ASuspendIsSeenFromTheBootClock) {
    PowerStateTracker tracker(GetTickCount64());
    // Gives the tracker a starting figure, against which the later ones can be compared.
    tracker.ObserveSuspendedTime(GetSuspendedMs());
    // Moves past the first five seconds, so the refusal below is due to the short stall and not to
    // the waiting time.
    clock_.clock.Advance(6000);
    // A short stall is no resume.
    clock_.clock.Suspend(1500);
    tracker.ObserveSuspendedTime(GetSuspendedMs());
    EXPECT_FALSE(tracker.TakeResume(GetTickCount64()));
    clock_.clock.Advance(6000);
    clock_.clock.Suspend(60000);
    tracker.ObserveSuspendedTime(GetSuspendedMs());
    EXPECT_TRUE(tracker.TakeResume(GetTickCount64()));
    // Again more than five seconds, so the refusal that follows shows the resume was used up by
    // the call before, not merely delayed.
    clock_.clock.Advance(6000);
    EXPECT_FALSE(tracker.TakeResume(GetTickCount64()));
}

TEST_F(PowerTrackerTest, UnpluggingIsReportedOnce) {
    PowerStateTracker tracker(GetTickCount64());
    int reports = 0;
    int first_report_tick = -1;
    // Forty ticks are 30 s, which leaves 18.75 s after the unplugging for a wrong repeat to show.
    for (int tick = 1; tick <= 40; ++tick) {
        clock_.clock.Advance(750);
        if (tick == 15) power_.fake.power.ac_line = 0;  // unplugged at 11.25 s
        if (tracker.TakePowerChange(GetTickCount64(), GetPowerSupplyStatus())) {
            ++reports;
            // Reports before tick 15 are counted but not kept here, as they cannot be about the
            // unplugging.
            if (tick > 1 && first_report_tick < 0 && tick >= 15) first_report_tick = tick;
        }
    }
    // The first check (at 5.25 s) learns the state (it was unknown): that
    // is one report; the unplugging is the second, within 5 s of it.
    EXPECT_EQ(reports, 2);
    // Has to stop the test: with no report the value is still -1, and the negative difference
    // would pass the next check.
    ASSERT_GE(first_report_tick, 15);
    // Tick 21 is the latest that passes: (21 - 15) * 750 = 4500 ms, while tick 22 would give 5250.
    EXPECT_LE((first_report_tick - 15) * 750, 5000);
}

TEST_F(PowerTrackerTest, NoPowerChangeBeforeFiveSecondsAndNoReadOfItsOwn) {
    PowerStateTracker tracker(GetTickCount64());
    // Differs from the fake supply, which says plugged in at 80 percent, and is handed over
    // directly so that this test makes no read either.
    PowerSupplyStatus unplugged;
    unplugged.ac_line = 0;
    unplugged.percent = 40;
    clock_.clock.Advance(4999);
    EXPECT_FALSE(tracker.TakePowerChange(GetTickCount64(), unplugged));
    // Brings the time to exactly 5000 ms: the limit itself already counts as passed.
    clock_.clock.Advance(1);
    EXPECT_TRUE(tracker.TakePowerChange(GetTickCount64(), unplugged));
    // The state comes from the caller's read (the power timer's): the
    // tracker reads nothing itself.
    EXPECT_EQ(power_.fake.power_reads, 0);
}

}  // namespace
