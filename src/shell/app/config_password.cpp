// The configuration and exit password gate (see the header).
#include "shell/app/config_password.h"

#include "foundation/terminal_config.h"
#include "foundation/ui/input_box.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Tick counts of the last correct entry of kinds 0, 1 and 3 (0 = none).
DWORD g_remembered[4] = {};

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

char16_t folded(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    // Latin-1 capitals (except the multiplication sign) fold as well.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

bool same_ignoring_case(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (folded(a[i]) != folded(b[i])) return false;
    return true;
}

// Overwrites a secret before its memory is released.
void wipe(std::u16string& text) {
    for (char16_t& c : text) c = 0;
    text.clear();
}

}  // namespace

int AskConfigPassword(HWND owner, int kind, const char16_t* prompt, const char* password) {
    const bool own_kind = kind >= PASSWORD_ADVANCED_CONFIG && kind <= PASSWORD_CURRENT_CONFIG;
    std::string narrow = own_kind ? configured_password(kind) : (password ? std::string(password) : std::string());
    if (narrow.empty()) return 1;
    std::u16string expected = Utf8ToUtf16(narrow);
    std::fill(narrow.begin(), narrow.end(), '\0');
    if (!prompt) prompt = default_prompt(kind);
    if (remembered_kind(kind) && g_remembered[kind] != 0 &&
        GetTickCount() - g_remembered[kind] < PASSWORD_REMEMBER_MS) {
        wipe(expected);
        return 1;
    }
    std::u16string entry;
    const bool ok = InputBoxEx(owner, prompt ? prompt : u"", u"Password", entry, 0, PASSWORD_ENTRY_LIMIT,
                               INPUT_BOX_PASSWORD);
    // Cancel, and OK with nothing typed, refuse without a word.
    if (!ok || entry.empty()) {
        wipe(entry);
        wipe(expected);
        return 0;
    }
    const bool equal = same_ignoring_case(entry, expected);
    wipe(entry);
    wipe(expected);
    if (!equal) {
        MessageBox(owner, u"The password is not correct.", u"Invalid Password", MB_OK);
        return 0;
    }
    if (remembered_kind(kind)) {
        // 0 means "none", so a correct entry at tick 0 is stored as 1.
        const DWORD now = GetTickCount();
        g_remembered[kind] = now ? now : 1;
    }
    return 1;
}

void ResetConfigPasswords() {
    for (DWORD& t : g_remembered) t = 0;
}
