// The scanner wrapper, its messages, the scan-interval queue and the
// symbology settings against the stand-in scanner module (kvscan.so), on a
// fake clock. The stand-in reports state changes from a thread of its own;
// the waits here wait for those messages, never for time.
#include "devices/scanner_extension.h"

#include "devices/device_extension.h"
#include "devices/network_extension.h"
#include "devices/scan_entry.h"
#include "devices/scan_interval_queue.h"
#include "devices/scanner_messages.h"
#include "devices/scanner_symbology.h"
#include "foundation/config_command.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/text.h"
#include "session/main_window_messages.h"
#include "session/screen_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "session/terminal_window_messages.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using SetFn = void (*)(const char*, std::int64_t);
using SetTextFn = void (*)(const char16_t*);
using TakeFn = std::size_t (*)(char*, std::size_t);
using VoidFn = void (*)();
using PushFn = void (*)(int, std::uint32_t, const char*, std::uint32_t);
using PushRecordFn = void (*)(std::uint32_t, const char*, std::uint32_t);
using StateFn = int (*)(int);
using SetStateFn = void (*)(int, int);
using SetDecodersFn = void (*)(const std::uint8_t*, int, const std::uint8_t*, int);
using SetBlockFn = void (*)(int, const ScannerDecoderParameters*);

// A message as it was posted, held as plain integers. Where lparam carries a pointer, the memory
// behind it has to stay valid until dispatch has run.
struct Posted {
    std::uintptr_t window;
    UINT message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
};

// Messages posted by the module's thread, the interval thread and the wrapper.
std::mutex posted_lock;
// Signalled by host_post so that take_posted can sleep until a message arrives from another
// thread. posted is touched under posted_lock in these helpers; the vectors below have no lock of
// their own.
std::condition_variable posted_ready;
std::deque<Posted> posted;
// What the fixture's host saw.
std::vector<std::string> boxes;
// Answers for the coming message boxes, taken from the front. Once it is empty a box is answered
// with No.
std::deque<int> box_answers;
std::vector<std::string> events;  // beeps, sounds, queued scans
bool expect_events = false;       // a wait blocks until the module reports

// May run on the module's thread or the interval thread, so it does no more than append under the
// lock and wake a waiter. The handling is left to dispatch, on the thread that takes the message
// out.
bool host_post(std::uintptr_t window, UINT message, std::uintptr_t wparam, std::intptr_t lparam) {
    std::lock_guard<std::mutex> hold(posted_lock);
    posted.push_back({window, message, wparam, lparam});
    posted_ready.notify_all();
    return true;
}

// Adapts host_post to the signature the module calls, with the bool turned into 1 or 0.
std::int32_t module_post(std::uintptr_t window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    return host_post(window, message, wparam, lparam) ? 1 : 0;
}

bool take_posted(Posted* out, bool block) {
    std::unique_lock<std::mutex> hold(posted_lock);
    // The 20 seconds are real time and cap a wait that would otherwise hang the run. The predicate
    // covers a message that was posted before the wait began as well as a wake-up without one;
    // after a timeout the function returns false.
    if (block) posted_ready.wait_for(hold, std::chrono::seconds(20), [] { return !posted.empty(); });
    if (posted.empty()) return false;
    *out = posted.front();
    posted.pop_front();
    return true;
}

// Hands every waiting message to the scanner's handler (as the helper window
// would), and a posted scan to the scan entry (as the terminal window would).
void dispatch(const Posted& p) {
    // A posted scan carries a malloc block in lparam. The handler reads it first and the block is
    // freed here afterwards, so the handler must not free it itself.
    if (p.message == WM_KELVARACE_POSTED_SCAN) {
        HandlePostedScanData(p.wparam, p.lparam);
        std::free(reinterpret_cast<void*>(p.lparam));
        return;
    }
    bool handled = false;
    Scanner_message(p.message, p.wparam, p.lparam, &handled);
}

// Empties the queue on the calling thread, including messages that dispatch itself causes to be
// posted. It does not wait, so a message that another thread has yet to post is missed; tests that
// expect one call take_posted with block set to true.
void pump() {
    Posted p;
    while (take_posted(&p, false)) dispatch(p);
}

// Lets the Wait_one_ms lambda, which captures nothing, move the clock of the running fixture.
// SetUp points it at the new clock for each test.
FakeClock* clock_in_use = nullptr;

// Runs the wrapper against a real shared library with a fake host around it. Posted messages land
// in the queue above, boxes and sounds are recorded as text, and waits advance the fake clock. A
// test sets the module's values, calls load, then compares the calls the module recorded with the
// events the host saw.
class ScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_in_use = &time_.clock;
        time_.clock.now_ms = 5000;
        Reset_ports();
        SetModuleFolder(KELVARA_TEST_EXTENSION_DIR);
        config_ = std::make_unique<TerminalConfig>();
        pConfig = config_.get();
        Shutting_down = 0;
        {
            // The braces release the lock before the rest of SetUp runs.
            std::lock_guard<std::mutex> hold(posted_lock);
            posted.clear();
        }
        boxes.clear();
        box_answers.clear();
        events.clear();
        expect_events = false;
        Module_host_calls().Post_message = module_post;
        Module_host_calls().Register_message = [](const char16_t*) -> std::uint32_t { return 0xC123; };
        ScannerHost& h = Scanner_host();
        // The two window handles are different made-up numbers; they are passed along with a
        // message and not dereferenced by these helpers.
        h.Main_window = [] { return std::uintptr_t{0x1000}; };
        h.Terminal_window = [] { return std::uintptr_t{0x2000}; };
        h.Post_message = host_post;
        // Replaces one millisecond of waiting: it handles at most one message, then advances the
        // fake clock by 1. With expect_events set it blocks until the module's thread has posted,
        // so the fake time cannot run out ahead of a slow thread.
        h.Wait_one_ms = [](std::uintptr_t) {
            Posted p;
            if (take_posted(&p, expect_events)) dispatch(p);
            clock_in_use->Advance(1);
        };
        // Records title and text as "title: text", then answers from box_answers.
        h.Message_box = [](const char16_t* text, const char16_t* title, UINT) {
            boxes.push_back(Utf16ToUtf8(title) + ": " + Utf16ToUtf8(text));
            if (box_answers.empty()) return SCANNER_BOX_NO;
            const int answer = box_answers.front();
            box_answers.pop_front();
            return answer;
        };
        // The fixture owns the wrapper it loaded.
        h.Remove_scanner_extensions = [](CScannerExtensionInterface*) {};
        ScreenPort& s = Screen();
        s.SignalErrorBeep = [] { events.push_back("error beep"); };
        s.PlayScanBeep = [] { events.push_back("good read"); };
        s.Display_zoq_message = [](const char* a, const char* b, const char*, const char*, int) {
            events.push_back(std::string("zoq ") + a + "/" + b);
        };
        Terminal().Queue_scan_data = [](const BYTE* data, WORD length, BYTE code) {
            events.push_back("scan " + std::to_string(code) + " " +
                             std::string(reinterpret_cast<const char*>(data), length));
            return true;
        };
        // The stand-in keeps its values while loaded: load it once here, so
        // the wrapper's load finds the same instance with the test's values.
        module_ = LoadLibrary(u"kvscan.so");
        // An assertion here stops SetUp, and the lookups below are not run on a null module.
        ASSERT_NE(module_, nullptr);
        set = reinterpret_cast<SetFn>(GetProcAddress(module_, "KvStandInSet"));
        set_text = reinterpret_cast<SetTextFn>(GetProcAddress(module_, "KvStandInSetText"));
        take = reinterpret_cast<TakeFn>(GetProcAddress(module_, "KvStandInTakeCalls"));
        push = reinterpret_cast<PushFn>(GetProcAddress(module_, "KvScanPush"));
        push_record = reinterpret_cast<PushRecordFn>(GetProcAddress(module_, "KvScanPushRecord"));
        state = reinterpret_cast<StateFn>(GetProcAddress(module_, "KvScanState"));
        set_state = reinterpret_cast<SetStateFn>(GetProcAddress(module_, "KvScanSetState"));
        set_decoders = reinterpret_cast<SetDecodersFn>(GetProcAddress(module_, "KvScanSetDecoders"));
        set_block = reinterpret_cast<SetBlockFn>(GetProcAddress(module_, "KvScanSetDecoderBlock"));
        // Puts the module back to its starting values. It stays loaded from here on, so whatever a
        // test sets afterwards is still in place when load opens the same library.
        reinterpret_cast<VoidFn>(GetProcAddress(module_, "KvStandInReset"))();
        reinterpret_cast<VoidFn>(GetProcAddress(module_, "KvScanReset"))();
    }
    void TearDown() override {
        expect_events = false;
        // The order matters. The wrapper is deleted while the host calls are still installed, pump
        // then handles what was posted up to that point and frees waiting scan blocks, and the
        // resets come after that. The library goes last, since its code may be needed until then.
        delete scanner_;
        scanner_ = nullptr;
        pump();
        Reset_scanner_extension();
        Reset_scan_interval_queue();
        Reset_scan_dispatch();
        Reset_scanner_symbology();
        Reset_scanner_host();
        Reset_ports();
        Module_host_calls().Post_message = nullptr;
        Module_host_calls().Register_message = nullptr;
        pConfig = nullptr;
        // The devfeed test frees the library itself and leaves null here.
        if (module_) FreeLibrary(module_);
    }

    // Creates and loads a wrapper, and hands it to scanner_ on success so that TearDown deletes
    // it. A wrapper that fails to load is deleted at once and gives null.
    // g_pScannerExtensionInterface is not set here; tests that go through the global functions set
    // it themselves.
    CScannerExtensionInterface* load(const char16_t* name = u"kvscan.so") {
        auto* s = static_cast<CScannerExtensionInterface*>(CScannerExtensionInterface::Create());
        if (!s->Load(name)) {
            delete s;
            return nullptr;
        }
        scanner_ = s;
        return s;
    }
    // Taking the record also empties it. Tests use this by calling it once and ignoring the
    // result, so that a later comparison starts at the step they care about.
    std::string calls() {
        char buffer[16384];
        take(buffer, sizeof buffer);
        return buffer;
    }
    // Splits the record at its newlines. "a\nb\n" gives two lines and no empty third, because the
    // start has then reached the size; a last line without a newline is kept, as substr stops at
    // the end of the text.
    std::vector<std::string> call_lines() {
        std::vector<std::string> lines;
        std::string all = calls();
        std::size_t start = 0;
        while (start < all.size()) {
            const std::size_t end = all.find('\n', start);
            lines.push_back(all.substr(start, end - start));
            start = end == std::string::npos ? all.size() : end + 1;
        }
        return lines;
    }

    ScopedFakeClock time_;
    // Owns the configuration; pConfig borrows it and is set to null in TearDown before this member
    // is destroyed.
    std::unique_ptr<TerminalConfig> config_;
    HMODULE module_ = nullptr;
    // Owned by the fixture. A test that deletes the wrapper, or passes it to code that does, must
    // set this to null or TearDown would delete it a second time.
    CScannerExtensionInterface* scanner_ = nullptr;
    SetFn set = nullptr;
    SetTextFn set_text = nullptr;
    TakeFn take = nullptr;
    PushFn push = nullptr;
    PushRecordFn push_record = nullptr;
    StateFn state = nullptr;
    SetStateFn set_state = nullptr;
    SetDecodersFn set_decoders = nullptr;
    SetBlockFn set_block = nullptr;
};

// ---- Initialisation and selection ----------------------------------------

TEST_F(ScannerTest, DisableScannerRefusesTheModuleAndEveryOperationAnswersNoScanner) {
    // Has to be set before load, which is the step that refuses.
    pConfig->bDisableScanner = 1;
    EXPECT_EQ(load(), nullptr);
    EXPECT_EQ(g_pScannerExtensionInterface, nullptr);
    EXPECT_EQ(Turn_scanner_on(1), 0);
    EXPECT_EQ(Turn_scanner_off(0), 0);
    EXPECT_EQ(Turn_scanner_off_forward_trigger(0), 0);
    EXPECT_FALSE(ReloadScanner());
    EXPECT_FALSE(ReapplyScannerSettings());
    // Unloading answers true although nothing is loaded, while reload and reapply answer false.
    EXPECT_TRUE(UnloadScanner());
    // The fixture has opened the library, so the missing line shows that the wrapper itself did
    // not start the scanner.
    EXPECT_EQ(calls().find("ScnInitialize"), std::string::npos);
}

// Scanner 0 is the default that the others are compared with. In the third row No refuses "Laser"
// and Yes takes "Ring", so index 2 is chosen and becomes the default too. The second row also
// shows that "ring" matches "Ring" regardless of case.
TEST_F(ScannerTest, SelectionAsksOnlyForDifferingDescriptionsAndTakesTheFirstYes) {
    struct Row {
        const char* name;
        const char16_t* descriptions;
        const char16_t* preferred;
        std::vector<int> answers;
        int expected_index;
        std::vector<std::string> expected_boxes;
    } rows[] = {
        {"equal descriptions ask nothing", u"Imager|Imager|Imager", u"", {}, 0, {}},
        {"preferred name picks scanner 2 without a question", u"Imager|Laser|Ring", u"ring", {}, 2, {}},
        {"Yes on the second differing scanner", u"Imager|Laser|Ring", u"", {SCANNER_BOX_NO, SCANNER_BOX_YES}, 2,
         {"Scanner Selection: Do you want to use the scanner \"Laser\" instead of the default scanner \"Imager?\"",
          "Scanner Selection: Do you want to use the scanner \"Ring\" instead of the default scanner \"Imager?\""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set("count", 3);
        set_text(row.descriptions);
        // Set for each row before load, since the selection happens there. An empty name clears
        // the preference of the row before.
        Set_preferred_scanner_name(row.preferred);
        boxes.clear();
        box_answers.assign(row.answers.begin(), row.answers.end());
        CScannerExtensionInterface* s = load();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->CurrentIndex(), row.expected_index);
        EXPECT_EQ(s->DefaultIndex(), row.expected_index);
        EXPECT_EQ(boxes, row.expected_boxes);
        // The next row needs a new wrapper, because the choice is made while loading.
        delete scanner_;
        scanner_ = nullptr;
    }
}

// Set-up brings the window back in front only for a paired scanner, whatever
// the case its module writes the word in.
TEST_F(ScannerTest, SetUpBringsTheWindowToFrontForAPairedScanner) {
    // Static, so that the lambda can count without a capture.
    static int raised = 0;
    Scanner_host().Bring_main_window_to_front = [] { ++raised; };
    const struct Row {
        const char16_t* description;
        // The word must be followed by a space to count: "Bluetooth" alone and "BluetoothRing" do
        // not raise the window, while case makes no difference.
        bool raised;
    } rows[] = {
        {u"Bluetooth Ring", true}, {u"BlueTooth Ring", true}, {u"BLUETOOTH ring", true},
        {u"Bluetooth", false},     {u"BluetoothRing", false}, {u"Imager", false},
    };
    set("count", 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf16ToUtf8(row.description));
        set_text(row.description);
        ASSERT_NE(load(), nullptr);
        // Cleared after load, so that the count covers the set-up call alone.
        raised = 0;
        Setup_the_scanner();
        EXPECT_EQ(raised, row.raised ? 1 : 0);
        EXPECT_EQ(state(0), SCNS_READY_FOR_REQUESTS);
        delete scanner_;
        scanner_ = nullptr;
    }
}

TEST_F(ScannerTest, ScannerCountAboveTheMessageRangesIsHeldToOneHundred) {
    set("count", 150);
    CScannerExtensionInterface* s = load();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ScannerCount(), SCANNER_COUNT_LIMIT);
    // 100 is the number the wrapper passes when it starts the module; the re-initialisation test
    // expects the same value without setting a count. The module then reports 150 scanners, and
    // the wrapper keeps 100.
    EXPECT_NE(calls().find("ScnInitializeEventsMultipleScanners 100"), std::string::npos);
}

TEST_F(ScannerTest, SingleScannerModuleStartsThroughItsPlainInitialisation) {
    CScannerExtensionInterface* s = load(u"kvscan_single.so");
    // A different library from the one SetUp opened, so the values and call record of kvscan.so
    // say nothing about it. The test checks that it starts and accepts a state.
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->IsInitialized());
    EXPECT_TRUE(s->SetScannerState(SCNS_READY_TO_SCAN, false));
}

// ---- The state machine ------------------------------------------------------

TEST_F(ScannerTest, StickyOffHoldsTheScannerUntilAStickyOn) {
    ASSERT_NE(load(), nullptr);
    // Drops the calls made while loading, so the comparison at the end begins with the first
    // request to turn off.
    calls();
    EXPECT_EQ(Turn_scanner_off(1), 1);
    EXPECT_EQ(Turn_scanner_on(0), 0) << "a non-sticky on after a sticky off is refused";
    EXPECT_EQ(state(0), SCNS_READY_FOR_REQUESTS);
    EXPECT_EQ(Turn_scanner_on(1), 1) << "a sticky on clears the hold";
    EXPECT_EQ(Turn_scanner_off(0), 1);
    EXPECT_EQ(Turn_scanner_on(0), 1);
    // Five requests give four lines: the refused one is stopped in the wrapper and does not reach
    // the module. In each line the first number is the scanner and the second the state.
    EXPECT_EQ(call_lines(), (std::vector<std::string>{"SetScannerState 0 1", "SetScannerState 0 2",
                                                       "SetScannerState 0 1", "SetScannerState 0 2"}));
}

// Turning off reports success in each row; what differs is the state reached. In the last row the
// module writes 0x01010100 where one byte is wanted. The low byte is 0, so the parameter counts as
// not set and the scanner is disabled.
TEST_F(ScannerTest, ForwardTriggerNeedsParameterTwenty) {
    struct Row {
        const char* name;
        std::int64_t parameter_20;  // -1: the module does not answer
        bool wide;
        int expected_state;
    } rows[] = {
        {"parameter 20 missing", -1, false, SCNS_DISABLED},
        {"parameter 20 at 0", 0, false, SCNS_DISABLED},
        {"parameter 20 set", 1, false, SCNS_DISABLED_FORWARD_TRIGGER},
        {"a module writing 4 bytes for it", 0x01010100, true, SCNS_DISABLED},
    };
    ASSERT_NE(load(), nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set("param_20", row.parameter_20);
        set("wide_20", row.wide ? 1 : 0);
        EXPECT_EQ(Turn_scanner_off_forward_trigger(0), 1);
        EXPECT_EQ(state(0), row.expected_state);
    }
}

// A page's forward-trigger pause says whether the scanner took state 4: a
// module without parameter 20 is disabled instead, which is not the pause.
TEST_F(ScannerTest, PauseForwardTriggerReportsTheStateReached) {
    ASSERT_NE(load(), nullptr);
    set("param_20", -1);
    // False although the scanner did change state: the answer tells whether the forward-trigger
    // state was reached, not whether the call had an effect.
    EXPECT_FALSE(scanner_->PauseForwardTrigger(false));
    EXPECT_EQ(state(0), SCNS_DISABLED);
    set("param_20", 1);
    EXPECT_TRUE(scanner_->PauseForwardTrigger(false));
    EXPECT_EQ(state(0), SCNS_DISABLED_FORWARD_TRIGGER);
    // Held there by a sticky pause, a plain request to scan is refused.
    EXPECT_TRUE(scanner_->PauseForwardTrigger(true));
    EXPECT_EQ(Turn_scanner_on(0), 0);
    EXPECT_EQ(state(0), SCNS_DISABLED_FORWARD_TRIGGER);
}

// The module writes four bytes for a field of one. 0x44332211 is stored low byte first, so the
// field must receive 0x11, and the three further bytes must not land in what follows it.
TEST_F(ScannerTest, GlobalParameterReadKeepsOnlyTheFieldsWidth) {
    ASSERT_NE(load(), nullptr);
    set("wide_20", 1);
    set("param_20", 0x44332211);
    // Both members are bytes, so there is no padding between them and the guard begins directly
    // behind the field. An extra byte written would change an 0xEE.
    struct {
        BYTE value;
        BYTE guard[7];
    } field = {0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};
    EXPECT_TRUE(scanner_->GetGlobalParameter(20, &field.value, 1));
    EXPECT_EQ(field.value, 0x11);
    for (BYTE b : field.guard) EXPECT_EQ(b, 0xEE) << "nothing written beside the field";
}

TEST_F(ScannerTest, TransitionsAreWaitedThroughTheModulesEvents) {
    set("events", 1);
    ASSERT_NE(load(), nullptr);
    // The module's first event marks it as one that reports transitions.
    expect_events = true;
    // The wrapper does not yet know that this module reports events, so the request may return
    // before the event is handled. The blocking take below fetches that event, and dispatching it
    // fills event_ticks[0].
    EXPECT_TRUE(scanner_->SetScannerState(SCNS_READY_FOR_REQUESTS, false));
    Posted p;
    ASSERT_TRUE(take_posted(&p, true));
    dispatch(p);
    ASSERT_NE(Scanner_state().event_ticks[0], 0u);
    calls();

    const std::uint64_t before = time_.clock.now_ms;
    EXPECT_TRUE(scanner_->SetScannerState(SCNS_SCANNING, false));
    EXPECT_EQ(state(0), SCNS_SCANNING);
    EXPECT_LT(time_.clock.now_ms - before, 3000u) << "both waits ended on the module's events";
    const auto lines = call_lines();
    // Going from state 1 to 3 passes through 2. A step is a request followed by the module's event
    // for it, and the second request is sent after the first event has been handled.
    EXPECT_EQ(lines, (std::vector<std::string>{"SetScannerState 0 2", "HandleScannerEvent 0 1 2",
                                              "SetScannerState 0 3", "HandleScannerEvent 0 1 3"}));

    // A request for the state it is in is answered at once.
    EXPECT_TRUE(scanner_->SetScannerState(SCNS_SCANNING, false));
    EXPECT_EQ(calls(), "");

    // A module that stays silent is waited for at most 3,000 ms per point.
    set("events", 0);
    expect_events = false;
    const std::uint64_t silent = time_.clock.now_ms;
    // The request still succeeds when no event comes. Wait_one_ms adds 1 ms per call and has
    // nothing to dispatch, so two waits of 3,000 calls add up to exactly 6,000.
    EXPECT_TRUE(scanner_->SetScannerState(SCNS_READY_FOR_REQUESTS, false));
    EXPECT_EQ(time_.clock.now_ms - silent, 6000u) << "point 1 and point 2, 3,000 ms each";
}

TEST_F(ScannerTest, CancelledRequestOnScannerTwoIsRetriedOnOneAndZero) {
    set("count", 3);
    set_text(u"A|B|C");
    Set_preferred_scanner_name(u"C");
    ASSERT_NE(load(), nullptr);
    ASSERT_EQ(scanner_->CurrentIndex(), 2);
    set("refuse_2", 1);
    set("refuse_1", 1);
    set("error", 1223);
    calls();
    // 1223 is the Windows error ERROR_CANCELLED. The request goes to scanner 2, then 1, then 0,
    // which is the first not set to refuse. The wrapper stays on the scanner that accepted, so the
    // current index ends at 0.
    EXPECT_TRUE(scanner_->SetScannerState(SCNS_READY_TO_SCAN, true));
    EXPECT_EQ(scanner_->CurrentIndex(), 0);
    EXPECT_EQ(call_lines(), (std::vector<std::string>{"SetScannerState 2 2", "SetScannerState 1 2",
                                                       "SetScannerState 0 2"}));
}

TEST_F(ScannerTest, FailedRequestReinitialisesTheModuleAndRestartsTheIntervalThread) {
    // Set before load, because loading starts the interval thread when the queue is already on.
    Set_scan_timing(0, true, 1000);
    ASSERT_NE(load(), nullptr);
    ASSERT_TRUE(Scan_interval_thread_running());
    set("refuse_0", 1);
    calls();
    EXPECT_FALSE(scanner_->SetScannerState(SCNS_READY_TO_SCAN, false));
    // One failure leads to one full restart and one more try. The second refusal is final and the
    // call answers false, so a module that keeps refusing cannot hold the wrapper in a loop.
    const auto lines = call_lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"SetScannerState 0 2", "Shutdown",
                                              "ScnInitializeEventsMultipleScanners 100", "UsingDisableTrigger 1",
                                              "SetScannerState 0 2"}));
    EXPECT_TRUE(Scan_interval_thread_running()) << "started again after the re-initialisation";
    set("refuse_0", 0);
    EXPECT_TRUE(scanner_->SetScannerState(SCNS_READY_TO_SCAN, false));
}

TEST_F(ScannerTest, SwitchToTheDefaultScanner) {
    set("count", 2);
    set_text(u"A|A");
    ASSERT_NE(load(), nullptr);
    // -1 stands for the default scanner. Nothing is chosen yet, so the wrapper is already on it
    // and answers with an error beep.
    EXPECT_FALSE(scanner_->SwitchScanners(-1)) << "already on the default";
    EXPECT_EQ(events, std::vector<std::string>{"error beep"});
    EXPECT_TRUE(scanner_->SetScannerState(SCNS_READY_TO_SCAN, false));
    EXPECT_TRUE(scanner_->SwitchScanners(1));
    EXPECT_EQ(scanner_->CurrentIndex(), 1);
    // With a count of 2 the valid indexes are 0 and 1.
    EXPECT_FALSE(scanner_->SwitchScanners(2)) << "no such scanner";
    events.clear();
    calls();
    EXPECT_TRUE(scanner_->SwitchScanners(-1));
    EXPECT_EQ(scanner_->CurrentIndex(), 0);
    EXPECT_EQ(events, std::vector<std::string>{"zoq     Switching To    /  Default Scanner   "});
    // The scanner being left is taken through states 0 and 1 before the other is touched. Scanner
    // 0 then gets state 2, the ready state requested before the first switch.
    EXPECT_EQ(call_lines(), (std::vector<std::string>{"SetScannerState 1 0", "SetScannerState 1 1",
                                                       "SetScannerState 0 2"}));
}

TEST_F(ScannerTest, ScanKeyListIsWalkedAtMost256Entries) {
    ASSERT_NE(load(), nullptr);
    EXPECT_TRUE(scanner_->IsScanKey(0x101));
    EXPECT_FALSE(scanner_->IsScanKey(0x102)) << "the list ends at its zero";
    delete scanner_;
    scanner_ = nullptr;
    set("keys_unended", 1);
    // The list now has no zero to end it, so the limit has to stop the walk. 0x100 + 255 is entry
    // 256 and is still found; the next key lies one past the limit.
    ASSERT_NE(load(), nullptr);
    EXPECT_TRUE(scanner_->IsScanKey(0x100 + 255));
    EXPECT_FALSE(scanner_->IsScanKey(0x100 + 256)) << "no further than 256 entries";
}

// ---- Decoded data and messages ---------------------------------------------

TEST_F(ScannerTest, DecodedRecordsOutsideTheirLimitsAreRefusedBeforeUse) {
    set("nothread", 1);
    ASSERT_NE(load(), nullptr);
    // The second row is one byte above the limit. In the third, length + 1 would wrap to 0 in 32
    // bits, so a buffer size computed from it would be far too small; the length has to be refused
    // before that sum.
    struct Row {
        const char* name;
        const char* data;
        std::uint32_t length;
        bool taken;
    } rows[] = {
        {"null data with a length", nullptr, 5, false},
        {"length above 1 MiB", "12345", 1024 * 1024 + 1, false},
        {"length that would wrap length + 1", "12345", 0xFFFFFFFFu, false},
        {"a good record", "12345", 5, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.clear();
        push_record(0x37, row.data, row.length);
        ScanDataRecord* r = scanner_->GetDecodedData(0, 1, 0);
        EXPECT_EQ(r != nullptr, row.taken);
        if (!row.taken) {
            EXPECT_EQ(events, std::vector<std::string>{"error beep"});
        }
    }
}

TEST_F(ScannerTest, ThreadedModulesWakeUpWithoutARecordIsIgnored) {
    ASSERT_NE(load(), nullptr);
    bool handled = false;
    // Both parameters are 0, as in a wake-up that carries no record. It counts as handled and
    // makes no beep, unlike a bad record, which is reported with one.
    EXPECT_EQ(Scanner_message(WM_KELVARACE_SCAN_DATA, 0, 0, &handled), 0);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(events.empty());
    push(0, 0x37, "ABC", 3);
    pump();
    EXPECT_EQ(events, std::vector<std::string>{"scan 55 ABC"});
}

// The stand-in inside a program is driven from outside through its control
// socket: tools/devfeed pushes a scan and reads the call record.
TEST_F(ScannerTest, DevfeedPushesAScanAndReadsTheCalls) {
    char folder[] = "/tmp/kvscan-home-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ::setenv("KELVARA_HOME", folder, 1);
    // The control socket starts with the module's host services, at load.
    FreeLibrary(module_);
    // Null keeps TearDown from freeing the library again. The function pointers looked up in SetUp
    // belonged to that load, so the rest of the test talks to the module through devfeed and does
    // not use them.
    module_ = nullptr;
    ASSERT_NE(load(), nullptr);
    // Runs devfeed through the shell and returns what it printed, read until the pipe closes. An
    // empty string comes back when the process cannot be started.
    const auto run = [&](const std::string& request) {
        const std::string command = std::string(KELVARA_DEVFEED) + " --folder " + folder + " kvscan " + request;
        std::string out;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return out;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
        return out;
    };
    // 55 is the code 0x37, and 414243 is "ABC" in hexadecimal. pump does not wait, so the test
    // relies on the scan being in the queue by the time devfeed has printed its answer.
    EXPECT_EQ(run("push 0 55 414243"), "pushed\n");
    pump();
    EXPECT_EQ(events, std::vector<std::string>{"scan 55 ABC"});
    EXPECT_NE(run("calls").find("KelvaraHostInit"), std::string::npos);
    EXPECT_EQ(run("state 0"), "0\n");
    // The wrapper goes before the folder, since rmdir removes a directory only when it is empty.
    delete scanner_;
    scanner_ = nullptr;
    ::unsetenv("KELVARA_HOME");
    ::rmdir(folder);
}

TEST_F(ScannerTest, MessagesWithoutAScannerDoNothing) {
    bool handled = false;
    EXPECT_EQ(Scanner_message(WM_KELVARACE_SCAN_DATA + 3, 1, 0, &handled), 0);
    EXPECT_EQ(Scanner_message(WM_KELVARACE_RESTART_SCANNER, 0, 0, &handled), 0);
    Posted p;
    // An ignored message must not be posted again either, so the queue has to be empty.
    EXPECT_FALSE(take_posted(&p, false));
}

// ---- The scan-interval queue -------------------------------------------------

TEST_F(ScannerTest, IntervalQueueReleasesScansOneIntervalApartInOrder) {
    set("nothread", 1);
    // The timing is set before load so that the interval thread is running when the first scan
    // arrives.
    Set_scan_timing(0, true, 1000);
    ASSERT_NE(load(), nullptr);
    push(0, 0x32, "111", 3);
    push(0, 0x32, "222", 3);
    push(0, 0x32, "", 0);  // length 0: returned at once, never queued
    push(0, 0x32, "333", 3);
    pump();
    // Each scan's sound on its arrival; the first scan at once, the empty
    // one refused by the scan entry.
    EXPECT_EQ(events, (std::vector<std::string>{"good read", "good read", "good read", "scan 50 111"}));
    // Of the four pushes "111" has gone out, the empty one was not queued, and "222" and "333" are
    // waiting.
    EXPECT_EQ(Scan_interval_queued(), 2);

    // The thread wakes the user-interface thread once the next is due.
    events.clear();
    // Moving the fake clock makes the next scan due, but the wake-up comes from the interval
    // thread. The take below therefore blocks instead of using pump.
    time_.clock.Advance(1000);
    Posted p;
    ASSERT_TRUE(take_posted(&p, true));
    EXPECT_EQ(p.message, WM_KELVARACE_SCAN_DATA);
    // The wake-up carries no record; the scan comes out of the queue when the message is
    // dispatched. No "good read" follows, because that sound was made on arrival.
    EXPECT_EQ(p.lparam, 0);
    dispatch(p);
    pump();
    EXPECT_EQ(events, std::vector<std::string>{"scan 50 222"});

    events.clear();
    time_.clock.Advance(1000);
    ASSERT_TRUE(take_posted(&p, true));
    dispatch(p);
    pump();
    EXPECT_EQ(events, std::vector<std::string>{"scan 50 333"});
    EXPECT_EQ(Scan_interval_queued(), 0);
}

TEST_F(ScannerTest, IntervalThreadStartsWhenTheLoadedSettingsTurnTheQueueOn) {
    ASSERT_NE(load(), nullptr);
    // Apply_scan_settings takes the configuration and no wrapper, so the loaded one is made known
    // through this global. It is set back to null at the end, before TearDown deletes the object
    // it points to.
    g_pScannerExtensionInterface = scanner_;
    EXPECT_FALSE(Scan_interval_thread_running()) << "bound before any configuration was applied";
    pConfig->ScannerParameter26 = 1;
    pConfig->ScanIntervalMs = 1000;
    Apply_scan_settings(pConfig);
    EXPECT_TRUE(Scan_interval_thread_running());
    g_pScannerExtensionInterface = nullptr;
}

TEST_F(ScannerTest, ScansQueuedAcrossABackgroundPauseAreReleasedOnResume) {
    set("nothread", 1);
    Set_scan_timing(0, true, 1000);
    ASSERT_NE(load(), nullptr);
    g_pScannerExtensionInterface = scanner_;
    push(0, 0x32, "AAA", 3);
    push(0, 0x32, "BBB", 3);
    pump();
    // "AAA" went out at once, so the one scan held is "BBB".
    ASSERT_EQ(Scan_interval_queued(), 1);
    // The wake-up arrives while the program is in the background: the
    // scanner is paused again and nothing is read.
    g_bScannerPausedInBackground = true;
    events.clear();
    time_.clock.Advance(1000);
    Posted p;
    ASSERT_TRUE(take_posted(&p, true));
    // This uses up the wake-up without releasing a scan. Nothing would prompt the queue again by
    // itself, which is why the resume below has to cause a new message.
    dispatch(p);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Scan_interval_queued(), 1);
    // Back in front: the resume has the thread post its wake-up again.
    g_bScannerPausedInBackground = false;
    // The clock is not moved again: "BBB" has been due since the advance above, so the new wake-up
    // can release it straight away.
    EXPECT_TRUE(scanner_->Resume(false));
    ASSERT_TRUE(take_posted(&p, true));
    dispatch(p);
    pump();
    EXPECT_EQ(events, std::vector<std::string>{"scan 50 BBB"});
    g_pScannerExtensionInterface = nullptr;
}

TEST_F(ScannerTest, QueuedScansSurviveAnUnloadAndAreReleasedByTheNextScanner) {
    set("nothread", 1);
    Set_scan_timing(0, true, 1000);
    ASSERT_NE(load(), nullptr);
    g_pScannerExtensionInterface = scanner_;
    push(0, 0x32, "AAA", 3);
    push(0, 0x32, "BBB", 3);
    pump();
    ASSERT_EQ(Scan_interval_queued(), 1);
    // Replaces the fixture's empty hook with one that deletes, so the unload here destroys the
    // wrapper. scanner_ is set to null first, because ownership passes to the hook.
    Scanner_host().Remove_scanner_extensions = [](CScannerExtensionInterface* s) { delete s; };
    scanner_ = nullptr;
    EXPECT_TRUE(UnloadScanner());
    EXPECT_FALSE(Scan_interval_thread_running());
    EXPECT_EQ(Scan_interval_queued(), 1) << "a scan that played its sound is kept";

    // Gives ReloadScanner a way to build a wrapper. It does the same steps as load but leaves
    // scanner_ alone.
    Scanner_host().Load_scanner_extensions = []() -> CScannerExtensionInterface* {
        auto* s = static_cast<CScannerExtensionInterface*>(CScannerExtensionInterface::Create());
        if (!s->Load(u"kvscan.so")) {
            delete s;
            return nullptr;
        }
        return s;
    };
    EXPECT_TRUE(ReloadScanner());
    // Takes ownership of the new wrapper, so that TearDown deletes it.
    scanner_ = g_pScannerExtensionInterface;
    EXPECT_TRUE(Scan_interval_thread_running());
    events.clear();
    time_.clock.Advance(1000);
    Posted p;
    ASSERT_TRUE(take_posted(&p, true));
    dispatch(p);
    pump();
    EXPECT_EQ(events, std::vector<std::string>{"scan 50 BBB"});
}

// ---- Symbology ------------------------------------------------------------------

TEST_F(ScannerTest, ModuleWithUpcAAndCode39GivesThreeEntries) {
    ASSERT_NE(load(), nullptr);
    Get_symbology_info(pConfig);
    // Two decoders come from the module, of which CODE_39 is supported but not enabled. The third
    // entry, SUPPS, is added on top of them.
    ASSERT_EQ(pConfig->SymbologyCount, 3);
    EXPECT_STREQ(pConfig->Symbologies[0].Name, "UPC_A");
    EXPECT_EQ(pConfig->Symbologies[0].Enabled, 1);
    EXPECT_STREQ(pConfig->Symbologies[1].Name, "CODE_39");
    EXPECT_EQ(pConfig->Symbologies[1].Enabled, 0);
    EXPECT_STREQ(pConfig->Symbologies[2].Name, "SUPPS");
    EXPECT_EQ(pConfig->Symbologies[2].DecoderCode, SYMBOLOGY_SUPPS);
    EXPECT_EQ(pConfig->Symbologies[2].Enabled, 0);
}

TEST_F(ScannerTest, DecoderCountAbove72IsClamped) {
    ASSERT_NE(load(), nullptr);
    set("decoder_count", 500);
    ScannerDecoderList list{};
    ASSERT_TRUE(scanner_->GetSupportedDecoders(&list));
    // The module claims 500 decoders; the list must report 72, so that code walking it by count
    // stays inside that limit.
    EXPECT_EQ(list.count, 72u);
    Get_symbology_info(pConfig);
    EXPECT_LE(pConfig->SymbologyCount, SYMBOLOGY_CONFIG_LIMIT);
}

TEST_F(ScannerTest, TriopticIsLeftOutBesideACode39WithItsOption) {
    const std::uint8_t supported[] = {0x37, 0x42, 0x32};
    const std::uint8_t enabled[] = {0x37, 0x42, 0x32};
    set_decoders(supported, 3, enabled, 3);
    ASSERT_NE(load(), nullptr);
    Get_symbology_info(pConfig);
    // Looked up after Get_symbology_info, which fills the table. Setting Option to 1 is what makes
    // TRIOPTIC_39 drop out when the settings are saved.
    SymbologyEntry* code39 = Find_symbology(pConfig, 0x37);
    ASSERT_NE(code39, nullptr);
    code39->Option = 1;
    calls();
    Save_symbology_info(pConfig);
    const std::string all = calls();
    // In decimal the codes are 55 for 0x37, 66 for 0x42 and 50 for 0x32. All three were enabled in
    // the module, and the saved list leaves out 66.
    EXPECT_NE(all.find("SetEnabledDecoders 55 50\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("SetDecoderParameters 66 "), std::string::npos) << "TRIOPTIC_39 not parameterised";
    // After the code come the two length values and then the slots from 0. The 1 is the sixth
    // value, which is slot 3.
    EXPECT_NE(all.find("SetDecoderParameters 55 0 0 0 0 0 1 0 0 0 0\n"), std::string::npos)
        << "the option byte goes into CODE_39 slot 3";
}

// The scan settings of a TERMCFG.BIN reach the scan dispatch and the
// scanner under the parameters they belong to, each with its width: 11 is
// 32-bit and 30 16-bit (both once kept in a byte, which cut 300 to 44), 38
// the duplicate window, 26 the interval switch.
TEST_F(ScannerTest, TerminalConfigFileScanSettingsReachTheirParameters) {
    const struct {
        int command;
        // The lengths are given explicitly because the data holds zero bytes, which would end a
        // plain literal early. Values are stored low byte first: 0x2C is 44 and 0x01 counts 256,
        // together 300.
        std::string data;
    } commands[] = {
        {19, std::string("\x2C\x01\x00\x00", 4)},  // parameter 11 = 300
        {44, std::string("\x02\x01", 2)},            // parameter 30 = 0x102
        {55, std::string("\x88\x13\x00\x00", 4)},  // parameter 38 = 5000 ms
        {40, std::string("\x01", 1)},                 // parameter 26: interval on
        {59, std::string("\xE8\x03\x00\x00", 4)},  // interval 1,000 ms
    };
    std::string area;
    // A record is the byte 9, the data length, the command and the data. The first one comes out
    // as 09 04 13 2C 01 00 00.
    for (const auto& c : commands)
        area += std::string(1, '\x09') + static_cast<char>(c.data.size()) + static_cast<char>(c.command) + c.data;
    test_support::TempDir dir;
    const std::string path = dir.file("TERMCFG.BIN");
    test_support::WriteFileBytes(path, TerminalConfigFileHeader(area.size()) + area);
    // Defaults go in before the file is loaded, so the values from the file end up on top.
    SetTerminalDefaults(pConfig);
    LoadTerminalConfigFile(pConfig, path.c_str());
    EXPECT_EQ(pConfig->ScannerParameter11, 300u);
    EXPECT_EQ(pConfig->ScannerParameter30, 0x102u);
    EXPECT_EQ(pConfig->ScannerParameter38, 5000u);

    Apply_scan_settings(pConfig);
    EXPECT_EQ(Scan_dispatch_settings().nDuplicateScanWindow, 5000u);
    EXPECT_TRUE(Scan_dispatch_settings().bScanIntervalEnabled);
    EXPECT_EQ(Scan_dispatch_settings().nScanInterval, 1000u);

    ASSERT_NE(load(), nullptr);
    // Drops the calls made during loading, so the lines searched for below come from the save.
    // Parameter 30 appears there as 258, which is 0x102.
    calls();
    Save_symbology_info(pConfig);
    const std::string sent = calls();
    for (const char* line : {"SetGlobalParameter 11 300\n", "SetGlobalParameter 30 258\n",
                             "SetGlobalParameter 38 5000\n", "SetGlobalParameter 26 1\n"})
        EXPECT_NE(sent.find(line), std::string::npos) << line << sent;
    // Read back from the module into the same fields.
    set("param_11", 70000);
    set("param_30", 0x203);
    // 70000 does not fit in 16 bits and 0x203 does not fit in 8, so a field or transfer that is
    // too narrow would show up as a different number.
    Get_symbology_info(pConfig);
    EXPECT_EQ(pConfig->ScannerParameter11, 70000u);
    EXPECT_EQ(pConfig->ScannerParameter30, 0x203u);
    Stop_scan_interval_thread();
}

TEST_F(ScannerTest, SettingsLockedRefusesEverythingButParameterOne) {
    ASSERT_NE(load(), nullptr);
    // The table is read before the lock is set, so the save has entries it could send and the
    // empty call record is due to the lock.
    Get_symbology_info(pConfig);
    pConfig->ScannerSettingsLocked = 1;
    calls();
    Save_symbology_info(pConfig);
    Restore_symbology_defaults(pConfig);
    EXPECT_EQ(calls(), "") << "save and restore do nothing";
    const BYTE one = 1;
    EXPECT_FALSE(scanner_->SetGlobalParameter(5, &one, 1));
    ScannerDecoderParameters block{};
    EXPECT_FALSE(scanner_->SetDecoderParameters(0x32, &block));
    // Parameter 1 is the exception that still goes through while the settings are locked. The
    // record holds this one call and nothing from the two refused ones.
    EXPECT_TRUE(scanner_->SetGlobalParameter(1, &one, 1));
    EXPECT_EQ(calls(), "SetGlobalParameter 1 1\n");
}

TEST_F(ScannerTest, RestoreDefaultsAppliesTheRowsOverTheModulesAnswer) {
    const std::uint8_t supported[] = {0x30, 0x3A, 0xAF, 0x3F};
    set_decoders(supported, 4, supported, 4);
    ScannerDecoderParameters answer{};
    // Three marks show where a value came from. Slots are 9 in the module's answer, and the
    // lengths are 7 and 8 and the option 4 in the table. A 9 left in a slot was taken from the
    // module, and a 7, 8 or 4 left in an entry was kept from before.
    for (std::uint32_t& slot : answer.slots) slot = 9;
    for (std::uint8_t code : supported) reinterpret_cast<SetBlockFn>(set_block)(code, &answer);
    ASSERT_NE(load(), nullptr);
    Get_symbology_info(pConfig);
    for (int i = 0; i < pConfig->SymbologyCount; ++i) {
        pConfig->Symbologies[i].Parameter1 = 7;
        pConfig->Symbologies[i].Parameter2 = 8;
        pConfig->Symbologies[i].Option = 4;
    }
    pConfig->ScannerParameter45 = 0;
    Restore_symbology_defaults(pConfig);
    struct Row {
        std::uint8_t code;
        int enabled;
        std::uint32_t length1, length2, option;
        std::uint32_t slots[8];
    } rows[] = {
        {0x30, 1, 0, 0, 0, {0, 0, 0, 1, 1, 9, 9, 9}},   // UPC_E0
        {0x3A, 1, 0, 0, 1, {0, 1, 0, 3, 9, 9, 9, 9}},   // CODE_11: option byte 1
        {0xAF, 1, 7, 8, 0, {0, 0, 1, 1, 1, 0, 1, 1}},   // JAN: lengths kept
        {0x3F, 1, 7, 8, 4, {9, 9, 9, 9, 9, 9, 9, 9}},   // UCCEAN_128 unchanged
        {0xF4, 0, 0, 0, 0, {0, 0, 0, 0, 5, 0, 0, 0}},   // SUPPS (no answer from the module: kept)
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Decoder_name(row.code));
        SymbologyEntry* e = Find_symbology(pConfig, row.code);
        ASSERT_NE(e, nullptr);
        // For SUPPS the test checks that an entry exists and goes no further; the numbers in its
        // row are not compared.
        if (row.code == 0xF4) continue;
        EXPECT_EQ(e->Enabled, row.enabled);
        EXPECT_EQ(e->Parameter1, row.length1);
        EXPECT_EQ(e->Parameter2, row.length2);
        EXPECT_EQ(e->Option, row.option);
        for (int s = 0; s < 8; ++s) EXPECT_EQ(Symbology_slot(*e, s), row.slots[s]) << "slot " << s;
    }
    // Restoring also turns this setting on; it was put at 0 above to make the change visible.
    EXPECT_EQ(pConfig->ScannerParameter45, 1);
}

// ---- Configuration commands (no scanner needed) ---------------------------------

class ScannerCommandTest : public ScannerTest {
protected:
    // Fills the table by hand, so no wrapper is loaded for these tests. UPC_E0 is left out, which
    // the test for a code without an entry depends on.
    void SetUp() override {
        ScannerTest::SetUp();
        const std::uint8_t codes[] = {0x32, 0x35, 0x47, 0xAF, 0x74, 0xAE};
        pConfig->SymbologyCount = 6;
        for (int i = 0; i < 6; ++i) pConfig->Symbologies[i].DecoderCode = codes[i];
    }
    // The code must be one of the six from SetUp, because the lookup result is dereferenced
    // without a check.
    std::uint32_t slot(std::uint8_t code, int s) { return Symbology_slot(*Find_symbology(pConfig, code), s); }
};

TEST_F(ScannerCommandTest, GroupOneRuns) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> record;
        // Where the run stopped. For {64, 3, 160, 1, 64, 9} it is 2, the index of 160, so a caller
        // can carry on from there. For {64, 3, 65} it is 3, the end of the record: command 65 has
        // no value, and what 64 had set stays.
        int expected_position;
        std::uint32_t upca_slot0, upca_slot2;
    } rows[] = {
        {"command 64 with 3 sets UPC_A slots 0 and 2", {64, 3}, 2, 3, 3},
        {"a negative value is sign-extended", {64, 0xFE}, 2, 0xFFFFFFFEu, 0xFFFFFFFEu},
        {"command 160 ends the run", {64, 3, 160, 1, 64, 9}, 2, 3, 3},
        {"a command below 60 ends the run", {64, 3, 20, 1, 64, 9}, 2, 3, 3},
        {"a first command below 60 is not processed", {20, 1, 64, 9}, 0, 0, 0},
        {"a value cut off is refused", {64, 3, 65}, 3, 3, 3},
        {"a first command in 150-214 is out of scope", {150, 1}, 0, 0, 0},
        {"an unknown command is skipped", {85, 1, 64, 4}, 4, 4, 4},
        {"command 81 does nothing", {81, 5, 64, 4}, 4, 4, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The configuration is shared by the rows, so the UPC_A slots are cleared to keep one
        // row's values out of the next.
        for (int s = 0; s < 8; ++s) Set_symbology_slot(*Find_symbology(pConfig, 0x32), s, 0);
        // An exact-size heap copy: the sanitizer sees any read past it.
        auto bytes = std::make_unique<std::uint8_t[]>(row.record.size());
        std::memcpy(bytes.get(), row.record.data(), row.record.size());
        int position = 0;
        Update_scanning_parameters(pConfig, bytes.get(), &position, static_cast<int>(row.record.size()));
        EXPECT_EQ(position, row.expected_position);
        EXPECT_EQ(slot(0x32, 0), row.upca_slot0);
        EXPECT_EQ(slot(0x32, 2), row.upca_slot2);
    }
}

// One command has two effects: it turns on the conversion in the scan dispatch and stores the
// value in slot 2 of UPC_A.
TEST_F(ScannerCommandTest, GroupOneCommand105SetsTheEan13Conversion) {
    const std::uint8_t record[] = {105, 1};
    int position = 0;
    Update_scanning_parameters(pConfig, record, &position, 2);
    EXPECT_TRUE(Scan_dispatch_settings().bUpcaToEan13);
    EXPECT_EQ(slot(0x32, 2), 1u);
}

TEST_F(ScannerCommandTest, CodeWithoutAnEntryChangesNothing) {
    const std::uint8_t record[] = {60, 5};  // UPC_E0, not in the table
    int position = 0;
    Update_scanning_parameters(pConfig, record, &position, 2);
    // The two bytes are consumed although there is no entry to change, so commands that follow
    // would still be read in step.
    EXPECT_EQ(position, 2);
    for (int i = 0; i < pConfig->SymbologyCount; ++i)
        for (int s = 0; s < 8; ++s) EXPECT_EQ(Symbology_slot(pConfig->Symbologies[i], s), 0u);
}

TEST_F(ScannerCommandTest, GroupTenCommands) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> record;
        int expected_position;
    } rows[] = {
        {"slots of MACROPDF and JAN", {0, 5, 47, 0xFF}, 4},
        {"a 32-bit length", {8, 0x10, 0x27, 0, 0}, 5},
        {"a length cut short is refused", {8, 0x10, 0x27}, 3},
        {"a preferred name", {32, 'R', 'i', 'n', 'g', 0}, 6},
        {"a preferred name without its end is refused", {32, 'R', 'i', 'n', 'g'}, 5},
        {"the wedge keys", {36, 7, 37, 9}, 4},
        {"an unknown command", {48, 1}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Set_preferred_scanner_name(u"");
        auto bytes = std::make_unique<std::uint8_t[]>(row.record.size());
        std::memcpy(bytes.get(), row.record.data(), row.record.size());
        int position = 0;
        Update_additional_scanning_parameters(pConfig, bytes.get(), &position, static_cast<int>(row.record.size()));
        EXPECT_EQ(position, row.expected_position);
    }
    // Checked after the loop, because the rows share one configuration and their results remain in
    // it.
    EXPECT_EQ(slot(0x47, 4), 5u);
    EXPECT_EQ(slot(0xAF, 7), 0xFFFFFFFFu);
    EXPECT_EQ(Find_symbology(pConfig, 0x74)->Parameter1, 10000u);
    EXPECT_EQ(pConfig->WedgeStartKey, 7);
    EXPECT_EQ(pConfig->WedgeEndKey, 9);
}

TEST_F(ScannerCommandTest, PreferredNameIsCutToOneHundred) {
    std::vector<std::uint8_t> record = {32};
    // 150 letters and the ending zero make a complete name, so it is accepted and shortened, not
    // refused as one without an end would be.
    record.insert(record.end(), 150, 'x');
    record.push_back(0);
    int position = 0;
    Update_additional_scanning_parameters(pConfig, record.data(), &position, static_cast<int>(record.size()));
    EXPECT_EQ(Scanner_state().preferred_name.size(), PREFERRED_SCANNER_NAME_LIMIT);
}

TEST_F(ScannerCommandTest, LoadedScanSettingsReachTheDispatchAndTheWrappers) {
    pConfig->ScannerParameter38 = 700;
    pConfig->ScannerParameter26 = 1;
    pConfig->ScanIntervalMs = 1000;
    pConfig->DeviceTonesOff = 1;
    pConfig->NetworkQuickPoll = 1;
    // No scanner is loaded here, so the settings must reach the dispatch and the flags of the
    // other devices without one.
    Apply_scan_settings(pConfig);
    EXPECT_EQ(Scan_dispatch_settings().nDuplicateScanWindow, 700u);
    EXPECT_TRUE(Scan_dispatch_settings().bScanIntervalEnabled);
    EXPECT_EQ(Scan_dispatch_settings().nScanInterval, 1000u);
    EXPECT_TRUE(bSuppressDeviceTones.load());
    EXPECT_TRUE(bNetworkFastPoll);
    // The good-read sound is still on, so DeviceTonesOff silences the devices' own tones without
    // touching it.
    EXPECT_TRUE(Scan_dispatch_settings().bGoodReadSound);
    // These two flags are globals that TearDown does not name, so they are set back by hand to
    // keep them out of later tests.
    bSuppressDeviceTones = false;
    bNetworkFastPoll = false;
}

}  // namespace
