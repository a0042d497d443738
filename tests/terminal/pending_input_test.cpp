// The pending-input queue: appending, taking units, reading sequences,
// reported types, allocation failures and the waits.

#include "core_test_support.h"

#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "terminal/pending_input.h"

#include <cstdlib>
#include <random>

namespace {

using core_test::calls;
using core_test::record;

// Blocks asked for through counting_allocator. SetUp and each out-of-memory case zero it, because
// fail_allocation counts from that point.
int allocations = 0;
int fail_allocation = 0;  // the n-th block from now fails (counted from 1)
void* counting_allocator(std::size_t size) {
    // The count goes up before the compare, so the first block is number 1 and a fail_allocation
    // of 0 never matches: that is the setting for no failure.
    if (++allocations == fail_allocation) return nullptr;
    return std::malloc(size);
}

// Fixture that starts each test with zeroed allocation counters and a reset configuration, and
// that records sleeps instead of spending real time in them.
class PendingInputTest : public core_test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        allocations = 0;
        fail_allocation = 0;
        // Tests that expect INPUT_SCAN back need KeysAsScanInput off, and ReportedTypes changes
        // that setting, so the configuration is reset for each test.
        ResetTerminalConfig(EnsureCurrentTerminalConfig());
        // The recorded text lets a test compare how often, and between which other calls, the wait
        // slept.
        Core().SleepMilliseconds = [](DWORD ms) { record("sleep %u", ms); };
    }
    // Queues the whole string as one sequence entry. The length is passed separately as a WORD, so
    // the text needs no terminator and may hold NUL bytes.
    bool append_text(const std::string& text, BYTE type = INPUT_SCAN, BYTE source = 0) {
        return Append_key_sequence(static_cast<WORD>(text.size()), reinterpret_cast<const BYTE*>(text.data()), type,
                                   source);
    }
};

// Follows one sequence entry from its first byte to its release, with a single key queued behind
// it to show where the entry ends.
TEST_F(PendingInputTest, ThreeByteSequenceIsTakenWholeAndFreed) {
    ASSERT_TRUE(append_text("abc", INPUT_SCAN, 0x31));
    ASSERT_TRUE(Append_key(0x4D00, INPUT_KEY, 0));
    // The count covers the head entry alone: the key behind the three bytes does not make it 4.
    EXPECT_EQ(3, Pending_input_remaining());
    EXPECT_FALSE(Pending_sequence_started());

    EXPECT_EQ('a', Take_next_key());
    // A sequence counts as started once a unit has been taken and others are left. It was not
    // started before the first take, and it is not started after the last.
    EXPECT_TRUE(Pending_sequence_started());
    EXPECT_EQ(2, Pending_input_remaining());
    EXPECT_EQ('b', Peek_key());
    EXPECT_EQ('b', Take_next_key());
    // Kept to compare addresses only. The next take removes this entry, so the pointer must not be
    // followed afterwards.
    PendingInputEntry* const sequence = Pending_input_queue().head;
    EXPECT_EQ('c', Take_next_key());
    // The sequence's entry is gone; the key behind it is next.
    EXPECT_NE(sequence, Pending_input_queue().head);
    EXPECT_FALSE(Pending_sequence_started());
    EXPECT_EQ(0x4D00, Peek_key());
    // last_key, the last type and the last source describe the unit taken last. Peeking at 0x4D00
    // has not changed them.
    EXPECT_EQ('c', Pending_input_queue().last_key);
    EXPECT_EQ(INPUT_SCAN, Last_input_type());
    EXPECT_EQ(0x31, Last_input_source());

    EXPECT_EQ(0x4D00, Read_key());
    EXPECT_FALSE(Key_available());
    // The tail has to be cleared together with the last entry, or the next append would link
    // behind an entry that is gone.
    EXPECT_EQ(nullptr, Pending_input_queue().tail);
    EXPECT_EQ(0, Peek_key());
    EXPECT_EQ(0, Pending_input_type());
    EXPECT_EQ(0, Pending_input_remaining());
}

// A read never crosses from one entry into the next, so all the bytes it returns share one type
// and one source.
TEST_F(PendingInputTest, ReadPendingInputStopsAtTheEndOfTheHeadSequence) {
    ASSERT_TRUE(append_text("1234", INPUT_TEXT, 0));
    ASSERT_TRUE(append_text("xy", INPUT_SCAN, 7));
    // Zeroed so that a fifth byte written by the first read would show at index 4.
    BYTE buffer[10] = {};
    // Ten bytes are asked for and six are queued, but the first entry holds four, so four is the
    // answer.
    EXPECT_EQ(4, Read_pending_input(buffer, 10));
    EXPECT_EQ(std::string("1234"), std::string(reinterpret_cast<char*>(buffer), 4));
    EXPECT_EQ(0, buffer[4]) << "nothing of the next entry";
    EXPECT_EQ('4', Pending_input_queue().last_key);
    // The second entry is the head now, so its two bytes and its source 7 are reported.
    EXPECT_EQ(2, Pending_input_remaining());
    EXPECT_EQ(7, Pending_input_source());

    // A partial read leaves the rest for the next one.
    EXPECT_EQ(1, Read_pending_input(buffer, 1));
    EXPECT_EQ('x', buffer[0]);
    // Reading part of an entry through a buffer marks it as started, just as Take_next_key does.
    EXPECT_TRUE(Pending_sequence_started());
    EXPECT_EQ(1, Read_pending_input(buffer, 5));
    EXPECT_EQ('y', buffer[0]);
    EXPECT_FALSE(Key_available());
    EXPECT_EQ(0, Read_pending_input(buffer, 0));
}

// A key is a 16-bit unit but the buffer takes bytes: 0x0141 is stored as 0x41, counts as one byte
// and is used up.
TEST_F(PendingInputTest, ReadPendingInputOfASingleKeyGivesItsLowByte) {
    ASSERT_TRUE(Append_key(0x0141, INPUT_KEY, 0));
    BYTE buffer[4] = {};
    EXPECT_EQ(1, Read_pending_input(buffer, 4));
    EXPECT_EQ(0x41, buffer[0]);
    EXPECT_FALSE(Key_available());
}

// With KeysAsScanInput on, scan input is reported as key input and the other listed types keep
// their own value. The change is made when the type is asked for, not when the entry is stored.
TEST_F(PendingInputTest, ReportedTypes) {
    const struct {
        const char* name;
        BYTE type;
        bool keys_as_scan_input;
        BYTE reported;
    } cases[] = {
        {"scan", INPUT_SCAN, false, INPUT_SCAN},       {"scan reported as key", INPUT_SCAN, true, INPUT_KEY},
        {"key", INPUT_KEY, true, INPUT_KEY},          {"serial mark", INPUT_SERIAL_MARK, true, INPUT_SERIAL_MARK},
        {"text", INPUT_TEXT, true, INPUT_TEXT},       {"web key", INPUT_WEB_KEY, false, INPUT_WEB_KEY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pConfig->KeysAsScanInput = c.keys_as_scan_input;
        ASSERT_TRUE(append_text("s", c.type, 0));
        EXPECT_EQ(c.reported, Pending_input_type());
        // The mask leaves any other bits of type_flags out of the compare.
        EXPECT_EQ(c.type, Pending_input_queue().head->type_flags & INPUT_TYPE_MASK) << "stored type unchanged";
        // Takes the single unit, so the next case finds its own entry at the head. The last type
        // must go through the same conversion as the pending one.
        Take_next_key();
        EXPECT_EQ(c.reported, Last_input_type());
    }
}

// Either half of an empty sequence is enough to refuse it: a length of 0 with a valid pointer, or
// a null pointer with a length of 3.
TEST_F(PendingInputTest, EmptySequenceIsRefused) {
    const BYTE byte = 'x';
    EXPECT_FALSE(Append_key_sequence(0, &byte, INPUT_SCAN, 0));
    EXPECT_FALSE(Append_key_sequence(3, nullptr, INPUT_SCAN, 0));
    EXPECT_FALSE(Key_available());
}

// The caller may change or release its text as soon as the append returns.
TEST_F(PendingInputTest, TheSequenceIsACopy) {
    std::string text = "abc";
    ASSERT_TRUE(append_text(text));
    text[0] = 'z';
    EXPECT_EQ('a', Peek_key());
}

TEST_F(PendingInputTest, OutOfMemoryLosesOnlyTheNewInput) {
    // This entry is in the queue before any failure and has to survive all three.
    ASSERT_TRUE(Append_key(1, INPUT_KEY, 0));
    Core_allocator_hooks().Allocate = counting_allocator;
    const std::string log_file = JoinPath(home_.path(), "core.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    const struct {
        const char* name;
        // Which block fails. A sequence takes two, the entry and then the copy of its bytes, so 2
        // makes the append give up when it already holds the entry.
        int fail;
        bool sequence;
        const char* log_text;
    } cases[] = {
        {"key entry", 1, false, "Out of memory! Cannot append key 0002"},
        {"sequence entry", 1, true, "Out of memory! Cannot append key seq length 3"},
        {"sequence copy", 2, true, "Out of memory! Cannot append key seq length 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarted for each case, since the number of the failing block is counted from here.
        allocations = 0;
        fail_allocation = c.fail;
        EXPECT_FALSE(c.sequence ? append_text("abc") : Append_key(2, INPUT_KEY, 0));
    }
    // Closed before the file is read back, so that the messages are in it.
    CloseLog();
    const std::string log = test_support::ReadFileBytes(log_file);
    for (const auto& c : cases) EXPECT_NE(std::string::npos, log.find(c.log_text)) << c.log_text;
    // The queue holds exactly what it held, and takes new input again.
    fail_allocation = 0;
    // Equal ends mean one entry: key 1 is alone and no refused entry was left linked behind it.
    EXPECT_EQ(Pending_input_queue().head, Pending_input_queue().tail);
    EXPECT_TRUE(Append_key(3, INPUT_KEY, 0));
    EXPECT_EQ(1, Take_next_key());
    EXPECT_EQ(3, Take_next_key());
}

// With entries in the queue but no tail there is no place to link a new one, so an append must
// fail without touching the head entry.
TEST_F(PendingInputTest, QueueWithoutATailRefusesAppends) {
    ASSERT_TRUE(Append_key(1, INPUT_KEY, 0));
    // The call hands back the previous tail, which is kept so the queue can be put right at the
    // end.
    PendingInputEntry* const tail = Replace_pending_input_tail(nullptr);
    EXPECT_FALSE(Append_key(2, INPUT_KEY, 0));
    EXPECT_FALSE(append_text("ab"));
    EXPECT_EQ(nullptr, Pending_input_queue().head->next);
    Replace_pending_input_tail(tail);
}

TEST_F(PendingInputTest, DiscardAndFlush) {
    ASSERT_TRUE(append_text("abcd"));
    ASSERT_TRUE(Append_key(5, INPUT_KEY, 0));
    ASSERT_TRUE(Append_key(6, INPUT_KEY, 0));
    // Takes the 'a', so the entry discarded next is a partly read one.
    Take_next_key();
    Discard_pending_entry();  // the rest of "abcd" goes whole
    EXPECT_EQ(5, Peek_key());
    EXPECT_FALSE(Pending_sequence_started());
    Flush_pending_keys();
    EXPECT_FALSE(Key_available());
    // Flushing counts as taking the keys: last_key is the 6 flushed last, not the 'a' taken
    // earlier.
    EXPECT_EQ(6, Pending_input_queue().last_key);
    Discard_pending_entry();  // empty: nothing
}

// Headless (no main window) the wait cannot be answered: it returns, and
// nothing is typed into the queue.
TEST_F(PendingInputTest, WaitWithoutAMainWindowReturnsWithoutInput) {
    EXPECT_FALSE(Wait_for_pending_input());
    EXPECT_FALSE(Key_available());
    // The taking calls give 0 here instead of blocking. A caller can't tell that from a real key 0
    // by the value alone.
    EXPECT_EQ(0, Take_next_key());
    EXPECT_EQ(0, Read_key());
    BYTE buffer[2];
    EXPECT_EQ(0, Read_pending_input(buffer, 2));
    // The activity time is stamped when a wait ends with input. A failed wait leaves it alone.
    EXPECT_EQ(0, Last_user_activity_time);
}

// Shared by both pumps below, so a test must zero it before it installs one of them.
int pump_calls = 0;
int pump_quit_after = 0;
// A nonzero result tells the wait that the program is quitting. With pump_quit_after at 4, calls 1
// to 3 return 0 and the fourth returns 1.
int quitting_pump(int) { return ++pump_calls >= pump_quit_after ? 1 : 0; }
// Queues the key in the third call, so the wait makes two passes without input first.
int typing_pump(int) {
    if (++pump_calls == 3) Append_key(0x0D, INPUT_KEY, 0);
    return 0;
}

// Passes 1 and 2 find nothing, and each sleeps 1 ms and then checks the timeouts. The third pump
// call brings the key, so no third pair is recorded.
TEST_F(PendingInputTest, WaitPumpsUntilInputArrivesThenStampsActivity) {
    pump_calls = 0;
    Main_window().Pump = typing_pump;
    Core().CheckActivityTimeouts = [](int reset) { record("timeouts %d", reset); };
    clock_.clock.Advance(7000);
    EXPECT_EQ(0x0D, Take_next_key());
    EXPECT_EQ(3, pump_calls);
    EXPECT_EQ((std::vector<std::string>{"sleep 1", "timeouts 0", "sleep 1", "timeouts 0"}), calls);
    EXPECT_EQ(GetEpochSeconds(), Last_user_activity_time);
}

// The quit result ends the wait at once: four pump calls, no input and a false result.
TEST_F(PendingInputTest, WaitEndsWhenTheProgramQuits) {
    pump_calls = 0;
    pump_quit_after = 4;
    Main_window().Pump = quitting_pump;
    EXPECT_FALSE(Wait_for_pending_input());
    EXPECT_EQ(4, pump_calls);
    EXPECT_FALSE(Key_available());
}

// The pump is left headless, so the input can come from the serial poll alone. The wait must look
// at the queue after that poll, before it gives up for want of a window.
TEST_F(PendingInputTest, WaitPollsTheSerialPortWhenEnabled) {
    Serial_input_enabled = true;
    Devices().Com_port_poll = [] {
        Append_key(0x000D, INPUT_SERIAL_MARK, 0);
        return 5;
    };
    EXPECT_TRUE(Wait_for_pending_input());
    EXPECT_EQ(INPUT_SERIAL_MARK, Pending_input_type());
}

TEST_F(PendingInputTest, WaitForKeyWithIdleRunsPassesUntilAKeyOrTheExit) {
    // Static so that the lambda without captures can reach it. It is zeroed in a statement of its
    // own because a static initializer runs once, even if the test is repeated.
    static int passes;
    passes = 0;
    // Called once a pass, so it serves as the pass counter. It types a key in the second pass.
    Host_link().Poll_host_connections = [] {
        if (++passes == 2) Append_key(0x4800, INPUT_KEY, 0);
    };
    Main_window().Pump = [](int) { return 0; };
    EXPECT_TRUE(Wait_for_key_with_idle());
    EXPECT_EQ(2, passes);

    // Drops the key that ended the first wait. Left in the queue, it would end the next wait with
    // true.
    Reset_pending_input();
    passes = 0;
    // A confirmed exit is tested before the first pass, so no pass is made.
    Exit_confirmed = true;
    EXPECT_FALSE(Wait_for_key_with_idle());
    EXPECT_EQ(0, passes);

    Exit_confirmed = false;
    Main_window().Pump = MainWindowPort{}.Pump;  // headless: one pass, then the pump cannot run
    EXPECT_FALSE(Wait_for_key_with_idle());
    EXPECT_EQ(1, passes);
}

// Between passes the wait waits for input (a key, a message, a timer) at
// the idle pace instead of spinning; the passes still run, and a key that
// comes during a wait ends it.
TEST_F(PendingInputTest, WaitForKeyWithIdleWaitsForInputBetweenPasses) {
    static int passes;
    static std::vector<std::string> steps;
    passes = 0;
    steps.clear();
    Host_link().Poll_host_connections = [] { steps.push_back("pass " + std::to_string(++passes)); };
    Main_window().Pump = [](int) { return 0; };
    // Stands where the window would block. The third call types the key, after pass 3 has already
    // run.
    Main_window().Wait_for_input = [](unsigned milliseconds) {
        steps.push_back("wait " + std::to_string(milliseconds));
        if (passes == 3) Append_key(0x4800, INPUT_KEY, 0);
        return true;
    };
    EXPECT_TRUE(Wait_for_key_with_idle());
    // The key from the third wait ends the loop before a pass 4. Each wait is given 50
    // milliseconds.
    EXPECT_EQ((std::vector<std::string>{"pass 1", "wait 50", "pass 2", "wait 50", "pass 3", "wait 50"}), steps);
    Main_window().Wait_for_input = MainWindowPort{}.Wait_for_input;
}

// Runs random actions on the queue and on a plain vector side by side. The fixed seed makes a
// failing run repeatable.
TEST_F(PendingInputTest, RandomAppendsAndTakesKeepTheQueueConsistent) {
    std::mt19937 random(42);
    std::vector<BYTE> expected;  // every unit's low byte, in order
    for (int step = 0; step < 2000; ++step) {
        // Actions 2 and 3 both take a unit, so takes are as frequent as appends and the queue runs
        // empty from time to time.
        const int action = static_cast<int>(random() % 4);
        if (action == 0) {
            const WORD key = static_cast<WORD>(random() & 0xFF);
            if (Append_key(key, INPUT_KEY, 0)) expected.push_back(static_cast<BYTE>(key));
        } else if (action == 1) {
            // Lengths run from 0 to 5. A length of 0 is refused by the append, so the vector stays
            // unchanged as well.
            std::string text(random() % 6, '\0');
            for (char& ch : text) ch = static_cast<char>(random());
            if (append_text(text)) expected.insert(expected.end(), text.begin(), text.end());
        } else if (Key_available()) {
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(expected.front(), Take_next_key() & 0xFF);
            expected.erase(expected.begin());
        } else {
            // An empty queue must mean an empty vector. No take is tried here, because taking from
            // an empty queue would start a wait.
            ASSERT_TRUE(expected.empty());
        }
    }
}

}  // namespace
