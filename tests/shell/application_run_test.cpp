// The application object's Run in this process: a quit message posted from
// elsewhere ends the loop without the main window being destroyed, and the
// terminate sequence still runs once, with the scanner pointer cleared
// first; the start-up switch "shutdown" with nothing running ends at once;
// the scripts are loaded at start and freed after the loop.
#include "connection/network_services.h"
#include "foundation/extensions.h"
#include "platform/files.h"
#include "platform/local_channel.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "shell/app/app_globals.h"
#include "shell/app/instance_channel.h"
#include "shell/app/kelvara_app.h"
#include "script/script_authoring_services.h"
#include "script/script_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <thread>

namespace {

class ApplicationRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "shell_application_run_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    void SetUp() override {
        GlobalValues.main_class = u"RunTestMain";
        GlobalValues.main_title = u"Kelvara";
        GlobalValues.terminal_class = u"RunTestTerminal";
        GlobalValues.terminal_title = u"Kelvara Terminal";
        GlobalValues.install_folder = GlobalValues.install_folder_copy = Utf8ToUtf16(dir_.path());
        GlobalValues.config_folder = Utf8ToUtf16(dir_.file("Config"));
        // The program's data files are beside the test.
        Install_folder = GetExecutableFolder();
        ASSERT_TRUE(Winsock_startup());
        SetBoxInterceptor([this](const BoxRequest& request) -> std::optional<BoxAnswer> {
            boxes_.push_back(Utf16ToUtf8(request.text));
            return BoxAnswer{IDOK, {}};
        });
    }
    void TearDown() override {
        SetBoxInterceptor(nullptr);
        Winsock_cleanup();
        Install_folder.clear();
        UnregisterClass(u"RunTestMain");
        UnregisterClass(u"RunTestTerminal");
        ResetAppGlobalsForTesting();
    }
    test_support::ScopedKelvaraHome home_;
    test_support::TempDir dir_;
    std::vector<std::string> boxes_;
};

CTelnetExtensionInterface* const SOME_SCANNER = reinterpret_cast<CTelnetExtensionInterface*>(0x1000);

TEST_F(ApplicationRunTest, QuitFromElsewhereStillRunsTheTerminateSequence) {
    CKelvaraCE application(nullptr, nullptr, u"", 1);
    g_pApplication = &application;
    g_pScannerExtension = SOME_SCANNER;
    PostQuitMessage(0);
    EXPECT_EQ(application.Run(), RUN_OK);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    EXPECT_EQ(g_pScannerExtension, nullptr);
    EXPECT_EQ(g_bShutdown, 1);
    EXPECT_FALSE(IsWindow(application.GetMainWindow()));
    EXPECT_FALSE(application.IsLoopRunning());
    // The quit message of the destroyed window stays for a loop that is gone.
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    g_pApplication = nullptr;
}

TEST_F(ApplicationRunTest, AProgramThatAnswersTheProbeWronglyIsIgnored) {
    // Something of this user listens on the channel but is not the program.
    const int listener = LocalChannelListen(home_.path(), INSTANCE_CHANNEL_NAME);
    ASSERT_GE(listener, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> probes{0};
    std::thread impostor([&] {
        while (!stop.load()) {
            const int fd = LocalChannelAccept(listener, 50);
            if (fd < 0) continue;
            unsigned char frame[INSTANCE_FRAME_LIMIT];
            if (LocalChannelRead(fd, frame, INSTANCE_HEADER_SIZE, 1000)) {
                ++probes;
                const std::string reply = EncodeInstanceReply(12345);
                LocalChannelSend(fd, reply.data(), reply.size(), 1000);
            }
            LocalChannelCloseConnection(fd);
        }
    });
    CKelvaraCE application(nullptr, nullptr, u"", 1);
    g_pApplication = &application;
    PostQuitMessage(0);
    EXPECT_EQ(application.Run(), RUN_OK);  // started as the only program
    EXPECT_GE(probes.load(), 1);
    stop = true;
    impostor.join();
    LocalChannelClose(listener, home_.path(), INSTANCE_CHANNEL_NAME);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    g_pApplication = nullptr;
}

int newer_version_questions = 0;

TEST_F(ApplicationRunTest, ScriptsAreLoadedAtStartAndFreedAfterTheLoop) {
    Reset_script_store();
    const std::string config = dir_.file("Config");
    ASSERT_TRUE(CreateOneDirectory(config));
    // A script of a newer version: reading it asks once, which shows the load.
    test_support::WriteFileBytes(config + "/SCRIPTS.BIN", std::string("\x09\x01\x01S\x00\x08\x00", 7));
    newer_version_questions = 0;
    Script_dialogs().Newer_version_question = [] {
        ++newer_version_questions;
        return IDYES;
    };
    CKelvaraCE application(nullptr, nullptr, u"", 1);
    g_pApplication = &application;
    PostQuitMessage(0);
    EXPECT_EQ(application.Run(), RUN_OK);
    EXPECT_EQ(newer_version_questions, 1);
    EXPECT_EQ(Script_store().file_path, config + "/SCRIPTS.BIN");
    EXPECT_EQ(Script_store().script_list, nullptr);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    g_pApplication = nullptr;
    Reset_script_dialogs();
    Reset_script_store();
}

TEST_F(ApplicationRunTest, ShutdownWithNothingRunningMakesNoWindow) {
    CKelvaraCE application(nullptr, nullptr, u"-ShutDown", 1);
    EXPECT_EQ(application.Run(), RUN_SHUTDOWN_NOT_DELIVERED);
    EXPECT_EQ(application.GetMainWindow(), nullptr);
}

}  // namespace
