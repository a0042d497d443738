// Host services for sessions, the device and paths: the tick timer, text
// replacement inside its output size, the power requests that refuse unless
// actions are installed, disconnecting, the menu, profiles and paths.

#include "host_test_support.h"

#include "devices/device_extension.h"
#include "foundation/config_refresh.h"
#include "foundation/message_catalogue.h"
#include "platform/deadlines.h"
#include "platform/dynamic_library.h"
#include "platform/message_box.h"
#include "platform/power.h"
#include "foundation/utilities.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/session_values.h"
#include "terminal/emulator.h"
#include "terminal/terminal_screen.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

using host_test::HostTest;

namespace {

struct RecordingPower : PowerActions {
    int reboots = 0;
    std::vector<std::string> suspends;
    bool answer = true;
    bool Reboot() override {
        ++reboots;
        return answer;
    }
    bool Suspend(bool hibernate, bool force) override {
        suspends.push_back(std::string(hibernate ? "hibernate" : "suspend") + (force ? " forced" : ""));
        return answer;
    }
};

class HostSessionTest : public HostTest {
protected:
    void TearDown() override {
        SetMessageBoxHandler({});
        ClearQueuedMessageBoxes();
        HostTest::TearDown();
    }
    void answer_boxes(int answer) {
        SetMessageBoxHandler([this, answer](const PlatformMessageBox& box) {
            boxes_.push_back(box.caption);
            return answer;
        });
    }
    std::vector<std::u16string> boxes_;
};

TEST_F(HostSessionTest, TickTimerStartsOnFirstTestAndComparesUnsigned) {
    TickTimer timer;
    EXPECT_TRUE(timer.HasElapsed(0));
    EXPECT_NE(0u, timer.start_tick);
    EXPECT_FALSE(timer.HasElapsed(100));
    clock_.clock.Advance(100);
    EXPECT_TRUE(timer.HasElapsed(100));
}

TEST_F(HostSessionTest, TickCountOfZeroIsStoredAsStarted) {
    // The fake clock starts at 0, so the tick count reads 0.
    ASSERT_EQ(0u, GetTickCount());
    TickTimer timer;
    timer.Start();
    EXPECT_EQ(0xFFFFFFFFu, timer.start_tick);
}

TEST_F(HostSessionTest, HexDigitValues) {
    const struct {
        char digit;
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', 0}, {' ', 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digit);
        EXPECT_EQ(c.value, Reformat_hex_digit_value(c.digit));
    }
}

struct ReplaceCase {
    const char* name;
    const char* text;
    const char16_t* search;
    const char16_t* replacement;
    std::size_t size;
    std::u16string expected;
};

TEST_F(HostSessionTest, ReplaceTextNoCaseNeverWritesPastTheOutput) {
    const ReplaceCase cases[] = {
        {"any case", "Abc abc", u"ABC", u"x", 32, u"x x"},
        {"longer replacement", "a-b", u"-", u"<dash>", 32, u"a<dash>b"},
        {"cut in the replacement", "a-b", u"-", u"<dash>", 5, u"a<da"},
        {"cut in the text", "abcdef", u"x", u"y", 4, u"abc"},
        {"output of one holds the 0", "abc", u"a", u"b", 1, u""},
        {"empty search copies the text", "abc", u"", u"z", 32, u"abc"},
        {"UTF-8 text", "gr\xC3\xBC\xC3\x9F ok", u"OK", u"!", 32, u"gr\u00FC\u00DF !"},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string out(c.size + 4, u'#');
        const int n = ReplaceTextNoCase(out.data(), c.size, c.text, -1, c.search, c.replacement);
        EXPECT_EQ(c.expected, std::u16string(out.data()));
        EXPECT_EQ(static_cast<int>(c.expected.size()), n);
        EXPECT_EQ(std::u16string(4, u'#'), out.substr(c.size));  // nothing past the size
    }
}

TEST_F(HostSessionTest, RebootIsRefusedWithoutPowerActions) {
    answer_boxes(IDYES);
    EXPECT_FALSE(ConfirmAndRebootDevice(true));
    EXPECT_EQ((std::vector<std::u16string>{u"Confirm Reboot", u"Reboot Error"}), boxes_);
}

TEST_F(HostSessionTest, RebootAnsweredNoDoesNothing) {
    RecordingPower power;
    Power_hooks().Actions = &power;
    answer_boxes(IDNO);
    EXPECT_FALSE(RebootDeviceFromAction(true));
    EXPECT_EQ(0, power.reboots);
    answer_boxes(IDYES);
    EXPECT_TRUE(ConfirmAndRebootDevice(true));
    EXPECT_EQ(1, power.reboots);
    EXPECT_TRUE(ConfirmAndRebootDevice(false));
    EXPECT_EQ(2, power.reboots);
}

TEST_F(HostSessionTest, SuspendAnsweredNoReturnsTrueAndSuspendsNothing) {
    RecordingPower power;
    Power_hooks().Actions = &power;
    answer_boxes(IDNO);
    EXPECT_TRUE(ConfirmAndSuspendDevice(true, false, false));
    EXPECT_TRUE(power.suspends.empty());
    EXPECT_TRUE(ConfirmAndSuspendDevice(false, true, true));
    EXPECT_EQ((std::vector<std::string>{"hibernate forced"}), power.suspends);
    Power_hooks().Actions = nullptr;
    EXPECT_FALSE(ConfirmAndSuspendDevice(false, false, false));
}

// The device module is asked first; the system only when the module has no
// reboot or did not do it. A reboot the module took is not asked of the
// system again, and no "Reboot Error" follows it.
TEST_F(HostSessionTest, RebootGoesToTheDeviceModuleBeforeTheSystem) {
    struct Case {
        const char* name;
        bool module_reboots;  // the module exports its reboot
        int module_answer;
        bool system_answer;
        bool expected;
        std::vector<std::string> calls;
        std::vector<std::u16string> boxes;
    };
    const Case cases[] = {
        {"the module reboots", true, 1, true, true, {"module reboot 1"}, {}},
        {"the module refuses: the system", true, 0, true, true, {"module reboot 1", "system reboot"}, {}},
        {"the module refuses, so does the system", true, 0, false, false, {"module reboot 1", "system reboot"},
         {u"Reboot Error"}},
        {"no module reboot: the system alone", false, 1, true, true, {"system reboot"}, {}},
    };
    struct Power : PowerActions {
        bool answer = true;
        bool Reboot() override {
            core_test::record("system reboot");
            return answer;
        }
        bool Suspend(bool, bool) override { return false; }
    } power;
    Power_hooks().Actions = &power;
    static int module_answer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core_test::calls.clear();
        boxes_.clear();
        answer_boxes(IDOK);
        module_answer = c.module_answer;
        power.answer = c.system_answer;
        Devices().Device_can_reboot = c.module_reboots ? +[] { return true; } : +[] { return false; };
        Devices().Device_reboot = [](int mode) {
            core_test::record("module reboot %d", mode);
            return module_answer;
        };
        // The in-page and script actions' entry, unasked.
        EXPECT_EQ(c.expected, RebootDeviceFromAction(false));
        EXPECT_EQ(c.calls, core_test::calls);
        EXPECT_EQ(c.boxes, boxes_);
    }
    Power_hooks().Actions = nullptr;
}

TEST_F(HostSessionTest, SuspendGoesToTheDeviceModuleBeforeTheSystem) {
    RecordingPower power;
    Power_hooks().Actions = &power;
    static int module_answer;
    Devices().Device_suspend = [](int hibernate, int force) {
        core_test::record("module suspend %d %d", hibernate, force);
        return module_answer;
    };
    module_answer = 1;
    EXPECT_TRUE(ConfirmAndSuspendDevice(false, true, false));
    EXPECT_EQ((std::vector<std::string>{"module suspend 1 0"}), core_test::calls);
    EXPECT_TRUE(power.suspends.empty());
    core_test::calls.clear();
    module_answer = 0;
    EXPECT_TRUE(ConfirmAndSuspendDevice(false, false, true));
    EXPECT_EQ((std::vector<std::string>{"module suspend 0 1"}), core_test::calls);
    EXPECT_EQ((std::vector<std::string>{"suspend forced"}), power.suspends);
    // Answered No: neither is asked.
    core_test::calls.clear();
    answer_boxes(IDNO);
    EXPECT_TRUE(ConfirmAndSuspendDevice(true, false, false));
    EXPECT_TRUE(core_test::calls.empty());
    Power_hooks().Actions = nullptr;
}

TEST_F(HostSessionTest, DisconnectOfAnIdleSessionChangesNothing) {
    Host_link().Close_telnet_session = [](int index, int user, int) { core_test::record("close %d %d", index, user); };
    std::strcpy(Get_telnet_session(0)->status_text, "unchanged");
    DisconnectCurrentSession();
    EXPECT_TRUE(core_test::calls.empty());
    EXPECT_STREQ("unchanged", Get_telnet_session(0)->status_text);
    EXPECT_EQ(0, Redisplay_needed);

    connect(0, 0);
    DisconnectCurrentSession();
    EXPECT_EQ((std::vector<std::string>{"close 0 1"}), core_test::calls);
    EXPECT_EQ(1, Redisplay_needed);
}

// A proxy session whose host entry allows resuming is stored for the next
// start before it is closed (as the user's disconnect from the menu does);
// one without an id, or whose entry is marked not to resume, is not.
TEST_F(HostSessionTest, DisconnectKeepsAResumableProxySessionForTheNextStart) {
    Host_link().Close_telnet_session = [](int index, int user, int) { core_test::record("close %d %d", index, user); };
    Host_link().Resume_store_session = [](int index, int term_type, const char* id, int level, int handshake) {
        core_test::record("resume %d %d %s %d %d", index, term_type, id, level, handshake);
    };
    const struct {
        const char* name;
        const char* id;
        BYTE no_resume;
        std::vector<std::string> calls;
    } cases[] = {
        {"resumable", "S-42", 0, {"resume 0 19 S-42 2 0", "close 0 1"}},
        {"no id", "", 0, {"close 0 1"}},
        {"entry not resumed", "S-42", 1, {"close 0 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core_test::calls.clear();
        TelnetSession* session = Get_telnet_session(0);
        connect(0, 0);
        session->term_type = 19;
        session->host_index = 1;
        session->hosts[1].disconnect_host = 2;
        session->hosts[1].no_resume = c.no_resume;
        std::snprintf(session->proxy_session_id, sizeof session->proxy_session_id, "%s", c.id);
        DisconnectCurrentSession();
        EXPECT_EQ(c.calls, core_test::calls);
    }
}

// Term > Disconnect Session closes through the session's emulator object: the
// screen kept saying "Connected to One." after it, the last text of the
// connection, where it must say the session was closed. The menu's command
// comes between idle passes, which may be resting: the close asks for the
// next pass at once (the screen waited for the user's next input).
TEST_F(HostSessionTest, ClosingASessionFromTheMenuSaysItWasDisconnected) {
    // The catalogue the build writes beside the programs.
    ASSERT_EQ(0, LoadMessageFileFromPath(JoinPath(GetExecutableFolder(), "emulate.msg")));
    Host_link().Close_telnet_session = [](int index, int user, int) { core_test::record("close %d %d", index, user); };
    connect(0, 0);
    std::strcpy(Get_telnet_session(0)->status_text, "Connected to One.");
    Redisplay_needed = 0;
    Reset_deadlines();
    CEmulator emulator(nullptr, 0);
    emulator.CloseSession(1);
    EXPECT_EQ((std::vector<std::string>{"close 0 1"}), core_test::calls);
    EXPECT_STREQ("Disconnected.", Get_telnet_session(0)->status_text);
    EXPECT_EQ(1, Redisplay_needed);
    EXPECT_EQ(0, Milliseconds_to_next_deadline());
    FreeMessageFile();
}

TEST_F(HostSessionTest, MenuIsRebuiltOnlyForTheCurrentSession) {
    static int menus = 0;
    menus = 0;
    Main_window().Update_menu = [] { ++menus; };
    RefreshSessionMenu(1);
    EXPECT_EQ(0, menus);
    RefreshSessionMenu(0);
    EXPECT_EQ(1, menus);
}

TEST_F(HostSessionTest, NegativeProfileStartsNothing) {
    EXPECT_FALSE(StartSessionWithProfile(0, -1));
    EXPECT_FALSE(SelectHostProfileForSession(0, -1));
    EXPECT_EQ(-1, ChooseHostProfile());  // no main window to choose on
}

TEST_F(HostSessionTest, PatchPeMachineLeavesTheFileAsItIs) {
    const std::string path = home_.path() + "/RESOURCE.BIN";
    std::string image(128, '\0');
    image[60] = 64;
    image.replace(64, 4, std::string("PE\0\0", 4));
    image[68] = 0x4C;
    image[69] = 0x01;
    {
        std::ofstream out(path, std::ios::binary);
        out << image;
    }
    const std::u16string wide(path.begin(), path.end());
    Patch_pe_machine(wide.c_str());
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(image, std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST_F(HostSessionTest, ProgramPathsAndTheStartupBanner) {
    Install_folder = home_.path() + "/install";
    ASSERT_TRUE(InitProgramPaths());
    EXPECT_EQ(Install_folder, std::string(Install_path));
    EXPECT_NE(nullptr, Config_path);
    EXPECT_EQ(std::u16string(Install_folder.begin(), Install_folder.end()) + u"\\click.wav",
              std::u16string(Click_sound_path));
    EXPECT_EQ(nullptr, Flash_path) << "no flash folder is set";
    FreeProgramPaths();
    EXPECT_EQ(nullptr, Install_path);

    // A flash folder setting gets its copy too.
    const std::u16string saved_key = g_ProgramKeyPath;
    g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
    const std::string flash = home_.path() + "/flash";
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath.c_str(), u"FlashDir",
                                    std::u16string(flash.begin(), flash.end())));
    ASSERT_TRUE(InitProgramPaths());
    g_ProgramKeyPath = saved_key;
    ASSERT_NE(nullptr, Flash_path);
    EXPECT_EQ(flash, std::string(Flash_path));
    FreeProgramPaths();
    EXPECT_EQ(nullptr, Flash_path);

    Show_startup_banner();
    EXPECT_EQ("  Tarnwick Telnet   ", row(0, 20));
    EXPECT_EQ("VERSION:     7.3.299", row(1, 20));
}

// The core's start names the device module's type on the banner, cut to 50
// characters; a module without a type text leaves the program's own line.
TEST_F(HostSessionTest, TheBannerNamesTheDeviceModulesType) {
    static std::u16string type;
    Devices().GetDeviceType = [] { return type; };
    const struct {
        const char* name;
        std::u16string type;
        std::string first_row;
    } cases[] = {
        {"a type", u"Rugged handheld", "Telnet Rugged handheld"},
        {"beyond ASCII (shown as '?' here)", u"Lagerger\u00e4t", "Telnet Lagerger?t"},
        {"cut to 50", std::u16string(49, u'D') + u"EF", "Telnet " + std::string(49, 'D') + "E"},
        {"no text", u"", "  Tarnwick Telnet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        type = c.type;
        Core().Start_host_services(0, nullptr);
        const std::string first = row(0);
        EXPECT_EQ(c.first_row, first.substr(0, first.find_last_not_of(' ') + 1));
        EXPECT_EQ("VERSION:     7.3.299", row(1, 20));
    }
    // The character itself, not a byte of its encoding.
    type = u"Lagerger\u00e4t";
    Show_startup_banner();
    EXPECT_EQ(u'\u00e4', *screen_->CellCharAt(0, 15));
}

// The whole road from the module: the stand-in device module's type text
// reaches the banner at the core's start, and its reboot is what the
// unasked reboot action asks (the system is asked for nothing).
TEST_F(HostSessionTest, TheStandInDeviceModuleNamesTheBannerAndTakesTheReboot) {
    const std::string folder = GetModuleFolder();
    SetModuleFolder(KELVARA_TEST_EXTENSION_DIR);
    std::unique_ptr<CDeviceExtensionInterface> module(
        static_cast<CDeviceExtensionInterface*>(CDeviceExtensionInterface::Create()));
    ASSERT_TRUE(module->Load(u"kvdev.so"));
    const HMODULE handle = module->GetModule();
    const auto set_text = reinterpret_cast<void (*)(const char16_t*)>(GetProcAddress(handle, "KvStandInSetText"));
    const auto take = reinterpret_cast<std::size_t (*)(char*, std::size_t)>(GetProcAddress(handle, "KvStandInTakeCalls"));
    const auto reset = reinterpret_cast<void (*)()>(GetProcAddress(handle, "KvStandInReset"));
    ASSERT_TRUE(set_text && take && reset);
    char calls[4096];
    take(calls, sizeof calls);
    set_text(u"Rugged handheld");
    Core().Start_host_services(0, nullptr);
    EXPECT_EQ("Telnet Rugged handheld", row(0, 22));
    EXPECT_TRUE(RebootDeviceFromAction(false));
    take(calls, sizeof calls);
    EXPECT_STREQ("GetDeviceType\nRebootDevice 1\n", calls);
    reset();
    module.reset();
    SetModuleFolder(folder);
}

// The core's end sets the scanner as the configuration's enable option says
// before the printer is closed.
TEST_F(HostSessionTest, ShutdownSetsTheScannersEnableStateThenClosesThePrinter) {
    Devices().Update_scanner_enable_state = [] { core_test::record("scanner enable state"); };
    Devices().ClosePrinter = [](bool forced) { core_test::record("close printer %d", forced ? 1 : 0); };
    Core().Stop_host_services();
    EXPECT_EQ((std::vector<std::string>{"scanner enable state", "close printer 1"}), core_test::calls);
}

}  // namespace

namespace {

// Device-name templates: the agent's terminal identifier and property file
// are read from a machine of the test's own (KELVARA_HOME).
class DeviceNameTest : public HostTest {
protected:
    test_support::ScopedKelvaraHome home_;
    test_support::TempDir agent_;
    void set_terminal_id(const std::u16string& id) {
        ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tarnwick\\Vantrell\\State", u"TerminalID", id));
    }
    void set_properties(const std::string& text) {
        test_support::WriteFileBytes(agent_.file("_DEVPROP.PRF"), text);
        const std::string folder = agent_.path();
        ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tarnwick\\Vantrell", u"VTR",
                                        std::u16string(folder.begin(), folder.end())));
    }
    static std::string expand(const char* text_template, std::size_t size = 64, int session = 1) {
        std::vector<char> out(size, 'x');
        Expand_device_name(out.data(), size, text_template, session);
        EXPECT_NE(std::find(out.begin(), out.end(), '\0'), out.end()) << "not terminated within the size";
        return std::string(out.data());
    }
};

TEST_F(DeviceNameTest, LettersPropertiesAndTheTerminalIdentifier) {
    EXPECT_EQ(expand("%t-%s"), "NOID-2") << "no agent identifier";
    set_terminal_id(u"T\u00e9RM7");
    set_properties("Store=North%East\nLane=4\n");
    const struct {
        const char* text_template;
        std::size_t size;
        const char* expected;
    } rows[] = {
        {"PLAIN-NAME", 64, "PLAIN-NAME"},
        {"PLAIN-NAME", 6, "PLAIN"},           // cut to size - 1
        {"%t", 64, "T\xc3\xa9RM7"},           // UTF-8
        {"%vStore%-%s", 64, "North%East-2"},  // the value's percent sign once
        {"%VLane%%vLane%", 64, "44"},
        {"%vMissing%X", 64, "X"},
        {"A%vLane", 64, "A4"},                // no closing sign: the rest is the name
        {"%%vLane%", 64, "%vLane"},           // an escaped sign starts no reference
        {"%vStore%", 8, "North%E"},
        {"%vStore%", 7, "North%"},            // the doubled sign is not split by the cut
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text_template);
        EXPECT_EQ(expand(row.text_template, row.size), row.expected);
    }
}

TEST_F(DeviceNameTest, ATerminalIdentifierThatIsNotAPlainStringIsIgnored) {
    ASSERT_TRUE(RegistryWriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tarnwick\\Vantrell\\State", u"TerminalID", 7));
    EXPECT_EQ(expand("%t"), "NOID");
    char buffer[8] = "keep";
    Get_terminal_id(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "keep");
}

TEST_F(DeviceNameTest, LongPropertyValuesStayWithinTheDestination) {
    set_properties("Big=" + std::string(500, '%') + "\n");
    for (std::size_t size : {1u, 2u, 3u, 16u, 200u, 512u}) {
        SCOPED_TRACE(size);
        const std::string out = expand("%vBig%%vBig%", size);
        EXPECT_LT(out.size(), size);
        EXPECT_EQ(out.find_first_not_of('%'), std::string::npos);
    }
}

}  // namespace

namespace {

// What the terminal core tells the voice bridge after a redraw or from the
// idle loop, as text lines.
std::vector<std::string> voice_calls;

void bind_voice_recorder(bool active) {
    static bool is_active;
    is_active = active;
    voice_calls.clear();
    DevicePort& d = Devices();
    d.Voice_bridge_active = [] { return is_active; };
    d.Voice_set_active_session = [](int index) { voice_calls.push_back("active " + std::to_string(index)); };
    d.Voice_set_session_open = [](int index, bool open) {
        voice_calls.push_back((open ? "open " : "closed ") + std::to_string(index));
    };
    d.Voice_set_xml_file = [](const char16_t* name) {
        voice_calls.push_back(name ? "project " + Utf16ToUtf8(name) : std::string("no project"));
        return 0;
    };
    d.Voice_notify_screen_change = [](int column, int row) {
        voice_calls.push_back("screen " + std::to_string(column) + "," + std::to_string(row));
        return 0;  // nothing changed: the cursor is told instead
    };
    d.Voice_notify_cursor_change = [](int column, int row) {
        voice_calls.push_back("cursor " + std::to_string(column) + "," + std::to_string(row));
        return 1;
    };
}

TEST_F(HostSessionTest, TheVoiceBridgeIsToldOfTheSessionItsProjectAndTheScreen) {
    set_type(0, EMULATION_VTHP);
    Current_session = 0;
    screen_->MoveCursor(3, 7);

    // Without an active bridge nothing is told.
    bind_voice_recorder(false);
    NotifyVoiceOfScreen(false);
    EXPECT_TRUE(voice_calls.empty());

    bind_voice_recorder(true);
    // Not connected: closed, project cleared.
    NotifyVoiceOfScreen(false);
    EXPECT_EQ(voice_calls, (std::vector<std::string>{"active 0", "closed 0", "no project"}));

    // Connected without a project name: open, project cleared.
    connect(0, 0);
    voice_calls.clear();
    NotifyVoiceOfScreen(false);
    EXPECT_EQ(voice_calls, (std::vector<std::string>{"active 0", "open 0", "no project"}));

    // With a project: a cursor-only notice before any screen is dropped;
    // a screen that did not change is told as a cursor move.
    pConfig->VoiceScreenText = "orders";
    voice_calls.clear();
    NotifyVoiceOfScreen(true);
    EXPECT_EQ(voice_calls, (std::vector<std::string>{"active 0", "open 0", "project orders"}));
    voice_calls.clear();
    NotifyVoiceOfScreen(false);
    EXPECT_EQ(voice_calls,
              (std::vector<std::string>{"active 0", "open 0", "project orders", "screen 7,3", "cursor 7,3"}));
    voice_calls.clear();
    NotifyVoiceOfScreen(true);
    EXPECT_EQ(voice_calls, (std::vector<std::string>{"active 0", "open 0", "project orders", "cursor 7,3"}));

    // A web session on display is closed for voice.
    Session_table[0]->emulation_type = EMULATION_WEB;
    voice_calls.clear();
    NotifyVoiceOfScreen(false);
    EXPECT_EQ(voice_calls, (std::vector<std::string>{"active 0", "closed 0", "no project"}));
}

}  // namespace
