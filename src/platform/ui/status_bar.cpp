// The status bar class: its parts are labels in a row, the last one
// followed by the size grip when the style asks for it.
#include "platform/ui/status_bar.h"

#include "platform/text.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/window_messages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSizeGrip>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Keeps one record per status window and mirrors it in a row of Qt labels. CreateStatusWindow
// makes the window, stores its record and calls rebuild, and from then on status_proc finds the
// record by handle and answers the part and text messages from it. The edges, texts and labels run
// in parallel, one entry per part, so a change in the number of parts has to go through rebuild,
// while new edges for the same number take resize_parts. WM_DESTROY drops the record and has the
// parent laid out again.
struct StatusBar {
    QWidget* row = nullptr;
    std::vector<int> edges{-1};
    std::vector<std::u16string> texts{std::u16string()};
    std::vector<QLabel*> labels;
    bool grip = false;
};

// A std::map does not move its entries, so a reference to one bar stays good while others are
// added, until that bar's own entry is erased. There is no lock, as this runs on the GUI thread.
std::map<HWND, StatusBar>& bars() {
    static std::map<HWND, StatusBar> map;
    return map;
}

QString qtext(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

void rebuild(HWND hwnd, StatusBar& bar) {
    auto* layout = static_cast<QHBoxLayout*>(bar.row->layout());
    for (QLabel* label : bar.labels) delete label;
    bar.labels.clear();
    // Deleting a label also takes its item out of the layout, so what this loop still finds is the
    // size grip of the previous build.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) delete w;
        delete item;
    }
    int left = 0;
    for (std::size_t i = 0; i < bar.edges.size(); ++i) {
        auto* label = new QLabel(qtext(bar.texts[i]), bar.row);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        const int edge = bar.edges[i];
        if (edge < 0) {
            layout->addWidget(label, 1);
        } else {
            // Edges are positions from the left and labels need widths, so each width is the
            // distance from the last fixed edge: edges 100, 250, -1 give widths 100 and 150 and a
            // last label that stretches. An edge left of the previous one gives width 0.
            label->setFixedWidth(std::max(0, edge - left));
            layout->addWidget(label, 0);
            left = edge;
        }
        bar.labels.push_back(label);
    }
    if (bar.grip) layout->addWidget(new QSizeGrip(bar.row), 0, Qt::AlignBottom | Qt::AlignRight);
    (void)hwnd;
}

// The same number of parts at new edges: the labels stay and take their
// new widths. The main window sets the parts at every layout, and a label
// made afresh costs a show and a relayout of the whole bar each time.
void resize_parts(StatusBar& bar) {
    auto* layout = static_cast<QHBoxLayout*>(bar.row->layout());
    int left = 0;
    for (std::size_t i = 0; i < bar.edges.size(); ++i) {
        QLabel* label = bar.labels[i];
        const int edge = bar.edges[i];
        if (edge < 0) {
            // A fixed width sets both the minimum and the maximum, so a part that was fixed before
            // must have both opened again or it could not stretch.
            label->setMinimumWidth(0);
            label->setMaximumWidth(QWIDGETSIZE_MAX);
            layout->setStretchFactor(label, 1);
        } else {
            label->setFixedWidth(std::max(0, edge - left));
            layout->setStretchFactor(label, 0);
            left = edge;
        }
    }
}

LRESULT status_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto it = bars().find(hwnd);
    // Messages sent while CreateWindowEx is still running arrive before the record is stored and
    // get the default handling.
    if (it == bars().end()) return DefWindowProc(hwnd, message, wparam, lparam);
    StatusBar& bar = it->second;
    switch (message) {
    case SB_SETPARTS: {
        const int count = static_cast<int>(wparam);
        if (count < 1 || count > SB_MAX_PARTS || !lparam) return FALSE;
        const auto* edges = reinterpret_cast<const int*>(lparam);
        // The four-iterator form also compares the lengths, so a different count never passes as
        // equal. Unchanged edges return here without touching the layout.
        if (std::equal(edges, edges + count, bar.edges.begin(), bar.edges.end())) return TRUE;
        const bool same_count = bar.labels.size() == static_cast<std::size_t>(count);
        bar.edges.assign(edges, edges + count);
        // Texts of the parts that remain are kept, new parts start empty, and those beyond the new
        // count are dropped.
        bar.texts.resize(static_cast<std::size_t>(count));
        if (same_count) resize_parts(bar);
        else rebuild(hwnd, bar);
        return TRUE;
    }
    case SB_GETPARTS: {
        if (lparam) {
            auto* out = reinterpret_cast<int*>(lparam);
            // The room given in wParam limits the copy, but the return value is the full count:
            // room for 2 with 3 parts copies 2 edges and returns 3.
            const std::size_t n = std::min<std::size_t>(wparam, bar.edges.size());
            std::copy_n(bar.edges.begin(), n, out);
        }
        return static_cast<LRESULT>(bar.edges.size());
    }
    case SB_SETTEXT: {
        // The low byte reaches parts 0 to 255, which matches the limit of 256 parts; higher bits
        // are ignored.
        const std::size_t part = wparam & 0xFF;
        if (part >= bar.texts.size()) return FALSE;
        const auto* text = reinterpret_cast<const char16_t*>(lparam);
        bar.texts[part] = text ? std::u16string(text) : std::u16string();
        bar.labels[part]->setText(qtext(bar.texts[part]));
        return TRUE;
    }
    case SB_GETTEXT: {
        const std::size_t part = wparam & 0xFF;
        if (part >= bar.texts.size()) return 0;
        const std::u16string& text = bar.texts[part];
        // With lParam 0 the call just returns the length, from which a caller can size its buffer:
        // that many units plus one for the terminator.
        if (lparam) {
            auto* out = reinterpret_cast<char16_t*>(lparam);
            std::copy(text.begin(), text.end(), out);
            out[text.size()] = 0;
        }
        return static_cast<LRESULT>(text.size());
    }
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<const char16_t*>(lparam);
        // Part 0 is there at any time, since SB_SETPARTS refuses a count below 1. The window's own
        // text and the first part are set together.
        bar.texts[0] = text ? std::u16string(text) : std::u16string();
        bar.labels[0]->setText(qtext(bar.texts[0]));
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
    case WM_DESTROY: {
        const HWND parent = GetParent(hwnd);
        if (const auto rec = find_window(parent); rec && rec->status_bar == hwnd) rec->status_bar = nullptr;
        // From here on `bar` refers to nothing. The record goes, and the parent's link to this
        // window is cleared, before the layout below, so that layout no longer finds this bar. The
        // parent may itself be on its way out, hence the check that it is alive.
        bars().erase(it);
        if (window_alive(parent)) layout_non_client(parent);
        return 0;
    }
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

}  // namespace

HWND CreateStatusWindow(DWORD style, const char16_t* text, HWND parent, UINT id) {
    const auto parent_rec = find_window(parent);
    // A parent that has a parent of its own is not top-level, and a second status bar on one
    // window is refused.
    if (!parent_rec || !parent_rec->widget || parent_rec->parent || parent_rec->status_bar) return nullptr;
    WNDCLASS existing;
    if (!GetClassInfo(STATUSCLASSNAME, &existing)) {
        WNDCLASS wc;
        wc.lpfnWndProc = status_proc;
        wc.lpszClassName = STATUSCLASSNAME;
        RegisterClass(&wc);
    }
    // WS_VISIBLE is held back so that the window is not shown empty; ShowWindow follows below,
    // once the labels exist and the size is set.
    const HWND hwnd = CreateWindowEx(0, STATUSCLASSNAME, text, WS_CHILD | (style & ~WS_VISIBLE), 0, 0, 0, 0, parent, id,
                                     nullptr);
    const auto rec = find_window(hwnd);
    if (!rec || !rec->widget) return nullptr;
    rec->non_client = true;
    StatusBar bar;
    bar.grip = (style & SBARS_SIZEGRIP) != 0;
    bar.texts[0] = text ? std::u16string(text) : std::u16string();
    bar.row = new QWidget(rec->widget);
    auto* layout = new QHBoxLayout(bar.row);
    layout->setContentsMargins(2, 2, 2, 0);
    layout->setSpacing(2);
    rec->widget->SetContent(bar.row);
    rec->widget->setFocusPolicy(Qt::NoFocus);
    auto& stored = bars()[hwnd] = bar;
    // Works on the stored copy, not on the local `bar`, because the labels made here must be
    // recorded where status_proc looks for them.
    rebuild(hwnd, stored);
    // The height comes from the row's size hint, which depends on the labels and the grip, so this
    // has to follow rebuild.
    rec->widget->resize(parent_rec->widget->width(), bar.row->sizeHint().height());
    // Set before layout_non_client, so that the parent's layout already knows of the bar.
    parent_rec->status_bar = hwnd;
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    layout_non_client(parent);
    return hwnd;
}
