// The first-screen watch behind KELVARA_SCREENSHOT: when a host screen
// counts as arrived and settled, fed observations with made-up tick counts;
// and the digest it is fed, taken from a real screen object.
#include "app_window_fixture.h"
#include "platform/ui/window.h"
#include "shell/app/app_globals.h"
#include "shell/app/first_screen_capture.h"
#include "shell/app/kelvara_app.h"
#include "terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <vector>

namespace {

// One call of Observe. The test hands now and host_data over as they are and packs blank and hash
// into a ScreenDigest, so no real screen is needed here.
struct Observation {
    DWORD now;
    bool host_data;
    bool blank;
    std::uint64_t hash;
};

// The observations of a case go to one watch in order, and fires_at counts them from 0.
struct WatchCase {
    const char* name;
    std::vector<Observation> observations;
    int fires_at;  // index of the observation that answers true, -1 none
};

// The cases are written relative to these two constants so they follow a change of either. The
// fixed times in between still have to fit: the change at 600 is followed by an observation at
// SETTLE, so SETTLE must stay above 600 for the ticks to run forward.
constexpr DWORD SETTLE = FIRST_SCREEN_SETTLE_MS;
constexpr DWORD LIMIT = FIRST_SCREEN_LIMIT_MS;

TEST(FirstScreenWatch, TakesTheFirstHostScreenOnceItHasSettled) {
    const WatchCase cases[] = {
        {"a screen that stays the same is taken after the settle time",
         {{0, true, false, 1}, {SETTLE - 1, true, false, 1}, {SETTLE, true, false, 1}}, 2},
        {"a blank screen is never taken",
         {{0, true, true, 1}, {SETTLE, true, true, 1}, {LIMIT + SETTLE, true, true, 1}}, -1},
        {"a screen without host data (a status text) is never taken",
         {{0, false, false, 1}, {SETTLE, false, false, 1}, {LIMIT + SETTLE, false, false, 1}}, -1},
        {"the first host screen counts from when it showed, not from connecting",
         {{0, true, true, 1}, {5000, true, false, 2}, {5000 + SETTLE - 1, true, false, 2},
          {5000 + SETTLE, true, false, 2}},
         3},
        {"a change starts the settle time again",
         {{0, true, false, 1}, {600, true, false, 2}, {SETTLE, true, false, 2}, {600 + SETTLE, true, false, 2}}, 3},
        {"a screen that keeps changing is taken at the limit",
         {{0, true, false, 1}, {LIMIT / 2, true, false, 2}, {LIMIT - 1, true, false, 3}, {LIMIT, true, false, 4}}, 3},
        {"a session lost before its screen settled starts over",
         {{0, true, false, 1}, {SETTLE / 2, false, false, 1}, {SETTLE, true, false, 1},
          {SETTLE + SETTLE - 1, true, false, 1}, {2 * SETTLE, true, false, 1}},
         4},
        {"the tick count wrapping around does not matter",
         {{0xFFFFFF00u, true, false, 1}, {0xFFFFFF00u + SETTLE, true, false, 1}}, 1},
        {"it is taken once only",
         {{0, true, false, 1}, {SETTLE, true, false, 1}, {2 * SETTLE, true, false, 1}, {3 * SETTLE, true, false, 9},
          {5 * SETTLE, true, false, 9}},
         1},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new watch for each case, because it carries the time and hash of earlier observations
        // from call to call.
        CFirstScreenWatch watch;
        int fired = -1;
        for (int i = 0; i < static_cast<int>(c.observations.size()); ++i) {
            const Observation& o = c.observations[i];
            ScreenDigest digest;
            digest.hash = o.hash;
            digest.blank = o.blank;
            if (watch.Observe(o.now, o.host_data, digest)) {
                // Checked before fired is overwritten, so a second true is reported here even
                // though the index would then move on.
                EXPECT_EQ(fired, -1) << "answered true twice";
                fired = i;
            }
        }
        EXPECT_EQ(fired, c.fires_at);
        // Asked after the last observation: a watch that fired must still be done after later
        // changes, as in the last case, where the hash turns to 9 after the firing at index 1.
        EXPECT_EQ(watch.Done(), c.fires_at >= 0);
    }
}

using ScreenDigestTest = AppWindowTest;

TEST_F(ScreenDigestTest, TellsABlankScreenAndAnyChangeOfItsText) {
    CTerminalScreen* screen = application_->GetScreen();
    ASSERT_NE(screen, nullptr);
    const ScreenDigest cleared = DigestScreen(*screen);
    EXPECT_TRUE(cleared.blank);
    // An untouched screen has to give the same hash each time. Otherwise the watch would see a
    // change at every observation and the settle time would never run out.
    EXPECT_EQ(DigestScreen(*screen).hash, cleared.hash);

    // The last cell of the last row counts as much as the first.
    const int last_row = screen->GetRows() - 1;
    const int last_column = screen->GetColumns() - 1;
    *screen->CellCharAt(last_row, last_column) = u'x';
    const ScreenDigest one = DigestScreen(*screen);
    EXPECT_FALSE(one.blank);
    EXPECT_NE(one.hash, cleared.hash);

    *screen->CellCharAt(last_row, last_column) = u'y';
    // Both x and y are non-blank, so only the hash can tell these two screens apart.
    EXPECT_NE(DigestScreen(*screen).hash, one.hash);

    *screen->CellCharAt(last_row, last_column) = u' ';
    const ScreenDigest again = DigestScreen(*screen);
    EXPECT_TRUE(again.blank);
    // The hash depends on what the cells hold now, not on how often they were written: a space put
    // back gives the hash of the cleared screen.
    EXPECT_EQ(again.hash, cleared.hash);
}

}  // namespace
