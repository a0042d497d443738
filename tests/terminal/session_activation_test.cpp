// Session activation: caps lock by the configured focus handling and the kind
// of session, the VT/HP keyboard mode, the redraw only for the session on the
// screen, the scanner, the code pages; and the session switch that shows the
// other session's screen at once.

#include "host_test_support.h"

#include "emulation/vthp/vt_screen.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/code_page_session.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "terminal/emulator.h"
#include "terminal/session_graphic_info.h"
#include "terminal/keyboard_state.h"
#include "terminal/local_key_commands.h"
#include "terminal/session_activation.h"
#include "terminal/view_panning.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using core_test::calls;
using core_test::record;
using host_test::HostTest;

namespace {

// The ports are replaced by lambdas that write one line per call into the shared calls list, so a
// test can compare both which steps ran and their order. Session 0 is the one on the screen unless
// a test changes Current_session.
class SessionActivationTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        Current_session = 0;
        Main_window().Set_caps_lock = [](bool on) { record("caps %d", on ? 1 : 0); };
        Devices().Apply_scan_beep_setting = [] { record("scan beep"); };
        Devices().Apply_scan_beep_setting_scanner_only = [] { record("scan beep, scanner only"); };
        Devices().Turn_scanner_off = [](int sticky) { record("scanner off %d", sticky); };
        Config().Load_host_config = [](int session, int host, int mode, bool apply) {
            record("load host config %d %d %d %d", session, host, mode, apply ? 1 : 0);
        };
    }
};

TEST_F(SessionActivationTest, CapsLockFollowsTheFocusHandlingMode) {
    struct Case {
        const char* name;
        int focus_mode;
        EmulationType type;
        int expected;  // -1: left as it was
    };
    // In mode 0 the kind of session decides: on for 5250 and 3270, off for the rest. Modes 1 and 2
    // force on and off whatever the kind, which is why VT/HP is tried with 1 and 5250 with 2, each
    // against its mode 0 result.
    const Case cases[] = {
        {"mode 0, VT/HP: off", 0, EMULATION_VTHP, 0},
        {"mode 0, 5250: on", 0, EMULATION_5250, 1},
        {"mode 0, type no emulation serves: off", 0, core_test::UNSERVED_EMULATION_TYPE, 0},
        {"mode 0, 3270: on", 0, EMULATION_3270, 1},
        {"mode 0, web: off", 0, EMULATION_WEB, 0},
        {"mode 0, empty session: off", 0, EMULATION_NONE, 0},
        {"mode 1, VT/HP: on", 1, EMULATION_VTHP, 1},
        {"mode 2, 5250: off", 2, EMULATION_5250, 0},
        {"mode 3 leaves it", 3, EMULATION_5250, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session_table[1]->emulation_type = c.type;
        pConfig->FocusHandlingMode = static_cast<std::uint8_t>(c.focus_mode);
        // A value that is neither on nor off, so a mode that requests nothing can be told from one
        // that requests off.
        Caps_lock_requested = -1;
        // Session 1 is not the one on the screen, so these cases also show that the request does
        // not depend on being current.
        Activate_session_state(1, false);
        EXPECT_EQ(c.expected, Caps_lock_requested);
    }
}

TEST_F(SessionActivationTest, OnlyTheSessionOnTheScreenIsRedrawn) {
    set_type(0, EMULATION_5250);
    set_type(1, EMULATION_5250);
    // The flag is cleared once. It must survive the activation of session 1 as 0 and become 1 only
    // through session 0, the current one.
    Redisplay_needed = 0;
    Activate_session_state(1, false);
    EXPECT_EQ(0, Redisplay_needed);
    Activate_session_state(0, false);
    EXPECT_EQ(1, Redisplay_needed);
}

// Activate_session loads the host configuration before the steps that Activate_session_state does.
// The scanner-only beep setting is used just for a 5250 session that does not hold scans; with
// scans held, or on a 3270, the general one is applied. The scanner goes off after the beep
// setting and caps lock comes last.
TEST_F(SessionActivationTest, StepsRunInOrderWithTheScannerBeepByKind) {
    struct Case {
        const char* name;
        EmulationType type;
        int hold_scans;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"5250, scans not held",
         EMULATION_5250,
         0,
         {"load host config 0 -1 1 1", "scan beep, scanner only", "scanner off 0", "caps 1"}},
        {"5250, scans held", EMULATION_5250, 1, {"load host config 0 -1 1 1", "scan beep", "scanner off 0", "caps 1"}},
        {"3270", EMULATION_3270, 0, {"load host config 0 -1 1 1", "scan beep", "scanner off 0", "caps 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session_table[0]->emulation_type = c.type;
        pConfig->HoldScansWhileInhibited = static_cast<std::uint8_t>(c.hold_scans);
        // The list is shared by the cases, so each starts from an empty one.
        calls.clear();
        Activate_session(0);
        EXPECT_EQ(c.expected, calls);
    }
}

TEST_F(SessionActivationTest, FreeCursorModeEndsOnActivation) {
    set_type(0, EMULATION_5250);
    Free_cursor_mode = true;
    Activate_session_state(0, false);
    EXPECT_FALSE(Free_cursor_mode);
}

TEST_F(SessionActivationTest, TheVtHostsKeyboardModeAppliesAgainOnTheCurrentSessionOnly) {
    set_type(0, EMULATION_VTHP);
    set_type(1, EMULATION_VTHP);
    pConfig->FocusHandlingMode = 0;  // off for VT/HP first
    Set_vthp_keyboard_mode(Vthp_screen(0), 1);
    Set_vthp_keyboard_mode(Vthp_screen(1), 1);
    // Drops what setting the keyboard modes recorded, so only the activation's own steps are
    // compared.
    calls.clear();
    Activate_session_state(1, false);  // not on the screen: the kind's rule only
    EXPECT_EQ((std::vector<std::string>{"scan beep", "scanner off 0", "caps 0"}), calls);
    calls.clear();
    Activate_session_state(0, false);
    // The kind's rule still runs first and gives "caps 0"; the host's keyboard mode then overrides
    // it with "caps 1". In the opposite order the host's mode would be lost.
    EXPECT_EQ((std::vector<std::string>{"scan beep", "scanner off 0", "caps 0", "caps 1"}), calls);
}

TEST_F(SessionActivationTest, TheGlobalTranslatorTakesTheCurrentSessionsHostCodePage) {
    set_type(0, EMULATION_5250);
    set_type(1, EMULATION_VTHP);
    Get_telnet_session(0)->term_type = 0;   // a 5250 type
    Get_telnet_session(1)->term_type = 19;  // a VT type
    Activate_session_state(0, false);
    // The 5250 session's page is only a reference: the test asks that the VT session's page differ
    // from it, not that either have a certain number.
    const DWORD ibm = g_GlobalTranslator.GetServerCodePage();
    // The current session has to change before the activation, because the translator follows the
    // session on the screen.
    Current_session = 1;
    Activate_session_state(1, false);
    EXPECT_NE(ibm, g_GlobalTranslator.GetServerCodePage());
}

// A next-session key shows the other session's screen in the same pass.
TEST_F(SessionActivationTest, SwitchingShowsTheOtherSessionsScreenAtOnce) {
    set_type(0, EMULATION_VTHP);
    set_type(1, EMULATION_VTHP);
    connect(0, 0);
    connect(1, 0);
    Session_count = 2;
    // Index of the last session, so 1 goes with a count of two and gives the next-session key
    // somewhere to go.
    LastSessionIndex = 1;
    const char* first = "FIRST HOST";
    const char* second = "SECOND HOST";
    // Both hosts write before either screen is shown. Session 1 gets its text while session 0 is
    // current, so the text must wait in session 1's own screen until the switch.
    Route_host_data(0, reinterpret_cast<const BYTE*>(first), static_cast<WORD>(std::strlen(first)), false, false);
    Route_host_data(1, reinterpret_cast<const BYTE*>(second), static_cast<WORD>(std::strlen(second)), false, false);
    Display_screen(true);
    EXPECT_EQ("FIRST HOST", row(0, 10));
    EXPECT_TRUE(Process_keystroke(0x8300));
    EXPECT_EQ(1, Current_session);
    Display_screen(true);
    EXPECT_EQ("SECOND HOST", row(0, 11));
}

// What a session's graphic record tells its listeners, one line a notice.
struct RecordingListener : CGraphicListener {
    std::string name;
    explicit RecordingListener(std::string n) : name(std::move(n)) {}
    // In this test code 0 is the font notice and code 2 the view move; the argument is left out
    // because the checks need only who heard which code.
    void OnGraphicEvent(int code, std::intptr_t) override { record("%s hears %d", name.c_str(), code); }
};

// The local next-session key (Alt+=) does not go through the window's
// activation: the session it shows still gets the on-screen keyboard of its
// emulation, and its graphic record (not the previous session's) follows
// the screen from then on.
TEST_F(SessionActivationTest, TheNextSessionKeyPicksTheKeyboardAndAttachesTheSessionsGraphics) {
    set_type(0, EMULATION_VTHP);
    Vthp_screen(0)->settings.vt_level = 2;  // a VT220, not the HP level
    set_type(1, EMULATION_5250);
    Session_count = 2;
    LastSessionIndex = 1;
    // The layout name travels as a pointer to UTF-16 text in wparam, so it is converted to text
    // during the call. Other messages are answered with 0 and not recorded.
    Main_window().Send_message = [](unsigned message, std::uintptr_t wparam, std::intptr_t) -> std::intptr_t {
        if (message == WM_KELVARACE_KEYBOARD_LAYOUT)
            record("keyboard %s", Utf16ToUtf8(reinterpret_cast<const char16_t*>(wparam)).c_str());
        return 0;
    };
    CEmulator first(nullptr, 0);
    CEmulator second(nullptr, 1);
    // The graphic records come from the emulators and are used through these pointers from here
    // on, so a missing one ends the test at once.
    ASSERT_NE(nullptr, first.GetSessionGraphicInfo());
    ASSERT_NE(nullptr, second.GetSessionGraphicInfo());
    RecordingListener first_listener("first");
    RecordingListener second_listener("second");
    first.GetSessionGraphicInfo()->AddListener(&first_listener);
    second.GetSessionGraphicInfo()->AddListener(&second_listener);
    // Session 0 is activated first so that the key has a session to leave. Clearing the calls
    // afterwards keeps its own notices out of the search for "first hears" below.
    Activate_session_state(0, false);
    calls.clear();

    EXPECT_TRUE(Process_keystroke(0x8300));
    ASSERT_EQ(1, Current_session);
    const std::vector<std::string> switched = calls;
    // The steps are searched for one by one rather than compared as a whole list, so other calls
    // made by the switch don't matter.
    EXPECT_NE(std::find(switched.begin(), switched.end(), "keyboard Telnet 5250"), switched.end())
        << ::testing::PrintToString(switched);
    EXPECT_NE(std::find(switched.begin(), switched.end(), "second hears 0"), switched.end())
        << "the screen's font reaches the shown session's record\n" << ::testing::PrintToString(switched);
    // Finding the text at position 0 makes this a prefix test: a notice of any code to the first
    // record would fail it.
    EXPECT_EQ(std::find_if(switched.begin(), switched.end(),
                           [](const std::string& c) { return c.rfind("first hears", 0) == 0; }),
              switched.end())
        << ::testing::PrintToString(switched);
    EXPECT_NE(ScreenFontHandle{}, second.GetSessionGraphicInfo()->m_hScreenFont);
    EXPECT_TRUE(second.GetSessionGraphicInfo()->m_LeftMargin.valid);

    // A view move now reaches the second session's record only.
    calls.clear();
    // The view is made small so that there are rows to scroll to. The ASSERT matters: without a
    // real move no notice would be due, and the list below would say nothing about who is
    // attached.
    screen_->Resize(96, 80);
    ASSERT_TRUE(screen_->ScrollRows(5));
    EXPECT_EQ(std::vector<std::string>{"second hears 2"},
              [] {
                  std::vector<std::string> v;
                  // Keeps only the view notices, so a notice of another code caused by the resize
                  // does not disturb the comparison.
                  for (const std::string& c : calls)
                      if (c.find(" hears 2") != std::string::npos) v.push_back(c);
                  return v;
              }());

    // And back: the first session's keyboard and record again.
    calls.clear();
    EXPECT_TRUE(Process_keystroke(0x8200));
    ASSERT_EQ(0, Current_session);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "keyboard Telnet VT"), calls.end())
        << ::testing::PrintToString(calls);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "first hears 0"), calls.end()) << ::testing::PrintToString(calls);
    // The listeners are locals declared after the emulators and so are destroyed before them; they
    // are taken off while both sides still exist. The fixture's screen outlives this body, so it
    // must also let go of the record before the emulators end.
    first.GetSessionGraphicInfo()->RemoveListener(&first_listener);
    second.GetSessionGraphicInfo()->RemoveListener(&second_listener);
    screen_->AttachSessionGraphics(nullptr);
}

}  // namespace
