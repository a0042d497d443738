// Screen metrics, text measuring, activation, snapshots and simulated keys,
// all answered by Qt on the GUI thread.
#include "platform/ui/system_metrics.h"

#include "platform/ui/ui_internal.h"
#include "platform/ui/virtual_keys.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QStyleHints>

namespace {

// Turns window handles into Qt widgets and puts the question or the action to Qt. The calls that
// take a window go through this lookup, which gives null for an unknown window or one owned by
// another thread, so they fail instead of touching a widget from the wrong thread. Fonts, text
// measuring and keys then go to the content widget through input_widget, while activation and
// snapshots use the outer widget. Screen sizes come from the primary screen, and nothing is
// remembered between calls.
WindowWidget* widget_of(HWND hwnd) {
    const auto rec = find_window(hwnd);
    if (!rec || rec->thread_id != GetCurrentThreadId()) return nullptr;
    return rec->widget;
}

// The widget that receives the window's keys and shows its text.
QWidget* input_widget(HWND hwnd) {
    WindowWidget* w = widget_of(hwnd);
    if (!w) return nullptr;
    return w->Content() ? w->Content() : w;
}

// Without a screen a plausible 800 by 600 is returned, so that callers computing a layout do not
// get zero sizes.
QRect screen_rect(bool available) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return QRect(0, 0, 800, 600);
    return available ? screen->availableGeometry() : screen->geometry();
}

struct KeyName {
    UINT vk;
    int qt_key;
};

// Virtual key codes of the function keys are consecutive, so VK_F1 + n stands for F(n+1): VK_F1 +
// 10 is F11. Letters and digits are left to qt_key_of.
constexpr KeyName KEY_NAMES[] = {
    {VK_RETURN, Qt::Key_Return}, {VK_ESCAPE, Qt::Key_Escape}, {VK_TAB, Qt::Key_Tab},
    {VK_SPACE, Qt::Key_Space},   {VK_BACK, Qt::Key_Backspace}, {VK_DELETE, Qt::Key_Delete},
    {VK_INSERT, Qt::Key_Insert}, {VK_HOME, Qt::Key_Home},      {VK_END, Qt::Key_End},
    {VK_PRIOR, Qt::Key_PageUp},  {VK_NEXT, Qt::Key_PageDown},  {VK_LEFT, Qt::Key_Left},
    {VK_UP, Qt::Key_Up},         {VK_RIGHT, Qt::Key_Right},    {VK_DOWN, Qt::Key_Down},
    {VK_F1, Qt::Key_F1},         {VK_F10, Qt::Key_F10},        {VK_F12, Qt::Key_F12},
    {VK_F1 + 1, Qt::Key_F2},     {VK_F1 + 2, Qt::Key_F3},      {VK_F1 + 3, Qt::Key_F4},
    {VK_F5, Qt::Key_F5},         {VK_F1 + 5, Qt::Key_F6},      {VK_F1 + 6, Qt::Key_F7},
    {VK_F1 + 7, Qt::Key_F8},     {VK_F1 + 8, Qt::Key_F9},      {VK_F1 + 10, Qt::Key_F11},
    {VK_SHIFT, Qt::Key_Shift},   {VK_CONTROL, Qt::Key_Control}, {VK_MENU, Qt::Key_Alt},
};

// Returns 0 for a code without a Qt key, which SimulateKeyPress takes as "text only". Lower-case
// letter codes are not accepted as letters, since virtual keys use those numbers for other keys.
int qt_key_of(UINT vk) {
    for (const KeyName& k : KEY_NAMES)
        if (k.vk == vk) return k.qt_key;
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return static_cast<int>(vk);  // Qt uses the same codes
    return 0;
}

}  // namespace

UINT GetDoubleClickTime() {
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // The hint is used when it is positive; otherwise 500 milliseconds stand in.
    return interval > 0 ? static_cast<UINT>(interval) : 500;
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN:
        return screen_rect(false).width();
    case SM_CYSCREEN:
        return screen_rect(false).height();
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    default:
        return 0;
    }
}

BOOL GetWorkArea(RECT* out) {
    if (!out) return FALSE;
    const QRect r = screen_rect(true);
    out->left = r.left();
    out->top = r.top();
    // A RECT's right and bottom lie one past the last pixel, whereas QRect::right() is the last
    // pixel itself: for left 0 and width 1920 this gives 1920, where r.right() would give 1919.
    out->right = r.left() + r.width();
    out->bottom = r.top() + r.height();
    return TRUE;
}

BOOL GetWindowTextExtent(HWND hwnd, std::u16string_view text, SIZE* out) {
    QWidget* w = input_widget(hwnd);
    if (!w || !out) return FALSE;
    const QFontMetrics metrics(w->font());
    // The advance width is where the next character would start, not the extent of the ink. An
    // empty text has width 0 but still gets the line height.
    out->cx = metrics.horizontalAdvance(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
    out->cy = metrics.lineSpacing();
    return TRUE;
}

BOOL SetWindowFontFace(HWND hwnd, const std::u16string& face, int pixel_height, int weight, bool italic) {
    WindowWidget* outer = widget_of(hwnd);
    QWidget* w = input_widget(hwnd);
    if (!outer || !w) return FALSE;
    // Starts from the font in use, so an empty face or a height of 0 or less leaves that property
    // alone. Weight and italics have no such "keep" value and are set on every call.
    QFont font = w->font();
    if (!face.empty()) font.setFamily(QString::fromUtf16(face.data(), static_cast<qsizetype>(face.size())));
    if (pixel_height > 0) font.setPixelSize(pixel_height);
    // Weights collapse to two: 600 and above is bold, and anything lower, 0 and 500 included, is
    // normal.
    font.setBold(weight >= 600);
    font.setItalic(italic);
    // On the window and on the control inside it, which shows and measures the text.
    outer->setFont(font);
    w->setFont(font);
    return TRUE;
}

BOOL SetForegroundWindow(HWND hwnd) {
    WindowWidget* w = widget_of(hwnd);
    if (!w) return FALSE;
    // A child's handle raises and activates the top-level window around it. TRUE means that the
    // request was made; the window system may still decide otherwise.
    QWidget* top = w->window();
    top->raise();
    top->activateWindow();
    return TRUE;
}

HWND GetForegroundWindow() {
    if (!is_gui_thread()) return nullptr;
    // The active window may be a plain Qt window that is not a WindowWidget; the cast then gives
    // null, as it does when no window is active.
    auto* active = dynamic_cast<WindowWidget*>(QApplication::activeWindow());
    return active ? active->Handle() : nullptr;
}

bool SaveWindowSnapshot(HWND hwnd, const std::string& png_path) {
    WindowWidget* w = widget_of(hwnd);
    const auto rec = find_window(hwnd);
    if (!w || !rec) return false;
    // The client area: without the menu bar and the status bar.
    const int top = client_top(*rec);
    // With a height of 400, a top of 24 and a bottom inset of 22, the picture is 354 high. A
    // window too small for its bars gives height 0, not a negative one.
    const QRect client(0, top, w->width(), std::max(0, w->height() - top - client_bottom_inset(*rec)));
    return w->grab(client).save(QString::fromStdString(png_path), "PNG");
}

bool SaveWholeWindowSnapshot(HWND hwnd, const std::string& png_path, RECT* picture, RECT* client) {
    WindowWidget* w = widget_of(hwnd);
    const auto rec = find_window(hwnd);
    if (!w || !rec) return false;
    // The picture is saved first, so on failure `picture` and `client` stay as the caller left
    // them.
    if (!w->grab().save(QString::fromStdString(png_path), "PNG")) return false;
    if (picture) *picture = RECT{0, 0, w->width(), w->height()};
    if (client) {
        const int top = client_top(*rec);
        *client = RECT{0, top, w->width(), std::max(top, w->height() - client_bottom_inset(*rec))};
    }
    return true;
}

BOOL SimulateKeyPress(HWND hwnd, UINT vk, std::u16string_view text, bool shift) {
    QWidget* target = input_widget(hwnd);
    const int key = qt_key_of(vk);
    // Either a known key or some text is enough; with neither there is nothing to send.
    if (!target || (key == 0 && text.empty())) return FALSE;
    const QString chars = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    const Qt::KeyboardModifiers modifiers = shift ? Qt::ShiftModifier : Qt::NoModifier;
    // Qt reports Shift+Tab as its own key, Backtab, so the pair is translated here to reach the
    // same handlers. Text without a known key goes out as Key_unknown.
    const int qt_key = (vk == VK_TAB && shift) ? static_cast<int>(Qt::Key_Backtab) : (key ? key : static_cast<int>(Qt::Key_unknown));
    QKeyEvent press(QEvent::KeyPress, qt_key, modifiers, chars);
    // sendEvent returns after the handlers have run, so the event can live on the stack, and their
    // effects are visible to the check that follows.
    QCoreApplication::sendEvent(target, &press);
    // The press may have destroyed the window (a dialog that ended).
    if (!window_alive(hwnd)) return TRUE;
    QKeyEvent release(QEvent::KeyRelease, qt_key, modifiers, chars);
    QCoreApplication::sendEvent(target, &release);
    return TRUE;
}

// Both 'a' and 'A' use the virtual key 'A', the latter with Shift; a character such as '!' has no
// virtual key here and travels as text alone. Typing stops at the first press that cannot be
// delivered, for instance when an earlier one closed the window, and the characters before it stay
// typed.
BOOL SimulateTyping(HWND hwnd, std::u16string_view text) {
    for (char16_t c : text) {
        UINT vk = 0;
        if (c >= u'a' && c <= u'z') vk = static_cast<UINT>(c - u'a' + u'A');
        else if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) vk = c;
        else if (c == u' ') vk = VK_SPACE;
        if (!SimulateKeyPress(hwnd, vk, std::u16string_view(&c, 1), c >= u'A' && c <= u'Z')) return FALSE;
    }
    return TRUE;
}
