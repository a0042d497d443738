// The toolbar class over QToolBar: each button is a QAction whose picture is
// cut from an added strip and whose tip came from the parent. Commands reach
// the parent as WM_COMMAND, as a menu's do.
#include "platform/ui/toolbar.h"

#include "platform/ui/resource_module.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/window.h"
#include "platform/ui/window_messages.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include <map>
#include <mutex>
#include <vector>

namespace {

// Runs a toolbar window class on per-window records kept in one map. WM_CREATE puts a QToolBar
// into the window and adds the record, later messages look the record up and act on it, and
// WM_DESTROY drops it. Order matters for the program: pictures must be added before the buttons
// that show them, and the parent must be ready to answer WM_NOTIFY while buttons are being added,
// because a button's icon and tip are taken at that moment. Clicks travel the other way, from the
// QAction to the parent.
constexpr int PICTURE_SIZE = 16;

// Separators have entries in buttons too, so an index into it is the position the program counted
// when it added them.
struct Toolbar {
    QToolBar* bar = nullptr;
    std::vector<QImage> pictures;
    struct Button {
        int command = 0;
        bool separator = false;
        QAction* action = nullptr;
    };
    std::vector<Button> buttons;
};

// A std::map keeps references to its records valid while other toolbars come and go, so a handler
// can hold one until its own window's record is erased.
std::map<HWND, Toolbar>& toolbars() {
    static std::map<HWND, Toolbar> map;
    return map;
}

QString qtext(const char16_t* s) {
    if (!s) return {};
    std::size_t n = 0;
    while (s[n]) ++n;
    return QString::fromUtf16(s, static_cast<qsizetype>(n));
}

// The system's standard pictures, in their strip order; places the style
// has no picture for stay empty.
std::vector<QImage> standard_pictures() {
    const QStyle* style = QApplication::style();
    const auto picture = [&](QStyle::StandardPixmap which) {
        // pixmap() may return a picture smaller than asked for, or a larger one on a dense screen,
        // so scaled() forces the exact square.
        return style->standardIcon(which).pixmap(PICTURE_SIZE, PICTURE_SIZE).toImage().scaled(PICTURE_SIZE, PICTURE_SIZE);
    };
    // STD_PRINT is the last place, so this makes 14 + 1 = 15 pictures. Each place is filled, even
    // without a style picture, to keep the indices after it right.
    std::vector<QImage> out(STD_PRINT + 1);
    for (QImage& i : out) {
        i = QImage(PICTURE_SIZE, PICTURE_SIZE, QImage::Format_ARGB32);
        i.fill(Qt::transparent);
    }
    out[STD_DELETE] = picture(QStyle::SP_TrashIcon);
    out[STD_FILENEW] = picture(QStyle::SP_FileIcon);
    out[STD_FILEOPEN] = picture(QStyle::SP_DialogOpenButton);
    out[STD_FILESAVE] = picture(QStyle::SP_DialogSaveButton);
    out[STD_HELP] = picture(QStyle::SP_DialogHelpButton);
    return out;
}

// Asks the parent for a button's tip.
QString tip_of(HWND hwnd, int command) {
    const HWND parent = GetParent(hwnd);
    if (!parent || !(GetWindowLongPtr(hwnd, GWL_STYLE) & TBSTYLE_TOOLTIPS)) return {};
    NMTTDISPINFO info;
    info.hdr.hwndFrom = hwnd;
    info.hdr.idFrom = static_cast<UINT_PTR>(command);
    info.hdr.code = TTN_GETDISPINFO;
    SendMessage(parent, WM_NOTIFY, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(&info));
    // Index 79 is the last of the 80 characters; ending the array there keeps qtext from reading
    // past it when the parent filled it completely.
    info.szText[79] = 0;
    return info.lpszText ? qtext(info.lpszText) : qtext(info.szText);
}

LRESULT toolbar_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CREATE) {
        const auto rec = find_window(hwnd);
        if (!rec || !rec->widget) return -1;
        Toolbar t;
        t.bar = new QToolBar;
        t.bar->setIconSize(QSize(PICTURE_SIZE, PICTURE_SIZE));
        // Without focus, a click on a button leaves the keyboard where it was.
        t.bar->setFocusPolicy(Qt::NoFocus);
        rec->widget->SetContent(t.bar);
        rec->widget->setFocusPolicy(Qt::NoFocus);
        toolbars()[hwnd] = t;
        return 0;
    }
    auto it = toolbars().find(hwnd);
    if (it == toolbars().end()) return DefWindowProc(hwnd, message, wparam, lparam);
    Toolbar& t = it->second;
    // Separators are passed over, since their idCommand could equal a real button's.
    const auto find_button = [&](int command) -> Toolbar::Button* {
        for (Toolbar::Button& b : t.buttons)
            if (!b.separator && b.command == command) return &b;
        return nullptr;
    };
    switch (message) {
    case TB_BUTTONSTRUCTSIZE:
        return 0;
    case TB_ADDBITMAP: {
        const auto* add = reinterpret_cast<const TBADDBITMAP*>(lparam);
        if (!add) return -1;
        const int first = static_cast<int>(t.pictures.size());
        if (add->hInst == HINST_COMMCTRL) {
            if (add->nID != IDB_STD_SMALL_COLOR) return -1;
            for (const QImage& i : standard_pictures()) t.pictures.push_back(i);
            return first;
        }
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;
        if (!LoadResourceBitmap(add->hInst, static_cast<UINT>(add->nID), &width, &height, &pixels)) return -1;
        // This image only wraps the pixels vector, which dies with this case; strip.copy below
        // gives each picture its own memory.
        const QImage strip(reinterpret_cast<const uchar*>(pixels.data()), width, height, width * 4, QImage::Format_ARGB32);
        // Pictures are squares as high as the strip: 64 by 16 holds 64 / 16 = 4, so a request for
        // 6 adds 4. A height of 0 adds none.
        const int count = std::min(static_cast<int>(wparam), height > 0 ? width / height : 0);
        for (int i = 0; i < count; ++i)
            t.pictures.push_back(strip.copy(i * height, 0, height, height).scaled(PICTURE_SIZE, PICTURE_SIZE));
        return first;
    }
    case TB_ADDBUTTONS: {
        const auto* buttons = reinterpret_cast<const TBBUTTON*>(lparam);
        if (!buttons) return FALSE;
        for (std::size_t i = 0; i < wparam; ++i) {
            const TBBUTTON& b = buttons[i];
            Toolbar::Button added;
            added.command = b.idCommand;
            if (b.fsStyle & BTNS_SEP) {
                added.separator = true;
                added.action = t.bar->addSeparator();
            } else {
                QIcon icon;
                // An index outside the added pictures still gives a button, with an empty icon.
                if (b.iBitmap >= 0 && static_cast<std::size_t>(b.iBitmap) < t.pictures.size())
                    icon = QIcon(QPixmap::fromImage(t.pictures[static_cast<std::size_t>(b.iBitmap)]));
                added.action = t.bar->addAction(icon, QString());
                added.action->setEnabled((b.fsState & TBSTATE_ENABLED) != 0);
                added.action->setToolTip(tip_of(hwnd, b.idCommand));
                const int command = b.idCommand;
                // The window and command are captured by value, as b belongs to the caller; the
                // parent is looked up at each click.
                QObject::connect(added.action, &QAction::triggered, [hwnd, command] {
                    if (const HWND parent = GetParent(hwnd))
                        SendMessage(parent, WM_COMMAND, MakeWParam(command, 0), reinterpret_cast<LPARAM>(hwnd));
                });
            }
            t.buttons.push_back(added);
        }
        return TRUE;
    }
    case TB_ENABLEBUTTON: {
        Toolbar::Button* b = find_button(static_cast<int>(wparam));
        if (!b) return FALSE;
        // Only the low word decides: 0x10000 has a low word of 0 and disables the button.
        b->action->setEnabled(LowWord(static_cast<DWORD>(lparam)) != 0);
        return TRUE;
    }
    case TB_ISBUTTONENABLED: {
        Toolbar::Button* b = find_button(static_cast<int>(wparam));
        return b && b->action->isEnabled() ? TRUE : FALSE;
    }
    case TB_BUTTONCOUNT:
        return static_cast<LRESULT>(t.buttons.size());
    case TB_COMMANDTOINDEX:
        // Separators count in the index: with button 10, a separator and button 20, command 20 is
        // at index 2.
        for (std::size_t i = 0; i < t.buttons.size(); ++i)
            if (!t.buttons[i].separator && t.buttons[i].command == static_cast<int>(wparam)) return static_cast<LRESULT>(i);
        return -1;
    case TB_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lparam);
        if (!r || wparam >= t.buttons.size()) return FALSE;
        // QRect's right and bottom lie inside the rectangle, RECT's just outside: left 0 and width
        // 24 give right() 23, stored as 24.
        const QRect g = t.bar->actionGeometry(t.buttons[wparam].action);
        *r = RECT{g.left(), g.top(), g.right() + 1, g.bottom() + 1};
        return TRUE;
    }
    case TB_AUTOSIZE: {
        // Without a parent this stays zero and the toolbar gets width 0.
        RECT client{};
        if (const HWND parent = GetParent(hwnd)) GetClientRect(parent, &client);
        MoveWindow(hwnd, 0, 0, client.right - client.left, t.bar->sizeHint().height(), TRUE);
        return 0;
    }
    case WM_DESTROY:
        // This ends the life of t, so nothing may use it afterwards.
        toolbars().erase(it);
        return 0;
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

}  // namespace

void ensure_toolbar_class() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASS wc;
        wc.lpfnWndProc = toolbar_proc;
        wc.lpszClassName = TOOLBARCLASSNAME;
        RegisterClass(&wc);
    });
}

std::u16string ToolbarButtonTip(HWND toolbar, int command) {
    const auto it = toolbars().find(toolbar);
    if (it == toolbars().end()) return {};
    for (const Toolbar::Button& b : it->second.buttons)
        if (!b.separator && b.command == command) {
            const QString tip = b.action->toolTip();
            return std::u16string(reinterpret_cast<const char16_t*>(tip.utf16()), static_cast<std::size_t>(tip.size()));
        }
    return {};
}
