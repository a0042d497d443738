// The About property sheet (see the header).
#include "shell/app/about_box.h"

#include "foundation/extensions.h"
#include "foundation/ui/dialog_helpers.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/icons.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/resource_module.h"
#include "shell/app/app_globals.h"

#include <openssl/crypto.h>
#include <unicode/uversion.h>

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#ifndef KELVARA_BUILD_COMMIT
// Used when the build defines no commit; the version page then reads "Build: unknown".
#define KELVARA_BUILD_COMMIT "unknown"
#endif

namespace {

// Shown whenever the resource module's company string is absent or fails the length check in
// AboutCompanyLine.
inline constexpr const char16_t* BUILT_IN_COMPANY = u"Tarnwick";
// os-release is a small file; anything longer is not one.
constexpr std::size_t OS_RELEASE_LIMIT = 64 * 1024;

// An extension's page (the foundation's page description) behind the
// window layer's page: its procedure takes untyped handles.
struct ExtensionPage {
    // Its address is what the extension's procedure receives as lParam of WM_INITDIALOG, so it
    // must outlive the sheet.
    PropSheetPage page;
};
// Window property that ties a page's dialog to its ExtensionPage, since only WM_INITDIALOG carries
// the pointer.
inline constexpr const char16_t* EXTENSION_PAGE_PROP = u"KelvaraAboutExtensionPage";

// Forwards a page's messages to the extension's own procedure. WM_INITDIALOG brings the sheet's
// page, whose lParam ShowAboutBox set to the ExtensionPage; the pointer is stored on the dialog,
// and later messages find it there.
INT_PTR extension_page_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* entry = static_cast<ExtensionPage*>(GetProp(dialog, EXTENSION_PAGE_PROP));
    if (message == WM_INITDIALOG) {
        const auto* sheet_page = reinterpret_cast<const PROPSHEETPAGE*>(lparam);
        entry = sheet_page ? reinterpret_cast<ExtensionPage*>(sheet_page->lParam) : nullptr;
        if (!entry) return 0;
        SetProp(dialog, EXTENSION_PAGE_PROP, entry);
        // The extension knows its own page description, not the window layer's PROPSHEETPAGE, so
        // lParam is exchanged before the call.
        lparam = reinterpret_cast<LPARAM>(&entry->page);
    }
    // Messages that arrive before WM_INITDIALOG find no property and are answered 0, as is a page
    // without a procedure.
    if (!entry || !entry->page.pfnDlgProc) return 0;
    return entry->page.pfnDlgProc(dialog, message, wparam, lparam);
}

// Hands the foundation the window layer's dialog calls behind untyped handles. ShowAboutBox runs
// this before it asks the extensions for pages, so the operations are in place when a page
// procedure first runs. A null text clears the control.
void install_dialog_operations() {
    DialogOperations operations;
    operations.set_item_text = [](void* dialog, int control, const char16_t* text) {
        SetDlgItemText(static_cast<HWND>(dialog), control, text ? text : u"");
    };
    operations.end_dialog = [](void* dialog, std::intptr_t result) { EndDialog(static_cast<HWND>(dialog), result); };
    SetDialogOperations(operations);
}

// Asks each library for its version at run time, so the line names the libraries actually loaded
// rather than the headers compiled against. snprintf cuts a longer line to 255 characters.
std::u16string libraries_line() {
    UVersionInfo icu{};
    u_getVersion(icu);
    char icu_text[U_MAX_VERSION_STRING_LENGTH] = {};
    u_versionToString(icu, icu_text);
    char line[256];
    std::snprintf(line, sizeof line, "Qt %s, ICU %s, OpenSSL %s", qVersion(), icu_text,
                  OpenSSL_version(OPENSSL_VERSION_STRING));
    return Utf8ToUtf16(line);
}

}  // namespace

// The order of the paths is the order of preference: the first successful read ends the search,
// even if its text is empty. With no readable file the result is empty, which
// PlatformNameFromOsRelease turns into plain "Linux".
std::string ReadOsRelease(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (std::optional<std::string> text = ReadRegularFile(path, OS_RELEASE_LIMIT)) return *text;
    }
    return {};
}

// Scans line by line without stopping at the first match, so the last usable PRETTY_NAME wins, as
// with repeated shell assignments. PRETTY_NAME="Example OS 12" gives "Linux (Example OS 12)"; a
// value with nothing printable leaves the name as it was.
std::u16string PlatformNameFromOsRelease(std::string_view os_release) {
    std::u16string name = u"Linux";
    // The text may come from a caller other than ReadOsRelease, so the limit is applied here too.
    if (os_release.size() > OS_RELEASE_LIMIT) os_release = os_release.substr(0, OS_RELEASE_LIMIT);
    std::size_t at = 0;
    while (at < os_release.size()) {
        std::size_t end = os_release.find('\n', at);
        if (end == std::string_view::npos) end = os_release.size();
        std::string_view line = os_release.substr(at, end - at);
        // After a last line without a newline this is size + 1, which still ends the loop.
        at = end + 1;
        constexpr std::string_view key = "PRETTY_NAME=";
        // The key must start the line, so indented or commented lines are passed over; substr
        // shortens itself on lines smaller than the key.
        if (line.substr(0, key.size()) != key) continue;
        std::string_view value = line.substr(key.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
        // Shell quoting: a value in double or single quotes, backslash escapes inside double ones.
        std::string text;
        // The size check keeps a lone quote character from counting as both its opening and
        // closing quote.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const char quote = value.front();
            value = value.substr(1, value.size() - 2);
            for (std::size_t i = 0; i < value.size(); ++i) {
                // Drops the backslash and keeps the next character: a\"b becomes a"b. A backslash
                // at the very end has nothing to escape and stays.
                if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
                text.push_back(value[i]);
            }
        } else {
            text.assign(value);
        }
        // Printable text only, at most one line of the page.
        std::string clean;
        // The cast matters where char is signed: bytes from 0x80 up would compare as negative and
        // UTF-8 letters would be lost.
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean.push_back(c);
        if (clean.size() > 120) clean.resize(120);
        if (!clean.empty()) name = u"Linux (" + Utf8ToUtf16(clean) + u")";
    }
    return name;
}

// Accepts the name only when the second string is its decimal length in UTF-16 units: "Example"
// with "7" or "007" is shown, with "8" the built-in name is. The limit of four digits keeps the
// sum at 9999 or below, so it cannot overflow.
std::u16string AboutCompanyLine(const std::optional<std::u16string>& name, const std::optional<std::u16string>& length) {
    if (!name || !length || name->empty() || length->empty() || length->size() > 4) return BUILT_IN_COMPANY;
    std::size_t n = 0;
    for (char16_t c : *length) {
        if (c < u'0' || c > u'9') return BUILT_IN_COMPANY;
        n = n * 10 + static_cast<std::size_t>(c - u'0');
    }
    return n == name->size() ? *name : std::u16string(BUILT_IN_COMPANY);
}

// Works in two steps: WM_INITDIALOG sets the version and places the sheet, then WM_APP fills in
// the remaining texts and the picture.
INT_PTR About_version_page_proc(HWND dialog, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        const std::u16string version = u"Telnet Version: " + Utf8ToUtf16(KELVARA_VERSION);
        SetDlgItemText(dialog, ABOUT_VERSION_TEXT, version.c_str());
        // The parent is the property sheet; the page itself is only a child within it.
        PositionDialog(GetParent(dialog), nullptr);
        // Sent, not posted, so the page is completely filled before WM_INITDIALOG returns.
        SendMessage(dialog, WM_APP, 0, 0);
        return 1;
    }
    case WM_APP: {
        const HMODULE module = GetResourceModule();
        // Without a resource module both strings are absent and the built-in company is used.
        const std::u16string company =
            AboutCompanyLine(module ? LoadModuleString(module, 166) : std::nullopt,
                             module ? LoadModuleString(module, 167) : std::nullopt);
        SetDlgItemText(dialog, ABOUT_COMPANY_TEXT, company.c_str());
        SetDlgItemText(dialog, ABOUT_PLATFORM_TEXT, PlatformNameFromOsRelease(ReadOsRelease({"/etc/os-release", "/usr/lib/os-release"})).c_str());
        SetDlgItemText(dialog, ABOUT_BUILD_TEXT, (u"Build: " + Utf8ToUtf16(KELVARA_BUILD_COMMIT)).c_str());
        SetDlgItemText(dialog, ABOUT_LIBRARIES_TEXT, libraries_line().c_str());
        // The picture is the program's own, not the resource module's.
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;
        if (LoadResourceBitmap(GetProgramResources(), ABOUT_PICTURE_BITMAP, &width, &height, &pixels)) {
            if (const HICON picture = CreateIconFromPixels(width, height, pixels.data(), pixels.size())) {
                SendMessage(GetDlgItem(dialog, ABOUT_PICTURE), STM_SETICON, reinterpret_cast<WPARAM>(picture), 0);
                DestroyIcon(picture);  // the control keeps its own copy
            }
        }
        return 1;
    }
    default:
        return 0;
    }
}

void ShowAboutBox(HWND owner) {
    install_dialog_operations();
    // Before the application runs no module is loaded: no pages of theirs.
    CExtensions none;
    CExtensions* extensions = g_pExtensions ? g_pExtensions : &none;
    // A negative count would become a huge vector size in the conversion below.
    const int extra = std::max(0, extensions->CountAboutPages());
    std::vector<PropSheetPage> described(static_cast<std::size_t>(extra));
    // May be fewer than were counted; only the filled descriptions become pages.
    const int filled = extra > 0 ? extensions->BuildAboutPages(described.data(), described.size()) : 0;

    PROPSHEETHEADER header;
    header.owner = owner;
    header.caption = u"About";
    header.start_page = 0;
    PROPSHEETPAGE version;
    version.module = GetProgramResources();
    version.template_id = ABOUT_VERSION_PAGE;
    version.proc = About_version_page_proc;
    version.lParam = 1;
    header.pages.push_back(version);
    // The pages hold raw pointers to these entries in lParam. Separate allocations keep the
    // addresses fixed while the vector grows, and the vector must live until PropertySheet
    // returns.
    std::vector<std::unique_ptr<ExtensionPage>> entries;
    for (int i = 0; i < filled; ++i) {
        auto entry = std::make_unique<ExtensionPage>();
        entry->page = described[static_cast<std::size_t>(i)];
        PROPSHEETPAGE page;
        // An extension page that names no module takes its template from the program's own
        // resources.
        page.module = entry->page.hInstance ? static_cast<HMODULE>(entry->page.hInstance) : GetProgramResources();
        page.template_id = entry->page.nTemplateId;
        page.proc = extension_page_proc;
        page.lParam = reinterpret_cast<LPARAM>(entry.get());
        if ((entry->page.dwFlags & PSP_USETITLE) && entry->page.pszTitle) page.title = entry->page.pszTitle;
        header.pages.push_back(page);
        entries.push_back(std::move(entry));
    }
    PropertySheet(header);  // a sheet that cannot be made is ignored
}
