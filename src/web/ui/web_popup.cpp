// The web popup: one modeless notice over a web session's page, from
// dialog template 282, its text laid out in six centred lines.
#include "web/ui/web_popup.h"

#include "web/web_connection.h"
#include "web/web_features.h"

#include "platform/ui/dialog.h"
#include "platform/ui/resource_module.h"

namespace {

constexpr UINT WEB_POPUP_TEMPLATE = 282;
// Not in the shared message table: the non-client left click.
constexpr UINT NC_LEFT_BUTTON_DOWN = 0x00A1;

HWND popup = nullptr;
bool close_on_click = false;

// The handle is cleared only when it still names this dialog. show_popup posts WM_CLOSE to an old
// notice and moves on, so that message can arrive once popup already holds the newer one, which
// must stay tracked.
void close_popup(HWND dialog) {
    if (popup == dialog) popup = nullptr;
    DestroyWindow(dialog);
}

INT_PTR popup_procedure(HWND dialog, UINT message, WPARAM, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        // The pointer is to show_popup's local copy. It is valid here because CreateDialogParam
        // sends WM_INITDIALOG before it returns, so it must not be kept for later messages.
        const auto* text = reinterpret_cast<const std::u16string*>(lparam);
        const auto lines = LayoutWebPopupText(text ? *text : std::u16string());
        for (int k = 0; k < WEB_POPUP_LINES; ++k)
            SetDlgItemText(dialog, WEB_POPUP_FIRST_CONTROL + k, lines[k].c_str());
        // FALSE keeps the dialog manager from giving a control the default focus.
        return FALSE;
    }
    case WM_CLOSE:
        close_popup(dialog);
        return TRUE;
    case WM_LBUTTONDOWN:
    case NC_LEFT_BUTTON_DOWN:
        // A notice that does not close on a click leaves the message to default handling.
        if (!close_on_click) return FALSE;
        close_popup(dialog);
        return TRUE;
    case WM_DESTROY:
        if (popup == dialog) popup = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

// Centred over the page's window.
void place_over(HWND dialog, HWND owner) {
    RECT o{}, d{};
    if (!owner || !GetWindowRect(owner, &o) || !GetWindowRect(dialog, &d)) return;
    // Half the size difference is added to the owner's corner: an owner at left 100 and 800 wide
    // with a dialog 300 wide gives 100 + 250 = 350. A dialog larger than its owner gets a negative
    // offset.
    const int x = o.left + ((o.right - o.left) - (d.right - d.left)) / 2;
    const int y = o.top + ((o.bottom - o.top) - (d.bottom - d.top)) / 2;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void show_popup(int index, const char16_t* text, int close_on_click_flag) {
    // The notice already up goes first, even if the checks below then show nothing new.
    if (popup) {
        PostMessage(popup, WM_CLOSE, 0, 0);
        popup = nullptr;
    }
    CBrowser* browser = WebConnectionBrowser(index);
    if (!browser || !WebPopupTextShowable(text)) return;
    const HWND owner = reinterpret_cast<HWND>(browser->GetDocumentWindow());
    const std::u16string copy(text);
    close_on_click = close_on_click_flag != 0;
    const HWND dialog = CreateDialogParam(GetResourceModule(), WEB_POPUP_TEMPLATE, owner, popup_procedure,
                                          reinterpret_cast<LPARAM>(&copy));
    if (!dialog) return;
    popup = dialog;
    place_over(dialog, owner);
    // Focus returns to the page so that typing does not go to the notice.
    if (owner) SetFocus(owner);
}

}  // namespace

HWND WebPopupWindow() { return popup; }

void Install_web_popup() {
    WebWindowHooks hooks;
    hooks.show_popup = show_popup;
    hooks.focus_window = [](std::uintptr_t window) { SetFocus(reinterpret_cast<HWND>(window)); };
    hooks.close_popup = [] {
        // Unlike show_popup's posted close, this one destroys the window before returning.
        if (popup && IsWindow(popup)) DestroyWindow(popup);
        popup = nullptr;
    };
    hooks.popup_shown = [] { return popup != nullptr && IsWindow(popup); };
    Web_window_hooks() = hooks;
}
