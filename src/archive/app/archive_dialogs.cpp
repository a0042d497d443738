// The Archive program's dialogs (see archive_dialogs.h).
#include "archive/app/archive_dialogs.h"

#include "archive/app/archive_app.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/window_widget_access.h"

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace {

// A command's id: the low word of wParam.
int command_id(WPARAM wparam) { return static_cast<int>(wparam & 0xFFFF); }

// The icon as the window frame shows it.
QIcon qt_icon(HICON icon) {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels = GetIconPixels(icon, &width, &height);
    if (pixels.empty() || width <= 0 || height <= 0) return {};
    // QImage only wraps the pixel vector, which dies on return, so the icon is built from a copy
    // with memory of its own.
    QImage image(reinterpret_cast<const uchar*>(pixels.data()), width, height, QImage::Format_ARGB32);
    return QIcon(QPixmap::fromImage(image.copy()));
}

// The icon goes to two places: the picture control inside the dialog and the frame of the window.
// Without a widget for the dialog only the control gets it.
void show_program_icon(HWND dialog, HICON large, HICON small) {
    if (large) SendDlgItemMessage(dialog, IDC_PROGRAM_ICON, STM_SETICON, reinterpret_cast<WPARAM>(large), 0);
    QWidget* frame = WindowWidgetForInput(dialog);
    if (!frame) return;
    QIcon icon = qt_icon(large);
    if (small) icon.addPixmap(qt_icon(small).pixmap(16, 16));
    frame->window()->setWindowIcon(icon);
}

// The dialog's menu of its own, on the right button: the About item. (The
// window frame's menu belongs to the window manager here.)
void add_about_item(HWND dialog) {
    const std::u16string about = ArchiveString(101);
    QWidget* frame = WindowWidgetForInput(dialog);
    // Without the text or the widget the dialog simply has no menu.
    if (about.empty() || !frame) return;
    frame->setContextMenuPolicy(Qt::CustomContextMenu);
    const QString text = QString::fromUtf16(about.data(), static_cast<qsizetype>(about.size()));
    // With frame as the context object the connection ends together with the widget. The text is
    // captured by value, because this function has returned long before the first right click.
    QObject::connect(frame, &QWidget::customContextMenuRequested, frame, [dialog, text, frame](const QPoint& at) {
        QMenu menu(frame);
        menu.setObjectName(QStringLiteral("archive_dialog_menu"));
        QAction* item = menu.addAction(text);
        // exec returns null when the menu is dismissed, so nothing is sent then. SendMessage comes
        // back only after OnDialogMessage has run the About dialog to its end.
        if (menu.exec(frame->mapToGlobal(at)) == item) SendMessage(dialog, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    });
}

}  // namespace

// ---- what to do ----

CArchiveDlg::CArchiveDlg() {
    // Loaded once for the life of the object and freed in the destructor, as the picture control
    // goes on using the handle while the dialog is shown.
    m_hIcon = LoadResourceIcon(ArchiveResources(), IDR_MAINFRAME, 32);
}

CArchiveDlg::~CArchiveDlg() {
    if (m_hIcon) DestroyIcon(m_hIcon);
}

INT_PTR CArchiveDlg::DoModal() { return ShowObjectDialog(nullptr, IDD_ARCHIVE_DIALOG, this, ArchiveResources()); }

BOOL CArchiveDlg::OnInitDialog(HWND dialog) {
    add_about_item(dialog);
    HICON small = LoadResourceIcon(ArchiveResources(), IDR_MAINFRAME, 16);
    show_program_icon(dialog, m_hIcon, small);
    // The small icon can go at once, since its pixels were copied into the QIcon; m_hIcon must
    // stay, because the control was given the handle itself.
    if (small) DestroyIcon(small);
    PositionDialog(dialog, nullptr);
    // Both flags start at 0, so import is checked at first. If both were set, export all would win
    // here.
    const int checked = m_bExportAll ? IDC_EXPORT_ALL : m_bExportSelected ? IDC_EXPORT_SELECTED : IDC_IMPORT;
    CheckDlgButton(dialog, checked, BST_CHECKED);
    return TRUE;
}

// Import has no flag of its own: it is the case where both reads give 0. The buttons are read
// before EndDialog, and the caller looks at the flags after DoModal returns.
void CArchiveDlg::OnOK(HWND dialog) {
    m_bExportAll = IsDlgButtonChecked(dialog, IDC_EXPORT_ALL) == BST_CHECKED;
    m_bExportSelected = IsDlgButtonChecked(dialog, IDC_EXPORT_SELECTED) == BST_CHECKED;
    EndDialog(dialog, IDOK);
}

INT_PTR CArchiveDlg::OnDialogMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(dialog);
    case WM_SYSCOMMAND:
        // The About command and the 15 ids after it.
        if ((wparam & 0xFFF0) == IDM_ABOUTBOX) {
            CAboutDlg about;
            about.DoModal(dialog);
            return TRUE;
        }
        // FALSE leaves other system commands, such as closing the window, to the default handling.
        return FALSE;
    case WM_COMMAND:
        if (command_id(wparam) == IDOK) {
            OnOK(dialog);
            return TRUE;
        }
        if (command_id(wparam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- which settings ----

bool BuildExportSelection(const BOOL checked[ARCHIVE_CATEGORY_COUNT], DWORD* selection) {
    // Built in a local array, so a call with nothing checked leaves the caller's list as it was.
    // The extra slot is for the end number when every category is checked.
    DWORD chosen[ARCHIVE_CATEGORY_COUNT + 1];
    int n = 0;
    for (int c = 0; c < ARCHIVE_CATEGORY_COUNT; ++c)
        if (checked[c]) chosen[n++] = static_cast<DWORD>(c);
    if (n == 0) return false;
    chosen[n++] = ARCHIVE_SELECTION_END;
    // With boxes 1 and 3 checked, n is 3 and the list becomes 1, 3, end. Older entries behind the
    // end number stay but no longer count.
    std::copy(chosen, chosen + n, selection);
    return true;
}

INT_PTR CSelectExports::DoModal(HWND owner) {
    return ShowObjectDialog(owner, IDD_SELECT_EXPORTS, this, ArchiveResources());
}

// Moves the states between the check boxes and m_bCategory: to the array when save is true, to the
// boxes otherwise. The control ids must run in category order without gaps, so category 3 is
// control 1006.
void CSelectExports::DoDataExchange(HWND dialog, bool save) {
    for (int c = 0; c < ARCHIVE_CATEGORY_COUNT; ++c) {
        if (save) m_bCategory[c] = IsDlgButtonChecked(dialog, IDC_FIRST_CATEGORY + c) == BST_CHECKED;
        else CheckDlgButton(dialog, IDC_FIRST_CATEGORY + c, m_bCategory[c] ? BST_CHECKED : BST_UNCHECKED);
    }
}

BOOL CSelectExports::OnInitDialog(HWND dialog) {
    // The boxes start from the list itself. With the list that ResetExportSelection sets, 0, 1, 2,
    // 3 and 6 are checked and the others are clear.
    for (int c = 0; c < ARCHIVE_CATEGORY_COUNT; ++c)
        m_bCategory[c] = ArchiveCategoryInSelection(static_cast<DWORD>(c), m_pSelection);
    DoDataExchange(dialog, false);
    PositionDialog(dialog, nullptr);
    return TRUE;
}

void CSelectExports::OnOK(HWND dialog) {
    DoDataExchange(dialog, true);
    if (!BuildExportSelection(m_bCategory, m_pSelection)) {
        // Nothing to export: the dialog stays.
        const std::u16string text = ArchiveString(113);
        const std::u16string caption = ArchiveString(112);
        MessageBox(dialog, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
        // Returning without EndDialog keeps the dialog open with the user's boxes as they are.
        return;
    }
    EndDialog(dialog, IDOK);
}

INT_PTR CSelectExports::OnDialogMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(dialog);
    case WM_COMMAND:
        if (command_id(wparam) == IDOK) {
            OnOK(dialog);
            return TRUE;
        }
        if (command_id(wparam) == IDCANCEL) {
            // The list is written only on OK, so Cancel leaves it unchanged.
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- About ----

CAboutDlg::~CAboutDlg() {
    if (m_hIcon) DestroyIcon(m_hIcon);
}

INT_PTR CAboutDlg::DoModal(HWND owner) { return ShowObjectDialog(owner, IDD_ABOUTBOX, this, ArchiveResources()); }

INT_PTR CAboutDlg::OnDialogMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        // Loaded on first show and kept, so showing the same object again reuses the handle and
        // the destructor has only one to free.
        if (!m_hIcon) m_hIcon = LoadResourceIcon(ArchiveResources(), IDR_MAINFRAME, 32);
        if (m_hIcon) SendDlgItemMessage(dialog, IDC_PROGRAM_ICON, STM_SETICON, reinterpret_cast<WPARAM>(m_hIcon), 0);
        PositionDialog(dialog, nullptr);
        return TRUE;
    }
    case WM_COMMAND:
        if (command_id(wparam) == IDOK || command_id(wparam) == IDCANCEL) {
            // Either button closes the box, and its id becomes the result of DoModal.
            EndDialog(dialog, command_id(wparam));
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}
