// Dialogs from templates: creation of the dialog window and its controls,
// the dialog manager (default handling, keyboard), the modal loop, modeless
// and non-blocking dialogs, and the item helpers.
#include "platform/ui/dialog.h"
#include "platform/seam_table.h"
#include "platform/ui/dialog_keys.h"

#include "platform/text.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/virtual_keys.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <mutex>

enum class DialogMode { modeless, modal, async };

struct DialogData {
    DLGPROC proc = nullptr;
    DialogMode mode = DialogMode::modeless;
    UINT template_id = 0;
    INT_PTR result = 0;
    bool end_requested = false;
    bool finished = false;  // async: the end has been handed on
    DialogEndCallback on_end;
};

namespace {

std::shared_ptr<DialogData> dialog_data(HWND hwnd) {
    const auto rec = find_window(hwnd);
    if (!rec || rec->thread_id != GetCurrentThreadId()) return nullptr;
    return rec->dialog;
}

bool is_push_button(HWND hwnd) {
    const auto rec = find_window(hwnd);
    if (!rec || !rec->control) return false;
    if (QString::fromUtf16(rec->class_name.data(), static_cast<qsizetype>(rec->class_name.size()))
            .compare(QStringLiteral("Button"), Qt::CaseInsensitive) != 0)
        return false;
    const DWORD type = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

LRESULT dialog_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    const auto data = dialog_data(hwnd);
    if (!data || !data->proc) return message == WM_CLOSE ? 0 : DefWindowProc(hwnd, message, wparam, lparam);
    const INT_PTR handled = data->proc(hwnd, message, wparam, lparam);
    if (handled) return handled;
    switch (message) {
    case WM_CLOSE:
        // Closing a dialog is its Cancel; only the procedure ends it.
        SendMessage(hwnd, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED),
                    reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
        return 0;
    case WM_INITDIALOG:
    case WM_COMMAND:
    case WM_NOTIFY:
        return 0;
    case WM_KEYDOWN: {
        // Dialog keys reach a dialog whose loop does not call IsDialogMessage.
        MSG msg{};
        msg.hwnd = hwnd;
        msg.message = message;
        msg.wParam = wparam;
        msg.lParam = lparam;
        IsDialogMessage(hwnd, &msg);
        return 0;
    }
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

void centre_on_owner(HWND dialog, HWND owner, int cx, int cy) {
    RECT area;
    GetWorkArea(&area);
    RECT reference = area;
    if (owner && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &reference);
    int x = (reference.left + reference.right) / 2 - cx / 2;
    int y = (reference.top + reference.bottom) / 2 - cy / 2;
    x = std::max(static_cast<int>(area.left), std::min(x, static_cast<int>(area.right) - cx));
    y = std::max(static_cast<int>(area.top), std::min(y, static_cast<int>(area.bottom) - cy));
    MoveWindow(dialog, x, y, cx, cy, FALSE);
}

void collect_tab_stops(HWND dialog, std::vector<HWND>& out, int depth) {
    for (HWND child : child_windows(dialog)) {
        const DWORD style = static_cast<DWORD>(GetWindowLongPtr(child, GWL_STYLE));
        const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtr(child, GWL_EXSTYLE));
        // The style, not the widget: a dialog being initialised is not shown yet.
        const bool usable = (style & WS_VISIBLE) && !(style & WS_DISABLED);
        // A shown child dialog marked as a control parent lends its controls
        // to this Tab order, in its place (a few levels at most).
        if ((ex_style & WS_EX_CONTROLPARENT) && usable && depth < 4) {
            collect_tab_stops(child, out, depth + 1);
            continue;
        }
        if ((style & WS_TABSTOP) && usable) out.push_back(child);
    }
}

std::vector<HWND> tab_stops(HWND dialog) {
    std::vector<HWND> out;
    collect_tab_stops(dialog, out, 0);
    return out;
}

void focus_control(HWND control) {
    SetFocus(control);
    // Tabbing into an edit selects its text, ready to be replaced.
    const auto rec = find_window(control);
    if (rec && QString::fromUtf16(rec->class_name.data(), static_cast<qsizetype>(rec->class_name.size()))
                       .compare(QStringLiteral("Edit"), Qt::CaseInsensitive) == 0)
        SendMessage(control, EM_SETSEL, 0, -1);
}

// A dialog belongs to a top-level window: one given a child window (the
// terminal view inside the main window) belongs to the child's top-level
// window. Disabling only the child would leave its frame taking keys while
// the dialog runs, and the frame hands its focus back to the child, away
// from the dialog.
HWND top_level_owner(HWND owner) {
    HWND h = owner;
    for (int depth = 0; h && depth < 64; ++depth) {
        if (!(static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)) & WS_CHILD)) return h;
        const HWND parent = GetParent(h);
        if (!parent) return h;
        h = parent;
    }
    return h;
}

// A dialog or box given no owner belongs to the window the user sees: the
// active top-level window, else a visible top-level window that is not a
// dialog (the main window). Left alone it would belong to no window of ours,
// and one click on the main window would hide it behind it.
HWND default_owner() {
    if (const HWND active = GetForegroundWindow(); active && IsWindowVisible(active)) return top_level_owner(active);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = dynamic_cast<WindowWidget*>(widget);
        if (!window || !window->isVisible() || window->isMinimized()) continue;
        if ((window->windowFlags() & Qt::WindowType_Mask) == Qt::Dialog) continue;
        return window->Handle();
    }
    return nullptr;
}

// Window managers keep a dialog above the window it belongs to. Set before
// the dialog is first shown: the window system reads the owner when the
// window is mapped, and a window shown without one is told it belongs to
// an invisible stand-in.
void keep_above_owner(HWND dialog, HWND owner) {
    const auto rec = find_window(dialog);
    const auto owner_rec = find_window(owner);
    if (!rec || !rec->widget || !owner_rec || !owner_rec->widget) return;
    if (!rec->widget->windowHandle()) rec->widget->winId();
    QWindow* window = rec->widget->windowHandle();
    QWindow* owner_window = owner_rec->widget->window()->windowHandle();
    if (window && owner_window && window != owner_window) window->setTransientParent(owner_window);
}

HWND create_dialog(const DialogTemplate& t, HWND owner, DLGPROC proc, LPARAM param, DialogMode mode,
                   DialogEndCallback on_end, HWND parent = nullptr, POINT at = {}) {
    if (!proc || !IsGuiThread()) return nullptr;
    ensure_dialog_class();
    ensure_control_classes();
    InitGuiThreadInvoker();
    owner = owner && IsWindow(owner) ? top_level_owner(owner) : parent ? nullptr : default_owner();
    const int cx = std::clamp(t.cx, 1, MAX_TEMPLATE_EXTENT);
    const int cy = std::clamp(t.cy, 1, MAX_TEMPLATE_EXTENT);
    if (parent && !IsWindow(parent)) return nullptr;
    // A child dialog (a property sheet's page) sits inside its parent, hidden until the parent shows it.
    const HWND dialog = parent ? CreateWindowEx(0, DIALOG_CLASS, t.title.c_str(), WS_CHILD, at.x, at.y, cx, cy,
                                                parent, 0, nullptr)
                               : CreateWindowEx(0, DIALOG_CLASS, t.title.c_str(),
                                                WS_POPUP | WS_CAPTION | WS_SYSMENU |
                                                    (t.style & (WS_THICKFRAME | WS_MAXIMIZEBOX)),
                                                CW_USEDEFAULT, CW_USEDEFAULT, cx, cy, nullptr, 0, nullptr);
    if (!dialog) return nullptr;
    auto data = std::make_shared<DialogData>();
    data->proc = proc;
    data->mode = mode;
    data->template_id = t.id;
    data->on_end = std::move(on_end);
    {
        const auto rec = find_window(dialog);
        rec->dialog = data;
        // A dialog window to the window system: no task-bar entry of its own;
        // a modal or non-blocking one (every box) with the close button only
        // in its title bar (it cannot be minimised away from the window it
        // belongs to), unless its template asks for a maximise button.
        // (A modeless dialog keeps the window system's frame: some restyle
        // themselves, as the docked on-screen keyboard does.)
        if (rec->widget && !parent) {
            Qt::WindowFlags flags = rec->widget->windowFlags() | Qt::Dialog;
            if (mode != DialogMode::modeless) {
                flags = (flags & ~Qt::WindowType_Mask) | Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
                flags &= ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
                if (t.style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
            }
            rec->widget->setWindowFlags(flags);
            // A modal dialog is modal to its owner for the window system too
            // (the window manager keeps it on top and marks it modal).
            if (mode == DialogMode::modal) rec->widget->setWindowModality(Qt::WindowModal);
        }
        std::lock_guard<std::mutex> lock(windows_mutex());
        rec->owner = owner;
    }
    if (!parent) centre_on_owner(dialog, owner, cx, cy);
    for (const DialogItemTemplate& item : t.items) {
        const UINT_PTR id = static_cast<UINT_PTR>(static_cast<WORD>(item.id));
        const HWND control = CreateWindowEx(0, item.class_name.c_str(), item.text.c_str(), item.style, item.x, item.y,
                                            item.cx, item.cy, dialog, id, nullptr);
        if (!control) {
            DestroyWindow(dialog);
            return nullptr;
        }
        if (item.checked) SendMessage(control, BM_SETCHECK, BST_CHECKED, 0);
    }
    const std::vector<HWND> stops = tab_stops(dialog);
    const HWND first = stops.empty() ? nullptr : stops.front();
    const LRESULT default_focus =
        SendMessage(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    if (!IsWindow(dialog)) return nullptr;
    if (!data->end_requested && !parent) {
        keep_above_owner(dialog, owner);
        ShowWindow(dialog, SW_SHOW);
    }
    if (default_focus) {
        // What the procedure showed or hid decides where the focus goes.
        const std::vector<HWND> now = tab_stops(dialog);
        if (!now.empty()) focus_control(now.front());
    } else {
        reapply_focus();
    }
    return dialog;
}

void run_shown_hook(HWND dialog, UINT template_id) {
    const DialogShownHook hook = Dialog_hooks().Shown;
    if (hook && IsWindow(dialog)) hook(dialog, template_id);
}

void finish_async(HWND dialog) {
    const auto data = dialog_data(dialog);
    if (!data || data->finished) return;
    data->finished = true;
    const INT_PTR result = data->result;
    DialogEndCallback on_end = std::move(data->on_end);
    DestroyWindow(dialog);
    if (on_end) on_end(result);
}

}  // namespace

void ensure_dialog_class() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASS wc;
        wc.lpfnWndProc = dialog_window_proc;
        wc.lpszClassName = DIALOG_CLASS;
        wc.style = CS_DBLCLKS;
        RegisterClass(&wc);
    });
}

HWND dialog_of(HWND hwnd) {
    for (HWND h = hwnd; h; h = GetParent(h)) {
        const auto rec = find_window(h);
        if (rec && rec->dialog) return h;
    }
    return nullptr;
}

HWND CreateDialogIndirectParam(const DialogTemplate& dialog_template, HWND owner, DLGPROC proc, LPARAM param) {
    const HWND dialog = create_dialog(dialog_template, owner, proc, param, DialogMode::modeless, nullptr);
    run_shown_hook(dialog, dialog_template.id);
    return dialog;
}

HWND CreateChildDialog(const DialogTemplate& dialog_template, HWND parent, POINT at, DLGPROC proc, LPARAM param) {
    if (!parent) return nullptr;
    return create_dialog(dialog_template, nullptr, proc, param, DialogMode::modeless, nullptr, parent, at);
}

UINT GetDialogTemplateId(HWND dialog) {
    const auto data = dialog_data(dialog);
    return data ? data->template_id : 0;
}

HWND CreateDialogParam(HMODULE module, UINT template_id, HWND owner, DLGPROC proc, LPARAM param) {
    const auto t = LoadDialogTemplate(module, template_id);
    return t ? CreateDialogIndirectParam(*t, owner, proc, param) : nullptr;
}

INT_PTR DialogBoxIndirectParam(const DialogTemplate& dialog_template, HWND owner, DLGPROC proc, LPARAM param) {
    // A box given no owner belongs to the window the user sees (as
    // create_dialog decides), and that window is the one it must keep from
    // taking input while it runs.
    owner = owner && IsWindow(owner) ? top_level_owner(owner) : default_owner();
    const HWND dialog = create_dialog(dialog_template, owner, proc, param, DialogMode::modal, nullptr);
    if (!dialog) return -1;
    const auto data = dialog_data(dialog);
    // The owner takes no input while its dialog runs.
    bool owner_disabled = false;
    if (owner && IsWindowEnabled(owner)) {
        EnableWindow(owner, FALSE);
        owner_disabled = true;
    }
    run_shown_hook(dialog, dialog_template.id);
    INT_PTR result = 0;
    MSG msg;
    while (IsWindow(dialog) && !data->end_requested) {
        const int got = GetMessage(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The program is quitting: end the dialog and leave the request
            // for the loop that called us.
            PostQuitMessage(static_cast<int>(msg.wParam));
            if (!data->end_requested) {
                data->end_requested = true;
                data->result = IDCANCEL;
            }
            break;
        }
        if (got < 0) break;
        if (data->end_requested || !IsDialogMessage(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    if (data->end_requested) result = data->result;
    if (owner_disabled && IsWindow(owner)) EnableWindow(owner, TRUE);
    if (IsWindow(dialog)) DestroyWindow(dialog);
    if (owner && IsWindow(owner) && IsWindowVisible(owner)) SetForegroundWindow(owner);
    return result;
}

INT_PTR DialogBoxParam(HMODULE module, UINT template_id, HWND owner, DLGPROC proc, LPARAM param) {
    const auto t = LoadDialogTemplate(module, template_id);
    return t ? DialogBoxIndirectParam(*t, owner, proc, param) : -1;
}

HWND CreateDialogAsync(const DialogTemplate& dialog_template, HWND owner, DLGPROC proc, LPARAM param,
                       DialogEndCallback on_end) {
    const HWND dialog = create_dialog(dialog_template, owner, proc, param, DialogMode::async, std::move(on_end));
    if (!dialog) return nullptr;
    const auto data = dialog_data(dialog);
    if (data->end_requested) return dialog;  // ended during its initialisation: finishing is already queued
    run_shown_hook(dialog, dialog_template.id);
    return dialog;
}

HWND CreateDialogParamAsync(HMODULE module, UINT template_id, HWND owner, DLGPROC proc, LPARAM param,
                            DialogEndCallback on_end) {
    const auto t = LoadDialogTemplate(module, template_id);
    return t ? CreateDialogAsync(*t, owner, proc, param, std::move(on_end)) : nullptr;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    const std::vector<HWND> stops = tab_stops(dialog);
    if (stops.empty()) return nullptr;
    const auto at = std::find(stops.begin(), stops.end(), control);
    if (at == stops.end()) return previous ? stops.back() : stops.front();
    const std::size_t i = static_cast<std::size_t>(at - stops.begin());
    return previous ? stops[(i + stops.size() - 1) % stops.size()] : stops[(i + 1) % stops.size()];
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    const auto data = dialog_data(dialog);
    if (!data || data->finished) return FALSE;
    const bool first = !data->end_requested;
    data->end_requested = true;
    data->result = result;
    if (!first) return TRUE;
    switch (data->mode) {
    case DialogMode::modal:
        // Wakes the modal loop, which may be waiting for a message.
        PostMessage(dialog, WM_NULL, 0, 0);
        break;
    case DialogMode::modeless:
        ShowWindow(dialog, SW_HIDE);
        break;
    case DialogMode::async:
        ShowWindow(dialog, SW_HIDE);
        // Finished from the message loop, once the procedure has returned.
        PostToGuiThread([dialog] { finish_async(dialog); });
        break;
    }
    return TRUE;
}

BOOL IsDialogMessage(HWND dialog, MSG* msg) {
    if (!msg || !IsWindow(dialog)) return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    if (msg->message != WM_KEYDOWN) return FALSE;
    // A control that wants every key gets Enter, Escape and Tab as keys.
    if (const HWND focus = GetFocus(); focus && (focus == dialog || IsChild(dialog, focus)) &&
                                       (SendMessage(focus, WM_GETDLGCODE, msg->wParam,
                                                    reinterpret_cast<LPARAM>(msg)) & DLGC_WANTALLKEYS))
        return FALSE;
    switch (msg->wParam) {
    case VK_RETURN: {
        HWND button = nullptr;
        int id = IDOK;
        const HWND focus = GetFocus();
        if (focus && IsChild(dialog, focus) && is_push_button(focus)) {
            button = focus;
        } else {
            for (HWND child : child_windows(dialog)) {
                if (is_push_button(child) &&
                    (static_cast<DWORD>(GetWindowLongPtr(child, GWL_STYLE)) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                    button = child;
                    break;
                }
            }
            if (!button) button = GetDlgItem(dialog, IDOK);
        }
        if (button) {
            // A disabled default button means Enter does nothing.
            if (!IsWindowEnabled(button)) return TRUE;
            id = GetDlgCtrlID(button);
        }
        SendMessage(dialog, WM_COMMAND, MakeWParam(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        return TRUE;
    }
    case VK_ESCAPE: {
        const HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (cancel && !IsWindowEnabled(cancel)) return TRUE;
        SendMessage(dialog, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return TRUE;
    }
    case VK_TAB: {
        const std::vector<HWND> stops = tab_stops(dialog);
        if (stops.empty()) return TRUE;
        const bool back = (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) != 0;
        const auto at = std::find(stops.begin(), stops.end(), GetFocus());
        std::size_t next = 0;
        if (at == stops.end()) next = back ? stops.size() - 1 : 0;
        else if (back) next = (static_cast<std::size_t>(at - stops.begin()) + stops.size() - 1) % stops.size();
        else next = (static_cast<std::size_t>(at - stops.begin()) + 1) % stops.size();
        focus_control(stops[next]);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

HWND GetDlgItem(HWND dialog, int id) {
    if (!IsWindow(dialog)) return nullptr;
    const WORD wanted = static_cast<WORD>(id);
    for (HWND child : child_windows(dialog))
        if (static_cast<WORD>(GetWindowLongPtr(child, GWLP_ID)) == wanted) return child;
    return nullptr;
}

int GetDlgCtrlID(HWND control) { return static_cast<int>(GetWindowLongPtr(control, GWLP_ID)); }

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
    const HWND control = GetDlgItem(dialog, id);
    return control ? SendMessage(control, message, wparam, lparam) : 0;
}

BOOL SetDlgItemText(HWND dialog, int id, const char16_t* text) {
    const HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowText(control, text) : FALSE;
}

UINT GetDlgItemText(HWND dialog, int id, char16_t* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const std::u16string text = GetDlgItemText(dialog, id);
    return static_cast<UINT>(WideCopy(buffer, static_cast<std::size_t>(size), text.c_str()));
}

std::u16string GetDlgItemText(HWND dialog, int id) {
    const HWND control = GetDlgItem(dialog, id);
    return control ? GetWindowText(control) : std::u16string();
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    const HWND control = GetDlgItem(dialog, id);
    if (!control) return FALSE;
    SendMessage(control, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0));
}

DialogHooks& Dialog_hooks() { return Seam_table<DialogHooks>(); }
