// The About sheet: the version page first and what it shows (this system,
// the build and the libraries), the extension and Language pages after it,
// the platform name read from os-release texts and the company line.
#include "foundation/extensions.h"
#include "platform/files.h"
#include "platform/ui/dialog.h"
#include "platform/ui/icons.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window.h"
#include "platform/text.h"
#include "shell/app/about_box.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests the About sheet from its text helpers up to the property sheet beneath it. The helpers are
// called directly with tables of input: os-release text becomes a platform name, and company and
// length strings become the company line. The sheet tests need a QApplication, which the fixture
// makes once. A sheet is modal, so its test sets Dialog_hooks().Shown before opening it, and the
// hook queues a zero timer that reads the pages and ends the sheet from within its own event loop.
// Results travel back through locals captured by reference.
TEST(AboutPlatformName, FromOsReleaseTexts) {
    struct Case {
        const char* name;
        std::string text;
        std::u16string expected;
    };
    const Case cases[] = {
        {"double quotes", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         u"Linux (Debian GNU/Linux 12 (bookworm))"},
        {"single quotes and CRLF", "PRETTY_NAME='Fedora Linux 40'\r\n", u"Linux (Fedora Linux 40)"},
        {"unquoted", "PRETTY_NAME=Alpine\n", u"Linux (Alpine)"},
        {"escaped quote", "PRETTY_NAME=\"A \\\"B\\\" C\"", u"Linux (A \"B\" C)"},
        {"no pretty name", "NAME=Debian\n", u"Linux"},
        {"empty file", "", u"Linux"},
        {"empty value", "PRETTY_NAME=\"\"\n", u"Linux"},
        {"control characters dropped", std::string("PRETTY_NAME=\"X\x01\x1BY\"\n"), u"Linux (XY)"},
        {"a key that only starts alike", "XPRETTY_NAME=\"No\"\n", u"Linux"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlatformNameFromOsRelease(c.text), c.expected);
    }
    // The limit covers the whole name: "Linux (" with 500 letters and ")" would be 508 characters
    // and is cut to 128.
    EXPECT_EQ(PlatformNameFromOsRelease("PRETTY_NAME=" + std::string(500, 'x')).size(), 128u);
}

// The first os-release that is a regular file is read: a FIFO nobody writes
// and /dev/zero in its place are passed over at once.
TEST(AboutPlatformName, OsReleaseIsReadOnlyFromARegularFile) {
    test_support::TempDir dir;
    const std::string fifo = dir.file("fifo");
    // Opening a FIFO for reading normally blocks until a writer comes, so a reader that simply
    // opened it would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir.file("zero");
    // The link covers the case where the path is not itself a device but leads to one; /dev/zero
    // never reaches an end of file.
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    const std::string real = dir.file("os-release");
    test_support::WriteFileBytes(real, "PRETTY_NAME=\"Test OS\"\n");
    // The real file stands last, so the four unusable candidates before it must each be skipped
    // rather than end the search.
    EXPECT_EQ(ReadOsRelease({fifo, "/dev/zero", zero, dir.file("missing"), real}), "PRETTY_NAME=\"Test OS\"\n");
    // With no usable candidate the result is empty text, which the name function turns into plain
    // "Linux".
    EXPECT_EQ(ReadOsRelease({fifo, zero}), "");
}

TEST(AboutPlatformName, RandomTextsGiveALinuxName) {
    // The fixed seed produces the same texts on each run, so a failing round can be repeated.
    std::mt19937 random(56);
    for (int round = 0; round < 2000; ++round) {
        std::string text = "PRETTY_NAME=";
        const int length = static_cast<int>(random() % 200);
        // Any byte value may come up, including NUL, quotes, line ends and broken UTF-8.
        for (int i = 0; i < length; ++i) text.push_back(static_cast<char>(random() & 0xFF));
        const std::u16string name = PlatformNameFromOsRelease(text);
        ASSERT_EQ(name.substr(0, 5), u"Linux");
        ASSERT_LE(name.size(), 128u);
    }
}

TEST(AboutCompanyLine, TheResourceModuleNamesAnotherCompanyOnlyWithItsLength) {
    struct Case {
        const char* name;
        // No value stands for a string that the resource module does not have. The length is
        // compared as a whole number: "Acme Ltd" has 8 characters with its space, so "8" is
        // accepted while "7" and "8x" fall back to the default. An empty company falls back even
        // though its length "0" agrees.
        std::optional<std::u16string> company;
        std::optional<std::u16string> length;
        std::u16string expected;
    };
    const Case cases[] = {
        {"length matches", u"Acme Ltd", u"8", u"Acme Ltd"},
        {"length differs", u"Acme Ltd", u"7", u"Tarnwick"},
        {"no length", u"Acme Ltd", std::nullopt, u"Tarnwick"},
        {"no company", std::nullopt, u"8", u"Tarnwick"},
        {"length not a number", u"Acme Ltd", u"8x", u"Tarnwick"},
        {"empty company", u"", u"0", u"Tarnwick"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AboutCompanyLine(c.company, c.length), c.expected);
    }
}

class AboutSheetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps a reference to argc and uses argv for its whole life, so these must
        // be static. The application is made only if none exists, as Qt allows one per process.
        static int argc = 1;
        static char name[] = "about_box_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
};

TEST_F(AboutSheetTest, VersionPageComesFirstAndNamesThisSystem) {
    ASSERT_NE(GetProgramResources(), nullptr);
    std::vector<std::u16string> tabs;
    std::u16string version, platform, build, libraries, caption, language;
    // Takes the size of the last label with a pixmap found in a visible window titled "About"; it
    // stays invalid if there is none, and then fails the comparison at the end.
    QSize picture_size;
    const std::string shots = GetExecutableFolder() + "/../screenshots";
    std::filesystem::create_directories(shots);
    Dialog_hooks().Shown = [&](HWND sheet, UINT) {
        // The timer fires after the hook has returned and the sheet's loop is running. The locals
        // are still alive then, because ShowAboutBox does not return before the sheet ends.
        QTimer::singleShot(0, [&, sheet] {
            caption = GetWindowText(sheet);
            // The texts are controls of the page, not of the sheet, so the current page's window
            // has to be fetched first, and again after the tab changes.
            const HWND page = reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
            ASSERT_NE(page, nullptr);
            version = GetDlgItemText(page, ABOUT_VERSION_TEXT);
            platform = GetDlgItemText(page, ABOUT_PLATFORM_TEXT);
            build = GetDlgItemText(page, ABOUT_BUILD_TEXT);
            libraries = GetDlgItemText(page, ABOUT_LIBRARIES_TEXT);
            // The picture control holds the program's bitmap 217.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == "About")
                    for (QLabel* label : w->findChildren<QLabel*>())
                        if (!label->pixmap().isNull()) picture_size = label->pixmap().size();
            SaveWindowSnapshot(sheet, shots + "/about_sheet.png");
            // The last page is the Language page.
            SendMessage(sheet, PSM_SETCURSEL, 1, 0);
            const HWND second = reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
            if (second) language = GetDlgItemText(second, LANGUAGE_PAGE_EDIT);
            SaveWindowSnapshot(sheet, shots + "/about_sheet_language.png");
            // Ends the modal loop; without it ShowAboutBox would not return.
            SendMessage(sheet, WM_COMMAND, IDOK, 0);
        });
    };
    ShowAboutBox(nullptr);
    Dialog_hooks().Shown = nullptr;
    EXPECT_EQ(caption, u"About");
    EXPECT_EQ(version, u"Telnet Version: 7.3.299");
    EXPECT_EQ(platform.substr(0, 5), u"Linux");
    EXPECT_EQ(platform.find(u"Windows"), std::u16string::npos);
    EXPECT_EQ(build.substr(0, 7), u"Build: ");
    // "Build: " is 7 characters long, so a longer text has something after the label.
    EXPECT_GT(build.size(), 7u);
    const std::string libs = Utf16ToUtf8(libraries);
    EXPECT_NE(libs.find("Qt 6."), std::string::npos) << libs;
    EXPECT_NE(libs.find("ICU "), std::string::npos) << libs;
    EXPECT_NE(libs.find("OpenSSL 3."), std::string::npos) << libs;
    EXPECT_FALSE(language.empty()) << "the Language page follows the version page";
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    // The bitmap is loaded a second time straight from the resources, so the expected size follows
    // the resource instead of being written here.
    ASSERT_TRUE(LoadResourceBitmap(GetProgramResources(), ABOUT_PICTURE_BITMAP, &width, &height, &pixels));
    EXPECT_EQ(picture_size, QSize(width, height));
}

TEST_F(AboutSheetTest, TheProgramCarriesItsWindowIconAtBothSizes) {
    for (const int size : {16, 32}) {
        SCOPED_TRACE(size);
        const HICON icon = LoadResourceIcon(GetProgramResources(), 110, size);
        ASSERT_NE(icon, nullptr);
        int width = 0;
        int height = 0;
        const std::vector<std::uint32_t> pixels = GetIconPixels(icon, &width, &height);
        EXPECT_EQ(width, size);
        EXPECT_EQ(height, size);
        // Painted, not blank: some pixel is opaque.
        EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p >> 24) == 0xFF; }));
        DestroyIcon(icon);
    }
}

// A page that refuses OK keeps the sheet open; Cancel resets the pages that exist.
struct PageLog {
    std::vector<std::string> lines;
    // Cleared by the first refusal, so a page turns down one OK and accepts the next.
    bool refuse = true;
};

INT_PTR logging_page(HWND page, UINT message, WPARAM, LPARAM lparam) {
    // Null until WM_INITDIALOG has stored the log, hence the test for it before notifications are
    // handled.
    auto* log = reinterpret_cast<PageLog*>(GetWindowLongPtr(page, GWLP_USERDATA));
    if (message == WM_INITDIALOG) {
        // At WM_INITDIALOG the lparam is the page's description, whose own lParam carries the
        // PageLog. It is kept in the window's user data because later messages do not bring it.
        const auto* sheet_page = reinterpret_cast<const PROPSHEETPAGE*>(lparam);
        log = reinterpret_cast<PageLog*>(sheet_page->lParam);
        SetWindowLongPtr(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(log));
        log->lines.push_back("init " + std::to_string(GetDlgCtrlID(page)));
        return 1;
    }
    if (message == WM_NOTIFY && log) {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lparam);
        if (hdr->code == PSN_APPLY) {
            log->lines.push_back("apply");
            if (log->refuse) {
                log->refuse = false;
                // The verdict is the procedure's return value; this one makes the sheet stay open.
                return PSNRET_INVALID;
            }
            return PSNRET_NOERROR;
        }
        if (hdr->code == PSN_RESET) log->lines.push_back("reset");
        return 0;
    }
    return 0;
}

TEST_F(AboutSheetTest, PropertySheetAppliesOnlyMadePagesAndKeepsAnInvalidOneOpen) {
    DialogTemplate layout;
    layout.title = u"Page";
    layout.cx = 200;
    layout.cy = 100;
    PageLog first, second;
    // The second page would accept at once, so it cannot be the one that holds the sheet open.
    second.refuse = false;
    PROPSHEETHEADER header;
    header.caption = u"Sheet";
    for (PageLog* log : {&first, &second}) {
        PROPSHEETPAGE page;
        page.built = layout;
        page.proc = logging_page;
        page.lParam = reinterpret_cast<LPARAM>(log);
        header.pages.push_back(page);
    }
    int oks = 0;
    // Starts as true so that the check fails if the hook never ran. It has to be asked before OK,
    // while the sheet still exists.
    bool second_made_before_ok = true;
    Dialog_hooks().Shown = [&](HWND sheet, UINT) {
        QTimer::singleShot(0, [&, sheet] {
            second_made_before_ok = SendMessage(sheet, PSM_INDEXTOHWND, 1, 0) != 0;
            SendMessage(sheet, PSM_CHANGED, 0, 0);
            EXPECT_EQ(SendMessage(sheet, PSM_GETCHANGED, 0, 0), 1);
            ++oks;
            // The first page logs "apply" and refuses, so the sheet survives to receive the second
            // OK. That one is logged as another "apply" and accepted, and PropertySheet returns 1.
            SendMessage(sheet, WM_COMMAND, IDOK, 0);  // refused by the first page
            ++oks;
            SendMessage(sheet, WM_COMMAND, IDOK, 0);
        });
    };
    EXPECT_EQ(PropertySheet(header), 1);
    Dialog_hooks().Shown = nullptr;
    EXPECT_FALSE(second_made_before_ok) << "a page is made when its tab is first shown";
    EXPECT_EQ(first.lines, (std::vector<std::string>{"init 0", "apply", "apply"}));
    EXPECT_TRUE(second.lines.empty());

    // Fresh logs keep the lines of the first run out of the second.
    PageLog third;
    header.pages[0].lParam = reinterpret_cast<LPARAM>(&third);
    // The sheet now opens on the second page, so the first is never made. Cancel must then reach
    // the fourth log as "reset" and leave the third empty, with 0 as the sheet's result.
    header.start_page = 1;
    PageLog fourth;
    header.pages[1].lParam = reinterpret_cast<LPARAM>(&fourth);
    Dialog_hooks().Shown = [&](HWND sheet, UINT) {
        QTimer::singleShot(0, [sheet] { SendMessage(sheet, WM_COMMAND, IDCANCEL, 0); });
    };
    EXPECT_EQ(PropertySheet(header), 0);
    Dialog_hooks().Shown = nullptr;
    EXPECT_TRUE(third.lines.empty());
    EXPECT_EQ(fourth.lines, (std::vector<std::string>{"init 0", "reset"}));
}

TEST_F(AboutSheetTest, SheetWithoutAnyTemplateCannotBeMade) {
    PROPSHEETHEADER header;
    PROPSHEETPAGE page;
    page.module = GetProgramResources();
    // The page has no built layout and names a template the module is expected not to have. The
    // call must return -1, distinct from 1 for OK and 0 for Cancel, without opening a sheet that
    // nobody here would close.
    page.template_id = 9999;
    page.proc = logging_page;
    header.pages.push_back(page);
    EXPECT_EQ(PropertySheet(header), -1);
}

}  // namespace
