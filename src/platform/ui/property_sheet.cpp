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
#include <new>

// Runs a tabbed dialog whose state lives in PropertySheet for as long as the dialog does.
// PropertySheet copies the usable pages into a SheetState and starts a dialog with just OK and
// Cancel; sheet_proc adds the tab frame at WM_INITDIALOG and from then on answers the PSM_
// messages. A page's window is made when the page is first shown, or at once if it is premature.
// User clicks and PSM_SETCURSEL both go through switch_page, which asks the shown page first. The
// handle type here carries a page from CreatePropertySheetPage to PSM_ADDPAGE, which consumes it.
struct PropertySheetPageHandle {
    PROPSHEETPAGE page;
    DialogTemplate layout;
};

namespace {

constexpr int SHEET_MARGIN = 8;
constexpr int FRAME_INSET = 4;   // between the tab frame and a page
constexpr int BUTTON_WIDTH = 80;
constexpr int BUTTON_HEIGHT = 28;

// window stays null until ensure_page creates it, so loops over the pages must skip null ones.
struct SheetPage {
    PROPSHEETPAGE page;
    DialogTemplate layout;
    HWND window = nullptr;
};

struct SheetState {
    // Pages stay where they are while others come and go: a page procedure
    // may keep the PROPSHEETPAGE it got at WM_INITDIALOG.
    std::vector<std::unique_ptr<SheetPage>> pages;
    QTabWidget* tabs = nullptr;
    // Top-left corner of every page in the sheet, worked out at WM_INITDIALOG from the height of
    // the tab bar.
    POINT page_at{};
    // Index into pages and of the tab; -1 while no page is shown, as after the last one is
    // removed.
    int current = -1;
    bool changed = false;
    bool switching = false;  // our own change of the tab: no second kill-active
};

// Null until WM_INITDIALOG has stored the pointer; messages can arrive before that, so sheet_proc
// checks it.
SheetState* state_of(HWND sheet) { return reinterpret_cast<SheetState*>(GetWindowLongPtr(sheet, GWLP_USERDATA)); }

int page_count(const SheetState& s) { return static_cast<int>(s.pages.size()); }

// Creates the page's window on first use and returns the same one afterwards. The index must be
// valid. If creation fails the window stays null and the next call tries again.
HWND ensure_page(HWND sheet, SheetState& s, int index) {
    SheetPage& p = *s.pages[static_cast<std::size_t>(index)];
    if (!p.window) {
        // The page procedure gets the address of p.page, which holds good because each SheetPage
        // has its own allocation.
        p.window = CreateChildDialog(p.layout, sheet, s.page_at, p.page.proc, reinterpret_cast<LPARAM>(&p.page));
        // Tab and Shift+Tab walk the shown page's controls as well as OK and Cancel.
        if (p.window)
            SetWindowLongPtr(p.window, GWL_EXSTYLE,
                             GetWindowLongPtr(p.window, GWL_EXSTYLE) | static_cast<LONG_PTR>(WS_EX_CONTROLPARENT));
    }
    return p.window;
}

// setCurrentIndex emits currentChanged before it returns, so the flag has to be up around the
// call; otherwise the handler would take it for a user's click.
void set_tab(SheetState& s, int index) {
    if (!s.tabs || s.tabs->currentIndex() == index) return;
    s.switching = true;
    s.tabs->setCurrentIndex(index);
    s.switching = false;
}

// The shown page's answer to PSN_KILLACTIVE: true when it may be left.
bool may_leave(SheetState& s) {
    if (s.current < 0 || s.current >= page_count(s)) return true;
    const HWND page = s.pages[static_cast<std::size_t>(s.current)]->window;
    if (!page || !IsWindow(page)) return true;
    NMHDR kill{page, 0, PSN_KILLACTIVE};
    // An answer of 0 lets the page go; anything else keeps it.
    return SendMessage(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&kill)) == 0;
}

// Hides the other pages, records the new index, then moves the tab and tells the page it is
// active. It doesn't ask the page being left: callers that need its consent go through
// switch_page. When the window can't be created, the index and tab still change, but nothing is
// shown or notified.
void show_page(HWND sheet, SheetState& s, int index) {
    if (index < 0 || index >= page_count(s)) return;
    const HWND page = ensure_page(sheet, s, index);
    for (int i = 0; i < page_count(s); ++i)
        if (i != index && s.pages[static_cast<std::size_t>(i)]->window)
            ShowWindow(s.pages[static_cast<std::size_t>(i)]->window, SW_HIDE);
    s.current = index;
    set_tab(s, index);
    if (!page) return;
    ShowWindow(page, SW_SHOW);
    // Pages are siblings of the tab frame, not its children, so the page must be raised to lie
    // above it.
    if (const auto rec = find_window(page); rec && rec->widget) rec->widget->raise();
    NMHDR active{page, 0, PSN_SETACTIVE};
    SendMessage(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&active));
}

// Leaves the shown page for another when the shown one allows it.
bool switch_page(HWND sheet, SheetState& s, int index) {
    // Choosing the shown page again succeeds without sending it any notification.
    if (index == s.current) return true;
    if (!may_leave(s)) {
        // After a click the tab bar has already moved to the new tab, so a refusal must move it
        // back.
        set_tab(s, s.current);
        return false;
    }
    show_page(sheet, s, index);
    return true;
}

QString qt_text(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The frame fills the sheet less its margins and the button row; OK and
// Cancel sit in the bottom-right corner.
void lay_out(HWND sheet, SheetState& s) {
    // For a client area of 400 by 300 the frame is 384 by 248 at (8, 8) and ends at 256. The
    // buttons start at y 264, with OK at x 224 and Cancel at x 312.
    RECT client{};
    GetClientRect(sheet, &client);
    const int cx = client.right - client.left;
    const int cy = client.bottom - client.top;
    if (s.tabs)
        s.tabs->setGeometry(SHEET_MARGIN, SHEET_MARGIN, std::max(1, cx - 2 * SHEET_MARGIN),
                            std::max(1, cy - 3 * SHEET_MARGIN - BUTTON_HEIGHT));
    const int y = cy - SHEET_MARGIN - BUTTON_HEIGHT;
    MoveWindow(GetDlgItem(sheet, IDCANCEL), cx - SHEET_MARGIN - BUTTON_WIDTH, y, BUTTON_WIDTH, BUTTON_HEIGHT, TRUE);
    MoveWindow(GetDlgItem(sheet, IDOK), cx - 2 * SHEET_MARGIN - 2 * BUTTON_WIDTH, y, BUTTON_WIDTH, BUTTON_HEIGHT,
               TRUE);
}

// Width and height are taken separately: pages of 300 by 200 and 250 by 240 give 300 by 240.
void largest_template(const SheetState& s, int& width, int& height) {
    width = 0;
    height = 0;
    for (const auto& p : s.pages) {
        width = std::max(width, p->layout.cx);
        height = std::max(height, p->layout.cy);
    }
}

void add_tab(SheetState& s, const SheetPage& p) {
    if (!s.tabs) return;
    // The page's own title wins; the template's title is used when it is empty.
    const std::u16string& text = p.page.title.empty() ? p.layout.title : p.page.title;
    // The first tab added to an empty QTabWidget becomes current and emits currentChanged, which
    // must not count as a user's switch.
    s.switching = true;
    // The tab holds an empty widget; the real page is a separate dialog laid over the frame.
    s.tabs->addTab(new QWidget, qt_text(text));
    s.switching = false;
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
            for (const auto& p : s->pages) add_tab(*s, *p);
            int width = 0, height = 0;
            largest_template(*s, width, height);
            const int bar = s->tabs->tabBar()->sizeHint().height();
            // With a tab bar 30 high, pages start at (12, 42).
            s->page_at = POINT{SHEET_MARGIN + FRAME_INSET, SHEET_MARGIN + bar + FRAME_INSET};
            s->tabs->show();
            // The sheet grows to hold the frame; the buttons sit under it.
            RECT r{};
            GetWindowRect(sheet, &r);
            // With a largest page of 300 by 200 and a tab bar 30 high, the sheet becomes 324 by
            // 290: the height adds 8 of insets, 24 of margins and 28 for the buttons.
            const int sheet_cx = width + 2 * FRAME_INSET + 2 * SHEET_MARGIN;
            const int sheet_cy = height + bar + 2 * FRAME_INSET + 3 * SHEET_MARGIN + BUTTON_HEIGHT;
            MoveWindow(sheet, r.left, r.top, sheet_cx, sheet_cy, FALSE);
            // A sheet with a sizing border grows but never shrinks below the
            // size its pages need.
            if (GetWindowLongPtr(sheet, GWL_STYLE) & WS_THICKFRAME) rec->widget->setMinimumSize(rec->widget->size());
            lay_out(sheet, *s);
            // Connected after the tabs are added, so filling the frame switches nothing. The state
            // is looked up again at each signal, and the connection ends with the tab widget.
            QObject::connect(s->tabs, &QTabWidget::currentChanged, s->tabs, [sheet](int index) {
                SheetState* st = state_of(sheet);
                if (st && !st->switching && st->current != index) switch_page(sheet, *st, index);
            });
        }
        // Premature pages exist before the first is shown, in page order.
        for (int i = 0; i < page_count(*s); ++i)
            if (s->pages[static_cast<std::size_t>(i)]->page.flags & PSP_PREMATURE) ensure_page(sheet, *s, i);
        // show_page is called directly because current already names the start page, and
        // switch_page would return without showing it.
        show_page(sheet, *s, s->current);
        return 0;
    }
    case WM_SIZE:
        if (s) lay_out(sheet, *s);
        return 0;
    case WM_COMMAND:
        if (!s) return 0;
        if ((wparam & 0xFFFF) == IDOK) {
            // Only the shown page is asked whether it may be left. Then every page that has a
            // window gets PSN_APPLY in page order; pages never opened are skipped.
            if (!may_leave(*s)) return 1;
            for (int i = 0; i < page_count(*s); ++i) {
                const HWND page = s->pages[static_cast<std::size_t>(i)]->window;
                if (!page) continue;
                NMHDR apply{page, 0, PSN_APPLY};
                // The first refusal ends the round and keeps the sheet open; pages before it have
                // already applied.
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
            // Cancel doesn't ask the shown page for leave: pages with a window are told to reset,
            // and the sheet closes.
            for (const auto& p : s->pages) {
                if (!p->window) continue;
                NMHDR reset{p->window, 0, PSN_RESET};
                SendMessage(p->window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&reset));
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
        return s && switch_page(sheet, *s, static_cast<int>(wparam)) ? 1 : 0;
    case PSM_GETCURRENTPAGEHWND:
        return s && s->current >= 0 ? reinterpret_cast<INT_PTR>(s->pages[static_cast<std::size_t>(s->current)]->window)
                                    : 0;
    case PSM_INDEXTOHWND:
        // Also 0 for a page that has not been opened yet.
        return s && wparam < s->pages.size() ? reinterpret_cast<INT_PTR>(s->pages[wparam]->window) : 0;
    case PSM_GETPAGECOUNT:
        return s ? page_count(*s) : 0;
    case PSM_ADDPAGE: {
        auto* handle = reinterpret_cast<HPROPSHEETPAGE>(lparam);
        // On this 0 the handle still belongs to the caller. On success it is deleted below, so the
        // caller must not use or destroy it afterwards.
        if (!s || !handle) return 0;
        auto page = std::make_unique<SheetPage>();
        page->page = std::move(handle->page);
        page->layout = std::move(handle->layout);
        delete handle;
        s->pages.push_back(std::move(page));
        add_tab(*s, *s->pages.back());
        if (s->pages.back()->page.flags & PSP_PREMATURE) {
            ensure_page(sheet, *s, page_count(*s) - 1);
            // A premature page may come up visible, and would then cover the page being shown.
            if (HWND w = s->pages.back()->window) ShowWindow(w, SW_HIDE);
        }
        return 1;
    }
    case PSM_REMOVEPAGE: {
        const int index = static_cast<int>(wparam);
        if (!s || index < 0 || index >= page_count(*s)) return 0;
        // Held here until the case ends, so the PROPSHEETPAGE that the page procedure may have
        // kept outlives its window.
        std::unique_ptr<SheetPage> gone = std::move(s->pages[static_cast<std::size_t>(index)]);
        s->pages.erase(s->pages.begin() + index);
        if (s->tabs) {
            // Removing the current tab makes QTabWidget choose another and emit currentChanged;
            // the flag leaves that choice to the code below.
            s->switching = true;
            s->tabs->removeTab(index);
            s->switching = false;
        }
        if (gone->window) DestroyWindow(gone->window);
        // Removing page 1 while page 3 is shown makes current 2, which is still the same page.
        if (index < s->current) {
            --s->current;
        } else if (index == s->current) {
            // The shown page went: its predecessor takes its place.
            s->current = -1;
            // Removing shown page 2 shows page 1; removing shown page 0 shows the new page 0. With
            // no pages left, show_page returns at once and current stays -1.
            show_page(sheet, *s, std::max(0, index - 1));
        }
        set_tab(*s, s->current);
        return 1;
    }
    case PSM_RECALCPAGESIZES: {
        if (!s) return 0;
        int width = 0, height = 0;
        largest_template(*s, width, height);
        for (const auto& p : s->pages) {
            if (!p->window) continue;
            RECT r{};
            GetWindowRect(p->window, &r);
            // Pages only grow: one of 300 by 200 with a largest template of 280 by 240 becomes 300
            // by 240.
            if (r.right - r.left < width || r.bottom - r.top < height)
                MoveWindow(p->window, s->page_at.x, s->page_at.y, std::max<int>(width, r.right - r.left),
                           std::max<int>(height, r.bottom - r.top), TRUE);
        }
        return 1;
    }
    case PSM_GETTABRECT: {
        auto* out = reinterpret_cast<RECT*>(lparam);
        if (!s || !s->tabs || !out) return 0;
        // In the sheet's coordinates, not the screen's.
        const QRect g = s->tabs->geometry();
        *out = RECT{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
        return 1;
    }
    case WM_DESTROY:
        // Pages first, while the sheet still answers them.
        if (s)
            for (const auto& p : s->pages)
                if (p->window && IsWindow(p->window)) {
                    DestroyWindow(p->window);
                    p->window = nullptr;
                }
        return 0;
    default:
        return 0;
    }
}

// Carries the state and the callback through the dialog's single LPARAM; read only at
// WM_INITDIALOG.
struct SheetRun {
    SheetState* state;
    PFNPROPSHEETCALLBACK callback;
};

}  // namespace

// Null when the page has no procedure or its template can't be loaded. The caller owns the handle
// until PSM_ADDPAGE takes it or DestroyPropertySheetPage frees it.
HPROPSHEETPAGE CreatePropertySheetPage(const PROPSHEETPAGE& page) {
    if (!page.proc) return nullptr;
    std::optional<DialogTemplate> layout = page.built ? page.built : LoadDialogTemplate(page.module, page.template_id);
    if (!layout) return nullptr;
    auto* handle = new (std::nothrow) PropertySheetPageHandle{page, std::move(*layout)};
    return handle;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
    delete page;
    return TRUE;
}

// Returns -1 when no page is usable; the dialog itself ends with 1 for OK and 0 for Cancel.
INT_PTR PropertySheet(const PROPSHEETHEADER& header) {
    auto state = std::make_unique<SheetState>();
    for (const PROPSHEETPAGE& page : header.pages) {
        if (!page.proc) continue;
        std::optional<DialogTemplate> layout =
            page.built ? page.built : LoadDialogTemplate(page.module, page.template_id);
        if (!layout) continue;  // a page without its template is left out
        state->pages.push_back(std::make_unique<SheetPage>(SheetPage{page, std::move(*layout), nullptr}));
    }
    if (state->pages.empty()) return -1;
    // The start page is checked against the pages kept: with three in the header and one left out,
    // start_page 2 is out of range and the first page is shown.
    state->current = header.start_page < state->pages.size() ? static_cast<int>(header.start_page) : 0;
    DialogTemplate sheet;
    sheet.title = header.caption;
    // Only a starting size; WM_INITDIALOG resizes the sheet to fit its pages.
    sheet.cx = 200;
    sheet.cy = 120;
    // No position is given, since lay_out places the buttons.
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
    const PFNPROPSHEETCALLBACK callback = (header.flags & PSH_USECALLBACK) ? header.callback : nullptr;
    // No window exists yet, so the callback gets the template itself and can still change it.
    if (callback) callback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(&sheet));
    SheetRun run{state.get(), callback};
    // The callback sees the sheet once it exists, before its pages do.
    return DialogBoxIndirectParam(
        sheet, header.owner,
        [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> INT_PTR {
            if (message == WM_INITDIALOG) {
                auto* r = reinterpret_cast<SheetRun*>(lparam);
                // The sheet has no state at this point, so a PSM_ADDPAGE sent from the callback
                // returns 0 and leaves the handle with its sender.
                if (r->callback) r->callback(hwnd, PSCB_INITIALIZED, 0);
                // sheet_proc expects the SheetState in lparam, so the wrapper is taken off here.
                return sheet_proc(hwnd, message, wparam, reinterpret_cast<LPARAM>(r->state));
            }
            return sheet_proc(hwnd, message, wparam, lparam);
        },
        reinterpret_cast<LPARAM>(&run));
}
