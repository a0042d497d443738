// The voice-engine bridge against the stand-in engine (tools/voice_engine)
// in a private engine folder, with the real helper window and voice-thread
// queue of the window layer. The stand-in is driven and read through its
// control sockets, and calls the bridge's callbacks from threads of its own.
// Also under the tsan preset: the engine's threads read the screen while the
// user-interface thread changes it.
#include "platform_ui/ui_test_support.h"

#include "devices/scan_entry.h"
#include "devices/ui/voice_helper_window.h"
#include "devices/voice_bridge.h"
#include "devices/voice_sdk_files.h"
#include "foundation/terminal_config.h"
#include "platform/local_channel.h"
#include "platform/message_box.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "session/emulation_port.h"
#include "session/session_modules.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_window_messages.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

constexpr int ROWS = 24, COLUMNS = 80;

// The screen the user-interface thread owns: rows of text, changed only there.
std::vector<std::u16string> screen_rows;
std::vector<DWORD> screen_attributes;
std::u16string screen_characters;
std::u16string screen_combining;
std::atomic<bool> session_usable{true};

// What reached the terminal window and the program, as text lines.
std::mutex seen_lock;
std::vector<std::string> seen;
void note(const std::string& line) {
    std::lock_guard<std::mutex> hold(seen_lock);
    seen.push_back(line);
}
std::vector<std::string> take_seen() {
    std::lock_guard<std::mutex> hold(seen_lock);
    std::vector<std::string> out;
    out.swap(seen);
    return out;
}

std::string hex(unsigned long long v) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%llX", v);
    return buffer;
}

bool screen_cells(ScreenCellView* view) {
    screen_characters.clear();
    for (const std::u16string& row : screen_rows) screen_characters += row;
    screen_combining.assign(screen_characters.size() * 2, 0);
    view->characters = screen_characters.data();
    view->combining = screen_combining.data();
    view->attributes = screen_attributes.data();
    view->rows = ROWS;
    view->columns = COLUMNS;
    view->stride = COLUMNS;
    return true;
}

void set_row(int row, const std::u16string& text) {
    screen_rows[row] = (text + std::u16string(COLUMNS, u' ')).substr(0, COLUMNS);
}

// One request to a stand-in module's control socket; its reply. Any thread.
std::string control_raw(const std::string& folder, const std::string& module, const std::string& request) {
    std::string reply;
    const int fd = LocalChannelConnect(folder, module + "-control.sock");
    if (fd < 0) return reply;
    const std::uint32_t n = static_cast<std::uint32_t>(request.size());
    const unsigned char head[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                   static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    unsigned char size[4];
    if (LocalChannelSend(fd, head, 4, 20000) && LocalChannelSend(fd, request.data(), n, 20000) &&
        LocalChannelRead(fd, size, 4, 60000)) {
        const std::uint32_t r = size[0] | (size[1] << 8) | (size[2] << 16) | (std::uint32_t{size[3]} << 24);
        reply.resize(r);
        if (!LocalChannelRead(fd, reply.data(), r, 20000)) reply.clear();
    }
    LocalChannelCloseConnection(fd);
    return reply;
}

// The same from the user-interface thread, which keeps handling what the
// engine sends it meanwhile.
std::string control(const std::string& folder, const std::string& module, const std::string& request) {
    std::string reply;
    std::atomic<bool> done{false};
    std::thread client([&] {
        reply = control_raw(folder, module, request);
        done = true;
    });
    uitest::pump_until([&] { return done.load(); }, std::chrono::seconds(120));
    client.join();
    return reply;
}

class VoiceBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = dir_.file("home");
        ::mkdir(home_.c_str(), 0700);
        ::setenv("KELVARA_HOME", home_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir_.file("runtime").c_str(), 1);
        ResetRegistryCache();
        make_engine_folder();
        RegistryWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Merovan Voice", u"Path", Utf8ToUtf16(engine_));
        Reset_ports();
        config_ = std::make_unique<TerminalConfig>();
        pConfig = config_.get();
        screen_rows.assign(ROWS, std::u16string(COLUMNS, u' '));
        screen_attributes.assign(ROWS * COLUMNS, 7);
        set_row(0, u"KEY ECHO READY");
        Screen().Screen_cells = screen_cells;
        Screen().Cell_area = [](int* rows, int* columns) {
            *rows = ROWS;
            *columns = COLUMNS;
            return true;
        };
        session_usable = true;
        take_seen();
        Bind_voice_helper_window();
        VoiceHost& host = Voice_host();
        host.Session_usable = [] { return session_usable.load(); };
        host.Screen_row_text = [](int row, int first, int last, char16_t* buffer, int length) {
            buffer[0] = 0;
            if (row < 0 || row >= ROWS || first < 0 || first >= COLUMNS || last < first) return 0;
            const std::u16string text = screen_rows[row].substr(first, last - first + 1);
            const int n = std::min<int>(static_cast<int>(text.size()), length - 1);
            std::copy(text.begin(), text.begin() + n, buffer);
            buffer[n] = 0;
            return n;
        };
        host.Send_terminal = [](UINT message, WPARAM wparam, LPARAM) -> LRESULT {
            note((message == WM_KELVARACE_INJECT_KEY_DOWN ? "down " : "up ") + hex(wparam));
            return 0;
        };
        host.Move_cursor_by_user = [](int row, int column) {
            note("cursor " + std::to_string(row) + "," + std::to_string(column));
        };
        host.Set_modifier = [](int key, bool down) { note("modifier " + std::to_string(key) + (down ? " down" : " up")); };
        host.Clear_modifiers = [] { note("modifiers off"); };
        host.Append_key_sequence = [](WORD length, const BYTE* bytes, BYTE type, BYTE) {
            note("typed " + std::string(reinterpret_cast<const char*>(bytes), length) + " " + std::to_string(type));
            return true;
        };
        host.Set_active_emulator = [](int index) { note("session " + std::to_string(index)); };
        bridge_ = new CMerovanTE();
        g_pMerovanTE = bridge_;
        bridge_->Initialize();
    }
    void TearDown() override {
        if (bridge_) {
            bridge_->Close();
            delete bridge_;
        }
        Reset_voice_bridge();
        Reset_scan_dispatch();
        pConfig = nullptr;
        Reset_ports();
        ResetRegistryCache();
    }
    void make_engine_folder() {
        engine_ = dir_.file("engine");
        const std::string built = KELVARA_VOICE_ENGINE_DIR;
        for (const char* folder : {"", "/MeroSPEECH_Runtime", "/MeroSPEECH_SDK", "/MeroSPEECH_SDK/TAP"})
            ::mkdir((engine_ + folder).c_str(), 0700);
        for (const char* module :
             {"/MVDesktopTEInterface.so", "/MeroSPEECH_Runtime/MeroSPEECHW2K.so", "/MeroSPEECH_SDK/TAP/TEVAP.so"}) {
            WriteFileBytes(engine_ + module, ReadFileBytes(built + module));
            ::chmod((engine_ + module).c_str(), 0600);
        }
        WriteFileBytes(engine_ + "/sdkfiles.bin",
                       Write_sdk_files({{"orders.xml", "<Project Name=\"x\"><Screen/></Project>"},
                                        {"orders.vbin", "grammar"}}));
    }
    std::string engine(const std::string& request) { return control(home_, "mvinterface", request); }
    std::string runtime(const std::string& request) { return control(home_, "mvruntime", request); }
    // The interface's calls until `what` is among them (the voice thread
    // makes them in its own time).
    std::string calls_until(const std::string& what) {
        std::string all;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (all.find(what) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            all += engine("calls");
            uitest::drain();
        }
        return all;
    }
    // The status after SetXmlFile's short wait: 0, or 12 while the voice
    // thread has not got to it yet (a busy machine).
    static bool settled_or_pending(int status) { return status == 0 || status == 12; }
    void select_project() {
        ASSERT_TRUE(settled_or_pending(bridge_->SetXmlFile(u"orders")));
        std::string calls = calls_until("MVTERegisterSemanticCallbackW");
        ASSERT_NE(calls.find("MVTEInit " + bridge_->SdkFolder() + "orders.xml"), std::string::npos) << calls;
        bridge_->SetSessionOpen(0, true);
        bridge_->SetActiveSession(0);
        ASSERT_EQ(bridge_->NotifyScreenChange(5, 1), 1);
        calls_until("MVTEFindField");
    }

    TempDir dir_;
    std::string home_;
    std::string engine_;
    std::unique_ptr<TerminalConfig> config_;
    CMerovanTE* bridge_ = nullptr;
};

TEST_F(VoiceBridgeTest, TheEngineIsBoundAndFollowsProjectSessionsScreensAndCursor) {
    ASSERT_TRUE(bridge_->EngineAvailable());
    EXPECT_TRUE(bridge_->TapLoaded());
    // The project extracted into the private folder, pointing at its grammar.
    const std::string sdk = bridge_->SdkFolder();
    EXPECT_EQ(sdk, dir_.file("runtime") + "/kelvara/Parlwise_SDK/");
    EXPECT_NE(ReadFileBytes(sdk + "orders.xml").find("GrammarPath=\"" + sdk + "orders.vbin\""), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(sdk.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_TRUE(settled_or_pending(bridge_->SetXmlFile(u"orders")));
    std::string calls = calls_until("MVTERegisterSemanticCallbackW");
    bridge_->SetSessionOpen(0, true);
    bridge_->SetActiveSession(0);
    EXPECT_EQ(bridge_->NotifyScreenChange(5, 1), 1);
    calls += calls_until("MVTEFindField 5 1");
    const std::vector<std::string> order = {"MVTEInit " + sdk + "orders.xml", "MVTERegisterSemanticCallbackW",
                                            "MVTESession 1 2", "MVTESession 1 0", "MVTEFindScreen",
                                            "MVTEFindField 5 1"};
    std::size_t at = 0;
    for (const std::string& step : order) {
        SCOPED_TRACE(step);
        const std::size_t found = calls.find(step + "\n", at);
        ASSERT_NE(found, std::string::npos) << calls;
        at = found;
    }
    EXPECT_EQ(bridge_->CurrentFile(), Utf8ToUtf16(sdk + "orders.xml"));

    // The same screen again wakes nothing; a cursor move is told alone.
    EXPECT_EQ(bridge_->NotifyScreenChange(5, 1), 0);
    EXPECT_EQ(bridge_->NotifyCursorChange(5, 1), 0);
    // Refused while the thread is still busy with the last event.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bridge_->NotifyCursorChange(7, 2) == 0 && std::chrono::steady_clock::now() < deadline) uitest::drain();
    calls = calls_until("MVTEFindField 7 2");
    EXPECT_EQ(calls.find("MVTEFindScreen"), std::string::npos) << calls;
    // A changed attribute is a new screen.
    screen_attributes[100] = 0x20;
    EXPECT_EQ(bridge_->NotifyScreenChange(7, 2), 1);
    calls = calls_until("MVTEFindScreen");

    // A missing project: 11, and its box once.
    ClearQueuedMessageBoxes();
    EXPECT_EQ(bridge_->SetXmlFile(u"missing"), 11);
    EXPECT_EQ(bridge_->SetXmlFile(u"missing"), 11);
    ASSERT_EQ(QueuedMessageBoxes().size(), 1u);
    EXPECT_EQ(QueuedMessageBoxes()[0].caption, u"Parlwise SDK Error");
    EXPECT_EQ(QueuedMessageBoxes()[0].text, u"The file \"missing\" does not exist.");

    // Cleared: the engine closes the project.
    EXPECT_TRUE(settled_or_pending(bridge_->SetXmlFile(nullptr)));
    calls = calls_until("MVTEClose");
    EXPECT_EQ(bridge_->CurrentFile(), u"");
}

TEST_F(VoiceBridgeTest, KeyRequestsPressReleaseAndModifiersAsTheBitsSay) {
    const struct {
        const char* code;
        std::vector<std::string> expected;
    } cases[] = {
        // Bit 15: press only; bit 14: release only; neither: both.
        {"0x8041", {"down 41"}},
        {"0x4041", {"up 41", "modifiers off"}},
        {"0x0041", {"down 41", "up 41", "modifiers off"}},
        // Shift held: its state recorded, then sent before the next press.
        {"0x0010", {"modifier 16 down"}},
        {"0x0042", {"modifier 16 down", "down 42", "up 42", "modifiers off"}},
        {"0x4010", {"modifier 16 up"}},
        {"0", {"modifiers off"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(engine(std::string("key ") + c.code), "ok");
        EXPECT_EQ(take_seen(), c.expected);
    }
}

TEST_F(VoiceBridgeTest, SemanticRequestsTypeMoveAndClearByTheirParameters) {
    select_project();
    take_seen();
    EXPECT_EQ(engine("field 3 10 4 6"), "ok");
    // Request 4 with field 0 only types.
    EXPECT_EQ(engine("semantic 4 0 hi"), "result 1");
    EXPECT_EQ(take_seen(), (std::vector<std::string>{"down 80000068", "up 80000068", "down 80000069", "up 80000069"}));
    // With a field: cleared, the cursor at its start, then the text.
    EXPECT_EQ(engine("semantic 4 3 x"), "result 1");
    EXPECT_EQ(take_seen(), (std::vector<std::string>{"cursor 4,10", "down 80000078", "up 80000078"}));
    EXPECT_EQ(engine("semantic 13 2 9"), "result 1");
    EXPECT_EQ(take_seen(), (std::vector<std::string>{"cursor 9,2"}));
    // Request 26: the field read and handed to the engine's copy.
    set_row(4, u"          ABCDEF rest");
    runtime("calls");
    EXPECT_EQ(engine("semantic 26 3"), "result 1");
    EXPECT_NE(runtime("calls").find("MVCopyString ABCDEF\n"), std::string::npos);
    // Too few parameters, a field number that is not decimal digits, an
    // unknown request: refused.
    for (const char* refused : {"semantic 4 3", "semantic 6 3a", "semantic 6 -3", "semantic 13 1", "semantic 99 1 2",
                                "semantic 7"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(engine(refused), "result 0");
    }
    EXPECT_TRUE(take_seen().empty());
    // A web session (or none connected) on display: refused.
    session_usable = false;
    EXPECT_EQ(engine("semantic 5 any text"), "result 0");
    EXPECT_EQ(engine("screen 0 0 KEY"), "result 0");
    EXPECT_EQ(engine("read 0 0 3"), "(null)");
}

TEST_F(VoiceBridgeTest, AClearFieldRequestGoesToTheFieldEntryOfTheSessionsEmulation) {
    // The emulations' ports as they are bound: 5250 and VT/HP clear the
    // field under the position (false when there is none), 3270 moves the
    // cursor into it; web sessions serve neither.
    static bool field_there;
    EmulationPort ibm5250;
    ibm5250.Clear_field_at = [](int index, int row, int column, bool move) {
        note("5250 clear " + std::to_string(index) + " " + std::to_string(row) + "," + std::to_string(column) +
             (move ? " move" : ""));
        return field_there;
    };
    Bind_emulation_port(EMULATION_5250, ibm5250);
    EmulationPort vthp;
    vthp.Clear_field_at = [](int, int row, int column, bool) {
        note("vthp clear " + std::to_string(row) + "," + std::to_string(column));
        return field_there;
    };
    Bind_emulation_port(EMULATION_VTHP, vthp);
    EmulationPort ibm3270;
    ibm3270.Move_cursor_to_field = [](int, int row, int column, bool move) {
        note("3270 move " + std::to_string(row) + "," + std::to_string(column) + (move ? " move" : ""));
        return field_there;
    };
    Bind_emulation_port(EMULATION_3270, ibm3270);
    const struct {
        const char* name;
        EmulationType type;
        bool field_there;
        std::vector<std::string> expected;
    } cases[] = {
        {"5250 field", EMULATION_5250, true, {"5250 clear 0 4,10 move"}},
        {"5250 without a field there", EMULATION_5250, false, {"5250 clear 0 4,10 move"}},
        {"3270", EMULATION_3270, true, {"3270 move 4,10 move"}},
        {"VT/HP", EMULATION_VTHP, true, {"vthp clear 4,10"}},
        {"web", EMULATION_WEB, true, {}},
        {"no emulation", EMULATION_NONE, true, {}},
    };
    SessionRecord record{};
    Session_table[0] = &record;
    Current_session = 0;
    take_seen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record.emulation_type = c.type;
        field_there = c.field_there;
        bridge_->HandleHelperMessage(WM_MEROVAN_CLEAR_FIELD, 4, 10);
        EXPECT_EQ(take_seen(), c.expected);
    }
    Session_table[0] = nullptr;
}

TEST_F(VoiceBridgeTest, ScreenReadsComeFromTheUserInterfaceThread) {
    select_project();  // the engine has the screen callback from MVTEFindScreen
    EXPECT_EQ(engine("screen 0 0 KEY ECHO"), "result 1");
    EXPECT_EQ(engine("screen 4 0 ECHO"), "result 1");
    EXPECT_EQ(engine("screen 0 1 KEY"), "result 0");
    EXPECT_EQ(engine("read 0 0 8"), "text KEY ECHO");
    EXPECT_EQ(engine("read 0 0 0"), "(null)") << "a length of 0 is refused";
    EXPECT_EQ(engine("read 0 0 -5"), "(null)");
    EXPECT_EQ(engine("read 75 0 2000"), "text      ") << "cut to the row";
}

TEST_F(VoiceBridgeTest, ScannerCodesAndAScanHandedToTheEngineAndBack) {
    select_project();
    EXPECT_EQ(bridge_->NotifyScanData("AB12", -1, 0x37), 0) << "not asked for scans yet";
    EXPECT_EQ(engine("key 0x1005"), "ok");
    EXPECT_TRUE(bridge_->ScansWanted());
    runtime("calls");
    EXPECT_EQ(bridge_->NotifyScanData("AB12", -1, 0x37), 1);
    std::string r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (r.find("MVFocusChange 0x021D1F40") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        r += runtime("calls");
    EXPECT_NE(r.find("MVFocusChange 0x23DE1A80\nMVCopyString AB12\nMVFocusChange 0x021D1F40\n"), std::string::npos)
        << r;
    take_seen();
    // 0x1006 types the scan into the session as if scanned.
    EXPECT_EQ(engine("key 0x1006"), "ok");
    const std::vector<std::string> typed = take_seen();
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_EQ(typed[0].rfind("typed AB12 ", 0), 0u) << typed[0];
    // 0x1007 drops a scan and lets the engine look at the cursor again.
    EXPECT_EQ(bridge_->NotifyScanData("CD34", 4, 0x37), 1);
    engine("calls");
    EXPECT_EQ(engine("key 0x1007"), "ok");
    calls_until("MVTEFindField");
    EXPECT_EQ(engine("key 0x1006"), "ok");
    EXPECT_TRUE(take_seen().empty()) << "nothing left to type";
    EXPECT_EQ(engine("key 0x1004"), "ok");
    EXPECT_FALSE(bridge_->ScansWanted());
    EXPECT_EQ(engine("key 0x1010"), "ok");
    EXPECT_EQ(pConfig->SilentMode, 1);
    EXPECT_EQ(engine("key 0x1011"), "ok");
    EXPECT_EQ(pConfig->SilentMode, 0);
    EXPECT_EQ(engine("key 0x1022"), "ok");
    EXPECT_EQ(take_seen(), (std::vector<std::string>{"session 2"}));
}

TEST_F(VoiceBridgeTest, TheVoiceApplicationRunsAndTheBridgeGoesAtTheEnd) {
    control(home_, "mvtap", "calls");
    EXPECT_EQ(bridge_->LoadTapApp(), 1);
    EXPECT_EQ(control(home_, "mvtap", "calls"), "LoadAppW\nNotifyLoadMeroSpeech 1\n");
    EXPECT_EQ(control(home_, "mvtap", "set load 0"), "ok");
    EXPECT_EQ(bridge_->LoadTapApp(), 0);
    EXPECT_EQ(control(home_, "mvtap", "set load 1"), "ok");
    EXPECT_EQ(bridge_->LoadTapApp(), 1);
    // The end: the application told, the bridge closed, deleted and gone
    // from the global.
    bridge_->NotifyTapExit();
    bridge_ = nullptr;
    EXPECT_EQ(g_pMerovanTE.load(), nullptr);
}

// The engine's threads read the screen again and again while the
// user-interface thread rewrites it and reports it: every read goes through
// the helper window, so nothing is read while it changes (ThreadSanitizer
// would report the race of a direct read).
TEST_F(VoiceBridgeTest, EngineThreadsReadWhileTheScreenIsRedrawn) {
    select_project();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread engine_side([&] {
        while (!stop) {
            // The stand-in calls back from a thread of its own per request.
            const int fd = LocalChannelConnect(home_, "mvinterface-control.sock");
            if (fd < 0) continue;
            const std::string request = reads % 2 ? "read 0 0 20" : "screen 0 0 KEY";
            const std::uint32_t n = static_cast<std::uint32_t>(request.size());
            const unsigned char head[4] = {static_cast<unsigned char>(n), 0, 0, 0};
            unsigned char size[4];
            if (LocalChannelSend(fd, head, 4, 20000) && LocalChannelSend(fd, request.data(), n, 20000) &&
                LocalChannelRead(fd, size, 4, 60000)) {
                std::string reply(size[0] | (size[1] << 8), '\0');
                LocalChannelRead(fd, reply.data(), reply.size(), 20000);
                ++reads;
            }
            LocalChannelCloseConnection(fd);
        }
    });
    for (int redraw = 0; redraw < 200 || reads < 20; ++redraw) {
        set_row(0, redraw % 2 ? u"KEY ECHO READY" : u"KEY ECHO BUSY ");
        bridge_->NotifyScreenChange(redraw % COLUMNS, 0);
        uitest::drain();
        if (redraw > 100000) break;
    }
    stop = true;
    uitest::pump_until([&] { return true; });
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        engine_side.join();
        joined = true;
    });
    uitest::pump_until([&] { return joined.load(); }, std::chrono::seconds(120));
    joiner.join();
    EXPECT_GE(reads.load(), 20);
}

// Close while the voice thread is inside a stalled MVTEFindScreen: Close
// waits for the thread (handling what is sent meanwhile) and frees nothing
// the thread still uses; the engine is closed after the stall ends.
TEST_F(VoiceBridgeTest, CloseWhileTheEngineStallsInFindScreen) {
    select_project();
    EXPECT_EQ(engine("set stall_findscreen 1"), "ok");
    set_row(2, u"NEW SCREEN");
    ASSERT_EQ(bridge_->NotifyScreenChange(0, 2), 1);
    calls_until("MVTEFindScreen stalls");
    std::thread release([&] {
        while (!bridge_->IsClosing()) std::this_thread::yield();
        // The engine's own thread asks the program for the screen while it
        // comes out of the stall, then lets the voice thread go on.
        control_raw(home_, "mvinterface", "set stall_findscreen 0");
    });
    bridge_->Close();
    release.join();
    EXPECT_FALSE(bridge_->EngineAvailable());
    delete bridge_;
    bridge_ = nullptr;
    g_pMerovanTE = nullptr;
}

// A voice thread that stays inside the engine past Close's bound: Close
// gives up, keeps the bridge and the engine's modules (the thread still runs
// in them), and the thread ends by itself once the engine lets it go.
TEST_F(VoiceBridgeTest, AVoiceThreadThatDoesNotEndKeepsTheBridgeAndModules) {
    select_project();
    EXPECT_EQ(engine("set stall_findscreen 1"), "ok");
    set_row(3, u"ANOTHER SCREEN");
    ASSERT_EQ(bridge_->NotifyScreenChange(0, 3), 1);
    calls_until("MVTEFindScreen stalls");
    bridge_->Close();
    EXPECT_TRUE(bridge_->IsClosing());
    EXPECT_TRUE(bridge_->EngineAvailable()) << "the thread is still inside the engine";
    // The modules are still there: their control socket answers.
    EXPECT_EQ(engine("set stall_findscreen 0"), "ok");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bridge_->EngineAvailable() && std::chrono::steady_clock::now() < deadline) uitest::drain();
    EXPECT_FALSE(bridge_->EngineAvailable());
}

}  // namespace

