// A dialog of the program in front of a web page takes a scan as its user
// would type it: into its first edit field from the focus on, in Tab order,
// then OK when that is the next control.
#include "web/ui/scan_dialog.h"

#include "web/web_scan_delivery.h"

#include "foundation/log.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window.h"
#include "session/screen_port.h"

namespace {

// The scanner module's own window is a dialog too; it never takes a scan.
constexpr const char16_t* SCANNER_WINDOW_TITLE = u"Windows Scanner";
// More controls than any dialog of the program has: the walk ends even
// when the focused control is no tab stop.
constexpr int TAB_WALK_LIMIT = 256;
constexpr DWORD COMBO_STYLE_MASK = 0x0003;

bool same_class(HWND window, const char16_t* name) {
    const std::u16string a = GetClassName(window);
    const std::u16string b = name;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

bool takes_text(HWND control) {
    if (same_class(control, WC_EDIT)) return true;
    if (!same_class(control, WC_COMBOBOX)) return false;
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(control, GWL_STYLE));
    return (style & COMBO_STYLE_MASK) != CBS_DROPDOWNLIST;
}

void error_beep() {
    if (Screen().SignalErrorBeep) Screen().SignalErrorBeep();
}

bool dialog_in_front() {
    const HWND front = GetForegroundWindow();
    return front && same_class(front, DIALOG_CLASS) && GetWindowText(front) != SCANNER_WINDOW_TITLE;
}

void send_to_dialog(const std::u16string& text) {
    const HWND dialog = GetForegroundWindow();
    const HWND focus = GetFocus();
    if (!dialog || !focus || (focus != dialog && !IsChild(dialog, focus))) {
        LogLine(3, LOG_WEB, "Cannot get focused item on dialog");
        error_beep();
        return;
    }
    HWND field = nullptr;
    HWND control = focus;
    for (int n = 0; n < TAB_WALK_LIMIT && control; ++n) {
        if (control != dialog && takes_text(control)) {
            field = control;
            break;
        }
        control = GetNextDlgTabItem(dialog, control, FALSE);
        if (control == focus) break;
    }
    if (!field) {
        LogLine(3, LOG_WEB, "Dialog has no edit fields");
        error_beep();
        return;
    }
    SetWindowText(field, text.c_str());
    LogLine(0, LOG_WEB, "sending to dialog directly");
    const HWND next = GetNextDlgTabItem(dialog, field, FALSE);
    if (!next) return;
    SetFocus(next);
    if (GetDlgCtrlID(next) == IDOK) PostMessage(next, BM_CLICK, 0, 0);
}

}  // namespace

void Install_web_scan_dialog() {
    WebScanDialogHooks hooks;
    hooks.dialog_in_front = dialog_in_front;
    hooks.send_to_dialog = send_to_dialog;
    Web_scan_dialog_hooks() = hooks;
}
