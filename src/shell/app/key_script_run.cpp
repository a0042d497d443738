// The program's side of KELVARA_KEY_SCRIPT (key_player.h): the script read
// at start-up, and on its timer the keys played as Qt key events at the
// terminal window's widget, so they take the user's path through the
// platform's key translation, the message loop's pre-translation and the
// window procedure.
#include "foundation/config_refresh.h"
#include "foundation/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menus.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window.h"
#include "platform/ui/timers.h"
#include "platform/ui/window_widget_access.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/kelvara_app.h"
#include "platform/ui/dialog_key_sink.h"
#include "platform/ui/key_player.h"
#include "shell/app/keyboard_window.h"
#include "session/host_link_record.h"
#include "terminal/idle_loop.h"
#include "terminal/message_screens.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "terminal/notices.h"
#include "terminal/session_table.h"
#include "terminal/terminal_screen.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProgressBar>
#include <QClipboard>
#include <QCryptographicHash>
#include <QImage>
#include <QComboBox>
#include <QListWidget>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

void append_line(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line << '\n';
}

// Moves of a played drag: enough for the pan to count pixels as a hand does.
constexpr int DRAG_MOVES = 12;

class WidgetKeySink : public CDialogKeySink {
public:
    WidgetKeySink(QWidget* widget, std::string transcript, const CTerminalScreen* screen, HWND main_window)
        : CDialogKeySink(std::move(transcript)), widget_(widget), screen_(screen), main_window_(main_window) {}

    void PlayKey(const PlayedKey& key) override { PlayKeyAt(widget_, key); }

    void ShowNotice(int number) override { Display_popup_message(number); }
    std::vector<std::string> MenuLines() override {
        std::vector<std::string> lines;
        if (!g_pApplication) return lines;
        std::istringstream in(Utf16ToUtf8(DescribeMenu(g_pApplication->Menus().GetMainMenu())));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void SendCommand(int id) override {
        // Posted: a box the command shows must not run inside the script's timer.
        if (g_pApplication) PostMessage(g_pApplication->GetMainWindow(), WM_COMMAND, static_cast<WPARAM>(id), 0);
    }
    void PlayPointer(const KeyScriptStep::PointerAction& action) override {
        if (!widget_) return;
        const QPoint from = point(action.pixels, action.x, action.y);
        switch (action.kind) {
        case KeyScriptStep::PointerAction::click:
            mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
            mouse(QEvent::MouseButtonRelease, from, Qt::NoButton);
            break;
        case KeyScriptStep::PointerAction::double_click:
            // As a pointer reports one: press, release, the double click, release.
            mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
            mouse(QEvent::MouseButtonRelease, from, Qt::NoButton);
            mouse(QEvent::MouseButtonDblClick, from, Qt::LeftButton);
            mouse(QEvent::MouseButtonRelease, from, Qt::NoButton);
            break;
        case KeyScriptStep::PointerAction::drag: {
            const QPoint to = point(action.pixels, action.x2, action.y2);
            mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
            for (int i = 1; i <= DRAG_MOVES; ++i)
                mouse(QEvent::MouseMove, from + (to - from) * i / DRAG_MOVES, Qt::LeftButton);
            mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
            break;
        }
        case KeyScriptStep::PointerAction::hold:
            mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
            break;
        case KeyScriptStep::PointerAction::release:
            mouse(QEvent::MouseButtonRelease, from, Qt::NoButton);
            break;
        case KeyScriptStep::PointerAction::wheel: {
            const QPointF at(from);
            QWheelEvent event(at, widget_->mapToGlobal(at), QPoint(), QPoint(0, action.delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(widget_, &event);
            break;
        }
        }
    }
    bool Picture(const std::string& path) override {
        if (!main_window_) return false;
        UpdateWindow(main_window_);
        return SaveWindowSnapshot(main_window_, path);
    }
    bool TapKeyboard(const std::string& label) override {
        const CKeyboard* keyboard =
            g_pKeyboardSet ? g_pKeyboardSet->GetKeyboard(g_pKeyboardSet->GetCurrent()) : nullptr;
        QWidget* target = g_hKeyboardWnd ? WindowWidgetForInput(g_hKeyboardWnd) : nullptr;
        if (!keyboard || !target) return false;
        for (DWORD i = 0; i < keyboard->GetKeyCount(); ++i) {
            std::string text;
            KeyRect r;
            if (!keyboard->GetKeyLabel(static_cast<int>(i), &text) || text != label ||
                !keyboard->GetKeyRect(static_cast<int>(i), &r))
                continue;
            const QPointF at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(target, &press);
            QMouseEvent up(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                           Qt::NoModifier);
            QCoreApplication::sendEvent(target, &up);
            return true;
        }
        return false;
    }
    bool KeyboardPicture(const std::string& path) override {
        QWidget* main = main_window_ ? WindowWidgetForInput(main_window_) : nullptr;
        if (!main) return false;
        UpdateWindow(main_window_);
        QPixmap picture = main->grab();
        // The keyboard is a window of its own: painted where the desktop shows it.
        const CKeyboardDlg* keyboard = g_pKeyboardDlg;
        QWidget* dialog = keyboard && keyboard->IsShown() ? WindowWidgetForInput(keyboard->GetWindow()) : nullptr;
        if (dialog && dialog->isVisible()) {
            QPainter painter(&picture);
            painter.drawPixmap(main->mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0))), dialog->grab());
        }
        return picture.save(QString::fromStdString(path), "PNG");
    }
    void CloseWindow() override {
        QWidget* main = main_window_ ? WindowWidgetForInput(main_window_) : nullptr;
        if (!main) return;
        // The platform window's close takes the road of the window manager's
        // close request (a spontaneous close event), which the user's Alt+F4 sends.
        if (QWindow* window = main->window()->windowHandle())
            window->close();
        else
            main->window()->close();
    }
    void ResizeWindow(int width, int height) override {
        RECT window{};
        if (!main_window_ || !GetWindowRect(main_window_, &window)) return;
        MoveWindow(main_window_, window.left, window.top, width, height, TRUE);
    }
    // Keys the core has taken and its next pass will handle count too: a
    // pass hands typed keys on a slice at a time and leaves the rest to the
    // next one, which comes on the idle timer, not through the queue.
    bool WorkPending() override {
        return HasPendingMessages() || (Idle_depth == 0 && Key_available() && !Input_held_for_host());
    }
    bool HighlightShown() override { return screen_ && !screen_->GetInvertedRects().empty(); }
    std::vector<std::string> NoticeLines() override {
        // The notice's text is its lines of 20 cells, one after another;
        // placeholder cells (1) follow full-width characters.
        std::vector<std::string> lines;
        const char16_t* text = screen_ ? screen_->GetStatusText() : nullptr;
        if (!text) return lines;
        std::u16string all(text);
        for (char16_t& c : all)
            if (c == 1) c = u' ';
        for (std::size_t at = 0; at < all.size(); at += MESSAGE_SCREEN_WIDTH)
            lines.push_back(Utf16ToUtf8(all.substr(at, MESSAGE_SCREEN_WIDTH)));
        return lines;
    }
    std::vector<std::string> PopupMenuItems() override {
        std::vector<std::string> items;
        const auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return items;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator()) items.push_back(action->text().remove(QLatin1Char('&')).toStdString());
        return items;
    }
    std::string PictureDigest() override {
        // The terminal window: what the session shows, without the menu and status bars.
        if (!widget_) return {};
        // A page whose progress bar is up is still loading: its drawing has
        // not come to rest (the bar over a blank page is not the page).
        for (const QProgressBar* bar : widget_->findChildren<QProgressBar*>(QStringLiteral("kelvara-page-progress")))
            if (bar->isVisible()) return {};
        const QImage image = widget_->grab().toImage().convertToFormat(QImage::Format_RGB32);
        bool uniform = true;
        const QRgb first = image.isNull() ? 0 : image.pixel(0, 0);
        for (int y = 0; y < image.height() && uniform; ++y)
            for (int x = 0; x < image.width() && uniform; ++x) uniform = image.pixel(x, y) == first;
        if (uniform) return {};
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
        return hash.result().toHex().toStdString();
    }
    std::string WindowTitle() override { return main_window_ ? Utf16ToUtf8(GetWindowText(main_window_)) : std::string(); }
    std::string ConfigFile(const std::string& name, std::vector<std::string>* lines) override {
        const std::string path = ResolveFileNoCase(GetConfigurationFolder(), name);
        std::string reason;
        const std::optional<std::string> text = ReadRegularFile(path, KEY_SCRIPT_LIMIT, &reason);
        if (!text) return "the configuration folder's " + name + " cannot be read: " + reason;
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines->push_back(line);
        }
        return {};
    }

    std::string Where() override {
        if (!screen_) return "no screen";
        return "view " + std::to_string(screen_->GetViewRow()) + " " + std::to_string(screen_->GetViewColumn()) +
               " cursor " + std::to_string(screen_->GetCursorRow()) + " " +
               std::to_string(screen_->GetCursorColumn()) + " shown " + std::to_string(screen_->GetVisibleRows()) +
               "x" + std::to_string(screen_->GetVisibleColumns()) + " of " + std::to_string(screen_->GetRows()) + "x" +
               std::to_string(screen_->GetColumns());
    }

private:
    // The middle of a cell of the window, or a pixel as it stands.
    QPoint point(bool pixels, int x, int y) const {
        if (pixels || !screen_) return QPoint(x, y);
        const int width = std::max(screen_->GetCellWidth(), 1);
        const int height = std::max(screen_->GetCellHeight(), 1);
        return QPoint(screen_->GetLeftMargin() + x * width + width / 2,
                      screen_->GetTopMargin() + y * height + height / 2);
    }

    // At a point of the terminal window: to the child window there (an
    // on-screen button), else to the terminal window.
    void mouse(QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
        QWidget* target = widget_->childAt(at);
        if (!target) target = widget_;
        const QPointF local(target == widget_ ? at : target->mapFrom(widget_, at));
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, local, target->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }

    QWidget* widget_;
    const CTerminalScreen* screen_;
    HWND main_window_;
};

}  // namespace

void CAppKeys::load_key_script() {
    const std::string path = KeyScriptPathFromEnvironment();
    if (path.empty()) return;
    m_KeyTranscriptPath = path + ".out";
    std::remove(m_KeyTranscriptPath.c_str());
    std::string error;
    std::vector<KeyScriptStep> steps;
    if (ReadKeyScriptFile(path, &steps, &error)) {
        m_pKeyPlayer = std::make_unique<CKeyPlayer>(std::move(steps));
        // The dialog steps find dialogs by their template.
        CDialogKeySink::TrackShownDialogs();
        LogLine(0, SHELL_LOG_MASK, "Key script %s read.", path.c_str());
        return;
    }
    LogLine(3, SHELL_LOG_MASK, "Key script %s: %s.", path.c_str(), error.c_str());
    std::fprintf(stderr, "kelvara: key script %s: %s\n", path.c_str(), error.c_str());
    append_line(m_KeyTranscriptPath, "error: " + error);
    append_line(m_KeyTranscriptPath, "failed");
}

CAppKeys::CAppKeys(CKelvaraCE& app) : m_App(app) {}

CAppKeys::~CAppKeys() = default;

bool CAppKeys::KeyScriptPending() const { return m_pKeyPlayer && !m_pKeyPlayer->Done(); }

void CAppKeys::play_key_script() {
    // Never inside itself: a step may run a nested wait that plays on.
    if (m_bPlayingKeys) return;
    struct Playing {
        bool& flag;
        explicit Playing(bool& f) : flag(f) { flag = true; }
        ~Playing() { flag = false; }
    } playing(m_bPlayingKeys);
    if (!m_pKeyPlayer || m_pKeyPlayer->Done() || !m_App.m_pScreen) {
        KillTimer(m_App.m_hMainWnd, TIMER_KEY_SCRIPT);
        return;
    }
    // The screen as the user sees it: rows of the character array, each
    // followed by its terminator cell.
    std::vector<std::string> rows;
    const char16_t* cells = m_App.m_pScreen->GetCharacterArray();
    const std::size_t columns = static_cast<std::size_t>(std::max(m_App.m_pScreen->GetColumns(), 0));
    for (int r = 0; cells && r < m_App.m_pScreen->GetRows(); ++r) {
        const std::size_t start = static_cast<std::size_t>(r) * (columns + 1);
        if (start + columns > m_App.m_pScreen->GetCellCapacity()) break;
        std::u16string row(cells + start, columns);
        for (char16_t& c : row)
            if (c == 0) c = u' ';
        rows.push_back(Utf16ToUtf8(row));
    }
    const TelnetSession* session = Get_telnet_session(Current_session);
    const bool connected = session && session->state == TELNET_CONNECTED;
    WidgetKeySink sink(WindowWidgetForInput(m_App.m_hTerminalWnd), m_KeyTranscriptPath, m_App.m_pScreen,
                       m_App.m_hMainWnd);
    if (m_pKeyPlayer->Tick(GetTickCount(), connected, rows, sink)) {
        KillTimer(m_App.m_hMainWnd, TIMER_KEY_SCRIPT);
        LogLine(0, SHELL_LOG_MASK, "Key script ended%s.", m_pKeyPlayer->Failed() ? " early: a wait gave up" : "");
    }
}
