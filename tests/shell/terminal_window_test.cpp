// The main and terminal windows on Qt's offscreen platform: the terminal
// window paints the screen object's cells and follows the main window's
// size, the screen's view refitted to it.
#include "app_window_fixture.h"
#include "platform/ui/input_method.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window_messages.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window.h"
#include "platform/ui/window_widget_access.h"
#include "session/host_link_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "shell/app/app_globals.h"
#include "shell/app/kelvara_app.h"
#include "support/resource_dll.h"
#include "support/temp_dir.h"
#include "platform/dib_image.h"
#include "platform/pe_resources.h"
#include "platform/text.h"
#include "shell/app/terminal_window.h"
#include "terminal/emulator.h"
#include "terminal/host_services.h"
#include "terminal/key_tables.h"
#include "terminal/message_screens.h"
#include "terminal/pending_input.h"
#include "terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QWidget>
#include <QKeyEvent>

#include <cstdlib>
#include <vector>

namespace {

class TerminalWindowTest : public AppWindowTest {
protected:
    QImage snapshot(HWND hwnd) {
        QCoreApplication::processEvents();
        const std::string path = dir_.file("shot.png");
        if (!SaveWindowSnapshot(hwnd, path)) return {};
        return QImage(QString::fromStdString(path));
    }

    test_support::TempDir dir_;
};

TEST_F(TerminalWindowTest, PaintsTheScreenObjectsCells) {
    CTerminalScreen* screen = application_->GetScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(g_pTerminalScreen, screen);
    ShowWindow(application_->GetTerminalWindow(), SW_SHOWNA);
    screen->SetFontSize(screen->GetFontSize());
    for (int column = 0; column < 10; ++column) {
        *screen->CellCharAt(1, column) = u' ';
        *screen->CellAttrAt(1, column) = MakeScreenAttribute(15, 4);  // white on blue
    }
    screen->RenderCells(false, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, true);
    UpdateWindow(application_->GetTerminalWindow());
    const QImage image = snapshot(application_->GetTerminalWindow());
    ASSERT_FALSE(image.isNull());
    const int x = screen->ColumnToX(4, false) + screen->GetCellWidth() / 2;
    const int y = screen->RowToY(1, false) + screen->GetCellHeight() / 2;
    EXPECT_EQ(QColor(image.pixel(x, y)), QColor(0, 0, 255));
    // A cell outside the blue run keeps the black background.
    const int y0 = screen->RowToY(3, false) + screen->GetCellHeight() / 2;
    EXPECT_EQ(QColor(image.pixel(x, y0)), QColor(0, 0, 0));
}

TEST_F(TerminalWindowTest, FollowsTheMainWindowsSize) {
    CTerminalScreen* screen = application_->GetScreen();
    ShowWindow(application_->GetTerminalWindow(), SW_SHOWNA);
    MoveWindow(application_->GetMainWindow(), 0, 0, 400, 300, TRUE);
    QCoreApplication::processEvents();
    const int small_view = screen->GetVisibleColumns();
    EXPECT_LT(small_view, 80);
    MoveWindow(application_->GetMainWindow(), 0, 0, 1200, 800, TRUE);
    QCoreApplication::processEvents();
    RECT main_client, terminal_client;
    GetClientRect(application_->GetMainWindow(), &main_client);
    GetClientRect(application_->GetTerminalWindow(), &terminal_client);
    EXPECT_EQ(terminal_client.right, main_client.right);
    EXPECT_EQ(terminal_client.bottom, main_client.bottom);
    // The view shows as many columns as the window now holds.
    EXPECT_GT(screen->GetVisibleColumns(), small_view);
}

TEST_F(TerminalWindowTest, MainWindowTakesTheScreensSizeAtStartAndOnEveryChange) {
    CTerminalScreen* screen = application_->GetScreen();
    ShowWindow(application_->GetTerminalWindow(), SW_SHOWNA);
    struct SizeRow {
        const char* name;
        int rows, columns;
    };
    // The first row is the size the window starts with.
    const SizeRow rows[] = {{"start 80x24", 24, 80}, {"132x27", 27, 132}, {"back to 80x24", 24, 80}, {"80x25", 25, 80}};
    for (const SizeRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.columns != screen->GetColumns() || row.rows != screen->GetRows()) {
            ASSERT_TRUE(screen->Resize(row.rows, row.columns));
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(screen->GetVisibleColumns(), row.columns);
        EXPECT_EQ(screen->GetVisibleRows(), row.rows);
        EXPECT_EQ(screen->GetViewColumn(), 0);
        EXPECT_EQ(screen->GetViewRow(), 0);
        RECT main_client, terminal_client;
        GetClientRect(application_->GetMainWindow(), &main_client);
        GetClientRect(application_->GetTerminalWindow(), &terminal_client);
        EXPECT_EQ(main_client.right, screen->GetCellWidth() * (row.columns + 2));
        EXPECT_EQ(main_client.bottom, screen->GetCellHeight() * (row.rows + 2));
        EXPECT_EQ(terminal_client.right, main_client.right);
        EXPECT_EQ(terminal_client.bottom, main_client.bottom);
        // The view does not move: the cursor's far corner is on the screen.
        screen->MoveCursor(row.rows - 1, row.columns - 1);
        EXPECT_TRUE(screen->IsCellVisible(row.rows - 1, row.columns - 1));
        EXPECT_EQ(screen->GetViewColumn(), 0);
    }
}

TEST_F(TerminalWindowTest, WheelStepsBelowANotchAddUpBeforeTheyScroll) {
    CTerminalScreen* screen = application_->GetScreen();
    ASSERT_NE(screen, nullptr);
    const HWND terminal = application_->GetTerminalWindow();
    // 28 rows in a window of about 12.
    ASSERT_TRUE(screen->Resize(28, 80));
    screen->SetFontSize(screen->GetFontSize());
    MoveWindow(application_->GetMainWindow(), 0, 0, 640, 200, TRUE);
    MoveWindow(terminal, 0, 0, 640, 200, TRUE);
    screen->SetFontSize(screen->GetFontSize());
    ASSERT_LT(screen->GetVisibleRows(), 20);
    screen->SetViewOrigin(5, 0);
    Reset_terminal_wheel();
    struct Step {
        int delta;
        int view_row;
    } steps[] = {
        {40, 5}, {40, 5}, {40, 4},      // three thirds of a notch towards the top
        {-120, 5},                     // a whole notch back
        {-60, 5}, {60, 5}, {60, 4},    // the other way drops the half notch kept
        {-360, 7},                     // three notches at once
    };
    for (const Step& step : steps) {
        SendMessage(terminal, WM_MOUSEWHEEL, MakeWParam(0, step.delta), 0);
        EXPECT_EQ(screen->GetViewRow(), step.view_row) << step.delta;
    }
}

void count_click(int, void* user_data) { ++*static_cast<int*>(user_data); }

TEST_F(TerminalWindowTest, ButtonCommandsRunTheButtonsCallback) {
    const HWND terminal = application_->GetTerminalWindow();
    int clicks = 0;
    const int id = CreateScreenButton(0, 0, 0, "Go", 1, 1, 0, count_click, &clicks);
    ASSERT_GE(id, 43000);
    CTerminalScreen* screen = application_->GetScreen();
    const HWND button = reinterpret_cast<HWND>(screen->FindButton(id)->m_hWnd);
    ASSERT_TRUE(IsWindow(button));
    EXPECT_EQ(GetParent(button), terminal);
    EXPECT_EQ(GetWindowText(button), u"Go");
    // The caption is in the screen's font: its face and character height.
    const QWidget* widget = WindowWidgetForInput(button);
    ASSERT_NE(widget, nullptr);
    const ScreenFontDescription& screen_font = screen->GetFontDescription();
    ASSERT_NE(screen_font.height, 0);
    EXPECT_EQ(widget->font().pixelSize(), std::abs(screen_font.height));
    if (!screen_font.face.empty()) {
        EXPECT_EQ(widget->font().family(), QString::fromStdU16String(screen_font.face));
    }
    SendMessage(terminal, WM_COMMAND, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(button));
    EXPECT_EQ(clicks, 1);
    // Another command id is no button's.
    SendMessage(terminal, WM_COMMAND, 44000, 0);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(RemoveScreenButton(id));
    EXPECT_FALSE(IsWindow(button));
}

// A size message for the main window puts every button of the shown session
// back on its cell, even when the terminal window keeps its size.
TEST_F(TerminalWindowTest, MainWindowSizeMessagePutsTheButtonsBackOnTheirCells) {
    const HWND terminal = application_->GetTerminalWindow();
    ShowWindow(terminal, SW_SHOWNA);
    const int id = CreateScreenButton(0, 0, 0, "Here", 2, 3, 0, nullptr, nullptr);
    ASSERT_GE(id, 43000);
    const HWND button = reinterpret_cast<HWND>(application_->GetScreen()->FindButton(id)->m_hWnd);
    ASSERT_TRUE(IsWindow(button));
    RECT placed{};
    ASSERT_TRUE(GetWindowRect(button, &placed));
    MoveWindow(button, 0, 0, placed.right - placed.left, placed.bottom - placed.top, TRUE);
    RECT moved{};
    ASSERT_TRUE(GetWindowRect(button, &moved));
    ASSERT_NE(moved.left, placed.left);
    RECT client{};
    GetClientRect(application_->GetMainWindow(), &client);
    SendMessage(application_->GetMainWindow(), WM_SIZE, 0,
                static_cast<LPARAM>((client.bottom << 16) | (client.right & 0xFFFF)));
    RECT after{};
    ASSERT_TRUE(GetWindowRect(button, &after));
    EXPECT_EQ(after.left, placed.left);
    EXPECT_EQ(after.top, placed.top);
    EXPECT_TRUE(RemoveScreenButton(id));
}

// A bitmap button is owner-drawn: the terminal window paints the picture of
// RESOURCE.BIN named by the button on WM_DRAWITEM, one pixel in.
TEST_F(TerminalWindowTest, ABitmapButtonShowsItsPictureFromTheResourceFile) {
    test_support::TempDir folder;
    if (!test_support::build_resource_dll(folder.path()))
        GTEST_SKIP() << "the cross binutils (binutils-mingw-w64-x86-64) are not installed";
    const std::string kept_install = Install_folder;
    const std::u16string kept_config = GlobalValues.config_folder;
    Install_folder = folder.path();
    GlobalValues.config_folder = Utf8ToUtf16(folder.path());
    const HWND terminal = application_->GetTerminalWindow();
    ShowWindow(terminal, SW_SHOWNA);
    const int id = CreateScreenBitmapButton(0, 0, 0, "palette", 1, 1, nullptr, nullptr);
    ASSERT_GE(id, 43000);
    CTerminalScreen* screen = application_->GetScreen();
    const CScreenButton* made = screen->FindButton(id);
    ASSERT_TRUE(made->m_bBitmap);
    const HWND button = reinterpret_cast<HWND>(made->m_hWnd);
    ASSERT_TRUE(IsWindow(button));
    std::vector<std::uint8_t> bytes;
    std::string error;
    DibImage expected;
    ASSERT_TRUE(FindPeResource(folder.file("RESOURCE.BIN"), u"#2", u"PALETTE", &bytes, &error)) << error;
    ASSERT_TRUE(DecodeDib(bytes.data(), bytes.size(), &expected, &error)) << error;
    RECT place{};
    ASSERT_TRUE(GetWindowRect(button, &place));
    EXPECT_EQ(place.right - place.left, expected.width + 2);
    EXPECT_EQ(place.bottom - place.top, expected.height + 2);
    const QImage image = snapshot(button);
    ASSERT_FALSE(image.isNull());
    // Inside the two-pixel edge the button shows the picture's pixels.
    int checked = 0;
    for (int y = 1; y < expected.height - 1; ++y)
        for (int x = 1; x < expected.width - 1; ++x, ++checked)
            ASSERT_EQ(QColor(image.pixel(x + 1, y + 1)),
                      QColor(expected.pixels[static_cast<std::size_t>(y * expected.width + x)]))
                << x << "," << y;
    EXPECT_GT(checked, 0);
    EXPECT_TRUE(RemoveScreenButton(id));
    Install_folder = kept_install;
    GlobalValues.config_folder = kept_config;
}

bool remote_control_on() { return true; }

// While a console has remote control the local pointer and keys are
// swallowed (with the lock line shown); the wheel and the console's own
// button clicks (lParam -1) still act.
TEST_F(TerminalWindowTest, RemoteControlSwallowsLocalClicksAndKeys) {
    CTerminalScreen* screen = application_->GetScreen();
    ASSERT_NE(screen, nullptr);
    const HWND terminal = application_->GetTerminalWindow();
    int clicks = 0;
    const int id = CreateScreenButton(0, 0, 0, "Go", 1, 1, 0, count_click, &clicks);
    ASSERT_GE(id, 43000);
    const auto saved = Host_link().SM_is_remote_control_active;
    Host_link().SM_is_remote_control_active = remote_control_on;
    const struct {
        const char* name;
        UINT message;
        bool swallowed;
    } cases[] = {
        {"key down", WM_KEYDOWN, true},
        {"system key up", WM_SYSKEYUP, true},
        {"left button down", WM_LBUTTONDOWN, true},
        {"double click", WM_LBUTTONDBLCLK, true},
        {"mouse move", WM_MOUSEMOVE, true},
        {"on-screen keyboard key", 9239, true},
        {"injected key down", 9453, true},
        {"key after the key-mode tables", 9457, true},
        {"wheel", WM_MOUSEWHEEL, false},
        {"paint", WM_PAINT, false},
        {"character", WM_CHAR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Remote_control_swallows(c.message), c.swallowed);
    }
    // A button-down on a cell starts no drag; the lock line is up.
    SendMessage(terminal, WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(20, 20));
    EXPECT_FALSE(screen->GetDragPanState().dragging);
    EXPECT_TRUE(Message_screen().Message_screen_showing);
    SendMessage(terminal, WM_COMMAND, static_cast<WPARAM>(id), 0);
    EXPECT_EQ(clicks, 0);
    SendMessage(terminal, WM_COMMAND, static_cast<WPARAM>(id), -1);
    EXPECT_EQ(clicks, 1);
    Host_link().SM_is_remote_control_active = saved;
    Reset_message_screens();
    SendMessage(terminal, WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(20, 20));
    EXPECT_TRUE(screen->GetDragPanState().dragging);
    SendMessage(terminal, WM_LBUTTONUP, 0, MakeLParam(20, 20));
    EXPECT_TRUE(RemoveScreenButton(id));
}

TEST_F(TerminalWindowTest, ProbeAnswerAndTerminateEndTheWindows) {
    const HWND main = application_->GetMainWindow();
    EXPECT_EQ(static_cast<std::uint32_t>(SendMessage(main, 1025, 0, 0)), 0x4B764C72u);
    SendMessage(main, 2023, 0, 0);
    EXPECT_EQ(g_bShutdown, 1);
    EXPECT_FALSE(IsWindow(main));
    // A second terminate does nothing.
    application_->OnMainWindowMessage(main, 2023, 0, 0);
}

// Records the keys its idle pass takes from the queue: what the terminal
// window's key path handed to the session.
class KeyTakingEmulator : public CEmulator {
public:
    explicit KeyTakingEmulator(std::vector<WORD>* keys) : CEmulator(nullptr, 0), keys_(keys) {}
    int OnIdle() override {
        while (Key_available()) keys_->push_back(Read_key());
        return 0;
    }

private:
    std::vector<WORD>* keys_;
};

class TerminalKeyPathTest : public AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        Reset_pending_input();
        Set_default_key_tables();
        Current_session = 0;
        application_->AdoptEmulator(0, new KeyTakingEmulator(&keys_));
        widget_ = WindowWidgetForInput(application_->GetTerminalWindow());
        ASSERT_NE(widget_, nullptr);
    }
    void TearDown() override {
        Reset_pending_input();
        AppWindowTest::TearDown();
    }
    // The program's loop over what is queued now: take, pre-translate,
    // dispatch. Qt's own loop is not run: it would dispatch the messages
    // without the program's pre-translation.
    void pump() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) continue;
            PreTranslateAppMessage(msg, 0);
        }
    }
    void type(int key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(widget_, &press);
        pump();
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(widget_, &release);
        pump();
    }

    std::vector<WORD> keys_;
    QWidget* widget_ = nullptr;
};

TEST_F(TerminalKeyPathTest, KeyDownAndItsCharacterGiveOneKey) {
    type(Qt::Key_A, QStringLiteral("a"));
    type(Qt::Key_1, QStringLiteral("1"));
    EXPECT_EQ(keys_, (std::vector<WORD>{'a', '1'}));
    // The character closed the key: the next key-down is not skipped.
    EXPECT_FALSE(g_bCharKeySeen);
    // A key whose table entry is no character is taken at its key-down.
    type(Qt::Key_F5, QString());
    ASSERT_EQ(keys_.size(), 3u);
    EXPECT_EQ(keys_[2], static_cast<WORD>(Key_table_entry(0x74, 0)));
}

TEST_F(TerminalKeyPathTest, InputMethodCommitOfThreeCharactersGivesThreeKeys) {
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u00E9\u00E0\u00FC"));  // é à ü
    QCoreApplication::sendEvent(widget_, &commit);
    pump();
    EXPECT_EQ(keys_, (std::vector<WORD>{0xE9, 0xE0, 0xFC}));
}

// Asks the widget where the input method is to show composed text, as the
// platform's input-method support does.
QRect composition_rectangle(QWidget* widget) {
    QInputMethodQueryEvent query(Qt::ImCursorRectangle);
    QCoreApplication::sendEvent(widget, &query);
    return query.value(Qt::ImCursorRectangle).toRect();
}

TEST_F(TerminalKeyPathTest, ComposedTextShowsAtTheScreensCursor) {
    CTerminalScreen* screen = application_->GetScreen();
    ASSERT_NE(screen, nullptr);
    ShowWindow(application_->GetTerminalWindow(), SW_SHOWNA);
    screen->SetFontSize(screen->GetFontSize());
    struct Case {
        const char* name;
        int row, column;
    } cases[] = {{"second row, tenth column", 1, 9}, {"moved to the fifth row, first column", 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen->MoveCursor(c.row, c.column);
        // A composition begins with its first pre-edit text; a commit ends it.
        QInputMethodEvent preedit(QStringLiteral("e'"), {});
        QCoreApplication::sendEvent(widget_, &preedit);
        const QRect where = composition_rectangle(widget_);
        EXPECT_EQ(where.left(), screen->ColumnToX(c.column, false));
        EXPECT_EQ(where.top(), screen->RowToY(c.row, false));
        EXPECT_EQ(where.height(), screen->GetCellHeight());
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("\u00E9"));  // é
        QCoreApplication::sendEvent(widget_, &commit);
        pump();
    }
    // Each composition typed its one committed character.
    EXPECT_EQ(keys_, (std::vector<WORD>{0xE9, 0xE9}));
}

// Composed text belongs to the terminal window, also when its composition
// began in the main window.
TEST_F(TerminalKeyPathTest, ACompositionBegunInTheMainWindowMovesToTheTerminalWindow) {
    SetFocus(nullptr);
    ASSERT_EQ(GetFocus(), nullptr);
    QInputMethodEvent preedit(QStringLiteral("ka"), {});
    QCoreApplication::sendEvent(WindowWidgetForInput(application_->GetMainWindow()), &preedit);
    EXPECT_EQ(GetFocus(), application_->GetTerminalWindow());
}

}  // namespace
