// Property sheets (see the header): the sheet is a built dialog holding a
// QTabWidget frame; the pages are child dialogs laid over its page area and
// shown one at a time.
#include "platform/ui/property_sheet.h"

#include "platform/ui/ui_internal.h"
#include "platform/ui/window.h"

#include <QTabBar>
#include <QTabWidget>

#include <algorithm>
#include <memory>

namespace {

constexpr int SHEET_MARGIN = 8;
constexpr int FRAME_INSET = 4;   // between the tab frame and a page
constexpr int BUTTON_WIDTH = 80;
constexpr int BUTTON_HEIGHT = 28;

struct SheetPage {
    PROPSHEETPAGE page;
    DialogTemplate layout;
    HWND window = nullptr;
};

struct SheetState {
    std::vector<SheetPage> pages;
    QTabWidget* tabs = nullptr;
    POINT page_at{};
    int current = -1;
    bool changed = false;
};

SheetState* state_of(HWND sheet) { return reinterpret_cast<SheetState*>(GetWindowLongPtr(sheet, GWLP_USERDATA)); }

HWND ensure_page(HWND sheet, SheetState& s, int index) {
    SheetPage& p = s.pages[static_cast<std::size_t>(index)];
    if (!p.window) {
        p.window = CreateChildDialog(p.layout, sheet, s.page_at, p.page.proc, reinterpret_cast<LPARAM>(&p.page));
        // Tab and Shift+Tab walk the shown page's controls as well as OK and Cancel.
        if (p.window)
            SetWindowLongPtr(p.window, GWL_EXSTYLE,
                             GetWindowLongPtr(p.window, GWL_EXSTYLE) | static_cast<LONG_PTR>(WS_EX_CONTROLPARENT));
    }
    return p.window;
}

void show_page(HWND sheet, SheetState& s, int index) {
    if (index < 0 || index >= static_cast<int>(s.pages.size())) return;
    const HWND page = ensure_page(sheet, s, index);
    for (int i = 0; i < static_cast<int>(s.pages.size()); ++i)
        if (i != index && s.pages[static_cast<std::size_t>(i)].window)
            ShowWindow(s.pages[static_cast<std::size_t>(i)].window, SW_HIDE);
    s.current = index;
    if (s.tabs && s.tabs->currentIndex() != index) s.tabs->setCurrentIndex(index);
    if (!page) return;
    ShowWindow(page, SW_SHOW);
    if (const auto rec = find_window(page); rec && rec->widget) rec->widget->raise();
    NMHDR active{page, 0, PSN_SETACTIVE};
    SendMessage(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&active));
}

INT_PTR sheet_proc(HWND sheet, UINT message, WPARAM wparam, LPARAM lparam) {
    SheetState* s = state_of(sheet);
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtr(sheet, GWLP_USERDATA, lparam);
        s = reinterpret_cast<SheetState*>(lparam);
        const auto rec = find_window(sheet);
        if (rec && rec->widget) {
            s->tabs = new QTabWidget(rec->widget);
            for (const SheetPage& p : s->pages) {
                const std::u16string& text = p.page.title.empty() ? p.layout.title : p.page.title;
                s->tabs->addTab(new QWidget, QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
            }
            int width = 0, height = 0;
            for (const SheetPage& p : s->pages) {
                width = std::max(width, p.layout.cx);
                height = std::max(height, p.layout.cy);
            }
            const int bar = s->tabs->tabBar()->sizeHint().height();
            s->tabs->setGeometry(SHEET_MARGIN, SHEET_MARGIN, width + 2 * FRAME_INSET, height + bar + 2 * FRAME_INSET);
            s->page_at = POINT{SHEET_MARGIN + FRAME_INSET, SHEET_MARGIN + bar + FRAME_INSET};
            s->tabs->show();
            // The sheet grows to hold the frame; the buttons sit under it.
            RECT r{};
            GetWindowRect(sheet, &r);
            const int sheet_cx = width + 2 * FRAME_INSET + 2 * SHEET_MARGIN;
            const int sheet_cy = height + bar + 2 * FRAME_INSET + 3 * SHEET_MARGIN + BUTTON_HEIGHT;
            MoveWindow(sheet, r.left, r.top, sheet_cx, sheet_cy, FALSE);
            const int y = sheet_cy - SHEET_MARGIN - BUTTON_HEIGHT;
            MoveWindow(GetDlgItem(sheet, IDCANCEL), sheet_cx - SHEET_MARGIN - BUTTON_WIDTH, y, BUTTON_WIDTH,
                       BUTTON_HEIGHT, FALSE);
            MoveWindow(GetDlgItem(sheet, IDOK), sheet_cx - 2 * SHEET_MARGIN - 2 * BUTTON_WIDTH, y, BUTTON_WIDTH,
                       BUTTON_HEIGHT, FALSE);
            QObject::connect(s->tabs, &QTabWidget::currentChanged, s->tabs,
                             [sheet](int index) {
                                 if (SheetState* st = state_of(sheet); st && st->current != index)
                                     show_page(sheet, *st, index);
                             });
        }
        show_page(sheet, *s, s->current);
        return 0;
    }
    case WM_COMMAND:
        if (!s) return 0;
        if ((wparam & 0xFFFF) == IDOK) {
            for (int i = 0; i < static_cast<int>(s->pages.size()); ++i) {
                const HWND page = s->pages[static_cast<std::size_t>(i)].window;
                if (!page) continue;
                NMHDR apply{page, 0, PSN_APPLY};
                if (SendMessage(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&apply)) == PSNRET_INVALID) {
                    // The page said why in a box; the user corrects it there.
                    show_page(sheet, *s, i);
                    return 1;
                }
            }
            EndDialog(sheet, 1);
            return 1;
        }
        if ((wparam & 0xFFFF) == IDCANCEL) {
            for (SheetPage& p : s->pages) {
                if (!p.window) continue;
                NMHDR reset{p.window, 0, PSN_RESET};
                SendMessage(p.window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&reset));
            }
            EndDialog(sheet, 0);
            return 1;
        }
        return 0;
    case PSM_CHANGED:
        if (s) s->changed = true;
        return 1;
    case PSM_GETCHANGED:
        return s && s->changed ? 1 : 0;
    case PSM_SETCURSEL:
        if (s) show_page(sheet, *s, static_cast<int>(wparam));
        return 1;
    case PSM_GETCURRENTPAGEHWND:
        return s && s->current >= 0 ? reinterpret_cast<INT_PTR>(s->pages[static_cast<std::size_t>(s->current)].window) : 0;
    case PSM_INDEXTOHWND:
        return s && wparam < s->pages.size() ? reinterpret_cast<INT_PTR>(s->pages[wparam].window) : 0;
    default:
        return 0;
    }
}

}  // namespace

INT_PTR PropertySheet(const PROPSHEETHEADER& header) {
    auto state = std::make_unique<SheetState>();
    for (const PROPSHEETPAGE& page : header.pages) {
        if (!page.proc) continue;
        std::optional<DialogTemplate> layout = page.built ? page.built : LoadDialogTemplate(page.module, page.template_id);
        if (!layout) continue;  // a page without its template is left out
        state->pages.push_back(SheetPage{page, std::move(*layout), nullptr});
    }
    if (state->pages.empty()) return -1;
    state->current = header.start_page < state->pages.size() ? static_cast<int>(header.start_page) : 0;
    DialogTemplate sheet;
    sheet.title = header.caption;
    sheet.cx = 200;
    sheet.cy = 120;
    auto button = [](int id, const char16_t* text, DWORD extra) {
        DialogItemTemplate b;
        b.class_name = WC_BUTTON;
        b.id = id;
        b.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | extra;
        b.cx = BUTTON_WIDTH;
        b.cy = BUTTON_HEIGHT;
        b.text = text;
        return b;
    };
    sheet.items.push_back(button(IDOK, u"OK", BS_DEFPUSHBUTTON));
    sheet.items.push_back(button(IDCANCEL, u"Cancel", BS_PUSHBUTTON));
    return DialogBoxIndirectParam(sheet, header.owner, sheet_proc, reinterpret_cast<LPARAM>(state.get()));
}
