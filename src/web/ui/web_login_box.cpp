// The web login box (see the header).
#include "web/ui/web_login_box.h"

#include "platform/text.h"
#include "platform/text_kit.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resource_module.h"

namespace {

// Shows a server's login request in a modal resource dialog and returns what was typed as UTF-8.
// AskWebLogin builds the prompt in a LoginRequest on its stack and passes its address to
// login_proc, which keeps it in the dialog's user data and fills in the entries at OK. AskWebLogin
// then converts them for the caller and wipes the request's password.
struct LoginRequest {
    std::u16string prompt;
    std::u16string user;
    std::u16string password;  // filled at OK, wiped by the caller's side
};

std::u16string entry_of(HWND dialog, int control, bool secret) {
    // One unit more than the limit leaves room for the terminator, so a full 128-character entry
    // is not cut.
    char16_t buffer[WEB_LOGIN_ENTRY_LIMIT + 1] = {};
    const UINT length = GetDlgItemText(dialog, control, buffer, WEB_LOGIN_ENTRY_LIMIT + 1);
    std::u16string text(buffer, length);
    // The control keeps no copy of a password once it is taken.
    if (secret) SetDlgItemText(dialog, control, u"");
    Wipe_secret(buffer, sizeof buffer);
    return text;
}

INT_PTR login_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* request = reinterpret_cast<LoginRequest*>(GetWindowLongPtr(dialog, GWLP_USERDATA));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtr(dialog, GWLP_USERDATA, lparam);
        // The pointer read above predates the store, so it is taken again from lparam here.
        request = reinterpret_cast<LoginRequest*>(lparam);
        if (request) SetDlgItemText(dialog, WEB_LOGIN_PROMPT, request->prompt.c_str());
        SendDlgItemMessage(dialog, WEB_LOGIN_USER, EM_LIMITTEXT, WEB_LOGIN_ENTRY_LIMIT, 0);
        SendDlgItemMessage(dialog, WEB_LOGIN_PASSWORD, EM_LIMITTEXT, WEB_LOGIN_ENTRY_LIMIT, 0);
        return 1;
    case WM_COMMAND:
        switch (wparam & 0xFFFF) {
        case IDOK: {
            std::u16string user = entry_of(dialog, WEB_LOGIN_USER, false);
            std::u16string password = entry_of(dialog, WEB_LOGIN_PASSWORD, true);
            // One filled field is enough: a user name with an empty password still counts as OK.
            const bool typed = !user.empty() || !password.empty();
            if (request && typed) {
                request->user = std::move(user);
                request->password = std::move(password);
            }
            Wipe_secret(password);
            EndDialog(dialog, typed ? IDOK : IDCANCEL);
            return 1;
        }
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return 1;
        default:
            return 0;
        }
    default:
        return 0;
    }
}

}  // namespace

bool AskWebLogin(HWND owner, const std::string& site, const std::string& realm, std::string* user,
                 std::string* password) {
    // The server's words are shown as they are: no '&' of theirs marks a
    // mnemonic, and a long realm is cut.
    const auto shown = [](const std::string& text) {
        std::u16string out;
        // The cut counts UTF-8 bytes before the doubling, so 200 ampersands come out as 400
        // characters.
        for (const char16_t c : Utf8ToUtf16(text.substr(0, WEB_LOGIN_SHOWN_LIMIT))) {
            if (c == u'&') out += u'&';
            out += c;
        }
        return out;
    };
    LoginRequest request;
    request.prompt = u"The server " + shown(site) + u" asks for a user name and password.";
    if (!realm.empty()) request.prompt += u"\n" + shown(realm);
    // Blocks until EndDialog, so the request on this stack outlives its use by the dialog. A
    // dialog that cannot be created gives a result other than IDOK and reads as a cancel.
    const INT_PTR result =
        DialogBoxParam(GetResourceModule(), WEB_LOGIN_DIALOG, owner, login_proc, reinterpret_cast<LPARAM>(&request));
    const bool ok = result == IDOK;
    if (ok && user && password) {
        *user = Utf16ToUtf8(request.user);
        *password = Utf16ToUtf8(request.password);
    }
    Wipe_secret(request.password);
    return ok && user && password;
}
