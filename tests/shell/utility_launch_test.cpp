// The configuration utilities started from the menu, with a stand-in utility
// built by the tests: the items greyed while it runs and enabled again by its
// completion, what the completion reloads (only when TERMCFG.BIN changed),
// the failure box of a program that cannot start, the Archive program that
// greys every Configure item, and a utility still running when the program
// ends, whose completion never runs.
#include "app_window_fixture.h"

#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window_messages.h"
#include "session/main_window_messages.h"
#include "shell/app/app_messages.h"
#include "platform/ui/resource_module.h"
#include "foundation/ui/utility_launcher.h"
#include "session/config_port.h"
#include "session/session_values.h"
#include "shell/app/app_globals.h"
#include "shell/app/config_password.h"
#include "shell/app/main_menu.h"
#include "shell/app/utility_completions.h"
#include "reformatter/reformatter_runtime.h"
#include "session/reformatter_port.h"
#include "support/temp_dir.h"
#include "terminal/core_services.h"
#include "terminal/session_table.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Box {
    std::u16string text;
    std::u16string caption;
    UINT type;
    bool owned;
};
std::vector<Box> g_boxes;
int g_reloads = 0;

bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
        if (done()) break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

class UtilityLaunchTest : public AppWindowTest {
protected:
    void SetUp() override {
        previous_install_ = Install_folder;
        Install_folder = install_.path();
        SetBoxInterceptor([](const BoxRequest& r) -> std::optional<BoxAnswer> {
            g_boxes.push_back({r.text, r.caption, r.type, r.owner != nullptr});
            return BoxAnswer{IDOK, {}};
        });
        g_boxes.clear();
        g_reloads = 0;
        saved_load_ = Config().Load_host_config;
        Config().Load_host_config = [](int, int, int, bool) { ++g_reloads; };
        saved_activate_ = Core().Activate_session;
        Core().Activate_session = [](int) {};
        termcfg_ = Get_termcfg_path();
        std::filesystem::create_directories(std::filesystem::path(termcfg_).parent_path());
        test_support::WriteFileBytes(termcfg_, "configuration");
        AppWindowTest::SetUp();
        // The completions reach the application as the program's do.
        g_pApplication = application_.get();
        ResumeUtilityLaunchers();
    }
    void TearDown() override {
        StopUtilityLaunchers();
        ResumeUtilityLaunchers();
        AppWindowTest::TearDown();
        Config().Load_host_config = saved_load_;
        Core().Activate_session = saved_activate_;
        SetBoxInterceptor(nullptr);
        ResetConfigPasswords();
        Install_folder = previous_install_;
    }

    // The stand-in under `name`, following `commands`.
    void install_utility(const std::string& name, const std::string& commands) {
        const std::string path = install_.file(name);
        std::filesystem::copy_file(FAKE_UTILITY_PATH, path, std::filesystem::copy_options::overwrite_existing);
        test_support::WriteFileBytes(path + ".do", commands);
    }

    UINT state(UINT id) { return GetMenuState(application_->Menus().GetMainMenu(), id, MF_BYCOMMAND); }
    bool grey(UINT id) { return (state(id) & MF_GRAYED) != 0; }

    void command(UINT id) { SendMessage(application_->GetMainWindow(), WM_COMMAND, id, 0); }

    test_support::ScopedKelvaraHome home_;
    test_support::TempDir install_;
    std::string previous_install_;
    std::string termcfg_;
    void (*saved_load_)(int, int, int, bool) = nullptr;
    void (*saved_activate_)(int) = nullptr;
};

const UINT CONFIGURE_ITEMS[] = {ID_HOST_PROFILES,   ID_EMULATION_PARAMETERS, ID_SCRIPT_EDITOR,
                                ID_LOCALIZATION,    ID_IMPORT_EXPORT,        ID_RESOURCE_EDITOR,
                                ID_SCREEN_REFORMATTER, ID_KEYBOARD_CREATOR};

TEST_F(UtilityLaunchTest, ConfigurationManagerLeavingTermcfgAloneReloadsNothing) {
    install_utility("Pendrass.exe", "args " + install_.file("args.txt") + "\nexit 0\n");
    command(ID_EMULATION_PARAMETERS);
    EXPECT_TRUE(grey(ID_EMULATION_PARAMETERS));
    EXPECT_TRUE(grey(ID_IMPORT_EXPORT));
    ASSERT_TRUE(pump_until([&] { return !grey(ID_EMULATION_PARAMETERS); }));
    EXPECT_FALSE(grey(ID_IMPORT_EXPORT));
    EXPECT_EQ(g_reloads, 0);
    EXPECT_TRUE(g_boxes.empty());
    // The file's path is one argument, and the utility ran in the install folder.
    EXPECT_EQ(test_support::ReadFileBytes(install_.file("args.txt")),
              termcfg_ + "\ncwd " + std::filesystem::canonical(install_.path()).string() + "\n");
    EXPECT_EQ(RunningUtilityLaunchers(), 0);
}

TEST_F(UtilityLaunchTest, ConfigurationManagerChangingTermcfgReloadsAndGivesNotice) {
    install_utility("Pendrass.exe", "touch " + termcfg_ + "\n");
    command(ID_EMULATION_PARAMETERS);
    ASSERT_TRUE(pump_until([&] { return !grey(ID_EMULATION_PARAMETERS); }));
    EXPECT_EQ(g_reloads, 1);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].caption, u"Notice");
    EXPECT_EQ(g_boxes[0].text, u"Updates to some emulation parameters are not applied until the application is restarted.");
    EXPECT_EQ(g_boxes[0].type & MB_ICONMASK, MB_ICONINFORMATION);
    EXPECT_TRUE(g_boxes[0].owned);
}

TEST_F(UtilityLaunchTest, AProgramThatCannotStartIsReportedAndItsItemsComeBack) {
    struct Case {
        const char* name;
        UINT id;
        const char* file;
        const char16_t* text;
    };
    const Case cases[] = {
        {"configuration manager", ID_EMULATION_PARAMETERS, "Pendrass.exe",
         u"The Pendrass configuration utility could not be launched."},
        {"host profiles", ID_HOST_PROFILES, "Ostrelle.exe", u"The Ostrelle configuration utility could not be launched."},
        {"resource editor", ID_RESOURCE_EDITOR, "quillon", u"The Resource Editor utility could not be launched."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_boxes.clear();
        // There, but not executable.
        test_support::WriteFileBytes(install_.file(c.file), "not a program");
        chmod(install_.file(c.file).c_str(), 0600);
        command(c.id);
        EXPECT_TRUE(grey(c.id));
        ASSERT_TRUE(pump_until([&] { return !g_boxes.empty(); }));
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0].caption, u"Launch Failure");
        EXPECT_EQ(g_boxes[0].text, c.text);
        EXPECT_FALSE(g_boxes[0].owned);
        EXPECT_FALSE(grey(c.id));
        EXPECT_FALSE(grey(ID_IMPORT_EXPORT));
    }
    EXPECT_EQ(g_reloads, 0);
}

TEST_F(UtilityLaunchTest, ArchiveGreysEveryConfigureItemUntilItEnds) {
    const std::string go = install_.file("go");
    install_utility("ARCHIVE.EXE", "wait " + go + "\n");
    command(ID_IMPORT_EXPORT);
    for (const UINT id : CONFIGURE_ITEMS) EXPECT_TRUE(grey(id)) << id;
    // Pumping meanwhile changes nothing.
    QCoreApplication::processEvents();
    for (const UINT id : CONFIGURE_ITEMS) EXPECT_TRUE(grey(id)) << id;
    test_support::WriteFileBytes(go, "");
    ASSERT_TRUE(pump_until([&] { return !grey(ID_IMPORT_EXPORT); }));
    for (const UINT id : CONFIGURE_ITEMS) EXPECT_FALSE(grey(id)) << id;
    // Every completion ran as after its own utility: TERMCFG.BIN and the
    // localization marker are as they were (an Import/Export cancelled), so
    // nothing is reloaded and no notice shows.
    EXPECT_EQ(g_reloads, 0);
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(UtilityLaunchTest, AnArchiveRunThatChangesTermcfgReloadsAndGivesTheNotice) {
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "TERMCFG.BIN rewritten" : "TERMCFG.BIN made");
        g_boxes.clear();
        g_reloads = 0;
        if (existed) {
            test_support::WriteFileBytes(termcfg_, "old");
            // An older time, so a rewrite within the same clock tick still shows.
            const timespec old_times[2] = {{1000, 0}, {1000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, termcfg_.c_str(), old_times, 0), 0);
        } else {
            ::unlink(termcfg_.c_str());
        }
        install_utility("ARCHIVE.EXE", "touch " + termcfg_ + "\n");
        command(ID_IMPORT_EXPORT);
        ASSERT_TRUE(pump_until([&] { return !grey(ID_IMPORT_EXPORT); }));
        EXPECT_EQ(g_reloads, 1);
        std::vector<std::u16string> captions;
        for (const Box& b : g_boxes) captions.push_back(b.caption);
        EXPECT_EQ(captions, (std::vector<std::u16string>{u"Notice"}));
    }
}

// A notice says something changed: only a run that wrote its file gives it.
// A file missing before and after (the program run from a folder of its
// own, no parameters ever saved; no localization ever chosen) is no change.
TEST_F(UtilityLaunchTest, ANoticeShowsOnlyWhenTheUtilityChangedItsFile) {
    const std::string marker = install_.file("local.txt");
    struct Case {
        const char* name;
        UINT id;
        const char* program;
        const char* before;  // the file's contents before, null: missing
        const char* does;    // the stand-in's commands: %s is the file
        const char* caption; // the notice, null: none
        int reloads;
    };
    const Case cases[] = {
        {"parameters closed unchanged, no TERMCFG.BIN", ID_EMULATION_PARAMETERS, "Pendrass.exe", nullptr, "exit 0",
         nullptr, 0},
        {"parameters closed unchanged", ID_EMULATION_PARAMETERS, "Pendrass.exe", "old", "exit 0", nullptr, 0},
        {"parameters saved for the first time", ID_EMULATION_PARAMETERS, "Pendrass.exe", nullptr, "touch %s",
         "Notice", 1},
        {"Import/Export cancelled, no marker", ID_IMPORT_EXPORT, "ARCHIVE.EXE", nullptr, "exit 0", nullptr, 0},
        {"Import/Export cancelled, a marker", ID_IMPORT_EXPORT, "ARCHIVE.EXE", "en-US\n", "exit 0", nullptr, 0},
        {"Import/Export brought a marker", ID_IMPORT_EXPORT, "ARCHIVE.EXE", nullptr, "touch %s",
         "Localization Changed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_boxes.clear();
        g_reloads = 0;
        const std::string& file = c.id == ID_EMULATION_PARAMETERS ? termcfg_ : marker;
        ::unlink(termcfg_.c_str());
        ::unlink(marker.c_str());
        if (c.before) {
            test_support::WriteFileBytes(file, c.before);
            // An older time, so a rewrite within the same clock tick still shows.
            const timespec old_times[2] = {{1000, 0}, {1000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
        }
        std::string does = c.does;
        if (const std::size_t at = does.find("%s"); at != std::string::npos) does.replace(at, 2, file);
        install_utility(c.program, does + "\n");
        command(c.id);
        ASSERT_TRUE(pump_until([&] { return !grey(c.id); }));
        std::vector<std::u16string> captions;
        for (const Box& b : g_boxes) captions.push_back(b.caption);
        if (c.caption) {
            EXPECT_EQ(captions, (std::vector<std::u16string>{Utf8ToUtf16(c.caption)}));
        } else {
            EXPECT_TRUE(captions.empty()) << Utf16ToUtf8(captions.front());
        }
        EXPECT_EQ(g_reloads, c.reloads);
    }
}

// local.txt is read through the checked open: a FIFO nobody writes and
// /dev/zero give no marker at once; the first line of a real file is it.
TEST_F(UtilityLaunchTest, TheLocalizationMarkerIsReadOnlyFromARegularFile) {
    const std::string marker = install_.file("local.txt");
    ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
    EXPECT_EQ(ReadLocalizationMarker(), std::nullopt);
    ASSERT_EQ(::unlink(marker.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", marker.c_str()), 0);
    EXPECT_EQ(ReadLocalizationMarker(), std::nullopt);
    ASSERT_EQ(::unlink(marker.c_str()), 0);
    test_support::WriteFileBytes(marker, "de-DE\r\nsecond line\n");
    EXPECT_EQ(ReadLocalizationMarker(), std::optional<std::string>("de-DE"));
}

TEST_F(UtilityLaunchTest, AUtilityRunningAtExitRunsNoCompletion) {
    const std::string go = install_.file("go");
    const std::string ended = install_.file("ended");
    install_utility("Pendrass.exe", "wait " + go + "\ntouch " + termcfg_ + "\nargs " + ended + "\n");
    command(ID_EMULATION_PARAMETERS);
    EXPECT_EQ(RunningUtilityLaunchers(), 1);
    // The program ends while the utility runs: its launcher thread is joined.
    SendMessage(application_->GetMainWindow(), WM_KELVARACE_TERMINATE, 0, 0);
    EXPECT_EQ(RunningUtilityLaunchers(), 0);
    EXPECT_FALSE(IsWindow(application_->GetMainWindow()));
    test_support::WriteFileBytes(go, "");
    ASSERT_TRUE(pump_until([&] { return FileExists(ended); }));
    // Whatever is still queued runs now; none of it is the completion.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    EXPECT_EQ(g_reloads, 0);
    EXPECT_TRUE(g_boxes.empty());
}

// The reformatter editor's files: a changed REFORMAT.BIN has the reformatter
// read its definitions again at the next screen update; a changed
// SCRIPTS.BIN alone does not.
TEST_F(UtilityLaunchTest, AChangedReformatFileHasTheReformatterReloadItsDefinitions) {
    const ReformatterPort saved = Reformatter();
    Reformatter().Reload_reformatter_definitions = Request_reformatter_reload;
    const std::u16string saved_folder = GlobalValues.config_folder;
    test_support::TempDir config;
    GlobalValues.config_folder = Utf8ToUtf16(config.path());
    const std::string folder = GlobalConfigFolder();
    const std::string reformat = folder + "/REFORMAT.BIN";
    const std::string scripts = folder + "/SCRIPTS.BIN";
    // A distinct last-write time without waiting for the clock.
    const auto touch = [](const std::string& path, long seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    struct Case {
        const char* name;
        bool touch_reformat;
        bool touch_scripts;
        bool reload;
    };
    const Case cases[] = {{"nothing changed", false, false, false},
                          {"REFORMAT.BIN changed", true, false, true},
                          {"SCRIPTS.BIN changed alone", false, true, false},
                          {"both changed", true, true, true}};
    long stamp = 1000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::WriteFileBytes(reformat, "definitions");
        test_support::WriteFileBytes(scripts, "scripts");
        touch(reformat, ++stamp);
        touch(scripts, ++stamp);
        Update_screen_reformatting();  // no reload left over from the case before
        RecordReformatterEditorFiles();
        if (c.touch_reformat) touch(reformat, ++stamp);
        if (c.touch_scripts) touch(scripts, ++stamp);
        CheckReformatterFiles();
        EXPECT_EQ(Reformatter_reload_pending(), c.reload);
        // The next screen update takes the reload.
        Update_screen_reformatting();
        EXPECT_FALSE(Reformatter_reload_pending());
        ClearReformatterEditorRecords();
    }
    Bind_reformatter_port(saved);
    GlobalValues.config_folder = saved_folder;
}

}  // namespace
