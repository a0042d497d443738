/*
 * Exercises the per-type tables handed out by Seam_table: a test writes through the returned
 * reference, reads the change back through another call, and calls Reset_seams to get the starting
 * values again. The tables outlive a single test, and each struct type has a table of its own. A
 * test that changes a table therefore has to reset it before later code relies on the defaults.
 */
#include "platform/seam_table.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

int answer_one() { return 1; }
int answer_two() { return 2; }

struct FirstHooks {
    int (*Answer)() = answer_one;
    int limit = 10;
};
struct SecondHooks {
    int (*Answer)() = answer_two;
};
struct LateHooks {
    int value = 7;
};
struct WorkerHooks {
    SeamAtomicEntry<int()> Answer;
};
// Defaults built by a function of the table's own library.
struct BuiltHooks {
    // The table takes its starting values from this function. The members below have no
    // initialisers, so a value-initialised BuiltHooks would hold a null Answer and a limit of 0.
    static BuiltHooks Defaults();
    int (*Answer)();
    int limit;
};
BuiltHooks BuiltHooks::Defaults() {
    BuiltHooks h{};
    h.Answer = [] { return 5; };
    h.limit = 42;
    return h;
}

}  // namespace

TEST(SeamTable, StartsAtItsDefaultsAndOneResetPutsEveryTableBack) {
    EXPECT_EQ(Seam_table<FirstHooks>().Answer(), 1);
    Seam_table<FirstHooks>().Answer = answer_two;
    Seam_table<FirstHooks>().limit = 3;
    Seam_table<SecondHooks>() = SecondHooks{answer_one};
    EXPECT_EQ(Seam_table<FirstHooks>().Answer(), 2);
    EXPECT_EQ(Seam_table<SecondHooks>().Answer(), 1);

    Reset_seams();
    EXPECT_EQ(Seam_table<FirstHooks>().Answer(), 1);
    EXPECT_EQ(Seam_table<FirstHooks>().limit, 10);
    EXPECT_EQ(Seam_table<SecondHooks>().Answer(), 2);
}

TEST(SeamTable, ATableWithDefaultsOfItsOwnStartsAndResetsToThem) {
    EXPECT_EQ(Seam_table<BuiltHooks>().Answer(), 5);
    EXPECT_EQ(Seam_table<BuiltHooks>().limit, 42);
    // Both members get values unlike their defaults (1 and 1 against 5 and 42), so a reset that
    // missed either would show.
    Seam_table<BuiltHooks>() = BuiltHooks{answer_one, 1};
    Reset_seams();
    EXPECT_EQ(Seam_table<BuiltHooks>().Answer(), 5);
    EXPECT_EQ(Seam_table<BuiltHooks>().limit, 42);
}

TEST(SeamTable, OneTableEachAndTheSameOnEveryUse) {
    EXPECT_EQ(&Seam_table<FirstHooks>(), &Seam_table<FirstHooks>());
    EXPECT_NE(static_cast<void*>(&Seam_table<FirstHooks>()), static_cast<void*>(&Seam_table<SecondHooks>()));
}

TEST(SeamTable, ATableFirstUsedLaterJoinsTheReset) {
    // No other test uses LateHooks, so this reset runs before its table exists for anyone; the
    // second one must still turn 99 back into 7.
    Reset_seams();
    Seam_table<LateHooks>().value = 99;
    Reset_seams();
    EXPECT_EQ(Seam_table<LateHooks>().value, 7);
}

TEST(SeamTable, TablesFirstUsedOnWorkerThreadsJoinTheReset) {
    // Types local to the test guarantee that the first use of each table happens on its worker
    // thread.
    struct A { int v = 1; };
    struct B { int v = 2; };
    std::thread first([] { Seam_table<A>().v = 10; });
    std::thread second([] { Seam_table<B>().v = 20; });
    // Joining orders the writes to the plain int members before the reads below.
    first.join();
    second.join();
    EXPECT_EQ(Seam_table<A>().v, 10);
    EXPECT_EQ(Seam_table<B>().v, 20);
    Reset_seams();
    EXPECT_EQ(Seam_table<A>().v, 1);
    EXPECT_EQ(Seam_table<B>().v, 2);
}

TEST(SeamTable, AtomicEntryIsNullByDefaultAndFollowsTheTable) {
    EXPECT_EQ(Seam_table<WorkerHooks>().Answer.load(), nullptr);
    Seam_table<WorkerHooks>().Answer = answer_two;
    ASSERT_NE(Seam_table<WorkerHooks>().Answer.load(), nullptr);
    EXPECT_EQ(Seam_table<WorkerHooks>().Answer.load()(), 2);
    // The copy has to hold the pointer itself, because the reset empties the table before the copy
    // is assigned back.
    const WorkerHooks saved = Seam_table<WorkerHooks>();
    Reset_seams();
    EXPECT_EQ(Seam_table<WorkerHooks>().Answer.load(), nullptr);
    Seam_table<WorkerHooks>() = saved;
    EXPECT_EQ(Seam_table<WorkerHooks>().Answer.load(), answer_two);
    Reset_seams();
}
