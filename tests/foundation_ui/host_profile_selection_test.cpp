// Choosing a host profile with zero, one and several profiles, in both
// dialogs, driven by keys; the letter icons; the host-profile editor.
#include "foundation/ui/host_profile_selection.h"

#include "foundation/config_services.h"
#include "foundation/host_profile.h"
#include "foundation/ui/utility_launcher.h"
#include "foundation/utilities.h"
#include "foundation_ui_test_support.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/virtual_keys.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

std::string profiles_text(const std::vector<std::string>& aliases) {
    std::string text;
    for (std::size_t i = 0; i < aliases.size(); ++i)
        text += "[profile]\r\nserver_ip_address=10.0.0." + std::to_string(i + 1) + "\r\nserver_alias_name=" +
                aliases[i] + "\r\ntelnet_terminal_type=VT220\r\n";
    return text;
}

// Gives each test empty profile globals and a profile folder of its own. A test writes
// profiles.dat first, installs a Dialog_hooks().Shown callback that plays the user, and then calls
// SelectHostProfile, which returns only after that callback has driven the dialog to its end.
class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_resource_module();
        // Loaded profiles and the choice of each session live in globals, so a choice left by an
        // earlier test would otherwise be read as the result of this one.
        ResetHostProfilesForTesting();
        SetHostProfileFolder(config_.path());
    }
    // The Shown callbacks capture locals of the test body by reference, and those are gone by now.
    // The callback and the interceptor are therefore removed before drain lets anything more run.
    void TearDown() override {
        Dialog_hooks().Shown = nullptr;
        SetBoxInterceptor(nullptr);
        ResetHostProfilesForTesting();
        ResetConfigServices();
        uitest::drain();
    }
    // Writes the file but loads nothing. Loading happens in SelectHostProfile or in an explicit
    // LoadHostProfiles, so the file must be in place before either is called.
    void write_profiles(const std::vector<std::string>& aliases) {
        test_support::WriteFileBytes(config_.file("profiles.dat"), profiles_text(aliases));
    }
    // Both members outlive TearDown, so the resets there still run while the temporary home and
    // the profile folder exist.
    test_support::ScopedKelvaraHome home_;
    test_support::TempDir config_;
};

// No profiles.dat is written. The selection then asks whether to add a profile, and the answer No
// must end it with -1 and without opening a selection dialog.
TEST_F(Selection, NoProfileAndNoMeansNothingStarts) {
    uitest::BoxRecorder recorder;
    recorder.answers = {IDNO};
    int dialogs = 0;
    // The question itself goes to the recorder and not through this hook, so the count stays 0
    // although one box was asked.
    Dialog_hooks().Shown = [&](HWND, UINT) { ++dialogs; };
    EXPECT_EQ(SelectHostProfile(nullptr, -1, true), -1);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, u"  No Host Profiles have been configured.  Would you like to add a Host Profile?");
    EXPECT_EQ(recorder.boxes[0].caption, u"No Host Profile");
    // The mask drops the icon and default button bits, so the check holds for the set of buttons
    // alone.
    EXPECT_EQ(recorder.boxes[0].type & MB_TYPEMASK, MB_YESNO);
    EXPECT_EQ(dialogs, 0);
}

// The install folder exists but holds no editor. Answering Yes must then lead to a second box that
// names both the missing program and the folder it was looked for in, and the selection still
// returns -1.
TEST_F(Selection, MissingEditorIsReportedClearly) {
    test_support::TempDir install;
    // OpenProgramKey gets no path in the call below, so this global has to be set before it. It is
    // cleared at the end so that later tests do not work under this key.
    g_ProgramKeyPath = u"SOFTWARE\\Tarnwick\\Telnet";
    HKEY key = nullptr;
    ASSERT_TRUE(OpenProgramKey(nullptr, &key, KEY_ALL_ACCESS));
    const std::u16string folder = Utf8ToUtf16(install.path());
    // The size of a REG_SZ value is in bytes and includes the terminating null. With two bytes per
    // UTF-16 unit, a folder of 10 characters is stored as (10 + 1) * 2 = 22 bytes.
    RegSetValueEx(key, u"InstallDir", REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                  static_cast<DWORD>((folder.size() + 1) * 2));
    RegCloseKey(key);
    uitest::BoxRecorder recorder;
    // One answer is given for two expected boxes: Yes belongs to the question, while the report
    // that follows has only to be recorded.
    recorder.answers = {IDYES};
    EXPECT_EQ(SelectHostProfile(nullptr, -1, false), -1);
    ASSERT_EQ(recorder.boxes.size(), 2u);
    EXPECT_NE(recorder.boxes[1].text.find(u"Ostrelle.exe"), std::u16string::npos);
    EXPECT_NE(recorder.boxes[1].text.find(Utf8ToUtf16(install.path())), std::u16string::npos);
    g_ProgramKeyPath.clear();
}

// Runs the whole way through the editor: the question is answered Yes, a shell script is started
// in place of the editor, it writes a profile, and the program picks that profile up by itself.
// The arguments and the working folder are checked from what the script wrote down.
TEST_F(Selection, EditorStartsWithItsArgumentsAndTheProfilesAreReloadedAfter) {
    test_support::TempDir install;
    // A stand-in editor: records its arguments and folder, then writes one profile.
    const std::string editor = install.file("Ostrelle.exe");
    // printf repeats its format for each argument, so every argument is followed by a bar, and pwd
    // then adds the working folder on the same line. The profile goes to $1, the first argument,
    // which must therefore be the path of the profiles file. It is written last, so args.txt is
    // complete once the new profile can be loaded.
    test_support::WriteFileBytes(editor,
                                 "#!/bin/sh\n"
                                 "printf '%s|' \"$@\" > \"" + install.file("args.txt") + "\"\n"
                                 "pwd >> \"" + install.file("args.txt") + "\"\n"
                                 "printf '[profile]\\r\\nserver_alias_name=Fresh\\r\\ntelnet_terminal_type=VT220\\r\\n' > \"$1\"\n");
    // The script is started as a program of its own, so its owner needs the execute permission.
    ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
    g_ProgramKeyPath = u"SOFTWARE\\Tarnwick\\Telnet";
    HKEY key = nullptr;
    ASSERT_TRUE(OpenProgramKey(nullptr, &key, KEY_ALL_ACCESS));
    const std::u16string folder = Utf8ToUtf16(install.path());
    RegSetValueEx(key, u"InstallDir", REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                  static_cast<DWORD>((folder.size() + 1) * 2));
    RegCloseKey(key);

    uitest::BoxRecorder recorder;
    recorder.answers = {IDYES};
    // The result is -1 even though the editor was started: the call does not hand back the profile
    // that the editor goes on to write.
    EXPECT_EQ(SelectHostProfile(nullptr, -1, true), -1);
    EXPECT_EQ(recorder.boxes.size(), 1u);
    // The reload arrives through the event loop, so events have to run until the count changes.
    // This is an ASSERT because index 0 below is valid only once a profile has been loaded.
    ASSERT_TRUE(uitest::pump_until([] { return HostProfileCount == 1; }));
    EXPECT_EQ(GetHostProfileDisplayName(0), u"Fresh");
    const std::string args = test_support::ReadFileBytes(install.file("args.txt"));
    // The last argument ends with a bar and the folder follows directly, so one comparison covers
    // the arguments, their order and the working folder. canonical resolves symbolic links in the
    // path of the temporary folder before it is compared with the output of pwd.
    EXPECT_EQ(args, GetProfilesFilePath() + "|/cfg|/langlocal|/s:WINDOWS|" +
                        std::filesystem::canonical(install.path()).string() + "\n");
    g_ProgramKeyPath.clear();
}

// With a single usable profile there is nothing to choose: the call returns 0 and stores 0 for
// session 0 without a dialog. The second call asks for index 3, which does not exist among one
// profile, and must still give 0.
TEST_F(Selection, OneProfileIsTakenWithoutADialog) {
    write_profiles({"Only"});
    int dialogs = 0;
    Dialog_hooks().Shown = [&](HWND, UINT) { ++dialogs; };
    EXPECT_EQ(SelectHostProfile(nullptr, -1, false), 0);
    EXPECT_EQ(GetSessionProfileIndex(0), 0);
    // Even when another index was asked for.
    EXPECT_EQ(SelectHostProfile(nullptr, 3, true), 0);
    EXPECT_EQ(dialogs, 0);
}

// Plays each key list into the list box dialog and checks both the returned index and the one
// stored for the session. The three rows have indices 0 to 2.
TEST_F(Selection, ListBoxKeysWrapAndEnterTakesTheSelection) {
    write_profiles({"Alpha", "Beta", "Gamma"});
    struct Case {
        const char* name;
        int preselect;
        std::vector<UINT> keys;
        int expected;
    };
    // Up from row 0 wraps to row 2 and Down from row 2 wraps to row 0. Right and Left act like
    // Down and Up: from row 0 the keys Right, Right, Left go through 1 and 2 back to 1, which
    // Enter then takes.
    const Case cases[] = {
        {"Enter at once takes the first", -1, {VK_RETURN}, 0},
        {"Space at once takes the first", -1, {VK_SPACE}, 0},
        {"Up from the first selected at the start selects the last", -1, {VK_UP, VK_RETURN}, 2},
        {"Up on the first selects the last", 0, {VK_UP, VK_SPACE}, 2},
        {"Down on the last selects the first", 2, {VK_DOWN, VK_RETURN}, 0},
        {"Right moves on", 0, {VK_RIGHT, VK_RIGHT, VK_LEFT, VK_RETURN}, 1},
        {"Escape cancels", 1, {VK_DOWN, VK_ESCAPE}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A list and not a single flag, so that the comparison with {true} also fails if the
        // dialog was shown twice or not at all.
        std::vector<bool> ok_states;
        Dialog_hooks().Shown = [&](HWND dialog, UINT id) {
            ASSERT_EQ(id, PROFILE_LIST_DIALOG);
            const HWND list = GetDlgItem(dialog, PROFILE_LIST_BOX);
            EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 3);
            EXPECT_EQ(GetFocus(), list);
            ok_states.push_back(IsWindowEnabled(GetDlgItem(dialog, PROFILE_LIST_OK)));
            for (UINT key : c.keys) {
                // Enter, Space or Escape may already have closed the dialog, and then no window is
                // left to receive further keys.
                if (!IsWindow(dialog)) break;
                SimulateKeyPress(GetFocus(), key);
            }
        };
        EXPECT_EQ(SelectHostProfile(nullptr, c.preselect, false), c.expected);
        // Cancelling is stored too. The case before Escape leaves 1 behind, so the -1 seen here
        // must have been written by the cancelled selection.
        EXPECT_EQ(GetSessionProfileIndex(0), c.expected);
        // A profile is selected from the start, so OK is enabled at once.
        EXPECT_EQ(ok_states, (std::vector<bool>{true}));
    }
}

// Takes the selection away from an open dialog to reach the check behind the OK button, then
// selects a row and presses OK again.
TEST_F(Selection, OkWithoutSelectionAsksForOneAndStaysOpen) {
    write_profiles({"Alpha", "Beta"});
    uitest::BoxRecorder recorder;
    Dialog_hooks().Shown = [&](HWND dialog, UINT) {
        // With the selection taken away the OK button is disabled; the
        // dialog's own check still holds when it is clicked.
        SendDlgItemMessage(dialog, PROFILE_LIST_BOX, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        // A disabled button does not react to BM_CLICK, so it is enabled by hand to let the click
        // reach the dialog.
        EnableWindow(GetDlgItem(dialog, PROFILE_LIST_OK), TRUE);
        SendDlgItemMessage(dialog, PROFILE_LIST_OK, BM_CLICK, 0, 0);
        EXPECT_TRUE(IsWindowVisible(dialog));
        // With nothing selected, Down goes to row 0. The second click then closes the dialog with
        // 0, and the single recorded box shows that it raised no further complaint.
        SimulateKeyPress(GetDlgItem(dialog, PROFILE_LIST_BOX), VK_DOWN);
        SendDlgItemMessage(dialog, PROFILE_LIST_OK, BM_CLICK, 0, 0);
    };
    EXPECT_EQ(SelectHostProfile(nullptr, -1, false), 0);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, u"Please select a Host Profile.");
    EXPECT_EQ(recorder.boxes[0].caption, u"Selection Error");
}

// Drives the icon dialog with four profiles and saves a picture of it. The lower-case "delta" must
// stay at index 3, as in the file; sorting without regard to case would have put it before
// "Gamma".
TEST_F(Selection, IconListTakesTheActivatedProfile) {
    write_profiles({"Alpha", "Beta", "Gamma", "delta"});
    const char* dir = std::getenv("KELVARA_SCREENSHOT_DIR");
    // KELVARA_SCREENSHOT_DIR decides where the picture goes. Without it the folder is
    // "../screenshots" seen from the folder of the test program.
    const std::string shots = dir ? dir : (GetExecutableFolder() + "/../screenshots");
    std::filesystem::create_directories(shots);
    // An ASSERT inside the callback leaves the callback and not the test. This flag stays false in
    // that case, so the check after the dialog still notices.
    bool saved = false;
    Dialog_hooks().Shown = [&](HWND dialog, UINT id) {
        ASSERT_EQ(id, PROFILE_ICONS_DIALOG);
        const HWND view = GetDlgItem(dialog, PROFILE_ICONS_LIST);
        ASSERT_EQ(SendMessage(view, LVM_GETITEMCOUNT, 0, 0), 4);
        char16_t text[32];
        LVITEM item;
        item.pszText = text;
        // Counted in characters, not bytes, so it matches the 32 elements of text.
        item.cchTextMax = 32;
        SendMessage(view, LVM_GETITEMTEXT, 3, reinterpret_cast<LPARAM>(&item));
        EXPECT_EQ(std::u16string(text), u"delta");
        // The list fills the dialog less 4 pixels a side.
        RECT client, list;
        GetClientRect(dialog, &client);
        GetWindowRect(view, &list);
        // A client rectangle starts at 0, so its right edge is its width. The window rectangle is
        // in screen coordinates, so the width of the list has to be taken as a difference.
        EXPECT_EQ(list.right - list.left, client.right - 8);
        // The view places its icons only when events run, so without this the picture could miss
        // them and the arrow keys would have no layout to move in.
        QCoreApplication::processEvents();
        saved = SaveWindowSnapshot(dialog, shots + "/dialog_45000.png");
        // The focus starts on the first profile; two steps right and Enter.
        SimulateKeyPress(view, VK_RIGHT);
        SimulateKeyPress(view, VK_RIGHT);
        SimulateKeyPress(view, VK_RETURN);
    };
    EXPECT_EQ(SelectHostProfile(nullptr, -1, true), 2);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(FileExists(shots + "/dialog_45000.png"));
    EXPECT_EQ(GetSessionProfileIndex(0), 2);
}

// With -1 as the start, LVM_GETNEXTITEM searches from the first item on. The two flags together
// ask for an item that is both focused and selected, so 0 means that Enter has a target before an
// arrow key was pressed.
TEST_F(Selection, IconListEnterAtOnceTakesTheFirstProfile) {
    write_profiles({"Alpha", "Beta", "Gamma"});
    Dialog_hooks().Shown = [&](HWND dialog, UINT) {
        const HWND view = GetDlgItem(dialog, PROFILE_ICONS_LIST);
        EXPECT_EQ(SendMessage(view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED | LVNI_SELECTED), 0);
        SimulateKeyPress(view, VK_RETURN);
    };
    EXPECT_EQ(SelectHostProfile(nullptr, -1, true), 0);
    EXPECT_EQ(GetSessionProfileIndex(0), 0);
}

// The dialog opens with profile 1 preselected and the focus is then moved. Escape must give
// neither of these but -1, both as the result and for the session.
TEST_F(Selection, IconListEscapeCancels) {
    write_profiles({"Alpha", "Beta"});
    Dialog_hooks().Shown = [&](HWND dialog, UINT) {
        const HWND view = GetDlgItem(dialog, PROFILE_ICONS_LIST);
        SimulateKeyPress(view, VK_DOWN);
        SimulateKeyPress(view, VK_ESCAPE);
    };
    EXPECT_EQ(SelectHostProfile(nullptr, 1, true), -1);
    EXPECT_EQ(GetSessionProfileIndex(0), -1);
}

// A profile of profiles.dat that cannot be used: its port is not a port.
const char* const BROKEN_PROFILE = "[profile]\r\nserver_ip_address=10.0.0.9\r\nserver_alias_name=Broken\r\n"
                                   "port_number=70000\r\ntelnet_terminal_type=VT220\r\n";
// The reason expected for the profile above, whose port 70000 lies beyond 65535. It quotes the
// value, so the two constants have to be changed together.
const char16_t* const BROKEN_REASON = u"its port_number \"70000\" is not a port 1-65535";

// The refused profile is appended after the usable ones, so it is the last row. Each case goes to
// that row, presses Enter and expects an explanation with the dialog still open, then moves to the
// first profile and takes it.
TEST_F(Selection, AProfileThatCannotBeUsedIsListedWithWhyAndTakingItSaysSo) {
    struct Case {
        const char* name;
        std::vector<std::string> usable;
        bool icons;
    };
    const Case cases[] = {
        {"list, two usable", {"Alpha", "Beta"}, false},
        // With one usable profile the list is still shown, so the other is seen.
        {"list, one usable", {"Alpha"}, false},
        {"icons, one usable", {"Alpha"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes a new profiles.dat, so the profiles loaded for the previous case are
        // dropped first.
        FreeHostProfiles();
        test_support::WriteFileBytes(config_.file("profiles.dat"), profiles_text(c.usable) + BROKEN_PROFILE);
        uitest::BoxRecorder recorder;
        std::u16string row;
        // The result cannot prove that the dialog appeared: a single usable profile would also
        // give 0 if it were taken silently.
        bool shown = false;
        Dialog_hooks().Shown = [&](HWND dialog, UINT) {
            shown = true;
            // One more row than there are usable profiles: "Alpha" and "Beta" make three rows,
            // with the refused one at index 2.
            const int rows = static_cast<int>(c.usable.size()) + 1;
            if (c.icons) {
                const HWND view = GetDlgItem(dialog, PROFILE_ICONS_LIST);
                ASSERT_EQ(SendMessage(view, LVM_GETITEMCOUNT, 0, 0), rows);
                char16_t text[200];
                LVITEM item;
                item.pszText = text;
                item.cchTextMax = 200;
                SendMessage(view, LVM_GETITEMTEXT, rows - 1, reinterpret_cast<LPARAM>(&item));
                row = text;
                // End to the refused icon, the last: Enter says why and the
                // dialog stays; Home and Enter take the first profile. (The
                // view places its icons once events run.)
                QCoreApplication::processEvents();
                SimulateKeyPress(view, VK_END);
                EXPECT_EQ(SendMessage(view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED | LVNI_SELECTED),
                          rows - 1);
                SimulateKeyPress(view, VK_RETURN);
                EXPECT_TRUE(IsWindowVisible(dialog));
                SimulateKeyPress(view, VK_HOME);
                SimulateKeyPress(view, VK_RETURN);
                // The steps below need the list box, which belongs to the other dialog.
                return;
            }
            const HWND list = GetDlgItem(dialog, PROFILE_LIST_BOX);
            ASSERT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), rows);
            char16_t text[200] = {};
            // LB_GETTEXT is told no buffer length, so the array has to be large enough for the
            // longest row and its terminator.
            SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(rows - 1), reinterpret_cast<LPARAM>(text));
            row = text;
            // Up from no selection reaches the last row, the refused one:
            // OK stays off, Enter says why and the dialog stays.
            SimulateKeyPress(list, VK_UP);
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, PROFILE_LIST_OK)));
            SimulateKeyPress(list, VK_RETURN);
            EXPECT_TRUE(IsWindowVisible(dialog));
            // Down on the last row wraps to row 0, a usable profile, so the next Enter ends the
            // dialog with 0.
            SimulateKeyPress(list, VK_DOWN);
            SimulateKeyPress(list, VK_RETURN);
        };
        EXPECT_EQ(SelectHostProfile(nullptr, -1, c.icons), 0);
        EXPECT_TRUE(shown);
        EXPECT_NE(row.find(u"Broken"), std::u16string::npos) << Utf16ToUtf8(row);
        // The list's row says why; an icon's short label only that it cannot be used.
        EXPECT_NE(row.find(c.icons ? u"cannot be used" : BROKEN_REASON), std::u16string::npos) << Utf16ToUtf8(row);
        // Exactly one box: the refused profile is explained once, and taking the usable one
        // afterwards asks nothing.
        ASSERT_EQ(recorder.boxes.size(), 1u);
        EXPECT_EQ(recorder.boxes[0].caption, u"Selection Error");
        EXPECT_NE(recorder.boxes[0].text.find(u"\"Broken\" cannot be used"), std::u16string::npos);
        EXPECT_NE(recorder.boxes[0].text.find(BROKEN_REASON), std::u16string::npos);
        EXPECT_NE(recorder.boxes[0].text.find(u"Term > Configure > Host Profiles"), std::u16string::npos);
    }
}

// With only a refused profile in the file, the question differs from the one for an empty
// configuration: it lists the profile with its reason and offers to correct it. Answering No ends
// with -1 and no dialog.
TEST_F(Selection, WhenNoProfileCanBeUsedTheQuestionNamesTheField) {
    test_support::WriteFileBytes(config_.file("profiles.dat"), BROKEN_PROFILE);
    uitest::BoxRecorder recorder;
    recorder.answers = {IDNO};
    int dialogs = 0;
    Dialog_hooks().Shown = [&](HWND, UINT) { ++dialogs; };
    EXPECT_EQ(SelectHostProfile(nullptr, -1, false), -1);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, std::u16string(u"No Host Profile can be used:\nBroken: ") + BROKEN_REASON +
                                          u".\n\nWould you like to correct them in the Host Profile editor?");
    EXPECT_EQ(recorder.boxes[0].type & MB_TYPEMASK, MB_YESNO);
    EXPECT_EQ(dialogs, 0);
}

// The session number that second_session reports. It differs from 0, the session the other tests
// look at, so a choice stored for the wrong session shows up.
int g_session = 2;
int second_session() { return g_session; }

// Installs a session query of the selection's own. Up from the first row wraps to row 1, which
// must be stored for session 2 while session 0 keeps -1.
TEST_F(Selection, ChoiceGoesToTheCurrentSession) {
    write_profiles({"Alpha", "Beta"});
    Host_profile_selection_hooks().Current_session = second_session;
    Dialog_hooks().Shown = [&](HWND dialog, UINT) {
        SimulateKeyPress(GetDlgItem(dialog, PROFILE_LIST_BOX), VK_UP);
        SimulateKeyPress(GetDlgItem(dialog, PROFILE_LIST_BOX), VK_RETURN);
    };
    EXPECT_EQ(SelectHostProfile(nullptr, -1, false), 1);
    EXPECT_EQ(GetSessionProfileIndex(2), 1);
    EXPECT_EQ(GetSessionProfileIndex(0), -1);
    // TearDown does not reset this hook itself, and a query left in place would send the choices
    // of later tests to session 2.
    Host_profile_selection_hooks().Current_session = nullptr;
}

// Without a function of its own the selection asks the configuration services
// for the session on the screen; choosing for one session must not clear or
// overwrite the profile of session 0.
TEST_F(Selection, ChoiceForAnotherSessionLeavesSessionZeroAlone) {
    write_profiles({"Alpha", "Beta"});
    // Loaded ahead of the selection so that profile 1 exists when session 0 is given it.
    ASSERT_EQ(LoadHostProfiles(), 2);
    SessionProfileIndex[0] = 1;
    // Makes 3 the session on the screen. ResetConfigServices in TearDown takes the function out
    // again.
    GetConfigServices().Get_current_session = [] { return 3; };
    Dialog_hooks().Shown = [&](HWND dialog, UINT) {
        SimulateKeyPress(GetDlgItem(dialog, PROFILE_LIST_BOX), VK_UP);
        SimulateKeyPress(GetDlgItem(dialog, PROFILE_LIST_BOX), VK_RETURN);
    };
    EXPECT_EQ(SelectHostProfile(nullptr, -1, false), 1);
    EXPECT_EQ(GetSessionProfileIndex(3), 1);
    EXPECT_EQ(GetSessionProfileIndex(0), 1);

    // Cancel clears the current session's choice only.
    Dialog_hooks().Shown = [&](HWND, UINT) { SimulateKeyPress(GetFocus(), VK_ESCAPE); };
    EXPECT_EQ(SelectHostProfile(nullptr, -1, false), -1);
    EXPECT_EQ(GetSessionProfileIndex(3), -1);
    EXPECT_EQ(GetSessionProfileIndex(0), 1);
}

// Checks the colour and letter derived from the first character of an alias. The number in each
// case name is the code of that character. Different characters may share a colour, as S (83) and
// e acute (233) do.
TEST(ProfileIcon, ColourAndLetterFollowTheFirstCharacter) {
    struct Case {
        const char* name;
        std::u16string alias;
        int red, green, blue;
        // Wide enough for a whole code point. The last case takes two UTF-16 units in the alias,
        // and both must be joined into the one letter 128512.
        char32_t letter;
    };
    const Case cases[] = {
        {"A (65)", u"Alpha", 186, 0, 255, U'A'},
        {"B (66)", u"Beta", 128, 77, 0, U'B'},
        {"d (100)", u"d", 102, 102, 102, U'd'},
        {"G (71)", u"Grid", 181, 0, 0, U'G'},
        {"S (83)", u"Sam", 255, 102, 0, U'S'},
        {"9 (57)", u"9x", 45, 45, 45, U'9'},
        {"e acute (233)", u"\u00e9t\u00e9", 255, 102, 0, U'\u00e9'},
        {"outside the BMP (128512)", u"\U0001F600", 0, 92, 148, U'\U0001F600'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProfileIconStyle style = GetProfileIconStyle(c.alias);
        EXPECT_EQ(style.red, c.red);
        EXPECT_EQ(style.green, c.green);
        EXPECT_EQ(style.blue, c.blue);
        EXPECT_TRUE(style.has_letter);
        EXPECT_EQ(style.letter, c.letter);
        // Every background of the table is dark enough for a white letter.
        EXPECT_TRUE(style.white_letter);
    }
    // An empty alias has no first character, so there is a background colour but no letter to
    // draw.
    const ProfileIconStyle none = GetProfileIconStyle(u"");
    EXPECT_FALSE(none.has_letter);
    EXPECT_EQ(none.red, 102);
}

// Checks the drawn pixels of an icon, whereas the test before checks only the style. A pixel is
// laid out as 0xAARRGGBB.
TEST(ProfileIcon, IsOpaqueWithAWhiteLetterOnItsColour) {
    const HICON icon = CreateProfileIcon(u"Alpha", 32);
    ASSERT_NE(icon, nullptr);
    int w = 0, h = 0;
    const auto pixels = GetIconPixels(icon, &w, &h);
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 32);
    EXPECT_EQ(pixels[0], 0xFFBA00FFu);  // 186, 0, 255, opaque corner
    bool opaque = true;
    bool white = false;
    // The shift by 24 leaves the opacity, which has to be 0xFF in all pixels. The mask leaves the
    // colour, and one pure white pixel is enough to show that a letter was drawn, whatever its
    // shape.
    for (std::uint32_t p : pixels) {
        opaque = opaque && (p >> 24) == 0xFF;
        white = white || (p & 0xFFFFFF) == 0xFFFFFF;
    }
    EXPECT_TRUE(opaque);
    EXPECT_TRUE(white);
    DestroyIcon(icon);
    // No alias: the colour alone.
    const HICON plain = CreateProfileIcon(u"", 16);
    const auto plain_pixels = GetIconPixels(plain, &w, &h);
    // 0x66 is 102, the grey expected for an alias without a letter. As all pixels have it, nothing
    // was drawn on top.
    EXPECT_TRUE(std::all_of(plain_pixels.begin(), plain_pixels.end(), [](std::uint32_t p) { return p == 0xFF666666u; }));
    DestroyIcon(plain);
}

}  // namespace
