// The main menu as UpdateMenu leaves it, compared whole as text lines: the
// connect item with its session and security mark, the session items, the
// scripting and web popups, capture greying, remote control and the items
// of missing utilities; and the status bar's session text beside it.
#include "app_window_fixture.h"

#include "foundation/terminal_config.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/menus.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/status_bar.h"
#include "platform/ui/window_messages.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_messages.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "shell/app/main_menu.h"
#include "reformatter/ui/screen_verify_criteria.h"
#include "session/reformatter_port.h"
#include "session/script_port.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "support/temp_dir.h"
#include "shell/app/app_globals.h"
#include "terminal/keyboard_state.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Converts the text to UTF-8 and splits it at each newline. A newline at the very end adds no
// empty line, and empty text gives an empty list, so an expected list needs no closing "" entry.
Lines lines_of(const std::u16string& text) {
    Lines out;
    std::istringstream in(Utf16ToUtf8(text));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Appends the parts in the order given. Taking whole lists lets a case mix literal lines with the
// shared blocks below, and an empty part adds nothing.
Lines join(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The Configure popup when every utility written by SetUp is found. Two spaces of indent stand for
// one level of nesting, and ids, ampersands and dots are compared exactly. Tests that add or drop
// items change their own copy.
const Lines CONFIGURE_ALL = {
    "  C&onfigure",
    "    40135 &Host Profiles...",
    "    40158 &Emulation Parameters...",
    "    40178 &Script Editor...",
    "    40203 S&creen Reformatter...",
    "    40206 &Keyboard Creator...",
    "    40198 &Resource Editor...",
    "    40159 &Localization...",
    "    40161 &Import/Export Settings...",
    "    40202 &Update Telnet...",
};
// The end of the Term popup. It follows the Configure block in every expected menu here and is not
// greyed in any of them.
const Lines TERM_TAIL = {
    "  40200 Sc&reen Capture", "  -", "  40021 &About Telnet...", "  -", "  40027 E&xit",
};
// The View popup without the screen criteria item. Only Current Config depends on the argument. A
// session that is still connecting counts as connected here: the three-session case has such a
// session as its current one and expects view(true).
Lines view(bool connected) {
    return {"&View", "  40136 &Keyboard [grey]", "  -",
            std::string("  40078 &Current Config") + (connected ? "" : " [grey]")};
}
// Each argument is a suffix, either "" for an enabled item or " [grey]". The last one serves the
// four items that need a running capture, so scripting(grey, none, grey) describes a connected
// session with no menu script and no capture: only Start Capture and the two script tools are
// enabled.
Lines scripting(const std::string& execute, const std::string& start, const std::string& captured) {
    return {"  &Scripting",
            "    40179 &Execute Script..." + execute,
            "    40211 Script &Manager...",
            "    40207 &Debug Script...",
            "    -",
            "    40181 &Start Capture" + start,
            "    40182 S&top Capture" + captured,
            "    40183 &Verify Screen" + captured,
            "    40184 Save &Cursor Position" + captured,
            "    40197 &Field Data ID" + captured};
}
// The web popup of a web session without a browser (none is made in these
// tests): everything its page would allow is grey; Refresh is never greyed.
const Lines WEB = {"  &Web",
                   "    40186 &Back [grey]",
                   "    40187 &Forward [grey]",
                   "    40188 &Stop [grey]",
                   "    40189 &Refresh",
                   "    40190 &Home [grey]",
                   "    40191 E&xtra [grey]",
                   "    -",
                   "    &Zoom",
                   "      40192 S&mallest [grey]",
                   "      40193 &Smaller [grey]",
                   "      40194 M&edium [grey]",
                   "      40195 &Larger [grey]",
                   "      40196 L&argest [grey]"};

// The fields of a session record that a case chooses; apply copies them into the record of the
// same index.
struct SessionSetup {
    int state;
    const char* host;
    // Becomes ssh_enable as 1 or 0. The connected web case sets it and still expects no "(SSH)"
    // mark, while the terminal session on h1 expects one.
    bool ssh;
    int term_type;
};

// One state of the program and the menu and status text it has to produce. apply uses only the
// sessions, the current index and the three switches; tests that build their expectation
// themselves leave the name, expected and status empty.
struct MenuCase {
    const char* name;
    // Its size becomes Session_count, and each entry fills one element of records_, so there may
    // be no more than TELNET_SESSIONS entries.
    std::vector<SessionSetup> sessions;
    // Counted from 0, while the menu counts from 1: current 1 appears as "Session 2".
    int current;
    bool remote_control;
    bool capture;
    int menu_scripts;
    Lines expected;
    std::string status;  // status-bar part 1
};

// The answers of the stubs installed in SetUp. They live outside the fixture because the stubs
// capture nothing, and the remote control hook is a plain function pointer. They are read at each
// call, so apply can change an answer long after the stubs were installed.
bool g_remote_control = false;
bool g_capture = false;
int g_menu_scripts = 0;

class MainMenuTest : public AppWindowTest {
protected:
    // Builds the surroundings first (install folder, resources, session records, stubs) and only
    // then lets the base fixture start the application, so that its windows and menu are made
    // against them.
    void SetUp() override {
        previous_install_ = Install_folder;
        // Points the program at a temporary folder, so the files written below decide which
        // utilities the menu finds, and a test can take one away by deleting its file.
        Install_folder = install_.path();
        // Every utility, spelt as installations spell them: any case, with or without ".exe".
        for (const char* name : {"Ostrelle.exe", "pendrass", "SELVANE.EXE", "farrowby", "Quillon.exe", "archive",
                                 "Tolvery.exe"})
            test_support::WriteFileBytes(install_.file(name), "utility");
        // The last utility lies in a subfolder, which has to exist before the file can be written.
        // create_directories returns true only when it really made the folder.
        ASSERT_TRUE(std::filesystem::create_directories(install_.file("local")));
        test_support::WriteFileBytes(install_.file("local/DUNMARROW.EXE"), "utility");
        g_hResInstance = LoadResourceModule(GetExecutableFolder() + "/Ostravin.kvc");
        ASSERT_NE(g_hResInstance, nullptr);
        // Puts the fixture's own blank records behind the global session pointers and keeps the
        // old pointers. TearDown has to put those back, since these records die with the fixture.
        for (int i = 0; i < TELNET_SESSIONS; ++i) {
            records_[i] = TelnetSession{};
            saved_records_[i] = Telnet_sessions[i];
            Telnet_sessions[i] = &records_[i];
        }
        saved_rc_ = Host_link().SM_is_remote_control_active;
        Host_link().SM_is_remote_control_active = [] { return g_remote_control; };
        // The services are reset before two of them are replaced, so that the stubs lie on top of
        // the defaults.
        Reset_menu_services();
        Menu_services().Capture_active_on_session = [](int) { return g_capture; };
        Menu_services().Count_menu_scripts = [](int) { return g_menu_scripts; };
        AppWindowTest::SetUp();
        // The completions reach the application as the program's do.
        g_pApplication = application_.get();
    }
    // Ends the application first, while the records, stubs, resources and install folder it works
    // with are still in place, and only then restores the globals for the next test.
    void TearDown() override {
        AppWindowTest::TearDown();
        Reset_menu_services();
        Host_link().SM_is_remote_control_active = saved_rc_;
        for (int i = 0; i < TELNET_SESSIONS; ++i) Telnet_sessions[i] = saved_records_[i];
        Session_count = 1;
        Current_session = 0;
        FreeResourceModule(g_hResInstance);
        // Cleared with the module, so that no later code picks up a handle that has been freed.
        g_hResInstance = nullptr;
        Install_folder = previous_install_;
        g_remote_control = g_capture = false;
        g_menu_scripts = 0;
    }

    // Loads a case into the globals and records but does not touch the menu: the caller has to run
    // UpdateMenu afterwards to see the effect.
    void apply(const MenuCase& c) {
        Session_count = static_cast<int>(c.sessions.size());
        Current_session = c.current;
        // Every record is blanked, not just those the case uses. After the three-session case, a
        // one-session case would otherwise leave the old hosts in records 1 and 2.
        for (int i = 0; i < TELNET_SESSIONS; ++i) records_[i] = TelnetSession{};
        for (std::size_t i = 0; i < c.sessions.size(); ++i) {
            TelnetSession& r = records_[i];
            r.state = c.sessions[i].state;
            r.term_type = c.sessions[i].term_type;
            // snprintf cuts a host that is too long for the field and still ends it with a null.
            std::snprintf(r.host_address, sizeof r.host_address, "%s", c.sessions[i].host);
            r.profile_index = 0;
            r.ssh_enable = c.sessions[i].ssh ? 1 : 0;
        }
        g_remote_control = c.remote_control;
        g_capture = c.capture;
        g_menu_scripts = c.menu_scripts;
    }

    // Describes the menu afresh at each call, so a comparison sees the state after the latest
    // UpdateMenu.
    Lines menu_lines() { return lines_of(DescribeMenu(application_->Menus().GetMainMenu())); }

    // Reads one part of the status bar: 0 is the general message, 1 the session text. SB_GETTEXT
    // is given no buffer size, so the text and its null have to fit into 256 units; the zeroed
    // buffer reads as "" if nothing is written.
    std::string status_part(int part) {
        char16_t buffer[256] = {};
        SendMessage(application_->Menus().GetStatusWindow(), SB_GETTEXT, static_cast<WPARAM>(part),
                    reinterpret_cast<LPARAM>(buffer));
        return Utf16ToUtf8(buffer);
    }

    test_support::TempDir install_;
    std::string previous_install_;
    // Telnet_sessions points into this array from SetUp to TearDown, so writing to a record here
    // changes what the program sees as that session.
    std::array<TelnetSession, TELNET_SESSIONS> records_{};
    std::array<TelnetSession*, TELNET_SESSIONS> saved_records_{};
    bool (*saved_rc_)() = nullptr;
};

constexpr int VT = 4;  // a terminal type that is not a web session

// Compares the complete menu, so an extra, missing or misplaced item fails as surely as a wrong
// text. With one session the connect item carries "Session &1" and the host; with several it drops
// both the ampersand and the host, and the list below it names each session under id 41000 plus
// its index.
TEST_F(MainMenuTest, UpdateMenuShowsTheWholeMenuForEachState) {
    const std::string none;
    const std::string grey = " [grey]";
    // The script and capture switches combine as follows. Two scripts and no capture give
    // scripting(none, none, grey). The same two scripts with a capture running give
    // scripting(grey, grey, none): nothing may be started, but the capture can be stopped and
    // used. Remote control with no capture greys all three groups.
    const MenuCase cases[] = {
        {"one session unconnected",
         {{TELNET_NOT_CONNECTED, "h1", false, VT}}, 0, false, false, 0,
         join({{"&Term", "  40007 Connect Session &1", "  -"}, CONFIGURE_ALL, TERM_TAIL, view(false)}),
         "Session 1: Unconnected"},
        {"one session over SSH to h1",
         {{TELNET_CONNECTED, "h1", true, VT}}, 0, false, false, 0,
         join({{"&Term", "  40008 Disconnect Session &1 (SSH): h1"}, scripting(grey, none, grey), {"  -"},
               CONFIGURE_ALL, TERM_TAIL, view(true)}),
         "Session 1 (SSH): h1"},
        {"three sessions, one unconnected",
         {{TELNET_CONNECTED, "10.0.0.1", false, VT}, {TELNET_CONNECTING, "h2", false, VT},
          {TELNET_NOT_CONNECTED, "h3", false, VT}},
         1, false, false, 0,
         join({{"&Term", "  40008 Disconnect Session 2"}, scripting(grey, none, grey),
               {"  -", "  41000 Session 1: 10.0.0.1", "  41001 Session 2: h2", "  41002 Session 3: Unconnected",
                "  -"},
               CONFIGURE_ALL, TERM_TAIL, view(true)}),
         "Session 2: h2"},
        {"web session not connected: the web popup only",
         {{TELNET_NOT_CONNECTED, "http://h1/", false, TERM_TYPE_WEB}}, 0, false, false, 0,
         join({{"&Term", "  40007 Connect Session &1"}, WEB, {"  -"}, CONFIGURE_ALL, TERM_TAIL, view(false)}),
         "Session 1: Unconnected"},
        {"web session connected: web then scripting, no capture start",
         {{TELNET_CONNECTED, "http://h1/", true, TERM_TYPE_WEB}}, 0, false, false, 0,
         join({{"&Term", "  40008 Disconnect Session &1: http://h1/"}, WEB, scripting(grey, grey, grey), {"  -"},
               CONFIGURE_ALL, TERM_TAIL, view(true)}),
         "Session 1: http://h1/"},
        {"scripts to run and no capture",
         {{TELNET_CONNECTED, "h1", false, VT}}, 0, false, false, 2,
         join({{"&Term", "  40008 Disconnect Session &1: h1"}, scripting(none, none, grey), {"  -"}, CONFIGURE_ALL,
               TERM_TAIL, view(true)}),
         "Session 1: h1"},
        {"a capture running",
         {{TELNET_CONNECTED, "h1", false, VT}}, 0, false, true, 2,
         join({{"&Term", "  40008 Disconnect Session &1: h1"}, scripting(grey, grey, none), {"  -"}, CONFIGURE_ALL,
               TERM_TAIL, view(true)}),
         "Session 1: h1"},
        {"remote control greys the connect and session items and the capture start",
         {{TELNET_CONNECTED, "h1", false, VT}, {TELNET_NOT_CONNECTED, "h2", false, VT}}, 0, true, false, 0,
         join({{"&Term", "  40008 Disconnect Session 1 [grey]"}, scripting(grey, grey, grey),
               {"  -", "  41000 Session 1: h1 [grey]", "  41001 Session 2: Unconnected [grey]", "  -"},
               CONFIGURE_ALL, TERM_TAIL, view(true)}),
         "Session 1: h1"},
    };
    // All rows run in the same window, so each one also tests the change from the row before, such
    // as the session list giving way to the web popup.
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.name);
        apply(c);
        // Twice: the second pass takes out exactly what the first put in.
        application_->Menus().UpdateMenu();
        application_->Menus().UpdateMenu();
        EXPECT_EQ(menu_lines(), c.expected);
        EXPECT_EQ(status_part(1), c.status);
    }
}

// Deletes the utilities one after another without putting any back, so the expected menu shrinks
// by one line per round. After all eight, the Configure popup holds only the Script Editor.
TEST_F(MainMenuTest, TheItemOfEachMissingUtilityIsRemoved) {
    struct Missing {
        const char* file;  // as written in SetUp
        const char* line;  // its item
    };
    const Missing missing[] = {
        {"Ostrelle.exe", "    40135 &Host Profiles..."},   {"pendrass", "    40158 &Emulation Parameters..."},
        {"SELVANE.EXE", "    40203 S&creen Reformatter..."}, {"farrowby", "    40206 &Keyboard Creator..."},
        {"Quillon.exe", "    40198 &Resource Editor..."},   {"local/DUNMARROW.EXE", "    40159 &Localization..."},
        {"archive", "    40161 &Import/Export Settings..."}, {"Tolvery.exe", "    40202 &Update Telnet..."},
    };
    apply({"", {{TELNET_NOT_CONNECTED, "", false, VT}}, 0, false, false, 0, {}, ""});
    Lines expected = join({{"&Term", "  40007 Connect Session &1", "  -"}, CONFIGURE_ALL, TERM_TAIL, view(false)});
    application_->Menus().UpdateMenu();
    // The full menu has to be right before anything is removed, because each later expectation is
    // derived from it by erasing a line.
    ASSERT_EQ(menu_lines(), expected);
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.file);
        // The name has to match the spelling in SetUp where file names are case-sensitive. A
        // result of 0 means that the file was there and is gone.
        ASSERT_EQ(std::remove(install_.file(m.file).c_str()), 0);
        application_->Menus().UpdateMenu();
        // Each line in the table must occur in the expected menu when its turn comes, since
        // erasing at end() is undefined. Every one is in CONFIGURE_ALL once and is listed here
        // once.
        expected.erase(std::find(expected.begin(), expected.end(), m.line));
        EXPECT_EQ(menu_lines(), expected);
    }
    // The Script Editor is no utility of its own and stays.
    EXPECT_NE(std::find(expected.begin(), expected.end(), "    40178 &Script Editor..."), expected.end());
}

// Two bytes of the configuration each decide on one keymap item, and UpdateMenu reads them anew
// each time: 1 and 1 give both items after Localization, and 1 and 0 leave only Modify.
TEST_F(MainMenuTest, TheKeymapItemsFollowTheConfigurationsAllowedBytes) {
    TerminalConfig config;
    ResetTerminalConfig(&config);
    TerminalConfig* saved = pConfig;
    // The program reads the configuration through this pointer, so later changes to the local
    // object reach it directly. The old pointer has to be restored before the local goes out of
    // scope.
    pConfig = &config;
    config.MenuOption156 = 1;  // the editor
    config.MenuOption158 = 1;  // the tester
    apply({"", {{TELNET_NOT_CONNECTED, "", false, VT}}, 0, false, false, 0, {}, ""});
    Lines configure = CONFIGURE_ALL;
    const auto localization = std::find(configure.begin(), configure.end(), "    40159 &Localization...");
    // Inserts behind Localization, keeping the order of the list. The insertion may move the
    // vector's storage, so the iterator is not used again and the later erase searches anew.
    configure.insert(localization + 1, {"    40208 M&odify Keymaps...", "    40209 &Test Keymaps..."});
    application_->Menus().UpdateMenu();
    EXPECT_EQ(menu_lines(), join({{"&Term", "  40007 Connect Session &1", "  -"}, configure, TERM_TAIL, view(false)}));
    // A reload that no longer allows the tester takes its item out.
    config.MenuOption158 = 0;
    application_->Menus().UpdateMenu();
    configure.erase(std::find(configure.begin(), configure.end(), "    40209 &Test Keymaps..."));
    EXPECT_EQ(menu_lines(), join({{"&Term", "  40007 Connect Session &1", "  -"}, configure, TERM_TAIL, view(false)}));
    pConfig = saved;
}

// The byte is looked at when the message arrives, so the rows need no menu update between them: 0
// opens the first popup, 1 opens none.
TEST_F(MainMenuTest, TheMenuKeyOpensTermUnlessTheConfigurationDisablesIt) {
    TerminalConfig config;
    ResetTerminalConfig(&config);
    TerminalConfig* saved = pConfig;
    pConfig = &config;
    const HWND main = application_->GetMainWindow();
    struct Case {
        const char* name;
        std::uint8_t disabled;
        const char* open;  // the open popup's title, "" for none
    } const cases[] = {{"menu key allowed", 0, "Term"}, {"menu key disabled", 1, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.MainWindowOption172 = c.disabled;
        SendMessage(main, WM_KELVARACE_OPEN_MENU, 0, 0);
        // Null when no popup is open, which the comparison turns into "". The popup's title has no
        // ampersand, unlike the "&Term" of the described menu.
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        EXPECT_EQ(popup ? popup->title().toStdString() : std::string(), c.open);
        // Position -1 closes the open popup, so that the next row does not find the one opened
        // here.
        OpenMenuBarPopup(main, -1);
    }
    pConfig = saved;
}

// The keyboard's menu key, pressed in the terminal window, opens the first
// menu of the bar instead of going to the session.
TEST_F(MainMenuTest, TheKeyboardsMenuKeyOpensTheFirstMenu) {
    TerminalConfig config;
    ResetTerminalConfig(&config);
    TerminalConfig* saved = pConfig;
    pConfig = &config;
    // The key is sent straight to the window, but the popup opens only when the posted message is
    // handled, hence the loop that empties the queue before the check.
    SendMessage(application_->GetTerminalWindow(), WM_KEYDOWN, VK_APPS, 0);
    // The key posts the opening to the main window.
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    QCoreApplication::processEvents();
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    EXPECT_EQ(popup ? popup->title().toStdString() : std::string(), "Term");
    OpenMenuBarPopup(application_->GetMainWindow(), -1);
    pConfig = saved;
}

TEST_F(MainMenuTest, TheMenuBarShowsTheMenuOutsideTheClientArea) {
    // The terminal window fills the client area, between the bar and the status bar.
    RECT main{}, client{}, terminal{};
    GetWindowRect(application_->GetMainWindow(), &main);
    GetClientRect(application_->GetMainWindow(), &client);
    GetWindowRect(application_->GetTerminalWindow(), &terminal);
    // A client rectangle starts at 0, so its bottom is its height. It has to be smaller than the
    // height of the whole window, which leaves room outside it for the bar.
    EXPECT_LT(client.bottom, main.bottom - main.top);
    EXPECT_GT(terminal.top, main.top);
    EXPECT_EQ(status_part(0), "Ready");
    // The window's icon is the program's icon 110, at both of its sizes.
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    // Compares the list as a whole, so a further size or another order would fail too.
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32)}));
}

// Saves pictures of the two popups of the bar and of the file dialog. The single menu script makes
// Execute Script appear enabled in the first picture.
TEST_F(MainMenuTest, ScreenshotsOfThePopupsAndTheCaptureFileDialog) {
    apply({"", {{TELNET_CONNECTED, "h1", false, VT}}, 0, false, false, 1, {}, ""});
    application_->Menus().UpdateMenu();
    const std::string shots = GetExecutableFolder() + "/../screenshots";
    // The result is ignored because it is false when the folder is already there.
    std::filesystem::create_directories(shots);
    for (int position = 0; position < 2; ++position) {
        ASSERT_TRUE(OpenMenuBarPopup(application_->GetMainWindow(), position));
        QCoreApplication::processEvents();
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr);
        const std::string path = shots + "/menu_popup_" + std::to_string(position) + ".png";
        EXPECT_TRUE(popup->grab().save(QString::fromStdString(path), "PNG"));
        OpenMenuBarPopup(application_->GetMainWindow(), -1);
    }
    // The capture's file dialog, shown for real and cancelled.
    bool shown = false;
    // Has to be set before the command is sent: the modal dialog keeps SendMessage from returning,
    // and the timer fires inside the dialog's own event loop.
    QTimer::singleShot(200, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        // With no dialog open, shown stays false and the last check fails.
        if (!dialog) return;
        shown = dialog->windowTitle() == "Screen Capture File";
        dialog->grab().save(QString::fromStdString(shots + "/capture_file_dialog.png"), "PNG");
        // Closing cancels the dialog and lets the SendMessage below return.
        dialog->close();
    });
    SendMessage(application_->GetMainWindow(), WM_COMMAND, ID_SCREEN_CAPTURE, 0);
    EXPECT_TRUE(shown);
}

// The same command both starts and stops the capture. The first time it asks for a file, the
// second time for a confirmation, and the check mark on the menu item has to follow.
TEST_F(MainMenuTest, CaptureCommandStartsAndStopsAScreenCapture) {
    apply({"", {{TELNET_CONNECTED, "h1", false, VT}}, 0, false, false, 1, {}, ""});
    application_->Menus().UpdateMenu();
    test_support::TempDir dir;
    const std::string file = dir.path() + "/screens.qvksc";
    // Answers in place of the file dialog, so the command runs through without a user.
    File_dialog_hooks().Answer = [&](const FileDialogRequest&) -> std::optional<std::u16string> { return Utf8ToUtf16(file); };
    std::vector<std::u16string> asked;
    // Says yes to every box and keeps its text. The list has to be empty after the start and hold
    // just the stop question at the end.
    SetBoxInterceptor([&](const BoxRequest& request) -> std::optional<BoxAnswer> {
        asked.push_back(request.text);
        return BoxAnswer{IDYES, {}};
    });
    const HMENU menu = application_->Menus().GetMainMenu();
    SendMessage(application_->GetMainWindow(), WM_COMMAND, ID_SCREEN_CAPTURE, 0);
    EXPECT_TRUE(Menu_services().Screen_capture_running());
    EXPECT_TRUE(GetMenuState(menu, ID_SCREEN_CAPTURE, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_TRUE(asked.empty()) << "no error box for a file that opened";

    SendMessage(application_->GetMainWindow(), WM_COMMAND, ID_SCREEN_CAPTURE, 0);
    // Both hooks refer to locals of this test, so they are removed before those go out of scope.
    File_dialog_hooks().Answer = nullptr;
    SetBoxInterceptor(nullptr);
    EXPECT_FALSE(Menu_services().Screen_capture_running());
    EXPECT_FALSE(GetMenuState(menu, ID_SCREEN_CAPTURE, MF_BYCOMMAND) & MF_CHECKED);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], u"Do you want to stop screen capturing?");
    // The file was made (private: it holds host screens); this fixture has
    // no host screen, so no record went into it.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// What the stubbed reformatter answers. The stubs read both values at each call, so a test changes
// the answer by assignment alone.
bool g_group_current = false;
std::u16string g_criteria;

// Covers the item's presence, its place in the View popup and both outcomes of its command: a box
// when there are no criteria, a dialog with the text when there are.
TEST_F(MainMenuTest, ScreenVerifyCriteriaFollowsTheScreenGroupAndShowsItsText) {
    // A copy of the whole port, bound again at the end, so that both replaced functions are undone
    // together.
    const ReformatterPort saved = Reformatter();
    Reformatter().Screen_group_is_current = [] { return g_group_current; };
    Reformatter().Get_screen_group_info = [] { return g_criteria; };
    Reset_menu_services();  // the menu asks the reformatter through its port
    const HMENU menu = application_->Menus().GetMainMenu();
    // GetMenuState returns -1 for an id the menu does not hold, so this tells an absent item from
    // one that is merely greyed.
    const auto has_item = [&] { return GetMenuState(menu, ID_SCREEN_VERIFY, MF_BYCOMMAND) != static_cast<UINT>(-1); };

    struct Case {
        const char* name;
        int state;
        bool group;
        bool expected;
    };
    // The item needs a current screen group and a session that is at least connecting; either one
    // alone is not enough.
    const Case cases[] = {{"connected with a group", TELNET_CONNECTED, true, true},
                          {"connected without a group", TELNET_CONNECTED, false, false},
                          {"a group but not connected", TELNET_NOT_CONNECTED, true, false},
                          {"connecting with a group", TELNET_CONNECTING, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        apply({"", {{c.state, "h1", false, VT}}, 0, false, false, 0, {}, ""});
        g_group_current = c.group;
        application_->Menus().UpdateMenu();
        // The second pass starts from a menu that may already hold the item and has to reach the
        // same result.
        application_->Menus().UpdateMenu();
        EXPECT_EQ(has_item(), c.expected);
    }
    // The item sits before "&Current Config" of the View popup.
    apply({"", {{TELNET_CONNECTED, "h1", false, VT}}, 0, false, false, 0, {}, ""});
    g_group_current = true;
    application_->Menus().UpdateMenu();
    const Lines lines = menu_lines();
    const auto verify = std::find(lines.begin(), lines.end(), "  40210 &Screen Verify Criteria");
    ASSERT_NE(verify, lines.end());
    // Makes sure that there is a following line before it is read below.
    ASSERT_NE(verify + 1, lines.end());
    EXPECT_EQ(*(verify + 1), "  40078 &Current Config");

    // No criteria: a box says so.
    std::vector<std::pair<std::u16string, std::u16string>> boxes;
    // Stays in place for the second half too, where the count remaining at 1 proves that the
    // dialog was shown instead of another box.
    SetBoxInterceptor([&](const BoxRequest& request) -> std::optional<BoxAnswer> {
        boxes.emplace_back(request.caption, request.text);
        return BoxAnswer{IDOK, {}};
    });
    g_criteria.clear();
    SendMessage(application_->GetMainWindow(), WM_COMMAND, ID_SCREEN_VERIFY, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, u"Screen Verify Criteria");
    EXPECT_EQ(boxes[0].second, u"None");

    // Criteria: every line in the dialog's edit, nothing left selected after
    // another command; OK ends it.
    g_criteria = u"Screen Name:  Sign On\r\nScreen Comment:  first screen\r\n\r\nText \"Sign On\" at 1,36";
    std::u16string shown;
    // A value that no passing run leaves behind: if the edit is never found, the final comparison
    // with "" fails.
    std::u16string selected_after_command = u"unset";
    bool screenshot = false;
    // The hook is called with the template of the dialog shown, and any other dialog is left
    // alone.
    Dialog_hooks().Shown = [&](HWND dialog, UINT template_id) {
        if (template_id != SCREEN_VERIFY_DIALOG) return;
        // Delays the work until the dialog's loop is running. The handle is captured by value
        // because the hook's parameter is gone by then; the locals may be captured by reference
        // because the command below returns only after the dialog has ended.
        QTimer::singleShot(0, [&, dialog] {
            shown = GetDlgItemText(dialog, SCREEN_VERIFY_EDIT);
            SendMessage(dialog, WM_COMMAND, 9999, 0);
            QWidget* edit = nullptr;
            // Looks the dialog up by its title among the visible windows, because the picture and
            // the text cursor need the Qt widget and not the handle.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == "Screen Verify Criteria") edit = w;
            if (edit) {
                const std::string shots = GetExecutableFolder() + "/../screenshots";
                std::filesystem::create_directories(shots);
                screenshot = edit->grab().save(QString::fromStdString(shots + "/screen_verify_criteria.png"), "PNG");
                if (auto* text = edit->findChild<QPlainTextEdit*>())
                    selected_after_command = text->textCursor().selectedText().toStdU16String();
            }
            // Ends the modal loop; until then the command that opened the dialog does not return.
            SendMessage(dialog, WM_COMMAND, IDOK, 0);
        });
    };
    SendMessage(application_->GetMainWindow(), WM_COMMAND, ID_SCREEN_VERIFY, 0);
    Dialog_hooks().Shown = nullptr;
    SetBoxInterceptor(nullptr);
    Bind_reformatter_port(saved);
    Reset_menu_services();
    EXPECT_EQ(boxes.size(), 1u) << "no box when there are criteria";
    EXPECT_EQ(shown, g_criteria);
    EXPECT_TRUE(screenshot);
    EXPECT_EQ(selected_after_command, u"");
}

// Runs the dialog procedure directly with a parameter of 0, so there is no text to show, and
// expects it to end itself with IDCANCEL.
TEST_F(MainMenuTest, ScreenVerifyCriteriaWithoutTextEndsAtOnce) {
    INT_PTR result = 0;
    // Should the dialog stay open, the hook ends it with 77 and the test fails.
    Dialog_hooks().Shown = [&](HWND dialog, UINT) {
        QTimer::singleShot(0, [dialog] {
            // By the time the timer fires the dialog may have ended itself, which is the expected
            // course, so the handle is checked first.
            if (IsWindow(dialog)) EndDialog(dialog, 77);
        });
    };
    result = DialogBoxParam(g_hResInstance, SCREEN_VERIFY_DIALOG, application_->GetMainWindow(),
                            ScreenVerifyCriteriaDlgProc, 0);
    Dialog_hooks().Shown = nullptr;
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(MainMenuTest, ExecuteScriptRunsTheMenuScriptOfTheCurrentSession) {
    // Static, so that the lambda below can reach it without a capture. It therefore outlives the
    // test and is cleared at the start.
    static std::vector<int> executed;
    executed.clear();
    const auto saved = Scripts().Execute_script_from_menu;
    Scripts().Execute_script_from_menu = [](int session) { executed.push_back(session); };
    // Two sessions, the second on the screen and connected with a menu script.
    apply({"", {{TELNET_NOT_CONNECTED, "h1", false, VT}, {TELNET_CONNECTED, "h2", false, VT}}, 1, false, false, 1, {}, ""});
    application_->Menus().UpdateMenu();
    // A missing item would fail here as well: GetMenuState would return -1, in which the grey bit
    // is set.
    EXPECT_EQ(GetMenuState(application_->Menus().GetMainMenu(), ID_EXECUTE_SCRIPT, MF_BYCOMMAND) & MF_GRAYED, 0u);
    SendMessage(application_->GetMainWindow(), WM_COMMAND, ID_EXECUTE_SCRIPT, 0);
    // The script ran once and was given the index of the current session, 1, and not its number in
    // the menu, 2.
    EXPECT_EQ(executed, (std::vector<int>{1}));
    Scripts().Execute_script_from_menu = saved;
}

// Without a speech module neither calibration runs: each says so in a box
// captioned "Error", the microphone's over the terminal window.
TEST_F(MainMenuTest, FailedCalibrationsAreReportedInBoxesCaptionedError) {
    // Keeps the whole requests, since the owner and the type are checked as well as the texts.
    std::vector<BoxRequest> boxes;
    SetBoxInterceptor([&](const BoxRequest& request) -> std::optional<BoxAnswer> {
        boxes.push_back(request);
        return BoxAnswer{IDOK, {}};
    });
    SendMessage(application_->GetMainWindow(), WM_COMMAND, ID_MICROPHONE, 0);
    SendMessage(application_->GetMainWindow(), WM_COMMAND, ID_SPEAKER_VOLUME, 0);
    SetBoxInterceptor(nullptr);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"The microphone volume cannot be set.");
    EXPECT_EQ(boxes[0].caption, u"Error");
    EXPECT_EQ(boxes[0].owner, application_->GetTerminalWindow());
    // The mask separates the icon from the buttons and other flags in the type.
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(boxes[1].text, u"The headset speaker volume cannot be set.");
    EXPECT_EQ(boxes[1].caption, u"Error");
    EXPECT_EQ(boxes[1].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
}

std::vector<std::string> g_opened_documents;

// Command 140 opens the document the resource strings name: a relative
// name in the install folder; a missing one, or none, opens nothing.
TEST_F(MainMenuTest, OpenDocumentCommandOpensTheNamedDocumentFromTheInstallFolder) {
    g_opened_documents.clear();
    // Records the path and reports success, so nothing is really opened.
    Menu_services().Open_document = [](const std::string& path) {
        g_opened_documents.push_back(path);
        return true;
    };
    const std::u16string saved = GlobalValues.command140_document;
    test_support::WriteFileBytes(install_.file("Guide.pdf"), "%PDF");
    struct Row {
        std::u16string name;
        std::vector<std::string> opened;
    };
    // The first two rows lead to the same path: a relative name is looked up in the install
    // folder, and a full path is used as it stands, without the folder being put in front again.
    const Row rows[] = {
        {u"Guide.pdf", {install_.file("Guide.pdf")}},
        {Utf8ToUtf16(install_.file("Guide.pdf")), {install_.file("Guide.pdf")}},
        {u"Missing.pdf", {}},
        {u"", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Utf16ToUtf8(r.name));
        // Emptied for each row, so that a row expecting nothing is not judged by what an earlier
        // one opened.
        g_opened_documents.clear();
        GlobalValues.command140_document = r.name;
        SendMessage(application_->GetMainWindow(), WM_COMMAND, ID_OPEN_DOCUMENT, 0);
        EXPECT_EQ(g_opened_documents, r.opened);
    }
    GlobalValues.command140_document = saved;
}

}  // namespace
