// The main window's layout, the start-up profile's resume stores, the status
// bar's cursor text and the foreground hand-over, on the offscreen platform.
#include "app_window_fixture.h"

#include "connection/wire/resume_store.h"
#include "connection/wire/telnet.h"
#include "foundation/host_profile.h"
#include "foundation/terminal_config.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/status_bar.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_frame.h"
#include "session/emulation_port.h"
#include "session/host_link_record.h"
#include "session/main_window_messages.h"
#include "session/session_state.h"
#include "session/terminal_window_messages.h"
#include "shell/app/app_messages.h"
#include "shell/app/foreground_state.h"
#include "shell/app/keyboard_modifiers.h"
#include "shell/app/main_menu.h"
#include "shell/shell_settings.h"
#include "shell/window_layout.h"
#include "support/temp_dir.h"
#include "terminal/emulator.h"
#include "terminal/terminal_screen.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What the fake services were asked to do, in order. The tests compare whole lists, so an extra,
// missing or swapped call fails.
std::vector<std::string> g_calls;

class SessionLayoutTest : public AppWindowTest {
protected:
    // The base makes the application first; the global pointer only borrows it.
    void SetUp() override {
        AppWindowTest::SetUp();
        g_pApplication = application_.get();
        g_calls.clear();
    }
    // The global pointer is cleared before the base takes the application down. The session count
    // and current session are globals too and go back to one session, number 0.
    void TearDown() override {
        g_pApplication = nullptr;
        Reset_foreground_services();
        Session_count = 1;
        Current_session = 0;
        AppWindowTest::TearDown();
    }
    // Asks the status bar control itself for the text, so a part that was set but did not reach
    // the control would show.
    std::string status_part(int part) {
        char16_t buffer[256] = {};
        SendMessage(application_->Menus().GetStatusWindow(), SB_GETTEXT, static_cast<WPARAM>(part),
                    reinterpret_cast<LPARAM>(buffer));
        return Utf16ToUtf8(buffer);
    }
    // Runs the queued messages; answers how many were the screen-size layout.
    static int dispatch_queued_counting_layouts() {
        int layouts = 0;
        MSG msg;
        // No window filter, so messages for all windows of this thread run. Messages that a
        // handler queues meanwhile are taken in the same loop and counted too.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_KELVARACE_APPLY_SCREEN_SIZE) ++layouts;
            DispatchMessage(&msg);
        }
        return layouts;
    }
};

TEST_F(SessionLayoutTest, StatusPartsAtThreeWidths) {
    const HWND main = application_->GetMainWindow();
    // A roomy, a narrow and a very narrow window, laid out one after the other in the same test,
    // so edges left from a wider bar would be noticed.
    for (const int width : {900, 400, 150}) {
        SCOPED_TRACE(width);
        MoveWindow(main, 10, 10, width, 400, TRUE);
        application_->Window().LayoutWindows();
        RECT bar{};
        ASSERT_TRUE(GetClientRect(application_->Menus().GetStatusWindow(), &bar));
        int edges[STATUS_PART_COUNT] = {};
        // The control answers with its number of parts, so this also checks that no part was
        // dropped in a narrow window.
        ASSERT_EQ(SendMessage(application_->Menus().GetStatusWindow(), SB_GETPARTS, STATUS_PART_COUNT,
                              reinterpret_cast<LPARAM>(edges)),
                  STATUS_PART_COUNT);
        // The edges are worked out from the measured width of the bar, not from the window width
        // asked for. What is checked is that the control holds the edges that belong to its own
        // present size.
        const auto expected = Status_part_edges(bar.right - bar.left);
        for (int i = 0; i < STATUS_PART_COUNT; ++i) EXPECT_EQ(edges[i], expected[i]) << i;
        // The terminal window fills the client area.
        RECT client{}, terminal{};
        GetClientRect(main, &client);
        GetClientRect(application_->GetTerminalWindow(), &terminal);
        EXPECT_EQ(terminal.right - terminal.left, client.right - client.left);
        EXPECT_EQ(terminal.bottom - terminal.top, client.bottom - client.top);
    }
}

TEST_F(SessionLayoutTest, ApplyScreenSizeForAnotherSessionChangesNothing) {
    // With two sessions, number 1 is a real session that is merely not the current one, so the
    // refusal is not about a number out of range.
    Session_count = 2;
    Current_session = 0;
    CTerminalScreen* screen = application_->GetScreen();
    ASSERT_NE(screen, nullptr);
    const int rows = screen->GetRows();
    const int columns = screen->GetColumns();
    RECT before{};
    GetWindowRect(application_->GetMainWindow(), &before);
    // The request is turned down before anything changes: the current session's rows and columns
    // and the window's size are compared with the values taken above.
    EXPECT_FALSE(application_->Window().ApplyScreenSize(1, true));
    EXPECT_EQ(screen->GetRows(), rows);
    EXPECT_EQ(screen->GetColumns(), columns);
    RECT after{};
    GetWindowRect(application_->GetMainWindow(), &after);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
}

TEST_F(SessionLayoutTest, TheWindowIsSizedToTheScreenAndCentred) {
    Current_session = 0;
    ASSERT_TRUE(application_->Window().ApplyScreenSize(0, true));
    CTerminalScreen* screen = application_->GetScreen();
    EXPECT_EQ(screen->GetColumns(), 80);
    RECT terminal{}, work{}, frame{};
    GetClientRect(application_->GetTerminalWindow(), &terminal);
    // The screen's preferred size: one cell of frame on each side.
    const int cell_width = screen->ColumnToX(1, true) - screen->ColumnToX(0, true);
    ASSERT_TRUE(GetWorkArea(&work));
    ASSERT_TRUE(GetWindowFrameRect(application_->GetMainWindow(), &frame));
    // Which branch runs depends on the size of the offscreen platform's screen; either result is a
    // correct layout.
    if (frame.right - frame.left < work.right - work.left) {
        // Every column shows, and the window is centred.
        EXPECT_GE(terminal.right - terminal.left, cell_width * 80);
        // An odd number of spare pixels cannot be split evenly. With 139 to spare the gaps are 69
        // and 70, hence the allowance of one.
        const int left_gap = frame.left - work.left;
        const int right_gap = work.right - frame.right;
        EXPECT_LE(std::abs(left_gap - right_gap), 1);
    } else {
        // Wider than the work area: it spans it.
        EXPECT_EQ(frame.left, work.left);
        EXPECT_EQ(frame.right, work.right);
    }
    // Never Qt's first 640x480 when the screen asks for more.
    EXPECT_GT(terminal.right - terminal.left, 640);
}

// The width the fake emulation ports report. It is a global because the fake captures nothing, and
// it lets the test change the width between requests.
int g_session_columns = 80;

TEST_F(SessionLayoutTest, SizeChangesFromHostDataAreLaidOutOnceForTheBatch) {
    // Host data switch the width three times in one batch: the screen's
    // cells follow each at once, the window is laid out once, by the one
    // message the requests queued.
    Current_session = 0;
    // Starts from a finished layout at 80 columns, so that the layout at 132 further down is a
    // real change.
    ASSERT_TRUE(application_->Window().ApplyScreenSize(0, true));
    CTerminalScreen* screen = application_->GetScreen();
    ASSERT_EQ(screen->GetColumns(), 80);
    // The port table is global, so its rows are copied here and written back at the end of the
    // test.
    std::vector<EmulationPort> saved;
    // Every row of the port table, the one of the unused number 3 included.
    for (std::uint32_t number = 0; number < EMULATION_TYPE_COUNT; ++number) {
        const auto type = static_cast<EmulationType>(number);
        saved.push_back(Emulation_port(type));
        // The same answer is given for every type, so it does not matter which emulation session 0
        // has. The largest width used, 132, fits in a byte.
        Emulation_port(type).Columns = [](int) { return static_cast<BYTE>(g_session_columns); };
    }
    for (const int columns : {132, 80, 132}) {
        g_session_columns = columns;
        // The answer 1 means the cells changed. The middle request goes back to 80, which is the
        // width last laid out, and still answers 1 because the cells stood at 132 by then.
        EXPECT_EQ(application_->Window().RequestScreenSize(0), 1) << columns;
        EXPECT_EQ(screen->GetColumns(), columns) << "the cells take the width at once";
    }
    // Two widths are in play: the cells are at 132 already, while the applied columns stay at 80
    // until the queued message runs.
    EXPECT_TRUE(screen->LayoutPending());
    EXPECT_EQ(application_->Window().GetAppliedColumns(), 80) << "not laid out yet";
    EXPECT_EQ(application_->Window().RequestScreenSize(1), 0) << "another session's size waits for its turn";

    // Three requests, one message: while a layout is pending, further requests do not queue
    // another. Two here would mean the window is laid out twice for a batch.
    EXPECT_EQ(dispatch_queued_counting_layouts(), 1);
    EXPECT_FALSE(screen->LayoutPending());
    EXPECT_EQ(application_->Window().GetAppliedColumns(), 132);
    // Cells and window now agree at 132, so the same request changes nothing.
    EXPECT_EQ(application_->Window().RequestScreenSize(0), 0) << "nothing left to do";
    for (std::uint32_t number = 0; number < EMULATION_TYPE_COUNT; ++number)
        Emulation_port(static_cast<EmulationType>(number)) = saved[number];
    g_session_columns = 80;
}

// 9469 is the terminal window's stylus message (a web page's META): it once
// was the main window's screen-size message too, so a page laid the screen
// out. Neither window lays out on it now; only the screen-size message does.
TEST_F(SessionLayoutTest, StylusMessageNumberLaysNothingOut) {
    Current_session = 0;
    ASSERT_TRUE(application_->Window().ApplyScreenSize(0, true));
    CTerminalScreen* screen = application_->GetScreen();
    std::vector<EmulationPort> saved;
    for (std::uint32_t type = 0; type < EMULATION_TYPE_COUNT; ++type) {
        saved.push_back(Emulation_port(static_cast<EmulationType>(type)));
        Emulation_port(static_cast<EmulationType>(type)).Columns = [](int) { return static_cast<BYTE>(132); };
    }
    // The request queues the layout; the stylus number, sent to either
    // window before the queue runs, does not do it.
    EXPECT_EQ(application_->Window().RequestScreenSize(0), 1);
    // The layout must be waiting here, or the checks after the stylus messages would prove
    // nothing.
    ASSERT_TRUE(screen->LayoutPending());
    EXPECT_NE(WM_KELVARACE_APPLY_SCREEN_SIZE, WM_KELVARACE_STYLUS_DISABLED);
    // SendMessage calls the window procedure directly and leaves the queue alone. If the layout
    // were done after these two calls, the stylus number would have caused it and not the queued
    // message.
    EXPECT_EQ(SendMessage(application_->GetTerminalWindow(), WM_KELVARACE_STYLUS_DISABLED, 0, 0), 0);
    SendMessage(application_->GetMainWindow(), WM_KELVARACE_STYLUS_DISABLED, 0, 0);
    EXPECT_TRUE(screen->LayoutPending());
    EXPECT_EQ(application_->Window().GetAppliedColumns(), 80);

    // The queued screen-size message does.
    EXPECT_EQ(dispatch_queued_counting_layouts(), 1);
    EXPECT_FALSE(screen->LayoutPending());
    EXPECT_EQ(application_->Window().GetAppliedColumns(), 132);
    for (std::uint32_t type = 0; type < EMULATION_TYPE_COUNT; ++type) Emulation_port(static_cast<EmulationType>(type)) = saved[type];
}

TEST_F(SessionLayoutTest, CursorTextIsWrittenOnlyWhenItChanges) {
    // The test hands over the emulator and does not delete it.
    application_->AdoptEmulator(0, new CEmulator(nullptr, 0));
    Current_session = 0;
    application_->Window().ShowCursorPosition();
    // The screen counts from 0 and the text from 1: a cursor at 0, 0 reads Row 1, Col 1, and one
    // at 4, 9 reads Row 5, Col 10.
    EXPECT_EQ(status_part(STATUS_CURSOR_PART), "Row 1, Col 1");
    // Something else wrote the part: an unchanged position leaves it be.
    application_->Menus().SetStatusText(STATUS_CURSOR_PART, u"other");
    // The foreign text serves as a marker. If the position were written again without having
    // changed, "other" would be gone.
    application_->Window().ShowCursorPosition();
    EXPECT_EQ(status_part(STATUS_CURSOR_PART), "other");
    application_->GetScreen()->MoveCursor(4, 9);
    application_->Window().ShowCursorPosition();
    EXPECT_EQ(status_part(STATUS_CURSOR_PART), "Row 5, Col 10");
    // The session part is not touched.
    EXPECT_NE(status_part(STATUS_SESSION_PART), "Row 5, Col 10");
}

// A web session's page has no terminal cursor: the part is empty for it,
// and shows the position again for a terminal session.
TEST_F(SessionLayoutTest, AWebSessionShowsNoCursorPosition) {
    application_->AdoptEmulator(0, new CEmulator(nullptr, 0));
    Current_session = 0;
    TelnetSession record{};
    TelnetSession* saved = Telnet_sessions[0];
    // The table now points at a local record, so the old pointer has to be back before the test
    // ends.
    Telnet_sessions[0] = &record;
    record.term_type = TERM_TYPE_WEB;
    application_->GetScreen()->MoveCursor(5, 0);
    application_->Window().ShowCursorPosition();
    EXPECT_EQ(status_part(STATUS_CURSOR_PART), "");
    // Only the terminal type changes; the cursor stays at 5, 0. The position must be written again
    // all the same, so a check for an unchanged cursor alone would not be enough here.
    record.term_type = TERM_TYPE_NONE;
    application_->Window().ShowCursorPosition();
    EXPECT_EQ(status_part(STATUS_CURSOR_PART), "Row 6, Col 1");
    Telnet_sessions[0] = saved;
}

// Fake extensions that log what the hand-over asks of them.
void bind_recording_services(bool scanner_loaded, bool keyboard_caps) {
    ForegroundServices& s = Foreground_services();
    // The fakes capture nothing, so they share their state through these statics. Both are set
    // anew on each call, which keeps one case from leaking into the next.
    static bool loaded;
    static bool caps;
    loaded = scanner_loaded;
    caps = keyboard_caps;
    s.Scanner_loaded = [] { return loaded; };
    s.Scanner_pause = [] { g_calls.push_back("scanner pause"); };
    s.Scanner_resume = [] { g_calls.push_back("scanner resume"); };
    // Unloading also changes what Scanner_loaded answers, so the return to the foreground finds
    // the scanner missing and has to reload it.
    s.Unload_scanner = [] {
        g_calls.push_back("scanner unload");
        loaded = false;
    };
    s.Reload_scanner = [] {
        g_calls.push_back("scanner reload");
        loaded = true;
        return true;
    };
    s.Reapply_scanner_settings = [] { g_calls.push_back("scanner settings"); };
    s.Enable_scanner_for_sub_dialog = [](int, int on) { g_calls.push_back(on ? "sub-dialog on" : "sub-dialog off"); };
    s.Device_present = [] { return true; };
    s.Load_os_key_map = [](const char*) { g_calls.push_back("key map load"); };
    s.Unload_os_key_map = [] { g_calls.push_back("key map unload"); };
    s.Keyboard_caps_on = [] { return caps; };
    // Only logs the key press; Keyboard_caps_on keeps its answer for the whole case.
    s.Press_caps_lock = [] { g_calls.push_back("press caps"); };
    // Logs the mode as well, so showing the taskbar normally, mode 0, can be told from the other
    // modes.
    s.Show_taskbar = [](int mode) { g_calls.push_back("taskbar " + std::to_string(mode)); };
}

TEST_F(SessionLayoutTest, ForegroundTransitionsHandOverTheExtensions) {
    // One case is a set of settings with the calls expected on leaving the foreground and on
    // coming back. The four middle settings go into the configuration below; keyboard_caps is what
    // the fake keyboard reports.
    struct Case {
        const char* name;
        bool keyboard_caps;
        std::uint8_t caps_mode;
        std::uint32_t unload_in_background;
        std::uint8_t active_in_background;
        std::uint32_t taskbar_mode;
        // The order counts. Caps Lock is given back before the scanner is dealt with, then the key
        // map goes, and the taskbar comes last.
        std::vector<std::string> leaving;
        // Not a mirror of leaving: Caps Lock is not pressed again, the taskbar is not touched, and
        // a scanner that stayed active is not resumed a second time.
        std::vector<std::string> returning;
    } const cases[] = {
        {"scanner paused, caps given back", true, 0, 0, 0, 0,
         {"press caps", "scanner pause", "key map unload"},
         {"scanner resume", "key map load"}},
        {"scanner unloaded and reloaded", false, 0, 1, 0, 0,
         {"scanner unload", "key map unload"},
         {"scanner reload", "scanner settings", "key map load"}},
        {"scanner stays active", false, 0, 0, 1, 0, {"scanner resume", "key map unload"}, {"key map load"}},
        {"caps left alone, taskbar shown normally", true, CAPS_LOCK_LEFT_ALONE, 0, 0, 5,
         {"scanner pause", "key map unload", "taskbar 0"},
         {"scanner resume", "key map load"}},
    };
    // The configuration is a local, so the global pointer is put back before it goes out of scope.
    TerminalConfig config;
    TerminalConfig* saved = pConfig;
    pConfig = &config;
    // The keyboard's own Caps Lock (not the program's virtual one).
    const int saved_virtual_caps = g_nVirtCaps;
    g_nVirtCaps = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The services start afresh for each case, with the scanner loaded again after the case
        // that unloads it.
        Reset_foreground_services();
        bind_recording_services(true, c.keyboard_caps);
        config.FocusHandlingMode = c.caps_mode;
        config.MainOption165 = c.unload_in_background;
        // Judged by the calls, a value of 1 keeps the scanner running in the background: leaving
        // then logs "scanner resume" in place of "scanner pause".
        config.ReloadScannerOnForeground = c.active_in_background;
        config.MainWindowMode = c.taskbar_mode;
        g_calls.clear();
        application_->Foreground().AppNoLongerForeground();
        EXPECT_EQ(g_calls, c.leaving);
        g_calls.clear();
        // Carries on from the state that leaving produced, so the two halves cannot be swapped or
        // run alone.
        application_->Foreground().AppBecomesForeground();
        EXPECT_EQ(g_calls, c.returning);
    }
    g_nVirtCaps = saved_virtual_caps;
    pConfig = saved;
}

// What the fake service reports about the taskbar. The test starts with it hidden and brings it
// back near the end.
bool g_taskbar_hidden = false;

// The taskbar is the user's (no taskbar mode): when the program, in front,
// finds it hidden it takes the whole screen; once the taskbar is back the
// window keeps the place the user gives it.
TEST_F(SessionLayoutTest, AHiddenTaskbarGivesTheProgramTheWholeScreenWhileItIsInFront) {
    g_taskbar_hidden = true;
    Foreground_services().Taskbar_hidden = [] { return g_taskbar_hidden; };
    // Logged only so that the last check can show it was not called at all.
    Foreground_services().Show_taskbar = [](int mode) { g_calls.push_back("taskbar " + std::to_string(mode)); };
    const HWND main = application_->GetMainWindow();
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GT(width, 0);
    // A place and size clearly different from the whole screen, so that both taking it over and
    // leaving the window alone can be seen.
    MoveWindow(main, 10, 20, 400, 300, TRUE);
    application_->Window().LayoutWindows();
    RECT r{};
    GetWindowRect(main, &r);
    EXPECT_EQ(r.left, 10) << "in the background the taskbar is not looked at";

    // The window comes in front once the platform has activated it.
    ShowWindow(main, SW_SHOW);
    SetForegroundWindow(main);
    // Activation arrives later, through Qt's events. The loop gives up after 100 rounds, and the
    // assertion on IsInForeground below then reports it.
    for (int i = 0; i < 100 && GetForegroundWindow() != main; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    // Has the program look at the foreground state now; the layout after it depends on the result.
    application_->Foreground().CheckForegroundState(1);
    ASSERT_TRUE(application_->Foreground().IsInForeground());
    application_->Window().LayoutWindows();
    RECT frame{};
    ASSERT_TRUE(GetWindowFrameRect(main, &frame));
    EXPECT_EQ((std::vector<LONG>{frame.left, frame.top, frame.right, frame.bottom}),
              (std::vector<LONG>{0, 0, width, height}));
    // Something moves the window, its size kept: it goes back to the corner.
    RECT whole{};
    ASSERT_TRUE(GetWindowRect(main, &whole));
    // Moves the window 30 to the right and 40 down at the same size. With no size change and no
    // call to LayoutWindows, the move alone has to bring it back to the corner.
    MoveWindow(main, whole.left + 30, whole.top + 40, whole.right - whole.left, whole.bottom - whole.top, TRUE);
    QCoreApplication::processEvents();
    ASSERT_TRUE(GetWindowFrameRect(main, &frame));
    EXPECT_EQ((std::vector<LONG>{frame.left, frame.top, frame.right, frame.bottom}),
              (std::vector<LONG>{0, 0, width, height}));

    g_taskbar_hidden = false;
    // Same place and size as at the start, but now in front. The window stays at 10, 20, so being
    // in front is not enough; the taskbar must be hidden as well.
    MoveWindow(main, 10, 20, 400, 300, TRUE);
    application_->Window().LayoutWindows();
    GetWindowRect(main, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_TRUE(g_calls.empty()) << "a taskbar left alone is never shown or hidden";
}

TEST_F(SessionLayoutTest, ASubWindowTakesTheScannerForItself) {
    bind_recording_services(true, false);
    application_->Foreground().AppSubWindowGetsFocus();
    application_->Foreground().AppSubWindowLosesFocus();
    // Exactly these two calls: the scanner is neither paused nor unloaded, and the key map stays,
    // because the focus is still within the program.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"sub-dialog on", "sub-dialog off"}));
}

// Adds two saved web profiles, Desk and Yard, and a resume store in a temporary folder. The tests
// then ask which profile a session should start with, where -1 means none.
class StartupResumeTest : public SessionLayoutTest {
protected:
    void SetUp() override {
        SessionLayoutTest::SetUp();
        SetHostProfileFolder(profiles_.path());
        Resume_set_folder(profiles_.path());
        HostProfileServices services;
        // The profile code looks up terminal types through this service, so it is set before the
        // profiles are saved and loaded.
        services.find_terminal_type = Find_terminal_type;
        SetHostProfileServices(services);
        saved_config_ = pConfig;
        pConfig = &config_;
        // The answer is given once per session and run, so what an earlier test asked has to be
        // forgotten.
        ResetStartupProfileAsked();
        ASSERT_EQ(SaveWebProfile(u"Desk", u"http://desk/"), 1);
        ASSERT_EQ(SaveWebProfile(u"Yard", u"http://yard/"), 1);
        // Comes after both saves, so that the loaded list holds both profiles.
        LoadHostProfiles();
    }
    void TearDown() override {
        Resume_clear();
        ResetStartupProfileAsked();
        // The configuration is a member of this fixture, so the global pointer must let go of it
        // before the fixture is destroyed.
        pConfig = saved_config_;
        SetHostProfileServices(HostProfileServices{});
        ResetHostProfilesForTesting();
        SessionLayoutTest::TearDown();
    }
    // As members, the home and the folder exist before SetUp runs and last until after TearDown.
    test_support::ScopedKelvaraHome home_;
    test_support::TempDir profiles_;
    TerminalConfig config_;
    TerminalConfig* saved_config_ = nullptr;
};

TEST_F(StartupResumeTest, RegistryResumeNamesTheProfileOnce) {
    config_.StartupProfileFlags = RESUME_FROM_REGISTRY;
    // The value names count sessions from 1: "Session 2" belongs to session number 1 in the calls
    // below.
    ASSERT_TRUE(RegistryWriteString(HKEY_CURRENT_USER, u"Software\\Tarnwick\\Telnet\\Resume", u"Session 2", u"Yard"));
    EXPECT_EQ(GetStartupHostProfile(1), FindHostProfile(u"Yard"));
    // Without this the comparison above would also pass if the profile were not found, as -1
    // equals -1.
    EXPECT_NE(FindHostProfile(u"Yard"), -1);
    // Asked once per session and run.
    EXPECT_EQ(GetStartupHostProfile(1), -1);
    // Session 1 has no value.
    EXPECT_EQ(GetStartupHostProfile(0), -1);
}

TEST_F(StartupResumeTest, RegistryResumeNeedsTheSettingAndAWholeName) {
    ASSERT_TRUE(RegistryWriteString(HKEY_CURRENT_USER, u"Software\\Tarnwick\\Telnet\\Resume", u"Session 1", u"Desk"));
    EXPECT_EQ(GetStartupHostProfile(0), -1);  // the setting is off
    // Forgets the first question. Otherwise the second -1 could come from having asked already and
    // would say nothing about the long name.
    ResetStartupProfileAsked();
    // The setting is now on, so only the value itself can cause a refusal. "Desk" and 60 spaces
    // are 64 characters, or 128 bytes in UTF-16.
    config_.StartupProfileFlags = RESUME_FROM_REGISTRY;
    // Over 102 bytes: cut short it would read "Desk" (or any other profile).
    ASSERT_TRUE(RegistryWriteString(HKEY_CURRENT_USER, u"Software\\Tarnwick\\Telnet\\Resume", u"Session 1",
                                    u"Desk" + std::u16string(60, u' ')));
    EXPECT_EQ(GetStartupHostProfile(0), -1);
}

TEST_F(StartupResumeTest, SessionsDatEntryMustMatchTheProfilesTerminalType) {
    config_.StartupProfileFlags = RESUME_FROM_SESSIONS_DAT;
    TelnetSession record{};
    TelnetSession* saved = Telnet_sessions[1];
    Telnet_sessions[1] = &record;
    // The name that ties the stored entry to the profile comes from the session's record.
    std::snprintf(record.display_name, sizeof record.display_name, "%s", "Desk");
    // A VT entry for a web profile names nothing; the web entry does.
    Resume_store_session(1, 21, "id-vt", 0, 1);
    EXPECT_EQ(GetStartupHostProfile(1), -1);
    // Needed because the failed question above also counts as asked.
    ResetStartupProfileAsked();
    // Same session and same name, only type 26 in place of 21, so the type alone decides whether
    // the profile is named.
    Resume_store_session(1, 26, "id-web", 0, 1);
    EXPECT_EQ(GetStartupHostProfile(1), FindHostProfile(u"Desk"));
    // Entries of another session are not this one's.
    ResetStartupProfileAsked();
    // Nothing was stored for session 2, and the entry of session 1 must not stand in for it.
    EXPECT_EQ(GetStartupHostProfile(2), -1);
    Telnet_sessions[1] = saved;
}

TEST_F(StartupResumeTest, ClosingAResumableProxySessionKeepsItsId) {
    struct Case {
        const char* name;
        const char* id;
        BYTE no_resume;
        // A key is the session number, the terminal type and the display name, joined by
        // semicolons: "0;26;Desk". An empty list means nothing was kept.
        std::vector<std::u16string> keys;
    } const cases[] = {
        {"resumable", "abc123", 0, {u"0;26;Desk"}},
        {"host says no resume", "abc123", 1, {}},
        {"no proxy id", "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the store, so a key kept by the first case cannot turn up in the next two.
        Resume_clear();
        TelnetSession record{};
        TelnetSession* saved = Telnet_sessions[0];
        Telnet_sessions[0] = &record;
        std::snprintf(record.display_name, sizeof record.display_name, "%s", "Desk");
        std::snprintf(record.proxy_session_id, sizeof record.proxy_session_id, "%s", c.id);
        record.term_type = 26;
        record.host_index = 0;
        // The host's refusal sits in the host entry that host_index selects, here entry 0.
        record.hosts[0].no_resume = c.no_resume;
        Current_session = 0;
        // Closes through the menu command, so the whole path from the command to the store is
        // covered.
        application_->Menus().OnMenuCommand(ID_TERM_CLOSE, 0);
        EXPECT_EQ(Resume_entry_keys(), c.keys);
        // The record lives for one round of the loop only, so the table gets its old pointer back
        // before the round ends.
        Telnet_sessions[0] = saved;
    }
}

}  // namespace
