// The status indicators: states refused above their maximum, the battery's
// threshold mode, indicators lining up from their corner, the notification
// area taking an indicator instead of the screen, and removed indicators.

#include "core_test_support.h"
#include "screen_test_support.h"

#include "terminal/screen_status_set.h"
#include "session/host_link_port.h"
#include "session/web_port.h"

#include <memory>
#include <string>

namespace {

// A window that knows every icon and records the notification area's calls.
struct IconWindow : FakeScreenWindow {
    // The answer HasIcon() gives for every icon and size; switching it off makes all icons
    // unavailable.
    bool icons = true;
    bool tray_accepts = true;
    std::vector<std::string> tray;
    bool HasIcon(UINT, int) override { return icons; }
    // Records the call before answering, so refused calls are listed too. A line holds the action,
    // id and icon, then the tip if there is one: "add 102 240 Battery: Fair", or "remove 102 0"
    // without a tip. Removal succeeds even while the area refuses icons.
    bool NotifyIcon(NotifyIconAction action, DWORD id, UINT icon, const char16_t* tip) override {
        // Indexed by the enum's value, so the order must stay that of NotifyIconAction.
        const char* names[] = {"add", "modify", "remove"};
        std::string line = std::string(names[static_cast<int>(action)]) + " " + std::to_string(id) + " " +
                           std::to_string(icon);
        if (tip) line += " " + std::string(tip, tip + std::char_traits<char16_t>::length(tip));
        tray.push_back(line);
        return tray_accepts || action == NotifyIconAction::remove;
    }
};

class StatusSetTest : public core_test::CoreTest {
protected:
    void SetUp() override {
        core_test::CoreTest::SetUp();
        config_ = std::make_unique<TerminalConfig>();
        // The second argument says whether the display has colour; the grey pictures are tested
        // with a set that passes false.
        set_.SetWindow(&window_, true);
    }
    // The indicators' configuration: signal and battery modes, key-indicator
    // selection, placement byte and notification-area flags.
    void configure(int signal, int battery, int key_indicator, int placement, int flags = 0) {
        // Writes these five fields and then applies the configuration. A test that needs another
        // field, such as SpeechIndicator, sets it before calling this, so that the same pass picks
        // it up.
        config_->NetworkQuickPoll = static_cast<std::uint8_t>(signal);
        config_->BatteryIndicatorMode = static_cast<std::uint8_t>(battery);
        config_->KeyIndicatorMode = static_cast<std::uint32_t>(key_indicator);
        config_->IndicatorCorner = static_cast<std::uint8_t>(placement);
        config_->IndicatorNotificationArea = static_cast<std::uint8_t>(flags);
        set_.Update(config_.get(), true);
    }
    std::vector<IndicatorPicture> pictures() {
        set_.Update(config_.get(), true);  // the paint's pass
        return set_.GetPictures();
    }

    // Members are destroyed in reverse order, so the set goes first while the window and
    // configuration it was given still exist. Keep set_ declared last.
    IconWindow window_;
    std::unique_ptr<TerminalConfig> config_;
    CScreenStatusSet set_;
};

TEST_F(StatusSetTest, ASignalLevelAboveTheMaximumIsLoggedAndChangesNothing) {
    test_support::TempDir logs;
    const std::string log_file = logs.file("status.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1 << 20, 0);
    configure(2, 0, 0, 1);
    set_.SetSignalLevel(3);
    // The highest signal level is 4, so 5 is refused and both the set and its indicator stay at 3.
    set_.SetSignalLevel(5);
    ResetLogForTesting();
    EXPECT_EQ(3, set_.GetSignalLevel());
    EXPECT_EQ(3, set_.GetIndicator(CScreenStatusSet::SIGNAL).GetState());
    const std::string log = test_support::ReadFileBytes(log_file);
    EXPECT_NE(std::string::npos, log.find("Screen status state requested 5 exceeds 4"));
}

// Each change of a level reaches the session monitor once (140 signal, 141
// battery), whether or not this device shows the indicator; a refused
// level and a repeated one send nothing.
TEST_F(StatusSetTest, LevelChangesAreReportedToTheSessionMonitor) {
    // Static, so the lambdas below can use it without capturing anything. It then outlives a
    // single run of the test and has to be cleared at the start.
    static std::vector<std::string> reports;
    reports.clear();
    // Starts from a copy of the current port, so that its other entries stay as they were when two
    // of them are replaced.
    HostLinkPort port = Host_link();
    port.SM_send_status_icon_1 = [](int level) { reports.push_back("140 " + std::to_string(level)); };
    port.SM_send_status_icon_2 = [](int level) { reports.push_back("141 " + std::to_string(level)); };
    Bind_host_link_port(port);
    configure(2, 0, 0, 1);  // signal shown, battery not
    set_.SetSignalLevel(3);
    set_.SetSignalLevel(3);
    set_.SetSignalLevel(5);
    set_.SetBatteryLevel(2);
    // A level of -1 is a valid change, not a refused one, and is reported like any other.
    set_.SetBatteryLevel(-1);
    set_.SetSignalLevel(-1);
    EXPECT_EQ(reports, (std::vector<std::string>{"140 3", "141 2", "141 -1", "140 -1"}));
    // What a console that starts watching is sent.
    EXPECT_EQ(-1, set_.GetSignalLevel());
    EXPECT_EQ(-1, set_.GetBatteryLevel());
}

TEST_F(StatusSetTest, BatteryInThresholdModeShowsOnlyLevelsUpToOne) {
    configure(0, 1, 0, 1);
    // The last case goes back to 1 after 4, which shows that a hidden indicator reappears when the
    // level falls to the threshold again.
    struct Case {
        int level;
        bool shown;
        const char16_t* tip;
    } cases[] = {{0, true, u"Battery: Charging"}, {1, true, u"Battery: Low"}, {2, false, nullptr},
                 {3, false, nullptr},           {4, false, nullptr},      {1, true, u"Battery: Low"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        set_.SetBatteryLevel(c.level);
        const std::vector<IndicatorPicture> shown = pictures();
        ASSERT_EQ(c.shown ? 1u : 0u, shown.size());
        if (c.shown) {
            EXPECT_EQ(std::u16string(c.tip), set_.GetIndicator(CScreenStatusSet::BATTERY).GetTooltip());
            // Battery icons count down as the level rises: level 0 is 242 and level 1 is 241.
            EXPECT_EQ(static_cast<UINT>(242 - c.level), shown[0].icon);
            // A 16 pixel square against the right edge of a screen 640 pixels wide.
            EXPECT_EQ((ScreenRect{624, 0, 640, 16}), shown[0].rect);
        }
    }
    // Grey pictures on a display without colour.
    CScreenStatusSet grey;
    grey.SetWindow(&window_, false);
    // The mode is applied before the level is set, and the second pass prepares the pictures.
    // Level 1 uses icon 252 here and 241 in colour.
    grey.Update(config_.get(), true);
    grey.SetBatteryLevel(1);
    grey.Update(config_.get(), true);
    ASSERT_EQ(1u, grey.GetPictures().size());
    EXPECT_EQ(252u, grey.GetPictures()[0].icon);
}

TEST_F(StatusSetTest, IndicatorsInOneCornerLineUpAwayFromIt) {
    // Placement 0 is top-left, 1 top-right and 3 bottom-right; adding 16 gives 32 pixel pictures.
    // The signal takes the corner and the battery the place next to it towards the middle: at
    // top-right the signal spans 624 to 640 and the battery 608 to 624.
    struct Case {
        const char* name;
        int placement;
        ScreenRect first, second;
    } cases[] = {
        {"top-right, 16 pixels", 1, {624, 0, 640, 16}, {608, 0, 624, 16}},
        {"top-left, 16 pixels", 0, {0, 0, 16, 16}, {16, 0, 32, 16}},
        {"bottom-right, 32 pixels", 16 + 3, {608, 368, 640, 400}, {576, 368, 608, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(2, 2, 0, c.placement);
        // From the second case on these levels are already set, so it is the new placement that
        // moves the pictures.
        set_.SetSignalLevel(4);
        set_.SetBatteryLevel(3);
        const std::vector<IndicatorPicture> shown = pictures();
        ASSERT_EQ(2u, shown.size());
        EXPECT_EQ(243u, shown[0].icon);
        EXPECT_EQ(c.first, shown[0].rect);
        EXPECT_EQ(239u, shown[1].icon);
        EXPECT_EQ(c.second, shown[1].rect);
    }
}

TEST_F(StatusSetTest, TheNotificationAreaTakesTheIndicatorInsteadOfTheScreen) {
    set_.SetNotificationArea(true);
    // The flag 0x02 sends the battery to the notification area. It works together with
    // SetNotificationArea(), and both are needed.
    configure(0, 2, 0, 1, 0x02);
    set_.SetBatteryLevel(2);
    EXPECT_TRUE(pictures().empty());
    EXPECT_EQ((std::vector<std::string>{"add 102 240 Battery: Fair"}), window_.tray);
    // The area hears of the new level at once, with no paint pass in between. Icon 238 is 242 - 4,
    // and the same id makes it a change to the existing entry.
    set_.SetBatteryLevel(4);
    EXPECT_EQ("modify 102 238 Battery: Very Good", window_.tray.back());
    EXPECT_TRUE(pictures().empty());

    // A notification area that refuses the icon: drawn on the screen instead.
    window_.tray_accepts = false;
    set_.SetBatteryLevel(1);
    EXPECT_EQ(1u, pictures().size());

    // Without the desktop's area the flag stays off: on the screen.
    window_.tray_accepts = true;
    // The configuration still carries 0x02; with the desktop's area gone the battery falls back to
    // the screen.
    set_.SetNotificationArea(false);
    set_.SetBatteryLevel(3);
    EXPECT_EQ(1u, pictures().size());
}

TEST_F(StatusSetTest, ARemovedIndicatorTakesNoStateAndDrawsNothing) {
    set_.SetNotificationArea(true);
    configure(0, 2, 0, 1, 0x02);
    set_.SetBatteryLevel(2);
    // Without an icon in the area the removal below would have nothing to remove, so the test
    // stops here if it is missing.
    ASSERT_TRUE(set_.GetIndicator(CScreenStatusSet::BATTERY).IsInNotificationArea());
    set_.RemoveNotifyIcons();
    EXPECT_EQ("remove 102 0", window_.tray.back());
    // Counted after the removal, so that the last check catches any later call to the area.
    const std::size_t calls = window_.tray.size();
    EXPECT_FALSE(set_.GetIndicator(CScreenStatusSet::BATTERY).SetState(3));
    // Turning the area off would normally bring the battery back to the screen, as the previous
    // test shows; a removed indicator must stay away.
    set_.SetNotificationArea(false);
    EXPECT_TRUE(pictures().empty());
    EXPECT_EQ(calls, window_.tray.size());
}

TEST_F(StatusSetTest, SpeechOfASessionNotInUseIsIgnoredUnlessForced) {
    Current_session = 0;
    config_->SpeechIndicator = 1;
    configure(0, 0, 0, 1);
    // The arguments are the session, the state and whether to force it. The ignored call leaves
    // the state at -1, and the forced one below stores it and shows the icon.
    set_.SetSpeechState(0, 1, false);
    EXPECT_EQ(-1, set_.GetSpeechState(0));
    EXPECT_TRUE(pictures().empty());
    set_.SetSpeechState(0, 1, true);
    EXPECT_EQ(1, set_.GetSpeechState(0));
    const std::vector<IndicatorPicture> shown = pictures();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(324u, shown[0].icon);
}

TEST_F(StatusSetTest, TheSecurePageIndicatorNeedsABrowserDocument) {
    config_->SecurePageIndicator = 1;
    configure(0, 0, 0, 1);
    set_.SetWebState(0, true, true);
    EXPECT_TRUE(pictures().empty());

    // Over the page of the session on display, and only while it is secure.
    const WebPort saved = Web();
    // Gives a control window to session 0 alone. Web() refers to the shared port, so the change is
    // visible to the code under test and has to be undone at the end.
    Web().WebConnectionGetControlWindow = [](int session) -> std::uintptr_t { return session == 0 ? 0x77 : 0; };
    // Sent again because the first call was made while the session had no control window.
    set_.SetWebState(0, true, true);
    EXPECT_EQ(pictures().size(), 1u);
    set_.SetWebState(1, true, true);  // another session's page changes nothing here
    EXPECT_EQ(pictures().size(), 1u);
    set_.SetWebState(0, false, true);
    EXPECT_TRUE(pictures().empty());
    // The checks above are EXPECTs, which carry on after a failure; an ASSERT could leave the test
    // before the port is restored for the tests that follow.
    Web() = saved;
}

TEST_F(StatusSetTest, ALatchedShiftShowsOnTheModifierIndicatorWithoutIconsNothing) {
    configure(0, 0, 1, 1);
    // Modifier state 2 is Shift, with icon 272 and the matching tooltip.
    set_.SetModifierState(2);
    std::vector<IndicatorPicture> shown = pictures();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(272u, shown[0].icon);
    EXPECT_EQ(std::u16string(u"Shift"), set_.GetIndicator(CScreenStatusSet::MODIFIER).GetTooltip());
    // The modifier state stays set; the picture vanishes because the window no longer has the
    // icon.
    window_.icons = false;
    EXPECT_TRUE(pictures().empty()) << "an indicator without its icon is not drawn";
}

}  // namespace
