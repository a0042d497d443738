// The magnetic-stripe and RFID reader wrappers against the stand-in modules
// (kvmsr.so, kvrfid.so) on a fake clock. The stand-ins post from the calling
// thread; the fixture queues what they post and hands it to the handlers
// when the program would (a pump, or "let pending messages through").
#include "devices/msr_extension.h"
#include "devices/rfid_extension.h"

#include "devices/device_extension.h"
#include "devices/rfid_host_command.h"
#include "devices/scan_entry.h"
#include "devices/scanner_extension.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/format.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "session/terminal_window_messages.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

using test_support::ReadFileBytes;
using test_support::TempDir;

namespace {

// One message as posted. For the two record messages (MSR data and RFID tag) lparam is the address
// of a heap block that belongs to whoever takes the message off the queue; for the status and
// event messages the values are plain numbers.
struct Posted {
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
};
// Both containers are file-level, so they outlive a test. SetUp empties them before the hooks are
// used, and a test that skips take_events or events.clear sees earlier entries in its next
// comparison.
std::deque<Posted> posted;
std::vector<std::string> events;

// Keeps control bytes visible in a compared string: "1234\r5678" becomes "1234<0D>5678", and any
// byte outside 0x20 to 0x7E is written the same way.
std::string shown(const void* data, std::size_t length) {
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F) text += static_cast<char>(bytes[i]);
        else text += FormatString("<%02X>", bytes[i]);
    }
    return text;
}

// Reports success every time, so these tests never exercise a refused post, and a poster may treat
// its record as handed over.
bool post(std::uintptr_t, UINT message, std::uintptr_t wparam, std::intptr_t lparam) {
    posted.push_back({message, wparam, lparam});
    return true;
}

// The terminal window's routing of the readers' messages.
void pump() {
    // Each message is copied and popped before its handler runs. A handler may post again, which
    // the loop then delivers too, or wait through Wait_one_ms, which pumps from inside; were the
    // message still at the front, that inner pump would hand over the same record twice.
    while (!posted.empty()) {
        const Posted p = posted.front();
        posted.pop_front();
        switch (p.message) {
        case WM_KELVARACE_MSR_DATA: MsrHandleData(p.lparam); break;
        case WM_KELVARACE_MSR_EVENT: MsrHandleEvent(p.wparam); break;
        case WM_KELVARACE_RFID_TAG: Rfid_handle_tag_message(p.lparam); break;
        case WM_KELVARACE_RFID_STATUS: RfidHandleStatus(p.wparam, p.lparam); break;
        default: break;
        }
    }
}

// Whatever is still queued at the end of a test: the records are the
// program's, and are freed the way their handlers free them.
void drop_queue() {
    // Only these two messages carry a pointer in lparam. A status message holds a number there,
    // such as a tag count, and must not be passed to free.
    for (const Posted& p : posted)
        if (p.message == WM_KELVARACE_MSR_DATA || p.message == WM_KELVARACE_RFID_TAG)
            std::free(reinterpret_cast<void*>(p.lparam));
    posted.clear();
}

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset_ports();
        Bind_module_folder();
        // The program reads its settings through the global pConfig, so a test changes behaviour
        // by writing to it, even after a wrapper is loaded. The object lives in the fixture, which
        // is why TearDown sets the pointer back to null.
        config_ = std::make_unique<TerminalConfig>();
        ResetTerminalConfig(config_.get());
        pConfig = config_.get();
        Shutting_down = 0;
        drop_queue();
        events.clear();
        record_ = SessionRecord{};
        record_.emulation_type = EMULATION_VTHP;
        Session_table[0] = &record_;
        Current_session = 0;
        Modal_state = MODAL_NONE;
        // Posts through this hook and through the ScannerHost hook below both end in post, so they
        // share one queue and keep their relative order.
        Module_host_calls().Post_message = [](std::uintptr_t w, std::uint32_t m, std::uintptr_t wp,
                                                std::intptr_t lp) -> std::int32_t { return post(w, m, wp, lp); };
        Module_host_calls().Register_message = [](const char16_t*) -> std::uint32_t { return 0xC123; };
        ScannerHost& h = Scanner_host();
        h.Terminal_window = [] { return std::uintptr_t{0x2000}; };
        h.Post_message = post;
        // A wait in the code under test delivers the queued messages instead of sleeping. The fake
        // clock does not move here; only a test's Advance moves it.
        h.Wait_one_ms = [](std::uintptr_t) { pump(); };
        TerminalPort& t = Terminal();
        // Screens, scans and the beep go into one list, so the tests check their order as well as
        // their number. The form with a value adds it after the screen number, as in "screen 65
        // 2".
        t.Display_popup_message = [](int n) { events.push_back("screen " + std::to_string(n)); };
        t.Display_device_message = [](int n, long v) {
            events.push_back("screen " + std::to_string(n) + " " + std::to_string(v));
        };
        // The id is the code of the data's source: swipes arrive as 245 and tags as 246.
        t.Queue_scan_data = [](const BYTE* data, WORD length, BYTE id) {
            events.push_back("scan " + std::to_string(id) + " " + shown(data, length));
            return true;
        };
        t.Stamp_activity = [](int) {};
        Screen().PlayScanBeep = [] { events.push_back("good read"); };
        HostLinkPort& l = Host_link();
        l.StatsCountBarcodeScan = [](int) {};
        l.SM_is_remote_control_active = [] { return false; };
        l.Note_sent_secret = [](int, const BYTE*, int) {};
        Scan_entry_hooks().Voice_notify_scan_data = [](const char*, int, int) { return VoiceScanResult::declined; };
        // The stand-ins keep the values a test sets while they stay loaded:
        // held here, so a wrapper loaded again finds the same instance.
        msr_module_ = LoadLibrary(u"kvmsr.so");
        rfid_module_ = LoadLibrary(u"kvrfid.so");
        ASSERT_NE(msr_module_, nullptr);
        ASSERT_NE(rfid_module_, nullptr);
        // Values set by an earlier test, such as "init_fail", would otherwise still be in force if
        // the module had stayed loaded.
        for (HMODULE m : {msr_module_, rfid_module_}) reinterpret_cast<void (*)()>(GetProcAddress(m, "KvStandInReset"))();
    }
    void TearDown() override {
        // The wrappers go first, while their modules are still loaded and the posting hooks still
        // bound. The queue is emptied only afterwards, so that records posted during the closing
        // are freed as well. The handles are tested for null because TearDown also runs when an
        // assertion ended SetUp early.
        msr_.reset();
        rfid_.reset();
        if (msr_module_) FreeLibrary(msr_module_);
        if (rfid_module_) FreeLibrary(rfid_module_);
        drop_queue();
        // The table entry points into this fixture, which is destroyed right after TearDown.
        Session_table[0] = nullptr;
        Reset_msr_extension();
        Reset_rfid_extension();
        Reset_scan_dispatch();
        Reset_scanner_host();
        Reset_ports();
        Module_host_calls().Post_message = nullptr;
        Module_host_calls().Register_message = nullptr;
        pConfig = nullptr;
    }
    // Lets the tests name modules by bare file name; the directory comes from the build as a
    // macro. SetUp calls it before the first LoadLibrary.
    static void Bind_module_folder() { SetModuleFolder(KELVARA_TEST_EXTENSION_DIR); }

    CMsrExtensionInterface* load_msr(const char16_t* name = u"kvmsr.so") {
        // Create runs before reset deletes the previous wrapper, so two exist for a moment, but
        // Load starts only when the old one is gone. After a failed Load the member is empty and
        // the result is null, so a test can check a refused binding directly.
        msr_.reset(static_cast<CMsrExtensionInterface*>(CMsrExtensionInterface::Create()));
        if (!msr_->Load(name)) msr_.reset();
        return msr_.get();
    }
    CRfidExtensionInterface* load_rfid(const char16_t* name = u"kvrfid.so") {
        // Same order and same null result as load_msr, for the other wrapper.
        rfid_.reset(static_cast<CRfidExtensionInterface*>(CRfidExtensionInterface::Create()));
        if (!rfid_->Load(name)) rfid_.reset();
        return rfid_.get();
    }
    template <typename Fn>
    Fn stand_in(HMODULE module, const char* name) {
        // The cast is unchecked: Fn has to match the signature of the export exactly, as nothing
        // else would notice a difference.
        return reinterpret_cast<Fn>(GetProcAddress(module, name));
    }
    // The module's calls since the last look, one a line.
    std::string calls(HMODULE wrapper) {
        // Reading also empties the module's list, so some tests call this and ignore the result,
        // just to drop what came before the step they check.
        char buffer[16384];
        stand_in<std::size_t (*)(char*, std::size_t)>(wrapper, "KvStandInTakeCalls")(buffer, sizeof buffer);
        return buffer;
    }
    void set(HMODULE wrapper, const char* name, std::int64_t value) {
        stand_in<void (*)(const char*, std::int64_t)>(wrapper, "KvStandInSet")(name, value);
    }
    void reset_stand_in(HMODULE wrapper) {
        // Called once a wrapper is bound, it also forgets the calls made by the binding, so a test
        // can compare the next list as a whole.
        stand_in<void (*)()>(wrapper, "KvStandInReset")();
    }
    void swipe(const std::string& text) {
        // The module has only posted the text when this returns; nothing reaches the handler
        // before the next pump. A failed assertion leaves this helper alone, and the test goes on.
        ASSERT_TRUE(stand_in<int (*)(const char*, std::uint32_t)>(msr_module_, "KvMsrSwipe")(
            text.data(), static_cast<std::uint32_t>(text.size())));
    }
    void tag(const std::vector<std::uint8_t>& id, const std::vector<std::uint8_t>& user = {}) {
        // Like swipe, this only queues a record. Without a second argument the tag has no user
        // data and its length is passed as 0.
        ASSERT_TRUE(stand_in<int (*)(const std::uint8_t*, std::uint32_t, const std::uint8_t*, std::uint32_t)>(
            rfid_module_, "KvRfidTag")(id.data(), static_cast<std::uint32_t>(id.size()), user.data(),
                                      static_cast<std::uint32_t>(user.size())));
    }
    std::vector<std::string> take_events() {
        std::vector<std::string> out;
        // The swap leaves the shared list empty, so each look shows just what happened since the
        // last one.
        out.swap(events);
        return out;
    }

    // Declared first, so it is constructed before and destroyed after the other members, and the
    // wrappers see fake time for their whole life.
    ScopedFakeClock time_;
    std::unique_ptr<TerminalConfig> config_;
    SessionRecord record_{};
    std::unique_ptr<CMsrExtensionInterface> msr_;
    std::unique_ptr<CRfidExtensionInterface> rfid_;
    HMODULE msr_module_ = nullptr;
    HMODULE rfid_module_ = nullptr;
};

// ---- Magnetic-stripe reader

class MsrTest : public ReaderTest {
protected:
    // MsrEnabled has to be set before the load, because a disabled reader is bound without being
    // initialized. The reset afterwards drops the calls of that binding.
    void SetUp() override {
        ReaderTest::SetUp();
        pConfig->MsrEnabled = 1;
        ASSERT_NE(load_msr(), nullptr);
        reset_stand_in(msr_module_);
    }
};

// In a session the text becomes one scan per piece, with a single beep for the whole swipe, and
// the closing "\r\n" makes no empty third scan. Without an emulation the inner carriage return
// stays in the data and only the closing pair is removed.
TEST_F(MsrTest, SwipeIsSplitAtCarriageReturnsInASessionAndKeptWholeWithout) {
    swipe("1234\r5678\r\n");
    pump();
    EXPECT_EQ(take_events(), (std::vector<std::string>{"good read", "scan 245 1234", "scan 245 5678"}));
    record_.emulation_type = EMULATION_NONE;
    pConfig->MsrDataOption = 0;  // no good-read sound
    swipe("1234\r5678\r\n");
    pump();
    EXPECT_EQ(take_events(), (std::vector<std::string>{"scan 245 1234<0D>5678"}));
}

TEST_F(MsrTest, NoSwipedDigitReachesTheLog) {
    TempDir dir;
    const std::string log = dir.file("log.txt");
    SetLogSettings(0, 0xFFFFFFFF, log.c_str(), 1 << 20, 0);
    // Two tracks, each closed by a carriage return, 61 bytes with both returns counted. They give
    // the beep and two scans, hence three events, so the data did reach the program while the log
    // shows only its length.
    swipe("%B4000123412341234^CARD/HOLDER^2912?\r;4000123412341234=2912?\r");
    pump();
    // Logging is switched off before the file is read and before the temporary folder goes away.
    SetLogSettings(LOG_LEVEL_OFF, 0, nullptr, 1 << 20, 0);
    EXPECT_EQ(events.size(), 3u);
    const std::string text = ReadFileBytes(log);
    EXPECT_NE(text.find("Swipe received: code 245, 61 bytes, masked"), std::string::npos) << text;
    EXPECT_EQ(text.find("4000123412341234"), std::string::npos) << text;
    EXPECT_EQ(text.find("HOLDER"), std::string::npos) << text;
}

// A configured key of 10 matches key code 13. The accepted key tells the reader and sets the
// deadline at 10 + 5 seconds: at 15,000 ms nothing happens, at 15,001 ms the reader gets its
// Timeout, so the comparison is strictly greater.
TEST_F(MsrTest, KeyTenTakesEnterAndArmsTheTimeOutPlusFiveSeconds) {
    pConfig->MsrTriggerKey = 10;
    pConfig->MsrTimeoutSeconds = 10;
    EXPECT_FALSE(MsrCheckKey(14));
    EXPECT_TRUE(MsrCheckKey(13));
    EXPECT_EQ(calls(msr_module_), "MsrKeyPressed\n");
    time_.clock.Advance(15000);
    MsrDoIdleWork();
    EXPECT_EQ(calls(msr_module_), "");
    time_.clock.Advance(1);
    MsrDoIdleWork();
    EXPECT_EQ(calls(msr_module_), "Timeout\n");
    time_.clock.Advance(60000);
    MsrDoIdleWork();
    EXPECT_EQ(calls(msr_module_), "") << "the deadline is disarmed once it passed";
}

// Event 3 adds no five seconds: with a setting of 10 the deadline passes at 10,001 ms, not at
// 10,000.
TEST_F(MsrTest, EnabledEventArmsTheTimeOutAloneAndASwipeDisarmsIt) {
    pConfig->MsrTimeoutSeconds = 10;
    MsrHandleEvent(3);
    EXPECT_EQ(take_events(), std::vector<std::string>{"screen 16"});
    time_.clock.Advance(10000);
    MsrDoIdleWork();
    EXPECT_EQ(calls(msr_module_), "");
    time_.clock.Advance(1);
    MsrDoIdleWork();
    EXPECT_EQ(calls(msr_module_), "Timeout\n");

    // Armed a second time; the swipe after 5 seconds cancels the deadline, so a further minute
    // brings no Timeout.
    MsrHandleEvent(3);
    time_.clock.Advance(5000);
    swipe("1");
    pump();
    time_.clock.Advance(60000);
    MsrDoIdleWork();
    EXPECT_EQ(calls(msr_module_), "");
}

// The key still counts as handled, so the caller does not process it further, but no MsrKeyPressed
// is sent and no deadline is set, even ten minutes later.
TEST_F(MsrTest, TimeOutZeroConsumesTheKeyWithoutTellingTheReader) {
    pConfig->MsrTriggerKey = 16;
    pConfig->MsrTimeoutSeconds = 0;
    EXPECT_TRUE(MsrCheckKey(16));
    time_.clock.Advance(600000);
    MsrDoIdleWork();
    EXPECT_EQ(calls(msr_module_), "");
}

TEST_F(MsrTest, EventsShowTheirScreens) {
    // Seven codes give five screens. Codes 0 to 2 show 51, 52 and 50, code 3 shows 16, and of the
    // last three one shows 17 while the others are ignored without an error.
    for (std::uintptr_t event : {0, 1, 2, 3, 4, 5, 255}) MsrHandleEvent(event);
    EXPECT_EQ(take_events(),
              (std::vector<std::string>{"screen 51", "screen 52", "screen 50", "screen 16", "screen 17"}));
}

// The wrapper stays loaded while disabled; only the reader behind it is shut down. In that state
// the trigger key is not consumed and idle work returns 0. Enabling initializes first and
// configures second, passing option, time-out and key in that order (0x77 is 119).
TEST_F(MsrTest, DisablingShutsTheReaderDownAndEnablingStartsItAgain) {
    pConfig->MsrEnabled = 0;
    Apply_msr_config();
    EXPECT_EQ(calls(msr_module_), "Shutdown\n");
    EXPECT_FALSE(msr_->IsInitialized());
    EXPECT_FALSE(MsrCheckKey(pConfig->MsrTriggerKey));
    EXPECT_EQ(MsrDoIdleWork(), 0);
    pConfig->MsrEnabled = 1;
    pConfig->MsrOption = 3;
    pConfig->MsrTimeoutSeconds = 7;
    pConfig->MsrTriggerKey = 0x77;
    Apply_msr_config();
    EXPECT_EQ(calls(msr_module_), "MsrInitialize 9447 9448\nConfigure 3 7 119\n");
}

TEST_F(MsrTest, WorkRunsWhenMoreThanFiftyMillisecondsHavePassed) {
    using CountFn = long (*)();
    const auto count = stand_in<CountFn>(msr_module_, "KvMsrWorkCount");
    const long before = count();
    // The first pass only notes the time and does no work, so the count is unchanged. From there
    // 50 ms is not enough and 51 ms is.
    EXPECT_EQ(MsrDoIdleWork(), 1);  // arms
    time_.clock.Advance(50);
    MsrDoIdleWork();
    EXPECT_EQ(count(), before);
    time_.clock.Advance(1);
    MsrDoIdleWork();
    EXPECT_EQ(count(), before + 1);
}

// A swipe text is read within its block: at most 4,096 bytes, and never
// past a block without a terminator.
TEST_F(MsrTest, OverlongOrUnterminatedSwipesAreRefused) {
    // Without the beep an accepted swipe leaves exactly one event. Every '7' is printable and
    // takes one character, so the expected size is the 9 characters of "scan 245 " plus 4,096.
    pConfig->MsrDataOption = 0;
    swipe(std::string(4096, '7'));
    pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].size(), std::string("scan 245 ").size() + 4096);
    events.clear();
    swipe(std::string(4097, '7'));
    pump();
    EXPECT_TRUE(events.empty());
    // Allocated with malloc and not freed here, because the handler takes the block over even when
    // it refuses the text. All eight bytes are filled, so there is no terminator to find.
    char* unterminated = static_cast<char*>(std::malloc(8));
    std::memset(unterminated, '5', 8);
    MsrHandleData(reinterpret_cast<std::intptr_t>(unterminated));
    EXPECT_TRUE(events.empty());
}

// Uses the base fixture, since the loading itself is under test. The RFID module is refused as it
// lacks the needed entry points; a disabled reader binds without MsrInitialize; an enabled one
// whose initialization fails is refused, and the global pointer is null afterwards.
TEST_F(ReaderTest, MsrBindingNeedsItsEntryPointsAndAWorkingReaderWhenEnabled) {
    EXPECT_EQ(load_msr(u"kvrfid.so"), nullptr);
    pConfig->MsrEnabled = 0;
    ASSERT_NE(load_msr(), nullptr);
    EXPECT_FALSE(msr_->IsInitialized());
    EXPECT_EQ(calls(msr_module_).find("MsrInitialize"), std::string::npos);
    pConfig->MsrEnabled = 1;
    set(msr_module_, "init_fail", 1);
    EXPECT_EQ(load_msr(), nullptr);
    EXPECT_EQ(g_pMsrExtensionInterface, nullptr);
}

// ---- RFID reader

std::vector<std::uint8_t> record_of(const std::vector<std::uint8_t>& id, const std::vector<std::uint8_t>& user) {
    // Lays a record out flat: a fixed header of RFID_TAG_USER_DATA bytes, then the user data. Both
    // lengths are stored in one byte, and the identifier has to fit its 17 bytes, as nothing here
    // checks it.
    std::vector<std::uint8_t> r(RFID_TAG_USER_DATA + user.size(), 0);
    r[RFID_TAG_ID_LENGTH] = static_cast<std::uint8_t>(id.size());
    std::copy(id.begin(), id.end(), r.begin() + RFID_TAG_ID);
    r[RFID_TAG_USER_LENGTH] = static_cast<std::uint8_t>(user.size());
    std::copy(user.begin(), user.end(), r.begin() + RFID_TAG_USER_DATA);
    return r;
}

TEST_F(ReaderTest, TagTextByHexFormatJoinAndAffixes) {
    const auto record = record_of({0x12, 0xAB}, {0x01, 0xFE});
    // One row of settings: format goes to RfidOption10, with_user to RfidConfigureValue4 and join
    // to RfidOption21.
    struct Case {
        const char* name;
        BYTE format, with_user, join;
        std::string text;
    };
    // Join matters only when with_user is set: the format rows carry join 1 and still give the
    // identifier alone. Unknown values fall back rather than fail, format 9 to the form of format
    // 0 and join 5 to the identifier.
    const Case cases[] = {
        {"format 0", 0, 0, 1, "12AB"},
        {"format 1", 1, 0, 1, "12 AB"},
        {"format 2", 2, 0, 1, "12ab"},
        {"format 3", 3, 0, 1, "12 ab"},
        {"another format", 9, 0, 1, "12AB"},
        {"user data alone", 0, 1, 0, "01FE"},
        {"identifier, line feed, user data", 0, 1, 1, "12AB\n01FE"},
        {"identifier, tab, user data", 0, 1, 2, "12AB\t01FE"},
        {"user data, line feed, identifier", 0, 1, 3, "01FE\n12AB"},
        {"user data, tab, identifier", 0, 1, 4, "01FE\t12AB"},
        {"another join: the identifier", 0, 1, 5, "12AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pConfig->RfidOption10 = c.format;
        pConfig->RfidConfigureValue4 = c.with_user;
        pConfig->RfidOption21 = c.join;
        EXPECT_EQ(Rfid_tag_text(record), c.text);
    }
    // One character is dropped at each end of "12AB", leaving "2A", and the prefix and suffix are
    // added after the cut, so they are never shortened by it.
    pConfig->RfidOption10 = 0;
    pConfig->RfidConfigureValue4 = 0;
    pConfig->RfidFormatOption12 = 1;
    pConfig->RfidFormatOption13 = 1;
    std::memcpy(pConfig->RfidPrefix, "<<", 2);
    pConfig->RfidPrefixLength = 2;
    // All 20 bytes are filled and no terminator fits, so the length field alone says where the
    // suffix ends.
    std::memcpy(pConfig->RfidSuffix, "01234567890123456789", 20);
    // A length past the 20-character field is cut to it.
    pConfig->RfidSuffixLength = 200;
    EXPECT_EQ(Rfid_tag_text(record), "<<2A01234567890123456789");
    // Dropping 5 of 4 characters leaves an empty text, not an error, and the affixes are still
    // sent.
    pConfig->RfidFormatOption12 = 5;
    EXPECT_EQ(Rfid_tag_text(record), "<<01234567890123456789");
    // Outside the session's display (diagnostics) the rules are left out.
    Modal_state = MODAL_DIAGNOSTICS;
    EXPECT_EQ(Rfid_tag_text(record), "12AB");
}

class RfidTest : public ReaderTest {
protected:
    // The settings are written before the load because the module is configured during the
    // binding. The reset then clears the calls this made.
    void SetUp() override {
        ReaderTest::SetUp();
        pConfig->RfidEnabled = 1;
        pConfig->RfidOption4 = 0;  // reading at once, not by trigger
        ASSERT_NE(load_rfid(), nullptr);
        reset_stand_in(rfid_module_);
    }
    // Polled, started and reading; the statuses of the start taken.
    void start() {
        // The first pass polls whether the reader is available, and only then is it started.
        // Settings that affect the start must be made before this is called. The events and calls
        // of the start are thrown away at the end, so tests can compare whole lists.
        RfidDoWork(0);
        ASSERT_TRUE(RfidStart());
        ASSERT_TRUE(rfid_->IsScanning());
        pump();
        events.clear();
        calls(rfid_module_);
    }
};

TEST_F(RfidTest, BindingConfiguresTheModuleWithItsBlock) {
    pConfig->RfidConfigureValue1 = 4;
    pConfig->RfidMaxTags = 300;
    pConfig->RfidConfigureValue3 = 5;
    pConfig->RfidConfigureValue4 = 1;
    pConfig->RfidConfigureValue5 = 6;
    ASSERT_NE(load_rfid(), nullptr);
    // The five settings follow the leading 16 in the order of the assignments above. The text is
    // searched for rather than compared, so other calls around the pair do not matter.
    EXPECT_NE(calls(rfid_module_).find("RFID_Initialize 9455 9456\nRFID_Configure 16 4 300 5 1 6\n"),
              std::string::npos);
    EXPECT_EQ(load_rfid(u"kvmsr.so"), nullptr);
    ASSERT_NE(load_rfid(), nullptr);
    set(rfid_module_, "configure_fail", 1);
    EXPECT_EQ(load_rfid(), nullptr);
}

TEST_F(RfidTest, ContinuousDeliveryHandsEveryTagOverOnThePasses) {
    pConfig->RfidCursorFieldMode = 1;
    start();
    tag({0x01});
    tag({0x02});
    tag({0x03});
    pump();
    // One pass more than there are tags, to show that an extra pass sends nothing again. The
    // events are compared without another pump, so statuses still queued stay out of the list.
    for (int i = 0; i < 4; ++i) RfidDoWork(0);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"scan 246 01", "scan 246 02", "scan 246 03"}));
    EXPECT_EQ(rfid_->Pending(), 0u);
}

TEST_F(RfidTest, OneTagAtATimeWaitsUntilTheTableIsClearedOrReadingBeginsAnew) {
    start();
    tag({0x01});
    tag({0x02});
    pump();
    // The second pass delivers nothing: one tag has been handed over and the other waits. Screen
    // 64 reports that tags remain, whereas 63, seen further down, comes when the table has run
    // empty.
    RfidDoWork(0);
    RfidDoWork(0);
    pump();
    EXPECT_EQ(take_events(), (std::vector<std::string>{"scan 246 01", "screen 64"}));
    tag({0x03});
    pump();
    // The value is the number of waiting tags, here 02 and 03.
    EXPECT_EQ(take_events(), (std::vector<std::string>{"screen 65 2"}));
    RfidClearTags();
    pump();
    EXPECT_EQ(take_events(), (std::vector<std::string>{"screen 62"}));
    EXPECT_EQ(calls(rfid_module_), "RFID_ClearAllEntries\n");
    tag({0x04});
    pump();
    RfidDoWork(0);
    pump();
    EXPECT_EQ(take_events(), (std::vector<std::string>{"scan 246 04", "screen 63"}));
}

TEST_F(RfidTest, FieldEntryKeepsATagQueuedUntilAFieldLongEnoughIsEntered) {
    pConfig->RfidCursorFieldMode = 2;
    start();
    tag({0x01});
    pump();
    RfidDoWork(0);  // the first tag after reading begins
    pump();
    EXPECT_EQ(take_events(), (std::vector<std::string>{"scan 246 01", "screen 63"}));
    tag({0x12, 0x34, 0x56});
    pump();
    events.clear();
    // The tag's text "123456" needs six characters. No field is known at the pass, and the field
    // of 4 entered next is too short, so the tag stays pending.
    RfidDoWork(0);
    RfidOnCursorField(4, 10, 2);
    RfidOnCursorField(4, 10, 2);
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(rfid_->Pending(), 1u);
    // Zeros stand for leaving the field; the entry of a field of 6 after it delivers the tag at
    // once, without another RfidDoWork.
    RfidOnCursorField(0, 0, 0);
    RfidOnCursorField(6, 10, 3);
    pump();
    EXPECT_EQ(take_events(), (std::vector<std::string>{"scan 246 123456", "screen 63"}));
}

TEST_F(RfidTest, AFullTableDropsNewTagsAndGrowsToTheConfiguredMaximum) {
    pConfig->RfidCursorFieldMode = 1;
    start();
    // The identifiers 0 to 200 are all different, so the 201st is lost for lack of room, not as a
    // repeat.
    for (int i = 0; i < 201; ++i) tag({static_cast<std::uint8_t>(i)});
    pump();
    EXPECT_EQ(rfid_->Pending(), 200u);
    pConfig->RfidMaxTags = 210;
    // The new maximum applies without a restart. These identifiers are already in the table, yet
    // ten more entries are added, so repeats are not merged; the other ten are dropped.
    for (int i = 0; i < 20; ++i) tag({static_cast<std::uint8_t>(i)});
    pump();
    EXPECT_EQ(rfid_->Pending(), 210u);
}

// Records still queued when the table is cleared, the device closes or the
// reader goes are each freed once, by their handler (the sanitizer checks).
TEST_F(RfidTest, TagsQueuedWhenTheTableClearsOrTheDeviceClosesAreFreedOnce) {
    pConfig->RfidOption11 = 1;  // cleared on open and close
    start();
    tag({0x01});
    tag({0x02});
    pump();
    tag({0x03});  // still queued
    RfidClearTags();
    pump();
    // Clearing empties the table but not the message queue: 01 and 02 are gone, and 03 arrives
    // afterwards as a new entry.
    EXPECT_EQ(rfid_->Pending(), 1u);
    tag({0x04});
    ASSERT_TRUE(RfidStop());
    EXPECT_EQ(rfid_->Pending(), 0u);
    pump();
    tag({0x05});
    // The record of tag 05 outlives the wrapper. The last pump calls the handler with no reader
    // present, and the handler still has to free it.
    rfid_.reset();
    EXPECT_EQ(g_pRfidExtensionInterface, nullptr);
    pump();
}

TEST_F(RfidTest, RecordsThatLieAboutTheirSizeAreRefused) {
    pConfig->RfidCursorFieldMode = 1;
    pConfig->RfidConfigureValue4 = 1;
    pConfig->RfidOption21 = 1;  // identifier, line feed, user data
    start();
    // The block comes from calloc because the handler frees it, and no size is passed along with
    // it. The two guards keep the helper from writing outside a block that is shorter than the
    // header.
    auto send = [](std::size_t size, BYTE id_length, BYTE user_length) {
        auto* r = static_cast<std::uint8_t*>(std::calloc(1, size));
        if (size > RFID_TAG_ID_LENGTH) r[RFID_TAG_ID_LENGTH] = id_length;
        if (size > RFID_TAG_USER_LENGTH) r[RFID_TAG_USER_LENGTH] = user_length;
        Rfid_handle_tag_message(reinterpret_cast<std::intptr_t>(r));
    };
    send(10, 2, 0);                            // shorter than the header
    send(RFID_TAG_USER_DATA, 18, 0);           // identifier past its 17 bytes
    send(RFID_TAG_USER_DATA + 4, 2, 10);       // user data past the record
    send(RFID_TAG_USER_DATA, 0, 0);            // no tag
    EXPECT_EQ(rfid_->Pending(), 0u);
    send(RFID_TAG_USER_DATA + 2, 17, 2);       // the largest identifier, user data filling the record
    ASSERT_EQ(rfid_->Pending(), 1u);
    RfidDoWork(0);
    // Seventeen zero bytes give 34 digits, then the line feed of join 1 and two bytes of user
    // data.
    EXPECT_EQ(take_events(), (std::vector<std::string>{"scan 246 0000000000000000000000000000000000<0A>0000"}));
}

TEST_F(RfidTest, TriggerModeReadsWhileTheTriggerIsHeldAndWaitsTheReadInterval) {
    pConfig->RfidOption4 = 1;
    pConfig->RfidCursorFieldMode = 1;
    pConfig->RfidIntervalMs = 200;
    // In trigger mode the start only opens the device. Each later pass compares the trigger with
    // the reading state, so one press and release gives exactly one begin and one end.
    ASSERT_TRUE(RfidStart());
    EXPECT_TRUE(rfid_->IsDeviceOpen());
    EXPECT_FALSE(rfid_->IsScanning());
    calls(rfid_module_);
    RfidDoWork(0);
    EXPECT_FALSE(rfid_->IsScanning());
    set(rfid_module_, "trigger", 1);
    RfidDoWork(0);
    EXPECT_TRUE(rfid_->IsScanning());
    set(rfid_module_, "trigger", 0);
    RfidDoWork(0);
    EXPECT_FALSE(rfid_->IsScanning());
    EXPECT_EQ(calls(rfid_module_), "RFID_BeginScanning\nRFID_EndScanning\n");
    // Tags pending (one delivered a pass): reading begins again only after
    // the interval, held by the key this time.
    pConfig->RfidCursorFieldMode = 0;
    for (std::uint8_t id : {7, 8, 9}) tag({id});
    pump();
    // The key's held state takes the place of the module's trigger, which is 0 by now.
    rfid_->SetTriggerState(true);
    RfidDoWork(0);
    EXPECT_FALSE(rfid_->IsScanning());
    RfidDoWork(0);
    EXPECT_FALSE(rfid_->IsScanning());
    time_.clock.Advance(199);
    RfidDoWork(0);
    EXPECT_FALSE(rfid_->IsScanning());
    // Reading begins at exactly 200 ms, so this limit is inclusive, unlike the reader time-outs of
    // the MSR tests.
    time_.clock.Advance(1);
    RfidDoWork(0);
    EXPECT_TRUE(rfid_->IsScanning());
}

// The module's trigger key counts only while the device is open; held, it
// is the trigger of trigger mode, and closing the device lets it go.
TEST_F(RfidTest, TheModulesTriggerKeyCountsWhileTheDeviceIsOpen) {
    set(rfid_module_, "trigger_key", 0x81);
    ASSERT_NE(load_rfid(), nullptr);  // the list is read when the module is bound
    pConfig->RfidOption4 = 1;
    EXPECT_FALSE(Rfid_is_trigger_key(0x81));
    ASSERT_TRUE(RfidStart());
    EXPECT_TRUE(Rfid_is_trigger_key(0x81));
    EXPECT_FALSE(Rfid_is_trigger_key(0x82));
    RfidSetTriggerState(true);
    RfidDoWork(0);
    EXPECT_TRUE(rfid_->IsScanning());
    RfidSetTriggerState(false);
    RfidDoWork(0);
    EXPECT_FALSE(rfid_->IsScanning());
    // The key is never released here: it is still held when the device closes, and the new start
    // must not begin reading on that old state.
    RfidSetTriggerState(true);
    ASSERT_TRUE(RfidStop());
    EXPECT_FALSE(Rfid_is_trigger_key(0x81));
    ASSERT_TRUE(RfidStart());
    RfidDoWork(0);
    EXPECT_FALSE(rfid_->IsScanning()) << "the hold ended with the device";
}

// Trigger mode with a module that has no trigger to offer: reading begins at
// once, and the configuration says so from then on.
TEST_F(RfidTest, TriggerModeWithoutATriggerReadsAtOnce) {
    ASSERT_NE(load_rfid(u"kvrfid_plain.so"), nullptr);
    pConfig->RfidOption4 = 1;
    ASSERT_TRUE(RfidStart());
    EXPECT_EQ(pConfig->RfidOption4, 0);
    EXPECT_TRUE(rfid_->IsScanning());
}

TEST_F(RfidTest, AvailabilityIsPolledAndARemovableReaderAskedAgain) {
    set(rfid_module_, "removeable", 1);
    RfidDoWork(0);
    pump();
    EXPECT_EQ(take_events(), (std::vector<std::string>{"screen 56", "screen 54"}));
    set(rfid_module_, "available", 0);
    // A removable reader is polled again after 2,000 ms. One millisecond earlier the pass asks
    // nothing, so the reader's absence is not noticed yet.
    time_.clock.Advance(1999);
    RfidDoWork(0);
    pump();
    EXPECT_TRUE(take_events().empty());
    time_.clock.Advance(1);
    RfidDoWork(0);
    pump();
    EXPECT_EQ(take_events(), (std::vector<std::string>{"screen 53"}));
}

TEST_F(RfidTest, ScanTimeOutClosesTheDevice) {
    // Counted in seconds from the start, which does not move the clock. The device is still open
    // at 4,999 ms and is closed at 5,000, with reading ended before the close.
    pConfig->RfidOption5 = 5;
    start();
    time_.clock.Advance(4999);
    RfidDoWork(0);
    EXPECT_TRUE(rfid_->IsDeviceOpen());
    time_.clock.Advance(1);
    RfidDoWork(0);
    pump();
    EXPECT_FALSE(rfid_->IsDeviceOpen());
    EXPECT_EQ(take_events(), (std::vector<std::string>{"screen 61"}));
    EXPECT_EQ(calls(rfid_module_), "RFID_EndScanning\nRFID_CloseDevice\n");
}

TEST_F(RfidTest, StartStopAndClearKeysWithTheirModifiers) {
    pConfig->RfidStartStopKey = 0x70;
    pConfig->RfidStartStopModifiers = 17;
    pConfig->RfidClearKey = 0x71;
    // The modifiers have to match as well: the same key with 0 is left to the rest of the program.
    EXPECT_FALSE(RfidHandleHotKey(0x70, 0));
    EXPECT_TRUE(RfidHandleHotKey(0x70, 17));
    EXPECT_TRUE(rfid_->IsDeviceOpen());
    EXPECT_TRUE(RfidHandleHotKey(0x71, 0));
    EXPECT_TRUE(RfidHandleHotKey(0x70, 17));
    EXPECT_FALSE(rfid_->IsDeviceOpen());
    pump();
    EXPECT_EQ(take_events(), (std::vector<std::string>{"screen 57", "screen 58", "screen 62", "screen 60"}));
    pConfig->RfidEnabled = 0;
    // The key is consumed even when the reader is disabled, so it does not pass on as ordinary
    // input.
    EXPECT_TRUE(RfidHandleHotKey(0x70, 17));
    EXPECT_FALSE(rfid_->IsDeviceOpen()) << "a disabled reader is not started";
}

TEST_F(RfidTest, AFailedOpenShowsTheError) {
    set(rfid_module_, "open_fail", 1);
    // The result is true although the device did not open. A caller has to ask IsDeviceOpen, and
    // the user learns of the failure from screen 59.
    EXPECT_TRUE(RfidStart());
    pump();
    EXPECT_FALSE(rfid_->IsDeviceOpen());
    EXPECT_EQ(take_events(), (std::vector<std::string>{"screen 57", "screen 59"}));
}

// Random parameter bytes (mostly the characters a command uses): a parse
// either refuses or keeps every parameter within its count and length.
TEST(RfidParametersTest, RandomBytesStayWithinTheLimits) {
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(83);
    const std::string alphabet = "0123456789abcdef;;;Ax $";
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 48, '\0');
        // About one character in eight is an arbitrary byte. The semicolon stands three times in
        // the alphabet so that many texts have several parameters.
        for (char& c : text) c = random() % 8 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
        RfidCommandParameters p;
        if (!Parse_rfid_parameters(reinterpret_cast<const BYTE*>(text.data()), static_cast<int>(text.size()), &p))
            continue;
        ASSERT_LE(p.count, RFID_COMMAND_PARAMETERS) << text;
        for (int i = 0; i < p.count; ++i) {
            ASSERT_GE(p.p[i].text.size(), 1u) << text;
            ASSERT_LE(p.p[i].text.size(), RFID_PARAMETER_LIMIT) << text;
            // The numeric flag must agree with the text in both directions: set for digits only,
            // clear as soon as any other character occurs.
            ASSERT_EQ(p.p[i].numeric, p.p[i].text.find_first_not_of("0123456789") == std::string::npos) << text;
        }
    }
}

TEST_F(ReaderTest, StatusCodesShowTheirScreens) {
    ASSERT_NE(load_rfid(), nullptr);
    // Codes 0 to 11 map to screens 53 to 64 in order, so code 11 is screen 64. Code 12 shows
    // screen 65 with the value, and 13 shows nothing, which makes 13 events from 14 codes.
    for (std::uintptr_t code = 0; code <= 13; ++code) RfidHandleStatus(code, 7);
    std::vector<std::string> expected;
    for (int screen = 53; screen <= 64; ++screen) expected.push_back("screen " + std::to_string(screen));
    expected.push_back("screen 65 7");
    EXPECT_EQ(take_events(), expected);
}

}  // namespace
