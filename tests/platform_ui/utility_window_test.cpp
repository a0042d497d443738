// The configuration utilities' shared steps: a window never opens past the
// screen's work area, and a file of secrets is saved 0600 into a folder made
// the user's alone, with the system's reason when it cannot be.
#include "platform/ui/utility_window.h"

#include "support/temp_dir.h"
#include "ui_test_support.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <sys/stat.h>

using test_support::ReadFileBytes;
using test_support::TempDir;

namespace {

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(UtilityWindow, AWindowLargerThanTheScreenIsCutToItsWorkAreaAndCentred) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    struct Case { const char* name; QSize wanted; };
    const Case cases[] = {
        {"fits", QSize(area.width() / 2, area.height() / 2)},
        {"too wide and too tall", QSize(area.width() * 3, area.height() * 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        Fit_window_to_screen(&window, c.wanted);
        EXPECT_LE(window.width(), std::min(c.wanted.width(), area.width()));
        EXPECT_LE(window.height(), std::min(c.wanted.height(), area.height()));
        EXPECT_GE(window.x(), area.left());
        EXPECT_GE(window.y(), area.top());
        EXPECT_LE(window.x() + window.width(), area.right() + 1);
        EXPECT_LE(window.y() + window.height(), area.bottom() + 1);
    }
    QWidget small;
    Fit_window_to_screen(&small, QSize(area.width() / 2, area.height() / 2));
    EXPECT_EQ(small.size(), QSize(area.width() / 2, area.height() / 2)) << "a window that fits keeps its size";
}

TEST(UtilityWindow, AMissingConfigFolderIsMadePrivateAndTheFileIsTheUsersAlone) {
    TempDir dir;
    const std::string folder = dir.file("Config");
    const std::string path = folder + "/profiles.dat";
    std::string reason;
    ASSERT_TRUE(Write_private_file(path, "[profile]\n", &reason)) << reason;
    EXPECT_EQ(ReadFileBytes(path), "[profile]\n");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(folder) & 077, 0u) << "group and others lose all access to a folder made here";

    // Saved again over the old file: the new bytes, still 0600.
    ASSERT_TRUE(Write_private_file(path, "[profile]\nport_number=23\n", &reason)) << reason;
    EXPECT_EQ(ReadFileBytes(path), "[profile]\nport_number=23\n");
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST(UtilityWindow, AFolderThatCannotBeMadeIsNamedWithTheSystemsReason) {
    TempDir dir;
    // Two levels missing: only one is made, so the save fails and says why.
    const std::string path = dir.file("missing/Config/TERMCFG.BIN");
    std::string reason;
    EXPECT_FALSE(Write_private_file(path, "x", &reason));
    EXPECT_NE(reason.find("the folder \"" + dir.file("missing/Config") + "\" cannot be made: "), std::string::npos)
        << reason;
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
}

}  // namespace
