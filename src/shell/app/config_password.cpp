// The configuration and exit password gate (see the header).
#include "shell/app/config_password.h"

#include "foundation/terminal_config.h"
#include "foundation/ui/dialog_helpers.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "platform/ui/boxes.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/system_event_wait.h"
#include "shell/app/install_password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

// Tick counts (64-bit, so they never wrap) of the last correct entry of
// kinds 0, 1 and 3.
std::optional<std::uint64_t> g_remembered[4];

struct PasswordPromptRequest {
    const char16_t* prompt = nullptr;
    std::u16string entry;  // filled at OK, wiped by the gate
};

const char16_t* default_prompt(int kind) {
    switch (kind) {
    case PASSWORD_ADVANCED_CONFIG: return u"Input Advanced Config Password:";
    case PASSWORD_TERMINAL_CONFIG: return u"Input Terminal Config Password:";
    case PASSWORD_EXIT: return u"Input Password To Exit:";
    case PASSWORD_CURRENT_CONFIG: return u"Input Current Config Password:";
    default: return nullptr;
    }
}

// The configured text of a kind, cut at its field's size (the field may lack
// its terminator).
std::string configured_password(int kind) {
    if (!pConfig) return {};
    const char* field = nullptr;
    std::size_t size = 0;
    switch (kind) {
    case PASSWORD_ADVANCED_CONFIG: field = pConfig->AdvancedConfigPassword; size = sizeof pConfig->AdvancedConfigPassword; break;
    case PASSWORD_TERMINAL_CONFIG: field = pConfig->TerminalConfigPassword; size = sizeof pConfig->TerminalConfigPassword; break;
    case PASSWORD_EXIT: field = pConfig->ExitPassword; size = sizeof pConfig->ExitPassword; break;
    case PASSWORD_CURRENT_CONFIG: field = pConfig->CurrentConfigPassword; size = sizeof pConfig->CurrentConfigPassword; break;
    default: return {};
    }
    return std::string(field, strnlen(field, size));
}

bool remembered_kind(int kind) {
    return kind == PASSWORD_ADVANCED_CONFIG || kind == PASSWORD_TERMINAL_CONFIG || kind == PASSWORD_CURRENT_CONFIG;
}

// SHA-256 of the case-folded text, so the comparison below takes the same
// time whatever the texts hold.
bool folded_digest(const std::u16string& text, unsigned char (&digest)[32]) {
    std::u16string folded = FoldPasswordCase(text);
    unsigned int length = 0;
    const int ok = EVP_Digest(folded.data(), folded.size() * sizeof(char16_t), digest, &length, EVP_sha256(), nullptr);
    Wipe_secret(folded);
    return ok == 1 && length == sizeof digest;
}

// Not the kit's Equal_no_case: a password is compared in constant time.
bool same_ignoring_case(const std::u16string& entry, const std::u16string& expected) {
    unsigned char a[32], b[32];
    const bool equal = folded_digest(entry, a) && folded_digest(expected, b) && CRYPTO_memcmp(a, b, sizeof a) == 0;
    Wipe_secret(a, sizeof a);
    Wipe_secret(b, sizeof b);
    return equal;
}

}  // namespace

INT_PTR Password_prompt_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* request = reinterpret_cast<PasswordPromptRequest*>(GetWindowLongPtr(dialog, GWLP_USERDATA));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtr(dialog, GWLP_USERDATA, lparam);
        request = reinterpret_cast<PasswordPromptRequest*>(lparam);
        PositionDialog(dialog, nullptr);
        if (request && request->prompt) SetDlgItemText(dialog, PASSWORD_PROMPT_TEXT, request->prompt);
        SendDlgItemMessage(dialog, PASSWORD_PROMPT_EDIT, EM_LIMITTEXT, PASSWORD_ENTRY_LIMIT, 0);
        return 1;
    case WM_COMMAND:
        switch (wparam & 0xFFFF) {
        case IDOK: {
            char16_t buffer[PASSWORD_ENTRY_LIMIT + 1] = {};
            const UINT length = GetDlgItemText(dialog, PASSWORD_PROMPT_EDIT, buffer, PASSWORD_ENTRY_LIMIT + 1);
            // The control keeps no copy once the entry is taken.
            SetDlgItemText(dialog, PASSWORD_PROMPT_EDIT, u"");
            if (request && length > 0) request->entry.assign(buffer, length);
            Wipe_secret(buffer, sizeof buffer);
            // Nothing typed counts as Cancel.
            EndDialog(dialog, length > 0 ? IDOK : IDCANCEL);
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

int AskConfigPassword(HWND owner, int kind, const char16_t* prompt, const char* password) {
    const bool own_kind = kind >= PASSWORD_ADVANCED_CONFIG && kind <= PASSWORD_CURRENT_CONFIG;
    std::string narrow = own_kind ? configured_password(kind) : (password ? std::string(password) : std::string());
    // Without a configured text the machine's own password, when it has one, guards the kind.
    const bool installation = narrow.empty() && own_kind && HasInstallPassword(kind);
    if (narrow.empty() && !installation) return 1;
    std::u16string expected = Utf8ToUtf16(narrow);
    Wipe_secret(narrow);
    if (!prompt) prompt = default_prompt(kind);
    if (remembered_kind(kind) && g_remembered[kind] && GetTickCount64() - *g_remembered[kind] < PASSWORD_REMEMBER_MS) {
        Wipe_secret(expected);
        return 1;
    }
    PasswordPromptRequest request;
    request.prompt = prompt;
    const INT_PTR result = DialogBoxParam(GetResourceModule(), PASSWORD_PROMPT_DIALOG, owner, Password_prompt_dlg_proc,
                                          reinterpret_cast<LPARAM>(&request));
    // Cancel, OK with nothing typed and a dialog that could not be made
    // refuse without a word.
    if (result != IDOK || request.entry.empty()) {
        Wipe_secret(request.entry);
        Wipe_secret(expected);
        return 0;
    }
    bool equal = false;
    if (installation) {
        // The key derivation takes a good part of a second by design: it runs
        // beside the user-interface thread, which keeps the windows painted
        // and holds the user's input until the answer is known.
        RunHandlingSystemEvents([&] { equal = CheckInstallPassword(kind, request.entry); });
    } else {
        equal = same_ignoring_case(request.entry, expected);
    }
    Wipe_secret(request.entry);
    Wipe_secret(expected);
    if (!equal) {
        MessageBox(owner, u"The password is not correct.", u"Invalid Password", MB_OK);
        return 0;
    }
    if (remembered_kind(kind)) g_remembered[kind] = GetTickCount64();
    return 1;
}

void ResetConfigPasswords() {
    for (auto& t : g_remembered) t.reset();
}
